#include "app/skip_list.h"

#include <array>
#include <mutex>

#include "app/program_log.h"
#include "platform/kernel32/win_files.h"
#include "platform/kernel32/win_text.h"

namespace app {
namespace {

// One entry: its text in each column, and a second text that must occur too
// (entries 23 and 26), else null.
struct SkipEntry {
  const char16_t* file;
  const char16_t* driveFolder;
  const char16_t* includeFolder;
  const char16_t* alsoNeeded;
};

constexpr std::array<SkipEntry, 26> kSkipList{{
    {u"\\.HG\\", u"\\.HG\\", u"\\.HG", nullptr},
    {u"\\.SVN\\", u"\\.SVN\\", u"\\.SVN", nullptr},
    {u"\\WINDOWS\\", u"\\WINDOWS\\", u"\\WINDOWS", nullptr},
    {u"\\PROGRAM FILES\\", u"\\PROGRAM FILES\\", u"\\PROGRAM FILES", nullptr},
    {u"\\PROGRAMDATA\\", u"\\PROGRAMDATA\\", u"\\PROGRAMDATA", nullptr},
    {u"\\PROGRAM FILES (X86)\\", u"\\PROGRAM FILES (X86)\\", u"\\PROGRAM FILES (X86)", nullptr},
    {u"\\CORVANE\\", u"\\CORVANE\\", u"\\CORVANE", nullptr},
    {u"\\$RECYCLE.BIN\\", u"\\$RECYCLE.BIN\\", u"\\$RECYCLE.BIN", nullptr},
    {u"\\$1RECYCLE.BIN\\", u"\\$1RECYCLE.BIN\\", u"\\$1RECYCLE.BIN", nullptr},
    {u"\\USERS\\ALL USERS\\", u"\\USERS\\ALL USERS\\", u"\\USERS\\ALL USERS\\", nullptr},
    {u"\\QV DATA BACKUP\\", u"\\QV DATA BACKUP\\", u"\\QV DATA BACKUP", nullptr},
    {u"\\KV\\", u"\\KV\\", u"\\KV", nullptr},
    {u"\\QVMORVABKP\\", u"\\QVMORVABKP\\", u"\\QVMORVABKP", nullptr},
    {u"\\QV NAS BACKUP\\", u"\\QV NAS BACKUP\\", u"\\QV NAS BACKUP", nullptr},
    {u"\\KCLOUD\\01\\", u"\\KCLOUD\\01\\", u"\\KCLOUD\\01", nullptr},
    {u"\\QVOSBAK\\", u"\\QVOSBAK", u"\\QVOSBAK", nullptr},
    {u"\\ALL USERS\\MICROSOFT\\", u"\\ALL USERS\\MICROSOFT\\", u"\\ALL USERS\\MICROSOFT\\", nullptr},
    {u"\\DOCUMENTS AND SETTINGS\\", u"\\DOCUMENTS AND SETTINGS\\", u"\\DOCUMENTS AND SETTINGS\\", nullptr},
    {u"\\QVAVBKP_RESTORE\\", u"\\QVAVBKP_RESTORE\\", u"\\QVAVBKP_RESTORE\\", nullptr},
    {u"\\QVAV_RESTORE\\", u"\\QVAV_RESTORE\\", u"\\QVAV_RESTORE\\", nullptr},
    {u"\\QVXB_RESTORE\\", u"\\QVXB_RESTORE\\", u"\\QVXB_RESTORE\\", nullptr},
    {u"\\QVBKP_RESTORE_", u"\\QVBKP_RESTORE_", u"\\QVBKP_RESTORE_", nullptr},
    {u"\\QV_", u"\\QV_", u"\\QV_", u"_DRIVE_"},
    {u"\\KVDEFS", u"\\KVDEFS", u"\\KVDEFS", nullptr},
    {u"\\KVDEF", u"\\KVDEF", u"\\KVDEF", nullptr},
    {u"\\USERS\\", u"\\USERS\\", u"\\USERS\\", u"\\APPDATA\\"},
}};

const char16_t* TextOf(const SkipEntry& entry, SkipColumn column) {
  switch (column) {
    case SkipColumn::File: return entry.file;
    case SkipColumn::DriveFolder: return entry.driveFolder;
    case SkipColumn::IncludeFolder: return entry.includeFolder;
  }
  return entry.file;
}

bool StartsWithAt(std::u16string_view path, size_t at, std::u16string_view text) {
  return path.size() - at >= text.size() && path.compare(at, text.size(), text) == 0;
}

// The text stands at `at` as whole path components: it ends with '\', or
// the path has a '\' or its end right after it. Texts ending in '_' are
// the beginnings of names the product makes ("\QVBKP_RESTORE_<date>",
// "\QV_<x>_DRIVE_..."), so they match a name that begins with them.
bool MatchesComponentsAt(std::u16string_view path, size_t at, std::u16string_view text) {
  if (!StartsWithAt(path, at, text)) return false;
  const char16_t last = text.back();
  const size_t end = at + text.size();
  return last == u'\\' || last == u'_' || end == path.size() || path[end] == u'\\';
}

bool EndsWith(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

std::u16string SkipListPath(const Configuration& config) {
  return config.entSkipPathIni.empty() ? config.dataFolder + u"\\EntSkipPath.ini" : config.entSkipPathIni;
}

// The skip-list file as the last record left it, so that a file changed by
// anyone else is not written at its tail. Runs record from one thread at a
// time; the lock only keeps the two fields together.
struct LastRecord {
  std::mutex mutex;
  std::u16string file;
  LONGLONG size = -1;
};
LastRecord& TheLastRecord() {
  static LastRecord last;
  return last;
}

// The size of the file when its last section is `SkipPath` and its last
// line "count=<count>", so that the next record may go to its tail; else -1.
LONGLONG SizeWhenCountIsLast(const std::u16string& file, int count) {
  HANDLE h = CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                         nullptr);
  if (h == INVALID_HANDLE_VALUE) return -1;
  std::string text;
  char buffer[65536];
  DWORD read = 0;
  while (ReadFile(h, buffer, sizeof buffer, &read, nullptr) && read > 0) text.append(buffer, read);
  CloseHandle(h);
  const size_t header = text.rfind("\n[");
  const std::string_view last = header == std::string::npos ? std::string_view(text) : std::string_view(text).substr(header + 1);
  constexpr std::string_view kHeader = "[SkipPath]\r\n";
  const bool skipPathIsLast = last.size() >= kHeader.size() && win::EqualsNoCase(win::Utf8ToUtf16(last.substr(0, kHeader.size())),
                                                                                  u"[SkipPath]\r\n");
  if (!skipPathIsLast || !EndsWith(text, win::Format("\r\ncount=%d\r\n", count))) return -1;
  return static_cast<LONGLONG>(text.size());
}

// Writes "<count>=<path>" and "count=<count>" over the last line, which must
// be "count=<count - 1>" of a file left so by the last record (or into an
// empty file, after the section line). False when the file is not in that
// form; the caller then uses the profile functions.
bool AppendAtTail(const std::u16string& file, int count, const std::string& path8, LastRecord& last) {
  HANDLE h = CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                         nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  const std::string entry = win::Format("%d=", count) + path8 + win::Format("\r\ncount=%d\r\n", count);
  LARGE_INTEGER size{};
  bool done = false;
  if (GetFileSizeEx(h, &size)) {
    std::string text;
    LONGLONG writeAt = -1;
    if (size.QuadPart == 0) {
      text = "[SkipPath]\r\n" + entry;
      writeAt = 0;
    } else if (size.QuadPart == last.size && file == last.file) {
      char tail[48];
      const LONGLONG tailSize = size.QuadPart < static_cast<LONGLONG>(sizeof tail) ? size.QuadPart : sizeof tail;
      LARGE_INTEGER at{};
      at.QuadPart = size.QuadPart - tailSize;
      DWORD read = 0;
      const std::string lastLine = win::Format("\r\ncount=%d\r\n", count - 1);
      if (SetFilePointerEx(h, at, nullptr, FILE_BEGIN) && ReadFile(h, tail, static_cast<DWORD>(tailSize), &read, nullptr) &&
          read == tailSize && EndsWith(std::string_view(tail, read), lastLine)) {
        text = entry;
        writeAt = size.QuadPart - static_cast<LONGLONG>(lastLine.size()) + 2;
      }
    }
    if (writeAt >= 0) {
      LARGE_INTEGER at{};
      at.QuadPart = writeAt;
      DWORD written = 0;
      done = SetFilePointerEx(h, at, nullptr, FILE_BEGIN) &&
             WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) && written == text.size();
      if (done) {
        last.file = file;
        last.size = writeAt + static_cast<LONGLONG>(text.size());
      }
    }
  }
  CloseHandle(h);
  return done;
}

}  // namespace

bool MatchesSkipList(std::u16string_view path, SkipColumn column) {
  // Every entry's first text begins with '\', so only the places of '\' in
  // the path need a look.
  for (size_t at = path.find(u'\\'); at != std::u16string_view::npos && at + 1 < path.size();
       at = path.find(u'\\', at + 1)) {
    for (const SkipEntry& entry : kSkipList) {
      const char16_t* text = TextOf(entry, column);
      // Most places fail at the letter after '\': a cheap look first.
      if (text[1] != path[at + 1] || !MatchesComponentsAt(path, at, text)) continue;
      if (entry.alsoNeeded == nullptr || path.find(entry.alsoNeeded) != std::u16string_view::npos) return true;
    }
  }
  return false;
}

int IsSkippedPath(std::u16string_view path) { return MatchesSkipList(path, SkipColumn::File) ? 1 : 0; }

void RecordSkippedEntry(MainState& state, const std::u16string& path) {
  const int count = ++state.run.skipCount;
  const std::u16string file = SkipListPath(state.config);
  bool usedDefault = false;
  const std::string path8 = win::Utf16ToCodePage(CP_ACP, OneLine(path), &usedDefault);
  LastRecord& last = TheLastRecord();
  std::lock_guard<std::mutex> lock(last.mutex);
  if (!usedDefault && AppendAtTail(file, count, path8, last)) {
    return;
  }

  // The profile functions keep a new key at the end of its section; `count`
  // is taken out and put back so that it stays the last line.
  const IniFile ini(file);
  ini.DeleteKey(u"SkipPath", u"count");
  ini.Write(u"SkipPath", win::Format(u"%d", count).c_str(), path);
  ini.Write(u"SkipPath", u"count", win::Format(u"%d", count));
  last.file = file;
  last.size = SizeWhenCountIsLast(file, count);
}

}  // namespace app
