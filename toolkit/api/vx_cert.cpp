#include "toolkit/api/vx_cert.h"

#include <new>

#include "toolkit/api/bin_data_impl.h"
#include "toolkit/api/vx_bin_data.h"
#include "toolkit/api/vx_byte_data.h"
#include "toolkit/api/vx_cert_chain.h"
#include "toolkit/api/vx_date_time.h"
#include "toolkit/api/vx_xml_cert_vault.h"
#include "toolkit/certstore/cert_chain_impl.h"
#include "toolkit/certstore/cert_impl.h"
#include "toolkit/certstore/xml_cert_vault_impl.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/io/calendar_time.h"
#include "toolkit/io/date_time_impl.h"

namespace {

// The bytes of a byte-data argument; an empty buffer for null.
const ByteBuffer& bytesOf(VxByteData* data, ByteBuffer& none) {
  ByteBuffer* bytes = data ? data->getByteBuffer() : nullptr;
  return bytes ? *bytes : none;
}

ByteBuffer borrowed(const void* bytes, std::uint32_t n) {
  ByteBuffer b;
  if (bytes && n) b.append(bytes, n);
  return b;
}

// A CharBuilder result into the caller's string.
bool intoString(bool ok, const CharBuilder& text, VxString& out) {
  return ok && VxString::getImpl(out)->appendUtf8(text.getString() ? text.getString() : "");
}

constexpr char kNoKeyClass[] = "The public key classes are not available in this build.";

}  // namespace

VxCert::VxCert() : WrapperBase(CertImpl::create()) {}

VxCert::VxCert(const VxCert&) : WrapperBase(nullptr) {}

VxCert::~VxCert() = default;

VxCert* VxCert::createNew() { return new (std::nothrow) VxCert; }

// ---- Loading

bool VxCert::LoadFromFile(const char* path) {
  return callSync<CertImpl>([&](CertImpl& c, PublicCall& call) { return c.LoadFromFile(call.text(path).getUtf8()); });
}
bool VxCert::LoadPfxFile(const char* pfxPath, const char* password) {
  return callSync<CertImpl>([&](CertImpl& c, PublicCall& call) {
    return c.LoadPfxFile(call.text(pfxPath).getUtf8(), call.text(password).getUtf8());
  });
}
bool VxCert::LoadPfxData(VxByteData* pfx, const char* password) {
  return callSync<CertImpl>([&](CertImpl& c, PublicCall& call) {
    ByteBuffer none;
    return c.LoadPfxData(bytesOf(pfx, none), call.text(password).getUtf8());
  });
}
bool VxCert::LoadPfxData2(const void* bytes, std::uint32_t n, const char* password) {
  return callSync<CertImpl>([&](CertImpl& c, PublicCall& call) {
    return c.LoadPfxData2(borrowed(bytes, n), call.text(password).getUtf8());
  });
}
bool VxCert::LoadPfxBd(VxBinData* pfx, const char* password) {
  return callSync<CertImpl>([&](CertImpl& c, PublicCall& call) {
    BinDataImpl* bd = call.object<BinDataImpl>(pfx);
    if (!bd) return false;
    LockGuard lock(&c);
    LockGuard dataLock(bd);
    return c.LoadPfxBd(bd->bytes(), call.text(password).getUtf8());
  });
}
bool VxCert::LoadFromBase64(const char* text) {
  return callSync<CertImpl>(
      [&](CertImpl& c, PublicCall& call) { return c.LoadFromBase64(call.text(text).getUtf8()); });
}
bool VxCert::LoadPem(const char* text) {
  return callSync<CertImpl>([&](CertImpl& c, PublicCall& call) { return c.LoadPem(call.text(text).getUtf8()); });
}
bool VxCert::LoadFromBinary(VxByteData* bytes) {
  return callSync<CertImpl>([&](CertImpl& c, PublicCall&) {
    ByteBuffer none;
    return c.LoadFromBinary(bytesOf(bytes, none));
  });
}
bool VxCert::LoadFromBinary2(const void* bytes, std::uint32_t n) {
  return callSync<CertImpl>([&](CertImpl& c, PublicCall&) { return c.LoadFromBinary(borrowed(bytes, n)); });
}
bool VxCert::LoadFromBd(VxBinData* bytes) {
  return callSync<CertImpl>([&](CertImpl& c, PublicCall& call) {
    BinDataImpl* bd = call.object<BinDataImpl>(bytes);
    if (!bd) return false;
    LockGuard lock(&c);
    LockGuard dataLock(bd);
    return c.LoadFromBd(bd->bytes());
  });
}
bool VxCert::SetFromEncoded(const char* text) {
  return callSync<CertImpl>(
      [&](CertImpl& c, PublicCall& call) { return c.SetFromEncoded(call.text(text).getUtf8()); });
}
bool VxCert::LoadByEmailAddress(const char* emailAddress) {
  return callSync<CertImpl>(
      [&](CertImpl& c, PublicCall& call) { return c.LoadByEmailAddress(call.text(emailAddress).getUtf8()); });
}
bool VxCert::LoadByCommonName(const char* commonName) {
  return callSync<CertImpl>(
      [&](CertImpl& c, PublicCall& call) { return c.LoadByCommonName(call.text(commonName).getUtf8()); });
}
bool VxCert::LoadByIssuerAndSerialNumber(const char* issuerCN, const char* serialNumber) {
  return callSync<CertImpl>([&](CertImpl& c, PublicCall& call) {
    return c.LoadByIssuerAndSerialNumber(call.text(issuerCN).getUtf8(), call.text(serialNumber).getUtf8());
  });
}
bool VxCert::LoadFromSmartcard(const char* preferredCsp) {
  return callSync<CertImpl>(
      [&](CertImpl& c, PublicCall& call) { return c.LoadFromSmartcard(call.text(preferredCsp).getUtf8()); });
}

// ---- Exporting

bool VxCert::ExportCertPEM(VxString& out) {
  return callSync<CertImpl>([&](CertImpl& c, PublicCall&) {
    CharBuilder pem;
    return intoString(c.ExportCertPEM(pem), pem, out);
  });
}
const char* VxCert::exportCertPEM() {
  return textResult([&](VxString& out) { return ExportCertPEM(out); });
}
bool VxCert::ExportCertPEMFile(const char* path) {
  return callSync<CertImpl>(
      [&](CertImpl& c, PublicCall& call) { return c.ExportCertPEMFile(call.text(path).getUtf8()); });
}
bool VxCert::GetEncoded(VxString& out) {
  return callSync<CertImpl>([&](CertImpl& c, PublicCall&) {
    CharBuilder text;
    return intoString(c.GetEncoded(text), text, out);
  });
}
const char* VxCert::getEncoded() {
  return textResult([&](VxString& out) { return GetEncoded(out); });
}
bool VxCert::X509PKIPathv1(VxString& out) {
  return callSync<CertImpl>([&](CertImpl& c, PublicCall&) {
    CharBuilder text;
    return intoString(c.X509PKIPathv1(text), text, out);
  });
}
const char* VxCert::x509PKIPathv1() {
  return textResult([&](VxString& out) { return X509PKIPathv1(out); });
}
bool VxCert::ExportCertDer(VxByteData* out) {
  return callSync<CertImpl>([&](CertImpl& c, PublicCall&) {
    ByteBuffer* bytes = out ? out->getByteBuffer() : nullptr;
    return bytes && c.ExportCertDer(*bytes);
  });
}
bool VxCert::ExportCertDerBd(VxBinData* out) {
  return callSync<CertImpl>([&](CertImpl& c, PublicCall& call) {
    BinDataImpl* bd = call.object<BinDataImpl>(out);
    if (!bd) return false;
    LockGuard lock(&c);
    LockGuard dataLock(bd);
    return c.ExportCertDerBd(bd->bytes());
  });
}
bool VxCert::ExportCertDERFile(const char* path) {
  return callSync<CertImpl>(
      [&](CertImpl& c, PublicCall& call) { return c.ExportCertDERFile(call.text(path).getUtf8()); });
}
bool VxCert::SaveToFile(const char* path) {
  return callSync<CertImpl>([&](CertImpl& c, PublicCall& call) { return c.SaveToFile(call.text(path).getUtf8()); });
}
bool VxCert::ExportCertXml(VxString& out) {
  return callSync<CertImpl>([&](CertImpl& c, PublicCall&) { return c.ExportCertXml(*VxString::getImpl(out)); });
}
const char* VxCert::exportCertXml() {
  return textResult([&](VxString& out) { return ExportCertXml(out); });
}
bool VxCert::ExportToPfxFile(const char* pfxFilename, const char* password, bool includeCertChain) {
  return callSync<CertImpl>([&](CertImpl& c, PublicCall& call) {
    return c.ExportToPfxFile(call.text(pfxFilename).getUtf8(), call.text(password).getUtf8(), includeCertChain);
  });
}
bool VxCert::ExportToPfxData(const char* password, bool includeCertChain, VxByteData* out) {
  return callSync<CertImpl>([&](CertImpl& c, PublicCall& call) {
    ByteBuffer* bytes = out ? out->getByteBuffer() : nullptr;
    return bytes && c.ExportToPfxData(call.text(password).getUtf8(), includeCertChain, *bytes);
  });
}
bool VxCert::ExportToPfxBd(const char* password, bool includeCertChain, VxBinData* out) {
  return callSync<CertImpl>([&](CertImpl& c, PublicCall& call) {
    BinDataImpl* bd = call.object<BinDataImpl>(out);
    if (!bd) return false;
    LockGuard lock(&c);
    LockGuard dataLock(bd);
    return c.ExportToPfxBd(call.text(password).getUtf8(), includeCertChain, bd->bytes());
  });
}
bool VxCert::PemFileToDerFile(const char* pemPath, const char* derPath) {
  return callSync<CertImpl>([&](CertImpl& c, PublicCall& call) {
    return c.PemFileToDerFile(call.text(pemPath).getUtf8(), call.text(derPath).getUtf8());
  });
}

// ---- Keys and smart card

bool VxCert::HasPrivateKey() {
  return callSync<CertImpl>([](CertImpl& c, PublicCall&) { return c.HasPrivateKey(); });
}
bool VxCert::PrivateKeyExportable() {
  return callSync<CertImpl>([](CertImpl& c, PublicCall&) { return c.PrivateKeyExportable(); });
}
bool VxCert::GetPrivateKeyPem(VxString& out) {
  return callSync<CertImpl>([&](CertImpl& c, PublicCall&) { return c.GetPrivateKeyPem(*VxString::getImpl(out)); });
}
const char* VxCert::getPrivateKeyPem() {
  return textResult([&](VxString& out) { return GetPrivateKeyPem(out); });
}
bool VxCert::SetPrivateKeyPem(const char* pem) {
  return callSync<CertImpl>([&](CertImpl& c, PublicCall& call) {
    MultiString& text = call.text(pem);
    text.setSecure(true);
    return c.SetPrivateKeyPem(text.getUtf8());
  });
}
bool VxCert::LinkPrivateKey(const char* keyContainer, bool machineKeyset, bool forSigning) {
  return callSync<CertImpl>([&](CertImpl& c, PublicCall& call) {
    return c.LinkPrivateKey(call.text(keyContainer).getUtf8(), machineKeyset, forSigning);
  });
}
int VxCert::CheckSmartCardPin() {
  return useImpl<CertImpl>(-1, [](CertImpl& c, PublicCall&) { return c.CheckSmartCardPin(); });
}
VxPrivateKey* VxCert::ExportPrivateKey() {
  callUnavailable("ExportPrivateKey", kNoKeyClass);
  return nullptr;
}
VxPublicKey* VxCert::ExportPublicKey() {
  callUnavailable("ExportPublicKey", kNoKeyClass);
  return nullptr;
}
bool VxCert::SetPrivateKey(VxPrivateKey*) { return callUnavailable("SetPrivateKey", kNoKeyClass); }
bool VxCert::get_AvoidWindowsPkAccess() {
  return useImpl<CertImpl>(false, [](CertImpl& c, PublicCall&) { return c.get_AvoidWindowsPkAccess(); });
}
void VxCert::put_AvoidWindowsPkAccess(bool on) {
  useImpl<CertImpl>([&](CertImpl& c, PublicCall&) { c.put_AvoidWindowsPkAccess(on); });
}
bool VxCert::get_StrictSmartCardPin() {
  return useImpl<CertImpl>(false, [](CertImpl& c, PublicCall&) { return c.get_StrictSmartCardPin(); });
}
void VxCert::put_StrictSmartCardPin(bool on) {
  useImpl<CertImpl>([&](CertImpl& c, PublicCall&) { c.put_StrictSmartCardPin(on); });
}
void VxCert::get_SmartCardPin(VxString& out) {
  useImpl<CertImpl>([&](CertImpl& c, PublicCall&) { c.get_SmartCardPin(*VxString::getImpl(out)); });
}
const char* VxCert::smartCardPin() {
  return textResult([&](VxString& out) { get_SmartCardPin(out); });
}
void VxCert::put_SmartCardPin(const char* pin) {
  useImpl<CertImpl>([&](CertImpl& c, PublicCall& call) {
    MultiString& text = call.text(pin);
    text.setSecure(true);
    c.put_SmartCardPin(text.getUtf8());
  });
}

// ---- Properties: they leave the success flag alone.

#define KS_VXCERT_DEFINE_TEXT(name, lower)                                                              \
  void VxCert::get_##name(VxString& out) {                                                              \
    useImpl<CertImpl>([&](CertImpl& c, PublicCall&) { c.name(*VxString::getImpl(out)); });              \
  }                                                                                                     \
  const char* VxCert::lower() {                                                                         \
    return textResult([&](VxString& out) { get_##name(out); });                                         \
  }
KS_VXCERT_TEXT_PROPERTIES(KS_VXCERT_DEFINE_TEXT)
#undef KS_VXCERT_DEFINE_TEXT

#define KS_VXCERT_DEFINE_BOOL(name)                                                      \
  bool VxCert::get_##name() {                                                            \
    return useImpl<CertImpl>(false, [](CertImpl& c, PublicCall&) { return c.name(); });  \
  }
KS_VXCERT_BOOL_PROPERTIES(KS_VXCERT_DEFINE_BOOL)
#undef KS_VXCERT_DEFINE_BOOL

bool VxCert::get_Revoked() {
  return useImpl<CertImpl>(false, [](CertImpl& c, PublicCall&) { return c.get_Revoked(); });
}
int VxCert::get_CertVersion() {
  return useImpl<CertImpl>(0, [](CertImpl& c, PublicCall&) { return c.CertVersion(); });
}
int VxCert::get_IntendedKeyUsage() {
  return useImpl<CertImpl>(0, [](CertImpl& c, PublicCall&) { return c.IntendedKeyUsage(); });
}
bool VxCert::get_KeyContainerName(VxString& out) {
  return useImpl<CertImpl>(false,
                           [&](CertImpl& c, PublicCall&) { return c.get_KeyContainerName(*VxString::getImpl(out)); });
}
const char* VxCert::keyContainerName() {
  return textResult([&](VxString& out) { return get_KeyContainerName(out); });
}
bool VxCert::get_CspName(VxString& out) {
  return useImpl<CertImpl>(false, [&](CertImpl& c, PublicCall&) { return c.get_CspName(*VxString::getImpl(out)); });
}
const char* VxCert::cspName() {
  return textResult([&](VxString& out) { return get_CspName(out); });
}
void VxCert::get_ValidFrom(SYSTEMTIME& out) {
  useImpl<CertImpl>([&](CertImpl& c, PublicCall&) {
    CalendarTime t;
    c.ValidFrom(t);
    t.toSystemTime(out);
  });
}
void VxCert::get_ValidTo(SYSTEMTIME& out) {
  useImpl<CertImpl>([&](CertImpl& c, PublicCall&) {
    CalendarTime t;
    c.ValidTo(t);
    t.toSystemTime(out);
  });
}
VxDateTime* VxCert::GetValidFromDt() {
  return callNew<VxDateTime, CertImpl>([](CertImpl& c, PublicCall&) -> ImplBase* { return c.GetValidFromDt(); });
}
VxDateTime* VxCert::GetValidToDt() {
  return callNew<VxDateTime, CertImpl>([](CertImpl& c, PublicCall&) -> ImplBase* { return c.GetValidToDt(); });
}
bool VxCert::GetExtensionAsXml(const char* oid, VxString& out) {
  return callSync<CertImpl>([&](CertImpl& c, PublicCall& call) {
    return c.GetExtensionAsXml(call.text(oid).getUtf8(), *VxString::getImpl(out));
  });
}
const char* VxCert::getExtensionAsXml(const char* oid) {
  return textResult([&](VxString& out) { return GetExtensionAsXml(oid, out); });
}
bool VxCert::GetSpkiFingerprint(const char* hashAlg, const char* encoding, VxString& out) {
  return callSync<CertImpl>([&](CertImpl& c, PublicCall& call) {
    return c.GetSpkiFingerprint(call.text(hashAlg).getUtf8(), call.text(encoding).getUtf8(),
                                *VxString::getImpl(out));
  });
}
const char* VxCert::getSpkiFingerprint(const char* hashAlg, const char* encoding) {
  return textResult([&](VxString& out) { return GetSpkiFingerprint(hashAlg, encoding, out); });
}
bool VxCert::HashOf(const char* part, const char* hashAlg, const char* encoding, VxString& out) {
  return callSync<CertImpl>([&](CertImpl& c, PublicCall& call) {
    return c.HashOf(call.text(part).getUtf8(), call.text(hashAlg).getUtf8(), call.text(encoding).getUtf8(),
                    *VxString::getImpl(out));
  });
}
const char* VxCert::hashOf(const char* part, const char* hashAlg, const char* encoding) {
  return textResult([&](VxString& out) { return HashOf(part, hashAlg, encoding, out); });
}

// ---- Issuers and trust

bool VxCert::UseCertVault(VxXmlCertVault* vault) {
  return callSync<CertImpl>([&](CertImpl& c, PublicCall& call) {
    return certUseCertVault(c, call.object<XmlCertVaultImpl>(vault));
  });
}
VxCert* VxCert::FindIssuer() {
  return callNew<VxCert, CertImpl>([](CertImpl& c, PublicCall&) -> ImplBase* { return c.FindIssuer(); });
}
VxCertChain* VxCert::GetCertChain() {
  return callNew<VxCertChain, CertImpl>([](CertImpl& c, PublicCall&) -> ImplBase* { return c.GetCertChain(); });
}
bool VxCert::VerifySignature() {
  return callSync<CertImpl>([](CertImpl& c, PublicCall&) { return c.VerifySignature(); });
}
bool VxCert::TrustedRoot() {
  return callSync<CertImpl>([](CertImpl& c, PublicCall&) { return c.TrustedRoot(); });
}
int VxCert::CheckRevoked() {
  return useImpl<CertImpl>(-1, [](CertImpl& c, PublicCall&) { return c.CheckRevoked(); });
}
