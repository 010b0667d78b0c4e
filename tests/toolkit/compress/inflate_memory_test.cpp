// Inflate into memory the output lends: a growing ByteBuffer (empty, or
// behind bytes it already holds), a caller's array of the exact size, one
// too small, a mapped file and a memory that refuses every loan. Each must
// give the bytes the Output path gives, and where the room runs out the
// same failure: false, the decode error logged, the array filled with the
// stream's first bytes. Both forms of the fast loop run every case.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>
#include <zlib.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/test_root.h"
#include "tests/toolkit/compress/compress_test_helpers.h"
#include "tests/toolkit/io/io_test_helpers.h"
#include "toolkit/compress/inflate_engine.h"
#include "toolkit/compress/inflate_memory.h"
#include "toolkit/io/data_source.h"
#include "toolkit/io/output_buffer.h"
#include "toolkit/io/progress_monitor.h"

namespace {

using compress_test::buf;
using compress_test::str;
using io_test::RecordingLog;

// Deflates the whole input in one call. The sign of windowBits picks the framing: a negative value
// gives raw deflate data, a positive one adds the zlib header and the trailing Adler-32.
std::string zlibDeflate(const std::string& in, int level, int windowBits) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY), Z_OK);
  // deflateBound needs the initialised stream, since its bound depends on the level and framing.
  // With that much room a single deflate call with Z_FINISH can reach Z_STREAM_END, so no output
  // loop is needed.
  std::string out(deflateBound(&z, in.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  // The buffer was sized for the worst case; without the trim the stream would carry zero bytes
  // after its end.
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// An array that records the size it was finished with.
class RecordingArray : public FixedMemory {
 public:
  // The base gets just the vector's pointer and size, so the vector must outlive this object and
  // must not be resized while it is in use.
  explicit RecordingArray(std::vector<std::uint8_t>& bytes) : FixedMemory(bytes.data(), bytes.size()) {}
  void finish(std::size_t size) override { finished = size; }
  // The largest size_t marks a finish that was not called; it exceeds the array's size, so the
  // EXPECT_LE in inflateAs reports it.
  std::size_t finished = ~std::size_t{0};
};

// Lends nothing from the first request on, so inflation has to fail without a byte written.
class Refusing : public InflateMemory {
 public:
  std::uint8_t* lend(std::size_t, std::size_t, std::size_t, std::size_t*) override { return nullptr; }
};

enum class Kind { kGrowing, kGrowingBehindBytes, kExactArray, kShortArray, kMappedFile, kRefusing };

// The log lives on the heap so that the reference to it stays valid when an Outcome is moved: the
// pointer changes hands, the log stays where it is. holder must be declared before log, because
// members are initialised in that order and log is bound to *holder.
struct Outcome {
  bool ok = false;
  std::string bytes;
  std::unique_ptr<RecordingLog> holder = std::make_unique<RecordingLog>();
  RecordingLog& log = *holder;
};

// The bytes through an Output, in one piece: what every kind must match.
std::string throughOutput(const std::string& stream, bool zlib) {
  InflateEngine e;
  e.startWith(zlib);
  compress_test::RecordingOutput out;
  NullLog log;
  std::int32_t unused = 0;
  EXPECT_TRUE(e.inflateBlock(stream.data(), static_cast<std::int32_t>(stream.size()), &unused, &out, nullptr, &log));
  EXPECT_TRUE(e.done);
  return out.data;
}

// Runs one stream into one kind of output and collects the result, the bytes and the log for the
// caller to judge. shortBy counts for kShortArray alone and must not exceed plainSize, or the
// unsigned subtraction would wrap to a huge array size.
Outcome inflateAs(Kind kind, const std::string& stream, bool zlib, std::size_t plainSize, std::size_t shortBy) {
  Outcome r;
  switch (kind) {
    case Kind::kGrowing:
    case Kind::kGrowingBehindBytes: {
      ByteBuffer out;
      // The bytes put in first must still lead the buffer afterwards; they are checked and cut
      // off, so both growing kinds return the inflated bytes alone.
      const std::string before = kind == Kind::kGrowing ? "" : "kept";
      out.append(before.data(), static_cast<std::uint32_t>(before.size()));
      r.ok = InflateEngine::inflateBytes(zlib, buf(stream), out, false, nullptr, &r.log);
      const std::string all = str(out);
      EXPECT_EQ(all.substr(0, before.size()), before);
      r.bytes = all.substr(before.size());
      break;
    }
    case Kind::kExactArray:
    case Kind::kShortArray: {
      // With 100000 plain bytes and shortBy 99000 the array holds 1000; with one plain byte and
      // shortBy 1 it is empty.
      std::vector<std::uint8_t> bytes(plainSize - (kind == Kind::kShortArray ? shortBy : 0));
      RecordingArray memory(bytes);
      r.ok = InflateEngine::inflateInto(zlib, stream.data(), stream.size(), memory, false, nullptr, &r.log);
      EXPECT_LE(memory.finished, bytes.size());
      // Takes as many bytes as finish reported, not the vector's length, so the caller's size
      // check tests the reported count.
      r.bytes.assign(reinterpret_cast<const char*>(bytes.data()), memory.finished);
      break;
    }
    case Kind::kMappedFile: {
      const auto path = ks::test::MakeTempDir("inflate_mapped") / "out.bin";
      // A shared writable mapping needs a descriptor opened for reading and writing; O_WRONLY
      // would make mmap fail.
      const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
      EXPECT_GE(fd, 0);
      // The file must have its full length before it is written through the view: touching a
      // mapped page wholly past the end of the file raises SIGBUS.
      EXPECT_EQ(::ftruncate(fd, static_cast<off_t>(plainSize)), 0);
      // A view of no bytes cannot be mapped; an empty output needs none.
      void* view = plainSize == 0 ? nullptr : ::mmap(nullptr, plainSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
      EXPECT_NE(view, MAP_FAILED);
      // Gives FixedMemory a non-null address to go with a size of zero.
      std::uint8_t none = 0;
      FixedMemory memory(view != nullptr ? view : &none, plainSize);
      r.ok = InflateEngine::inflateInto(zlib, stream.data(), stream.size(), memory, false, nullptr, &r.log);
      if (view != nullptr) ::munmap(view, plainSize);
      ::close(fd);
      // Reading the file back shows that the bytes went through the shared view into the file. Its
      // length was fixed by ftruncate, so for this kind the content comparison is the telling one,
      // not the size.
      r.bytes = ks::test::ReadFile(path);
      break;
    }
    // bytes stays empty here, which matches the room of 0 that runEveryKind expects.
    case Kind::kRefusing: {
      Refusing memory;
      r.ok = InflateEngine::inflateInto(zlib, stream.data(), stream.size(), memory, false, nullptr, &r.log);
      break;
    }
  }
  return r;
}

const char* kindName(Kind k) {
  switch (k) {
    case Kind::kGrowing: return "growing";
    case Kind::kGrowingBehindBytes: return "growing behind bytes";
    case Kind::kExactArray: return "exact array";
    case Kind::kShortArray: return "short array";
    case Kind::kMappedFile: return "mapped file";
    case Kind::kRefusing: return "refusing";
  }
  return "?";
}

struct StreamCase {
  const char* name;
  std::string plain;
  int level;       // zlib's level; 0 makes stored blocks
  bool zlib;       // the zlib framing around it
  // How many bytes kShortArray lacks. It must lie between 1 and plain.size(): with 0 the array
  // would fit and the expected failure would not come.
  std::size_t shortBy;
};

std::vector<StreamCase> streamCases() {
  return {
      {"text level 6", compress_test::sampleText(300000), 6, false, 1},
      {"text level 1, framed", compress_test::sampleText(200000), 1, true, 5000},
      {"text level 9", compress_test::sampleText(100000), 9, false, 99000},
      {"binary level 6", compress_test::sampleBinary(150000), 6, false, 3},
      {"random stored", compress_test::sampleRandom(150000, 3), 6, false, 70000},
      {"stored blocks, framed", compress_test::sampleText(80000), 0, true, 1},
      {"one byte", "x", 6, false, 1},
      {"a run of one byte", std::string(100000, 'a'), 9, false, 17},
  };
}

// Sends each stream through the Output path first, then through every kind, and compares both with
// the plain text. It returns void because the ASSERT macros return from the function they stand
// in.
void runEveryKind() {
  for (const StreamCase& c : streamCases()) {
    // 15 asks for the full 32 KiB window; the minus sign drops the zlib header and checksum.
    const std::string stream = zlibDeflate(c.plain, c.level, c.zlib ? 15 : -15);
    // If the Output path itself is wrong, comparing the other kinds means little, so this ends the
    // whole run, later streams included.
    ASSERT_EQ(throughOutput(stream, c.zlib), c.plain) << c.name;
    for (Kind kind : {Kind::kGrowing, Kind::kGrowingBehindBytes, Kind::kExactArray, Kind::kShortArray,
                      Kind::kMappedFile, Kind::kRefusing}) {
      SCOPED_TRACE(std::string(c.name) + ", " + kindName(kind));
      Outcome r = inflateAs(kind, stream, c.zlib, c.plain.size(), c.shortBy);
      const bool fits = kind != Kind::kShortArray && kind != Kind::kRefusing;
      EXPECT_EQ(r.ok, fits) << r.log.joined();
      if (fits) {
        EXPECT_EQ(r.bytes.size(), c.plain.size());
        // Comparing inside EXPECT_TRUE keeps a failure from printing two strings of up to 300000
        // bytes.
        EXPECT_TRUE(r.bytes == c.plain);
        continue;
      }
      // What did not fit: the room filled with the stream's first bytes.
      const std::size_t room = kind == Kind::kShortArray ? c.plain.size() - c.shortBy : 0;
      EXPECT_EQ(r.bytes.size(), room);
      EXPECT_TRUE(r.bytes == c.plain.substr(0, room));
      EXPECT_TRUE(r.log.has("error:inflate decode error.")) << r.log.joined();
      EXPECT_TRUE(r.log.has("error:Inflate from source failed.")) << r.log.joined();
      // The cases run out of room at different points of their streams, so any of three numbers
      // passes; LongMatchIntoArrays pins down a single one.
      EXPECT_TRUE(r.log.has("decodeErrNum=4") || r.log.has("decodeErrNum=6") || r.log.has("decodeErrNum=8"))
          << r.log.joined();
    }
  }
}

// Selects one form of the fast loop for a test and puts the earlier one back. The choice is static
// to InflateEngine, so without TearDown it would leak into the tests that run later in the
// process.
class FastLoopKind : public ::testing::TestWithParam<InflateEngine::FastLoop> {
 protected:
  void SetUp() override {
    if (!InflateEngine::fastLoopAvailable(GetParam())) GTEST_SKIP() << "the processor lacks this loop's instructions";
    saved = InflateEngine::currentFastLoop();
    ASSERT_TRUE(InflateEngine::setFastLoop(GetParam()));
  }
  void TearDown() override { InflateEngine::setFastLoop(saved); }
  // GoogleTest runs TearDown even after a skip in SetUp. saved has not been read from the engine
  // then, so this initial value is what gets set.
  InflateEngine::FastLoop saved = InflateEngine::FastLoop::kPortable;
};

TEST_P(FastLoopKind, EveryOutputKindGivesTheSameBytesAndErrors) { runEveryKind(); }

INSTANTIATE_TEST_SUITE_P(InflateMemory, FastLoopKind,
                         ::testing::Values(InflateEngine::FastLoop::kPortable, InflateEngine::FastLoop::kBmi2),
                         [](const auto& info) {
                           return info.param == InflateEngine::FastLoop::kBmi2 ? std::string("Bmi2")
                                                                               : std::string("Portable");
                         });

// The stream errors come out of lent memory as they come through an Output.
TEST(InflateMemory, StreamErrorsAsThroughAnOutput) {
  const std::string plain = compress_test::sampleText(50000);
  const std::string raw = zlibDeflate(plain, 6, -15);
  std::string badAdler = zlibDeflate(plain, 6, 15);
  // The last byte of a zlib stream belongs to its Adler-32. Flipping one bit there leaves the
  // deflate data intact, so the checksum alone can fail.
  badAdler.back() = static_cast<char>(badAdler.back() ^ 1);
  struct Case {
    const char* name;
    std::string stream;
    bool zlib;
    const char* line;
  };
  // In the hand-built stream, the bits mark a final block with fixed codes. Symbol 257 is a match
  // of length 3 and distance code 3 means 4 bytes back, while no byte has been written yet.
  const Case cases[] = {
      {"cut short", raw.substr(0, raw.size() / 2), false, "error:The deflate data ends before its final block."},
      {"empty", "", false, "error:The deflate data ends before its final block."},
      {"bad adler", badAdler, true, "error:Computed and received Adler checksums do NOT match."},
      // A fixed block whose first match reaches before the start.
      {"too far back", compress_test::BitWriter().bits(1, 1).bits(1, 2).fixedSymbol(257).fixedDistance(3).str(),
       false, "distance=4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ByteBuffer out;
    RecordingLog lent;
    EXPECT_FALSE(InflateEngine::inflateBytes(c.zlib, buf(c.stream), out, false, nullptr, &lent));
    EXPECT_TRUE(lent.has(c.line)) << lent.joined();
    MemDataSource source;
    source.setData(c.stream.data(), static_cast<std::uint32_t>(c.stream.size()));
    ByteBuffer viaOutput;
    OutputBuffer output(&viaOutput);
    RecordingLog through;
    EXPECT_FALSE(InflateEngine::inflateSourceToOutput(c.zlib, &source, &output, false, nullptr, &through));
    EXPECT_TRUE(through.has(c.line)) << through.joined();
    // The array has room for the whole plain text, so a failure here comes from the stream and not
    // from a lack of space.
    std::vector<std::uint8_t> array(plain.size());
    FixedMemory fixed(array.data(), array.size());
    RecordingLog fixedLog;
    EXPECT_FALSE(InflateEngine::inflateInto(c.zlib, c.stream.data(), c.stream.size(), fixed, false, nullptr, &fixedLog));
    EXPECT_TRUE(fixedLog.has(c.line)) << fixedLog.joined();
  }
}

// Deflate64's long match (10000 bytes from one back) into arrays around
// its size; the input runs on past the stream so that the fast loop takes
// the match.
TEST(InflateMemory, LongMatchIntoArrays) {
  // In Deflate64, symbol 285 carries 16 extra bits added to a base of 3, so 9997 gives a length of
  // 10000. Distance code 0 means one byte back, which repeats the 'a': 1 + 10000 = 10001 bytes.
  // Plain Deflate reads 285 as length 258 with no extra bits, so the call must pass true for
  // Deflate64.
  const std::string stream = compress_test::BitWriter()
                                 .bits(1, 1)
                                 .bits(1, 2)
                                 .fixedSymbol('a')
                                 .fixedSymbol(285)
                                 .bits(10000 - 3, 16)
                                 .fixedDistance(0)
                                 .fixedSymbol(256)
                                 .str() +
                             std::string(40, '\0');
  const std::string plain(10001, 'a');
  // An exact fit, spare room, one byte short, an end in the middle of the match, and room for the
  // literal alone.
  for (std::size_t size : {std::size_t{10001}, std::size_t{20000}, std::size_t{10000}, std::size_t{5000},
                           std::size_t{1}}) {
    SCOPED_TRACE(size);
    std::vector<std::uint8_t> bytes(size);
    RecordingArray memory(bytes);
    RecordingLog log;
    const bool fits = size >= plain.size();
    EXPECT_EQ(InflateEngine::inflateInto(false, stream.data(), stream.size(), memory, true, nullptr, &log), fits)
        << log.joined();
    // With 20000 bytes of room the count must still be 10001: finish reports what was written, not
    // what was lent. When the match does not fit, the array must be full to its last byte.
    EXPECT_EQ(memory.finished, fits ? plain.size() : size);
    EXPECT_TRUE(std::string(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(memory.finished)) ==
                plain.substr(0, memory.finished));
    if (!fits) {
      EXPECT_TRUE(log.has("decodeErrNum=6")) << log.joined();
    }
  }
}

// An abort asked before the call fails it, whatever the output kind.
TEST(InflateMemory, AnAbortFailsTheCall) {
  const std::string plain = compress_test::sampleText(200000);
  const std::string stream = zlibDeflate(plain, 6, -15);
  ProgressMonitor monitor(nullptr, 0, 100, 0);
  // The request is made before inflation starts, and the array fits the whole output, so the abort
  // is the one reason left for the call to fail.
  monitor.requestAbort();
  std::vector<std::uint8_t> array(plain.size());
  FixedMemory fixed(array.data(), array.size());
  RecordingLog log;
  EXPECT_FALSE(InflateEngine::inflateInto(false, stream.data(), stream.size(), fixed, false, &monitor, &log));
  EXPECT_TRUE(log.has("info:Inflate aborted by application.")) << log.joined();
}

}  // namespace
