#include "app/program_log.h"

#include <algorithm>
#include <string>

#include "platform/kernel32/win_files.h"
#include "platform/kernel32/win_sync.h"
#include "platform/kernel32/win_text.h"
#include "platform/kernel32/win_time.h"

namespace app {
namespace {

constexpr const WCHAR* kLogPath = u"C:\\kv\\qvarcbkp.log";
constexpr std::u16string_view kSkipLine = u"Log size is more then 1024, so skip.";
constexpr size_t kMaxLineBytes = 1499;

// The run time's default locale passes codes up to 255 through unchanged;
// anything above cannot be written in 8 bits and becomes '?'.
std::string ToLogBytes(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char16_t c : text) out += c <= 0xFF ? static_cast<char>(c) : '?';
  return out;
}

// Text mode: every line feed goes to the file as CR LF.
std::string ToTextMode(const std::string& s) {
  std::string out;
  out.reserve(s.size() + 8);
  for (char c : s) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

}  // namespace

std::u16string OneLine(std::u16string_view text) {
  std::u16string out;
  out.reserve(text.size());
  for (char16_t c : text) {
    if (c == u'\r') {
      out += u"%0D";
    } else if (c == u'\n') {
      out += u"%0A";
    } else {
      out += c;
    }
  }
  return out;
}

void WriteProgramLog(std::u16string_view text) {
  // The text is a C string: it ends at its first NUL, as "%S" reads it.
  text = text.substr(0, text.find(u'\0'));
  const size_t opening = std::min(text.find_first_not_of(u"\r\n"), text.size());
  std::u16string oneLine(text.substr(0, opening));
  oneLine += OneLine(text.substr(opening));
  text = oneLine;
  if (text.size() > kProgramLogMaxText) text = kSkipLine;

  // Copies that start together all write here; an open that fails while
  // another is making the file is tried again a few times.
  HANDLE file = INVALID_HANDLE_VALUE;
  for (int attempt = 0; attempt < 5 && file == INVALID_HANDLE_VALUE; ++attempt) {
    if (attempt) Sleep(10);
    file = CreateFileW(kLogPath, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
  }
  if (file == INVALID_HANDLE_VALUE) return;

  SYSTEMTIME now;
  GetLocalTime(&now);
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "%02d-%02d-%04d %02d:%02d:%02d : ", now.wDay, now.wMonth, now.wYear, now.wHour,
                now.wMinute, now.wSecond);
  std::string line = stamp + ToLogBytes(text) + " \n";
  if (line.size() > kMaxLineBytes) line.resize(kMaxLineBytes);
  const std::string bytes = ToTextMode(line);

  DWORD written = 0;
  WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  CloseHandle(file);
}

void RotateProgramLog() {
  // Only an existing log is measured: creating it here, while another copy
  // creates it to say why it ends, could make two files of one name.
  HANDLE file = CreateFileW(kLogPath, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  LARGE_INTEGER size{};
  const BOOL haveSize = GetFileSizeEx(file, &size);
  CloseHandle(file);
  if (haveSize && static_cast<ULONGLONG>(size.QuadPart) >= kProgramLogRotateSize) {
    DeleteFileW(kLogPath);
    WriteProgramLog(u"Log file Deleted. [size is > 5 MB]");
  }
}

}  // namespace app
