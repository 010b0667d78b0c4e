#pragma once
// Simple Unicode case mapping of single UTF-16 code units: no context, no
// locale, no one-to-many mappings (U+00DF stays), surrogates unchanged.
// ASCII and Latin-1 are computed; the rest comes from two hashed tables
// generated from UnicodeData.txt (case_tables.cpp).
#include <cstdint>

char16_t unicodeToLower(char16_t u);
char16_t unicodeToUpper(char16_t u);

// The first occurrence of the pattern in the counted text, comparing units
// through unicodeToLower; the occurrence lies wholly inside the text. Null
// when text or pattern is null, textLength is 0 or patternLength is 0.
const char16_t* findNoCaseW(const char16_t* text, std::uint32_t textLength, const char16_t* pattern,
                            std::uint32_t patternLength);

namespace case_tables {

inline constexpr int kBuckets = 100;
inline constexpr int kBucketPairs = 50;

// Bucket u % 100 holds (key, value) pairs in ascending key order, then
// zeros; a key of 0 ends the bucket.
extern const std::uint16_t caseLowerTable[kBuckets][2 * kBucketPairs];
extern const std::uint16_t caseUpperTable[kBuckets][2 * kBucketPairs];

}  // namespace case_tables
