/*
 * Encrypts private keys under a password, wraps them in ASN.1, and undoes both. On the reading
 * side pkcs8DerToKey decodes DER and calls pkcs8_decrypt, which clears the outputs and runs one
 * Pkcs8Decryption walk. The walk picks PBES2 or a row of kSchemes by OID, decrypts into the
 * caller's buffer and ends in finish, which checks the plain bytes and loads the key. On the
 * writing side getPkcs8Encrypted makes salt and IV for encapsulatePbes2, while encapsulateJks
 * wraps the result of jksEncrypt. The PBES2 writer omits the PRF that the reader assumes by
 * default, so the two must change together.
 */
#include "toolkit/pki/pkcs8_encrypted.h"

#include <cstring>

#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/heap_block.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/crypto/hasher.h"
#include "toolkit/crypto/pbes.h"
#include "toolkit/crypto/r250.h"
#include "toolkit/crypto/sym_cipher.h"
#include "toolkit/pki/asn1_tree.h"
#include "toolkit/pki/pkcs12_pbe.h"
#include "toolkit/pubkey/asym_key.h"

namespace {

constexpr const char* kPbes2Oid = "1.2.840.113549.1.5.13";
constexpr const char* kPbkdf2Oid = "1.2.840.113549.1.5.12";
constexpr const char* kDataOid = "1.2.840.113549.1.7.1";
constexpr const char* kJksOid = "1.3.6.1.4.1.42.2.17.1.1";
constexpr const char* kMd5TripleDesOid = "1.3.6.1.4.1.42.2.19.1";
constexpr const char* kRc2CbcOid = "1.2.840.113549.3.2";
constexpr const char* kDes3CbcOid = "1.2.840.113549.3.7";
constexpr const char* kRc5CbcOid = "1.2.840.113549.3.9";
constexpr const char* kDesCbcOid = "1.3.14.3.2.7";
constexpr const char* kAes128CbcOid = "2.16.840.1.101.3.4.1.2";
constexpr const char* kAes192CbcOid = "2.16.840.1.101.3.4.1.22";
constexpr const char* kAes256CbcOid = "2.16.840.1.101.3.4.1.42";
// Applies to writing only; the reader takes the count from the parameters and checks its range.
constexpr std::int32_t kWriterIterations = 2048;
// PBKDF2 key lengths beyond this are no cipher's: refused rather than
// derived block by block.
constexpr std::int32_t kMaxPbkdf2KeyBytes = 128;

// Selects the decryptor in otherScheme. PBES2 has no value here because its parameters name the
// hash and the cipher themselves.
enum class Scheme { Pbes1, Pkcs12, Jks, Md5TripleDes };

// One OID fixes hash, cipher and key length together. The JKS and MD5/triple DES rows leave these
// null and zero, since their decryptors are not passed them.
struct SchemeRow {
  const char* oid;
  Scheme scheme;
  const char* hash;
  int cipherId;
  // In bits, and needed beside cipherId: kDes appears with 56, 128 and 192, so the id alone does
  // not tell single from triple DES.
  std::int32_t keyBits;
};

const SchemeRow kSchemes[] = {
    {"1.2.840.113549.1.5.1", Scheme::Pbes1, "md2", CipherId::kDes, 56},
    {"1.2.840.113549.1.5.3", Scheme::Pbes1, "md5", CipherId::kDes, 56},
    {"1.2.840.113549.1.5.4", Scheme::Pbes1, "md2", CipherId::kRc2, 64},
    {"1.2.840.113549.1.5.6", Scheme::Pbes1, "md5", CipherId::kRc2, 64},
    {"1.2.840.113549.1.5.10", Scheme::Pbes1, "sha1", CipherId::kDes, 56},
    {"1.2.840.113549.1.5.11", Scheme::Pbes1, "sha1", CipherId::kRc2, 64},
    {"1.2.840.113549.1.12.1.1", Scheme::Pkcs12, "sha1", CipherId::kArc4, 128},
    {"1.2.840.113549.1.12.1.2", Scheme::Pkcs12, "sha1", CipherId::kArc4, 40},
    {"1.2.840.113549.1.12.1.3", Scheme::Pkcs12, "sha1", CipherId::kDes, 192},
    {"1.2.840.113549.1.12.1.4", Scheme::Pkcs12, "sha1", CipherId::kDes, 128},
    {"1.2.840.113549.1.12.1.5", Scheme::Pkcs12, "sha1", CipherId::kRc2, 128},
    {"1.2.840.113549.1.12.1.6", Scheme::Pkcs12, "sha1", CipherId::kRc2, 40},
    {kJksOid, Scheme::Jks, nullptr, 0, 0},
    {kMd5TripleDesOid, Scheme::Md5TripleDes, nullptr, 0, 0},
};

// Returns a pointer into the static table, or null for an unknown OID. Both the decryption and
// isKnownPkcs8Encryption ask here, so a new row is recognised by both at once.
const SchemeRow* schemeOf(const CharBuilder& oid) {
  for (const SchemeRow& row : kSchemes)
    if (oid.equals(row.oid)) return &row;
  return nullptr;
}

struct PrfRow {
  const char* oid;
  const char* hash;
};

// hmacWithSHA1 is the absent PRF written out.
const PrfRow kPrfs[] = {
    {"1.2.840.113549.2.7", "sha1"},    {"1.2.840.113549.2.9", "sha256"},  {"1.2.840.113549.2.2", "md2"},
    {"1.2.840.113549.2.4", "md4"},     {"1.2.840.113549.2.5", "md5"},     {"1.2.840.113549.2.8", "sha224"},
    {"1.2.840.113549.2.10", "sha384"}, {"1.2.840.113549.2.11", "sha512"},
};

// RC2 parameters carry a coded version number instead of the effective key bits: 128 bits are
// written as 58 and 40 bits as 160. Lengths outside the four cases pass through unchanged.
// rc2BitsForVersion reverses the four cases, so edit both together.
std::int32_t rc2VersionForBits(std::int32_t bits) {
  switch (bits) {
    case 40:
      return 160;
    case 56:
      return 52;
    case 64:
      return 120;
    case 128:
      return 58;
    default:
      return bits;
  }
}

std::int32_t rc2BitsForVersion(std::int32_t version) {
  switch (version) {
    case 58:
      return 128;
    case 52:
      return 56;
    case 120:
      return 64;
    case 160:
      return 40;
    default:
      return version;
  }
}

// A non-negative INTEGER as a value; counts beyond 32 bits come out as
// INT32_MAX so that the range checks refuse them. False for empty content
// and negative numbers.
bool readCount(Asn1Node& node, std::int32_t& out) {
  ByteBuffer bytes;
  // The top bit of the first content byte is the sign of an INTEGER: 80 is negative and refused,
  // while 00 80 reads as 128.
  if (!node.getContentBytes(bytes) || bytes.isEmpty() || (bytes.byteAt(0) & 0x80)) return false;
  std::uint64_t v = 0;
  for (std::uint32_t i = 0; i < bytes.getSize(); ++i) {
    v = (v << 8) | bytes.byteAt(i);
    // Checking after each byte keeps v far below 64 bits, however long the content is. The bytes
    // 08 00 give 8, then 8 * 256 + 0 = 2048.
    if (v > 0x7FFFFFFF) {
      out = 0x7FFFFFFF;
      return true;
    }
  }
  out = static_cast<std::int32_t>(v);
  return true;
}

// The content bytes of an element whatever its tag; a constructed one
// gives its primitive children's bytes joined (BER's chunked strings).
bool contentOf(Asn1Node& node, ByteBuffer& out) {
  if (node.primitive()) return node.getContentBytes(out);
  // One level of chunks is accepted; a child that is itself constructed gives false, so there is
  // no recursion on nested input.
  for (std::int32_t i = 0; i < node.numChildren(); ++i) {
    Asn1Node* part = node.getChild(i);
    if (!part || !part->primitive() || !part->getContentBytes(out)) return false;
  }
  return true;
}

// Takes null and answers false, so the result of getChild can be passed straight in. The tags used
// here are 2 INTEGER, 4 OCTET STRING, 6 OBJECT IDENTIFIER and 16 SEQUENCE.
bool isUniversal(Asn1Node* node, std::uint32_t tag) {
  return node && node->tagClass() == 0 && node->tagNumber() == tag;
}

bool loadKeyFrom(const ByteBuffer& der, AsymKey& key, LogSink& log) { return key.loadAnyDer(der, log); }

// SHA-1 of P || bytes into out (20 bytes).
void sha1Of(const ByteBuffer& p, const std::uint8_t* bytes, std::uint32_t n, std::uint8_t* out) {
  ByteBuffer input;
  // The joined input contains the password bytes, hence the marking before anything is appended.
  // Because bytes is copied in before the hash runs, out may be the same memory, which
  // jksKeyStream relies on.
  input.setSecure(true);
  input.appendBuffer(p);
  input.append(bytes, n);
  Hasher::hashToBuffer(input.getData(), input.getSize(), HashId::kSha1, out);
}

// The JKS key stream: ceil(n / 20) digests chained from the salt.
void jksKeyStream(const ByteBuffer& p, const std::uint8_t* salt, std::uint32_t n, ByteBuffer& stream) {
  std::uint8_t digest[20];
  std::memcpy(digest, salt, 20);
  // The first block is SHA-1(P || salt) and each later one SHA-1(P || previous block). The loop
  // counts what stream already holds, so it must arrive empty.
  while (stream.getSize() < n) {
    sha1Of(p, digest, 20, digest);
    // The last block is cut to fit: n = 50 takes 20, 20 and 10 bytes, leaving stream at exactly n.
    const std::uint32_t left = n - stream.getSize();
    stream.append(digest, left < 20 ? left : 20);
  }
  // The last digest is itself key stream, so the stack copy is wiped.
  secureZero(digest, sizeof digest);
}

// An empty password is valid: it leaves p empty and succeeds without asking for a conversion.
bool jksPasswordBytes(MultiString& password, ByteBuffer& p) {
  password.setSecure(true);
  p.setSecure(true);
  p.clear();
  return password.getUtf8Size() == 0 || password.getUtf16BEBytes(false, p);
}

// Looks at all n bytes with no early exit, so the time taken does not tell how many leading bytes
// matched.
bool constantTimeEqual(const std::uint8_t* a, const std::uint8_t* b, std::uint32_t n) {
  std::uint8_t diff = 0;
  for (std::uint32_t i = 0; i < n; ++i) diff |= static_cast<std::uint8_t>(a[i] ^ b[i]);
  return diff == 0;
}

// Takes over the caller's reference and releases the tree whether or not the encoding works. Null
// gives false, so a freshly built tree can be passed in unchecked.
bool encodeTree(Asn1Node* tree, ByteBuffer& out, LogSink& log) {
  if (!tree) return false;
  const bool ok = tree->encodeDer(out, false, log);
  tree->decRef();
  return ok;
}

// The walk of pkcs8_decrypt: each check that stops it records its point.
class Pkcs8Decryption {
 public:
  // Keeps references to the caller's objects, which must outlive the walk. A null key means that
  // only the plain bytes are wanted.
  Pkcs8Decryption(MultiString& password, ByteBuffer& out, AsymKey* key, int& failPoint, LogSink& log)
      : m_password(password), m_out(out), m_key(key), m_failPoint(failPoint), m_log(log) {}

  bool run(Asn1Node& node);

 private:
  // Returns false so that a check can record its point and leave in one statement. Related checks
  // may share a number: 29 stands for an iteration count that is unreadable as well as for one out
  // of range.
  bool stop(int point) {
    m_failPoint = point;
    return false;
  }
  bool stop(int point, const char* error, const CharBuilder* oid = nullptr) {
    m_log.logError(error);
    if (oid) m_log.logDataSb("oid", *oid);
    return stop(point);
  }
  bool pbes2(Asn1Node& alg, Asn1Node* data);
  bool otherScheme(const SchemeRow& row, Asn1Node& alg, Asn1Node* data);
  // Decodes the plain bytes and loads the key when asked; failPoint is
  // `finished` after a decoding.
  bool finish(int notAsn1, int finished, bool pbes2);

  MultiString& m_password;
  ByteBuffer& m_out;
  AsymKey* m_key;
  int& m_failPoint;
  LogSink& m_log;
  // Set by run and read by finish, which then accepts plain content that is not a single SEQUENCE.
  bool m_contentTypeForm = false;
};

// Handles the outer structure, finds the algorithm and the ciphertext, and dispatches on the
// algorithm OID. The returns before the first stop leave the fail point at the 0 that
// pkcs8_decrypt set.
bool Pkcs8Decryption::run(Asn1Node& node) {
  if (!isUniversal(&node, 16)) {
    m_log.logError("Invalid ASN.1 for PKCS8");
    m_log.logDataHexInt("tag", node.tagNumber());
    return false;
  }
  if (node.numChildren() == 0) {
    m_log.logError("Invalid ASN.1 for PKCS8.");
    return false;
  }
  if (!isPkcs8Encrypted(node, m_log)) {
    if (m_log.verbose()) m_log.logInfo("PKCS8 is not encrypted.");
    // For an unencrypted key the output buffer stays empty; the node is encoded again because the
    // loader takes DER bytes, and that copy is marked secure as it is the bare key.
    if (!m_key) return false;
    ByteBuffer der;
    der.setSecure(true);
    return node.encodeDer(der, false, m_log) && loadKeyFrom(der, *m_key, m_log);
  }
  Asn1Node* first = node.getChild(0);
  if (!first) return stop(3);
  // isPkcs8Encrypted has let through just two openings, so a first child that is no SEQUENCE is
  // the data OID. Algorithm and ciphertext then sit at indexes 1 and 2 instead of 0 and 1.
  m_contentTypeForm = !isUniversal(first, 16);
  const bool contentTypeForm = m_contentTypeForm;
  Asn1Node* alg = first;
  if (contentTypeForm) {
    alg = node.getChild(1);
    if (!alg) return stop(333);
  }
  // May be null at this point; pbes2 and otherScheme test it once the parameters have been read.
  Asn1Node* data = node.getChild(contentTypeForm ? 2 : 1);
  if (!isUniversal(alg, 16)) return stop(4);
  if (alg->numChildren() == 0) return stop(5);
  Asn1Node* oidNode = alg->getChild(0);
  if (!isUniversal(oidNode, 6)) return stop(6);
  if (oidNode->contentLength() == 0) return stop(7);
  CharBuilder oid;
  if (!oidNode->getOidString(oid) || oid.getSize() == 0) return stop(8);
  if (oid.equals(kPbes2Oid)) {
    if (m_log.verbose()) m_log.logInfo("pbes2...");
    return pbes2(*alg, data);
  }
  if (m_log.verbose()) {
    m_log.logInfo("pbes1...");
    m_log.logDataSb("oid", oid);
  }
  const SchemeRow* row = schemeOf(oid);
  if (!row) return stop(48, "Unrecognized OID", &oid);
  return otherScheme(*row, *alg, data);
}

// Expects { { PBKDF2 OID, { salt, count, [key length], [PRF] } }, { cipher OID, cipher parameters
// } } as parameters. Everything is parsed and range-checked before the password is used, so
// malformed input costs no key derivation.
bool Pkcs8Decryption::pbes2(Asn1Node& alg, Asn1Node* data) {
  Asn1Node* params = alg.getChild(1);
  if (!params) return stop(9);
  if (!isUniversal(params, 16)) return stop(11);
  Asn1Node* kdf = params->getChild(0);
  if (!kdf) return stop(12);
  if (!isUniversal(kdf, 16)) return stop(14);
  Asn1Node* scheme = params->getChild(1);
  if (!scheme) return stop(15);
  if (!isUniversal(scheme, 16)) return stop(17);
  Asn1Node* kdfOidNode = kdf->getChild(0);
  if (!isUniversal(kdfOidNode, 6)) return stop(18);
  CharBuilder kdfOid;
  if (!kdfOidNode->getOidString(kdfOid)) return stop(19);
  if (!kdfOid.equals(kPbkdf2Oid)) return stop(20, "Expected PBKDF2 OID (1.2.840.113549.1.5.12)", &kdfOid);
  Asn1Node* kdfParams = kdf->getChild(1);
  if (!kdfParams) return stop(21);
  if (!isUniversal(kdfParams, 16)) return stop(23);
  Asn1Node* saltNode = kdfParams->getChild(0);
  if (!saltNode) return stop(24);
  if (!isUniversal(saltNode, 4)) return stop(25);
  Asn1Node* countNode = kdfParams->getChild(1);
  if (!countNode) return stop(26);
  if (!isUniversal(countNode, 2)) return stop(27);
  std::int32_t iterations = 0;
  if (!readCount(*countNode, iterations)) return stop(29);
  // Checked ahead of the derivation because its work grows with this count, which comes from the
  // input.
  if (!pbeIterationsInRange(iterations, m_log)) return stop(29);
  std::int32_t pbkdf2KeyBytes = 0;
  // The key length is optional and moves the PRF: { salt, 2048, PRF } has it at index 2, { salt,
  // 2048, 16, PRF } at index 3.
  std::int32_t prfIndex = 2;
  Asn1Node* third = kdfParams->getChild(2);
  if (isUniversal(third, 2)) {
    // Zero in pbkdf2KeyBytes means "absent" further down, so a stated length of 0 has to be
    // refused here.
    if (!readCount(*third, pbkdf2KeyBytes) || pbkdf2KeyBytes < 1 || pbkdf2KeyBytes > kMaxPbkdf2KeyBytes)
      return stop(30);
    prfIndex = 3;
  }
  // The PRF by its OID; absent is HMAC-SHA1, an unknown one no fallback.
  const char* prfHash = "sha1";
  if (Asn1Node* prf = kdfParams->getChild(prfIndex)) {
    CharBuilder prfOid;
    Asn1Node* prfOidNode = isUniversal(prf, 16) ? prf->getChild(0) : nullptr;
    if (isUniversal(prfOidNode, 6)) prfOidNode->getOidString(prfOid);
    // Dropping the default first makes a malformed PRF element, whose OID stays empty, stop at 28
    // just like an unknown one.
    prfHash = nullptr;
    for (const PrfRow& row : kPrfs)
      if (prfOid.equals(row.oid)) prfHash = row.hash;
    if (!prfHash) return stop(28, "Unsupported PBKDF2 PRF.", &prfOid);
  }
  ByteBuffer salt;
  saltNode->getContentBytes(salt);
  if (m_log.verbose()) {
    m_log.logData("hashOid", prfHash);
    m_log.logDataUint("saltSize", salt.getSize());
    m_log.logBytesHex("salt", salt);
    m_log.logDataInt("iterationCount", iterations);
  }

  Asn1Node* cipherOidNode = scheme->getChild(0);
  if (!isUniversal(cipherOidNode, 6)) return stop(31);
  CharBuilder cipherOid;
  if (!cipherOidNode->getOidString(cipherOid)) return stop(32);
  int cipherId = 0;
  std::int32_t keyBytes = 0;
  if (cipherOid.equals(kRc2CbcOid)) {
    cipherId = CipherId::kRc2;
    // Without a stated length each of these ciphers has a default: 16 bytes for RC2, 24 for triple
    // DES and 8 for DES.
    keyBytes = pbkdf2KeyBytes ? pbkdf2KeyBytes : 16;
  } else if (cipherOid.equals(kDes3CbcOid)) {
    cipherId = CipherId::kDes3;
    keyBytes = pbkdf2KeyBytes ? pbkdf2KeyBytes : 24;
  } else if (cipherOid.equals(kRc5CbcOid)) {
    return stop(44, "RC5 not yet implemented", &cipherOid);
  } else if (cipherOid.equals(kDesCbcOid)) {
    cipherId = CipherId::kDes;
    keyBytes = pbkdf2KeyBytes ? pbkdf2KeyBytes : 8;
  } else if (cipherOid.equals(kAes128CbcOid) || cipherOid.equals(kAes192CbcOid) || cipherOid.equals(kAes256CbcOid)) {
    cipherId = CipherId::kAes;
    // The AES OID alone decides the key length; the length in the PBKDF2 parameters is not
    // consulted.
    keyBytes = cipherOid.equals(kAes128CbcOid) ? 16 : cipherOid.equals(kAes192CbcOid) ? 24 : 32;
  } else {
    return stop(45, "Unrecognized Encryption OID", &cipherOid);
  }
  ByteBuffer iv;
  std::int32_t rc2Bits = 0;
  Asn1Node* cipherParams = scheme->getChild(1);
  // RC2 wraps its version and IV in a SEQUENCE, whereas the other ciphers have the IV as a bare
  // OCTET STRING.
  if (cipherId == CipherId::kRc2) {
    if (!cipherParams) return stop(33);
    if (!isUniversal(cipherParams, 16)) return stop(35);
    Asn1Node* version = cipherParams->getChild(0);
    if (!version) return stop(36);
    if (!isUniversal(version, 2)) return stop(37);
    std::int32_t v = 0;
    if (!readCount(*version, v)) return stop(38);
    // Version 58 becomes 128 effective bits. An oversized INTEGER arrives from readCount as
    // INT32_MAX and fails the limit of 1024 below.
    rc2Bits = rc2BitsForVersion(v);
    if (rc2Bits < 1 || rc2Bits > 1024) return stop(38);
    Asn1Node* ivNode = cipherParams->getChild(1);
    if (!ivNode) return stop(39);
    if (!isUniversal(ivNode, 4)) return stop(40);
    ivNode->getContentBytes(iv);
  } else {
    if (!cipherParams) return stop(2);
    if (!isUniversal(cipherParams, 4)) return stop(41);
    cipherParams->getContentBytes(iv);
  }
  if (!data) return stop(42);
  ByteBuffer encrypted;
  // The tag is left unchecked because PKCS#7 content carries its ciphertext under a context tag,
  // possibly in chunks.
  if (!contentOf(*data, encrypted)) return stop(42);
  if (m_log.verbose()) m_log.logDataUint("toBeDecryptedSize", encrypted.getSize());

  CharBuilder pw;
  pw.setSecure(true);
  if (!pbePasswordBytes(m_password, pw) ||
      !pbes2Decrypt(pw.getString(), prfHash, cipherId, keyBytes * 8, rc2Bits, salt, iterations, iv, encrypted, m_out,
                    m_log))
    return stop(46);
  return finish(47, 64, true);
}

// Covers the schemes whose OID settles hash and cipher, leaving salt and count to be read. Numbers
// 49 to 63 and 80 are its fail points, apart from those of pbes2.
bool Pkcs8Decryption::otherScheme(const SchemeRow& row, Asn1Node& alg, Asn1Node* data) {
  ByteBuffer salt;
  std::int32_t iterations = 0;
  // The JKS protector keeps its salt at the front of the ciphertext and has no iteration count, so
  // its parameters are not looked at.
  if (row.scheme != Scheme::Jks) {
    Asn1Node* params = alg.getChild(1);
    if (!params) return stop(49);
    if (!isUniversal(params, 16)) return stop(51);
    Asn1Node* saltNode = params->getChild(0);
    if (!saltNode) return stop(52);
    if (!isUniversal(saltNode, 4)) return stop(53);
    Asn1Node* countNode = params->getChild(1);
    if (!countNode) return stop(54);
    if (!isUniversal(countNode, 2)) return stop(55);
    if (!readCount(*countNode, iterations)) return stop(57);
    if (!pbeIterationsInRange(iterations, m_log)) return stop(57);
    saltNode->getContentBytes(salt);
  }
  if (!data) return stop(58);
  // Stricter than pbes2, which takes the content of an element with another tag too.
  if (!isUniversal(data, 4)) return stop(59);
  ByteBuffer encrypted;
  data->getContentBytes(encrypted);

  CharBuilder pw;
  pw.setSecure(true);
  switch (row.scheme) {
    case Scheme::Pbes1:
      if (!pbePasswordBytes(m_password, pw) ||
          !pbes1Decrypt(pw.getString(), row.hash, row.cipherId, row.keyBits, salt, iterations, encrypted, m_out, m_log))
        return stop(61);
      break;
    case Scheme::Pkcs12:
      // This decryptor is given the UTF-8 password, not the bytes from pbePasswordBytes, because
      // PKCS#12 derives from its own password form.
      m_password.setSecure(true);
      if (!decryptPkcs12(m_password.getUtf8(), row.hash, row.cipherId, row.keyBits, salt, iterations, encrypted, m_out,
                         m_log))
        return stop(60);
      break;
    case Scheme::Jks:
      if (!jksDecrypt(m_password, encrypted, m_out, m_log)) return stop(80);
      break;
    case Scheme::Md5TripleDes:
      if (!pbePasswordBytes(m_password, pw) ||
          !PBEWithMD5AndTripleDES_decrypt(false, pw.getString(), salt, iterations, encrypted, m_out, m_log))
        return stop(61);
      break;
  }
  return finish(62, 63, false);
}

// Shared end of both paths. The caller supplies its own pair of fail points, so the number also
// tells which path was taken.
bool Pkcs8Decryption::finish(int notAsn1, int finished, bool pbes2) {
  if (m_log.verbose()) {
    if (pbes2)
      m_log.logDataUint("decryptedAsnSize", m_out.getSize());
    else
      m_log.logInfo("Decoding decrypted ASN.1.");
  }
  // Undecodable bytes are an expected outcome of a wrong password, so the parser's messages are
  // kept out of the caller's log.
  NullLog quiet;
  std::uint32_t consumed = 0;
  AsnHold plain(DecodeToAsn(m_out.getData(), m_out.getSize(), consumed, quiet));
  // A wrong password whose pad happens to check leaves bytes that are
  // rarely a key: one whole SEQUENCE. Content of the content-type form is
  // the caller's to judge.
  if (!plain || (!m_contentTypeForm && (consumed != m_out.getSize() || !isUniversal(plain.get(), 16))))
    return stop(notAsn1);
  // Set before the key is loaded. A false result with 63 or 64 therefore means that decryption and
  // decoding worked but the key object refused the content.
  m_failPoint = finished;
  if (!m_key) return true;
  if (loadKeyFrom(m_out, *m_key, m_log)) return true;
  if (pbes2) m_log.logError("Password may be incorrect.");
  return false;
}

}  // namespace

// Converts the password to the ANSI code page and back, then compares with the original UTF-8.
// Plain ASCII survives the trip and yields the ANSI bytes; a character that turns into '?' makes
// the two differ, and the UTF-8 bytes are used.
bool pbePasswordBytes(MultiString& password, CharBuilder& out) {
  password.setSecure(true);
  out.setSecure(true);
  out.clear();
  const CharBuilder& utf8 = password.getUtf8Sb();
  SecureMultiString back;
  back.setAnsi(password.getAnsi());
  // A character the code page lacks would become '?': take UTF-8 then.
  if (back.getUtf8Sb().equalsSb(utf8)) return out.appendSb(password.getAnsiSb());
  return out.appendSb(utf8);
}

// Builds the algorithm identifier first, then encrypts, then joins the two and encodes, so an
// unsupported cipher is refused before any key derivation.
bool encapsulatePbes2(const ByteBuffer& keyDer, const char* passwordBytes, int cipherId, std::int32_t keyBits,
                      std::int32_t rc2EffectiveBits, const ByteBuffer& iv, const ByteBuffer& salt,
                      std::int32_t iterations, ByteBuffer& out, LogSink& log) {
  LogContextGuard context(&log, "encapsulatePbes2");
  out.clear();
  if (log.verbose()) {
    log.logDataInt("algorithmId", cipherId);
    log.logDataInt("numBits", keyBits);
    log.logDataInt("rc2EffectiveBits", rc2EffectiveBits);
    log.logDataInt("iterationCount", iterations);
    log.logDataUint("ivLen", iv.getSize());
    log.logDataUint("saltLen", salt.getSize());
    log.logDataUint("dbDerInSize", keyDer.getSize());
  }
  const std::int32_t rc2Bits = rc2EffectiveBits > 0 ? rc2EffectiveBits : keyBits;
  Asn1Node* scheme = nullptr;
  Asn1Node* kdfParams = nullptr;
  // Both nodes exist before the cipher is known. The sequences built below take them over, but the
  // unsupported branch has none and must release them itself.
  Asn1Node* ivNode = Asn1Node::newOctetString(iv.getData(), iv.getSize());
  Asn1Node* saltNode = Asn1Node::newOctetString(salt.getData(), salt.getSize());
  if (cipherId == CipherId::kRc2) {
    scheme = asnSequence({Asn1Node::newOid(kRc2CbcOid),
                          asnSequence({Asn1Node::newInteger(rc2VersionForBits(rc2Bits)), ivNode})});
    // Only RC2 writes the key length, since its OID does not imply one: 40 bits are stored as 5
    // bytes, next to version 160. AES and triple DES lengths follow from the OID written.
    kdfParams = asnSequence({saltNode, Asn1Node::newInteger(iterations), Asn1Node::newInteger(keyBits / 8)});
  } else {
    const char* oid = nullptr;
    if (cipherId == CipherId::kAes)
      oid = keyBits == 128 ? kAes128CbcOid : keyBits == 192 ? kAes192CbcOid : keyBits == 256 ? kAes256CbcOid : nullptr;
    else if ((cipherId == CipherId::kDes || cipherId == CipherId::kDes3) && keyBits == 192)
      oid = kDes3CbcOid;
    if (!oid) {
      ivNode->decRef();
      saltNode->decRef();
      log.logError("Unsupported cipher for PBES2 encryption.");
      log.logDataInt("algorithmId", cipherId);
      log.logDataInt("numBits", keyBits);
      return false;
    }
    scheme = asnSequence({Asn1Node::newOid(oid), ivNode});
    kdfParams = asnSequence({saltNode, Asn1Node::newInteger(iterations)});
  }
  // No PRF is written, which PBKDF2 defines as HMAC-SHA1. The "sha1" passed to pbes2Encrypt below
  // has to stay in step with that.
  Asn1Node* alg = asnSequence(
      {Asn1Node::newOid(kPbes2Oid),
       asnSequence({asnSequence({Asn1Node::newOid(kPbkdf2Oid), kdfParams}), scheme})});
  if (!alg) return false;
  ByteBuffer encrypted;
  if (!pbes2Encrypt(passwordBytes, "sha1", cipherId, keyBits, rc2Bits, salt, iterations, iv, keyDer, encrypted,
                    log)) {
    // alg has not joined the outer sequence yet, so nothing else would release it.
    alg->decRef();
    return false;
  }
  if (log.verbose()) log.logDataUint("pbes2EncryptedSize", encrypted.getSize());
  return encodeTree(asnSequence({alg, Asn1Node::newOctetString(encrypted.getData(), encrypted.getSize())}), out, log);
}

bool getPkcs8Encrypted(const ByteBuffer& keyDer, MultiString& password, int cipherId, std::int32_t keyBits,
                       std::int32_t ivLength, ByteBuffer& out, LogSink& log) {
  LogContextGuard context(&log, "getPkcs8Encrypted");
  password.setSecure(true);
  ByteBuffer iv;
  ByteBuffer salt;
  // The sign is tested before the cast, which would turn -1 into a request for about 4 GB.
  if (ivLength < 0 || !R250::genRandomBytes(static_cast<std::uint32_t>(ivLength), iv, log) ||
      !R250::genRandomBytes(8, salt, log))
    return false;
  CharBuilder pw;
  pw.setSecure(true);
  if (!pbePasswordBytes(password, pw)) return false;
  // The null check hands an empty string on where the builder has none. The 0 makes the RC2
  // effective bits follow keyBits.
  return encapsulatePbes2(keyDer, pw.getString() ? pw.getString() : "", cipherId, keyBits, 0, iv, salt,
                          kWriterIterations, out, log);
}

// Output is salt (20), key XOR stream (n), then SHA-1 of password and plain key (20); a 100-byte
// key gives 140 bytes.
bool jksEncrypt(MultiString& password, const ByteBuffer& plainKey, ByteBuffer& out, LogSink& log) {
  LogContextGuard context(&log, "jksEncrypt");
  out.clear();
  const std::uint32_t n = plainKey.getSize();
  // Matches the lower limit in jksDecrypt: the shortest key accepted has 17 bytes, which makes 57
  // in total.
  if (n <= 16) return false;
  ByteBuffer salt;
  if (!R250::randomBytes(20, salt) || salt.getSize() < 20) {
    log.logError("Failed to generate random data.");
    return false;
  }
  ByteBuffer p;
  if (!jksPasswordBytes(password, p)) return false;
  ByteBuffer stream;
  stream.setSecure(true);
  jksKeyStream(p, salt.getData(), n, stream);
  out.appendBuffer(salt);
  const std::uint8_t* plain = plainKey.getData();
  for (std::uint32_t i = 0; i < n; ++i) out.appendByte(plain[i] ^ stream.byteAt(i));
  std::uint8_t check[20];
  // Computed over the plain key, so that jksDecrypt can tell a wrong password from a right one.
  sha1Of(p, plain, n, check);
  out.append(check, 20);
  // The appends above are not checked one by one; a short total reveals that one of them failed.
  return out.getSize() == 40 + n;
}

bool jksDecrypt(MultiString& password, const ByteBuffer& protectedKey, ByteBuffer& out, LogSink& log) {
  LogContextGuard context(&log, "jksDecrypt");
  out.setSecure(true);
  out.secureClear();
  const std::uint32_t total = protectedKey.getSize();
  // Also keeps the subtraction below from wrapping, as total is unsigned.
  if (total <= 56) return false;
  const std::uint8_t* salt = protectedKey.getData();
  const std::uint8_t* encrypted = salt + 20;
  // For 140 bytes n is 100: the salt fills offsets 0 to 19, the key 20 to 119 and the digest 120
  // to 139.
  const std::uint32_t n = total - 40;
  ByteBuffer p;
  if (!jksPasswordBytes(password, p)) return false;
  ByteBuffer stream;
  stream.setSecure(true);
  jksKeyStream(p, salt, n, stream);
  if (stream.getSize() != n) {
    log.logError("xorKey not equal in size to encryptedKey");
    return false;
  }
  for (std::uint32_t i = 0; i < n; ++i) out.appendByte(encrypted[i] ^ stream.byteAt(i));
  std::uint8_t check[20];
  sha1Of(p, out.getData(), out.getSize(), check);
  // XOR yields n bytes for whatever password is given, so this digest is the only sign that the
  // result is the key. On a mismatch the wrong plain bytes are wiped.
  if (out.getSize() != n || !constantTimeEqual(check, salt + 20 + n, 20)) {
    log.logError("Password is incorrect.");
    out.secureClear();
    return false;
  }
  return true;
}

// The salt travels inside the OCTET STRING, which is why the algorithm parameters are a plain
// NULL.
bool encapsulateJks(const ByteBuffer& keyDer, MultiString& password, ByteBuffer& out, LogSink& log) {
  LogContextGuard context(&log, "encapsulateJks");
  out.clear();
  ByteBuffer protectedKey;
  if (!jksEncrypt(password, keyDer, protectedKey, log)) {
    log.logError("JKS encrypt failed.");
    return false;
  }
  Asn1Node* tree = asnSequence({asnSequence({Asn1Node::newOid(kJksOid), Asn1Node::newNull()}),
                                Asn1Node::newOctetString(protectedKey.getData(), protectedKey.getSize())});
  if (!encodeTree(tree, out, log)) {
    log.logError("PKCS8 encode to DER failed.");
    out.clear();
    return false;
  }
  return true;
}

// Judges the shape alone and does not check whether the algorithm is known. An unencrypted
// PrivateKeyInfo opens with an INTEGER version and so gives false.
bool isPkcs8Encrypted(Asn1Node& node, LogSink& log) {
  LogContextGuard context(&log, "isPkcs8Encrypted", log.verbose());
  const std::int32_t count = node.numChildren();
  if (count != 2 && count != 3) return false;
  Asn1Node* first = node.getChild(0);
  if (isUniversal(first, 16)) return true;
  if (!isUniversal(first, 6)) return false;
  CharBuilder oid;
  return first->getOidString(oid) && oid.equals(kDataOid) && isUniversal(node.getChild(1), 16);
}

// Tests the algorithm OID but not its parameters, so a PBES2 node with an unsupported cipher still
// gives true here and is stopped later by pkcs8_decrypt. It needs no password and logs nothing.
bool isKnownPkcs8Encryption(Asn1Node& node) {
  NullLog quiet;
  if (!isUniversal(&node, 16) || !isPkcs8Encrypted(node, quiet)) return false;
  Asn1Node* alg = node.getChild(0);
  if (!isUniversal(alg, 16)) alg = node.getChild(1);
  Asn1Node* oidNode = alg ? alg->getChild(0) : nullptr;
  CharBuilder oid;
  if (!isUniversal(oidNode, 6) || !oidNode->getOidString(oid)) return false;
  return oid.equals(kPbes2Oid) || schemeOf(oid) != nullptr;
}

// Resets the outputs before the walk and wipes them again if it fails, because the walk may
// already have written plain bytes when the key load is refused.
bool pkcs8_decrypt(Asn1Node& node, MultiString& password, ByteBuffer& out, AsymKey* key, int& failPoint,
                   LogSink& log) {
  LogContextGuard context(&log, "pkcs8_decrypt");
  password.setSecure(true);
  out.setSecure(true);
  out.secureClear();
  failPoint = 0;
  if (key) key->clear();
  Pkcs8Decryption walk(password, out, key, failPoint, log);
  const bool ok = walk.run(node);
  if (!ok) {
    out.secureClear();
    if (key) key->clear();
  }
  return ok;
}

bool pkcs8DerToKey(const ByteBuffer& der, MultiString& password, AsymKey& key, LogSink& log) {
  LogContextGuard context(&log, "pkcs8DerToKey");
  std::uint32_t consumed = 0;
  AsnHold node(DecodeToAsn(der.getData(), der.getSize(), consumed, log));
  if (!node) {
    log.logError("Failed to decode PKCS8 ASN.1.");
    return false;
  }
  // pkcs8_decrypt marks this buffer secure before filling it; the plain DER is dropped on return,
  // as the caller wants just the key object.
  ByteBuffer plain;
  int failPoint = 0;
  if (pkcs8_decrypt(*node.get(), password, plain, &key, failPoint, log)) return true;
  log.logDataInt("failPoint", failPoint);
  return false;
}
