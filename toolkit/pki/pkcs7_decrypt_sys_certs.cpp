// EnvelopedData decryption with a private key from the certificate set:
// the first recipient whose certificate's key the set holds.
#include <string>

#include "toolkit/pki/cert_stores.h"
#include "toolkit/pki/pkcs7.h"

// Looks in the certificate set for a private key that opens the message, then decrypts with it.
// unEnvelopeEncrypted checks that the message is enveloped, unEnvelope_encrypted runs the search,
// and decryptWithRecipientKey does the RSA and content steps. The search finishes with one
// recipient before it goes to the next, trying the subject key identifier first and the serial
// after it. notExportable is handed back through all three calls to tell the caller why no key was
// found.
RecipientInfo* Pkcs7_EnvelopedData::findMatchingPrivateKeyFromSysCerts(SysCerts& sysCerts, ByteBuffer& keyDer,
                                                                       ByteBuffer* certDer, bool& notExportable,
                                                                       LogSink& log) {
  LogContextGuard context(&log, "findMatchingPrivateKeyFromSysCerts");
  keyDer.setSecure(true);
  keyDer.secureClear();
  notExportable = false;
  log.logDataInt("numRecipientInfos", numRecipientInfos());
  for (std::int32_t i = 0; i < numRecipientInfos(); ++i) {
    LogContextGuard one(&log, "RecipientInfo");
    RecipientInfo* r = recipientAt(i);
    CharBuilder serial, cn, dn;
    r->getSerialHex(serial);
    r->getIssuerCN(cn);
    r->getIssuerDN(dn);
    log.logDataSb("certSerialNumber", serial);
    log.logDataSb("certIssuerCN", cn);
    log.logDataSb("certIssuerDN", dn);
    log.logDataSb("subjectKeyIdentifier", r->subjectKeyIdentifier);
    const char* issuerCn = cn.getSize() ? cn.getString() : nullptr;
    const char* issuerDn = dn.getSize() ? dn.getString() : nullptr;
    bool lockedKey = false;
    bool found = false;
    if (r->subjectKeyIdentifier.getSize()) {
      found = sysCerts.findPrivateKeyBySubjectKeyId(r->subjectKeyIdentifier.getString(), keyDer, certDer, lockedKey,
                                                    log);
      // Collected with "or", so that a later lookup that meets no locked key does not erase an
      // earlier finding.
      notExportable = notExportable || lockedKey;
    } else if (log.verbose()) {
      log.logInfo("No SubjectKeyIdentifier is contained in the RecipientInfo.");
    }
    // The serial's hex text with and without a leading 00 octet: the set
    // may key the certificate either way.
    const std::string full = serial.getString() ? serial.getString() : "";
    // "00B4" is looked up as "B4" first and as "00B4" below if that fails, while "7F" is looked up
    // once. A serial of just "00" is left whole, since stripping it would leave nothing to search
    // for.
    if (!found && full.size() > 2 && full.compare(0, 2, "00") == 0) {
      found = sysCerts.findPrivateKey(full.c_str() + 2, issuerCn, issuerDn, keyDer, certDer, lockedKey, log);
      notExportable = notExportable || lockedKey;
    }
    if (!found && !full.empty()) {
      found = sysCerts.findPrivateKey(full.c_str(), issuerCn, issuerDn, keyDer, certDer, lockedKey, log);
      notExportable = notExportable || lockedKey;
    }
    if (found) {
      // A usable key was found, so a locked key met earlier, even for another recipient, no longer
      // matters.
      notExportable = false;
      return r;
    }
  }
  return nullptr;
}

bool Pkcs7_EnvelopedData::unEnvelope_encrypted(SysCerts& sysCerts, ByteBuffer& out, ByteBuffer* certDer,
                                               bool& notExportable, LogSink& log) {
  LogContextGuard context(&log, "unEnvelope_encrypted");
  out.clear();
  ByteBuffer key;
  RecipientInfo* r = findMatchingPrivateKeyFromSysCerts(sysCerts, key, certDer, notExportable, log);
  if (!r) {
    log.logError("No certificate with private key found.");
    if (log.verbose()) logRecipientInfos(log);
    return false;
  }
  const bool ok = decryptWithRecipientKey(*r, key, 1, out, log);
  // The private key is wiped whether or not the decryption worked.
  key.secureClear();
  return ok;
}

bool Pkcs7::unEnvelopeEncrypted(SysCerts& sysCerts, ByteBuffer& out, ByteBuffer* certDer, bool& notExportable,
                                LogSink& log) {
  LogContextGuard context(&log, "unEnvelopeEncrypted");
  out.clear();
  // Reset here as well because the refusal below returns before the search could do it.
  notExportable = false;
  if (!envelopedData) {
    log.logError("Not enveloped (encrypted) data.");
    return false;
  }
  return envelopedData->unEnvelope_encrypted(sysCerts, out, certDer, notExportable, log);
}
