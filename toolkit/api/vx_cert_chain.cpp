#include "toolkit/api/vx_cert_chain.h"

#include <new>

#include "toolkit/api/vx_byte_data.h"
#include "toolkit/api/vx_cert.h"
#include "toolkit/certstore/cert_chain_impl.h"
#include "toolkit/certstore/cert_impl.h"
#include "toolkit/certstore/trusted_roots_impl.h"
#include "toolkit/json/json_object_impl.h"

VxCertChain::VxCertChain() : WrapperBase(CertChainImpl::create()) {}

VxCertChain::VxCertChain(const VxCertChain&) : WrapperBase(nullptr) {}

VxCertChain::~VxCertChain() = default;

VxCertChain* VxCertChain::createNew() { return new (std::nothrow) VxCertChain; }

int VxCertChain::get_NumCerts() {
  return useImpl<CertChainImpl>(0, [](CertChainImpl& chain, PublicCall&) { return chain.numCerts(); });
}
int VxCertChain::get_NumExpiredCerts() {
  return useImpl<CertChainImpl>(0, [](CertChainImpl& chain, PublicCall&) { return chain.NumExpiredCerts(); });
}

VxCert* VxCertChain::GetCert(int index) {
  return callNew<VxCert, CertChainImpl>(
      [&](CertChainImpl& chain, PublicCall&) -> ImplBase* { return chain.GetCert(index); });
}
bool VxCertChain::GetCertBinary(int index, VxByteData& out) {
  return callSync<CertChainImpl>([&](CertChainImpl& chain, PublicCall&) {
    ByteBuffer* bytes = out.getByteBuffer();
    return bytes && chain.GetCertBinary(index, *bytes);
  });
}
bool VxCertChain::VerifyCertSignatures() {
  return callSync<CertChainImpl>([](CertChainImpl& chain, PublicCall&) { return chain.VerifyCertSignatures(); });
}
bool VxCertChain::IsRootTrusted(TrustedRootsImpl* roots) {
  return callSync<CertChainImpl>([&](CertChainImpl& chain, PublicCall&) {
    return chain.IsRootTrusted(ImplBase::hasValidTag(roots) ? roots : nullptr);
  });
}
bool VxCertChain::LoadX5C(JsonObjectImpl* json) {
  return callSync<CertChainImpl>([&](CertChainImpl& chain, PublicCall&) {
    if (!json || !ImplBase::hasValidTag(json)) return false;
    return chain.LoadX5C(*json);
  });
}
