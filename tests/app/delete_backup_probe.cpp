// Opens the Delete Backup dialog on the X display for the test run under
// Xvfb and prints the code it ended with:
// delete_backup_probe CURRENT_BACKUP LOCAL_STAT_INI
#include <cstdio>

#include "app/backup_deletion.h"
#include "platform/kernel32/win_text.h"
#include "platform/user32/display.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s CURRENT_BACKUP LOCAL_STAT_INI\n", argv[0]);
    return 2;
  }
  if (!ui::ConnectDisplay()) {
    std::fprintf(stderr, "no display\n");
    return 2;
  }
  CDelBkp dialog;
  dialog.m_currentBackup = win::Utf8ToUtf16(argv[1]);
  dialog.m_localStatIni = win::Utf8ToUtf16(argv[2]);
  std::printf("%d\n", int(dialog.DoModal()));
  return 0;
}
