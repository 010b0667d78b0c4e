#include "platform/profile_text.h"

#include <algorithm>

#include "platform/win_text.h"

namespace win::profile {
namespace {

constexpr size_t npos = static_cast<size_t>(-1);

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t'; }

std::u16string_view Trim(std::u16string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

std::u16string_view EntryValue(std::u16string_view line) {
  const size_t eq = line.find(u'=');
  return Trim(line.substr(eq + 1));
}

}  // namespace

ProfileText::Line ProfileText::Classify(std::u16string text) {
  const std::u16string_view t = Trim(text);
  if (!t.empty() && t.front() == u'[') {
    std::u16string_view name = t.substr(1);
    const size_t close = name.find(u']');
    if (close != std::u16string_view::npos) name = name.substr(0, close);
    std::u16string trimmed(Trim(name));
    return Line{std::move(text), Kind::Section, std::move(trimmed)};
  }
  const size_t eq = t.find(u'=');
  if (eq != std::u16string_view::npos) {
    std::u16string key(Trim(t.substr(0, eq)));
    return Line{std::move(text), Kind::Entry, std::move(key)};
  }
  return Line{std::move(text), Kind::Other, {}};
}

ProfileText ProfileText::Parse(std::u16string_view text) {
  ProfileText result;
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    if (c != u'\r' && c != u'\n' && c != u'\0') continue;
    result.lines_.push_back(Classify(std::u16string(text.substr(start, i - start))));
    if (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') ++i;
    start = i + 1;
  }
  if (start < text.size()) result.lines_.push_back(Classify(std::u16string(text.substr(start))));
  return result;
}

std::u16string ProfileText::Serialize() const {
  size_t total = 0;
  for (const auto& line : lines_) total += line.text.size() + 2;
  std::u16string out;
  out.reserve(total);
  for (const auto& line : lines_) {
    out += line.text;
    out += u"\r\n";
  }
  return out;
}

size_t ProfileText::FindSection(std::u16string_view section) const {
  for (size_t i = 0; i < lines_.size(); ++i)
    if (lines_[i].kind == Kind::Section && EqualsNoCase(lines_[i].name, section)) return i;
  return npos;
}

size_t ProfileText::SectionEnd(size_t header) const {
  size_t i = header + 1;
  while (i < lines_.size() && lines_[i].kind != Kind::Section) ++i;
  return i;
}

size_t ProfileText::FindKey(size_t header, std::u16string_view key) const {
  const size_t end = SectionEnd(header);
  for (size_t i = header + 1; i < end; ++i)
    if (lines_[i].kind == Kind::Entry && EqualsNoCase(lines_[i].name, key)) return i;
  return npos;
}

std::vector<std::u16string> ProfileText::SectionNames() const {
  std::vector<std::u16string> names;
  for (const auto& line : lines_)
    if (line.kind == Kind::Section) names.push_back(line.name);
  return names;
}

std::optional<std::vector<std::u16string>> ProfileText::Keys(std::u16string_view section) const {
  const size_t header = FindSection(section);
  if (header == npos) return std::nullopt;
  std::vector<std::u16string> keys;
  const size_t end = SectionEnd(header);
  for (size_t i = header + 1; i < end; ++i)
    if (lines_[i].kind == Kind::Entry) keys.push_back(lines_[i].name);
  return keys;
}

std::optional<std::vector<std::u16string>> ProfileText::Entries(std::u16string_view section) const {
  const size_t header = FindSection(section);
  if (header == npos) return std::nullopt;
  std::vector<std::u16string> entries;
  const size_t end = SectionEnd(header);
  for (size_t i = header + 1; i < end; ++i) {
    if (lines_[i].kind != Kind::Entry) continue;
    std::u16string entry = lines_[i].name;
    entry += u'=';
    entry += EntryValue(lines_[i].text);
    entries.push_back(std::move(entry));
  }
  return entries;
}

std::optional<std::u16string> ProfileText::Value(std::u16string_view section, std::u16string_view key) const {
  const size_t header = FindSection(section);
  if (header == npos) return std::nullopt;
  const size_t at = FindKey(header, Trim(key));
  if (at == npos) return std::nullopt;
  std::u16string_view value = EntryValue(lines_[at].text);
  if (value.size() >= 2 && (value.front() == u'"' || value.front() == u'\'') && value.back() == value.front())
    value = value.substr(1, value.size() - 2);
  return std::u16string(value);
}

bool ProfileText::SetValue(std::u16string_view section, std::u16string_view key, std::u16string_view value) {
  const std::u16string_view wantedKey = Trim(key);
  const size_t header = FindSection(section);
  if (header == npos) {
    std::u16string head = u"[";
    head += section;
    head += u']';
    lines_.push_back(Classify(std::move(head)));
    std::u16string entry(wantedKey);
    entry += u'=';
    entry += value;
    lines_.push_back(Classify(std::move(entry)));
    return true;
  }
  const size_t at = FindKey(header, wantedKey);
  // An existing key keeps the spelling it has in the file.
  std::u16string entry(at == npos ? std::u16string(wantedKey) : lines_[at].name);
  entry += u'=';
  entry += value;
  if (at != npos) {
    if (lines_[at].text == entry) return false;
    lines_[at] = Classify(std::move(entry));
    return true;
  }
  // New keys go after the last non-blank line of the section, so a blank line
  // that separates it from the next section stays where it is.
  size_t insert = SectionEnd(header);
  while (insert > header + 1 && lines_[insert - 1].kind == Kind::Other && Trim(lines_[insert - 1].text).empty())
    --insert;
  lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(insert), Classify(std::move(entry)));
  return true;
}

bool ProfileText::DeleteKey(std::u16string_view section, std::u16string_view key) {
  const size_t header = FindSection(section);
  if (header == npos) return false;
  const size_t at = FindKey(header, Trim(key));
  if (at == npos) return false;
  lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(at));
  return true;
}

bool ProfileText::DeleteSection(std::u16string_view section) {
  const size_t header = FindSection(section);
  if (header == npos) return false;
  lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(header),
               lines_.begin() + static_cast<std::ptrdiff_t>(SectionEnd(header)));
  return true;
}

bool ProfileText::ReplaceSection(std::u16string_view section, const std::vector<std::u16string>& entries) {
  std::vector<Line> body;
  for (const auto& entry : entries) body.push_back(Classify(entry));
  const size_t header = FindSection(section);
  if (header == npos) {
    std::u16string head = u"[";
    head += section;
    head += u']';
    lines_.push_back(Classify(std::move(head)));
    lines_.insert(lines_.end(), body.begin(), body.end());
    return true;
  }
  size_t end = SectionEnd(header);
  while (end > header + 1 && lines_[end - 1].kind == Kind::Other && Trim(lines_[end - 1].text).empty()) --end;
  const auto first = lines_.begin() + static_cast<std::ptrdiff_t>(header + 1);
  const auto last = lines_.begin() + static_cast<std::ptrdiff_t>(end);
  if (std::equal(first, last, body.begin(), body.end(), [](const Line& a, const Line& b) { return a.text == b.text; }))
    return false;
  lines_.insert(lines_.erase(first, last), body.begin(), body.end());
  return true;
}

}  // namespace win::profile
