// One-shot deflate through zlib: the fixed outputs, level handling, the
// byte, source and file forms, the zlib framing checked by Python's zlib,
// the C-array writer and aborts.
#include <gtest/gtest.h>

#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/run_program.h"
#include "tests/support/test_root.h"
#include "tests/toolkit/compress/compress_test_helpers.h"
#include "tests/toolkit/io/io_test_helpers.h"
#include "toolkit/compress/deflate.h"
#include "toolkit/compress/inflate_engine.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/io/data_source.h"
#include "toolkit/io/output_buffer.h"
#include "toolkit/io/progress_monitor.h"

namespace {

using compress_test::buf;
using compress_test::hex;
using compress_test::str;
using io_test::RecordingLog;

// Checks what the one-shot deflate calls write in three ways: against fixed bytes, by inflating it
// again, and against zlib, called directly or from a Python script. Two string helpers carry the
// in-memory cases; they record a failed call with its log and still return what was written, so
// tests can compare results inline. Two sources defined here test the reading side: one compresses
// another text in the middle of a read, the other counts its reads. The file cases use a
// DriveFolder, whose win() names go to the toolkit while hostOf() gives the path the test itself
// uses.
std::string deflated(bool zlib, const std::string& in, int level) {
  ByteBuffer out;
  RecordingLog log;
  EXPECT_TRUE(deflateFromSource(zlib, buf(in), out, level, nullptr, &log)) << log.joined();
  return str(out);
}

// Uses EXPECT because gtest's ASSERT macros cannot stand in a function that returns a value. The
// zlib flag must match the one the bytes were made with: true for zlib framing, false for a bare
// deflate stream.
std::string inflated(bool zlib, const std::string& in) {
  ByteBuffer out;
  RecordingLog log;
  EXPECT_TRUE(InflateEngine::inflateBytes(zlib, buf(in), out, false, nullptr, &log)) << log.joined();
  return str(out);
}

TEST(Deflate, FixedOutputs) {
  // The shortest stream: final bit 1, block type 01 (fixed codes), then the seven zero bits of
  // end-of-block. That makes ten bits, padded to the two bytes 03 00.
  EXPECT_EQ(hex(deflated(false, "", 6)), "0300");
  // The same two bytes between the zlib header and the Adler-32 of no data, which is 1, stored
  // high byte first.
  EXPECT_EQ(hex(deflated(true, "", 6)), "789C030000000001");
  const std::string abc = hex(deflated(true, "abc", 6));
  EXPECT_EQ(abc.substr(0, 4), "789C");
  // Adler-32 of "abc": the low half is 1+97+98+99 = 295 = 0x127, the high half the sum of the
  // running values 98+196+295 = 589 = 0x24D. The last eight hex digits are those four bytes.
  EXPECT_EQ(abc.substr(abc.size() - 8), "024D0127");
}

TEST(Deflate, LevelsOutsideTheRangeMeanSix) {
  const std::string data = compress_test::sampleText(100000);
  const std::string six = deflated(false, data, 6);
  for (int level : {-1, 10, 100}) EXPECT_EQ(deflated(false, data, level), six) << level;
  // Without this the loop above would also pass if the level were ignored altogether.
  EXPECT_NE(deflated(false, data, 1), six);
  // Level 0 stores: the data stands in the output as it is.
  const std::string stored = deflated(false, data, 0);
  // Only a first part is searched for, since a stored block holds at most 65535 bytes: 100000
  // bytes need at least two blocks, and a block header then splits the data.
  EXPECT_NE(stored.find(data.substr(0, 30000)), std::string::npos);
  EXPECT_EQ(inflated(false, stored), data);
}

TEST(Deflate, ByteFormAppends) {
  ByteBuffer out = buf("kept");
  RecordingLog log;
  ASSERT_TRUE(deflateFromSource(false, buf(""), out, 6, nullptr, &log));
  // The four bytes already in the buffer must stand unchanged before the stream: 6B657074, then
  // 0300.
  EXPECT_EQ(hex(str(out)), hex("kept") + "0300");
}

TEST(Deflate, RoundTripsAndPythonReadsOurFraming) {
  if (!ks::test::haveProgram("python3")) GTEST_SKIP() << "python3 not found";
  const auto dir = ks::test::MakeTempDir("deflate_python");
  const std::vector<std::pair<std::string, std::string>> inputs = {
      {"text", compress_test::sampleText(150000)},  // several 32768-byte chunks
      {"binary", compress_test::sampleBinary(70000)},
      {"random", compress_test::sampleRandom(40000, 8)},
      {"one", "z"},
  };
  for (const auto& [name, data] : inputs) {
    for (int level : {0, 1, 6, 9}) {
      // The script tells the two framings apart by the extension alone, so "text.6" becomes
      // text.6.raw and text.6.zlib, and their inflated forms get .out added.
      const std::string base = name + "." + std::to_string(level);
      const std::string raw = deflated(false, data, level), framed = deflated(true, data, level);
      EXPECT_EQ(inflated(false, raw), data) << base;
      EXPECT_EQ(inflated(true, framed), data) << base;
      ks::test::WriteFile(dir / (base + ".raw"), raw);
      ks::test::WriteFile(dir / (base + ".zlib"), framed);
    }
  }
  // Window bits of -15 make Python expect a bare deflate stream; the default call also checks the
  // zlib header and the Adler-32. The directory is listed before the loop writes to it, so the
  // .out files are not picked up as input.
  ks::test::WriteFile(dir / "check.py", R"(import os, sys, zlib
d = sys.argv[1]
for name in sorted(os.listdir(d)):
    if name.endswith('.raw'):
        out = zlib.decompress(open(os.path.join(d, name), 'rb').read(), -15)
    elif name.endswith('.zlib'):
        out = zlib.decompress(open(os.path.join(d, name), 'rb').read())
    else:
        continue
    open(os.path.join(d, name + '.out'), 'wb').write(out)
)");
  // A stream that Python cannot inflate raises an exception, so the script ends with a nonzero
  // status. The files compared below would then be missing or incomplete, hence ASSERT.
  ASSERT_EQ(ks::test::runProgram({"python3", (dir / "check.py").string(), dir.string()}, dir / "check.out"), 0);
  for (const auto& [name, data] : inputs)
    for (int level : {0, 1, 6, 9})
      for (const char* ext : {".raw.out", ".zlib.out"}) {
        const std::string file = name + "." + std::to_string(level) + ext;
        // Compared inside EXPECT_TRUE so that a mismatch prints the file name and not up to 150000
        // bytes of data.
        EXPECT_TRUE(ks::test::ReadFile(dir / file) == data) << file;
      }
}

TEST(Deflate, FileForms) {
  io_test::DriveFolder folder("deflate_files");
  const std::string data = compress_test::sampleBinary(90000);
  ks::test::WriteFile(folder.hostOf("in.bin"), data);
  MultiString in, packed, back, missing, out2;
  in.setUtf8(folder.win("in.bin").c_str());
  packed.setUtf8(folder.win("in.bin.z").c_str());
  back.setUtf8(folder.win("back.bin").c_str());
  RecordingLog log;
  // Packs in.bin to in.bin.z and unpacks that to back.bin; both calls must pass the same zlib
  // flag.
  ASSERT_TRUE(deflateFile(true, in, packed, 9, nullptr, &log)) << log.joined();
  ASSERT_TRUE(InflateEngine::inflateFileToFile(true, packed, back, false, nullptr, &log)) << log.joined();
  EXPECT_TRUE(ks::test::ReadFile(folder.hostOf("back.bin")) == data);

  // A missing input fails after the output was created; it stays, empty.
  missing.setUtf8(folder.win("missing.bin").c_str());
  out2.setUtf8(folder.win("out2.z").c_str());
  EXPECT_FALSE(deflateFile(false, missing, out2, 6, nullptr, &log));
  EXPECT_TRUE(std::filesystem::exists(folder.hostOf("out2.z")));
  // Zero bytes tells this failure from the compression of an empty input, which would leave the
  // two bytes 0300.
  EXPECT_EQ(std::filesystem::file_size(folder.hostOf("out2.z")), 0u);
  EXPECT_FALSE(InflateEngine::inflateFileToFile(false, missing, out2, false, nullptr, &log));
}

TEST(Deflate, AnAbortFailsTheCall) {
  ProgressMonitor monitor(nullptr, 0, 100, 0);
  // The abort is requested before either call starts, so the result does not depend on timing.
  monitor.requestAbort();
  ByteBuffer out;
  RecordingLog log;
  EXPECT_FALSE(deflateFromSource(false, buf(compress_test::sampleText(100000)), out, 6, &monitor, &log));
  ByteBuffer back;
  // Made without a monitor, so the stream is complete and the failure below comes from the abort,
  // not from bad input.
  const std::string stream = deflated(false, compress_test::sampleText(100000), 6);
  EXPECT_FALSE(InflateEngine::inflateBytes(false, buf(stream), back, false, &monitor, &log));
}

// What a fresh zlib stream with our settings makes of the data.
std::string freshStream(const std::string& in, int level) {
  // Zeroed, so that zlib finds null allocator fields and uses its own allocation functions.
  z_stream z{};
  // The tests compare byte for byte, so window bits, memory level and strategy must stay equal to
  // those behind deflateFromSource; another value can change the output although it would still
  // inflate correctly.
  EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
  // The bound depends on the settings, so it is asked for after the init. With that much room a
  // single Z_FINISH call can complete the stream, which is why Z_STREAM_END is expected below.
  std::string out(deflateBound(&z, in.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// A source that deflates another text while it is read, as a source over
// a compressing writer would.
class DeflatingSource : public DataSource {
 public:
  bool readSource(void* bytes, std::uint32_t maxBytes, std::uint32_t* numRead, bool* endOfData, IoParams*,
                  std::uint32_t, LogSink*) override {
    // Runs on the first read only, while the outer call is under way. The level differs from the
    // outer call's 6, so state shared between the two calls would show in the output.
    if (inner.empty()) inner = deflated(false, "inner " + compress_test::sampleText(50000), 1);
    // The position never passes the end of the text, so the subtraction cannot wrap.
    const std::size_t n = std::min<std::size_t>(maxBytes, text.size() - at);
    std::copy_n(text.data() + at, n, static_cast<char*>(bytes));
    // After the last piece the position equals the text size, so the end is reported together with
    // those bytes and not by an extra empty read.
    at += n;
    *numRead = static_cast<std::uint32_t>(n);
    *endOfData = at == text.size();
    return true;
  }
  std::string text = compress_test::sampleText(90000);
  std::size_t at = 0;
  std::string inner;
};

// Calls one after another share a stream: each must still write what a
// fresh stream writes, after a change of level and after an abort midway.
TEST(Deflate, EachCallAsAFreshStream) {
  const std::string text = compress_test::sampleText(120000), binary = compress_test::sampleBinary(5000);
  ProgressMonitor aborting(nullptr, 0, 100, 0);
  aborting.requestAbort();
  ByteBuffer ignored;
  RecordingLog log;
  // The order of the cases is part of the test: the same level twice, changes from 6 to 1 to 9 and
  // later to 0 and back, and an abort before two of them. The data members are references, so both
  // strings must outlive the array.
  const struct {
    const std::string& data;
    int level;
    bool abortFirst;
  } cases[] = {{text, 6, false}, {binary, 6, false}, {text, 1, false}, {binary, 9, true}, {text, 6, true},
               {binary, 0, false}, {text, 6, false}};
  for (const auto& c : cases) {
    if (c.abortFirst) {
      // Uses the level of the check that follows, so no change of level comes between the aborted
      // call and the next one to hide leftovers.
      EXPECT_FALSE(deflateFromSource(false, buf(text), ignored, c.level, &aborting, &log));
    }
    EXPECT_EQ(hex(deflated(false, c.data, c.level)), hex(freshStream(c.data, c.level)))
        << c.data.size() << " bytes at level " << c.level;
  }

  DeflatingSource nested;
  ByteBuffer out;
  OutputBuffer sink(&out);
  IoParams io;
  ASSERT_TRUE(deflateFromSource(false, &nested, &sink, 6, &io, &log)) << log.joined();
  EXPECT_EQ(hex(str(out)), hex(freshStream(nested.text, 6)));
  // The text and level here must repeat those in readSource.
  EXPECT_EQ(hex(nested.inner), hex(freshStream("inner " + compress_test::sampleText(50000), 1)));
}

// A source that says it ended with its last bytes is not asked again: what
// it would deliver then is not part of the data.
TEST(Deflate, ASourceThatEndedIsNotReadAgain) {
  class EndsWithItsData : public DataSource {
   public:
    bool readSource(void* bytes, std::uint32_t maxBytes, std::uint32_t* numRead, bool* endOfData, IoParams*,
                    std::uint32_t, LogSink*) override {
      // A second read would deliver different text, so it would show both in the count and in the
      // inflated output.
      const std::string piece = reads++ == 0 ? "the only piece" : "after the end";
      const std::size_t n = std::min<std::size_t>(maxBytes, piece.size());
      std::copy_n(piece.data(), n, static_cast<char*>(bytes));
      *numRead = static_cast<std::uint32_t>(n);
      *endOfData = true;
      return true;
    }
    int reads = 0;
  } source;
  ByteBuffer out;
  OutputBuffer sink(&out);
  IoParams io;
  RecordingLog log;
  ASSERT_TRUE(deflateFromSource(false, &source, &sink, 6, &io, &log)) << log.joined();
  EXPECT_EQ(source.reads, 1);
  EXPECT_EQ(inflated(false, str(out)), "the only piece");
}

// The values of each array written by writeDeflatedSourceArrays, checked
// against the layout of the text.
std::vector<std::string> arraysIn(const std::string& source, int* count) {
  std::vector<std::string> arrays;
  std::size_t at = 0;
  for (;;) {
    // Arrays must be numbered from 0 without gaps. At the first name that does not fit the loop
    // ends, and whatever is left has to pass the check of the tail.
    const std::string head = "\tstatic unsigned char g_saPayload_" + std::to_string(arrays.size()) + "[] = {\n";
    if (source.compare(at, head.size(), head) != 0) break;
    at += head.size();
    const std::size_t close = source.find("\t };\n", at);
    if (close == std::string::npos) break;
    std::string bytes, value;
    // Includes the tab at the closing position: a value is stored when the first character after
    // its digits is seen, so "12,255" followed by the tab gives 12 and 255.
    for (std::size_t i = at; i <= close; ++i) {
      const char c = source[i];
      if (c >= '0' && c <= '9') {
        value += c;
      } else if (!value.empty()) {
        bytes.push_back(static_cast<char>(std::stoi(value)));
        value.clear();
      }
    }
    arrays.push_back(bytes);
    // Five is the length of the closing text: tab, space, brace, semicolon and newline.
    at = close + 5;
  }
  const std::string tail = source.substr(at);
  *count = tail.rfind("static int g_saCount = ", 0) == 0 ? std::stoi(tail.substr(23)) : -1;
  // Rebuilding the whole line also refuses text after it. Without the count line the count is -1
  // and this comparison fails.
  EXPECT_EQ(tail, "static int g_saCount = " + std::to_string(*count) + ";\n");
  return arrays;
}

TEST(Deflate, SourceArraysOf50001Bytes) {
  io_test::DriveFolder folder("deflate_arrays");
  // Random bytes are stored: find the length whose deflated form is
  // 50002 bytes.
  std::string data;
  // The target is one byte more than a full array of 50001, so that a second array with a single
  // value is needed. If no length in the range fits, the ASSERT on the size below stops the test.
  for (std::size_t n = 49990; n > 49900; --n) {
    data = compress_test::sampleRandom(n, 2);
    if (deflated(false, data, 6).size() == 50002) break;
  }
  const std::string packed = deflated(false, data, 6);
  ASSERT_EQ(packed.size(), 50002u);
  ks::test::WriteFile(folder.hostOf("stub.bin"), data);
  ASSERT_TRUE(writeDeflatedSourceArrays(folder.win("stub.bin").c_str(), folder.win("stub.inc").c_str()));
  const std::string source = ks::test::ReadFile(folder.hostOf("stub.inc"));
  int count = 0;
  const auto arrays = arraysIn(source, &count);
  ASSERT_EQ(arrays.size(), 2u);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(arrays[0].size(), 50001u);
  EXPECT_EQ(arrays[1].size(), 1u);
  EXPECT_TRUE(arrays[0] + arrays[1] == packed);
  // 81 values to a line.
  const std::size_t from = source.find("{\n") + 2;
  // Cut at the next line that starts with a tab. Eighty commas separate 81 values; the comma
  // before value 82 is not on this line.
  const std::string firstLine = source.substr(from, source.find("\n\t", from) - from);
  EXPECT_EQ(std::count(firstLine.begin(), firstLine.end(), ','), 80);
  EXPECT_FALSE(writeDeflatedSourceArrays(folder.win("missing.bin").c_str(), folder.win("x.inc").c_str()));
}

}  // namespace
