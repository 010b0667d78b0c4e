#pragma once
// MimeHeader: a header block as an ordered list of MimeField objects, with
// the code page it was read in and the field options every field operation
// receives. Names are compared ignoring ASCII case over their whole length
// (unless an operation says it compares a prefix); several fields may share
// a name. After loadMimeHeaderText every value is utf-8; the setters store
// what they are given, post-processed by the field.
//
// Elements of the list that are not valid fields (wrong tag) are skipped by
// every operation. Editing never fails other than by doing nothing; reading
// reports absence by false or null. Not locked: a header belongs to one
// object and is used under that object's lock.
#include <cstdint>

#include "toolkit/core/char_builder.h"
#include "toolkit/core/object_array.h"
#include "toolkit/core/object_base.h"
#include "toolkit/http/mime_field.h"
#include "toolkit/http/mime_field_options.h"

class LogSink;

class MimeHeader : public ObjectBase {
 public:
  MimeHeader();
  MimeHeader(const MimeHeader&) = delete;
  MimeHeader& operator=(const MimeHeader&) = delete;
  ~MimeHeader() override;

  // Reading.
  std::int32_t numFields() const { return m_fields.size(); }
  MimeField* fieldAt(std::int32_t index) const;
  bool getFieldName(std::int32_t index, CharBuilder& out) const;
  bool getFieldValueAt(std::int32_t index, CharBuilder& out) const;
  std::int32_t getCodePage() const { return m_codePage; }
  bool hasField(const char* name) const;
  // The first field of that name; null for a null or empty name.
  MimeField* getField(const char* name) const;
  // Append the value of the first field of that name.
  bool getFieldValue(const char* name, CharBuilder& out) const;
  bool getFieldValueN(const char* name, std::uint32_t nameLength, CharBuilder& out) const;
  // The first field of that name whose value begins with the prefix
  // (case-sensitive).
  bool getFieldValueWithPrefix(const char* name, const char* prefix, CharBuilder& out) const;
  // A field of that name whose value equals the given one ignoring case.
  bool hasFieldWithValue(const char* name, const char* value) const;
  // A field of that name whose value matches the '*' pattern.
  bool fieldValueMatches(const char* name, const char* pattern, bool ignoreCase) const;
  // Empties out, then the value of attribute attr (a;b=c;d="e") in the
  // first field of that name: quoted parts kept whole, the value trimmed
  // and unquoted; the attribute name compared ignoring case.
  bool getFieldAttribute(const char* fieldName, const char* attr, CharBuilder& out, LogSink* log) const;
  // Sum over the fields of name + value + 4.
  std::uint32_t totalTextSize() const;
  std::uint32_t approxSize() const { return 60u * static_cast<std::uint32_t>(m_fields.size()); }

  // Editing.
  void setField(const char* name, const char* value, LogSink* log);
  // A null value, or an empty or blank one without keepEmpty, removes every
  // field of the name. Otherwise the first field of the name (later ones
  // are removed) is filled again in its place, or a new one goes to the
  // front or the end.
  void setFieldEx(const char* name, const char* value, bool insertAtFront, bool keepEmpty, LogSink* log);
  void setFieldFrom(const MimeField& field, LogSink* log);
  // A new field whatever fields of the name exist; nothing for a null value.
  void addField(const char* name, const char* value, bool insertAtFront, LogSink* log);
  void appendNewField(const char* name, const char* value, LogSink* log);
  // Take ownership of the field; null is ignored.
  void appendField(MimeField* field);
  void insertFieldAtFront(MimeField* field);
  void removeField(const char* name, bool all);
  void removeFieldAt(std::int32_t index);
  void removeFieldsWithPrefix(const char* prefix);
  // Keeps only Content-Type, Content-Disposition and Content-Transfer-Encoding.
  void removeAllButContentFields();
  // Fields whose trimmed value is empty, and invalid elements.
  void removeEmptyFields();
  void moveFieldToEnd(const char* name);
  // The values of every field of the name joined with ',' into the first.
  void collapseMultiple(const char* name, LogSink* log);
  void replaceInValues(const char* find, const char* replacement, LogSink* log);
  void setAllowEncodingAll(bool allow);
  // Every field goes; the code page becomes 0.
  void clear();
  // Code page, folding setting and style flags (not the links) and clones
  // of the other's fields.
  void copyFrom(const MimeHeader& other);
  // Clones of the other's fields only; the code page becomes 0.
  void copyFieldsFrom(const MimeHeader& other);
  // Clones of the other's fields whose names this header lacks, apart from
  // content-type, content-transfer-encoding, received, message-id,
  // content-disposition and content-id.
  void appendMissingFieldsFrom(const MimeHeader& other, LogSink* log);
  // setField for every field of the other, in its order.
  void mergeFieldsFrom(const MimeHeader& other, LogSink* log);

  // Replaces the content by the fields of raw header text (NUL-terminated;
  // null gives an empty header). The header ends at endMarker (null: CR LF
  // CR LF), else at the first LF CR LF, CR LF CR or LF LF, else the whole
  // text is taken; knownCodePage and charsetClue help to tell the code
  // page of 8-bit text (see mime_header_load.cpp). Lines without ':' are
  // dropped; "From " lines are skipped; a later Content-Type replaces an
  // earlier one in its place.
  void loadMimeHeaderText(const char* text, const char* endMarker, std::int32_t knownCodePage,
                          const CharBuilder& charsetClue, LogSink* log);
  // Takes the field: a Content-Type replaces the current one (and is parsed
  // into the linked charset and Content-Type), any other is appended.
  void addParsedField(MimeField* field, LogSink* log);

  bool m_allowFolding = true;
  MimeFieldOptions m_options;

 private:
  // The index of the first valid field of that name from `from` on, -1.
  std::int32_t indexOf(const char* name, std::int32_t from = 0) const;
  void deleteAt(std::int32_t index);
  void appendClonesFrom(const MimeHeader& other);
  // Step 3 of loading: the code page of the header text.
  void detectCodePage(CharBuilder& header, const char* wholeInput, std::int32_t knownCodePage,
                      const CharBuilder& charsetClue, LogSink* log);
  // Turns one unfolded line into a field; false when no field could be made.
  bool addFieldFromLine(CharBuilder& line, bool lastLine, LogSink* log);

  std::int32_t m_codePage = 0;
  ObjectArray m_fields;
};
