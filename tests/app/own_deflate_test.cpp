#include "app/own_deflate.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "app/crc32.h"
#include "tests/app/deflate_check.h"

namespace {

using ks::test::InflateTrace;
using ks::test::TraceInflate;

// A source in memory, read in pieces of at most `chunk` bytes; after the data
// it answers 0, or -1 when `failAtEnd` is set.
struct MemorySource {
  const std::string* data;
  std::size_t pos = 0;
  unsigned chunk = 65536;
  bool failAtEnd = false;
  std::string out;
  std::uint64_t flushCalls = 0;
};

int ReadMemory(void* param, std::uint8_t* buffer, unsigned size) {
  auto* src = static_cast<MemorySource*>(param);
  std::size_t n = std::min<std::size_t>({size, src->chunk, src->data->size() - src->pos});
  if (n == 0) return src->failAtEnd ? -1 : 0;
  std::memcpy(buffer, src->data->data() + src->pos, n);
  src->pos += n;
  return static_cast<int>(n);
}

void FlushMemory(void* param, const std::uint8_t* buffer, unsigned* count) {
  auto* src = static_cast<MemorySource*>(param);
  src->out.append(reinterpret_cast<const char*>(buffer), *count);
  src->flushCalls++;
  *count = 0;
}

struct Compressed {
  std::string stream;
  std::uint64_t length = 0;
  std::string error;
  std::uint16_t flag = 0;
  std::uint16_t internalAttributes = 0;
};

Compressed Compress(const std::string& data, int level, unsigned chunk = 65536, bool failAtEnd = false,
                    unsigned outSize = 16384) {
  MemorySource src{&data, 0, 65536, false, {}, 0};
  src.chunk = chunk;
  src.failAtEnd = failAtEnd;
  std::vector<std::uint8_t> out(outSize);
  Compressed c;
  DeflateStatePtr state = createDeflateState(ReadMemory, FlushMemory, &src, level);
  c.length = deflateStream(*state, out.data(), outSize, &c.internalAttributes, &c.flag);
  if (const char* e = deflateError(*state)) c.error = e;
  c.stream = src.out;
  return c;
}

std::string ZlibInflate(const std::string& stream, bool* ok) {
  z_stream zs{};
  *ok = false;
  if (inflateInit2(&zs, -15) != Z_OK) return {};
  std::string out;
  std::vector<unsigned char> buf(1 << 16);
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(stream.data()));
  zs.avail_in = static_cast<uInt>(stream.size());
  int rc;
  do {
    zs.next_out = buf.data();
    zs.avail_out = static_cast<uInt>(buf.size());
    rc = inflate(&zs, Z_NO_FLUSH);
    out.append(reinterpret_cast<char*>(buf.data()), buf.size() - zs.avail_out);
  } while (rc == Z_OK);
  *ok = rc == Z_STREAM_END && zs.avail_in == 0;
  inflateEnd(&zs);
  return out;
}

// Three 3-byte strings, each followed by a different byte at its two
// places, `gap` bytes of filler apart (the filler never holds their bytes).
std::string ThreeByteRepeats(std::size_t gap) {
  const std::string tokens[] = {"\x01\x02\x03", "\x04\x05\x06", "\x07\x08\x09"};
  std::string out = "\xFF";  // position 0 can never be matched
  for (int k = 0; k < 3; k++) out += tokens[k] + static_cast<char>(0xF0 + k);
  for (std::size_t i = 0; i < gap; i++) out.push_back(static_cast<char>(0x80 + (i * 7 + (i / 128) * 13) % 100));
  for (int k = 0; k < 3; k++) out += tokens[k] + static_cast<char>(0xE0 + k);
  return out;
}

std::string FarThreeByteRepeats() { return ThreeByteRepeats(6000); }

// Random runs, repeats at all distances, long runs and text, 400,000 bytes
// or a little more.
std::string MixedInput() {
  std::mt19937 rng(5);
  std::string mixed;
  while (mixed.size() < 400000) {
    unsigned kind = rng() % 4;
    if (kind == 0 || mixed.size() < 300) {
      mixed += ks::test::RandomBytes(1 + rng() % 300, rng());
    } else if (kind == 1) {
      std::size_t dist = 1 + rng() % std::min<std::size_t>(mixed.size(), 40000);
      std::size_t len = 3 + rng() % 300;
      for (std::size_t i = 0; i < len; i++) mixed.push_back(mixed[mixed.size() - dist]);
    } else if (kind == 2) {
      mixed.append(1 + rng() % 1000, static_cast<char>(rng()));
    } else {
      mixed += ks::test::SampleText(1 + rng() % 2000);
    }
  }
  return mixed;
}

struct CorpusCase {
  const char* name;
  std::string data;
};

std::vector<CorpusCase> Corpus() {
  std::string repeats = FarThreeByteRepeats();
  return {
      {"empty", ""},
      {"one byte", "x"},
      {"far 3-byte repeats", repeats},
      {"64 KiB - 1", ks::test::SampleText(65535)},
      {"64 KiB", ks::test::SampleText(65536)},
      {"64 KiB + 1", ks::test::SampleText(65537)},
      {"1 MiB zeros", std::string(1 << 20, '\0')},
      {"1 MiB random", ks::test::RandomBytes(1 << 20, 2024)},
      {"text", ks::test::SampleText(300000)},
      {"executable", ks::test::SampleExecutable()},
      {"office document", ks::test::SampleOfficeDocument()},
  };
}

TEST(OwnDeflate, PythonZlibReproducesTheCorpus) {
  for (const auto& c : Corpus()) {
    SCOPED_TRACE(c.name);
    Compressed z = Compress(c.data, 8);
    EXPECT_EQ(z.error, "");
    EXPECT_EQ(z.length, z.stream.size());
    std::string decoded, error;
    ASSERT_TRUE(ks::test::PythonRawInflate(z.stream, &decoded, &error)) << error;
    EXPECT_TRUE(decoded == c.data) << "decoded " << decoded.size() << " of " << c.data.size() << " bytes";
  }
}

TEST(OwnDeflate, EveryLevelRoundTripsThroughZlib) {
  std::vector<std::string> inputs = {ks::test::SampleText(200000), ks::test::SampleOfficeDocument(),
                                     ks::test::RandomBytes(70000, 3), MixedInput()};
  for (int level = 1; level <= 8; level++) {
    for (std::size_t i = 0; i < inputs.size(); i++) {
      SCOPED_TRACE("level " + std::to_string(level) + " input " + std::to_string(i));
      Compressed z = Compress(inputs[i], level);
      EXPECT_EQ(z.error, "");
      EXPECT_EQ(z.length, z.stream.size());
      bool ok = false;
      std::string out = ZlibInflate(z.stream, &ok);
      EXPECT_TRUE(ok);
      EXPECT_TRUE(out == inputs[i]);
      InflateTrace t = TraceInflate(z.stream);
      ASSERT_TRUE(t.ok) << t.error;
      for (const auto& m : t.matches) {
        ASSERT_LE(m.distance, 32506u) << "at " << m.position;
        ASSERT_LE(m.length, 258u);
      }
    }
  }
}

TEST(OwnDeflate, EmptySourceIsOneEmptyLastBlock) {
  Compressed z = Compress("", 8);
  EXPECT_EQ(z.error, "");
  // A last fixed block holding only the end-of-block code.
  EXPECT_EQ(z.stream, std::string("\x03\x00", 2));
  EXPECT_EQ(z.length, 2u);
}

TEST(OwnDeflate, RandomBlocksInTheWindowAreStored) {
  std::string data = ks::test::RandomBytes(1 << 20, 77);
  Compressed z = Compress(data, 8);
  EXPECT_EQ(z.error, "");
  InflateTrace t = TraceInflate(z.stream);
  ASSERT_TRUE(t.ok) << t.error;
  ASSERT_FALSE(t.blockTypes.empty());
  EXPECT_EQ(t.blockTypes[0], 0);
  // First block: header bits 000 padded to a byte, then the length, its
  // complement and the bytes unchanged.
  ASSERT_GE(z.stream.size(), 5u);
  EXPECT_EQ(static_cast<std::uint8_t>(z.stream[0]), 0x00);
  unsigned len = static_cast<std::uint8_t>(z.stream[1]) | (static_cast<std::uint8_t>(z.stream[2]) << 8);
  unsigned nlen = static_cast<std::uint8_t>(z.stream[3]) | (static_cast<std::uint8_t>(z.stream[4]) << 8);
  EXPECT_EQ(len ^ 0xFFFF, nlen);
  ASSERT_GE(z.stream.size(), 5u + len);
  EXPECT_EQ(z.stream.substr(5, len), data.substr(0, len));
  long stored = std::count(t.blockTypes.begin(), t.blockTypes.end(), 0);
  EXPECT_GE(stored * 2, static_cast<long>(t.blockTypes.size())) << "most random blocks are stored";
  EXPECT_LT(z.stream.size(), data.size() + data.size() / 100);
}

TEST(OwnDeflate, FarThreeByteMatchesAreNotUsed) {
  std::string data = FarThreeByteRepeats();
  Compressed z = Compress(data, 8);
  EXPECT_EQ(z.error, "");
  InflateTrace t = TraceInflate(z.stream);
  ASSERT_TRUE(t.ok) << t.error;
  ASSERT_TRUE(t.output == data);
  for (const auto& m : t.matches) {
    EXPECT_FALSE(m.length == 3 && m.distance > 4096) << "3-byte match " << m.distance << " back at " << m.position;
  }
  // The same repeats closer than 4,096 bytes are taken as matches.
  std::string near = ThreeByteRepeats(3000);
  InflateTrace tn = TraceInflate(Compress(near, 8).stream);
  ASSERT_TRUE(tn.ok) << tn.error;
  long nearMatches = std::count_if(tn.matches.begin(), tn.matches.end(), [&](const ks::test::TracedMatch& m) {
    return m.length == 3 && m.position >= near.size() - 12;
  });
  EXPECT_EQ(nearMatches, 3);
}

TEST(OwnDeflate, LevelsSetTheirFlagBitsAndOnlyOneToEightAreAccepted) {
  struct Case {
    int level;
    std::uint16_t flag;
    const char* error;
  };
  const Case cases[] = {
      {1, 4, ""}, {2, 4, ""}, {3, 0, ""}, {4, 0, ""}, {7, 0, ""}, {8, 2, ""}, {9, 2, "bad pack level"}, {0, 0, "bad pack level"},
  };
  std::string data = ks::test::SampleText(5000);
  for (const auto& c : cases) {
    SCOPED_TRACE("level " + std::to_string(c.level));
    Compressed z = Compress(data, c.level);
    EXPECT_EQ(z.flag, c.flag);
    EXPECT_EQ(z.error, c.error);
    EXPECT_EQ(z.internalAttributes, 0);
  }
}

TEST(OwnDeflate, OutputDoesNotDependOnHowTheSourceIsRead) {
  std::string data = ks::test::SampleText(150000) + ks::test::RandomBytes(40000, 8) + std::string(70000, 'a');
  Compressed whole = Compress(data, 8);
  ASSERT_EQ(whole.error, "");
  for (unsigned chunk : {1u, 7u, 261u, 262u, 4096u, 40000u}) {
    SCOPED_TRACE("chunk " + std::to_string(chunk));
    Compressed z = Compress(data, 8, chunk);
    EXPECT_EQ(z.error, "");
    EXPECT_TRUE(z.stream == whole.stream);
  }
  // A read failure ends the input like the end of the data does.
  Compressed failing = Compress(data, 8, 65536, true);
  EXPECT_TRUE(failing.stream == whole.stream);
}

TEST(OwnDeflate, SmallOutputBufferGivesTheSameStream) {
  std::string data = ks::test::SampleOfficeDocument();
  Compressed big = Compress(data, 8);
  for (unsigned outSize : {16u, 17u, 1000u}) {
    SCOPED_TRACE("buffer " + std::to_string(outSize));
    Compressed z = Compress(data, 8, 65536, false, outSize);
    EXPECT_EQ(z.error, "");
    EXPECT_TRUE(z.stream == big.stream);
    EXPECT_EQ(z.length, z.stream.size());
  }
}

// The level parameters, the block decisions and the tree rules fix every
// byte of the stream; a faster matcher must not change one. The values were
// taken from the stream before the matcher was tuned for speed.
TEST(OwnDeflate, StreamBytesAreFixedByTheLevelRules) {
  struct Case {
    const char* input;
    int level;
    std::uint64_t length;
    std::uint32_t crc;
  };
  const Case cases[] = {
      {"mixed", 1, 57015, 0xF8703118}, {"mixed", 2, 49743, 0x977364D2}, {"mixed", 3, 49151, 0xA92C1560},
      {"mixed", 4, 47809, 0x057DA7FF}, {"mixed", 5, 43964, 0xC55504E5}, {"mixed", 6, 42975, 0x9796AE72},
      {"mixed", 7, 42921, 0x3BAD296E}, {"mixed", 8, 42662, 0x327A1634}, {"text", 8, 49015, 0x034E158D},
      {"office", 8, 25956, 0x456AE4AB},
  };
  const std::string mixed = MixedInput();
  const std::string text = ks::test::SampleText(300000);
  const std::string office = ks::test::SampleOfficeDocument();
  for (const Case& c : cases) {
    const std::string& data = c.input[0] == 'm' ? mixed : c.input[0] == 't' ? text : office;
    SCOPED_TRACE(std::string(c.input) + " level " + std::to_string(c.level));
    Compressed z = Compress(data, c.level);
    EXPECT_EQ(z.error, "");
    const std::uint32_t crc =
        crc32Update(0, z.stream.size(), reinterpret_cast<const std::uint8_t*>(z.stream.data()));
    EXPECT_EQ(z.stream.size(), c.length);
    EXPECT_EQ(crc, c.crc);
  }
}

TEST(OwnDeflate, SizeStaysCloseToZlibAtTheSameLevel) {
  std::string data = ks::test::SampleText(500000) + ks::test::SampleOfficeDocument();
  Compressed z = Compress(data, 8);
  z_stream zs{};
  ASSERT_EQ(deflateInit2(&zs, 8, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
  std::vector<unsigned char> out(deflateBound(&zs, data.size()));
  zs.next_in = reinterpret_cast<Bytef*>(data.data());
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = out.data();
  zs.avail_out = static_cast<uInt>(out.size());
  ASSERT_EQ(deflate(&zs, Z_FINISH), Z_STREAM_END);
  double zlibSize = static_cast<double>(zs.total_out);
  deflateEnd(&zs);
  EXPECT_LT(static_cast<double>(z.stream.size()), zlibSize * 1.01);
}

TEST(Crc32, KnownValuesAndChaining) {
  struct Case {
    const char* text;
    std::uint32_t crc;
  };
  const Case cases[] = {{"", 0}, {"a", 0xE8B7BE43u}, {"abc", 0x352441C2u}, {"123456789", 0xCBF43926u},
                        {"The quick brown fox jumps over the lazy dog", 0x414FA339u}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto* p = reinterpret_cast<const std::uint8_t*>(c.text);
    std::size_t n = std::strlen(c.text);
    EXPECT_EQ(crc32Update(0, n, p), c.crc);
    for (std::size_t split = 0; split <= n; split++) {
      EXPECT_EQ(crc32Update(crc32Update(0, split, p), n - split, p + split), c.crc);
    }
  }
  EXPECT_EQ(crc32Update(0x12345678u, 10, nullptr), 0u);
}

TEST(Crc32, MatchesZlibOnRandomData) {
  std::string data = ks::test::RandomBytes(100000, 1);
  const auto* p = reinterpret_cast<const std::uint8_t*>(data.data());
  std::mt19937 rng(2);
  for (int i = 0; i < 200; i++) {
    std::size_t off = rng() % 1000;
    std::size_t len = i < 40 ? static_cast<std::size_t>(i) : rng() % (data.size() - off);
    std::uint32_t seed = rng();
    ASSERT_EQ(crc32Update(seed, len, p + off), crc32(seed, p + off, static_cast<uInt>(len))) << off << "+" << len;
  }
}

}  // namespace
