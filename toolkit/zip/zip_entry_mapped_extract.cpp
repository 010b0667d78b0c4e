// Extracting an entry of an opened archive: its stored bytes through the
// decompressor into an output that holds the data to its declared size and
// checks its CRC-32, and the file or directory made below a base.
#include <cstring>
#include <memory>
#include <new>

#include "toolkit/compress/bzip2_codec.h"
#include "toolkit/compress/inflate_engine.h"
#include "toolkit/compress/lzma_codec.h"
#include "toolkit/compress/ppmd_model.h"
#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/io/calendar_time.h"
#include "toolkit/io/crc32.h"
#include "toolkit/io/file_sys.h"
#include "toolkit/io/file_time.h"
#include "toolkit/io/memory_data.h"
#include "toolkit/io/output_file.h"
#include "toolkit/io/progress_monitor.h"
#include "toolkit/zip/zip_cipher.h"
#include "toolkit/zip/zip_entry_mapped.h"
#include "toolkit/zip/zip_legacy_methods.h"
#include "toolkit/zip/zip_records.h"
#include "toolkit/zip/zip_system.h"

namespace {

// Passes the entry's data on to the target while counting it and taking
// its CRC-32; a write that would pass the declared size is refused, so a
// bomb stops at the size its entry admits to.
class CheckedOutput : public Output {
 public:
  // Only a reference to the target is kept, so the target must outlive this object. Without
  // takeCrc the value of crc() says nothing about the data.
  CheckedOutput(Output& target, std::uint64_t limit, bool takeCrc)
      : m_target(target), m_limit(limit), m_takeCrc(takeCrc) {}

  bool writeToSink(const std::uint8_t* bytes, std::uint32_t n, IoParams* io, LogSink* log) override {
    // m_passed never exceeds m_limit, so this subtraction cannot wrap, whereas a sum with n could.
    // With a limit of 100 and 90 passed, 10 more bytes go through, while a block of 11 is refused
    // as a whole.
    if (n > m_limit - m_passed) {
      overLong = true;
      return false;
    }
    if (m_takeCrc) m_crc.update(bytes, n);
    m_passed += n;
    return m_target.writeBytes(bytes, n, io, log);
  }
  std::int64_t getPosition() override { return static_cast<std::int64_t>(m_passed); }

  std::uint64_t passed() const { return m_passed; }
  std::uint32_t crc() const { return m_crc.getValue(); }
  bool overLong = false;

 private:
  Output& m_target;
  std::uint64_t m_limit;
  bool m_takeCrc;
  std::uint64_t m_passed = 0;
  Crc32 m_crc;
};

// Names for methods that are recognized but not decoded. For null the caller logs just the method
// number.
const char* unsupportedMethodText(std::uint32_t method) {
  switch (method) {
    case 10:
      return "10 - PKWARE Data Compression Library Imploding (old IBM TERSE)";
    case 97:
      return "97 - WavPack compressed data";
    case 18:
      return "18 - File is compressed using IBM TERSE (new)";
    case 19:
      return "19 - IBM LZ77 z Architecture (PFS)";
    case 96:
      return "96 - JPG Compression";
    default:
      return nullptr;
  }
}

// Exactly n bytes through the source's counted read, so a cipher stage
// decrypts them; false when the source ends first.
bool readExactly(DataSource& source, std::uint8_t* into, std::uint32_t n, LogSink& log) {
  std::uint32_t have = 0;
  while (have < n) {
    std::uint32_t got = 0;
    bool end = false;
    if (!source.readCounted(into + have, n - have, &got, &end, nullptr, 0, &log)) return false;
    have += got;
    // A short read is no error while more may follow: for n = 4, reads of 3 and 1 bytes succeed.
    // The end may come together with the last byte needed. A read of zero bytes fails, since the
    // loop would otherwise never finish.
    if (have < n && (end || got == 0)) return false;
  }
  return true;
}

// What a decompressor left unread still passes the cipher stage, so the
// authentication code covers every stored byte.
bool drainThroughDecoder(DataSource& source, LogSink& log) {
  std::uint8_t chunk[4096];
  while (!source.endOfStream()) {
    std::uint32_t got = 0;
    bool end = false;
    // The bytes read are dropped; only their passage through the decoder matters.
    if (!source.readCounted(chunk, sizeof chunk, &got, &end, nullptr, 0, &log)) return false;
    if (end || got == 0) break;
  }
  return true;
}

// A cipher as the decoding stage of a source for one scope: detached
// before the source goes, which would otherwise delete it.
class DecoderScope {
 public:
  DecoderScope(DataSource& source, ByteTransform* decoder) : m_source(source) {
    // Without a decoder the source hands out its bytes unchanged, so plain entries can use the
    // same scope.
    if (decoder) source.setDecoder(decoder);
  }
  ~DecoderScope() { m_source.detachDecoder(); }
  DecoderScope(const DecoderScope&) = delete;
  DecoderScope& operator=(const DecoderScope&) = delete;

 private:
  DataSource& m_source;
};

// The entry's DOS date and time taken as local time.
void entryFileTime(ZipEntry& entry, FileTime64& out) {
  CalendarTime t;
  entry.getFileTime(t);
  t.toFileTime64(out);
}

}  // namespace

std::uint32_t ZipEntryMapped::getFileAttributes() {
  return ensureCentralDirLoaded() ? centralDirInfo->header.externalAttributes : 0;
}

bool ZipEntryMapped::readCompressedBytes(ByteBuffer& out, LogSink& log) {
  // The local header has to be read first: its variable length decides where the data starts,
  // which dataOffset gives.
  if (!ensureLocalHeaderLoaded(log)) return false;
  MemoryData* data = archiveData();
  const std::uint64_t size = centralDirInfo->header.compressedSize;
  // Tested before the casts to 32 bits below, which would cut a larger size: 0x100000010 would
  // become 0x10.
  if (!data || size >= 0x80000000u) return false;
  if (size == 0) return true;
  const std::uint8_t* bytes = data->getBytesAt(centralDirInfo->dataOffset, static_cast<std::uint32_t>(size), &log);
  return bytes && out.append(bytes, static_cast<std::uint32_t>(size));
}

// Picks the cipher and the real method, narrows the stored range to the coded data and runs it
// through the decoder into a CheckedOutput in front of out. Success needs a decoder that finishes,
// a matching AES code where there is one, exactly the declared number of bytes and, except for
// AE-2, a matching CRC-32. Data reaches out before the last checks, so on false the caller must
// discard what it received.
bool ZipEntryMapped::inflateToOutput2(Output& out, ProgressMonitor* monitor, LogSink& log, bool verbose) {
  LogContextGuard context(&log, "mappedInflateToOutput");
  if (!ensureLocalHeaderLoaded(log) || !zipSystem) return false;
  MemoryData* data = archiveData();
  if (!data) return false;
  const ZipCentralDirInfo& info = *centralDirInfo;
  const ZipCentralDirHeader& h = info.header;
  out.progressByBytes = true;

  if (h.compressedSize == 0 && h.uncompressedSize == 0) return true;
  // Turned away before isPasswordProtected, which answers false for such entries; their ciphertext
  // would otherwise be decoded as plain data.
  if (h.flags & kZipFlagStrongEncryption) {
    log.logError("Decrypting strongly encrypted entries is not supported.");
    return false;
  }
  const bool pkware = isPasswordProtected(log);
  const bool aes = !pkware && info.encryption == 4;
  std::unique_ptr<ZipCipher> cipher;
  ZipPkwareCrypt* pkwareCipher = nullptr;
  WinZipAesCrypt* aesCipher = nullptr;
  if (pkware) {
    if (verbose) log.logInfo("This entry is password protected.");
    pkwareCipher = ZipPkwareCrypt::create();
    if (!pkwareCipher) return false;
    // cipher owns the object, while pkwareCipher and aesCipher only give access to the calls of
    // the concrete class.
    cipher.reset(pkwareCipher);
    bool bad = false;
    if (!checkPkwarePassword(*pkwareCipher, zipSystem->decryptPassword, bad, log)) {
      log.logError("Password for password-protected entry is invalid.");
      return false;
    }
  } else if (aes) {
    aesCipher = WinZipAesCrypt::create();
    if (!aesCipher) return false;
    cipher.reset(aesCipher);
  }
  // WinZip AES puts its own marker in the method field, so the method that really codes the data
  // comes from the parsed info.
  const std::uint32_t method = h.method == kZipMethodWinZipAes ? info.actualMethod : h.method;
  std::uint64_t size = h.compressedSize;
  std::uint64_t dataStart = info.dataOffset;
  if (aes) {
    if (size < WinZipAesCrypt::kMacSize) {
      log.logError("Compressed data size too small for WZ AES.");
      return false;
    }
    // Only the authentication code at the end is cut off. Salt and password verifier stay at the
    // front of the range, for wzDecryptInit.
    size -= WinZipAesCrypt::kMacSize;
  } else if (pkware) {
    if (size < ZipPkwareCrypt::kHeaderSize) {
      log.logError("Compressed data size too small for password-protected.");
      return false;
    }
    // The encryption header stands before the data, so the size shrinks and the start moves by the
    // same amount: with a header of 12 bytes, 112 bytes at offset 500 become 100 bytes at 512. The
    // test above keeps the subtraction from wrapping.
    size -= ZipPkwareCrypt::kHeaderSize;
    dataStart += ZipPkwareCrypt::kHeaderSize;
  }
  const std::uint64_t declared = h.uncompressedSize;

  // AE-2 entries store no CRC; their authentication code stands for it.
  const bool ae2 = aes && h.crc32 == 0;
  CheckedOutput checked(out, declared, !ae2);
  bool ok = false;
  // Both can be 0 even though the first test did not return: an empty file under PKWARE encryption
  // still stores its encryption header.
  if (size != 0 || declared != 0) {
    MemoryDataRangeSource source;
    source.setRange(data, dataStart, size);
    const std::uint64_t storedEnd = info.dataOffset + h.compressedSize;
    // Compared in two steps so that no sum can overflow: in an archive of 1000 bytes, an entry at
    // offset 900 with 200 stored bytes is refused, as only 100 remain. storedEnd is used only
    // after this test has passed.
    if (info.dataOffset > data->size() || h.compressedSize > data->size() - info.dataOffset) {
      log.logError("The entry's data runs past the end of the archive.");
      return false;
    }
    if ((method == 1 || method == 6) && (pkware || aes)) {
      // These decoders take the stored bytes as they stand; ciphertext is
      // never decoded as data.
      log.logError("Encrypted shrunk or imploded entries are not supported.");
      log.logDataInt("_cMethod", static_cast<std::int32_t>(method));
      return false;
    }
    if (aes) {
      bool bad = false;
      // Must run before the cipher is attached as decoder, because salt and verifier are stored
      // unencrypted.
      if (!aesCipher->wzDecryptInit(source, zipSystem->decryptPassword, static_cast<std::int32_t>(info.keyLength),
                                    nullptr, log, bad))
        return false;
    }
    // Declared after source and thus destroyed before it, which detaches the cipher in time;
    // cipher itself lives on outside this block.
    DecoderScope stage(source, cipher.get());
    switch (method) {
      case 0: {
        LogContextGuard step(&log, "fromUncompressed");
        // Large pieces: fewer reads of the archive, and the cipher and its
        // code run over each while it is in cache.
        constexpr std::uint32_t kStoredPiece = 256 * 1024;
        std::unique_ptr<std::uint8_t[]> piece(new (std::nothrow) std::uint8_t[kStoredPiece]);
        if (!piece) return false;
        // Copies the whole range, whatever size was declared; a difference shows in the checks
        // after the switch.
        ok = source.copyNToOutputBufPM(&checked, source.remaining, piece.get(), kStoredPiece, monitor, &log);
        break;
      }
      case 8:
      case 9: {
        LogContextGuard step(&log, method == 8 ? "fromDeflated" : "fromEnhDeflated");
        // One engine serves both methods; the flag for method 9 selects Deflate64.
        ok = InflateEngine::inflateSourceToOutput(false, &source, &checked, method == 9, monitor, &log);
        break;
      }
      case 12: {
        LogContextGuard step(&log, "fromBzip2");
        ok = Bzip2Codec::decompressSourceToOutput(&source, &checked, &log, monitor);
        break;
      }
      case 14: {
        LogContextGuard step(&log, "fromLzma");
        // Version and properties size come first; the stream carries no size.
        std::uint8_t head[4];
        // Read only to get past them, their values are not examined. Going through the source also
        // decrypts them, so the decoder starts right at the properties.
        if (!readExactly(source, head, 4, log)) {
          log.logError("Failed to read initial 4 bytes of LZMA entry.");
          return false;
        }
        IoParams io(monitor);
        ok = Lzma::decodeSourceToOutput(&checked, &source, false, declared, &io, &log);
        break;
      }
      case kZipMethodPpmd: {
        LogContextGuard step(&log, "fromPpmd");
        // The parameter word comes first, then the coded bytes.
        std::uint8_t w[2];
        if (!readExactly(source, w, 2, log)) {
          log.logError("Failed to get 1st two bytes of PPMD compressed data.");
          return false;
        }
        PpmdModel::Params params{};
        // The low byte comes first: 0x34 followed by 0x12 gives 0x1234.
        if (!PpmdModel::paramsFromWord(static_cast<std::uint16_t>(w[0] | w[1] << 8), params, &log)) return false;
        if (verbose) {
          log.logDataUint("maxModelOrder", params.order);
          log.logDataUint("subAllocatorSize", params.megabytes);
          log.logDataUint("modelRestorationMethod", params.restoreMethod);
        }
        IoParams io(monitor);
        PpmdModel model;
        ok = model.decodeSourceToOutput(params.restoreMethod, params.order, params.megabytes, &source, &checked, &io,
                                        &log);
        break;
      }
      case 1:
      case 6: {
        LogContextGuard step(&log, method == 1 ? "fromShrunk" : "fromImploded");
        // These decoders work on blocks in memory: the input length is cast to 32 bits below, and
        // the whole result is held in decoded.
        if (size >= 0x80000000u || declared >= 0x80000000u) {
          log.logError("The entry is too large for this method.");
          return false;
        }
        // Taken straight from the archive, past the source and its decoder.
        const std::uint8_t* bytes = size ? data->getBytesAt(dataStart, static_cast<std::uint32_t>(size), &log) : nullptr;
        if (size && !bytes) return false;
        ByteBuffer decoded;
        if (method == 1) {
          Unshrinker unshrinker;
          ok = unshrinker.unshrink(bytes, static_cast<std::uint32_t>(size), declared, decoded, log);
        } else {
          Exploder exploder;
          exploder.setInput(bytes, static_cast<std::uint32_t>(size));
          // In the ZIP format these flag bits carry the imploding options: the 8K dictionary and
          // the third tree, for literals.
          ok = exploder.explode((h.flags & 0x02) != 0, (h.flags & 0x04) != 0, declared, log, decoded);
        }
        // The finished block takes the same way through checked as other data, so size and CRC are
        // tested for these methods too.
        if (ok) ok = checked.writeDbPM(decoded, monitor, &log);
        break;
      }
      default:
        log.logError("Unsupported compression method.");
        log.logDataInt("_cMethod", static_cast<std::int32_t>(method));
        if (const char* text = unsupportedMethodText(method)) log.logInfo(text);
        return false;
    }
    if (ok && aes) {
      // Has to happen before checkMac and while the cipher is still attached.
      ok = drainThroughDecoder(source, log);
      // The code lies outside the range given to source, so it is read from the archive as the end
      // of the stored data: with a code of 10 bytes and a storedEnd of 600, from offset 590.
      const std::uint8_t* code = data->getBytesAt(storedEnd - WinZipAesCrypt::kMacSize, WinZipAesCrypt::kMacSize, &log);
      if (ok && !code) {
        log.logError("Failed to read WZ AES MAC.");
        return false;
      }
      if (ok) ok = aesCipher->checkMac(code, log);
    }
  } else {
    ok = true;
  }

  // Tested before ok, because a refused write normally makes the decoder fail as well, and the
  // more exact message would be lost.
  if (checked.overLong) {
    log.logError("The entry's data is longer than its declared size.");
    log.logDataInt64("declaredSize", static_cast<std::int64_t>(declared));
    return false;
  }
  if (!ok) return false;
  // Anything beyond the declared size was refused earlier, so this means too little data, such as
  // 80 bytes for a declared 100.
  if (checked.passed() != declared) {
    log.logError("The entry's data ended before its declared size.");
    log.logDataInt64("declaredSize", static_cast<std::int64_t>(declared));
    log.logDataInt64("numBytes", static_cast<std::int64_t>(checked.passed()));
    return false;
  }
  if (!ae2 && checked.crc() != h.crc32) {
    log.logError("CRC-32 mismatch.");
    log.logDataHexInt("expectedCrc", h.crc32);
    log.logDataHexInt("computedCrc", checked.crc());
    return false;
  }
  return true;
}

// Creates the entry's directory or file below baseDir. The target path is worked out before
// anything is made on disk; then come the parent directories, the file with its data, its times
// and, last, its attributes.
bool ZipEntryMapped::inflateEntry(MultiString& baseDir, bool discardPath, bool clearReadOnly, ZipExtractDirs* dirs,
                                  std::int32_t& count, ProgressMonitor* monitor, LogSink& log, bool verbose) {
  LogContextGuard context(&log, "inflateMappedEntry");
  if (!loadCentralDir(log)) return false;
  MultiString target, failedDir;
  CharBuilder relative;
  if (!buildSafeTargetPath(baseDir, discardPath, target, relative, log)) return false;
  FileTime64 time;
  entryFileTime(*this, time);

  if (isDirectory()) {
    // With paths dropped a directory entry leaves nothing to create, which counts as success.
    if (discardPath) return true;
    if (!makeDirsBelow(baseDir, relative, true, failedDir, log)) {
      reportFailedDir(failedDir, dirs, log);
      return false;
    }
    if (dirs) {
      // Writing files into a directory changes its modification time, so the time is handed over
      // to be set later. Without dirs it is set at once.
      dirs->deferTime(target.getUtf8(), time);
    } else {
      FileSys::setFileTimesByPath(target, time, time, time, &log);
    }
    return true;
  }

  if (!makeDirsBelow(baseDir, relative, false, failedDir, log)) {
    reportFailedDir(failedDir, dirs, log);
    return false;
  }
  const std::uint32_t attributes = getFileAttributes();
  // The path is deleted first, so a link standing there is replaced, never
  // written through.
  int errorKind = 0;
  OutputFile* file = OutputFile::createFileUtf8Hidden(target.getUtf8(), (attributes & 0x02) != 0, &errorKind, &log);
  // A hidden file that cannot be created is tried once more as an ordinary one, and errorKind then
  // belongs to the second attempt. The hidden bit is still in the attributes passed on at the end.
  if (!file && (attributes & 0x02)) file = OutputFile::createFileUtf8Hidden(target.getUtf8(), false, &errorKind, &log);
  if (!file) {
    // A file skipped this way is a success for the caller, but count is not raised for it.
    if (errorKind == FileSys::kOpenDenied && zipSystem && zipSystem->ignoreAccessDenied) {
      log.logInfo("Access denied: the file was not extracted, as asked.");
      log.logDataMs("UnzipSkippedFilename", target);
      return true;
    }
    log.logDataMs("UnzipFailedFilename", target);
    // The full size is reported as consumed although nothing was written, so progress keeps in
    // step with a total that includes this entry.
    if (monitor) monitor->consumeProgressNoAbort(static_cast<std::int64_t>(getUncompressedSize64()), &log);
    return false;
  }
  bool ok;
  {
    LogContextGuard step(&log, "inflateToOutput2");
    ok = inflateToOutput2(*file, monitor, log, verbose);
  }
  if (!ok) {
    // The file object goes first, so the file is no longer held open when its path is deleted. The
    // deletion removes whatever part of the data was written before the failure.
    delete file;
    FileSys::deleteFile(target, &log);
    log.logError("Unzip failed");
    log.logDataMs("path", target);
    return false;
  }
  ++count;
  // Times are set through the file while it is still open; attributes follow by path once the
  // object is gone.
  file->setFileTimes(time, time, time, &log);
  delete file;
  // A failure here makes the result false, although the file is complete and already counted.
  return applyAttributes(target, attributes, clearReadOnly, log);
}
