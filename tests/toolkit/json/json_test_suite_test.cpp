// The JSONTestSuite parsing files: every y_ document that is an object
// loads and emits text that Python's json module reads as the same value
// (and jq accepts); every n_ document fails; i_ documents end either way.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/run_program.h"
#include "tests/support/test_root.h"
#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/json/json_model.h"
#include "toolkit/json/json_object_impl.h"

namespace fs = std::filesystem;

namespace {

// The published vectors lie in shared/ beside the checkout (or above it).
fs::path suiteDir() {
  const fs::path tail = fs::path("shared") / "vectors" / "jsontestsuite" / "test_parsing";
  // The search starts one level above the source directory and climbs until an ancestor has the
  // vectors.
  for (fs::path p = ks::test::SourceDir().parent_path(); !p.empty(); p = p.parent_path()) {
    if (fs::is_directory(p / tail)) return p / tail;
    // The parent of the root path is the root itself, so without this stop a failed search would
    // loop forever.
    if (p == p.root_path()) break;
  }
  // Reached when no ancestor has them; the path need not exist and then appears in the skip
  // message.
  return ks::test::SourceDir().parent_path() / tail;
}

std::vector<fs::path> suiteFiles(char kind) {
  std::vector<fs::path> files;
  // With an error code, a missing directory gives an empty iteration and no exception, so the
  // tests see no files and skip.
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(suiteDir(), ec))
    if (e.path().filename().string().rfind(std::string(1, kind) + "_", 0) == 0) files.push_back(e.path());
  // Directory order is unspecified; sorting keeps the order of files the same between runs.
  std::sort(files.begin(), files.end());
  return files;
}

// Whether the text's first significant character opens an object.
bool isObjectDocument(const std::string& text) {
  // A UTF-8 byte order mark takes three bytes and is not part of the JSON text.
  std::size_t i = text.rfind("\xEF\xBB\xBF", 0) == 0 ? 3 : 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r' || text[i] == '\n')) ++i;
  return i < text.size() && text[i] == '{';
}

// Gives the verdict alone when emitted is null. The text is emitted before the document is
// deleted, since the root is reached through it.
bool parses(const std::string& text, CharBuilder* emitted) {
  JsonDocument* doc = JsonDocument::create();
  ByteBuffer bytes;
  bytes.append(text.data(), std::uint32_t(text.size()));
  LogSink log;
  const bool ok = parseJsonDoc(*doc, bytes, true, nullptr, log);
  if (ok && emitted) doc->root()->emit(*emitted, JsonEmitOptions{});
  delete doc;
  return ok;
}

}  // namespace

TEST(JsonTestSuite, ObjectDocumentsRoundTripThroughPython) {
  const auto files = suiteFiles('y');
  if (files.empty()) GTEST_SKIP() << "no JSONTestSuite files at " << suiteDir();
  if (!ks::test::haveProgram("python3")) GTEST_SKIP() << "python3 is missing";
  const fs::path work = ks::test::MakeTempDir("json_suite");
  // Counts what passes the filter, so the check after the loop fails if ten or fewer object
  // documents were tried.
  int objects = 0;
  std::string list;
  for (const auto& f : files) {
    const std::string text = ks::test::ReadFile(f);
    if (!isObjectDocument(text)) continue;
    CharBuilder emitted;
    ASSERT_TRUE(parses(text, &emitted)) << f.filename();
    // Each document is written once compact and once not compact with CRLF set. It is parsed anew
    // each time, because the document is deleted after its emit.
    for (bool compact : {true, false}) {
      JsonDocument* doc = JsonDocument::create();
      ByteBuffer bytes;
      bytes.append(text.data(), std::uint32_t(text.size()));
      LogSink log;
      ASSERT_TRUE(parseJsonDoc(*doc, bytes, true, nullptr, log));
      JsonEmitOptions options;
      options.compact = compact;
      options.crlf = !compact;
      CharBuilder out;
      ASSERT_TRUE(doc->root()->emit(out, options));
      delete doc;
      // The extension marks emitted texts, so the jq loop can pass over list.txt, check.py and the
      // program outputs in the same directory.
      const fs::path emit = work / (f.stem().string() + (compact ? ".c" : ".i"));
      ks::test::WriteFile(emit, std::string(out.getString(), out.getSize()));
      list += f.string() + "\t" + emit.string() + "\n";
    }
    ++objects;
  }
  EXPECT_GT(objects, 10);
  ks::test::WriteFile(work / "list.txt", list);
  // The source is decoded with utf-8-sig, which drops a byte order mark, but the emitted text with
  // plain utf-8, so a mark in the output would make json.loads fail.
  ks::test::WriteFile(work / "check.py",
                      "import json, sys\n"
                      "bad = 0\n"
                      "for line in open(sys.argv[1], encoding='utf-8'):\n"
                      "    src, out = line.rstrip('\\n').split('\\t')\n"
                      "    a = json.loads(open(src, 'rb').read().decode('utf-8-sig'))\n"
                      "    b = json.loads(open(out, 'rb').read().decode('utf-8'))\n"
                      "    if a != b:\n"
                      "        bad += 1\n"
                      "        print('differs:', src, out)\n"
                      "print('bad', bad)\n"
                      "sys.exit(1 if bad else 0)\n");
  EXPECT_EQ(ks::test::runProgram({"python3", (work / "check.py").string(), (work / "list.txt").string()},
                                 work / "python.txt"),
            0)
      << ks::test::ReadFile(work / "python.txt");
  if (ks::test::haveProgram("jq")) {
    for (const auto& emit : fs::directory_iterator(work)) {
      const std::string ext = emit.path().extension().string();
      if (ext != ".c" && ext != ".i") continue;
      // With -e the exit status of jq also depends on the last value: false or null would count as
      // a failure, while an object gives 0.
      EXPECT_EQ(ks::test::runProgram({"jq", "-e", ".", emit.path().string()}, work / "jq.txt"), 0) << emit.path();
    }
  }
}

TEST(JsonTestSuite, RejectedDocumentsFail) {
  const auto files = suiteFiles('n');
  if (files.empty()) GTEST_SKIP() << "no JSONTestSuite files at " << suiteDir();
  for (const auto& f : files) EXPECT_FALSE(parses(ks::test::ReadFile(f), nullptr)) << f.filename();
}

TEST(JsonTestSuite, UndecidedDocumentsEnd) {
  const auto files = suiteFiles('i');
  if (files.empty()) GTEST_SKIP() << "no JSONTestSuite files at " << suiteDir();
  for (const auto& f : files) {
    CharBuilder emitted;
    if (parses(ks::test::ReadFile(f), &emitted)) {
      // Whatever is accepted must emit something: even {} has two bytes.
      EXPECT_GT(emitted.getSize(), 1u) << f.filename();
    }
  }
}

// The texts also cover empty and blank input and extra text after a complete object, such as {}{}.
TEST(JsonTestSuite, NonObjectDocumentsFailToLoad) {
  // Valid JSON that is not an object is refused by the object class.
  for (const char* text : {"[1]", "1", "\"a\"", "null", "", "   ", "{} x", "{}{}", "{\"a\":1}]"}) {
    JsonObjectImpl* o = JsonObjectImpl::create();
    ByteBuffer bytes;
    bytes.append(text, std::uint32_t(std::strlen(text)));
    LogSink log;
    EXPECT_FALSE(o->loadFromBytes(bytes, log)) << text;
    ImplBase::releaseChecked(o);
  }
}
