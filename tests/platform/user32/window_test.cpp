/*
 * Tests windows through their messages: creation and destruction, visibility, painting, timers,
 * mouse tracking, sends between threads and dragging by the caption. Most tests share a fixture
 * that makes one top-level window whose procedure writes what it receives to a log. A test clears
 * the log, acts, runs the queue and compares the log with the exact messages expected. Queued work
 * such as paints and timers shows up only once the queue is pumped, and timed tests move a test
 * clock instead of sleeping.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/gdi32/images.h"
#include "platform/kernel32/last_error.h"
#include "platform/kernel32/win_time.h"
#include "platform/user32/win_user.h"
#include "tests/support/ui/window_driver.h"

namespace {

// A window class that records what it receives.
std::vector<MSG>* g_log = nullptr;
// Shared by every window of the Recording class and not reset by the fixture, so a test that
// counts sets it to 0 first.
int g_paints = 0;

LRESULT CALLBACK RecordingProc(HWND hwnd, UINT msg, WPARAM w, LPARAM l) {
  if (msg == WM_PAINT) ++g_paints;
  // Paint, cursor and WM_NCCREATE messages stay out of the log, so that tests can compare it
  // whole.
  if (g_log && msg != WM_SETCURSOR && msg != WM_PAINT && msg != WM_NCCREATE) g_log->push_back(MSG{hwnd, msg, w, l, 0, {}});
  // A reply that only this procedure gives: 21 comes back as 42, so a sender can tell that the
  // call really ran here.
  if (msg == WM_USER + 1) return LRESULT(w * 2);
  return DefWindowProcW(hwnd, msg, w, l);
}

class WindowTest : public ::testing::Test {
 protected:
  // The log is attached before the window exists, so creation messages land in it; clearing it
  // last lets each test start from an empty log.
  void SetUp() override {
    ui::RegisterWindowClass(u"Recording", RecordingProc);
    g_log = &log_;
    top_ = CreateWindowExW(0, u"Recording", u"top", WS_POPUP | WS_VISIBLE, 10, 20, 300, 200, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(top_, nullptr);
    log_.clear();
  }
  // The window goes first, while the log it writes to is still attached. Detaching it then keeps
  // later Recording windows from writing into a destroyed vector. Some tests destroy the window
  // themselves, hence the check.
  void TearDown() override {
    if (IsWindow(top_)) DestroyWindow(top_);
    g_log = nullptr;
  }
  std::vector<UINT> Messages() const {
    std::vector<UINT> m;
    for (const auto& x : log_) m.push_back(x.message);
    return m;
  }
  std::vector<MSG> log_;
  HWND top_ = nullptr;
};

TEST_F(WindowTest, TreeStylesAndTexts) {
  HWND child = CreateWindowExW(0, WC_STATIC, u"hello", WS_CHILD | WS_VISIBLE, 5, 6, 50, 10, top_,
                               reinterpret_cast<HMENU>(UINT_PTR(77)), nullptr, nullptr);
  ASSERT_NE(child, nullptr);
  EXPECT_EQ(GetParent(child), top_);
  EXPECT_EQ(GetDlgItem(top_, 77), child);
  EXPECT_EQ(GetDlgCtrlID(child), 77);
  EXPECT_EQ(ui::TextOf(top_, 77), u"hello");
  EXPECT_TRUE(SetWindowTextW(child, u"changed"));
  WCHAR small[4];
  EXPECT_EQ(GetWindowTextW(child, small, 4), 3);  // truncated and terminated
  EXPECT_EQ(std::u16string(small), u"cha");

  // Visible only when every ancestor is.
  EXPECT_TRUE(IsWindowVisible(child));
  ShowWindow(top_, SW_HIDE);
  EXPECT_FALSE(IsWindowVisible(child));
  EXPECT_TRUE(ui::IsShown(top_, 77));  // its own style keeps WS_VISIBLE
  ShowWindow(top_, SW_SHOW);

  EnableWindow(child, FALSE);
  EXPECT_FALSE(IsWindowEnabled(child));
  RECT r;
  GetWindowRect(child, &r);
  // Screen coordinates: the parent's corner (10, 20) plus the child's offset (5, 6) gives (15,
  // 26). The parent has no border or caption to add to that.
  EXPECT_EQ(r.left, 15);
  EXPECT_EQ(r.top, 26);

  // A child cannot exist without a parent; a bad class is refused.
  EXPECT_EQ(CreateWindowExW(0, WC_STATIC, u"", WS_CHILD, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr), nullptr);
  EXPECT_EQ(CreateWindowExW(0, u"NoSuchClass", u"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), 1407u);
}

TEST_F(WindowTest, LayeredAttributesNeedTheLayeredStyle) {
  EXPECT_FALSE(SetLayeredWindowAttributes(top_, RGB(0, 255, 0), 0, LWA_COLORKEY));
  // The extended style is read and written back with one bit added, so the other bits survive.
  SetWindowLongPtrW(top_, GWL_EXSTYLE, GetWindowLongPtrW(top_, GWL_EXSTYLE) | WS_EX_LAYERED);
  EXPECT_TRUE(SetLayeredWindowAttributes(top_, RGB(0, 255, 0), 0, LWA_COLORKEY));
  COLORREF key = 0;
  DWORD flags = 0;
  ASSERT_TRUE(GetLayeredWindowAttributes(top_, &key, nullptr, &flags));
  EXPECT_EQ(key, RGB(0, 255, 0));
  EXPECT_EQ(flags, LWA_COLORKEY);
}

TEST_F(WindowTest, PostedMessagesArriveInOrderThroughTheLoop) {
  PostMessageW(top_, WM_USER + 5, 1, 0);
  PostMessageW(top_, WM_USER + 5, 2, 0);
  // The send overtakes the two messages posted before it, which wait in the queue until the loop
  // below.
  EXPECT_EQ(SendMessageW(top_, WM_USER + 1, 21, 0), 42);  // direct on the owner thread
  PostQuitMessage(3);
  MSG m;
  std::vector<WPARAM> seen;
  BOOL r;
  // GetMessageW returns 0 for WM_QUIT and -1 for an error, so the test is for more than 0; an
  // error then ends the loop too. The quit code 3 arrives in wParam, after both posted messages.
  while ((r = GetMessageW(&m, nullptr, 0, 0)) > 0) {
    if (m.message == WM_USER + 5) seen.push_back(m.wParam);
    DispatchMessageW(&m);
  }
  EXPECT_EQ(r, FALSE);
  EXPECT_EQ(m.wParam, 3u);
  EXPECT_EQ(seen, (std::vector<WPARAM>{1, 2}));
}

TEST_F(WindowTest, DestroyTellsParentThenChildrenAndForgetsThem) {
  HWND child = CreateWindowExW(0, u"Recording", u"", WS_CHILD, 0, 0, 1, 1, top_, nullptr, nullptr, nullptr);
  log_.clear();
  EXPECT_TRUE(DestroyWindow(top_));
  std::vector<std::pair<HWND, UINT>> order;
  for (const auto& m : log_) order.push_back({m.hwnd, m.message});
  // The parent hears WM_DESTROY while its child still exists, and WM_NCDESTROY only after the
  // child has gone.
  EXPECT_EQ(order, (std::vector<std::pair<HWND, UINT>>{
                       {top_, WM_DESTROY}, {child, WM_DESTROY}, {child, WM_NCDESTROY}, {top_, WM_NCDESTROY}}));
  EXPECT_FALSE(IsWindow(child));
  EXPECT_FALSE(IsWindow(top_));
  // A live window would answer 2 here; 0 shows that the procedure was not reached.
  EXPECT_EQ(SendMessageW(top_, WM_USER + 1, 1, 0), 0);
}

TEST_F(WindowTest, OnlyShownWindowsArePaintedOncePerInvalidation) {
  HWND hidden = CreateWindowExW(0, u"Recording", u"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  g_paints = 0;
  InvalidateRect(hidden, nullptr, TRUE);
  InvalidateRect(top_, nullptr, TRUE);
  InvalidateRect(top_, nullptr, TRUE);
  ui::PumpMessages();
  EXPECT_EQ(g_paints, 1);  // top_ once; the hidden one not at all
  ui::PumpMessages();
  EXPECT_EQ(g_paints, 1);
  // Showing the window is enough to make its paint due: the count goes from 1 to 2 with no new
  // invalidation.
  ShowWindow(hidden, SW_SHOW);
  ui::PumpMessages();
  EXPECT_EQ(g_paints, 2);
  DestroyWindow(hidden);
}

// A window shown after its children were made paints them with it: the
// static's text is on the surface after the queue runs, with nothing
// painted afresh by the test.
TEST_F(WindowTest, ShowingAWindowPaintsTheChildrenMadeBefore) {
  HWND box = CreateWindowExW(0, u"Recording", u"", WS_POPUP, 0, 0, 200, 60, nullptr, nullptr, nullptr, nullptr);
  CreateWindowExW(0, WC_STATIC, u"Keystone backup not done.", WS_CHILD | WS_VISIBLE, 10, 10, 180, 20, box, nullptr,
                  nullptr, nullptr);
  ShowWindow(box, SW_SHOW);
  ui::PumpMessages();
  ui::Image image;
  ASSERT_TRUE(ui::CopyWindowPixels(box, &image));
  int ink = 0;
  for (int y = 10; y < 30; ++y) {
    // Counts the pixels in the static's 180 x 20 area that differ from its top left corner, taken
    // as background. The mask drops the top byte, so only colour is compared.
    for (int x = 10; x < 190; ++x) ink += (image.at(x, y) & 0xFFFFFF) != (image.at(10, 10) & 0xFFFFFF);
  }
  EXPECT_GT(ink, 50) << "the text was drawn";
  DestroyWindow(box);
}

TEST_F(WindowTest, TimersFireOnTheTickClock) {
  // Set at 1000 with a period of 500, the timer is due at 1500: nothing at 1499, one message a
  // millisecond later.
  win::SetTestTickCount(1000);
  ASSERT_EQ(SetTimer(top_, 7, 500, nullptr), 7u);
  ui::PumpMessages();
  EXPECT_TRUE(log_.empty());
  win::AdvanceTestClock(499);
  ui::PumpMessages();
  EXPECT_TRUE(log_.empty());
  win::AdvanceTestClock(1);
  ui::PumpMessages();
  ASSERT_EQ(Messages(), (std::vector<UINT>{WM_TIMER}));
  EXPECT_EQ(log_[0].wParam, 7u);
  // A late pump sees one WM_TIMER, not one per period missed.
  log_.clear();
  // Four periods of 500 pass before the next pump.
  win::AdvanceTestClock(2000);
  ui::PumpMessages();
  EXPECT_EQ(Messages(), (std::vector<UINT>{WM_TIMER}));
  EXPECT_TRUE(KillTimer(top_, 7));
  log_.clear();
  win::AdvanceTestClock(5000);
  ui::PumpMessages();
  EXPECT_TRUE(log_.empty());
  EXPECT_FALSE(KillTimer(top_, 7));
  // The fixture does not undo the test clock, so the test does it itself.
  win::SetTestTickCount(std::nullopt);
}

TEST_F(WindowTest, HoverAndLeaveAreReportedOnceEach) {
  win::SetTestTickCount(0);
  HWND other = CreateWindowExW(0, u"Recording", u"", WS_CHILD | WS_VISIBLE, 100, 0, 10, 10, top_, nullptr, nullptr, nullptr);
  ui::MoveMouseTo(top_, 3, 4);
  // The hover time is 1 ms, so the single tick below is enough. The second pump shows that the
  // hover is not repeated, while the leave request stays in force.
  TRACKMOUSEEVENT t{sizeof t, TME_HOVER | TME_LEAVE, top_, 1};
  ASSERT_TRUE(TrackMouseEvent(&t));
  log_.clear();
  win::AdvanceTestClock(1);
  ui::PumpMessages();
  ui::PumpMessages();
  EXPECT_EQ(Messages(), (std::vector<UINT>{WM_MOUSEHOVER}));
  log_.clear();
  // Moving onto a child counts as leaving the parent, and the child's move is heard before the
  // parent's leave.
  ui::MoveMouseTo(other, 1, 1);
  ui::PumpMessages();
  std::vector<std::pair<HWND, UINT>> got;
  for (const auto& m : log_) got.push_back({m.hwnd, m.message});
  EXPECT_EQ(got, (std::vector<std::pair<HWND, UINT>>{{other, WM_MOUSEMOVE}, {top_, WM_MOUSELEAVE}}));
  // Asking while the mouse is elsewhere reports the leave at once.
  log_.clear();
  ASSERT_TRUE(TrackMouseEvent(&t));
  ui::PumpMessages();
  EXPECT_EQ(Messages(), (std::vector<UINT>{WM_MOUSELEAVE}));
  win::SetTestTickCount(std::nullopt);
}

TEST_F(WindowTest, ThreadSendFromWorkerRunsOnTheOwnerWhilePumping) {
  std::atomic<bool> done{false};
  LRESULT answer = 0;
  std::thread worker([&] {
    answer = SendMessageW(top_, WM_USER + 1, 50, 0);
    SetWindowTextW(top_, u"from worker");
    done = true;
  });
  // The worker's sends wait for this thread to handle them, so joining before pumping would hang
  // both. The flag is atomic because it is read while the worker runs; the answer is read only
  // after the join.
  while (!done) {
    ui::PumpMessages();
    std::this_thread::yield();
  }
  worker.join();
  EXPECT_EQ(answer, 100);
  EXPECT_EQ(ui::TextOf(top_), u"from worker");
  // The calls ran on this thread: the window saw them here.
  ASSERT_FALSE(log_.empty());
}

TEST_F(WindowTest, ThreadSendToAWindowOfAnEndedThreadReturnsAtOnce) {
  HWND orphan = nullptr;
  std::thread t([&] {
    // A window belongs to the thread that creates it, and this one ends without destroying it.
    orphan = CreateWindowExW(0, u"Recording", u"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
  });
  t.join();
  ASSERT_NE(orphan, nullptr);
  // The procedure would have answered 10; 0 shows that it never ran.
  EXPECT_EQ(SendMessageW(orphan, WM_USER + 1, 5, 0), 0);
  EXPECT_FALSE(PostMessageW(orphan, WM_USER, 0, 0));
  EXPECT_FALSE(DestroyWindow(orphan));  // only its own thread may
}

}  // namespace

namespace {

// A skinned window's press on its client area starts a caption drag.
LRESULT CALLBACK DragByClientProc(HWND hwnd, UINT msg, WPARAM w, LPARAM l) {
  // Posted, not sent, so the drag starts from the queue after this press has been handled.
  if (msg == WM_LBUTTONDOWN) PostMessageW(hwnd, WM_NCLBUTTONDOWN, HTCAPTION, l);
  return DefWindowProcW(hwnd, msg, w, l);
}

TEST(CaptionDrag, PressOnTheClientAreaMovesTheWindowWithTheMouse) {
  ui::RegisterWindowClass(u"DragByClient", DragByClientProc);
  HWND w = CreateWindowExW(0, u"DragByClient", u"", WS_POPUP | WS_VISIBLE, 100, 50, 300, 200, nullptr, nullptr, nullptr, nullptr);
  HWND child = CreateWindowExW(0, WC_STATIC, u"", WS_CHILD | WS_VISIBLE, 10, 10, 20, 20, w, nullptr, nullptr, nullptr);
  ASSERT_TRUE(ui::PressMouse(w, 40, 30));
  // From (40, 30) to (60, 25) moves the window from (100, 50) to (120, 45), and the child's left
  // edge from 110 to 130.
  ui::MoveMouseTo(w, 60, 25);  // 20 right, 5 up on the screen
  RECT r;
  GetWindowRect(w, &r);
  EXPECT_EQ(r.left, 120);
  EXPECT_EQ(r.top, 45);
  EXPECT_EQ(r.right - r.left, 300);
  GetWindowRect(child, &r);
  EXPECT_EQ(r.left, 130);  // children travel with it
  ui::ReleaseMouse(w, 60, 25);
  ui::MoveMouseTo(w, 0, 0);
  GetWindowRect(w, &r);
  EXPECT_EQ(r.left, 120);  // released: no longer dragged
  DestroyWindow(w);
}

}  // namespace
