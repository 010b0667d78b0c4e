#include "toolkit/httpapi/timestamp_messages.h"

#include <cstring>

#include "toolkit/certstore/cert_impl.h"
#include "toolkit/certstore/sys_certs_holder.h"
#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/crypto/hasher.h"
#include "toolkit/crypto/r250.h"
#include "toolkit/httpapi/asn1_tree.h"
#include "toolkit/httpapi/http_impl.h"
#include "toolkit/pki/cms_options.h"
#include "toolkit/pki/pkcs7.h"
#include "toolkit/pki/pkcs7_create.h"

namespace {

constexpr std::uint32_t kMaxLoggedReply = 50000;
constexpr std::uint32_t kNonceBytes = 12;

struct NodeHold {
  explicit NodeHold(Asn1Node* n) : node(n) {}
  NodeHold(const NodeHold&) = delete;
  NodeHold& operator=(const NodeHold&) = delete;
  ~NodeHold() {
    if (node) node->decRef();
  }
  Asn1Node* node;
};

// The OIDs a TimeStampReq may name.
bool timestampHashOid(int id, CharBuilder& out) {
  switch (id) {
    case HashId::kSha1:
    case HashId::kSha256:
    case HashId::kSha384:
    case HashId::kSha512:
    case HashId::kMd5:
    case HashId::kMd2:
    case HashId::kGost:
      return hashAlgToOid(id, out);
    default:
      out.clear();
      return false;
  }
}

bool isBlank(unsigned char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The request's messageImprint and whether it carries a nonce; false when
// the request is not a TimeStampReq we can read.
bool requestImprint(const ByteBuffer& request, int& hashId, ByteBuffer& imprint, bool& hasNonce, LogSink& log) {
  std::uint32_t used = 0;
  NullLog quiet;
  NodeHold req(DecodeToAsn(request.getData(), request.getSize(), used, quiet));
  Asn1Node* mi = req.node && req.node->isSequence() ? req.node->getChild(1) : nullptr;
  Asn1Node* alg = mi && mi->isSequence() && mi->getChild(0) ? mi->getChild(0)->getChild(0) : nullptr;
  CharBuilder oid;
  if (!alg || !alg->getOidString(oid) || !mi->getChild(1) || !mi->getChild(1)->getContentBytes(imprint)) {
    log.logError("The timestamp request cannot be read.");
    return false;
  }
  hashId = Hasher::idFromOid(oid);
  hasNonce = false;
  for (std::int32_t i = 2; i < req.node->numChildren(); ++i) {
    Asn1Node* c = req.node->getChild(i);
    if (c && c->tagClass() == 0 && c->isInteger()) hasNonce = true;
  }
  return true;
}

}  // namespace

bool createTimestampRequest(const char* hashAlg, const char* hashVal64, const char* policyOid, bool addNonce,
                            bool reqTsaCert, ByteBuffer& out, LogSink& log) {
  LogContextGuard ctx(&log, "createTimestampRequest");
  out.clear();
  hashAlg = hashAlg ? hashAlg : "";
  hashVal64 = hashVal64 ? hashVal64 : "";
  log.logData("hashAlg", hashAlg);
  log.logData("hashVal64", hashVal64);
  log.logData("policyOid", policyOid ? policyOid : "");
  log.logDataBool("addNonce", addNonce);
  log.logDataBool("reqTsaCert", reqTsaCert);

  CharBuilder oid;
  if (!timestampHashOid(Hasher::idFromName(hashAlg), oid)) {
    log.logError("Unsupported timestamp hash algorithm.");
    return false;
  }
  CharBuilder policy(policyOid ? policyOid : "");
  while (policy.getSize() && isBlank(static_cast<unsigned char>(policy.getString()[policy.getSize() - 1])))
    policy.shorten(1);
  const char* policyStart = policy.getString();
  while (isBlank(static_cast<unsigned char>(*policyStart))) ++policyStart;
  ByteBuffer hash;
  hash.appendEncoded(hashVal64, "base64");

  NodeHold req(asn1SequenceOf({Asn1Node::newInteger(1),
                           asn1SequenceOf({asn1SequenceOf({Asn1Node::newOid(oid.getString()), Asn1Node::newNull()}),
                                       Asn1Node::newOctetString(hash.getData(), hash.getSize())})}));
  bool ok = req.node != nullptr;
  if (ok && *policyStart) ok = asn1Append(req.node, Asn1Node::newOid(policyStart));
  if (ok && addNonce) {
    ByteBuffer nonce;
    ok = R250::genRandomBytes(kNonceBytes, nonce, log);
    if (ok) {
      // A positive number: the top bit cleared, leading zero octets dropped
      // so the INTEGER stays minimal.
      nonce.getData()[0] &= 0x7F;
      std::uint32_t skip = 0;
      while (skip + 1 < nonce.getSize() && nonce.getData()[skip] == 0) ++skip;
      ok = asn1Append(req.node, Asn1Node::newUnsignedInteger(nonce.getData() + skip, nonce.getSize() - skip));
    }
  }
  if (ok) ok = asn1Append(req.node, Asn1Node::newBoolean(reqTsaCert));
  return ok && req.node->encodeDer(out, false, log);
}

std::int32_t readTimestampResp(const ByteBuffer& reply, ByteBuffer& tokenOut, LogSink& log) {
  tokenOut.clear();
  std::uint32_t used = 0;
  NodeHold top(DecodeToAsn(reply.getData(), reply.getSize(), used, log));
  if (!top.node) {
    log.logError("Failed to ASN.1 decode timestamp reply.");
    return -1;
  }
  Asn1Node* info = top.node->isSequence() ? top.node->getChild(0) : nullptr;
  Asn1Node* statusInt = info && info->isSequence() ? info->getChild(0) : nullptr;
  std::int32_t status = 0;
  if (!statusInt || statusInt->tagClass() != 0 || !statusInt->isInteger() || !statusInt->getInt32(status)) {
    log.logError("Unexpected ASN.1");
    return -1;
  }
  log.logDataInt("PKI_status", status);
  if (status != 0 && status != 1) return status;
  Asn1Node* token = top.node->getChild(1);
  if (!token) {
    log.logError("Unexpected ASN.1 (2)");
    return -1;
  }
  if (!token->encodeDer(tokenOut, false, log)) {
    log.logError("Failed to encode timestamp token to DER.");
    return -1;
  }
  return status;
}

std::int32_t verifyTimestampReply(const ByteBuffer& reply, CertImpl* tsaCert, SysCertsHolder& holder,
                                  const ByteBuffer* request, ByteBuffer& tokenOut, LogSink& log) {
  LogContextGuard ctx(&log, "verifyTimestampReply");
  tokenOut.clear();
  if (tsaCert) {
    MultiString serial;
    tsaCert->SerialNumber(serial);
    if (!serial.isEmpty()) holder.mergeFrom(*tsaCert, log);
  }
  SysCerts* sysCerts = holder.getSysCerts();
  if (!sysCerts) {
    log.logError("No system certs for verification.");
    return -1;
  }
  log.logDataUint("szReply", reply.getSize());
  if (log.verbose() && reply.getSize() < kMaxLoggedReply)
    log.logDataBase64("tspReply", reply.getData(), reply.getSize());
  const std::int32_t status = readTimestampResp(reply, tokenOut, log);
  if (status != 0 && status != 1) return status;

  Pkcs7 pkcs7;
  bool systemCrypto = false;
  if (!pkcs7.loadPkcs7Der(tokenOut, nullptr, 0, systemCrypto, sysCerts, log)) {
    log.logError("Failed to load timestamp DER.");
    return -1;
  }
  CmsOptions options;
  ByteBuffer tstInfo;
  if (!pkcs7.verifyOpaqueSignature(tstInfo, options, *sysCerts, log)) {
    log.logError("Timestamp token verification failed.");
    return -2;
  }
  log.logDataBase64("timestampTokenOriginalData", tstInfo.getData(), tstInfo.getSize());
  if (request) {
    int hashId = 0;
    ByteBuffer imprint;
    bool hasNonce = false;
    if (!requestImprint(*request, hashId, imprint, hasNonce, log)) return -1;
    if (!timestampTokenMatches(tokenOut, *request, hashId, imprint, hasNonce, log)) {
      log.logError("The timestamp token does not answer the request (message imprint or nonce differ).");
      return -1;
    }
  }
  log.logInfo("Timestamp token signature is valid.");
  return status;
}

bool HttpImpl::CreateTimestampRequest(MultiString& hashAlg, MultiString& hashVal64, MultiString& policyOid,
                                      bool addNonce, bool reqTsaCert, ByteBuffer& out) {
  LockGuard lock(static_cast<ImplBase*>(this));
  enterMethod("CreateTimestampRequest");
  const bool ok = createTimestampRequest(hashAlg.getUtf8(), hashVal64.getUtf8(), policyOid.getUtf8(), addNonce,
                                         reqTsaCert, out, getLog());
  lastTimestampRequest.clear();
  if (ok) lastTimestampRequest.append(out.getData(), out.getSize());
  logSuccess(ok);
  setLastMethodSuccess(ok);
  getLog().leaveContext();
  return ok;
}

std::int32_t HttpImpl::VerifyTimestampReply(const ByteBuffer& reply, CertImpl* tsaCert) {
  LockGuard lock(static_cast<ImplBase*>(this));
  enterMethod("VerifyTimestampReply");
  LogSink& log = getLog();
  ByteBuffer token;
  const std::int32_t status = verifyTimestampReply(
      reply, tsaCert, *this, lastTimestampRequest.getSize() ? &lastTimestampRequest : nullptr, token, log);
  log.logDataInt("retval", status);
  setLastMethodSuccess(status == 0 || status == 1);
  log.leaveContext();
  return status;
}
