// EnvelopedData creation: the content encrypted once under a fresh content
// key, the key encrypted with RSA for each recipient certificate.
#include "toolkit/core/log_sink.h"
#include "toolkit/crypto/r250.h"
#include "toolkit/crypto/sym_cipher.h"
#include "toolkit/io/data_source.h"
#include "toolkit/io/output_buffer.h"
#include "toolkit/io/process_settings.h"
#include "toolkit/io/progress_monitor.h"
#include "toolkit/pki/algorithm_identifier.h"
#include "toolkit/pki/asn1_tree.h"
#include "toolkit/pki/cert_holder.h"
#include "toolkit/pki/certificate.h"
#include "toolkit/pki/pkcs7_content.h"
#include "toolkit/pki/pkcs7_create.h"
#include "toolkit/pubkey/rsa_ops.h"

namespace {

// Wipes the content key on every path out of the call.
class KeyWipe {
 public:
  // Keeps a reference, so the buffer must outlive this object. Declaring it after the buffer
  // ensures that, as locals are destroyed in reverse order.
  explicit KeyWipe(ByteBuffer& key) : m_key(key) {}
  ~KeyWipe() { m_key.secureClearAndFree(); }

 private:
  ByteBuffer& m_key;
};

}  // namespace

// Builds one RecipientInfo: version 0, issuer and serial number, the key encryption algorithm,
// then the content key encrypted with the certificate's RSA public key. The caller owns the
// returned node; null means failure, with the reason logged.
Asn1Node* buildOneRecipientInfo(const ByteBuffer& key, Certificate& cert, int oaepHash, int mgfHash, bool usePkcs1v15,
                                LogSink& log) {
  LogContextGuard context(&log, "buildOneRecipientInfo");
  Asn1Node* sid = makeIssuerAndSerial(cert, log);
  if (!sid) {
    log.logError("Failed to create IssuerAndSerial ASN.1");
    return nullptr;
  }
  AlgorithmIdentifier alg;
  // The recipient learns from this identifier how to undo the RSA padding. PKCS #1 v1.5 needs no
  // more than its OID, while OAEP must also state both hashes, and these have to be the ones given
  // to simpleEncrypt below.
  if (usePkcs1v15) {
    alg.oid.setString("1.2.840.113549.1.1.1");
  } else {
    alg.oid.setString("1.2.840.113549.1.1.7");
    alg.rsaPaddingHashAlg = oaepHash;
    alg.mgfHashAlg = mgfHash;
  }
  Asn1Node* algAsn = alg.toAsnWithParams(log);
  AsnHold info(asnSequence({Asn1Node::newInteger(0), sid, algAsn}));
  if (!info) return nullptr;
  ByteBuffer pub;
  if (!cert.getPublicKeyDer(pub, log)) {
    log.logInfo("Failed to get public key.");
    return nullptr;
  }
  ByteBuffer wrapped;
  if (!simpleEncrypt(pub, oaepHash, mgfHash, usePkcs1v15, key, wrapped, log)) {
    log.logInfo("Failed to RSA encrypt symmetric key.");
    return nullptr;
  }
  // The encrypted key must be the last element, after the algorithm that describes it.
  if (!info->appendChild(Asn1Node::newOctetString(wrapped.getData(), wrapped.getSize()))) return nullptr;
  // The hold gives up its own reference on return; this extra one is what the caller receives.
  info->incRef();
  return info.get();
}

// Builds the SET with one RecipientInfo per certificate, all carrying the same content key. A
// single recipient that fails makes the whole call fail, so nobody is dropped from the message
// unnoticed.
Asn1Node* buildRecipientInfos(const ByteBuffer& key, const ObjectArray& recipients, int oaepHash, int mgfHash,
                              bool usePkcs1v15, LogSink& log) {
  Asn1Node* set = Asn1Node::newSet();
  if (!set) return nullptr;
  bool failed = false;
  for (std::int32_t i = 0; i < recipients.size(); ++i) {
    Certificate* cert = CertHolder::certAt(recipients, i, log);
    // An entry that yields no certificate is passed over and does not count as a failure by
    // itself.
    if (!cert) continue;
    Asn1Node* one = buildOneRecipientInfo(key, *cert, oaepHash, mgfHash, usePkcs1v15, log);
    if (!one || !set->appendChild(one)) {
      log.logError("Failed to build RecipientInfo ASN.1");
      // The loop goes on after a failure, so the log shows trouble with later recipients too.
      failed = true;
    }
  }
  // Nobody could open what would be written for no recipient.
  if (!failed && set->numChildren() == 0) {
    log.logError("No recipient certificates for PKCS7 enveloped data.");
    failed = true;
  }
  if (failed) {
    set->decRef();
    return nullptr;
  }
  return set;
}

// Encrypts the source in CBC mode into out. keyBits is the strength the cipher is set up with and
// can differ from the size of key: single DES comes with 56 bits and 8 key bytes.
bool bulkEncryptData(DataSource& content, std::int64_t byteCount, int cipherId, std::int32_t keyBits,
                     const ByteBuffer& key, const ByteBuffer& iv, ByteBuffer& out, LogSink& log) {
  LogContextGuard context(&log, "bulkEncryptData");
  SymCipher* cipher = SymCipher::createById(cipherId);
  if (!cipher) {
    log.logError("Invalid cryptAlg");
    log.logDataInt("cryptAlg", cipherId);
    return false;
  }
  SymCipherSettings settings;
  settings.mode = CipherMode::kCbc;
  settings.paddingScheme = 0;
  settings.setKeyLength(keyBits, cipherId);
  // RC2 has an effective key size apart from its key length; here the two are kept equal.
  settings.rc2EffectiveBits = keyBits;
  settings.key.setSecure(true);
  settings.key.append(key.getData(), key.getSize());
  settings.setIv(iv);
  OutputBuffer sink(&out);
  IoParams io(nullptr);
  const bool ok = cipher->encryptSourceToOutput(settings, content, static_cast<std::uint64_t>(byteCount), sink, io, log);
  // This is a second copy of the content key, which the caller's KeyWipe does not reach.
  settings.key.secureClearAndFree();
  delete cipher;
  return ok;
}

bool createPkcs7Enveloped(DataSource& content, std::int64_t byteCount, bool releaseSource, int cipherId,
                          std::int32_t keyBits, const ObjectArray& recipients, int oaepHash, int mgfHash,
                          bool usePkcs1v15, ByteBuffer& out, LogSink& log) {
  LogContextGuard context(&log, "createPkcs7Enveloped");
  // For kDes a size of 40 is kept and any other becomes 192, three-key triple DES: 56, 128 and 168
  // all end up as 192.
  if (cipherId == CipherId::kDes && keyBits != 40) keyBits = 192;
  AlgorithmIdentifier alg;
  if (!alg.setCipher(cipherId, keyBits, log)) {
    log.logError("Unsupported PKCS7 encryption algorithm");
    return false;
  }
  return createPkcs7EnvelopedWith(content, byteCount, releaseSource, cipherId, alg, recipients, oaepHash, mgfHash,
                                  usePkcs1v15, out, log);
}

// Does the work for an algorithm that is already set up. out is replaced only in the last step, so
// after a failure it still holds what it held before.
bool createPkcs7EnvelopedWith(DataSource& content, std::int64_t byteCount, bool releaseSource, int cipherId,
                              AlgorithmIdentifier& alg, const ObjectArray& recipients, int oaepHash, int mgfHash,
                              bool usePkcs1v15, ByteBuffer& out, LogSink& log) {
  if (log.verbose()) alg.logParams(log);
  // The recipient reads the IV and key size from this node, while bulkEncryptData uses the fields
  // of alg. alg must therefore not change from here on, or the two would disagree.
  AsnHold algAsn(alg.toAsnWithParams(log));
  if (!algAsn) {
    log.logError("Unsupported encryption algorithm OID");
    return false;
  }
  // Single DES takes a whole 8-byte key: 5 random bytes padded with zeros
  // would be 40-bit security under a DES label.
  const bool singleDes = alg.oid.equals("1.3.14.3.2.7");
  const std::int32_t effectiveBits = singleDes ? 64 : alg.keyLengthInBits;
  ByteBuffer key;
  key.setSecure(true);
  KeyWipe wipe(key);
  // 256 bits give 32 random bytes; single DES gives 64 / 8 = 8.
  if (!R250::genRandomBytes(static_cast<std::uint32_t>(effectiveBits / 8), key, log)) return false;
  // Done before the content is encrypted, so an unusable recipient certificate fails the call
  // before the source is read.
  AsnHold recipientInfos(buildRecipientInfos(key, recipients, oaepHash, mgfHash, usePkcs1v15, log));
  if (!recipientInfos) {
    log.logError("Failed to build PKCS7 enveloped.");
    return false;
  }
  ByteBuffer* encrypted = new (std::nothrow) ByteBuffer();
  if (!encrypted) return false;
  // DES uses 56 of its 64 key bits, the others being parity, hence 56 here beside the 8-byte key.
  if (!bulkEncryptData(content, byteCount, cipherId, singleDes ? 56 : alg.keyLengthInBits, key, alg.iv, *encrypted,
                       log)) {
    log.logError("Symmetric encryption of data failed.");
    delete encrypted;
    return false;
  }
  log.logDataInt64("symmetricEncryptedDataSize", encrypted->getSize());
  // The source is no longer needed once the ciphertext is complete. Failures before this point
  // leave it unreleased.
  if (releaseSource) content.releaseData();
  Asn1Node* encryptedAsn = nullptr;
  // The chunked form is built from the bytes, so the buffer is deleted here; the primitive form
  // takes the buffer over.
  if (pkcs7ConstructedData()) {
    encryptedAsn = makeChunkedContent(encrypted->getData(), encrypted->getSize());
    delete encrypted;
  } else {
    encryptedAsn = Asn1Node::newContextPrimitive(0, encrypted);
  }
  // The sequences below take over one reference for each child, and the two holds drop their own
  // on return. Without the extra references the nodes would be released twice.
  algAsn->incRef();
  recipientInfos->incRef();
  Asn1Node* info = asnSequence({Asn1Node::newOid("1.2.840.113549.1.7.1"), algAsn.get(), encryptedAsn});
  Asn1Node* enveloped = asnSequence({Asn1Node::newInteger(0), recipientInfos.get(), info});
  AsnHold contentInfo(
      asnSequence({Asn1Node::newOid("1.2.840.113549.1.7.3"), asnWith(Asn1Node::newContextConstructed(0), {enveloped})}));
  if (!contentInfo) return false;
  ByteBuffer der;
  if (!contentInfo->encodeDer(der, false, log)) return false;
  out.clear();
  out.append(der.getData(), der.getSize());
  return true;
}
