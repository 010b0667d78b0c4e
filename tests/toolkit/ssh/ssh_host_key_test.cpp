// Host-key signatures over a fixed exchange hash, made by a Python
// reference with keys from ssh-keygen: accepted under their names, refused
// when anything is off; the fingerprints against ssh-keygen -l.
#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <sstream>
#include <string>

#include "tests/support/run_program.h"
#include "tests/support/test_root.h"
#include "tests/toolkit/io/io_test_helpers.h"
#include "tests/toolkit/ssh/ssh_kex_support.h"
#include "tests/toolkit/ssh/ssh_packet_link.h"
#include "tests/toolkit/ssh/sshd_fixture.h"
#include "toolkit/pubkey/dsa_key.h"
#include "toolkit/pubkey/ssh_wire.h"
#include "toolkit/ssh/ssh_host_key.h"

namespace {

using io_test::RecordingLog;
using ssh_test::hexOf;
using ssh_test::TransportRef;
using ssh_test::unhexBytes;

// 64 hex digits, so a 32-byte hash. signWith has the reference sign this value and setUp puts the
// same value into the transport; if the two differed, no signature would verify.
const char* const kH = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";

// The fixture's host keys, and a 1,024-bit RSA key made here.
struct KeyFiles {
  std::filesystem::path ed25519, ecdsa256, rsa3072, dsa, rsa1024;
  // Not empty when some key could not be made. The paths may then be unset, so callers go through
  // skipReason first.
  std::string error;
};

const KeyFiles& keyFiles() {
  static std::once_flag once;
  static KeyFiles files;
  // Making keys starts outside programs, so it is done once, and every later call returns the same
  // paths or the same error.
  std::call_once(once, [] {
    const ssh_test::SshKeys& keys = ssh_test::sharedSshKeys();
    if (!keys.error.empty()) {
      files.error = keys.error;
      return;
    }
    files.ed25519 = keys.dir / "host_ed25519";
    files.ecdsa256 = keys.dir / "host_ecdsa256";
    files.rsa3072 = keys.dir / "host_rsa3072";
    files.dsa = keys.dir / "host_dsa";
    const auto dir = ks::test::MakeTempDir("host_key_rsa1024");
    // ssh-keygen writes the private key to this path and the public key beside it as rsa1024.pub,
    // the name keygenFingerprint builds from the path.
    files.rsa1024 = dir / "rsa1024";
    if (ks::test::runProgram({"ssh-keygen", "-q", "-N", "", "-t", "rsa", "-b", "1024", "-f", files.rsa1024.string()},
                             dir / "out") != 0)
      files.error = "ssh-keygen cannot make a 1024-bit RSA key: " + ks::test::ReadFile(dir / "out");
  });
  return files;
}

std::string skipReason() {
  // The Python check comes first, so no keys are generated when the reference could not use them.
  if (!ssh_test::pythonReferenceSkipReason().empty()) return ssh_test::pythonReferenceSkipReason();
  return keyFiles().error;
}

// A macro and not a function, because GTEST_SKIP returns from the function it stands in: inside a
// helper it would leave the helper and the test would run on.
#define SKIP_WITHOUT_PEERS() \
  if (!skipReason().empty()) GTEST_SKIP() << skipReason()

// What a server sends to prove its identity: the public key in wire form, and the signature blob,
// which is a name string followed by a value string.
struct Signed {
  ByteBuffer blob;
  ByteBuffer sig;
};

// Has the Python reference sign kH with the given private key under the algorithm name alg. An
// empty result map means failure, with the reason in error. Without rSize the reference is given
// no wish about the length of r.
bool signWith(const std::filesystem::path& key, const char* alg, Signed& out, std::string& error,
              const char* rSize = nullptr) {
  std::map<std::string, std::string> in = {{"key", key.string()}, {"alg", alg}, {"h", kH}};
  if (rSize) in["r_size"] = rSize;
  auto ref = ssh_test::runReference("hostkey_reference.py", "", in, error);
  if (ref.empty()) return false;
  out.blob = unhexBytes(ref["blob"]);
  out.sig = unhexBytes(ref["sig"]);
  return true;
}

// Puts the transport in the state verifyHostKey works from, as if a key exchange had just
// delivered the key and signature. It leaves m_isRekey and m_firstHostKey alone, and the
// re-exchange test depends on that when it calls setUp a second time on one transport.
void setUp(SshTransport& t, std::uint32_t hostKeyAlg, const Signed& s, bool legacy) {
  t.m_hostKeyAlg = hostKeyAlg;
  t.m_hostKey = s.blob;
  t.m_sigH = s.sig;
  t.m_exchangeHash = unhexBytes(kH);
  t.m_allowLegacyAlgorithms = legacy;
  // The tests look for the verification lines in the session log, so it has to be kept.
  t.m_keepSessionLog = true;
}

// The second field of ssh-keygen -l -E <hash> -f <key>.pub.
std::string keygenFingerprint(const std::filesystem::path& key, const char* hash) {
  const auto dir = ks::test::MakeTempDir("keygen_fingerprint");
  if (ks::test::runProgram({"ssh-keygen", "-l", "-E", hash, "-f", key.string() + ".pub"}, dir / "out") != 0)
    return "(ssh-keygen failed)";
  std::istringstream words(ks::test::ReadFile(dir / "out"));
  std::string bits, fingerprint;
  // The line starts with the key size, as in "3072 SHA256:... comment (RSA)"; bits is read only to
  // step over it.
  words >> bits >> fingerprint;
  return fingerprint;
}

// Each string is a 4-byte big-endian length and then its bytes. An Ed25519 signature thus becomes
// 4 + 11 + 4 + 64 = 83 bytes, with the value starting at offset 19.
ByteBuffer sigBlob(const char* name, const ByteBuffer& value) {
  ByteBuffer out;
  SshWire::appendString(name, out);
  SshWire::appendStringDb(value, out);
  return out;
}

// The value string of a signature blob.
ByteBuffer sigValue(const ByteBuffer& sig) {
  std::uint32_t pos = 0;
  const std::uint8_t* data = nullptr;
  std::uint32_t n = 0;
  ByteBuffer out;
  // Both reads share pos: the first passes the name, and the second overwrites data and n with the
  // value that follows. If either string is malformed the result stays empty.
  if (readBlobString(sig, pos, data, n) && readBlobString(sig, pos, data, n)) out.append(data, n);
  return out;
}

std::string sessionLogOf(SshTransport& t) {
  CharBuilder text;
  t.m_sessionLog.copyTo(text);
  return text.getString();
}

// Only labels failure messages. Both RSA keys fall through to "rsa".
const char* keyName(const KeyFiles& f, const std::filesystem::path& p) {
  return p == f.ed25519 ? "ed25519" : p == f.ecdsa256 ? "ecdsa256" : p == f.dsa ? "dsa" : "rsa";
}

struct AcceptRow {
  const char* name;
  // A pointer to member, because the table is filled at program start, before any key file exists.
  // The test applies it to the finished KeyFiles with files.*row.key.
  std::filesystem::path KeyFiles::*key;
  std::uint32_t hostKeyAlg;
  const char* alg;
  bool legacy;
  const char* rSize;  // ECDSA: "small" or "big" r, or any
  const char* sessionLine;
};

// A P-256 r is at most 32 bytes, but it travels as a signed number in its shortest form. With its
// top bit set it gains a leading zero byte and takes 33; with a zero top byte and the next byte
// below 0x80 it shrinks to 31. The "small" and "big" rows make sure both lengths are met, where
// random signatures would hit the short one rarely.
const AcceptRow kAccepted[] = {
    {"ed25519", &KeyFiles::ed25519, SshHostKey::kSshEd25519, "ssh-ed25519", false, nullptr,
     "TRAN* ED25519 host key signature verified\r\n"},
    {"ecdsa 256", &KeyFiles::ecdsa256, SshHostKey::kEcdsaNistp256, "ecdsa-sha2-nistp256", false, nullptr,
     "TRAN* ECDSA host key signature verified\r\n"},
    {"ecdsa 256 with a 31-byte r", &KeyFiles::ecdsa256, SshHostKey::kEcdsaNistp256, "ecdsa-sha2-nistp256", false,
     "small", "TRAN* ECDSA host key signature verified\r\n"},
    {"ecdsa 256 with a 33-byte r", &KeyFiles::ecdsa256, SshHostKey::kEcdsaNistp256, "ecdsa-sha2-nistp256", false,
     "big", "TRAN* ECDSA host key signature verified\r\n"},
    {"rsa 3072 sha1", &KeyFiles::rsa3072, SshHostKey::kSshRsa, "ssh-rsa", false, nullptr,
     "TRAN* RSA host key signature verified\r\n"},
    {"rsa 3072 sha256", &KeyFiles::rsa3072, SshHostKey::kRsaSha256, "rsa-sha2-256", false, nullptr,
     "TRAN* RSA host key signature verified\r\n"},
    {"rsa 3072 sha512", &KeyFiles::rsa3072, SshHostKey::kRsaSha512, "rsa-sha2-512", false, nullptr,
     "TRAN* RSA host key signature verified\r\n"},
    {"rsa 1024 under the legacy flag", &KeyFiles::rsa1024, SshHostKey::kRsaSha256, "rsa-sha2-256", true, nullptr,
     "TRAN* RSA host key signature verified\r\n"},
    {"dsa 1024 under the legacy flag", &KeyFiles::dsa, SshHostKey::kSshDss, "ssh-dss", true, nullptr,
     "TRAN* DSS host key signature verified\r\n"},
};

TEST(SshHostKey, SignaturesAreAcceptedUnderTheirNames) {
  SKIP_WITHOUT_PEERS();
  const KeyFiles& files = keyFiles();
  for (const AcceptRow& row : kAccepted) {
    Signed s;
    std::string error;
    ASSERT_TRUE(signWith(files.*row.key, row.alg, s, error, row.rSize)) << row.name << ": " << error;
    // A fresh transport for each row, since an accepted key is remembered in m_firstHostKey and
    // must not carry over to the next row.
    TransportRef t;
    setUp(*t, row.hostKeyAlg, s, row.legacy);
    RecordingLog log;
    EXPECT_TRUE(t->verifyHostKey(log)) << row.name << ": " << log.joined();
    EXPECT_NE(sessionLogOf(*t).find(row.sessionLine), std::string::npos) << row.name;
    // Accepting the key also records its blob, which is what the key of a later re-exchange is
    // compared with.
    EXPECT_EQ(hexOf(t->m_firstHostKey), hexOf(s.blob)) << row.name;
  }
}

TEST(SshHostKey, FingerprintsEqualSshKeygen) {
  SKIP_WITHOUT_PEERS();
  const KeyFiles& files = keyFiles();
  const struct {
    std::filesystem::path KeyFiles::*key;
    std::uint32_t hostKeyAlg;
    const char* alg;
    const char* md5Prefix;  // null: no MD5 text for the key type
  } rows[] = {
      {&KeyFiles::rsa3072, SshHostKey::kRsaSha512, "rsa-sha2-512", "ssh-rsa 3072 "},
      {&KeyFiles::rsa1024, SshHostKey::kSshRsa, "ssh-rsa", "ssh-rsa 1024 "},
      {&KeyFiles::dsa, SshHostKey::kSshDss, "ssh-dss", "ssh-dss 1024 "},
      {&KeyFiles::ecdsa256, SshHostKey::kEcdsaNistp256, "ecdsa-sha2-nistp256", nullptr},
      {&KeyFiles::ed25519, SshHostKey::kSshEd25519, "ssh-ed25519", nullptr},
  };
  for (const auto& row : rows) {
    const std::filesystem::path& key = files.*row.key;
    Signed s;
    std::string error;
    ASSERT_TRUE(signWith(key, row.alg, s, error)) << error;
    TransportRef t;
    // Without the legacy flag the 1024-bit keys are refused; the
    // fingerprints describe them all the same.
    setUp(*t, row.hostKeyAlg, s, false);
    RecordingLog log;
    // The result is dropped on purpose: some rows are refused here, and only the fingerprints are
    // under test.
    t->verifyHostKey(log);
    EXPECT_EQ(t->m_hostKeyFingerprintSha256.getString(), keygenFingerprint(key, "sha256")) << keyName(files, key);
    if (row.md5Prefix) {
      std::string md5 = keygenFingerprint(key, "md5");
      ASSERT_EQ(md5.rfind("MD5:", 0), 0u) << md5;
      // ssh-keygen prints "MD5:" and then the hex pairs, while the transport writes key type, size
      // and pairs. Dropping the four characters "MD5:" and adding the prefix gives, for the large
      // key, "ssh-rsa 3072 " followed by the pairs.
      EXPECT_EQ(t->m_hostKeyFingerprint.getString(), row.md5Prefix + md5.substr(4)) << keyName(files, key);
    } else {
      EXPECT_EQ(t->m_hostKeyFingerprint.getSize(), 0u) << keyName(files, key);
    }
  }
}

// The damage applyChange does to a signature that was valid when made, so a refusal comes from
// that one change. With kNone the fault lies in the row itself: a wrong algorithm, or a key that
// needs the legacy flag.
enum class Change {
  kNone,
  kFlipBit,
  kCutBlob,
  kCutSignature,
  kEcdsaRZero,
  kEcdsaROrder,
  kEd25519Sig63,
  kNameWithNul,
  kTrailingByte,
  kBareDss,
};

struct RefuseRow {
  const char* name;
  std::filesystem::path KeyFiles::*key;
  std::uint32_t hostKeyAlg;  // the algorithm agreed
  const char* alg;           // the signature made
  bool legacy;
  Change change;
  const char* error;
};

// The expected text also shows how far the check got. For Ed25519, "ed25519 host key failed to
// verify." belongs to the flipped bit, where all names and lengths are intact, while the cut,
// resized and renamed inputs give "ED25519 host key signature verification failure". Where
// hostKeyAlg and alg differ, the signature is a good one of the wrong kind: it must be refused
// although it would verify under its own name.
const RefuseRow kRefused[] = {
    {"rsa flipped bit", &KeyFiles::rsa3072, SshHostKey::kRsaSha256, "rsa-sha2-256", false, Change::kFlipBit,
     "error:RSA host key signature verification failure."},
    {"ed25519 flipped bit", &KeyFiles::ed25519, SshHostKey::kSshEd25519, "ssh-ed25519", false, Change::kFlipBit,
     "error:ed25519 host key failed to verify."},
    {"ecdsa flipped bit", &KeyFiles::ecdsa256, SshHostKey::kEcdsaNistp256, "ecdsa-sha2-nistp256", false,
     Change::kFlipBit, "error:ECDSA host key signature verification failure"},
    {"dsa flipped bit", &KeyFiles::dsa, SshHostKey::kSshDss, "ssh-dss", true, Change::kFlipBit,
     "error:DSS host key signature verification failure"},
    {"ssh-rsa sha1 after rsa-sha2-512 was agreed", &KeyFiles::rsa3072, SshHostKey::kRsaSha512, "ssh-rsa", false,
     Change::kNone, "error:RSA host key signature verification failure."},
    {"rsa-sha2-512 after rsa-sha2-256 was agreed", &KeyFiles::rsa3072, SshHostKey::kRsaSha256, "rsa-sha2-512", false,
     Change::kNone, "error:RSA host key signature verification failure."},
    {"an ed25519 key when rsa was agreed", &KeyFiles::ed25519, SshHostKey::kRsaSha256, "ssh-ed25519", false,
     Change::kNone, "error:Failed to parse RSA host key"},
    {"1024-bit rsa without the legacy flag", &KeyFiles::rsa1024, SshHostKey::kRsaSha256, "rsa-sha2-256", false,
     Change::kNone, "error:The RSA host key is too small."},
    {"dsa without the legacy flag", &KeyFiles::dsa, SshHostKey::kSshDss, "ssh-dss", false, Change::kNone,
     "error:DSS host key signature verification failure"},
    {"rsa blob cut short", &KeyFiles::rsa3072, SshHostKey::kRsaSha256, "rsa-sha2-256", false, Change::kCutBlob,
     "error:Failed to parse RSA host key"},
    {"ecdsa blob cut short", &KeyFiles::ecdsa256, SshHostKey::kEcdsaNistp256, "ecdsa-sha2-nistp256", false,
     Change::kCutBlob, "error:Failed to parse ECDSA host key"},
    {"dsa blob cut short", &KeyFiles::dsa, SshHostKey::kSshDss, "ssh-dss", true, Change::kCutBlob,
     "error:Failed to parse DSS host key"},
    {"ed25519 blob cut short", &KeyFiles::ed25519, SshHostKey::kSshEd25519, "ssh-ed25519", false, Change::kCutBlob,
     "error:ED25519 host key signature verification failure"},
    {"rsa signature cut short", &KeyFiles::rsa3072, SshHostKey::kRsaSha256, "rsa-sha2-256", false,
     Change::kCutSignature, "error:RSA host key signature verification failure."},
    {"ecdsa signature cut short", &KeyFiles::ecdsa256, SshHostKey::kEcdsaNistp256, "ecdsa-sha2-nistp256", false,
     Change::kCutSignature, "error:ECDSA host key signature verification failure"},
    {"dsa signature cut short", &KeyFiles::dsa, SshHostKey::kSshDss, "ssh-dss", true, Change::kCutSignature,
     "error:DSS host key signature verification failure"},
    {"ed25519 signature cut short", &KeyFiles::ed25519, SshHostKey::kSshEd25519, "ssh-ed25519", false,
     Change::kCutSignature, "error:ED25519 host key signature verification failure"},
    {"ecdsa r of zero", &KeyFiles::ecdsa256, SshHostKey::kEcdsaNistp256, "ecdsa-sha2-nistp256", false,
     Change::kEcdsaRZero, "error:ECDSA host key signature verification failure"},
    {"ecdsa r equal to the order", &KeyFiles::ecdsa256, SshHostKey::kEcdsaNistp256, "ecdsa-sha2-nistp256", false,
     Change::kEcdsaROrder, "error:ECDSA host key signature verification failure"},
    {"ed25519 signature of 63 bytes", &KeyFiles::ed25519, SshHostKey::kSshEd25519, "ssh-ed25519", false,
     Change::kEd25519Sig63, "error:ED25519 host key signature verification failure"},
    {"signature name with a NUL and more", &KeyFiles::ed25519, SshHostKey::kSshEd25519, "ssh-ed25519", false,
     Change::kNameWithNul, "error:ED25519 host key signature verification failure"},
    {"a byte after the rsa signature", &KeyFiles::rsa3072, SshHostKey::kRsaSha512, "rsa-sha2-512", false,
     Change::kTrailingByte, "error:RSA host key signature verification failure."},
    {"a byte after the ed25519 blob", &KeyFiles::ed25519, SshHostKey::kSshEd25519, "ssh-ed25519", false,
     Change::kTrailingByte, "error:ED25519 host key signature verification failure"},
    {"a bare dss value", &KeyFiles::dsa, SshHostKey::kSshDss, "ssh-dss", true, Change::kBareDss,
     "error:DSS host key signature verification failure"},
};

void applyChange(Change change, Signed& s) {
  switch (change) {
    case Change::kNone:
      break;
    case Change::kFlipBit:
      // Seven bytes from the end lies inside the signature value for each key type in the table,
      // so names and length fields stay intact and only the mathematics can fail. In an 83-byte
      // Ed25519 blob it is byte 76, and the value starts at 19.
      s.sig.getData()[s.sig.getSize() - 7] ^= 0x10;
      break;
    case Change::kCutBlob:
      // The bytes go from the end while the length fields stay, so the last string of the blob
      // promises more bytes than are left.
      s.blob.shorten(5);
      break;
    case Change::kCutSignature:
      s.sig.shorten(3);
      break;
    case Change::kEcdsaRZero:
    case Change::kEcdsaROrder: {
      // An ECDSA value is itself two wire strings, r and then s. It is unpacked, r is replaced,
      // and the whole is wrapped again with correct lengths, so that only the range of r is wrong.
      // ECDSA allows r from 1 to the order less 1; zero and the order are the nearest values
      // outside at either end.
      ByteBuffer value = sigValue(s.sig);
      std::uint32_t pos = 0;
      const std::uint8_t* r = nullptr;
      std::uint32_t n = 0;
      readBlobString(value, pos, r, n);
      ByteBuffer inner;
      if (change == Change::kEcdsaRZero)
        SshWire::appendStringDb(unhexBytes("00"), inner);
      else
        SshWire::appendStringDb(
            unhexBytes("00ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632551"), inner);
      // readBlobString left pos just past r, so this copies s unchanged together with its length
      // field.
      inner.append(value.getData() + pos, value.getSize() - pos);
      s.sig = sigBlob("ecdsa-sha2-nistp256", inner);
      break;
    }
    case Change::kEd25519Sig63: {
      ByteBuffer value = sigValue(s.sig);
      // Unlike kCutSignature, this wraps the 63 bytes again with a length field that says 63. The
      // blob is well formed, and only the size check can refuse it.
      value.shorten(1);
      s.sig = sigBlob("ssh-ed25519", value);
      break;
    }
    case Change::kNameWithNul: {
      ByteBuffer name;
      // The length is given because the text holds a NUL: 11 characters, the NUL and two more make
      // 14. A comparison that stopped at the NUL would take this for plain "ssh-ed25519".
      name.append("ssh-ed25519\0xx", 14);
      ByteBuffer sig;
      SshWire::appendStringDb(name, sig);
      SshWire::appendStringDb(sigValue(s.sig), sig);
      s.sig = sig;
      break;
    }
    case Change::kTrailingByte:
      // The blob starts with the length of its type name, 00 00 00 0b for "ssh-ed25519" and 00 00
      // 00 07 for "ssh-rsa". So the Ed25519 row gets its extra byte after the key blob and the RSA
      // row after the signature, as their names in the table say.
      if (s.blob.firstByte() == 0 && s.blob.byteAt(3) == 11)  // "ssh-ed25519"
        s.blob.appendByte(0);
      else
        s.sig.appendByte(0);
      break;
    case Change::kBareDss:
      // Leaves the value alone, without the name and the length fields that should surround it.
      s.sig = sigValue(s.sig);
      break;
  }
}

TEST(SshHostKey, RefusalsTable) {
  SKIP_WITHOUT_PEERS();
  const KeyFiles& files = keyFiles();
  for (const RefuseRow& row : kRefused) {
    Signed s;
    std::string error;
    ASSERT_TRUE(signWith(files.*row.key, row.alg, s, error)) << row.name << ": " << error;
    // The change comes after signing and before setUp, which hands the changed blobs to the
    // transport.
    applyChange(row.change, s);
    TransportRef t;
    setUp(*t, row.hostKeyAlg, s, row.legacy);
    RecordingLog log;
    EXPECT_FALSE(t->verifyHostKey(log)) << row.name;
    EXPECT_TRUE(log.has(row.error)) << row.name << ": " << log.joined();
    EXPECT_EQ(sessionLogOf(*t).find("verified"), std::string::npos) << row.name;
    // A refused key must not be remembered, or a later re-exchange would be measured against it.
    EXPECT_TRUE(t->m_firstHostKey.isEmpty()) << row.name;
    // The Ed25519 size checks say nothing of their own.
    if (row.change == Change::kEd25519Sig63) {
      EXPECT_FALSE(log.has("error:ed25519 host key failed to verify."));
    }
  }
}

TEST(SshHostKey, ReExchangeMustBringTheFirstKey) {
  SKIP_WITHOUT_PEERS();
  const KeyFiles& files = keyFiles();
  Signed first, other;
  std::string error;
  ASSERT_TRUE(signWith(files.ed25519, "ssh-ed25519", first, error)) << error;
  ASSERT_TRUE(signWith(files.ecdsa256, "ecdsa-sha2-nistp256", other, error)) << error;
  TransportRef t;
  setUp(*t, SshHostKey::kSshEd25519, first, false);
  RecordingLog log;
  ASSERT_TRUE(t->verifyHostKey(log)) << log.joined();

  // From here on verifyHostKey also requires the key to be the one it remembered. The same blob
  // and signature are still in place, so the next call has to pass.
  t->m_isRekey = true;
  ASSERT_TRUE(t->verifyHostKey(log)) << log.joined();

  // A valid signature by another key: refused, and the fingerprint says
  // which key it was.
  setUp(*t, SshHostKey::kEcdsaNistp256, other, false);
  // A new log, so that the message found below can only come from this call.
  RecordingLog rekeyLog;
  EXPECT_FALSE(t->verifyHostKey(rekeyLog));
  EXPECT_TRUE(rekeyLog.has("error:The host key of the key re-exchange is not the key of the first exchange."))
      << rekeyLog.joined();
  EXPECT_EQ(t->m_hostKeyFingerprintSha256.getString(), keygenFingerprint(files.ecdsa256, "sha256"));
  // The refused key has not taken the place of the first one.
  EXPECT_EQ(hexOf(t->m_firstHostKey), hexOf(first.blob));
}

TEST(SshHostKey, DssBlobWithANegativeNumberIsRefused) {
  ByteBuffer blob;
  SshWire::appendString("ssh-dss", blob);
  // The four numbers are p, q, g and y. In the signed wire form a set top bit means a negative
  // number, so p, written as 80aa, is negative; the positive value would be 0080aa. The other
  // three are positive, which leaves p as the one reason to refuse. No key files are needed, so
  // this test has no skip.
  for (const char* hex : {"80aa", "0b", "05", "07"}) SshWire::appendStringDb(unhexBytes(hex), blob);
  DsaKey key;
  RecordingLog log;
  EXPECT_FALSE(parseDssHostKey(blob, key, log));
  EXPECT_TRUE(log.has("error:Failed to get DSS key component values.")) << log.joined();
}

TEST(SshHostKey, BlobStringsAreBoundsChecked) {
  // The fourth byte string, ffffffff61, is there for overflow: 4 + 0xffffffff wraps to 3 in 32
  // bits, so a check that added first and compared afterwards would find 3 within the 5 bytes
  // present and accept it.
  const struct {
    const char* hex;
    bool ok;
    std::uint32_t length;
  } rows[] = {
      {"00000000", true, 0}, {"00000003616263", true, 3}, {"000000036162", false, 0},
      {"000000", false, 0},  {"ffffffff61", false, 0},    {"", false, 0},
  };
  for (const auto& row : rows) {
    const ByteBuffer blob = unhexBytes(row.hex);
    std::uint32_t pos = 0;
    const std::uint8_t* data = nullptr;
    std::uint32_t n = 0;
    EXPECT_EQ(readBlobString(blob, pos, data, n), row.ok) << row.hex;
    // A good read moves pos past the length field and the bytes, so 00000003616263 gives 4 + 3 =
    // 7. A failed read must leave pos where it was.
    EXPECT_EQ(pos, row.ok ? 4 + row.length : 0u) << row.hex;
  }
  EXPECT_TRUE(blobStringIs(reinterpret_cast<const std::uint8_t*>("ssh-rsa"), 7, "ssh-rsa"));
  // The length counts as well as the text: one byte more, even a NUL, or one byte less is a
  // different name.
  EXPECT_FALSE(blobStringIs(reinterpret_cast<const std::uint8_t*>("ssh-rsa\0"), 8, "ssh-rsa"));
  EXPECT_FALSE(blobStringIs(reinterpret_cast<const std::uint8_t*>("ssh-rs"), 6, "ssh-rsa"));
}

}  // namespace
