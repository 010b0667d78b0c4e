// The string scan's twins: every one the build and processor have finds
// the same first quote, backslash or control byte as the portable loop, at
// every position around the vector widths, and never reads past the end.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "toolkit/json/json_scan.h"

TEST(JsonScan, TwinsFindWhatThePortableLoopFinds) {
  std::vector<std::pair<const char*, JsonScanFn>> twins{{"portable", &jsonScanStringPortable}};
  if (JsonScanFn f = jsonScanStringSse2()) twins.push_back({"sse2", f});
  if (JsonScanFn f = jsonScanStringAvx2()) twins.push_back({"avx2", f});
  const unsigned char stops[] = {'"', '\\', 0x00, 0x01, 0x1F};
  // Bytes that look near a stop but are plain: the sign bit, 0x20, 0x7F.
  const unsigned char plains[] = {'a', 0x20, 0x7F, 0x80, 0xC3, 0xFF, '/', '!', ']'};
  for (std::size_t length = 0; length <= 70; ++length) {
    for (unsigned char plain : plains) {
      // Each buffer ends exactly at its length, so a read past it shows in
      // the sanitizer builds.
      std::unique_ptr<char[]> buffer(new char[length ? length : 1]);
      std::memset(buffer.get(), static_cast<char>(plain), length);
      const char* begin = buffer.get();
      const char* end = begin + length;
      for (const auto& [name, scan] : twins) EXPECT_EQ(scan(begin, end), end) << name << " length " << length;
      for (std::size_t at = 0; at < length; ++at) {
        for (unsigned char stop : stops) {
          buffer[at] = static_cast<char>(stop);
          if (at + 1 < length) buffer[length - 1] = '"';  // a later stop must not win
          for (const auto& [name, scan] : twins)
            EXPECT_EQ(scan(begin, end) - begin, std::ptrdiff_t(at))
                << name << " length " << length << " at " << at << " stop " << int(stop);
          std::memset(buffer.get(), static_cast<char>(plain), length);
        }
      }
    }
  }
}
