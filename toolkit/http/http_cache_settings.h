#pragma once
// HttpCacheSettings: how the engine looks responses up in the response
// cache and stores them. The public HTTP classes expose these as their
// cache properties; the engine only reads them.
#include <cstdint>

struct HttpCacheSettings {
  bool updateCache = true;
  bool fetchFromCache = true;
  // Store responses even when Cache-Control, Pragma or "Expires: 0" forbid it.
  bool ignoreNoCache = false;
  // An Expires date more than a year back is not used.
  bool limitExpiresToOneYear = false;
  // Stored and reported; nothing reads it.
  bool reservedFlag = false;

  // Freshness of a response without Expires, max-age or a usable
  // Last-Modified (never less than 10 minutes).
  std::int32_t defaultFreshPeriodMinutes = 10080;
  // 1: freshness from Last-Modified by lastModifiedFactorPercent.
  std::int32_t freshnessAlgorithm = 1;
  std::int32_t lastModifiedFactorPercent = 25;
  // Stored and reported; nothing reads them.
  std::int32_t maxFreshPeriodMinutes = 525600;
  std::int32_t minFreshPeriodMinutes = 30;
};
