#pragma once
// Text for IA5String, VisibleString, PrintableString, NumericString and
// T61String, made from utf-8: no byte of 0x80 or more stays in the first
// four (NumericString keeps digits and blanks only); T61String is code page
// 20261.
#include "toolkit/core/char_builder.h"

bool toIa5Text(const char* utf8, CharBuilder& out);
bool toVisibleText(const char* utf8, CharBuilder& out);
bool toPrintableText(const char* utf8, CharBuilder& out);
bool toNumericText(const char* utf8, CharBuilder& out);
bool toT61Bytes(const char* utf8, CharBuilder& out);
