// scripts/check_layers.py: the tree keeps the order of cmake/layers.txt, and
// small planted trees show that each kind of upward arrow fails the check.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/run_program.h"
#include "tests/support/test_root.h"

namespace fs = std::filesystem;

namespace {

// The exit status of one run and the text it left in the output file, which the tests print when
// an expectation fails.
struct CheckRun {
  int status;
  std::string output;
};

// Runs the script from the source tree on whatever tree root names, so the real tree and the
// planted ones meet the same rules. The output passes through check.txt in outDir, which a second
// run with the same folder would use again.
CheckRun runCheck(const fs::path& root, const fs::path& outDir) {
  const fs::path out = outDir / "check.txt";
  const std::string script = (ks::test::SourceDir() / "scripts" / "check_layers.py").string();
  const int status = ks::test::runProgram({"/usr/bin/python3", script, root.string()}, out);
  return {status, ks::test::ReadFile(out)};
}

// The order of the lines sets the rank, not the nesting of folders: toolkit/high/base stands below
// toolkit/mid although its parent is at the top, and toolkit/mid/extra stands above its own
// parent. The two comments make the script skip a full comment line and a trailing one.
const char* const kLayers =
    "# lowest first\n"
    "toolkit/low\n"
    "toolkit/high/base\n"
    "toolkit/mid   # trailing comment\n"
    "toolkit/mid/extra\n"
    "toolkit/high\n";

}  // namespace

TEST(CheckLayers, TheTreeKeepsItsOrder) {
  // The output goes to a temporary folder, so checking the source tree writes nothing into it.
  const CheckRun run = runCheck(ks::test::SourceDir(), ks::test::MakeTempDir("layers-tree"));
  EXPECT_EQ(run.status, 0) << run.output;
  // The leading space matters: without it "10 errors" would match too.
  EXPECT_NE(run.output.find(" 0 errors"), std::string::npos) << run.output;
}

// Each case plants files over a clean tree of five libraries (one of them in
// the folder of a library above it); `expect` is the
// line the check prints, empty when the tree must pass.
TEST(CheckLayers, PlantedTrees) {
  // files pairs a path below the root with its contents. An empty list checks the clean tree by
  // itself.
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;
    const char* expect;
  };
  // The least obvious case is reach.cpp: toolkit/mid may rank above toolkit/high/base, but
  // toolkit/high already includes toolkit/mid, so reaching into its folder makes the two folders
  // depend on each other. Where two libraries include each other, one line names a file from each
  // side instead of reporting the upward include separately. The passing cases guard against false
  // alarms, such as an include that is commented out.
  const std::vector<Case> cases = {
      {"downward includes pass", {}, ""},
      {"an include inside its own library passes",
       {{"toolkit/high/more.cpp", "#include \"toolkit/high/high.h\"\n#include \"high.h\"\n"}}, ""},
      {"system headers and a commented include pass",
       {{"toolkit/low/sys.cpp", "#include <vector>\n#include <zlib.h>\n// #include \"toolkit/high/high.h\"\n"}}, ""},
      {"a subfolder library below its parent's users passes",
       {{"toolkit/high/uses_extra.cpp", "#include \"toolkit/mid/extra/extra.h\"\n"}}, ""},
      {"a library using the subfolder below it passes",
       {{"toolkit/high/uses_base.cpp", "#include \"toolkit/high/base/base.h\"\n"}}, ""},
      {"a library between a subfolder and its parent reaching into it fails",
       {{"toolkit/mid/reach.cpp", "#include \"toolkit/high/base/base.h\"\n"}},
       "layers: toolkit/high and toolkit/mid include each other: toolkit/high -> toolkit/mid (toolkit/high/high.h); "
       "toolkit/mid -> toolkit/high/base (toolkit/mid/reach.cpp)"},
      {"an upward include fails",
       {{"toolkit/low/up.cpp", "#include \"toolkit/high/high.h\"\n"}},
       "layers: toolkit/low includes toolkit/high, a library above it (toolkit/low/up.cpp)"},
      {"an upward include in angle brackets fails",
       {{"toolkit/low/up.h", "#pragma once\n  #  include <toolkit/high/high.h>\n"}},
       "layers: toolkit/low includes toolkit/high, a library above it (toolkit/low/up.h)"},
      {"an upward include by a relative path fails",
       {{"toolkit/low/rel.cpp", "#include \"../high/high.h\"\n"}},
       "layers: toolkit/low includes toolkit/high, a library above it (toolkit/low/rel.cpp)"},
      {"a parent including its subfolder library listed above it fails",
       {{"toolkit/mid/sub.cpp", "#include \"toolkit/mid/extra/extra.h\"\n"}},
       "layers: toolkit/mid includes toolkit/mid/extra, a library above it (toolkit/mid/sub.cpp)"},
      {"two libraries including each other fail",
       {{"toolkit/low/back.cpp", "#include \"toolkit/mid/mid.h\"\n"}},
       "layers: toolkit/low and toolkit/mid include each other (toolkit/low/back.cpp, toolkit/mid/mid.cpp)"},
      {"a private header included inside its library passes",
       {{"toolkit/mid/mid_internal.h", "#pragma once\n"}, {"toolkit/mid/more.cpp", "#include \"mid_internal.h\"\n"}},
       ""},
      {"a private header included from a library above fails",
       {{"toolkit/mid/mid_internal.h", "#pragma once\n"},
        {"toolkit/high/peek.cpp", "#include \"toolkit/mid/mid_internal.h\"\n"}},
       "layers: toolkit/high/peek.cpp includes toolkit/mid/mid_internal.h, private to toolkit/mid"},
      {"a library including test code fails",
       {{"toolkit/mid/t.cpp", "#include \"tests/support/test_root.h\"\n"}, {"tests/support/test_root.h", ""}},
       "layers: toolkit/mid/t.cpp includes tests/support/test_root.h, which is in no library"},
      {"a library folder left out of the list fails",
       {{"toolkit/other/CMakeLists.txt", ""}},
       "layers: toolkit/other has a CMakeLists.txt but is not in cmake/layers.txt"},
      {"a source file in no library fails",
       {{"toolkit/loose.cpp", "#include \"toolkit/low/low.h\"\n"}},
       "layers: toolkit/loose.cpp is in no library of cmake/layers.txt"},
  };
  for (const Case& c : cases) {
    // Adds the case name to each failure below, since all cases share the same expectations.
    SCOPED_TRACE(c.name);
    // A new root for each case, so that files planted by one can't make another fail.
    const fs::path root = ks::test::MakeTempDir("layers-planted");
    ks::test::WriteFile(root / "cmake" / "layers.txt", kLayers);
    ks::test::WriteFile(root / "toolkit/low/low.h", "#pragma once\n#include <cstdint>\n");
    ks::test::WriteFile(root / "toolkit/mid/mid.h", "#pragma once\n#include \"toolkit/low/low.h\"\n");
    // The case where toolkit/low and toolkit/mid include each other expects this file by name in
    // its message.
    ks::test::WriteFile(root / "toolkit/mid/mid.cpp", "#include \"toolkit/mid/mid.h\"\n#include \"toolkit/low/low.h\"\n");
    ks::test::WriteFile(root / "toolkit/mid/extra/extra.h", "#pragma once\n#include \"toolkit/low/low.h\"\n");
    // This include is half of the loop that reach.cpp closes, so removing it would change what
    // that case expects.
    ks::test::WriteFile(root / "toolkit/high/high.h", "#pragma once\n#include \"toolkit/mid/mid.h\"\n");
    ks::test::WriteFile(root / "toolkit/high/base/base.h", "#pragma once\n#include \"toolkit/low/low.h\"\n");
    // Written after the clean tree. The paths in the cases are all new ones, so the files above
    // stay as they are.
    for (const auto& [path, text] : c.files) ks::test::WriteFile(root / path, text);

    // check.txt lands in the root of the planted tree itself, and the clean cases must still count
    // no errors with it there.
    const CheckRun run = runCheck(root, root);
    if (*c.expect == '\0') {
      EXPECT_EQ(run.status, 0) << run.output;
      EXPECT_NE(run.output.find(" 0 errors"), std::string::npos) << run.output;
    } else {
      EXPECT_EQ(run.status, 1) << run.output;
      // The added line break pins the end of the message, so extra text after it fails the case.
      EXPECT_NE(run.output.find(std::string(c.expect) + "\n"), std::string::npos) << run.output;
      // Exactly one error: a single planted mistake must not be reported twice. The space keeps
      // "11 errors" from matching.
      EXPECT_NE(run.output.find(" 1 errors"), std::string::npos) << run.output;
    }
  }
}
