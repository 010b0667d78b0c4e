#include "platform/user32/message_box.h"

#include <X11/keysym.h>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "platform/gdi32/images.h"
#include "platform/kernel32/win_text.h"
#include "tests/support/test_root.h"
#include "tests/support/ui/reference_pictures.h"
#include "tests/support/ui/scripted_message_boxes.h"
#include "tests/support/ui/window_driver.h"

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
  EXPECT_NONFATAL_FAILURE(
      {
        ks::test::ScriptedMessageBoxes boxes;
        MessageBoxW(nullptr, u"surprise", u"t", MB_OK);
      },
      "unexpected message box");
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
  worker.join();
  EXPECT_EQ(answer, IDOK);
}

}  // namespace

namespace {

struct BoxKind {
  const char* name;
  const char16_t* text;
  UINT flags;
  int click;
};
const BoxKind kBoxKinds[] = {
    {"box_ok", u"Keystone backup not done.", MB_OK, IDOK},
    {"box_information", u"Keystone Local Backup restored successfully.", MB_OK | MB_ICONINFORMATION, IDOK},
    {"box_question_yes_no", u"Backup is not Enabled, Do you want to take Backup? ", MB_YESNO | MB_ICONQUESTION, IDNO},
    {"box_warning_ok_cancel",
     u"There is not enough free space on the backup drive for the files chosen. The oldest versions can be "
     u"deleted to make room, or the backup can be stopped now.",
     MB_OKCANCEL | MB_ICONWARNING, IDCANCEL},
    {"box_error_retry_cancel", u"Issue in adding file to zip", MB_RETRYCANCEL | MB_ICONERROR | MB_DEFBUTTON2, IDRETRY},
    {"box_yes_no_cancel", u"Save the changes?\nThe list was changed.", MB_YESNOCANCEL | MB_ICONQUESTION, IDCANCEL},
    {"box_abort_retry_ignore", u"The file is in use.", MB_ABORTRETRYIGNORE | MB_ICONERROR, IDIGNORE},
};

// Every kind of box as drawn: the caption and frame, the icon, the wrapped
// text and each button, compared with its reference picture; each is
// answered by a click on one of its buttons.
TEST(MessageBoxPictures, EachKindLooksAsItsReferencePicture) {
  for (const auto& c : kBoxKinds) {
    SCOPED_TRACE(c.name);
    ks::test::ScriptedMessageBoxes boxes;
    boxes.Expect(c.text, c.click);
    std::string compared = "not shown";
    boxes.OnShown([&](HWND box) {
      ui::Image image;
      compared = ui::RenderWindow(box, &image) ? ks::test::CompareWithReference(image, "tests/platform/user32/reference", c.name)
                                               : "not rendered";
    });
    EXPECT_EQ(MessageBoxW(nullptr, c.text, u"Keystone Local Backup", c.flags), c.click);
    EXPECT_EQ(compared, "");
    const auto shown = boxes.Shown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].flags, c.flags) << "the buttons, icon and default button the box shows";
  }
}

// The text wraps at word breaks within the box, every button lies inside
// the box on one row, and none covers another or the text.
TEST(MessageBoxPictures, TextWrapsAndButtonsFitTheBox) {
  const std::u16string longText(u"word ");
  std::u16string text;
  for (int i = 0; i < 60; ++i) text += longText;
  ks::test::ScriptedMessageBoxes boxes;
  boxes.Expect(text, IDCANCEL);
  RECT boxRect{}, textRect{};
  std::vector<RECT> buttons;
  boxes.OnShown([&](HWND box) {
    GetWindowRect(box, &boxRect);
    GetWindowRect(GetDlgItem(box, 0xFFFF), &textRect);
    for (int id : {IDYES, IDNO, IDCANCEL}) {
      RECT r;
      GetWindowRect(GetDlgItem(box, id), &r);
      buttons.push_back(r);
    }
  });
  EXPECT_EQ(MessageBoxW(nullptr, text.c_str(), u"t", MB_YESNOCANCEL), IDCANCEL);
  ASSERT_EQ(buttons.size(), 3u);
  EXPECT_GT(textRect.bottom - textRect.top, 40) << "several lines";
  EXPECT_LE(textRect.right, boxRect.right);
  for (size_t i = 0; i < buttons.size(); ++i) {
    EXPECT_GE(buttons[i].left, boxRect.left);
    EXPECT_LE(buttons[i].right, boxRect.right);
    EXPECT_LE(buttons[i].bottom, boxRect.bottom);
    EXPECT_GE(buttons[i].top, textRect.bottom);
    EXPECT_EQ(buttons[i].top, buttons[0].top);
    if (i > 0) {
      EXPECT_GT(buttons[i].left, buttons[i - 1].right);
    }
  }
}

UINT g_boxKey = 0;  // 0: the close box

LRESULT CALLBACK AnswerByKeyOrCloseBox(int code, WPARAM wParam, LPARAM) {
  HWND box = reinterpret_cast<HWND>(wParam);
  if (code != HCBT_ACTIVATE || !GetDlgItem(box, 0xFFFF)) return 0;
  if (g_boxKey) {
    PostMessageW(GetFocus() ? GetFocus() : box, WM_KEYDOWN, g_boxKey, 1);
  } else {
    // A display click on the close box; then Enter, for a box the close
    // box cannot close.
    ui::PostCloseBoxClick(box);
    ui::PostDisplayKey(box, XK_Return, true, u"\r");
  }
  return 0;
}

// Enter answers the default button, Escape the Cancel button; the close
// box answers Cancel (OK for an OK box), and a Yes/No box cannot be closed
// by it.
TEST(MessageBoxPictures, KeysAndTheCloseBoxAnswer) {
  struct Case {
    UINT flags;
    UINT key;  // 0: the close box
    int answer;
  };
  const Case cases[] = {
      {MB_YESNO | MB_DEFBUTTON2, VK_RETURN, IDNO},
      {MB_OKCANCEL, VK_ESCAPE, IDCANCEL},
      {MB_OK, VK_ESCAPE, IDOK},
      {MB_RETRYCANCEL, 0, IDCANCEL},
      {MB_OK, 0, IDOK},
      {MB_YESNO | MB_DEFBUTTON2, 0, IDNO},  // greyed: Enter answers
  };
  for (const auto& c : cases) {
    // The hook that watches the windows makes the box show without a
    // display; the key or click is posted as the box appears.
    g_boxKey = c.key;
    HHOOK hook = SetWindowsHookExW(WH_CBT, &AnswerByKeyOrCloseBox, nullptr, 0);
    EXPECT_EQ(MessageBoxW(nullptr, u"text", u"t", c.flags), c.answer) << c.flags << " " << c.key;
    UnhookWindowsHookEx(hook);
  }
}

bool Installed(const char* tool) {
  return std::system(("command -v " + std::string(tool) + " >/dev/null 2>&1").c_str()) == 0;
}

// The same boxes on a real X server: each is shown by a program of its
// own under Xvfb, its picture taken with ImageMagick's import, and an
// xdotool click on the button answers it.
TEST(MessageBoxPictures, OnTheXDisplayEachKindLooksAsItsReferenceAndAClickAnswers) {
  for (const char* tool : {"xvfb-run", "xdotool", "import"}) {
    if (!Installed(tool)) GTEST_SKIP() << tool << " is not installed";
  }
  // Where each box's answer lies, from the box as the layer lays it out.
  std::vector<POINT> buttons;
  for (const auto& c : kBoxKinds) {
    ks::test::ScriptedMessageBoxes boxes;
    boxes.Expect(c.text, c.click);
    boxes.OnShown([&](HWND box) {
      RECT b, r;
      GetWindowRect(box, &b);
      GetWindowRect(GetDlgItem(box, c.click), &r);
      buttons.push_back(POINT{(r.left + r.right) / 2 - b.left, (r.top + r.bottom) / 2 - b.top});
    });
    MessageBoxW(nullptr, c.text, u"Keystone Local Backup", c.flags);
  }
  ASSERT_EQ(buttons.size(), std::size(kBoxKinds));
  const auto dir = ks::test::MakeTempDir("boxes");
  std::string script = "#!/bin/sh\n";
  for (size_t i = 0; i < buttons.size(); ++i) {
    const auto& c = kBoxKinds[i];
    char flags[16];
    std::snprintf(flags, sizeof flags, "%x", c.flags);
    const std::string name = (dir / c.name).string();
    script += std::string("'") + KS_BOX_PROBE + "' " + flags + " '" + win::Utf16ToUtf8(c.text) + "' >'" + name +
              ".answer' 2>&1 &\n"
              "pid=$!\n"
              "id=$(timeout 60 xdotool search --sync --onlyvisible --name 'Keystone Local Backup' | head -1)\n"
              "[ -n \"$id\" ] || { kill $pid; cat '" + name + ".answer' >&2; exit 3; }\n"
              // The picture once two shots a moment apart agree: on a loaded
              // machine the box may still be painting when it is found.
              "prev=''; for n in $(seq 1 20); do sleep 0.3; "
              "cur=$(timeout 20 import -window \"$id\" rgb:- | md5sum); [ \"$cur\" = \"$prev\" ] && break; prev=$cur; done\n"
              "timeout 20 import -window \"$id\" '" + name + ".png'\n"
              // A click the box did not take yet is given again.
              "for n in 1 2 3; do\n"
              "  xdotool mousemove --window \"$id\" " + std::to_string(buttons[i].x) + " " + std::to_string(buttons[i].y) +
              " click 1\n"
              "  for t in $(seq 1 40); do xdotool search --onlyvisible --name 'Keystone Local Backup' | grep -qx \"$id\" "
              "|| break 2; sleep 0.25; done\n"
              "done\n"
              "( sleep 10; kill $pid 2>/dev/null ) & wait $pid\n";
  }
  ks::test::WriteFile(dir / "run.sh", script);
  const std::string command = "timeout 360 xvfb-run -a -s '-screen 0 1024x768x24' sh '" + (dir / "run.sh").string() +
                              "' >'" + (dir / "xvfb.log").string() + "' 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0) << ks::test::ReadFile(dir / "xvfb.log");
  for (const auto& c : kBoxKinds) {
    SCOPED_TRACE(c.name);
    const std::string answer = ks::test::ReadFile(dir / (std::string(c.name) + ".answer"));
    EXPECT_EQ(std::atoi(answer.c_str()), c.click) << answer;
    auto shot = ui::ReadPngFile(dir / (std::string(c.name) + ".png"));
    ASSERT_TRUE(shot);
    EXPECT_EQ(ks::test::CompareWithReference(*shot, "tests/platform/user32/reference", c.name, 0.01), "");
  }
}

}  // namespace
