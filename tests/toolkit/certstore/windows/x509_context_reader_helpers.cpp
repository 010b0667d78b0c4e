// A context reader over the PKI layer's certificate parser, for the store
// tests (the certificate layer installs its own).
#include "tests/toolkit/certstore/windows/x509_context_reader.h"

#include <string>

#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/pki/x509_cert.h"

namespace {

class X509Reader : public MsCertContextReader {
 public:
  bool issuerDnText(PCCERT_CONTEXT c, std::string& out) override { return dn(c, false, out); }
  bool subjectDnText(PCCERT_CONTEXT c, std::string& out) override { return dn(c, true, out); }
  bool serialText(PCCERT_CONTEXT c, std::string& out) override {
    return text(c, out, [](X509Cert& x, MultiString& s, LogSink& l) { return x.getSerialHexRaw(s, l); }, true);
  }
  bool firstRfc822Name(PCCERT_CONTEXT c, std::string& out) override {
    return text(c, out, [](X509Cert& x, MultiString& s, LogSink& l) { return x.getRfc822Name(s, l); }, false);
  }
  bool subjectUniqueId(PCCERT_CONTEXT, std::vector<std::uint8_t>&) override { return false; }
  void keyIdentifiers(PCCERT_CONTEXT c, std::vector<std::uint8_t>& ski, std::vector<std::uint8_t>& aki) override {
    ski.clear();
    aki.clear();
    X509CertRef* ref = load(c);
    if (!ref) return;
    NullLog quiet;
    CharBuilder s, a;
    if (ref->getX509Cert()->getSubjectKeyIdentifier(s, quiet)) ski = decode(s);
    if (ref->getX509Cert()->getAuthorityKeyIdentifier(a, quiet)) aki = decode(a);
    delete ref;
  }
  void emailProtectionUsage(PCCERT_CONTEXT c, bool& hasEku, bool& allowsEmail) override {
    hasEku = allowsEmail = false;
    X509CertRef* ref = load(c);
    if (!ref) return;
    NullLog quiet;
    CharBuilder xml;
    hasEku = ref->getX509Cert()->getExtensionXml("2.5.29.37", xml, quiet);
    allowsEmail = hasEku && xml.contains("1.3.6.1.5.5.7.3.4");
    delete ref;
  }
  bool isOutsideValidity(PCCERT_CONTEXT c) override {
    X509CertRef* ref = load(c);
    if (!ref) return true;
    NullLog quiet;
    const bool outside = ref->getX509Cert()->isOutsideValidity(quiet);
    delete ref;
    return outside;
  }

 private:
  static X509CertRef* load(PCCERT_CONTEXT c) {
    NullLog quiet;
    return c ? X509CertRef::newFromDer(c->pbCertEncoded, c->cbCertEncoded, quiet) : nullptr;
  }
  static std::vector<std::uint8_t> decode(const CharBuilder& base64) {
    ByteBuffer bytes;
    bytes.appendEncoded(base64.getString(), "base64");
    return std::vector<std::uint8_t>(bytes.getData(), bytes.getData() + bytes.getSize());
  }
  template <class Get>
  static bool text(PCCERT_CONTEXT c, std::string& out, Get get, bool lower) {
    out.clear();
    X509CertRef* ref = load(c);
    if (!ref) return false;
    NullLog quiet;
    MultiString s;
    const bool ok = get(*ref->getX509Cert(), s, quiet);
    delete ref;
    out = s.getUtf8();
    if (lower)
      for (char& ch : out) ch = char(std::tolower(static_cast<unsigned char>(ch)));
    return ok;
  }
  // One DER element at p (short or long definite length): its tag, the
  // start of its content and its end; false past `end`.
  struct Tlv {
    int tag = 0;
    const BYTE* body = nullptr;
    const BYTE* end = nullptr;
  };
  static bool next(const BYTE*& p, const BYTE* end, Tlv& out) {
    if (end - p < 2) return false;
    out.tag = p[0];
    std::size_t len = p[1];
    const BYTE* q = p + 2;
    if (len & 0x80) {
      const int n = int(len & 0x7F);
      if (n < 1 || n > 3 || end - q < n) return false;
      len = 0;
      for (int i = 0; i < n; ++i) len = len << 8 | *q++;
    }
    if (std::size_t(end - q) < len) return false;
    out.body = q;
    out.end = q + len;
    p = out.end;
    return true;
  }
  static const char* label(const std::string& oid) {
    static const std::pair<const char*, const char*> kLabels[] = {
        {"\x55\x04\x03", "CN"}, {"\x55\x04\x0a", "O"}, {"\x55\x04\x0b", "OU"}, {"\x55\x04\x06", "C"},
        {"\x55\x04\x07", "L"},  {"\x55\x04\x08", "S"}, {"\x55\x04\x05", "SERIALNUMBER"},
        {"\x2a\x86\x48\x86\xf7\x0d\x01\x09\x01", "E"}};
    for (const auto& [bytes, name] : kLabels)
      if (oid == bytes) return name;
    return "OID";
  }
  // The CryptoAPI X.500 text: most specific name first, ", " between
  // names, " + " inside one, values with special characters quoted; then
  // the first ", S=" read as ", ST=".
  static bool dn(PCCERT_CONTEXT c, bool subject, std::string& out) {
    out.clear();
    if (!c) return false;
    const BYTE* p = c->pbCertEncoded;
    const BYTE* end = p + c->cbCertEncoded;
    Tlv cert, tbs, field;
    if (!next(p, end, cert)) return false;
    p = cert.body;
    if (!next(p, cert.end, tbs)) return false;
    p = tbs.body;
    if (!next(p, tbs.end, field)) return false;
    if (field.tag == 0xA0 && !next(p, tbs.end, field)) return false;  // the serial after the version
    for (int skip = subject ? 3 : 1; skip > 0; --skip)
      if (!next(p, tbs.end, field)) return false;  // algorithm, issuer, validity
    if (!next(p, tbs.end, field) || field.tag != 0x30) return false;
    std::vector<std::string> rdns;
    for (const BYTE* r = field.body; r < field.end;) {
      Tlv set;
      if (!next(r, field.end, set)) return false;
      std::string rdn;
      for (const BYTE* a = set.body; a < set.end;) {
        Tlv atv, oid, value;
        if (!next(a, set.end, atv)) return false;
        const BYTE* v = atv.body;
        if (!next(v, atv.end, oid) || !next(v, atv.end, value)) return false;
        std::string text(reinterpret_cast<const char*>(value.body), std::size_t(value.end - value.body));
        if (text.find_first_of(",+=\"\n<>#;") != std::string::npos) text = "\"" + text + "\"";
        if (!rdn.empty()) rdn += " + ";
        rdn += std::string(label(std::string(reinterpret_cast<const char*>(oid.body), std::size_t(oid.end - oid.body)))) +
               "=" + text;
      }
      rdns.push_back(rdn);
    }
    for (auto it = rdns.rbegin(); it != rdns.rend(); ++it) out += (out.empty() ? "" : ", ") + *it;
    const std::size_t state = out.find(", S=");
    if (state != std::string::npos) out.replace(state, 4, ", ST=");
    return true;
  }
};

}  // namespace

void installX509ContextReader() {
  static X509Reader reader;
  setMsCertContextReader(&reader);
}
