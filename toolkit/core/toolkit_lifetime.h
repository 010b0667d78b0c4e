#pragma once
// The process-wide operations over all of the toolkit's lazily made state:
// early set-up, the clean-up of every cache, table and registry, the heap
// check, and the code pages the process-wide settings report.
#include <cstdint>

// The finalisers of cleanupMemory, in the order it calls them. A component
// registers its finaliser when it makes its process-wide state, so a
// component never made has nothing to free: the character-set layer when
// it publishes a code-page table, the random source when it is seeded. The
// thread pool, the cache-file locks, the DNS cache, the trusted roots and
// the JSON templates register theirs once they exist; the inflate and
// CRC-32 tables are constant data and have nothing to free.
enum class CleanupStep : int {
  kThreadPool,
  kCacheFileLocks,
  kDnsCache,
  kTrustedRoots,
  kSystemTrustedRoots,
  kJsonPredefined,
  kCodePageTables,
  kInflateTables,
  kCrc32Table,
  kRandomSource,
};
inline constexpr int kCleanupStepCount = 10;

// Registering again replaces the step's finaliser; null removes it.
void registerCleanupStep(CleanupStep step, void (*finalize)());

// Makes, on the calling thread, the state another thread would otherwise
// make on first use (the tables of the ANSI code page, the seeded random
// source). Failures are ignored.
void InitializeMultithreaded();
// Calls every registered finaliser once, in the order above, and forgets
// it: a second call frees nothing twice, and a component made again
// afterwards registers again. Only for diagnosing leaks, as the process's
// last toolkit call, with no toolkit object left and no other thread in
// the toolkit.
void cleanupMemory();

// Stand-in for the check of every heap of the process: the stand-in layer
// has no heap handles and the C library no check on demand, so this
// answers true. (The library checks the chunks each allocation and release
// touches, and ends the process on damage it sees.)
bool validateHeaps();

// The process code pages. The setters keep nothing: the getters go on
// answering the platform's values.
std::int32_t getAnsiCodePage();
std::int32_t setAnsiCodePage(std::int32_t codePage);
std::int32_t getOemCodePage();
void setOemCodePage(std::int32_t codePage);
