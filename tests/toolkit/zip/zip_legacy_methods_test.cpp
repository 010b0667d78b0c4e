/*
 * Tests the decoders for the two old ZIP methods, shrink and implode, first on streams assembled
 * bit by bit and then on whole archives. The hand-made streams go through one bit writer; implode
 * streams also get fixed, flat code trees so that each code can be computed by a subtraction. The
 * archive tests have a Python script write the entries, let other ZIP programs confirm them, and
 * only then open them here. Those tests are skipped when a needed program is not installed.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/run_program.h"
#include "tests/support/test_root.h"
#include "tests/toolkit/io/io_test_helpers.h"
#include "tests/toolkit/zip/zip_test_helpers.h"
#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/io/output_buffer.h"
#include "toolkit/zip/zip_entry.h"
#include "toolkit/zip/zip_impl.h"
#include "toolkit/zip/zip_legacy_methods.h"
#include "toolkit/zip/zip_system.h"

namespace {

namespace fs = std::filesystem;
using io_test::RecordingLog;

// Bits least significant first, as both methods read them.
class Bits {
 public:
  Bits& put(std::uint32_t value, std::uint32_t n) {
    for (std::uint32_t i = 0; i < n; ++i) {
      // A byte is added just before its first bit is set, so back() always exists, and unused high
      // bits of the last byte stay zero. For example, put(5, 3) then put(1, 2) gives 0x0D.
      if (m_used % 8 == 0) bytes.push_back(0);
      if ((value >> i) & 1) bytes.back() = static_cast<std::uint8_t>(bytes.back() | (1u << (m_used % 8)));
      ++m_used;
    }
    return *this;
  }
  // A Shannon-Fano code goes out from its most significant bit.
  Bits& code(std::uint32_t value, std::uint32_t n) {
    // Sending one bit at a time reverses the order that put would use: code(6, 3) sends 1, 1, 0
    // and fills the byte as 3, where put(6, 3) would give 6.
    for (std::uint32_t i = n; i-- > 0;) put((value >> i) & 1, 1);
    return *this;
  }
  std::vector<std::uint8_t> bytes;

 private:
  std::uint32_t m_used = 0;
};

std::string asString(const ByteBuffer& b) { return std::string(reinterpret_cast<const char*>(b.getData()), b.getSize()); }

struct ShrinkCase {
  const char* label;
  std::vector<std::uint32_t> codes;  // 9 bits each unless widened
  // An upper bound on the output, not an exact size: one byte decoded under a limit of 100
  // succeeds.
  std::uint64_t limit;
  bool ok;
  // Compared in full only on success; for a failing case just its length counts, as the most that
  // may have been written.
  std::string expected;
  const char* error;
};

TEST(ZipLegacy, UnshrinkCases) {
  // The first literal defines no code and each later one defines one, so literals 2 to 7936 use up
  // the 7935 codes from 257 to 8191. Literal 7937 finds none free, after 7936 bytes of output.
  std::vector<std::uint32_t> fill(7937, 'a');
  // Each code after the first defines the previous string plus the first byte of the current one.
  // In a, b, 257, 258 the code 257 becomes "ab" and 258 becomes "ba", giving "ababba". In a, 257
  // the code is used while being defined, so it means "a" plus its own first byte, "aa".
  const std::vector<ShrinkCase> cases = {
      {"one byte", {'A'}, 100, true, "A", nullptr},
      {"a code read before it is defined", {'a', 257}, 100, true, "aaa", nullptr},
      {"literals and a defined code", {'a', 'b', 257, 258}, 100, true, "ababba", nullptr},
      // 258 ("ba") and 259 ("abc") are leaves and go; 257 is 259's parent
      // and stays, so the next code defined takes 258 again.
      {"partial clear reuses the lowest free code", {'a', 'b', 257, 'c', 256, 2, 'd', 258}, 100, true, "ababcdcd",
       nullptr},
      {"escape with another value is ignored", {'a', 256, 7, 'b'}, 100, true, "ab", nullptr},
      {"empty", {}, 100, true, "", nullptr},
      {"first code 256", {256, 257}, 100, false, "", "error:(Shrink) The first code is not a literal."},
      {"undefined code", {'a', 300}, 100, false, "a", "error:(Shrink) A code is used before it is defined."},
      {"code size above 13", {'a', 256, 1, 256, 1, 256, 1, 256, 1, 256, 1}, 100, false, "a",
       "error:(Shrink) Code size above 13 bits."},
      {"full code table", fill, 10000, false, std::string(7936, 'a'), "error:(Shrink) The code table is full."},
      {"past the declared size", {'a', 'b', 'c'}, 2, false, "ab", "error:(Shrink) Data past the declared size."},
  };
  for (const auto& c : cases) {
    Bits bits;
    std::uint32_t size = 9;
    for (std::size_t i = 0; i < c.codes.size(); ++i) {
      bits.put(c.codes[i], size);
      // Code 256 followed by 1 widens the codes that come after it, so the 1 itself still goes out
      // at the old width. Four such pairs lead from 9 to 13 bits and a fifth must be refused.
      // After 256, other values change no width and take the normal path.
      if (c.codes[i] == 256 && i + 1 < c.codes.size() && c.codes[i + 1] == 1) {
        bits.put(1, size);
        ++size;
        ++i;
      }
    }
    Unshrinker u;
    ByteBuffer out;
    RecordingLog log;
    EXPECT_EQ(u.unshrink(bits.bytes.data(), static_cast<std::uint32_t>(bits.bytes.size()), c.limit, out, log), c.ok)
        << c.label << " " << log.joined();
    if (c.ok) {
      EXPECT_EQ(asString(out), c.expected) << c.label;
    }
    if (c.error) {
      EXPECT_TRUE(log.has(c.error)) << c.label << " " << log.joined();
      EXPECT_EQ(asString(out).size() <= c.expected.size(), true) << c.label;
    }
  }
}

// Trees of equal lengths: 64 entries of 6 bits (value v has the code
// 63 - v) and 256 literals of 8 bits (code 255 - v).
void flatTrees(Bits& b, bool literalTree) {
  if (literalTree) {
    // The first byte is the number of description bytes less one. In each of those, the high half
    // is a repeat count less one and the low half a code length less one, so 0xF7 means 16 codes
    // of 8 bits, and 16 such bytes cover 256 literals.
    b.put(15, 8);
    for (int i = 0; i < 16; ++i) b.put(0xF7, 8);
  }
  // The length tree comes first, then the distance tree; both have 4 times 16 entries of 6 bits.
  for (int t = 0; t < 2; ++t) {
    b.put(3, 8);
    for (int i = 0; i < 4; ++i) b.put(0xF5, 8);
  }
}

struct Token {
  bool literal;
  std::uint32_t value;     // literal byte, or distance - 1
  std::uint32_t length = 0;
};

std::vector<std::uint8_t> implodeStream(bool dict8k, bool literalTree, const std::vector<Token>& tokens) {
  Bits b;
  flatTrees(b, literalTree);
  // The 64 distance codes supply the upper 6 bits, so 6 low bits reach 4096 and 7 reach 8192. A
  // match must be at least minMatch long, or the unsigned subtraction below wraps.
  const std::uint32_t low = dict8k ? 7 : 6, minMatch = literalTree ? 3 : 2;
  for (const auto& t : tokens) {
    if (t.literal) {
      b.put(1, 1);
      if (literalTree)
        b.code(255 - t.value, 8);
      else
        b.put(t.value, 8);
      continue;
    }
    // With 6 low bits, value 65 splits into low bits 1 and upper part 1, sent as code 62; with 7
    // it is low bits 65 and upper part 0, sent as code 63.
    b.put(0, 1).put(t.value & ((1u << low) - 1), low).code(63 - (t.value >> low), 6);
    const std::uint32_t v = t.length - minMatch;
    // Length value 63 is an escape that adds one raw byte. The longest match is therefore 63 + 255
    // + minMatch, which is 321 with a literal tree and 320 without.
    if (v >= 63)
      b.code(0, 6).put(v - 63, 8);
    else
      b.code(63 - v, 6);
  }
  return b.bytes;
}

TEST(ZipLegacy, ExplodeCases) {
  std::string seventy;
  for (int i = 0; i < 70; ++i) seventy += static_cast<char>(i);
  std::vector<Token> literals70;
  for (int i = 0; i < 70; ++i) literals70.push_back({true, static_cast<std::uint32_t>(i)});
  auto farMatch = literals70;
  // Value 65 is a distance of 66, so from position 70 the copy starts at byte 4.
  farMatch.push_back({false, 65, 2});
  struct Case {
    const char* label;
    bool dict8k, literalTree;
    std::vector<Token> tokens;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"a match before the start gives zeros", false, false, {{false, 4, 3}}, std::string(3, '\0')},
      {"length 10 at distance 0 repeats the last byte", false, false, {{true, 'x'}, {false, 0, 10}},
       std::string(11, 'x')},
      {"the longest match with a literal tree", false, true, {{true, 'y'}, {false, 0, 321}}, std::string(322, 'y')},
      {"the longest match without", true, false, {{true, 'y'}, {false, 0, 320}}, std::string(321, 'y')},
      {"6 low distance bits", false, false, farMatch, seventy + seventy.substr(4, 2)},
      {"7 low distance bits", true, false, farMatch, seventy + seventy.substr(4, 2)},
      {"the farthest 4K distance", false, false, {{true, 'z'}, {false, 4095, 2}}, std::string("z\0\0", 3)},
      {"the farthest 8K distance", true, true, {{true, 'z'}, {false, 8191, 3}}, std::string("z\0\0\0", 4)},
  };
  for (const auto& c : cases) {
    const auto stream = implodeStream(c.dict8k, c.literalTree, c.tokens);
    Exploder e;
    e.setInput(stream.data(), static_cast<std::uint32_t>(stream.size()));
    ByteBuffer out;
    RecordingLog log;
    EXPECT_TRUE(e.explode(c.dict8k, c.literalTree, c.expected.size(), log, out)) << c.label << log.joined();
    EXPECT_EQ(asString(out), c.expected) << c.label;
  }
}

TEST(ZipLegacy, ExplodeRefusals) {
  struct Case {
    const char* label;
    std::vector<std::uint8_t> stream;
    std::uint64_t limit;
    std::vector<const char*> errors;
  };
  Bits overLong;
  overLong.put(4, 8);
  for (int i = 0; i < 5; ++i) overLong.put(0xF5, 8);  // 80 entries for 64
  Bits oneCode;
  oneCode.put(3, 8);
  for (int i = 0; i < 4; ++i) oneCode.put(0xF5, 8);
  oneCode.put(0, 8).put(0x01, 8);  // distance tree: one entry of 2 bits
  // A match flag, six low distance bits, then the bits 11. The only distance code is 00, so
  // nothing matches.
  oneCode.put(0, 1).put(0, 6).put(3, 2);
  // The last stream is well formed and decodes to 11 bytes; it fails only because 5 are declared.
  const std::vector<Case> cases = {
      {"a tree description past its entries", overLong.bytes, 100,
       {"error:(Implode) ReadLengths failed.", "error:(Implode) Loading of LengthTree failed."}},
      {"no distance code matches", oneCode.bytes, 100, {"error:Failed to read shannon-fano tree (2)"}},
      {"past the declared size", implodeStream(false, false, {{true, 'x'}, {false, 0, 10}}), 5,
       {"error:(Implode) Data past the declared size."}},
  };
  for (const auto& c : cases) {
    Exploder e;
    e.setInput(c.stream.data(), static_cast<std::uint32_t>(c.stream.size()));
    ByteBuffer out;
    RecordingLog log;
    EXPECT_FALSE(e.explode(false, false, c.limit, log, out)) << c.label;
    for (const char* line : c.errors) EXPECT_TRUE(log.has(line)) << c.label << " " << log.joined();
  }
}

// The reference encoders' archive passes unzip -t and 7zz t, and every
// entry we extract is byte for byte what 7-Zip extracts.
TEST(ZipLegacy, ReferenceVectorsMatchThePeers) {
  if (!ks::test::haveProgram("7zz") || !ks::test::haveProgram("unzip") || !ks::test::haveProgram("python3"))
    GTEST_SKIP() << "the peers are not installed";
  zip_test::ZipFolder dir("legacy");
  const fs::path archive = dir.hostOf("legacy.zip");
  const fs::path script = ks::test::SourceDir() / "tests/toolkit/zip/zip_legacy_encoders.py";
  const fs::path said = ks::test::TestRoot() / "legacy.txt";
  ASSERT_EQ(ks::test::runProgram({"python3", script.string(), archive.string(), "7"}, said), 0);
  ASSERT_EQ(ks::test::runProgram({"unzip", "-t", archive.string()}, said), 0) << zip_test::readHostFile(said);
  ASSERT_EQ(ks::test::runProgram({"7zz", "t", archive.string()}, said), 0) << zip_test::readHostFile(said);
  const fs::path theirs = dir.hostOf("theirs");
  ASSERT_EQ(ks::test::runProgram({"7zz", "x", "-o" + theirs.string(), archive.string()}, said), 0);

  zip_test::ZipHolder zip;
  RecordingLog log;
  MultiString path(dir.win("legacy.zip").c_str());
  ASSERT_TRUE(zip.impl().openZip(path, false, nullptr, log)) << log.joined();
  ASSERT_EQ(zip.impl().getNumEntries(), 25);
  // Method 1 is shrink, and any other method is counted as imploded.
  int shrunk = 0, imploded = 0;
  for (int i = 0; i < zip.impl().getNumEntries(); ++i) {
    ZipEntry* e = zip.system().getEntryAt(i);
    const std::string name = zip_test::nameOf(*e);
    (e->getCompressionMethod() == 1 ? shrunk : imploded) += 1;
    ByteBuffer bytes;
    OutputBuffer sink(&bytes);
    EXPECT_TRUE(e->inflateToOutput2(sink, nullptr, log, false)) << name << log.joined().substr(0, 2000);
    // Comparing inside EXPECT_TRUE keeps whole file contents out of a failure message.
    EXPECT_TRUE(asString(bytes) == zip_test::readHostFile(theirs / name)) << name;
  }
  EXPECT_EQ(shrunk, 5);
  EXPECT_EQ(imploded, 20);
}

// Encrypted shrunk and imploded entries, which unzip reads with the
// password, are refused, never decoded from their ciphertext.
TEST(ZipLegacy, EncryptedLegacyEntriesAreRefused) {
  if (!ks::test::haveProgram("unzip") || !ks::test::haveProgram("python3")) GTEST_SKIP() << "the peers are missing";
  zip_test::ZipFolder dir("legacy_enc");
  const fs::path archive = dir.hostOf("legacy.zip");
  const fs::path script = ks::test::SourceDir() / "tests/toolkit/zip/zip_legacy_encoders.py";
  const fs::path said = ks::test::TestRoot() / "legacy-enc.txt";
  ASSERT_EQ(ks::test::runProgram({"python3", script.string(), archive.string(), "3", "secret"}, said), 0);
  // Shows that the archive and password are good, so the refusals below are not caused by either.
  ASSERT_EQ(ks::test::runProgram({"unzip", "-P", "secret", "-t", archive.string()}, said), 0)
      << zip_test::readHostFile(said);
  zip_test::ZipHolder zip;
  RecordingLog log;
  MultiString path(dir.win("legacy.zip").c_str());
  ASSERT_TRUE(zip.impl().openZip(path, false, nullptr, log));
  zip.system().decryptPassword.setUtf8("secret");
  for (int i = 0; i < zip.impl().getNumEntries(); ++i) {
    ByteBuffer out;
    OutputBuffer sink(&out);
    // A log for each entry keeps one entry's error from satisfying the check for the next.
    RecordingLog entryLog;
    EXPECT_FALSE(zip.system().getEntryAt(i)->inflateToOutput2(sink, nullptr, entryLog, false)) << i;
    EXPECT_TRUE(entryLog.has("error:Encrypted shrunk or imploded entries are not supported.")) << entryLog.joined();
    EXPECT_EQ(out.getSize(), 0u);
  }
}

}  // namespace
