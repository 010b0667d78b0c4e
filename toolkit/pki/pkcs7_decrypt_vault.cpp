// EnvelopedData decryption with the key of a recipient held in a
// certificate vault: by subject key identifier, else by serial number and
// issuer common name.
#include "toolkit/core/context_log.h"
#include "toolkit/pki/cert_vault_lookup.h"
#include "toolkit/pki/pkcs7.h"

// Finds a recipient of the message whose private key the vault holds and decrypts with that key.
// unEnvelopeVault refuses an object without EnvelopedData, then UnEnvelope calls
// findMatchingPrivateKey, which walks the RecipientInfos in order and stops at the first key
// found. The key passes between them in a buffer that UnEnvelope owns, marks secure and wipes
// after decryption.
RecipientInfo* Pkcs7_EnvelopedData::findMatchingPrivateKey(CertVaultLookup& vault, ByteBuffer& keyDer,
                                                           ByteBuffer* certDer, LogSink& log) {
  LogContextGuard context(&log, "findMatchingPrivateKey");
  keyDer.setSecure(true);
  keyDer.secureClear();
  log.logDataInt("NumRecipientInfos", numRecipientInfos());
  for (std::int32_t i = 0; i < numRecipientInfos(); ++i) {
    RecipientInfo* r = recipientAt(i);
    if (!r) continue;
    if (r->subjectKeyIdentifier.getSize()) {
      const char* ski = r->subjectKeyIdentifier.getString();
      // A recipient named by key identifier is not tried again by serial and issuer: a miss goes
      // on to the next recipient.
      if (!vault.findPrivateKeyBySubjectKeyId(ski, keyDer, log)) continue;
      log.logInfo("Found matching private key");
      // The result is ignored, so a key whose certificate cannot be fetched still counts as a
      // match.
      if (certDer) vault.certDerBySubjectKeyId(ski, *certDer, log);
      return r;
    }
    CharBuilder serial, cn;
    r->getSerialHex(serial);
    r->getIssuerCN(cn);
    if (!vault.findPrivateKey(serial.getString(), cn.getString(), keyDer, log)) continue;
    log.logDataSb("RecipientCertSerialNum", serial);
    log.logDataSb("RecipientCertIssuerCN", cn);
    log.logInfo("Found matching private key");
    if (certDer) vault.certDerBySerialIssuer(serial.getString(), cn.getString(), *certDer, log);
    return r;
  }
  return nullptr;
}

bool Pkcs7_EnvelopedData::UnEnvelope(CertVaultLookup& vault, ByteBuffer& out, ByteBuffer* certDer, LogSink& log) {
  LogContextGuard context(&log, "UnEnvelope");
  out.clear();
  ByteBuffer key;
  key.setSecure(true);
  RecipientInfo* r = findMatchingPrivateKey(vault, key, certDer, log);
  if (!r) {
    log.logError("No certificate with private key found.");
    // Listing the vault's keys beside the message's recipients lets a reader of the log see why
    // none matched.
    if (log.verbose()) {
      vault.certsWithPrivateKeys(log);
      logRecipientInfos(log);
    }
    return false;
  }
  const bool ok = decryptWithRecipientKey(*r, key, 2, out, log);
  // Wiped before the return whether or not decryption succeeded.
  key.secureClear();
  return ok;
}

bool Pkcs7::unEnvelopeVault(CertVaultLookup& vault, ByteBuffer& out, ByteBuffer* certDer, LogSink& log) {
  out.clear();
  if (!envelopedData) {
    log.logError("Cannot unenvelope (1) -- not a PKCS7 EnvelopedData object.");
    return false;
  }
  return envelopedData->UnEnvelope(vault, out, certDer, log);
}
