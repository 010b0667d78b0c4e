// The one-shot inflation over sources: the Adler-32 check of the zlib
// framing, streams cut short, the source left on the first byte after the
// deflate data, and output bounded by the caller.
#include <gtest/gtest.h>

#include <string>

#include "tests/toolkit/compress/compress_test_helpers.h"
#include "tests/toolkit/io/io_test_helpers.h"
#include "toolkit/compress/deflate.h"
#include "toolkit/compress/inflate_engine.h"
#include "toolkit/compress/limited_output.h"
#include "toolkit/io/data_source.h"
#include "toolkit/io/output_buffer.h"

namespace {

using compress_test::buf;
using compress_test::str;
using compress_test::unhex;
using io_test::RecordingLog;

// Deflates sample text into raw or zlib-framed streams and inflates them again through the engine,
// from a byte buffer or from a source into an output. deflated supplies the valid streams, and the
// tests damage, extend or limit them before decoding. Checks fall on three things: the returned
// result, the bytes that reached the output, and the log lines that tell one failure from another.
// A failed encode is reported here but doesn't stop the test, so later mismatches may only follow
// from it.
std::string deflated(bool zlib, const std::string& in) {
  ByteBuffer out;
  RecordingLog log;
  EXPECT_TRUE(deflateFromSource(zlib, buf(in), out, 6, nullptr, &log));
  return str(out);
}

TEST(InflateSource, OutcomesOfWholeStreams) {
  const std::string text = compress_test::sampleText(80000);
  const std::string raw = deflated(false, text), framed = deflated(true, text);
  struct Case {
    const char* name;
    std::string stream;
    bool zlib;
    bool ok;
    // Null means that no particular line is asked for, not that the log has to be empty.
    const char* line;  // expected in the log, or null
  };
  // The Adler-32 of no data is 1, so the trailer 00000001 passes, while 00000002 and all zeros
  // fail. A flipped bit may break the decoding or only the checksum, so that case names no line.
  // It needs a framed stream of more than 5000 bytes.
  const Case cases[] = {
      {"framed empty stream", unhex("789C030000000001"), true, true, nullptr},
      {"Adler-32 wrong", unhex("789C030000000002"), true, false, "error:Computed and received Adler checksums do NOT match."},
      {"trailer missing", unhex("789C0300"), true, false, "error:The deflate data ends before its final block."},
      {"trailer of zeros", unhex("789C030000000000"), true, false, nullptr},
      {"raw stream whole", raw, false, true, nullptr},
      {"raw stream cut before its final block", raw.substr(0, raw.size() / 2), false, false,
       "error:The deflate data ends before its final block."},
      {"raw stream missing its last byte", raw.substr(0, raw.size() - 1), false, false, nullptr},
      {"framed stream whole", framed, true, true, nullptr},
      {"framed stream with a flipped data bit", framed.substr(0, 5000) + static_cast<char>(framed[5000] ^ 0x10) +
                                                    framed.substr(5001),
       true, false, nullptr},
      {"empty input", "", false, false, "error:The deflate data ends before its final block."},
  };
  for (const Case& c : cases) {
    ByteBuffer out;
    RecordingLog log;
    EXPECT_EQ(InflateEngine::inflateBytes(c.zlib, buf(c.stream), out, false, nullptr, &log), c.ok)
        << c.name << " " << log.joined();
    // The framed empty stream is 8 bytes long and doesn't decode to the text; the length test
    // keeps it out of the comparison.
    if (c.ok) {
      EXPECT_TRUE(c.stream.size() < 10 || str(out) == text) << c.name;
    }
    if (c.line) {
      EXPECT_TRUE(log.has(c.line)) << c.name << " " << log.joined();
    }
    // Failing cases without a line of their own still have to log one of these two reasons.
    if (!c.ok) {
      EXPECT_TRUE(log.has("error:Inflate from source failed.") || log.has("error:Computed and received Adler checksums do NOT match.")) << c.name;
    }
  }
}

TEST(InflateSource, TheSourceStandsAfterTheDeflateData) {
  // A gzip-like layout: deflate data, then a trailer the caller reads next.
  const std::string text = compress_test::sampleText(100000);
  // The trailer's 8 bytes are the 8 subtracted from the expected position below.
  const std::string data = deflated(false, text) + "TRAILER!";
  for (bool zlib : {false, true}) {
    // Framed, four Adler-32 bytes lie between the deflate data and the trailer. For a stream of
    // 1012 bytes in all, the source should stop at 1004 when raw and at 1000 when framed.
    const std::string stream = zlib ? deflated(true, text) + "TRAILER!" : data;
    MemDataSource src;
    src.setData(stream.data(), static_cast<std::uint32_t>(stream.size()));
    ByteBuffer out;
    OutputBuffer sink(&out);
    RecordingLog log;
    ASSERT_TRUE(InflateEngine::inflateSourceToOutput(zlib, &src, &sink, false, nullptr, &log)) << log.joined();
    EXPECT_TRUE(str(out) == text);
    // With the zlib framing the four trailer bytes were read but count as
    // unused, so the source stands on them.
    EXPECT_EQ(src.getPosition(), static_cast<std::int64_t>(stream.size() - 8 - (zlib ? 4 : 0))) << zlib;
  }
}

TEST(InflateSource, ALimitedOutputFailsPastItsLimit) {
  const std::string text = compress_test::sampleText(300000);
  const std::string raw = deflated(false, text);
  // The limits are far too small, one byte short, and exactly the size asked of sampleText; a
  // limit equal to the output must still succeed.
  for (std::uint64_t limit : {std::uint64_t(1000), std::uint64_t(299999), std::uint64_t(300000)}) {
    MemDataSource src;
    src.setData(raw.data(), static_cast<std::uint32_t>(raw.size()));
    ByteBuffer out;
    OutputBuffer target(&out);
    LimitedOutput limited(&target, limit);
    RecordingLog log;
    EXPECT_EQ(InflateEngine::inflateSourceToOutput(false, &src, &limited, false, nullptr, &log), limit >= text.size())
        << limit;
    EXPECT_LE(out.getSize(), limit);
    // The counter has to match what the target received, also after a refused write.
    EXPECT_EQ(limited.passed, out.getSize());
  }
}

}  // namespace
