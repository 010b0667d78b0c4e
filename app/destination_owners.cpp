#include "app/destination_owners.h"

#include <functional>
#include <string_view>

#include "app/program_log.h"
#include "platform/kernel32/win_files.h"
#include "platform/kernel32/win_text.h"

namespace app {
namespace {

std::string Escaped(std::u16string_view text) {
  std::string out;
  for (char c : win::Utf16ToUtf8(text)) {
    switch (c) {
      case '%': out += "%25"; break;
      case '\t': out += "%09"; break;
      case '\r': out += "%0D"; break;
      case '\n': out += "%0A"; break;
      default: out += c;
    }
  }
  return out;
}

std::u16string Unescaped(std::string_view escaped) {
  std::string out;
  for (size_t i = 0; i < escaped.size(); ++i) {
    const std::string_view code = escaped.substr(i, 3);
    if (code == "%25" || code == "%09" || code == "%0D" || code == "%0A") {
      out += code == "%25" ? '%' : code == "%09" ? '\t' : code == "%0D" ? '\r' : '\n';
      i += 2;
    } else {
      out += escaped[i];
    }
  }
  return win::Utf8ToUtf16(out);
}

// A complete line (its line feed read) split into stored name, source and
// kind; a line of an older list has no kind.
bool SplitLine(std::string_view line, std::string_view& stored, std::string_view& source, StoredKind& kind) {
  const size_t tab = line.find('\t');
  if (tab == std::string_view::npos) return false;
  stored = line.substr(0, tab);
  source = line.substr(tab + 1);
  kind = StoredKind::Unknown;
  const size_t second = source.find('\t');
  if (second != std::string_view::npos) {
    const std::string_view mark = source.substr(second + 1);
    if (mark == "C") kind = StoredKind::Copy;
    if (mark == "Z") kind = StoredKind::Archive;
    source = source.substr(0, second);
  }
  return true;
}

template <typename Take>
void ForEachLine(const std::string& text, Take take) {
  // A line cut by a killed run has no line feed yet and is not taken.
  for (size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    std::string_view stored, source;
    StoredKind kind;
    if (SplitLine(std::string_view(text.data() + start, end - start), stored, source, kind)) take(stored, source, kind);
  }
}

std::uint64_t Hash(std::string_view escaped) { return std::hash<std::string_view>{}(escaped); }
std::uint64_t StoredKey(const std::u16string& stored) { return Hash(Escaped(win::ToUpper(stored))); }

bool ReadWhole(HANDLE file, std::string& text) {
  char buffer[65536];
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(file, buffer, sizeof buffer, &got, nullptr)) return false;
    if (got == 0) return true;
    text.append(buffer, got);
  }
}

bool Exists(const std::u16string& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

}  // namespace

void DestinationOwners::Open(const std::u16string& listPath) {
  Close();
  open_ = true;
  appendFailed_ = false;
  list_ = CreateFileW(listPath.c_str(), GENERIC_READ | FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                      FILE_ATTRIBUTE_NORMAL, nullptr);
  if (list_ == INVALID_HANDLE_VALUE) {
    list_ = nullptr;
    WriteProgramLog(win::Format(u"Destination owner list cannot be opened->%s", listPath.c_str()));
    return;
  }
  std::string text;
  if (!ReadWhole(list_, text)) WriteProgramLog(win::Format(u"Destination owner list cannot be read->%s", listPath.c_str()));
  ForEachLine(text, [this](std::string_view stored, std::string_view source, StoredKind) {
    owners_.try_emplace(Hash(stored), Hash(source));
  });
  if (!text.empty() && text.back() != '\n') {
    DWORD written = 0;
    WriteFile(list_, "\n", 1, &written, nullptr);
  }
}

void DestinationOwners::Close() {
  if (list_) CloseHandle(list_);
  list_ = nullptr;
  owners_.clear();
  open_ = false;
}

std::unordered_map<std::u16string, StoredSource> DestinationOwners::Read(const std::u16string& listPath) {
  std::unordered_map<std::u16string, StoredSource> list;
  HANDLE file = CreateFileW(listPath.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return list;
  std::string text;
  const bool read = ReadWhole(file, text);
  CloseHandle(file);
  if (!read) return list;
  ForEachLine(text, [&list](std::string_view stored, std::string_view source, StoredKind kind) {
    list.try_emplace(win::ToUpper(Unescaped(stored)), StoredSource{Unescaped(source), kind});
  });
  return list;
}

bool DestinationOwners::TryClaim(const std::u16string& stored, const std::u16string& source, bool folderIsNew,
                                 StoredKind kind) {
  const std::string key = Escaped(win::ToUpper(stored));
  const std::string owner = Escaped(source);
  const auto it = owners_.find(Hash(key));
  if (it != owners_.end()) return it->second == Hash(owner);
  // A file nobody claimed was left by an older run or put there by hand:
  // whose it is cannot be told, so it is kept.
  if (!folderIsNew && Exists(stored)) return false;
  owners_.emplace(Hash(key), Hash(owner));
  const std::string line = key + '\t' + owner + '\t' + static_cast<char>(kind) + '\n';
  DWORD written = 0;
  if (!appendFailed_ && (!list_ || !WriteFile(list_, line.data(), static_cast<DWORD>(line.size()), &written, nullptr) ||
                         written != line.size())) {
    appendFailed_ = true;
    WriteProgramLog(u"Destination owner list cannot be written");
  }
  return true;
}

std::u16string NumberedName(const std::u16string& path, int n) {
  const size_t slash = path.rfind(u'\\');
  const size_t dot = path.rfind(u'.');
  const size_t at = (dot == std::u16string::npos || (slash != std::u16string::npos && dot < slash)) ? path.size() : dot;
  return path.substr(0, at) + win::Format(u".%d", n) + path.substr(at);
}

std::u16string DestinationOwners::Claim(const std::u16string& stored, const std::u16string& source,
                                        bool folderIsNew, StoredKind kind) {
  if (TryClaim(stored, source, folderIsNew, kind)) return stored;
  for (int n = 2;; ++n) {
    std::u16string candidate = NumberedName(stored, n);
    if (TryClaim(candidate, source, folderIsNew, kind)) return candidate;
  }
}

bool DestinationOwners::IsOwner(const std::u16string& stored, const std::u16string& source) const {
  const auto it = owners_.find(StoredKey(stored));
  return it != owners_.end() && it->second == Hash(Escaped(source));
}

}  // namespace app
