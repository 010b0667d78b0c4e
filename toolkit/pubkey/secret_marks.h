#pragma once
// For a memory checker run with the secrets marked undefined (as ctgrind
// does, to find branches and table indexes that depend on them): a value
// computed from a secret that is public by design (a bit length, a
// signature, a verdict) is marked defined where it becomes public. Costs
// nothing outside such a run.
#include <cstddef>

#if __has_include(<valgrind/memcheck.h>)
#include <valgrind/memcheck.h>
inline void publishSecretDerived(const void* p, std::size_t n) { (void)VALGRIND_MAKE_MEM_DEFINED(p, n); }
#else
inline void publishSecretDerived(const void*, std::size_t) {}
#endif
