#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "toolkit/io/adler32.h"
#include "toolkit/io/crc32.h"
#include "toolkit/io/crc32_kernels.h"

namespace {

using Kernel = std::uint32_t (*)(std::uint32_t, const std::uint8_t*, std::size_t);

struct NamedKernel {
  const char* name;
  Kernel fn;
};

std::vector<NamedKernel> kernels() {
  std::vector<NamedKernel> k{{"portable", crc32_detail::advancePortable}, {"dispatched", crc32_detail::advance}};
  if (crc32_detail::pclmulAvailable()) k.push_back({"pclmul", crc32_detail::advancePclmul});
  return k;
}

std::vector<std::uint8_t> randomBytes(std::size_t n, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<std::uint8_t> v(n);
  for (auto& b : v) b = static_cast<std::uint8_t>(rng());
  return v;
}

TEST(Crc32, KnownValues) {
  struct Case {
    std::string data;
    std::uint32_t crc;
  } cases[] = {
      {"", 0x00000000u},
      {"123456789", 0xCBF43926u},
      {"a", 0xE8B7BE43u},
      {"The quick brown fox jumps over the lazy dog", 0x414FA339u},
      {std::string(32, '\0'), 0x190A55ADu},
      {std::string(32, '\xFF'), 0xFF6CAB0Bu},
  };
  for (const Case& c : cases) {
    Crc32 crc;
    crc.update(c.data.data(), static_cast<std::uint32_t>(c.data.size()));
    EXPECT_EQ(crc.getValue(), c.crc) << "data of " << c.data.size() << " bytes";
    EXPECT_EQ(Crc32::crcWithTextFlag(c.data.data(), static_cast<std::int32_t>(c.data.size()), nullptr), c.crc);
  }
}

TEST(Crc32, ValueReadBetweenUpdatesAndReset) {
  Crc32 crc;
  crc.update("1234", 4);
  EXPECT_EQ(crc.getValue(), ::crc32(0, reinterpret_cast<const Bytef*>("1234"), 4));
  crc.update(nullptr, 5);
  crc.update("56789", 0);
  crc.update("56789", 5);
  EXPECT_EQ(crc.getValue(), 0xCBF43926u);
  crc.reset();
  EXPECT_EQ(crc.getValue(), 0u);
  crc.update("123456789", 9);
  EXPECT_EQ(crc.getValue(), 0xCBF43926u);
}

TEST(Crc32, TableEqualsZlibs) {
  const z_crc_t* zt = get_crc_table();
  for (int n = 0; n < 256; ++n) ASSERT_EQ(crc32_detail::kByteTable[n], zt[n]) << "entry " << n;
  Crc32::freeTable();
  Crc32 again;
  again.update("123456789", 9);
  EXPECT_EQ(again.getValue(), 0xCBF43926u);
}

// Every kernel against zlib over lengths and alignments around the block
// sizes of the fast paths.
TEST(Crc32, KernelsMatchZlibOverLengthsAndAlignments) {
  const auto data = randomBytes(4096 + 64, 1);
  for (const NamedKernel& k : kernels()) {
    for (std::size_t offset = 0; offset < 16; ++offset) {
      for (std::size_t len = 0; len <= 1100; len += (len < 300 ? 1 : 37)) {
        const std::uint8_t* p = data.data() + offset;
        const std::uint32_t want = ::crc32(0x12345678u, p, static_cast<uInt>(len));
        ASSERT_EQ(~k.fn(~0x12345678u, p, len), want) << k.name << " offset " << offset << " length " << len;
      }
    }
  }
}

TEST(Crc32, RandomChunkingsMatchZlib) {
  std::mt19937 rng(2);
  for (std::uint32_t size : {0u, 1u, 15u, 64u, 20000u, 1u << 20, (1u << 20) + 13}) {
    const auto data = randomBytes(size, size);
    const std::uint32_t want = ::crc32(0, data.data(), size);
    for (int round = 0; round < 4; ++round) {
      Crc32 crc;
      for (std::uint32_t at = 0; at < size;) {
        const std::uint32_t n = std::min<std::uint32_t>(size - at, rng() % (round < 2 ? 200 : 70000));
        crc.update(data.data() + at, n);
        at += n;
      }
      ASSERT_EQ(crc.getValue(), want) << "size " << size << " round " << round;
    }
  }
}

TEST(Crc32, TextFlag) {
  struct Case {
    int text, binary;
    std::uint16_t flag;
  } cases[] = {{8, 2, 0}, {8, 3, 1}, {0, 1, 1}, {1, 0, 0}, {3, 1, 1}, {4, 1, 0}, {400000, 100000, 0}, {400000, 100001, 1}};
  for (const Case& c : cases) {
    std::string data(static_cast<std::size_t>(c.text), 'a');
    data.append(static_cast<std::size_t>(c.binary), '\x01');
    std::uint16_t flag = 7;
    const std::uint32_t crc = Crc32::crcWithTextFlag(data.data(), static_cast<std::int32_t>(data.size()), &flag);
    EXPECT_EQ(flag, c.flag) << c.text << " text, " << c.binary << " binary";
    EXPECT_EQ(crc, ::crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
  }
  // Each byte value after three text bytes: one binary byte tips the guess.
  for (int b = 0; b < 256; ++b) {
    const std::uint8_t data[4] = {'x', 'x', 'x', static_cast<std::uint8_t>(b)};
    std::uint16_t flag = 7;
    Crc32::crcWithTextFlag(data, 4, &flag);
    EXPECT_EQ(flag, (b <= 6 || b >= 128) ? 1 : 0) << "byte " << b;
  }
  std::uint16_t untouched = 7;
  EXPECT_EQ(Crc32::crcWithTextFlag("abc", 0, &untouched), 0u);
  EXPECT_EQ(Crc32::crcWithTextFlag("abc", -1, &untouched), 0u);
  EXPECT_EQ(untouched, 7);
}

TEST(Crc32, ReflectBits) {
  struct Case {
    std::uint32_t value, bits, want;
  } cases[] = {{0x1, 1, 0x1}, {0x1, 8, 0x80}, {0x3, 4, 0xC}, {0xFF01, 8, 0x80},
               {0x04C11DB7u, 32, 0xEDB88320u}, {0xF0, 0, 0}, {0x12345678u, 16, 0x1E6A}};
  for (const Case& c : cases)
    EXPECT_EQ(Crc32::reflectBits(c.value, c.bits), c.want) << std::hex << c.value << " over " << std::dec << c.bits;
}

TEST(Adler32, KnownValues) {
  EXPECT_EQ(Adler32::compute("", 0), 1u);
  EXPECT_EQ(Adler32::compute("abc", 3), 0x024D0127u);
  EXPECT_EQ(Adler32::compute("Wikipedia", 9), 0x11E60398u);
  EXPECT_EQ(Adler32::update(0x024D0127u, nullptr, 9), 0x024D0127u);
}

// Long runs of 0xFF push both sums highest between reductions.
TEST(Adler32, RandomChunkingsMatchZlib) {
  std::mt19937 rng(3);
  for (std::uint32_t size : {1u, 5551u, 5552u, 5553u, 100000u, 3u << 20}) {
    for (bool ones : {false, true}) {
      auto data = randomBytes(size, size);
      if (ones) std::memset(data.data(), 0xFF, data.size());
      const std::uint32_t want = ::adler32(1, data.data(), size);
      for (int round = 0; round < 3; ++round) {
        std::uint32_t value = Adler32::kInitial;
        for (std::uint32_t at = 0; at < size;) {
          const std::uint32_t n = std::min<std::uint32_t>(size - at, rng() % (round == 0 ? 10 : 40000));
          value = Adler32::update(value, data.data() + at, n);
          at += n;
        }
        ASSERT_EQ(value, want) << "size " << size << (ones ? " of 0xFF" : " random") << " round " << round;
      }
    }
  }
}

// A running value at the top of both sums (not reduced) still advances as
// the byte-wise definition does.
TEST(Adler32, UnreducedStartValue) {
  const std::uint8_t data[6000] = {};
  std::uint32_t a = 0xFFFF, b = 0xFFFF;
  for (std::uint8_t byte : data) {
    a = (a + byte) % 65521;
    b = (b + a) % 65521;
  }
  EXPECT_EQ(Adler32::update(0xFFFFFFFFu, data, sizeof data), (b << 16) | a);
}

}  // namespace
