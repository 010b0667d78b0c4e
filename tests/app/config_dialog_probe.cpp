// Opens the Backup Configuration dialog on the X display for the test run
// under Xvfb and prints the code it ended with:
// config_dialog_probe MAIN_INI DESTINATION LOCAL_STAT_INI
#include <cstdio>

#include "app/backup_config_dialog.h"
#include "platform/kernel32/win_text.h"
#include "platform/user32/display.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s MAIN_INI DESTINATION LOCAL_STAT_INI\n", argv[0]);
    return 2;
  }
  if (!ui::ConnectDisplay()) {
    std::fprintf(stderr, "no display\n");
    return 2;
  }
  CBackupConfig dialog;
  dialog.m_mainIni = win::Utf8ToUtf16(argv[1]);
  dialog.m_destination = win::Utf8ToUtf16(argv[2]);
  dialog.m_localStatIni = win::Utf8ToUtf16(argv[3]);
  std::printf("%d\n", int(dialog.DoModal()));
  return 0;
}
