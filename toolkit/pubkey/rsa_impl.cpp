/*
 * Signs data with an RSA key copied from a private-key object. ImportPrivateKeyObj has to succeed
 * before hashAndSign can work; the latter hashes the data and passes the digest on for padding and
 * signing, with the padding scheme and byte order taken from the object's settings.
 */
#include "toolkit/pubkey/rsa_impl.h"

#include <new>

#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/critical_section.h"
#include "toolkit/core/impl_public_call.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/crypto/hasher.h"
#include "toolkit/pubkey/asym_key.h"
#include "toolkit/pubkey/private_key_impl.h"
#include "toolkit/pubkey/rsa_ops.h"

RsaImpl* RsaImpl::create() { return new (std::nothrow) RsaImpl(); }

RsaImpl::~RsaImpl() { m_key.clear(); }

bool RsaImpl::ImportPrivateKeyObj(PrivateKeyImpl* key) {
  ImplPublicCall call(*this, "ImportPrivateKeyObj");
  LogSink& log = call.log();
  // The tag is tested before the first call through the pointer.
  if (!ImplBase::hasValidTag(key)) {
    log.logError("Invalid Vexmoor object arg.");
    return call.result(false);
  }
  // The key passes through a local object, so a failed copy or a DSA or EC key leaves the current
  // m_key untouched.
  AsymKey copy;
  if (!key->copyKeyTo(copy, log)) return call.result(false);
  if (!copy.isRsa()) {
    log.logError("Not an RSA key.");
    return call.result(false);
  }
  return call.result(m_key.copyFrom(*copy.getRsaKey()));
}

bool RsaImpl::hashAndSign(const char* hashName, const ByteBuffer& data, ByteBuffer& out, LogSink& log) {
  LockGuard lock(this);
  LogContextGuard context(&log, "hashAndSign");
  out.clear();
  if (!m_key.isPrivate()) {
    log.logError("No signature key.");
    return false;
  }
  const int hashId = Hasher::idFromName(hashName);
  if (hashId == HashId::kNone) {
    log.logError("Unsupported hash algorithm.");
    log.logData("hashAlg", hashName ? hashName : "");
    return false;
  }
  // The buffer fits the longest digest; outputLength gives the part in use, 32 bytes for sha256.
  std::uint8_t digest[Hasher::kMaxOutputLength];
  Hasher::hashToBuffer(data.getData(), data.getSize(), hashId, digest);
  return padAndSignHash(digest, Hasher::outputLength(hashId), m_pss ? RsaScheme::kPss : RsaScheme::kPkcs1v15, hashId,
                        -1, m_key, 1, m_littleEndian, out, log);
}
