// Differential tests of inflation: streams made by Python's zlib (levels
// 0-9, the Huffman-only, RLE and fixed strategies, small windows) and
// Deflate64 data from a 7-Zip archive inflate to the original, fed whole,
// in 1-byte and in 1500-byte pieces.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/run_program.h"
#include "tests/support/test_root.h"
#include "tests/toolkit/compress/compress_test_helpers.h"
#include "tests/toolkit/io/io_test_helpers.h"
#include "toolkit/compress/inflate_engine.h"

namespace {

using compress_test::RecordingOutput;
using io_test::RecordingLog;

// Inflates with the engine in pieces; the result must be done with
// nothing left over.
void expectInflates(const std::string& stream, bool zlib, bool deflate64, const std::string& expected,
                    const std::string& what) {
  // Each piece size gets a fresh engine, so no state carries over. One-byte pieces break the input
  // at every byte boundary, so codes and headers that span bytes must survive between calls.
  for (std::size_t piece : {stream.size(), std::size_t(1), std::size_t(1500)}) {
    if (piece == 0) piece = 1;
    InflateEngine e;
    e.startWith(zlib);
    e.setDeflate64(deflate64);
    RecordingOutput out;
    RecordingLog log;
    // Starts at a value that neither expected count equals, so a count that is not written shows
    // up as a failure.
    std::int32_t unused = -1;
    bool ok = true;
    // Feeding goes on to the end of the stream even after the engine is done, so the trailing
    // checksum bytes are passed in too. std::min shortens the last piece.
    for (std::size_t at = 0; ok && at < stream.size(); at += piece)
      ok = e.inflateBlock(stream.data() + at, static_cast<std::int32_t>(std::min(piece, stream.size() - at)), &unused,
                          &out, nullptr, &log);
    ASSERT_TRUE(ok) << what << " piece " << piece << " " << log.joined();
    EXPECT_TRUE(e.done) << what << " piece " << piece;
    // inflateBlock leaves the 4 Adler-32 bytes of zlib framing unread; raw data leaves nothing.
    // With 1-byte pieces a 4 can only be a total over several calls, not the remainder of the last
    // one.
    EXPECT_EQ(unused, zlib ? 4 : 0) << what << " piece " << piece;
    ASSERT_EQ(out.data.size(), expected.size()) << what << " piece " << piece;
    EXPECT_TRUE(out.data == expected) << what << " piece " << piece;
  }
  // And the one-shot form, with the Adler-32 check for zlib framing.
  ByteBuffer result;
  RecordingLog log;
  ASSERT_TRUE(InflateEngine::inflateBytes(zlib, compress_test::buf(stream), result, deflate64, nullptr, &log))
      << what << " " << log.joined();
  EXPECT_TRUE(compress_test::str(result) == expected) << what;
}

// Writes one file per input, setting and framing, such as text.l6.raw. The tags must match the
// list in PythonZlibStreams, which builds the same names to read the files back. Negative window
// bits give raw data, as in zlib's C interface.
const char kZlibScript[] = R"(import os, sys, zlib
d = sys.argv[1]
settings = [('l%d' % l, l, zlib.Z_DEFAULT_STRATEGY, 15) for l in range(10)]
settings += [('huffman', 6, zlib.Z_HUFFMAN_ONLY, 15), ('rle', 6, zlib.Z_RLE, 15),
             ('fixed', 6, zlib.Z_FIXED, 15), ('w9', 9, zlib.Z_DEFAULT_STRATEGY, 9),
             ('w12', 1, zlib.Z_DEFAULT_STRATEGY, 12)]
for name in sorted(os.listdir(d)):
    if not name.endswith('.in'):
        continue
    data = open(os.path.join(d, name), 'rb').read()
    for tag, level, strategy, wbits in settings:
        for framing, bits in (('raw', -wbits), ('zlib', wbits)):
            c = zlib.compressobj(level, zlib.DEFLATED, bits, 8, strategy)
            out = c.compress(data) + c.flush()
            open(os.path.join(d, '%s.%s.%s' % (name[:-3], tag, framing)), 'wb').write(out)
)";

TEST(InflatePeer, PythonZlibStreams) {
  if (!ks::test::haveProgram("python3")) GTEST_SKIP() << "python3 not found";
  const auto dir = ks::test::MakeTempDir("inflate_python");
  const std::vector<std::pair<std::string, std::string>> inputs = {
      {"empty", ""},
      {"one", "x"},
      {"text", compress_test::sampleText(60000)},
      {"binary", compress_test::sampleBinary(50000)},
      {"random", compress_test::sampleRandom(40000, 11)},
      {"runs", std::string(70000, 'a') + std::string(300, 'b') + std::string(70000, 'a')},
  };
  // The script picks up files by the .in suffix, which also keeps it from compressing itself.
  for (const auto& [name, data] : inputs) ks::test::WriteFile(dir / (name + ".in"), data);
  ks::test::WriteFile(dir / "make.py", kZlibScript);
  ASSERT_EQ(ks::test::runProgram({"python3", (dir / "make.py").string(), dir.string()}, dir / "make.out"), 0);
  int streams = 0;
  for (const auto& [name, data] : inputs) {
    for (const char* tag : {"l0", "l1", "l2", "l3", "l4", "l5", "l6", "l7", "l8", "l9", "huffman", "rle", "fixed",
                            "w9", "w12"}) {
      for (const char* framing : {"raw", "zlib"}) {
        const std::string file = name + "." + tag + "." + framing;
        const std::string stream = ks::test::ReadFile(dir / file);
        // Even empty input deflates to at least one block, so an empty stream means the script's
        // output is not there.
        ASSERT_FALSE(stream.empty()) << file;
        expectInflates(stream, std::string(framing) == "zlib", false, data, file);
        ++streams;
      }
    }
  }
  // Six inputs, 15 settings and 2 framings make 180 streams. A failed ASSERT inside expectInflates
  // leaves that function only, so the loop goes on and the stream is still counted.
  EXPECT_EQ(streams, 6 * 15 * 2);
}

// Writes the method byte and the raw data of each archive's first entry
// to <archive>.raw.
const char kRawEntryScript[] = R"(import struct, sys, zipfile
for path in sys.argv[1:]:
    info = zipfile.ZipFile(path).infolist()[0]
    f = open(path, 'rb')
    f.seek(info.header_offset)
    n, m = struct.unpack('<HH', f.read(30)[26:30])
    f.seek(info.header_offset + 30 + n + m)
    open(path + '.raw', 'wb').write(bytes([info.compress_type]) + f.read(info.compress_size))
)";

TEST(InflatePeer, SevenZipDeflate64Entries) {
  if (!ks::test::haveProgram("7zz") || !ks::test::haveProgram("python3")) GTEST_SKIP() << "7zz or python3 not found";
  const auto dir = ks::test::MakeTempDir("inflate_7z");
  // Blocks repeated at 40,000 and 50,000 bytes: matches far past 258 bytes
  // at distances past 32 KiB.
  const std::string a = compress_test::sampleRandom(40000, 21);
  const std::string b = compress_test::sampleText(50000);
  const std::vector<std::pair<std::string, std::string>> inputs = {
      {"repeats", a + a + a + b + b + a},
      {"text", compress_test::sampleText(100000)},
      {"binary", compress_test::sampleBinary(80000)},
  };
  ks::test::WriteFile(dir / "entry.py", kRawEntryScript);
  std::vector<std::string> python = {"python3", (dir / "entry.py").string()};
  for (const auto& [name, data] : inputs) {
    ks::test::WriteFile(dir / name, data);
    const auto zip = dir / (name + ".zip");
    ASSERT_EQ(ks::test::runProgram({"7zz", "a", "-tzip", "-mm=Deflate64", zip.string(), (dir / name).string()},
                                   dir / "7z.out"),
              0);
    // The archives are gathered so that one run of the script handles them all.
    python.push_back(zip.string());
  }
  // The script finds the data behind the 30-byte local header and the name and extra field, whose
  // lengths it takes from that header because they may differ from the central directory's.
  ASSERT_EQ(ks::test::runProgram(python, dir / "entry.out"), 0);
  for (const auto& [name, data] : inputs) {
    const std::string raw = ks::test::ReadFile(dir / (name + ".zip.raw"));
    // There must be a method byte and at least one byte of data before raw[0] is read and the rest
    // is split off.
    ASSERT_GT(raw.size(), 1u);
    // Method 9 is Deflate64 in the zip format. An entry stored or packed another way would not
    // exercise the Deflate64 decoder.
    ASSERT_EQ(static_cast<unsigned char>(raw[0]), 9) << "not a Deflate64 entry";
    expectInflates(raw.substr(1), false, true, data, name);
    // The bound is 40000 + 50000 + 2000 = 92000 bytes for 260000 of input. The last a starts at
    // 220000, 140000 bytes after the nearest earlier copy. That is past Deflate64's 64 KiB window,
    // so its bytes must be coded again, and the bound leaves room for this only because b
    // compresses well.
    if (name == "repeats") {
      // Long matches: far less than one code per 258 bytes of repeats.
      EXPECT_LT(raw.size(), a.size() + b.size() + 2000);
    }
  }
}

}  // namespace
