// Password-encrypted data: the EncryptedData loader with its decryption,
// the PKCS#12 PBE table and the EncryptedData builder.
#include <cstring>

#include "toolkit/core/context_log.h"
#include <new>

#include "toolkit/core/impl_base.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/crypto/r250.h"
#include "toolkit/asn1/asn1_node.h"
#include "toolkit/asn1/asn1_xml.h"
#include "toolkit/pki/asn1_tree.h"
#include "toolkit/pki/pkcs12_pbe.h"
#include "toolkit/pki/pkcs7_content.h"
#include "toolkit/pki/pkcs7_xml_paths.h"
#include "toolkit/pki/pkcs8_encrypted.h"
#include "toolkit/xml/xml_impl.h"

namespace {

// Reads and writes PKCS#7 EncryptedData, where the key is derived from a password. Reading starts
// at loadXml, which checks the outer sequence and its OID; pkcs7_passwordDecrypt then picks the
// route by algorithm, PBES2 through decryptPbes2 and the rest through passwordDecryptData. Writing
// is done by makePasswordEncryptedData, which draws a salt, encrypts through passwordEncryptData
// and wraps the result in ASN.1. Both passwordDecryptData and passwordEncryptData look up
// kPbeTable, so a row added there serves reading and writing alike.
constexpr const char* kOidEncryptedData = "1.2.840.113549.1.7.6";
constexpr const char* kOidPbes2 = "1.2.840.113549.1.5.13";
// Applies to building only. Reading takes the iteration count and salt from the
// AlgorithmIdentifier, so a change here leaves existing data readable.
constexpr std::int32_t kBuildIterations = 2000;
constexpr std::uint32_t kBuildSaltBytes = 8;

// One PBE scheme: the OID that selects it, the cipher and key size it stands for, and the messages
// logged when it fails. ivBytes is used for encryption only; decryptPkcs12 is not given it.
struct PbeRow {
  const char* oid;
  int cipherId;
  std::int32_t keyBits;
  std::int32_t ivBytes;
  const char* decryptError;
  const char* encryptError;
};

// The OID alone decides the key size: triple DES appears with 192 bits for three 8-byte keys and
// with 128 bits for two. RC2 and triple DES have 8-byte blocks and so 8 IV bytes, while RC4 is a
// stream cipher without blocks and has 1 here.
const PbeRow kPbeTable[] = {
    {"1.2.840.113549.1.12.1.6", 8, 40, 8, "PKCS12 decryption failed (SHA1 and 40-bit RC2)",
     "PKCS12 encryption failed (SHA1 and 40-bit RC2)"},
    {"1.2.840.113549.1.12.1.1", 9, 128, 1, "PKCS12 decryption failed (SHA1 and 128-bit RC4)",
     "PKCS12 encryption failed (SHA1 and 128-bit RC4)"},
    {"1.2.840.113549.1.12.1.2", 9, 40, 1, "PKCS12 decryption failed (SHA1 and 40-bit RC4)",
     "PKCS12 encryption failed (SHA1 and 40-bit RC4)"},
    {"1.2.840.113549.1.12.1.3", 7, 192, 8, "PKCS12 decryption failed (SHA1 and 3 key triple DES)",
     "PKCS12 encryption failed (SHA1 and 3 key triple DES)"},
    {"1.2.840.113549.1.12.1.4", 7, 128, 8, "PKCS12 decryption failed (SHA1 and 2 key triple DES)",
     "PKCS12 encryption failed (SHA1 and 2 key triple DES)"},
    {"1.2.840.113549.1.12.1.5", 8, 128, 8, "PKCS12 decryption failed (SHA1 and 128-bit RC2)",
     "PKCS12 encryption failed (SHA1 and 128-bit RC2)"},
};

// Null means the OID is not a PKCS#12 PBE scheme; the callers turn that into a logged failure.
// PBES2 has no row, which is why decryption must branch off before it gets here.
const PbeRow* pbeRow(const CharBuilder& oid) {
  for (const PbeRow& row : kPbeTable)
    if (oid.equals(row.oid)) return &row;
  return nullptr;
}

// The PBES2 route: the EncryptedContentInfo (content type, algorithm,
// encrypted bytes) as a node tree, decrypted as encrypted PKCS#8 is.
bool decryptPbes2(XmlTreeNode* root, ObjectArray* external, const char* password, ByteBuffer& content,
                  LogSink& log) {
  LogContextGuard context(&log, "Pkcs5_Pbes2");
  XmlTreeNode* info = pkcs7xml::nodeAt(root, "contextSpecific|sequence|sequence");
  if (!info) return false;
  XmlImpl* on = pkcs7xml::cursorOn(info);
  Asn1Node* tree = on ? asn1FromXml(*on, log, external) : nullptr;
  // The cursor was needed for the conversion only and is released before the result is tested, so
  // a failed conversion does not leak it.
  ImplBase::releaseChecked(on);
  if (!tree) return false;
  AsnHold hold(tree);
  SecureMultiString secret;
  // A null password is treated as an empty one on this route.
  secret.setUtf8(password ? password : "");
  int failPoint = 0;
  const bool ok = pkcs8_decrypt(*tree, secret, content, nullptr, failPoint, log);
  if (!ok) log.logDataInt("exitPoint", failPoint);
  log.logDataBool("pkcs8_decrypt_success", ok);
  return ok;
}

}  // namespace

// Decrypts with the salt and iteration count that were loaded into alg. SHA-1 is fixed because the
// schemes in the table are all defined with it.
bool passwordDecryptData(AlgorithmIdentifier& alg, const ByteBuffer& encrypted, ByteBuffer& out,
                         const char* password, LogSink& log) {
  LogContextGuard context(&log, "passwordDecryptData");
  const PbeRow* row = pbeRow(alg.oid);
  if (!row) {
    log.logError("Cannot password decrypt using this algorithm");
    log.logDataSb("oid", alg.oid);
    return false;
  }
  if (!decryptPkcs12(password, "sha1", row->cipherId, row->keyBits, alg.salt, alg.numIterations, encrypted, out,
                     log)) {
    log.logError(row->decryptError);
    return false;
  }
  return true;
}

// Counterpart of passwordDecryptData: alg must already carry the OID, salt and iteration count,
// since the same values are needed again to decrypt.
bool passwordEncryptData(AlgorithmIdentifier& alg, const ByteBuffer& plain, ByteBuffer& out, const char* password,
                         LogSink& log) {
  const PbeRow* row = pbeRow(alg.oid);
  if (!row) {
    log.logError("Cannot password encrypt using this algorithm");
    log.logDataSb("oid", alg.oid);
    return false;
  }
  if (!encryptPkcs12(password, "sha1", row->cipherId, row->keyBits, row->ivBytes, alg.salt, alg.numIterations, plain,
                     out, log)) {
    log.logError(row->encryptError);
    return false;
  }
  return true;
}

bool Pkcs7_EncryptedData::loadXml(XmlImpl& xml, ObjectArray* external, const char* password, LogSink& log) {
  LogContextGuard context(&log, "Pkcs7_EncryptedData");
  {
    // The lock ends with this block; pkcs7_passwordDecrypt takes its own and reads the root again.
    LockGuard treeLock(xml.treeInfo());
    XmlTreeNode* root = xml.currentNode();
    if (!root || !root->tagEquals("sequence")) {
      log.logError("PKCS7 EncryptedData root tag must be a sequence.");
      return false;
    }
    XmlTreeNode* oid = root->firstChild();
    if (!oid || !oid->tagEquals("oid") || !oid->contentEquals(kOidEncryptedData, true)) {
      log.logError("PKCS7 EncryptedData must begin with the OID 1.2.840.113549.1.7.6.");
      return false;
    }
  }
  return pkcs7_passwordDecrypt(xml, external, password, log);
}

bool Pkcs7_EncryptedData::pkcs7_passwordDecrypt(XmlImpl& xml, ObjectArray* external, const char* password,
                                                LogSink& log) {
  LogContextGuard context(&log, "pkcs7_passwordDecrypt");
  LockGuard treeLock(xml.treeInfo());
  content.secureClear();
  XmlTreeNode* root = xml.currentNode();
  // From the outer sequence the path enters the [0], the EncryptedData and the
  // EncryptedContentInfo, and ends at the AlgorithmIdentifier, the first sequence inside it.
  XmlTreeNode* algNode = pkcs7xml::nodeAt(root, "contextSpecific|sequence|sequence|sequence");
  if (!algNode) {
    log.logError("Failed to navigate to AlgorithmIdentifier in PKCS7 EncryptedData.");
    return false;
  }
  AlgorithmIdentifier alg;
  if (!pkcs7xml::loadAlgorithm(alg, algNode, log)) return false;
  bool ok = false;
  if (alg.oid.equals(kOidPbes2)) {
    ok = decryptPbes2(root, external, password, content, log);
  } else {
    ByteBuffer encrypted;
    // The encrypted bytes come in two forms. This path goes down to an octets child and back up,
    // so it finds the [0] only when that is constructed from OCTET STRING pieces; the pieces are
    // then joined in order into one buffer.
    XmlTreeNode* pieces = pkcs7xml::nodeAt(root, "contextSpecific|sequence|sequence|contextSpecific|octets|..");
    XmlTreeNode* whole = pkcs7xml::nodeAt(root, "contextSpecific|sequence|sequence|contextSpecific");
    if (pieces) {
      ok = true;
      for (std::int32_t i = 0; ok && i < pieces->numChildren(); ++i)
        ok = octetsFromXml(pieces->getChild(i), external, false, encrypted, log);
    } else if (whole && whole->numChildren() == 0) {
      ok = octetsFromXml(whole, external, false, encrypted, log);
    } else {
      log.logError("Failed to get encrypted data from PKCS7 EncryptedData");
    }
    if (ok) {
      log.logDataUint("numEncryptedBytes", encrypted.getSize());
      ok = passwordDecryptData(alg, encrypted, content, password, log);
    }
  }
  // What a failed decryption wrote is not content.
  if (!ok) content.secureClear();
  return ok;
}

// Returns a complete ContentInfo, or null on failure. pbeOid must have a row in kPbeTable, so
// PBES2 cannot be written here although it can be read.
Asn1Node* makePasswordEncryptedData(const char* password, const char* pbeOid, const ByteBuffer& plain,
                                    LogSink& log) {
  LogContextGuard context(&log, "makePasswordEncryptedData");
  ByteBuffer salt;
  if (!R250::genRandomBytes(kBuildSaltBytes, salt, log)) return nullptr;
  AlgorithmIdentifier alg;
  alg.setPbe(pbeOid ? pbeOid : "", salt.getData(), salt.getSize(), kBuildIterations);
  ByteBuffer* encrypted = new (std::nothrow) ByteBuffer();
  if (!encrypted) return nullptr;
  if (!passwordEncryptData(alg, plain, *encrypted, password, log)) {
    log.logError("Failed to PBE encrypt data for PCKS7 EncryptedData.");
    delete encrypted;
    return nullptr;
  }
  Asn1Node* algAsn = alg.toAsnWithParams(log);
  // The node takes the buffer over, so it is not deleted after this point. This primitive form is
  // what the childless branch of pkcs7_passwordDecrypt reads.
  Asn1Node* encryptedAsn = Asn1Node::newContextPrimitive(0, encrypted);
  Asn1Node* info = asnSequence({Asn1Node::newOid("1.2.840.113549.1.7.1"), algAsn, encryptedAsn});
  Asn1Node* encryptedData = asnSequence({Asn1Node::newInteger(0), info});
  Asn1Node* explicitContent = asnWith(Asn1Node::newContextConstructed(0), {encryptedData});
  return asnSequence({Asn1Node::newOid(kOidEncryptedData), explicitContent});
}
