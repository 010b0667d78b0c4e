// EnvelopedData decryption with the recipient's private key given: the
// recipient chosen by serial and issuer, RSA key transport (v1.5 or OAEP)
// and the content cipher.
#include <cstring>
#include <string>
#include <strings.h>

#include "toolkit/core/context_log.h"
#include "toolkit/crypto/r250.h"
#include "toolkit/crypto/sym_cipher.h"
#include "toolkit/pki/pkcs7.h"
#include "toolkit/pki/pkcs7_verify.h"
#include "toolkit/pubkey/rsa_ops.h"

namespace {

// Recovers the plain content of an EnvelopedData message for a caller who holds a private key.
// unEnvelopeWithKey passes the request to unEnvelope2, which picks a recipient;
// decryptWithRecipientKey then unwraps that recipient's content key with RSA, and symmetricDecrypt
// runs the content cipher over encryptedContent. The recipients, the content algorithm and the
// encrypted bytes must already be loaded into the object. Content keys are wiped after use, and a
// failed call leaves out empty.
constexpr const char* kOidRsa = "1.2.840.113549.1.1.1";
constexpr const char* kOidOaep = "1.2.840.113549.1.1.7";
constexpr const char* kOidRc4 = "1.2.840.113549.3.4";
constexpr const char* kOidRc2 = "1.2.840.113549.3.2";

// The content key length the content algorithm needs, in bytes; 0 for a
// cipher whose key may have any length from 5 to 256 bytes (RC2, RC4).
std::uint32_t contentKeyLength(const CharBuilder& oid) {
  static const struct {
    const char* oid;
    std::uint32_t bytes;
  } kLengths[] = {
      {"2.16.840.1.101.3.4.1.2", 16},  // AES-128-CBC
      {"2.16.840.1.101.3.4.1.22", 24},
      {"2.16.840.1.101.3.4.1.42", 32},
      {"1.2.840.113549.3.7", 24},  // DES-EDE3-CBC
      {"1.3.14.3.2.7", 8},         // DES-CBC
  };
  for (const auto& row : kLengths)
    if (oid.equals(row.oid)) return row.bytes;
  return 0;
}

// A listed OID takes one exact length, so 16 bytes under 1.2.840.113549.3.7 are refused because 24
// are needed. For an unlisted OID the length is 0 and the last line decides: RC4 with 5 bytes
// passes, while an unknown cipher fails at any length.
bool keyLengthFits(const CharBuilder& oid, std::uint32_t n) {
  const std::uint32_t need = contentKeyLength(oid);
  if (need) return n == need;
  return (oid.equals(kOidRc2) || oid.equals(kOidRc4)) && n >= 5 && n <= 256;
}

// "00" taken off the front of a serial's hex text.
const char* withoutLeadingZeroByte(const char* serial) {
  // Only one pair of zeros goes: "0012AB" gives "12AB", but "000012" gives "0012". Null becomes an
  // empty string, so the result can go straight to strcasecmp.
  return serial && serial[0] == '0' && serial[1] == '0' ? serial + 2 : (serial ? serial : "");
}

}  // namespace

bool Pkcs7_EnvelopedData::symmetricDecrypt(const ByteBuffer& key, ByteBuffer& out, LogSink& log) {
  LogContextGuard context(&log, "symmetricDecrypt");
  out.clear();
  // RC4 takes its length from the key at hand, 16 bytes giving 128 bits, and it is stored before
  // the cipher is requested below. The value stays in the object after the call.
  if (contentEncryptionAlgorithm.oid.equals(kOidRc4))
    contentEncryptionAlgorithm.keyLengthInBits = static_cast<std::int32_t>(key.getSize() * 8);
  SymCipherSettings settings;
  // The cipher belongs to this method and is deleted below on success and failure alike; the
  // settings are filled from the algorithm's parameters.
  SymCipher* cipher = contentEncryptionAlgorithm.getByAlgorithmIdentifier(settings, pkcs7Report(log), log);
  if (!cipher) return false;
  if (log.verbose()) {
    log.logDataUint("symmetricKeySizeInBytes", key.getSize());
    log.logDataUint("numBytesToDecrypt", encryptedContent.getSize());
  }
  // The real key's length replaces whatever length the algorithm left in the settings.
  settings.keyLength = static_cast<std::int32_t>(key.getSize() * 8);
  settings.key.setSecure(true);
  settings.key.clear();
  settings.key.appendBuffer(key);
  out.setSecure(true);
  const bool ok = cipher->decryptBytes(settings, encryptedContent, out, log);
  // The settings hold their own copy of the key, wiped before the result is looked at so that both
  // outcomes are covered.
  settings.key.secureClear();
  delete cipher;
  if (!ok) {
    // A decryption that fails part way may already have written plain bytes, so they are wiped,
    // not just dropped.
    out.secureClear();
    log.logError("Symmetric decryption failed.");
    return false;
  }
  if (log.verbose()) log.logDataUint("symmetricDecryptOutputSize", out.getSize());
  return true;
}

void Pkcs7_EnvelopedData::logRecipientInfos(LogSink& log) {
  LogContextGuard context(&log, "RecipientInfos");
  for (std::int32_t i = 0; i < numRecipientInfos(); ++i) {
    LogContextGuard one(&log, "recipient");
    RecipientInfo* r = recipientAt(i);
    CharBuilder serial, cn;
    r->getSerialHex(serial);
    r->getIssuerCN(cn);
    log.logDataSb("certSerialNum", serial);
    log.logDataSb("certIssuerCN", cn);
  }
}

// Returns the first recipient whose serial and issuer CN both match, or null; the pointer still
// belongs to recipientInfos. Serials are compared without case and without one leading 00 on
// either side, so "00a1" finds "A1". A null issuerCN matches only a recipient whose CN is empty.
RecipientInfo* Pkcs7_EnvelopedData::findMatchingRecipientInfo(const char* serialHex, const char* issuerCN,
                                                              LogSink& log) {
  LogContextGuard context(&log, "findMatchingRecipientInfo");
  const char* wanted = withoutLeadingZeroByte(serialHex);
  log.logData("NeedSerial", wanted);
  log.logData("NeedIssuerCN", issuerCN ? issuerCN : "");
  log.logDataInt("NumRecipientInfos", numRecipientInfos());
  for (std::int32_t i = 0; i < numRecipientInfos(); ++i) {
    RecipientInfo* r = recipientAt(i);
    CharBuilder serial, cn;
    r->getSerialHex(serial);
    r->getIssuerCN(cn);
    if (strcasecmp(withoutLeadingZeroByte(serial.getString()), wanted) == 0 && cn.equals(issuerCN ? issuerCN : "")) {
      log.logInfo("Found matching RecipientInfo");
      return r;
    }
  }
  return nullptr;
}

bool Pkcs7_EnvelopedData::unEnvelope2(const char* serialHex, const char* issuerCN, const ByteBuffer& privateKeyDer,
                                      ByteBuffer& out, LogSink& log) {
  LogContextGuard context(&log, "unEnvelope2");
  out.clear();
  RecipientInfo* r = findMatchingRecipientInfo(serialHex, issuerCN, log);
  // A serial or issuer that matches nothing is not an error by itself: the last recipient is
  // tried, and a key that does not fit it shows up later as a failed symmetric decryption. Only an
  // empty recipient list ends here.
  if (!r && numRecipientInfos() > 0) {
    log.logInfo("Using the last RecipientInfo by default...");
    r = recipientAt(numRecipientInfos() - 1);
  }
  if (!r) {
    log.logError("No matching RecipientInfo found.");
    return false;
  }
  return decryptWithRecipientKey(*r, privateKeyDer, 3, out, log);
}

bool Pkcs7_EnvelopedData::decryptWithRecipientKey(RecipientInfo& recipient, const ByteBuffer& privateKeyDer,
                                                  int entry, ByteBuffer& out, LogSink& log) {
  out.clear();
  // The entry point's number ends each message: "(1)", "(2)" or "(3)".
  const std::string mark = "(" + std::to_string(entry) + ")";
  AlgorithmIdentifier& kea = recipient.keyEncryptionAlgorithm;
  kea.logParams(log);
  const bool oaep = kea.oid.equals(kOidOaep);
  // Any other key transport is refused before the private key is used.
  if (!oaep && !kea.oid.equals(kOidRsa)) {
    log.logError(("Unsupported public key algorithm " + mark).c_str());
    return false;
  }
  if (log.verbose()) log.logInfo(("Decrypting symmetric key..." + mark).c_str());
  ByteBuffer key;
  key.setSecure(true);
  // Takes the messages of the RSA step and of the later run with the random key, so that neither
  // reaches the caller's log.
  NullLog quiet;
  // A failed unwrap and a key of the wrong length go on with a random key
  // of the right length (RFC 3218 2.3), so that both look like a wrong
  // key to whoever sent the message.
  const bool unwrapped =
      rsaDecryptWithDerKey(privateKeyDer, recipient.encryptedKey.getData(), recipient.encryptedKey.getSize(), oaep,
                           kea.rsaPaddingHashAlg, kea.mgfHashAlg, kea.oaepLabel.getData(), kea.oaepLabel.getSize(),
                           key, quiet) &&
      keyLengthFits(contentEncryptionAlgorithm.oid, key.getSize());
  if (!unwrapped) {
    std::uint32_t need = contentKeyLength(contentEncryptionAlgorithm.oid);
    // Ciphers without a fixed length get a 16-byte random key; a listed one gets its own length,
    // such as 32 bytes for 2.16.840.1.101.3.4.1.42.
    if (!need) need = 16;
    // An unwrapped key of the wrong length may still be in the buffer and must go before the
    // random one is put there.
    key.secureClear();
    if (!R250::randomBytes(need, key)) {
      if (entry == 3) log.logError("Failed to decrypt symmetric key.");
      return false;
    }
  }
  if (log.verbose()) {
    log.logInfo(("Decrypting data using symmetric key " + mark).c_str());
    log.logDataUint(("decryptedSymmetricKeyLen" + std::to_string(entry)).c_str(), key.getSize());
  }
  if (unwrapped) {
    const bool ok = symmetricDecrypt(key, out, log);
    key.secureClear();
    return ok;
  }
  // The same work and the same answer as a wrong key.
  symmetricDecrypt(key, out, quiet);
  key.secureClear();
  // A random key can by chance give output that the cipher accepts, so the result is ignored, the
  // output wiped and failure returned in every case.
  out.secureClear();
  log.logError("Symmetric decryption failed.");
  return false;
}

bool Pkcs7::unEnvelopeWithKey(const char* serialHex, const char* issuerCN, const ByteBuffer& privateKeyDer,
                              ByteBuffer& out, LogSink& log) {
  out.clear();
  if (!envelopedData) {
    log.logError("Cannot unenvelope (2) -- not a PKCS7 EnvelopedData object.");
    return false;
  }
  return envelopedData->unEnvelope2(serialHex, issuerCN, privateKeyDer, out, log);
}
