#pragma once
// The process-wide trusted-root registries: the activated one (filled by
// activating a trusted-roots object) and the system one. Each is made on
// first use, by one thread however many arrive, and freed by the toolkit's
// clean-up, after which lookups miss and replacements fail.
#include <atomic>
#include <cstdint>
#include <string>

#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/core/object_array.h"
#include "toolkit/core/object_base.h"

class CriticalSection;
class HashMap;

// One trusted root: its subject DN values text and its DER; a registry
// keeps beside them the subject's comparison key (x509_name_match.h).
class TrustedRootEntry : public NonCopyable {
 public:
  static TrustedRootEntry* create();
  ~TrustedRootEntry() override = default;
  MultiString subjectDn;
  ByteBuffer der;
  std::string nameKey;

 private:
  TrustedRootEntry() = default;
};

class TrustedRootRegistry {
 public:
  // withNoSetRule: the activated registry's answer "no set in force" for
  // an empty list that was never activated empty.
  explicit TrustedRootRegistry(bool withNoSetRule) : m_noSetRule(withNoSetRule) {}
  TrustedRootRegistry(const TrustedRootRegistry&) = delete;
  TrustedRootRegistry& operator=(const TrustedRootRegistry&) = delete;
  ~TrustedRootRegistry();

  // True when the registry is complete (made now, by another thread, or
  // before); false when shut down or creation failed or timed out.
  bool ensureCreated();
  // Clears der and noSet (a null DN leaves them). A hit past index 5 moves
  // to the front.
  bool findBySubjectDN(const char* subjectDn, ByteBuffer& der, bool& noSet);
  // Appends to ders (new ByteBuffers, the caller's) every root whose subject
  // matches the Name (DER), in lookup order; noSet as above. True when one
  // was found or no set is in force.
  bool findBySubjectName(const std::uint8_t* name, std::uint32_t n, ObjectArray& ders, bool& noSet);
  bool replaceAll(const ObjectArray& entries);
  // No entries and no empty set activated.
  void clear();
  void setEmptySetActivated();
  void shutdown();
  // The subject DN at an index of the lookup order (empty when none).
  bool subjectAt(std::int32_t index, MultiString& out);
  std::int32_t numEntries();

 private:
  bool m_noSetRule;
  std::atomic<bool> m_created{false};
  std::atomic<bool> m_creating{false};
  std::atomic<bool> m_shutDown{false};
  // Kept after shut-down: a thread may still be waiting on it.
  CriticalSection* m_lock = nullptr;
  ObjectArray* m_entries = nullptr;
  HashMap* m_dnSet = nullptr;
  bool m_emptySetActivated = false;
};

// The two registries of the process.
void trustedRootsEnsureCreated();
void sysTrustedRootsEnsureCreated();
bool trustedRootsFindBySubjectDN(const char* subjectDn, ByteBuffer& der, bool& noSet);
bool sysTrustedRootsFindBySubjectDN(const char* subjectDn, ByteBuffer& der);
bool trustedRootsFindBySubjectName(const std::uint8_t* name, std::uint32_t n, ObjectArray& ders, bool& noSet);
bool sysTrustedRootsFindBySubjectName(const std::uint8_t* name, std::uint32_t n, ObjectArray& ders);
// Whether the activated registry holds a trust anchor for the certificate
// (x509SameAnchor over the roots of its subject name); noSet tells that no
// set is in force, nameHeld that the set holds a root of that name.
bool trustedRootsHoldAnchor(const ByteBuffer& certDer, bool& noSet, bool& nameHeld);
bool trustedRootsReplaceAll(const ObjectArray& entries);
bool sysTrustedRootsReplaceAll(const ObjectArray& entries);
void trustedRootsSetEmptySetActivated();
void trustedRootsShutdown();
void sysTrustedRootsShutdown();
TrustedRootRegistry& activatedTrustedRootRegistry();

// The class's process-wide settings, plain bytes read without a lock.
bool get_TrustSystemCaRoots();
void put_TrustSystemCaRoots(bool on);
bool get_RejectSelfSigned();
void put_RejectSelfSigned(bool on);
