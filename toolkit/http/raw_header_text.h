#pragma once
// Header blocks read and rewritten as plain text, without building a
// MimeHeader: one field's raw value or whole line, counts and name lists,
// an attribute inside a value, splitting and unfolding, the relaxed DKIM
// canonical forms (RFC 6376 3.4.2 and 3.4.4), the body after a header and a
// random version-4 UUID.
//
// Texts are NUL-terminated unless a length is given; field names compare
// without regard to case. Results are appended to the output unless a
// comment says it is cleared. Nothing here logs; null arguments give false,
// 0 or nothing.
#include <cstdint>

class ByteBuffer;
class CharBuilder;
class CharBuilderArray;

// From a field line: the value after the ':' (and one blank), up to and
// including the first LF not followed by a blank or tab, so a folded value
// keeps its inner line breaks.
void appendRawFieldValue(const char* fieldLine, CharBuilder& out);
// The first field of the name anywhere in the text (not only the header).
bool getRawHeaderField(const char* text, const char* name, CharBuilder& out);
// The index-th (from 0) field of the name within the header part.
bool getNthRawHeaderField(int index, const char* text, const char* name, CharBuilder& out);
int countRawHeaderFields(const char* text, const char* name);
// The whole field line, name as written; the first or the last of the name
// before the blank line (without a blank line only a field on the first line).
bool getRawHeaderLine(bool firstOnly, const char* text, const char* name, CharBuilder& out);
// Clears out; the field names separated by ':'. False without a blank line.
bool listRawFieldNames(const char* text, CharBuilder& out);
// name=value inside a value such as "multipart/mixed; boundary=...".
bool getHeaderAttribute(const char* value, const char* attribute, CharBuilder& out);
// One new builder per field line (folds included), up to the blank line.
void splitRawHeaderLines(const char* text, CharBuilderArray& lines);
// Removes the line breaks that are followed by a blank or tab.
void unfoldHeaderText(CharBuilder& text);
void removeAllWhitespace(CharBuilder& text);
bool canonicalizeHeaderLineRelaxed(CharBuilder& line);
bool canonicalizeHeaderRelaxed(const char* header, CharBuilder& out);
bool canonicalizeBodyRelaxed(const char* body, CharBuilder& out);
// Everything after the first CR LF CR LF; false for a NUL before it, or when
// nothing can follow it.
bool appendBodyAfterHeader(const std::uint8_t* bytes, std::uint32_t n, ByteBuffer& out);
// 36 characters, lower-case hex, version 4 and variant bits set.
bool randomUuidText(CharBuilder& out);
