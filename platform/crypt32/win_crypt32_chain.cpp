// The chain engine of the stand-in crypt32: CertGetCertificateChain and
// its engine and free functions.
#include "platform/crypt32/win_crypt32_chain.h"

#include <atomic>
#include <cstring>
#include <vector>

#include "platform/kernel32/last_error.h"
#include "platform/crypt32/win_crypt32_internal.h"
#include "platform/kernel32/win_time.h"

namespace {

// Builds a chain for an end certificate by climbing from issuer to issuer until it meets a
// self-signed certificate, finds no issuer, comes round in a circle or reaches the length limit.
// getChain checks the arguments and calls build, which gathers the stores in a StoreSet and lets
// findIssuer choose each next link. The certificates are judged by ownErrors and issuerErrors
// after the climb, because path length and the role of root need the finished list. The result is
// one reference-counted Chain, whose embedded context is the pointer programs hold and give back
// to freeChain. Signature checks go through the installed Crypt32CertHook.
constexpr ULONG_PTR kProviderSystem = 10;
constexpr DWORD kCurrentUser = 0x00010000;
constexpr DWORD kLocalMachine = 0x00020000;
constexpr DWORD kReadOnly = 0x00008000;
constexpr DWORD kOpenExisting = 0x00004000;
// Longer chains are cut and reported partial.
constexpr std::size_t kMaxChainLength = 32;

// The object behind an engine handle. It owns its store handles until freeEngine closes them.
struct Engine {
  std::vector<HCERTSTORE> additional;  // duplicated handles
  // When set, it replaces the system ROOT stores as the source of trust anchors.
  HCERTSTORE exclusiveRoot = nullptr;
  // When set, it narrows trust: a root must be in this store as well as among the anchors.
  HCERTSTORE restrictedRoot = nullptr;
};

// The chain context with everything it points to.
struct Chain {
  // Must stay the first member, because chainOf casts a context pointer straight back to its
  // Chain.
  CERT_CHAIN_CONTEXT context{};
  CERT_SIMPLE_CHAIN simple{};
  CERT_SIMPLE_CHAIN* simpleList[1]{};
  std::vector<CERT_CHAIN_ELEMENT> elements;
  std::vector<CERT_CHAIN_ELEMENT*> elementList;
  // The first reference belongs to the caller of getChain; duplicateChain adds one and freeChain
  // takes one off.
  std::atomic<int> refs{1};
};

Chain* chainOf(PCCERT_CHAIN_CONTEXT c) { return reinterpret_cast<Chain*>(const_cast<CERT_CHAIN_CONTEXT*>(c)); }

// The stores searched: each opened (or duplicated) for this one build.
class StoreSet {
 public:
  // Closes just what addSystem opened. Handles from the caller, the end certificate or the engine
  // are borrowed and stay open.
  ~StoreSet() {
    for (HCERTSTORE s : m_open) crypt32::CloseStore(s, 0);
  }
  void addSystem(DWORD location, const char16_t* name, std::vector<HCERTSTORE>& into) {
    // A system store that cannot be opened is left out of the search, so the last error is put
    // back and the failed open does not show to the caller.
    const DWORD error = GetLastError();
    HCERTSTORE s = crypt32::OpenStore(reinterpret_cast<LPCSTR>(kProviderSystem), 0, 0,
                                      location | kReadOnly | kOpenExisting, name);
    SetLastError(error);
    if (!s) return;
    m_open.push_back(s);
    into.push_back(s);
  }
  std::vector<HCERTSTORE> roots;   // trust anchors
  std::vector<HCERTSTORE> search;  // where issuers are looked for

 private:
  std::vector<HCERTSTORE> m_open;
};

// Certificates are the same when their encoded bytes are equal, whichever store or context they
// come from. The length test comes first so that memcmp does not read past the shorter one.
bool sameEncoding(PCCERT_CONTEXT a, PCCERT_CONTEXT b) {
  return a->cbCertEncoded == b->cbCertEncoded && std::memcmp(a->pbCertEncoded, b->pbCertEncoded, a->cbCertEncoded) == 0;
}

bool storeHolds(HCERTSTORE store, PCCERT_CONTEXT c) {
  for (PCCERT_CONTEXT it = crypt32::EnumCertificates(store, nullptr); it;
       it = crypt32::EnumCertificates(store, it)) {
    if (sameEncoding(it, c)) {
      // No further EnumCertificates call will take this context over once the loop is left early,
      // so it is freed here.
      crypt32::FreeContext(it);
      return true;
    }
  }
  return false;
}

bool namesMatch(const CERT_NAME_BLOB& a, const CERT_NAME_BLOB& b) {
  // Equal bytes settle the matter without the hook. Two empty names match, and the size test keeps
  // memcmp away from their pointers, which may be null.
  if (a.cbData == b.cbData && (a.cbData == 0 || std::memcmp(a.pbData, b.pbData, a.cbData) == 0)) return true;
  const Crypt32CertHook* hook = win::Crypt32CertHookInstalled();
  return hook && hook->namesMatch(a.pbData, a.cbData, b.pbData, b.cbData);
}

// False without a hook, which build turns into error bits rather than trust.
bool verifies(PCCERT_CONTEXT subject, PCCERT_CONTEXT issuer) {
  const Crypt32CertHook* hook = win::Crypt32CertHookInstalled();
  return hook &&
         hook->verifySignature(subject->pbCertEncoded, subject->cbCertEncoded, issuer->pbCertEncoded, issuer->cbCertEncoded);
}

// Reads pCertInfo without a null test: getChain and findIssuer let only decoded certificates into
// a chain.
const CERT_EXTENSION* extension(PCCERT_CONTEXT c, const char* oid) {
  const CERT_INFO* info = c->pCertInfo;
  for (DWORD i = 0; i < info->cExtension; ++i)
    if (std::strcmp(info->rgExtension[i].pszObjId, oid) == 0) return &info->rgExtension[i];
  return nullptr;
}

// The result and present answer different questions: present says that the extension exists, the
// result that it was also decoded. issuerErrors needs both, since an extension that is there but
// unreadable is an error of its own.
bool decoded(PCCERT_CONTEXT c, const char* oid, CertValueKind kind, CertDecodedValue& out, bool& present) {
  const CERT_EXTENSION* ext = extension(c, oid);
  present = ext != nullptr;
  const Crypt32CertHook* hook = win::Crypt32CertHookInstalled();
  return ext && hook && hook->decodeValue(kind, ext->Value.pbData, ext->Value.cbData, out);
}

// Compares names alone, so build also asks for verifies(top, top) before it lets a certificate end
// the chain as a root.
bool selfIssued(PCCERT_CONTEXT c) { return namesMatch(c->pCertInfo->Subject, c->pCertInfo->Issuer); }

// The subject's authority key id against the candidate's subject key id;
// true when either is missing.
bool keyIdsAgree(PCCERT_CONTEXT subject, PCCERT_CONTEXT issuer, bool& matched) {
  CertDecodedValue aki, ski;
  bool hasAki = false, hasSki = false;
  // Stays false unless two ids were really compared and found equal. A missing id therefore does
  // not count against a candidate, but earns no CERT_TRUST_HAS_KEY_MATCH_ISSUER either.
  matched = false;
  if (!decoded(subject, "2.5.29.35", CertValueKind::kAuthorityKeyId, aki, hasAki) || aki.bytes.empty()) return true;
  if (!decoded(issuer, "2.5.29.14", CertValueKind::kOctetString, ski, hasSki)) return true;
  matched = aki.bytes == ski.bytes;
  return matched;
}

std::int64_t ticks(const FILETIME& t) { return std::int64_t(std::uint64_t(t.dwHighDateTime) << 32 | t.dwLowDateTime); }

// Both ends belong to the period: a certificate is valid at exactly NotBefore and at exactly
// NotAfter.
bool timeValid(PCCERT_CONTEXT c, std::int64_t now) {
  return now >= ticks(c->pCertInfo->NotBefore) && now <= ticks(c->pCertInfo->NotAfter);
}

// The issuer to go on with, among the certificates named as the issuer,
// preferring in this order one whose key verifies the signature, one valid
// at the time, one whose key id agrees, then the latest notBefore; null
// when no certificate has the name.
PCCERT_CONTEXT findIssuer(PCCERT_CONTEXT subject, const std::vector<HCERTSTORE>& stores, std::int64_t now,
                          DWORD& info, bool& signatureOk) {
  PCCERT_CONTEXT best = nullptr;
  // Lower than the lowest real rank, 0, so the first certificate with the right name is always
  // taken.
  int bestRank = -1;
  std::int64_t bestStart = 0;
  bool bestKeyMatch = false;
  for (HCERTSTORE store : stores) {
    for (PCCERT_CONTEXT it = crypt32::EnumCertificates(store, nullptr); it; it = crypt32::EnumCertificates(store, it)) {
      // The null test must precede the name comparison. The subject itself is passed over, or a
      // self-issued certificate would be found as its own issuer.
      if (!it->pCertInfo || sameEncoding(it, subject) || !namesMatch(it->pCertInfo->Subject, subject->pCertInfo->Issuer))
        continue;
      bool keyMatch = false;
      const bool idsAgree = keyIdsAgree(subject, it, keyMatch);
      const bool ok = verifies(subject, it);
      // Each weight exceeds the sum of those after it: a verified issuer that is expired and has
      // another key id scores 4, an unverified one that is current and agrees scores 2 + 1 = 3.
      const int rank = (ok ? 4 : 0) + (timeValid(it, now) ? 2 : 0) + (idsAgree ? 1 : 0);
      const std::int64_t start = ticks(it->pCertInfo->NotBefore);
      // At equal rank the later start wins. At equal start the one found first stays, so the order
      // of the stores breaks the last ties.
      if (rank < bestRank || (rank == bestRank && start <= bestStart)) continue;
      if (best) crypt32::FreeContext(best);
      // The enumeration goes on from it, so best needs a reference of its own. That reference
      // passes to the caller.
      best = crypt32::DuplicateContext(it);
      bestRank = rank;
      bestStart = start;
      bestKeyMatch = keyMatch;
      // Describes the best candidate so far, not the last one tried. build goes on through an
      // issuer that failed the signature check and marks the certificate below it.
      signatureOk = ok;
    }
  }
  if (best) info |= CERT_TRUST_HAS_NAME_MATCH_ISSUER | (bestKeyMatch ? CERT_TRUST_HAS_KEY_MATCH_ISSUER : 0);
  return best;
}

// Extensions whose meaning the engine knows, or may pass over.
bool knownExtension(const char* oid) {
  for (const char* known : {"2.5.29.14", "2.5.29.15", "2.5.29.17", "2.5.29.18", "2.5.29.19", "2.5.29.32", "2.5.29.35",
                            "2.5.29.37"})
    if (std::strcmp(oid, known) == 0) return true;
  return false;
}

// The error bits of the certificate as an issuer with caBelow CA
// certificates (not self-issued) between it and the end certificate.
DWORD issuerErrors(PCCERT_CONTEXT c, DWORD caBelow, bool isRoot) {
  DWORD error = 0;
  CertDecodedValue basic, usage;
  bool hasBasic = false, hasUsage = false;
  const bool basicOk = decoded(c, "2.5.29.19", CertValueKind::kBasicConstraints, basic, hasBasic);
  if (hasBasic) {
    // With a path length of 0 and one CA already below, 1 > 0 is an error; with a path length of 1
    // the same chain passes.
    if (!basicOk || !basic.ca || (basic.hasPathLen && caBelow > basic.pathLen))
      error |= CERT_TRUST_INVALID_BASIC_CONSTRAINTS;
  } else if (!(isRoot && c->pCertInfo->dwVersion < 2)) {
    // Only a version 1 or 2 root may sign without saying it is a CA.
    error |= CERT_TRUST_INVALID_BASIC_CONSTRAINTS;
  }
  const bool usageOk = decoded(c, "2.5.29.15", CertValueKind::kKeyUsage, usage, hasUsage);
  // Bit 0x04 of the first byte is the right to sign certificates. A certificate without the
  // extension is not restricted, so only a present one can fail.
  if (hasUsage && (!usageOk || usage.bytes.empty() || !(usage.bytes[0] & 0x04)))
    error |= CERT_TRUST_IS_NOT_VALID_FOR_USAGE;
  return error;
}

// Faults a certificate has by itself. Unlike issuerErrors, these apply to the end certificate too.
DWORD ownErrors(PCCERT_CONTEXT c, std::int64_t now) {
  DWORD error = 0;
  const CERT_INFO* info = c->pCertInfo;
  if (!timeValid(c, now)) error |= CERT_TRUST_IS_NOT_TIME_VALID;
  for (DWORD i = 0; i < info->cExtension; ++i)
    if (info->rgExtension[i].fCritical && !knownExtension(info->rgExtension[i].pszObjId))
      error |= CERT_TRUST_INVALID_EXTENSION | CERT_TRUST_HAS_NOT_SUPPORTED_CRITICAL_EXT;
  return error;
}

bool isTrustAnchor(PCCERT_CONTEXT c, const StoreSet& stores) {
  for (HCERTSTORE s : stores.roots)
    if (storeHolds(s, c)) return true;
  return false;
}

Chain* build(const Engine* engine, PCCERT_CONTEXT leaf, const FILETIME* time, HCERTSTORE additional) {
  StoreSet stores;
  if (leaf->hCertStore) stores.search.push_back(leaf->hCertStore);
  if (additional) stores.search.push_back(additional);
  if (engine)
    for (HCERTSTORE s : engine->additional) stores.search.push_back(s);
  for (DWORD location : {kCurrentUser, kLocalMachine}) {
    for (const char16_t* name : {u"CA", u"MY"}) stores.addSystem(location, name, stores.search);
  }
  if (engine && engine->exclusiveRoot) {
    stores.roots.push_back(engine->exclusiveRoot);
  } else {
    std::vector<HCERTSTORE> systemRoots;
    for (DWORD location : {kCurrentUser, kLocalMachine}) stores.addSystem(location, u"ROOT", systemRoots);
    for (HCERTSTORE s : systemRoots) stores.roots.push_back(s);
  }
  // Issuers are looked for among the roots as well, so that a chain can reach a root no other
  // store holds. Being found this way does not make it trusted; isTrustAnchor decides that.
  for (HCERTSTORE s : stores.roots) stores.search.push_back(s);

  FILETIME nowTime{};
  if (time)
    nowTime = *time;
  else
    GetSystemTimeAsFileTime(&nowTime);
  const std::int64_t now = ticks(nowTime);

  auto* chain = new Chain;
  // Each entry holds one reference, the first from this duplicate and the rest from findIssuer.
  // They pass to the chain elements, and freeChain releases them.
  std::vector<PCCERT_CONTEXT> certs{crypt32::DuplicateContext(leaf)};
  // Grows in step with certs: status[i] belongs to certs[i].
  std::vector<CERT_TRUST_STATUS> status(1, CERT_TRUST_STATUS{0, 0});
  DWORD chainError = 0;
  for (;;) {
    PCCERT_CONTEXT top = certs.back();
    // Fetched anew in each round, because the push_back at the end of the loop may move the vector
    // and leave an older reference dangling.
    CERT_TRUST_STATUS& topStatus = status.back();
    if (selfIssued(top) && verifies(top, top)) {
      topStatus.dwInfoStatus |= CERT_TRUST_IS_SELF_SIGNED | CERT_TRUST_HAS_NAME_MATCH_ISSUER;
      const bool trusted = isTrustAnchor(top, stores) &&
                           !(engine && engine->restrictedRoot && !storeHolds(engine->restrictedRoot, top));
      if (!trusted) topStatus.dwErrorStatus |= CERT_TRUST_IS_UNTRUSTED_ROOT;
      break;
    }
    // Tested after the root check, so a root in position 32 still completes the chain.
    if (certs.size() >= kMaxChainLength) {
      chainError |= CERT_TRUST_IS_PARTIAL_CHAIN;
      break;
    }
    DWORD info = 0;
    bool signatureOk = false;
    // A self-issued certificate that its own key does not verify also gets here, so a CA key
    // certified by an earlier key under the same name still finds its issuer.
    PCCERT_CONTEXT issuer = findIssuer(top, stores.search, now, info, signatureOk);
    if (!issuer) {
      // A self-issued certificate whose own key does not verify it is no
      // root: its signature is bad and nothing above it is known.
      if (selfIssued(top)) {
        topStatus.dwErrorStatus |= CERT_TRUST_IS_NOT_SIGNATURE_VALID | CERT_TRUST_IS_UNTRUSTED_ROOT;
        topStatus.dwInfoStatus |= CERT_TRUST_IS_SELF_SIGNED;
      } else {
        chainError |= CERT_TRUST_IS_PARTIAL_CHAIN;
      }
      break;
    }
    topStatus.dwInfoStatus |= info;
    if (!signatureOk) topStatus.dwErrorStatus |= CERT_TRUST_IS_NOT_SIGNATURE_VALID;
    // findIssuer leaves out only top itself, so two CAs that certify each other would be followed
    // in turns up to the length limit without this test.
    bool cyclic = false;
    for (PCCERT_CONTEXT c : certs) cyclic = cyclic || sameEncoding(c, issuer);
    if (cyclic) {
      crypt32::FreeContext(issuer);
      topStatus.dwErrorStatus |= CERT_TRUST_IS_CYCLIC;
      chainError |= CERT_TRUST_IS_CYCLIC | CERT_TRUST_IS_PARTIAL_CHAIN;
      break;
    }
    certs.push_back(issuer);
    status.push_back(CERT_TRUST_STATUS{0, 0});
  }

  DWORD caBelow = 0;
  const bool endsInRoot = !(chainError & CERT_TRUST_IS_PARTIAL_CHAIN) &&
                          (status.back().dwInfoStatus & CERT_TRUST_IS_SELF_SIGNED);
  for (std::size_t i = 0; i < certs.size(); ++i) {
    status[i].dwErrorStatus |= ownErrors(certs[i], now);
    // The end certificate issues nothing in this chain, so the issuer checks start with the one
    // above it.
    if (i > 0) {
      const bool isRoot = endsInRoot && i + 1 == certs.size();
      status[i].dwErrorStatus |= issuerErrors(certs[i], caBelow, isRoot);
      // Counted after the check, so a CA does not count itself: above an end certificate and the
      // CAs A and B, the root is checked with caBelow 2.
      if (!selfIssued(certs[i])) ++caBelow;
    }
  }

  // Sized once, before elementList takes addresses into it; a later resize would leave those
  // pointers dangling.
  chain->elements.resize(certs.size());
  DWORD error = chainError, infoAll = 0;
  for (std::size_t i = 0; i < certs.size(); ++i) {
    CERT_CHAIN_ELEMENT& e = chain->elements[i];
    e = CERT_CHAIN_ELEMENT{};
    e.cbSize = sizeof e;
    e.pCertContext = certs[i];
    e.TrustStatus = status[i];
    // One faulty element marks the whole chain, together with chainError, which belongs to no
    // single element.
    error |= status[i].dwErrorStatus;
    infoAll |= status[i].dwInfoStatus;
  }
  for (auto& e : chain->elements) chain->elementList.push_back(&e);
  chain->simple.cbSize = sizeof chain->simple;
  chain->simple.TrustStatus = {error, infoAll};
  chain->simple.cElement = DWORD(chain->elements.size());
  chain->simple.rgpElement = chain->elementList.data();
  chain->simpleList[0] = &chain->simple;
  chain->context.cbSize = sizeof chain->context;
  chain->context.TrustStatus = {error, infoAll};
  chain->context.cChain = 1;
  chain->context.rgpChain = chain->simpleList;
  return chain;
}

BOOL getChain(HCERTCHAINENGINE engine, PCCERT_CONTEXT context, FILETIME* time, HCERTSTORE additional,
              CERT_CHAIN_PARA* para, DWORD, LPVOID, PCCERT_CHAIN_CONTEXT* out) {
  // Cleared before the checks, so that a failed call does not leave a stale pointer for the caller
  // to free.
  if (out) *out = nullptr;
  if (!context || !out || !para || !context->pCertInfo) {
    SetLastError(E_INVALIDARG_CODE);
    return FALSE;
  }
  *out = &build(static_cast<const Engine*>(engine), context, time, additional)->context;
  // TRUE says that a chain was built, not that it is trusted: an untrusted root or a partial chain
  // returns TRUE as well, and callers must read TrustStatus.
  return TRUE;
}

void freeChain(PCCERT_CHAIN_CONTEXT c) {
  if (!c) return;
  Chain* chain = chainOf(c);
  // fetch_sub returns the count before the subtraction, so 1 means that this was the last
  // reference.
  if (chain->refs.fetch_sub(1) != 1) return;
  for (auto& e : chain->elements) crypt32::FreeContext(e.pCertContext);
  delete chain;
}

// Gives back the same pointer, not a copy, and every duplicate needs its own freeChain.
PCCERT_CHAIN_CONTEXT duplicateChain(PCCERT_CHAIN_CONTEXT c) {
  if (c) chainOf(c)->refs.fetch_add(1);
  return c;
}

// Restricted trust and other stores, the URL time-out and the cache sizes
// are accepted and not used: this engine has no cache and fetches nothing.
BOOL createEngine(CERT_CHAIN_ENGINE_CONFIG* config, HCERTCHAINENGINE* out) {
  // The members before hExclusiveRoot are required, and a shorter layout that ends there is
  // accepted.
  if (!config || !out || config->cbSize < offsetof(CERT_CHAIN_ENGINE_CONFIG, hExclusiveRoot) ||
      (config->cAdditionalStore && !config->rghAdditionalStore)) {
    SetLastError(E_INVALIDARG_CODE);
    return FALSE;
  }
  // The engine takes handles of its own, so the caller may close the stores after the call.
  const auto duplicate = [](HCERTSTORE s) { return s ? crypt32::DuplicateStore(s) : nullptr; };
  auto* engine = new Engine;
  for (DWORD i = 0; i < config->cAdditionalStore; ++i)
    if (config->rghAdditionalStore[i]) engine->additional.push_back(duplicate(config->rghAdditionalStore[i]));
  engine->restrictedRoot = duplicate(config->hRestrictedRoot);
  // A caller with the shorter layout has no such field in memory, so it is read only when cbSize
  // reaches past it.
  if (config->cbSize >= offsetof(CERT_CHAIN_ENGINE_CONFIG, hExclusiveTrustedPeople))
    engine->exclusiveRoot = duplicate(config->hExclusiveRoot);
  *out = engine;
  return TRUE;
}

// A chain keeps no pointer to its engine, so chains built with it may be used after this.
void freeEngine(HCERTCHAINENGINE handle) {
  auto* engine = static_cast<Engine*>(handle);
  if (!engine) return;
  for (HCERTSTORE s : engine->additional) crypt32::CloseStore(s, 0);
  if (engine->restrictedRoot) crypt32::CloseStore(engine->restrictedRoot, 0);
  if (engine->exclusiveRoot) crypt32::CloseStore(engine->exclusiveRoot, 0);
  delete engine;
}

}  // namespace

namespace crypt32 {

std::vector<win::LibraryExport> ChainExports() {
  return {{"CertGetCertificateChain", &getChain},
          {"CertFreeCertificateChain", &freeChain},
          {"CertDuplicateCertificateChain", &duplicateChain},
          {"CertCreateCertificateChainEngine", &createEngine},
          {"CertFreeCertificateChainEngine", &freeEngine}};
}

}  // namespace crypt32
