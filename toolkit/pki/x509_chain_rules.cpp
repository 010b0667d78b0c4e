/*
 * Judges whether each certificate of a chain may be vouched for by the next one up, and picks an
 * issuer when several could fit. verifyCertChain feeds one X509ChainJudge leaf first; step tests
 * extensions, dates, names and the issuer's right to sign before signatures. The judge keeps its
 * position, a count of CA certificates and a list of waiting links between calls, so the steps
 * must come in chain order. A signature made with a DSA key that lacks parameters waits until
 * checkPending meets a key that has them. Choosing an issuer only ranks candidates; the link still
 * has to be judged.
 */
#include "toolkit/pki/x509_chain_rules.h"

#include <cstring>
#include <string>

#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/context_log.h"
#include "toolkit/core/impl_base.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/io/calendar_time.h"
#include "toolkit/io/file_time.h"
#include "toolkit/asn1/asn1_node.h"
#include "toolkit/asn1/asn1_xml.h"
#include "toolkit/pki/der_reader.h"
#include "toolkit/pki/x509_cert.h"
#include "toolkit/pki/x509_der_fields.h"
#include "toolkit/pki/x509_name_match.h"
#include "toolkit/xml/xml_impl.h"

namespace {

const char* const kKnownExtensions[] = {
    "2.5.29.14",          // subjectKeyIdentifier
    "2.5.29.15",          // keyUsage
    "2.5.29.17",          // subjectAltName
    "2.5.29.18",          // issuerAltName
    "2.5.29.19",          // basicConstraints
    "2.5.29.31",          // cRLDistributionPoints
    "2.5.29.32",          // certificatePolicies
    "2.5.29.35",          // authorityKeyIdentifier
    "2.5.29.37",          // extKeyUsage
    "1.3.6.1.5.5.7.1.1",  // authorityInfoAccess
};

// The Extensions of the certificate as a node tree with a reference, or
// null when it has none.
Asn1Node* extensionsOf(X509Cert& cert, LogSink& log) {
  // exts is a node found in the certificate's tree, so the lock stays held while it is wrapped and
  // converted.
  LockGuard lock(&cert);
  XmlTreeNode* exts = cert.nodeAtPath("sequence|/A/contextSpecific,tag,3|sequence");
  if (!exts) return nullptr;
  XmlImpl* wrap = XmlImpl::create();
  XmlImpl* on = wrap ? wrap->wrapNode(exts) : nullptr;
  ImplBase::releaseChecked(wrap);
  if (!on) return nullptr;
  Asn1Node* node = asn1FromXml(*on, log);
  ImplBase::releaseChecked(on);
  return node;
}

// Returns 0 for a date that cannot be read, so such a candidate loses a tie in x509PreferredIssuer
// to one with a readable date.
std::int64_t notBeforeOf(X509Cert& cert) {
  NullLog quiet;
  CalendarTime t;
  if (!cert.getValidityTime(true, t, quiet)) return 0;
  FileTime64 ft;
  t.toFileTime64(ft);
  // The high half is widened to 64 bits before the shift. Joined this way, a later date is a
  // larger number and plain comparison orders them.
  return static_cast<std::int64_t>(std::uint64_t(ft.filetimeHigh()) << 32 | ft.filetimeLow());
}

// The SubjectPublicKeyInfo's algorithm OID, parameters and key BIT STRING,
// each as its whole element (the parameters empty when absent).
struct KeyInfo {
  std::string oid, params, key;
};

bool readKeyInfo(X509Cert& cert, KeyInfo& out) {
  const ByteBuffer& der = cert.der();
  std::uint32_t offset = 0, length = 0;
  if (!x509FieldRange(der.getData(), der.getSize(), X509Field::PublicKeyInfo, offset, length)) return false;
  // The reader is limited to this field but counts positions from the start of der, which is why
  // text can add e.start to der.getData().
  DerReader top(der.getData(), offset, offset + length);
  DerElement spki, alg, oid, params, key;
  if (!top.expect(0x30, spki)) return false;
  DerReader in = top.inside(spki);
  if (!in.expect(0x30, alg) || !in.expect(0x03, key)) return false;
  DerReader a = in.inside(alg);
  if (!a.expect(0x06, oid)) return false;
  const auto text = [&](const DerElement& e) {
    return std::string(reinterpret_cast<const char*>(der.getData() + e.start), e.size());
  };
  out.oid = text(oid);
  // Nothing after the OID gives an empty string, the mark that isDsaWithoutParams and checkPending
  // test for.
  out.params = a.next(params) ? text(params) : std::string();
  out.key = text(key);
  return true;
}

// 1.2.840.10040.4.1
const std::string kDsaOid("\x06\x07\x2A\x86\x48\xCE\x38\x04\x01", 9);

bool isDsaWithoutParams(X509Cert& cert) {
  KeyInfo info;
  return readKeyInfo(cert, info) && info.oid == kDsaOid && info.params.empty();
}

// Wraps content in a DER SEQUENCE with the shortest length form: 100 bytes get the header 30 64,
// while 300 (0x12C) get 30 82 01 2C, where 0x82 says that two length bytes follow.
std::string derSequence(const std::string& content) {
  std::string out = "\x30";
  const std::size_t n = content.size();
  if (n < 0x80) {
    out.push_back(static_cast<char>(n));
  } else {
    std::string len;
    // Each round puts the next higher byte in front, so the length comes out most significant byte
    // first and without leading zeros.
    for (std::size_t v = n; v; v >>= 8) len.insert(len.begin(), static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>(0x80 | len.size()));
    out += len;
  }
  return out + content;
}

bool keyIdsAgree(X509Cert& cert, X509Cert& issuer) {
  NullLog quiet;
  CharBuilder aki, ski;
  // A missing identifier on either side counts as no agreement. That costs a candidate the lowest
  // rank point but does not rule it out.
  if (!cert.getAuthorityKeyIdentifier(aki, quiet) || !issuer.getSubjectKeyIdentifier(ski, quiet)) return false;
  aki.trim();
  ski.trim();
  return std::strcmp(aki.getString(), ski.getString()) == 0;
}

}  // namespace

bool hasUnknownCriticalExtension(X509Cert& cert, LogSink& log) {
  NullLog quiet;
  Asn1Node* exts = extensionsOf(cert, quiet);
  if (!exts) return false;
  bool unknown = false;
  for (std::int32_t i = 0; i < exts->numChildren() && !unknown; ++i) {
    Asn1Node* ext = exts->getChild(i);
    Asn1Node* critical = ext->getChild(1);
    // The critical flag defaults to false and is then left out, which makes the second child the
    // OCTET STRING value (tag 4). Only a universal BOOLEAN (class 0, tag 1) that holds true goes
    // on to the list.
    if (!critical || critical->tagNumber() != 1 || critical->tagClass() != 0 || !critical->getBoolean()) continue;
    CharBuilder oid;
    if (ext->getChild(0)) ext->getChild(0)->getOidString(oid);
    // An OID that cannot be read matches no entry, so a critical extension with one counts as
    // unknown.
    bool known = false;
    for (const char* k : kKnownExtensions)
      if (oid.getString() && std::strcmp(oid.getString(), k) == 0) known = true;
    if (!known) {
      log.logError("The certificate has a critical extension that is not supported.");
      log.logDataSb("criticalExtension", oid);
      unknown = true;
    }
  }
  // Gives back the reference from extensionsOf. The loop ends through its flag instead of
  // returning, so that this line is reached.
  exts->decRef();
  return unknown;
}

bool isAllowedIssuer(X509Cert& issuer, std::int32_t caCertsBelow, bool issuerIsRoot, LogSink& log) {
  NullLog quiet;
  MultiString version;
  issuer.getVersion(version, quiet);
  const bool v3 = std::strcmp(version.getUtf8(), "3") == 0;
  if (!v3) {
    // A root of an older version is accepted before basicConstraints and keyUsage are looked at,
    // since extensions exist only in version 3.
    if (issuerIsRoot) return true;
    log.logError("The issuer is not a version 3 CA certificate.");
    return false;
  }
  ByteBuffer value;
  bool isCa = false;
  // -1 means no limit; 0 is a real limit that allows no CA certificate below the issuer.
  std::int32_t pathLen = -1;
  if (issuer.getExtensionValue("2.5.29.19", value, quiet)) {
    std::uint32_t used = 0;
    Asn1Node* bc = DecodeToAsn(value.getData(), value.getSize(), used, quiet);
    if (bc && bc->isSequence()) {
      // cA may be left out because it defaults to false. With the BOOLEAN present, the path length
      // is child 1; without it, child 0, and isCa stays false so the issuer is refused below.
      std::int32_t at = 0;
      Asn1Node* first = bc->getChild(0);
      if (first && first->tagNumber() == 1 && first->tagClass() == 0) {
        isCa = first->getBoolean();
        at = 1;
      }
      Asn1Node* len = bc->getChild(at);
      std::int32_t n = 0;
      if (len && len->isInteger() && len->getInt32(n) && n >= 0) pathLen = n;
    }
    if (bc) bc->decRef();
  }
  if (!isCa) {
    log.logError("The issuer is not a CA certificate (basicConstraints).");
    return false;
  }
  value.clear();
  if (issuer.getExtensionValue("2.5.29.15", value, quiet)) {
    std::uint32_t used = 0;
    Asn1Node* ku = DecodeToAsn(value.getData(), value.getSize(), used, quiet);
    ByteBuffer bits;
    // An issuer without keyUsage skips this block and may sign, but one whose keyUsage is present
    // and cannot be read is refused.
    const bool read = ku && ku->isBitString() && ku->getBitStringBytes(bits);
    if (ku) ku->decRef();
    // keyCertSign is bit 5: 0x04 of the first byte.
    if (!read || bits.isEmpty() || !(bits.byteAt(0) & 0x04)) {
      log.logError("The issuer's key usage does not allow certificate signing.");
      return false;
    }
  }
  // An issuer with pathLen 0 may sign the leaf (caCertsBelow 0), but not a CA certificate that
  // itself has signed the leaf (caCertsBelow 1).
  if (pathLen >= 0 && caCertsBelow > pathLen) {
    log.logError("The issuer's path length constraint is exceeded.");
    log.logDataInt("pathLenConstraint", pathLen);
    return false;
  }
  return true;
}

bool X509ChainJudge::checkPending(X509Cert& keyHolder, LogSink& log) {
  std::vector<PendingLink> pending;
  // Takes the whole list at once, so a link is tried against one key holder only, the first one
  // that does not itself wait for parameters.
  pending.swap(m_pending);
  KeyInfo from;
  // A key holder that is not DSA, or has no parameters, is fine while nothing waits. With links
  // waiting it breaks the chain, because parameters are taken only from the next DSA key up and
  // not from beyond another kind of key.
  if (!readKeyInfo(keyHolder, from) || from.oid != kDsaOid || from.params.empty()) {
    if (pending.empty()) return true;
    log.logError("A DSA key without parameters has none to take from the chain.");
    log.logDataInt("chainIndex", pending.front().index);
    return false;
  }
  for (const PendingLink& link : pending) {
    KeyInfo signer;
    if (!readKeyInfo(*link.signer, signer)) return false;
    // Rebuilds the signer's SubjectPublicKeyInfo: its own OID and key bits with the parameters of
    // keyHolder set between them. The parts are whole elements, so joining them and adding the two
    // SEQUENCE headers is enough.
    const std::string spki = derSequence(derSequence(signer.oid + from.params) + signer.key);
    ByteBuffer key;
    key.append(spki.data(), static_cast<std::uint32_t>(spki.size()));
    if (!link.cert->checkSignatureWithKey(key, log)) {
      log.logDataInt("chainIndex", link.index);
      return false;
    }
  }
  return true;
}

bool X509ChainJudge::step(X509Cert& cert, X509Cert* issuer, LogSink& log) {
  // The position advances even when the step fails; messages about the issuer use index + 1.
  const std::int32_t index = m_index++;
  if (hasUnknownCriticalExtension(cert, log)) {
    log.logDataInt("chainIndex", index);
    return false;
  }
  NullLog quiet;
  if (m_checkValidity && cert.isOutsideValidity(quiet)) {
    log.logError("The certificate is outside its validity period.");
    log.logDataInt("chainIndex", index);
    return false;
  }
  if (!issuer) {
    if (!cert.isSelfSigned(quiet)) {
      log.logError("The chain does not end in a self-signed root.");
      return false;
    }
    // Links still waiting here were left by a root whose own DSA key has no parameters, so
    // checkPending fails for them before the root's signature and trust are looked at.
    return checkPending(cert, log) && cert.verifyCertSignature(nullptr, log);
  }
  if (!cert.issuerNameMatches(*issuer)) {
    log.logError("The issuer's subject does not match the certificate's issuer name.");
    log.logDataInt("chainIndex", index);
    return false;
  }
  // The CA certificates below the issuer: this one, unless it is the leaf
  // or a self-issued one (a key rollover).
  if (index > 0 && !cert.isSelfIssued()) ++m_caCertsBelow;
  // For leaf, A, B, root the count is 0 when A is judged, 1 for B and 2 for the root, so B needs a
  // path length of at least 1 if it sets one.
  if (!isAllowedIssuer(*issuer, m_caCertsBelow, issuer->isSelfSigned(quiet), log)) {
    log.logDataInt("chainIndex", index + 1);
    return false;
  }
  // A key that takes its parameters from further up signs only once they
  // are known.
  if (isDsaWithoutParams(*issuer)) {
    // True here means only that nothing has refused the link yet. If A is signed by B and B by C,
    // both keys without parameters, and C by D with them, the step for C and D checks A and B with
    // D's parameters, then C itself.
    m_pending.push_back({&cert, issuer, index});
    return true;
  }
  // Must come before this link's own signature: the issuer's key is the first that can supply
  // parameters to the links below.
  if (!checkPending(*issuer, log)) return false;
  if (!cert.verifyCertSignature(issuer, log)) {
    log.logDataInt("chainIndex", index);
    return false;
  }
  return true;
}

bool verifyCertChain(const ObjectArray& chain, LogSink& log) {
  LogContextGuard context(&log, "verifyCertChain");
  const std::int32_t n = chain.size();
  if (n == 0) return false;
  X509ChainJudge judge;
  for (std::int32_t i = 0; i < n; ++i) {
    X509Cert* cert = x509CertAt(chain, i);
    X509Cert* issuer = i + 1 < n ? x509CertAt(chain, i + 1) : nullptr;
    // step takes a null issuer to mean the top of the chain, so an entry that is missing in the
    // middle has to be stopped here.
    if (!cert || (i + 1 < n && !issuer)) return false;
    if (!judge.step(*cert, issuer, log)) return false;
  }
  return true;
}

bool x509SameAnchor(const std::uint8_t* der, std::uint32_t n, const std::uint8_t* stored, std::uint32_t storedSize) {
  if (!der || !stored || n == 0) return false;
  if (n == storedSize && std::memcmp(der, stored, n) == 0) return true;
  std::uint32_t so = 0, sn = 0, to = 0, tn = 0, ko = 0, kn = 0, lo = 0, ln = 0;
  // A root issued again with new dates but the same name and key still matches. The key lengths
  // are compared before memcmp, which keeps it from reading past the shorter key.
  return x509FieldRange(der, n, X509Field::Subject, so, sn) &&
         x509FieldRange(stored, storedSize, X509Field::Subject, to, tn) &&
         x509FieldRange(der, n, X509Field::PublicKeyInfo, ko, kn) &&
         x509FieldRange(stored, storedSize, X509Field::PublicKeyInfo, lo, ln) && kn == ln &&
         std::memcmp(der + ko, stored + lo, kn) == 0 && x509NamesMatch(der + so, sn, stored + to, tn);
}

// The index returned is no proof of a signature: a lone candidate is taken on its name alone, and
// among several even one of rank 0 can win.
std::int32_t x509PreferredIssuer(X509Cert& cert, X509Cert* const* candidates, std::int32_t n) {
  std::int32_t best = -1;
  int bestRank = -1;
  std::int64_t bestStart = 0;
  NullLog quiet;
  for (std::int32_t i = 0; i < n; ++i) {
    X509Cert* c = candidates[i];
    if (!c || !cert.issuerNameMatches(*c)) continue;
    // With one candidate there is nothing to rank.
    if (best < 0 && n == 1) return i;
    // The weights 4, 2 and 1 let a higher criterion outweigh all lower ones: an expired issuer
    // whose key verifies the signature (4) beats a current one with a matching key identifier
    // whose key does not (2 + 1 = 3).
    const int rank = (cert.checkSignatureBy(*c, quiet) ? 4 : 0) + (c->isOutsideValidity(quiet) ? 0 : 2) +
                     (keyIdsAgree(cert, *c) ? 1 : 0);
    const std::int64_t start = notBeforeOf(*c);
    // bestRank starts at -1 so that rank 0 can still be chosen. When rank and start date are both
    // equal, the earlier candidate stays.
    if (rank > bestRank || (rank == bestRank && start > bestStart)) {
      best = i;
      bestRank = rank;
      bestStart = start;
    }
  }
  return best;
}

X509Cert* x509TakePreferredIssuer(X509Cert& cert, std::vector<X509Cert*>& candidates) {
  const std::int32_t best =
      x509PreferredIssuer(cert, candidates.data(), static_cast<std::int32_t>(candidates.size()));
  X509Cert* found = nullptr;
  // With best at -1 no index matches, so all candidates are released and found stays null.
  for (std::int32_t i = 0; i < static_cast<std::int32_t>(candidates.size()); ++i) {
    if (i == best)
      found = candidates[i];
    else if (candidates[i])
      candidates[i]->decRef();
  }
  candidates.clear();
  return found;
}
