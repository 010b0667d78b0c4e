#pragma once
// The text of an INI file as the profile functions see it: a list of lines,
// each a section header, a "key=value" line, a line of text without '=', or
// something else (blank lines), kept as written so an edit changes only the
// lines it touches. Section and key names are trimmed of blanks and compare
// without regard to case; the first section of a name and the first key of
// a name in it are the ones that count. Lines that start with ';' are
// comments: no list shows them, though a lookup of ";name" finds one.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace win::profile {

class ProfileText {
 public:
  // Lines end at CR LF, LF or CR. A header runs from '[' to the last ']' of
  // its line; a U+0000 (the application's UTF-16 files have one after their
  // header) is kept like any other character.
  static ProfileText Parse(std::u16string_view text);
  // Every line followed by the line end it had; new lines, and a last line
  // that had none, by CR LF.
  std::u16string Serialize() const;

  std::vector<std::u16string> SectionNames() const;
  // The keys of a section in file order; nullopt when there is no section.
  std::optional<std::vector<std::u16string>> Keys(std::u16string_view section) const;
  // The "key=value" lines of a section (names and values trimmed) and its
  // lines of text without '='.
  std::optional<std::vector<std::u16string>> Entries(std::u16string_view section) const;
  // The value trimmed of blanks, cut at a NUL, and of one pair of
  // surrounding quotes.
  std::optional<std::u16string> Value(std::u16string_view section, std::u16string_view key) const;

  // Edits; each returns true when the text changed. New names and values
  // are written without their leading blanks; a key whose value is already
  // `value` is left as it is.
  bool SetValue(std::u16string_view section, std::u16string_view key, std::u16string_view value);
  bool DeleteKey(std::u16string_view section, std::u16string_view key);
  bool DeleteSection(std::u16string_view section);
  // The section's lines become the "key=value" strings of `entries` (others
  // are dropped; the section is created at the end when missing); blank
  // lines that end the section stay.
  bool ReplaceSection(std::u16string_view section, const std::vector<std::u16string>& entries);

 private:
  // Text is a line without '=' (a key for writes, listed by section reads).
  enum class Kind { Section, Entry, Text, Other };
  enum class Ending { None, CrLf, Lf, Cr };
  struct Line {
    std::u16string text;
    Kind kind;
    std::u16string name;  // section name, key or text, trimmed
    bool comment = false;
    Ending ending = Ending::None;
  };
  static Line Classify(std::u16string text);
  // Index of the header of the first section named `section`, or npos.
  size_t FindSection(std::u16string_view section) const;
  // One past the last line of the section whose header is at `header`.
  size_t SectionEnd(size_t header) const;
  // The first entry named `key` (lookups), or also a text line (writes).
  size_t FindKey(size_t header, std::u16string_view key, bool withText) const;
  // Where a new line of the section at `header` goes: after its last line
  // that is not blank.
  size_t InsertionPoint(size_t header) const;

  std::vector<Line> lines_;
};

}  // namespace win::profile
