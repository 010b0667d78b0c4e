#include "app/local_zip_writer.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "app/crc32.h"
#include "app/own_deflate.h"
#include "platform/kernel32/last_error.h"
#include "platform/kernel32/win_files.h"
#include "platform/kernel32/win_text.h"
#include "platform/kernel32/win_time.h"

namespace {

constexpr std::uint32_t kLocalSignature = 0x04034B50u;
constexpr std::uint32_t kCentralSignature = 0x02014B50u;
constexpr std::uint32_t kEndSignature = 0x06054B50u;
constexpr std::uint16_t kVersionMadeBy = 0x0B17;
constexpr std::uint16_t kVersionNeeded = 20;
constexpr std::uint16_t kMethodStored = 0;
constexpr std::uint16_t kMethodDeflated = 8;
constexpr std::uint16_t kFlagSizesFollow = 8;  // bit 3; cleared before the final header
constexpr std::size_t kLocalHeaderSize = 30;
constexpr std::size_t kCentralHeaderSize = 46;
constexpr std::size_t kEndRecordSize = 22;
constexpr std::size_t kLocalExtraSize = 17;
constexpr std::size_t kCentralExtraSize = 9;
constexpr std::size_t kMaxNameBytes = 1023;
constexpr std::size_t kNameBufferBytes = 2046;
constexpr std::size_t kWorkBufferSize = 16384;
constexpr std::size_t kOutputPiece = 65536;
constexpr int kDeflateLevel = 8;
constexpr std::uint64_t kMaxZipSize = 0xFFFFFFFFull;

std::atomic<DWORD> g_lastResult{0};

std::atomic<const std::atomic<bool>*> g_stopFlag{nullptr};

std::function<void(LPCWSTR, std::uint64_t)>& SourceReadHook() {
  static std::function<void(LPCWSTR, std::uint64_t)> hook;
  return hook;
}

// The run-time library's time-zone setting: seconds to add to a local
// standard time to get UTC. Refreshed when an archive is created.
std::atomic<long> g_standardBiasSeconds{0};
std::atomic<bool> g_timeZoneRead{false};

void RefreshTimeZone() {
  TIME_ZONE_INFORMATION tzi{};
  DWORD rc = GetTimeZoneInformation(&tzi);
  long bias = 0;
  if (rc != TIME_ZONE_ID_INVALID) {
    bias = static_cast<long>(tzi.Bias) * 60;
    if (tzi.StandardDate.wMonth != 0) bias += static_cast<long>(tzi.StandardBias) * 60;
  }
  g_standardBiasSeconds = bias;
  g_timeZoneRead = true;
}

DWORD SetLastResult(DWORD code) {
  g_lastResult = code;
  return code;
}

// Days from 1970-01-01 to a civil date (proleptic Gregorian).
long long DaysFromCivil(int y, unsigned m, unsigned d) {
  y -= m <= 2 ? 1 : 0;
  const int era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return static_cast<long long>(era) * 146097 + static_cast<long long>(doe) - 719468;
}

// A local time as Unix seconds: the year is clamped to 1970..2037 (keeping
// the time of day) and the result read as local standard time.
std::int32_t UnixTimeFromLocal(long long localFileTime) {
  SYSTEMTIME st{};
  FILETIME ft = win::MakeFileTime(static_cast<ULONGLONG>(localFileTime < 0 ? 0 : localFileTime));
  if (!FileTimeToSystemTime(&ft, &st)) st = SYSTEMTIME{2038, 1, 0, 1, 0, 0, 0, 0};
  if (st.wYear < 1970) {
    st.wYear = 1970, st.wMonth = 1, st.wDay = 1;
  } else if (st.wYear > 2037) {
    st.wYear = 2037, st.wMonth = 12, st.wDay = 31;
  }
  if (!g_timeZoneRead) RefreshTimeZone();
  long long seconds = DaysFromCivil(st.wYear, st.wMonth, st.wDay) * 86400 + st.wHour * 3600LL + st.wMinute * 60LL +
                      st.wSecond + g_standardBiasSeconds.load();
  return static_cast<std::int32_t>(seconds);
}

// DOS date (high half) and time of a local time; times outside the DOS range
// become its first or last moment.
std::uint32_t DosDateTimeFromLocal(long long localFileTime) {
  WORD date = 0, time = 0;
  FILETIME ft = win::MakeFileTime(static_cast<ULONGLONG>(localFileTime < 0 ? 0 : localFileTime));
  if (!FileTimeToDosDateTime(&ft, &date, &time)) {
    SYSTEMTIME st{};
    bool late = FileTimeToSystemTime(&ft, &st) ? st.wYear > 2107 : localFileTime > 0;
    if (late) {
      date = static_cast<WORD>((127 << 9) | (12 << 5) | 31);
      time = static_cast<WORD>((23 << 11) | (59 << 5) | 29);
    } else {
      date = static_cast<WORD>((0 << 9) | (1 << 5) | 1);
      time = 0;
    }
  }
  return (static_cast<std::uint32_t>(date) << 16) | time;
}

void Put16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}

void Put32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; i++) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

}  // namespace

// One entry's headers, kept until the central directory is written.
struct LocalZipEntry {
  std::uint16_t versionMadeBy = kVersionMadeBy;
  std::uint16_t versionNeeded = kVersionNeeded;
  std::uint16_t flag = 0;
  std::uint16_t method = 0;
  std::uint32_t dosDateTime = 0;
  std::uint32_t crc = 0;
  std::uint32_t compressedSize = 0;
  std::uint32_t uncompressedSize = 0;
  std::uint16_t nameLength = 0;
  std::uint16_t localExtraLength = kLocalExtraSize;
  std::uint16_t centralExtraLength = kCentralExtraSize;
  std::uint16_t commentLength = 0;
  std::uint16_t diskNumber = 0;
  std::uint16_t internalAttributes = 0;
  std::uint16_t localFlag = 0;
  std::uint32_t externalAttributes = 0;
  std::uint32_t localHeaderOffset = 0;
  char name[kMaxNameBytes + 1] = {};
  std::array<std::uint8_t, kLocalExtraSize> localExtra{};
  std::array<std::uint8_t, kCentralExtraSize> centralExtra{};
};

struct LocalZipWriter {
  HANDLE output = INVALID_HANDLE_VALUE;
  std::uint32_t archiveStart = 0;
  DWORD outputError = 0;
  std::uint64_t bytesWritten = 0;  // checked against the 32-bit limit
  bool seekable = false;
  bool closed = false;
  std::vector<LocalZipEntry> entries;

  // The current source.
  std::uint32_t externalAttributes = 0;
  std::int32_t accessTime = 0;
  std::int32_t modificationTime = 0;
  std::int32_t creationTime = 0;
  std::uint32_t dosDateTime = 0;
  std::uint32_t declaredSize = 0;
  std::uint32_t bytesRead = 0;
  std::uint32_t crc = 0;
  HANDLE source = INVALID_HANDLE_VALUE;
  LPCWSTR sourcePath = nullptr;
  bool sourceAtEnd = false;
  // The source's first bytes, for the executable test.
  std::uint8_t head[4096] = {};
  std::size_t headSize = 0;
  // Size and last-write time when the source was opened.
  std::uint64_t openSize = 0;
  FILETIME openWritten{};
  std::uint64_t compressedSize = 0;
  bool readFailed = false;
  bool sourceTooLarge = false;
  bool stopped = false;  // the stop flag was set while the source was read

  std::uint8_t work[kWorkBufferSize] = {};

  // Where the archive goes, the name it is written under meanwhile, and the
  // first failure that keeps it from going there.
  std::u16string destination;
  std::u16string temporary;
  DWORD firstFailure = 0;

  // Output is gathered and written in pieces of kOutputPiece bytes (a small
  // archive goes out in two writes); `pendingAt` is the file offset of its
  // first byte.
  std::vector<std::uint8_t> pending;
  std::uint64_t pendingAt = 0;

  // Writes what is gathered. A failed or short write is recorded as the
  // output error, and later output is dropped.
  bool flushOutput() {
    if (pending.empty() || outputError != 0) {
      pending.clear();
      return outputError == 0;
    }
    DWORD written = 0;
    const bool ok = WriteFile(output, pending.data(), static_cast<DWORD>(pending.size()), &written, nullptr) &&
                    written == pending.size();
    if (!ok) outputError = kZipWriteFailed;
    pendingAt += written;
    pending.clear();
    return ok;
  }

  // Takes output; returns the count taken, 0 after an output error.
  DWORD writeOutput(const void* data, DWORD size) {
    if (output == INVALID_HANDLE_VALUE) {
      outputError = kZipNoOutput;
      return 0;
    }
    if (outputError != 0) return 0;
    if (size == 0) return 0;
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    pending.insert(pending.end(), bytes, bytes + size);
    if (pending.size() >= kOutputPiece && !flushOutput()) return 0;
    return size;
  }

  bool writeAll(const void* data, std::size_t size) {
    return size == 0 || writeOutput(data, static_cast<DWORD>(size)) == size;
  }

  // Writes `size` bytes at file offset `at`, which lies before the end of the
  // output: in the gathered output when they are still there, else in the
  // file, the file pointer then going back to the end.
  DWORD rewriteOutput(std::uint64_t at, const void* data, std::size_t size) {
    if (outputError != 0) return outputError;
    if (at >= pendingAt && at + size <= pendingAt + pending.size()) {
      std::memcpy(pending.data() + (at - pendingAt), data, size);
      return kZipOk;
    }
    if (!flushOutput()) return kZipWriteFailed;
    if (!SetFilePointerEx(output, LARGE_INTEGER{.QuadPart = static_cast<LONGLONG>(at)}, nullptr, FILE_BEGIN)) {
      return kZipSeekFailed;
    }
    DWORD written = 0;
    if (!WriteFile(output, data, static_cast<DWORD>(size), &written, nullptr) || written != size) {
      outputError = kZipWriteFailed;
      return kZipWriteFailed;
    }
    if (!SetFilePointerEx(output, LARGE_INTEGER{.QuadPart = static_cast<LONGLONG>(pendingAt)}, nullptr, FILE_BEGIN)) {
      return kZipSeekFailed;
    }
    return kZipOk;
  }

  // Reads from the source, counting the bytes and feeding the CRC. A read
  // failure (or a source that grows past 4 GiB) ends the data with -1 and
  // fails the entry; after an output error there is no point in reading on.
  int readSource(std::uint8_t* buffer, unsigned size) {
    if (outputError != 0 || sourceAtEnd) return 0;
    if (const std::atomic<bool>* stop = g_stopFlag.load(); stop != nullptr && stop->load()) {
      stopped = true;
      return -1;
    }
    DWORD got = 0;
    if (!ReadFile(source, buffer, size, &got, nullptr)) {
      readFailed = true;
      return -1;
    }
    if (got == 0) {
      sourceAtEnd = true;
      return 0;
    }
    if (headSize < sizeof head) {
      const std::size_t n = std::min<std::size_t>(got, sizeof head - headSize);
      std::memcpy(head + headSize, buffer, n);
      headSize += n;
    }
    if (static_cast<std::uint64_t>(bytesRead) + got > kMaxZipSize) {
      sourceTooLarge = true;
      return -1;
    }
    bytesRead += got;
    // All the size said: the end needs no further read (a source that grew
    // meanwhile shows as changed).
    if (bytesRead >= openSize) sourceAtEnd = true;
    crc = crc32Update(crc, got, buffer);
    if (const auto& hook = SourceReadHook()) hook(sourcePath, bytesRead);
    return static_cast<int>(got);
  }

  void closeSource() {
    if (source != INVALID_HANDLE_VALUE) CloseHandle(source);
    source = INVALID_HANDLE_VALUE;
  }

  bool readFileInfo(LPCWSTR sourcePath, DWORD* failure);
  // True when the open source's size and last-write time are still those
  // it was opened with.
  bool sourceUnchanged() {
    LARGE_INTEGER size{};
    FILETIME written{};
    return GetFileSizeEx(source, &size) && GetFileTime(source, nullptr, nullptr, &written) &&
           static_cast<std::uint64_t>(size.QuadPart) == openSize &&
           win::FileTimeValue(written) == win::FileTimeValue(openWritten);
  }
  DWORD addEntry(const std::string& name8, LPCWSTR sourcePath);
  DWORD writeLocalHeader(const LocalZipEntry& e);
  DWORD writeCentralDirectory();
};

namespace {

int ReadSourceForDeflate(void* param, std::uint8_t* buffer, unsigned size) {
  return static_cast<LocalZipWriter*>(param)->readSource(buffer, size);
}

void FlushForDeflate(void* param, const std::uint8_t* buffer, unsigned* count) {
  if (static_cast<LocalZipWriter*>(param)->writeOutput(buffer, *count) != 0) *count = 0;
}

// An executable image: longer than 40 bytes, "MZ" first, and at the offset
// found at 60 (which must leave 52 bytes before the end) a known signature.
// `head` holds the first bytes of the file; the signature is read from the
// file only when it lies beyond them.
bool IsExecutableImage(const std::uint8_t* head, std::size_t headSize, std::uint64_t size, HANDLE file) {
  if (size <= 40 || headSize < 64 || head[0] != 'M' || head[1] != 'Z') return false;
  std::uint32_t newHeader = std::uint32_t(head[60]) | std::uint32_t(head[61]) << 8 | std::uint32_t(head[62]) << 16 |
              std::uint32_t(head[63]) << 24;
  if (static_cast<std::uint64_t>(newHeader) + 52 >= size) return false;
  std::uint8_t sig[4] = {};
  if (static_cast<std::uint64_t>(newHeader) + 4 <= headSize) {
    std::memcpy(sig, head + newHeader, 4);
  } else {
    DWORD got = 0;
    if (!SetFilePointerEx(file, LARGE_INTEGER{.QuadPart = newHeader}, nullptr, FILE_BEGIN)) return false;
    if (!ReadFile(file, sig, 4, &got, nullptr) || got != 4) return false;
  }
  std::uint32_t value = std::uint32_t(sig[0]) | std::uint32_t(sig[1]) << 8 | std::uint32_t(sig[2]) << 16 |
                        std::uint32_t(sig[3]) << 24;
  return value == 0x00004550u || value == 0x454Eu || value == 0x454Cu || value == 0x5A4Du;
}

}  // namespace

bool isStoredExtension(const char* name) {
  static const char* const kStored[] = {".Z", ".zip", ".zoo", ".arc", ".lzh", ".arj", ".gz", ".tgz"};
  if (name == nullptr) return false;
  const char* dot = std::strrchr(name, '.');
  if (dot == nullptr) return false;
  for (const char* ext : kStored) {
    std::size_t n = std::strlen(ext);
    if (std::strlen(dot) != n) continue;
    bool same = true;
    for (std::size_t i = 0; i < n && same; i++) {
      char a = dot[i], b = ext[i];
      if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
      if (b >= 'A' && b <= 'Z') b = static_cast<char>(b - 'A' + 'a');
      same = a == b;
    }
    if (same) return true;
  }
  return false;
}

// Attributes, size and times of the just opened source (the executable
// test waits for its first bytes, which the data step reads).
bool LocalZipWriter::readFileInfo(LPCWSTR sourcePath, DWORD* failure) {
  *failure = kZipCannotOpen;
  // The open handle's, so a link gives its target's, as the data read is.
  (void)sourcePath;
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(source, &info)) return false;
  const DWORD attributes = info.dwFileAttributes;
  LARGE_INTEGER size{};
  size.QuadPart = static_cast<LONGLONG>((ULONGLONG(info.nFileSizeHigh) << 32) | info.nFileSizeLow);
  if (static_cast<std::uint64_t>(size.QuadPart) > kMaxZipSize) {
    *failure = kZipTooLarge;
    return false;
  }
  const FILETIME created = info.ftCreationTime, accessed = info.ftLastAccessTime, written = info.ftLastWriteTime;
  openSize = static_cast<std::uint64_t>(size.QuadPart);
  openWritten = written;

  // UTC to local by the offset in force now, not the one at the file's date.
  FILETIME utcNow{}, localNow{};
  GetSystemTimeAsFileTime(&utcNow);
  FileTimeToLocalFileTime(&utcNow, &localNow);
  const long long shift = static_cast<long long>(win::FileTimeValue(localNow)) -
                          static_cast<long long>(win::FileTimeValue(utcNow));
  auto local = [shift](const FILETIME& ft) { return static_cast<long long>(win::FileTimeValue(ft)) + shift; };
  creationTime = UnixTimeFromLocal(local(created));
  accessTime = UnixTimeFromLocal(local(accessed));
  modificationTime = UnixTimeFromLocal(local(written));
  dosDateTime = DosDateTimeFromLocal(local(written));

  declaredSize = static_cast<std::uint32_t>(size.QuadPart);
  const bool readOnly = (attributes & FILE_ATTRIBUTE_READONLY) != 0;
  externalAttributes = (attributes & 0x37u) | 0x80000000u | 0x01000000u;
  if (!readOnly) externalAttributes |= 0x00800000u;

  return true;
}

// The local header with its name and extra field.
std::vector<std::uint8_t> LocalHeaderBytes(const LocalZipEntry& e) {
  std::vector<std::uint8_t> bytes(kLocalHeaderSize + e.nameLength + e.localExtraLength);
  std::uint8_t* h = bytes.data();
  Put32(h + 0, kLocalSignature);
  Put16(h + 4, e.versionNeeded);
  Put16(h + 6, e.localFlag);
  Put16(h + 8, e.method);
  Put16(h + 10, static_cast<std::uint16_t>(e.dosDateTime & 0xFFFF));
  Put16(h + 12, static_cast<std::uint16_t>(e.dosDateTime >> 16));
  Put32(h + 14, e.crc);
  Put32(h + 18, e.compressedSize);
  Put32(h + 22, e.uncompressedSize);
  Put16(h + 26, e.nameLength);
  Put16(h + 28, e.localExtraLength);
  std::memcpy(h + kLocalHeaderSize, e.name, e.nameLength);
  std::memcpy(h + kLocalHeaderSize + e.nameLength, e.localExtra.data(), e.localExtraLength);
  return bytes;
}

DWORD LocalZipWriter::writeLocalHeader(const LocalZipEntry& e) {
  const std::vector<std::uint8_t> bytes = LocalHeaderBytes(e);
  return writeAll(bytes.data(), bytes.size()) ? kZipOk : kZipWriteFailed;
}

DWORD LocalZipWriter::addEntry(const std::string& name8, LPCWSTR sourcePath) {
  if (outputError != 0) return kZipOutputFailedEarlier;
  if (closed) return kZipAlreadyClosed;

  LocalZipEntry e;
  if (name8.empty() || name8.size() > kMaxNameBytes || name8.find('\0') != std::string::npos) return kZipBadArgument;
  std::memcpy(e.name, name8.data(), name8.size());
  for (std::size_t i = 0; i < name8.size(); i++) {
    if (e.name[i] == '\\') e.name[i] = '/';
  }
  e.nameLength = static_cast<std::uint16_t>(name8.size());
  e.method = isStoredExtension(e.name) ? kMethodStored : kMethodDeflated;

  source = CreateFileW(sourcePath, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (source == INVALID_HANDLE_VALUE) return kZipCannotOpen;
  this->sourcePath = sourcePath;
  DWORD infoFailure = 0;
  if (!readFileInfo(sourcePath, &infoFailure)) {
    closeSource();
    return infoFailure;
  }
  bytesRead = 0;
  sourceAtEnd = false;
  headSize = 0;
  crc = 0;
  compressedSize = 0;
  readFailed = false;
  sourceTooLarge = false;
  stopped = false;

  e.flag = kFlagSizesFollow;
  e.localFlag = kFlagSizesFollow;
  e.dosDateTime = dosDateTime;
  e.crc = 0;
  e.compressedSize = e.method == kMethodStored ? declaredSize : 0;
  e.uncompressedSize = declaredSize;
  e.externalAttributes = externalAttributes;
  if (archiveStart + bytesWritten > kMaxZipSize) {
    closeSource();
    return kZipTooLarge;
  }
  e.localHeaderOffset = static_cast<std::uint32_t>(archiveStart + bytesWritten);
  const std::uint8_t localExtra[kLocalExtraSize] = {0x55, 0x54, 13, 0, 7};
  std::memcpy(e.localExtra.data(), localExtra, 5);
  Put32(e.localExtra.data() + 5, static_cast<std::uint32_t>(modificationTime));
  Put32(e.localExtra.data() + 9, static_cast<std::uint32_t>(accessTime));
  Put32(e.localExtra.data() + 13, static_cast<std::uint32_t>(creationTime));
  // The central field keeps the flags of the local one, with the
  // modification time alone.
  const std::uint8_t centralExtra[5] = {0x55, 0x54, 5, 0, 7};
  std::memcpy(e.centralExtra.data(), centralExtra, 5);
  Put32(e.centralExtra.data() + 5, static_cast<std::uint32_t>(modificationTime));

  if (writeLocalHeader(e) != kZipOk) {
    closeSource();
    return kZipWriteFailed;
  }
  bytesWritten += kLocalHeaderSize + e.nameLength + e.localExtraLength;
  if (outputError != 0) {
    closeSource();
    return outputError;
  }

  DWORD dataResult = kZipOk;
  if (e.method == kMethodDeflated) {
    DeflateStatePtr state = createDeflateState(ReadSourceForDeflate, FlushForDeflate, this, kDeflateLevel);
    compressedSize = deflateStream(*state, work, kWorkBufferSize, &e.internalAttributes, &e.flag);
    if (deflateError(*state) != nullptr) dataResult = kZipCompressorError;
  } else {
    for (;;) {
      int n = readSource(work, kWorkBufferSize);
      if (n <= 0) break;
      DWORD written = writeOutput(work, static_cast<DWORD>(n));
      compressedSize += written;
      if (written != static_cast<DWORD>(n)) {
        dataResult = kZipShortStore;
        break;
      }
    }
  }

  const bool changed = dataResult == kZipOk && !readFailed && !sourceUnchanged();
  if (IsExecutableImage(head, headSize, openSize, source)) e.externalAttributes |= 0x00400000u;
  closeSource();
  bytesWritten += compressedSize;
  if (outputError != 0) return outputError;
  if (stopped) return kZipStopped;
  if (sourceTooLarge || compressedSize > kMaxZipSize || archiveStart + bytesWritten > kMaxZipSize) return kZipTooLarge;
  if (dataResult != kZipOk || readFailed) return kZipWriteFailed;
  if (changed) return kZipSourceChanged;

  e.crc = crc;
  e.compressedSize = static_cast<std::uint32_t>(compressedSize);
  e.uncompressedSize = bytesRead;
  e.flag = static_cast<std::uint16_t>(e.flag & ~kFlagSizesFollow);
  e.localFlag = e.flag;

  const std::vector<std::uint8_t> header = LocalHeaderBytes(e);
  if (const DWORD rewritten = rewriteOutput(e.localHeaderOffset, header.data(), header.size())) return rewritten;
  // The entry's output goes to the file now, so a failing write is the
  // entry's failure.
  if (!flushOutput()) return kZipWriteFailed;
  entries.push_back(e);
  return kZipOk;
}

DWORD LocalZipWriter::writeCentralDirectory() {
  const std::uint64_t start = bytesWritten;
  bool failed = false;
  std::uint32_t count = 0;
  for (const LocalZipEntry& e : entries) {
    if (!failed) {
      std::uint8_t h[kCentralHeaderSize];
      Put32(h + 0, kCentralSignature);
      Put16(h + 4, e.versionMadeBy);
      Put16(h + 6, e.versionNeeded);
      Put16(h + 8, e.flag);
      Put16(h + 10, e.method);
      Put16(h + 12, static_cast<std::uint16_t>(e.dosDateTime & 0xFFFF));
      Put16(h + 14, static_cast<std::uint16_t>(e.dosDateTime >> 16));
      Put32(h + 16, e.crc);
      Put32(h + 20, e.compressedSize);
      Put32(h + 24, e.uncompressedSize);
      Put16(h + 28, e.nameLength);
      Put16(h + 30, e.centralExtraLength);
      Put16(h + 32, e.commentLength);
      Put16(h + 34, e.diskNumber);
      Put16(h + 36, e.internalAttributes);
      Put32(h + 38, e.externalAttributes);
      Put32(h + 42, e.localHeaderOffset);
      failed = !writeAll(h, sizeof h) || !writeAll(e.name, e.nameLength) ||
               !writeAll(e.centralExtra.data(), e.centralExtraLength);
    }
    bytesWritten += kCentralHeaderSize + e.nameLength + e.centralExtraLength + e.commentLength;
    count++;
  }
  entries.clear();
  if (failed) return kZipWriteFailed;
  if (archiveStart + bytesWritten + kEndRecordSize > kMaxZipSize) return kZipTooLarge;

  std::uint8_t end[kEndRecordSize];
  Put32(end + 0, kEndSignature);
  Put16(end + 4, 0);
  Put16(end + 6, 0);
  Put16(end + 8, static_cast<std::uint16_t>(count));
  Put16(end + 10, static_cast<std::uint16_t>(count));
  Put32(end + 12, static_cast<std::uint32_t>(bytesWritten - start));
  Put32(end + 16, static_cast<std::uint32_t>(start + archiveStart));
  Put16(end + 20, 0);
  if (!writeAll(end, sizeof end)) return kZipWriteFailed;
  bytesWritten += kEndRecordSize;
  return kZipOk;
}

namespace {

// A new file at `path`, never one opened through what stands there: a
// stale file, or a link (dangling or not), is removed and the file made
// anew.
HANDLE CreateNewFile(const std::u16string& path) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE && (GetLastError() == ERROR_FILE_EXISTS || GetLastError() == ERROR_FILE_NOT_FOUND) &&
      DeleteFileW(path.c_str())) {
    file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  }
  return file;
}

}  // namespace

LocalZipHandle* createArchive(LPCWSTR path) {
  RefreshTimeZone();
  if (path == nullptr || *path == 0) {
    SetLastResult(kZipCannotOpen);
    return nullptr;
  }
  auto* writer = new LocalZipWriter();
  writer->destination = std::u16string(win::View(path));
  writer->temporary = writer->destination + u".tmp";

  // The destination must be replaceable now, as if it were created here;
  // otherwise the failure would only show at close, after the entry.
  if (GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES) {
    HANDLE probe = CreateFileW(path, GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (probe == INVALID_HANDLE_VALUE) {
      delete writer;
      SetLastResult(kZipCannotOpen);
      return nullptr;
    }
    CloseHandle(probe);
  }
  // A new file only: whatever stands at the temporary name (a killed run's
  // leftover, or a link planted there) is removed, not written through.
  writer->output = CreateNewFile(writer->temporary);
  if (writer->output == INVALID_HANDLE_VALUE) {
    delete writer;
    SetLastResult(kZipCannotOpen);
    return nullptr;
  }
  writer->seekable = true;
  SetLastResult(kZipOk);
  return new LocalZipHandle{kZipWriterHandle, writer};
}

DWORD addFile(int kind, LPCWSTR nameInArchive, LPCWSTR sourcePath, LocalZipHandle* handle) {
  if (handle == nullptr) return SetLastResult(kZipBadArgument);
  if (handle->kind != kZipWriterHandle || handle->writer == nullptr) return SetLastResult(kZipWrongHandle);
  LocalZipWriter* w = handle->writer;
  DWORD result = kZipBadArgument;
  if (kind == kZipSourceFile && nameInArchive != nullptr && sourcePath != nullptr) {
    std::string name8 = win::Utf16ToCodePage(CP_ACP, win::View(nameInArchive));
    result = name8.size() > kNameBufferBytes ? kZipBadArgument : w->addEntry(name8, sourcePath);
  }
  if (result != kZipOk && w->firstFailure == 0) w->firstFailure = result;
  return SetLastResult(result);
}

DWORD closeArchive(LocalZipHandle* handle) {
  if (handle == nullptr) return SetLastResult(kZipBadArgument);
  if (handle->kind != kZipWriterHandle || handle->writer == nullptr) return SetLastResult(kZipWrongHandle);
  LocalZipWriter* w = handle->writer;
  DWORD result = kZipOk;
  if (!w->closed) result = w->writeCentralDirectory();
  if (!w->flushOutput() && result == kZipOk) result = kZipWriteFailed;
  w->closed = true;
  if (w->output != INVALID_HANDLE_VALUE) {
    if (!CloseHandle(w->output) && result == kZipOk) result = kZipWriteFailed;
    w->output = INVALID_HANDLE_VALUE;
  }
  if (result == kZipOk && w->outputError != 0) result = w->outputError;
  if (result == kZipOk && w->firstFailure != 0) result = w->firstFailure;
  if (result == kZipOk) {
    if (!MoveFileExW(w->temporary.c_str(), w->destination.c_str(), MOVEFILE_REPLACE_EXISTING)) {
      result = kZipCannotOpen;
    }
  }
  if (result != kZipOk) DeleteFileW(w->temporary.c_str());
  delete w;
  delete handle;
  return SetLastResult(result);
}

DWORD zipLastResult() { return g_lastResult; }

void setZipStopFlag(const std::atomic<bool>* stop) { g_stopFlag = stop; }

void setSourceReadHook(std::function<void(LPCWSTR, std::uint64_t)> hook) { SourceReadHook() = std::move(hook); }
