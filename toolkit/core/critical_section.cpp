#include "toolkit/core/critical_section.h"

#include <atomic>
#include <new>
#include <system_error>

#include "toolkit/core/fail_hooks.h"

namespace {
// Atomic only so that reading it on every lock is race-free; it is set once
// by the program's options, before threads share objects.
std::atomic<bool> g_singleThreaded{false};

void clearTag(std::uint32_t& tag) { *static_cast<volatile std::uint32_t*>(&tag) = 0; }
}  // namespace

bool singleThreadedOption() { return g_singleThreaded.load(std::memory_order_relaxed); }

void setSingleThreadedOption(bool on) { g_singleThreaded.store(on, std::memory_order_relaxed); }

// A section made while the option was on has no platform lock: enter and
// leave on it stay no-ops even after the option is switched off. A section
// that has one keeps using it only while the option is off; its lock is
// always freed with the object.
CriticalSection::CriticalSection() : m_sectionTag(kCriticalSectionTag) {
  if (!singleThreadedOption()) m_platform.emplace();
}

CriticalSection::~CriticalSection() {
  if (singleThreadedOption()) return;
  if (!isValidSection()) {
    reportInvalidObject(0);
    return;
  }
  bool entered = false;
  if (m_platform) {
    try {
      m_platform->lock();  // waits for a current holder
      entered = true;
    } catch (const std::system_error&) {
    }
  }
  clearTag(m_sectionTag);
  if (entered) m_platform->unlock();
}

CriticalSection* CriticalSection::create() { return new (std::nothrow) CriticalSection(); }

bool CriticalSection::enter() {
  if (singleThreadedOption()) return true;
  if (!isValidSection()) {
    reportInvalidObject(0);
    return false;
  }
  if (!m_platform) return true;
  try {
    m_platform->lock();
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

void CriticalSection::leave() {
  if (singleThreadedOption()) return;
  if (!isValidSection()) {
    reportInvalidObject(0);
    return;
  }
  if (!m_platform) return;
  try {
    m_platform->unlock();
  } catch (...) {
  }
}

LockGuard::LockGuard(CriticalSection* section) : m_guardTag(kLockGuardTag), m_section(section) {
  // A failed entry is not left again: unlocking a lock not held is undefined.
  if (m_section) m_entered = m_section->enter();
}

LockGuard::~LockGuard() {
  if (m_guardTag != kLockGuardTag) {
    reportInvalidObject(0);
    return;
  }
  if (m_section && m_entered) m_section->leave();
  m_section = nullptr;
  clearTag(m_guardTag);
}
