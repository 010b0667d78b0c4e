/*
 * Drives a log through its public calls and compares what comes out: the entry tree rendered as
 * text, XML or HTML, and the lines written to a debug file. Tests on the fixture give the log a
 * file path first and read that file back from the host side; the others look at the tree or at
 * files they save themselves. Elapsed times are made exact by a test tick count, which lives
 * outside the log and so has to be reset afterwards. The last test moves entries between two logs
 * while a second thread is still writing to one of them.
 */
#include "toolkit/core/context_log.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/kernel32/paths.h"
#include "platform/kernel32/win_time.h"
#include "tests/support/test_root.h"
#include "tests/toolkit/core/xml_check.h"
#include "toolkit/core/char_builder.h"

namespace {

std::string textOf(VexmoorLog& log) {
  CharBuilder out;
  log.getText(out);
  return out.getString();
}
std::string xmlOf(VexmoorLog& log) {
  CharBuilder out;
  log.getXml(out);
  return out.getString();
}
std::string htmlOf(VexmoorLog& log) {
  CharBuilder out;
  log.getHtml(out);
  return out.getString();
}

// A debug-log file in a folder of drive C: of the test root.
class VexmoorLogFile : public ::testing::Test {
 protected:
  // The log is given the Windows path while the test reads through the mapped host path, so both
  // must name the same file. Any file left by an earlier test is removed, because file() is
  // compared as a whole and old lines would show up in it.
  void SetUp() override {
    auto host = win::MapToHost(u"C:\\dbg");
    ASSERT_TRUE(host.has_value());
    std::filesystem::create_directories(*host);
    m_host = *host / "debug.log";
    std::filesystem::remove(m_host);
    MultiString path;
    path.setUtf8("C:\\dbg\\debug.log");
    log.setDebugLogPath(path);
  }
  // Runs even when an assertion ends the test body early, so a set tick count can't leak into the
  // next test.
  void TearDown() override { win::SetTestTickCount(std::nullopt); }
  std::string file() const { return ks::test::ReadFile(m_host); }

  VexmoorLog log;
  std::filesystem::path m_host;
};

TEST(VexmoorLog, ClearedLogRendersTheEmptyRoot) {
  VexmoorLog log;
  EXPECT_TRUE(log.clear());
  EXPECT_EQ(textOf(log), "VexmoorLog:\r\n--VexmoorLog\r\n");
  EXPECT_EQ(xmlOf(log), "<VexmoorLog>\r\n</VexmoorLog>\r\n");
  EXPECT_EQ(htmlOf(log), "VexmoorLog:<blockquote>\r\n</blockquote>\r\n");
}

TEST(VexmoorLog, ReadingReplacesTheOutput) {
  VexmoorLog log;
  // Text already in the builder must vanish: reading the log replaces the content and doesn't
  // append to it.
  CharBuilder out("stale");
  log.getText(out);
  EXPECT_STREQ(out.getString(), "VexmoorLog:\r\n--VexmoorLog\r\n");
}

TEST(VexmoorLog, ClearEmptiesAfterCalls) {
  VexmoorLog log;
  log.enterContext("Demo", true);
  log.logError("e1");
  // The root isn't counted, so one open context gives depth 1, and 0 means that just the root is
  // left.
  EXPECT_EQ(log.depth(), 1);
  log.clear();
  EXPECT_EQ(log.depth(), 0);
  EXPECT_EQ(textOf(log), "VexmoorLog:\r\n--VexmoorLog\r\n");
}

TEST(VexmoorLog, VerboseDecidesTiming) {
  struct Case {
    bool verbose;
    const char* textLine;
  } cases[] = {{false, "  Demo:\r\n"}, {true, "  Demo(15ms):\r\n"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.verbose);
    win::SetTestTickCount(2000);
    VexmoorLog log;
    log.setVerbose(c.verbose);
    // The flag passed is the opposite of the log's own setting, so a log that obeyed the caller
    // would fail both rows. In the verbose row the context lasts 2015 - 2000 = 15 ms.
    log.enterContext("Demo", !c.verbose);  // the caller's flag is not used
    log.logInfo("x");
    win::SetTestTickCount(2015);
    log.leaveContext();
    EXPECT_NE(textOf(log).find(c.textLine), std::string::npos) << textOf(log);
    EXPECT_EQ(xmlOf(log).find("ms=") != std::string::npos, c.verbose);
  }
  // There is no fixture here to do the reset.
  win::SetTestTickCount(std::nullopt);
}

TEST_F(VexmoorLogFile, LinesOfTheWorkedExample) {
  log.enterContext("Demo", true);
  log.logError("e1");
  log.logData("k1", "abc");
  log.leaveContext();
  // In the file a context's entries sit four spaces deeper than its name, and the leave line is
  // indented like those entries.
  EXPECT_EQ(file(), "Demo:\r\n    e1\r\n    k1: abc\r\n    (leaveContext)\r\n");
}

TEST_F(VexmoorLogFile, TimedLeaveLineAndNestedIndent) {
  win::SetTestTickCount(100);
  log.setVerbose(true);
  log.enterContext("A", false);
  log.enterContext("B", false);
  // The line feed comes out as CR LF, and the second line gets no indent, since the indent is
  // written once per entry. Both contexts open at tick 100 and close at 115, hence 15ms twice.
  log.logInfo("two\nlines");
  win::SetTestTickCount(115);
  log.leaveContext();
  log.leaveContext();
  EXPECT_EQ(file(),
            "A:\r\n"
            "    B:\r\n"
            "        two\r\nlines\r\n"
            "        (leaveContext 15ms)\r\n"
            "    (leaveContext 15ms)\r\n");
}

TEST_F(VexmoorLogFile, DebugOnlyLinesAndXmlEntries) {
  log.debugFileLine("plain");
  // Outer blanks of the name are trimmed and the inner one becomes an underscore; a null value is
  // written as (NULL).
  log.debugFileData(" a name ", nullptr);
  log.debugFileDataInt("n", -5);
  log.logXml("<x/>");  // tree only
  // Trimming leaves nothing of this name, so the call fails and adds no line.
  EXPECT_FALSE(log.debugFileData("  ", "v"));
  EXPECT_EQ(file(), "plain\r\na_name: (NULL)\r\nn: -5\r\n");
  EXPECT_EQ(textOf(log), "VexmoorLog:\r\n  <x/>\r\n--VexmoorLog\r\n");
}

TEST_F(VexmoorLogFile, SuppressedLogRecordsNothingButDebugOnlyLines) {
  log.enterContext("Open", false);
  const std::string before = textOf(log);
  const std::string fileBefore = file();
  // While suppressed, the calls still report success, so callers needn't know about it. Entering
  // and leaving aren't counted either: one enter and two leaves follow, yet the depth stays 1 and
  // "Open" is still the current context when "back" is logged.
  log.pushSuppress(true);
  EXPECT_TRUE(log.logError("e"));
  EXPECT_TRUE(log.logInfo("i"));
  EXPECT_TRUE(log.logXml("<x/>"));
  EXPECT_TRUE(log.logData("k", "v"));
  EXPECT_TRUE(log.enterContext("Hidden", false));
  EXPECT_TRUE(log.leaveContext());
  EXPECT_TRUE(log.leaveContext());
  EXPECT_EQ(log.depth(), 1);
  EXPECT_EQ(textOf(log), before);
  EXPECT_EQ(file(), fileBefore);
  log.debugFileLine("still");
  log.debugFileData("k", "v");
  EXPECT_EQ(file(), fileBefore + "still\r\nk: v\r\n");
  log.popSuppress();
  log.logInfo("back");
  EXPECT_NE(textOf(log).find("    back\r\n"), std::string::npos);
}

TEST_F(VexmoorLogFile, LeaveAtTheRootStillWritesItsLine) {
  log.leaveContext();
  // With no context open the depth stays at 0 and doesn't go negative.
  EXPECT_EQ(log.depth(), 0);
  EXPECT_EQ(file(), "(leaveContext)\r\n");
  EXPECT_EQ(textOf(log), "VexmoorLog:\r\n--VexmoorLog\r\n");
}

TEST_F(VexmoorLogFile, EmptyPathSwitchesTheFileOff) {
  MultiString path;
  log.getDebugLogPath(path);
  EXPECT_STREQ(path.getUtf8(), "C:\\dbg\\debug.log");
  MultiString empty;
  log.setDebugLogPath(empty);
  EXPECT_FALSE(log.hasDebugLogPath());
  log.logInfo("not written");
  // SetUp removed the file, so its mere existence would prove a write.
  EXPECT_FALSE(std::filesystem::exists(m_host));
  log.getDebugLogPath(path);
  EXPECT_TRUE(path.isEmpty());
}

TEST(VexmoorLog, DataNames) {
  struct Case {
    const char* name;
    const char* value;
    bool ok;
    const char* line;
  } cases[] = {
      {" my value ", "v", true, "  my_value: v\r\n"},
      {"\tk\r\n", "v", true, "  k: v\r\n"},
      {"k", nullptr, true, "  k: (NULL)\r\n"},
      {"  ", "v", false, nullptr},
      {"", "v", false, nullptr},
      {nullptr, "v", false, nullptr},
  };
  // Spaces, tabs and line ends around a name are dropped before it is judged. A name that is null
  // or ends up empty is refused and leaves the tree as it was, whereas a null value is accepted.
  for (const Case& c : cases) {
    VexmoorLog log;
    EXPECT_EQ(log.logData(c.name, c.value), c.ok) << (c.name ? c.name : "(null)");
    const std::string text = textOf(log);
    if (c.line)
      EXPECT_NE(text.find(c.line), std::string::npos) << text;
    else
      EXPECT_EQ(text, "VexmoorLog:\r\n--VexmoorLog\r\n");
  }
}

TEST(VexmoorLog, NullTextsAreSuccessWithoutEntries) {
  VexmoorLog log;
  EXPECT_TRUE(log.logError(nullptr));
  EXPECT_TRUE(log.logInfo(nullptr));
  EXPECT_TRUE(log.logXml(nullptr));
  EXPECT_EQ(textOf(log), "VexmoorLog:\r\n--VexmoorLog\r\n");
}

TEST(VexmoorLog, TakeTreeFromMovesTheEntries) {
  VexmoorLog main, side;
  main.logInfo("mine");
  side.enterContext("ReadBytes", false);
  side.logInfo("theirs");
  // The target's own entries are replaced, not extended: "mine" is gone afterwards. The source is
  // left with an empty root, and a context still open there is rendered complete with its closing
  // line.
  main.takeTreeFrom(side);
  EXPECT_EQ(textOf(main), "VexmoorLog:\r\n  ReadBytes:\r\n    theirs\r\n  --ReadBytes\r\n--VexmoorLog\r\n");
  EXPECT_EQ(textOf(side), "VexmoorLog:\r\n--VexmoorLog\r\n");
  // Taking from itself must keep the entries, not clear them as it would for another source.
  main.takeTreeFrom(main);
  EXPECT_NE(textOf(main).find("theirs"), std::string::npos);
}

TEST(VexmoorLog, SaveXmlWritesAWellFormedFile) {
  auto host = win::MapToHost(u"C:\\saved");
  ASSERT_TRUE(host.has_value());
  std::filesystem::create_directories(*host);
  VexmoorLog log;
  log.enterContext("Demo", false);
  // A raw "<" or "]]>" isn't allowed in XML text, so the file is well formed only if the value was
  // escaped.
  log.logData("k1", "a<b ]]> c");
  log.leaveContext();
  // The old content is longer than the new, so a save that didn't truncate would leave a tail
  // behind and the comparison would fail.
  ks::test::WriteFile(*host / "log.xml", "old content that is longer than the new one.............................");
  EXPECT_TRUE(log.saveXml(0, "C:\\saved\\log.xml"));
  const std::string saved = ks::test::ReadFile(*host / "log.xml");
  EXPECT_EQ(saved, xmlOf(log));
  EXPECT_TRUE(xmllintAccepts(saved, "saved"));
  // A missing parent folder isn't created; the save just fails.
  EXPECT_FALSE(log.saveXml(0, "C:\\saved\\missing\\log.xml"));
  EXPECT_FALSE(log.saveXml(0, nullptr));
}

// One thread logs into a side log while another keeps moving that log's
// tree into the main log and reading it.
TEST(VexmoorLogThread, TreeTransferWhileLogging) {
  // The test takes no lock around either log, and a transfer may fall between the writer's
  // enterContext and leaveContext.
  VexmoorLog main, side;
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (int i = 0; i < 2000; ++i) {
      side.enterContext("Write", false);
      side.logInfo("chunk");
      side.logData("i", "v");
      side.leaveContext();
    }
    done = true;
  });
  int moved = 0;
  // The second condition forces at least one transfer even if the writer finishes before this loop
  // starts.
  while (!done || moved == 0) {
    main.takeTreeFrom(side);
    CharBuilder out;
    main.getXml(out);
    EXPECT_EQ(std::string(out.getString()).rfind("<VexmoorLog>", 0), 0u);
    ++moved;
  }
  writer.join();
  // Entries logged after the loop's last transfer are still in the side log; with the writer
  // joined, this picks them up.
  main.takeTreeFrom(side);
  EXPECT_TRUE(xmllintAccepts(xmlOf(main), "threads"));
}

}  // namespace
