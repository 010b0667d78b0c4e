#include "toolkit/io/thread_pool_log.h"

#include <atomic>
#include <cstdio>
#include <string>

#include "toolkit/core/char_builder.h"
#include "toolkit/core/critical_section.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/core/platform_utils.h"
#include "toolkit/io/calendar_time.h"
#include "toolkit/io/date_text.h"

namespace {

// The path and the lock around every line; the path is changed under the
// same lock so that a line being written never sees it half replaced.
struct LogFile {
  CriticalSection lock;
  MultiString path;
  bool set = false;
  // A copy of `set` for the look without the lock of every pool event.
  std::atomic<bool> on{false};
};

LogFile& logFile() {
  static LogFile* file = new LogFile;  // never destroyed: lines may be written during exit
  return *file;
}

// "2024-01-05T08:08:09.250": local time with milliseconds, without the zone.
std::string stamp() {
  CalendarTime now;
  now.setCurrentLocal();
  CharBuilder text;
  formatIso8601(now, true, true, text);
  std::string s = text.getString();
  std::size_t dashes = 0;
  for (char c : s) dashes += c == '-';
  if (dashes > 2) s.resize(s.rfind('-'));
  if (const std::size_t plus = s.rfind('+'); plus != std::string::npos) s.resize(plus);
  return s;
}

bool writeLabelled(const char* label, const char* text) {
  if (!text) return true;
  threadPoolLogLine(0, (std::string(label) + ": " + text).c_str(), nullptr);
  return true;
}

}  // namespace

void setThreadPoolLogPath(MultiString& path) {
  LogFile& file = logFile();
  LockGuard guard(&file.lock);
  file.set = !path.isEmpty();
  file.on.store(file.set, std::memory_order_release);
  if (file.set)
    file.path.copyFrom(path);
  else
    file.path.clear();
}

bool getThreadPoolLogPath(MultiString& out) {
  LogFile& file = logFile();
  LockGuard guard(&file.lock);
  if (!file.set) {
    out.clear();
    return false;
  }
  out.copyFrom(file.path);
  return true;
}

bool threadPoolLogOn() { return logFile().on.load(std::memory_order_acquire); }

bool hasThreadPoolLogPath() {
  LogFile& file = logFile();
  LockGuard guard(&file.lock);
  return file.set;
}

void threadPoolLogLine(int threadIndex, const char* message, const char* detail) {
  if (!message || !threadPoolLogOn()) return;
  LogFile& file = logFile();
  LockGuard guard(&file.lock);
  if (!file.set) return;
  // Binary append with CR LF: what the text-mode stream writes on Windows.
  std::FILE* f = fopenUtf8(file.path.getUtf8(), "ab");
  if (!f) return;
  const std::string when = stamp();
  if (threadIndex != 0 && detail)
    std::fprintf(f, "%s Thread %d: %s (%s)\r\n", when.c_str(), threadIndex, message, detail);
  else if (detail)
    std::fprintf(f, "%s ThreadPool: %s (%s)\r\n", when.c_str(), message, detail);
  else if (threadIndex != 0)
    std::fprintf(f, "%s Thread %d: %s\r\n", when.c_str(), threadIndex, message);
  else
    std::fprintf(f, "%s ThreadPool: %s\r\n", when.c_str(), message);
  std::fclose(f);
}

void threadPoolLogNameValue(int threadIndex, const char* name, const char* value) {
  if (!name || !value || !threadPoolLogOn()) return;
  threadPoolLogLine(threadIndex, (std::string(name) + ": " + value).c_str(), nullptr);
}

bool ThreadPoolLogger::logError(const char* text) { return writeLabelled("Error", text); }
bool ThreadPoolLogger::logInfo(const char* text) { return writeLabelled("Info", text); }
bool ThreadPoolLogger::logXml(const char* xml) { return writeLabelled("Xml", xml); }
bool ThreadPoolLogger::logData(const char* name, const char* value) {
  if (!name || !value) return true;
  return writeLabelled(name, value);
}
