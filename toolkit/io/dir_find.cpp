#include "toolkit/io/dir_find.h"

#include <cstring>

#include "platform/kernel32/last_error.h"
#include "toolkit/core/cstring_utils.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/io/file_sys.h"
#include "toolkit/io/file_time.h"

namespace {

// A search text that is a bare pattern: 7-bit, with a '*', and without a
// folder, drive or '?'.
bool isBarePattern(const char* utf8) {
  if (!isAscii7(utf8) || !std::strchr(utf8, '*')) return false;
  return !std::strpbrk(utf8, "/?\\:");
}

}  // namespace

DirFind::DirFind() = default;

DirFind::~DirFind() { close(); }

void DirFind::close() {
  if (m_findHandle != INVALID_HANDLE_VALUE) FindClose(m_findHandle);
  m_findHandle = INVALID_HANDLE_VALUE;
  m_hasEntry = false;
}

bool DirFind::findFirst(MultiString& search, LogSink& log) {
  close();
  m_verifyPattern.clear();
  if (!skipVerify && isBarePattern(search.getUtf8())) {
    m_verifyPattern.setString(search.getUtf8());
    m_verifyPattern.toLowerCase();
  }
  if (log.verbose()) log.logDataBracketed("ffWin32OpenDir_fileSpec", search.getUtf8());
  MultiString longForm;
  buildLongPath_xFilePath(search, longForm, nullptr);
  m_findHandle = FindFirstFileW(longForm.getWide(), &m_findData);
  m_lastError = GetLastError();
  if (m_findHandle == INVALID_HANDLE_VALUE) {
    log.logWindowsError(m_lastError);
    log.logDataBracketed("ffWin32OpenDir_longPath", longForm.getUtf8());
    return false;
  }
  m_hasEntry = true;
  return true;
}

bool DirFind::findNext(bool& matched, LogSink& log) {
  matched = true;
  if (m_findHandle == INVALID_HANDLE_VALUE) {
    log.logError("Directory handle not yet open.");
    return false;
  }
  m_hasEntry = FindNextFileW(m_findHandle, &m_findData) != FALSE;
  if (!m_hasEntry) return false;
  if (m_verifyPattern.getSize() != 0 && !skipVerify) {
    MultiString name;
    getName(name);
    CharBuilder lower(name.getUtf8());
    lower.toLowerCase();
    if (!wildcardMatch(lower.getString(), m_verifyPattern.getString(), true)) {
      matched = false;
      if (log.verbose()) {
        log.logInfo("Not a match.");
        log.logDataSb("matchString", lower);
        log.logDataSb("verifyPattern", m_verifyPattern);
      }
    }
  }
  return true;
}

void DirFind::holdEntry(const WIN32_FIND_DATAW& data) {
  close();
  m_findData = data;
  m_hasEntry = true;
}

void DirFind::getName(MultiString& out) const {
  if (m_hasEntry)
    out.setUtf16(m_findData.cFileName);
  else
    out.clear();
}

DWORD DirFind::getAttributes() const { return m_hasEntry ? m_findData.dwFileAttributes : 0; }

std::int64_t DirFind::getSize() const {
  if (!m_hasEntry) return 0;
  return static_cast<std::int64_t>((static_cast<std::uint64_t>(m_findData.nFileSizeHigh) << 32) |
                                   m_findData.nFileSizeLow);
}

void DirFind::getCreateTime(FileTime64& out) const {
  if (m_hasEntry) out.setFromFiletime(m_findData.ftCreationTime);
}

void DirFind::getLastWriteTime(FileTime64& out) const {
  if (m_hasEntry) out.setFromFiletime(m_findData.ftLastWriteTime);
}

bool DirListing::listDir(MultiString& dir, LogSink& log) {
  MultiString search;
  search.copyFrom(dir);
  if (!search.endsWith("\\") && !search.endsWith("/")) search.appendUtf8("\\");
  search.appendUtf8("*.*");
  return findFirst(search, log);
}
