// SPKI fingerprints and pin sets: the digest of a certificate's
// SubjectPublicKeyInfo DER, and the check of a server certificate against
// the application's pins.
#include <cstring>

#include "toolkit/core/char_builder.h"
#include "toolkit/crypto/hasher.h"
#include "toolkit/asn1/asn1_xml.h"
#include "toolkit/pki/x509_cert.h"
#include "toolkit/xml/xml_impl.h"

// The SubjectPublicKeyInfo DER is built on the first call, by parsing the SPKI XML and encoding it
// again, and kept in m_spkiDer, so later calls with any hash or encoding only hash the stored
// bytes. The text goes to out only after all steps have succeeded.
bool X509Cert::getSpkiFingerprint(const char* hashName, const char* encodingName, MultiString& out, LogSink& log) {
  LockGuard lock(this);
  LogContextGuard context(&log, "getSpkiFingerprint");
  if (m_spkiDer.isEmpty()) {
    CharBuilder xml;
    if (!getSpkiXml(xml, log)) {
      log.logError("No SubjectPublicKeyInfo found in ASN.1");
      return false;
    }
    XmlImpl* doc = XmlImpl::create();
    NullLog quiet;
    const bool ok = doc && doc->loadXml(xml, false, quiet) && xml_to_der(*doc, m_spkiDer, quiet);
    ImplBase::releaseChecked(doc);
    if (!ok) {
      // A failed encoding may leave some bytes behind. They are dropped, or the isEmpty test above
      // would take them for a finished key on the next call.
      m_spkiDer.clear();
      log.logError("Error encoding SubjectPublicKeyInfo to DER.");
      return false;
    }
  }
  // An unknown hash name fails rather than falling back to another hash:
  // a pin set that names a hash we do not have must not match by chance.
  const int hashId = Hasher::idFromName(hashName);
  if (hashId == HashId::kNone) {
    log.logError("Unsupported hash algorithm.");
    log.logData("hashAlg", hashName ? hashName : "");
    return false;
  }
  ByteBuffer digest;
  if (!Hasher::hashBytes(m_spkiDer.getData(), m_spkiDer.getSize(), hashId, digest)) return false;
  CharBuilder text;
  if (!digest.encode(encodingName, text)) return false;
  return out.appendUtf8(text.getString());
}

// The set is comma-separated: hash name, encoding name, then one or more pins.
// "sha256,base64,P1,P2" gives four fields, with the pins at indexes 2 and 3, and the first equal
// pin ends the search.
bool X509Cert::matchesPinSet(const char* pinSet, LogSink& log) {
  LockGuard lock(this);
  LogContextGuard context(&log, "matchesPinSet");
  CharBuilder set(pinSet ? pinSet : "");
  CharBuilderArray fields;
  set.split(fields, ',', true, false);
  // Frees the split strings on every return. hashName, encoding and pin refer into the list, so it
  // must not be emptied earlier.
  struct Cleanup {
    CharBuilderArray& list;
    ~Cleanup() { list.deleteAll(); }
  } cleanup{fields};
  if (fields.size() < 3) {
    log.logError("Not enough strings in the pinset.");
    log.logDataSb("pinset", set);
    return false;
  }
  for (std::int32_t i = 0; i < fields.size(); ++i) fields.sbAt(i)->trim();
  const CharBuilder& hashName = *fields.sbAt(0);
  const CharBuilder& encoding = *fields.sbAt(1);
  MultiString fingerprint;
  if (!getSpkiFingerprint(hashName.getString(), encoding.getString(), fingerprint, log)) return false;
  const bool extended = log.detailTls != 0;
  if (extended) {
    log.logDataSb("hashAlg", hashName);
    log.logDataSb("encoding", encoding);
  }
  // Case means nothing in hex digits, so both sides are lowered before comparing. Base64 is
  // case-sensitive and stays as written.
  const bool hex = encoding.beginsWithNoCase("hex");
  CharBuilder ours(fingerprint.getUtf8());
  if (hex) ours.toLowerCase();
  if (extended) log.logDataSb("server_spki_fingerprint", ours);
  for (std::int32_t i = 2; i < fields.size(); ++i) {
    CharBuilder& pin = *fields.sbAt(i);
    if (hex) pin.toLowerCase();
    if (extended) log.logDataSb("acceptablePin", pin);
    if (pin.equalsSb(ours)) {
      if (extended) log.logDataSb("spki_pinning_match", ours);
      return true;
    }
  }
  log.logError("No SPKI pinning match found.");
  return false;
}
