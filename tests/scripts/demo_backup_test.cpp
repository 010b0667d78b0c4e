// The commands the README shows a newcomer, run as shown: a throwaway
// machine made by the README's own lines, the unattended run `./dev backup`
// makes there (scripts/demo_backup.sh, after its build), and the clean-up.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/run_program.h"
#include "tests/support/test_root.h"

namespace fs = std::filesystem;

namespace {

// The lines of the first ``` block after the line that holds `marker`.
std::string readmeBlockAfter(const std::string& marker) {
  std::ifstream readme(ks::test::SourceDir() / "README.md");
  std::string line, block;
  bool seen = false, inBlock = false;
  while (std::getline(readme, line)) {
    if (!seen) {
      seen = line.find(marker) != std::string::npos;
    } else if (line.rfind("```", 0) == 0) {
      if (inBlock) break;
      inBlock = true;
    } else if (inBlock) {
      block += line + "\n";
    }
  }
  return block;
}

void replaceAll(std::string& text, const std::string& from, const std::string& to) {
  for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
    text.replace(at, from.size(), to);
}

}  // namespace

TEST(ReadmeCommands, AThrowawayMachineBacksUpAndIsDeleted) {
  std::string block = readmeBlockAfter("throwaway machine");
  ASSERT_NE(block.find("qvdemo_setup"), std::string::npos) << "README.md shows no demo set-up:\n" << block;
  const std::string readme = ks::test::ReadFile(ks::test::SourceDir() / "README.md");
  const std::string cleanUp = "chmod -R u+w \"$KEYSTONE_ROOT\"";
  ASSERT_NE(readme.find(cleanUp), std::string::npos) << "README.md shows no clean-up";

  // The README's paths are relative to the source tree, its build in build/;
  // mktemp makes the machine below this test's TMPDIR.
  replaceAll(block, "build/", (ks::test::BinaryDir() / "").string());
  const fs::path dir = ks::test::MakeTempDir("readme");
  const std::string script = "set -e\n" + block + "echo \"$KEYSTONE_ROOT\" > '" + (dir / "root.txt").string() +
                             "'\n'" + (ks::test::SourceDir() / "scripts" / "demo_backup.sh").string() + "' '" +
                             ks::test::BinaryDir().string() + "'\n" + cleanUp + "\n";
  const fs::path out = dir / "out.txt";
  EXPECT_EQ(ks::test::runProgram({"bash", "-c", script}, out), 0) << ks::test::ReadFile(out);

  std::string root = ks::test::ReadFile(dir / "root.txt");
  if (!root.empty() && root.back() == '\n') root.pop_back();
  ASSERT_FALSE(root.empty());
  const std::string tmp = std::getenv("TMPDIR");
  EXPECT_EQ(root.rfind(tmp, 0), 0u) << root << " is not below " << tmp;
  const std::string text = ks::test::ReadFile(out);
  EXPECT_NE(text.find("exit code: 0"), std::string::npos) << text;
  EXPECT_NE(text.find("errors:         0"), std::string::npos) << text;

  // Each file of the demo's include folder has its archive in the tree.
  const fs::path documents = fs::path(root) / "drives/D/QV DATA BACKUP/KCLOUD/01/C/USERS/DEMO/DOCUMENTS";
  EXPECT_TRUE(fs::exists(documents / "Letter.txt.zip")) << text;
  EXPECT_TRUE(fs::exists(documents / "Budget.xls.zip")) << text;

  // After the README's clean-up the machine can be deleted.
  std::error_code ec;
  fs::remove_all(root, ec);
  EXPECT_FALSE(ec) << ec.message();
  EXPECT_FALSE(fs::exists(root));
}

// `./dev help` (any word that is no command) lists the commands the README
// names, and builds nothing.
TEST(ReadmeCommands, DevListsItsCommands) {
  const fs::path out = ks::test::MakeTempDir("dev-help") / "out.txt";
  const std::string dev = (ks::test::SourceDir() / "dev").string();
  EXPECT_EQ(ks::test::runProgram({"bash", "-c", "'" + dev + "' help 2>&1"}, out), 2);
  const std::string text = ks::test::ReadFile(out);
  for (const char* command : {"./dev test ", "./dev backup ", "./dev test-asan", "./dev test-tsan", "./dev bench",
                              "./dev fuzz ", "./dev fuzz-smoke"})
    EXPECT_NE(text.find(command), std::string::npos) << command << " in:\n" << text;
}
