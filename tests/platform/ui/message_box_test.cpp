/*
 * Checks how MessageBoxW is answered when no person is there to press a button. With a
 * ScriptedMessageBoxes object alive, the expected texts are matched to prepared answers and the
 * boxes are recorded for later inspection. With no script, the box takes its default button and
 * one line goes to the unattended log sink. The script's life is its scope, so both failure tests
 * build it inside the checked block.
 */
#include "platform/ui/message_box.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "tests/support/ui/scripted_message_boxes.h"

namespace {

TEST(MessageBoxService, ScriptAnswersAndRecordsEachBox) {
  ks::test::ScriptedMessageBoxes boxes;
  boxes.Expect(u"Backup is not Enabled, Do you want to take Backup? ", IDNO);
  boxes.Expect(u"Keystone backup not done.", IDOK);
  HWND owner = CreateWindowExW(0, WC_STATIC, u"owner", WS_POPUP, 0, 0, 300, 200, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(MessageBoxW(owner, u"Backup is not Enabled, Do you want to take Backup? ", u"Keystone Local Backup", MB_YESNO),
            IDNO);
  EXPECT_EQ(MessageBoxW(nullptr, u"Keystone backup not done.", u"Keystone Local Backup", MB_OK), IDOK);
  auto shown = boxes.Shown();
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0].owner, owner);
  EXPECT_EQ(shown[0].caption, u"Keystone Local Backup");
  EXPECT_EQ(shown[0].flags, MB_YESNO);
  DestroyWindow(owner);
}

TEST(MessageBoxService, UnexpectedBoxFailsTheTest) {
  // The macro passes only if the block raises exactly one non-fatal failure containing the given
  // text, so here a test failure is the wanted result.
  EXPECT_NONFATAL_FAILURE(
      {
        ks::test::ScriptedMessageBoxes boxes;
        MessageBoxW(nullptr, u"surprise", u"t", MB_OK);
      },
      "unexpected message box");
  // No box is opened in this block, so the failure has to come from the script's destructor at the
  // closing brace.
  EXPECT_NONFATAL_FAILURE(
      {
        ks::test::ScriptedMessageBoxes boxes;
        boxes.Expect(u"never", IDOK);
      },
      "expected message box never shown");
}

TEST(MessageBoxService, UnattendedBoxIsLoggedAndAnsweredWithItsDefaultButton) {
  struct Case {
    UINT flags;
    int answer;
    const char16_t* word;
  };
  // The default button decides the answer: MB_YESNO alone gives IDYES, and adding MB_DEFBUTTON2
  // moves it to IDNO.
  const Case cases[] = {
      {MB_OK, IDOK, u"OK"},
      {MB_YESNO, IDYES, u"Yes"},
      {MB_YESNO | MB_DEFBUTTON2, IDNO, u"No"},
      {MB_YESNOCANCEL | MB_DEFBUTTON3, IDCANCEL, u"Cancel"},
      {MB_OKCANCEL | MB_ICONWARNING, IDOK, u"OK"},
      {MB_RETRYCANCEL | MB_DEFBUTTON2, IDCANCEL, u"Cancel"},
      {MB_ABORTRETRYIGNORE | MB_DEFBUTTON3, IDIGNORE, u"Ignore"},
      {MB_OK | MB_DEFBUTTON3, IDOK, u"OK"},  // no third button: the first
  };
  std::vector<std::u16string> lines;
  ui::SetUnattendedLogSink([&](std::u16string_view line) { lines.emplace_back(line); });
  for (const auto& c : cases) {
    // Emptied for each case, so the size check below counts the lines of a single box.
    lines.clear();
    EXPECT_EQ(MessageBoxW(nullptr, u"Backup deleted successfully", u"Keystone Local Backup", c.flags), c.answer) << c.flags;
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], std::u16string(u"[MessageBox] Keystone Local Backup: Backup deleted successfully -> ") + c.word);
  }
  ui::SetUnattendedLogSink(nullptr);
}

TEST(MessageBoxService, ThreadBoxesFromWorkersAreAnsweredToo) {
  ks::test::ScriptedMessageBoxes boxes;
  boxes.Expect(u"Backup deleted successfully", IDOK);
  int answer = 0;
  std::thread worker([&] { answer = MessageBoxW(nullptr, u"Backup deleted successfully", u"t", MB_OK); });
  // The join has to come before answer is read, since the worker writes it without any lock.
  worker.join();
  EXPECT_EQ(answer, IDOK);
}

}  // namespace
