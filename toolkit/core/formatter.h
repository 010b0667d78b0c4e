#pragma once
// The toolkit's own small formatter and scanner, used instead of the C
// library's formatted printing and scanning: fixed buffers, and arguments
// passed as pointers (to the characters for %s, to the value otherwise).
//
// Format directives: '%', an optional width (a leading '0' asks for zero
// padding; the width is also the most characters an item may take), and one
// of s u d b w x X. There is no padding with blanks.
//
// Scan directives: '%', an optional width, and one of s u d b x X o; %s
// fills a CharBuilder, the others integers.
#include <cstdint>

class CharBuilder;

// Writes into buf and always ends it with a NUL inside bufSize. Writes
// nothing when any of buf, bufSize, fmt, args or count is missing or zero.
// Never reads more than count arguments: the output ends at a directive that
// has no argument left.
void bufFormatV(char* buf, std::uint32_t bufSize, const char* fmt, int count, const void* const* args);
void bufFormat1(char* buf, std::uint32_t bufSize, const char* fmt, const void* p1);
void bufFormat2(char* buf, std::uint32_t bufSize, const char* fmt, const void* p1, const void* p2);
void bufFormat3(char* buf, std::uint32_t bufSize, const char* fmt, const void* p1, const void* p2, const void* p3);
void bufFormat4(char* buf, std::uint32_t bufSize, const char* fmt, const void* p1, const void* p2, const void* p3,
                const void* p4);
void bufFormat5(char* buf, std::uint32_t bufSize, const char* fmt, const void* p1, const void* p2, const void* p3,
                const void* p4, const void* p5);
void bufFormat6(char* buf, std::uint32_t bufSize, const char* fmt, const void* p1, const void* p2, const void* p3,
                const void* p4, const void* p5, const void* p6);
void bufFormat7(char* buf, std::uint32_t bufSize, const char* fmt, const void* p1, const void* p2, const void* p3,
                const void* p4, const void* p5, const void* p6, const void* p7);

// Formats the directive whose characters after the '%' start at *cursor into
// out (room bytes, NUL included); returns the characters written, not
// counting the NUL, and moves the cursor past the conversion character (for
// an unknown conversion character the cursor stays on it, so that it is
// copied as ordinary text).
std::uint32_t bufFormatField(char* out, std::uint32_t room, const char** cursor, const void* arg);

// Returns the number of directives converted.
int scanFormatV(const char* text, const char* fmt, int count, void* const* outs);
int scanFormat1(const char* text, const char* fmt, void* p1);
int scanFormat2(const char* text, const char* fmt, void* p1, void* p2);
int scanFormat3(const char* text, const char* fmt, void* p1, void* p2, void* p3);
int scanFormat4(const char* text, const char* fmt, void* p1, void* p2, void* p3, void* p4);
int scanFormat5(const char* text, const char* fmt, void* p1, void* p2, void* p3, void* p4, void* p5);
int scanFormat6(const char* text, const char* fmt, void* p1, void* p2, void* p3, void* p4, void* p5, void* p6);
int scanFormat7(const char* text, const char* fmt, void* p1, void* p2, void* p3, void* p4, void* p5, void* p6,
                void* p7);
int scanFormat8(const char* text, const char* fmt, void* p1, void* p2, void* p3, void* p4, void* p5, void* p6,
                void* p7, void* p8);

// Converts the directive whose characters after the '%' start at *fmtCursor,
// reading from *textCursor; moves both on success. A directive that
// consumes no characters fails.
bool scanFormatField(const char** textCursor, const char** fmtCursor, void* out);

// Takes one field of a 4-byte big-endian length and that many bytes off the
// range. With fewer than 4 bytes nothing moves; with fewer bytes than the
// length the cursor stays past the length. field is null when there is none.
void takeLengthPrefixedField(const std::uint8_t** cursor, std::uint32_t* remaining, const std::uint8_t** field,
                             std::uint32_t* fieldLen);
