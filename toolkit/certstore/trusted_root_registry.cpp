/*
 * Keeps two process-wide lists of root certificates and answers lookups by subject text or by
 * encoded subject name. Lookups and replacements first call ensureCreated, which builds the lock,
 * the list and the DN set once; they then take m_lock and test the pointers again, since shutdown
 * can free them in between. Roots are copied on the way in and on the way out, so no caller holds
 * a pointer into a shared list. The free functions at the end pass each call to one of the two
 * globals.
 */
#include "toolkit/certstore/trusted_root_registry.h"

#include <cstring>
#include <new>

#include "toolkit/core/critical_section.h"
#include "toolkit/core/hash_map.h"
#include "toolkit/core/platform_utils.h"
#include "toolkit/core/toolkit_lifetime.h"
#include "toolkit/pki/cert_stores.h"
#include "toolkit/pki/x509_chain_rules.h"
#include "toolkit/pki/x509_der_fields.h"
#include "toolkit/pki/x509_name_match.h"

namespace {

constexpr std::uint32_t kDnSetBuckets = 400;
constexpr int kCreationWaits = 201;
constexpr std::uint32_t kCreationWaitMs = 5;

// Only this one is built with the no-set rule, so an empty g_system gives a plain miss.
TrustedRootRegistry g_activated(true);
TrustedRootRegistry g_system(false);
std::atomic<bool> g_rejectSelfSigned{false};

void shutdownActivated() { g_activated.shutdown(); }
void shutdownSystem() { g_system.shutdown(); }

TrustedRootEntry* copyOf(const TrustedRootEntry& from) {
  TrustedRootEntry* e = TrustedRootEntry::create();
  if (!e) return nullptr;
  if (!e->subjectDn.copyFrom(from.subjectDn) || !e->der.appendBuffer(from.der)) {
    delete e;
    return nullptr;
  }
  std::uint32_t offset = 0, length = 0;
  // The key is computed again from the copied DER, not taken from the source entry. If no subject
  // can be located, nameKey stays empty and findBySubjectName skips the entry, though its DN text
  // still finds it.
  if (x509FieldRange(e->der.getData(), e->der.getSize(), X509Field::Subject, offset, length))
    x509NameKey(e->der.getData() + offset, length, e->nameKey);
  return e;
}

}  // namespace

TrustedRootEntry* TrustedRootEntry::create() { return new (std::nothrow) TrustedRootEntry(); }

TrustedRootRegistry::~TrustedRootRegistry() {
  // shutdown takes m_lock, so the lock can only be deleted after it returns.
  shutdown();
  delete m_lock;
  m_lock = nullptr;
}

bool TrustedRootRegistry::ensureCreated() {
  if (m_shutDown.load(std::memory_order_acquire)) return false;
  if (m_created.load(std::memory_order_acquire)) return true;
  bool expected = false;
  // One thread wins the exchange and builds. The created flag is read again inside because a
  // thread may have seen it false, then won the exchange just after another finished; building
  // again would leak the first list and set.
  if (m_creating.compare_exchange_strong(expected, true, std::memory_order_acq_rel)) {
    // Only this thread touches the parts until the created flag says done.
    if (!m_created.load(std::memory_order_acquire)) {
      // A lock left by an earlier attempt that failed is used again.
      if (!m_lock) m_lock = CriticalSection::create();
      if (m_lock) {
        m_lock->enter();
        m_dnSet = HashMap::create(kDnSetBuckets);
        m_entries = ObjectArray::create();
        if (m_entries) m_entries->ownsElements = 1;
        if (m_dnSet && m_entries) {
          // The clean-up step takes a plain function, so the registry is matched by address to its
          // own wrapper.
          if (this == &g_activated) registerCleanupStep(CleanupStep::kTrustedRoots, shutdownActivated);
          if (this == &g_system) registerCleanupStep(CleanupStep::kSystemTrustedRoots, shutdownSystem);
          // The release store comes last: a thread that reads true with acquire also sees the
          // finished lock, list and set.
          m_created.store(true, std::memory_order_release);
        } else {
          // Both pointers go back to null and the created flag stays false, so a later call can
          // try again.
          delete m_dnSet;
          delete m_entries;
          m_dnSet = nullptr;
          m_entries = nullptr;
        }
        m_lock->leave();
      }
    }
    m_creating.store(false, std::memory_order_release);
  } else {
    // Other threads poll for at most 201 sleeps of 5 ms, about one second, and stop early once the
    // builder clears the flag.
    for (int i = 0; i < kCreationWaits && m_creating.load(std::memory_order_acquire); ++i) sleepMs(kCreationWaitMs);
  }
  // The wait may have timed out, the build failed or a shutdown begun, so the flags decide the
  // result.
  return m_created.load(std::memory_order_acquire) && !m_shutDown.load(std::memory_order_acquire);
}

bool TrustedRootRegistry::findBySubjectDN(const char* subjectDn, ByteBuffer& der, bool& noSet) {
  if (!subjectDn) return false;
  der.clear();
  noSet = false;
  if (!ensureCreated()) return false;
  LockGuard guard(m_lock);
  if (!m_entries || !m_dnSet) return false;
  if (m_entries->size() == 0) {
    // With the no-set rule, an empty list returns true with noSet set and der empty, so callers
    // must look at noSet before they use der. Once an empty set has been activated, the same
    // lookup is a miss.
    if (!m_noSetRule || m_emptySetActivated) return false;
    noSet = true;
    return true;
  }
  // The set rules out unknown names without a scan of the list.
  if (!m_dnSet->contains(subjectDn)) return false;
  for (std::int32_t i = 0; i < m_entries->size(); ++i) {
    auto* e = static_cast<TrustedRootEntry*>(m_entries->at(i));
    if (!e || std::strcmp(e->subjectDn.getUtf8(), subjectDn) != 0) continue;
    der.appendBuffer(e->der);
    // A hit at index 5 stays where it is; one at index 6 moves to the front, which shortens the
    // next search for it. This changes the order that subjectAt reports.
    if (i > 5) m_entries->moveElement(i, 0);
    return true;
  }
  return false;
}

bool TrustedRootRegistry::findBySubjectName(const std::uint8_t* name, std::uint32_t n, ObjectArray& ders,
                                            bool& noSet) {
  noSet = false;
  std::string key;
  if (!x509NameKey(name, n, key) || !ensureCreated()) return false;
  LockGuard guard(m_lock);
  if (!m_entries) return false;
  if (m_entries->size() == 0) {
    if (!m_noSetRule || m_emptySetActivated) return false;
    noSet = true;
    return true;
  }
  bool found = false;
  for (std::int32_t i = 0; i < m_entries->size(); ++i) {
    auto* e = static_cast<TrustedRootEntry*>(m_entries->at(i));
    // Comparing keys rather than DN text lets several roots with one subject name all be returned,
    // so the loop doesn't stop at the first match.
    if (!e || e->nameKey.empty() || e->nameKey != key) continue;
    ByteBuffer* copy = ByteBuffer::createNew();
    if (!copy || !copy->appendBuffer(e->der) || !ders.append(copy)) {
      delete copy;
      // Copies already appended stay in ders, so the result is still true if an earlier root
      // matched.
      return found;
    }
    found = true;
  }
  return found;
}

// Copies each entry, so the caller keeps its own list. The old roots are removed first: after a
// false return from a failed copy, the list holds just the copies made before it.
// m_emptySetActivated is left as it was; only clear resets it.
bool TrustedRootRegistry::replaceAll(const ObjectArray& entries) {
  if (!ensureCreated()) return false;
  LockGuard guard(m_lock);
  if (!m_entries || !m_dnSet) return false;
  m_entries->deleteAll();
  m_dnSet->clear();
  for (std::int32_t i = 0; i < entries.size(); ++i) {
    auto* from = static_cast<TrustedRootEntry*>(entries.at(i));
    if (!from) continue;
    TrustedRootEntry* e = copyOf(*from);
    if (!e) return false;
    if (!m_entries->append(e)) {
      delete e;
      return false;
    }
    m_dnSet->putKey(e->subjectDn.getUtf8());
  }
  return true;
}

void TrustedRootRegistry::clear() {
  if (!ensureCreated()) return;
  LockGuard guard(m_lock);
  if (m_entries) m_entries->deleteAll();
  if (m_dnSet) m_dnSet->clear();
  m_emptySetActivated = false;
}

void TrustedRootRegistry::setEmptySetActivated() {
  if (!ensureCreated()) return;
  LockGuard guard(m_lock);
  m_emptySetActivated = true;
}

void TrustedRootRegistry::shutdown() {
  // Set before the lock is taken, so new callers are turned away by ensureCreated while those
  // already past it find null pointers under the lock. A second call deletes null pointers, which
  // does nothing.
  m_shutDown.store(true, std::memory_order_release);
  if (!m_lock) return;
  LockGuard guard(m_lock);
  delete m_entries;
  delete m_dnSet;
  m_entries = nullptr;
  m_dnSet = nullptr;
}

bool TrustedRootRegistry::subjectAt(std::int32_t index, MultiString& out) {
  out.clear();
  if (!ensureCreated()) return false;
  LockGuard guard(m_lock);
  if (!m_entries) return false;
  auto* e = static_cast<TrustedRootEntry*>(m_entries->at(index));
  return e && out.copyFrom(e->subjectDn);
}

std::int32_t TrustedRootRegistry::numEntries() {
  if (!ensureCreated()) return 0;
  LockGuard guard(m_lock);
  return m_entries ? m_entries->size() : 0;
}

void trustedRootsEnsureCreated() { g_activated.ensureCreated(); }
void sysTrustedRootsEnsureCreated() { g_system.ensureCreated(); }
bool trustedRootsFindBySubjectDN(const char* subjectDn, ByteBuffer& der, bool& noSet) {
  return g_activated.findBySubjectDN(subjectDn, der, noSet);
}
bool sysTrustedRootsFindBySubjectDN(const char* subjectDn, ByteBuffer& der) {
  bool unused = false;
  // g_system has no no-set rule, so this flag stays false and need not reach the caller.
  return g_system.findBySubjectDN(subjectDn, der, unused);
}
bool trustedRootsFindBySubjectName(const std::uint8_t* name, std::uint32_t n, ObjectArray& ders, bool& noSet) {
  return g_activated.findBySubjectName(name, n, ders, noSet);
}
bool sysTrustedRootsFindBySubjectName(const std::uint8_t* name, std::uint32_t n, ObjectArray& ders) {
  bool unused = false;
  return g_system.findBySubjectName(name, n, ders, unused);
}
// Finds the roots with the certificate's subject name, then compares each with x509SameAnchor.
// When no set is in force the lookup succeeds with no roots, so the result is false with noSet
// true and nameHeld false; callers must therefore read noSet as well as the result.
bool trustedRootsHoldAnchor(const ByteBuffer& certDer, bool& noSet, bool& nameHeld) {
  noSet = false;
  nameHeld = false;
  std::uint32_t offset = 0, length = 0;
  if (!x509FieldRange(certDer.getData(), certDer.getSize(), X509Field::Subject, offset, length)) return false;
  ObjectArray ders;
  // The array owns the copies and frees them on each return; the comparisons run on them after the
  // registry lock is released.
  ders.ownsElements = 1;
  if (!g_activated.findBySubjectName(certDer.getData() + offset, length, ders, noSet)) return false;
  nameHeld = ders.size() > 0;
  for (std::int32_t i = 0; i < ders.size(); ++i) {
    const auto* der = static_cast<const ByteBuffer*>(ders.at(i));
    if (x509SameAnchor(certDer.getData(), certDer.getSize(), der->getData(), der->getSize())) return true;
  }
  return false;
}
bool trustedRootsReplaceAll(const ObjectArray& entries) { return g_activated.replaceAll(entries); }
bool sysTrustedRootsReplaceAll(const ObjectArray& entries) { return g_system.replaceAll(entries); }
void trustedRootsSetEmptySetActivated() { g_activated.setEmptySetActivated(); }
void trustedRootsShutdown() { g_activated.shutdown(); }
void sysTrustedRootsShutdown() { g_system.shutdown(); }
TrustedRootRegistry& activatedTrustedRootRegistry() { return g_activated; }

bool get_TrustSystemCaRoots() { return trustSystemCaRoots(); }
void put_TrustSystemCaRoots(bool on) { setTrustSystemCaRoots(on); }
// Relaxed order is enough, as the flag guards no other data.
bool get_RejectSelfSigned() { return g_rejectSelfSigned.load(std::memory_order_relaxed); }
void put_RejectSelfSigned(bool on) { g_rejectSelfSigned.store(on, std::memory_order_relaxed); }
