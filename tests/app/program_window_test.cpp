// The program's window on a real X server: Xvfb runs it, xdotool clicks
// through it and ImageMagick's import takes the window's picture. The
// Backup page must match the reference rendering of that page, and a
// backup restored through the windows must give back the source tree.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <string>

#include "platform/ui/images.h"
#include "tests/app/main_dialog_helpers.h"
#include "tests/support/test_root.h"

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
  // dialog the first row of the list is at (100, 87) and Restore at
  // (437, 272); the box's OK button sits at its bottom right.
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
      "xdotool mousemove --window \"$dialog\" 100 87 click 1\n"
      "sleep 0.3\n"
      "timeout 20 import -window \"$dialog\" '" + (dir / "chosen.png").string() + "'\n"
      "xdotool mousemove --window \"$dialog\" 437 272 click 1\n"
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
