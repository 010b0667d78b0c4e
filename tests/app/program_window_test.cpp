// The program's window on a real X server: Xvfb runs it, xdotool clicks
// through it and ImageMagick's import takes the window's picture. The
// Backup page must match the reference rendering of that page, and a
// backup restored through the windows must give back the source tree.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "platform/gdi32/images.h"
#include "platform/kernel32/win_text.h"
#include "platform/shell32/win_shell.h"
#include "platform/user32/message_box.h"
#include "platform/user32/resource_script.h"
#include "platform/user32/win_user.h"
#include "tests/app/main_dialog_helpers.h"
#include "tests/app/walk_helpers.h"
#include "tests/support/test_root.h"
#include "tests/support/ui/scripted_message_boxes.h"
#include "tests/support/ui/window_driver.h"

namespace {

bool Installed(const char* tool) {
  return std::system(("command -v " + std::string(tool) + " >/dev/null 2>&1").c_str()) == 0;
}

TEST(ProgramWindow, TheBackupPageUnderXvfbLooksAsRendered) {
  for (const char* tool : {"xvfb-run", "xdotool", "import"}) {
    if (!Installed(tool)) GTEST_SKIP() << tool << " is not installed";
  }
  apptest::SetUpDashboardMachine();
  const auto dir = ks::test::MakeTempDir("xvfb");
  const std::string program = (ks::test::BinaryDir() / "bin" / "qvarcbkp").string();
  // The window is found by its title, the Backup button (at 60, 115 of the
  // window) clicked, the mouse taken off the buttons, and three pictures
  // taken as the window settles; every step has its own time limit.
  const std::string script = "#!/bin/sh\n"
                             "'" + program + "' >'" + (dir / "program.log").string() + "' 2>&1 &\n"
                             "pid=$!\n"
                             "id=$(timeout 60 xdotool search --sync --onlyvisible --name 'Keystone Local Backup' | head -1)\n"
                             "[ -n \"$id\" ] || { kill $pid; exit 3; }\n"
                             "sleep 0.5\n"
                             "xdotool mousemove --window \"$id\" 60 115 click 1\n"
                             "sleep 0.2\n"
                             "xdotool mousemove --window \"$id\" 330 330\n"
                             "for n in 1 2 3; do sleep $n; timeout 20 import -window \"$id\" '" +
                             (dir / "shot").string() + "'$n.png; done\n"
                             "kill $pid\n";
  ks::test::WriteFile(dir / "run.sh", script);
  const std::string command = "timeout 180 xvfb-run -a -s '-screen 0 1024x768x24' sh '" + (dir / "run.sh").string() +
                              "' >'" + (dir / "xvfb.log").string() + "' 2>&1";
  const int status = std::system(command.c_str());
  ASSERT_EQ(status, 0) << ks::test::ReadFile(dir / "xvfb.log") << ks::test::ReadFile(dir / "program.log");

  const auto reference = ui::ReadPngFile(apptest::ReferencePicture("backup"));
  ASSERT_TRUE(reference);
  double best = 1.0;
  for (int n = 1; n <= 3; ++n) {
    auto shot = ui::ReadPngFile(dir / ("shot" + std::to_string(n) + ".png"));
    if (shot) best = std::min(best, ui::ImageDifference(*reference, *shot, 24));
  }
  EXPECT_LT(best, 0.01) << "share of pixels that differ from the reference";
  apptest::TearDownDashboardMachine();
}

// Every file under `root` by its path, with its bytes. The backup keeps
// folder names in upper case, so the folders are compared in upper case
// (ASCII); file names as they are.
std::map<std::string, std::string> FilesByName(const std::filesystem::path& root) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    const auto relative = std::filesystem::relative(entry.path(), root);
    std::string folder = relative.parent_path().string();
    std::transform(folder.begin(), folder.end(), folder.begin(), [](unsigned char c) { return char(std::toupper(c)); });
    files[(folder.empty() ? "" : folder + "/") + relative.filename().string()] = ks::test::ReadFile(entry.path());
  }
  return files;
}

// A user's restore from start to end on a throwaway demo machine: an
// unattended backup first, then, in the program's window on Xvfb, a click
// on Restore, on the version row and on the restore dialog's Restore, and
// on OK in the box that says it is done. The restored tree has every
// source file under its own name with its bytes, and nothing else.
TEST(ProgramWindow, ABackupRestoredThroughTheWindowsGivesBackTheSourceTree) {
  for (const char* tool : {"xvfb-run", "xdotool", "import"}) {
    if (!Installed(tool)) GTEST_SKIP() << tool << " is not installed";
  }
  const auto dir = ks::test::MakeTempDir("xvfb-restore");
  const auto root = dir / "machine";
  const std::string bin = (ks::test::BinaryDir() / "bin").string();
  const std::string env = "KEYSTONE_ROOT='" + root.string() + "' ";
  ASSERT_EQ(std::system((env + "'" + bin + "/qvdemo_setup' '" + bin + "' >/dev/null").c_str()), 0);
  // The demo's documents, and more: a Unicode name, two names that differ
  // only in case and a larger file of random bytes.
  const auto source = root / "drives" / "C" / "Users" / "Demo" / "Documents";
  ks::test::WriteFile(source / "Résumé – Ünïcode.txt", "Grüße\r\n");
  ks::test::WriteFile(source / "Report.txt", "fifteen bytes!!");
  ks::test::WriteFile(source / "report.txt", "twenty-three bytes long");
  std::mt19937 random(48);
  std::string noise(300000, '\0');
  for (auto& c : noise) c = char(random());
  ks::test::WriteFile(source / "Invoices" / "scan.pdf", noise);
  ASSERT_EQ(std::system((env + "'" + bin + "/qvarcbkp' /A >'" + (dir / "backup.log").string() + "' 2>&1").c_str()), 0)
      << ks::test::ReadFile(dir / "backup.log");

  // The main window's Restore button is at (60, 186); in the restore
  // dialog (its caption 30 pixels high, its border 1) the first row of the
  // list is at (101, 117) and Restore at (438, 302); the box's OK button
  // sits at its bottom right.
  const std::string script =
      "#!/bin/sh\n"
      "export KEYSTONE_ROOT='" + root.string() + "'\n"
      "'" + bin + "/qvarcbkp' >'" + (dir / "program.log").string() + "' 2>&1 &\n"
      "pid=$!\n"
      "fail() { echo \"$1\"; kill $pid; exit 3; }\n"
      "main=$(timeout 60 xdotool search --sync --onlyvisible --name 'Keystone Local Backup' | head -1)\n"
      "[ -n \"$main\" ] || fail 'no main window'\n"
      "sleep 0.5\n"
      "xdotool mousemove --window \"$main\" 60 186 click 1\n"
      "dialog=$(timeout 60 xdotool search --sync --onlyvisible --name 'Restore Backup' | head -1)\n"
      "[ -n \"$dialog\" ] || fail 'no restore dialog'\n"
      "sleep 0.5\n"
      "xdotool mousemove --window \"$dialog\" 101 117 click 1\n"
      "sleep 0.3\n"
      "timeout 20 import -window \"$dialog\" '" + (dir / "chosen.png").string() + "'\n"
      "xdotool mousemove --window \"$dialog\" 438 302 click 1\n"
      "box=\n"
      "for n in $(seq 1 60); do\n"
      "  for w in $(xdotool search --onlyvisible --name 'Keystone Local Backup'); do\n"
      "    [ \"$w\" != \"$main\" ] && box=$w\n"
      "  done\n"
      "  [ -n \"$box\" ] && break\n"
      "  sleep 0.5\n"
      "done\n"
      "[ -n \"$box\" ] || fail 'no message box'\n"
      "sleep 0.5\n"
      "timeout 20 import -window \"$box\" '" + (dir / "box.png").string() + "'\n"
      "eval $(xdotool getwindowgeometry --shell \"$box\")\n"
      "xdotool mousemove --window \"$box\" $((WIDTH - 50)) $((HEIGHT - 22)) click 1\n"
      "for n in $(seq 1 60); do xdotool search --onlyvisible --name 'Keystone Local Backup' | grep -qx \"$box\" || break; "
      "sleep 0.25; done\n"
      "xdotool search --onlyvisible --name 'Keystone Local Backup' | grep -qx \"$box\" && fail 'the box stayed'\n"
      "kill $pid\n";
  ks::test::WriteFile(dir / "run.sh", script);
  const std::string command = "timeout 240 xvfb-run -a -s '-screen 0 1024x768x24' sh '" + (dir / "run.sh").string() +
                              "' >'" + (dir / "xvfb.log").string() + "' 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0) << ks::test::ReadFile(dir / "xvfb.log")
                                             << ks::test::ReadFile(dir / "program.log");

  auto expected = FilesByName(source);
  ASSERT_EQ(expected.erase("INVOICES/scratch.tmp"), 1u);  // passed over by the skip rules
  const auto restored = root / "drives" / "D" / "entbkp_restore" / "C" / "USERS" / "DEMO" / "DOCUMENTS";
  ASSERT_TRUE(std::filesystem::is_directory(restored)) << ks::test::ReadFile(dir / "program.log");
  const auto got = FilesByName(restored);
  EXPECT_EQ(got.size(), expected.size());
  for (const auto& [name, bytes] : expected) {
    auto it = got.find(name);
    if (it == got.end()) {
      ADD_FAILURE() << "not restored: " << name;
    } else {
      EXPECT_TRUE(it->second == bytes) << "restored with other bytes: " << name;
    }
  }
  for (const auto& [name, bytes] : got) {
    EXPECT_TRUE(expected.count(name)) << "restored but not in the source: " << name;
  }
}

}  // namespace

// ---- the whole road of a user, through the windows only

namespace {

namespace fs = std::filesystem;

// Where a control's centre lies in its dialog's window, as the layer lays
// the dialog out from the program's template.
POINT At(UINT dialogTemplate, int id) {
  HWND dialog = CreateDialogParamW(ui::ProgramInstance(), MAKEINTRESOURCEW(dialogTemplate), nullptr, nullptr, 0);
  RECT w{}, c{};
  GetWindowRect(dialog, &w);
  GetWindowRect(GetDlgItem(dialog, id), &c);
  DestroyWindow(dialog);
  return POINT{(c.left + c.right) / 2 - w.left, (c.top + c.bottom) / 2 - w.top};
}

// A point inside row `row` of the list `id` of a dialog: its first cell.
POINT RowAt(UINT dialogTemplate, int id, int row) {
  HWND dialog = CreateDialogParamW(ui::ProgramInstance(), MAKEINTRESOURCEW(dialogTemplate), nullptr, nullptr, 0);
  HWND list = GetDlgItem(dialog, id);
  LVCOLUMNW column{LVCF_TEXT | LVCF_WIDTH, 0, 50, const_cast<LPWSTR>(u"-"), 0, 0, 0, 0};
  SendMessageW(list, LVM_INSERTCOLUMNW, 0, reinterpret_cast<LPARAM>(&column));
  for (int i = 0; i <= row; ++i) {
    LVITEMW item{};
    item.mask = LVIF_TEXT;
    item.iItem = i;
    item.pszText = const_cast<LPWSTR>(u"-");
    SendMessageW(list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item));
  }
  RECT r{}, w{};
  SendMessageW(list, LVM_GETITEMRECT, WPARAM(row), reinterpret_cast<LPARAM>(&r));
  POINT p{r.left + 30, (r.top + r.bottom) / 2};
  ClientToScreen(list, &p);
  GetWindowRect(dialog, &w);
  DestroyWindow(dialog);
  return POINT{p.x - w.left, p.y - w.top};
}

// The close box of a captioned window, 20 pixels in from its right edge.
POINT CloseBoxOf(UINT dialogTemplate) {
  HWND dialog = CreateDialogParamW(ui::ProgramInstance(), MAKEINTRESOURCEW(dialogTemplate), nullptr, nullptr, 0);
  RECT w{};
  GetWindowRect(dialog, &w);
  DestroyWindow(dialog);
  return POINT{w.right - w.left - 20, 15};
}

// The folder browser's geometry, from the browser as it shows: the tree's
// place, its rows' height and the OK button.
struct BrowserGeometry {
  POINT tree{}, ok{};
  int rowHeight = 0;
};
BrowserGeometry* g_browser = nullptr;

LRESULT CALLBACK MeasureBrowser(int code, WPARAM wParam, LPARAM) {
  HWND b = reinterpret_cast<HWND>(wParam);
  if (code != HCBT_ACTIVATE || !g_browser) return 0;
  RECT w, t, o;
  GetWindowRect(b, &w);
  GetWindowRect(GetDlgItem(b, 0x3741), &t);
  GetWindowRect(GetDlgItem(b, IDOK), &o);
  g_browser->tree = POINT{t.left - w.left, t.top - w.top};
  g_browser->ok = POINT{(o.left + o.right) / 2 - w.left, (o.top + o.bottom) / 2 - w.top};
  g_browser->rowHeight = int(SendDlgItemMessageW(b, 0x3741, TVM_GETITEMHEIGHT, 0, 0));
  ui::PostDisplayKey(b, 0xFF1B, true, u"\x1b");  // Escape
  return 0;
}

BrowserGeometry MeasureTheBrowser() {
  BrowserGeometry g;
  g_browser = &g;
  HHOOK hook = SetWindowsHookExW(WH_CBT, &MeasureBrowser, nullptr, 0);
  BROWSEINFOW info;
  info.lpszTitle = u"Please select a Folder :";
  info.ulFlags = BIF_RETURNONLYFSDIRS;
  SHBrowseForFolderW(&info);
  UnhookWindowsHookEx(hook);
  g_browser = nullptr;
  return g;
}

std::string Click(const char* window, POINT p) {
  return std::string("click \"$") + window + "\" " + std::to_string(p.x) + " " + std::to_string(p.y) + "\n";
}

// The shell helpers of a road script: find a window by its name (one not
// named $2, as the boxes share the main window's name), wait for one to go,
// click at a point of one, and answer a box (Yes is the left of two
// buttons at its bottom right, OK the one).
const char* kRoadHelpers =
    "fail() { echo \"$1\"; kill $pid 2>/dev/null; exit 3; }\n"
    "find() { for n in $(seq 1 160); do for w in $(xdotool search --onlyvisible --name \"$1\"); do\n"
    "  [ \"$w\" != \"$2\" ] && { echo $w; return; }; done; sleep 0.25; done; }\n"
    "gone() { for n in $(seq 1 160); do xdotool search --onlyvisible --name \"$1\" | grep -qx \"$2\" || return 0; "
    "sleep 0.25; done; fail \"$1 stayed\"; }\n"
    "click() { echo \"$(date +%T.%N) click $*\"; xdotool mousemove --window \"$1\" $2 $3 click 1; sleep 0.3; }\n"
    "answer() { box=$(find 'Keystone Local Backup' \"$main\"); [ -n \"$box\" ] || fail \"no box: $2\"; sleep 0.5;\n"
    "  eval $(xdotool getwindowgeometry --shell \"$box\");\n"
    "  if [ \"$1\" = yes ]; then click \"$box\" $((WIDTH - 133)) $((HEIGHT - 23)); "
    "else click \"$box\" $((WIDTH - 50)) $((HEIGHT - 23)); fi;\n"
    "  gone 'Keystone Local Backup' \"$box\"; }\n";

// Runs one session of the program under Xvfb: `steps` between starting
// it and closing its window by the skin's close button; the exit code of
// the program is written to `exit`.
std::string RunSession(const fs::path& dir, const std::string& name, const std::string& env, const std::string& bin,
                       const std::string& steps) {
  const POINT close = At(102, 1006);
  const std::string script =
      "#!/bin/sh\n" + env + "\n" + kRoadHelpers + "'" + bin + "/qvarcbkp' >'" + (dir / (name + ".log")).string() +
      "' 2>&1 &\n"
      "pid=$!\n"
      "main=$(timeout 60 xdotool search --sync --onlyvisible --name 'Keystone Local Backup' | head -1)\n"
      "[ -n \"$main\" ] || fail 'no main window'\n"
      "sleep 0.5\n" +
      steps + Click("main", close) +
      "wait $pid; echo $? >'" + (dir / (name + ".exit")).string() + "'\n";
  ks::test::WriteFile(dir / (name + ".sh"), script);
  const std::string command = "timeout 300 xvfb-run -a -s '-screen 0 1024x768x24' sh '" + (dir / (name + ".sh")).string() +
                              "' >'" + (dir / (name + ".xvfb")).string() + "' 2>&1";
  const int status = std::system(command.c_str());
  return status == 0 ? "" : ks::test::ReadFile(dir / (name + ".xvfb")) + ks::test::ReadFile(dir / (name + ".log"));
}

// The files a restore of the drive folder `drive` must give back: those of
// each source folder, under the folder's path below the drive.
std::map<std::string, std::string> Expected(const std::vector<std::pair<fs::path, std::string>>& sources) {
  std::map<std::string, std::string> all;
  for (const auto& [folder, below] : sources) {
    for (auto& [name, bytes] : FilesByName(folder)) all[below + "/" + name] = bytes;
  }
  return all;
}

void ExpectSame(const std::map<std::string, std::string>& expected, const fs::path& restored, const char* when) {
  ASSERT_TRUE(fs::is_directory(restored)) << when;
  const auto got = FilesByName(restored);
  for (const auto& [name, bytes] : expected) {
    auto it = got.find(name);
    if (it == got.end()) {
      ADD_FAILURE() << when << ": not restored: " << name;
    } else {
      EXPECT_TRUE(it->second == bytes) << when << ": restored with other bytes: " << name;
    }
  }
  for (const auto& [name, bytes] : got) EXPECT_TRUE(expected.count(name)) << when << ": not in the source: " << name;
}

std::string Random(size_t n, unsigned seed) {
  std::mt19937 random(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = char(random());
  return s;
}

}  // namespace

// What a small business owner does, with the mouse and the keyboard only
// (xdotool), on a throwaway demo machine: one include folder typed into
// "Add Backup Path", one chosen in the folder browser, the extension .doc
// typed into "Backup Extension"; a backup from the window, the status
// dialog it offers; the drives restored through the restore dialog and
// compared byte for byte; the backup deleted (the message tells what of it
// is left: a restore folder kept inside); an unattended run that stores
// every file again; and a second restore that gives everything back again.
TEST(ProgramWindow, TheWholeRoadOfAUserThroughTheWindows) {
  for (const char* tool : {"xvfb-run", "xdotool", "import"}) {
    if (!Installed(tool)) GTEST_SKIP() << tool << " is not installed";
  }
  const auto dir = ks::test::MakeTempDir("xvfb-road");
  const auto root = dir / "machine";
  const std::string bin = (ks::test::BinaryDir() / "bin").string();
  const std::string env = "export KEYSTONE_ROOT='" + root.string() + "'";
  ASSERT_EQ(std::system((env + "; '" + bin + "/qvdemo_setup' '" + bin + "' >/dev/null").c_str()), 0);
  const auto c = root / "drives" / "C", d = root / "drives" / "D";
  // The typed folder: case twins, a binary file, a subfolder.
  ks::test::WriteFile(c / "Office" / "Report.txt", "Quarter report\n");
  ks::test::WriteFile(c / "Office" / "report.txt", "the other report, longer\n");
  ks::test::WriteFile(c / "Office" / "scan.pdf", Random(200000, 7));
  ks::test::WriteFile(c / "Office" / "Old" / "memo.txt", "memo\r\n");
  // The browsed folder, and a .doc only the extension finds.
  ks::test::WriteFile(d / "Projects" / "design.dwg", Random(50000, 8));
  ks::test::WriteFile(d / "Projects" / "Site" / "notes.txt", "site notes\n");
  ks::test::WriteFile(d / "Letters" / "letter.doc", "Dear customer\r\n");

  // The statistics were sent today: the run in the window shows no popup
  // of the folder's size, which would stay a minute.
  {
    const fs::path mainIni = c / "ProgramData" / "Corvane" / "qvarc.ini";
    std::string text = ks::test::ReadFile(mainIni);
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char sent[128];
    std::snprintf(sent, sizeof sent, "[xbinfo]\r\nSendDate=%02d-%02d-%04d\r\nSendDay=%02d\r\nSendMon=%02d\r\nSendYr=%04d\r\n",
                  local.tm_mday, local.tm_mon + 1, local.tm_year + 1900, local.tm_mday, local.tm_mon + 1,
                  local.tm_year + 1900);
    const size_t at = text.find("[xbinfo]\r\n");
    ASSERT_NE(at, std::string::npos);
    text.replace(at, 10, sent);
    ks::test::WriteFile(mainIni, text);
  }

  // Where everything lies, as the layer lays the windows out.
  const BrowserGeometry browser = MeasureTheBrowser();
  ASSERT_GT(browser.rowHeight, 0);
  // The tree: This PC (0), C (1), D (2); D's mark opens it: Letters (3),
  // Projects (4). A drive's mark is 4 + 16 + 8 pixels in.
  auto treeRow = [&](int row, int x) {
    return POINT{browser.tree.x + x, browser.tree.y + 1 + row * browser.rowHeight + browser.rowHeight / 2};
  };
  const std::string choose =
      // The Backup page, then "Include All Backup Path".
      Click("main", At(102, 1056)) + Click("main", At(102, 1081)) +
      "paths=$(find 'Add Backup Path'); [ -n \"$paths\" ] || fail 'no path list'\nsleep 0.5\n" +
      Click("paths", At(103, 1000)) + "xdotool type --delay 40 'C:\\Office'\nsleep 0.3\n" + Click("paths", At(103, 1001)) +
      "answer yes 'add the typed folder'\n" + Click("paths", At(103, 1008)) +
      "browser=$(find 'Browse For Folder'); [ -n \"$browser\" ] || fail 'no folder browser'\nsleep 0.5\n" +
      Click("browser", treeRow(2, 28)) + Click("browser", treeRow(4, 90)) + Click("browser", browser.ok) +
      "gone 'Browse For Folder' \"$browser\"\n" + Click("paths", At(103, 1001)) + "answer yes 'add the chosen folder'\n" +
      Click("paths", CloseBoxOf(103)) + "gone 'Add Backup Path' \"$paths\"\n" +
      // "Backup Extensions": doc, Add, and the close box.
      Click("main", At(102, 1074)) + "ext=$(find 'Backup Extension'); [ -n \"$ext\" ] || fail 'no extension dialog'\n"
      "sleep 0.5\n" + Click("ext", At(109, 1075)) + "xdotool type --delay 40 'doc'\nsleep 0.3\n" + Click("ext", At(109, 1055)) +
      Click("ext", CloseBoxOf(109)) + "gone 'Backup Extension' \"$ext\"\n";
  const std::string stats = (c / "ProgramData" / "Corvane" / "LocalBkpStat.ini").string();
  const std::string backUp =
      // Take Backup Now, and when the run has written its statistics, the
      // status dialog of the files it passed over.
      Click("main", At(102, 1009)) + "for n in $(seq 1 240); do [ -f '" + stats + "' ] && break; sleep 0.25; done\n"
      "sleep 1.5\n" + Click("main", At(102, 1055)) +
      "status=$(find 'Local Backup Status'); [ -n \"$status\" ] || fail 'no status dialog'\nsleep 0.5\n" +
      Click("status", CloseBoxOf(156)) + "gone 'Local Backup Status' \"$status\"\n";
  const std::string restore =
      // Restore: the row of drive C, Restore, OK; the row of D, the same.
      Click("main", At(102, 1013)) + "restore=$(find 'Restore Backup'); [ -n \"$restore\" ] || fail 'no restore dialog'\n"
      "sleep 0.5\n" + Click("restore", RowAt(105, 1019, 0)) + Click("restore", At(105, 1044)) + "answer ok 'restored C'\n" +
      Click("restore", RowAt(105, 1019, 1)) + Click("restore", At(105, 1044)) + "answer ok 'restored D'\n" +
      Click("restore", CloseBoxOf(105)) + "gone 'Restore Backup' \"$restore\"\n";
  ASSERT_EQ(RunSession(dir, "first", env, bin, choose + backUp + restore), "");
  EXPECT_EQ(ks::test::ReadFile(dir / "first.exit"), "0\n");

  const auto ini = [&](const char* section, const char* key) {
    std::string out;
    apptest::RunCommand(env + "; grep -A9 '^\\[" + std::string(section) + "\\]' '" +
                            (c / "ProgramData" / "Corvane" / "qvarc.ini").string() + "' | grep -m1 -i '^" + key +
                            "=' | cut -d= -f2- | tr -d '\\r\\n'",
                        &out);
    return out;
  };
  EXPECT_EQ(ini("IncludePaths", "2"), "C:\\OFFICE");
  EXPECT_EQ(ini("IncludePaths", "3"), "D:\\PROJECTS");
  EXPECT_EQ(ini("BackupExt", "Ext"), ".DOC|");

  const auto documents = c / "Users" / "Demo" / "Documents";
  auto onC = Expected({{documents, "USERS/DEMO/DOCUMENTS"}, {c / "Office", "OFFICE"}});
  ASSERT_EQ(onC.erase("USERS/DEMO/DOCUMENTS/INVOICES/scratch.tmp"), 1u);  // passed over by the skip rules
  const auto onD = Expected({{d / "Projects", "PROJECTS"}, {d / "Letters", "LETTERS"}});
  const auto restored = d / "entbkp_restore";
  ExpectSame(onC, restored / "C", "first restore");
  ExpectSame(onD, restored / "D", "first restore");
  fs::remove_all(restored);  // the owner has copied the files back

  // Delete the backup, with a restore folder kept inside it: Backup
  // Configuration, Delete Backup, its row, Delete Backup, Yes; the box's
  // picture shows what is left; OK; and both dialogs closed.
  const auto kcloud = d / "QV DATA BACKUP" / "KCLOUD";
  ks::test::WriteFile(kcloud / "QVBKP_RESTORE_7" / "keep.txt", "kept\n");
  ks::test::WriteFile(kcloud / "QVAV_RESTORE" / "sub" / "keep2.txt", "kept too\n");
  const std::string shot = (dir / "left.png").string();
  const std::string remove =
      Click("main", At(102, 1027)) + "config=$(find 'Backup Configuration'); [ -n \"$config\" ] || fail 'no configuration'\n"
      "sleep 0.5\n" + Click("config", At(106, 1063)) +
      "del=$(find 'Delete Backup'); [ -n \"$del\" ] || fail 'no delete dialog'\nsleep 0.5\n" +
      Click("del", RowAt(104, 1019, 0)) + Click("del", At(104, 1012)) + "answer yes 'delete'\n"
      "left=$(find 'Keystone Local Backup' \"$main\"); [ -n \"$left\" ] || fail 'no final message'\nsleep 0.8\n"
      "timeout 20 import -window \"$left\" '" + shot + "'\n"
      "answer ok 'what is left'\n" +
      Click("del", CloseBoxOf(104)) + "gone 'Delete Backup' \"$del\"\n" + Click("config", CloseBoxOf(106)) +
      "gone 'Backup Configuration' \"$config\"\n";
  ASSERT_EQ(RunSession(dir, "second", env, bin, remove), "");
  EXPECT_EQ(ks::test::ReadFile(dir / "second.exit"), "0\n");
  EXPECT_TRUE(fs::exists(kcloud / "QVBKP_RESTORE_7" / "keep.txt"));
  EXPECT_FALSE(fs::exists(kcloud / "01"));
  {
    // The box drawn on the X server says what the layer draws for the text.
    ui::Image expected;
    ks::test::ScriptedMessageBoxes boxes;
    const char16_t* text =
        u"Backup deleted except the restore folders kept inside it: 2 files and 3 folders remain in D:\\QV DATA "
        u"BACKUP\\KCLOUD.";
    boxes.Expect(text, IDOK);
    boxes.OnShown([&](HWND box) { ui::RenderWindow(box, &expected); });
    MessageBoxW(nullptr, text, u"Keystone Local Backup", MB_OK);
    const auto drawn = ui::ReadPngFile(shot);
    ASSERT_TRUE(drawn);
    EXPECT_LT(ui::ImageDifference(expected, *drawn, 24), 0.01) << "the box does not say: " << win::Utf16ToUtf8(text);
  }

  // The unattended run after the deletion stores every file again.
  ASSERT_EQ(std::system((env + "; '" + bin + "/qvarcbkp' /A >'" + (dir / "again.log").string() + "' 2>&1").c_str()), 0)
      << ks::test::ReadFile(dir / "again.log");
  EXPECT_EQ(ini("webdata", "m_LastFileCount"), std::to_string(onC.size() + onD.size()));
  ASSERT_EQ(RunSession(dir, "third", env, bin, restore), "");
  ExpectSame(onC, restored / "C", "second restore");
  ExpectSame(onD, restored / "D", "second restore");
}
