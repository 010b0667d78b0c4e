// The certificate object's byte load on any input (DER, PEM, PKCS#7,
// base64, UTF-16LE base64 all sniffed from the bytes). A load that
// succeeds exports the same DER it holds and answers every property of
// what it holds; a failed one holds nothing.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "toolkit/certstore/cert_impl.h"
#include "toolkit/certstore/cert_chain_impl.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/io/calendar_time.h"

namespace {

// Every property reads the parsed certificate (names, serial, extensions
// through their XML forms); IsRoot is exactly SelfSigned.
void askEverything(CertImpl& cert) {
  using Text = void (CertImpl::*)(MultiString&);
  static const Text texts[] = {
      &CertImpl::SubjectDN,      &CertImpl::SubjectDnRv,   &CertImpl::IssuerDN,       &CertImpl::IssuerDnRv,
      &CertImpl::SubjectCN,      &CertImpl::SubjectE,      &CertImpl::IssuerOU,       &CertImpl::SerialNumber,
      &CertImpl::SerialDecimal,  &CertImpl::Sha1Thumbprint, &CertImpl::SubjectKeyId,  &CertImpl::AuthorityKeyId,
      &CertImpl::Rfc822Name,     &CertImpl::OcspUrl,       &CertImpl::ValidFromStr,   &CertImpl::ValidToStr,
  };
  for (Text get : texts) {
    MultiString out;
    (cert.*get)(out);
  }
  MultiString out;
  cert.GetExtensionAsXml("2.5.29.37", out);
  cert.GetSpkiFingerprint("sha256", "base64", out);
  for (const char* part : {"IssuerPublicKey", "SubjectPublicKey", "IssuerDN", "SubjectDN"})
    cert.HashOf(part, "sha1", "hex", out);
  cert.CertVersion();
  cert.IntendedKeyUsage();
  cert.Expired();
  if (cert.IsRoot() != cert.SelfSigned()) std::abort();
  cert.ForServerAuthentication();
  cert.ForSecureEmail();
  CalendarTime t;
  cert.ValidTo(t);
  if (CertChainImpl* chain = cert.GetCertChain()) chain->decRef();
  cert.VerifySignature();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 65536) return 0;
  CertImpl* cert = CertImpl::create();
  if (!cert) return 0;
  ByteBuffer bytes;
  bytes.append(data, static_cast<std::uint32_t>(size));
  const bool ok = cert->LoadFromBinary(bytes);
  ByteBuffer der;
  if (cert->ExportCertDer(der) != ok) std::abort();
  if (ok) {
    CharBuilder pem;
    if (!cert->ExportCertPEM(pem)) std::abort();
    askEverything(*cert);
    CertImpl* again = CertImpl::create();
    ByteBuffer back;
    if (again && (!again->LoadFromBinary(der) || !again->ExportCertDer(back) || !back.equals(der))) std::abort();
    if (again) again->decRef();
  }
  cert->decRef();
  return 0;
}
