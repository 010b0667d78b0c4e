// The trusted-root registry as the PKI layer reaches it
// (toolkit/pki/cert_stores.h): the activated registry, fed with DER.
#include "toolkit/certstore/trusted_root_registry.h"
#include "toolkit/pki/cert_holder.h"
#include "toolkit/pki/cert_stores.h"
#include "toolkit/pki/certificate.h"

namespace {

// Parses the whole list into local entries before it touches the registry, so a certificate that
// fails to parse leaves the current set in force.
bool replaceAllDer(const ObjectArray& ders, bool activateEmpty, LogSink& log) {
  ObjectArray entries;
  entries.ownsElements = 1;
  for (std::int32_t i = 0; i < ders.size(); ++i) {
    auto* der = dynamic_cast<ByteBuffer*>(ders.at(i));
    if (!der) continue;
    CertHolder* holder = CertHolder::newFromDer(der->getData(), der->getSize(), nullptr, log);
    Certificate* cert = holder ? holder->getCertificate(log) : nullptr;
    TrustedRootEntry* entry = cert ? TrustedRootEntry::create() : nullptr;
    // The append comes last because entries owns the entry once it succeeds; after any failure the
    // entry is still ours to delete.
    const bool ok = entry && cert->getSubjectDnValues(entry->subjectDn, log) && entry->der.appendBuffer(*der) &&
                    entries.append(entry);
    delete holder;
    if (!ok) {
      delete entry;
      return false;
    }
  }
  if (!trustedRootsReplaceAll(entries)) return false;
  // Tests the entries built, not ders, so a list of null elements also counts as empty. The flag
  // is set only after the replacement succeeded.
  if (activateEmpty && entries.size() == 0) trustedRootsSetEmptySetActivated();
  return true;
}

void clearAll() { activatedTrustedRootRegistry().clear(); }

// Positional initialisers: their order must match the fields of TrustedRootsHook.
constexpr TrustedRootsHook kHook = {replaceAllDer, clearAll, trustedRootsFindBySubjectDN, trustedRootsFindBySubjectName};

}  // namespace

extern "C" const TrustedRootsHook* ks_certstore_trusted_roots() { return &kHook; }
