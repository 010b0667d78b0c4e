#pragma once
// What the header writers of the library share. No CR or LF of a value
// may start a new line or end the header block, so text copied raw into a
// header line has each written as a blank; the only line breaks of a
// header are the folds the writers make themselves (CR LF and a blank).
#include <cstdint>

class ByteBuffer;
class CharBuilder;

// Appends the bytes with every CR and LF written as a blank.
bool appendOnOneLine(CharBuilder& out, const char* bytes, std::uint32_t n);

// A name a header line can carry: not empty, and no CR, LF, ':', blank or
// other control byte.
bool isWritableFieldName(const CharBuilder& name);

// Utf-8 text converted to the code page of the header; false when the
// page cannot hold every character. The converter writes the characters
// windows-1252 keeps at 0x80-0x9F (the euro sign, curly quotes) there in
// the ISO-8859 pages too, where those bytes are control codes that no
// reader takes for them: such text does not fit the page.
bool utf8ToHeaderPage(const CharBuilder& text, int codePage, ByteBuffer& out);
