#pragma once
// Signature algorithms of certificates, the checks an issuer must pass to
// sign for another certificate, and a chain walk that applies them.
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

// True when the certificate has a critical extension outside those the
// toolkit reads (logged as "criticalExtension").
bool hasUnknownCriticalExtension(X509Cert& cert, LogSink& log);

// Whether the certificate may sign the certificate below it:
// caCertsBelow is the number of CA certificates (not self-issued) between
// it and the end-entity certificate; trustedRoot lets a v1 or v2 root
// through when it is the anchor itself.
bool isAllowedIssuer(X509Cert& issuer, std::int32_t caCertsBelow, bool trustedRoot, LogSink& log);

// Walks a chain given leaf first up to a self-signed root: names chain by
// RFC 5280 comparison, each signature verifies with the next certificate's
// key, every issuer passes isAllowedIssuer, no certificate carries an
// unknown critical extension, and the root passes the trusted-root
// decision. The list holds X509CertRef elements.
bool verifyCertChain(const ObjectArray& chain, LogSink& log);
