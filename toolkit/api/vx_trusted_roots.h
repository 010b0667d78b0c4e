#pragma once
// VxTrustedRoots: the public trusted-roots class, a thin handle on one
// TrustedRootsImpl: the roots an application names (PEM bundles,
// certificates, the trusted entries of Java key stores), copied into the
// process-wide registry when activated.
#include "toolkit/api/wrapper_base.h"

class VxCert;
class VxJavaKeyStore;

class VxTrustedRoots : public CallbackWrapperBase {
 public:
  VxTrustedRoots();
  // No implementation object: nothing is copied.
  VxTrustedRoots(const VxTrustedRoots&);
  VxTrustedRoots& operator=(const VxTrustedRoots&) { return *this; }
  ~VxTrustedRoots() override;

  // Null when memory runs out.
  static VxTrustedRoots* createNew();

  VxBaseProgress* get_EventCallback() const { return get_CallbackObject(); }
  void put_EventCallback(VxBaseProgress* callback) { put_CallbackObject(callback); }

  int get_NumCerts();
  // Process-wide settings, the same for every object.
  bool get_TrustSystemCaRoots();
  void put_TrustSystemCaRoots(bool on);
  bool get_RejectSelfSigned();
  void put_RejectSelfSigned(bool on);

  bool Activate();
  bool Deactivate();
  bool LoadCaCertsPem(const char* path);
  bool AddCert(VxCert* cert);
  bool AddJavaKeyStore(VxJavaKeyStore* keyStore);
  // A new certificate object (the caller's) or null.
  VxCert* GetCert(int index);
};
