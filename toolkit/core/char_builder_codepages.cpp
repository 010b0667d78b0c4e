// CharBuilder code-page conversions, line ends, Windows error texts and
// files. Conversions go through the registered charset bridge.
#include <cstring>
#include <string>

#include "platform/kernel32/last_error.h"
#include "platform/kernel32/win_files.h"
#include "platform/kernel32/win_text.h"
#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/charset_bridge.h"
#include "toolkit/core/cstring_utils.h"
#include "toolkit/core/heap_block.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/core/platform_utils.h"

namespace {

bool inRange(std::uint32_t v, std::uint32_t lo, std::uint32_t hi) { return v >= lo && v <= hi; }

class File {
 public:
  File(const char* utf8Path, DWORD access, DWORD disposition) {
    std::u16string path = win::Utf8ToUtf16(utf8Path ? utf8Path : "");
    m_h = CreateFileW(path.c_str(), access, access == GENERIC_READ ? FILE_SHARE_READ | FILE_SHARE_WRITE : 0, nullptr,
                      disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  }
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File() {
    if (isOpen()) CloseHandle(m_h);
  }
  bool isOpen() const { return m_h != INVALID_HANDLE_VALUE && m_h != nullptr; }
  // -1 on failure.
  std::int64_t size() const {
    LARGE_INTEGER li{};
    if (!GetFileSizeEx(m_h, &li)) return -1;
    return li.QuadPart;
  }
  bool read(char* p, std::uint32_t n, std::uint32_t* got) const {
    *got = 0;
    while (*got < n) {
      DWORD chunk = 0;
      if (!ReadFile(m_h, p + *got, n - *got, &chunk, nullptr)) return false;
      if (chunk == 0) break;
      *got += chunk;
    }
    return true;
  }
  bool write(const char* p, std::uint32_t n) const {
    std::uint32_t done = 0;
    while (done < n) {
      DWORD chunk = 0;
      if (!WriteFile(m_h, p + done, n - done, &chunk, nullptr) || chunk == 0) return false;
      done += chunk;
    }
    return true;
  }
  bool seekEnd() const {
    LARGE_INTEGER zero{};
    return SetFilePointerEx(m_h, zero, nullptr, FILE_END) != 0;
  }

 private:
  HANDLE m_h = INVALID_HANDLE_VALUE;
};

void logError(LogSink* log, const char* text) {
  if (log) log->logError(text);
}
void logData(LogSink* log, const char* name, const char* value) {
  if (log) log->logData(name, value);
}
void logDataUint(LogSink* log, const char* name, std::uint32_t value) {
  if (log) log->logDataUint(name, value);
}

// The path as the log shows it: in the ANSI code page.
void logPath(LogSink* log, const char* name, const char* utf8Path) {
  if (!log) return;
  CharBuilder ansi(utf8Path);
  ansi.utf8ToAnsi();
  log->logData(name, ansi.getString());
}

bool writeBytes(const char* utf8Path, const char* bytes, std::uint32_t n, bool appendIt, LogSink* log) {
  File f(utf8Path, appendIt ? GENERIC_READ | GENERIC_WRITE : GENERIC_WRITE, appendIt ? OPEN_ALWAYS : CREATE_ALWAYS);
  if (!f.isOpen()) {
    logError(log, "Failed to open file for writing");
    logData(log, "path", utf8Path);
    return false;
  }
  if ((appendIt && !f.seekEnd()) || !f.write(bytes, n)) {
    logError(log, "Failed to write file");
    logData(log, "path", utf8Path);
    return false;
  }
  return true;
}

}  // namespace

// Code pages --------------------------------------------------------------

bool CharBuilder::convertCharset(std::uint32_t from, std::uint32_t to, LogSink* log) {
  checkMarker();
  if (m_length == 0 || from == 0 || to == 0 || from == to) return true;
  if (from == 20127 && (inRange(to, 1250, 1258) || inRange(to, 28591, 28605) || to == 65001)) return true;
  if (from == 437 && (to == 1252 || to == 28591 || to == 65001) && is7bit(0)) return true;
  ByteBuffer out;
  out.setSecure(m_secure);
  bool ok = convertCodePage(from, to, m_current, m_length, out, log);
  // Copied rather than taken over: a UTF-16 or UTF-32 text ends in zero
  // bytes, which handing the block over would drop.
  if (m_secure) wipeStorage();
  setLength(0);
  if (!expand(out.getSize())) return false;
  if (out.getSize()) std::memcpy(m_current, out.getData(), out.getSize());
  setLength(out.getSize());
  return ok;
}

bool CharBuilder::convertToAnsi(std::uint32_t from) { return convertCharset(from, ansiCodePage(), nullptr); }
bool CharBuilder::convertFromAnsi(std::uint32_t to) { return convertCharset(ansiCodePage(), to, nullptr); }
bool CharBuilder::convertToOem(std::uint32_t from) { return convertCharset(from, oemCodePage(), nullptr); }
bool CharBuilder::convertFromOem(std::uint32_t to) { return convertCharset(oemCodePage(), to, nullptr); }

bool CharBuilder::ansiToUtf8() {
  checkMarker();
  if (m_length == 0) return true;
  ByteBuffer out;
  out.setSecure(m_secure);
  out.ensureCapacity(m_length + 32);
  bool ok = convertCodePage(ansiCodePage(), CP_UTF8, m_current, m_length, out, nullptr);
  if (!out.appendByte(0)) return false;
  return takeBuffer(out) && ok;
}

bool CharBuilder::utf8ToAnsi() { return convertCharset(CP_UTF8, ansiCodePage(), nullptr); }

bool CharBuilder::ansiToUtf16(ByteBuffer& out) const {
  out.clear();
  return convertCodePage(ansiCodePage(), 1200, m_current, m_length, out, nullptr);
}

bool CharBuilder::utf8ToUtf16(ByteBuffer& out) const {
  out.clear();
  return convertCodePage(CP_UTF8, 1200, m_current, m_length, out, nullptr);
}

bool CharBuilder::appendUtf16(const char16_t* wide) {
  checkMarker();
  if (!wide) return true;
  std::uint32_t n = 0;
  while (wide[n]) ++n;
  if (n == 0) return true;
  ByteBuffer out;
  out.setSecure(m_secure);
  bool ok = convertCodePage(1200, CP_UTF8, wide, n * 2, out, nullptr);
  return appendBuffer(out) && ok;
}

// Line ends ---------------------------------------------------------------

std::uint32_t CharBuilder::toCrlf() {
  checkMarker();
  std::uint32_t changes = 0;
  for (std::uint32_t i = 0; i < m_length; ++i) {
    if (m_current[i] == '\r' && (i + 1 >= m_length || m_current[i + 1] != '\n')) ++changes;
    if (m_current[i] == '\n' && (i == 0 || m_current[i - 1] != '\r')) ++changes;
  }
  if (changes == 0) return 0;
  CharBuilder out;
  out.setSecure(m_secure);
  char stage[254];
  std::uint32_t staged = 0;
  bool ok = out.expand(m_length + changes);
  auto put = [&](char c) {
    if (staged == sizeof stage) {
      ok = ok && out.appendN(stage, staged);
      staged = 0;
    }
    stage[staged++] = c;
  };
  for (std::uint32_t i = 0; i < m_length; ++i) {
    char c = m_current[i];
    if (c == '\r') {
      put('\r');
      put('\n');
      if (i + 1 < m_length && m_current[i + 1] == '\n') ++i;
    } else if (c == '\n') {
      put('\r');
      put('\n');
    } else {
      put(c);
    }
  }
  ok = ok && out.appendN(stage, staged);
  if (m_secure) secureZero(stage, sizeof stage);
  if (!ok) return 0;
  takeFrom(out);
  return changes;
}

std::uint32_t CharBuilder::crlfToLf() { return replaceStrWithChar("\r\n", '\n'); }

bool CharBuilder::appendCrlf() { return appendTwoChars('\r', '\n'); }

// System texts ------------------------------------------------------------

void CharBuilder::appendWindowsError(std::uint32_t code) {
  checkMarker();
  const std::uint32_t kSize = 1024;
  char* block = static_cast<char*>(heapBlockAlloc(kSize));
  if (!block) return;
  block[0] = 'x';
  block[1] = 0;
  formatSystemMessage(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, block, kSize,
                      nullptr);
  block[kSize - 1] = 0;
  append(block);
  heapBlockFree(block);
  trim();
}

void CharBuilder::appendLastError() { appendWindowsError(GetLastError()); }

// Files -------------------------------------------------------------------

bool CharBuilder::loadFile(MultiString& path, LogSink* log) {
  checkMarker();
  const char* utf8Path = path.getUtf8();
  File f(utf8Path, GENERIC_READ, OPEN_EXISTING);
  if (!f.isOpen()) {
    logError(log, "Failed to open file for reading");
    logPath(log, "filename", utf8Path);
    return false;
  }
  const std::int64_t size64 = f.size();
  if (size64 == 0) return true;
  // A file of 4 GB or more has no 32-bit size; it is refused the same way.
  if (size64 < 0 || size64 >= 0xFFFFFFFFll) {
    logPath(log, "filename", utf8Path);
    logError(log, "Failed to get file size when loading string from file");
    return false;
  }
  const std::uint32_t size = std::uint32_t(size64);
  if (std::uint64_t(size) + 4 > 0xFFFFFFFFull - m_length || !expand(size + 4)) {
    logError(log, "Out of memory reading file into string m_buffer");
    logDataUint(log, "fileSize", size);
    return false;
  }
  const std::uint32_t start = m_length;
  std::uint32_t got = 0;
  if (!f.read(m_current + start, size, &got)) {
    m_current[start] = 0;
    logPath(log, "filename", utf8Path);
    logError(log, "Failed to read data from file");
    return false;
  }
  if (got != size) {
    m_current[start] = 0;
    logDataUint(log, "filesize", size);
    logDataUint(log, "bytes_received", got);
    logPath(log, "filename", utf8Path);
    logError(log, "Failed to read the entire file (3)");
    return false;
  }
  setLength(start + size);
  // The marks are looked for at the start of what was read, so that text
  // already in the builder is never taken for UTF-16.
  const unsigned char* p = reinterpret_cast<const unsigned char*>(m_current + start);
  if (size >= 2 && ((p[0] == 0xFF && p[1] == 0xFE) || (p[0] == 0xFE && p[1] == 0xFF))) {
    const UINT page = p[0] == 0xFF ? 1200 : 1201;
    ByteBuffer out;
    out.setSecure(m_secure);
    convertCodePage(page, CP_UTF8, p + 2, size - 2, out, nullptr);
    setLength(start);
    return appendBuffer(out);
  }
  if (size > 3 && p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF) {
    std::memmove(m_current + start, m_current + start + 3, size - 3);
    setLength(start + size - 3);
  }
  return true;
}

bool CharBuilder::loadFileAnsiPath(const char* ansiPath, LogSink* log) {
  MultiString path;
  path.setAnsi(ansiPath);
  return loadFile(path, log);
}

CharBuilder* CharBuilder::loadNewFromFile(MultiString& path, LogSink* log) {
  CharBuilder clean;
  const CharBuilder& utf8 = path.getUtf8Sb();
  clean.appendN(utf8.getString(), utf8.getSize() < 999 ? utf8.getSize() : 999);
  if (clean.beginsWithNoCase("file:///")) clean.removeRange(0, 8);
  clean.replaceChar('|', ':');
  File f(clean.getString(), GENERIC_READ, OPEN_EXISTING);
  if (!f.isOpen()) return nullptr;
  const std::int64_t size = f.size();
  if (size < 0 || std::uint64_t(size) + 200 > 0xFFFFFFFFull) {
    logError(log, "File too large to hold in memory");
    return nullptr;
  }
  CharBuilder* sb = createNew();
  if (!sb) {
    logError(log, "File too large to hold in memory.");
    return nullptr;
  }
  MultiString cleanPath;
  cleanPath.setUtf8(clean.getString());
  if (!sb->loadFile(cleanPath, log)) {
    deleteObject(sb);
    return nullptr;
  }
  return sb;
}

CharBuilder* CharBuilder::loadNewFromFileUtf8(const char* utf8Path, LogSink* log) {
  MultiString path;
  path.setUtf8(utf8Path);
  return loadNewFromFile(path, log);
}

bool CharBuilder::saveToFile(const char* utf8Path, LogSink* log) const {
  return writeBytes(utf8Path, m_current, m_length, false, log);
}

bool CharBuilder::appendToFile(const char* utf8Path, LogSink* log) const {
  return writeBytes(utf8Path, m_current, m_length, true, log);
}

bool CharBuilder::equalsFileContent(const char* utf8Path) const {
  File f(utf8Path, GENERIC_READ, OPEN_EXISTING);
  if (!f.isOpen() || f.size() != std::int64_t(m_length)) return false;
  CharBuilder loaded;
  MultiString path;
  path.setUtf8(utf8Path);
  return loaded.loadFile(path, nullptr) && loaded.equalsSb(*this);
}
