// Unzipping the open archive into a directory: which entries are extracted
// (all, those matching a pattern, those newer than the files there), in
// two passes: the first decides and totals, firing toBeUnzipped and
// skippedForUnzip; the second extracts each chosen entry, firing
// fileUnzipped. Writing one entry is the entry's own extraction.
#include <cstring>

#include "toolkit/core/char_builder.h"
#include "toolkit/core/critical_section.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/io/progress_event_sink.h"
#include "toolkit/io/progress_monitor.h"
#include "toolkit/zip/zip_entry.h"
#include "toolkit/zip/zip_entry_impl.h"
#include "toolkit/zip/zip_impl.h"
#include "toolkit/zip/zip_system.h"

namespace {

constexpr std::int32_t kAbortCheckEvery = 50;

struct EntryFacts {
  CharBuilder name;
  std::int64_t compressed = 0;
  std::int64_t size = 0;
  bool isDir = false;

  void read(ZipEntry& e) {
    e.getFileName(name);
    compressed = static_cast<std::int64_t>(e.getCompressedSize64());
    size = static_cast<std::int64_t>(e.getUncompressedSize64());
    isDir = e.isDirectory();
  }
};

class EntryMatcher {
 public:
  EntryMatcher(MultiString* pattern, bool caseSensitive)
      : m_pattern(pattern ? pattern->getUtf8() : nullptr), m_caseSensitive(caseSensitive) {
    m_wildcard = m_pattern && std::strchr(m_pattern, '*');
  }
  bool matches(const CharBuilder& name) const {
    if (!m_pattern) return true;
    if (m_wildcard) return name.matchesWildcard(m_pattern, m_caseSensitive);
    // Without '*' the whole name, path included, must be the pattern.
    if (name.getSize() != std::strlen(m_pattern)) return false;
    return m_caseSensitive ? name.equals(m_pattern) : name.equalsNoCase(m_pattern);
  }

 private:
  const char* m_pattern;
  bool m_caseSensitive;
  bool m_wildcard = false;
};

// With a monitor the heartbeat check, which may ask the application;
// without one the log's one-shot abort request.
bool firstPassAbort(ProgressMonitor* monitor, LogSink& log) {
  if (monitor) return monitor->abortCheck(&log);
  IoParams unmonitored;
  return unmonitored.checkAbort(&log);
}

ProgressEventSink* liveSink(ProgressMonitor* monitor) {
  ProgressEventSink* sink = monitor ? monitor->getEventSink() : nullptr;
  return ProgressEventSink::isLive(sink) ? sink : nullptr;
}

void fireSkipped(ProgressMonitor* monitor, const EntryFacts& f) {
  ProgressEventSink* sink = liveSink(monitor);
  if (!sink) return;
  sink->skippedForUnzip(f.name.getString(), f.compressed, f.size, f.isDir);
  monitor->progressInfo("skippedForUnzip", f.name.getString());
}

void fireBegin(ProgressEventSink* sink) {
  if (!ProgressEventSink::isLive(sink)) return;
  sink->unzipBegin();
  ProgressMonitor::fireProgressInfo(sink, "unzipBegin", "");
}

void fireEnd(ProgressEventSink* sink) {
  if (!ProgressEventSink::isLive(sink)) return;
  sink->unzipEnd();
  ProgressMonitor::fireProgressInfo(sink, "unzipEnd", "");
}

}  // namespace

bool ZipImpl::unzipFromBaseDir(MultiString& dir, bool ignoreZipDirs, MultiString* pattern, bool onlyNewer,
                               ProgressMonitor* monitor, std::int32_t& count, LogSink& log) {
  LogContextGuard context(&log, "unzipFromBaseDir");
  ZipSystem& system = *m_zipSystem;
  const bool verbose = log.verbose();
  const EntryMatcher matcher(pattern, system.caseSensitive);
  if (firstPassAbort(monitor, log)) {
    log.logError("Unzip aborted by application");
    return false;
  }

  std::int32_t n = system.numEntries();
  if (verbose) log.logDataInt("numEntries", n);
  std::int64_t total = 0;
  EntryFacts f;
  for (std::int32_t i = 0; i < n; ++i) {
    ZipEntry* e = system.getEntryAt(i);
    if (!e || e->isNullEntry()) continue;
    f.read(*e);
    if (i % kAbortCheckEvery == 0 && firstPassAbort(monitor, log)) {
      log.logError("Unzip aborted by application");
      return false;
    }
    e->setSkipped(false);
    if (onlyNewer && !f.isDir && !e->isNewerThanTarget(dir, ignoreZipDirs)) {
      if (verbose) log.logDataSb("excludeNotNewer", f.name);
      e->setSkipped(true);
      fireSkipped(monitor, f);
      continue;
    }
    if (!system.replaceExistingFiles && e->targetExists(dir, log, ignoreZipDirs)) {
      if (verbose) log.logDataSb("excludeNoOverwrite", f.name);
      e->setSkipped(true);
      fireSkipped(monitor, f);
      continue;
    }
    if (!matcher.matches(f.name)) continue;
    if (ProgressEventSink* sink = liveSink(monitor)) {
      bool exclude = false;
      sink->toBeUnzipped(f.name.getString(), f.compressed, f.size, f.isDir, &exclude);
      // The application may have changed the archive from its callback.
      e = system.getEntryAt(i);
      if (!e) continue;
      if (exclude) {
        if (verbose) log.logDataSb("excludeByCallback", f.name);
        e->setSkipped(true);
      }
    }
    if (!f.isDir && !e->isSkipped()) total += f.size;
  }
  log.logDataInt64("totalSizeToUnzip", total);
  if (monitor) monitor->progressReset(total, &log);

  // Directory times wait until every file inside them is written.
  ZipExtractDirs dirs;
  bool ok = true;
  n = system.numEntries();
  for (std::int32_t i = 0; i < n; ++i) {
    ZipEntry* e = system.getEntryAt(i);
    if (!e || e->isNullEntry() || e->isSkipped()) continue;
    f.read(*e);
    if (!matcher.matches(f.name)) continue;
    if (!e->inflateEntry(dir, ignoreZipDirs, system.dropReadOnlyOnExtract, &dirs, count, monitor, log, verbose)) {
      ok = false;
    } else if (ProgressEventSink* sink = liveSink(monitor)) {
      bool abort = false;
      sink->fileUnzipped(f.name.getString(), f.compressed, f.size, f.isDir, &abort);
      if (abort) break;
      monitor->progressInfo("fileUnzipped", f.name.getString());
    }
    IoParams params(monitor);
    if (params.checkAbort(&log)) break;
  }
  if (!dirs.applyTimes(log)) log.logError("Failed to set the times of extracted directories.");
  if (monitor && !monitor->isAborted(&log)) monitor->consumeRemaining(&log);
  return ok;
}

bool ZipImpl::unzipCommon(const char* method, MultiString& dir, MultiString* pattern, bool onlyNewer,
                          bool ignoreZipDirs, ProgressEventSink* sink, std::int32_t& count) {
  LogContextGuard context(*this, method);
  LogSink& log = getLog();
  MultiString baseDir;
  {
    CharBuilder text(dir.getUtf8());
    text.trim();
    if (text.getSize() == 0) text.append(".");
    baseDir.setUtf8Sb(text);
  }
  count = 0;
  log.logDataInt("oemCodePage", m_zipSystem->oemCodePage);
  log.logDataMs("unzipDir", dir);
  if (pattern) log.logDataMs("matchPattern", *pattern);
  log.logDataInt("onlyNewer", onlyNewer ? 1 : 0);
  log.logDataInt("ignoreZipDirs", ignoreZipDirs ? 1 : 0);
  ProgressMonitorPtr monitor(sink, static_cast<std::uint32_t>(getHeartbeatMs()),
                             static_cast<std::uint32_t>(getPercentDoneScale()), 0);
  const bool ok = unzipFromBaseDir(baseDir, ignoreZipDirs, pattern, onlyNewer, monitor.get(), count, log);
  log.logDataInt("numUnzipped", count);
  if (!ok) log.logError("Not all files extracted successfully.");
  logSuccess(ok);
  return ok;
}

namespace {

// The steps every unzip method shares: the lock held for the whole call
// and unzipBegin / unzipEnd around the work (which clears the log).
template <class Work>
bool unzipWrapped(ZipImpl& impl, ProgressEventSink* sink, Work work) {
  LockGuard lock(&impl);
  fireBegin(sink);
  const bool ok = work();
  fireEnd(sink);
  return ok;
}

}  // namespace

std::int32_t ZipImpl::Unzip(MultiString& dir, ProgressEventSink* sink) {
  std::int32_t count = 0;
  const bool ok = unzipWrapped(*this, sink, [&] { return unzipCommon("Unzip", dir, nullptr, false, false, sink, count); });
  return ok ? count : -1;
}

std::int32_t ZipImpl::UnzipInto(MultiString& dir, ProgressEventSink* sink) {
  std::int32_t count = 0;
  const bool ok =
      unzipWrapped(*this, sink, [&] { return unzipCommon("UnzipInto", dir, nullptr, false, true, sink, count); });
  return ok ? count : -1;
}

std::int32_t ZipImpl::UnzipNewer(MultiString& dir, ProgressEventSink* sink) {
  std::int32_t count = 0;
  const bool ok =
      unzipWrapped(*this, sink, [&] { return unzipCommon("UnzipNewer", dir, nullptr, true, false, sink, count); });
  return ok ? count : -1;
}

std::int32_t ZipImpl::UnzipMatching(MultiString& dir, MultiString& pattern, bool, ProgressEventSink* sink) {
  std::int32_t count = 0;
  const bool ok = unzipWrapped(
      *this, sink, [&] { return unzipCommon("UnzipMatching", dir, &pattern, false, false, sink, count); });
  return ok ? count : -1;
}

std::int32_t ZipImpl::UnzipMatchingInto(MultiString& dir, MultiString& pattern, bool, ProgressEventSink* sink) {
  std::int32_t count = 0;
  const bool ok = unzipWrapped(
      *this, sink, [&] { return unzipCommon("UnzipMatchingInto", dir, &pattern, false, true, sink, count); });
  return ok ? count : -1;
}

bool ZipImpl::Extract(MultiString& dir, ProgressEventSink* sink) {
  std::int32_t count = 0;
  return unzipWrapped(*this, sink, [&] { return unzipCommon("Extract", dir, nullptr, false, false, sink, count); });
}

bool ZipImpl::ExtractInto(MultiString& dir, ProgressEventSink* sink) {
  std::int32_t count = 0;
  return unzipWrapped(*this, sink,
                      [&] { return unzipCommon("ExtractInto", dir, nullptr, false, true, sink, count); });
}

bool ZipImpl::ExtractNewer(MultiString& dir, ProgressEventSink* sink) {
  std::int32_t count = 0;
  return unzipWrapped(*this, sink,
                      [&] { return unzipCommon("ExtractNewer", dir, nullptr, true, false, sink, count); });
}

bool ZipImpl::ExtractMatching(MultiString& dir, MultiString& pattern, ProgressEventSink* sink) {
  std::int32_t count = 0;
  return unzipWrapped(*this, sink,
                      [&] { return unzipCommon("ExtractMatching", dir, &pattern, false, false, sink, count); });
}

bool ZipImpl::ExtractMatchingInto(MultiString& dir, MultiString& pattern, ProgressEventSink* sink) {
  std::int32_t count = 0;
  return unzipWrapped(*this, sink,
                      [&] { return unzipCommon("ExtractMatchingInto", dir, &pattern, false, true, sink, count); });
}

bool ZipImpl::ExtractOne(ZipEntryImpl* entry, MultiString& dir, ProgressEventSink* sink) {
  LockGuard lock(this);
  LogContextGuard context(*this, "ExtractOne");
  LogSink& log = getLog();
  ZipEntry* e = ImplBase::hasValidTag(entry) ? entry->getEntry() : nullptr;
  if (!e) {
    log.logError("The entry object names no entry.");
    logSuccess(false);
    return false;
  }
  ProgressMonitorPtr monitor(sink, static_cast<std::uint32_t>(getHeartbeatMs()),
                             static_cast<std::uint32_t>(getPercentDoneScale()),
                             static_cast<std::int64_t>(e->getUncompressedSize64()));
  const bool ok = entry->inflateToBaseDir(false, dir, monitor.get(), log);
  logSuccess(ok);
  return ok;
}
