#pragma once
// The recursive lock that every shared toolkit object carries, and the scope
// guard that holds it.
#include <cstdint>
#include <mutex>
#include <optional>

inline constexpr std::uint32_t kCriticalSectionTag = 0xCBCB2903u;
inline constexpr std::uint32_t kLockGuardTag = 0x7521A004u;

// The process-wide single-threaded option: while it is on, no
// CriticalSection creates, enters, leaves or deletes a platform lock. Off at
// process start; the implementation base's option text switches it.
bool singleThreadedOption();
void setSingleThreadedOption(bool on);

class CriticalSection {
 public:
  CriticalSection();
  CriticalSection(const CriticalSection&) = delete;
  CriticalSection& operator=(const CriticalSection&) = delete;
  virtual ~CriticalSection();

  static CriticalSection* create();

  // Recursive for the owning thread. True at once while the single-threaded
  // option is on; false on a wrong tag or when the platform lock fails.
  bool enter();
  void leave();

  bool isValidSection() const noexcept { return m_sectionTag == kCriticalSectionTag; }
  // Whether this section has a platform lock (it has none when it was made
  // while the single-threaded option was on).
  bool hasPlatformLock() const noexcept { return m_platform.has_value(); }

 private:
  std::uint32_t m_sectionTag;
  std::optional<std::recursive_mutex> m_platform;
};

class LockGuard {
 public:
  LockGuard() noexcept : m_guardTag(kLockGuardTag) {}
  explicit LockGuard(CriticalSection* section);
  LockGuard(const LockGuard&) = delete;
  LockGuard& operator=(const LockGuard&) = delete;
  virtual ~LockGuard();

  CriticalSection* section() const noexcept { return m_section; }

 private:
  std::uint32_t m_guardTag;
  CriticalSection* m_section = nullptr;
  bool m_entered = false;
};
