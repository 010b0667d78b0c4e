// ByteBuffer: loading and saving files, whole, in part, or with a length-
// prefixed header. Files go through the platform's Win32 file calls, as the
// toolkit does on Windows.
#include <cstring>
#include <string>

#include "platform/kernel32/paths.h"
#include "platform/kernel32/win_files.h"
#include "platform/kernel32/win_text.h"
#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/heap_block.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/core/multi_string.h"

namespace {

// A null log discards, as a NullLog would.
void logError(LogSink* log, const char* text) {
  if (log) log->logError(text);
}
void logData(LogSink* log, const char* name, const char* value) {
  if (log) log->logData(name, value);
}
void logDataInt(LogSink* log, const char* name, std::int64_t value) {
  if (log) log->logDataInt64(name, value);
}

// Owns one Win32 file handle from constructor to destructor. The constructor cannot return a
// failure, so callers test isOpen before any other call. Copying is deleted because two copies
// would close the same handle twice.
class FileHandle {
 public:
  FileHandle(const char* utf8Path, bool write) {
    std::u16string path = win::Utf8ToUtf16(utf8Path ? utf8Path : "");
    // Writing opens with no sharing and CREATE_ALWAYS, which empties an existing file at once.
    // Reading lets other processes read and write the file meanwhile, so a size taken earlier may
    // not match the bytes that arrive; the loaders compare the two counts.
    m_h = CreateFileW(path.c_str(), write ? GENERIC_WRITE : GENERIC_READ,
                      write ? 0 : FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, write ? CREATE_ALWAYS : OPEN_EXISTING,
                      FILE_ATTRIBUTE_NORMAL, nullptr);
  }
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  ~FileHandle() {
    if (isOpen()) CloseHandle(m_h);
  }
  // CreateFileW reports failure as INVALID_HANDLE_VALUE, not as null, so a null test alone would
  // miss it.
  bool isOpen() const { return m_h != INVALID_HANDLE_VALUE && m_h != nullptr; }
  bool size(std::int64_t* out) const {
    LARGE_INTEGER li{};
    if (!GetFileSizeEx(m_h, &li)) return false;
    *out = li.QuadPart;
    return true;
  }
  bool seek(std::int64_t offset) const {
    LARGE_INTEGER li{};
    li.QuadPart = offset;
    return SetFilePointerEx(m_h, li, nullptr, FILE_BEGIN) != 0;
  }
  // Reads until n bytes arrived or the file ends; false on a read error.
  bool read(std::uint8_t* p, std::uint32_t n, std::uint32_t* got) const {
    *got = 0;
    while (*got < n) {
      DWORD chunk = 0;
      if (!ReadFile(m_h, p + *got, n - *got, &chunk, nullptr)) return false;
      // A successful ReadFile of zero bytes means end of file. The result is then still true with
      // *got below n, so callers must check the count as well.
      if (chunk == 0) break;
      *got += chunk;
    }
    return true;
  }
  bool write(const std::uint8_t* p, std::uint32_t n) const {
    std::uint32_t done = 0;
    while (done < n) {
      DWORD chunk = 0;
      // A write that succeeds with zero bytes counts as failure; otherwise the loop would never
      // end.
      if (!WriteFile(m_h, p + done, n - done, &chunk, nullptr) || chunk == 0) return false;
      done += chunk;
    }
    return true;
  }

 private:
  HANDLE m_h = INVALID_HANDLE_VALUE;
};

std::string currentDirectoryUtf8() {
  WCHAR buf[MAX_PATH * 4];
  DWORD n = GetCurrentDirectoryW(DWORD(sizeof buf / sizeof buf[0]), buf);
  // When the buffer is too small, GetCurrentDirectoryW returns the size it needs and not a length,
  // so such an n must not be used as the length of buf.
  if (n == 0 || n >= sizeof buf / sizeof buf[0]) return std::string();
  return win::Utf16ToUtf8(std::u16string_view(buf, n));
}

}  // namespace

bool ByteBuffer::loadFile(const char* path, LogSink* log) {
  if (!live()) return false;
  MultiString p;
  // A null path becomes an empty one, so it fails at the open in loadFileX and is logged there.
  if (!p.setUtf8(path ? path : "")) return false;
  return loadFileX(p, log);
}

bool ByteBuffer::loadFileX(MultiString& path, LogSink* log) {
  LogContextGuard context(log, "loadFileX");
  if (!live()) return false;
  // Comes before the open, so a load that fails later does not bring the former content back.
  releaseOwned();
  const char* utf8 = path.getUtf8();
  FileHandle f(utf8, false);
  if (!f.isOpen()) {
    logError(log, "Failed to open for read.");
    return false;
  }
  std::int64_t fileSize = 0;
  if (!f.size(&fileSize)) {
    logError(log, "Failed to get file size.");
    return false;
  }
  if (fileSize == 0) return true;
  // The 32 bytes of slack must fit the 32-bit capacity too.
  if (fileSize < 0 || std::uint64_t(fileSize) > 0xFFFFFFFFull - 32) {
    logError(log, "Out of memory for data buffer");
    logDataInt(log, "fileSize", fileSize);
    return false;
  }
  // n is at most 4294967263 here, so n + 32 reaches 4294967295 at most and does not wrap.
  std::uint32_t n = std::uint32_t(fileSize);
  std::uint8_t* block = static_cast<std::uint8_t*>(heapBlockAlloc(std::size_t(n) + 32));
  if (!block) {
    logError(log, "Out of memory");
    logDataInt(log, "fileSize", fileSize);
    return false;
  }
  std::memset(block, 0, std::size_t(n) + 32);
  // The members take the block before the read, so the failure paths below need no free: they cut
  // m_size to the bytes that arrived and keep that part.
  m_data = block;
  m_capacity = n + 32;
  m_size = n;
  std::uint32_t got = 0;
  if (!f.read(block, n, &got)) {
    logData(log, "path", utf8);
    logData(log, "current_dir", currentDirectoryUtf8().c_str());
    m_size = got;
    return false;
  }
  if (got != n) {
    logDataInt(log, "fileSize", fileSize);
    logDataInt(log, "numBytesRead", got);
    logError(log, "Failed to read the entire file (2)");
    m_size = got;
    return false;
  }
  return true;
}

// All or nothing, unlike loadFileX: the block reaches the members only after a full read, and it
// has no slack.
bool ByteBuffer::loadFileChunk(const char* path, std::int64_t offset, std::uint32_t n, LogSink* log) {
  LogContextGuard context(log, "loadFileChunk");
  // Bad arguments are turned away before the release, so the buffer keeps its content in that
  // case.
  if (!live() || !path || offset < 0 || n == 0) return false;
  releaseOwned();
  FileHandle f(path, false);
  std::int64_t fileSize = 0;
  if (!f.isOpen() || !f.size(&fileSize)) return false;
  // An offset at or past the end fails, which also leaves at least one byte to read.
  if (offset >= fileSize) return false;
  std::uint64_t rest = std::uint64_t(fileSize - offset);
  // Compared in 64 bits and narrowed only when rest is below n. With 100 bytes in the file, offset
  // 90 and n 50, want is 10.
  std::uint32_t want = rest < n ? std::uint32_t(rest) : n;
  std::uint8_t* block = static_cast<std::uint8_t*>(heapBlockAlloc(want));
  if (!block) return false;
  std::uint32_t got = 0;
  if ((offset != 0 && !f.seek(offset)) || !f.read(block, want, &got) || got != want) {
    // The block does not belong to the buffer yet, so the secure wipe has to be done here by hand.
    if (m_secure) secureZero(block, want);
    heapBlockFree(block);
    return false;
  }
  m_data = block;
  m_size = m_capacity = want;
  return true;
}

namespace {

// Steps shared by the two header readers: opens the file, reads and checks
// the length field and the header bytes. Returns 1 with the header read,
// 0 for a file too small to hold a length (success with nothing read), -1 on
// failure.
int readHeader(const char* path, FileHandle& f, std::uint32_t maxHeader, LogSink* log, const char* pathName,
               const char* noMemory, ByteBuffer& header, std::uint32_t* fileSize, std::uint32_t* headerLength) {
  if (!f.isOpen()) return -1;
  std::int64_t size64 = 0;
  if (!f.size(&size64) || size64 < 0 || size64 > 0xFFFFFFFFll) return -1;
  *fileSize = std::uint32_t(size64);
  if (*fileSize < 4) {
    logError(log, "File is empty or too small");
    return 0;
  }
  std::uint8_t field[4];
  std::uint32_t got = 0;
  if (!f.read(field, 4, &got) || got != 4) {
    logData(log, pathName, path);
    return -1;
  }
  // Bytes 10 00 00 00 in hex give L = 16: 12 header bytes follow the field, and the body starts at
  // file offset 16.
  std::uint32_t L = std::uint32_t(field[0]) | std::uint32_t(field[1]) << 8 | std::uint32_t(field[2]) << 16 |
                    std::uint32_t(field[3]) << 24;
  // L counts its own four bytes, so 4 would mean an empty header, which is refused. maxHeader
  // limits L with those four bytes included, and so the allocation below.
  if (L <= 4 || L > maxHeader) {
    logError(log, "Invalid header size");
    logData(log, pathName, path);
    return -1;
  }
  std::uint32_t n = L - 4;
  std::uint8_t* block = static_cast<std::uint8_t*>(heapBlockAlloc(n));
  if (!block) {
    logError(log, noMemory);
    return -1;
  }
  bool ok = f.read(block, n, &got);
  // An L that runs past the end of the file is caught here as a short read.
  if (!ok || got != n) {
    if (ok) logError(log, "Failed to read the entire header");
    logData(log, pathName, path);
    heapBlockFree(block);
    return -1;
  }
  // The target is cleared only once the whole header has arrived; earlier failures, and the
  // too-small case, do not touch it here.
  header.clear();
  ok = header.append(block, n);
  heapBlockFree(block);
  if (!ok) return -1;
  *headerLength = L;
  return 1;
}

}  // namespace

bool ByteBuffer::loadFileWithHeader(const char* path, ByteBuffer& header, std::uint32_t maxHeader, LogSink* log) {
  if (!live()) return false;
  releaseOwned();
  FileHandle f(path, false);
  std::uint32_t fileSize = 0, L = 0;
  int r = readHeader(path, f, maxHeader, log, "path", "Out of memory for header.", header, &fileSize, &L);
  // A file under four bytes counts as success, with no body loaded and the caller's header left as
  // it was.
  if (r <= 0) return r == 0;
  // readHeader has consumed exactly L bytes, so the file position is already at the body and no
  // seek is needed. A 100-byte file with L = 16 has 84 body bytes.
  std::uint32_t body = fileSize - L;
  std::uint8_t* block = static_cast<std::uint8_t*>(heapBlockAlloc(std::size_t(body) + 4));
  if (!block) {
    logError(log, "Out of memory reading file after header");
    return false;
  }
  std::memset(block, 0, std::size_t(body) + 4);
  m_data = block;
  m_capacity = body + 4;
  m_size = body;
  std::uint32_t got = 0;
  if (!f.read(block, body, &got)) {
    logData(log, "path", path);
    m_size = got;
    return false;
  }
  if (got != body) {
    logError(log, "Failed to read the entire file (1)");
    m_size = got;
    return false;
  }
  return true;
}

bool ByteBuffer::loadFileHeader(const char* path, std::uint32_t maxHeader, LogSink* log) {
  if (!live()) return false;
  releaseOwned();
  FileHandle f(path, false);
  std::uint32_t fileSize = 0, L = 0;
  // This buffer itself is the header target, so it ends up with the L - 4 header bytes without the
  // length field. Zero, the too-small file, counts as success.
  return readHeader(path, f, maxHeader, log, "filePath", "Out of memory loading header.", *this, &fileSize, &L) >= 0;
}

// The log is not used; failure shows only in the result. An existing file is emptied by the open,
// so a failed write can leave it partly written.
bool ByteBuffer::saveToFile(const char* path, LogSink*) const {
  if (!live() || !path) return false;
  FileHandle f(path, true);
  if (!f.isOpen()) return false;
  // An empty buffer leaves an empty file behind and succeeds without a write.
  return m_size == 0 || f.write(m_data, m_size);
}
