// The inflate engine on hand-made streams: the fixed vectors, every decode
// error with its number, Deflate64's long lengths and far distances, the
// checks that keep hostile streams from reading outside what was decoded,
// pieces of any size, the unused count and the output hand-over.
#include <gtest/gtest.h>

#include <zlib.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "tests/toolkit/compress/compress_test_helpers.h"
#include "tests/toolkit/io/io_test_helpers.h"
#include "toolkit/compress/inflate_copy.h"
#include "toolkit/compress/inflate_engine.h"
#include "toolkit/compress/limited_output.h"
#include "toolkit/io/data_source.h"

namespace {

using compress_test::BitWriter;
using compress_test::RecordingOutput;
using compress_test::unhex;
using io_test::RecordingLog;

struct Result {
  bool ok = false;
  bool done = false;
  std::int32_t unused = -1;
  std::string out;
  std::int32_t errorNum = 0;
  std::unique_ptr<RecordingLog> log = std::make_unique<RecordingLog>();
};

// Feeds the stream in pieces of `piece` bytes (0: whole).
Result inflatePieces(const std::string& stream, bool zlib, bool deflate64, std::size_t piece = 0) {
  Result r;
  InflateEngine e;
  e.startWith(zlib);
  e.setDeflate64(deflate64);
  RecordingOutput out;
  r.ok = true;
  if (piece == 0) piece = stream.size() ? stream.size() : 1;
  for (std::size_t at = 0; at < stream.size() || at == 0; at += piece) {
    const std::size_t n = std::min(piece, stream.size() - at);
    if (!e.inflateBlock(stream.data() + at, static_cast<std::int32_t>(n), &r.unused, &out, nullptr, r.log.get())) {
      r.ok = false;
      break;
    }
    if (stream.empty()) break;
  }
  r.done = e.done;
  r.out = out.data;
  r.errorNum = e.errorNum;
  return r;
}

TEST(InflateEngine, FixedVectors) {
  struct Case {
    const char* name;
    std::string stream;
    bool zlib;
    bool done;
    std::int32_t unused;
  };
  const Case cases[] = {
      {"empty fixed final block", unhex("0300"), false, true, 0},
      {"eight bytes after the stream", unhex("03000102030405060708"), false, true, 8},
      // The trailer is left in the bit buffer and counts as unused.
      {"framed empty stream", unhex("789C030000000001"), true, true, 4},
      {"stored block of length 0", unhex("010000FFFF"), false, true, 0},
  };
  for (const Case& c : cases) {
    const Result r = inflatePieces(c.stream, c.zlib, false);
    EXPECT_TRUE(r.ok) << c.name << " " << r.log->joined();
    EXPECT_EQ(r.done, c.done) << c.name;
    EXPECT_EQ(r.unused, c.unused) << c.name;
    EXPECT_EQ(r.out, "") << c.name;
  }
}

TEST(InflateEngine, DecodeErrorsCarryTheirNumbers) {
  struct Case {
    const char* name;
    std::string stream;
    bool zlib;
    bool deflate64;
    std::int32_t errorNum;
    const char* line;  // a further log line expected, or null
  };
  // Trailing bytes let the whole-piece runs take the fast loop.
  const std::string pad(40, '\0');
  // A dynamic header whose counts alone decide.
  auto counts = [](int hlit, int hdist) {
    return BitWriter().bits(1, 1).bits(2, 2).bits(hlit - 257, 5).bits(hdist - 1, 5).bits(0, 4).str() +
           std::string(8, '\0');
  };
  const Case cases[] = {
      {"header check bits wrong", unhex("789D0300"), true, false, 1, "zlib_header=0x789d"},
      {"preset dictionary", unhex("78BB0300"), true, false, 1, nullptr},
      {"method not deflate", unhex("7A9D"), true, false, 1, nullptr},
      {"stored NLEN not the complement", unhex("01050000FF") + "hello", false, false, 7, nullptr},
      // A code-length code with only symbol 0 (code 0); bit 1 reaches nothing.
      {"no code-length code", BitWriter().bits(1, 1).bits(2, 2).bits(0, 5).bits(0, 5).bits(0, 4)
                                  .bits(0, 3).bits(0, 3).bits(0, 3).bits(1, 3).bits(0xFF, 8).str(),
       false, false, 2, nullptr},
      {"fixed literal/length 286 is skipped, 287 too, then nothing",
       BitWriter().bits(1, 1).bits(1, 2).fixedSymbol(286).fixedSymbol(287).fixedSymbol('a').fixedSymbol(256).str(),
       false, false, 0, nullptr},
      {"distance farther back than the output", BitWriter().bits(1, 1).bits(1, 2).fixedSymbol('a')
                                                    .fixedSymbol(257).fixedDistance(1).fixedSymbol(256).str() + pad,
       false, false, 9, "distance=2"},
      {"distance symbol 30 in plain deflate", BitWriter().bits(1, 1).bits(1, 2).fixedSymbol('a')
                                                  .fixedSymbol(257).fixedDistance(30).bits(0, 14).str() + pad,
       false, false, 10, nullptr},
      {"distance symbol 30 in Deflate64 is only too far", BitWriter().bits(1, 1).bits(1, 2).fixedSymbol('a')
                                                              .fixedSymbol(257).fixedDistance(30).bits(0, 14).str() +
                                                              pad,
       false, true, 9, nullptr},
      {"287 literal/length codes", counts(287, 1), false, false, 11, "hlit=287"},
      {"31 distance codes", counts(257, 31), false, false, 11, "hdist=31"},
  };
  for (const Case& c : cases) {
    for (std::size_t piece : {std::size_t(0), std::size_t(1)}) {
      const Result r = inflatePieces(c.stream, c.zlib, c.deflate64, piece);
      if (c.errorNum == 0) {
        EXPECT_TRUE(r.ok) << c.name << " " << r.log->joined();
        EXPECT_EQ(r.out, "a") << c.name;
        continue;
      }
      EXPECT_FALSE(r.ok) << c.name;
      EXPECT_EQ(r.errorNum, c.errorNum) << c.name << " piece " << piece << " " << r.log->joined();
      EXPECT_TRUE(r.log->has("decodeErrNum=" + std::to_string(c.errorNum))) << c.name;
      EXPECT_TRUE(r.log->has("error:inflate decode error.")) << c.name;
      if (c.line) {
        EXPECT_TRUE(r.log->has(c.line)) << c.name << " " << r.log->joined();
      }
    }
  }
}

TEST(InflateEngine, DistanceCodesPastThirtyPassInDeflate64Headers) {
  // 32 distance codes: only the count check of plain deflate refuses them.
  // Literal/length: 'a' and 256 of length 1; distance: all 32 codes of length 5.
  BitWriter w;
  w.bits(1, 1).bits(2, 2).bits(0, 5).bits(31, 5).bits(15, 4);
  // Code-length code: symbols 0, 1 and 5 used; lengths 2, 2, 1 (complete).
  std::uint8_t clc[19] = {};
  clc[0] = 2;
  clc[1] = 2;
  clc[5] = 1;
  const std::uint8_t order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
  for (int i = 0; i < 19; ++i) w.bits(clc[order[i]], 3);
  const auto clcCodes = compress_test::canonicalCodes(std::vector<std::uint8_t>(clc, clc + 19));
  auto len = [&](int v) { w.code(clcCodes[v], clc[v]); };
  for (int s = 0; s < 257; ++s) len(s == 'a' || s == 256 ? 1 : 0);
  for (int s = 0; s < 32; ++s) len(5);
  // 'a' has code 0, end of block code 1.
  w.code(0, 1).code(1, 1);
  const std::string stream = w.str();
  const Result d64 = inflatePieces(stream, false, true);
  EXPECT_TRUE(d64.ok) << d64.log->joined();
  EXPECT_EQ(d64.out, "a");
  const Result plain = inflatePieces(stream, false, false);
  EXPECT_EQ(plain.errorNum, InflateEngine::kTooManyCodes);
}

TEST(InflateEngine, RepeatCodeFirstFillsZeros) {
  // The first code length is repeat code 16 (three times the previous
  // length, of which there is none): symbols 0-2 get length 0. Symbols 3
  // and 256 get length 1; all others 0.
  std::uint8_t clc[19] = {};
  clc[16] = 2;
  clc[0] = 2;
  clc[1] = 1;
  BitWriter w;
  w.bits(1, 1).bits(2, 2).bits(0, 5).bits(0, 5).bits(15, 4);
  const std::uint8_t order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
  for (int i = 0; i < 19; ++i) w.bits(clc[order[i]], 3);
  const auto codes = compress_test::canonicalCodes(std::vector<std::uint8_t>(clc, clc + 19));
  w.code(codes[16], 2).bits(0, 2);  // symbols 0, 1, 2: three zeros
  w.code(codes[1], 1);              // symbol 3: length 1
  for (int s = 4; s < 256; ++s) w.code(codes[0], 2);
  w.code(codes[1], 1);  // symbol 256: length 1
  w.code(codes[0], 2);  // the one distance code: unused
  // Symbol 3 has code 0, end of block code 1.
  w.code(0, 1).code(0, 1).code(1, 1);
  const Result r = inflatePieces(w.str(), false, false);
  EXPECT_TRUE(r.ok) << r.log->joined();
  EXPECT_EQ(r.out, std::string("\x03\x03", 2));
}

TEST(InflateEngine, Deflate64LongLengthsAndFarDistances) {
  // Length symbol 285 with 16 extra bits 0xFFFF: 65538 bytes.
  const std::string longMatch = BitWriter()
                                    .bits(1, 1)
                                    .bits(1, 2)
                                    .fixedSymbol('x')
                                    .fixedSymbol(285)
                                    .bits(0xFFFF, 16)
                                    .fixedDistance(0)
                                    .fixedSymbol(256)
                                    .str() +
                                std::string(40, '\0');
  for (std::size_t piece : {std::size_t(0), std::size_t(1), std::size_t(5)}) {
    const Result r = inflatePieces(longMatch, false, true, piece);
    ASSERT_TRUE(r.ok) << r.log->joined();
    EXPECT_EQ(r.out, std::string(65539, 'x'));
  }
  // In plain deflate, 285 is 258 with no extra bits.
  const std::string plain =
      BitWriter().bits(1, 1).bits(1, 2).fixedSymbol('x').fixedSymbol(285).fixedDistance(0).fixedSymbol(256).str();
  const Result p = inflatePieces(plain, false, false);
  ASSERT_TRUE(p.ok) << p.log->joined();
  EXPECT_EQ(p.out, std::string(259, 'x'));

  // Distance symbol 31, extra bits 0: 49153 back, after a stored block.
  const std::string history = compress_test::sampleRandom(50000, 3);
  BitWriter w;
  w.bits(0, 1).bits(0, 2).alignToByte().bits(50000, 16).bits(50000 ^ 0xFFFF, 16).bytes(history);
  w.bits(1, 1).bits(1, 2).fixedSymbol(257).fixedDistance(31).bits(0, 14).fixedSymbol(256).bytes(std::string(40, '\0'));
  for (std::size_t piece : {std::size_t(0), std::size_t(1), std::size_t(1500)}) {
    const Result far = inflatePieces(w.str(), false, true, piece);
    ASSERT_TRUE(far.ok) << far.log->joined();
    EXPECT_EQ(far.out, history + history.substr(50000 - 49153, 3)) << piece;
  }
}

TEST(InflateEngine, OneWindowOfOutputIsHandedOnOnce) {
  const std::string data = compress_test::sampleRandom(32768, 5);
  const std::string stream = BitWriter().bits(1, 1).bits(0, 2).alignToByte().bits(32768, 16).bits(32768 ^ 0xFFFF, 16).bytes(data).str();
  InflateEngine e;
  e.startWith(false);
  RecordingOutput out;
  RecordingLog log;
  std::int32_t unused = -1;
  ASSERT_TRUE(e.inflateBlock(stream.data(), static_cast<std::int32_t>(stream.size()), &unused, &out, nullptr, &log));
  EXPECT_EQ(out.writes, std::vector<std::uint32_t>{32768});
  EXPECT_EQ(out.data, data);
  // Nothing more at the end of a further call.
  ASSERT_TRUE(e.inflateBlock(nullptr, 0, &unused, &out, nullptr, &log));
  EXPECT_EQ(out.writes.size(), 1u);
}

TEST(InflateEngine, FailedOutputWritesStopTheEngine) {
  const std::string data = compress_test::sampleRandom(200000, 6);
  BitWriter w;
  for (std::size_t at = 0; at < data.size(); at += 50000)
    w.bits(at + 50000 >= data.size(), 1).bits(0, 2).alignToByte().bits(50000, 16).bits(50000 ^ 0xFFFF, 16)
        .bytes(data.substr(at, 50000));
  const std::string stream = w.str();
  for (int failAt : {0, 1, 2}) {
    InflateEngine e;
    e.startWith(false);
    RecordingOutput out;
    out.failFromWrite = failAt;
    RecordingLog log;
    EXPECT_FALSE(e.inflateBlock(stream.data(), static_cast<std::int32_t>(stream.size()), nullptr, &out, nullptr, &log));
    EXPECT_NE(e.errorNum, 0);
    EXPECT_EQ(out.data, data.substr(0, out.data.size()));
    // A failed engine refuses more input.
    EXPECT_FALSE(e.inflateBlock("\x03\x00", 2, nullptr, &out, nullptr, &log));
  }
}

TEST(InflateEngine, LimitedOutputStopsABomb) {
  // Ten thousand 258-byte matches of one byte: 2.5 MB from about 2.5 KB.
  BitWriter w;
  w.bits(1, 1).bits(1, 2).fixedSymbol('z');
  for (int i = 0; i < 10000; ++i) w.fixedSymbol(285).fixedDistance(0);
  w.fixedSymbol(256);
  const std::string stream = w.str();
  const std::size_t total = 1 + 10000u * 258;
  for (std::uint64_t limit : {std::uint64_t(100000), std::uint64_t(total - 1), std::uint64_t(total)}) {
    RecordingOutput target;
    LimitedOutput limited(&target, limit);
    RecordingLog log;
    InflateEngine e;
    e.startWith(false);
    const bool ok = e.inflateBlock(stream.data(), static_cast<std::int32_t>(stream.size()), nullptr, &limited, nullptr, &log);
    EXPECT_EQ(ok, limit >= total) << limit;
    EXPECT_LE(target.data.size(), limit);
    if (!ok) {
      EXPECT_TRUE(log.has("error:Output exceeds its size limit.")) << log.joined();
    }
  }
}

TEST(InflateEngine, PiecesOfAnySizeGiveTheSameOutput) {
  // Fixed and stored blocks, matches across piece borders, a zlib trailer
  // split over pieces.
  const std::string text = compress_test::sampleText(3000);
  BitWriter w;
  w.bits(0x78, 8).bits(0x9C, 8);
  w.bits(0, 1).bits(0, 2).alignToByte().bits(3000, 16).bits(3000 ^ 0xFFFF, 16).bytes(text);
  w.bits(1, 1).bits(1, 2);
  for (int i = 0; i < 40; ++i) w.fixedSymbol('a' + i % 3).fixedSymbol(270).bits(1, 2).fixedDistance(20).bits(5, 9);
  w.fixedSymbol(256).alignToByte();
  std::string expected = text;
  for (int i = 0; i < 40; ++i) {
    expected += static_cast<char>('a' + i % 3);
    const std::size_t from = expected.size() - (1025 + 5);
    for (int k = 0; k < 24; ++k) expected += expected[from + k];
  }
  std::uint32_t a = 1, b = 0;
  for (unsigned char c : expected) {
    a = (a + c) % 65521;
    b = (b + a) % 65521;
  }
  const std::uint32_t adler = b << 16 | a;
  w.bits(adler >> 24, 8).bits(adler >> 16 & 0xFF, 8).bits(adler >> 8 & 0xFF, 8).bits(adler & 0xFF, 8);
  const std::string stream = w.str();
  for (std::size_t piece : {std::size_t(0), std::size_t(1), std::size_t(2), std::size_t(3), std::size_t(7), std::size_t(33), std::size_t(1500)}) {
    InflateEngine e;
    e.startWith(true);
    RecordingOutput out;
    RecordingLog log;
    std::int32_t unused = -1;
    const std::size_t step = piece ? piece : stream.size();
    for (std::size_t at = 0; at < stream.size(); at += step)
      ASSERT_TRUE(e.inflateBlock(stream.data() + at, static_cast<std::int32_t>(std::min(step, stream.size() - at)),
                                 &unused, &out, nullptr, &log))
          << piece << " " << log.joined();
    EXPECT_TRUE(e.done) << piece;
    EXPECT_EQ(e.trailerAdler, adler) << piece;
    EXPECT_EQ(out.data, expected) << piece;
  }
}

}  // namespace

namespace {

std::string zlibRaw(const std::string& in, int level, int strategy) {
  z_stream z{};
  deflateInit2(&z, level, Z_DEFLATED, -15, 8, strategy);
  std::string out(deflateBound(&z, in.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

TEST(InflateEngine, TwoPiecesSplitAnywhere) {
  // Every split point moves the border between the fast loop and the
  // byte-wise steps, and where the bit buffer stands when they hand over.
  std::string data = compress_test::sampleBinary(3000) + compress_test::sampleText(3000);
  // Short runs: matches at distances 1 to 4 have no extra bits.
  for (int i = 0; i < 300; ++i) data += std::string(3 + i % 5, static_cast<char>('a' + i % 4)) + "xyz"[i % 3];
  for (int strategy : {Z_DEFAULT_STRATEGY, Z_FIXED}) {
    const std::string stream = zlibRaw(data, 6, strategy);
    for (std::size_t split = 0; split <= stream.size(); ++split) {
      InflateEngine e;
      e.startWith(false);
      RecordingOutput out;
      RecordingLog log;
      std::int32_t unused = -1;
      ASSERT_TRUE(e.inflateBlock(stream.data(), static_cast<std::int32_t>(split), &unused, &out, nullptr, &log));
      // The fast loop shifts by the count: it must stay below 64.
      ASSERT_LT(e.bitCount, 64) << split;
      ASSERT_TRUE(e.inflateBlock(stream.data() + split, static_cast<std::int32_t>(stream.size() - split), &unused, &out,
                                 nullptr, &log))
          << split << " " << log.joined();
      ASSERT_TRUE(e.done) << split;
      ASSERT_EQ(unused, 0) << split;
      ASSERT_TRUE(out.data == data) << split;
    }
  }
}

// Runs of stored blocks are read straight from the input, header after
// header, without a round through the states: they must give what the
// states give. Streams of stored blocks of every size (LEN 0 too), with
// fixed blocks between them whose matches reach back into stored bytes,
// and bytes after the end, fed whole and in random pieces; zlib inflates
// each stream as the peer.
TEST(InflateEngine, StoredBlockRunsMatchThePeer) {
  std::mt19937 rng(9);
  const std::string text = compress_test::sampleBinary(70000);
  auto pickLength = [&]() -> std::size_t {
    switch (rng() % 4) {
      case 0: return rng() % 3;
      case 1: return rng() % 300;
      case 2: return 1000 + rng() % 5000;
      default: return 20000 + rng() % 45536;
    }
  };
  for (int round = 0; round < 40; ++round) {
    BitWriter w;
    std::string expected;
    const int blocks = 2 + static_cast<int>(rng() % 30);
    for (int b = 0; b < blocks; ++b) {
      const bool last = b == blocks - 1;
      if (rng() % 4 == 0 && expected.size() >= 1030) {
        // A literal and a match of 24 bytes from 1030 back.
        w.bits(last, 1).bits(1, 2).fixedSymbol('q').fixedSymbol(270).bits(1, 2).fixedDistance(20).bits(5, 9);
        w.fixedSymbol(256);
        expected += 'q';
        const std::size_t from = expected.size() - 1030;
        for (int k = 0; k < 24; ++k) expected += expected[from + k];
        continue;
      }
      const std::size_t n = pickLength();
      const std::string bytes = text.substr(rng() % (text.size() - n), n);
      w.bits(last, 1).bits(0, 2).alignToByte().bits(static_cast<std::uint32_t>(n), 16);
      w.bits(static_cast<std::uint32_t>(n ^ 0xFFFF), 16).bytes(bytes);
      expected += bytes;
    }
    const std::string stream = w.str();
    const std::string trailer = "after";
    const std::string input = stream + trailer;

    // The peer agrees on the stream.
    std::string peer(expected.size() + 16, '\0');
    z_stream z{};
    inflateInit2(&z, -15);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(stream.data()));
    z.avail_in = static_cast<uInt>(stream.size());
    z.next_out = reinterpret_cast<Bytef*>(peer.data());
    z.avail_out = static_cast<uInt>(peer.size());
    ASSERT_EQ(inflate(&z, Z_FINISH), Z_STREAM_END) << round;
    peer.resize(z.total_out);
    inflateEnd(&z);
    ASSERT_TRUE(peer == expected) << round;

    for (int feeding = 0; feeding < 3; ++feeding) {
      InflateEngine e;
      e.startWith(false);
      RecordingOutput out;
      RecordingLog log;
      std::int32_t unused = -1;
      for (std::size_t at = 0; at < input.size() && !e.done;) {
        const std::size_t n = feeding == 0 ? input.size() : std::min<std::size_t>(1 + rng() % (feeding == 1 ? 9 : 3000), input.size() - at);
        ASSERT_TRUE(e.inflateBlock(input.data() + at, static_cast<std::int32_t>(n), &unused, &out, nullptr, &log))
            << round << " " << log.joined();
        at += n;
        if (e.done) {
          EXPECT_EQ(static_cast<std::size_t>(unused), at - stream.size()) << round;
        }
      }
      EXPECT_TRUE(e.done) << round << " feeding " << feeding;
      EXPECT_TRUE(out.data == expected) << round << " feeding " << feeding;
    }
  }
}

// A stored block whose NLEN does not check, behind other stored blocks in
// the same piece, still fails with error 7, and what was handed on before
// it is the decoded bytes so far.
TEST(InflateEngine, BadStoredLengthInARunIsError7) {
  const std::string a = compress_test::sampleText(5000), b = compress_test::sampleText(300);
  BitWriter w;
  w.bits(0, 1).bits(0, 2).alignToByte().bits(5000, 16).bits(5000 ^ 0xFFFF, 16).bytes(a);
  w.bits(0, 1).bits(0, 2).alignToByte().bits(300, 16).bits(300 ^ 0xFFFF, 16).bytes(b);
  w.bits(1, 1).bits(0, 2).alignToByte().bits(300, 16).bits(301 ^ 0xFFFF, 16).bytes(b);
  const std::string stream = w.str();
  for (std::size_t piece : {std::size_t(0), std::size_t(1), std::size_t(7), std::size_t(5004)}) {
    const Result r = inflatePieces(stream, false, false, piece);
    EXPECT_FALSE(r.ok) << piece;
    EXPECT_EQ(r.errorNum, InflateEngine::kBadStoredLength) << piece;
    EXPECT_EQ(r.out, (a + b).substr(0, r.out.size())) << piece;
  }
}

// The match copy moves 32-, 16- or 8-byte words by distance: for every
// distance and length it gives the byte-by-byte copy, and writes nothing
// beyond the 31 bytes of slack after the match.
TEST(InflateEngine, MatchCopyByWordsEqualsByteCopy) {
  std::mt19937 rng(4);
  for (std::uint32_t dist = 1; dist <= 80; ++dist)
    for (std::uint32_t len : {3u, 4u, 7u, 8u, 9u, 15u, 16u, 17u, 31u, 32u, 33u, 63u, 64u, 65u, 100u, 257u, 258u}) {
      std::vector<std::uint8_t> buf(80 + 258 + 64), want;
      for (auto& b : buf) b = static_cast<std::uint8_t>(rng());
      want = buf;
      for (std::uint32_t i = 0; i < len; ++i) want[80 + i] = want[80 + i - dist];
      inflate_detail::copyMatchBytes(buf.data() + 80, dist, len);
      ASSERT_TRUE(std::equal(want.begin(), want.begin() + 80 + len, buf.begin())) << dist << " " << len;
      ASSERT_TRUE(std::equal(want.begin() + 80 + len + 31, want.end(), buf.begin() + 80 + len + 31)) << dist << " " << len;
    }
}

}  // namespace
