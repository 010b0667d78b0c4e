#pragma once
// Shared by the file-cache tests: a fresh cache root on drive C, a cache
// object released at the end of the scope, its last call's log as text,
// host-side looks at files and modes, and the Python peer that names
// cache files and writes their bytes with hashlib and struct.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "toolkit/http/http_cache.h"

class MultiString;

namespace http_test {

// A fresh, empty folder below C:\httpcache, given to the cache as
// "C:/httpcache/<name>" (it does not exist yet unless made).
struct CacheRoot {
  explicit CacheRoot(const std::string& name, bool make = false);
  std::string windows;          // "C:/httpcache/<name>"
  std::filesystem::path host;  // the host folder behind it
};

// The host path of a Windows path ("C:/x/y" or "C:\x\y").
std::filesystem::path hostOf(const std::string& windowsPath);

class CacheHolder {
 public:
  CacheHolder();
  CacheHolder(const CacheHolder&) = delete;
  CacheHolder& operator=(const CacheHolder&) = delete;
  ~CacheHolder();
  CacheImpl* operator->() const { return m_cache; }
  CacheImpl& operator*() const { return *m_cache; }

  // AddRoot for each, then the level.
  void setUp(const std::vector<std::string>& roots, int level);
  // The file name of a key, as GetFilename gives it.
  std::string path(const std::string& key) const;
  // The last call's log as text.
  std::string log() const;

  bool save(const std::string& key, CalendarTime& expire, const std::string& etag, const std::string& data) const;
  bool saveNoExpire(const std::string& key, const std::string& etag, const std::string& data) const;
  // The data, or nullopt on a miss.
  std::optional<std::string> fetch(const std::string& key) const;
  // isLastFetchedExpired after a fetch of the key; nullopt on a miss.
  std::optional<bool> fetchExpired(const std::string& key) const;

 private:
  CacheImpl* m_cache;
};

std::string readHostFile(const std::filesystem::path& file);
// The permission bits (07777) of a host path, -1 when it is not there.
int modeOf(const std::filesystem::path& file);

// The Python peer (peers/cache_peer.py); false when Python is missing or
// the script fails. `json` is the request, `out` its answer.
bool runCachePeer(const std::string& op, const std::string& json, std::string& out);

}  // namespace http_test
