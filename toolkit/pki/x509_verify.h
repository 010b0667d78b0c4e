#pragma once
// Signature algorithms of certificates and the checks of one signature;
// the rules of a whole chain are x509_chain_rules.h.
#include <cstdint>

#include "toolkit/core/log_sink.h"
#include "toolkit/core/object_array.h"

class AsymKey;
class ByteBuffer;
class X509Cert;

enum class CertSigKind { Unknown, Rsa, RsaPss, Ecdsa, Dsa, Refused };

struct CertSigAlg {
  CertSigKind kind;
  int hashId;
};

// The kind and hash the signature algorithm OID names; MD2 and MD5 are
// Refused, an OID outside the table Unknown.
CertSigAlg certSigAlgFromOid(const char* oid);

// DSA and ECDSA checks of a digest with the issuer's key (the signature
// strict DER): false with the message when the check cannot run or the
// signature is wrong.
bool verifyDsaCertSig(AsymKey& key, const ByteBuffer& digest, const ByteBuffer& sig, LogSink& log);
bool verifyEcdsaCertSig(AsymKey& key, const ByteBuffer& digest, const ByteBuffer& sig, LogSink& log);
