// SSH binary packets of 32 KiB payloads written and read back over a
// socket pair, per cipher and MAC: our sendMessageInOnePacket and
// readSshPacket between two transports, beside libcrypto's EVP ciphers and
// HMAC (or ChaCha20 and Poly1305) doing the same framing over the same
// kind of socket pair: padding from the random source, encrypt-and-MAC
// over the sequence number and the packet, the first block decrypted and
// its length checked before the rest is read, the MAC compared in
// constant time. Both sides' packets are opened by the other before the
// timing starts. Prints MiB/s of payload and the ratio (target: at least
// 0.9x); Twofish has no libcrypto peer and is timed alone.
//
// The sides are timed alternately and compared by their median times
// (bench/support/paired_timing.h).
#include <benchmark/benchmark.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/core_names.h>
#include <openssl/provider.h>
#include <openssl/rand.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench/support/paired_timing.h"
#include "bench/support/recording_reporter.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/net/socket_params.h"
#include "toolkit/net/vexmoor_socket.h"
#include "toolkit/ssh/ssh_algorithms.h"
#include "toolkit/ssh/ssh_transport.h"

namespace {

// Runs every entry of kCases as one benchmark and then prints a summary table from the recorded
// counters. main registers the cases under label(), BM_Packets builds both sides and lets
// crossCheck prove that they agree, and the timed loops then call roundTrip on each. Both sides
// derive identical keys from the same fixed patterns, so no key exchange takes place. Cipher state
// and sequence numbers carry over from packet to packet, so the packets of a pair must be read in
// the order they were sent. One thread writes a whole packet before reading it, so a packet has to
// fit in the socket's kernel buffer.
constexpr std::uint32_t kPayload = 32768;
// Round trips per timed call: 32 packets of 32768 bytes make exactly 1 MiB of payload.
constexpr std::size_t kReps = 32;

// One cipher and MAC pairing, with the names under which libcrypto fetches the same algorithms. A
// null evpDigest beside ChaCha20 means the tag comes from Poly1305 and no HMAC is set up.
struct Case {
  std::uint32_t cipher;
  std::uint32_t mac;
  const char* evpCipher;  // null: no peer
  const char* evpDigest;
};
const Case kCases[] = {
    {SshCipher::kChaCha20Poly1305, SshMac::kNone, "ChaCha20", nullptr},
    {SshCipher::kAes128Ctr, SshMac::kHmacSha256, "AES-128-CTR", "SHA256"},
    {SshCipher::kAes256Ctr, SshMac::kHmacSha512, "AES-256-CTR", "SHA512"},
    {SshCipher::kAes192Ctr, SshMac::kHmacSha1, "AES-192-CTR", "SHA1"},
    {SshCipher::kAes128Cbc, SshMac::kHmacSha256, "AES-128-CBC", "SHA256"},
    {SshCipher::kAes256Cbc, SshMac::kHmacSha1_96, "AES-256-CBC", "SHA1"},
    {SshCipher::kAes192Cbc, SshMac::kHmacMd5, "AES-192-CBC", "MD5"},
    {SshCipher::kTripleDesCbc, SshMac::kHmacSha1, "DES-EDE3-CBC", "SHA1"},
    {SshCipher::kBlowfishCbc, SshMac::kHmacRipemd160, "BF-CBC", "RIPEMD160"},
    {SshCipher::kArcfour128, SshMac::kHmacSha256, "RC4", "SHA256"},
    {SshCipher::kArcfour256, SshMac::kHmacSha1, "RC4", "SHA1"},
    {SshCipher::kNone, SshMac::kHmacSha256, nullptr, "SHA256"},
    {SshCipher::kTwofish256Cbc, SshMac::kHmacSha256, nullptr, nullptr},
    {SshCipher::kTwofish128Cbc, SshMac::kHmacSha1, nullptr, nullptr},
};

// The unencrypted case has no evpCipher yet still has a peer, which copies the bytes and computes
// only the HMAC. That leaves the Twofish entries as the ones without a peer.
bool hasPeer(const Case& c) { return c.evpCipher || c.cipher == SshCipher::kNone; }

// Serves both as the registered benchmark name and as the key main uses to find the recorded
// counters, so both uses must go through this function.
std::string label(const Case& c) {
  return std::string("BM_Packets/") + sshCipherById(c.cipher)->name + "/" + sshMacById(c.mac)->name + "/32KiB";
}

// Deterministic filler that wraps modulo 256: seed 1 gives 37, 48, 59 and so on. Equal arguments
// give equal bytes, which is what lets separately built sides share keys.
std::vector<std::uint8_t> pattern(std::uint32_t n, std::uint8_t seed) {
  std::vector<std::uint8_t> v(n);
  for (std::uint32_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(seed * 37 + i * 11);
  return v;
}

const std::vector<std::uint8_t>& payload() {
  static const std::vector<std::uint8_t> p = [] {
    std::vector<std::uint8_t> v = pattern(kPayload, 5);
    v[0] = 94;  // CHANNEL_DATA
    return v;
  }();
  return p;
}

// Key material sized from our algorithm tables. The seeds 1, 2 and 3 keep the three values
// different from one another, and any two objects built from the same Case hold the same bytes.
struct Keys {
  explicit Keys(const Case& c)
      : key(pattern(sshCipherById(c.cipher)->keyBytes, 1)),
        iv(pattern(sshCipherById(c.cipher)->ivBytes, 2)),
        macKey(pattern(sshMacById(c.mac)->keyBytes, 3)) {}
  std::vector<std::uint8_t> key, iv, macKey;
};

ByteBuffer bufferOf(const std::vector<std::uint8_t>& v) {
  ByteBuffer b;
  b.append(v.data(), static_cast<std::uint32_t>(v.size()));
  return b;
}

// Loops because a stream socket may return fewer bytes than asked for. End of stream and errors
// both give false; n of zero succeeds without a read.
bool readExactly(int fd, std::uint8_t* p, std::size_t n) {
  while (n) {
    const ssize_t got = read(fd, p, n);
    if (got <= 0) return false;
    p += got;
    n -= static_cast<std::size_t>(got);
  }
  return true;
}

bool writeAll(int fd, const std::uint8_t* p, std::size_t n) {
  while (n) {
    // MSG_NOSIGNAL turns a write to a closed socket into an error return, where the default would
    // be a SIGPIPE that ends the process.
    const ssize_t put = ::send(fd, p, n, MSG_NOSIGNAL);
    if (put <= 0) return false;
    p += put;
    n -= static_cast<std::size_t>(put);
  }
  return true;
}

// Ours: two transports on the two ends of one socket pair.
struct Ours {
  // Both transports are created before the first early return because the destructor calls decRef
  // on both. If socketpair fails, ok stays false and callers must not use the object.
  explicit Ours(const Case& c) {
    sender = createSshTransport();
    receiver = createSshTransport();
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return;
    for (int i = 0; i < 2; ++i) {
      SshTransport* t = i == 0 ? sender : receiver;
      auto raw = t->m_endpoint.lockRawSocket();
      raw->adoptAcceptedHandle(static_cast<SOCKET>(fds[i]), false, false);
      t->m_endpoint.releaseRawSocket();
    }
    const Keys k(c);
    // The same key, IV and MAC key go to both ends, with the flag true on the sender and false on
    // the receiver, so that one opens what the other seals.
    ok = sender->installPacketKeys(true, c.cipher, c.mac, bufferOf(k.key), bufferOf(k.iv), bufferOf(k.macKey), log) &&
         receiver->installPacketKeys(false, c.cipher, c.mac, bufferOf(k.key), bufferOf(k.iv), bufferOf(k.macKey),
                                     log);
    message = bufferOf(payload());
  }
  ~Ours() {
    sender->decRef();
    receiver->decRef();
  }
  bool send(std::uint32_t& wireSize) {
    std::uint32_t packetSize = 0;
    if (!sender->sendMessageInOnePacket("CHANNEL_DATA", nullptr, message, packetSize, sp, log)) return false;
    // The size reported by the transport leaves out the MAC. crossCheck needs the full count,
    // since it reads exactly that many bytes off the socket.
    wireSize = packetSize + sender->m_outMacLen;
    return true;
  }
  bool receive() { return receiver->readSshPacket(received, false, 5000, sp, log) && received.getSize() == kPayload; }
  bool roundTrip() {
    std::uint32_t wire = 0;
    return send(wire) && receive();
  }
  SshTransport* sender = nullptr;
  SshTransport* receiver = nullptr;
  ByteBuffer message, received;
  SocketParams sp{nullptr};
  NullLog log;
  bool ok = false;
};

// libcrypto doing the same framing with its own contexts kept across
// packets, as an SSH stack keeps them.
struct Peer {
  // Any failed step returns early with ok still false. The destructor still runs then, and copes
  // because the handles start as null and the descriptors as -1.
  Peer(const Case& c, bool legacy) : k(c) {
    chacha = c.cipher == SshCipher::kChaCha20Poly1305;
    blockSize = sshPacketBlockSize(c.cipher);
    macLength = chacha ? 16 : sshMacById(c.mac)->macBytes;
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return;
    if (c.evpCipher) {
      // With the legacy provider loaded it is asked first; a cipher it lacks, such as AES, falls
      // through to the unrestricted fetch below.
      evp = EVP_CIPHER_fetch(nullptr, c.evpCipher, legacy ? "provider=legacy" : nullptr);
      if (!evp) evp = EVP_CIPHER_fetch(nullptr, c.evpCipher, nullptr);
      if (!evp) return;
    }
    if (!chacha && c.evpCipher) {
      enc = EVP_CIPHER_CTX_new();
      dec = EVP_CIPHER_CTX_new();
      const std::uint8_t* iv = k.iv.empty() ? nullptr : k.iv.data();
      // The order matters: the cipher is set first, then the key length, and only then the key and
      // IV. RC4 serves both arcfour128 and arcfour256, so its length has to come from the key
      // vector before the key is read.
      if (EVP_EncryptInit_ex2(enc, evp, nullptr, nullptr, nullptr) != 1 ||
          EVP_CIPHER_CTX_set_key_length(enc, static_cast<int>(k.key.size())) != 1 ||
          EVP_EncryptInit_ex2(enc, nullptr, k.key.data(), iv, nullptr) != 1 ||
          EVP_DecryptInit_ex2(dec, evp, nullptr, nullptr, nullptr) != 1 ||
          EVP_CIPHER_CTX_set_key_length(dec, static_cast<int>(k.key.size())) != 1 ||
          EVP_DecryptInit_ex2(dec, nullptr, k.key.data(), iv, nullptr) != 1)
        return;
      // Packets are already padded to whole blocks. With libcrypto's own padding on, the
      // decrypting side would hold back the last block and the packet would come out short.
      EVP_CIPHER_CTX_set_padding(enc, 0);
      EVP_CIPHER_CTX_set_padding(dec, 0);
      // arcfour128 and arcfour256 drop the first 1536 keystream bytes.
      if (c.cipher == SshCipher::kArcfour128 || c.cipher == SshCipher::kArcfour256) {
        // Running both contexts over the same number of bytes keeps their keystreams aligned; the
        // output is thrown away.
        std::uint8_t junk[1536], out[1536];
        int n = 0;
        std::memset(junk, 0, sizeof junk);
        EVP_EncryptUpdate(enc, out, &n, junk, sizeof junk);
        EVP_DecryptUpdate(dec, out, &n, junk, sizeof junk);
      }
    }
    if (chacha) {
      chachaCtx = EVP_CIPHER_CTX_new();
      polyMac = EVP_MAC_fetch(nullptr, "POLY1305", nullptr);
      polyCtx = polyMac ? EVP_MAC_CTX_new(polyMac) : nullptr;
      if (!polyCtx) return;
    }
    if (c.evpDigest) {
      hmacMac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
      hmacCtx = hmacMac ? EVP_MAC_CTX_new(hmacMac) : nullptr;
      OSSL_PARAM params[] = {
          OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, const_cast<char*>(c.evpDigest), 0),
          OSSL_PARAM_construct_end()};
      // Keyed once; each packet starts again from the kept pads.
      if (!hmacCtx || EVP_MAC_init(hmacCtx, k.macKey.data(), k.macKey.size(), params) != 1) return;
    }
    // The slack of 512 bytes covers the 5-byte header, the padding and a MAC of up to 64 bytes.
    packet.resize(kPayload + 512);
    wire.resize(kPayload + 512);
    opened.resize(kPayload + 512);
    ok = true;
  }
  ~Peer() {
    EVP_CIPHER_CTX_free(enc);
    EVP_CIPHER_CTX_free(dec);
    EVP_CIPHER_CTX_free(chachaCtx);
    EVP_MAC_CTX_free(polyCtx);
    EVP_MAC_free(polyMac);
    EVP_MAC_CTX_free(hmacCtx);
    EVP_MAC_free(hmacMac);
    EVP_CIPHER_free(evp);
    if (fds[0] >= 0) close(fds[0]);
    if (fds[1] >= 0) close(fds[1]);
  }

  // ChaCha20 with the 64-bit counter and the 8-byte big-endian sequence
  // number as the nonce.
  bool chachaXor(const std::vector<std::uint8_t>& key, std::uint32_t offset, std::uint64_t counter,
                 std::uint32_t seq, const std::uint8_t* in, std::uint8_t* out, int n) {
    // The 16-byte IV holds the counter in little-endian order in bytes 0 to 7 and the sequence
    // number in bytes 12 to 15, with 8 to 11 left zero. Counter 1 and sequence 258 give 01, eleven
    // zero bytes, then 00 00 01 02. XOR is its own inverse, so this one routine both encrypts and
    // decrypts.
    std::uint8_t iv[16] = {};
    for (int i = 0; i < 8; ++i) iv[i] = static_cast<std::uint8_t>(counter >> (8 * i));
    for (int i = 0; i < 4; ++i) iv[12 + i] = static_cast<std::uint8_t>(seq >> (24 - 8 * i));
    int len = 0;
    return EVP_EncryptInit_ex2(chachaCtx, evp, key.data() + offset, iv, nullptr) == 1 &&
           EVP_EncryptUpdate(chachaCtx, out, &len, in, n) == 1;
  }
  bool poly1305(std::uint32_t seq, const std::uint8_t* data, std::size_t n, std::uint8_t tag[16]) {
    // The one-time key is the first 32 keystream bytes of block 0, obtained by encrypting zeros.
    // The packet body starts at counter 1, so it never shares keystream with this key.
    std::uint8_t polyKey[32] = {};
    static const std::uint8_t kZeros[32] = {};
    std::size_t outLength = 0;
    return chachaXor(k.key, 0, 0, seq, kZeros, polyKey, 32) && EVP_MAC_init(polyCtx, polyKey, 32, nullptr) == 1 &&
           EVP_MAC_update(polyCtx, data, n) == 1 && EVP_MAC_final(polyCtx, tag, &outLength, 16) == 1;
  }
  bool mac(std::uint32_t seq, const std::uint8_t* p, std::size_t n, std::uint8_t* out) {
    std::uint8_t s[4] = {std::uint8_t(seq >> 24), std::uint8_t(seq >> 16), std::uint8_t(seq >> 8), std::uint8_t(seq)};
    std::size_t length = 0;
    // A null key restarts the HMAC with the key set in the constructor. The sequence number goes
    // in first, so a packet taken out of order fails the comparison.
    return EVP_MAC_init(hmacCtx, nullptr, 0, nullptr) == 1 && EVP_MAC_update(hmacCtx, s, 4) == 1 &&
           EVP_MAC_update(hmacCtx, p, n) == 1 && EVP_MAC_final(hmacCtx, out, &length, 64) == 1;
  }

  bool send(std::size_t& wireSize) {
    const std::uint32_t p = kPayload;
    const std::uint32_t cut = chacha ? 4 : 0;
    // The 9 is the 5 header bytes plus the minimum padding of 4; ChaCha20 leaves the 4 length
    // bytes out of the alignment. With 16-byte blocks, 32777 % 16 is 9, so padding is 7 + 4 = 11,
    // total is 32784 (2049 blocks) and length is 32780.
    const std::uint32_t padding = ((blockSize - ((p + 9 - cut) % blockSize)) % blockSize) + 4;
    const std::uint32_t total = p + 5 + padding;
    const std::uint32_t length = total - 4;
    std::uint8_t* w = packet.data();
    w[0] = std::uint8_t(length >> 24), w[1] = std::uint8_t(length >> 16), w[2] = std::uint8_t(length >> 8),
    w[3] = std::uint8_t(length);
    w[4] = static_cast<std::uint8_t>(padding);
    std::memcpy(w + 5, payload().data(), p);
    if (RAND_bytes(w + 5 + p, static_cast<int>(padding)) != 1) return false;
    const std::uint32_t seq = sendSeq++;
    if (chacha) {
      // The length is encrypted under the second half of the key and the rest under the first. The
      // tag is computed last because it covers the encrypted bytes, length included.
      if (!chachaXor(k.key, 32, 0, seq, w, wire.data(), 4) ||
          !chachaXor(k.key, 0, 1, seq, w + 4, wire.data() + 4, static_cast<int>(length)) ||
          !poly1305(seq, wire.data(), total, wire.data() + total))
        return false;
    } else {
      int n = static_cast<int>(total);
      if (enc) {
        if (EVP_EncryptUpdate(enc, wire.data(), &n, w, static_cast<int>(total)) != 1) return false;
      } else {
        std::memcpy(wire.data(), w, total);
      }
      std::uint8_t full[64];
      if (!mac(seq, w, total, full)) return false;
      // The HMAC covers the plaintext packet. Only its first macLength bytes are sent, which is
      // how a truncated MAC shares the full digest.
      std::memcpy(wire.data() + total, full, macLength);
    }
    wireSize = total + macLength;
    return writeAll(fds[0], wire.data(), wireSize);
  }

  bool receive() {
    const std::uint32_t seq = receiveSeq++;
    std::uint8_t* in = received.data();
    // ChaCha20 can decrypt the 4 length bytes on their own, while a block cipher needs a whole
    // block to reveal them. The floor of 8 applies to smaller block sizes.
    const std::uint32_t first = chacha ? 4 : blockSize < 8 ? 8 : blockSize;
    if (!readExactly(fds[1], in, first)) return false;
    std::uint8_t* plain = opened.data();
    int n = 0;
    if (chacha) {
      if (!chachaXor(k.key, 32, 0, seq, in, plain, 4)) return false;
    } else if (dec) {
      if (EVP_DecryptUpdate(dec, plain, &n, in, static_cast<int>(first)) != 1) return false;
    } else {
      std::memcpy(plain, in, first);
    }
    const std::uint32_t length = (std::uint32_t(plain[0]) << 24) | (std::uint32_t(plain[1]) << 16) |
                                 (std::uint32_t(plain[2]) << 8) | plain[3];
    if (length > 36864 || length < 8 || (chacha ? length : length + 4) % blockSize) return false;
    const std::uint32_t total = length + 4;
    if (!readExactly(fds[1], in + first, total + macLength - first)) return false;
    if (chacha) {
      std::uint8_t tag[16];
      // The tag is checked before the body is decrypted. The HMAC branch has to decrypt first,
      // because its MAC is over the plaintext.
      if (!poly1305(seq, in, total, tag) || CRYPTO_memcmp(tag, in + total, 16) != 0) return false;
      if (!chachaXor(k.key, 0, 1, seq, in + 4, plain + 4, static_cast<int>(length))) return false;
    } else {
      if (dec) {
        // Continues from the state left by the first block, so CBC chaining and the RC4 keystream
        // run on unbroken.
        if (EVP_DecryptUpdate(dec, plain + first, &n, in + first, static_cast<int>(total - first)) != 1) return false;
      } else {
        std::memcpy(plain + first, in + first, total - first);
      }
      std::uint8_t full[64];
      if (!mac(seq, plain, total, full) || CRYPTO_memcmp(full, in + total, macLength) != 0) return false;
    }
    const std::uint32_t padding = plain[4];
    // Rejects padding below the minimum of 4 and padding that leaves no payload. For length 32780
    // and padding 11, the payload is 32780 - 11 - 1 = 32768 bytes.
    if (padding < 4 || padding + 1 >= length) return false;
    payloadOut.assign(plain + 5, plain + 4 + length - padding);
    return payloadOut.size() == kPayload;
  }
  bool roundTrip() {
    std::size_t size = 0;
    return send(size) && receive();
  }

  Keys k;
  bool chacha = false;
  std::uint32_t blockSize = 8;
  std::uint32_t macLength = 0;
  int fds[2] = {-1, -1};
  EVP_CIPHER* evp = nullptr;
  EVP_CIPHER_CTX* enc = nullptr;
  EVP_CIPHER_CTX* dec = nullptr;
  EVP_CIPHER_CTX* chachaCtx = nullptr;
  EVP_MAC* polyMac = nullptr;
  EVP_MAC_CTX* polyCtx = nullptr;
  EVP_MAC* hmacMac = nullptr;
  EVP_MAC_CTX* hmacCtx = nullptr;
  std::uint32_t sendSeq = 0, receiveSeq = 0;
  std::vector<std::uint8_t> packet, wire, opened, payloadOut;
  std::vector<std::uint8_t> received = std::vector<std::uint8_t>(kPayload + 512);
  bool ok = false;
};

// Each side's packet opened by the other: the two do the same work.
bool crossCheck(const Case& c, bool legacy) {
  // These objects serve this check alone. Each side seals one packet and opens a different one,
  // with different random padding, so under CBC its two directions no longer chain from the same
  // block and could not go on to talk to each other.
  Ours ours(c);
  Peer peer(c, legacy);
  if (!ours.ok || !peer.ok) return false;
  // Ours to the peer: our wire bytes into the peer's reader.
  std::uint32_t ourWire = 0;
  if (!ours.send(ourWire)) return false;
  std::vector<std::uint8_t> bytes(ourWire);
  // Reads the raw packet from the receiver's own descriptor, bypassing the receiving transport.
  // Its sequence number and cipher state stay at the start, ready for the peer's first packet
  // below.
  const int ourNear = static_cast<int>(ours.receiver->m_endpoint.rawSocket->handle.load());
  if (!readExactly(ourNear, bytes.data(), ourWire) ||
      !writeAll(peer.fds[0], bytes.data(), ourWire) || !peer.receive() ||
      std::memcmp(peer.payloadOut.data(), payload().data(), kPayload) != 0)
    return false;
  // The peer's to ours.
  std::size_t peerWire = 0;
  if (!peer.send(peerWire)) return false;
  bytes.resize(peerWire);
  if (!readExactly(peer.fds[1], bytes.data(), peerWire)) return false;
  const int ourFar = static_cast<int>(ours.sender->m_endpoint.rawSocket->handle.load());
  return writeAll(ourFar, bytes.data(), peerWire) && ours.receive() &&
         std::memcmp(ours.received.getData(), payload().data(), kPayload) == 0;
}

void BM_Packets(benchmark::State& state, const Case& c, bool legacy) {
  Ours ours(c);
  if (!ours.ok) {
    state.SkipWithError("our side did not set up");
    return;
  }
  auto loop = [](auto&& f) {
    return [f] {
      bool ok = true;
      // Calling f() before testing ok runs all repetitions even after a failure, and one failure
      // still makes the result false.
      for (std::size_t i = 0; i < kReps; ++i) ok = f() && ok;
      return ok;
    };
  };
  const double bytes = double(kPayload) * kReps;
  if (!hasPeer(c)) {
    ks::bench::timePaired(state, bytes, {{"ours_MBps", loop([&] { return ours.roundTrip(); })}});
    return;
  }
  if (!crossCheck(c, legacy)) {
    state.SkipWithError("the two sides do not open each other's packets");
    return;
  }
  Peer peer(c, legacy);
  if (!peer.ok) {
    state.SkipWithError("libcrypto did not set up");
    return;
  }
  ks::bench::timePaired(state, bytes,
                        {{"ours_MBps", loop([&] { return ours.roundTrip(); })},
                         {"openssl_MBps", loop([&] { return peer.roundTrip(); })}});
}

}  // namespace

int main(int argc, char** argv) {
  // Blowfish and RC4 live in libcrypto's legacy provider.
  OSSL_PROVIDER* legacyProvider = OSSL_PROVIDER_load(nullptr, "legacy");
  // Loading a provider explicitly stops libcrypto from loading the default one by itself, so
  // without this line AES and HMAC could not be fetched once legacy is loaded.
  OSSL_PROVIDER* defaultProvider = OSSL_PROVIDER_load(nullptr, "default");
  for (const Case& c : kCases)
    benchmark::RegisterBenchmark(label(c).c_str(), BM_Packets, c, legacyProvider != nullptr)
        ->Unit(benchmark::kMillisecond);
  benchmark::Initialize(&argc, argv);
  ks::bench::RecordingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nPayload MiB/s, a packet written and read back over a socket pair (32 KiB payloads):\n");
  for (const Case& c : kCases) {
    const auto found = reporter.counters.find(label(c));
    // A case excluded by a benchmark filter has no counters and gets no row.
    if (found == reporter.counters.end()) continue;
    const auto ours = found->second.find("ours_MBps"), peer = found->second.find("openssl_MBps");
    if (ours == found->second.end()) continue;
    // The counters are in MB/s (10^6 bytes).
    const double ourMib = ours->second * 1e6 / (1 << 20);
    std::printf("%-32s ours %8.1f MiB/s", (std::string(sshCipherById(c.cipher)->name) + " " + sshMacById(c.mac)->name).c_str(),
                ourMib);
    // The check for a positive rate also keeps the ratio from dividing by zero.
    if (peer != found->second.end() && peer->second > 0) {
      const double ratio = ours->second / peer->second;
      std::printf("  libcrypto %8.1f MiB/s  ratio %.3f%s", peer->second * 1e6 / (1 << 20), ratio,
                  ratio >= 0.9 ? "" : "  (target >= 0.9, missed)");
    } else {
      std::printf("  (no libcrypto peer)");
    }
    std::printf("\n");
  }
  benchmark::Shutdown();
  if (legacyProvider) OSSL_PROVIDER_unload(legacyProvider);
  if (defaultProvider) OSSL_PROVIDER_unload(defaultProvider);
  return 0;
}
