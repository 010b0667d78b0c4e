#pragma once
// Null-tolerant helpers over NUL-terminated 8-bit strings and raw memory:
// case-insensitive comparison and search, '*' wildcards, byte-order packing
// and allocation that answers null instead of throwing.
//
// The Latin-1 fold used by the own case-insensitive operations: a-z and
// 0xE0-0xFE lose 0x20 (so 0xF7 folds to 0xD7; 0xFF does not fold). The
// operations named after the C library (compareNoCase, strnicmpSafe, the
// case-insensitive wildcard mode) fold ASCII letters only.
#include <cstddef>
#include <cstdint>

class CharBuilder;

std::uint8_t toUpperLatin1(std::uint8_t c);
bool equalsNoCase(const char* a, const char* b);
bool equalsNoCaseN(const char* a, const char* b, int n);
// -1, 0 or 1; folded bytes ordered as signed 8-bit values; the shorter
// string sorts first. Null counts as empty.
int compareNoCaseLatin1(const char* a, const char* b);
int compareNoCaseLatin1N(const char* a, const char* b, int n);
int compareNoCase(const char* a, const char* b);
int strnicmpSafe(const char* a, const char* b, std::size_t n);
const char* findNoCase(const char* text, const char* pattern);
// As findNoCase with the occurrence starting within the first n bytes.
const char* findNoCaseN(const char* text, const char* pattern, unsigned n);
void toLowerLatin1InPlace(char* s);

bool isAscii7(const char* s);
bool hasXmlSpecial(const char* s);

// '*' stands for any run of characters, the empty run included.
bool wildcardMatch(const char* text, const char* pattern, bool caseSensitive);

int strCompare(const char* a, const char* b);
int strncmpSafe(const char* a, const char* b, std::size_t n);
const char* strchrSafe(const char* s, int c);
const char* strrchrSafe(const char* s, int c);
// The first c1; only when there is none, the first c2.
const char* strchrEither(const char* s, int c1, int c2);
const char* strstrSafe(const char* text, const char* pattern);
unsigned strLength(const char* s);
int strLengthMax(const char* s, int max);
void strCopy(char* dst, const char* src);
void strCopyN(char* dst, const char* src, std::size_t n);
// A copy from allocChars (release with freeBytes); an empty copy for null.
char* strDup(const char* s);
void* memsetSafe(void* p, int value, std::size_t n);
void memcpySafe(void* dst, const void* src, std::size_t n);
int memCompare(const void* a, const void* b, std::size_t n);
// Appends the variable's value to out; false when it is not set.
bool getEnvInto(const char* name, CharBuilder& out);

// Case-sensitive search of pattern lying wholly within the first n bytes of
// text (a NUL inside them does not end the search); an empty pattern is
// found at text.
const char* findInText(const char* text, const char* pattern, int n);
const std::uint8_t* findInBytes(const std::uint8_t* data, std::size_t length, const char* pattern);

// Null for n = 0 and when memory is short; release with freeBytes (the
// same allocator as heapBlockAlloc/heapBlockFree).
std::uint8_t* allocBytes(std::size_t n);
char* allocChars(std::size_t n);
std::uint8_t* allocZeroed(std::size_t n);
std::int16_t* allocInt16Array(std::size_t n);
std::int32_t* allocInt32Array(std::size_t n);
std::int64_t* allocInt64Array(std::size_t n);
void freeBytes(void* p);

void pack16(bool littleEndian, std::uint16_t value, std::uint8_t* out);
void pack32(bool littleEndian, std::uint32_t value, std::uint8_t* out);
void pack64(bool littleEndian, std::uint64_t value, std::uint8_t* out);
std::uint16_t unpack16(bool littleEndian, const std::uint8_t* in);
std::uint32_t unpack32(bool littleEndian, const std::uint8_t* in);
std::uint64_t unpack64(bool littleEndian, const std::uint8_t* in);
// The toolkit runs on little-endian hosts only.
constexpr bool isLittleEndianHost() { return true; }
constexpr bool isBigEndianHost() { return false; }
