#pragma once
// The rules by which a certificate chain holds, in one place for every walk
// that decides trust: verifyCertChain, the certificate sets' chain building
// with its checks on (SysCerts::buildCertChain), the certificate object's
// VerifySignature and TrustedRoot, the chain class, SignedData
// verification, and the TLS engine's check of a peer's chain.
//
// A TLS engine (or anything else above this layer) judges a chain it has:
// - ordered leaf first up to a self-signed root: verifyCertChain(list), or
//   the same through X509ChainJudge::step for each certificate;
// - as loose certificates: put them in a SysCerts (addCertDer) and call
//   SysCerts::buildCertChain(leaf, includeRoot, skipVerify = false, ...):
//   it finds each issuer by name as x509PreferredIssuer ranks them, judges
//   every link with X509ChainJudge, and returns true with reachedRoot set
//   only for a chain that ends in a root the trusted-root decision accepts.
// Names are compared with x509NamesMatch (x509_name_match.h) throughout.
#include <cstdint>
#include <vector>

#include "toolkit/core/log_sink.h"
#include "toolkit/core/object_array.h"

class X509Cert;

// True when the certificate has a critical extension outside those the
// toolkit reads (logged as "criticalExtension").
bool hasUnknownCriticalExtension(X509Cert& cert, LogSink& log);

// Whether the certificate may sign the certificate below it: a version 3
// certificate whose basicConstraints say cA, whose keyUsage (when present)
// holds keyCertSign and whose pathLenConstraint (when present) is at least
// caCertsBelow, the number of CA certificates (not self-issued) between it
// and the end-entity certificate. issuerIsRoot lets a version 1 or 2
// self-signed root through, the trust anchor itself.
bool isAllowedIssuer(X509Cert& issuer, std::int32_t caCertsBelow, bool issuerIsRoot, LogSink& log);

// Judges a chain one certificate at a time, leaf first: step(cert, issuer)
// for every certificate with the next one up as its issuer, and last
// step(root, nullptr). A step fails (logged) when
// - the certificate has an unknown critical extension, or (with
//   checkValidity) the current time is outside its validity period;
// - with an issuer: the certificate's issuer name does not match the
//   issuer's subject, the issuer may not sign here (isAllowedIssuer), or
//   the certificate's signature does not verify with the issuer's key;
// - without one: the certificate is not self-signed, its signature does
//   not verify with its own key, or the trusted-root decision
//   (X509Cert::verifyCertSignature) refuses it.
// A DSA key without parameters takes those of the next DSA key up the
// chain (RFC 5280 6.1.4): the signatures it made are checked at the step
// that reaches them. A walk that cannot reach a root stops without the
// last step; what it has then is judged link by link but is no trusted
// chain. The certificates must outlive the walk.
class X509ChainJudge {
 public:
  // checkValidity clear: for the questions that ask about signatures only.
  explicit X509ChainJudge(bool checkValidity = true) : m_checkValidity(checkValidity) {}
  bool step(X509Cert& cert, X509Cert* issuer, LogSink& log);

 private:
  struct PendingLink {
    X509Cert* cert;
    X509Cert* signer;
    std::int32_t index;
  };
  // Checks the waiting links with the parameters of keyHolder's key.
  bool checkPending(X509Cert& keyHolder, LogSink& log);

  bool m_checkValidity;
  std::int32_t m_index = 0;
  std::int32_t m_caCertsBelow = 0;
  std::vector<PendingLink> m_pending;
};

// Every certificate of the list (X509CertRef elements, leaf first, ending
// in a self-signed root) through X509ChainJudge.
bool verifyCertChain(const ObjectArray& chain, LogSink& log);

// Whether stored, the DER of a certificate a trusted store holds, vouches
// for the certificate der as a trust anchor: the same certificate (the
// whole DER), or at least a matching subject name with the same
// SubjectPublicKeyInfo. A name, or a key identifier, alone never does.
bool x509SameAnchor(const std::uint8_t* der, std::uint32_t n, const std::uint8_t* stored, std::uint32_t storedSize);

// Among candidates for cert's issuer (those whose subject does not match
// cert's issuer name are passed over), the index of the one to chain
// through, preferring in this order: its key verifies cert's signature, it
// is within its validity now, its subject key identifier is cert's
// authority key identifier, it has the latest notBefore. -1 when no
// candidate's name matches.
std::int32_t x509PreferredIssuer(X509Cert& cert, X509Cert* const* candidates, std::int32_t n);
// x509PreferredIssuer over candidates that each hold a reference: the one
// chosen keeps its reference for the caller, the others are released and
// the list is emptied. Null when no candidate's name matches.
X509Cert* x509TakePreferredIssuer(X509Cert& cert, std::vector<X509Cert*>& candidates);
