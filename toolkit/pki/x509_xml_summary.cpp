// The XML summary of a certificate that the certificate vault keeps beside
// each certificate it imports.
#include "toolkit/core/critical_section.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/io/calendar_time.h"
#include "toolkit/pki/x509_cert.h"
#include "toolkit/xml/xml_impl.h"

namespace {

// A new group element under the parent, released by the holder.
struct Group {
  // node is null when the element could not be made, so each user tests it before adding leaves.
  Group(XmlImpl& parent, const char* tag, LogSink& log) : node(parent.newChild(tag, "", &log)) {}
  ~Group() {
    if (node) ImplBase::releaseChecked(node);
  }
  // Copying is barred because two holders would release the same node twice.
  Group(const Group&) = delete;
  Group& operator=(const Group&) = delete;
  XmlImpl* node;
};

void addLeaf(XmlImpl& parent, const char* tag, MultiString& value) { parent.newChild2(tag, value.getUtf8()); }

}  // namespace

// Writes subject, issuer, key, signature, validity and the DER itself as children of parent. A
// field that cannot be read mostly becomes an empty element and does not fail the call; a group
// that cannot be created does. Elements already added stay in parent after a failure.
bool X509Cert::x509ToXmlInfo(XmlImpl& parent, LogSink& log) {
  LockGuard lock(this);
  // The context is entered by hand, so failures are carried in ok down to leaveContext at the end.
  // An early return would leave it open.
  log.enterContext("x509ToXmlInfo", false);
  static const char* const kParts[][2] = {{"CN", "2.5.4.3"}, {"O", "2.5.4.10"}, {"OU", "2.5.4.11"},
                                          {"C", "2.5.4.6"},  {"S", "2.5.4.8"},  {"L", "2.5.4.7"}};
  // Kept apart from ok: a public key that cannot be copied lets the remaining groups be written
  // but still makes the result false.
  bool spkiCopied = false;
  bool ok = true;
  for (int which = 0; ok && which < 2; ++which) {
    Group group(parent, which == 0 ? "subject" : "issuer", log);
    if (!group.node) {
      ok = false;
      break;
    }
    MultiString serial;
    // The element has the same name in both groups but another source: under subject it is the
    // certificate's own serial number in hex.
    if (which == 0)
      getSerialHexRaw(serial, log);
    else
      getIssuerSERIALNUMBER(serial, log);
    addLeaf(*group.node, "Serial", serial);
    for (const auto& part : kParts) {
      MultiString value;
      if (which == 0)
        getSubjectPart(part[1], value, log);
      else
        getIssuerPart(part[1], value, log);
      addLeaf(*group.node, part[0], value);
    }
  }
  if (ok) {
    CharBuilder ski;
    // The key identifier is an optional extension, so it is left out when absent and not written
    // empty.
    if (getSubjectKeyIdentifier(ski, log) && ski.getSize()) parent.newChild2("subjectKeyIdentifier", ski.getString());
    Group key(parent, "publicKey", log);
    ok = key.node != nullptr;
    if (ok) {
      MultiString alg;
      getPublicKeyAlgOid(alg, log);
      addLeaf(*key.node, "alg", alg);
      CharBuilder spki;
      if (getSpkiXml(spki, log)) {
        XmlImpl* doc = XmlImpl::create();
        if (!doc) {
          ok = false;
        } else {
          spkiCopied = doc->loadXml(spki, false, log) && key.node->AddChildTree(*doc);
          ImplBase::releaseChecked(doc);
        }
      }
    }
  }
  if (ok) {
    Group sig(parent, "signature", log);
    ok = sig.node != nullptr;
    if (ok) {
      MultiString algOid;
      getSignatureAlgOid(algOid, log);
      addLeaf(*sig.node, "algOid", algOid);
      ByteBuffer value;
      CharBuilder b64;
      if (getSignatureValue(value, log)) value.encode("base64", b64);
      sig.node->newChild2("sigBase64", b64.getString() ? b64.getString() : "");
    }
  }
  if (ok) {
    // Runs with 1 and then 0, which puts validFromUTC before validToUTC. An unreadable time gives
    // an empty element.
    for (int notBefore = 1; notBefore >= 0; --notBefore) {
      CalendarTime when;
      CharBuilder text;
      if (getValidityTime(notBefore != 0, when, log)) when.formatRfc822(text);
      parent.newChild2(notBefore ? "validFromUTC" : "validToUTC", text.getString() ? text.getString() : "");
    }
    MultiString version;
    getVersion(version, log);
    addLeaf(parent, "certVersion", version);
    MultiString email;
    // Certificates often have no e-mail address, so its absence is neither logged nor written.
    NullLog quiet;
    if (getRfc822Name(email, quiet) && email.getUtf8Size()) addLeaf(parent, "rfc822Name", email);
    Group packed(parent, "compressedDer", log);
    ok = packed.node && packed.node->setBinaryContent(der(), true, false, nullptr, log);
  }
  log.leaveContext();
  return ok && spkiCopied;
}
