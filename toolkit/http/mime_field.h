#pragma once
// MimeField: one header field, its name as written and its value held as
// utf-8, with the settings that decide how the value goes out again
// (folding, encoded words, and the kind: unstructured text, attribute list
// or address list). Every fill ends in setMfPostProcess, which recognises
// the kind, decodes encoded words, unfolds and cleans the name.
//
// A field carries a tag of its own besides the object tag; an operation on
// a field whose tag is wrong does nothing and answers false, null or 0.
#include <cstdint>

#include "toolkit/core/char_builder.h"
#include "toolkit/core/object_base.h"

class LogSink;
class MimeFieldOptions;

inline constexpr std::uint32_t kMimeFieldTag = 0x34AB8702u;

enum MimeFieldKind : std::uint8_t {
  kMfUnstructured = 1,   // "Unstructured Text"
  kMfAttributeList = 2,  // "Attribute List"
  kMfAddressList = 3,    // "Address List"
};

class MimeField : public ObjectBase {
 public:
  MimeField() = default;
  MimeField(const MimeField&) = delete;
  MimeField& operator=(const MimeField&) = delete;
  ~MimeField() override;

  // Null when memory is short.
  static MimeField* create();
  // The same settings, name and value; null on failure.
  MimeField* clone() const;
  // Null-safe check of both tags.
  static bool isValidField(const MimeField* field);
  // The text holds "?Q?", "?B?", "?q?" or "?b?", the sign of encoded words.
  static bool holdsEncodedWordMarker(const CharBuilder& text);

  // Name length + value length + 4 (": " and CR LF).
  std::uint32_t textSize() const;
  // The name equals the given one ignoring ASCII case, over its whole length.
  bool nameEquals(const char* name) const;

  // Fills name and value from one unfolded line "name: value": the name is
  // trimmed, one blank or tab after the ':' is skipped and the rest is the
  // value. False, name and value empty, for a line without ':'.
  bool mfSetContentsSb(const CharBuilder& line, const MimeFieldOptions& options, LogSink* log);
  // Fills from separate texts (null counts as empty): the name trimmed, the
  // value as it is, then post-processed.
  bool mfSetContents(const char* name, const char* value, const MimeFieldOptions& options, LogSink* log);
  void setMfPostProcess(const MimeFieldOptions& options, LogSink* log);
  // Joins RFC 2231 pieces attr*0="...", attr*1="..." that hold encoded
  // words into one attr="..." (some mailers split long file names so).
  void combineStarQB(const char* attr, LogSink* log);

  // Data lines "mimeFieldValue" / "mimeFieldName" and "mimeFieldValue".
  void logValue(LogSink& log) const;
  void logNameValue(LogSink& log) const;

  std::uint32_t m_fieldTag = kMimeFieldTag;
  bool m_allowFolding = true;
  bool m_allowEncoding = true;
  std::uint8_t m_mfKind = kMfUnstructured;
  CharBuilder m_mfName;
  CharBuilder m_value;

 private:
  bool valid() const { return m_fieldTag == kMimeFieldTag; }
};
