// The store searches' view of a certificate, answered by the context
// functions of ms_certificate.h.
#include <string>
#include <vector>

#include "toolkit/certstore/windows/ms_cert_store.h"
#include "toolkit/certstore/windows/ms_certificate.h"

namespace {

std::vector<std::uint8_t> bytesOf(const ByteBuffer& b) {
  return std::vector<std::uint8_t>(b.getData(), b.getData() + b.getSize());
}

class ContextReader : public MsCertContextReader {
 public:
  bool issuerDnText(PCCERT_CONTEXT cert, std::string& out) override { return name(cert, true, out); }
  bool subjectDnText(PCCERT_CONTEXT cert, std::string& out) override { return name(cert, false, out); }
  bool serialText(PCCERT_CONTEXT cert, std::string& out) override {
    CharBuilder hex;
    serialToHex(cert, hex);
    out = hex.getString();
    return cert && cert->pCertInfo;
  }
  bool firstRfc822Name(PCCERT_CONTEXT cert, std::string& out) override {
    MultiString name;
    const bool found = getFirstRfc822Name(cert, name);
    out = found ? name.getUtf8() : "";
    return found;
  }
  bool subjectUniqueId(PCCERT_CONTEXT cert, std::vector<std::uint8_t>& out) override {
    out.clear();
    if (!cert || !cert->pCertInfo) return false;
    const CRYPT_BIT_BLOB& id = cert->pCertInfo->SubjectUniqueId;
    out.assign(id.pbData, id.pbData + id.cbData);
    return id.cbData != 0;
  }
  void keyIdentifiers(PCCERT_CONTEXT cert, std::vector<std::uint8_t>& subjectKeyId,
                      std::vector<std::uint8_t>& authorityKeyId) override {
    ByteBuffer ski, aki;
    getKeyIdentifiers(cert, ski, aki);
    subjectKeyId = bytesOf(ski);
    authorityKeyId = bytesOf(aki);
  }
  void emailProtectionUsage(PCCERT_CONTEXT cert, bool& hasEku, bool& allowsEmail) override {
    getEmailProtectionUsage(cert, hasEku, allowsEmail);
  }
  bool isOutsideValidity(PCCERT_CONTEXT cert) override { return ::isOutsideValidity(cert); }

 private:
  static bool name(PCCERT_CONTEXT cert, bool issuer, std::string& out) {
    MultiString text;
    NullLog quiet;
    const bool ok = issuer ? getIssuerDnText(cert, quiet, text) : getSubjectDnText(cert, quiet, text);
    out = ok ? text.getUtf8() : "";
    return ok;
  }
};

}  // namespace

void installMsCertificateContextReader() {
  static ContextReader reader;
  setMsCertContextReader(&reader);
}
