#include "app/ini_file.h"

#include <vector>

#include "app/program_log.h"
#include "platform/advapi32/win_profile.h"

namespace app {

std::u16string IniFile::ReadString(const WCHAR* section, const WCHAR* key, const WCHAR* def, DWORD maxChars,
                                  bool* cut) const {
  if (maxChars == 0) maxChars = 1;
  // One unit more tells a value that fills the caller's limit from one that
  // was cut to it.
  const DWORD size = cut ? maxChars + 1 : maxChars;
  std::vector<WCHAR> buffer(size, 0);
  DWORD got = GetPrivateProfileStringW(section, key, def, buffer.data(), size, path_.c_str());
  if (cut) {
    *cut = got >= maxChars;
    if (*cut) got = maxChars - 1;
  }
  return std::u16string(buffer.data(), got);
}

std::u16string IniFile::Key(std::u16string_view key) {
  std::u16string out = OneLine(key);
  for (size_t at = out.find(u'='); at != std::u16string::npos; at = out.find(u'=', at + 3)) out.replace(at, 1, u"%3D");
  return out;
}

namespace {

std::u16string_view TrimBlanks(std::u16string_view s) {
  while (!s.empty() && (s.front() == u' ' || s.front() == u'\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == u' ' || s.back() == u'\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

std::vector<std::pair<std::u16string, std::u16string>> IniFile::ReadSection(const WCHAR* section) const {
  // A list that does not fit comes back cut, two units short of the buffer.
  std::vector<WCHAR> buffer(16384);
  DWORD got = 0;
  for (;;) {
    got = GetPrivateProfileSectionW(section, buffer.data(), static_cast<DWORD>(buffer.size()), path_.c_str());
    if (got + 2 < buffer.size()) break;
    buffer.assign(buffer.size() * 2, 0);
  }
  std::vector<std::pair<std::u16string, std::u16string>> entries;
  for (size_t at = 0; at < got && buffer[at] != 0;) {
    const std::u16string_view entry(buffer.data() + at);
    at += entry.size() + 1;
    const size_t eq = entry.find(u'=');
    if (eq == std::u16string_view::npos) continue;
    std::u16string_view value = TrimBlanks(entry.substr(eq + 1));
    if (value.size() >= 2 && (value.front() == u'"' || value.front() == u'\'') && value.back() == value.front()) {
      value = value.substr(1, value.size() - 2);
    }
    entries.emplace_back(TrimBlanks(entry.substr(0, eq)), value);
  }
  return entries;
}

int IniFile::ReadInt(const WCHAR* section, const WCHAR* key, int def) const {
  return static_cast<int>(GetPrivateProfileIntW(section, key, def, path_.c_str()));
}

bool IniFile::Write(const WCHAR* section, const WCHAR* key, std::u16string_view value) const {
  const std::u16string k = Key(key);
  const std::u16string v = OneLine(value);
  return WritePrivateProfileStringW(section, k.c_str(), v.c_str(), path_.c_str()) != FALSE;
}

bool IniFile::DeleteKey(const WCHAR* section, const WCHAR* key) const {
  return WritePrivateProfileStringW(section, Key(key).c_str(), nullptr, path_.c_str()) != FALSE;
}

bool IniFile::DeleteSection(const WCHAR* section) const {
  return WritePrivateProfileStringW(section, nullptr, nullptr, path_.c_str()) != FALSE;
}

bool IniFile::WriteSection(const WCHAR* section,
                           const std::vector<std::pair<std::u16string_view, std::u16string_view>>& entries) const {
  std::u16string list;
  for (const auto& [key, value] : entries) {
    list += Key(key);
    list += u'=';
    list += OneLine(value);
    list += u'\0';
  }
  list += u'\0';
  return WritePrivateProfileSectionW(section, list.c_str(), path_.c_str()) != FALSE;
}

}  // namespace app
