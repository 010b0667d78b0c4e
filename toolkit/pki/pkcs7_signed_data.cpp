// SignedData and EnvelopedData read from the XML form of ASN.1.
#include <new>

#include "toolkit/core/context_log.h"
#include "toolkit/core/impl_base.h"
#include "toolkit/pki/pkcs7_content.h"
#include "toolkit/pki/pkcs7_xml_paths.h"
#include "toolkit/xml/xml_impl.h"

using pkcs7xml::loadAlgorithm;
using pkcs7xml::nodeAt;

namespace {

constexpr const char* kOidGostR3411 = "1.2.643.2.2.9";

}  // namespace

// ---- SignedData

Pkcs7_SignedData::Pkcs7_SignedData() {
  signerInfos.ownsElements = 1;
  digestAlgorithms.ownsElements = 1;
  signerCerts.ownsElements = 1;
  signingTimes.ownsElements = 1;
}

bool Pkcs7_SignedData::loadDigestAlgorithms(XmlTreeNode* root, bool& systemCrypto, LogSink& log) {
  XmlTreeNode* set = nodeAt(root, "contextSpecific|sequence|set");
  if (!set) {
    log.logError("Failed to find XML path to DigestAlgorithmIdentifiers");
    return false;
  }
  log.logDataInt("NumDigestAlgorithmIdentifiers", set->numChildren());
  for (std::int32_t i = 0; i < set->numChildren(); ++i) {
    AlgorithmIdentifier* alg = AlgorithmIdentifier::create();
    if (!alg) return false;
    if (!loadAlgorithm(*alg, set->getChild(i), log)) {
      log.logError("Failed to load AlgorithmIdentifier");
      delete alg;
      return false;
    }
    if (alg->oid.equals(kOidGostR3411)) {
      log.logInfo("Reverting to MS Crypto API for GOST...");
      systemCrypto = true;
      delete alg;
      return false;
    }
    if (!digestAlgorithms.append(alg)) {
      delete alg;
      return false;
    }
    alg->logParams(log);
  }
  return true;
}

bool Pkcs7_SignedData::loadEncapsulatedContent(XmlTreeNode* root, ObjectArray* external, LogSink& log) {
  XmlTreeNode* signedData = nodeAt(root, "contextSpecific|sequence");
  if (!signedData) {
    log.logError("Failed to find XML path to ContentInfo");
    return false;
  }
  XmlTreeNode* info = signedData->getChild(2);
  if (!info) {
    log.logError("No ContentInfo found.");
    return false;
  }
  XmlTreeNode* first = info->firstChild();
  CharBuilder type;
  pkcs7xml::contentOf(first, type);
  switch (info->numChildren()) {
    case 1:
      if (first->tagEquals("oid") && type.equals("1.2.840.113549.1.7.1")) {
        log.logInfo("This is a detached signature.");
      } else {
        log.logDataInt("contentInfoNumChildren", 1);
        log.logData("tag", first->getTag());
        log.logDataSb("content", type);
      }
      return true;
    case 2: {
      content.clear();
      log.logInfo("This is an opaque signature.");
      if (!pkcs7xml::subtreeOctets(info->getChild(1), external, true, content, log)) {
        content.clear();
        return false;
      }
      if (type.equals("1.2.840.113549.1.7.1")) {
        log.logInfo("Recovered original content.");
      } else if (type.equals("1.2.840.113549.1.9.16.1.4")) {
        log.logInfo("Recovered original TSTINfo content.");
        if (!content.isEmpty()) log.logDataBase64("TSTInfo", content.getData(), content.getSize());
      } else {
        log.logDataInt("contentInfoNumChildren", 2);
        log.logData("tag", first->getTag());
        log.logDataSb("content", type);
      }
      log.logDataUint("OriginalContentLen", content.getSize());
      return true;
    }
    default: {
      log.logError("Unexpected ContentInfo..");
      CharBuilder xml;
      pkcs7xml::nodeXml(info, xml);
      log.logDataSb("ContentInfoXml", xml);
      return false;
    }
  }
}

bool Pkcs7_SignedData::loadSigners(XmlTreeNode* root, ObjectArray* external, LogSink& log) {
  std::int32_t count = 0;
  XmlTreeNode* signers = pkcs7xml::signerInfosOf(root, count, log);
  if (!signers) return false;
  for (std::int32_t i = 0; i < count; ++i) {
    LogContextGuard context(&log, "SignerInfo");
    SignerInfo* signer = SignerInfo::create();
    if (!signer) return false;
    if (signer->signerInfoLoadXml(signers->getChild(i), external, log) && signerInfos.append(signer)) continue;
    delete signer;
  }
  return true;
}

bool Pkcs7_SignedData::loadSignedDataXml(XmlImpl& xml, ObjectArray* external, bool& systemCrypto, LogSink& log) {
  LogContextGuard context(&log, "loadSignedDataXml");
  systemCrypto = false;
  LockGuard treeLock(xml.treeInfo());
  XmlTreeNode* root = xml.currentNode();
  return loadDigestAlgorithms(root, systemCrypto, log) && loadEncapsulatedContent(root, external, log) &&
         loadSigners(root, external, log);
}

// ---- EnvelopedData

Pkcs7_EnvelopedData::Pkcs7_EnvelopedData() { recipientInfos.ownsElements = 1; }

bool Pkcs7_EnvelopedData::loadXml(XmlImpl& xml, ObjectArray* external, LogSink& log) {
  LogContextGuard context(&log, "Pkcs7_EnvelopedData");
  LockGuard treeLock(xml.treeInfo());
  XmlTreeNode* root = xml.currentNode();
  XmlTreeNode* enveloped = nodeAt(root, "contextSpecific|sequence");
  if (!enveloped) {
    log.logError("Failed to find XML path to EncryptedContentInfo");
    return false;
  }
  XmlTreeNode* info = enveloped->getChild(2);
  if (!info) {
    log.logError("No EncryptedContentInfo found.");
    return false;
  }
  if (info->tagEquals("set")) {
    info = enveloped->getChild(3);
    if (!info) {
      log.logError("No EncryptedContentInfo found..");
      return false;
    }
  }
  if (info->numChildren() != 3) {
    log.logError("EncryptedContentInfo not complete.");
    return false;
  }
  if (!loadAlgorithm(contentEncryptionAlgorithm, info->getChild(1), log)) {
    log.logError("Invalid or unsupported AlgorithmIdentifier");
    return false;
  }
  XmlTreeNode* encrypted = info->getChild(2);
  encryptedContent.clear();
  bool ok = true;
  if (encrypted->tagEquals("octets") || (encrypted->tagEquals("contextSpecific") && encrypted->numChildren() == 0)) {
    ok = octetsFromXml(encrypted, external, true, encryptedContent, log);
  } else if (encrypted->tagEquals("contextSpecific")) {
    for (std::int32_t i = 0; ok && i < encrypted->numChildren(); ++i) {
      XmlTreeNode* piece = encrypted->getChild(i);
      if (piece->tagEquals("octets")) ok = octetsFromXml(piece, external, true, encryptedContent, log);
    }
  } else {
    log.logError("Unrecognized encrypted content ASN.1");
    return false;
  }
  if (!ok) {
    encryptedContent.clear();
    return false;
  }

  XmlTreeNode* recipients = nodeAt(root, "contextSpecific|sequence|set");
  if (!recipients) {
    log.logError("Failed to find XML path to RecipientInfos");
    return false;
  }
  const std::int32_t count = recipients->numChildren();
  log.logDataInt("numRecipients", count);
  bool allValid = true;
  for (std::int32_t i = 0; i < count; ++i) {
    LogContextGuard recipientContext(&log, "RecipientInfo");
    bool valid = false;
    RecipientInfo* recipient = new (std::nothrow) RecipientInfo(recipients->getChild(i), external, log, valid);
    if (recipient && valid && recipientInfos.append(recipient)) continue;
    delete recipient;
    allValid = false;
  }
  if (!allValid) {
    log.logError("Some RecipientInfos are not valid.");
    return false;
  }
  return true;
}

bool Pkcs7_EnvelopedData::recipientSerial(std::int32_t index, CharBuilder& out) const {
  out.clear();
  RecipientInfo* r = index >= 0 && index < recipientInfos.size() ? recipientAt(index) : nullptr;
  if (!r) return false;
  return out.setSb(r->issuerAndSerial.serialHex);
}

bool Pkcs7_EnvelopedData::recipientIssuerAndSerialXml(std::int32_t index, CharBuilder& out) const {
  out.clear();
  RecipientInfo* r = index >= 0 && index < recipientInfos.size() ? recipientAt(index) : nullptr;
  if (!r) return false;
  return out.setSb(r->issuerAndSerial.xml);
}
