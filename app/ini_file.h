#pragma once
// Reads and writes of one INI file through the platform's profile functions,
// with the application's buffer sizes spelled out at each call.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/kernel32/win_types.h"

namespace app {

class IniFile {
 public:
  IniFile() = default;
  explicit IniFile(std::u16string path) : path_(std::move(path)) {}

  const std::u16string& path() const { return path_; }

  // The value, or `def`; at most `maxChars` - 1 characters, as the platform
  // function fills a buffer of `maxChars`. With `cut`, also says whether the
  // stored value was longer than that.
  std::u16string ReadString(const WCHAR* section, const WCHAR* key, const WCHAR* def, DWORD maxChars = 1024,
                            bool* cut = nullptr) const;
  // The section's keys and values in file order (blanks around both and one
  // pair of surrounding quotes removed, as a read of one key gives them);
  // empty when the file or the section is missing. One read of the file.
  std::vector<std::pair<std::u16string, std::u16string>> ReadSection(const WCHAR* section) const;
  int ReadInt(const WCHAR* section, const WCHAR* key, int def) const;
  // Keys and values are written as one line each (OneLine), and '=' in a
  // key as "%3D", so a path used as key or value cannot add lines or split
  // its own line.
  bool Write(const WCHAR* section, const WCHAR* key, std::u16string_view value) const;
  // The key as Write writes it; readers of a path key look it up so.
  static std::u16string Key(std::u16string_view key);
  bool DeleteKey(const WCHAR* section, const WCHAR* key) const;
  bool DeleteSection(const WCHAR* section) const;
  // The section holds exactly these keys afterwards, in this order; one
  // read and one write of the file.
  bool WriteSection(const WCHAR* section,
                    const std::vector<std::pair<std::u16string_view, std::u16string_view>>& entries) const;

 private:
  std::u16string path_;
};

}  // namespace app
