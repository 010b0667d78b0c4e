// Opening and closing the archive, finding its entries, deleting one,
// listing the archive as XML, and asking whether another archive is
// encrypted.
#include <string>
#include <string_view>
#include <vector>

#include "toolkit/core/char_builder.h"
#include "toolkit/core/critical_section.h"
#include "toolkit/core/cstring_utils.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/io/progress_monitor.h"
#include "toolkit/xml/xml_tree.h"
#include "toolkit/zip/zip_entry.h"
#include "toolkit/zip/zip_entry_impl.h"
#include "toolkit/zip/zip_impl.h"
#include "toolkit/zip/zip_system.h"

namespace {

// '\' read as '/', trailing '/' dropped.
void normaliseName(CharBuilder& name) {
  name.replaceChar('\\', '/');
  while (name.lastChar() == '/') name.shorten(1);
}

// A new entry object for the first entry whose name passes match (given
// the entry's name with '\' read as '/'); null for none.
template <class Match>
ZipEntryImpl* firstEntryWhere(ZipSystem* system, Match&& match) {
  const std::int32_t n = system ? system->numEntries() : 0;
  for (std::int32_t i = 0; i < n; ++i) {
    ZipEntry* entry = system->getEntryAt(i);
    if (!entry || entry->isNullEntry()) continue;
    CharBuilder name;
    entry->getFileName(name);
    name.replaceChar('\\', '/');
    if (match(name)) return ZipEntryImpl::createFor(system, entry->entryId, i);
  }
  return nullptr;
}

// A name's parts between '/' separators; a '/' inside double quotes does
// not separate, and empty parts remain.
std::vector<std::string> nameParts(const char* name) {
  std::vector<std::string> parts(1);
  bool quoted = false;
  for (const char* c = name; *c; ++c) {
    if (*c == '"') quoted = !quoted;
    if (*c == '/' && !quoted)
      parts.emplace_back();
    else
      parts.back() += *c;
  }
  return parts;
}

}  // namespace

bool ZipImpl::OpenZip(MultiString& path, ProgressEventSink* sink) {
  LockGuard lock(this);
  LogContextGuard context(*this, "OpenZip");
  const std::string_view name = path.getUtf8();
  if (name.size() >= 3 && name.substr(name.size() - 3) == ".gz")
    getLog().logError(
        "Warning: The .gz file extension indicates a GZip file format.  This is not the same format as a .zip "
        "archive.  Gzip compressed files should be decompressed using Vexmoor.Gzip (or VxGzip)");
  ProgressMonitorPtr monitor(sink, static_cast<std::uint32_t>(getHeartbeatMs()),
                             static_cast<std::uint32_t>(getPercentDoneScale()), 0);
  const bool ok = openZip(path, false, monitor.get(), getLog());
  if (ok) openedPath.copyFrom(path);
  logSuccess(ok);
  return ok;
}

void ZipImpl::CloseZip() {
  LockGuard lock(this);
  LogContextGuard context(*this, "CloseZip");
  clearArchive(getLog());
}

ZipEntryImpl* ZipImpl::GetEntryByIndex(std::int32_t index) {
  LockGuard lock(this);
  LogContextGuard context(*this, "GetEntryByIndex");
  LogSink& log = getLog();
  const std::int32_t n = m_zipSystem ? m_zipSystem->numEntries() : 0;
  if (index < 0 || index >= n) {
    log.logError("Index out of range");
    log.logDataInt("index", index);
    log.logDataInt("numEntries", n);
    return nullptr;
  }
  ZipEntry* entry = m_zipSystem->getEntryAt(index);
  if (!entry) {
    log.logError("NULL entry returned.");
    return nullptr;
  }
  log.logDataInt("entryType", entry->kind);
  log.logDataUint("entryId", entry->entryId);
  return ZipEntryImpl::createFor(m_zipSystem, entry->entryId, index);
}

ZipEntryImpl* ZipImpl::GetEntryByName(MultiString& name) {
  LockGuard lock(this);
  LogContextGuard context(*this, "GetEntryByName");
  LogSink& log = getLog();
  if (name.isEmpty()) {
    log.logError("null parameter");
    return nullptr;
  }
  CharBuilder wanted;
  wanted.setString(name.getUtf8());
  normaliseName(wanted);
  const bool caseSensitive = getCaseSensitive();
  log.logDataSb("entryToFind", wanted);
  log.logDataInt("caseSensitive", caseSensitive ? 1 : 0);
  const bool verbose = getVerboseLogging();
  ZipEntryImpl* found = firstEntryWhere(m_zipSystem, [&](CharBuilder& entryName) {
    normaliseName(entryName);
    if (verbose) log.logDataSb("checking", entryName);
    return caseSensitive ? entryName.equals(wanted.getString()) : entryName.equalsNoCase(wanted.getString());
  });
  if (found) {
    log.logInfo("Found entry and returning ZipEntry object...");
  } else {
    log.logDataMs("filename", name);
    log.logError("File not found in zip archive");
  }
  return found;
}

ZipEntryImpl* ZipImpl::GetEntryByID(std::int32_t id) {
  LockGuard lock(this);
  LogContextGuard context(*this, "GetEntryByID");
  std::int32_t hint = 0;
  ZipEntry* entry = m_zipSystem ? m_zipSystem->findEntryById(static_cast<std::uint32_t>(id), hint) : nullptr;
  return entry ? ZipEntryImpl::createFor(m_zipSystem, entry->entryId, hint) : nullptr;
}

ZipEntryImpl* ZipImpl::FirstEntry() {
  LockGuard lock(this);
  LogContextGuard context(*this, "FirstEntry");
  ZipEntry* entry = m_zipSystem && m_zipSystem->numEntries() > 0 ? m_zipSystem->getEntryAt(0) : nullptr;
  return entry ? ZipEntryImpl::createFor(m_zipSystem, entry->entryId, 0) : nullptr;
}

ZipEntryImpl* ZipImpl::FirstMatchingEntry(MultiString& pattern) {
  LockGuard lock(this);
  LogContextGuard context(*this, "FirstMatchingEntry");
  LogSink& log = getLog();
  if (pattern.isEmpty()) {
    log.logError("null parameter");
    return nullptr;
  }
  CharBuilder wanted;
  wanted.setString(pattern.getUtf8());
  wanted.replaceChar('\\', '/');
  log.logDataSb("pattern", wanted);
  // Case is ignored here, whatever CaseSensitive says.
  ZipEntryImpl* found = firstEntryWhere(m_zipSystem, [&](CharBuilder& entryName) {
    if (!wildcardMatch(entryName.getString(), wanted.getString(), false)) return false;
    log.logDataSb("match", entryName);
    return true;
  });
  if (!found) {
    log.logDataSb("pattern", wanted);
    log.logError("Matching file not found in zip archive.");
  }
  return found;
}

bool ZipImpl::DeleteEntry(ZipEntryImpl* entry) {
  if (!ImplBase::hasValidTag(entry)) return false;
  LockGuard lock(this);
  LogContextGuard context(*this, "DeleteEntry");
  const std::uint32_t id = entry->getEntryId();
  getLog().logDataUint("entryId", id);
  std::int32_t hint = 0;
  const bool deleted = m_zipSystem && m_zipSystem->deleteEntry(id, hint);
  getLog().logInfo(deleted ? "Deleted entry." : "Nothing deleted.");
  return deleted;
}

bool ZipImpl::GetDirectoryAsXML(MultiString& out) {
  LockGuard lock(this);
  LogContextGuard context(*this, "GetDirectoryAsXML");
  out.clear();
  XmlTreeNode* root = XmlTreeNode::createRoot("zip_contents");
  if (!root) return false;
  const std::int32_t n = m_zipSystem ? m_zipSystem->numEntries() : 0;
  for (std::int32_t i = 0; i < n; ++i) {
    ZipEntry* entry = m_zipSystem->getEntryAt(i);
    if (!entry || entry->isNullEntry()) continue;
    CharBuilder name;
    entry->getFileName(name);
    name.replaceChar('\\', '/');
    if (name.lastChar() == '/') name.shorten(1);
    if (name.getSize() == 0) continue;
    const std::vector<std::string> parts = nameParts(name.getString());
    const std::size_t levels = entry->isDirectory() ? parts.size() : parts.size() - 1;
    XmlTreeNode* at = root;
    for (std::size_t p = 0; p < levels && at; ++p) at = at->getOrAddChild("dir", "name", parts[p].c_str());
    if (at && levels < parts.size()) at->insertChildSorted("file", parts.back().c_str());
  }
  root->setEncoding("utf-8");  // also writes version "1.0"
  CharBuilder text;
  root->emitXml(false, text, 0, 0, false);
  delete root->treeInfo();
  out.setUtf8Sb(text);
  return true;
}

// Another zip object opens the archive, so this one's is not touched.
bool ZipImpl::IsPasswordProtected(MultiString& zipPath) {
  LockGuard lock(this);
  LogContextGuard context(*this, "IsPasswordProtected");
  LogSink& log = getLog();
  ZipImpl* other = ZipImpl::create();
  if (!other) return false;
  bool protectedFirst = false;
  if (other->openZip(zipPath, false, nullptr, log)) {
    ZipSystem* system = other->zipSystem();
    const std::int32_t n = system ? system->numEntries() : 0;
    for (std::int32_t i = 0; i < n; ++i) {
      ZipEntry* entry = system->getEntryAt(i);
      if (!entry || entry->isNullEntry() || entry->isDirectory()) continue;
      protectedFirst = entry->isPasswordProtected(log);
      break;
    }
    log.logDataInt("passwordProtected", protectedFirst ? 1 : 0);
  }
  ImplBase::releaseChecked(other);
  return protectedFirst;
}
