// The folder browser driven as a user drives it: keys and clicks as the
// display reports them, posted as the window appears (a WH_CBT hook sees
// it shown) and taken by its modal loop.
#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/gdi32/images.h"
#include "platform/kernel32/paths.h"
#include "platform/kernel32/win_files.h"
#include "platform/kernel32/win_text.h"
#include "platform/kernel32/win_time.h"
#include "platform/shell32/win_shell.h"
#include "platform/user32/win_user.h"
#include "tests/support/test_root.h"
#include "tests/support/ui/reference_pictures.h"
#include "tests/support/ui/scripted_message_boxes.h"
#include "tests/support/ui/window_driver.h"

namespace {

namespace fs = std::filesystem;

constexpr int kTree = 0x3741, kFolderField = 0x3745;

std::function<void(HWND)>* g_onShown = nullptr;

LRESULT CALLBACK WatchBrowser(int code, WPARAM wParam, LPARAM) {
  WCHAR name[64] = {};
  if (code == HCBT_ACTIVATE && GetClassNameW(reinterpret_cast<HWND>(wParam), name, 64) &&
      std::u16string_view(name) == u"KsFolderBrowser" && g_onShown) {
    (*g_onShown)(reinterpret_cast<HWND>(wParam));
  }
  return 0;
}

// What the callback heard: the message and the folder of a choice.
std::vector<std::pair<UINT, std::u16string>>* g_heard = nullptr;
// What the callback answers BFFM_INITIALIZED and BFFM_SELCHANGED with.
std::function<void(HWND, UINT, const std::u16string&)>* g_answer = nullptr;

int CALLBACK Hear(HWND browser, UINT msg, LPARAM lParam, LPARAM) {
  std::u16string path;
  if (msg == BFFM_SELCHANGED) {
    WCHAR buffer[MAX_PATH] = {};
    if (SHGetPathFromIDListW(reinterpret_cast<PCIDLIST_ABSOLUTE>(lParam), buffer)) path = buffer;
  }
  if (g_heard) g_heard->push_back({msg, path});
  if (g_answer && *g_answer) (*g_answer)(browser, msg, path);
  return 0;
}

class FolderBrowserWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    win::SetTestTickCount(10000);
    c_ = ks::test::MakeTempDir("browse-c");
    d_ = ks::test::MakeTempDir("browse-d");
    for (const char* folder : {"Alpha/Beta", "Alpha/Gamma", "Zeta", "Secret"}) fs::create_directories(c_ / folder);
    fs::create_directories(d_ / "Data");
    ks::test::WriteFile(c_ / "file.txt", "a file is no folder");
    ks::test::WriteFile(win::RootFolder() / "drives.ini",
                        "[C]\npath=" + c_.string() + "\ntype=fixed\n[D]\npath=" + d_.string() + "\ntype=fixed\n");
    win::ReloadNamespace();
    ASSERT_TRUE(SetFileAttributesW(u"C:\\Secret", FILE_ATTRIBUTE_HIDDEN));
    g_onShown = &onShown_;
    g_heard = &heard_;
    g_answer = &answer_;
    hook_ = SetWindowsHookExW(WH_CBT, &WatchBrowser, nullptr, 0);
  }
  void TearDown() override {
    UnhookWindowsHookEx(hook_);
    g_onShown = nullptr;
    g_heard = nullptr;
    g_answer = nullptr;
    fs::remove(win::RootFolder() / "drives.ini");
    win::ReloadNamespace();
    win::SetTestTickCount(std::nullopt);
  }
  // Runs the browser; what the user does is posted as it appears. The
  // chosen folder, or "-" when there is no item list, "(no path)" when it
  // has none.
  std::u16string Browse(UINT flags, std::function<void(HWND)> user, HWND owner = nullptr) {
    // An Escape after the user's input ends a browser the input left open
    // (a failing case must not hang), and what is left after the browser
    // closed is taken away before the next.
    onShown_ = [&, user](HWND browser) {
      browser_ = browser;
      user(browser);
      Keys(browser, {XK_Escape});
    };
    WCHAR name[MAX_PATH] = {};
    BROWSEINFOW info;
    info.hwndOwner = owner;
    info.lpszTitle = u"Please select a Folder :";
    info.ulFlags = flags;
    info.lpfn = &Hear;
    info.pszDisplayName = name;
    PIDLIST_ABSOLUTE list = SHBrowseForFolderW(&info);
    ui::PumpMessages();
    displayName_ = name;
    if (!list) return u"-";
    WCHAR path[MAX_PATH] = {};
    const BOOL got = SHGetPathFromIDListW(list, path);
    CoTaskMemFree(list);
    return got ? std::u16string(path) : u"(no path)";
  }
  static void Keys(HWND browser, std::initializer_list<unsigned long> keys) {
    for (const unsigned long key : keys) {
      const std::u16string text = key == XK_Return ? u"\r" : key == XK_Escape ? u"\x1b" : u"";
      ui::PostDisplayKey(browser, key, true, text);
      ui::PostDisplayKey(browser, key, false);
    }
  }
  // A press and release at a point of a control of the browser.
  static void Click(HWND browser, int id, int x, int y) {
    HWND c = GetDlgItem(browser, id);
    ui::PostDisplayMouse(c, WM_LBUTTONDOWN, x, y, MK_LBUTTON);
    ui::PostDisplayMouse(c, WM_LBUTTONUP, x, y);
  }
  static void ClickButton(HWND browser, int id) { ui::PostDisplayClick(GetDlgItem(browser, id)); }
  // A click into the folder field, past its text.
  static void ClickField(HWND browser) {
    RECT r;
    GetClientRect(GetDlgItem(browser, kFolderField), &r);
    Click(browser, kFolderField, r.right - 4, r.bottom / 2);
  }
  // Each character as the key that types it.
  static void Type(HWND browser, std::u16string_view text) {
    for (const char16_t c : text) ui::PostDisplayKey(browser, c, true, std::u16string(1, c));
  }
  // The centre of the tree's row `row` (from 0 at the top), at `x`.
  static POINT Row(HWND browser, int row, int x) {
    const int height = int(SendDlgItemMessageW(browser, kTree, TVM_GETITEMHEIGHT, 0, 0));
    return POINT{x, 1 + row * height + height / 2};
  }
  // The open mark of a row at `depth` (0 "This PC", 1 a drive, 2 a folder).
  static int Mark(int depth) { return 4 + depth * 16 + 8; }

  fs::path c_, d_;
  HHOOK hook_ = nullptr;
  std::function<void(HWND)> onShown_;
  std::vector<std::pair<UINT, std::u16string>> heard_;
  std::function<void(HWND, UINT, const std::u16string&)> answer_;
  HWND browser_ = nullptr;
  std::u16string displayName_;
};

using Heard = std::vector<std::pair<UINT, std::u16string>>;

TEST_F(FolderBrowserWindow, ArrowsOpenStepAndEnterChooses) {
  EXPECT_EQ(Browse(BIF_RETURNONLYFSDIRS,
                   [](HWND b) { Keys(b, {XK_Down, XK_Right, XK_Down, XK_Right, XK_Down, XK_Return}); }),
            u"C:\\Alpha\\Beta");
  EXPECT_EQ(displayName_, u"Beta");
  EXPECT_EQ(heard_, (Heard{{BFFM_INITIALIZED, u""}, {BFFM_SELCHANGED, u""}, {BFFM_SELCHANGED, u"C:\\"},
                           {BFFM_SELCHANGED, u"C:\\Alpha"}, {BFFM_SELCHANGED, u"C:\\Alpha\\Beta"}}));
  // Left steps out of a closed row and closes an open one; the hidden
  // folder and the file are not in the tree (End reaches the last row).
  heard_.clear();
  EXPECT_EQ(Browse(BIF_RETURNONLYFSDIRS,
                   [](HWND b) {
                     Keys(b, {XK_Down, XK_Right, XK_Right, XK_Right, XK_Down, XK_Left, XK_Left, XK_Down, XK_Return});
                   }),
            u"C:\\Zeta");
  heard_.clear();
  EXPECT_EQ(Browse(BIF_RETURNONLYFSDIRS, [](HWND b) { Keys(b, {XK_Down, XK_Right, XK_End, XK_Up, XK_Return}); }),
            u"C:\\Zeta");
  EXPECT_EQ(heard_.back(), (std::pair<UINT, std::u16string>{BFFM_SELCHANGED, u"C:\\Zeta"}));
}

TEST_F(FolderBrowserWindow, ClicksOpenChooseAndConfirm) {
  // The mark of C opens it: This PC, C, Alpha, Zeta, D; a click on Zeta
  // chooses it; OK takes it.
  EXPECT_EQ(Browse(BIF_RETURNONLYFSDIRS,
                   [](HWND b) {
                     const POINT mark = Row(b, 1, Mark(1)), zeta = Row(b, 3, 90);
                     Click(b, kTree, mark.x, mark.y);
                     win::AdvanceTestClock(1000);
                     Click(b, kTree, zeta.x, zeta.y);
                     ClickButton(b, IDOK);
                   }),
            u"C:\\Zeta");
  EXPECT_EQ(displayName_, u"Zeta");
  // A double click on Alpha opens it too: Beta and Gamma come below it.
  EXPECT_EQ(Browse(BIF_RETURNONLYFSDIRS,
                   [](HWND b) {
                     const POINT mark = Row(b, 1, Mark(1)), alpha = Row(b, 2, 90), gamma = Row(b, 4, 90);
                     Click(b, kTree, mark.x, mark.y);
                     win::AdvanceTestClock(1000);
                     Click(b, kTree, alpha.x, alpha.y);
                     Click(b, kTree, alpha.x, alpha.y);
                     win::AdvanceTestClock(1000);
                     Click(b, kTree, gamma.x, gamma.y);
                     ClickButton(b, IDOK);
                   }),
            u"C:\\Alpha\\Gamma");
}

TEST_F(FolderBrowserWindow, CancelEscapeAndTheCloseBoxGiveNothing) {
  EXPECT_EQ(Browse(0, [](HWND b) { ClickButton(b, IDCANCEL); }), u"-");
  EXPECT_EQ(Browse(0, [](HWND b) { Keys(b, {XK_Down, XK_Escape}); }), u"-");
  EXPECT_EQ(Browse(0, [](HWND b) { ui::PostCloseBoxClick(b); }), u"-");
}

// "This PC" has no path: only folders may be taken where the caller says
// so (OK is off, Enter does nothing); else its item list has no path.
TEST_F(FolderBrowserWindow, OnlyFoldersWhenTheCallerAsks) {
  bool okWasOn = true;
  answer_ = [&](HWND b, UINT msg, const std::u16string&) {
    if (msg == BFFM_INITIALIZED) okWasOn = IsWindowEnabled(GetDlgItem(b, IDOK));
  };
  EXPECT_EQ(Browse(BIF_RETURNONLYFSDIRS, [](HWND b) { Keys(b, {XK_Return, XK_Escape}); }), u"-");
  EXPECT_FALSE(okWasOn);
  EXPECT_EQ(Browse(0, [](HWND b) { Keys(b, {XK_Return}); }), u"(no path)");
  EXPECT_TRUE(okWasOn);
}

TEST_F(FolderBrowserWindow, TheCallbackChoosesAndSwitchesOk) {
  // BFFM_SETSELECTION opens the tree down to a path (in any case).
  answer_ = [](HWND b, UINT msg, const std::u16string&) {
    if (msg == BFFM_INITIALIZED) SendMessageW(b, BFFM_SETSELECTIONW, TRUE, reinterpret_cast<LPARAM>(u"c:\\alpha\\gamma"));
  };
  EXPECT_EQ(Browse(BIF_RETURNONLYFSDIRS, [](HWND b) { Keys(b, {XK_Return}); }), u"C:\\Alpha\\Gamma");
  EXPECT_EQ(heard_.back(), (std::pair<UINT, std::u16string>{BFFM_SELCHANGED, u"C:\\Alpha\\Gamma"}));
  // BFFM_ENABLEOK takes OK away from drive D.
  answer_ = [](HWND b, UINT msg, const std::u16string& path) {
    if (msg == BFFM_SELCHANGED) SendMessageW(b, BFFM_ENABLEOK, 0, path != u"D:\\");
  };
  EXPECT_EQ(Browse(BIF_RETURNONLYFSDIRS, [](HWND b) { Keys(b, {XK_End, XK_Return, XK_Up, XK_Return}); }), u"C:\\");
}

// With BIF_USENEWUI a field takes a path, or a name below the chosen
// folder; one that is no folder is refused and the browser stays.
TEST_F(FolderBrowserWindow, TheFieldTakesAPathOrAName) {
  const UINT flags = BIF_RETURNONLYFSDIRS | BIF_USENEWUI;
  EXPECT_EQ(Browse(flags,
                   [](HWND b) {
                     ClickField(b);
                     Type(b, u"d:\\data");
                     Keys(b, {XK_Return});
                   }),
            u"D:\\Data");  // spelt as the folder is
  // A path with "." and ".." in it is given back resolved.
  EXPECT_EQ(Browse(flags,
                   [](HWND b) {
                     ClickField(b);
                     Type(b, u"C:\\Zeta\\.\\..\\Alpha");
                     Keys(b, {XK_Return});
                   }),
            u"C:\\Alpha");
  // The field shows the chosen folder's name; Beta typed over it with
  // Alpha chosen means Alpha's Beta.
  EXPECT_EQ(Browse(flags,
                   [](HWND b) {
                     Keys(b, {XK_Down, XK_Right, XK_Down});
                     ClickField(b);
                     ui::PostDisplayKey(b, XK_a, true, u"\x01");  // Ctrl+A
                     Type(b, u"Beta");
                     Keys(b, {XK_Return});
                   }),
            u"C:\\Alpha\\Beta");
  ks::test::ScriptedMessageBoxes boxes;
  boxes.Expect(u"The folder \"nowhere\" cannot be used.\nPlease choose another folder.", IDOK);
  EXPECT_EQ(Browse(flags,
                   [](HWND b) {
                     ClickField(b);
                     Type(b, u"nowhere");
                     Keys(b, {XK_Return, XK_Escape});
                   }),
            u"-");
  EXPECT_EQ(boxes.Shown().size(), 1u);
}

TEST_F(FolderBrowserWindow, TheOwnerTakesNoInputMeanwhile) {
  HWND owner = CreateWindowExW(0, WC_DIALOG, u"Owner", WS_POPUP | WS_CAPTION | WS_VISIBLE, 10, 10, 200, 100, nullptr,
                               nullptr, nullptr, nullptr);
  bool ownerOn = true;
  answer_ = [&](HWND, UINT msg, const std::u16string&) {
    if (msg == BFFM_INITIALIZED) ownerOn = IsWindowEnabled(owner);
  };
  EXPECT_EQ(Browse(BIF_RETURNONLYFSDIRS, [](HWND b) { Keys(b, {XK_Down, XK_Return}); }, owner), u"C:\\");
  EXPECT_FALSE(ownerOn);
  EXPECT_TRUE(IsWindowEnabled(owner));
  DestroyWindow(owner);
}

TEST_F(FolderBrowserWindow, LooksAsItsReferencePicture) {
  ui::Image image;
  Browse(BIF_USENEWUI, [&](HWND b) {
    Keys(b, {XK_Down, XK_Right, XK_Down, XK_Right});
    ui::PumpMessages();
    ASSERT_TRUE(ui::RenderWindow(b, &image));
    Keys(b, {XK_Escape});
  });
  EXPECT_EQ(ks::test::CompareWithReference(image, "tests/platform/user32/reference", "folder_browser"), "");
}

// Many folders: the tree scrolls, by its bar as by the keys.
TEST_F(FolderBrowserWindow, ALongTreeScrolls) {
  for (int i = 0; i < 30; ++i) fs::create_directories(d_ / ("Folder " + std::to_string(100 + i)));
  EXPECT_EQ(Browse(BIF_RETURNONLYFSDIRS,
                   [](HWND b) {
                     Keys(b, {XK_End, XK_Right, XK_End, XK_Return});
                   }),
            u"D:\\Folder 129");
  // D opened, the tree holds more rows than fit: the bar's down arrow
  // scrolls a row, so that the top row is drive C, not This PC.
  EXPECT_EQ(Browse(BIF_RETURNONLYFSDIRS,
                   [](HWND b) {
                     Keys(b, {XK_End, XK_Right});
                     RECT r;
                     GetClientRect(GetDlgItem(b, kTree), &r);
                     Click(b, kTree, r.right - 9, r.bottom - 9);
                     const POINT first = Row(b, 0, 90);
                     win::AdvanceTestClock(1000);
                     Click(b, kTree, first.x, first.y);
                     ClickButton(b, IDOK);
                   }),
            u"C:\\");
}

}  // namespace
