#pragma once
// The text of an INI file as the profile functions see it: a list of lines,
// each a section header, a "key=value" line or something else (blank lines,
// comments), kept as written so an edit changes only the lines it touches.
// Section and key names compare without regard to case; the first section
// of a name and the first key of a name in it are the ones that count.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace win::profile {

class ProfileText {
 public:
  // Lines end at CR LF, LF, CR or U+0000 (the zero that follows the header
  // line of the application's UTF-16 files).
  static ProfileText Parse(std::u16string_view text);
  // Every line followed by CR LF.
  std::u16string Serialize() const;

  std::vector<std::u16string> SectionNames() const;
  // The keys of a section in file order; nullopt when there is no section.
  std::optional<std::vector<std::u16string>> Keys(std::u16string_view section) const;
  // The "key=value" lines of a section (names and values trimmed).
  std::optional<std::vector<std::u16string>> Entries(std::u16string_view section) const;
  // The value trimmed of blanks and of one pair of surrounding quotes.
  std::optional<std::u16string> Value(std::u16string_view section, std::u16string_view key) const;

  // Edits; each returns true when the text changed.
  bool SetValue(std::u16string_view section, std::u16string_view key, std::u16string_view value);
  bool DeleteKey(std::u16string_view section, std::u16string_view key);
  bool DeleteSection(std::u16string_view section);
  // The section's lines become `entries` (created at the end when missing);
  // blank lines that end the section stay.
  bool ReplaceSection(std::u16string_view section, const std::vector<std::u16string>& entries);

 private:
  enum class Kind { Section, Entry, Other };
  struct Line {
    std::u16string text;
    Kind kind;
    std::u16string name;  // section name or key, trimmed
  };
  static Line Classify(std::u16string text);
  // Index of the header of the first section named `section`, or npos.
  size_t FindSection(std::u16string_view section) const;
  // One past the last line of the section whose header is at `header`.
  size_t SectionEnd(size_t header) const;
  size_t FindKey(size_t header, std::u16string_view key) const;

  std::vector<Line> lines_;
};

}  // namespace win::profile
