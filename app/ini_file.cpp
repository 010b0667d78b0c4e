#include "app/ini_file.h"

#include <vector>

#include "platform/win_profile.h"

namespace app {

std::u16string IniFile::ReadString(const WCHAR* section, const WCHAR* key, const WCHAR* def, DWORD maxChars) const {
  std::vector<WCHAR> buffer(maxChars ? maxChars : 1, 0);
  const DWORD got = GetPrivateProfileStringW(section, key, def, buffer.data(), maxChars, path_.c_str());
  return std::u16string(buffer.data(), got);
}

bool IniFile::ReadWholeString(const WCHAR* section, const WCHAR* key, const WCHAR* def, DWORD maxChars,
                              std::u16string& value) const {
  // Read with room to spare: a value that fills the caller's limit exactly
  // cannot be told from one that was cut.
  constexpr DWORD kProbe = 65536;
  value = ReadString(section, key, def, kProbe);
  return value.size() < maxChars;
}

int IniFile::ReadInt(const WCHAR* section, const WCHAR* key, int def) const {
  return static_cast<int>(GetPrivateProfileIntW(section, key, def, path_.c_str()));
}

bool IniFile::Write(const WCHAR* section, const WCHAR* key, std::u16string_view value) const {
  const std::u16string v(value);
  return WritePrivateProfileStringW(section, key, v.c_str(), path_.c_str()) != FALSE;
}

bool IniFile::DeleteKey(const WCHAR* section, const WCHAR* key) const {
  return WritePrivateProfileStringW(section, key, nullptr, path_.c_str()) != FALSE;
}

bool IniFile::WriteSection(const WCHAR* section,
                           std::initializer_list<std::pair<std::u16string_view, std::u16string_view>> entries) const {
  std::u16string list;
  for (const auto& [key, value] : entries) {
    list += key;
    list += u'=';
    list += value;
    list += u'\0';
  }
  list += u'\0';
  return WritePrivateProfileSectionW(section, list.c_str(), path_.c_str()) != FALSE;
}

}  // namespace app
