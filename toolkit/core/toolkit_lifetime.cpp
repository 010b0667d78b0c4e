/*
 * Keeps one atomic finaliser slot per clean-up step, filled by registerCleanupStep and emptied in
 * step order by cleanupMemory; the other functions warm up shared state or pass code pages through
 * to the platform layer.
 */
#include "toolkit/core/toolkit_lifetime.h"

#include <atomic>

#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/cipher_hook.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/core/platform_utils.h"

namespace {

using Finalizer = void (*)();
std::atomic<Finalizer> g_steps[kCleanupStepCount];

}  // namespace

void registerCleanupStep(CleanupStep step, void (*finalize)()) {
  const int i = static_cast<int>(step);
  // A step outside the table is ignored.
  if (i >= 0 && i < kCleanupStepCount) g_steps[i].store(finalize, std::memory_order_release);
}

void InitializeMultithreaded() {
  // The ANSI form goes through the character-set layer's converter, which
  // makes the tables of the process's code page.
  MultiString text;
  text.appendUtf8("InitializeMultithreaded");
  text.getAnsi();
  ByteBuffer bytes;
  coreRandomBytes(10, bytes);
  bytes.secureClear();
}

void cleanupMemory() {
  // The slot is emptied before its finaliser runs, so two overlapping calls cannot both run the
  // same one.
  for (auto& step : g_steps)
    if (Finalizer finalize = step.exchange(nullptr, std::memory_order_acq_rel)) finalize();
}

bool validateHeaps() { return true; }

std::int32_t getAnsiCodePage() { return std::int32_t(ansiCodePage()); }

std::int32_t setAnsiCodePage(std::int32_t codePage) {
  storeAnsiCodePage(UINT(codePage));
  return codePage;
}

std::int32_t getOemCodePage() { return std::int32_t(oemCodePage()); }

void setOemCodePage(std::int32_t codePage) { storeOemCodePage(UINT(codePage)); }
