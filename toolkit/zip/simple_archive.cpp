#include "toolkit/zip/simple_archive.h"

#include <cstdlib>
#include <cstring>

#include "platform/kernel32/win_time.h"
#include "toolkit/compress/deflate.h"
#include "toolkit/compress/inflate_engine.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/crypto/md5.h"
#include "toolkit/io/data_source.h"
#include "toolkit/io/file_data_source.h"
#include "toolkit/io/file_info.h"
#include "toolkit/io/file_sys.h"
#include "toolkit/io/file_time.h"
#include "toolkit/io/output.h"
#include "toolkit/io/output_file.h"
#include "toolkit/io/progress_monitor.h"

namespace {

constexpr char kCheckText[] = "qxjw";
constexpr std::uint32_t kStoredBit = 0x80000000u;

bool isTrimmed(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

void assignTrimmed(CharBuilder& out, const char* text) {
  out.wipeAndFree();
  if (!text) return;
  const char* end = text + std::strlen(text);
  while (text < end && isTrimmed(*text)) ++text;
  while (end > text && isTrimmed(end[-1])) --end;
  out.appendN(text, static_cast<std::uint32_t>(end - text));
}

// Passes an inflated chunk on while it stays within the writer's limit, so
// a small chunk cannot inflate without bound.
class ChunkLimit : public Output {
 public:
  explicit ChunkLimit(Output* target) : m_target(target) {}
  bool writeToSink(const std::uint8_t* bytes, std::uint32_t n, IoParams* io, LogSink* log) override {
    if (n > SimpleArchive::kMaxChunk - m_passed) {
      overflowed = true;
      return false;
    }
    m_passed += n;
    return m_target->writeBytes(bytes, n, io, log);
  }
  bool overflowed = false;

 private:
  Output* m_target;
  std::uint32_t m_passed = 0;
};

}  // namespace

SimpleArchive::SimpleArchive() : m_work(static_cast<std::uint8_t*>(std::malloc(kWorkBufferSize))) {
  m_password.setSecure(true);
}

SimpleArchive::~SimpleArchive() {
  std::free(m_work);
  m_password.wipeAndFree();
}

// Two halves of neither byte order of the marker's text, joined here.
std::uint32_t SimpleArchive::markerFirst() {
  volatile std::uint32_t high = 0x5A73u, low = 0x8E1Cu;
  return (high << 16) | low;
}

std::uint32_t SimpleArchive::markerSecond() {
  volatile std::uint32_t high = 0xC4B9u, low = 0x17E6u;
  return (high << 16) | low;
}

void SimpleArchive::setEncryption(bool encrypted, std::int32_t keyLength, const char* utf8Password) {
  m_encrypted = encrypted;
  m_keyLength = keyLength;
  assignTrimmed(m_password, utf8Password);
}

void SimpleArchive::setPassword(MultiString& password) { assignTrimmed(m_password, password.getUtf8()); }

void SimpleArchive::deriveKey(const CharBuilder& password, ByteBuffer& key) const {
  std::uint8_t digest[16];
  Md5::digestBytes(password.getString(), password.getSize(), digest);
  key.append(digest, 16);
  if (m_keyLength <= 128) return;
  ByteBuffer longer;
  longer.setSecure(true);
  longer.append(password.getString(), password.getSize());
  longer.appendByte('2');
  Md5::digestBuffer(longer, digest);
  key.append(digest, m_keyLength <= 192 ? 8 : 16);
}

bool SimpleArchive::prepareCipher(LogSink&) {
  m_settings.setKeyLength(m_keyLength, CipherId::kAes);
  m_settings.mode = CipherMode::kCbc;
  m_settings.paddingScheme = 0;
  m_settings.key.setSecure(true);
  m_settings.key.secureClear();
  deriveKey(m_password, m_settings.key);
  const std::uint8_t zeros[16] = {};
  m_settings.setIvBytes(zeros, 16);
  return true;
}

bool SimpleArchive::encrypt(const void* data, std::uint32_t n, ByteBuffer& out, LogSink& log) {
  out.clear();
  // The cipher pads its input in place, so it gets a copy of its own.
  ByteBuffer in;
  in.setSecure(true);
  if (!in.append(data, n)) return false;
  return m_cipher.encryptBytes(m_settings, in, out, log);
}

bool SimpleArchive::decrypt(const void* data, std::uint32_t n, ByteBuffer& out, LogSink& log) {
  out.clear();
  if (n == 0 || n % 16 != 0) return false;
  ByteBuffer in;
  in.borrowConstData(static_cast<const std::uint8_t*>(data), n);
  const bool ok = m_cipher.decryptBytes(m_settings, in, out, log);
  in.forgetData();
  return ok;
}

// Writer.

bool SimpleArchive::writeMarker(LogSink& log) {
  if (!m_output) return false;
  return m_output->writeUInt32(markerFirst(), nullptr, &log) && m_output->writeUInt32(markerSecond(), nullptr, &log);
}

bool SimpleArchive::writeHeader(LogSink& log) {
  if (!m_output || !hasPasswordIfEncrypted()) return false;
  std::uint8_t code;
  if (m_keyLength <= 128) {
    code = 0;
    m_keyLength = 128;
  } else if (m_keyLength < 256) {
    code = 1;
    m_keyLength = 192;
  } else {
    code = 2;
    m_keyLength = 256;
  }
  return m_output->writeUInt32(1, nullptr, &log) && m_output->writeByte(m_encrypted ? 1 : 0, nullptr, &log) &&
         m_output->writeByte(code, nullptr, &log);
}

bool SimpleArchive::writeString16(const char* text, LogSink& log) {
  const std::size_t n = std::strlen(text);
  if (n > kMaxField) {
    log.logError("Text too long for the archive.");
    log.logDataUint("numBytes", static_cast<std::uint32_t>(n > 0xFFFFFFFFu ? 0xFFFFFFFFu : n));
    return false;
  }
  return m_output->writeUInt16(static_cast<std::uint16_t>(n), nullptr, &log) &&
         m_output->writeBytes(text, static_cast<std::uint32_t>(n), nullptr, &log);
}

bool SimpleArchive::writeArg(const char* name, const char* value, LogSink& log) {
  if (!m_output || !name || !*name) return false;
  return writeString16(name, log) && writeString16(value ? value : "", log);
}

bool SimpleArchive::writeArgsEnd(LogSink& log) { return m_output && m_output->writeUInt16(0, nullptr, &log); }

bool SimpleArchive::writePasswordCheck(LogSink& log) {
  if (!m_encrypted) return true;
  if (!m_output || !prepareCipher(log)) return false;
  ByteBuffer block;
  if (!encrypt(kCheckText, 4, block, log) || block.getSize() > 255) return false;
  return m_output->writeByte(static_cast<std::uint8_t>(block.getSize()), nullptr, &log) &&
         m_output->writeDb(block, nullptr, &log);
}

bool SimpleArchive::writeName(const char* name, LogSink& log) {
  if (!m_encrypted) return writeString16(name, log);
  const std::size_t n = std::strlen(name);
  if (n > kMaxField) return writeString16(name, log);
  ByteBuffer cipher;
  if (!encrypt(name, static_cast<std::uint32_t>(n), cipher, log)) return false;
  if (cipher.getSize() > kMaxField) {
    log.logError("Text too long for the archive.");
    log.logDataUint("numBytes", cipher.getSize());
    return false;
  }
  return m_output->writeUInt16(static_cast<std::uint16_t>(cipher.getSize()), nullptr, &log) &&
         m_output->writeDb(cipher, nullptr, &log);
}

bool SimpleArchive::writeEntryHeader(std::uint8_t type, const char* name, const FileTime64& time,
                                     std::uint32_t attributes, LogSink& log) {
  if (!name || !*name) {
    log.logError("An entry needs a name.");
    return false;
  }
  FileTime64 local = time;
  local.utcToLocal();
  FILETIME ft;
  local.toFiletime(ft);
  return m_output->writeUInt32(kEntryMarker, nullptr, &log) && m_output->writeByte(type, nullptr, &log) &&
         writeName(name, log) && m_output->writeUInt32(ft.dwLowDateTime, nullptr, &log) &&
         m_output->writeUInt32(ft.dwHighDateTime, nullptr, &log) &&
         m_output->writeUInt32(attributes, nullptr, &log);
}

bool SimpleArchive::addDirectory(const char* name, LogSink& log) {
  FileTime64 now;
  now.setNow();
  return addDirectoryEntry(name, now, 0x10, log);
}

bool SimpleArchive::addDirectoryEntry(const char* name, const FileTime64& time, std::uint32_t attributes,
                                      LogSink& log) {
  return m_output && writeEntryHeader(1, name, time, attributes, log);
}

bool SimpleArchive::isCompressible(const char* name) {
  CharBuilder lower(name ? name : "");
  lower.toLowerCase();
  for (const char* ext : {".zip", ".gz", ".gif", ".jpg"})
    if (lower.endsWith(ext)) return false;
  return true;
}

bool SimpleArchive::addFile(const char* utf8SourcePath, const char* name, ProgressMonitor* monitor, LogSink& log) {
  if (!m_output || !utf8SourcePath || !*utf8SourcePath) return false;
  FileInfo info;
  if (!info.loadUtf8(utf8SourcePath, nullptr)) {
    log.logError("File not found.");
    log.logData("path", utf8SourcePath);
    return false;
  }
  if (info.isDirectory) return writeEntryHeader(1, name, info.lastModified, info.attributes, log);
  FileDataSource source;
  if (!source.openFileUtf8(utf8SourcePath, &log)) return false;
  if (!writeEntryHeader(2, name, info.lastModified, info.attributes, log)) return false;
  return writeChunks(source, isCompressible(utf8SourcePath), monitor, log);
}

bool SimpleArchive::addData(const char* name, const void* data, std::uint32_t n, const FileTime64& time,
                            std::uint32_t attributes, ProgressMonitor* monitor, LogSink& log) {
  MemDataSource source;
  if (data && n) source.setData(data, n);
  return addFromSource(name, source, time, attributes, monitor, log);
}

bool SimpleArchive::addDataNow(const char* name, const void* data, std::uint32_t n, LogSink& log) {
  FileTime64 now;
  now.setNow();
  return addData(name, data, n, now, 0x20, nullptr, log);
}

bool SimpleArchive::addFromSource(const char* name, DataSource& source, const FileTime64& time,
                                  std::uint32_t attributes, ProgressMonitor* monitor, LogSink& log) {
  if (!m_output) return false;
  if (!writeEntryHeader(2, name, time, attributes, log)) return false;
  return writeChunks(source, isCompressible(name), monitor, log);
}

bool SimpleArchive::writeChunks(DataSource& source, bool compressible, ProgressMonitor* monitor, LogSink& log) {
  ByteBuffer packed, cipher;
  for (std::uint32_t i = 1; m_work && !source.endOfStream(); ++i) {
    const std::uint32_t want = compressible && i <= 4 ? kFirstChunks : kMaxChunk;
    std::uint32_t n = 0;
    while (n < want) {
      std::uint32_t got = 0;
      bool eod = false;
      if (!source.readSource(m_work + n, want - n, &got, &eod, nullptr, 0, &log)) {
        log.logError("Failed to read the entry's data.");
        return false;
      }
      n += got;
      if (eod || got == 0) break;
    }
    if (n == 0) break;
    if (monitor && monitor->consumeProgress(n, &log)) {
      log.logError("aborted by application");
      return false;
    }
    const std::uint8_t* bytes = m_work;
    std::uint32_t count = n;
    bool stored = true;
    if (compressible) {
      packed.clear();
      ByteBuffer in;
      in.borrowConstData(m_work, n);
      const bool ok = deflateFromSource(false, in, packed, 6, nullptr, &log);
      in.forgetData();
      if (!ok) return false;
      if (static_cast<double>(packed.getSize()) / n >= 0.9) {
        compressible = false;
      } else {
        stored = false;
        bytes = packed.getData();
        count = packed.getSize();
      }
    }
    if (m_encrypted) {
      if (!encrypt(bytes, count, cipher, log)) return false;
      bytes = cipher.getData();
      count = cipher.getSize();
    }
    if (!m_output->writeUInt32(count | (stored ? kStoredBit : 0), nullptr, &log) ||
        !m_output->writeBytes(bytes, count, nullptr, &log))
      return false;
  }
  return m_output->writeUInt32(0, nullptr, &log);
}

bool SimpleArchive::writeEnd(LogSink& log) {
  return m_output && m_output->writeUInt32(kEntryMarker, nullptr, &log) && m_output->writeByte(0, nullptr, &log);
}

// Reader.

bool SimpleArchive::readExact(void* bytes, std::uint32_t n, LogSink& log) {
  auto* p = static_cast<std::uint8_t*>(bytes);
  std::uint32_t have = 0, emptyReads = 0;
  while (have < n) {
    std::uint32_t got = 0;
    bool eod = false;
    const bool ok = m_monitor ? m_source->readSourcePM(p + have, n - have, &got, m_monitor, &log)
                              : m_source->readCounted(p + have, n - have, &got, &eod, nullptr, 0, &log);
    if (!ok) return false;
    have += got;
    if (got == 0 && (eod || m_source->endOfStream() || ++emptyReads > 1000)) return false;
  }
  return true;
}

bool SimpleArchive::readU16(std::uint16_t& v, LogSink& log) {
  std::uint8_t b[2];
  if (!readExact(b, 2, log)) return false;
  v = static_cast<std::uint16_t>(b[0] | (b[1] << 8));
  return true;
}

bool SimpleArchive::readU32(std::uint32_t& v, LogSink& log) {
  std::uint8_t b[4];
  if (!readExact(b, 4, log)) return false;
  v = b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
  return true;
}

bool SimpleArchive::findMarker(LogSink& log, ProgressMonitor* monitor) {
  m_monitor = monitor;
  if (!m_source) return false;
  const std::uint32_t first = markerFirst(), second = markerSecond();
  for (;;) {
    NullLog quiet;
    if (!m_source->scanForUint32(first, &quiet)) return false;
    const std::int64_t after = m_source->getPosition();
    std::uint32_t next = 0;
    if (!readU32(next, log)) return false;
    if (next == second) return true;
    // The second half may itself begin a marker.
    if (!m_source->seekAbsolute(after, &quiet)) return false;
  }
}

bool SimpleArchive::readHeader(CharBuilder& error, LogSink& log, ProgressMonitor*) {
  LogContextGuard context(&log, "readHeader");
  error.clear();
  if (!m_source) {
    error.append("No source");
    return false;
  }
  std::uint8_t h[6];
  NullLog quiet;
  if (!readExact(h, 6, quiet)) {
    error.append("Failed to get 1st 6 bytes.");
    return false;
  }
  m_encrypted = h[4] != 0;
  m_keyLength = h[5] == 0 ? 128 : h[5] == 1 ? 192 : 256;
  if (log.verbose()) {
    log.logDataInt("aes", m_encrypted ? 1 : 0);
    if (m_encrypted) log.logDataInt("keyLength", m_keyLength);
  }
  return true;
}

bool SimpleArchive::readArgs(LogSink& log, ProgressMonitor*) {
  LogContextGuard context(&log, "readArgs");
  if (!m_source) {
    log.logError("no source");
    return false;
  }
  std::string name, value;
  for (std::uint32_t i = 0; i < kMaxArgs; ++i) {
    std::uint16_t n = 0;
    if (!readU16(n, log)) {
      log.logError("Failed to read arg name len");
      return false;
    }
    if (n == 0) return true;
    name.assign(n, '\0');
    if (!readExact(name.data(), n, log)) {
      log.logError("Failed to read arg name");
      return false;
    }
    std::uint16_t m = 0;
    if (!readU16(m, log)) {
      log.logError("Failed to read arg value len");
      return false;
    }
    value.assign(m, '\0');
    if (m && !readExact(value.data(), m, log)) {
      log.logError("Failed to read arg value");
      return false;
    }
    if (log.verbose()) log.logData(name.c_str(), value.c_str());
    m_args[name] = value;
  }
  return true;
}

bool SimpleArchive::getArg(const char* name, CharBuilder& out) const {
  out.clear();
  auto it = m_args.find(name ? name : "");
  if (it == m_args.end()) return false;
  out.appendN(it->second.data(), static_cast<std::uint32_t>(it->second.size()));
  return true;
}

bool SimpleArchive::getArg(const char* name, MultiString& out) const {
  CharBuilder text;
  out.clear();
  if (!getArg(name, text)) return false;
  out.setUtf8Sb(text);
  return true;
}

bool SimpleArchive::checkPassword(LogSink& log, ByteBuffer& block) {
  if (!m_encrypted || !prepareCipher(log)) return false;
  const bool readHere = block.getSize() == 0;
  ByteBuffer read;
  if (readHere) {
    std::uint8_t k = 0;
    if (!m_source || !readExact(&k, 1, log) || k == 0) return false;
    if (!read.resize(k) || !readExact(read.getData(), k, log)) return false;
  }
  const ByteBuffer& tested = readHere ? read : block;
  ByteBuffer plain;
  NullLog quiet;
  const bool ok = decrypt(tested.getData(), tested.getSize(), plain, quiet) && plain.getSize() == 4 &&
                  std::memcmp(plain.getData(), kCheckText, 4) == 0;
  if (readHere) block.appendBuffer(read);
  return ok;
}

bool SimpleArchive::readChunks(Output* out, LogSink& log) {
  ByteBuffer plain;
  for (;;) {
    std::uint32_t word = 0;
    if (!readU32(word, log)) {
      log.logError("Failed to read compressed size.");
      return false;
    }
    if (word == 0) return true;
    const bool stored = (word & kStoredBit) != 0;
    const std::uint32_t count = word & ~kStoredBit;
    if (count >= kWorkBufferSize) {
      log.logError("Too much data.");
      log.logDataUint("chunkSize", count);
      return false;
    }
    if (!m_work) {
      log.logError("Internal memory error.");
      return false;
    }
    if (!readExact(m_work, count, log)) {
      log.logError("Failed to read compressed data.");
      return false;
    }
    const std::uint8_t* bytes = m_work;
    std::uint32_t n = count;
    if (m_encrypted) {
      if (!decrypt(m_work, count, plain, log)) {
        log.logError("Failed to decrypt.");
        return false;
      }
      bytes = plain.getData();
      n = plain.getSize();
    }
    if (stored) {
      if (n > kMaxChunk) {
        log.logError("Too much data.");
        log.logDataUint("chunkSize", n);
        return false;
      }
      if (out && n && !out->writeBytes(bytes, n, nullptr, &log)) return false;
      continue;
    }
    MemDataSource packed;
    packed.setData(bytes, n);
    OutputCounter discard;
    ChunkLimit limited(out ? out : &discard);
    NullLog quiet;
    if (!InflateEngine::inflateSourceToOutput(false, &packed, &limited, false, nullptr, &quiet)) {
      log.logError(limited.overflowed ? "Too much data." : "Failed to inflate.");
      return false;
    }
  }
}

bool SimpleArchive::extractSaToFile(MultiString* destDir, CharBuilder& outPath, bool& isDirectory, bool& skipped,
                                    bool& atEnd, ProgressMonitor* monitor, LogSink& log) {
  LogContextGuard context(&log, "extractSaToFile");
  m_monitor = monitor;
  outPath.clear();
  skipped = false;
  isDirectory = false;
  atEnd = true;
  if (!m_source) {
    log.logError("No source.");
    return false;
  }
  std::uint32_t marker = 0;
  if (!readU32(marker, log)) {
    log.logError("Failed to find file marker");
    if (m_source->endOfStream()) log.logError("End of stream.");
    return false;
  }
  if (marker != kEntryMarker) {
    log.logError("File marker is invalid.");
    log.logDataHexInt("marker", marker);
    return false;
  }
  std::uint8_t type = 0;
  if (!readExact(&type, 1, log)) {
    log.logError("Failed to get entry type.");
    return false;
  }
  if (type == 0) {
    log.logInfo("Found end of archive.");
    return true;
  }
  std::uint16_t n = 0;
  if (!readU16(n, log)) {
    log.logError("Failed to get filename length");
    return false;
  }
  ByteBuffer raw;
  if (!raw.resize(n) || !readExact(raw.getData(), n, log)) {
    log.logError("Failed to get filename");
    return false;
  }
  CharBuilder name;
  if (m_encrypted) {
    ByteBuffer plain;
    if (!decrypt(raw.getData(), raw.getSize(), plain, log)) {
      log.logError("Failed to decrypt filename.");
      return false;
    }
    name.appendN(reinterpret_cast<const char*>(plain.getData()), plain.getSize());
  } else {
    name.appendN(reinterpret_cast<const char*>(raw.getData()), raw.getSize());
  }
  std::uint32_t low = 0, high = 0, attributes = 0;
  if (!readU32(low, log) || !readU32(high, log)) {
    log.logError("Failed to get filetime");
    return false;
  }
  if (!readU32(attributes, log)) {
    log.logError("Failed to get file attributes");
    return false;
  }
  const FILETIME local{low, high};
  FILETIME utc{};
  FileTime64 time;
  if (LocalFileTimeToFileTime(&local, &utc)) time.setFromFiletime(utc);

  if (type != 1 && type != 2) {
    atEnd = false;
    return true;
  }
  MultiString base, path, failedDir;
  if (destDir) base.copyFrom(*destDir);
  CharBuilder relative;
  if (!ZipEntry::safeTargetPathFor(name, base, false, path, relative, log)) return false;
  outPath.append(path.getUtf8());

  if (type == 1) {
    isDirectory = true;
    if (!ZipEntry::makeDirsBelow(base, relative, true, failedDir, log)) {
      log.logError("Failed to ensure directory exists.");
      log.logDataMs("dirPath", failedDir);
      return false;
    }
    m_dirs.deferTime(path.getUtf8(), time);
    atEnd = false;
    return true;
  }

  if (!ZipEntry::makeDirsBelow(base, relative, false, failedDir, log)) {
    log.logError("Failed to ensure file can be created.");
    log.logDataMs("filename", path);
    return false;
  }
  int errorKind = 0;
  NullLog quiet;
  const bool thumbs = outPath.endsWith("Thumbs.db");
  LogSink& openLog = thumbs ? static_cast<LogSink&>(quiet) : log;
  OutputFile* file = OutputFile::createFileUtf8Hidden(path.getUtf8(), (attributes & 0x02) != 0, &errorKind, &openLog);
  if (!file && (attributes & 0x02)) file = OutputFile::createFileUtf8Hidden(path.getUtf8(), false, &errorKind, &openLog);
  if (!file) {
    if (!thumbs) {
      log.logError("Failed to open file.");
      log.logDataMs("filename", path);
      return false;
    }
    skipped = true;
    if (!readChunks(nullptr, log)) return false;
    atEnd = false;
    return true;
  }
  if (!readChunks(file, log)) {
    delete file;
    FileSys::deleteFile(path, &quiet);
    return false;
  }
  file->setFileTimes(time, time, time, &log);
  delete file;
  atEnd = false;
  // Attributes 0x20 alone ask for nothing; others (read-only too) come last.
  return ZipEntry::applyAttributes(path, attributes, false, log);
}
