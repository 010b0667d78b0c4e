#include "toolkit/api/vx_pem.h"

#include <new>

#include "toolkit/api/vx_base_progress.h"
#include "toolkit/api/vx_byte_data.h"
#include "toolkit/api/vx_java_key_store.h"
#include "toolkit/pki/java_key_store.h"
#include "toolkit/pki/pem_impl.h"

VxPem::VxPem() : CallbackWrapperBase(PemImpl::create(), kBaseCallbackKind) {}

VxPem::VxPem(const VxPem&) : CallbackWrapperBase(nullptr, kBaseCallbackKind) {}

VxPem::~VxPem() = default;

VxPem* VxPem::createNew() { return new (std::nothrow) VxPem; }

void VxPem::Dispose() {
  if (ImplBase* impl = usableImpl()) impl->dispose();
}

int VxPem::get_HeartbeatMs() {
  return useImpl<ImplBase>(0, [](ImplBase& impl, PublicCall&) { return impl.getHeartbeatMs(); });
}
void VxPem::put_HeartbeatMs(int ms) {
  useImpl<ImplBase>([&](ImplBase& impl, PublicCall&) { impl.setHeartbeatMs(ms); });
}

bool VxPem::get_AppendOnLoad() {
  return useImpl<PemImpl>(false, [](PemImpl& pem, PublicCall&) { return pem.getAppendOnLoad(); });
}
void VxPem::put_AppendOnLoad(bool on) {
  useImpl<PemImpl>([&](PemImpl& pem, PublicCall&) { pem.setAppendOnLoad(on); });
}

void VxPem::get_PrivateKeyOutputFormat(VxString& out) {
  useImpl<PemImpl>([&](PemImpl& pem, PublicCall&) { pem.getPrivateKeyOutputFormat(*VxString::getImpl(out)); });
}
const char* VxPem::privateKeyOutputFormat() {
  return textResult([&](VxString& out) { get_PrivateKeyOutputFormat(out); });
}
void VxPem::put_PrivateKeyOutputFormat(const char* value) {
  useImpl<PemImpl>([&](PemImpl& pem, PublicCall& call) { pem.setPrivateKeyOutputFormat(call.text(value)); });
}
void VxPem::get_PublicKeyOutputFormat(VxString& out) {
  useImpl<PemImpl>([&](PemImpl& pem, PublicCall&) { pem.getPublicKeyOutputFormat(*VxString::getImpl(out)); });
}
const char* VxPem::publicKeyOutputFormat() {
  return textResult([&](VxString& out) { get_PublicKeyOutputFormat(out); });
}
void VxPem::put_PublicKeyOutputFormat(const char* value) {
  useImpl<PemImpl>([&](PemImpl& pem, PublicCall& call) { pem.setPublicKeyOutputFormat(call.text(value)); });
}

int VxPem::get_NumPrivateKeys() {
  return useImpl<PemImpl>(0, [](PemImpl& pem, PublicCall&) { return pem.numPrivateKeys(); });
}
int VxPem::get_NumPublicKeys() {
  return useImpl<PemImpl>(0, [](PemImpl& pem, PublicCall&) { return pem.numPublicKeys(); });
}
int VxPem::get_NumCerts() {
  return useImpl<PemImpl>(0, [](PemImpl& pem, PublicCall&) { return pem.numCerts(); });
}
int VxPem::get_NumCsrs() {
  return useImpl<PemImpl>(0, [](PemImpl& pem, PublicCall&) { return pem.numCsrs(); });
}
int VxPem::get_NumCrls() {
  return useImpl<PemImpl>(0, [](PemImpl& pem, PublicCall&) { return pem.numCrls(); });
}

bool VxPem::LoadPem(const char* text, const char* password) {
  return callSync<PemImpl>([&](PemImpl& pem, PublicCall& call) {
    return pem.LoadPem(call.text(text), call.text(password), call.sink());
  });
}
bool VxPem::LoadPemFile(const char* path, const char* password) {
  return callSync<PemImpl>([&](PemImpl& pem, PublicCall& call) {
    return pem.LoadPemFile(call.text(path), call.text(password), call.sink());
  });
}
bool VxPem::LoadP7b(VxByteData* der) {
  return callSync<PemImpl>([&](PemImpl& pem, PublicCall& call) {
    ByteBuffer* bytes = der ? der->getByteBuffer() : nullptr;
    ByteBuffer none;
    return pem.LoadP7b(bytes ? *bytes : none, call.sink());
  });
}
bool VxPem::LoadP7bFile(const char* path) {
  return callSync<PemImpl>(
      [&](PemImpl& pem, PublicCall& call) { return pem.LoadP7bFile(call.text(path), call.sink()); });
}
bool VxPem::Clear() {
  return callSync<PemImpl>([](PemImpl& pem, PublicCall&) { return pem.Clear(); });
}
bool VxPem::AddItem(const char* itemType, const char* encoding, const char* itemData) {
  return callSync<PemImpl>([&](PemImpl& pem, PublicCall& call) {
    return pem.AddItem(call.text(itemType), call.text(encoding), call.text(itemData));
  });
}
bool VxPem::RemoveCert(int index) {
  return callSync<PemImpl>([&](PemImpl& pem, PublicCall&) { return pem.RemoveCert(index); });
}
bool VxPem::RemovePrivateKey(int index) {
  return callSync<PemImpl>([&](PemImpl& pem, PublicCall&) { return pem.RemovePrivateKey(index); });
}

bool VxPem::ToPem(VxString& out) {
  return callSync<PemImpl>([&](PemImpl& pem, PublicCall&) { return pem.ToPem(*VxString::getImpl(out)); });
}
const char* VxPem::toPem() {
  return textResult([&](VxString& out) { return ToPem(out); });
}
bool VxPem::ToPemEx(bool extendedAttrs, bool noKeys, bool noCerts, bool noCaCerts, const char* encryptAlg,
                    const char* password, VxString& out) {
  return callSync<PemImpl>([&](PemImpl& pem, PublicCall& call) {
    return pem.ToPemEx(extendedAttrs, noKeys, noCerts, noCaCerts, call.text(encryptAlg), call.text(password),
                       *VxString::getImpl(out));
  });
}
const char* VxPem::toPemEx(bool extendedAttrs, bool noKeys, bool noCerts, bool noCaCerts, const char* encryptAlg,
                           const char* password) {
  return textResult([&](VxString& out) {
    return ToPemEx(extendedAttrs, noKeys, noCerts, noCaCerts, encryptAlg, password, out);
  });
}
bool VxPem::GetEncodedItem(const char* itemType, const char* itemSubType, const char* encoding, int index,
                           VxString& out) {
  return callSync<PemImpl>([&](PemImpl& pem, PublicCall& call) {
    return pem.GetEncodedItem(call.text(itemType), call.text(itemSubType), call.text(encoding), index,
                              *VxString::getImpl(out));
  });
}
const char* VxPem::getEncodedItem(const char* itemType, const char* itemSubType, const char* encoding, int index) {
  return textResult([&](VxString& out) { return GetEncodedItem(itemType, itemSubType, encoding, index, out); });
}

VxJavaKeyStore* VxPem::ToJks(const char* alias, const char* password) {
  return callNew<VxJavaKeyStore, PemImpl>([&](PemImpl& pem, PublicCall& call) {
    MultiString& pw = call.text(password);
    pw.setSecure(true);
    return pem.ToJks(call.text(alias), pw);
  });
}
