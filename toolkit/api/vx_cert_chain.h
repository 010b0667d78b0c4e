#pragma once
// VxCertChain: the public certificate-chain class, a thin handle on one
// CertChainImpl: certificates from the end-entity one towards its root.
#include <cstdint>

#include "toolkit/api/wrapper_base.h"

class CertChainImpl;
class JsonObjectImpl;
class TrustedRootsImpl;
class VxByteData;
class VxCert;

class VxCertChain : public WrapperBase {
 public:
  VxCertChain();
  // No implementation object: nothing is copied.
  VxCertChain(const VxCertChain&);
  VxCertChain& operator=(const VxCertChain&) { return *this; }
  ~VxCertChain() override;

  // Null when memory runs out.
  static VxCertChain* createNew();

  int get_NumCerts();
  int get_NumExpiredCerts();
  // A new certificate object (the caller's) or null.
  VxCert* GetCert(int index);
  bool GetCertBinary(int index, VxByteData& out);
  bool VerifyCertSignatures();
  // Whether the chain ends at a root the trusted-roots object holds (by
  // name and DER).
  bool IsRootTrusted(TrustedRootsImpl* roots);
  // Appends the certificates of the JSON object's "x5c" array.
  bool LoadX5C(JsonObjectImpl* json);
};
