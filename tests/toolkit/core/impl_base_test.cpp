/*
 * Exercises the base class of the component objects through a small subclass whose one method
 * follows the pattern of a component call: take the object's lock, open a log context, log, report
 * the outcome. Most tests run that method or call the base directly, then read the log of the last
 * call back as text, XML or HTML and compare names, indentation and order. Objects are created
 * with new and given up through the checked release calls, not with delete. Tests that set the
 * clock or the process-wide threading option put it back before they end.
 */
#include "toolkit/core/impl_base.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/kernel32/paths.h"
#include "platform/kernel32/win_time.h"
#include "tests/support/test_root.h"
#include "tests/toolkit/core/hook_watch.h"
#include "tests/toolkit/core/xml_check.h"
#include "toolkit/core/critical_section.h"
#include "toolkit/core/multi_string.h"

namespace {

class ZipLikeImpl : public ImplBase {
 public:
  ZipLikeImpl() { setClassId(28); }
  // A public method as the components write them.
  bool DoWork(bool succeed) {
    // The lock comes first so that it is released last: the context is closed, and its closing
    // lines written, while the object is still locked.
    LockGuard lock(this);
    LogContextGuard context(*this, "DoWork");
    getLog().logInfo("working");
    logSuccess(succeed);
    return succeed;
  }
};

std::string text(ImplBase& impl) {
  MultiString out;
  impl.getLastErrorText(out);
  return out.getUtf8();
}

TEST(ImplBase, NewObjectHoldsItsCreatorsReference) {
  auto* impl = new ZipLikeImpl();
  EXPECT_EQ(impl->refCount(), 1);
  EXPECT_EQ(impl->classId(), 28);
  EXPECT_TRUE(impl->isValid());
  impl->incRef();
  ImplBase::releaseTwoChecked(impl);  // count 2 -> 0: deleted
}

TEST(ImplBase, ReleaseCheckedRefusesWrongTags) {
  HookWatch hooks;
  // A null pointer is let through without raising a hook. The live object is released normally, so
  // the single hook counted at the end belongs to the junk block.
  ImplBase::releaseChecked(nullptr);
  EXPECT_EQ(hooks.invalidCount(), 0);
  auto* impl = new ZipLikeImpl();
  ImplBase::releaseChecked(impl);
  // Zeroed storage of the right size and alignment stands in for an object whose tag does not
  // match. It has no vtable, so the check must refuse it before any virtual call.
  alignas(ImplBase) unsigned char junk[sizeof(ImplBase)] = {};
  ImplBase::releaseChecked(reinterpret_cast<ImplBase*>(junk));
  EXPECT_EQ(hooks.invalidCount(), 1);
}

TEST(ImplBase, PercentDoneScale) {
  // Values below 10 fall back to the default of 100 instead of being raised to 10, while values
  // above 100000 are cut to 100000: 9 gives 100, 100001 gives 100000.
  struct Case {
    std::int32_t given, stored;
  } cases[] = {{0, 100}, {9, 100}, {-5, 100}, {10, 10}, {100000, 100000}, {100001, 100000}, {250, 250}};
  auto* impl = new ZipLikeImpl();
  EXPECT_EQ(impl->getPercentDoneScale(), 100);
  for (const Case& c : cases) {
    impl->setPercentDoneScale(c.given);
    EXPECT_EQ(impl->getPercentDoneScale(), c.stored) << c.given;
  }
  EXPECT_EQ(impl->getHeartbeatMs(), 0);
  // Unlike the scale, the heartbeat is stored as given, negative values included.
  impl->setHeartbeatMs(-3);
  EXPECT_EQ(impl->getHeartbeatMs(), -3);
  ImplBase::releaseChecked(impl);
}

TEST(ImplBase, OptionTextSwitchesTheSingleThreadedOption) {
  // The words are found anywhere in the text and in any case. Where both occur, single-threaded
  // wins; where neither does, the option keeps its earlier value.
  struct Case {
    const char* options;
    bool before, after;
  } cases[] = {
      {"foo singlethreaded bar", false, true},
      {"MultiThreaded,SingleThreaded", false, true},
      {"MultiThreaded", true, false},
      {"nothing here", true, true},
      {"nothing here", false, false},
  };
  for (const Case& c : cases) {
    setSingleThreadedOption(c.before);
    auto* impl = new ZipLikeImpl();
    MultiString options;
    options.setUtf8(c.options);
    impl->setOptions(options);
    EXPECT_EQ(singleThreadedOption(), c.after) << c.options;
    // The option is shared by the whole process, so it is put back before the next case. The
    // object's own copy of the text is not affected and still reads back unchanged.
    setSingleThreadedOption(false);
    MultiString back;
    impl->getOptions(back);
    EXPECT_STREQ(back.getUtf8(), c.options);
    ImplBase::releaseChecked(impl);
  }
}

TEST(ImplBase, EveryMethodLogStartsWithTheOpeningLines) {
  auto* impl = new ZipLikeImpl();
  impl->setVerboseLogging(true);
  // An abort request left over from earlier must not reach the next call: DoWork clears it on
  // entry.
  impl->setAbortCurrent(true);
  EXPECT_TRUE(impl->getVerboseLogging());
  impl->DoWork(true);
  EXPECT_FALSE(impl->getAbortCurrent());
  const std::string log = text(*impl);
  const std::vector<std::string> order = {
      "VexmoorLog:\r\n  DoWork",
      "    DllDate: ",
      "    VexmoorVersion: 9.5.0.82\r\n",
      "    Architecture: Little Endian; 64-bit\r\n",
      "    Language: ",
      "    VerboseLogging: 1\r\n",
      "    working\r\n",
      "    Success.\r\n",
      "  --DoWork\r\n--VexmoorLog\r\n",
  };
  // Each search starts where the last match ended, so the pieces must appear in this order, while
  // the parts that vary, such as the date, are passed over.
  std::size_t at = 0;
  for (const std::string& piece : order) {
    const std::size_t found = log.find(piece, at);
    ASSERT_NE(found, std::string::npos) << piece << "\n" << log;
    at = found + piece.size();
  }
  // Only the last call is kept.
  impl->DoWork(false);
  const std::string second = text(*impl);
  EXPECT_EQ(second.find("Success."), std::string::npos);
  EXPECT_NE(second.find("    Failed.\r\n"), std::string::npos);
  ImplBase::releaseChecked(impl);
}

TEST(ImplBase, BuildDateLooksLikeMonthDayYear) {
  const std::string date = toolkitBuildDate();
  ASSERT_GE(date.size(), 10u);
  EXPECT_EQ(date[3], ' ');
  // A day below 10 must not be padded with a blank: "Jan 2 2024" has a digit at index 4, ten
  // characters in all, and the blank before the year at index 10 - 5 = 5.
  EXPECT_NE(date[4], ' ');
  EXPECT_EQ(date.find("  "), std::string::npos);
  EXPECT_EQ(date.substr(date.size() - 5, 1), " ");
}

TEST(ImplBase, TimedMethodContextUnderVerbose) {
  win::SetTestTickCount(4000);
  auto* impl = new ZipLikeImpl();
  impl->setVerboseLogging(true);
  {
    LogContextGuard context(*impl, "Slow");
    // The clock stands still except for this step, so the context measures exactly 15 ms. The time
    // is added when the context closes, hence the inner scope before the text is read.
    win::AdvanceTestClock(15);
  }
  EXPECT_NE(text(*impl).find("  Slow(15ms):\r\n"), std::string::npos) << text(*impl);
  ImplBase::releaseChecked(impl);
  win::SetTestTickCount(std::nullopt);
}

TEST(ImplBase, RenderingsOfTheLastCall) {
  auto* impl = new ZipLikeImpl();
  impl->DoWork(true);
  MultiString xml, html;
  impl->getLastErrorXml(xml);
  impl->getLastErrorHtml(html);
  // rfind with position 0 can only match at the start, so this tests for a prefix.
  EXPECT_EQ(std::string(xml.getUtf8()).rfind("<VexmoorLog>\r\n  <DoWork>", 0), 0u) << xml.getUtf8();
  EXPECT_TRUE(xmllintAccepts(xml.getUtf8(), "impl"));
  EXPECT_EQ(std::string(html.getUtf8()).rfind("VexmoorLog:<blockquote>\r\nDoWork:<blockquote>\r\n", 0), 0u);
  ImplBase::releaseChecked(impl);
}

TEST(ImplBase, SaveLastError) {
  auto host = win::MapToHost(u"C:\\errs");
  ASSERT_TRUE(host.has_value());
  std::filesystem::create_directories(*host);
  auto* impl = new ZipLikeImpl();
  impl->DoWork(true);
  MultiString blanks;
  blanks.setUtf8("   \t ");
  EXPECT_FALSE(impl->saveLastError(blanks));
  MultiString path;
  // Blanks and line ends around the path are trimmed before use; a path of nothing but blanks is
  // refused above.
  path.setUtf8("  C:\\errs\\last.xml \r\n");
  EXPECT_TRUE(impl->saveLastError(path));
  MultiString xml;
  impl->getLastErrorXml(xml);
  EXPECT_EQ(ks::test::ReadFile(*host / "last.xml"), xml.getUtf8());
  ImplBase::releaseChecked(impl);
}

TEST(ImplBase, DebugLogPathReachesTheLog) {
  auto host = win::MapToHost(u"C:\\impl");
  ASSERT_TRUE(host.has_value());
  std::filesystem::create_directories(*host);
  auto* impl = new ZipLikeImpl();
  MultiString path;
  path.setUtf8("C:\\impl\\dbg.log");
  impl->setDebugLogPath(path);
  MultiString back;
  impl->getDebugLogPath(back);
  EXPECT_STREQ(back.getUtf8(), "C:\\impl\\dbg.log");
  impl->DoWork(true);
  // The file is read while the object still lives, so the lines must be written during the call.
  // Its layout differs from the text form: contexts end with "(leaveContext)" instead of their
  // name.
  const std::string file = ks::test::ReadFile(*host / "dbg.log");
  EXPECT_EQ(file.rfind("DoWork:\r\n    DllDate: ", 0), 0u) << file;
  EXPECT_NE(file.find("    Success.\r\n    (leaveContext)\r\n"), std::string::npos) << file;
  ImplBase::releaseChecked(impl);
}

TEST(ImplBase, ActiveXErrors) {
  // Code 0 logs a success under a context of its own, and a code without a message of its own,
  // such as 99, gets the general failure line.
  struct Case {
    std::int32_t code;
    const char* context;
    const char* line;
  } cases[] = {
      {0, "SomethingAsync", "Success"},
      {1, "ActiveXError", "NULL argument."},
      {2, "ActiveXError", "Cannot create CLS object."},
      {3, "ActiveXError", "Cannot get ActiveX Interface"},
      {4, "ActiveXError", "Cannot get COM object."},
      {5, "ActiveXError", "This function has been deprecated and removed."},
      {99, "ActiveXError", "ActiveX Failure."},
  };
  for (const Case& c : cases) {
    auto* impl = new ZipLikeImpl();
    impl->logActiveXError(c.code);
    const std::string log = text(*impl);
    EXPECT_NE(log.find(std::string("  ") + c.context + ":\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find(std::string("    ") + c.line + "\r\n"), std::string::npos) << log;
    ImplBase::releaseChecked(impl);
  }
}

TEST(ImplBase, CheckObjectArgAndContextHelpers) {
  auto* impl = new ZipLikeImpl();
  auto* other = new ZipLikeImpl();
  VexmoorLog& log = impl->contextLog();
  impl->enterMethod("Outer");
  log.enterContext("Inner", false);
  EXPECT_TRUE(ImplBase::checkObjectArg(other, log));
  // The null check logs its error and also closes the current context: the error is indented under
  // Inner, but "after" lands one level up, in Outer. A valid object, as in the call before, leaves
  // Inner open.
  EXPECT_FALSE(ImplBase::checkObjectArg(nullptr, log));
  log.logInfo("after");
  const std::string t = text(*impl);
  EXPECT_NE(t.find("      Invalid Vexmoor object arg.\r\n    --Inner\r\n    after\r\n"), std::string::npos) << t;

  // Outer was never left, yet Quick appears at the first level, so this call begins a fresh log.
  impl->logSuccessInContext("Quick", false);
  EXPECT_NE(text(*impl).find("  Quick:"), std::string::npos);
  EXPECT_NE(text(*impl).find("    Failed.\r\n  --Quick\r\n"), std::string::npos);
  impl->logErrorInContext("Err", "bad thing");
  EXPECT_NE(text(*impl).find("    bad thing\r\n  --Err\r\n"), std::string::npos);
  impl->logException("boom");
  EXPECT_NE(text(*impl).find("  Exception: boom\r\n"), std::string::npos);
  MultiString version, none;
  impl->getVersion(version);
  EXPECT_STREQ(version.getUtf8(), "9.5.0.82");
  none.setUtf8("x");
  // The base class has no text form of its own; it empties the output and reports failure.
  EXPECT_FALSE(impl->toText(none));
  EXPECT_TRUE(none.isEmpty());
  ImplBase::releaseChecked(other);
  ImplBase::releaseChecked(impl);
}

TEST(ImplBase, LastMethodSuccessFlag) {
  auto* impl = new ZipLikeImpl();
  EXPECT_TRUE(impl->getLastMethodSuccess());
  impl->setLastMethodSuccess(false);
  EXPECT_FALSE(impl->getLastMethodSuccess());
  ImplBase::releaseChecked(impl);
}

}  // namespace
