#pragma once
// Tables behind the code-page conversions and the case mappings; the data is
// generated into code_tables.cpp by gen_code_tables.py.
#include <cstddef>

namespace win::tables {

// A single-byte code page: the UTF-16 unit of every byte value.
struct SingleBytePage {
  unsigned number;
  const char16_t* toUnicode;  // 256 entries
};

extern const SingleBytePage kPages[];
extern const size_t kPageCount;

// Sorted (from, to) pairs of the simple case mappings, flattened.
extern const char16_t kUpperPairs[];
extern const size_t kUpperPairCount;
extern const char16_t kLowerPairs[];
extern const size_t kLowerPairCount;

}  // namespace win::tables
