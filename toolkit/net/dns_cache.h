#pragma once
// The process-wide host-name cache: consulted only while the process
// setting dnsCacheEnabled is on, entries optionally expiring after
// dnsCacheTtlMs. Two generations of at most 800 entries bound its memory;
// one lock guards them. Set up once, whichever thread comes first.
#include <cstdint>

class CharBuilder;

namespace DnsCache {

inline constexpr std::uint32_t kGenerationSize = 800;
inline constexpr std::uint32_t kBuckets = 1000;

// Empties the output first.
bool lookup(const char* host, CharBuilder& out);
void insert(const char* host, const char* address);
void clear();
// For good: later operations do nothing and lookups miss.
void shutdown();
// The clean-up step: frees both generations; the cache is made anew (and
// registers again) when it is next used.
void finalize();
// Entries in the current generation.
std::uint32_t currentCount();

}  // namespace DnsCache

// A numeric IPv4 name answers itself; otherwise DnsCache::lookup.
bool dnsCacheLookup(const char* host, CharBuilder& out);
