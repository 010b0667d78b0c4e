#include "toolkit/api/vx_trusted_roots.h"

#include <new>

#include "toolkit/api/vx_base_progress.h"
#include "toolkit/api/vx_cert.h"
#include "toolkit/api/vx_java_key_store.h"
#include "toolkit/certstore/cert_impl.h"
#include "toolkit/certstore/trusted_root_registry.h"
#include "toolkit/certstore/trusted_roots_impl.h"
#include "toolkit/io/progress_monitor.h"
#include "toolkit/pki/java_key_store.h"

VxTrustedRoots::VxTrustedRoots() : CallbackWrapperBase(TrustedRootsImpl::create(), kBaseCallbackKind) {}

VxTrustedRoots::VxTrustedRoots(const VxTrustedRoots&) : CallbackWrapperBase(nullptr, kBaseCallbackKind) {}

VxTrustedRoots::~VxTrustedRoots() = default;

VxTrustedRoots* VxTrustedRoots::createNew() { return new (std::nothrow) VxTrustedRoots; }

int VxTrustedRoots::get_NumCerts() {
  return useImpl<TrustedRootsImpl>(0, [](TrustedRootsImpl& roots, PublicCall&) { return roots.numCerts(); });
}

bool VxTrustedRoots::get_TrustSystemCaRoots() { return ::get_TrustSystemCaRoots(); }
void VxTrustedRoots::put_TrustSystemCaRoots(bool on) { ::put_TrustSystemCaRoots(on); }
bool VxTrustedRoots::get_RejectSelfSigned() { return ::get_RejectSelfSigned(); }
void VxTrustedRoots::put_RejectSelfSigned(bool on) { ::put_RejectSelfSigned(on); }

bool VxTrustedRoots::Activate() {
  return callSync<TrustedRootsImpl>([](TrustedRootsImpl& roots, PublicCall&) { return roots.Activate(); });
}
bool VxTrustedRoots::Deactivate() {
  return callSync<TrustedRootsImpl>([](TrustedRootsImpl& roots, PublicCall&) { return roots.Deactivate(); });
}
bool VxTrustedRoots::LoadCaCertsPem(const char* path) {
  return callSync<TrustedRootsImpl>([&](TrustedRootsImpl& roots, PublicCall& call) {
    ProgressMonitorPtr monitor(call.sink(), 0, 0, 0);
    return roots.LoadCaCertsPem(call.text(path), monitor.get());
  });
}
bool VxTrustedRoots::AddCert(VxCert* cert) {
  return callSync<TrustedRootsImpl>([&](TrustedRootsImpl& roots, PublicCall& call) {
    CertImpl* impl = call.object<CertImpl>(cert);
    return roots.AddCert(impl ? impl->getCertificate() : nullptr);
  });
}
bool VxTrustedRoots::AddJavaKeyStore(VxJavaKeyStore* keyStore) {
  return callSync<TrustedRootsImpl>([&](TrustedRootsImpl& roots, PublicCall& call) {
    ProgressMonitorPtr monitor(call.sink(), 0, 0, 0);
    return roots.AddJavaKeyStore(call.object<JavaKeyStoreImpl>(keyStore), monitor.get());
  });
}
VxCert* VxTrustedRoots::GetCert(int index) {
  return callNew<VxCert, TrustedRootsImpl>(
      [&](TrustedRootsImpl& roots, PublicCall&) -> ImplBase* { return roots.GetCert(index); });
}
