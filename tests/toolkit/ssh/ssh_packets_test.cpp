// Binary packets between two transports over socket pairs: every cipher
// by every MAC and chacha20-poly1305, padding, MAC lengths, sequence
// numbers, the first-block read, the length bounds, crafted packets that
// must be refused, and zlib payloads.
#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/toolkit/io/io_test_helpers.h"
#include "tests/toolkit/ssh/ssh_packet_link.h"
#include "toolkit/compress/zlib_stream.h"
#include "toolkit/crypto/hmac.h"
#include "toolkit/net/socket_settings.h"
#include "toolkit/ssh/ssh_algorithms.h"

namespace {

using io_test::RecordingLog;
using ssh_test::bytesOf;
using ssh_test::PacketLink;
using ssh_test::plainPacket;
using ssh_test::textOf;

const std::uint32_t kCiphers[] = {SshCipher::kNone,         SshCipher::kAes256Cbc,     SshCipher::kAes128Cbc,
                                  SshCipher::kTwofish256Cbc, SshCipher::kTwofish128Cbc, SshCipher::kBlowfishCbc,
                                  SshCipher::kTripleDesCbc,  SshCipher::kArcfour128,    SshCipher::kArcfour256,
                                  SshCipher::kAes256Ctr,     SshCipher::kAes128Ctr,     SshCipher::kAes192Ctr,
                                  SshCipher::kAes192Cbc};
const std::uint32_t kMacs[] = {SshMac::kNone,      SshMac::kHmacSha1,      SshMac::kHmacMd5,    SshMac::kHmacSha256,
                               SshMac::kHmacSha512, SshMac::kHmacRipemd160, SshMac::kHmacSha1_96};
const std::uint32_t kSizes[] = {0, 1, 15, 16, 17, 100, 1000, 4096, 35000};

std::string randomText(std::size_t n, std::uint32_t seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(gen());
  return s;
}

std::uint32_t be32(const std::string& s, std::size_t at) {
  return (std::uint32_t(std::uint8_t(s[at])) << 24) | (std::uint32_t(std::uint8_t(s[at + 1])) << 16) |
         (std::uint32_t(std::uint8_t(s[at + 2])) << 8) | std::uint8_t(s[at + 3]);
}

std::string caseName(std::uint32_t cipher, std::uint32_t mac) {
  return std::string(sshCipherById(cipher)->name) + "/" + sshMacById(mac)->name;
}

// Every payload size goes through and comes out whole; the wire holds
// packet and MAC (or tag) and nothing else, and no plaintext once a cipher
// is in force.
TEST(SshPackets, EveryCipherByEveryMac) {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> rows;
  for (std::uint32_t c : kCiphers)
    for (std::uint32_t m : kMacs) rows.emplace_back(c, m);
  rows.emplace_back(SshCipher::kChaCha20Poly1305, SshMac::kHmacSha256);
  std::uint32_t seed = 0;
  for (const auto& [cipher, mac] : rows) {
    const std::string name = caseName(cipher, mac);
    PacketLink link;
    ASSERT_TRUE(link.ready());
    RecordingLog log;
    ASSERT_TRUE(link.install(cipher, mac, log)) << name << " " << log.joined();
    const std::uint32_t tagLength = cipher == SshCipher::kChaCha20Poly1305 ? 16 : sshMacById(mac)->macBytes;
    EXPECT_EQ(link.sender->m_outMacLen, tagLength) << name;
    for (std::uint32_t size : kSizes) {
      const std::string text = randomText(size, ++seed);
      std::string wire;
      std::uint32_t packetSize = 0;
      if (size == 0) {
        // No SSH message is empty: a reader refuses a packet without a
        // payload byte, so none is written.
        RecordingLog refused;
        EXPECT_FALSE(link.sender->sendMessageInOnePacket("EMPTY", nullptr, ByteBuffer(), packetSize, link.sp, refused));
        EXPECT_TRUE(refused.has("error:An SSH message cannot be empty.")) << name;
        continue;
      }
      ASSERT_TRUE(link.send(bytesOf(text), wire, log, &packetSize)) << name << " " << size << " " << log.joined();
      EXPECT_EQ(wire.size(), packetSize + tagLength) << name << " " << size;
      if (cipher != SshCipher::kNone && size >= 16) {
        EXPECT_EQ(wire.find(text.substr(0, 16)), std::string::npos) << name << " " << size;
      }
      ASSERT_TRUE(link.give(wire));
      ByteBuffer received;
      ASSERT_TRUE(link.receive(received, log)) << name << " " << size << " " << log.joined();
      EXPECT_TRUE(textOf(received) == text) << name << " " << size;
    }
    EXPECT_EQ(link.sender->m_outSeqNum, std::size(kSizes) - 1);
    EXPECT_EQ(link.receiver->m_inSeqNum, std::size(kSizes) - 1);
  }
}

// The padding rule: 4 + 1 + payload + padding a multiple of the block (16
// under AES and Twofish, 8 otherwise), at least 16 bytes and 4 padding
// bytes; under chacha20-poly1305 the length field is not counted and no
// minimum applies.
TEST(SshPackets, Padding) {
  struct Case {
    std::uint32_t cipher;
    std::uint32_t payload;
    std::uint32_t paddingLength;
    std::uint32_t total;
  };
  const Case cases[] = {
      {SshCipher::kNone, 1, 10, 16},           {SshCipher::kAes128Ctr, 100, 7, 112},
      {SshCipher::kChaCha20Poly1305, 1, 6, 12}, {SshCipher::kNone, 2, 9, 16},
      {SshCipher::kAes256Cbc, 2, 9, 16},        {SshCipher::kTripleDesCbc, 3, 8, 16},
      {SshCipher::kNone, 7, 4, 16},             {SshCipher::kNone, 8, 11, 24},
      {SshCipher::kTwofish128Cbc, 23, 4, 32},   {SshCipher::kChaCha20Poly1305, 3, 4, 12},
      {SshCipher::kChaCha20Poly1305, 2, 5, 12}, {SshCipher::kArcfour128, 11, 8, 24},
  };
  for (const Case& c : cases) {
    PacketLink link;
    RecordingLog log;
    ASSERT_TRUE(link.install(c.cipher, SshMac::kNone, log));
    std::string wire;
    std::uint32_t size = 0;
    ASSERT_TRUE(link.send(bytesOf(std::string(c.payload, 'p')), wire, log, &size));
    EXPECT_EQ(size, c.total) << sshCipherById(c.cipher)->name << " " << c.payload;
    EXPECT_EQ(c.payload + 5 + c.paddingLength, c.total);
    if (c.cipher == SshCipher::kNone) {
      EXPECT_EQ(be32(wire, 0), c.total - 4);
      EXPECT_EQ(std::uint8_t(wire[4]), c.paddingLength);
    }
    if (c.cipher == SshCipher::kChaCha20Poly1305) {
      EXPECT_EQ(wire.size(), c.total + 16u);
    }
    ASSERT_TRUE(link.give(wire));
    ByteBuffer received;
    ASSERT_TRUE(link.receive(received, log)) << log.joined();
    EXPECT_EQ(received.getSize(), c.payload);
  }
}

// The MAC is the HMAC of the sequence number and the plaintext packet, in
// the clear after the packet, cut to 12 bytes for hmac-sha1-96.
TEST(SshPackets, MacOverSequenceNumberAndPlaintext) {
  for (std::uint32_t mac : kMacs) {
    if (mac == SshMac::kNone) continue;
    PacketLink link;
    RecordingLog log;
    ASSERT_TRUE(link.install(SshCipher::kNone, mac, log));
    link.sender->m_outSeqNum = link.receiver->m_inSeqNum = 0x01020304;
    std::string wire;
    std::uint32_t size = 0;
    ASSERT_TRUE(link.send(bytesOf("mac input"), wire, log, &size));
    const SshMacRow* row = sshMacById(mac);
    ASSERT_EQ(wire.size(), size + row->macBytes) << row->name;
    std::uint8_t expected[64];
    const std::string input = std::string("\x01\x02\x03\x04", 4) + wire.substr(0, size);
    const ByteBuffer key = link.sender->m_outMacKey;
    ASSERT_EQ(key.getSize(), row->keyBytes);
    Hmac::compute(input.data(), input.size(), key.getData(), key.getSize(), row->hashId, expected);
    EXPECT_EQ(wire.substr(size), std::string(reinterpret_cast<const char*>(expected), row->macBytes)) << row->name;
    ASSERT_TRUE(link.give(wire));
    ByteBuffer received;
    EXPECT_TRUE(link.receive(received, log)) << log.joined();
  }
  // hmac-sha1-96 is hmac-sha1 cut to its first 12 bytes.
  EXPECT_EQ(sshMacById(SshMac::kHmacSha1_96)->macBytes, 12u);
}

// Sequence numbers count every packet, wrap from 4294967295 to 0, and
// under strict key exchange start again at 0 after each NEWKEYS sent and
// received; without it they go on.
TEST(SshPackets, SequenceNumbers) {
  for (std::uint32_t cipher : {SshCipher::kAes128Ctr, SshCipher::kChaCha20Poly1305}) {
    PacketLink link;
    RecordingLog log;
    ASSERT_TRUE(link.install(cipher, SshMac::kHmacSha256, log));
    link.sender->m_outSeqNum = link.receiver->m_inSeqNum = 0xFFFFFFFEu;
    ByteBuffer received;
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(link.roundTrip(bytesOf("wrap"), received, log)) << i << log.joined();
    EXPECT_EQ(link.sender->m_outSeqNum, 1u);
    EXPECT_EQ(link.receiver->m_inSeqNum, 1u);

    const ByteBuffer newKeys = bytesOf("\x15");
    ASSERT_TRUE(link.roundTrip(newKeys, received, log));
    EXPECT_EQ(link.sender->m_outSeqNum, 2u) << "no strict key exchange: no reset";
    EXPECT_EQ(link.receiver->m_inSeqNum, 2u);
    link.sender->m_strictKex = link.receiver->m_strictKex = true;
    ASSERT_TRUE(link.roundTrip(bytesOf("before"), received, log));
    ASSERT_TRUE(link.roundTrip(newKeys, received, log));
    EXPECT_EQ(link.sender->m_outSeqNum, 0u);
    EXPECT_EQ(link.receiver->m_inSeqNum, 0u);
    ASSERT_TRUE(link.roundTrip(bytesOf("after"), received, log)) << log.joined();
    EXPECT_EQ(textOf(received), "after");
    EXPECT_EQ(link.receiver->m_inSeqNum, 1u);

    // The number is part of what the MAC or tag covers.
    ++link.receiver->m_inSeqNum;
    std::string wire;
    ASSERT_TRUE(link.send(bytesOf("out of step"), wire, log));
    ASSERT_TRUE(link.give(wire));
    RecordingLog refused;
    EXPECT_FALSE(link.receive(received, refused));
    EXPECT_TRUE(link.sp.fatalError);
  }
}

// A failed send uses up its sequence number.
TEST(SshPackets, FailedSendUsesItsNumber) {
  ssh_test::TransportRef t;
  RecordingLog log;
  SocketParams sp(nullptr);
  EXPECT_FALSE(t->sendMessage("IGNORE", nullptr, bytesOf("\x02"), sp, log));
  EXPECT_TRUE(log.has("error:SSH SendBytes failed.")) << log.joined();
  EXPECT_EQ(t->m_outSeqNum, 1u);
}

// A polled read that gets part of the first block waits for the rest; a
// first block cut off by the end of the stream closes the connection.
TEST(SshPackets, FirstBlockInPieces) {
  PacketLink link;
  RecordingLog log;
  log.setVerbose(true);
  const std::string packet = plainPacket(12, 10, "x", 10);
  ASSERT_TRUE(link.give(packet.substr(0, 2)));
  std::thread late([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    link.give(packet.substr(2));
  });
  ByteBuffer received;
  SocketParams sp(nullptr);
  const bool ok = link.receiver->readSshPacket(received, true, 5, sp, log);
  late.join();
  EXPECT_TRUE(ok) << log.joined();
  EXPECT_EQ(textOf(received), "x");
  EXPECT_TRUE(log.has("info:Retrying because not enough bytes were received.")) << log.joined();

  PacketLink cut;
  ASSERT_TRUE(cut.give(packet.substr(0, 3)));
  cut.endReceiverInput();
  RecordingLog closed;
  EXPECT_FALSE(cut.receive(received, closed));
  EXPECT_TRUE(closed.has("error:Closing SSH connection because incomplete packet received.")) << closed.joined();
  EXPECT_TRUE(cut.sp.connectionClosed);
  EXPECT_TRUE(cut.sp.fatalError);

  // Nothing at all is a plain time-out of the poll, no failure.
  PacketLink quiet;
  RecordingLog nothing;
  SocketParams polled(nullptr);
  EXPECT_FALSE(quiet.receiver->readSshPacket(received, true, 5, polled, nothing));
  EXPECT_TRUE(polled.timedOutOnly()) << nothing.joined();
}

// packet_length up to 36864 is read; above it, below 8 or not a whole
// number of blocks the packet is refused fatally before more is read.
TEST(SshPackets, LengthBounds) {
  {
    PacketLink link;
    RecordingLog log;
    ASSERT_TRUE(link.install(SshCipher::kChaCha20Poly1305, SshMac::kNone, log));
    std::string wire;
    std::uint32_t size = 0;
    const std::string text = randomText(36855, 7);
    ASSERT_TRUE(link.send(bytesOf(text), wire, log, &size));
    EXPECT_EQ(size - 4, SshTransport::kMaxPacketLength);
    ASSERT_TRUE(link.give(wire));
    ByteBuffer received;
    ASSERT_TRUE(link.receive(received, log)) << log.joined();
    EXPECT_TRUE(textOf(received) == text);
  }
  struct Case {
    const char* name;
    std::uint32_t cipher;
    std::uint32_t packetLength;
    const char* reason;
  };
  const Case cases[] = {
      {"36865", SshCipher::kNone, 36865, nullptr},
      {"36865 chacha", SshCipher::kChaCha20Poly1305, 36865, nullptr},
      {"36865 aes", SshCipher::kAes128Ctr, 36865, nullptr},
      {"below 8", SshCipher::kChaCha20Poly1305, 4, "error:The packet is too short."},
      {"zero", SshCipher::kNone, 0, "error:The packet is too short."},
      {"not 8", SshCipher::kNone, 13, "error:The packet is not a whole number of cipher blocks."},
      {"not 16", SshCipher::kAes256Ctr, 20, "error:The packet is not a whole number of cipher blocks."},
      {"chacha not 8", SshCipher::kChaCha20Poly1305, 12, "error:The packet is not a whole number of cipher blocks."},
      {"36864 with aes", SshCipher::kAes128Cbc, 36864, "error:The packet is not a whole number of cipher blocks."},
  };
  for (const Case& c : cases) {
    PacketLink link;
    RecordingLog log;
    ASSERT_TRUE(link.install(c.cipher, SshMac::kHmacSha256, log));
    // Only the first block goes out: nothing more may be waited for.
    std::string wire = link.seal(plainPacket(c.packetLength, 4, std::string(27, 'q'), 0));
    const std::uint32_t first = c.cipher == SshCipher::kChaCha20Poly1305 || c.cipher == SshCipher::kNone ? 8 : 16;
    ASSERT_TRUE(link.give(wire.substr(0, first)));
    ByteBuffer received;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(link.receive(received, log)) << c.name;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500)) << c.name;
    EXPECT_TRUE(link.sp.fatalError) << c.name;
    EXPECT_TRUE(log.has("error:Invalid packet length")) << c.name << " " << log.joined();
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%x", c.packetLength);
    EXPECT_TRUE(log.has(std::string("packetLen=") + hex)) << c.name << " " << log.joined();
    if (c.reason) {
      EXPECT_TRUE(log.has(c.reason)) << c.name << " " << log.joined();
    }
  }
}

// Packets made here apart from the writer, one fault each, under several
// protections: refused, fatally, and nothing handed on.
TEST(SshPackets, CraftedPacketsRefused) {
  struct Protection {
    std::uint32_t cipher;
    std::uint32_t mac;
  };
  const Protection protections[] = {{SshCipher::kNone, SshMac::kHmacSha256},
                                    {SshCipher::kAes128Ctr, SshMac::kHmacSha256},
                                    {SshCipher::kAes256Cbc, SshMac::kHmacSha1_96},
                                    {SshCipher::kBlowfishCbc, SshMac::kHmacSha512},
                                    {SshCipher::kChaCha20Poly1305, SshMac::kNone}};
  enum Fault { kGood, kPadding3, kNoPayload, kFlipBody, kFlipMac, kFlipLength };
  struct Case {
    const char* name;
    Fault fault;
    const char* error;  // null: the MAC or tag error of the protection
  };
  const Case cases[] = {
      {"good", kGood, nullptr},
      {"padding_length 3", kPadding3, "error:Invalid padding length"},
      {"no payload byte", kNoPayload, "error:Invalid padding length"},
      {"flipped ciphertext bit", kFlipBody, nullptr},
      {"flipped MAC bit", kFlipMac, nullptr},
      {"flipped length bit", kFlipLength, "error:Invalid packet length"},
  };
  for (const Protection& p : protections) {
    for (const Case& c : cases) {
      const std::string name = caseName(p.cipher, p.mac) + " " + c.name;
      PacketLink link;
      RecordingLog log;
      ASSERT_TRUE(link.install(p.cipher, p.mac, log));
      const bool chacha = p.cipher == SshCipher::kChaCha20Poly1305;
      const std::uint32_t bs = sshPacketBlockSize(p.cipher);
      // 4 + 1 + 26 + 1 padding bytes fill 32: a whole number of blocks
      // either way; under chacha20-poly1305 1 + 26 + 5 do.
      std::string plain;
      if (c.fault == kPadding3)
        plain = chacha ? plainPacket(32, 3, std::string(28, 'm'), 3) : plainPacket(28, 3, std::string(24, 'm'), 3);
      else if (c.fault == kNoPayload)
        plain = chacha ? plainPacket(32, 31, "", 31) : plainPacket(28, 27, "", 27);
      else
        plain = chacha ? plainPacket(32, 5, std::string(26, 'm'), 5) : plainPacket(28, 5, std::string(22, 'm'), 5);
      ASSERT_EQ((chacha ? plain.size() - 4 : plain.size()) % bs, 0u) << name;
      std::string wire = link.seal(plain);
      const std::size_t macStart = plain.size();
      // Past the first block: a changed first block is a changed length.
      if (c.fault == kFlipBody) wire[20] ^= 0x10;
      if (c.fault == kFlipMac) wire[macStart + 1] ^= 0x01;
      if (c.fault == kFlipLength) wire[1] ^= 0x40;
      ASSERT_TRUE(link.give(wire));
      ByteBuffer received;
      const bool ok = link.receive(received, log);
      if (c.fault == kGood) {
        EXPECT_TRUE(ok) << name << " " << log.joined();
        continue;
      }
      EXPECT_FALSE(ok) << name;
      EXPECT_TRUE(link.sp.fatalError) << name;
      EXPECT_TRUE(received.isEmpty()) << name;
      const std::string expected = c.error ? c.error
                                   : chacha ? "error:Poly1305 mac is invalid."
                                            : "error:The MAC of the incoming packet is invalid.";
      EXPECT_TRUE(log.has(expected)) << name << " " << log.joined();
    }
  }
}

// zlib payloads: one stream per direction across packets, short and
// poorly compressing payloads stored, a payload that inflates past the cap
// refused.
TEST(SshPackets, ZlibPayloads) {
  PacketLink link;
  RecordingLog log;
  ASSERT_TRUE(link.install(SshCipher::kNone, SshMac::kHmacSha1, log));
  link.sender->m_outCompression = SshCompression::kZlib;
  link.receiver->m_inCompression = SshCompression::kZlib;
  const std::string text(20000, 't');
  std::string wire;
  std::uint32_t size = 0;
  ASSERT_TRUE(link.send(bytesOf(text), wire, log, &size));
  EXPECT_LT(size, 200u);
  EXPECT_EQ(wire.substr(5, 2), "\x78\x9C") << "the stream begins with the zlib header";
  ASSERT_TRUE(link.give(wire));
  ByteBuffer received;
  ASSERT_TRUE(link.receive(received, log)) << log.joined();
  EXPECT_TRUE(textOf(received) == text);

  // The second packet continues the stream (no header), and refers back.
  ASSERT_TRUE(link.send(bytesOf(text), wire, log, &size));
  EXPECT_NE(wire.substr(5, 2), "\x78\x9C");
  ASSERT_TRUE(link.give(wire));
  ASSERT_TRUE(link.receive(received, log)) << log.joined();
  EXPECT_TRUE(textOf(received) == text);

  // Random bytes hardly compress: the next 16 payloads are stored, each
  // readable on the wire.
  const std::string noise = randomText(1000, 3);
  ASSERT_TRUE(link.roundTrip(bytesOf(noise), received, log));
  EXPECT_EQ(link.sender->m_storeOnlyCount, 16u);
  ASSERT_TRUE(link.send(bytesOf(text.substr(0, 500)), wire, log, &size));
  EXPECT_NE(wire.find(text.substr(0, 500)), std::string::npos);
  EXPECT_EQ(link.sender->m_storeOnlyCount, 15u);
  ASSERT_TRUE(link.give(wire));
  ASSERT_TRUE(link.receive(received, log));
  EXPECT_TRUE(textOf(received) == text.substr(0, 500));

  // A piece of the stream that gives no byte (an empty flushed block) is
  // no message.
  const std::string emptyBlock("\x00\x00\x00\xFF\xFF", 5);
  ASSERT_TRUE(link.give(link.seal(plainPacket(12, 6, emptyBlock, 6))));
  RecordingLog refused;
  EXPECT_FALSE(link.receive(received, refused));
  EXPECT_TRUE(refused.has("error:The decompressed payload is empty.")) << refused.joined();
  EXPECT_TRUE(link.sp.fatalError);
}

TEST(SshPackets, ZlibBombRefused) {
  for (std::uint32_t inflated : {SshTransport::kMaxDecompressedPayload, SshTransport::kMaxDecompressedPayload + 1}) {
    ZlibStream deflater;
    ByteBuffer compressed;
    RecordingLog log;
    ASSERT_TRUE(deflater.beginCompress(compressed, &log));
    ASSERT_TRUE(deflater.moreCompress(bytesOf(std::string(inflated, '\0')), false, compressed, &log, nullptr));
    ASSERT_LT(compressed.getSize(), 2000u);
    PacketLink link;
    ASSERT_TRUE(link.install(SshCipher::kAes128Ctr, SshMac::kHmacSha256, log));
    link.receiver->m_inCompression = SshCompression::kZlib;
    const std::uint32_t p = compressed.getSize();
    const std::uint32_t padding = ((16 - ((p + 9) % 16)) % 16) + 4;
    ASSERT_TRUE(link.give(link.seal(plainPacket(p + 1 + padding, static_cast<std::uint8_t>(padding),
                                                 textOf(compressed), padding))));
    ByteBuffer received;
    const bool ok = link.receive(received, log);
    if (inflated == SshTransport::kMaxDecompressedPayload) {
      EXPECT_TRUE(ok) << log.joined();
      EXPECT_EQ(received.getSize(), inflated);
      continue;
    }
    EXPECT_FALSE(ok);
    EXPECT_TRUE(link.sp.fatalError);
    EXPECT_TRUE(log.has("error:Failed to begin zlib decompression.")) << log.joined();
    EXPECT_TRUE(received.isEmpty());
  }
}

// What the writer puts into the session log, and what it refuses.
TEST(SshPackets, WriterSessionLogAndLimits) {
  PacketLink link;
  RecordingLog log;
  link.sender->m_keepSessionLog = true;
  std::string wire;
  std::uint32_t size = 0;
  ASSERT_TRUE(link.sender->sendMessageInOnePacket("KEXINIT", nullptr, bytesOf("\x14"), size, link.sp, log));
  ASSERT_TRUE(link.sender->sendMessage("SERVICE_REQUEST", "ssh-userauth", bytesOf("\x05"), link.sp, log));
  ASSERT_TRUE(link.sender->sendMessage("IGNORE", "ends\r\n", bytesOf("\x02"), link.sp, log));
  CharBuilder text;
  link.sender->m_sessionLog.copyTo(text);
  EXPECT_EQ(std::string(text.getString()),
            "TRAN> KEXINIT\r\nTRAN> SERVICE_REQUEST: ssh-userauth\r\nTRAN> IGNORE: ends\r\n");

  RecordingLog refused;
  EXPECT_FALSE(link.sender->sendMessage("BIG", nullptr, bytesOf(std::string(SshTransport::kMaxSentPayload + 1, 'b')),
                                        link.sp, refused));
  EXPECT_TRUE(refused.has("error:The message is too large for one SSH packet.")) << refused.joined();
  EXPECT_EQ(payloadMsgType(ByteBuffer()), 999999u);
  EXPECT_EQ(payloadMsgType(bytesOf("\x5e")), 94u);
}

// A forced cipher id that has no cipher row, and a chacha20-poly1305 key
// that is too short, are refused; nothing is left half in force.
TEST(SshPackets, InstallRefusals) {
  ssh_test::TransportRef t;
  RecordingLog log;
  EXPECT_FALSE(t->installPacketKeys(true, 99, SshMac::kHmacSha1, ByteBuffer(), ByteBuffer(), ByteBuffer(), log));
  EXPECT_TRUE(log.has("error:Unknown cipher or MAC id.")) << log.joined();
  EXPECT_FALSE(t->installPacketKeys(false, SshCipher::kChaCha20Poly1305, SshMac::kNone,
                                    ssh_test::patternBytes(32, 1), ByteBuffer(), ByteBuffer(), log));
  EXPECT_TRUE(log.has("error:chacha20 incoming key size not equal to 64 bytes.")) << log.joined();
  EXPECT_TRUE(log.has("keySize=32"));
  EXPECT_EQ(t->m_inCipherAlg, SshCipher::kNone);
  EXPECT_EQ(t->m_inMacLen, 0u);
  EXPECT_EQ(t->m_inBlockSize, 4u);
  ASSERT_TRUE(t->installPacketKeys(false, SshCipher::kAes256Cbc, SshMac::kHmacSha512, ssh_test::patternBytes(32, 1),
                                   ssh_test::patternBytes(16, 2), ssh_test::patternBytes(64, 3), log));
  EXPECT_EQ(t->m_inBlockSize, 16u);
  EXPECT_EQ(t->m_inMacLen, 64u);
  EXPECT_EQ(t->m_inHmacHash, 3u);
}

// A new TCP connection starts plain: nothing of an earlier one stays in
// force, whether the connect succeeds or not.
TEST(SshPackets, NewConnectionStartsPlain) {
  PacketLink link;
  RecordingLog log;
  ASSERT_TRUE(link.install(SshCipher::kChaCha20Poly1305, SshMac::kNone, log));
  ASSERT_TRUE(link.sender->installPacketKeys(false, SshCipher::kAes128Cbc, SshMac::kHmacSha1,
                                             ssh_test::patternBytes(16, 1), ssh_test::patternBytes(16, 2),
                                             ssh_test::patternBytes(20, 3), log));
  SshTransport& t = *link.sender;
  t.m_outCompression = SshCompression::kZlib;
  t.m_outZlibBegin = false;
  t.m_strictKex = t.m_serverKexInitSeen = true;
  t.m_outSeqNum = 9;
  t.m_hostname.setString("127.0.0.1");
  t.m_port = 1;
  SocketSettings settings;
  SocketParams sp(nullptr);
  RecordingLog connectLog;
  EXPECT_FALSE(t.sshConnect(settings, sp, connectLog));
  EXPECT_EQ(t.m_outCipherAlg, SshCipher::kNone);
  EXPECT_EQ(t.m_inCipherAlg, SshCipher::kNone);
  EXPECT_EQ(t.m_inMacAlg, SshMac::kNone);
  EXPECT_EQ(t.m_inMacLen, 0u);
  EXPECT_EQ(t.m_outMacLen, 0u);
  EXPECT_EQ(t.m_inBlockSize, 4u);
  EXPECT_EQ(t.m_inCipher, nullptr);
  EXPECT_EQ(t.m_outCompression, SshCompression::kNone);
  EXPECT_TRUE(t.m_outZlibBegin);
  EXPECT_FALSE(t.m_strictKex);
  EXPECT_FALSE(t.m_serverKexInitSeen);
  EXPECT_EQ(t.m_outSeqNum, 0u);
}

}  // namespace
