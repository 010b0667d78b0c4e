#pragma once
// The text form of one registry hive, UTF-8, one key per section:
//
//   [SOFTWARE\VB and VBA Program Settings\ZEPHRANSHIELD\Config]
//   KVpath=sz:C:\Program Files\Corvane
//   Count=dword:0000002a
//   Blob=hex(3):01ab
//   @=sz:the key's default value
//
// Text values are written as text when they read back unchanged, every other
// value as hex bytes. '%', '=', '[', ']', '@' and line breaks inside names
// and texts are written %XX. Lines that do not parse are dropped.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/kernel32/win_types.h"

namespace win::registry {

struct Value {
  std::u16string name;  // empty: the default value
  DWORD type = 0;
  std::string data;  // the bytes as RegSetValueEx got them
};

struct Key {
  std::u16string path;  // below the hive root, '\' between names; "" = root
  std::vector<Value> values;
};

class Hive {
 public:
  static Hive Parse(std::string_view text);
  std::string Serialize() const;

  // Paths compare without regard to case; the root "" always exists.
  Key* Find(std::u16string_view path);
  // Creates the key and the keys above it; `created` tells whether it was new.
  Key& Create(std::u16string_view path, bool* created);
  bool HasSubkeys(std::u16string_view path) const;
  // The names of the keys directly below `path`, in the order of the hive.
  std::vector<std::u16string> Subkeys(std::u16string_view path) const;
  bool Remove(std::u16string_view path);

  static Value* FindValue(Key& key, std::u16string_view name);

 private:
  std::vector<Key> keys_;
};

// Joins `base` and `sub` and drops empty names ("a\\b\" is "a\b").
std::u16string JoinKeyPath(std::u16string_view base, std::u16string_view sub);

}  // namespace win::registry
