#include "tests/toolkit/http/cache_test_helpers.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>

#include "platform/kernel32/paths.h"
#include "platform/kernel32/win_text.h"
#include "tests/support/run_program.h"
#include "tests/support/test_root.h"
#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/multi_string.h"

namespace http_test {

CacheRoot::CacheRoot(const std::string& name, bool make) {
  const auto drive = win::FindDrive('C');
  EXPECT_TRUE(drive.has_value());
  host = drive->hostPath / "httpcache" / name;
  std::error_code ec;
  std::filesystem::remove_all(host, ec);
  std::filesystem::create_directories(host.parent_path());
  if (make) std::filesystem::create_directories(host);
  windows = "C:/httpcache/" + name;
}

std::filesystem::path hostOf(const std::string& windowsPath) {
  const auto host = win::MapToHost(win::Utf8ToUtf16(windowsPath));
  return host ? *host : std::filesystem::path();
}

CacheHolder::CacheHolder() : m_cache(CacheImpl::create()) {}

CacheHolder::~CacheHolder() {
  if (m_cache) m_cache->decRef();
}

void CacheHolder::setUp(const std::vector<std::string>& roots, int level) {
  for (const auto& root : roots) {
    MultiString r(root.c_str());
    m_cache->AddRoot(r);
  }
  m_cache->setLevel(level);
}

std::string CacheHolder::path(const std::string& key) const {
  MultiString k(key.c_str()), out;
  m_cache->GetFilename(k, out);
  return out.getUtf8();
}

std::string CacheHolder::log() const {
  MultiString text;
  m_cache->getLastErrorText(text);
  return text.getUtf8();
}

bool CacheHolder::save(const std::string& key, CalendarTime& expire, const std::string& etag,
                       const std::string& data) const {
  MultiString k(key.c_str()), e(etag.c_str());
  ByteBuffer bytes;
  bytes.append(data.data(), static_cast<std::uint32_t>(data.size()));
  return m_cache->SaveToCache(k, expire, e, bytes);
}

bool CacheHolder::saveNoExpire(const std::string& key, const std::string& etag, const std::string& data) const {
  MultiString k(key.c_str()), e(etag.c_str());
  ByteBuffer bytes;
  bytes.append(data.data(), static_cast<std::uint32_t>(data.size()));
  return m_cache->SaveToCacheNoExpire(k, e, bytes);
}

std::optional<std::string> CacheHolder::fetch(const std::string& key) const {
  MultiString k(key.c_str());
  ByteBuffer out;
  if (!m_cache->FetchFromCache(k, out)) return std::nullopt;
  return std::string(reinterpret_cast<const char*>(out.getData()), out.getSize());
}

std::optional<bool> CacheHolder::fetchExpired(const std::string& key) const {
  if (!fetch(key)) return std::nullopt;
  return m_cache->isLastFetchedExpired();
}

std::string readHostFile(const std::filesystem::path& file) { return ks::test::ReadFile(file); }

int modeOf(const std::filesystem::path& file) {
  struct stat st;
  if (lstat(file.c_str(), &st) != 0) return -1;
  return static_cast<int>(st.st_mode & 07777);
}

bool runCachePeer(const std::string& op, const std::string& json, std::string& out) {
  if (!ks::test::haveProgram("python3")) return false;
  static std::atomic<int> serial{0};
  const auto dir = ks::test::MakeTempDir("cache_peer_" + std::to_string(serial++));
  ks::test::WriteFile(dir / "in.json", json);
  const auto script = ks::test::SourceDir() / "tests/toolkit/http/peers/cache_peer.py";
  if (ks::test::runProgram({"python3", script.string(), op, (dir / "in.json").string(), (dir / "out").string()},
                           dir / "log.txt") != 0)
    return false;
  out = ks::test::ReadFile(dir / "out");
  return true;
}

}  // namespace http_test
