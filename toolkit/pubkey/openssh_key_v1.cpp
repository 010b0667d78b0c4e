// The "openssh-key-v1" private-key form: a public section, then the
// private section, encrypted under a key from bcrypt-pbkdf when a cipher
// is named:
//   "openssh-key-v1" NUL, string cipher, string kdf, string kdf options
//   (bcrypt: string salt, uint32 rounds), uint32 key count (1), string
//   public blob, string private section.
// The private section: uint32 check, uint32 check (equal unless the
// password was wrong), string key type, the key's fields, string comment,
// padding bytes 1, 2, 3, ... up to the cipher block.
#include <cstring>
#include <memory>

#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/crypto/sym_cipher.h"
#include "toolkit/pubkey/asym_key.h"
#include "toolkit/pubkey/bcrypt_pbkdf.h"
#include "toolkit/pubkey/ecc_key.h"
#include "toolkit/pubkey/ed25519_key.h"
#include "toolkit/pubkey/key_der.h"
#include "toolkit/pubkey/rsa_key.h"
#include "toolkit/pubkey/ssh_wire.h"
#include "toolkit/pubkey/word_bignum.h"

namespace {

constexpr char kMagic[] = "openssh-key-v1";  // followed by its NUL
constexpr std::uint32_t kMagicLen = sizeof kMagic;
// No supported key has a number or string longer than this (a 16384-bit
// RSA modulus and a sign byte).
constexpr std::uint32_t kMaxFieldBytes = RsaKey::kMaxModulusBits / 8 + 1;

struct OpenSshCipher {
  const char* name;
  int mode;
  std::uint32_t keyLen;
  std::uint32_t ivLen;
  std::uint32_t blockSize;
};

constexpr OpenSshCipher kCiphers[] = {
    {"none", 0, 0, 0, 8},
    {"aes256-ctr", CipherMode::kCtr, 32, 16, 16},
    {"aes256-cbc", CipherMode::kCbc, 32, 16, 16},
    {"aes128-ctr", CipherMode::kCtr, 16, 16, 16},
};

struct CurveName {
  const char* ssh;
  const char* curve;
};

constexpr CurveName kCurves[] = {
    {"nistp256", "secp256r1"}, {"nistp384", "secp384r1"}, {"nistp521", "secp521r1"}};

// Reads the fields of the private section; every length is checked
// against the bytes left before it is taken.
class SectionReader {
 public:
  SectionReader(const ByteBuffer& in, LogSink& log) : m_in(in), m_log(log) {}

  std::uint32_t pos() const { return m_pos; }
  bool uint32(std::uint32_t& v) { return SshWire::readUint32(m_in, m_pos, v) || fail(); }
  bool text(CharBuilder& out) { return SshWire::readString(m_in, m_pos, out, m_log) || fail(); }
  // A string field of at most kMaxFieldBytes, its raw bytes appended to
  // blob as a string again when blob is given.
  bool field(ByteBuffer& out, ByteBuffer* blob = nullptr) {
    std::uint32_t n = 0;
    if (!SshWire::readUint32(m_in, m_pos, n)) return fail();
    m_pos -= 4;
    if (n > kMaxFieldBytes) {
      m_log.logError("An openssh-key-v1 key field is too long.");
      m_log.logDataUint("len", n);
      return false;
    }
    out.setSecure(true);
    if (!SshWire::readBinaryString(m_in, m_pos, out, m_log)) return fail();
    return !blob || SshWire::appendStringDb(out, *blob);
  }
  // An mpint field as a non-negative number.
  bool number(WordBignum& out, ByteBuffer* blob = nullptr) {
    ByteBuffer bytes;
    if (!field(bytes, blob)) return false;
    if (bytes.getSize() && (bytes.getData()[0] & 0x80)) {
      m_log.logError("Negative number in an openssh-key-v1 key.");
      return false;
    }
    const bool ok = out.fromBigEndianBytes(bytes.getData(), bytes.getSize());
    bytes.secureClear();
    return ok;
  }

 private:
  bool fail() {
    m_log.logError("The openssh-key-v1 private section ends early.");
    return false;
  }

  const ByteBuffer& m_in;
  LogSink& m_log;
  std::uint32_t m_pos = 0;
};

// n = d mod (m - 1).
bool modMinusOne(const WordBignum& d, const WordBignum& m, WordBignum& out) {
  mp_int a, b;
  if (mp_init_multi(&a, &b, nullptr) != MP_OKAY) return false;
  bool ok = d.toMpInt(a) && m.toMpInt(b) && mp_sub_d(&b, 1, &b) == MP_OKAY && !mp_iszero(&b) &&
            mp_mod(&a, &b, &a) == MP_OKAY && out.fromMpInt(a);
  WordBignum::wipeAndClear(a);
  WordBignum::wipeAndClear(b);
  return ok;
}

bool decryptSection(const OpenSshCipher& cipher, const CharBuilder& kdf, const ByteBuffer& kdfOptions,
                    const char* password, const ByteBuffer& in, ByteBuffer& out, LogSink& log) {
  out.setSecure(true);
  out.clear();
  if (in.getSize() % cipher.blockSize != 0) {
    log.logError("The openssh-key-v1 private section is not a whole number of cipher blocks.");
    return false;
  }
  if (cipher.keyLen == 0) {
    if (!kdf.equals("none")) {
      log.logError("An unencrypted openssh-key-v1 key names a key derivation.");
      return false;
    }
    return out.appendBuffer(in);
  }
  if (!kdf.equals("bcrypt")) {
    log.logError("Unsupported openssh-key-v1 key derivation.");
    log.logDataSb("kdf", kdf);
    return false;
  }
  std::uint32_t pos = 0;
  ByteBuffer salt;
  std::uint32_t rounds = 0;
  if (!SshWire::readBinaryString(kdfOptions, pos, salt, log) || !SshWire::readUint32(kdfOptions, pos, rounds)) {
    log.logError("Bad bcrypt options in the openssh-key-v1 key.");
    return false;
  }
  if (rounds == 0 || rounds > BcryptPbkdf::kMaxRounds) {
    log.logError("The bcrypt round count is out of range.");
    log.logDataUint("rounds", rounds);
    log.logDataUint("maxRounds", BcryptPbkdf::kMaxRounds);
    return false;
  }
  if (salt.getSize() == 0) {
    log.logError("The bcrypt salt is empty.");
    return false;
  }
  if (!password || !*password) {
    log.logError("A password is needed for this openssh-key-v1 key.");
    return false;
  }
  ByteBuffer keyIv;
  keyIv.setSecure(true);
  if (!keyIv.appendFill(0, cipher.keyLen + cipher.ivLen) ||
      !bcryptPbkdf(reinterpret_cast<const std::uint8_t*>(password), std::uint32_t(std::strlen(password)),
                   salt.getData(), salt.getSize(), rounds, keyIv.getData(), keyIv.getSize())) {
    log.logError("bcrypt-pbkdf failed.");
    return false;
  }
  std::unique_ptr<SymCipher> aes(SymCipher::createById(CipherId::kAes));
  if (!aes) return false;
  SymCipherSettings s;
  s.key.setSecure(true);
  s.mode = cipher.mode;
  s.paddingScheme = 3;  // whole blocks: nothing added or stripped
  s.keyLength = std::int32_t(cipher.keyLen * 8);
  s.key.append(keyIv.getData(), cipher.keyLen);
  s.setIvBytes(keyIv.getData() + cipher.keyLen, cipher.ivLen);
  ByteBuffer copy;
  copy.appendBuffer(in);
  if (!aes->decryptBytes(s, copy, out, log)) {
    out.secureClear();
    log.logError("Failed to decrypt the openssh-key-v1 private section.");
    return false;
  }
  return true;
}

}  // namespace

bool AsymKey::loadOpenSshKeyV1(const ByteBuffer& bytes, const char* password, LogSink& log) {
  LogContextGuard context(&log, "loadOpenSshKeyV1");
  clear();
  if (!bytes.beginsWith(kMagic, kMagicLen)) {
    log.logError("Not an openssh-key-v1 key.");
    return false;
  }
  std::uint32_t pos = kMagicLen;
  CharBuilder cipherName;
  CharBuilder kdf;
  ByteBuffer kdfOptions;
  std::uint32_t count = 0;
  ByteBuffer publicBlob;
  ByteBuffer encrypted;
  if (!SshWire::readString(bytes, pos, cipherName, log) || !SshWire::readString(bytes, pos, kdf, log) ||
      !SshWire::readBinaryString(bytes, pos, kdfOptions, log) || !SshWire::readUint32(bytes, pos, count)) {
    log.logError("The openssh-key-v1 header is damaged.");
    return false;
  }
  if (count != 1) {
    log.logError("An openssh-key-v1 file must hold exactly one key.");
    log.logDataUint("numKeys", count);
    return false;
  }
  if (!SshWire::readBinaryString(bytes, pos, publicBlob, log) ||
      !SshWire::readBinaryString(bytes, pos, encrypted, log)) {
    log.logError("The openssh-key-v1 key sections are damaged.");
    return false;
  }
  const OpenSshCipher* cipher = nullptr;
  for (const OpenSshCipher& c : kCiphers)
    if (cipherName.equals(c.name)) cipher = &c;
  if (!cipher) {
    log.logError("Unsupported openssh-key-v1 cipher.");
    log.logDataSb("cipher", cipherName);
    return false;
  }
  ByteBuffer plain;
  if (!decryptSection(*cipher, kdf, kdfOptions, password, encrypted, plain, log)) return false;

  SectionReader r(plain, log);
  std::uint32_t check1 = 0, check2 = 0;
  if (!r.uint32(check1) || !r.uint32(check2)) return false;
  if (check1 != check2) {
    log.logError(cipher->keyLen ? "Wrong password for the openssh-key-v1 key." : "The openssh-key-v1 check words differ.");
    return false;
  }
  CharBuilder type;
  if (!r.text(type)) return false;
  // The public blob rebuilt from the private section: it must equal the
  // file's public section byte for byte.
  ByteBuffer blob;
  SshWire::appendStringSb(type, blob);
  ByteBuffer der;
  der.setSecure(true);
  bool ok = false;
  if (type.equals("ssh-rsa")) {
    WordBignum n, e, d, iqmp, p, q, dp, dq, zero;
    ByteBuffer eBlob, nBlob;
    ok = r.number(n) && r.number(e) && r.number(d) && r.number(iqmp) && r.number(p) && r.number(q);
    // The public blob has e before n.
    ok = ok && SshWire::appendMpint(e, blob) && SshWire::appendMpint(n, blob) && modMinusOne(d, p, dp) &&
         modMinusOne(d, q, dq);
    const WordBignum* numbers[] = {&zero, &n, &e, &d, &p, &q, &dp, &dq, &iqmp};
    ok = ok && KeyDer::writeIntegers(numbers, 9, true, der, log);
  } else if (type.equals("ssh-dss")) {
    WordBignum p, q, g, y, x, zero;
    ok = r.number(p, &blob) && r.number(q, &blob) && r.number(g, &blob) && r.number(y, &blob) && r.number(x);
    const WordBignum* numbers[] = {&zero, &p, &q, &g, &y, &x};
    ok = ok && KeyDer::writeIntegers(numbers, 6, true, der, log);
  } else if (type.beginsWith("ecdsa-sha2-")) {
    CharBuilder curveName;
    ByteBuffer point, scalar;
    ok = r.text(curveName) && SshWire::appendStringSb(curveName, blob) && r.field(point, &blob) && r.field(scalar);
    const char* curve = nullptr;
    for (const CurveName& c : kCurves)
      if (curveName.equals(c.ssh) && type.getSize() == 11 + curveName.getSize() && type.endsWith(c.ssh))
        curve = c.curve;
    if (ok && !curve) {
      log.logError("Unsupported openssh-key-v1 curve.");
      log.logDataSb("curve", curveName);
      return false;
    }
    if (ok) {
      // The scalar is an mpint: a zero byte may stand in front.
      const std::uint8_t* sd = scalar.getData();
      std::uint32_t sn = scalar.getSize();
      while (sn && *sd == 0) ++sd, --sn;
      EccKey ecc;
      ByteBuffer computed;
      ok = ecc.loadPrivateScalar(curve, sd, sn, log) && ecc.exportEccPoint(computed);
      if (ok && !computed.equals(point)) {
        log.logError("The ECDSA public point does not match the private key.");
        ok = false;
      }
      ok = ok && ecc.toSec1Der(der, log);
    }
  } else if (type.equals("ssh-ed25519")) {
    ByteBuffer pub, secret;
    ok = r.field(pub, &blob) && r.field(secret);
    if (ok && (pub.getSize() != 32 || secret.getSize() != 64)) {
      log.logError("Bad Ed25519 key lengths in the openssh-key-v1 key.");
      return false;
    }
    // The secret is seed || public key; the public key derived from the
    // seed must equal both copies.
    Ed25519Key ed;
    ok = ok && ed.loadSeed(secret.getData(), 32, log);
    if (ok && (std::memcmp(ed.publicKey(), pub.getData(), 32) != 0 ||
               std::memcmp(ed.publicKey(), secret.getData() + 32, 32) != 0)) {
      log.logError("The Ed25519 public key does not match the private key.");
      ok = false;
    }
    ok = ok && ed.toPkcs8Der(der, log);
  } else {
    log.logError("Unsupported openssh-key-v1 key type.");
    log.logDataSb("keyType", type);
    return false;
  }
  if (!ok) return false;
  CharBuilder comment;
  if (!r.text(comment)) return false;
  // The padding after the key counts 1, 2, 3, ...
  for (std::uint32_t i = r.pos(), k = 1; i < plain.getSize(); ++i, ++k) {
    if (plain.getData()[i] != std::uint8_t(k) || k >= cipher->blockSize) {
      log.logError("Bad padding in the openssh-key-v1 private section.");
      return false;
    }
  }
  if (!blob.equals(publicBlob)) {
    log.logError("The openssh-key-v1 public key does not match the private key.");
    return false;
  }
  return loadAnyDer(der, log);
}
