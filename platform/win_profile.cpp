#include "platform/win_profile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/last_error.h"
#include "platform/locked_file.h"
#include "platform/paths.h"
#include "platform/profile_text.h"
#include "platform/win_text.h"

namespace win {
namespace {

using profile::ProfileText;

// A name without a folder is a file of the Windows folder, as on Windows.
bool InWindowsFolder(std::u16string_view name) { return name.find_first_of(u"\\/:") == std::u16string_view::npos; }

std::u16string ProfilePath(std::u16string_view name) {
  if (!InWindowsFolder(name)) return std::u16string(name);
  std::u16string path = u"C:\\Windows\\";
  path += name;
  return path;
}

bool IsUtf16(const std::string& bytes) {
  return bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF && static_cast<unsigned char>(bytes[1]) == 0xFE;
}

std::u16string Decode(const std::string& bytes) {
  if (!IsUtf16(bytes)) return CodePageToUtf16(CP_ACP, bytes);
  std::u16string text;
  text.reserve(bytes.size() / 2);
  for (size_t i = 2; i + 1 < bytes.size(); i += 2)
    text += static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) | (static_cast<unsigned char>(bytes[i + 1]) << 8));
  return text;
}

std::string Encode(const std::u16string& text, bool utf16) {
  if (!utf16) return Utf16ToCodePage(CP_ACP, text);
  std::string bytes = "\xFF\xFE";
  bytes.reserve(2 + 2 * text.size());
  for (const char16_t c : text) {
    bytes += static_cast<char>(c & 0xFF);
    bytes += static_cast<char>(c >> 8);
  }
  return bytes;
}

// A test's fault for opening the file, or for reading or writing it.
DWORD InjectedFault(std::u16string_view path, std::string_view operation) {
  if (const DWORD fault = FaultFor(path, "open")) return fault;
  return FaultFor(path, operation);
}

// Reads and parses the file; nullopt (last error set) when it cannot be read.
std::optional<ProfileText> Load(std::u16string_view fileName) {
  const std::u16string path = ProfilePath(fileName);
  if (const DWORD fault = InjectedFault(path, "read")) {
    SetLastError(fault);
    return std::nullopt;
  }
  const auto host = MapToHost(path);
  if (!host) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return std::nullopt;
  }
  LockedFile file;
  std::string bytes;
  if (!file.Open(host->string(), O_RDONLY, LOCK_SH) || !file.ReadAll(bytes)) {
    SetLastError(ErrorFromErrno(errno));
    return std::nullopt;
  }
  return ProfileText::Parse(Decode(bytes));
}

std::u16string_view TrimTrailingBlanks(std::u16string_view s) {
  while (!s.empty() && (s.back() == u' ' || s.back() == u'\t')) s.remove_suffix(1);
  return s;
}

// What a read answers before it is copied into the caller's buffer.
struct ReadAnswer {
  bool isList = false;
  std::u16string value;
  std::vector<std::u16string> items;
};

ReadAnswer ReadString(LPCWSTR section, LPCWSTR key, LPCWSTR defaultValue, LPCWSTR fileName) {
  ReadAnswer answer;
  answer.isList = !section || !key;
  const auto text = Load(View(fileName));
  if (answer.isList) {
    if (text) {
      if (!section) {
        answer.items = text->SectionNames();
      } else if (auto keys = text->Keys(View(section))) {
        answer.items = std::move(*keys);
      }
      SetLastError(ERROR_SUCCESS);
    }
    return answer;
  }
  std::optional<std::u16string> value;
  if (text) value = text->Value(View(section), View(key));
  if (value) {
    answer.value = std::move(*value);
    SetLastError(ERROR_SUCCESS);
  } else {
    answer.value = std::u16string(TrimTrailingBlanks(View(defaultValue)));
    if (text) SetLastError(ERROR_FILE_NOT_FOUND);  // else the reason the file could not be read
  }
  return answer;
}

template <class CharT>
DWORD CopyValue(const std::basic_string<CharT>& value, CharT* buffer, DWORD size) {
  if (!buffer || size == 0) return 0;
  const size_t n = std::min<size_t>(value.size(), size - 1);
  std::copy(value.begin(), value.begin() + static_cast<std::ptrdiff_t>(n), buffer);
  buffer[n] = 0;
  return static_cast<DWORD>(n);
}

// The double-NUL list form; a list that does not fit is cut and still ends
// with two NULs, and the result is then nSize - 2.
template <class CharT>
DWORD CopyList(const std::vector<std::basic_string<CharT>>& items, CharT* buffer, DWORD size) {
  if (!buffer || size == 0) return 0;
  std::basic_string<CharT> all;
  for (const auto& item : items) {
    all += item;
    all += CharT(0);
  }
  if (all.size() + 1 <= size) {
    std::copy(all.begin(), all.end(), buffer);
    buffer[all.size()] = 0;
    if (all.empty() && size >= 2) buffer[1] = 0;
    return static_cast<DWORD>(all.empty() ? 0 : all.size());
  }
  if (size < 2) {
    buffer[0] = 0;
    return 0;
  }
  std::copy(all.begin(), all.begin() + (size - 2), buffer);
  buffer[size - 2] = 0;
  buffer[size - 1] = 0;
  return size - 2;
}

UINT ParseProfileInt(std::u16string_view value, INT defaultValue) {
  if (value.empty()) return static_cast<UINT>(defaultValue);
  size_t i = 0;
  bool negative = false;
  if (value[0] == u'-' || value[0] == u'+') {
    negative = value[0] == u'-';
    ++i;
  }
  // Wraps modulo 2^32, as an unsigned result does.
  UINT number = 0;
  for (; i < value.size() && value[i] >= u'0' && value[i] <= u'9'; ++i) number = number * 10 + (value[i] - u'0');
  return negative ? 0u - number : number;
}

std::u16string FromAnsi(LPCSTR s) { return CodePageToUtf16(CP_ACP, s ? std::string_view(s) : std::string_view()); }

// Nullable 8-bit argument as a UTF-16 string kept alive by `storage`.
LPCWSTR Widened(LPCSTR s, std::u16string& storage) {
  if (!s) return nullptr;
  storage = FromAnsi(s);
  return storage.c_str();
}

}  // namespace
}  // namespace win

DWORD GetPrivateProfileStringW(LPCWSTR lpAppName, LPCWSTR lpKeyName, LPCWSTR lpDefault, LPWSTR lpReturnedString,
                               DWORD nSize, LPCWSTR lpFileName) {
  const auto answer = win::ReadString(lpAppName, lpKeyName, lpDefault, lpFileName);
  if (answer.isList) return win::CopyList(answer.items, lpReturnedString, nSize);
  return win::CopyValue(answer.value, lpReturnedString, nSize);
}

DWORD GetPrivateProfileStringA(LPCSTR lpAppName, LPCSTR lpKeyName, LPCSTR lpDefault, LPSTR lpReturnedString,
                               DWORD nSize, LPCSTR lpFileName) {
  std::u16string section, key, defaultValue, fileName;
  const auto answer = win::ReadString(win::Widened(lpAppName, section), win::Widened(lpKeyName, key),
                                      win::Widened(lpDefault, defaultValue), win::Widened(lpFileName, fileName));
  if (answer.isList) {
    std::vector<std::string> items;
    for (const auto& item : answer.items) items.push_back(win::Utf16ToCodePage(CP_ACP, item));
    return win::CopyList(items, lpReturnedString, nSize);
  }
  return win::CopyValue(win::Utf16ToCodePage(CP_ACP, answer.value), lpReturnedString, nSize);
}

UINT GetPrivateProfileIntW(LPCWSTR lpAppName, LPCWSTR lpKeyName, INT nDefault, LPCWSTR lpFileName) {
  if (!lpAppName || !lpKeyName) return static_cast<UINT>(nDefault);
  const auto answer = win::ReadString(lpAppName, lpKeyName, u"", lpFileName);
  return win::ParseProfileInt(answer.value, nDefault);
}

UINT GetPrivateProfileIntA(LPCSTR lpAppName, LPCSTR lpKeyName, INT nDefault, LPCSTR lpFileName) {
  std::u16string section, key, fileName;
  return GetPrivateProfileIntW(win::Widened(lpAppName, section), win::Widened(lpKeyName, key), nDefault,
                               win::Widened(lpFileName, fileName));
}

namespace win {
namespace {

// Reads, edits and rewrites the file in one locked step; `edit` returns
// whether the text changed. A deleting edit does not create the file.
template <class Edit>
BOOL EditProfile(LPCWSTR lpFileName, bool deleting, Edit edit) {
  const std::u16string path = ProfilePath(View(lpFileName));
  if (const DWORD fault = InjectedFault(path, "write")) return Fail(fault);
  const auto host = MapToHost(path);
  if (!host) return Fail(ERROR_PATH_NOT_FOUND);

  // The Windows folder always exists on Windows.
  if (!deleting && InWindowsFolder(View(lpFileName))) {
    std::error_code ec;
    std::filesystem::create_directories(host->parent_path(), ec);
  }
  LockedFile file;
  if (!file.Open(host->string(), O_RDWR | (deleting ? 0 : O_CREAT), LOCK_EX)) {
    if (errno == ENOENT && deleting) return TRUE;  // nothing to delete
    // Creating fails with ENOENT only when the folder is missing.
    if (errno == ENOENT) return Fail(ERROR_PATH_NOT_FOUND);
    return FailFromErrno(errno);
  }
  struct stat st {};
  if (::fstat(file.fd(), &st) != 0) return FailFromErrno(errno);
  // The read-only attribute is the owner-write bit; root would ignore it.
  if (!(st.st_mode & S_IWUSR)) return Fail(ERROR_ACCESS_DENIED);

  std::string bytes;
  if (!file.ReadAll(bytes)) return FailFromErrno(errno);
  const bool utf16 = IsUtf16(bytes);
  auto text = profile::ProfileText::Parse(Decode(bytes));
  if (edit(text) && !file.ReplaceContents(Encode(text.Serialize(), utf16))) return FailFromErrno(errno);
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

}  // namespace
}  // namespace win

BOOL WritePrivateProfileStringW(LPCWSTR lpAppName, LPCWSTR lpKeyName, LPCWSTR lpString, LPCWSTR lpFileName) {
  if (!lpAppName) {
    // All three null asks Windows to flush its cache; there is none here.
    if (!lpKeyName && !lpString) return TRUE;
    return win::Fail(ERROR_INVALID_PARAMETER);
  }
  if (!lpFileName) return win::Fail(ERROR_INVALID_PARAMETER);
  const bool deleting = !lpKeyName || !lpString;
  return win::EditProfile(lpFileName, deleting, [&](win::profile::ProfileText& text) {
    if (!lpKeyName) return text.DeleteSection(win::View(lpAppName));
    if (!lpString) return text.DeleteKey(win::View(lpAppName), win::View(lpKeyName));
    return text.SetValue(win::View(lpAppName), win::View(lpKeyName), win::View(lpString));
  });
}

BOOL WritePrivateProfileSectionW(LPCWSTR lpAppName, LPCWSTR lpString, LPCWSTR lpFileName) {
  if (!lpAppName || !lpFileName) return win::Fail(ERROR_INVALID_PARAMETER);
  std::vector<std::u16string> entries;
  for (const WCHAR* p = lpString; p && *p; p += entries.back().size() + 1) entries.emplace_back(win::View(p));
  return win::EditProfile(lpFileName, entries.empty(),
                          [&](win::profile::ProfileText& text) {
    // Emptying a section that is not there changes nothing.
    if (entries.empty() && !text.Keys(win::View(lpAppName))) return false;
    return text.ReplaceSection(win::View(lpAppName), entries);
  });
}

BOOL WritePrivateProfileStringA(LPCSTR lpAppName, LPCSTR lpKeyName, LPCSTR lpString, LPCSTR lpFileName) {
  std::u16string section, key, value, fileName;
  return WritePrivateProfileStringW(win::Widened(lpAppName, section), win::Widened(lpKeyName, key),
                                    win::Widened(lpString, value), win::Widened(lpFileName, fileName));
}

DWORD GetPrivateProfileSectionNamesW(LPWSTR lpszReturnBuffer, DWORD nSize, LPCWSTR lpFileName) {
  return GetPrivateProfileStringW(nullptr, nullptr, nullptr, lpszReturnBuffer, nSize, lpFileName);
}

DWORD GetPrivateProfileSectionW(LPCWSTR lpAppName, LPWSTR lpReturnedString, DWORD nSize, LPCWSTR lpFileName) {
  std::vector<std::u16string> entries;
  if (lpAppName) {
    if (const auto text = win::Load(win::View(lpFileName))) {
      if (auto found = text->Entries(win::View(lpAppName))) entries = std::move(*found);
    }
  }
  return win::CopyList(entries, lpReturnedString, nSize);
}
