#include "platform/advapi32/win_profile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/kernel32/last_error.h"
#include "platform/kernel32/locked_file.h"
#include "platform/kernel32/paths.h"
#include "platform/advapi32/profile_text.h"
#include "platform/kernel32/win_files.h"
#include "platform/kernel32/win_text.h"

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
  ResolvedPath r;
  if (ResolvePath(path, r) != 0) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return std::nullopt;
  }
  LockedFile file;
  std::string bytes;
  if (!file.OpenWith([&r] { return OpenInside(r, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY); }, LOCK_SH) ||
      !file.ReadAll(bytes)) {
    SetLastError(errno == EXDEV ? ERROR_ACCESS_DENIED : ErrorFromErrno(errno));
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

// A file that was read sets the last error to 0, whatever the answer; one
// that could not be read leaves its reason.
ReadAnswer ReadString(LPCWSTR section, LPCWSTR key, LPCWSTR defaultValue, LPCWSTR fileName) {
  ReadAnswer answer;
  const auto text = Load(View(fileName));
  if (text) SetLastError(ERROR_SUCCESS);
  if (!section) {
    answer.isList = true;
    if (text) answer.items = text->SectionNames();
    return answer;
  }
  if (!key && text) {
    // A section without keys answers with the default, as a missing one does.
    if (auto keys = text->Keys(View(section)); keys && !keys->empty()) {
      answer.isList = true;
      answer.items = std::move(*keys);
      return answer;
    }
  }
  std::optional<std::u16string> value;
  if (text && key) value = text->Value(View(section), View(key));
  answer.value = value ? std::move(*value) : std::u16string(TrimTrailingBlanks(View(defaultValue)));
  return answer;
}

template <class CharT>
DWORD CopyValue(const std::basic_string<CharT>& value, CharT* buffer, DWORD size) {
  const size_t n = std::min<size_t>(value.size(), size - 1);
  std::copy(value.begin(), value.begin() + static_cast<std::ptrdiff_t>(n), buffer);
  buffer[n] = 0;
  return static_cast<DWORD>(n);
}

enum class ListEnd {
  Names,    // a cut list ends with NULs in the buffer's last two units
  Keys,     // a cut list ends with one NUL after what was copied
  Section,  // as Keys; an empty list is two NULs
};

// The double-NUL list form. Items are copied while more than two units are
// left, each cut to leave those two; the result is the length without the
// final NUL, or nSize - 2 when something did not fit.
template <class CharT>
DWORD CopyList(const std::vector<std::basic_string<CharT>>& items, CharT* buffer, DWORD size, ListEnd end) {
  size_t at = 0;
  size_t left = size;
  bool cut = false;
  for (const auto& item : items) {
    if (left <= 2) {
      cut = true;
      break;
    }
    const size_t n = std::min(item.size(), left - 2);
    cut = n < item.size();
    std::copy(item.begin(), item.begin() + static_cast<std::ptrdiff_t>(n), buffer + at);
    buffer[at + n] = 0;
    at += n + 1;
    left -= n + 1;
    if (cut) break;
  }
  if (cut) {
    if (end == ListEnd::Names && size >= 2) {
      buffer[size - 2] = 0;
      buffer[size - 1] = 0;
    } else {
      buffer[at] = 0;
    }
    return size >= 2 ? size - 2 : 0;
  }
  buffer[at] = 0;
  if (at == 0 && end == ListEnd::Section && size >= 2) buffer[1] = 0;
  // A list that fills the buffer exactly counts one unit less, as on Windows.
  return static_cast<DWORD>(left == 1 ? at - 1 : at);
}

// The leading number of the value: an optional sign, then decimal digits, or
// hexadecimal, octal or binary ones after "0x", "0o" or "0b". Wraps modulo
// 2^32 as an unsigned result does.
UINT ParseProfileInt(std::u16string_view value) {
  size_t i = 0;
  bool negative = false;
  if (i < value.size() && (value[i] == u'-' || value[i] == u'+')) negative = value[i++] == u'-';
  UINT base = 10;
  if (i + 1 < value.size() && value[i] == u'0') {
    const char16_t p = value[i + 1];
    base = p == u'x' ? 16 : p == u'o' ? 8 : p == u'b' ? 2 : 10;
    if (base != 10) i += 2;
  }
  UINT number = 0;
  for (; i < value.size(); ++i) {
    const char16_t c = value[i];
    UINT digit;
    if (c >= u'0' && c <= u'9') {
      digit = c - u'0';
    } else if (c >= u'a' && c <= u'f') {
      digit = c - u'a' + 10;
    } else if (c >= u'A' && c <= u'F') {
      digit = c - u'A' + 10;
    } else {
      break;
    }
    if (digit >= base) break;
    number = number * base + digit;
  }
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
  if (!lpReturnedString || nSize == 0) return 0;
  const auto answer = win::ReadString(lpAppName, lpKeyName, lpDefault, lpFileName);
  if (answer.isList)
    return win::CopyList(answer.items, lpReturnedString, nSize, lpAppName ? win::ListEnd::Keys : win::ListEnd::Names);
  return win::CopyValue(answer.value, lpReturnedString, nSize);
}

DWORD GetPrivateProfileStringA(LPCSTR lpAppName, LPCSTR lpKeyName, LPCSTR lpDefault, LPSTR lpReturnedString,
                               DWORD nSize, LPCSTR lpFileName) {
  if (!lpReturnedString || nSize == 0) return 0;
  std::u16string section, key, defaultValue, fileName;
  const auto answer = win::ReadString(win::Widened(lpAppName, section), win::Widened(lpKeyName, key),
                                      win::Widened(lpDefault, defaultValue), win::Widened(lpFileName, fileName));
  if (answer.isList) {
    std::vector<std::string> items;
    for (const auto& item : answer.items) items.push_back(win::Utf16ToCodePage(CP_ACP, item));
    return win::CopyList(items, lpReturnedString, nSize, lpAppName ? win::ListEnd::Keys : win::ListEnd::Names);
  }
  return win::CopyValue(win::Utf16ToCodePage(CP_ACP, answer.value), lpReturnedString, nSize);
}

UINT GetPrivateProfileIntW(LPCWSTR lpAppName, LPCWSTR lpKeyName, INT nDefault, LPCWSTR lpFileName) {
  const auto answer = win::ReadString(lpAppName, lpKeyName, u"", lpFileName);
  // A null name reads the list it would read as a string; its first name is
  // the number.
  if (answer.isList) return answer.items.empty() ? 0 : win::ParseProfileInt(answer.items.front());
  if (answer.value.empty()) return static_cast<UINT>(nDefault);
  return win::ParseProfileInt(answer.value);
}

UINT GetPrivateProfileIntA(LPCSTR lpAppName, LPCSTR lpKeyName, INT nDefault, LPCSTR lpFileName) {
  std::u16string section, key, fileName;
  return GetPrivateProfileIntW(win::Widened(lpAppName, section), win::Widened(lpKeyName, key), nDefault,
                               win::Widened(lpFileName, fileName));
}

namespace win {
namespace {

// Reads, edits and rewrites the file in one locked step; `edit` returns
// whether the text changed. A missing file is created, also by an edit that
// only deletes, as Windows does.
template <class Edit>
BOOL EditProfile(LPCWSTR lpFileName, Edit edit) {
  const std::u16string path = ProfilePath(View(lpFileName));
  if (const DWORD fault = InjectedFault(path, "write")) return Fail(fault);
  // The Windows folder always exists on Windows.
  if (InWindowsFolder(View(lpFileName))) CreateDirectoryW(u"C:\\Windows", nullptr);
  ResolvedPath r;
  if (ResolvePath(path, r) != 0) return Fail(ERROR_PATH_NOT_FOUND);
  LockedFile file;
  // The file is opened, checked and replaced in its folder, held open; with
  // no folder to hold, the path alone is not trusted.
  std::shared_ptr<const HeldFolder> folder;
  std::string name;
  if (!r.isDevice && !r.isRoot) {
    if (!EntryInside(r, folder, name)) {
      if (errno == ENOENT || errno == ENOTDIR) return Fail(ERROR_PATH_NOT_FOUND);
      if (errno == EXDEV) return Fail(ERROR_ACCESS_DENIED);  // a link that leads out of the drive
      return FailFromErrno(errno);
    }
    r.parent = folder;
    file.InFolder(folder->fd, name);
  }
  const auto open = [&r] { return OpenInside(r, O_RDWR | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0666); };
  if (!file.OpenWith(open, LOCK_EX)) {
    // Creating fails with ENOENT only when the folder is missing.
    if (errno == ENOENT) return Fail(ERROR_PATH_NOT_FOUND);
    if (errno == EXDEV) return Fail(ERROR_ACCESS_DENIED);  // a link that leads out of the drive
    return FailFromErrno(errno);
  }
  // The file may have been replaced since the lookup: only its own stat counts.
  const struct stat& st = file.Stat();
  // The read-only attribute is the owner-write bit; root would ignore it.
  if (!(st.st_mode & S_IWUSR)) return Fail(ERROR_ACCESS_DENIED);

  std::string bytes;
  if (!file.ReadAll(bytes)) return FailFromErrno(errno);
  const bool utf16 = IsUtf16(bytes);
  auto text = profile::ProfileText::Parse(Decode(bytes));
  if (edit(text) && !file.ReplaceContents(Encode(text.Serialize(), utf16), FaultFor(path, "partial-write") != 0)) {
    return FailFromErrno(errno);
  }
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

}  // namespace
}  // namespace win

BOOL WritePrivateProfileStringW(LPCWSTR lpAppName, LPCWSTR lpKeyName, LPCWSTR lpString, LPCWSTR lpFileName) {
  if (!lpAppName) {
    // All three null asks Windows to flush its cache; there is none here.
    if (!lpKeyName && !lpString) return TRUE;
    return win::Fail(ERROR_FILE_NOT_FOUND);
  }
  if (!lpFileName) return win::Fail(ERROR_INVALID_PARAMETER);
  return win::EditProfile(lpFileName, [&](win::profile::ProfileText& text) {
    if (!lpKeyName) return text.DeleteSection(win::View(lpAppName));
    if (!lpString) return text.DeleteKey(win::View(lpAppName), win::View(lpKeyName));
    return text.SetValue(win::View(lpAppName), win::View(lpKeyName), win::View(lpString));
  });
}

BOOL WritePrivateProfileSectionW(LPCWSTR lpAppName, LPCWSTR lpString, LPCWSTR lpFileName) {
  if (!lpAppName || !lpFileName) return win::Fail(ERROR_INVALID_PARAMETER);
  std::vector<std::u16string> entries;
  for (const WCHAR* p = lpString; p && *p; p += entries.back().size() + 1) entries.emplace_back(win::View(p));
  return win::EditProfile(lpFileName, [&](win::profile::ProfileText& text) {
    // A null list deletes the section; an empty one leaves it without keys,
    // and makes none that is missing.
    if (!lpString) return text.DeleteSection(win::View(lpAppName));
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
  if (!lpAppName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (!lpReturnedString || nSize == 0) return 0;
  std::vector<std::u16string> entries;
  if (const auto text = win::Load(win::View(lpFileName))) {
    SetLastError(ERROR_SUCCESS);
    if (auto found = text->Entries(win::View(lpAppName))) entries = std::move(*found);
  }
  return win::CopyList(entries, lpReturnedString, nSize, win::ListEnd::Section);
}
