// RSASSA-PSS parameters out of an AlgorithmIdentifier node.
#include <string>

#include "toolkit/crypto/hasher.h"
#include "toolkit/asn1/asn1_node.h"

namespace {

// The hash id of an AlgorithmIdentifier node's OID; an unknown OID counts as
// SHA-1, the default of the parameters.
bool hashIdOf(Asn1Node* algorithm, const char* logName, int& id, LogSink& log) {
  // Reads the hash, the mask hash and the salt length from an RSASSA-PSS AlgorithmIdentifier. The
  // OID is checked first, then the parameters are taken by their position among the children, not
  // by their tag numbers, and hashIdOf turns each algorithm's OID into a hash id.
  Asn1Node* oidNode = algorithm ? algorithm->getChild(0) : nullptr;
  CharBuilder oid;
  if (!oidNode || !oidNode->getOidString(oid)) return false;
  log.logData(logName, oid.getString());
  id = Hasher::idFromOid(oid);
  if (id == 0) id = 1;
  return true;
}

}  // namespace

bool parseRsaSsaPssParams(Asn1Node& node, int& hashId, int& maskHashId, int& saltLength, LogSink& log) {
  LogContextGuard context(&log, "parseRsaSsaPssParams");
  hashId = 0;
  maskHashId = 0;
  saltLength = 0;
  CharBuilder oid;
  Asn1Node* oidNode = node.getChild(0);
  if (!oidNode || !oidNode->getOidString(oid) || std::string(oid.getString()) != "1.2.840.113549.1.1.10") {
    log.logError("Expected OID of 1.2.840.113549.1.1.10");
    // The text may never have been filled when the lookup above failed, hence the fallback to an
    // empty string.
    log.logData("oid", oid.getString() ? oid.getString() : "");
    return false;
  }
  Asn1Node* params = node.getChild(1);
  if (!params) return false;
  Asn1Node* hash = params->getChild(0);
  Asn1Node* mask = params->getChild(1);
  // Both must be present, as a missing one is not replaced by a default.
  if (!hash || !mask) return false;
  if (!hashIdOf(hash->getChild(0), "rsaSsaPssHashAlgOid", hashId, log)) return false;
  Asn1Node* maskAlg = mask->getChild(0);
  // The mask function is itself an AlgorithmIdentifier, whose second child names the hash, so this
  // path is one level deeper than the one for hashId. If it fails, hashId is already set although
  // the result is false.
  if (!maskAlg || !hashIdOf(maskAlg->getChild(1), "rsaSsaPssMaskGenAlgOid", maskHashId, log)) return false;
  saltLength = 32;
  Asn1Node* salt = params->getChild(2);
  if (salt && salt->getChild(0)) {
    saltLength = salt->getChild(0)->getIntValue();
    log.logDataInt("saltLen", saltLength);
  }
  return true;
}
