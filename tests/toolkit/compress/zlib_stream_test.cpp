// ZlibStream: framed pieces that each end with a full flush and decode at
// once (checked with our engine and Python's zlib), stored short pieces,
// raw streams, and the order errors of both sides.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/support/run_program.h"
#include "tests/support/test_root.h"
#include "tests/toolkit/compress/compress_test_helpers.h"
#include "tests/toolkit/io/io_test_helpers.h"
#include "toolkit/compress/inflate_engine.h"
#include "toolkit/compress/zlib_stream.h"

namespace {

using compress_test::buf;
using compress_test::hex;
using compress_test::str;
using io_test::RecordingLog;

std::unique_ptr<ZlibStream> stream() { return std::unique_ptr<ZlibStream>(ZlibStream::create()); }

TEST(ZlibStream, FlushedPiecesDecodeAtOnce) {
  const std::vector<std::string> pieces = {
      std::string(63, 'a'),  // stored: shorter than 64
      std::string(64, 'a'),  // compressed
      compress_test::sampleText(100000),  // more than the work buffer takes in one round
      "x",
      compress_test::sampleBinary(3000),
  };
  auto tx = stream();
  auto rx = stream();
  ASSERT_TRUE(tx && rx);
  RecordingLog log;
  ByteBuffer wire, received;
  ASSERT_TRUE(tx->beginCompress(wire, &log));
  EXPECT_EQ(hex(str(wire)), "789C");
  ASSERT_TRUE(rx->beginDecompress(true, wire, received, &log, nullptr));
  std::vector<std::string> sent;
  for (const std::string& p : pieces) {
    ByteBuffer packet;
    ASSERT_TRUE(tx->moreCompress(buf(p), false, packet, &log, nullptr)) << log.joined();
    const std::string bytes = str(packet);
    sent.push_back(bytes);
    ASSERT_GE(bytes.size(), 4u);
    EXPECT_EQ(hex(bytes.substr(bytes.size() - 4)), "0000FFFF");
    received.clear();
    ASSERT_TRUE(rx->moreDecompress(packet, received, &log, nullptr)) << log.joined();
    EXPECT_TRUE(str(received) == p) << p.size();
  }
  // The 63 bytes went out stored, the 64 compressed.
  EXPECT_NE(sent[0].find(pieces[0]), std::string::npos);
  EXPECT_LT(sent[1].size(), 64u);
  // Stored only, whatever the size.
  ByteBuffer storedPacket;
  ASSERT_TRUE(tx->moreCompress(buf(std::string(500, 'b')), true, storedPacket, &log, nullptr));
  EXPECT_NE(str(storedPacket).find(std::string(500, 'b')), std::string::npos);
  sent.push_back(str(storedPacket));

  // Closed, the whole stream is a zlib stream whose trailer checks out.
  ByteBuffer tail;
  ASSERT_TRUE(tx->endCompress(tail, &log, nullptr));
  ASSERT_TRUE(tx->appendAdler(tail, &log));
  std::string whole = "\x78\x9C";
  for (const auto& s : sent) whole += s;
  whole += str(tail);
  std::string plain;
  for (const auto& p : pieces) plain += p;
  plain += std::string(500, 'b');
  ByteBuffer back;
  ASSERT_TRUE(InflateEngine::inflateBytes(true, buf(whole), back, false, nullptr, &log)) << log.joined();
  EXPECT_TRUE(str(back) == plain);

  // After the finish no more pieces are taken.
  ByteBuffer more;
  RecordingLog after;
  EXPECT_FALSE(tx->moreCompress(buf("late"), false, more, &after, nullptr));
  EXPECT_TRUE(after.has("error:Zlib compression stream error (2)."));

  if (!ks::test::haveProgram("python3")) return;
  // Python's zlib decodes each packet completely as it arrives.
  const auto dir = ks::test::MakeTempDir("zlib_stream_python");
  for (std::size_t i = 0; i < sent.size(); ++i) ks::test::WriteFile(dir / ("p" + std::to_string(i)), sent[i]);
  ks::test::WriteFile(dir / "tail", str(tail));
  ks::test::WriteFile(dir / "check.py", R"(import os, sys, zlib
d, n = sys.argv[1], int(sys.argv[2])
z = zlib.decompressobj()
out = z.decompress(b'\x78\x9c')
for i in range(n):
    got = z.decompress(open(os.path.join(d, 'p%d' % i), 'rb').read())
    open(os.path.join(d, 'o%d' % i), 'wb').write(got)
z.decompress(open(os.path.join(d, 'tail'), 'rb').read())
assert z.eof
)");
  ASSERT_EQ(ks::test::runProgram({"python3", (dir / "check.py").string(), dir.string(), std::to_string(sent.size())},
                                 dir / "check.out"),
            0);
  for (std::size_t i = 0; i < pieces.size(); ++i)
    EXPECT_TRUE(ks::test::ReadFile(dir / ("o" + std::to_string(i))) == pieces[i]) << i;
}

TEST(ZlibStream, RawStreams) {
  auto s = stream();
  ASSERT_TRUE(s);
  RecordingLog log;
  const std::string a = compress_test::sampleText(70000), b = compress_test::sampleBinary(20000);
  ByteBuffer out;
  ASSERT_TRUE(s->beginRawCompress(buf(a), out, &log, nullptr));
  ASSERT_TRUE(s->moreCompressNoFlush(buf(b), out, &log, nullptr));
  ASSERT_TRUE(s->moreCompressNoFlush(nullptr, 0, out, &log, nullptr));
  ASSERT_TRUE(s->endCompress(out, &log, nullptr));
  ByteBuffer back;
  ASSERT_TRUE(InflateEngine::inflateBytes(false, out, back, false, nullptr, &log)) << log.joined();
  EXPECT_TRUE(str(back) == a + b);
  // A raw deflater keeps no Adler-32.
  ByteBuffer adler;
  ASSERT_TRUE(s->appendAdler(adler, &log));
  EXPECT_EQ(hex(str(adler)), "00000001");
  // Beginning again starts a new stream.
  ByteBuffer fresh;
  ASSERT_TRUE(s->beginRawCompress(nullptr, 0, fresh, &log, nullptr));
  ASSERT_TRUE(s->endCompress(fresh, &log, nullptr));
  EXPECT_EQ(hex(str(fresh)), "0300");
}

TEST(ZlibStream, OrderErrors) {
  auto s = stream();
  ASSERT_TRUE(s);
  ByteBuffer out;
  struct Case {
    const char* name;
    bool (*call)(ZlibStream&, ByteBuffer&, LogSink*);
    const char* line;
  };
  const Case cases[] = {
      {"moreCompress first",
       [](ZlibStream& z, ByteBuffer& o, LogSink* l) { return z.moreCompress(buf("abc"), false, o, l, nullptr); },
       "error:Deflate not initialized."},
      {"moreCompressNoFlush first",
       [](ZlibStream& z, ByteBuffer& o, LogSink* l) { return z.moreCompressNoFlush(buf("abc"), o, l, nullptr); },
       "error:Deflate not initialized."},
      {"endCompress first", [](ZlibStream& z, ByteBuffer& o, LogSink* l) { return z.endCompress(o, l, nullptr); },
       "error:Deflate not initialized."},
      {"appendAdler first", [](ZlibStream& z, ByteBuffer& o, LogSink* l) { return z.appendAdler(o, l); },
       "error:Deflate not initialized."},
      {"moreDecompress first",
       [](ZlibStream& z, ByteBuffer& o, LogSink* l) { return z.moreDecompress(buf("\x03\x00"), o, l, nullptr); },
       "error:Inflator not initialized."},
  };
  for (const Case& c : cases) {
    RecordingLog log;
    EXPECT_FALSE(c.call(*s, out, &log)) << c.name;
    EXPECT_TRUE(log.has(c.line)) << c.name << " " << log.joined();
  }
  EXPECT_TRUE(out.isEmpty());
}

TEST(ZlibStream, DecompressionStartsWithoutData) {
  auto s = stream();
  ASSERT_TRUE(s);
  RecordingLog log;
  ByteBuffer out;
  ASSERT_TRUE(s->beginDecompress(true, nullptr, 0, out, &log, nullptr));
  ASSERT_NE(s->inflater, nullptr);
  // The first bytes given later are taken as the zlib header.
  EXPECT_FALSE(s->moreDecompress(buf("\x78\x9D"), out, &log, nullptr));
  EXPECT_TRUE(log.has("zlib_header=0x789d")) << log.joined();
  ASSERT_TRUE(s->beginDecompress(true, nullptr, 0, out, &log, nullptr));
  EXPECT_TRUE(s->moreDecompress(buf("\x78\x9C"), out, &log, nullptr));
  EXPECT_TRUE(s->moreDecompress(buf(std::string("\x4B\x4C\x4A\x06\x00", 5)), out, &log, nullptr));
  EXPECT_EQ(str(out), "abc");
  EXPECT_TRUE(s->endDecompress());
  EXPECT_EQ(s->inflater, nullptr);
}

// A piece may give at most maxPieceOutput bytes: up to the bound it
// decodes, one byte past it the call fails without filling memory.
TEST(ZlibStream, PieceOutputLimit) {
  auto tx = stream();
  ASSERT_TRUE(tx);
  RecordingLog log;
  ByteBuffer header, atLimit, pastLimit;
  ASSERT_TRUE(tx->beginCompress(header, &log));
  ASSERT_TRUE(tx->moreCompress(buf(std::string(200000, 'z')), false, atLimit, &log, nullptr));
  ASSERT_TRUE(tx->moreCompress(buf(std::string(200001, 'z')), false, pastLimit, &log, nullptr));
  auto rx = stream();
  ASSERT_TRUE(rx);
  rx->maxPieceOutput = 200000;
  ByteBuffer out;
  ASSERT_TRUE(rx->beginDecompress(true, header, out, &log, nullptr));
  ASSERT_TRUE(rx->moreDecompress(atLimit, out, &log, nullptr)) << log.joined();
  EXPECT_EQ(out.getSize(), 200000u);
  out.clear();
  RecordingLog refused;
  EXPECT_FALSE(rx->moreDecompress(pastLimit, out, &refused, nullptr));
  EXPECT_TRUE(refused.has("error:Output exceeds its size limit.")) << refused.joined();
  EXPECT_LE(out.getSize(), 200000u);
}

}  // namespace
