#include "platform/kernel32/win_byte_size.h"

#include <cmath>
#include <cstdio>
#include <string>

namespace {

// Each row covers the counts below `limit` (compared as integers: near
// 10 PB a double cannot tell a count from the limit): the count divided by `divisor`,
// cut to a whole number and divided by `scale`, shows `decimals` places.
struct Step {
  LONGLONG limit;
  double divisor;
  double scale;
  int decimals;
  char unit;
};

constexpr LONGLONG kKB = 1024;
constexpr LONGLONG kMB = kKB * 1024;
constexpr LONGLONG kGB = kMB * 1024;
constexpr LONGLONG kTB = kGB * 1024;
constexpr LONGLONG kPB = kTB * 1024;

// From 1 TB on the count is first shifted down by 20 bits, so that a double
// still holds it exactly; the divisors of those rows are scaled to match.
constexpr Step kSteps[] = {
    {10 * kKB, 10.24, 100.0, 2, 'K'},
    {100 * kKB, 102.4, 10.0, 1, 'K'},
    {1000 * kKB, 1024.0, 1.0, 0, 'K'},
    {10 * kMB, 10485.76, 100.0, 2, 'M'},
    {100 * kMB, 104857.6, 10.0, 1, 'M'},
    {1000 * kMB, 1048576.0, 1.0, 0, 'M'},
    {10 * kGB, 10737418.24, 100.0, 2, 'G'},
    {100 * kGB, 107374182.4, 10.0, 1, 'G'},
    {1000 * kGB, 1073741824.0, 1.0, 0, 'G'},
    {10 * kTB, 10485.76, 100.0, 2, 'T'},
    {100 * kTB, 104857.6, 10.0, 1, 'T'},
    {1000 * kTB, 1048576.0, 1.0, 0, 'T'},
    {10 * kPB, 10737418.24, 100.00, 2, 'P'},
    {100 * kPB, 107374182.4, 10.00, 1, 'P'},
    {1000 * kPB, 1073741824.0, 1.00, 0, 'P'},
    {0, 10995116277.76, 100.00, 2, 'E'},
};
constexpr int kFirstShifted = 9;

}  // namespace

LPWSTR StrFormatByteSizeW(LONGLONG bytes, LPWSTR buffer, UINT size) {
  if (!buffer || size == 0) return nullptr;
  char text[64];
  if (bytes < 1024) {
    std::snprintf(text, sizeof text, "%d bytes", int(bytes));
  } else {
    const int last = int(std::size(kSteps)) - 1;
    int i = 0;
    while (i < last && bytes >= kSteps[i].limit) ++i;
    // The small additions keep counts on an exact boundary from falling
    // one step short after the division.
    const double count = i >= kFirstShifted ? double(bytes >> 20) + 0.001 : double(bytes) + 0.00001;
    const double shown = std::floor(count / kSteps[i].divisor) / kSteps[i].scale;
    std::snprintf(text, sizeof text, "%.*f %cB", kSteps[i].decimals, shown, kSteps[i].unit);
  }
  const std::string s(text);
  if (s.size() + 1 > size) return nullptr;
  for (size_t k = 0; k < s.size(); ++k) buffer[k] = WCHAR(s[k]);
  buffer[s.size()] = 0;
  return buffer;
}
