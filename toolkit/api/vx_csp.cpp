#include "toolkit/api/vx_csp.h"

#include <new>

#include "toolkit/api/string_array_impl.h"
#include "toolkit/api/string_table_impl.h"
#include "toolkit/api/vx_cert.h"
#include "toolkit/api/vx_string_array.h"
#include "toolkit/api/vx_string_table.h"
#include "toolkit/certstore/cert_impl.h"
#include "toolkit/certstore/csp_impl.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/core/object_array.h"

VxCsp::VxCsp() : WrapperBase(CspImpl::create()) {}

VxCsp::VxCsp(const VxCsp&) : WrapperBase(nullptr) {}

VxCsp::~VxCsp() = default;

VxCsp* VxCsp::createNew() { return new (std::nothrow) VxCsp; }

namespace {

// A text member of the implementation into a public string.
template <class Get>
void intoString(CspImpl& csp, VxString& out, Get get) {
  CharBuilder text;
  (csp.*get)(text);
  VxString::getImpl(out)->setUtf8Sb(text);
}

// The same for a member that names the index-th entry of a list: its
// success.
bool nthIntoString(CspImpl& csp, bool (CspImpl::*nth)(int, CharBuilder&), int index, VxString& out) {
  CharBuilder text;
  const bool ok = (csp.*nth)(index, text);
  VxString::getImpl(out)->setUtf8Sb(text);
  return ok;
}

}  // namespace

bool VxCsp::Intialize() {
  return callSync<CspImpl>([](CspImpl& csp, PublicCall&) { return csp.Intialize(); });
}
bool VxCsp::SetProviderMicrosoftBase() {
  return callSync<CspImpl>([](CspImpl& csp, PublicCall&) { return csp.SetProviderMicrosoftBase(); });
}
bool VxCsp::SetProviderMicrosoftStrong() {
  return callSync<CspImpl>([](CspImpl& csp, PublicCall&) { return csp.SetProviderMicrosoftStrong(); });
}
bool VxCsp::SetProviderMicrosoftEnhanced() {
  return callSync<CspImpl>([](CspImpl& csp, PublicCall&) { return csp.SetProviderMicrosoftEnhanced(); });
}
bool VxCsp::SetProviderMicrosoftRsaAes() {
  return callSync<CspImpl>([](CspImpl& csp, PublicCall&) { return csp.SetProviderMicrosoftRsaAes(); });
}

void VxCsp::get_ProviderName(VxString& out) {
  useImpl<CspImpl>([&](CspImpl& csp, PublicCall&) { intoString(csp, out, &CspImpl::get_ProviderName); });
}
const char* VxCsp::providerName() {
  return textResult([&](VxString& out) { get_ProviderName(out); });
}
void VxCsp::put_ProviderName(const char* name) {
  useImpl<CspImpl>([&](CspImpl& csp, PublicCall& call) { csp.put_ProviderName(call.text(name).getUtf8()); });
}
void VxCsp::get_KeyContainerName(VxString& out) {
  useImpl<CspImpl>([&](CspImpl& csp, PublicCall&) { intoString(csp, out, &CspImpl::get_KeyContainerName); });
}
const char* VxCsp::keyContainerName() {
  return textResult([&](VxString& out) { get_KeyContainerName(out); });
}
void VxCsp::put_KeyContainerName(const char* name) {
  useImpl<CspImpl>([&](CspImpl& csp, PublicCall& call) { csp.put_KeyContainerName(call.text(name).getUtf8()); });
}
bool VxCsp::get_MachineKeyset() {
  return useImpl<CspImpl>(false, [](CspImpl& csp, PublicCall&) { return csp.get_MachineKeyset(); });
}
void VxCsp::put_MachineKeyset(bool on) {
  useImpl<CspImpl>([&](CspImpl& csp, PublicCall&) { csp.put_MachineKeyset(on); });
}

#define KS_CSP_INT_GETTER(Name)                                                             \
  int VxCsp::Name() {                                                                       \
    return useImpl<CspImpl>(0, [](CspImpl& csp, PublicCall&) { return csp.Name(); });       \
  }
KS_CSP_INT_GETTER(get_ProviderType)
KS_CSP_INT_GETTER(get_NumEncryptAlgorithms)
KS_CSP_INT_GETTER(get_NumHashAlgorithms)
KS_CSP_INT_GETTER(get_NumKeyExchangeAlgorithms)
KS_CSP_INT_GETTER(get_NumSignatureAlgorithms)
KS_CSP_INT_GETTER(get_NumKeyContainers)
KS_CSP_INT_GETTER(get_EncryptNumBits)
KS_CSP_INT_GETTER(get_HashNumBits)
KS_CSP_INT_GETTER(get_EncryptAlgorithmID)
KS_CSP_INT_GETTER(get_HashAlgorithmID)
#undef KS_CSP_INT_GETTER

void VxCsp::get_EncryptAlgorithm(VxString& out) {
  useImpl<CspImpl>([&](CspImpl& csp, PublicCall&) { intoString(csp, out, &CspImpl::get_EncryptAlgorithm); });
}
const char* VxCsp::encryptAlgorithm() {
  return textResult([&](VxString& out) { get_EncryptAlgorithm(out); });
}
void VxCsp::get_HashAlgorithm(VxString& out) {
  useImpl<CspImpl>([&](CspImpl& csp, PublicCall&) { intoString(csp, out, &CspImpl::get_HashAlgorithm); });
}
const char* VxCsp::hashAlgorithm() {
  return textResult([&](VxString& out) { get_HashAlgorithm(out); });
}

#define KS_CSP_NTH(Name, Bits)                                                                          \
  bool VxCsp::Name(int index, VxString& out) {                                                          \
    return callSync<CspImpl>(                                                                           \
        [&](CspImpl& csp, PublicCall&) { return nthIntoString(csp, &CspImpl::Name, index, out); });     \
  }                                                                                                     \
  int VxCsp::Bits(int index) {                                                                          \
    return useImpl<CspImpl>(0, [&](CspImpl& csp, PublicCall&) { return csp.Bits(index); });            \
  }
KS_CSP_NTH(NthEncryptionAlgorithm, NthEncryptionNumBits)
KS_CSP_NTH(NthHashAlgorithmName, NthHashNumBits)
KS_CSP_NTH(NthKeyExchangeAlgorithm, NthKeyExchangeNumBits)
KS_CSP_NTH(NthSignatureAlgorithm, NthSignatureNumBits)
#undef KS_CSP_NTH

bool VxCsp::NthKeyContainerName(int index, VxString& out) {
  return callSync<CspImpl>(
      [&](CspImpl& csp, PublicCall&) { return nthIntoString(csp, &CspImpl::NthKeyContainerName, index, out); });
}
bool VxCsp::HasEncryptAlgorithm(const char* name, int numBits) {
  return callSync<CspImpl>(
      [&](CspImpl& csp, PublicCall& call) { return csp.HasEncryptAlgorithm(call.text(name).getUtf8(), numBits); });
}
bool VxCsp::HasHashAlgorithm(const char* name, int numBits) {
  return callSync<CspImpl>(
      [&](CspImpl& csp, PublicCall& call) { return csp.HasHashAlgorithm(call.text(name).getUtf8(), numBits); });
}
int VxCsp::SetEncryptAlgorithm(const char* name) {
  return useImpl<CspImpl>(
      0, [&](CspImpl& csp, PublicCall& call) { return csp.SetEncryptAlgorithm(call.text(name).getUtf8()); });
}
int VxCsp::SetHashAlgorithm(const char* name) {
  return useImpl<CspImpl>(
      0, [&](CspImpl& csp, PublicCall& call) { return csp.SetHashAlgorithm(call.text(name).getUtf8()); });
}
bool VxCsp::LoadSmartcardCert(VxCert& cert) {
  return callSync<CspImpl>(
      [&](CspImpl& csp, PublicCall& call) { return csp.LoadSmartcardCert(call.object<CertImpl>(&cert)); });
}

namespace {

// Each name of the list, in order.
template <class Append>
void forEachName(ObjectArray& names, Append append) {
  for (std::int32_t i = 0; i < names.size(); ++i)
    if (const CharBuilder* name = names.sbAt(i)) append(name->getString());
  names.deleteAll();
}

}  // namespace

bool VxCsp::GetProviders(VxStringTable* table) {
  return callSync<CspImpl>([&](CspImpl& csp, PublicCall& call) {
    StringTableImpl* t = call.object<StringTableImpl>(table);
    if (!t) return false;
    ObjectArray names;
    const bool ok = csp.GetProviders(names);
    forEachName(names, [&](const char* name) {
      MultiString text;
      text.setUtf8(name);
      t->append(text);
    });
    return ok;
  });
}

VxStringArray* VxCsp::GetKeyContainerNames() {
  return callNew<VxStringArray, CspImpl>([](CspImpl& csp, PublicCall&) -> ImplBase* {
    StringArrayImpl* list = StringArrayImpl::create();
    if (!list) return nullptr;
    ObjectArray names;
    csp.GetKeyContainerNames(names);
    forEachName(names, [&](const char* name) { list->appendUtf8(name); });
    return list;
  });
}
