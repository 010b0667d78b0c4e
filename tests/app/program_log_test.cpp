#include "app/program_log.h"

#include <gtest/gtest.h>

#include "platform/kernel32/win_files.h"
#include "tests/app/app_machine_helpers.h"

namespace {

using apptest::kProgramLog;

class ProgramLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    apptest::SetUpMachine();
    apptest::SetLocalNow(2026, 12, 19, 4, 5, 6);
  }
};

TEST_F(ProgramLogTest, WritesOneDatedLineWithCrLf) {
  app::WriteProgramLog(u"hello");
  app::WriteProgramLog(u"caf\u00E9 \u4E2D");
  app::WriteProgramLog(std::u16string_view(u"cut\0here", 8));  // a C string ends at its NUL
  EXPECT_EQ(apptest::ReadWin(kProgramLog),
            "19-12-2026 04:05:06 : hello \r\n"
            "19-12-2026 04:05:06 : caf\xE9 ? \r\n"
            "19-12-2026 04:05:06 : cut \r\n");
}

TEST_F(ProgramLogTest, TextsOverTheLimitAreReplacedByTheSkipLine) {
  const std::u16string exact(1024, u'x');
  const std::u16string over(1025, u'y');
  app::WriteProgramLog(exact);
  app::WriteProgramLog(over);
  EXPECT_EQ(apptest::LogText(), std::string(1024, 'x') + "\nLog size is more then 1024, so skip.\n");
  EXPECT_EQ(over, std::u16string(1025, u'y'));  // the caller's text is untouched
}

TEST_F(ProgramLogTest, RotationDeletesOnlyFromFiveMebibytes) {
  struct Case {
    size_t size;
    bool deleted;
  };
  for (const Case& c : {Case{5242879, false}, Case{5242880, true}}) {
    apptest::WriteWin(kProgramLog, std::string(c.size, 'a'));
    app::RotateProgramLog();
    const std::string after = apptest::ReadWin(kProgramLog);
    if (c.deleted) {
      EXPECT_EQ(after, "19-12-2026 04:05:06 : Log file Deleted. [size is > 5 MB] \r\n") << c.size;
    } else {
      EXPECT_EQ(after.size(), c.size);
    }
  }
}

TEST(ProgramLogNoFolder, WritesNothingWithoutTheKvFolder) {
  apptest::MachineOptions options;
  options.createKvFolder = false;
  apptest::SetUpMachine(options);
  app::RotateProgramLog();
  app::WriteProgramLog(u"lost");
  EXPECT_FALSE(apptest::ExistsWin(u"C:\\kv"));
}

}  // namespace
