#pragma once
// TrustedRootsImpl: the roots an application names (from PEM bundles and
// certificates), copied into the process-wide registry when activated.
#include <cstdint>

#include "toolkit/core/hash_map.h"
#include "toolkit/core/impl_base.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/core/object_array.h"

class ByteBuffer;
class CharBuilder;
class CertHolder;
class CertImpl;
class JavaKeyStoreImpl;
class Certificate;
class MultiString;
class ProgressMonitor;

class TrustedRootsImpl : public ImplBase {
 public:
  static constexpr std::int32_t kClassId = 33;
  static TrustedRootsImpl* create();
  ~TrustedRootsImpl() override;

  bool Activate();
  bool Deactivate();
  bool sysActivate(LogSink& log);
  bool LoadCaCertsPem(MultiString& path, ProgressMonitor* monitor);
  bool loadCaCertsPem(MultiString& path, ProgressMonitor* monitor, LogSink& log);
  // The bundle reader behind loadCaCertsPem, on text already read.
  bool addCaCertsFromPemText(const CharBuilder& text, ProgressMonitor* monitor, LogSink& log);
  bool AddCert(Certificate* cert);
  bool addCert(Certificate* cert, ProgressMonitor* monitor, LogSink& log);
  // Every trusted-certificate entry, in order, up to the first that fails;
  // false for a store without such entries (trusted_roots_public_objects.cpp).
  bool AddJavaKeyStore(JavaKeyStoreImpl* keyStore, ProgressMonitor* monitor);
  // der's content moves into the new entry.
  bool addTrustedRoot(const char* subjectDn, ByteBuffer& der, ProgressMonitor* monitor, LogSink& log);
  // A new certificate object (one reference) for the root at the index.
  CertImpl* GetCert(std::int32_t index);
  CertHolder* getCertificate(std::int32_t index, LogSink& log);
  CertHolder* getCertificateByDN(const char* subjectDn, LogSink& log);
  bool containsCertWithSubjectDN(const char* subjectDn, LogSink& log);
  // Whether one of the roots vouches for the certificate as a trust
  // anchor (x509SameAnchor: the same DER, or its subject with its key).
  bool holdsAnchorFor(const ByteBuffer& certDer);
  std::int32_t numCerts() const { return m_roots.size(); }
  void dispose() override;

 private:
  TrustedRootsImpl();
  const char* findEntryDer(const char* subjectDn, ByteBuffer*& der);

  ObjectArray m_roots;  // TrustedRootEntry, owned
  HashMap m_dnSet;
};
