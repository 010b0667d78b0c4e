// Client authentication for SSL 3.0 to TLS 1.2, both sides: the server's
// CertificateRequest as the client reads it, the client's Certificate and
// CertificateVerify, and the server's check of a received CertificateVerify.
// Only RSA keys sign or verify here.
#include <cstring>

#include "toolkit/certstore/cert_chain_impl.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/core/string_table.h"
#include "toolkit/crypto/hasher.h"
#include "toolkit/json/json_object_impl.h"
#include "toolkit/json/log_result_json.h"
#include "toolkit/net/socket_params.h"
#include "toolkit/net/socket_settings.h"
#include "toolkit/net/tls_endpoint.h"
#include "toolkit/pki/certificate.h"
#include "toolkit/pki/distinguished_name.h"
#include "toolkit/pki/ms_certificate.h"
#include "toolkit/pki/x509_cert.h"
#include "toolkit/pubkey/asym_key.h"
#include "toolkit/pubkey/rsa_key.h"
#include "toolkit/pubkey/rsa_ops.h"
#include "toolkit/pubkey/rsa_padding.h"
#include "toolkit/tls/tls.h"
#include "toolkit/tls/tls_handshake_msg.h"

namespace {

void logErr(LogSink* log, const char* text) {
  if (log) log->logError(text);
}

void verboseInfo(LogSink* log, const char* text) {
  if (log && log->verbose()) log->logInfo(text);
}

// Logs which length check failed and returns false, so a parse step can report and leave in one
// return. The number tells the checks apart: 1 is the type list, 22 the two bytes that must follow
// it, 23 the algorithm list, 2 and 3 the length of the CA list, 4 and 5 a single name.
bool tooShort(std::int32_t location, LogSink* log) {
  if (log) log->logDataInt("tooShortLoc", location);
  logErr(log, "CertificateRequest message too short");
  return false;
}

// Null for a type outside this list lets appendNameOrNumber fall back to the number: 64 is
// recorded as "ECDSA Sign", 5 as "5".
const char* certTypeName(std::int32_t type) {
  switch (type) {
    case 1: return "RSA Sign";
    case 2: return "DSS Sign";
    case 3: return "RSA Fixed DH";
    case 4: return "DSS Fixed DH";
    case 64: return "ECDSA Sign";
    default: return nullptr;
  }
}

void appendNameOrNumber(CharBuilder& out, const char* name, std::int32_t value) {
  if (name)
    out.append(name);
  else
    out.appendInt(value);
}

// The value is a byte sent by the peer, so it is range-checked before it indexes the table. A
// value of 4 or more gives null and is then written as a number.
const char* sigAlgName(std::int32_t v) {
  static const char* const names[] = {"anonymous", "rsa", "dsa", "ecdsa"};
  return v >= 0 && v < 4 ? names[v] : nullptr;
}

const char* hashAlgName(std::int32_t v) {
  static const char* const names[] = {"none", "md5", "sha1", "sha224", "sha256", "sha384", "sha512"};
  return v >= 0 && v < 7 ? names[v] : nullptr;
}

// The member of the engine's ".certificateRequest" object in the result JSON.
void recordRequestMember(const CharBuilder& prefix, const char* member, std::int32_t index, const CharBuilder& value,
                         LogSink* log) {
  if (!log) return;
  JsonObjectImpl* json = logResultJson(*log);
  if (!json) return;
  CharBuilder path;
  if (prefix.getSize()) {
    path.appendSb(prefix);
    path.append(".");
  }
  // The index keeps the entries of a list apart. Prefix "a", member "allowedCertTypes" and index 0
  // give "a.certificateRequest.allowedCertTypes[0]"; with an empty prefix the leading "a." is left
  // out.
  path.append("certificateRequest.");
  path.append(member);
  path.append("[");
  path.appendInt(index);
  path.append("]");
  NullLog quiet;
  json->updateString(path.getString(), value.getString(), quiet);
}

// The TLS 1.2 hash byte of a hash id; 0 for one a CertificateVerify never
// carries.
std::int32_t tlsHashByte(std::int32_t hashId) {
  // These are the same numbers that chooseCertVerifyHash matches and svrProcessCertificateVerify
  // maps back, so the three places must stay in step: SHA-384 is 5 in each. A 0 makes
  // sendCertificateVerify fail before it builds the message.
  switch (hashId) {
    case HashId::kSha1: return 2;
    case HashId::kSha256: return 4;
    case HashId::kSha384: return 5;
    case HashId::kSha512: return 6;
    default: return 0;
  }
}

void logOutgoing(const ByteBuffer& message, LogSink* log) {
  // The SHA-1 below serves the log alone, so the early return also saves hashing the message when
  // the log is not verbose.
  if (!log || !log->verbose()) return;
  log->logDataHex("handshakeHashData_out", message.getData(), message.getSize());
  log->logDataUint("hashedDataLen", message.getSize());
  ByteBuffer sha1;
  Hasher::hashBytes(message.getData(), message.getSize(), HashId::kSha1, sha1);
  log->logDataHex("handshakeDataSha1", sha1.getData(), sha1.getSize());
}

}  // namespace

std::int32_t TlsCertificateRequest::chooseCertVerifyHash(bool forceSha1) const {
  // A forced SHA-1 is returned without looking at the server's list. sendCertificateVerify forces
  // it when it has a Windows certificate instead of a key in DER form.
  if (forceSha1) return HashId::kSha1;
  // The strongest common hash first; MD5 is never chosen, whatever the
  // server lists.
  static const std::int32_t order[][2] = {
      {4, HashId::kSha256}, {5, HashId::kSha384}, {6, HashId::kSha512}, {2, HashId::kSha1}};
  // The outer loop runs over the table, so its order decides and not the server's. If the server
  // lists SHA-384 with RSA first and SHA-256 with RSA second, SHA-256 is returned. Pairs with a
  // signature byte other than 1 (RSA) are passed over, because the client signs with RSA.
  for (const auto& want : order)
    for (std::int32_t i = 0; i < numSigAlgs && i < kMaxSigAlgs; ++i)
      if (sigAlgs[i] == 1 && hashAlgs[i] == want[0]) return want[1];
  // No common algorithm; calcCertVerify turns this 0 into a failure.
  return 0;
}

bool Tls::processCertificateRequest(const std::uint8_t* body, std::uint32_t length, LogSink* log) {
  LogContextGuard ctx(log, "processCertificateRequest");
  LockGuard lock(this);
  // Three bytes are the shortest form, a type count of 0 and the two length bytes of an empty CA
  // list. The check also makes the read of the count byte below valid.
  if (!body || length < 3) {
    logErr(log, "Invalid CertificateRequest message");
    return false;
  }
  TlsCertificateRequest* req = TlsCertificateRequest::create();
  if (!req) return false;
  // Frees the message on every early return. It holds a reference to the pointer, not a copy, so
  // setting req to null at the end takes the message out of its reach.
  struct Release {
    TlsCertificateRequest*& p;
    ~Release() { releaseMsg(p); }
  } release{req};
  const bool verbose = log && log->verbose();
  std::uint32_t pos = 0;
  const std::uint32_t numTypes = body[pos++];
  for (std::uint32_t i = 0; i < numTypes; ++i) {
    // Checked before the byte is read, so pos can reach length but not pass it. The unsigned
    // subtractions length - pos further down rely on that; they would wrap to a huge value
    // otherwise.
    if (pos >= length) return tooShort(1, log);
    const std::int32_t type = body[pos++];
    // Types past the array's limit are still logged and recorded in the JSON, but not kept in the
    // message.
    if (req->numCertTypes < TlsCertificateRequest::kMaxCertTypes) req->certTypes[req->numCertTypes++] = type;
    if (verbose) log->logDataInt("certType", type);
    CharBuilder value;
    appendNameOrNumber(value, certTypeName(type), type);
    recordRequestMember(resultPrefix, "allowedCertTypes", static_cast<std::int32_t>(i), value, log);
  }
  if (length - pos < 2) return tooShort(22, log);
  // Only TLS 1.2 puts an algorithm list here; in the older versions the CA list follows the types
  // directly. The negotiated version must therefore be set before this message is parsed.
  if (negotiatedMajor == 3 && negotiatedMinor == 3) {
    const std::uint32_t n = (std::uint32_t(body[pos]) << 8) | body[pos + 1];
    pos += 2;
    // Equality is refused too, because the CA list's two length bytes still have to follow. With
    // 10 bytes left, n = 8 leaves exactly those two, while n = 10 fails here and n = 9 fails at
    // the next check.
    if (n >= length - pos) return tooShort(23, log);
    // Pairs past the 32 kept are ignored: the choice is among the first.
    for (std::uint32_t i = 0; i < n / 2; ++i) {
      // The hash byte comes first on the wire, but the recorded text names the signature first:
      // bytes 04 01 become "rsa,sha256", and 08 04, unknown to both tables, becomes "4,8".
      const std::int32_t hash = body[pos + 2 * i];
      const std::int32_t sig = body[pos + 2 * i + 1];
      if (req->numSigAlgs < TlsCertificateRequest::kMaxSigAlgs) {
        req->hashAlgs[req->numSigAlgs] = hash;
        req->sigAlgs[req->numSigAlgs] = sig;
        ++req->numSigAlgs;
      }
      if (verbose) {
        LogContextGuard pair(log, "signatureAndHashAlgorithm");
        log->logDataInt("hashAlg", hash);
        log->logDataInt("sigAlg", sig);
      }
      CharBuilder value;
      appendNameOrNumber(value, sigAlgName(sig), sig);
      value.append(",");
      appendNameOrNumber(value, hashAlgName(hash), hash);
      recordRequestMember(resultPrefix, "serverSupportedSigAlgs", static_cast<std::int32_t>(i), value, log);
    }
    // Moves by n and not by the pairs read, so an odd last byte is skipped: n = 5 yields two pairs
    // and still advances five bytes.
    pos += n;
  }
  if (length - pos < 2) return tooShort(2, log);
  const std::uint32_t total = (std::uint32_t(body[pos]) << 8) | body[pos + 1];
  pos += 2;
  // The CA list has to fill the rest of the message exactly, so a shorter total is refused as well
  // as a longer one. The result of tooShort is not returned at once so that both lengths can still
  // be logged.
  if (total != length - pos) {
    tooShort(3, log);
    if (log) {
      log->logDataUint("totalLen", total);
      log->logDataUint("msgLen", length);
    }
    return false;
  }
  NullLog quiet;
  LogSink& sink = log ? *log : quiet;
  std::int32_t index = 0;
  // Since the total matched, the end of the message is also the end of the list. A total of 0
  // skips the loop, and the request is queued without names.
  while (pos < length) {
    if (length - pos < 2) return tooShort(4, log);
    const std::uint32_t n = (std::uint32_t(body[pos]) << 8) | body[pos + 1];
    pos += 2;
    if (n > length - pos) return tooShort(5, log);
    ByteBuffer der;
    der.append(body + pos, n);
    pos += n;
    DistinguishedName dn;
    MultiString text;
    // One name that does not parse rejects the whole request. The names that do parse are what
    // getAcceptableCaDn later hands out on the client side.
    if (!dn.loadDer(der, sink) || !dn.toDnString(text, sink)) {
      logErr(log, "Invalid DistinguishedName DER");
      return false;
    }
    CharBuilder value;
    value.append(text.getUtf8());
    req->acceptableCaNames.append(true, value);
    if (verbose) log->logData("DistinguishedName", value.getString());
    recordRequestMember(resultPrefix, "acceptableCertAuthDNs", index++, value, log);
  }
  if (log) {
    log->logDataInt("NumDistinguishedNames", index);
    log->logInfo("CertificateRequest message is OK.");
    log->logInfo("Queueing CertificateRequest message.");
  }
  // The queue takes over the message on success, and req is then cleared so that the guard does
  // not free it. If the append fails, req is still set and the guard releases it.
  if (!handshakeQueue.append(req)) return false;
  req = nullptr;
  return true;
}

// Appends a complete Certificate message to out, handshake header included. A null chain is valid
// and gives the empty message with which a client answers a request when it has no certificate:
// the type byte, then 00 00 03 00 00 00.
void Tls::buildCertificatesMessage(SharedCertChain* chain, ByteBuffer& out, LogSink* log) {
  NullLog quiet;
  LogSink& sink = log ? *log : quiet;
  const bool verbose = log && log->verbose();
  if (verbose) {
    if (chain)
      chain->logCerts(*log);
    else
      log->logInfo("The client cert chain is NULL.");
  }
  const std::int32_t n = chain ? chain->numCerts() : 0;
  if (log) log->logDataInt("numCerts", n);
  ByteBuffer list;
  for (std::int32_t i = 0; i < n; ++i) {
    ByteBuffer der;
    // A certificate that cannot be read, is empty or does not fit a 24-bit length is left out, and
    // the message is built from the others.
    if (!chain->getCertBinary(i, der, sink) || der.getSize() == 0 || der.getSize() > 0xFFFFFF) continue;
    // Lengths here are 24-bit big-endian: the high byte first, then the low 16 bits, which the
    // cast cuts out. 70000 is 0x011170 and is written as 01 11 70.
    list.appendByte(static_cast<std::uint8_t>(der.getSize() >> 16));
    list.appendUInt16BE(static_cast<std::uint16_t>(der.getSize()));
    list.appendBuffer(der);
  }
  // The three extra bytes are the list's own length field. One certificate of 1000 bytes gives a
  // list of 1003, a body of 1006 and, with the four header bytes, a message of 1010.
  const std::uint32_t bodyLength = list.getSize() + 3;
  if (verbose) log->logDataUint("CertificateSize", bodyLength);
  out.appendByte(TlsHandshakeType::kCertificate);
  out.appendByte(static_cast<std::uint8_t>(bodyLength >> 16));
  out.appendUInt16BE(static_cast<std::uint16_t>(bodyLength));
  out.appendByte(static_cast<std::uint8_t>(list.getSize() >> 16));
  out.appendUInt16BE(static_cast<std::uint16_t>(list.getSize()));
  out.appendBuffer(list);
}

bool Tls::sendClientCertificates(TlsEndpoint& endpoint, std::uint32_t idleTimeoutMs, SocketParams& params,
                                 LogSink* log) {
  LogContextGuard ctx(log, "sendClientCertificates");
  LockGuard lock(this);
  ByteBuffer message;
  buildCertificatesMessage(clientCertChain, message, log);
  logOutgoing(message, log);
  // The message must be in the transcript before CertificateVerify and Finished are computed, as
  // both cover it.
  addToTranscript(message, log);
  return sendHandshakeMessages(message, negotiatedMajor, negotiatedMinor, endpoint, idleTimeoutMs, params, log);
}

bool Tls::calcCertVerify(bool choose, bool forceSha1, std::uint8_t* hash, std::uint32_t* hashLength,
                         std::int32_t* hashId, LogSink* log) {
  LockGuard lock(this);
  // A signing client covers the whole transcript, since its CertificateVerify is not in it yet. A
  // checking server must stop where the client stopped, so it takes the stored mark instead. A
  // mark of 0, or one past the end, means there is nothing valid to hash.
  const std::uint32_t l = choose ? transcript.getSize() : static_cast<std::uint32_t>(transcriptMarkCertVerify);
  if (l == 0 || l > transcript.getSize()) {
    logErr(log, "No handshake data for CertificateVerify hash.");
    return false;
  }
  const std::uint8_t* data = transcript.getData();
  ByteBuffer digest;
  if (negotiatedMinor == 3) {
    verboseInfo(log, "Calculating cert verify MAC for TLS 1.2");
    // For TLS 1.2, hashId is an output when choose is set and an input otherwise: the client picks
    // the hash here, while the server passes the one named in the received message.
    if (choose) {
      if (!certificateRequest) {
        logErr(log, "Cannot choose signature and hash algorithm; no server cert request message.");
        return false;
      }
      *hashId = certificateRequest->chooseCertVerifyHash(forceSha1);
      if (*hashId == 0) {
        logErr(log,
               "Failed to choose signature and hash algorithm for client cert verify -- no supported algorithms "
               "available.");
        return false;
      }
    }
    if (*hashId != HashId::kSha1 && *hashId != HashId::kSha256 && *hashId != HashId::kSha384 &&
        *hashId != HashId::kSha512) {
      logErr(log, "Unsupported hash algorithm chosen");
      return false;
    }
    if (!Hasher::hashBytes(data, l, *hashId, digest)) return false;
  } else if (negotiatedMinor == 1 || negotiatedMinor == 2) {
    verboseInfo(log, "Calculating cert verify MAC for TLS 1.0/1.1");
    // Both digests go into one buffer, MD5 first, giving 16 + 20 = 36 bytes. The protocol fixes
    // that order, and signer and verifier must agree on it.
    if (!Hasher::hashBytes(data, l, HashId::kMd5, digest) || !Hasher::hashBytes(data, l, HashId::kSha1, digest))
      return false;
    *hashId = HashId::kSslShaMd5;
  } else if (negotiatedMinor == 0) {
    verboseInfo(log, "Calculating cert verify MAC for SSL v3.0");
    // SSL 3.0 mixes the master secret into this hash, so computeMasterSecret has to run before
    // CertificateVerify is built. The later versions do not need it at this point.
    if (masterSecret.getSize() != 48) {
      logErr(log, "No master secret for the SSL 3.0 CertificateVerify.");
      return false;
    }
    const struct {
      int id;
      std::uint32_t padLength;
    } parts[] = {{HashId::kMd5, 48}, {HashId::kSha1, 40}};
    // Each pass computes H(master + 0x5C pad + H(transcript + master + 0x36 pad)), with the pad
    // length SSL 3.0 gives that hash. The MD5 pass comes first, so digest ends up in the same
    // 36-byte layout as in TLS 1.0.
    for (const auto& part : parts) {
      ByteBuffer inner;
      inner.append(data, l);
      inner.appendBuffer(masterSecret);
      inner.appendFill(0x36, part.padLength);
      ByteBuffer innerHash;
      if (!Hasher::hashBytes(inner.getData(), inner.getSize(), part.id, innerHash)) return false;
      ByteBuffer outer;
      outer.setSecure(true);
      outer.appendBuffer(masterSecret);
      outer.appendFill(0x5C, part.padLength);
      outer.appendBuffer(innerHash);
      if (!Hasher::hashBytes(outer.getData(), outer.getSize(), part.id, digest)) return false;
    }
    *hashId = HashId::kSslShaMd5;
  } else {
    logErr(log, "Unsupported version for CertificateVerify.");
    return false;
  }
  // Callers in this class pass a 64-byte array, which is exactly the size of SHA-512, the longest
  // digest produced here.
  if (digest.getSize() > 64) return false;
  std::memcpy(hash, digest.getData(), digest.getSize());
  *hashLength = digest.getSize();
  return true;
}

bool Tls::sendCertificateVerify(const ByteBuffer& privateKeyDer, Certificate* cert, TlsEndpoint& endpoint,
                                std::uint32_t idleTimeoutMs, SocketParams& params, LogSink* log) {
  LogContextGuard ctx(log, "sendCertificateVerify");
  LockGuard lock(this);
  NullLog quiet;
  LogSink& sink = log ? *log : quiet;
  if (log) log->logInfo("Sending ClientCertVerify message...");
  if (privateKeyDer.getSize() == 0 && !cert) {
    logErr(log, "No private key was provided for the client certificate.");
    return false;
  }
  if (!serverHello) {
    logErr(log, "No ServerHello available for sending ClientCertVerify");
    return false;
  }
  // An empty DER key selects signing through Windows; the check above then guarantees that cert is
  // not null. It is also passed on as forceSha1.
  const bool windowsKey = privateKeyDer.getSize() == 0;
  std::uint8_t hash[64];
  std::uint32_t hashLength = 0;
  std::int32_t hashId = HashId::kSha1;
  // Must come before this message is added to the transcript, because the signature covers what
  // precedes CertificateVerify and not the message itself.
  if (!calcCertVerify(true, windowsKey, hash, &hashLength, &hashId, log)) {
    logErr(log, "Failed to calculate the cert verify hash.");
    return false;
  }
  if (log) {
    log->logDataInt("certVerifyHashAlg", hashId);
    log->logDataUint("privateKeySize", privateKeyDer.getSize());
  }
  const bool tls12 = negotiatedMinor == 3;
  ByteBuffer signature;
  if (!windowsKey) {
    AsymKey key;
    RsaKey* rsa = key.loadAnyDer(privateKeyDer, sink) ? key.getRsaKey() : nullptr;
    // Two conditions in one: the key must be RSA, and it must hold the private half, since a
    // public key in DER form could load as well.
    if (!rsa || !key.isPrivateKey()) {
      logErr(log, "Invalid RSA DER private key.");
      return false;
    }
    if (!ensureTlsSettings()) {
      logErr(log, "TLS options failure.");
      return false;
    }
    // Measures the client's own key against the minimum in the settings copy, which
    // clientHandshake fills from the caller's settings, before anything is signed with it.
    if (!settingsCopy->checkMinRsaKeySize(rsa->getModulusBits(), log)) {
      logErr(log, "RSA key size verification failure.");
      return false;
    }
    bool signedOk = false;
    // TLS 1.2 signs a DigestInfo, which names the hash next to the digest; for SHA-256 that is 19
    // + 32 = 51 bytes. The older versions sign the bare 36 bytes of MD5 and SHA-1.
    if (tls12) {
      ByteBuffer info;
      signedOk = RsaPadding::digestInfo(hashId, hash, hashLength, info, sink) &&
                 signSslSig(info.getData(), info.getSize(), *rsa, signature, sink);
    } else {
      signedOk = signSslSig(hash, hashLength, *rsa, signature, sink);
    }
    if (!signedOk) {
      logErr(log, "Failed to RSA sign.");
      return false;
    }
  } else if (tls12) {
    // CNG pads the digest into its DigestInfo itself, from the hash id.
    ByteBuffer spki;
    // This size stands when the certificate's public key cannot be read or loaded. Both cases are
    // logged, and the signing is still tried.
    std::int32_t keyBits = 2048;
    X509Cert* x509 = cert->x509();
    if (!x509 || !x509->x509_getPublicKey(spki, sink)) {
      logErr(log, "Unable to get certificate's public key DER.");
    } else {
      AsymKey pub;
      if (!pub.loadAnyDer(spki, sink))
        logErr(log, "Unable to load public key DER.");
      else
        keyBits = pub.getBitLength();
    }
    if (log) log->logData("key_is_rsa", "true");
    if (!msCngSignWithCert(*cert, true, false, hashId, keyBits, hash, hashLength, signature, sink)) {
      logErr(log, "Failed to RSA sign via MS CNG API.");
      return false;
    }
    if (log) log->logInfo("Signed CertificateVerify using MS CNG.");
  } else if (!msCalcSslCertVerify(*cert, hash, hashLength, HashId::kSslShaMd5, signature, sink)) {
    logErr(log, "Failed to RSA sign via MS Crypto API.");
    return false;
  }
  if (log) log->logDataUint("signatureSize", signature.getSize());
  ByteBuffer body;
  if (tls12) {
    const std::int32_t hashByte = tlsHashByte(hashId);
    if (hashByte == 0) {
      if (log) log->logDataInt("invalidHashAlg", hashId);
      return false;
    }
    // The TLS 1.2 body starts with the hash byte and then 1 for RSA. Older versions have no such
    // pair and start with the signature length.
    body.appendByte(static_cast<std::uint8_t>(hashByte));
    body.appendByte(1);
  }
  body.appendUInt16BE(static_cast<std::uint16_t>(signature.getSize()));
  body.appendBuffer(signature);
  ByteBuffer message;
  message.appendByte(TlsHandshakeType::kCertificateVerify);
  // The length field has 24 bits, and its high byte is fixed at 0 because the body fits in 16.
  // With a 2048-bit key under TLS 1.2 the body is 2 + 2 + 256 = 260 bytes, written as 00 01 04.
  message.appendByte(0);
  message.appendUInt16BE(static_cast<std::uint16_t>(body.getSize()));
  message.appendBuffer(body);
  logOutgoing(message, log);
  addToTranscript(message, log);
  return sendHandshakeMessages(message, negotiatedMajor, negotiatedMinor, endpoint, idleTimeoutMs, params, log);
}

bool Tls::processCertificateVerify(const std::uint8_t* body, std::uint32_t length, LogSink* log) {
  LogContextGuard ctx(log, "processCertificateVerify");
  LockGuard lock(this);
  if (!body || length == 0) {
    logErr(log, "Zero-length CertificateVerify message");
    return false;
  }
  TlsCertificateVerify* cv = TlsCertificateVerify::create();
  if (!cv) return false;
  std::uint32_t pos = 0;
  // From TLS 1.2 on, two algorithm bytes precede the signature length. They are just stored here;
  // the handshake step that dequeues the message judges them.
  const bool withAlgorithm = negotiatedMinor == 3 || negotiatedMinor == 4;
  if (withAlgorithm) {
    if (length < 4) {
      releaseMsg(cv);
      logErr(log, "Certificate verify message too short (a)");
      return false;
    }
    cv->algByte1 = body[0];
    cv->algByte2 = body[1];
    pos = 2;
  } else if (length < 2) {
    releaseMsg(cv);
    logErr(log, "Invalid signature length -- does not match message length + 2.");
    return false;
  }
  const std::uint32_t n = (std::uint32_t(body[pos]) << 8) | body[pos + 1];
  pos += 2;
  if (log && log->verbose()) {
    log->logDataInt("certVerifyHashAlg", cv->algByte1);
    log->logDataInt("certVerifySigAlg", cv->algByte2);
    log->logDataUint("signatureLen", n);
  }
  // The signature must end exactly where the message ends. In a TLS 1.2 message of 260 bytes pos
  // is 4 here, so n has to be 256.
  if (n != length - pos) {
    releaseMsg(cv);
    logErr(log, withAlgorithm ? "Invalid certificate verify signature length."
                              : "Invalid signature length -- does not match message length + 2.");
    return false;
  }
  cv->signature.append(body + pos, n);
  verboseInfo(log, "Queueing CertificateVerify message.");
  if (!handshakeQueue.append(cv)) {
    releaseMsg(cv);
    return false;
  }
  return true;
}

bool Tls::svrProcessCertificateVerify(TlsEndpoint& endpoint, SocketParams& params, LogSink* log) {
  LogContextGuard ctx(log, "svrProcessCertificateVerify");
  LockGuard lock(this);
  NullLog quiet;
  LogSink& sink = log ? *log : quiet;
  // Gives the failure paths one form: a null text logs nothing, an alert of 0 sends nothing, and
  // the result is false so that it can be returned directly.
  const auto fail = [&](const char* text, std::int32_t alert) {
    if (text) logErr(log, text);
    if (alert) sendFatalAlert(params, alert, endpoint, log);
    return false;
  };
  TlsCertificateVerify* cv = dequeueCertificateVerify(log);
  if (!cv) return fail("Expected CertifificateVerify, but did not receive it..", TlsAlertCode::kUnexpectedMessage);
  struct Release {
    TlsCertificateVerify*& p;
    ~Release() { releaseMsg(p); }
  } release{cv};
  // Below TLS 1.2 the message names no hash, and the MD5 and SHA-1 pair is implied. For TLS 1.2
  // the switch replaces this value before calcCertVerify reads it.
  std::int32_t hashId = HashId::kSslShaMd5;
  if (negotiatedMajor == 3 && negotiatedMinor == 3) {
    // MD5 is refused: a client that offers it gets no weaker check.
    switch (cv->algByte1) {
      case 2: hashId = HashId::kSha1; break;
      case 4: hashId = HashId::kSha256; break;
      case 5: hashId = HashId::kSha384; break;
      case 6: hashId = HashId::kSha512; break;
      default:
        if (log) log->logDataInt("unsupportedHashAlg", cv->algByte1);
        return fail(nullptr, TlsAlertCode::kUnexpectedMessage);
    }
  }
  std::uint8_t hash[64];
  std::uint32_t hashLength = 0;
  if (!calcCertVerify(false, false, hash, &hashLength, &hashId, log))
    return fail("Failed to calculate the certificate verify message.", TlsAlertCode::kUnexpectedMessage);
  if (!clientCerts)
    return fail("Unable to check CertificateVerify message: did not receive client certificate.",
                TlsAlertCode::kUnexpectedMessage);
  if (log) log->logDataInt("numClientCerts", clientCerts->numCerts());
  // The first certificate is the client's own, and the signature has to match its public key. The
  // rest of the chain plays no part in this check.
  X509Cert* first = clientCerts->certAt(0, log);
  if (!first) return fail("Unable to check CertificateVerify message: no client certificate.", 46);
  ByteBuffer spki;
  if (!first->x509_getPublicKey(spki, sink)) return fail("Failed to get public key from client certificate.", 46);
  AsymKey key;
  if (!key.loadAnyDer(spki, sink)) return fail("Invalid public key DER.", 0);
  RsaKey* rsa = key.getRsaKey();
  if (!rsa) return fail("Non-RSA keys not supported.", 46);
  if (!ensureTlsSettings()) return false;
  if (!settingsCopy->checkMinRsaKeySize(rsa->getModulusBits(), log))
    return fail(nullptr, TlsAlertCode::kInsufficientSecurity);
  const ByteBuffer& sig = cv->signature;
  if (log) log->logDataUint("sigLen", sig.getSize());
  // Two results have to be looked at: a false return means the signature could not be processed,
  // while valid tells whether it matched the hash. Success needs both.
  bool valid = false;
  if (negotiatedMinor == 3) {
    // The opened block must be the DigestInfo of the announced hash
    // itself, not merely carry an equal digest.
    if (!verifyHash(sig.getData(), sig.getSize(), hash, hashLength, hashId, RsaScheme::kPkcs1v15, 0, valid, *rsa,
                    sink)) {
      logErr(log, "Failed to unsign CertificateVerify signature.");
      return fail("It is likely the wrong certificate, and thus the wrong public key was used to unsign/verify this "
                  "signature.",
                  TlsAlertCode::kBadCertificate);
    }
  } else if (!verifySslSig(sig.getData(), sig.getSize(), hash, hashLength, valid, *rsa, sink)) {
    return fail("Failed to decode CertificateVerify signature.", TlsAlertCode::kBadCertificate);
  }
  if (!valid) return fail("CertificateVerify signature is invalid.", TlsAlertCode::kBadCertificate);
  if (log) log->logInfo("CertificateVerify signature is valid.");
  return true;
}

bool Tls::getAcceptableCaDn(std::int32_t index, CharBuilder& out) {
  LockGuard lock(this);
  // A server reads the engine's own list, a client the list of the request it received. A client
  // without a request falls back to the engine's list, which may be absent, hence the null check.
  StringTable* names = nullptr;
  if (actingAsServer || !certificateRequest)
    names = acceptableCaNames.get();
  else
    names = &certificateRequest->acceptableCaNames;
  // A refused index leaves out as it was; it is cleared only once the index is known to be in
  // range.
  if (!names || index < 0 || index >= names->size()) return false;
  out.clear();
  return names->get(index, out);
}
