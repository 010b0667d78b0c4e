#include "toolkit/certstore/chain_builder.h"

#include <string>
#include <unordered_set>

#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/critical_section.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/pki/cert_holder.h"
#include "toolkit/pki/cert_stores.h"
#include "toolkit/pki/certificate.h"

namespace {

// Longest chain built; the 33rd step aborts before anything is appended.
constexpr int kMaxChainLength = 32;

std::string subjectDnOf(Certificate* cert, LogSink& log) {
  MultiString dn;
  if (!cert->getSubjectDN(dn, log)) return {};
  const char* s = dn.getUtf8();
  return s ? s : "";
}

std::string textOf(MultiString& ms) {
  const char* s = ms.getUtf8();
  return s ? s : "";
}

// The first certificate of the set for which match holds, kept alive by a
// holder appended to keep.
template <typename Match>
Certificate* findInSet(SysCerts& set, ObjectArray& keep, Match match) {
  NullLog quiet;
  const std::int32_t n = set.numCerts();
  for (std::int32_t i = 0; i < n; ++i) {
    ByteBuffer der;
    if (!set.certDerAt(i, der) || der.getSize() == 0) continue;
    CertHolder* holder = CertHolder::newFromDer(der.getData(), der.getSize(), nullptr, quiet);
    if (!holder) continue;
    Certificate* cert = holder->getCertificate(quiet);
    if (cert && match(cert) && keep.append(holder)) return cert;
    delete holder;
  }
  return nullptr;
}

Certificate* findBySubjectKeyId(SysCerts& set, const std::string& ski, ObjectArray& keep) {
  return findInSet(set, keep, [&](Certificate* c) {
    NullLog quiet;
    CharBuilder id;
    return c->getSubjectKeyId(id, quiet) && id.getString() && ski == id.getString();
  });
}

Certificate* findBySubjectDnValues(SysCerts& set, const std::string& dnValues, ObjectArray& keep) {
  if (dnValues.empty()) return nullptr;
  return findInSet(set, keep, [&](Certificate* c) {
    NullLog quiet;
    MultiString values;
    return c->getSubjectDnValues(values, quiet) && textOf(values) == dnValues;
  });
}

// Pulls the trusted root with that subject into the set.
bool addFromTrustedRootsBySubjectDN(SysCerts& set, const std::string& dnValues, LogSink& log) {
  LogContextGuard context(&log, "addFromTrustedRootsBySubjectDN");
  if (log.verbose()) log.logData("subjectDN", dnValues.c_str());
  ByteBuffer der;
  bool implicitTrust = false;
  if (!trustedRootsFindBySubjectDN(dnValues.c_str(), der, implicitTrust, log) || der.getSize() == 0) return false;
  return set.addCertDer(der, log);
}

}  // namespace

bool msFindIssuer(SysCerts&, Certificate*, bool, LogSink& log) {
  LogContextGuard context(&log, "msFindIssuer");
  // The set opens no Windows store on this system, so both store searches
  // find nothing.
  if (log.verbose()) log.logDataInt("success", 0);
  return false;
}

Certificate* sysCertsFindIssuer(SysCerts& set, Certificate* cert, bool skipPrivateKey, ObjectArray& keep,
                                LogSink& log) {
  LogContextGuard context(&log, "sysCertsFindIssuer");
  if (!cert) return nullptr;
  LockGuard lock(&set);
  NullLog quiet;
  if (cert->isSelfSigned(quiet)) {
    if (log.verbose()) log.logInfo("This is a self-signed cert.");
    return nullptr;
  }

  ByteBuffer akiBytes;
  CharBuilder aki;
  if (cert->getAuthorityKeyId(akiBytes, &aki, quiet) && aki.getString() && aki.getSize()) {
    if (log.verbose()) {
      log.logDataHex("dbAuthKeyId", akiBytes.getData(), akiBytes.getSize());
      log.logData("dbAuthKeyId_base64", aki.getString());
    }
    if (Certificate* issuer = findBySubjectKeyId(set, aki.getString(), keep)) return issuer;
  }

  MultiString issuerValues;
  const std::string issuerDn = cert->getIssuerDnValues(issuerValues, quiet) ? textOf(issuerValues) : std::string();
  if (Certificate* issuer = findBySubjectDnValues(set, issuerDn, keep)) return issuer;

  if (!issuerDn.empty()) {
    if (log.verbose()) log.logData("issuerDN", issuerDn.c_str());
    if (addFromTrustedRootsBySubjectDN(set, issuerDn, log)) {
      if (Certificate* issuer = findBySubjectDnValues(set, issuerDn, keep)) return issuer;
    }
  }

  Certificate* issuer = nullptr;
  if (msFindIssuer(set, cert, skipPrivateKey, log)) issuer = findBySubjectDnValues(set, issuerDn, keep);
  if (!issuer && log.verbose()) log.logError("Did not find issuer in MS certificate stores.");
  return issuer;
}

bool buildCertChain(SysCerts& set, Certificate* start, bool includeRoot, bool skipVerify, ObjectArray& chain,
                    bool& reachedRoot, LogSink& log) {
  LogContextGuard context(&log, "buildCertChain");
  reachedRoot = false;
  if (!start) return false;
  LockGuard lock(&set);
  NullLog quiet;

  std::string dn = subjectDnOf(start, quiet);
  log.logData("startCertDN", dn.c_str());
  if (log.verbose()) log.logDataInt("initialCertChainSize", chain.size());
  std::unordered_set<std::string> seen;
  seen.insert(dn);

  ObjectArray keep;  // holders of the issuers found on the way
  struct KeepRelease {
    ObjectArray& a;
    ~KeepRelease() { a.deleteAll(); }
  } release{keep};

  Certificate* current = start;
  for (int step = 1;; ++step) {
    if (step > kMaxChainLength) {
      log.logError("Aborting because cert chain is too long.");
      return false;
    }
    const bool selfSigned = current->isSelfSigned(quiet);
    Certificate* issuer = nullptr;
    if (!selfSigned) issuer = sysCertsFindIssuer(set, current, true, keep, log.verbose() ? log : quiet);
    const bool broken = !selfSigned && !issuer;

    if (!skipVerify && !broken) {
      Certificate* signer = selfSigned ? current : issuer;
      bool ok = log.verbose() ? current->verifySignedBy(signer, log) : current->verifySignedBy(signer, quiet);
      // A quiet failure runs once more on the caller's log to record why.
      if (!ok && !log.verbose()) current->verifySignedBy(signer, log);
      if (!ok) {
        log.logError("Certificate signature verification failed.");
        return false;
      }
      log.logInfo("Certificate signature verified.");
    }

    if (includeRoot || issuer || !selfSigned) {
      CertHolder* holder = CertHolder::newFromCertificate(current, log);
      if (!holder || !chain.append(holder)) {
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
    if (!seen.insert(dn).second) {
      log.logError("Detected an infinite certificate issuer loop.");
      return false;
    }
  }
}
