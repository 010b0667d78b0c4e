// The PPMd codec through its four entry points: the parameter word, known
// streams, the first symbols of a stream, round trips that fill the model's
// memory under every restoration method, and cut, corrupt and refused input.
#include "toolkit/compress/ppmd_model.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "tests/toolkit/compress/compress_test_helpers.h"
#include "tests/toolkit/io/io_test_helpers.h"
#include "toolkit/core/byte_buffer.h"
#include "toolkit/io/data_source.h"
#include "toolkit/io/progress_monitor.h"

namespace {

using compress_test::buf;
using compress_test::hex;
using compress_test::str;
using compress_test::unhex;
using io_test::RecordingLog;

// Drives the PPMd model through its byte and source interfaces, comparing streams with known
// bytes, with each other and with the original data. The helpers encode and decode with a new
// model per call, so no state passes from one stream to the next. The coded data doesn't carry its
// parameters: restoration method, order and memory size have to be handed to the decoder exactly
// as the encoder had them. Small inputs pin down the first coding steps, while large ones over 1
// MiB force the model to restore its memory.
std::string encode(const std::string& data, const PpmdModel::Params& p) {
  ByteBuffer out;
  PpmdModel model;
  EXPECT_TRUE(model.encodeBytes(p.restoreMethod, p.order, p.megabytes, buf(data), out, nullptr, nullptr));
  return str(out);
}

// Replaces *out even when decoding fails, so callers can look at what came out before the error.
bool decode(const std::string& coded, const PpmdModel::Params& p, std::string* out, LogSink* log = nullptr) {
  ByteBuffer result;
  PpmdModel model;
  const bool ok = model.decodeBytes(p.restoreMethod, p.order, p.megabytes, buf(coded), result, nullptr, log);
  *out = str(result);
  return ok;
}

// The low four bits hold the order less one, the next eight the megabytes less one, and the top
// four the method. 0x13FB thus splits into 1, 0x3F and 0xB: method 1, 64 MiB, order 12.
TEST(PpmdModel, ParameterWord) {
  struct Case {
    std::uint16_t word;
    bool ok;
    std::uint32_t restoreMethod, order, megabytes;
  } cases[] = {
      {0x00F7, true, 0, 8, 16},   {0x0001, true, 0, 2, 1},     {0x13FB, true, 1, 12, 64},
      {0x2FFF, true, 2, 16, 256}, {0xF00F, true, 15, 16, 1},   {0x0000, false, 0, 1, 1},
      {0x10F0, false, 1, 1, 16},
  };
  for (const Case& c : cases) {
    RecordingLog log;
    PpmdModel::Params p{};
    EXPECT_EQ(PpmdModel::paramsFromWord(c.word, p, &log), c.ok) << std::hex << c.word;
    // The fields are filled in for refused words too: 0x0000 still yields order 1 and 1 MiB.
    EXPECT_EQ(p.restoreMethod, c.restoreMethod) << std::hex << c.word;
    EXPECT_EQ(p.order, c.order) << std::hex << c.word;
    EXPECT_EQ(p.megabytes, c.megabytes) << std::hex << c.word;
    EXPECT_EQ(log.has("error:Unsupported PPMd parameters."), !c.ok) << log.joined();
  }
}

TEST(PpmdModel, OutOfRangeParametersAreRefusedBeforeAnyMemoryIsTaken) {
  struct Case {
    // Each row breaks one limit and keeps the other two values valid. Orders run from 2 to 16,
    // memory from 1 to 256 MiB and methods from 0 to 15.
    std::uint32_t restoreMethod, order, megabytes;
  } cases[] = {{0, 1, 16}, {0, 0, 16}, {0, 17, 16}, {0, 8, 0}, {0, 8, 257}, {16, 8, 16}, {0, 8, 4096}};
  for (const Case& c : cases) {
    RecordingLog log;
    PpmdModel model;
    ByteBuffer out;
    EXPECT_FALSE(model.decodeBytes(c.restoreMethod, c.order, c.megabytes, buf("abcd"), out, nullptr, &log));
    EXPECT_FALSE(model.encodeBytes(c.restoreMethod, c.order, c.megabytes, buf("abcd"), out, nullptr, &log));
    EXPECT_TRUE(log.has("error:Unsupported PPMd parameters.")) << log.joined();
    EXPECT_TRUE(log.has("maxModelOrder=" + std::to_string(c.order))) << log.joined();
    // A block size of 0 shows that the refusal came before the model's memory was allocated.
    EXPECT_EQ(model.blockSize(), 0u);
    EXPECT_EQ(out.getSize(), 0u);
  }
}

// Streams made by 7zz (7-Zip 26.02, -tzip -mm=PPMd), which picks 1 MiB of
// memory for inputs this small.
TEST(PpmdModel, KnownStreams) {
  std::string magic, pairs;
  for (int i = 0; i < 6; ++i) magic += "abracadabra ";
  // The explicit length is needed because the literal contains a zero byte, which would otherwise
  // end the string at once.
  for (int i = 0; i < 100; ++i) pairs += std::string("\0\xFF", 2);
  pairs += "PPMd";
  // The words choose 1 MiB throughout. 0x0007 is order 8 with method 0, and 0x1005 is order 6 with
  // method 1.
  const struct {
    std::string data;
    std::uint16_t word;
    const char* coded;
  } cases[] = {
      {"hello hello hello world\n", 0x0007, "67FB8354D73597491C3EAA62407593A51900"},
      {magic, 0x1001, "61037C120CE513AC827FF24C9C4009259B00"},
      {std::string(1000, 'a'), 0x0003, "60FD4F896E2AC000"},
      {pairs, 0x1005, "00FD0CD9BC84925F2EAC990000"},
  };
  for (const auto& c : cases) {
    PpmdModel::Params p{};
    ASSERT_TRUE(PpmdModel::paramsFromWord(c.word, p, nullptr));
    // Both directions are held against fixed bytes, since an error shared by encoder and decoder
    // would survive a plain round trip.
    EXPECT_EQ(hex(encode(c.data, p)), c.coded) << c.data.substr(0, 12);
    std::string back;
    EXPECT_TRUE(decode(unhex(c.coded), p, &back)) << c.coded;
    EXPECT_EQ(back, c.data);
  }
}

TEST(PpmdModel, EmptyInputIsTheEscapeFromTheRoot) {
  // 256 states of freq 1 and an escape share of 1: the escape takes the
  // last 257th of the range, and the four final bytes are all there is.
  const PpmdModel::Params p{0, 8, 16};
  // 0xFFFFFFFF / 257 is 0xFF00FF, and the escape lies above 256 such shares, at 0xFF00FF00: the
  // first four bytes. The remaining range is below 2^24, so one byte is shifted out before the
  // four final ones, which makes five.
  EXPECT_EQ(hex(encode("", p)), "FF00FF0000");
  // Starts out non-empty so that the check below proves decode replaced it.
  std::string back = "x";
  EXPECT_TRUE(decode(unhex("FF00FF0000"), p, &back));
  EXPECT_EQ(back, "");
  // Without its last byte the end is read from the filler past the source.
  EXPECT_FALSE(decode(unhex("FF00FF00"), p, &back));
  // No bytes at all isn't the coding of empty data, which takes the five bytes above.
  EXPECT_FALSE(decode("", p, &back));
}

// Codes sit on both sides of the borders between symbols. Symbol 0x41 begins at 65 * 0xFF00FF =
// 0x40BF40BF and ends just before 66 * 0xFF00FF = 0x41BE41BE, so 41BE41BD is its last code.
TEST(PpmdModel, FirstSymbolIsCodedInTheRootOutOf257) {
  // range / 257 = 0xFF00FF per symbol; a wrong total moves the borders.
  struct Case {
    const char* code;
    int first;  // -1: the end of the data
  } cases[] = {{"00000000", 0x00}, {"00FF00FE", 0x00}, {"00FF00FF", 0x01}, {"40BF40BF", 0x41}, {"41BE41BD", 0x41},
               {"FD02FD02", 0xFE}, {"FF00FEFF", 0xFF}, {"FF00FF00", -1},   {"FFFFFFFF", -1}};
  for (const Case& c : cases) {
    std::string out;
    // The result is ignored because only the first symbol matters; what follows it depends on
    // input that isn't there.
    decode(unhex(c.code), {0, 8, 16}, &out);
    if (c.first < 0) {
      EXPECT_EQ(out, "") << c.code;
    } else {
      ASSERT_FALSE(out.empty()) << c.code;
      EXPECT_EQ(static_cast<unsigned char>(out[0]), c.first) << c.code;
    }
  }
}

// 3 MB over 1 MiB of memory: text, record-like binaries and noise, which
// fill the memory at every order, and again and again from order 8 on.
const std::string& fillingInput() {
  // Built on the first call and then shared, so the parameterized cases don't generate the 3 MB
  // again.
  static const std::string data = compress_test::sampleText(1200000) + compress_test::sampleBinary(1200000) +
                                  compress_test::sampleRandom(600000, 3);
  return data;
}

struct RoundTripCase {
  std::uint32_t restoreMethod, order;
};

// Lets GoogleTest print a readable parameter when a case fails. It has to be in the namespace of
// RoundTripCase to be found.
std::ostream& operator<<(std::ostream& os, const RoundTripCase& c) {
  return os << "method " << c.restoreMethod << " order " << c.order;
}

class PpmdRoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(PpmdRoundTrip, DecodesWhatItEncodes) {
  const PpmdModel::Params p{GetParam().restoreMethod, GetParam().order, 1};
  const std::string coded = encode(fillingInput(), p);
  std::string back;
  EXPECT_TRUE(decode(coded, p, &back));
  // Compared inside EXPECT_TRUE so that a mismatch prints a length and not megabytes of data.
  EXPECT_TRUE(back == fillingInput()) << back.size() << " bytes back";
}

INSTANTIATE_TEST_SUITE_P(MethodsAndOrders, PpmdRoundTrip, ::testing::ValuesIn([] {
                           std::vector<RoundTripCase> cases;
                           // Methods 0 to 3 with three orders give 12 cases.
                           for (std::uint32_t method = 0; method < 4; ++method)
                             for (std::uint32_t order : {2u, 8u, 16u}) cases.push_back({method, order});
                           return cases;
                         }()));

TEST(PpmdModel, RestorationMethodsPartWaysOnceMemoryIsFull) {
  // Record-like binaries fill 1 MiB of contexts within 150 kB at order 8.
  const std::string records = compress_test::sampleBinary(150000);
  const std::string restart = encode(records, {0, 8, 1});
  const std::string cutOff = encode(records, {1, 8, 1});
  const std::string freeze = encode(records, {2, 8, 1});
  // Equal streams here would mean that the method had no effect once the memory was full.
  EXPECT_NE(restart, cutOff);
  EXPECT_NE(restart, freeze);
  EXPECT_NE(cutOff, freeze);
  // Until then they are one model.
  const std::string small = compress_test::sampleText(2000);
  EXPECT_EQ(encode(small, {0, 8, 1}), encode(small, {2, 8, 1}));
}

TEST(PpmdModel, TruncatedStreamsFail) {
  const PpmdModel::Params p{0, 8, 16};
  const std::string data = compress_test::sampleText(30000) + compress_test::sampleBinary(10000);
  const std::string coded = encode(data, p);
  // Also keeps the subtractions below from wrapping around and makes every length a real cut.
  ASSERT_GT(coded.size(), 100u);
  // Lengths 1 and 3 end within the first four code bytes, while the last one drops a single byte
  // that the decoder must still miss.
  for (std::size_t keep : {std::size_t(1), std::size_t(3), coded.size() / 3, coded.size() - 5, coded.size() - 1}) {
    RecordingLog log;
    std::string out;
    EXPECT_FALSE(decode(coded.substr(0, keep), p, &out, &log)) << keep;
    EXPECT_TRUE(log.has("error:PPMd compressed data is truncated or corrupt.")) << keep << " " << log.joined();
  }
}

TEST(PpmdModel, CorruptStreamsEnd) {
  const PpmdModel::Params p{1, 6, 1};
  // The fixed seed makes a failing round repeatable.
  std::mt19937 rng(17);
  for (int round = 0; round < 40; ++round) {
    std::string garbage(1 + rng() % 3000, '\0');
    for (char& c : garbage) c = static_cast<char>(rng());
    std::string out;
    // The result is left unchecked, as garbage may happen to contain a valid end. What counts is
    // that the call returns with bounded output.
    decode(garbage, p, &out);
    // Without input left the decoder runs dry within a few bytes' worth of
    // symbols.
    EXPECT_LT(out.size(), garbage.size() * 8 * 100 + 100000) << round;
  }
}

TEST(PpmdModel, SourceAndOutputInterfaces) {
  const std::string data = compress_test::sampleText(20000);
  MemDataSource source;
  source.setData(data.data(), static_cast<std::uint32_t>(data.size()));
  compress_test::RecordingOutput coded;
  PpmdModel encoder;
  RecordingLog log;
  ASSERT_TRUE(encoder.encodeSourceToOutput(0, 8, 16, &source, &coded, nullptr, &log)) << log.joined();
  // The source interface must give the same bytes as the buffer interface used by encode.
  EXPECT_EQ(coded.data, encode(data, {0, 8, 16}));
  EXPECT_EQ(encoder.blockSize(), 0u);  // released after the call

  MemDataSource codedSource;
  codedSource.setData(coded.data.data(), static_cast<std::uint32_t>(coded.data.size()));
  compress_test::RecordingOutput decoded;
  PpmdModel decoder;
  ASSERT_TRUE(decoder.decodeSourceToOutput(0, 8, 16, &codedSource, &decoded, nullptr, &log)) << log.joined();
  EXPECT_EQ(decoded.data, data);
  // The decoder hands on full 4096-byte pieces, and only the last may be shorter: 20000 bytes
  // leave 3616 after four. Writing i + 1 < size avoids the wraparound of size - 1 for an empty
  // list.
  for (std::size_t i = 0; i + 1 < decoded.writes.size(); ++i) EXPECT_EQ(decoded.writes[i], 4096u) << i;
}

TEST(PpmdModel, FailingOutputFailsTheCall) {
  const std::string data = compress_test::sampleText(50000);
  ByteBuffer codedBuffer;
  PpmdModel encoder;
  ASSERT_TRUE(encoder.encodeBytes(0, 8, 16, buf(data), codedBuffer, nullptr, nullptr));
  for (bool decoding : {false, true}) {
    // The reference keeps the chosen string alive for the whole pass, as the source is set up from
    // its bytes.
    const std::string& input = decoding ? str(codedBuffer) : data;
    MemDataSource source;
    source.setData(input.data(), static_cast<std::uint32_t>(input.size()));
    compress_test::RecordingOutput out;
    // Accepts the first write and refuses the second, so the input has to be large enough for two
    // writes in either direction.
    out.failFromWrite = 1;
    PpmdModel model;
    RecordingLog log;
    const bool ok = decoding ? model.decodeSourceToOutput(0, 8, 16, &source, &out, nullptr, &log)
                             : model.encodeSourceToOutput(0, 8, 16, &source, &out, nullptr, &log);
    EXPECT_FALSE(ok) << decoding;
    EXPECT_EQ(out.writes.size(), 1u) << decoding;
    // A refusing output and an abort are different failures and must not be logged alike.
    EXPECT_FALSE(log.has("error:Aborted by application callback.")) << log.joined();
  }
}

TEST(PpmdModel, AbortThroughTheMonitorIsReported) {
  const std::string data = compress_test::sampleText(10000);
  for (bool decoding : {false, true}) {
    MemDataSource source;
    // The decoding pass gets plain text as well. That could fail by itself, so the log line is
    // what shows that the abort ended the call.
    source.setData(data.data(), static_cast<std::uint32_t>(data.size()));
    compress_test::RecordingOutput out;
    ProgressMonitor monitor;
    IoParams io(&monitor);
    RecordingLog log;
    log.abortCurrent = 1;
    PpmdModel model;
    const bool ok = decoding ? model.decodeSourceToOutput(0, 8, 16, &source, &out, &io, &log)
                             : model.encodeSourceToOutput(0, 8, 16, &source, &out, &io, &log);
    EXPECT_FALSE(ok) << decoding;
    EXPECT_TRUE(log.has("error:Aborted by application callback.")) << log.joined();
  }
}

}  // namespace
