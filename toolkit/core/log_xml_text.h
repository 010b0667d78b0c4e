#pragma once
// The pieces of the log's XML form that keep it well-formed whatever the
// logged texts hold. Bytes that are not well-formed utf-8, and characters
// that XML does not allow at all (C0 controls other than tab, LF and CR,
// U+FFFE, U+FFFF), are written as '?'.
#include <cstdint>

class CharBuilder;

namespace logxml {

// An element name: characters that may not stand in an XML name become '_',
// a name that may not start as it does gets a '_' in front, and an empty name
// is written as "_". Colons become '_' too (no namespaces in the log).
void appendName(CharBuilder& out, const char* name);

// Element content. Text without '\n', '\t', '&', '<' and '>' goes as it is;
// other text goes into CDATA, with every "]]>" split across two sections.
// A text that holds both "<![CDATA[" and "]]>" is entity-encoded instead.
void appendValue(CharBuilder& out, const char* text);

// Text with '&', '<' and '>' as entities.
void appendEscaped(CharBuilder& out, const char* text);

// A raw XML fragment: written unchanged when it is well-formed content (see
// isWellFormedFragment), else as escaped text.
void appendFragment(CharBuilder& out, const char* text);

// True for XML element content: balanced elements, quoted and unique
// attributes, the five predefined entities and character references,
// comments and CDATA sections; no processing instructions, declarations or
// namespace prefixes.
bool isWellFormedFragment(const char* text);

}  // namespace logxml
