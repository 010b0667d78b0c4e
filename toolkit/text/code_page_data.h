#pragma once
// The embedded table texts (generated into code_page_data.cpp by
// tools/gen_code_pages.py). Each text is one letter ('x': base64 of the
// payload; 'c': base64 of the compressed-memory container) and base64,
// stored in pieces that are concatenated in order.

class CharBuilder;

// The pieces of a single-byte page's text, null-terminated; null for a
// page without one.
const char* const* singleByteTableText(int codePage);

// Append the text of one double-byte table (936 and 51936 are the same).
void appendTableText932(CharBuilder& out);
void appendTableText936(CharBuilder& out);
void appendTableText949(CharBuilder& out);
void appendTableText950(CharBuilder& out);
void appendTableText1361(CharBuilder& out);
void appendTableText51932(CharBuilder& out);
void appendTableText51936(CharBuilder& out);
void appendTableText51949(CharBuilder& out);
// The three-byte codes of 51932 (8F and two bytes, JIS X 0212), keyed by
// their last two bytes.
void appendTableText51932Jis0212(CharBuilder& out);
// The changes that turn 932's from-Unicode table into 10001's.
void appendTableText10001Diff(CharBuilder& out);

// Base64 of the 752-byte IBM remap block of Shift_JIS.
extern const char kSjisIbmRemapText[];
