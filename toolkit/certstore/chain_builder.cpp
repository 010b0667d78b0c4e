/*
 * Walks from a certificate to its issuer, then to that one's issuer, until a self-signed
 * certificate or a gap ends the chain. Each issuer is sought in the set's repository, then among
 * the trusted roots, then in the Windows stores; the later sources only feed the repository, which
 * makes the choice, so an issuer returned is borrowed from it. The walk must go from the start
 * upwards, since one X509ChainJudge carries its state from link to link. The free functions at the
 * end forward to the set.
 */
#include "toolkit/certstore/chain_builder.h"

#include <string>
#include <unordered_set>

#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/critical_section.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/pki/cert_holder.h"
#include "toolkit/certstore/sys_certs.h"
#include "toolkit/pki/certificate.h"
#include "toolkit/pki/x509_cert.h"
#include "toolkit/pki/x509_chain_rules.h"

namespace {

// Longest chain built; the 33rd step aborts before anything is appended.
constexpr int kMaxChainLength = 32;

std::string subjectDnOf(Certificate* cert, LogSink& log) {
  MultiString dn;
  if (!cert->getSubjectDN(dn, log)) return {};
  const char* s = dn.getUtf8();
  return s ? s : "";
}

// The full encoding serves as the certificate's identity in the loop check; the explicit length
// keeps its zero bytes.
std::string derOf(Certificate* cert) {
  ByteBuffer der;
  cert->appendDer(der);
  return std::string(reinterpret_cast<const char*>(der.getData()), der.getSize());
}

std::string textOf(MultiString& ms) {
  const char* s = ms.getUtf8();
  return s ? s : "";
}

}  // namespace

// Issuers are matched by name (x509_name_match.h) and, among several of
// that name, ranked by x509PreferredIssuer; a key identifier only helps
// find candidates and rank them.
Certificate* SysCertsImpl::sysCertsFindIssuer(Certificate* cert, bool skipPrivateKey, LogSink& log) {
  // Held from the first lookup to the last, as candidates are added and then searched for.
  // buildCertChain already holds this lock when it calls here, so it has to be re-entrant.
  LockGuard lock(this);
  LogContextGuard context(&log, "sysCertsFindIssuer");
  if (!cert || !cert->x509()) return nullptr;
  NullLog quiet;
  if (cert->isSelfSigned(quiet)) {
    if (log.verbose()) log.logInfo("This is a self-signed cert.");
    return nullptr;
  }

  // A certificate of that key id, wherever it is found, joins the set's
  // candidates.
  ByteBuffer akiBytes;
  CharBuilder aki;
  if (cert->getAuthorityKeyId(akiBytes, &aki, quiet) && aki.getString() && aki.getSize()) {
    if (log.verbose()) {
      log.logDataHex("dbAuthKeyId", akiBytes.getData(), akiBytes.getSize());
      log.logData("dbAuthKeyId_base64", aki.getString());
    }
    // The result is ignored because a matching key id alone makes no issuer; the lookup by name
    // below decides.
    findBySubjectKeyId(aki.getString(), log);
  }

  if (Certificate* issuer = m_repository.certReposFindIssuer(cert, log)) return issuer;

  ByteBuffer issuerName;
  if (cert->x509()->getNameDer(false, issuerName)) {
    if (log.verbose()) {
      MultiString issuerValues;
      cert->getIssuerDnValues(issuerValues, quiet);
      log.logData("issuerDN", textOf(issuerValues).c_str());
    }
    if (addFromTrustedRootsByName(issuerName, log)) {
      if (Certificate* issuer = m_repository.certReposFindIssuer(cert, log)) return issuer;
    }
  }

  Certificate* issuer = nullptr;
  // A true result only means the repository is worth asking again, so store finds pass through the
  // same ranking as the others.
  if (msFindIssuer(cert, skipPrivateKey, log)) issuer = m_repository.certReposFindIssuer(cert, log);
  if (!issuer && log.verbose()) log.logError("Did not find issuer in MS certificate stores.");
  return issuer;
}

bool SysCertsImpl::buildCertChain(Certificate* start, bool includeRoot, bool skipVerify, ObjectArray& chain,
                                  bool& reachedRoot, LogSink& log) {
  LockGuard lock(this);
  LogContextGuard context(&log, "buildCertChain");
  // Cleared ahead of the null check so that no false return leaves an old true behind.
  reachedRoot = false;
  if (!start) return false;
  NullLog quiet;

  std::string dn = subjectDnOf(start, quiet);
  log.logData("startCertDN", dn.c_str());
  if (log.verbose()) log.logDataInt("initialCertChainSize", chain.size());
  // A loop is the same certificate met again: certificates of one name
  // (a CA's key rollover) may follow each other.
  std::unordered_set<std::string> seen;
  // The start goes in first, so a chain that leads back to it is caught as well.
  seen.insert(derOf(start));

  Certificate* current = start;
  X509ChainJudge judge;
  for (int step = 1;; ++step) {
    if (step > kMaxChainLength) {
      log.logError("Aborting because cert chain is too long.");
      return false;
    }
    const bool selfSigned = current->isSelfSigned(quiet);
    Certificate* issuer = nullptr;
    if (!selfSigned) issuer = sysCertsFindIssuer(current, true, log.verbose() ? log : quiet);
    // A gap is no failure: the certificate is appended without being judged and the build returns
    // true with reachedRoot clear.
    const bool broken = !selfSigned && !issuer;

    // Each link and the root as X509ChainJudge judges them.
    if (!skipVerify && !broken) {
      X509Cert* signer = selfSigned ? nullptr : issuer->x509();
      // Copied before the step changes it, so the logged rerun starts from the same state and
      // meets the same refusal.
      const X509ChainJudge before = judge;
      bool ok = current->x509() && judge.step(*current->x509(), signer, log.verbose() ? log : quiet);
      // A quiet failure runs once more on the caller's log to record why.
      if (!ok && !log.verbose() && current->x509()) {
        X509ChainJudge again = before;
        again.step(*current->x509(), signer, log);
      }
      if (!ok) {
        log.logError("Certificate signature verification failed.");
        return false;
      }
      log.logInfo("Certificate signature verified.");
    }

    // Skips just one case, a self-signed certificate without includeRoot. For leaf, intermediate
    // and root that gives two holders, with reachedRoot still set.
    if (includeRoot || issuer || !selfSigned) {
      CertHolder* holder = CertHolder::newFromCertificate(current, log);
      if (!holder || !chain.append(holder)) {
        // The chain owns a holder only once append succeeds; until then it must be freed here.
        delete holder;
        return false;
      }
    }

    if (!issuer) {
      if (log.verbose()) log.logDataInt("finalCertChainSize", chain.size());
      if (broken) {
        log.logInfo("Unable to build certificate chain to root.");
        return true;
      }
      log.logInfo("Certificate chain completed to root.");
      reachedRoot = true;
      return true;
    }

    current = issuer;
    dn = subjectDnOf(current, quiet);
    log.logData("nextCertDN", dn.c_str());
    // Tested before the next round, so a repeated certificate is not appended twice.
    if (!seen.insert(derOf(current)).second) {
      log.logError("Detected an infinite certificate issuer loop.");
      return false;
    }
  }
}

bool buildCertChain(SysCerts& set, Certificate* start, bool includeRoot, bool skipVerify, ObjectArray& chain,
                    bool& reachedRoot, LogSink& log) {
  return set.buildCertChain(start, includeRoot, skipVerify, chain, reachedRoot, log);
}

Certificate* sysCertsFindIssuer(SysCerts& set, Certificate* cert, bool skipPrivateKey, ObjectArray&, LogSink& log) {
  return set.sysCertsFindIssuer(cert, skipPrivateKey, log);
}

bool msFindIssuer(SysCerts& set, Certificate* cert, bool skipPrivateKey, LogSink& log) {
  SysCertsImpl* impl = SysCertsImpl::of(&set);
  return impl && impl->msFindIssuer(cert, skipPrivateKey, log);
}
