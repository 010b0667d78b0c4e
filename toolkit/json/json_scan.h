#pragma once
// The search inside a JSON string for the first byte that ends its plain
// run: a quote, a backslash or a control character (below 0x20). One
// portable loop and vector twins (SSE2, AVX2) that give the same answer;
// jsonScanString picks the widest the processor has, once.
#include <cstddef>

// The first such byte in [p, end), or end.
const char* jsonScanStringPortable(const char* p, const char* end);
// Null where this build or processor has no such twin.
using JsonScanFn = const char* (*)(const char*, const char*);
JsonScanFn jsonScanStringSse2();
JsonScanFn jsonScanStringAvx2();

inline const char* jsonScanString(const char* p, const char* end) {
  static const JsonScanFn best = [] {
    if (JsonScanFn f = jsonScanStringAvx2()) return f;
    if (JsonScanFn f = jsonScanStringSse2()) return f;
    return &jsonScanStringPortable;
  }();
  return best(p, end);
}
