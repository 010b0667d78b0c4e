// The PEM forms of the key container: writers, the reader of one key and
// the password-protected forms.
#include <strings.h>

#include <cstring>

#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/crypto/sym_cipher.h"
#include "toolkit/asn1/asn1_node.h"
#include "toolkit/pubkey/asym_key.h"
#include "toolkit/pubkey/encrypted_pkcs8_hook.h"
#include "toolkit/pubkey/key_der.h"
#include "toolkit/pubkey/pem_blocks.h"
#include "toolkit/text/text_codec.h"

namespace {

constexpr const char* kNoPkcs8Layer = "Encrypted PKCS#8 keys need the PKI library, which is not linked.";
// Length of the text "openssh-key-v1" without a terminating zero.
constexpr std::uint32_t kOpenSshMagicLen = 14;

// SEQUENCE { SEQUENCE { OID, ... }, OCTET STRING }: the shape of an
// EncryptedPrivateKeyInfo, told apart without the PKI layer.
bool looksEncryptedPkcs8(const ByteBuffer& der) {
  // With the PKI layer linked, its own test decides. The shape test below serves only to recognise
  // such a key, so that loadAnyDerPw can report why it cannot be read.
  const EncryptedPkcs8Hook* hook = encryptedPkcs8Hook();
  if (hook) return hook->isEncrypted(der.getData(), der.getSize());
  // Input that does not decode is an ordinary "no" here, so it goes to a silent log; loadAnyDer
  // then works on the same bytes with the real one.
  NullLog quiet;
  Asn1Node* root = KeyDer::decodeWhole(der.getData(), der.getSize(), quiet);
  if (!root) return false;
  Asn1Node* alg = root->getChild(0);
  // The second child tells the forms apart. A SubjectPublicKeyInfo also has two children and
  // starts with an algorithm sequence, but ends in a BIT STRING, not an OCTET STRING (tag 4). A
  // PrivateKeyInfo starts with an integer version.
  const bool shape = root->numChildren() == 2 && alg && alg->isSequence() && alg->numChildren() >= 1 &&
                     alg->getChild(0)->isOid() && KeyDer::isUniversal(root->getChild(1), 4);
  KeyDer::releaseNode(root);
  return shape;
}

bool labelHas(const CharBuilder& label, const char* what) { return label.indexOfNoCase(what) >= 0; }

}  // namespace

bool AsymKey::toPrivateKeyPem(bool pkcs1, CharBuilder& out, LogSink& log) const {
  LogContextGuard context(&log, "toPrivateKeyPem");
  // EC and Ed25519 keys clear this flag even when pkcs1 is set. DER form and label both follow
  // from it, so they cannot disagree.
  const bool traditional = pkcs1 && (m_rsa || m_dsa);
  ByteBuffer der;
  if (!toPrivKeyDer(traditional, der, log)) return false;
  const char* label = !traditional ? "PRIVATE KEY" : m_rsa ? "RSA PRIVATE KEY" : "DSA PRIVATE KEY";
  return PemBlocks::appendBlock(label, nullptr, der, out);
}

bool AsymKey::toPublicKeyPem(bool pkcs1, CharBuilder& out, LogSink& log) const {
  LogContextGuard context(&log, "toPublicKeyPem");
  const bool rsaForm = pkcs1 && m_rsa;
  ByteBuffer der;
  if (!toPubKeyDer(rsaForm, der, log)) return false;
  return PemBlocks::appendBlock(rsaForm ? "RSA PUBLIC KEY" : "PUBLIC KEY", nullptr, der, out);
}

bool AsymKey::toKeyPem(bool pkcs1, CharBuilder& out, LogSink& log) const {
  return isPrivateKey() ? toPrivateKeyPem(pkcs1, out, log) : toPublicKeyPem(pkcs1, out, log);
}

bool AsymKey::toPrivateKeyEncryptedPem(bool pkcs1, const char* password, int cipherId, int keyBits, int blockSize,
                                       CharBuilder& out, LogSink& log) const {
  LogContextGuard context(&log, "toPrivateKeyEncryptedPem");
  if (!isPrivateKey()) {
    log.logError("Not a private key.");
    return false;
  }
  const bool traditional = pkcs1 && (m_rsa || m_dsa);
  ByteBuffer der;
  if (!toPrivKeyDer(traditional, der, log)) return false;
  // The traditional block is encrypted by the PEM code itself and needs no PKI layer; only the
  // PKCS#8 route uses the hook, and with it blockSize.
  if (traditional)
    return PemBlocks::appendEncryptedBlock(m_rsa ? "RSA PRIVATE KEY" : "DSA PRIVATE KEY", der, password, cipherId,
                                           keyBits, out, log);
  const EncryptedPkcs8Hook* hook = encryptedPkcs8Hook();
  if (!hook) {
    log.logError(kNoPkcs8Layer);
    return false;
  }
  ByteBuffer encrypted;
  if (!hook->encryptPbes2(der, password ? password : "", cipherId, keyBits, blockSize, encrypted, log)) return false;
  return PemBlocks::appendBlock("ENCRYPTED PRIVATE KEY", nullptr, encrypted, out);
}

// Looks at the DER before using the password: a plain key goes straight to loadAnyDer and the
// password is ignored. For an encrypted one, a null password counts as the empty one.
bool AsymKey::loadAnyDerPw(const ByteBuffer& der, const char* password, LogSink& log) {
  LogContextGuard context(&log, "loadAnyDerPw");
  if (!looksEncryptedPkcs8(der)) return loadAnyDer(der, log);
  // The failure returns below never get as far as loadAnyDer, so the old key has to be dropped
  // here for the container to end up empty.
  clear();
  const EncryptedPkcs8Hook* hook = encryptedPkcs8Hook();
  if (!hook) {
    log.logError(kNoPkcs8Layer);
    return false;
  }
  ByteBuffer plain;
  plain.setSecure(true);
  if (!hook->decrypt(der.getData(), der.getSize(), password ? password : "", plain, log)) return false;
  return loadAnyDer(plain, log);
}

bool AsymKey::loadPrivateKeyPemBody(const CharBuilder& body, const char* password, LogSink& log) {
  clear();
  ByteBuffer der;
  der.setSecure(true);
  bool decoded = false;
  // A colon is not a base64 character, so finding one means the body starts with header lines such
  // as "Proc-Type: 4,ENCRYPTED".
  if (std::strchr(body.getString(), ':')) {
    decoded = PemBlocks::decryptPem(body, password, der, log);
    if (!decoded) {
      log.logError("Failed to decrypt OPENSSH PEM.");
      log.logInfo("Assuming this is not encrypted...");
    }
  }
  // Reached for a body without headers and also after a failed decryption, when the body is tried
  // as plain base64. An empty result counts as a failure.
  if (!decoded && (!TextCodec::decodeBase64(body.getString(), body.getSize(), der) || der.getSize() == 0))
    return false;
  // This test has to come before the DER route, because the openssh-key-v1 form is not DER. The
  // two cannot be confused: a DER key starts with the SEQUENCE byte 0x30, this form with the
  // letter o.
  if (der.beginsWith("openssh-key-v1", kOpenSshMagicLen)) {
    log.logInfo("This is an openssh-key-v1 key...");
    return loadOpenSshKeyV1(der, password, log);
  }
  return loadAnyDerPw(der, password, log);
}

bool AsymKey::loadPublicKeyPemBody(const CharBuilder& body, LogSink& log) {
  clear();
  ByteBuffer der;
  if (!TextCodec::decodeBase64(body.getString(), body.getSize(), der) || der.getSize() == 0) {
    log.logError("Failed to base64 decode");
    return false;
  }
  return loadAnyDer(der, log);
}

bool AsymKey::loadPem(int flag, const CharBuilder& text, LogSink& log) { return loadPem(flag, text, nullptr, log); }

// Walks the blocks in order. The first private-key block settles the result, good or bad, and
// later blocks are not tried. A public key is only remembered, because a private key may still
// follow: a text with "PUBLIC KEY" before "PRIVATE KEY" loads the private one.
bool AsymKey::loadPem(int, const CharBuilder& text, const char* password, LogSink& log) {
  LogContextGuard context(&log, "loadPem");
  clear();
  PemBlocks::Scanner scanner(text.getString(), text.getSize());
  PemBlocks::Block block;
  PemBlocks::Block publicBlock;
  bool havePublic = false;
  while (scanner.next(block, log)) {
    log.logDataSb("itemType", block.label);
    if (labelHas(block.label, "PRIVATE KEY")) {
      if (loadPrivateKeyPemBody(block.body, password, log)) return true;
      log.logError("Failed to load private key...");
      return false;
    }
    if (!havePublic && (block.label.equalsNoCase("PUBLIC KEY") || block.label.equalsNoCase("RSA PUBLIC KEY"))) {
      // The body is copied because the scanner reuses block for the next one. Only the first
      // public block is kept.
      publicBlock.body.setSb(block.body);
      havePublic = true;
    }
  }
  if (havePublic) {
    if (loadPublicKeyPemBody(publicBlock.body, log)) return true;
    log.logError("Failed to load public key");
    return false;
  }
  // Bare base64 is tried only when no BEGIN line was seen. A text holding nothing but a
  // certificate block therefore ends in the last error instead of being decoded as a key.
  if (scanner.beginCount() == 0) {
    ByteBuffer der;
    der.setSecure(true);
    if (!TextCodec::decodeBase64(text.getString(), scanner.size(), der) || der.getSize() == 0) {
      log.logError("Failed to base64 decode");
      return false;
    }
    return loadAnyDer(der, log);
  }
  log.logError("No key found in the PEM text.");
  return false;
}

bool cipherFromName(const char* name, int& cipherId, int& keyBits, int& blockSize) {
  CharBuilder n(name ? name : "");
  n.trim();
  n.toLowerCase();
  // The outputs are zeroed before the search, so an unknown name leaves zeros and not the caller's
  // old values. A null name becomes an empty text, which matches no row.
  cipherId = 0;
  keyBits = 0;
  blockSize = 0;
  struct Choice {
    const char* name;
    int id;
    int bits;
    int block;
  };
  // Names are stored in lower case because the input was lowered above: " AES256 " becomes
  // "aes256" and gives 256 bits with 16-byte blocks. The 192 bits of triple DES are three 8-byte
  // keys, parity bits included.
  static constexpr Choice kChoices[] = {{"aes128", CipherId::kAes, 128, 16},
                                        {"aes192", CipherId::kAes, 192, 16},
                                        {"aes256", CipherId::kAes, 256, 16},
                                        {"3des", CipherId::kDes, 192, 8},
                                        {"des3", CipherId::kDes, 192, 8}};
  for (const Choice& c : kChoices) {
    if (!n.equals(c.name)) continue;
    cipherId = c.id;
    keyBits = c.bits;
    blockSize = c.block;
    return true;
  }
  return false;
}
