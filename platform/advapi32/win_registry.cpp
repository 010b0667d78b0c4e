#include "platform/advapi32/win_registry.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "platform/kernel32/last_error.h"
#include "platform/kernel32/locked_file.h"
#include "platform/kernel32/paths.h"
#include "platform/advapi32/registry_hive.h"
#include "platform/kernel32/win_text.h"

namespace win {
namespace {

using registry::Hive;
using registry::Value;

constexpr ULONG_PTR kPredefinedBase = 0x80000000u;
const char* const kHiveFiles[] = {"HKEY_CLASSES_ROOT.reg", "HKEY_CURRENT_USER.reg", "HKEY_LOCAL_MACHINE.reg",
                                  "HKEY_USERS.reg"};
constexpr ULONG_PTR kHiveCount = sizeof kHiveFiles / sizeof kHiveFiles[0];

struct OpenKey {
  size_t hive;
  std::u16string path;
  REGSAM access;
};

struct KeyTable {
  std::mutex mutex;
  std::unordered_map<ULONG_PTR, OpenKey> keys;
  ULONG_PTR next = 0x1000;
};

KeyTable& Keys() {
  static KeyTable table;
  return table;
}

std::optional<OpenKey> Resolve(HKEY hKey) {
  const auto bits = reinterpret_cast<ULONG_PTR>(hKey);
  if (bits >= kPredefinedBase && bits < kPredefinedBase + kHiveCount)
    return OpenKey{bits - kPredefinedBase, u"", KEY_ALL_ACCESS};
  KeyTable& table = Keys();
  std::lock_guard lock(table.mutex);
  const auto it = table.keys.find(bits);
  if (it == table.keys.end()) return std::nullopt;
  return it->second;
}

// Generic and maximum rights as the key rights they stand for.
REGSAM KeyRights(REGSAM sam) {
  constexpr REGSAM kMaximumAllowed = 0x02000000, kGenericAll = 0x10000000, kGenericWrite = 0x40000000,
                   kGenericRead = 0x80000000;
  if (sam & (kMaximumAllowed | kGenericAll)) sam |= KEY_ALL_ACCESS;
  if (sam & kGenericRead) sam |= KEY_READ;
  if (sam & kGenericWrite) sam |= KEY_WRITE;
  return sam;
}

HKEY Register(OpenKey key) {
  key.access = KeyRights(key.access);
  KeyTable& table = Keys();
  std::lock_guard lock(table.mutex);
  const ULONG_PTR bits = table.next;
  table.next += 4;
  table.keys.emplace(bits, std::move(key));
  return reinterpret_cast<HKEY>(bits);
}

std::filesystem::path HivePath(size_t hive) { return RootFolder() / "registry" / kHiveFiles[hive]; }

LSTATUS FromErrno(int err) { return static_cast<LSTATUS>(ErrorFromErrno(err)); }

// Runs `use` on the hive as it is on disk now (empty when there is no file).
template <class F>
LSTATUS ReadHive(size_t hive, F use) {
  LockedFile file;
  std::string text;
  if (!file.Open(HivePath(hive).string(), O_RDONLY, LOCK_SH)) {
    if (errno != ENOENT) return FromErrno(errno);
  } else if (!file.ReadAll(text)) {
    return FromErrno(errno);
  }
  Hive parsed = Hive::Parse(text);
  return use(parsed);
}

// Runs `change` on the hive under the exclusive lock and writes the hive back
// when it reports a change.
template <class F>
LSTATUS ChangeHive(size_t hive, F change) {
  const auto path = HivePath(hive);
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  LockedFile file;
  std::string text;
  if (!file.Open(path.string(), O_RDWR | O_CREAT, LOCK_EX) || !file.ReadAll(text)) return FromErrno(errno);
  Hive parsed = Hive::Parse(text);
  bool changed = false;
  const LSTATUS status = change(parsed, changed);
  if (status == ERROR_SUCCESS && changed && !file.ReplaceContents(parsed.Serialize())) return FromErrno(errno);
  return status;
}

LSTATUS OpenKeyW(HKEY hKey, std::u16string_view subKey, REGSAM samDesired, PHKEY phkResult) {
  if (!phkResult) return ERROR_INVALID_PARAMETER;
  *phkResult = nullptr;
  const auto base = Resolve(hKey);
  if (!base) return ERROR_INVALID_HANDLE;
  const std::u16string path = registry::JoinKeyPath(base->path, subKey);
  const LSTATUS status =
      ReadHive(base->hive, [&](Hive& h) -> LSTATUS { return h.Find(path) ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND; });
  if (status == ERROR_SUCCESS) *phkResult = Register(OpenKey{base->hive, path, samDesired});
  return status;
}

LSTATUS CreateKeyW(HKEY hKey, std::u16string_view subKey, REGSAM samDesired, PHKEY phkResult,
                   LPDWORD lpdwDisposition) {
  if (!phkResult) return ERROR_INVALID_PARAMETER;
  *phkResult = nullptr;
  const auto base = Resolve(hKey);
  if (!base) return ERROR_INVALID_HANDLE;
  const std::u16string path = registry::JoinKeyPath(base->path, subKey);
  bool created = false;
  const LSTATUS status = ChangeHive(base->hive, [&](Hive& h, bool& changed) -> LSTATUS {
    if (h.Find(path)) return ERROR_SUCCESS;
    if (!(base->access & KEY_CREATE_SUB_KEY)) return ERROR_ACCESS_DENIED;
    h.Create(path, &created);
    changed = created;
    return ERROR_SUCCESS;
  });
  if (status != ERROR_SUCCESS) return status;
  *phkResult = Register(OpenKey{base->hive, path, samDesired});
  if (lpdwDisposition) *lpdwDisposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
  return ERROR_SUCCESS;
}

LSTATUS LookupValue(HKEY hKey, std::u16string_view name, Value& out) {
  const auto key = Resolve(hKey);
  if (!key) return ERROR_INVALID_HANDLE;
  if (!(key->access & KEY_QUERY_VALUE)) return ERROR_ACCESS_DENIED;
  return ReadHive(key->hive, [&](Hive& h) -> LSTATUS {
    registry::Key* k = h.Find(key->path);
    if (!k) return ERROR_KEY_DELETED;
    const Value* v = Hive::FindValue(*k, name);
    if (!v) return ERROR_FILE_NOT_FOUND;
    out = *v;
    return ERROR_SUCCESS;
  });
}

bool IsText(DWORD type) { return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ; }

// Text whose size leaves out the NUL that follows it in memory is stored
// with that NUL, as Windows does (it reads the unit after the data).
DWORD WithFollowingNul(DWORD type, const BYTE* data, DWORD size, DWORD unit) {
  if (!IsText(type) || !data || size < unit) return size;
  const DWORD last = (size / unit - 1) * unit;
  auto zero = [&](DWORD at) { return data[at] == 0 && (unit == 1 || data[at + 1] == 0); };
  return !zero(last) && zero(last + unit) ? size + unit : size;
}

// `unit`: the size of a character of the text, 2 (W) or 1 (A).
LSTATUS CopyValueOut(const Value& v, LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData, DWORD unit) {
  if (lpType) *lpType = v.type;
  const auto size = static_cast<DWORD>(v.data.size());
  if (!lpData) {
    if (lpcbData) *lpcbData = size;
    return ERROR_SUCCESS;
  }
  if (*lpcbData < size) {
    *lpcbData = size;
    return ERROR_MORE_DATA;
  }
  if (size) std::memcpy(lpData, v.data.data(), size);
  // Text stored without its NUL gets one where the buffer has room for it
  // (not counted in the size).
  const bool endsInNul = size >= unit && v.data[size - 1] == 0 && v.data[size - unit] == 0;
  if (IsText(v.type) && size > 0 && !endsInNul && *lpcbData >= size + unit) std::memset(lpData + size, 0, unit);
  *lpcbData = size;
  return ERROR_SUCCESS;
}

LSTATUS SetValue(HKEY hKey, std::u16string_view name, DWORD type, std::string data) {
  const auto key = Resolve(hKey);
  if (!key) return ERROR_INVALID_HANDLE;
  if (!(key->access & KEY_SET_VALUE)) return ERROR_ACCESS_DENIED;
  return ChangeHive(key->hive, [&](Hive& h, bool& changed) -> LSTATUS {
    registry::Key* k = h.Find(key->path);
    if (!k) return ERROR_KEY_DELETED;
    if (Value* v = Hive::FindValue(*k, name)) {
      changed = v->type != type || v->data != data;
      v->type = type;
      v->data = std::move(data);
    } else {
      k->values.push_back(Value{std::u16string(name), type, std::move(data)});
      changed = true;
    }
    return ERROR_SUCCESS;
  });
}

std::u16string UnitsOf(const std::string& bytes) {
  std::u16string units;
  for (size_t i = 0; i + 1 < bytes.size(); i += 2)
    units += static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) | (static_cast<unsigned char>(bytes[i + 1]) << 8));
  return units;
}

std::string BytesOf(std::u16string_view units) {
  std::string bytes;
  for (const char16_t c : units) {
    bytes += static_cast<char>(c & 0xFF);
    bytes += static_cast<char>(c >> 8);
  }
  return bytes;
}

std::u16string FromAnsi(LPCSTR s) { return s ? CodePageToUtf16(CP_ACP, s) : std::u16string(); }

}  // namespace
}  // namespace win

LSTATUS RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD, REGSAM samDesired, PHKEY phkResult) {
  return win::OpenKeyW(hKey, win::View(lpSubKey), samDesired, phkResult);
}

LSTATUS RegOpenKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD, REGSAM samDesired, PHKEY phkResult) {
  return win::OpenKeyW(hKey, win::FromAnsi(lpSubKey), samDesired, phkResult);
}

LSTATUS RegCreateKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD, LPWSTR, DWORD, REGSAM samDesired, LPSECURITY_ATTRIBUTES,
                        PHKEY phkResult, LPDWORD lpdwDisposition) {
  if (!lpSubKey) return ERROR_INVALID_PARAMETER;
  return win::CreateKeyW(hKey, win::View(lpSubKey), samDesired, phkResult, lpdwDisposition);
}

LSTATUS RegCreateKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD, LPSTR, DWORD, REGSAM samDesired, LPSECURITY_ATTRIBUTES,
                        PHKEY phkResult, LPDWORD lpdwDisposition) {
  if (!lpSubKey) return ERROR_INVALID_PARAMETER;
  return win::CreateKeyW(hKey, win::FromAnsi(lpSubKey), samDesired, phkResult, lpdwDisposition);
}

LSTATUS RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, LPDWORD, LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData) {
  if (lpData && !lpcbData) return ERROR_INVALID_PARAMETER;
  win::registry::Value v;
  const LSTATUS status = win::LookupValue(hKey, win::View(lpValueName), v);
  if (status != ERROR_SUCCESS) return status;
  return win::CopyValueOut(v, lpType, lpData, lpcbData, 2);
}

LSTATUS RegQueryValueExA(HKEY hKey, LPCSTR lpValueName, LPDWORD, LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData) {
  if (lpData && !lpcbData) return ERROR_INVALID_PARAMETER;
  win::registry::Value v;
  const LSTATUS status = win::LookupValue(hKey, win::FromAnsi(lpValueName), v);
  if (status != ERROR_SUCCESS) return status;
  const bool text = win::IsText(v.type);
  if (text) v.data = win::Utf16ToCodePage(CP_ACP, win::UnitsOf(v.data));
  return win::CopyValueOut(v, lpType, lpData, lpcbData, text ? 1 : 2);
}

LSTATUS RegSetValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD, DWORD dwType, const BYTE* lpData, DWORD cbData) {
  if (!lpData && cbData) return ERROR_INVALID_PARAMETER;
  cbData = win::WithFollowingNul(dwType, lpData, cbData, 2);
  std::string data(reinterpret_cast<const char*>(lpData), lpData ? cbData : 0);
  return win::SetValue(hKey, win::View(lpValueName), dwType, std::move(data));
}

LSTATUS RegSetValueExA(HKEY hKey, LPCSTR lpValueName, DWORD, DWORD dwType, const BYTE* lpData, DWORD cbData) {
  if (!lpData && cbData) return ERROR_INVALID_PARAMETER;
  cbData = win::WithFollowingNul(dwType, lpData, cbData, 1);
  std::string data(reinterpret_cast<const char*>(lpData), lpData ? cbData : 0);
  if (win::IsText(dwType)) data = win::BytesOf(win::CodePageToUtf16(CP_ACP, data));
  return win::SetValue(hKey, win::FromAnsi(lpValueName), dwType, std::move(data));
}

LSTATUS RegEnumValueA(HKEY hKey, DWORD dwIndex, LPSTR lpValueName, LPDWORD lpcchValueName, LPDWORD lpReserved,
                      LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData) {
  if (!lpValueName || !lpcchValueName || lpReserved || (lpData && !lpcbData)) return ERROR_INVALID_PARAMETER;
  const auto key = win::Resolve(hKey);
  if (!key) return ERROR_INVALID_HANDLE;
  if (!(key->access & KEY_QUERY_VALUE)) return ERROR_ACCESS_DENIED;
  win::registry::Value v;
  const LSTATUS status = win::ReadHive(key->hive, [&](win::registry::Hive& h) -> LSTATUS {
    win::registry::Key* k = h.Find(key->path);
    if (!k) return ERROR_KEY_DELETED;
    if (dwIndex >= k->values.size()) return ERROR_NO_MORE_ITEMS;
    v = k->values[dwIndex];
    return ERROR_SUCCESS;
  });
  if (status != ERROR_SUCCESS) return status;
  const std::string name = win::Utf16ToCodePage(CP_ACP, v.name);
  if (name.size() >= *lpcchValueName) return ERROR_MORE_DATA;
  const bool text = win::IsText(v.type);
  if (text) v.data = win::Utf16ToCodePage(CP_ACP, win::UnitsOf(v.data));
  if (!lpData && !lpcbData) {
    if (lpType) *lpType = v.type;
  } else {
    DWORD size = lpData ? *lpcbData : 0;
    const LSTATUS copied = win::CopyValueOut(v, lpType, lpData, &size, text ? 1 : 2);
    *lpcbData = size;
    if (copied != ERROR_SUCCESS) return copied;
  }
  std::memcpy(lpValueName, name.data(), name.size());
  lpValueName[name.size()] = 0;
  *lpcchValueName = static_cast<DWORD>(name.size());
  return ERROR_SUCCESS;
}

LSTATUS RegEnumKeyExW(HKEY hKey, DWORD dwIndex, LPWSTR lpName, LPDWORD lpcchName, LPDWORD lpReserved,
                      LPWSTR lpClass, LPDWORD lpcchClass, PFILETIME lpftLastWriteTime) {
  if (!lpName || !lpcchName || lpReserved || (lpClass && !lpcchClass)) return ERROR_INVALID_PARAMETER;
  const auto key = win::Resolve(hKey);
  if (!key) return ERROR_INVALID_HANDLE;
  if (!(key->access & KEY_ENUMERATE_SUB_KEYS)) return ERROR_ACCESS_DENIED;
  std::u16string name;
  const LSTATUS status = win::ReadHive(key->hive, [&](win::registry::Hive& h) -> LSTATUS {
    if (!h.Find(key->path)) return ERROR_KEY_DELETED;
    const std::vector<std::u16string> names = h.Subkeys(key->path);
    if (dwIndex >= names.size()) return ERROR_NO_MORE_ITEMS;
    name = names[dwIndex];
    return ERROR_SUCCESS;
  });
  if (status != ERROR_SUCCESS) return status;
  if (name.size() >= *lpcchName) return ERROR_MORE_DATA;
  std::memcpy(lpName, name.data(), name.size() * sizeof(char16_t));
  lpName[name.size()] = 0;
  *lpcchName = static_cast<DWORD>(name.size());
  if (lpClass && *lpcchClass) lpClass[0] = 0;
  if (lpcchClass) *lpcchClass = 0;
  if (lpftLastWriteTime) *lpftLastWriteTime = FILETIME{};
  return ERROR_SUCCESS;
}

LSTATUS RegDeleteValueW(HKEY hKey, LPCWSTR lpValueName) {
  const auto key = win::Resolve(hKey);
  if (!key) return ERROR_INVALID_HANDLE;
  if (!(key->access & KEY_SET_VALUE)) return ERROR_ACCESS_DENIED;
  const std::u16string_view name = win::View(lpValueName);
  return win::ChangeHive(key->hive, [&](win::registry::Hive& h, bool& changed) -> LSTATUS {
    win::registry::Key* k = h.Find(key->path);
    if (!k) return ERROR_KEY_DELETED;
    for (auto it = k->values.begin(); it != k->values.end(); ++it) {
      if (win::EqualsNoCase(it->name, name)) {
        k->values.erase(it);
        changed = true;
        return ERROR_SUCCESS;
      }
    }
    return ERROR_FILE_NOT_FOUND;
  });
}

LSTATUS RegDeleteKeyW(HKEY hKey, LPCWSTR lpSubKey) {
  if (!lpSubKey) return ERROR_INVALID_PARAMETER;
  const auto base = win::Resolve(hKey);
  if (!base) return ERROR_INVALID_HANDLE;
  const std::u16string path = win::registry::JoinKeyPath(base->path, win::View(lpSubKey));
  if (path.empty()) return ERROR_ACCESS_DENIED;  // a hive root stays
  return win::ChangeHive(base->hive, [&](win::registry::Hive& h, bool& changed) -> LSTATUS {
    if (!h.Find(path)) return ERROR_FILE_NOT_FOUND;
    if (h.HasSubkeys(path)) return ERROR_ACCESS_DENIED;
    changed = h.Remove(path);
    return ERROR_SUCCESS;
  });
}

LSTATUS RegCloseKey(HKEY hKey) {
  const auto bits = reinterpret_cast<ULONG_PTR>(hKey);
  if (bits >= win::kPredefinedBase && bits < win::kPredefinedBase + win::kHiveCount) return ERROR_SUCCESS;
  win::KeyTable& table = win::Keys();
  std::lock_guard lock(table.mutex);
  return table.keys.erase(bits) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}
