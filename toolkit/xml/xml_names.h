#pragma once
// Name rules shared by tags and attribute names.
#include <cstdint>

// True for the bytes a tag or attribute name may hold: ASCII letters and
// digits, every byte from 0x80, and "!-.:_".
bool isXmlNameByte(unsigned char c);

// Copies the name bytes of src[0..n) to dst (room for n bytes); returns the
// number kept.
std::uint32_t copyXmlNameBytes(char* dst, const char* src, std::uint32_t n);

// Whether a stored name (n bytes) is the wanted one. A wanted name
// "*:local" matches "local" itself and any name whose part after its first
// colon is "local"; any other wanted name must be equal.
bool xmlNameMatches(const char* stored, std::uint32_t n, const char* wanted, bool ignoreCase);
