// Bzip2Codec: the compressed-memory container, one-shot and streaming
// coding checked against bzip2(1) and Python's bz2 both ways, streams cut
// short, and the order errors of the streaming interface.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/run_program.h"
#include "tests/support/test_root.h"
#include "tests/toolkit/compress/compress_test_helpers.h"
#include "tests/toolkit/io/io_test_helpers.h"
#include "toolkit/compress/bzip2_codec.h"
#include "toolkit/io/data_source.h"
#include "toolkit/io/output_buffer.h"

namespace {

using compress_test::buf;
using compress_test::hex;
using compress_test::str;
using compress_test::unhex;
using io_test::RecordingLog;

std::string compressed(const std::string& in) {
  ByteBuffer out;
  RecordingLog log;
  EXPECT_TRUE(Bzip2Codec::compressBytes(buf(in), out, &log, nullptr)) << log.joined();
  return str(out);
}

std::string withLength(std::string container, std::int64_t delta) {
  std::uint32_t n = static_cast<std::uint8_t>(container[4]) | static_cast<std::uint8_t>(container[5]) << 8 |
                    static_cast<std::uint8_t>(container[6]) << 16 | static_cast<std::uint32_t>(static_cast<std::uint8_t>(container[7])) << 24;
  n = static_cast<std::uint32_t>(n + delta);
  for (int i = 0; i < 4; ++i) container[4 + i] = static_cast<char>(n >> (8 * i));
  return container;
}

TEST(Bzip2Codec, MemoryContainer) {
  ByteBuffer out;
  ASSERT_TRUE(Bzip2Codec::compressMemory(buf(""), out));
  EXPECT_EQ(hex(str(out)), "E1A794B300000000");
  const std::string mega = compress_test::sampleText(1 << 20);
  ByteBuffer packed;
  ASSERT_TRUE(Bzip2Codec::compressMemory(buf(mega), packed));
  const std::string container = str(packed);
  EXPECT_EQ(container.substr(8, 4), "BZh3");
  struct Case {
    const char* name;
    std::string in;
    bool ok;
    std::string out;  // "untouched" keeps what was there
  };
  const Case cases[] = {
      {"empty container", unhex("E1A794B300000000"), true, ""},
      {"seven bytes", "1234567", true, ""},
      {"another magic", unhex("E1A794B400000000"), false, "untouched"},
      {"length but no stream", unhex("E1A794B305000000"), false, ""},
      {"length 10 short", withLength(container, -10), true, mega},
      {"length 100 short", withLength(container, -100), false, ""},
      {"length 10 long", withLength(container, 10), true, mega},
      {"stream cut short", container.substr(0, container.size() - 20), false, ""},
  };
  for (const Case& c : cases) {
    ByteBuffer result = buf("untouched");
    EXPECT_EQ(Bzip2Codec::decompressMemory(buf(c.in), result), c.ok) << c.name;
    if (c.ok || c.out == "untouched") {
      EXPECT_TRUE(str(result) == c.out) << c.name;
    }
  }
  for (std::size_t n : {std::size_t(1), std::size_t(300000)}) {
    const std::string data = compress_test::sampleBinary(n);
    ByteBuffer p, back;
    ASSERT_TRUE(Bzip2Codec::compressMemory(buf(data), p));
    ASSERT_TRUE(Bzip2Codec::decompressMemory(p, back));
    EXPECT_TRUE(str(back) == data) << n;
  }
  // Random data grows; the room of the container still holds it.
  const std::string noise = compress_test::sampleRandom(200000, 12);
  ByteBuffer p, back;
  ASSERT_TRUE(Bzip2Codec::compressMemory(buf(noise), p));
  ASSERT_TRUE(Bzip2Codec::decompressMemory(p, back));
  EXPECT_TRUE(str(back) == noise);

  if (!ks::test::haveProgram("bzip2")) return;
  // Behind its 8 bytes the container is a plain bzip2 stream.
  const auto dir = ks::test::MakeTempDir("bzip2_container");
  ks::test::WriteFile(dir / "c.bin", container);
  ASSERT_EQ(ks::test::runProgram({"sh", "-c", "tail -c +9 '" + (dir / "c.bin").string() + "' | bzip2 -dc"},
                                 dir / "c.out"),
            0);
  EXPECT_TRUE(ks::test::ReadFile(dir / "c.out") == mega);
}

TEST(Bzip2Codec, PeersReadOursAndWeReadTheirs) {
  if (!ks::test::haveProgram("bzip2") || !ks::test::haveProgram("python3")) GTEST_SKIP() << "bzip2 or python3 missing";
  io_test::DriveFolder folder("bzip2_peers");
  const std::string data = compress_test::sampleText(400000) + compress_test::sampleRandom(50000, 3);
  ks::test::WriteFile(folder.hostOf("data.bin"), data);
  RecordingLog log;
  ASSERT_TRUE(Bzip2Codec::compressFile(folder.win("data.bin").c_str(), folder.win("ours.bz2").c_str(), &log, nullptr))
      << log.joined();
  const std::string ours = ks::test::ReadFile(folder.hostOf("ours.bz2"));
  EXPECT_EQ(ours.substr(0, 4), "BZh3");
  ASSERT_EQ(ks::test::runProgram({"bzip2", "-dc", folder.hostOf("ours.bz2").string()}, folder.hostOf("ours.out")), 0);
  EXPECT_TRUE(ks::test::ReadFile(folder.hostOf("ours.out")) == data);
  ASSERT_EQ(ks::test::runProgram({"bzip2", "-1", "-c", folder.hostOf("data.bin").string()}, folder.hostOf("b1.bz2")), 0);
  ASSERT_EQ(ks::test::runProgram({"bzip2", "-9", "-c", folder.hostOf("data.bin").string()}, folder.hostOf("b9.bz2")), 0);
  ks::test::WriteFile(folder.hostOf("py.py"), R"(import bz2, sys
d = sys.argv[1]
data = open(d + '/data.bin', 'rb').read()
assert bz2.decompress(open(d + '/ours.bz2', 'rb').read()) == data
open(d + '/py.bz2', 'wb').write(bz2.compress(data, 5))
)");
  ASSERT_EQ(ks::test::runProgram({"python3", folder.hostOf("py.py").string(), folder.host.string()}, folder.hostOf("py.out")),
            0);
  for (const char* name : {"b1.bz2", "b9.bz2", "py.bz2"}) {
    ASSERT_TRUE(Bzip2Codec::decompressFile(folder.win(name).c_str(), folder.win("back.bin").c_str(), &log, nullptr))
        << name << " " << log.joined();
    EXPECT_TRUE(ks::test::ReadFile(folder.hostOf("back.bin")) == data) << name;
  }
}

TEST(Bzip2Codec, StreamingInPiecesEqualsOneShot) {
  const std::string data = compress_test::sampleBinary(150000) + compress_test::sampleText(100000);
  const std::string oneShot = compressed(data);
  RecordingLog log;
  for (std::size_t piece : {std::size_t(1), std::size_t(20000)}) {
    // Compression fed in pieces gives the same stream.
    Bzip2Codec codec;
    ByteBuffer out;
    ASSERT_TRUE(codec.beginCompress(data.data(), static_cast<std::uint32_t>(std::min(piece, data.size())), out, &log, nullptr));
    for (std::size_t at = piece; at < data.size(); at += piece)
      ASSERT_TRUE(codec.moreCompress(data.data() + at, static_cast<std::uint32_t>(std::min(piece, data.size() - at)), out,
                                     &log, nullptr));
    ASSERT_TRUE(codec.endCompress(out, &log, nullptr));
    EXPECT_TRUE(str(out) == oneShot) << piece;
    // Decompression fed in pieces gives the data.
    Bzip2Codec reader;
    ByteBuffer back;
    ASSERT_TRUE(reader.beginDecompress(buf(oneShot.substr(0, piece)), back, &log, nullptr));
    for (std::size_t at = piece; at < oneShot.size(); at += piece)
      ASSERT_TRUE(reader.moreDecompress(buf(oneShot.substr(at, piece)), back, &log, nullptr)) << at;
    ASSERT_TRUE(reader.endDecompress(back, &log, nullptr)) << log.joined();
    EXPECT_TRUE(reader.streamEnded);
    EXPECT_TRUE(str(back) == data) << piece;
  }
  // One-shot both ways, and the source forms of empty input.
  ByteBuffer back;
  ASSERT_TRUE(Bzip2Codec::decompressBytes(buf(oneShot), back, &log, nullptr));
  EXPECT_TRUE(str(back) == data);
  EXPECT_EQ(compressed(""), "");
  ByteBuffer none;
  EXPECT_TRUE(Bzip2Codec::decompressBytes(buf(""), none, &log, nullptr));
  EXPECT_TRUE(none.isEmpty());
}

TEST(Bzip2Codec, StreamsCutShortFail) {
  const std::string stream = compressed(compress_test::sampleText(700000));
  for (std::size_t keep : {stream.size() - 1, stream.size() / 2, std::size_t(100), std::size_t(4)}) {
    const std::string cut = stream.substr(0, keep);
    ByteBuffer out;
    RecordingLog log;
    EXPECT_FALSE(Bzip2Codec::decompressBytes(buf(cut), out, &log, nullptr)) << keep;
    EXPECT_TRUE(log.has("error:The bzip2 data ends before its end mark.")) << keep << " " << log.joined();
    Bzip2Codec codec;
    ByteBuffer streamed;
    ASSERT_TRUE(codec.beginDecompress(buf(cut), streamed, &log, nullptr)) << keep;
    EXPECT_FALSE(codec.endDecompress(streamed, &log, nullptr)) << keep;
  }
  // Damage inside a block is a data error.
  std::string damaged = stream;
  damaged[1000] = static_cast<char>(damaged[1000] ^ 0x55);
  ByteBuffer out;
  RecordingLog log;
  EXPECT_FALSE(Bzip2Codec::decompressBytes(buf(damaged), out, &log, nullptr));
  EXPECT_TRUE(log.has("error:Failed to Bzip2 decompress data")) << log.joined();
}

TEST(Bzip2Codec, StreamOrderErrors) {
  Bzip2Codec codec;
  ByteBuffer out;
  RecordingLog log;
  EXPECT_FALSE(codec.moreCompress(buf("abc"), out, &log, nullptr));
  EXPECT_FALSE(codec.endCompress(out, &log, nullptr));
  EXPECT_TRUE(log.has("error:Bzip2 compression stream not initialized."));
  RecordingLog dlog;
  EXPECT_FALSE(codec.moreDecompress(buf("BZh3"), out, &dlog, nullptr));
  EXPECT_FALSE(codec.endDecompress(out, &dlog, nullptr));
  EXPECT_TRUE(dlog.has("error:Bzip2 decompression stream not initialized.")) << dlog.joined();
  // An error closes the stream: nothing more is taken.
  RecordingLog elog;
  EXPECT_FALSE(codec.beginDecompress(buf("not bzip2 data at all"), out, &elog, nullptr));
  EXPECT_EQ(codec.mode, Bzip2Codec::kNone);
  EXPECT_FALSE(codec.moreDecompress(buf("BZh3"), out, &elog, nullptr));
  EXPECT_TRUE(out.isEmpty());
}

}  // namespace
