// The PEM object's reader: every block of a text through the key
// container's block scanner, each added by its label; PKCS#7 bundles as
// PEM blocks or DER.
#include <cstring>
#include <new>

#include "toolkit/io/progress_monitor.h"
#include "toolkit/asn1/asn1_xml.h"
#include "toolkit/pki/cert_holder.h"
#include "toolkit/pki/cert_stores.h"
#include "toolkit/pki/certificate.h"
#include "toolkit/pki/pem_impl.h"
#include "toolkit/pki/pkcs7_xml_paths.h"
#include "toolkit/pubkey/pem_blocks.h"
#include "toolkit/text/text_codec.h"
#include "toolkit/xml/xml_impl.h"

namespace {

// The base64 of "openssh-key-v1": the start of an unencrypted body of
// that form, whose key takes no attribute section.
constexpr char kOpenSshBody[] = "b3BlbnNzaC1rZXktdjE";

bool aborted(ProgressMonitor* progress, LogSink& log) {
  if (!progress || !progress->abortCheck(&log)) return false;
  log.logError("Aborted by application.");
  return true;
}

}  // namespace

// Text with at least one BEGIN line is read block by block; text without one is taken as the bare
// base64 of a single key in DER. A block that fails does not stop the loop: if the second of three
// fails, the first and third are still added and the load returns false.
bool PemImpl::loadPem(const CharBuilder& text, const char* password, ProgressMonitor* progress, LogSink& log) {
  LogContextGuard context(&log, "loadPem");
  // Clearing comes before any parsing, so without m_appendOnLoad a load that fails has already
  // dropped the earlier items.
  if (!m_appendOnLoad) clear();
  PemBlocks::Scanner scanner(text.getString(), text.getSize());
  PemBlocks::Block block;
  bool result = true;
  while (scanner.next(block, log)) {
    log.logDataSb("itemType", block.label);
    // A negative offset means the block has no such section. The pointers go into the scanner's
    // own text, so they must not outlive it.
    const char* bag = block.bagAttributes >= 0 ? scanner.text() + block.bagAttributes : nullptr;
    const char* keyAttrs = block.keyAttributes >= 0 ? scanner.text() + block.keyAttributes : nullptr;
    if (!addPemItem(block.label, block.body, bag, keyAttrs, password, log)) {
      log.logError("Failed to add PEM item.");
      result = false;
    }
    // Checked after each block; the items added up to then stay in the object.
    if (aborted(progress, log)) return false;
  }
  // An incomplete block fails the load: a truncated text is never taken as
  // a whole one (the items before it stay).
  if (!scanner.finishedCleanly()) {
    log.logError("Failed to add PEM item.");
    return false;
  }
  // A text that had BEGIN lines ends here and is never tried again as bare base64.
  if (scanner.beginCount() != 0) return result;

  ByteBuffer der;
  der.setSecure(true);
  if (!TextCodec::decodeBase64(scanner.text(), scanner.size(), der) || der.getSize() == 0) {
    log.logError("Failed to base64 decode");
    return false;
  }
  // The DER may hold either kind of key, so the bag serves as a first home: a private key moves on
  // inside it, while a public key is copied into an AsymKey of its own and the bag is freed on
  // return.
  auto bag = std::unique_ptr<Pkcs12KeyBag>(new (std::nothrow) Pkcs12KeyBag());
  if (!bag || !bag->privateKey.loadAnyDer(der, log)) return false;
  if (bag->privateKey.isPrivateKey()) return addKeyBag(std::move(bag));
  auto key = std::unique_ptr<AsymKey>(new (std::nothrow) AsymKey());
  if (!key || !key->copyFrom(bag->privateKey, log)) return false;
  try {
    m_publicKeys.push_back(std::move(key));
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

// The label picks the loader. "PRIVATE KEY" is matched as a substring, so "RSA PRIVATE KEY" and
// "ENCRYPTED PRIVATE KEY" both take the first branch; the other labels must match whole, ignoring
// case.
bool PemImpl::addPemItem(const CharBuilder& label, const CharBuilder& body, const char* bagAttributes,
                         const char* keyAttributes, const char* password, LogSink& log) {
  if (label.containsNoCase("PRIVATE KEY")) {
    auto bag = std::unique_ptr<Pkcs12KeyBag>(new (std::nothrow) Pkcs12KeyBag());
    if (!bag) return false;
    bool ok = bag->privateKey.loadPrivateKeyPemBody(body, password, log);
    // Attributes are set only on a key that loaded, and ok does not depend on them, so odd
    // attribute text does not fail the item.
    if (ok && !body.beginsWith(kOpenSshBody)) {
      if (keyAttributes) bag->privateKey.setKeyAttributes(keyAttributes, log);
      if (bagAttributes) bag->bagAttributes.setBagAttributes(bagAttributes, log);
    }
    if (ok) ok = addKeyBag(std::move(bag));
    if (!ok) log.logError("Failed to load private key...");
    return ok;
  }
  if (label.equalsNoCase("CERTIFICATE REQUEST") || label.equalsNoCase("X509 CRL")) {
    // Requests and CRLs are kept as their base64 text; appendStoredBlock decodes them when the
    // object is written.
    auto copy = std::unique_ptr<CharBuilder>(CharBuilder::createNewCopy(body));
    if (!copy) return false;
    try {
      (label.equalsNoCase("X509 CRL") ? m_crls : m_csrs).push_back(std::move(copy));
    } catch (const std::bad_alloc&) {
      return false;
    }
    return true;
  }
  if (label.equalsNoCase("CERTIFICATE")) {
    CertHolder* holder = CertHolder::newFromPem(body.getString(), body.getSize(), m_sysCerts);
    if (!holder) return false;
    NullLog quiet;
    if (Certificate* cert = holder->getCertificate(quiet)) {
      addCertificateToSet(m_sysCerts, cert, log);
      if (bagAttributes) cert->bagAttributes.setBagAttributes(bagAttributes, log);
    }
    return addCertHolder(holder);
  }
  if (label.equalsNoCase("PKCS7")) {
    ByteBuffer der;
    if (!TextCodec::decodeBase64(body.getString(), body.getSize(), der) || der.getSize() == 0) {
      log.logError("Failed to base64 decode");
      return false;
    }
    // Passing true keeps loadP7b from clearing the items that earlier blocks of the same text
    // added. No progress object is needed, as loadPem checks for an abort after the block.
    return loadP7b(der, true, nullptr, log);
  }
  if (label.equalsNoCase("PUBLIC KEY") || label.equalsNoCase("RSA PUBLIC KEY")) {
    auto key = std::unique_ptr<AsymKey>(new (std::nothrow) AsymKey());
    if (!key) return false;
    if (!key->loadPublicKeyPemBody(body, log)) {
      log.logError("Failed to load public key");
      return false;
    }
    try {
      m_publicKeys.push_back(std::move(key));
    } catch (const std::bad_alloc&) {
      return false;
    }
    return true;
  }
  // A label not handled above, such as "DH PARAMETERS", is skipped and counts as success, so
  // unrelated blocks do not fail a load.
  return true;
}

// Turns the DER into XML, walks to the certificate set, and turns each child back into DER for a
// CertHolder. A failure part way returns false but keeps the certificates added before it.
bool PemImpl::loadP7b(const ByteBuffer& der, bool fromPemBlock, ProgressMonitor* progress, LogSink& log) {
  LogContextGuard context(&log, "loadP7b");
  if (!fromPemBlock && !m_appendOnLoad) clear();
  CharBuilder xmlText;
  if (!der_to_xml(der, false, true, xmlText, nullptr, log)) {
    log.logError("Error converting DER to XML.");
    return false;
  }
  XmlImpl* xml = XmlImpl::create();
  if (!xml || !xml->loadXml(xmlText, false, log)) {
    ImplBase::releaseChecked(xml);
    log.logError("Failed to load PKCS7 (p7b) XML.");
    return false;
  }
  bool ok = false;
  {
    // The inner block ends this lock before the XML object it belongs to is released below.
    LockGuard treeLock(xml->treeInfo());
    XmlTreeNode* root = xml->currentNode();
    XmlTreeNode* first = root ? root->firstChild() : nullptr;
    XmlTreeNode* set = nullptr;
    // ok stays false unless the tree has the PKCS#7 shape: an oid first, then a context-specific
    // element with a sequence, which in turn has a context-specific element with the certificates.
    if (!first) {
      log.logError("P7b XML is empty.");
    } else if (!first->tagEquals("oid")) {
      log.logError("ASN.1 does not seem to be PKCS7 (p7b)");
    } else if (!(set = pkcs7xml::nodeAt(root, "contextSpecific|sequence|contextSpecific"))) {
      log.logError("ASN.1 does not seem to be PKCS7 (p7b).");
    } else {
      ok = true;
      const std::int32_t count = set->numChildren();
      log.logDataInt("numPkcs7Certs", count);
      for (std::int32_t i = 0; ok && i < count; ++i) {
        if (log.verbose()) log.logInfo("Loading PKCS7 (p7b) certificate...");
        ByteBuffer certDer;
        XmlImpl* on = pkcs7xml::cursorOn(set->getChild(i));
        ok = on && xml_to_der(*on, certDer, log);
        // Released before ok is tested, so the failing path gives the cursor back too.
        ImplBase::releaseChecked(on);
        if (!ok) {
          log.logError("Failed to convert cert XML to DER");
          break;
        }
        CertHolder* holder = CertHolder::newFromDer(certDer.getData(), certDer.getSize(), nullptr, log);
        if (!holder) {
          log.logError("Failed to create cert from DER.");
          ok = false;
          break;
        }
        NullLog quiet;
        if (m_sysCerts) addCertificateToSet(m_sysCerts, holder->getCertificate(quiet), log);
        ok = addCertHolder(holder);
        if (ok && aborted(progress, log)) ok = false;
      }
    }
  }
  ImplBase::releaseChecked(xml);
  return ok;
}
