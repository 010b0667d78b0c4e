// The program's window on a real X server: Xvfb runs it, xdotool clicks the
// Backup page and ImageMagick's import takes the window's picture, which
// must match the reference rendering of that page.
#include <gtest/gtest.h>

#include <cstdlib>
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
                             "id=$(timeout 20 xdotool search --sync --onlyvisible --name 'Keystone Local Backup' | head -1)\n"
                             "[ -n \"$id\" ] || { kill $pid; exit 3; }\n"
                             "sleep 0.5\n"
                             "xdotool mousemove --window \"$id\" 60 115 click 1\n"
                             "sleep 0.2\n"
                             "xdotool mousemove --window \"$id\" 330 330\n"
                             "for n in 1 2 3; do sleep $n; timeout 20 import -window \"$id\" '" +
                             (dir / "shot").string() + "'$n.png; done\n"
                             "kill $pid\n";
  ks::test::WriteFile(dir / "run.sh", script);
  const std::string command = "timeout 90 xvfb-run -a -s '-screen 0 1024x768x24' sh '" + (dir / "run.sh").string() +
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

}  // namespace
