// The LZMA binding: our encoder's output read by xz and Python (as an
// LZMA-alone file and as raw zip-form data), their files read by us,
// dictionary bounds against hostile headers, and the result codes of the
// edge cases.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/run_program.h"
#include "tests/support/test_root.h"
#include "tests/toolkit/compress/compress_test_helpers.h"
#include "tests/toolkit/io/io_test_helpers.h"
#include "toolkit/compress/lzma_codec.h"
#include "toolkit/io/data_source.h"
#include "toolkit/io/output_buffer.h"
#include "toolkit/io/progress_monitor.h"

namespace {

using compress_test::buf;
using compress_test::hex;
using compress_test::str;
using io_test::RecordingLog;

// Encodes data with the LZMA binding and reads it back through the binding, xz and Python. The
// encoder's output is five property bytes followed directly by the compressed data, with no size
// field. Tests therefore splice an eight-byte size in at offset 5 when they need an LZMA-alone
// file, or drop the first five bytes for a raw stream. When decoding, the uncompressed size comes
// either from the caller or from that spliced field, and much of what is tested depends on whether
// this size, the data and an end marker agree.
std::string encoded(const std::string& data) {
  MemDataSource src;
  src.setData(data.data(), static_cast<std::uint32_t>(data.size()));
  ByteBuffer out;
  OutputBuffer sink(&out);
  RecordingLog log;
  EXPECT_TRUE(Lzma::encodeSourceToOutput(&src, &sink, data.size(), &log)) << log.joined();
  return str(out);
}

// Writes the low byte first and always eight bytes, as the size field of an LZMA-alone header
// needs: 0x0102 becomes 02 01 and six zero bytes.
std::string le64(std::uint64_t v) {
  std::string s;
  for (int i = 0; i < 8; ++i) s.push_back(static_cast<char>(v >> (8 * i)));
  return s;
}

// Keeps output and log beside the result, because failed decodes are checked for both. ok has no
// value until decode sets it.
struct Decoded {
  bool ok;
  std::string out;
  RecordingLog log;
};

// With readSize the length is taken from the eight bytes after the properties, and callers pass 0
// as size; without it, size is the expected uncompressed length. The output is copied on failure
// too, so partial data can be compared.
void decode(const std::string& in, bool readSize, std::uint64_t size, Decoded& d, ProgressMonitor* monitor = nullptr) {
  ByteBuffer out;
  IoParams io(monitor);
  d.ok = Lzma::decodeBytes(in.data(), static_cast<std::uint32_t>(in.size()), readSize, size, out, &io, &d.log);
  d.out = str(out);
}

TEST(Lzma, EncodesWithTheFixedPropertiesAndRoundTrips) {
  const std::string data = compress_test::sampleText(200000) + compress_test::sampleBinary(100000);
  const std::string packed = encoded(data);
  // The first byte packs lc 3, lp 0 and pb 2 as (2 * 5 + 0) * 9 + 3 = 93 = 0x5D. The other four
  // are the dictionary size, low byte first: 0x01000000, or 16 MiB. The Python filter in the next
  // test repeats these values by hand and must change with them.
  EXPECT_EQ(hex(packed.substr(0, 5)), "5D00000001");
  EXPECT_LT(packed.size(), data.size() / 3);
  Decoded d;
  decode(packed, false, data.size(), d);
  ASSERT_TRUE(d.ok) << d.log.joined();
  EXPECT_TRUE(d.out == data);
  // LZMA-alone layout: properties, size, data.
  Decoded alone;
  decode(packed.substr(0, 5) + le64(data.size()) + packed.substr(5), true, 0, alone);
  ASSERT_TRUE(alone.ok) << alone.log.joined();
  EXPECT_TRUE(alone.out == data);
  // An empty source: the properties and the flush of an empty stream.
  const std::string empty = encoded("");
  EXPECT_GT(empty.size(), 5u);
  Decoded e;
  decode(empty, false, 0, e);
  EXPECT_TRUE(e.ok) << e.log.joined();
  EXPECT_EQ(e.out, "");
}

TEST(Lzma, PeersReadOursAndWeReadTheirs) {
  // Both programs are needed, since the loop at the end reads a file from each.
  if (!ks::test::haveProgram("xz") || !ks::test::haveProgram("python3")) GTEST_SKIP() << "xz or python3 missing";
  const auto dir = ks::test::MakeTempDir("lzma_peers");
  const std::string data = compress_test::sampleText(150000) + compress_test::sampleRandom(20000, 5);
  const std::string packed = encoded(data);
  ks::test::WriteFile(dir / "data.bin", data);
  ks::test::WriteFile(dir / "ours.lzma", packed.substr(0, 5) + le64(data.size()) + packed.substr(5));
  // Without the property bytes the stream doesn't describe itself, so the reader has to be given
  // the same settings.
  ks::test::WriteFile(dir / "ours.raw", packed.substr(5));
  ASSERT_EQ(ks::test::runProgram({"xz", "--format=lzma", "-dc", (dir / "ours.lzma").string()}, dir / "xz.out"), 0);
  EXPECT_TRUE(ks::test::ReadFile(dir / "xz.out") == data);
  ASSERT_EQ(ks::test::runProgram({"xz", "--format=lzma", "-T1", "-c", (dir / "data.bin").string()}, dir / "xz.lzma"), 0);
  // The script works in both directions: it writes py.lzma for our decoder and decodes ours.raw
  // itself. A mismatch trips its assert, which makes Python exit with a nonzero code and fails the
  // check on runProgram.
  ks::test::WriteFile(dir / "py.py", R"(import lzma, sys
d = sys.argv[1]
data = open(d + '/data.bin', 'rb').read()
open(d + '/py.lzma', 'wb').write(lzma.compress(data, format=lzma.FORMAT_ALONE))
dec = lzma.LZMADecompressor(format=lzma.FORMAT_RAW, filters=[
    {'id': lzma.FILTER_LZMA1, 'dict_size': 1 << 24, 'lc': 3, 'lp': 0, 'pb': 2}])
assert dec.decompress(open(d + '/ours.raw', 'rb').read()) == data
)");
  ASSERT_EQ(ks::test::runProgram({"python3", (dir / "py.py").string(), dir.string()}, dir / "py.out"), 0);
  for (const char* name : {"xz.lzma", "py.lzma"}) {
    // Both write an unknown size and end at their end marker.
    const std::string file = ks::test::ReadFile(dir / name);
    // Eight FF bytes at offset 5 stand for an unknown size. Checking them first makes sure that
    // the decode below really depends on the end marker.
    ASSERT_EQ(file.substr(5, 8), std::string(8, '\xFF')) << name;
    Decoded d;
    decode(file, true, 0, d);
    ASSERT_TRUE(d.ok) << name << " " << d.log.joined();
    EXPECT_TRUE(d.out == data) << name;
    // Told a larger size, the decoder meets the end marker early: code 1.
    Decoded early;
    // Cuts out bytes 5 to 12, the size field, so that the caller's size counts instead. It is one
    // more than the data holds, yet all the data must have been delivered before the error.
    decode(file.substr(0, 5) + file.substr(13), false, data.size() + 1, early);
    EXPECT_FALSE(early.ok) << name;
    EXPECT_TRUE(early.log.has("LzmaError=1")) << name << " " << early.log.joined();
    EXPECT_TRUE(early.out == data) << name;
  }
}

// Asks the monitor to abort once it has delivered its first piece.
class AbortAfterFirstRead : public MemDataSource {
 public:
  explicit AbortAfterFirstRead(ProgressMonitor* m) : monitor(m) {}
  bool readSource(void* bytes, std::uint32_t maxBytes, std::uint32_t* numRead, bool* endOfData, IoParams* io,
                  std::uint32_t timeoutMs, LogSink* log) override {
    // The request is made at the start of the second call, and that call still delivers its data.
    // The decode therefore can't fail for lack of input, only by noticing the abort. An input
    // taken in a single call would never trigger it.
    if (reads++ > 0) monitor->requestAbort();
    return MemDataSource::readSource(bytes, maxBytes, numRead, endOfData, io, timeoutMs, log);
  }
  // Not owned; it has to outlive the source and be the monitor that the decoder checks.
  ProgressMonitor* monitor;
  int reads = 0;
};

TEST(Lzma, EdgeCasesAndResultCodes) {
  const std::string data = compress_test::sampleText(100000);
  const std::string packed = encoded(data), empty = encoded("");
  std::string corrupt = packed;
  // Damages 100 bytes well past the properties, so decoding starts normally. The packed data must
  // be at least 2100 bytes long for these indexes.
  for (std::size_t i = 2000; i < 2100; ++i) corrupt[i] = static_cast<char>(corrupt[i] ^ 0xA5);
  struct Case {
    const char* name;
    std::string in;
    bool readSize;
    std::uint64_t size;
    bool ok;
    const char* line;
  };
  // Code 8 stands for input that ran out before the stated size was reached, which includes a size
  // that is too large for our own stream. Nine bytes hold the properties and only four of the
  // eight size bytes. The property byte 0xE1 is 225 = 9 * 5 * 5, the first value past the valid
  // combinations of lc, lp and pb.
  const Case cases[] = {
      {"size 0 with the flush bytes", empty, false, 0, true, nullptr},
      {"size 0 with nothing after the properties", empty.substr(0, 5), false, 0, false, "LzmaError=8"},
      {"data cut short", packed.substr(0, packed.size() / 2), false, data.size(), false, "LzmaError=8"},
      {"size larger than the data", packed, false, data.size() + 1000, false, "LzmaError=8"},
      {"corrupt data", corrupt, false, data.size(), false, "LzmaError="},
      {"properties missing", packed.substr(0, 3), false, 10, false, "error:Failed to read LZMA properties bytes."},
      {"size bytes missing", packed.substr(0, 9), true, 0, false, "error:Failed to read LZMA uncompressed size bytes."},
      {"bad properties byte", "\xE1" + packed.substr(1), false, data.size(), false,
       "error:Failed to allocate for LZMA decoding."},
  };
  for (const Case& c : cases) {
    Decoded d;
    decode(c.in, c.readSize, c.size, d);
    EXPECT_EQ(d.ok, c.ok) << c.name << " " << d.log.joined();
    if (c.line) {
      bool found = false;
      // Matches the start of a log line, so "LzmaError=" accepts whichever code the corrupt data
      // leads to.
      for (const auto& l : d.log.lines) found = found || l.rfind(c.line, 0) == 0;
      EXPECT_TRUE(found) << c.name << " " << d.log.joined();
    }
  }
  // The bytes decoded before an error reach the output.
  Decoded d;
  decode(packed.substr(0, packed.size() / 2), false, data.size(), d);
  EXPECT_GT(d.out.size(), 10000u);
  // What was delivered must be an exact prefix of the original, not merely long enough.
  EXPECT_TRUE(data.compare(0, d.out.size(), d.out) == 0);
  // An output that refuses the data ends with code 9.
  {
    MemDataSource src;
    src.setData(packed.data(), static_cast<std::uint32_t>(packed.size()));
    compress_test::RecordingOutput refusing;
    // Refuses from the very first write, counted from 0.
    refusing.failFromWrite = 0;
    IoParams io;
    RecordingLog log;
    EXPECT_FALSE(Lzma::decodeSourceToOutput(&refusing, &src, false, data.size(), &io, &log));
    EXPECT_TRUE(log.has("LzmaError=9")) << log.joined();
  }
  // An abort asked for while decoding (after the first read).
  ProgressMonitor monitor(nullptr, 0, 100, 0);
  AbortAfterFirstRead src(&monitor);
  src.setData(packed.data(), static_cast<std::uint32_t>(packed.size()));
  ByteBuffer out;
  OutputBuffer sink(&out);
  // This must be the monitor the source aborts through; with another one the decoder wouldn't see
  // the request.
  IoParams io(&monitor);
  RecordingLog log;
  EXPECT_FALSE(Lzma::decodeSourceToOutput(&sink, &src, false, data.size(), &io, &log));
  EXPECT_TRUE(log.has("error:Aborted by application callback.")) << log.joined();
}

TEST(Lzma, DictionaryBoundedByTheData) {
  // A tiny stream that declares a 4 GiB - 1 dictionary: with its size
  // known only 4 KiB are needed; unknown, it is refused.
  std::string packed = encoded("abcabcabc");
  // Overwrites only the dictionary size, bytes 1 to 4; the property byte and the compressed data
  // stay as encoded.
  packed.replace(1, 4, std::string("\xFF\xFF\xFF\xFF", 4));
  Decoded known;
  decode(packed, false, 9, known);
  ASSERT_TRUE(known.ok) << known.log.joined();
  EXPECT_EQ(known.out, "abcabcabc");
  Decoded unknown;
  decode(packed.substr(0, 5) + le64(Lzma::kUnknownSize) + packed.substr(5), true, 0, unknown);
  EXPECT_FALSE(unknown.ok);
  EXPECT_TRUE(unknown.log.has("error:Failed to allocate for LZMA decoding.")) << unknown.log.joined();
}

}  // namespace
