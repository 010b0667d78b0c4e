#include "platform/advapi32/registry_hive.h"

#include <cstdio>

#include "platform/advapi32/win_registry.h"
#include "platform/kernel32/win_text.h"

namespace win::registry {
namespace {

constexpr char kHex[] = "0123456789abcdef";

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool NeedsEscape(unsigned char c) {
  return c < 0x20 || c == '%' || c == '=' || c == '[' || c == ']' || c == '@' || c == ';' || c == 0x7F;
}

std::string Escape(std::u16string_view text) {
  std::string out;
  for (const char c : Utf16ToUtf8(text)) {
    const auto u = static_cast<unsigned char>(c);
    if (NeedsEscape(u)) {
      out += '%';
      out += kHex[u >> 4];
      out += kHex[u & 15];
    } else {
      out += c;
    }
  }
  return out;
}

std::u16string Unescape(std::string_view text) {
  std::string bytes;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 && HexValue(text[i + 2]) >= 0) {
      bytes += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
      i += 2;
    } else {
      bytes += text[i];
    }
  }
  return Utf8ToUtf16(bytes);
}

std::string TextBytes(std::u16string_view text) {
  std::string bytes;
  for (const char16_t c : text) {
    bytes += static_cast<char>(c & 0xFF);
    bytes += static_cast<char>(c >> 8);
  }
  bytes += std::string(2, '\0');
  return bytes;
}

// The text of a string value when writing it as text loses nothing.
std::optional<std::u16string> AsText(const Value& v) {
  if (v.type != REG_SZ && v.type != REG_EXPAND_SZ) return std::nullopt;
  if (v.data.size() < 2 || v.data.size() % 2 != 0) return std::nullopt;
  std::u16string text;
  for (size_t i = 0; i + 1 < v.data.size(); i += 2)
    text += static_cast<char16_t>(static_cast<unsigned char>(v.data[i]) | (static_cast<unsigned char>(v.data[i + 1]) << 8));
  if (text.back() != 0) return std::nullopt;
  text.pop_back();
  if (text.find(u'\0') != std::u16string::npos) return std::nullopt;
  if (Utf8ToUtf16(Utf16ToUtf8(text)) != text) return std::nullopt;
  return text;
}

std::optional<Value> ParseValue(std::string_view line) {
  const size_t eq = line.find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  Value v;
  const std::string_view name = line.substr(0, eq);
  if (name != "@") v.name = Unescape(name);
  std::string_view data = line.substr(eq + 1);
  auto take = [&](std::string_view prefix) {
    if (data.substr(0, prefix.size()) != prefix) return false;
    data.remove_prefix(prefix.size());
    return true;
  };
  if (take("sz:")) {
    v.type = REG_SZ;
    v.data = TextBytes(Unescape(data));
  } else if (take("expand:")) {
    v.type = REG_EXPAND_SZ;
    v.data = TextBytes(Unescape(data));
  } else if (take("dword:")) {
    if (data.empty() || data.size() > 8) return std::nullopt;
    DWORD n = 0;
    for (const char c : data) {
      if (HexValue(c) < 0) return std::nullopt;
      n = n * 16 + static_cast<DWORD>(HexValue(c));
    }
    v.type = REG_DWORD;
    for (int i = 0; i < 4; ++i) v.data += static_cast<char>((n >> (8 * i)) & 0xFF);
  } else if (take("hex(")) {
    const size_t close = data.find("):");
    if (close == std::string_view::npos || close == 0 || close > 10) return std::nullopt;
    unsigned long long type = 0;
    for (const char c : data.substr(0, close)) {
      if (c < '0' || c > '9') return std::nullopt;
      type = type * 10 + static_cast<unsigned>(c - '0');
    }
    if (type > 0xFFFFFFFFull) return std::nullopt;
    v.type = static_cast<DWORD>(type);
    data.remove_prefix(close + 2);
    if (data.size() % 2 != 0) return std::nullopt;
    for (size_t i = 0; i < data.size(); i += 2) {
      const int hi = HexValue(data[i]), lo = HexValue(data[i + 1]);
      if (hi < 0 || lo < 0) return std::nullopt;
      v.data += static_cast<char>(hi * 16 + lo);
    }
  } else {
    return std::nullopt;
  }
  return v;
}

std::string SerializeValue(const Value& v) {
  std::string line = v.name.empty() ? std::string("@") : Escape(v.name);
  line += '=';
  if (const auto text = AsText(v)) {
    line += v.type == REG_SZ ? "sz:" : "expand:";
    line += Escape(*text);
  } else if (v.type == REG_DWORD && v.data.size() == 4) {
    DWORD n = 0;
    for (int i = 3; i >= 0; --i) n = (n << 8) | static_cast<unsigned char>(v.data[static_cast<size_t>(i)]);
    char hex[9];
    std::snprintf(hex, sizeof hex, "%08x", static_cast<unsigned>(n));
    line += "dword:";
    line += hex;
  } else {
    line += "hex(" + std::to_string(v.type) + "):";
    for (const char c : v.data) {
      line += kHex[static_cast<unsigned char>(c) >> 4];
      line += kHex[static_cast<unsigned char>(c) & 15];
    }
  }
  return line;
}

bool IsBelow(std::u16string_view path, std::u16string_view parent) {
  if (parent.empty()) return !path.empty();
  return path.size() > parent.size() && path[parent.size()] == u'\\' &&
         EqualsNoCase(path.substr(0, parent.size()), parent);
}

}  // namespace

std::u16string JoinKeyPath(std::u16string_view base, std::u16string_view sub) {
  std::u16string out;
  for (const std::u16string_view part : {base, sub}) {
    size_t start = 0;
    while (start <= part.size()) {
      size_t end = part.find(u'\\', start);
      if (end == std::u16string_view::npos) end = part.size();
      if (end > start) {
        if (!out.empty()) out += u'\\';
        out += part.substr(start, end - start);
      }
      start = end + 1;
    }
  }
  return out;
}

Hive Hive::Parse(std::string_view text) {
  Hive hive;
  Key* current = &hive.Create(u"", nullptr);
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line.front() == ';') continue;
    if (line.front() == '[') {
      if (line.back() != ']') {
        current = nullptr;  // its values are dropped with it
        continue;
      }
      current = &hive.Create(JoinKeyPath(Unescape(line.substr(1, line.size() - 2)), u""), nullptr);
      continue;
    }
    if (!current) continue;
    auto value = ParseValue(line);
    if (!value) continue;
    if (Value* existing = FindValue(*current, value->name)) *existing = std::move(*value);
    else current->values.push_back(std::move(*value));
  }
  return hive;
}

std::string Hive::Serialize() const {
  std::string out = "; registry hive\n";
  for (const auto& key : keys_) {
    if (key.path.empty() && key.values.empty()) continue;
    out += '\n';
    out += '[' + Escape(key.path) + "]\n";
    for (const auto& value : key.values) out += SerializeValue(value) + '\n';
  }
  return out;
}

Key* Hive::Find(std::u16string_view path) {
  for (auto& key : keys_)
    if (EqualsNoCase(key.path, path)) return &key;
  if (path.empty()) {
    keys_.insert(keys_.begin(), Key{});
    return &keys_.front();
  }
  return nullptr;
}

Key& Hive::Create(std::u16string_view path, bool* created) {
  if (created) *created = false;
  if (Key* found = Find(path)) return *found;
  // Keys above it first, so every key's parent exists.
  const size_t slash = path.rfind(u'\\');
  if (slash != std::u16string_view::npos) Create(path.substr(0, slash), nullptr);
  if (created) *created = true;
  keys_.push_back(Key{std::u16string(path), {}});
  return keys_.back();
}

bool Hive::HasSubkeys(std::u16string_view path) const {
  for (const auto& key : keys_)
    if (IsBelow(key.path, path)) return true;
  return false;
}

std::vector<std::u16string> Hive::Subkeys(std::u16string_view path) const {
  std::vector<std::u16string> names;
  const std::size_t skip = path.empty() ? 0 : path.size() + 1;
  for (const auto& key : keys_) {
    if (!IsBelow(key.path, path)) continue;
    const std::u16string_view rest = std::u16string_view(key.path).substr(skip);
    if (rest.find(u'\\') == std::u16string_view::npos) names.emplace_back(rest);
  }
  return names;
}

bool Hive::Remove(std::u16string_view path) {
  for (auto it = keys_.begin(); it != keys_.end(); ++it) {
    if (EqualsNoCase(it->path, path)) {
      keys_.erase(it);
      return true;
    }
  }
  return false;
}

Value* Hive::FindValue(Key& key, std::u16string_view name) {
  for (auto& value : key.values)
    if (EqualsNoCase(value.name, name)) return &value;
  return nullptr;
}

}  // namespace win::registry
