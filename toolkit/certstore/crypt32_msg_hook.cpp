// What the stand-in crypt32's message functions ask of CMS, answered by
// the toolkit's PKCS #7 code: the parts of a message (read from its ASN.1
// tree), decryption with a recipient's key blob, one signer's check, and
// EnvelopedData creation. Installed when this library is linked.
#include <cstring>
#include <string>
#include <vector>

#include "platform/ncrypt/win_advapi32_crypt.h"
#include "platform/crypt32/win_crypt32_messages.h"
#include "toolkit/wincrypt/ms_key_blob.h"
#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/crypto/hasher.h"
#include "toolkit/crypto/sym_cipher.h"
#include "toolkit/io/data_source.h"
#include "toolkit/pki/algorithm_identifier.h"
#include "toolkit/asn1/asn1_node.h"
#include "toolkit/pki/cert_holder.h"
#include "toolkit/pki/pkcs7.h"
#include "toolkit/pki/pkcs7_create.h"
#include "toolkit/pki/x509_cert.h"

namespace {

constexpr std::uint8_t kContextClass = 2;
constexpr const char* kOidTypePrefix = "1.2.840.113549.1.7.";

// Releases a tree on every path.
struct TreeHold {
  Asn1Node* node;
  ~TreeHold() {
    if (node) node->decRef();
  }
};

std::vector<BYTE> bytesOf(const ByteBuffer& b) { return std::vector<BYTE>(b.getData(), b.getData() + b.getSize()); }

// The content of an OCTET STRING, primitive or (BER) in segments.
bool octets(Asn1Node* node, ByteBuffer& out, int depth = 0) {
  if (!node || depth > 32) return false;
  if (node->primitive()) return node->getContentBytes(out);
  for (std::int32_t i = 0; i < node->numChildren(); ++i)
    if (!octets(node->getChild(i), out, depth + 1)) return false;
  return true;
}

bool derOf(Asn1Node* node, std::vector<BYTE>& out) {
  NullLog quiet;
  ByteBuffer der;
  if (!node || !node->encodeDer(der, false, quiet)) return false;
  out = bytesOf(der);
  return true;
}

bool oidOf(Asn1Node* node, std::string& out) {
  CharBuilder text;
  if (!node || !node->isOid() || node->tagClass() != 0 || !node->getOidString(text)) return false;
  out = text.getString() ? text.getString() : "";
  return true;
}

bool isContext(Asn1Node* node, std::uint32_t tag) {
  return node && node->tagClass() == kContextClass && node->tagNumber() == tag;
}

bool isUniversal(Asn1Node* node, std::uint32_t tag) {
  return node && node->tagClass() == 0 && node->tagNumber() == tag;
}

// IssuerAndSerialNumber, or a [0] subjectKeyIdentifier.
template <class Id>
bool readIdentifier(Asn1Node* sid, Id& out) {
  if (isUniversal(sid, 16)) {
    Asn1Node* serial = sid->getChild(1);
    ByteBuffer s;
    if (!derOf(sid->getChild(0), out.issuer) || !isUniversal(serial, 2) || !serial->getContentBytes(s)) return false;
    out.serial = bytesOf(s);
    return !out.serial.empty();
  }
  if (isContext(sid, 0) && sid->primitive()) {
    ByteBuffer id;
    if (!sid->getContentBytes(id)) return false;
    out.keyId = bytesOf(id);
    return true;
  }
  return false;
}

bool readSigned(Asn1Node* sd, CryptMsgParts& out) {
  Asn1Node* encap = sd->getChild(2);
  if (!isUniversal(encap, 16) || !oidOf(encap->getChild(0), out.innerContentType)) return false;
  if (Asn1Node* explicitContent = encap->getChild(1)) {
    ByteBuffer content;
    if (!isContext(explicitContent, 0) || !octets(explicitContent->getChild(0), content)) return false;
    out.content = bytesOf(content);
  }
  const std::int32_t count = sd->numChildren();
  if (count < 4) return false;
  for (std::int32_t i = 3; i + 1 < count; ++i) {
    Asn1Node* part = sd->getChild(i);
    if (!isContext(part, 0)) continue;
    for (std::int32_t c = 0; c < part->numChildren(); ++c) {
      Asn1Node* cert = part->getChild(c);
      if (!isUniversal(cert, 16)) continue;  // other certificate choices
      std::vector<BYTE> der;
      if (!derOf(cert, der)) return false;
      out.certificates.push_back(std::move(der));
    }
  }
  Asn1Node* signers = sd->getChild(count - 1);
  if (!isUniversal(signers, 17)) return false;
  for (std::int32_t i = 0; i < signers->numChildren(); ++i) {
    Asn1Node* info = signers->getChild(i);
    CryptMsgSigner signer;
    if (!isUniversal(info, 16) || !readIdentifier(info->getChild(1), signer)) return false;
    out.signers.push_back(std::move(signer));
  }
  return true;
}

bool readEnveloped(Asn1Node* ed, CryptMsgParts& out) {
  std::int32_t at = 1;
  if (isContext(ed->getChild(at), 0)) ++at;  // originatorInfo
  Asn1Node* recipients = ed->getChild(at);
  Asn1Node* info = ed->getChild(at + 1);
  if (!isUniversal(recipients, 17) || !isUniversal(info, 16) || !oidOf(info->getChild(0), out.innerContentType))
    return false;
  for (std::int32_t i = 0; i < recipients->numChildren(); ++i) {
    Asn1Node* r = recipients->getChild(i);
    CryptMsgRecipient recipient;
    // Only key transport names its recipient by certificate; the others
    // keep their place with no name.
    if (isUniversal(r, 16) && !readIdentifier(r->getChild(1), recipient)) return false;
    out.recipients.push_back(std::move(recipient));
  }
  return true;
}

bool decode(const BYTE* msg, std::size_t n, CryptMsgParts& out, DWORD& error) {
  out = CryptMsgParts();
  error = CRYPT_E_ASN1_BADTAG;
  if (n > 0xFFFFFFFFu) return false;
  NullLog quiet;
  std::uint32_t consumed = 0;
  TreeHold root{DecodeToAsn(msg, std::uint32_t(n), consumed, quiet)};
  if (!root.node) return false;
  if (consumed != n) {
    error = CRYPT_E_ASN1_CORRUPT;
    return false;
  }
  std::string type;
  Asn1Node* explicitContent = root.node->getChild(1);
  if (!isUniversal(root.node, 16) || !oidOf(root.node->getChild(0), type)) return false;
  const std::size_t prefix = std::strlen(kOidTypePrefix);
  if (type.size() != prefix + 1 || type.compare(0, prefix, kOidTypePrefix) != 0 || type[prefix] < '1' ||
      type[prefix] > '6') {
    error = CRYPT_E_INVALID_MSG_TYPE;
    return false;
  }
  out.type = DWORD(type[prefix] - '0');
  Asn1Node* body = explicitContent ? explicitContent->getChild(0) : nullptr;
  if (!isContext(explicitContent, 0) || !body) {
    out = CryptMsgParts();
    return false;
  }
  bool ok = true;
  if (out.type == CMSG_DATA) {
    ByteBuffer content;
    ok = isUniversal(body, 4) && octets(body, content);
    out.content = bytesOf(content);
  } else if (out.type == CMSG_SIGNED) {
    ok = isUniversal(body, 16) && readSigned(body, out);
  } else if (out.type == CMSG_ENVELOPED) {
    ok = isUniversal(body, 16) && readEnveloped(body, out);
  }
  if (!ok) out = CryptMsgParts();
  return ok;
}

bool loadMessage(const BYTE* msg, std::size_t n, Pkcs7& p7, LogSink& log) {
  if (n > 0xFFFFFFFFu) return false;
  ByteBuffer der;
  if (!der.append(msg, std::uint32_t(n))) return false;
  bool systemCrypto = false;
  return p7.loadPkcs7Der(der, nullptr, 0, systemCrypto, nullptr, log);
}

bool decrypt(const BYTE* msg, std::size_t n, DWORD recipient, const BYTE* privateBlob, std::size_t blobLen,
             std::vector<BYTE>& content, DWORD& error) {
  content.clear();
  error = NTE_BAD_DATA;
  NullLog quiet;
  Pkcs7 p7;
  if (!loadMessage(msg, n, p7, quiet) || !p7.envelopedData) {
    error = CRYPT_E_ASN1_BADTAG;
    return false;
  }
  RecipientInfo* r = recipient < std::uint32_t(p7.envelopedData->numRecipientInfos())
                         ? p7.envelopedData->recipientAt(std::int32_t(recipient))
                         : nullptr;
  if (!r) {
    error = CRYPT_E_INVALID_INDEX;
    return false;
  }
  ByteBuffer blob, keyDer, out;
  blob.setSecure(true);
  keyDer.setSecure(true);
  out.setSecure(true);
  bool ok = blob.append(privateBlob, std::uint32_t(blobLen)) && privateKeyBlobToDer(blob, keyDer, quiet);
  if (!ok) error = NTE_BAD_KEY;
  ok = ok && p7.envelopedData->decryptWithRecipientKey(*r, keyDer, 3, out, quiet);
  if (ok) content.assign(out.getData(), out.getData() + out.getSize());
  blob.secureClear();
  keyDer.secureClear();
  out.secureClear();
  return ok;
}

bool verifySigner(const BYTE* msg, std::size_t n, DWORD signer, const BYTE* content, std::size_t contentLen,
                  const BYTE* certDer, std::size_t certLen, DWORD& error) {
  error = NTE_BAD_SIGNATURE;
  if (contentLen > 0xFFFFFFFFu) return false;
  NullLog quiet;
  Pkcs7 p7;
  if (!loadMessage(msg, n, p7, quiet) || !p7.signedData) {
    error = CRYPT_E_ASN1_BADTAG;
    return false;
  }
  X509Cert* cert = X509Cert::create();
  if (!cert) return false;
  cert->incRef();
  ByteBuffer der;
  static const std::uint8_t kNothing = 0;
  bool mismatch = false;
  const bool ok = der.append(certDer, std::uint32_t(certLen)) && cert->loadX509Der(der, quiet) &&
                  p7.signedData->verifySignerWithCert(std::int32_t(signer), *cert, content ? content : &kNothing,
                                                      std::uint32_t(contentLen), p7.signedAttrsDer, mismatch, quiet);
  cert->decRef();
  if (mismatch) error = CRYPT_E_HASH_VALUE;
  return ok;
}

// The content cipher of an OID: the toolkit's cipher and the key length.
bool cipherOf(const char* oid, int& cipherId, std::int32_t& bits) {
  static const struct {
    const char* oid;
    int cipher;
    std::int32_t bits;
  } kCiphers[] = {
      {"2.16.840.1.101.3.4.1.2", CipherId::kAes, 128}, {"2.16.840.1.101.3.4.1.22", CipherId::kAes, 192},
      {"2.16.840.1.101.3.4.1.42", CipherId::kAes, 256}, {"1.2.840.113549.3.7", CipherId::kDes, 192},
      {"1.3.14.3.2.7", CipherId::kDes, 40},             {"1.2.840.113549.3.2", CipherId::kRc2, 128},
  };
  for (const auto& c : kCiphers) {
    if (std::strcmp(c.oid, oid) != 0) continue;
    cipherId = c.cipher;
    bits = c.bits;
    return true;
  }
  return false;
}

// RC2's parameter version for an effective key length (RFC 2268).
std::int32_t rc2BitsOfVersion(std::int32_t version) {
  switch (version) {
    case 160: return 40;
    case 120: return 64;
    case 58: return 128;
    case 52: return 56;
    default: return version >= 256 ? version : 0;
  }
}

// The caller's parameters: an IV, or RC2's version and IV.
bool applyParams(const BYTE* params, std::size_t n, int cipherId, AlgorithmIdentifier& alg) {
  NullLog quiet;
  std::uint32_t consumed = 0;
  TreeHold tree{DecodeToAsn(params, std::uint32_t(n), consumed, quiet)};
  if (!tree.node || consumed != n) return false;
  Asn1Node* ivNode = tree.node;
  if (cipherId == CipherId::kRc2) {
    std::int32_t version = 0;
    if (!isUniversal(tree.node, 16) || !tree.node->getChildInt(0, version)) return false;
    const std::int32_t bits = rc2BitsOfVersion(version);
    if (bits == 0) return false;
    alg.keyLengthInBits = bits;
    ivNode = tree.node->getChild(1);
  }
  ByteBuffer iv;
  const std::uint32_t want = cipherId == CipherId::kAes ? 16 : 8;
  if (!isUniversal(ivNode, 4) || !ivNode->getContentBytes(iv) || iv.getSize() != want) return false;
  alg.iv.clear();
  alg.iv.appendBuffer(iv);
  return true;
}

bool encrypt(const char* oid, const BYTE* params, std::size_t paramsLen, DWORD keyBits,
             const std::vector<std::vector<BYTE>>& recipients, const BYTE* data, std::size_t n,
             std::vector<BYTE>& out, DWORD& error) {
  out.clear();
  error = CRYPT_E_UNKNOWN_ALGO;
  int cipherId = 0;
  std::int32_t bits = 0;
  if (!oid || !cipherOf(oid, cipherId, bits) || n > 0xFFFFFFFFu) return false;
  NullLog quiet;
  AlgorithmIdentifier alg;
  if (!alg.setCipher(cipherId, bits, quiet)) return false;
  if (paramsLen && !applyParams(params, paramsLen, cipherId, alg)) {
    error = E_INVALIDARG_CODE;
    return false;
  }
  if (keyBits && cipherId == CipherId::kRc2) {
    if (keyBits < 40 || keyBits > 1024 || keyBits % 8) {
      error = E_INVALIDARG_CODE;
      return false;
    }
    alg.keyLengthInBits = std::int32_t(keyBits);
  }
  ObjectArray holders;
  holders.ownsElements = 1;
  for (const std::vector<BYTE>& der : recipients) {
    CertHolder* h = CertHolder::newFromDer(der.data(), std::uint32_t(der.size()), nullptr, quiet);
    if (!h || !holders.append(h)) {
      delete h;
      error = CRYPT_E_ASN1_BADTAG;
      return false;
    }
  }
  MemDataSource source;
  source.setData(data, std::uint32_t(n));
  ByteBuffer enveloped;
  if (!createPkcs7EnvelopedWith(source, std::int64_t(n), false, cipherId, alg, holders, HashId::kSha1, HashId::kSha1,
                                true, enveloped, quiet))
    return false;
  out = bytesOf(enveloped);
  return true;
}

const CryptMsgHook kHook{&decode, &decrypt, &verifySigner, &encrypt};

}  // namespace

extern "C" const CryptMsgHook* ks_certstore_crypt32_msg_hook() { return &kHook; }

namespace {

const bool g_installed = [] {
  win::SetCryptMsgHook(ks_certstore_crypt32_msg_hook());
  return true;
}();

}  // namespace
