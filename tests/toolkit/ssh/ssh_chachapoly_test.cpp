// chacha20-poly1305@openssh.com: the ChaCha20 variant with a 64-bit nonce
// and counter and Poly1305 against RFC 8439's vectors, and packets
// exchanged both ways with a Python reference written from the published
// construction (tests/toolkit/ssh/peers/chachapoly_reference.py).
#include "toolkit/ssh/ssh_chachapoly.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "tests/support/run_program.h"
#include "tests/support/test_root.h"
#include "tests/toolkit/io/io_test_helpers.h"
#include "tests/toolkit/ssh/ssh_packet_link.h"
#include "toolkit/crypto/chacha20.h"

namespace {

using io_test::RecordingLog;
using ssh_test::bytesOf;
using ssh_test::PacketLink;
using ssh_test::textOf;

// Reads two digits per byte, so "0a1" gives the one byte 0x0a and the odd last digit is dropped.
// The result can hold zero bytes, so use its size and not a C string length. A pair that does not
// start with a hex digit makes std::stoi throw.
std::string unhex(const std::string& hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

// Writes the high four bits first, so 0xe4 becomes "e4". The digits are lower case because the
// results are compared as text with lower-case vectors.
std::string hexOf(const void* p, std::size_t n) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint8_t b = static_cast<const std::uint8_t*>(p)[i];
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

std::string hexOf(const std::string& s) { return hexOf(s.data(), s.size()); }

// The pointer borrows the string's own storage. A temporary passed here must live until the call
// that uses the pointer has ended.
const std::uint8_t* bytes(const std::string& s) { return reinterpret_cast<const std::uint8_t*>(s.data()); }

// Nothing here checks lengths: the key must hold 32 bytes and the nonce 8. A test that needs to
// start at another block writes state[12], the counter's low word, after this call.
SshChaChaContext keyed(const std::string& key, const std::string& nonce8) {
  SshChaChaContext ctx;
  chachaSetKey(ctx, bytes(key));
  chachaSetNonce(ctx, bytes(nonce8));
  return ctx;
}

// Runs the test with the vector code and with the one-block code.
class SimdSwitch {
 public:
  // m_was takes the old setting before the body changes it. The destructor then puts it back even
  // when an ASSERT leaves the test early, so later tests run with the code path they expect.
  explicit SimdSwitch(bool on) : m_was(chacha20_simd::usingSimd()) { chacha20_simd::setUseSimd(on); }
  // A copy would restore the old setting a second time, at the end of its own life, so copying is
  // ruled out.
  SimdSwitch(const SimdSwitch&) = delete;
  SimdSwitch& operator=(const SimdSwitch&) = delete;
  ~SimdSwitch() { chacha20_simd::setUseSimd(m_was); }

 private:
  bool m_was;
};

const std::string kKey0To31 = unhex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");

// RFC 8439 2.3.2 and 2.6.2: the block function. Its 96-bit nonce maps onto
// this variant with the nonce's first word as the counter's high word.
TEST(SshChaChaPoly, BlockFunctionVectors) {
  // The RFC nonce is 00000009 0000004a 00000000. Its last eight bytes are the nonce here, and its
  // first four, read as a little-endian word, are the 0x09000000 written to state[13] below.
  SshChaChaContext ctx = keyed(kKey0To31, unhex("0000004a00000000"));
  ctx.state[12] = 1;
  ctx.state[13] = 0x09000000;
  chachaBlock(ctx);
  EXPECT_EQ(hexOf(ctx.block, 64),
            "10f1e7e4d13b5915500fdd1fa32071c4c7d1f4c733c068030422aa9ac3d46c4e"
            "d2826446079faa0914c2d705d98b02a2b5129cd1de164eb9cbd083e8a2503c4e");
  // One call makes one 64-byte block and leaves the counter ready for the next, so 1 has become 2.
  EXPECT_EQ(ctx.state[12], 2u);
  EXPECT_EQ(ctx.position, 0u);

  // The Poly1305 key of a nonce: block 0.
  SshChaChaContext poly = keyed(unhex("808182838485868788898a8b8c8d8e8f909192939495969798999a9b9c9d9e9f"),
                                unhex("0001020304050607"));
  // The RFC nonce of this vector starts with a zero word, so neither counter word needs setting.
  // The one-time key is the first 32 of the block's 64 bytes.
  chachaBlock(poly);
  EXPECT_EQ(hexOf(poly.block, 32), "8ad5a08b905f81cc815040274ab29471a833b637e3fd0da508dbb8e2fdd1a646");
}

// RFC 8439 2.4.2 through chachaXor in uneven pieces, and a long stream in
// pieces equal to the whole, with the vector code and without.
TEST(SshChaChaPoly, StreamInPieces) {
  // The text has 114 bytes, so it takes one whole 64-byte block and 50 bytes of a second.
  const std::string plain =
      "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the future, sunscreen would "
      "be it.";
  const std::string expected =
      "6e2e359a2568f98041ba0728dd0d6981e97e7aec1d4360c20a27afccfd9fae0bf91b65c5524733ab8f593dabcd62b3571639d624e65152"
      "ab8f530c359f0861d807ca0dbf500d6a6156a38e088a22b65e52bc514d16ccf806818ce91ab77937365af90bbf74a35be6b40b8eedf278"
      "5e42874d";
  for (bool simd : {true, false}) {
    SimdSwitch use(simd);
    // The sizes lie around the 64-byte block to check that unused key stream carries over between
    // calls. With 63 the calls take 63 and 51 bytes, and the second starts on the last byte of the
    // first block.
    for (std::uint32_t piece : {1u, 7u, 63u, 64u, 65u, 114u}) {
      SshChaChaContext ctx = keyed(kKey0To31, unhex("0000004a00000000"));
      // The vector starts at block 1, and its nonce's first word is zero, so state[13] stays as it
      // is.
      ctx.state[12] = 1;
      std::string data = plain;
      for (std::uint32_t at = 0; at < data.size(); at += piece) {
        const std::uint32_t n = std::min<std::uint32_t>(piece, static_cast<std::uint32_t>(data.size()) - at);
        chachaXor(ctx, reinterpret_cast<std::uint8_t*>(data.data()) + at, n);
      }
      EXPECT_EQ(hexOf(data), expected) << piece << (simd ? " simd" : "");
    }

    // The seed is fixed and set again for each code path, so both see the same data and the same
    // cuts, and a failure can be repeated.
    std::mt19937 gen(5);
    std::string whole(9000, '\0');
    for (char& c : whole) c = static_cast<char>(gen());
    std::string pieces = whole;
    SshChaChaContext a = keyed(kKey0To31, unhex("0102030405060708"));
    // The copy must be taken before any key stream is used, so that both contexts start at the
    // same block.
    SshChaChaContext b = a;
    chachaXor(a, reinterpret_cast<std::uint8_t*>(whole.data()), static_cast<std::uint32_t>(whole.size()));
    for (std::uint32_t at = 0; at < pieces.size();) {
      // A piece has 0 to 1499 bytes. A zero also tests an empty call: it leaves the position
      // alone, and the next round draws a new size.
      const std::uint32_t n = std::min<std::uint32_t>(gen() % 1500, static_cast<std::uint32_t>(pieces.size()) - at);
      chachaXor(b, reinterpret_cast<std::uint8_t*>(pieces.data()) + at, n);
      at += n;
    }
    // Compared inside EXPECT_TRUE so that a failure does not print 9000 random bytes.
    EXPECT_TRUE(whole == pieces) << (simd ? "simd" : "");
  }
}

// RFC 8439 2.5.2.
TEST(SshChaChaPoly, Poly1305Vector) {
  const std::string key = unhex("85d6be7857556d337f4452fe42d506a80103808afb0db2fd4abff6af4149f51b");
  Poly1305 poly;
  ASSERT_TRUE(poly.init(bytes(key)));
  // 34 bytes: two full 16-byte blocks and a tail of two, so the short last block is covered too.
  const std::string message = "Cryptographic Forum Research Group";
  poly.update(message.data(), message.size());
  std::uint8_t tag[16];
  ASSERT_TRUE(poly.final(tag));
  EXPECT_EQ(hexOf(tag, 16), "a8061dc1305136c6c22b8baf0c0127a9");
}

// The tag and the length encryption of one packet, and a tag that does
// not check.
TEST(SshChaChaPoly, TagAndLength) {
  SshChaChaPoly state;
  // The 64 bytes hold two 32-byte ChaCha20 keys, one for the packet body and one for the length
  // field.
  const ByteBuffer key = ssh_test::patternBytes(64, 9);
  chachaPolySetKey(state, key.getData());
  // Four length bytes with the value 8, one padding length of 4, the payload "abc", four bytes of
  // padding, then room for the 16-byte tag. The length counts 1 + 3 + 4 and leaves out itself and
  // the tag.
  std::uint8_t packet[4 + 8 + 16] = {0, 0, 0, 8, 4, 'a', 'b', 'c', 0, 0, 0, 0};
  // The length and the body are encrypted before the tag is made, because the tag covers the
  // encrypted bytes. Block 0 of the main key stream is kept for the Poly1305 key, so the body
  // starts at block 1.
  chachaCryptLength(state, packet, 7);
  EXPECT_EQ(state.main.state[12], 1u);
  chachaXor(state.main, packet + 4, 8);
  polyTag(state, packet, 12, 7);
  EXPECT_EQ(state.absorbed, 5u);
  EXPECT_TRUE(polyVerify(state, packet, packet + 4, 8, 7));
  // The sequence number is the nonce, so another number gives another Poly1305 key and the same
  // tag no longer fits.
  EXPECT_FALSE(polyVerify(state, packet, packet + 4, 8, 8)) << "another sequence number";
  // A step of 13 moves through all parts of the 28 bytes, hitting the length, the body and the
  // tag, at changing bit positions. Bit 13, for example, is bit 5 of byte 1.
  for (std::size_t bit = 0; bit < sizeof packet * 8; bit += 13) {
    std::uint8_t changed[sizeof packet];
    std::memcpy(changed, packet, sizeof packet);
    changed[bit / 8] ^= static_cast<std::uint8_t>(1 << (bit % 8));
    EXPECT_FALSE(polyVerify(state, changed, changed + 4, 8, 7)) << bit;
  }
  // After the verify the main context is at block 1: the body decrypts.
  ASSERT_TRUE(polyVerify(state, packet, packet + 4, 8, 7));
  chachaXor(state.main, packet + 4, 8);
  // Offset 5 skips the four length bytes and the padding length.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(packet + 5), 3), "abc");
}

// ---- the Python reference

const char* const kPython = "/usr/bin/python3";

// The static value makes the two checks run once per process; later calls return the stored text.
// An empty reason means that Python and the package are usable.
std::string pythonSkipReason() {
  static const std::string reason = [] {
    if (!ks::test::haveProgram(kPython)) return std::string("/usr/bin/python3 is missing");
    const auto dir = ks::test::MakeTempDir("chachapoly_python_check");
    if (ks::test::runProgram({kPython, "-c", "import cryptography.hazmat.primitives.poly1305"}, dir / "out") != 0)
      return std::string("python3-cryptography is missing");
    return std::string();
  }();
  return reason;
}

// GTEST_SKIP returns from the function it stands in, so this belongs directly in a test body.
#define SKIP_UNLESS_PYTHON() \
  if (!pythonSkipReason().empty()) GTEST_SKIP() << pythonSkipReason()

std::string script() {
  return (ks::test::SourceDir() / "tests/toolkit/ssh/peers/chachapoly_reference.py").string();
}

// Returns the program's exit status, 0 for success. Data passes through files named in the
// arguments; the program's own output goes to reference.out in the same directory.
int runReference(const std::vector<std::string>& args, const std::filesystem::path& dir) {
  std::vector<std::string> argv = {kPython, script()};
  argv.insert(argv.end(), args.begin(), args.end());
  return ks::test::runProgram(argv, dir / "reference.out");
}

// A line counts only once its newline is found: "a\nb" gives just "a", and empty text gives no
// lines.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    out.push_back(text.substr(start, end - start));
  return out;
}

// Under SSH's padding rule the four smallest sizes need at least 6, 5, 8 and 7 bytes of padding,
// so different paddings are tried.
const std::uint32_t kPayloadSizes[] = {1, 2, 7, 8, 100, 1000, 32768, 36855};

// std::mt19937 gives the same numbers everywhere for one seed, so the tests rebuild a payload from
// its size and seed instead of keeping it.
std::string payloadOf(std::uint32_t size, std::uint32_t seed) {
  std::mt19937 gen(seed);
  std::string s(size, '\0');
  for (char& c : s) c = static_cast<char>(gen());
  return s;
}

// The counter runs on from 2^32 - 1 into its high word, as a 64-bit
// counter does (one-block and vector code alike).
TEST(SshChaChaPolyReference, CounterCarriesIntoTheHighWord) {
  SKIP_UNLESS_PYTHON();
  const auto dir = ks::test::MakeTempDir("chachapoly_counter");
  // 2048 bytes are 32 blocks. The first start wraps after one block, the second after sixteen, in
  // the middle of the stream.
  for (std::uint32_t start : {0xFFFFFFFFu, 0xFFFFFFF0u}) {
    ASSERT_EQ(runReference({"keystream", hexOf(kKey0To31), std::to_string(start), "0102030405060708", "2048",
                            (dir / "ks").string()},
                           dir),
              0);
    const std::string expected = lines(ks::test::ReadFile(dir / "ks")).at(0);
    for (bool simd : {true, false}) {
      SimdSwitch use(simd);
      SshChaChaContext ctx = keyed(kKey0To31, unhex("0102030405060708"));
      ctx.state[12] = start;
      // XOR into zero bytes leaves the bare key stream, which is what the reference writes.
      std::string stream(2048, '\0');
      chachaXor(ctx, reinterpret_cast<std::uint8_t*>(stream.data()), 2048);
      EXPECT_EQ(hexOf(stream), expected) << start << (simd ? " simd" : "");
      EXPECT_EQ(ctx.state[13], 1u);
    }
  }
}

// Packets we write, across the 32-bit wrap of the sequence number, are
// opened by the reference.
TEST(SshChaChaPolyReference, OursOpenedByReference) {
  SKIP_UNLESS_PYTHON();
  const auto dir = ks::test::MakeTempDir("chachapoly_ours");
  PacketLink link;
  RecordingLog log;
  ASSERT_TRUE(link.install(SshCipher::kChaCha20Poly1305, SshMac::kNone, log, 21));
  // The eight packets use the numbers 0xFFFFFFFD to 0xFFFFFFFF and then 0 to 4.
  const std::uint32_t first = 0xFFFFFFFD;
  link.sender->m_outSeqNum = first;
  std::string wire;
  for (std::uint32_t size : kPayloadSizes) {
    std::string one;
    ASSERT_TRUE(link.send(bytesOf(payloadOf(size, size)), one, log)) << log.joined();
    // The packets are joined without marks, so the reference has to find each border by decrypting
    // the length.
    wire += one;
  }
  ks::test::WriteFile(dir / "packets", wire);
  // The seed must be the 21 given to install, or the two sides hold different keys.
  const std::string key = hexOf(ssh_test::patternBytes(64, 21).getData(), 64);
  EXPECT_EQ(runReference({"open", key, std::to_string(first), (dir / "packets").string(), (dir / "payloads").string()},
                         dir),
            0);
  const std::vector<std::string> opened = lines(ks::test::ReadFile(dir / "payloads"));
  // This must be an ASSERT: the loop below indexes kPayloadSizes by the number of opened lines.
  ASSERT_EQ(opened.size(), std::size(kPayloadSizes));
  for (std::size_t i = 0; i < opened.size(); ++i)
    EXPECT_TRUE(opened[i] == hexOf(payloadOf(kPayloadSizes[i], kPayloadSizes[i]))) << kPayloadSizes[i];
}

// Packets the reference writes are read here; one with a changed tag is
// refused and ends the reading.
TEST(SshChaChaPolyReference, ReferenceReadHere) {
  SKIP_UNLESS_PYTHON();
  const auto dir = ks::test::MakeTempDir("chachapoly_theirs");
  std::string list;
  for (std::uint32_t size : kPayloadSizes) list += hexOf(payloadOf(size, size + 1)) + "\n";
  ks::test::WriteFile(dir / "payloads", list);
  const std::string key = hexOf(ssh_test::patternBytes(64, 33).getData(), 64);
  const std::uint32_t first = 0xFFFFFFFE;
  ASSERT_EQ(runReference({"seal", key, std::to_string(first), (dir / "payloads").string(), (dir / "packets").string()},
                         dir),
            0);
  std::string packets = ks::test::ReadFile(dir / "packets");
  PacketLink link;
  RecordingLog log;
  ASSERT_TRUE(link.install(SshCipher::kChaCha20Poly1305, SshMac::kNone, log, 33));
  link.receiver->m_inSeqNum = first;
  // All packets are handed over at once, so each receive must take exactly one and leave the rest
  // for the next.
  ASSERT_TRUE(link.give(packets));
  for (std::uint32_t size : kPayloadSizes) {
    ByteBuffer received;
    ASSERT_TRUE(link.receive(received, log)) << size << " " << log.joined();
    EXPECT_TRUE(textOf(received) == payloadOf(size, size + 1)) << size;
  }
  // Eight packets from 0xFFFFFFFE on use up the numbers through 5, so the next one expected is 6.
  EXPECT_EQ(link.receiver->m_inSeqNum, static_cast<std::uint32_t>(first + std::size(kPayloadSizes)));

  ks::test::WriteFile(dir / "payloads", hexOf(std::string("\x02tampered")) + "\n");
  // Sealed with the number the receiver expects next, so the changed tag is the sole reason for
  // the refusal.
  ASSERT_EQ(runReference({"seal", key, std::to_string(link.receiver->m_inSeqNum), (dir / "payloads").string(),
                          (dir / "packets").string()},
                         dir),
            0);
  packets = ks::test::ReadFile(dir / "packets");
  // The tag ends the packet, so its last byte is the one changed.
  packets.back() ^= 0x80;
  ASSERT_TRUE(link.give(packets));
  ByteBuffer received;
  RecordingLog refused;
  EXPECT_FALSE(link.receive(received, refused));
  EXPECT_TRUE(refused.has("error:Poly1305 mac is invalid.")) << refused.joined();
  EXPECT_TRUE(link.sp.fatalError);
}

}  // namespace
