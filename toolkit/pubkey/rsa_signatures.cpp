/*
 * Makes and checks RSA signatures by joining the padding code to the key operations. Signing pads
 * first and then runs the private operation; checking goes through openSignature, which tests the
 * input and runs the public operation, and then examines the opened block. For PKCS#1 v1.5 digests
 * and raw data the expected block is built anew and compared whole, while PSS blocks go to
 * pssVerify. Some checks return the verdict itself; those with a bool reference return whether the
 * check could run and put the verdict there, so their callers must read both.
 */
#include <cstring>

#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/crypto/hasher.h"
#include "toolkit/asn1/asn1_node.h"
#include "toolkit/pubkey/rsa_key.h"
#include "toolkit/pubkey/rsa_math.h"
#include "toolkit/pubkey/rsa_ops.h"
#include "toolkit/pubkey/rsa_padding.h"

namespace {

const std::uint8_t* bytesOf(const void* p) { return static_cast<const std::uint8_t*>(p); }

// The public operation on a signature of exactly the modulus length.
bool openSignature(const void* sig, std::uint32_t n, const RsaKey& key, ByteBuffer& block, LogSink& log) {
  block.clear();
  if (!sig || n == 0) {
    log.logError("Null or zero-length input");
    return false;
  }
  if (key.isEmpty()) {
    log.logError("No RSA key.");
    return false;
  }
  // publicBytes would take a shorter input as if zeros stood in front, so the exact length has to
  // be enforced here.
  if (n != key.modulusBytes()) {
    log.logError("Signature length not equal to modulus length.");
    log.logDataUint("sigLen", n);
    return false;
  }
  if (!RsaMath::publicBytes(key, bytesOf(sig), n, block, log)) {
    log.logError("exptmod failed.");
    return false;
  }
  return true;
}

// The hashes a digest of this length may be, in the order they are tried.
int digestIdsOfLength(std::uint32_t n, int* ids) {
  // More than one id can match: a 16-byte digest yields both MD5 and MD2, a 32-byte one just
  // SHA-256. The caller's array must have room for all seven candidates.
  int count = 0;
  for (int id : {HashId::kSha1, HashId::kSha224, HashId::kSha256, HashId::kSha384, HashId::kSha512, HashId::kMd5,
                 HashId::kMd2})
    if (Hasher::outputLength(id) == n) ids[count++] = id;
  return count;
}

// Whether the opened block is exactly the type-1 block of the DigestInfo
// of the digest under one of the ids.
bool blockHoldsDigest(const ByteBuffer& block, const void* digest, std::uint32_t digestLen, const int* ids, int count) {
  // Building the one correct block and comparing all of it leaves no room for short padding, odd
  // DER or extra bytes after the digest, which a parser might let through.
  bool match = false;
  for (int i = 0; i < count; ++i) {
    ByteBuffer info, expected;
    NullLog quiet;
    // An id whose DigestInfo cannot be built, or does not fit the modulus, is skipped rather than
    // ending the search; the quiet log keeps such attempts out of the caller's log.
    if (!RsaPadding::digestInfo(ids[i], bytesOf(digest), digestLen, info, quiet) ||
        !RsaPadding::padType1(info.getData(), info.getSize(), block.getSize(), expected))
      continue;
    if (expected.getSize() == block.getSize() &&
        RsaPadding::equalCt(expected.getData(), block.getData(), block.getSize()))
      match = true;
  }
  return match;
}

bool verifyPkcs1Digest(const void* sig, std::uint32_t n, const void* digest, std::uint32_t digestLen, int hashId,
                       bool& valid, const RsaKey& key, LogSink& log) {
  // Set before the first return, so a caller that ignores a false result does not see an old
  // verdict.
  valid = false;
  ByteBuffer block;
  if (!openSignature(sig, n, key, block, log)) return false;
  int ids[8];
  int count = 0;
  if (hashId != HashId::kNone) {
    // A given hash whose length differs from the digest's leaves count at 0 and ends in the error
    // below, so the result is false and not merely an invalid verdict.
    if (Hasher::outputLength(hashId) == digestLen) ids[count++] = hashId;
  } else {
    count = digestIdsOfLength(digestLen, ids);
  }
  if (!digest || count == 0) {
    log.logError("Digest length does not fit the hash algorithm.");
    log.logDataUint("digestLen", digestLen);
    return false;
  }
  valid = blockHoldsDigest(block, digest, digestLen, ids, count);
  return true;
}

}  // namespace

// Takes the hash length or, if less, the room left. SHA-256 with 2048 bits has room for 256 - 32 -
// 2 = 222 and gives 32; SHA-512 with 1024 bits has 128 - 64 - 2 = 62 and gives 62; SHA-512 with
// 512 bits gives -2. The int casts matter, since unsigned arithmetic would hide the negative case.
int pssSaltLength(int hashId, int modulusBits) {
  const int h = int(Hasher::outputLength(hashId));
  const int emLen = (modulusBits - 1 + 7) / 8;
  const int room = emLen - h - 2;
  return room < h ? room : h;
}

// The data is padded as it stands, with no DigestInfo around it; padAndSignHash adds that before
// it calls here.
bool signSslSig(const void* data, std::uint32_t n, const RsaKey& key, ByteBuffer& out, LogSink& log) {
  out.clear();
  if (!data || n == 0) {
    log.logError("Null or zero-length input");
    return false;
  }
  if (!key.isPrivate()) {
    log.logError("Must be a private key.");
    return false;
  }
  ByteBuffer block;
  if (!RsaPadding::padType1(bytesOf(data), n, key.modulusBytes(), block)) {
    log.logError("Data too long for the RSA modulus.");
    log.logDataUint("numBytes", n);
    return false;
  }
  return RsaMath::privateBytes(key, block.getData(), block.getSize(), out, log);
}

bool signPss(const void* hash, std::uint32_t n, const RsaKey& key, int hashId, int saltLength, ByteBuffer& out,
             LogSink& log) {
  out.clear();
  if (!hash || n == 0) {
    log.logError("Null or zero-length input");
    return false;
  }
  if (!key.isPrivate()) {
    log.logError("Must be a private key.");
    return false;
  }
  // Any negative length asks for the default, and the default can itself be negative, hence the
  // same test twice. The second must come before the cast to unsigned, which would turn -2 into a
  // huge salt length.
  if (saltLength < 0) saltLength = pssSaltLength(hashId, key.getModulusBits());
  if (saltLength < 0) {
    log.logError("The RSA key is too small for this PSS hash.");
    log.logDataInt("modulusBits", key.getModulusBits());
    return false;
  }
  ByteBuffer block;
  // hashId is passed twice, so the mask uses the same hash as the message. pssEncode logs its own
  // failures and also rejects a hash whose length does not fit hashId.
  if (!RsaPadding::pssEncode(bytesOf(hash), n, hashId, hashId, std::uint32_t(saltLength), key.getModulusBits(), block,
                             log))
    return false;
  return RsaMath::privateBytes(key, block.getData(), block.getSize(), out, log);
}

bool padAndSignHash(const void* hash, std::uint32_t n, int padding, int hashId, int saltLength, const RsaKey& key,
                    int keyType, bool littleEndian, ByteBuffer& out, LogSink& log) {
  if (keyType != 1 || !key.isPrivate()) {
    log.logError("Must be a private key.");
    return false;
  }
  // The signature is made in a local buffer because signPss and signSslSig clear their output,
  // while this function appends. It also means that the reversal touches only the new bytes and
  // that out keeps its contents when signing fails.
  ByteBuffer sig;
  bool ok;
  if (padding == RsaScheme::kPss) {
    ok = signPss(hash, n, key, hashId, saltLength, sig, log);
  } else if (padding == RsaScheme::kPkcs1v15) {
    ByteBuffer info;
    ok = RsaPadding::digestInfo(hashId, bytesOf(hash), n, info, log) &&
         signSslSig(info.getData(), info.getSize(), key, sig, log);
  } else {
    log.logError("Invalid RSA padding scheme.");
    log.logDataInt("padding", padding);
    return false;
  }
  if (!ok) return false;
  if (littleEndian) sig.reverseBytes();
  return out.appendBuffer(sig);
}

bool unsignSslSig(const void* sig, std::uint32_t n, const void* digest, std::uint32_t digestLen, const RsaKey& key,
                  int padding, int hashId, ByteBuffer& out, LogSink& log) {
  out.clear();
  // Only this scheme recovers data into out; digest, digestLen and hashId play no part in it. With
  // the others out stays empty and the return value is the whole answer.
  if (padding == RsaScheme::kPkcs1v15) {
    ByteBuffer block;
    if (!openSignature(sig, n, key, block, log)) return false;
    if (!RsaPadding::unpadType1(block.getData(), block.getSize(), out)) {
      log.logError("Failed to PKCS 1.5 decode.");
      log.logDataHex("exptmod_out", block.getData(), block.getSize());
      // A failed append inside unpadType1 also lands here, so out is cleared again.
      out.clear();
      return false;
    }
    return true;
  }
  if (!sig || n == 0) {
    log.logError("Null or zero-length input");
    return false;
  }
  // The caller gives no mask hash, so the likely ones are tried in turn, each try opening the
  // signature afresh and taking the salt length from the block. Their log lines are dropped, and
  // one line is written if all of them fail.
  for (int mgf : {hashId, int(HashId::kSha256), int(HashId::kSha1)}) {
    NullLog quiet;
    if (verifyRsaPss(sig, n, digest, digestLen, hashId, mgf, -1, key, quiet)) return true;
  }
  log.logError("RSA-PSS signature is invalid.");
  return false;
}

bool verifyRsaPss(const void* sig, std::uint32_t n, const void* hash, std::uint32_t hashLen, int hashId, int mgfHashId,
                  int saltLength, const RsaKey& key, LogSink& log) {
  ByteBuffer block;
  if (!openSignature(sig, n, key, block, log)) return false;
  // A null digest counts as an invalid signature, since this function has only one result for
  // both.
  if (!hash) return false;
  return RsaPadding::pssVerify(block.getData(), block.getSize(), bytesOf(hash), hashLen, hashId, mgfHashId,
                               saltLength, key.getModulusBits());
}

bool verifyHash(const void* sig, std::uint32_t n, const void* digest, std::uint32_t digestLen, int hashId, int padding,
                int mgfHashId, bool& valid, const RsaKey& key, LogSink& log) {
  valid = false;
  if (padding == RsaScheme::kPss) {
    // A mask hash id of 0 means the same hash as the message.
    const int mgf = mgfHashId ? mgfHashId : hashId;
    CharBuilder oid;
    // An unknown id must be caught here: pssVerify would also refuse it, but as an invalid
    // signature and not as a check that could not run.
    if (!hashAlgToOid(hashId, oid) || !hashAlgToOid(mgf, oid)) {
      log.logError("Invalid PSS hash.");
      return false;
    }
    ByteBuffer block;
    if (!openSignature(sig, n, key, block, log)) return false;
    // A null or wrongly sized digest gives valid = false and still returns true. In the PKCS#1
    // v1.5 branch the same input makes the call itself return false.
    valid = digest && RsaPadding::pssVerify(block.getData(), block.getSize(), bytesOf(digest), digestLen, hashId,
                                            mgf, -1, key.getModulusBits());
    return true;
  }
  if (padding != RsaScheme::kPkcs1v15) {
    log.logError("Invalid RSA padding scheme.");
    return false;
  }
  return verifyPkcs1Digest(sig, n, digest, digestLen, hashId, valid, key, log);
}

bool verifySslSig(const void* sig, std::uint32_t n, const void* data, std::uint32_t dataLen, bool& valid,
                  const RsaKey& key, LogSink& log) {
  valid = false;
  ByteBuffer block;
  if (!openSignature(sig, n, key, block, log)) return false;
  ByteBuffer expected;
  // Null or overlong data cannot match, so valid stays false while the call still reports that the
  // check ran. padType1 makes expected as long as the block, which equalCt relies on.
  if (data && RsaPadding::padType1(bytesOf(data), dataLen, block.getSize(), expected))
    valid = RsaPadding::equalCt(expected.getData(), block.getData(), block.getSize());
  return true;
}

bool verifyHashSsh(const void* sig, std::uint32_t n, const void* hash, std::uint32_t hashLen, bool& ok,
                   const RsaKey& key, LogSink& log) {
  if (!verifyPkcs1Digest(sig, n, hash, hashLen, HashId::kNone, ok, key, log)) return false;
  // A mismatch is logged but still returns true; the caller learns of it through ok.
  if (!ok) log.logError("Hashes do not match.");
  return true;
}

bool unpackCertVerifyAsn(const void* der, std::uint32_t n, ByteBuffer& digest, LogSink& log) {
  digest.clear();
  if (!der || n == 0) {
    log.logError("Null or zero-length input");
    return false;
  }
  std::uint32_t consumed = 0;
  Asn1Node* root = DecodeToAsn(bytesOf(der), n, consumed, log);
  if (!root) {
    log.logError("Failed to decode DigestInfo.");
    return false;
  }
  // consumed must equal n, so bytes after the outer SEQUENCE are refused.
  bool ok = consumed == n && root->isSequence() && !root->primitive() && root->numChildren() == 2;
  // Both children are borrowed from root: they are not released here and may not be used after
  // root->decRef().
  Asn1Node* alg = ok ? root->getChild(0) : nullptr;
  Asn1Node* octets = ok ? root->getChild(1) : nullptr;
  // One child is enough in the algorithm part, so a DigestInfo without the NULL parameter passes
  // too. The OID is not compared with the digest's length; a caller that cares which hash it names
  // must check that itself.
  ok = ok && alg && alg->isSequence() && alg->numChildren() >= 1 && alg->getChild(0)->isOid() && octets &&
       octets->isOctetString() && octets->primitive() && octets->getContentBytes(digest) && !digest.isEmpty();
  // The digest bytes are already in the caller's buffer by now, so the tree can go on both paths.
  root->decRef();
  if (!ok) {
    log.logError(consumed != n ? "DigestInfo has additional data." : "Invalid DigestInfo.");
    digest.clear();
  }
  return ok;
}
