#pragma once
// What SignedData verification shares with its callers: the signer's
// certificate lookup, the chain check of a signing certificate, and the
// log's result object the verification reports into.
#include "toolkit/core/log_sink.h"

class ByteBuffer;
class CharBuilder;
class JsonObjectImpl;
class SignerInfo;
class SysCerts;
class X509Cert;

// The log's result JSON object, made on first use; null when it cannot be.
JsonObjectImpl* pkcs7Report(LogSink& log);

// The signer's certificate from the set (by subject key identifier, else
// by serial number and issuer), with a reference for the caller; null when
// it is not there.
X509Cert* getSignerInfoCert(SignerInfo& signer, SysCerts& sysCerts, LogSink& log);

// Walks from the certificate up through the set (and the trusted-root
// registry for the last link) to a self-signed root, at most 20
// certificates, and checks the chain: each signature with its issuer's
// key, the issuers' CA rights, and the root trusted explicitly.
bool verifyCertSignaturesToRoot(X509Cert& cert, SysCerts& sysCerts, LogSink& log);

// The UTCTime text of the signingTime attribute in the signed-attribute
// DER (out cleared first; empty when there is none or it is a
// GeneralizedTime); false when the DER does not convert.
bool signingTimeFromAttrs(const ByteBuffer& der, CharBuilder& out, LogSink& log);
