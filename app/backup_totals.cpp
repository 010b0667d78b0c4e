// The totals of the whole backup folder: every archive of the version
// folders, counted for the web statistics.
#include "app/main_dialog.h"
#include "platform/kernel32/win_files.h"
#include "platform/kernel32/win_text.h"

namespace app {
namespace {

struct Totals {
  int count = 0;
  ULONGLONG bytes = 0;
};

// A file counts when the part of its name from the last dot (the whole name
// without one), upper-cased, contains "ZIP".
void CountArchivesInTree(const std::u16string& folder, Totals& totals) {
  WIN32_FIND_DATAW data{};
  HANDLE find = FindFirstFileW((folder + u"\\*.*").c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return;
  do {
    const std::u16string name(win::View(data.cFileName));
    if (name == u"." || name == u"..") continue;
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      // A linked folder may lead back up the tree; it is not entered.
      if (!(data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) CountArchivesInTree(folder + u"\\" + name, totals);
      continue;
    }
    const size_t dot = name.rfind(u'.');
    if (win::ToUpper(dot == std::u16string::npos ? name : name.substr(dot)).find(u"ZIP") == std::u16string::npos) continue;
    totals.count += 1;
    totals.bytes += (ULONGLONG(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  } while (FindNextFileW(find, &data));
  FindClose(find);
}

}  // namespace

void RecountBackupTotals(const Configuration& config) {
  // Both figures start from zero at every count, so a second count in one
  // process does not add the archives twice.
  Totals totals;
  for (int version = 0; version <= 6; ++version) {
    CountArchivesInTree(win::Format(u"%s\\%02d", config.backupFolder.c_str(), version), totals);
  }
  config.mainIni.Write(u"webdata", u"m_TotalFileCount", win::Format(u"%d", totals.count));
  config.mainIni.Write(u"webdata", u"m_TotalFileSize", FormatSize(totals.bytes));
}

}  // namespace app
