/*
 * Keeps two process-wide settings in relaxed atomics: a single read or write is whole, but nothing
 * orders one setting against the other.
 */
#include "toolkit/api/public_object_base.h"

#include <atomic>

#include "toolkit/io/process_settings.h"

namespace {
std::atomic<int> g_bindingId{0};
std::atomic<bool> g_cesu8{false};
}  // namespace

int bindingId() { return g_bindingId.load(std::memory_order_relaxed); }

void setBindingIdValue(int code) {
  g_bindingId.store(code, std::memory_order_relaxed);
  // Setting another code later does not turn the switch off again.
  if (code == kJavaBinding) setCesu8Switch(true);
}

bool cesu8Switch() { return g_cesu8.load(std::memory_order_relaxed); }
void setCesu8Switch(bool on) { g_cesu8.store(on, std::memory_order_relaxed); }

bool newObjectUtf8() {
  const int id = bindingId();
  return id == kJavaBinding || id == kPython3Binding || utf8Default();
}
