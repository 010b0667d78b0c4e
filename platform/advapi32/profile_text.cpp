/*
 * Reads INI text into a flat vector of classified lines, answers lookups from it and edits it in
 * place. No index of sections is kept: a section is the run of lines behind its header, so section
 * calls find the header, then the end, and work between the two. New and rewritten lines pass
 * through the same classification as parsed ones, which keeps name and kind in step with the text.
 * Positions in the vector hold only until the next insert or erase, so they are looked up afresh
 * in each call.
 */
#include "platform/advapi32/profile_text.h"

#include <algorithm>

#include "platform/kernel32/win_text.h"

namespace win::profile {
namespace {

constexpr size_t npos = static_cast<size_t>(-1);

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t'; }

std::u16string_view TrimLeft(std::u16string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  return s;
}

std::u16string_view Trim(std::u16string_view s) {
  s = TrimLeft(s);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

// `line` must contain '=': without one, eq + 1 wraps to 0 and the whole line would come back.
// Callers pass Entry lines only. The first '=' splits, so "a = b=c" gives "b=c". The result is a
// view into `line`.
std::u16string_view EntryValue(std::u16string_view line) {
  const size_t eq = line.find(u'=');
  return Trim(line.substr(eq + 1));
}

std::u16string Header(std::u16string_view section) {
  std::u16string head = u"[";
  head += TrimLeft(section);
  head += u']';
  return head;
}

// A written entry: both sides lose their leading blanks, as Windows writes them.
std::u16string EntryLine(std::u16string_view key, std::u16string_view value) {
  std::u16string entry(TrimLeft(key));
  entry += u'=';
  entry += TrimLeft(value);
  return entry;
}

}  // namespace

// `t` looks into `text`, so a name is copied out before `text` is moved into the Line. Headers are
// tested before '=', which makes "[a=b]" a section and not an entry.
ProfileText::Line ProfileText::Classify(std::u16string text) {
  const std::u16string_view t = Trim(text);
  if (t.empty()) return Line{std::move(text), Kind::Other, {}};
  if (t.front() == u'[') {
    // The last ']' closes the name and what follows it is ignored: "[a]b] x" is the section "a]b".
    const size_t close = t.rfind(u']');
    if (close == std::u16string_view::npos) return Line{std::move(text), Kind::Other, {}};
    std::u16string name(Trim(t.substr(1, close - 1)));
    return Line{std::move(text), Kind::Section, std::move(name)};
  }
  // The ';' stays part of the name, so ";k=1" is an Entry named ";k" and never matches a lookup of
  // "k".
  const bool comment = t.front() == u';';
  const size_t eq = t.find(u'=');
  if (eq == std::u16string_view::npos) {
    std::u16string name(t);
    return Line{std::move(text), Kind::Text, std::move(name), comment};
  }
  std::u16string key(Trim(t.substr(0, eq)));
  return Line{std::move(text), Kind::Entry, std::move(key), comment};
}

ProfileText ProfileText::Parse(std::u16string_view text) {
  ProfileText result;
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    if (c != u'\r' && c != u'\n') continue;
    Line line = Classify(std::u16string(text.substr(start, i - start)));
    line.ending = c == u'\n' ? Ending::Lf : Ending::Cr;
    // The LF of a pair is consumed here; otherwise it would count as an empty line of its own.
    if (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') {
      line.ending = Ending::CrLf;
      ++i;
    }
    result.lines_.push_back(std::move(line));
    start = i + 1;
  }
  // Text that ends in a line end adds no empty last line, so "a=1\n" is one line and is written
  // back unchanged.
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
    switch (line.ending) {
      case Ending::Lf: out += u'\n'; break;
      case Ending::Cr: out += u'\r'; break;
      // Ending::None lands here too, so a line added behind an unterminated last line still starts
      // on its own line.
      default: out += u"\r\n"; break;
    }
  }
  return out;
}

size_t ProfileText::FindSection(std::u16string_view section) const {
  section = Trim(section);
  // "[]" ends the section before it but is never found.
  if (section.empty()) return npos;
  for (size_t i = 0; i < lines_.size(); ++i)
    if (lines_[i].kind == Kind::Section && EqualsNoCase(lines_[i].name, section)) return i;
  return npos;
}

// `header` must be a real index: npos + 1 wraps to 0 and would scan from the top of the text.
// Callers test for npos first.
size_t ProfileText::SectionEnd(size_t header) const {
  size_t i = header + 1;
  while (i < lines_.size() && lines_[i].kind != Kind::Section) ++i;
  return i;
}

// The first match wins, so later duplicates stay hidden. An empty key is not refused; it matches a
// line such as "=v".
size_t ProfileText::FindKey(size_t header, std::u16string_view key, bool withText) const {
  key = Trim(key);
  const size_t end = SectionEnd(header);
  for (size_t i = header + 1; i < end; ++i) {
    const Kind kind = lines_[i].kind;
    if ((kind == Kind::Entry || (withText && kind == Kind::Text)) && EqualsNoCase(lines_[i].name, key)) return i;
  }
  return npos;
}

// With "[s]", "a=1", "" and "[t]" at 0 to 3, the section ends at 3 and the result is 2. The bound
// at header + 1 keeps the header itself in front of the new line.
size_t ProfileText::InsertionPoint(size_t header) const {
  size_t at = SectionEnd(header);
  while (at > header + 1 && lines_[at - 1].kind == Kind::Other) --at;
  return at;
}

std::vector<std::u16string> ProfileText::SectionNames() const {
  std::vector<std::u16string> names;
  // A name is listed once per header, so repeated sections show up repeatedly.
  for (const auto& line : lines_)
    if (line.kind == Kind::Section && !line.name.empty()) names.push_back(line.name);
  return names;
}

std::optional<std::vector<std::u16string>> ProfileText::Keys(std::u16string_view section) const {
  const size_t header = FindSection(section);
  if (header == npos) return std::nullopt;
  std::vector<std::u16string> keys;
  const size_t end = SectionEnd(header);
  for (size_t i = header + 1; i < end; ++i)
    if (lines_[i].kind == Kind::Entry && !lines_[i].comment) keys.push_back(lines_[i].name);
  return keys;
}

std::optional<std::vector<std::u16string>> ProfileText::Entries(std::u16string_view section) const {
  const size_t header = FindSection(section);
  if (header == npos) return std::nullopt;
  std::vector<std::u16string> entries;
  const size_t end = SectionEnd(header);
  for (size_t i = header + 1; i < end; ++i) {
    const Line& line = lines_[i];
    if (line.comment || (line.kind != Kind::Entry && line.kind != Kind::Text)) continue;
    std::u16string entry = line.name;
    if (line.kind == Kind::Entry) {
      entry += u'=';
      entry += EntryValue(line.text);
    }
    entries.push_back(std::move(entry));
  }
  return entries;
}

std::optional<std::u16string> ProfileText::Value(std::u16string_view section, std::u16string_view key) const {
  const size_t header = FindSection(section);
  if (header == npos) return std::nullopt;
  const size_t at = FindKey(header, key, false);
  if (at == npos) return std::nullopt;
  std::u16string_view value = EntryValue(lines_[at].text);
  // A value ends at a NUL, as the C strings Windows copies it through do.
  value = value.substr(0, value.find(u'\0'));
  // Quotes come off after trimming, so blanks inside them survive. The size test keeps a lone
  // quote from being taken as a pair.
  if (value.size() >= 2 && (value.front() == u'"' || value.front() == u'\'') && value.back() == value.front())
    value = value.substr(1, value.size() - 2);
  return std::u16string(value);
}

bool ProfileText::SetValue(std::u16string_view section, std::u16string_view key, std::u16string_view value) {
  const size_t header = FindSection(section);
  if (header == npos) {
    lines_.push_back(Classify(Header(section)));
    lines_.push_back(Classify(EntryLine(key, value)));
    return true;
  }
  const size_t at = FindKey(header, key, true);
  if (at == npos) {
    // After the last line of the section that is not blank, so that a blank
    // line before the next section stays where it is.
    const size_t insert = InsertionPoint(header);
    lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(insert), Classify(EntryLine(key, value)));
    return true;
  }
  Line& line = lines_[at];
  // The stored value is compared with its quotes: setting x over "x" in quotes rewrites the line.
  // A Text line has no value and is always rewritten as an entry.
  if (line.kind == Kind::Entry && EntryValue(line.text) == TrimLeft(value)) return false;
  // An existing key keeps the spelling it has in the file.
  line = Classify(EntryLine(line.name, value));
  return true;
}

bool ProfileText::DeleteKey(std::u16string_view section, std::u16string_view key) {
  const size_t header = FindSection(section);
  if (header == npos) return false;
  const size_t at = FindKey(header, key, true);
  if (at == npos) return false;
  // Only the first match goes; a later duplicate of the key then becomes the one lookups find.
  lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(at));
  return true;
}

bool ProfileText::DeleteSection(std::u16string_view section) {
  const size_t header = FindSection(section);
  if (header == npos) return false;
  // Comments and trailing blank lines go with the section. A later section of the same name
  // becomes the visible one.
  lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(header),
               lines_.begin() + static_cast<std::ptrdiff_t>(SectionEnd(header)));
  return true;
}

bool ProfileText::ReplaceSection(std::u16string_view section, const std::vector<std::u16string>& entries) {
  std::vector<Line> body;
  for (const auto& entry : entries) {
    const size_t eq = entry.find(u'=');
    if (eq == std::u16string::npos) continue;
    body.push_back(Classify(EntryLine(std::u16string_view(entry).substr(0, eq), std::u16string_view(entry).substr(eq + 1))));
  }
  const size_t header = FindSection(section);
  if (header == npos) {
    lines_.push_back(Classify(Header(section)));
    lines_.insert(lines_.end(), body.begin(), body.end());
    return true;
  }
  const auto first = lines_.begin() + static_cast<std::ptrdiff_t>(header + 1);
  // Stopping at the insertion point leaves the trailing blank lines out of both the comparison and
  // the replacement.
  const auto last = lines_.begin() + static_cast<std::ptrdiff_t>(InsertionPoint(header));
  if (std::equal(first, last, body.begin(), body.end(), [](const Line& a, const Line& b) { return a.text == b.text; }))
    return false;
  // erase invalidates `first` and `last`; the iterator it returns is the place right behind the
  // header where the new lines belong, even when nothing was erased.
  lines_.insert(lines_.erase(first, last), body.begin(), body.end());
  return true;
}

}  // namespace win::profile
