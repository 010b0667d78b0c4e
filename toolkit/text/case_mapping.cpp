/*
 * Maps single UTF-16 units between cases and searches text without regard to case. Both mappers
 * try the computed ASCII and Latin-1 ranges first, then the hashed table, then a small computed
 * Cyrillic range, and give back the unit itself when nothing matches.
 */
#include "toolkit/text/case_mapping.h"

namespace {

char16_t lookup(const std::uint16_t (&table)[case_tables::kBuckets][2 * case_tables::kBucketPairs], char16_t u) {
  const std::uint16_t* bucket = table[u % case_tables::kBuckets];
  // Ends at a zero key or at the bucket's full width, as a full bucket has no zero to stop at.
  for (int i = 0; i < 2 * case_tables::kBucketPairs && bucket[i] != 0; i += 2)
    if (bucket[i] == u) return bucket[i + 1];
  return u;
}

}  // namespace

char16_t unicodeToLower(char16_t u) {
  if (u <= 0x7F) return u >= 'A' && u <= 'Z' ? static_cast<char16_t>(u + 0x20) : u;
  // 0xD7 is the multiplication sign, which has no case.
  if (u >= 0xC0 && u <= 0xDE && u != 0xD7) return static_cast<char16_t>(u + 0x20);
  const char16_t mapped = lookup(case_tables::caseLowerTable, u);
  if (mapped != u) return mapped;
  // Cyrillic supplement pairs beyond the table's blocks.
  if (u >= 0x514 && u <= 0x52E && u % 2 == 0) return static_cast<char16_t>(u + 1);
  return u;
}

char16_t unicodeToUpper(char16_t u) {
  if (u <= 0x7F) return u >= 'a' && u <= 'z' ? static_cast<char16_t>(u - 0x20) : u;
  // 0xFF stays outside: its capital is U+0178, not 0xDF.
  if (u >= 0xE0 && u <= 0xFE && u != 0xF7) return static_cast<char16_t>(u - 0x20);
  const char16_t mapped = lookup(case_tables::caseUpperTable, u);
  if (mapped != u) return mapped;
  if (u >= 0x515 && u <= 0x52F && u % 2 == 1) return static_cast<char16_t>(u - 1);
  return u;
}

const char16_t* findNoCaseW(const char16_t* text, std::uint32_t textLength, const char16_t* pattern,
                            std::uint32_t patternLength) {
  if (!text || !pattern || textLength == 0 || patternLength == 0 || patternLength > textLength) return nullptr;
  const char16_t first = unicodeToLower(pattern[0]);
  for (std::uint32_t at = 0; at + patternLength <= textLength; ++at) {
    if (unicodeToLower(text[at]) != first) continue;
    std::uint32_t k = 1;
    while (k < patternLength && unicodeToLower(text[at + k]) == unicodeToLower(pattern[k])) ++k;
    if (k == patternLength) return text + at;
  }
  return nullptr;
}
