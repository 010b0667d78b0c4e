// How the window model routes what the display reports: double clicks by
// class style, nothing to disabled windows, the frame's caption and close
// box, and the scroll bars of lists, each through input as the X server
// reports it.
#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/gdi32/images.h"
#include "platform/kernel32/win_time.h"
#include "platform/user32/win_user.h"
#include "tests/support/ui/reference_pictures.h"
#include "tests/support/ui/window_driver.h"

namespace {

std::vector<std::pair<int, WORD>>* g_commands = nullptr;

INT_PTR CALLBACK FieldsProc(HWND, UINT msg, WPARAM w, LPARAM) {
  if (msg == WM_COMMAND && g_commands) g_commands->push_back({LOWORD(w), HIWORD(w)});
  return msg == WM_INITDIALOG;
}

class DisplayInput : public ::testing::Test {
 protected:
  void SetUp() override {
    win::SetTestTickCount(10000);  // presses at one moment: two in a row are a double click
    g_commands = &commands_;
    dialog_ = CreateDialogParamW(nullptr, MAKEINTRESOURCEW(210), nullptr, FieldsProc, 0);
    ASSERT_NE(dialog_, nullptr);
    ShowWindow(dialog_, SW_SHOW);
    ui::PumpMessages();
  }
  void TearDown() override {
    if (IsWindow(dialog_)) DestroyWindow(dialog_);
    g_commands = nullptr;
    win::SetTestTickCount(std::nullopt);
  }
  // The centre of a control, in its client coordinates.
  POINT Centre(int id) const {
    RECT r;
    GetClientRect(GetDlgItem(dialog_, id), &r);
    return POINT{r.right / 2, r.bottom / 2};
  }
  bool DoubleClick(int id) {
    const POINT c = Centre(id);
    return ui::DisplayDoubleClick(GetDlgItem(dialog_, id), c.x, c.y);
  }
  // A point of the dialog's frame, in window coordinates, as a point of its
  // client area (the display input functions take client coordinates).
  POINT FramePoint(int x, int y) const {
    RECT w;
    GetWindowRect(dialog_, &w);
    POINT origin{0, 0};
    ClientToScreen(dialog_, &origin);
    return POINT{w.left + x - origin.x, w.top + y - origin.y};
  }

  std::vector<std::pair<int, WORD>> commands_;
  HWND dialog_ = nullptr;
};

using Commands = std::vector<std::pair<int, WORD>>;

// As Windows' classes: buttons that notify (BS_NOTIFY, owner-drawn, radio)
// tell a double click apart; the other buttons take the second press as a
// press; a notifying static tells it too.
TEST_F(DisplayInput, DoubleClicksReachTheControlsByTheirClassStyle) {
  struct Case {
    int id;
    Commands heard;
  } cases[] = {
      {1201, {{1201, BN_CLICKED}, {1201, BN_DOUBLECLICKED}}},
      {1202, {{1202, BN_CLICKED}, {1202, BN_CLICKED}}},
      {1203, {{1203, BN_CLICKED}, {1203, BN_DOUBLECLICKED}}},
      {1204, {{1204, BN_CLICKED}, {1204, BN_CLICKED}}},
      {1205, {{1205, BN_CLICKED}, {1205, BN_DOUBLECLICKED}}},
      {1206, {{1206, STN_CLICKED}, {1206, STN_DBLCLK}}},
  };
  for (const auto& c : cases) {
    commands_.clear();
    ASSERT_TRUE(DoubleClick(c.id));
    EXPECT_EQ(commands_, c.heard) << c.id;
    win::AdvanceTestClock(1000);
  }
  // Two presses too far apart in time or place are two clicks.
  commands_.clear();
  const POINT c = Centre(1201);
  ASSERT_TRUE(ui::DisplayClick(GetDlgItem(dialog_, 1201), c.x, c.y));
  win::AdvanceTestClock(600);
  ASSERT_TRUE(ui::DisplayClick(GetDlgItem(dialog_, 1201), c.x, c.y));
  ASSERT_TRUE(ui::DisplayClick(GetDlgItem(dialog_, 1201), c.x + 10, c.y));
  EXPECT_EQ(commands_, (Commands{{1201, BN_CLICKED}, {1201, BN_CLICKED}, {1201, BN_CLICKED}}));
}

LRESULT CALLBACK CountingProc(HWND hwnd, UINT msg, WPARAM w, LPARAM l) {
  auto* seen = reinterpret_cast<std::vector<UINT>*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (seen && (msg == WM_LBUTTONDOWN || msg == WM_LBUTTONDBLCLK)) seen->push_back(msg);
  return DefWindowProcW(hwnd, msg, w, l);
}

TEST_F(DisplayInput, AClassOfTheProgramHearsDoubleClicksOnlyWithCsDblclks) {
  ui::RegisterWindowClass(u"KsTestWithDoubleClicks", CountingProc, CS_DBLCLKS);
  ui::RegisterWindowClass(u"KsTestWithoutDoubleClicks", CountingProc);
  for (const bool takes : {true, false}) {
    std::vector<UINT> seen;
    HWND w = CreateWindowExW(0, takes ? u"KsTestWithDoubleClicks" : u"KsTestWithoutDoubleClicks", u"",
                             WS_POPUP | WS_VISIBLE, 10, 10, 100, 80, nullptr, nullptr, nullptr, nullptr);
    SetWindowLongPtrW(w, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&seen));
    ASSERT_TRUE(ui::DisplayDoubleClick(w, 20, 20));
    EXPECT_EQ(seen, (takes ? std::vector<UINT>{WM_LBUTTONDOWN, WM_LBUTTONDBLCLK}
                           : std::vector<UINT>{WM_LBUTTONDOWN, WM_LBUTTONDOWN}));
    DestroyWindow(w);
    win::AdvanceTestClock(1000);
  }
}

// A disabled window, and everything in it, takes no input: no clicks, no
// keys, no close request; enabled again, it takes them.
TEST_F(DisplayInput, ADisabledWindowAndItsChildrenTakeNothing) {
  HWND field = GetDlgItem(dialog_, 1101);
  ASSERT_TRUE(ui::DisplayClick(field, 5, 5));
  ASSERT_EQ(GetFocus(), field);
  commands_.clear();
  EnableWindow(dialog_, FALSE);
  const POINT push = Centre(1202);
  ASSERT_TRUE(ui::DisplayClick(GetDlgItem(dialog_, 1202), push.x, push.y));
  ui::PostDisplayKey(field, XK_x, true, u"x");
  ui::PumpMessages();
  ASSERT_TRUE(ui::DisplayClose(dialog_));
  RECT w;
  GetWindowRect(dialog_, &w);
  const POINT closeBox = FramePoint(w.right - w.left - 20, 15);
  ASSERT_TRUE(ui::DisplayClick(dialog_, closeBox.x, closeBox.y));
  EXPECT_TRUE(commands_.empty());
  EXPECT_EQ(ui::TextOf(field), u"");
  EXPECT_TRUE(IsWindow(dialog_));

  EnableWindow(dialog_, TRUE);
  win::AdvanceTestClock(1000);
  ASSERT_TRUE(ui::DisplayClick(GetDlgItem(dialog_, 1202), push.x, push.y));
  ASSERT_TRUE(ui::DisplayKey(XK_x));
  EXPECT_EQ(commands_, (Commands{{1202, BN_CLICKED}, {1101, EN_UPDATE}, {1101, EN_CHANGE}}));
  ASSERT_TRUE(ui::DisplayClose(dialog_));  // the dialog procedure takes it as Cancel
  EXPECT_EQ(commands_.back(), (std::pair<int, WORD>{IDCANCEL, BN_CLICKED}));
}

// The frame: the caption shows the title and drags the window; the close
// box closes it; the rest of the frame is border.
TEST_F(DisplayInput, TheCaptionDragsAndTheCloseBoxCloses) {
  RECT w, client;
  GetWindowRect(dialog_, &w);
  GetClientRect(dialog_, &client);
  const int width = w.right - w.left, height = w.bottom - w.top;
  EXPECT_EQ(width, client.right + 2);
  EXPECT_EQ(height, client.bottom + 31);
  RECT outer = client;
  ASSERT_TRUE(AdjustWindowRectEx(&outer, WS_POPUP | WS_CAPTION | WS_SYSMENU, FALSE, 0));
  EXPECT_EQ(outer.right - outer.left, width);
  EXPECT_EQ(outer.bottom - outer.top, height);
  struct Hit {
    int x, y;
    LRESULT code;
  } hits[] = {{width / 2, 15, HTCAPTION}, {width - 20, 15, HTCLOSE}, {width / 2, 0, HTBORDER},
              {0, height / 2, HTBORDER}, {width / 2, height / 2, HTCLIENT}, {width / 2, height - 1, HTBORDER}};
  for (const auto& h : hits) {
    EXPECT_EQ(SendMessageW(dialog_, WM_NCHITTEST, 0, MAKELPARAM(WORD(w.left + h.x), WORD(w.top + h.y))), h.code)
        << h.x << "," << h.y;
  }
  // A drag by the caption moves the window and what is in it.
  const POINT grab = FramePoint(width / 2, 15);
  ASSERT_TRUE(ui::DisplayDrag(dialog_, grab, POINT{grab.x + 40, grab.y + 25}));
  RECT moved;
  GetWindowRect(dialog_, &moved);
  EXPECT_EQ(moved.left, w.left + 40);
  EXPECT_EQ(moved.top, w.top + 25);
  // A press on the close box and a release elsewhere does nothing; a
  // click on it closes (the dialog procedure hears Cancel).
  commands_.clear();
  win::AdvanceTestClock(1000);
  const POINT closeBox = FramePoint(width - 20, 15);
  ui::PostDisplayMouse(dialog_, WM_LBUTTONDOWN, closeBox.x, closeBox.y, MK_LBUTTON);
  ui::PostDisplayMouse(dialog_, WM_LBUTTONUP, closeBox.x - 100, closeBox.y);
  ui::PumpMessages();
  EXPECT_TRUE(commands_.empty());
  win::AdvanceTestClock(1000);
  ASSERT_TRUE(ui::DisplayClick(dialog_, closeBox.x, closeBox.y));
  EXPECT_EQ(commands_, (Commands{{IDCANCEL, BN_CLICKED}}));
}

TEST_F(DisplayInput, TheFrameLooksAsItsReferencePicture) {
  SetWindowTextW(dialog_, u"A title longer than the caption bar holds, so that it ends in an ellipsis and more");
  ui::Image image;
  ASSERT_TRUE(ui::RenderWindow(dialog_, &image));
  // The frame alone: the caption bar and the first rows below it.
  ui::Image frame(image.width, 40);
  for (int y = 0; y < frame.height; ++y) {
    for (int x = 0; x < frame.width; ++x) frame.at(x, y) = image.at(x, y);
  }
  EXPECT_EQ(ks::test::CompareWithReference(frame, "tests/platform/user32/reference", "frame_caption"), "");
}

// Lists that hold more rows than fit draw a scroll bar that an arrow,
// the track and a drag of the thumb move.
TEST_F(DisplayInput, ListsScrollByTheirScrollBar) {
  HWND box = GetDlgItem(dialog_, 1207), list = GetDlgItem(dialog_, 1208);
  for (int i = 0; i < 20; ++i) {
    const std::u16string text = u"row " + std::u16string(1, char16_t(u'A' + i));
    SendMessageW(box, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str()));
  }
  LVCOLUMNW column{LVCF_TEXT | LVCF_WIDTH, 0, 120, const_cast<LPWSTR>(u"Name"), 0, 0, 0, 0};
  SendMessageW(list, LVM_INSERTCOLUMNW, 0, reinterpret_cast<LPARAM>(&column));
  for (int i = 0; i < 20; ++i) {
    std::u16string text = u"item " + std::u16string(1, char16_t(u'A' + i));
    LVITEMW item{};
    item.mask = LVIF_TEXT;
    item.iItem = i;
    item.pszText = text.data();
    SendMessageW(list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item));
  }
  struct Target {
    HWND window;
    UINT topMessage;
    int barTop;  // where the bar starts: below the list's header
  } targets[] = {{box, LB_GETTOPINDEX, 1}, {list, LVM_GETTOPINDEX, 20}};
  ui::Image picture;
  ASSERT_TRUE(ui::RenderWindow(dialog_, &picture));
  EXPECT_EQ(ks::test::CompareWithReference(picture, "tests/platform/user32/reference", "scroll_bars"), "");
  for (const auto& t : targets) {
    RECT r;
    GetClientRect(t.window, &r);
    const int x = r.right - 9;
    auto top = [&] { return int(SendMessageW(t.window, t.topMessage, 0, 0)); };
    ASSERT_EQ(top(), 0);
    win::AdvanceTestClock(1000);
    ASSERT_TRUE(ui::DisplayClick(t.window, x, r.bottom - 8));  // the down arrow
    EXPECT_EQ(top(), 1);
    win::AdvanceTestClock(1000);
    ASSERT_TRUE(ui::DisplayClick(t.window, x, t.barTop + 8));  // the up arrow
    EXPECT_EQ(top(), 0);
    // The thumb (at the top of the track, below the up arrow) dragged past
    // the foot shows the last rows, and no arrow goes further.
    win::AdvanceTestClock(1000);
    ASSERT_TRUE(ui::DisplayDrag(t.window, POINT{x, t.barTop + 18}, POINT{x, r.bottom + 40}));
    const int last = top();
    EXPECT_GT(last, 10);
    if (t.window == list) {
      EXPECT_EQ(last, 20 - int(SendMessageW(list, LVM_GETCOUNTPERPAGE, 0, 0)));
    }
    win::AdvanceTestClock(1000);
    ASSERT_TRUE(ui::DisplayClick(t.window, x, r.bottom - 8));
    EXPECT_EQ(top(), last);
    // Taken at its foot (above the down arrow) and dragged past the top:
    // the first rows.
    win::AdvanceTestClock(1000);
    ASSERT_TRUE(ui::DisplayDrag(t.window, POINT{x, r.bottom - 20}, POINT{x, -50}));
    EXPECT_EQ(top(), 0);
    // The track below the thumb: a page on.
    win::AdvanceTestClock(1000);
    ASSERT_TRUE(ui::DisplayClick(t.window, x, r.bottom - 20));
    EXPECT_GT(top(), 1);
    EXPECT_LT(top(), last);
  }
  const int shown = int(SendMessageW(box, LB_GETTOPINDEX, 0, 0));
  // A click on a row of the list box chooses it and tells the parent.
  commands_.clear();
  win::AdvanceTestClock(1000);
  ASSERT_TRUE(ui::DisplayClick(box, 20, 5));
  EXPECT_EQ(SendMessageW(box, LB_GETCURSEL, 0, 0), shown);
  EXPECT_EQ(commands_, (Commands{{1207, LBN_SELCHANGE}}));
}

}  // namespace
