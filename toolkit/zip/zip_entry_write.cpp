// Writing file and data entries: the local header with its extras, the
// data stored or compressed, the header rewritten with the final sizes by
// seeking back (no data descriptor), and later the central record from
// what the write learned.
#include <cstring>

#include "toolkit/compress/bzip2_codec.h"
#include "toolkit/compress/deflate.h"
#include "toolkit/compress/limited_output.h"
#include "toolkit/compress/lzma_codec.h"
#include "toolkit/compress/ppmd_model.h"
#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/io/calendar_time.h"
#include "toolkit/io/data_source.h"
#include "toolkit/io/output.h"
#include "toolkit/io/output_buffer.h"
#include "toolkit/io/progress_monitor.h"
#include "toolkit/text/charset_names.h"
#include "toolkit/zip/zip_cipher.h"
#include "toolkit/zip/zip_entry.h"
#include "toolkit/zip/zip_records.h"
#include "toolkit/zip/zip_system.h"

namespace {

bool writeBlock(Output& out, const ByteBuffer& bytes, ProgressMonitor* monitor, LogSink& log) {
  return out.writeDbPM(bytes, monitor, &log);
}

// Entries announced at up to this size are staged in memory.
constexpr std::uint64_t kStagedEntryLimit = 256 * 1024;
// 256 times the staging limit, which leaves ample room for data that expands a little under
// compression or encryption.
constexpr std::uint64_t kStagedGrowthLimit = 64 * 1024 * 1024;

// writeEntryFromSource replaces kinds 1 to 3 with kAes in its plan, so later code that must still
// recognise them has to test the system's setting.
bool isOwnEncryption(std::uint32_t kind) { return kind >= 1 && kind <= 3; }

// base_writeCentralDirEntry compares info->encryption with a literal 4, so the two must change
// together.
constexpr std::uint32_t kAes = 4;
constexpr std::uint32_t kPkware = 5;

// The cipher stage of one entry's data: attached to the output between the
// encryption header and the end of the data, released on every way out.
class EntryCipher {
 public:
  // Detaching comes first, so the output does not keep a pointer to a deleted cipher.
  ~EntryCipher() {
    detach();
    delete m_cipher;
  }
  // Takes ownership of the cipher. Until this call the caller must delete it on its own error
  // paths; afterwards it must not.
  void attach(Output& out, ZipCipher* cipher) {
    m_out = &out;
    m_cipher = cipher;
    out.setEncoder(cipher);
  }
  // The output writes plainly again; the cipher is still held here.
  ZipCipher* detach() {
    // Clearing m_out makes a second call harmless, which matters because the destructor detaches
    // again after an explicit detach.
    if (m_out) m_out->detachEncoder();
    m_out = nullptr;
    return m_cipher;
  }

 private:
  Output* m_out = nullptr;
  ZipCipher* m_cipher = nullptr;
};

// Names that the central record marks as text whatever the entry says.
bool hasTextExtension(const CharBuilder& utf8Name) {
  // Lowercasing a copy makes the test ignore case: "README.TXT" counts as text, "notes.text" does
  // not.
  CharBuilder lower;
  lower.setSb(utf8Name);
  lower.toLowerCase();
  for (const char* ext : {".txt", ".xml", ".html", ".htm"})
    if (lower.endsWith(ext)) return true;
  return false;
}

// What one entry is written as.
struct EntryPlan {
  // 0 for none, otherwise kAes or kPkware once the own kinds have been replaced.
  std::uint32_t encryption = 0;
  std::uint16_t method = kZipMethodStored;
  std::int32_t level = 6;
};

}  // namespace

// Gives the name as the header will hold it: UTF-8 when the code page is 65001, otherwise
// converted to the system's OEM code page. The two flags tell the caller whether to set the UTF-8
// bit and whether to add the Unicode Path field.
bool ZipEntry::getNameForWriting(CharBuilder& out, bool& isUtf8, bool& needsUnicodePath, LogSink& log) {
  out.clear();
  isUtf8 = false;
  needsUnicodePath = false;
  if (!name) return false;
  out.setSb(*name);
  if (!zipSystem) return false;
  // A name beyond ASCII also carries the Info-ZIP Unicode Path field, in
  // UTF-8 too: readers that take bit 11 ignore it, and Info-ZIP's unzip,
  // which reads names of MS-DOS archives in the DOS code page whatever
  // bit 11 says, takes the name from it.
  needsUnicodePath = !name->is7bit(0);
  if (zipSystem->oemCodePage == 65001) {
    isUtf8 = true;
    return true;
  }
  // For code page 437, an e with an acute accent goes from the two bytes C3 A9 to the single byte
  // 82, so the stored length can differ from that of the UTF-8 name.
  out.convertCharset(65001, static_cast<std::uint32_t>(zipSystem->oemCodePage), &log);
  return true;
}

// Plans method and encryption, builds the local header, runs the source through compressor and
// cipher, then puts the real sizes and CRC into the header. What the central record needs is left
// in the ZipWriteInfo for base_writeCentralDirEntry.
bool ZipEntry::writeEntryFromSource(DataSource& source, std::uint64_t uncompressedSize, Output& out,
                                    ProgressMonitor* monitor, LogSink& log) {
  if (!name) {
    log.logError("Zip entry has null filename.");
    return false;
  }
  if (!zipSystem) return false;
  ZipSystem& system = *zipSystem;
  const bool verbose = log.verbose();
  if (monitor) source.progressByBytes = true;
  setReady(false);

  const bool dir = isDirectory();
  // With flattened paths a directory has no place in the archive; the call succeeds but writes
  // nothing and leaves the entry not ready.
  if (dir && system.flattenPaths) return true;

  EntryPlan plan;
  plan.encryption = dir ? 0 : static_cast<std::uint32_t>(system.encryption);
  plan.method = static_cast<std::uint16_t>(getCompressionMethod());
  plan.level = compressionLevel;
  // Directories and empty entries have nothing to compress, and a compressor would still emit a
  // few bytes for empty input.
  if (dir || uncompressedSize == 0) plan.method = kZipMethodStored;
  if (isOwnEncryption(plan.encryption)) {
    // The own kinds only mark an archive; their data is enciphered as
    // WinZip AES, never left in the clear. An empty entry stays stored.
    plan.encryption = kAes;
    if (uncompressedSize != 0) plan.method = kZipMethodDeflate;
    plan.level = 6;
  }
  if (verbose) log.logDataQpSb("pathUtf8_qp", *name);

  CharBuilder storedName;
  bool isUtf8 = false, needsUnicodePath = false;
  if (!getNameForWriting(storedName, isUtf8, needsUnicodePath, log)) return false;
  // The trailing slash marks a directory in ZIP. It is added before the length and the Unicode
  // Path field are computed, and the central record repeats the step to get the same name.
  if (dir && storedName.lastChar() != '/') storedName.appendChar('/');

  // Tests the system's setting because plan.encryption already reads kAes for the own kinds. Those
  // stay deflated even when the extension is on the stored list.
  if (plan.method != kZipMethodStored && !isOwnEncryption(static_cast<std::uint32_t>(system.encryption))) {
    const char* dot = storedName.findLastChar('.');
    if (dot && system.isStoredExtension(dot + 1)) {
      plan.method = kZipMethodStored;
      plan.level = 0;
    }
  }
  // Deflate64 is asked for by name only: the data is plain deflate, and
  // the headers say so.
  if (plan.method == kZipMethodDeflate64) plan.method = kZipMethodDeflate;
  if (plan.method != kZipMethodStored && plan.method != kZipMethodDeflate && plan.method != kZipMethodBzip2 &&
      plan.method != kZipMethodLzma && plan.method != kZipMethodPpmd) {
    log.logError("Invalid compression method.");
    log.logDataInt("compressionMethod", plan.method);
    return false;
  }
  if (storedName.getSize() > 0xFFFF || (comment && comment->getSize() > 0xFFFF)) {
    log.logError("Entry name or comment too long for a zip header.");
    return false;
  }

  ZipLocalFileHeader lfh;
  lfh.versionNeeded = dir ? kZipVersionDirectory : kZipVersionDefault;
  lfh.flags = static_cast<std::uint16_t>(isUtf8 ? kZipFlagUtf8 : 0);
  if (plan.encryption == kAes || plan.encryption == kPkware) lfh.flags |= kZipFlagEncrypted;
  if (verbose && isUtf8) log.logInfo("Filename and comment will be written in utf-8.");
  // With AES the header shows the WinZip AES marker, and the real method travels in the AES extra
  // field. Both are kept in info, as headerMethod and actualMethod.
  lfh.method = plan.encryption == kAes ? kZipMethodWinZipAes : plan.method;
  CalendarTime when;
  getFileTime(when);
  when.toDosDateTime(true, lfh.date, lfh.time, &log);
  lfh.uncompressedSize = uncompressedSize;
  lfh.nameLength = static_cast<std::uint16_t>(storedName.getSize());
  std::uint32_t extraLength = plan.encryption == kAes ? kZipAesExtraSize : 0;
  // Decided from the announced size, because the header and its length are fixed before the data
  // is read. A Zip64 field cannot be squeezed in afterwards.
  const bool zip64 = !dir && zipLocalReservesZip64(uncompressedSize);
  if (zip64) {
    extraLength += kZipLocalZip64ExtraSize;
    lfh.versionNeeded = kZipVersionZip64;
  }
  // Raises the version only when it is lower, so a Zip64 requirement is not weakened.
  if (plan.method == kZipMethodBzip2 && lfh.versionNeeded < kZipVersionBzip2) lfh.versionNeeded = kZipVersionBzip2;
  if (plan.method == kZipMethodLzma) lfh.versionNeeded = kZipVersionLzma;

  ZipWriteInfo* info = getWriteInfo();
  if (!info) {
    log.logError("Internal error: No ZipWriteInfo record.");
    return false;
  }
  // Clears what an earlier write left, including an old Unicode Path field, before the new values
  // go in.
  info->reset();
  if (needsUnicodePath) {
    info->unicodePathExtra.reset(ByteBuffer::createNew());
    if (!info->unicodePathExtra || !buildUnicodePathExtra(storedName, *info->unicodePathExtra, log)) {
      log.logError("Failed to build the Unicode Path extra field.");
      return false;
    }
    extraLength += info->unicodePathExtra->getSize();
  }
  if (extraLength > 0xFFFF) {
    log.logError("Entry name or comment too long for a zip header.");
    return false;
  }
  lfh.extraLength = static_cast<std::uint16_t>(extraLength);

  // The header's start in the real output. It holds for a staged entry too, since nothing is
  // written to out until header and data go together.
  info->localHeaderOffset = static_cast<std::uint64_t>(out.getPosition());
  info->dosDate = lfh.date;
  info->dosTime = lfh.time;
  info->actualMethod = plan.method;
  info->headerMethod = lfh.method;
  info->uncompressedSize = uncompressedSize;
  info->versionNeeded = lfh.versionNeeded;
  info->flags = lfh.flags;
  info->encryption = plan.encryption;

  if (verbose) log.logInfo("Writing the local file header...");
  ByteBuffer head;
  lfh.writeTo(head, zip64);
  head.append(storedName.getString(), storedName.getSize());
  if (verbose) log.logDataQpSb("pathCodePage_qp", storedName);
  std::uint64_t zip64FieldPos = 0;
  if (zip64) {
    // Zip64 is the first extra field, right behind the name, so its place is known here. With the
    // header at 1000, 30 fixed bytes and an 8-byte name, it starts at 1038; the final sizes are
    // written back to this spot.
    zip64FieldPos = info->localHeaderOffset + head.getSize();
    lfh.appendZip64Extra(head);
    if (verbose) {
      log.logInfo("Wrote Zip64 extra field.");
      log.logDataInt("zip64ExtraFieldLen", kZipLocalZip64ExtraSize);
      log.logDataInt64("zip64ExtraFieldLoc", static_cast<std::int64_t>(zip64FieldPos));
    }
  }
  if (info->unicodePathExtra) {
    if (verbose) log.logInfo("Writing Info-ZIP Unicode Path Extra Field.");
    head.appendBuffer(*info->unicodePathExtra);
  }
  if (plan.encryption == kAes) {
    if (verbose) {
      log.logInfo("Writing WZ AES Extra Field.");
      log.logDataInt64("aesExtraFieldLoc", static_cast<std::int64_t>(info->localHeaderOffset + head.getSize()));
    }
    zipAppendAesExtra(head, static_cast<std::uint32_t>(system.cipherKeyLength), plan.method, uncompressedSize);
  }
  // A small entry is compressed into memory first, so that its local
  // header goes out once, with its final sizes, in one write with the data.
  const bool staged = !dir && !zip64 && uncompressedSize <= kStagedEntryLimit;
  ByteBuffer stagedBytes;
  OutputBuffer stagedBuffer(&stagedBytes);
  // A source that grows far past what it announced fails the entry rather
  // than filling memory.
  LimitedOutput stagedOut(&stagedBuffer, kStagedGrowthLimit);
  Output& dataOut = staged ? static_cast<Output&>(stagedOut) : out;
  if (!staged && !writeBlock(out, head, monitor, log)) return false;

  if (dir) {
    if (verbose) log.logInfo("This is a directory entry.");
    setReady(true);
    return true;
  }

  // Taken before the encryption header is written, so that header counts toward the compressed
  // size, as ZIP requires.
  const std::uint64_t writtenBefore = dataOut.numBytesWritten;
  EntryCipher cipher;
  std::uint32_t scannedCrc = 0;
  if (plan.encryption == kAes) {
    WinZipAesCrypt* aes = WinZipAesCrypt::create();
    if (!aes) return false;
    IoParams io(monitor);
    // Writes the salt and verifier before the cipher is attached, so they are not enciphered as
    // data.
    if (!aes->wzEncryptInit(system.encryptPassword, system.cipherKeyLength, dataOut, &io, log)) {
      log.logError("Failed to write WZ AES salt and pwd verification value.");
      delete aes;
      return false;
    }
    cipher.attach(dataOut, aes);
  } else if (plan.encryption == kPkware) {
    ZipPkwareCrypt* pkware = ZipPkwareCrypt::create();
    if (!pkware) return false;
    // The header's check bytes are the CRC's, so the data is read twice.
    std::uint32_t& crc = scannedCrc;
    if (!source.scanCrc32(&crc, nullptr, monitor, &log)) {
      log.logError("Failed to scan for source's CRC.");
      delete pkware;
      return false;
    }
    // Back to the start for the second read, the one that is compressed.
    source.rewind();
    CharBuilder charset;
    codePageToCharsetName(system.oemCodePage, charset);
    std::uint8_t header[ZipPkwareCrypt::kHeaderSize];
    pkware->makeHeader(charset.getString(), system.encryptPassword, crc, header, log);
    // Sent before attach, so that the output's encoder does not run over a header that makeHeader
    // has already prepared.
    if (!dataOut.writeBytesPM(header, sizeof header, monitor, &log)) {
      log.logError("Failed to write password protection 12-byte header.");
      delete pkware;
      return false;
    }
    cipher.attach(dataOut, pkware);
  }
  // Taken after the CRC scan, so the first read of a PKWARE entry is not counted in the
  // uncompressed size.
  const std::uint64_t readBefore = source.getNumBytesRead();
  // Restarted here so that the CRC covers exactly the bytes the compressor reads, without anything
  // left from the scan.
  source.crc.reset();
  source.crcEnabled = true;
  switch (plan.method) {
    case kZipMethodStored: {
      std::uint64_t copied = 0;
      if (!source.copyToOutputPM(&dataOut, &copied, monitor, &log)) {
        log.logError("Failed to copy uncompressed file data to zip.");
        return false;
      }
      break;
    }
    case kZipMethodBzip2:
      if (!Bzip2Codec::compressSourceToOutput(&source, &dataOut, &log, monitor)) {
        log.logError("Failed to write BZIP2 compressed data.");
        return false;
      }
      break;
    case kZipMethodLzma: {
      // The coder's version (23.1) and the size of the properties that the
      // encoder writes next. No end marker is written, so flag bit 1 stays
      // clear and readers stop at the uncompressed size.
      static const std::uint8_t kHeader[4] = {0x17, 0x01, 0x05, 0x00};
      ByteBuffer header;
      header.append(kHeader, sizeof kHeader);
      if (!writeBlock(dataOut, header, monitor, log)) {
        log.logError("Failed to write LZMA params.");
        return false;
      }
      if (!Lzma::encodeSourceToOutput(&source, &dataOut, uncompressedSize, &log)) {
        log.logError("Failed to write LZMA compressed data.");
        return false;
      }
      break;
    }
    case kZipMethodPpmd: {
      // The parameter word: order 8, 16 MiB of model memory, restart when full.
      static const std::uint8_t kWord[2] = {0xF7, 0x00};
      ByteBuffer word;
      word.append(kWord, sizeof kWord);
      if (!writeBlock(dataOut, word, monitor, log)) {
        log.logError("Failed to write PPMD params.");
        return false;
      }
      IoParams io(monitor);
      PpmdModel model;
      // Order and memory must match the parameter word written before: (8 - 1) + ((16 - 1) << 4)
      // is 7 + 240 = 247, or 0x00F7, low byte first. Changing one without the other leaves data
      // that readers cannot decode.
      if (!model.encodeSourceToOutput(0, 8, 16, &source, &dataOut, &io, &log)) {
        log.logError("Failed to PPMD compress to output.");
        return false;
      }
      break;
    }
    // Only deflate gets here, since the other accepted methods have their own cases and unknown
    // ones were refused earlier.
    default: {
      IoParams io(monitor);
      if (!deflateFromSource(false, &source, &dataOut, plan.level, &io, &log)) {
        log.logError("Deflate source to output failed.");
        return false;
      }
      break;
    }
  }

  // What follows must go out unenciphered. The pointer stays valid because the EntryCipher still
  // owns the object until the function returns.
  ZipCipher* used = cipher.detach();
  // Data that changed between the two reads would no longer match the
  // check bytes of its header, and its right password would be refused.
  if (plan.encryption == kPkware && source.getCrc() != scannedCrc) {
    log.logError("The source changed while it was read.");
    return false;
  }
  if (plan.encryption == kAes) {
    IoParams io(monitor);
    // The authentication code follows the data in the clear, and before outSize is taken, so it is
    // part of the compressed size.
    if (!static_cast<WinZipAesCrypt*>(used)->wzAesMAC(dataOut, &io, log, verbose)) {
      log.logError("Failed to write WZ AES MAC.");
      return false;
    }
  }

  // The sizes the source delivered go into both records, whatever size it
  // announced.
  const std::uint64_t inSize = source.getNumBytesRead() - readBefore;
  // Includes the encryption overhead: 100 stored bytes under PKWARE give 12 + 100 = 112.
  const std::uint64_t outSize = dataOut.numBytesWritten - writtenBefore;
  // An entry announced as small got no Zip64 field, so sizes that no longer fit in 32 bits cannot
  // be recorded and the entry fails.
  if (!zip64 && (zipNeeds64(inSize) || zipNeeds64(outSize))) {
    log.logError("The entry grew past 4 GiB while it was written; its local header has no room for its sizes.");
    log.logDataInt64("inputUncompressedSize", static_cast<std::int64_t>(inSize));
    return false;
  }
  // The AES form written here carries no CRC; the authentication code guards the data instead.
  lfh.crc32 = plan.encryption == kAes ? 0 : source.getCrc();
  lfh.compressedSize = outSize;
  lfh.uncompressedSize = inSize;
  info->crc32 = lfh.crc32;
  info->compressedSize = outSize;
  info->uncompressedSize = inSize;
  if (verbose) {
    log.logDataInt64("inputUncompressedSize", static_cast<std::int64_t>(inSize));
    log.logDataInt64("outputCompressedSize", static_cast<std::int64_t>(outSize));
    if (outSize > inSize) log.logDataInt64("expandedByNumBytes", static_cast<std::int64_t>(outSize - inSize));
  }

  if (staged) {
    ByteBuffer sized;
    lfh.writeTo(sized, false);
    // Overwrites only the fixed part at the front of head. The final sizes have the same width as
    // the first ones, so the name and extras behind it stay in place.
    std::memcpy(head.getData(), sized.getData(), sized.getSize());
    if (!head.appendBuffer(stagedBytes) || !writeBlock(out, head, monitor, log)) return false;
    setReady(true);
    return true;
  }
  // Remembered because the header is patched by seeking back, which requires a seekable output for
  // entries that are not staged.
  const std::int64_t end = out.getPosition();
  if (!out.seekAbsolute(static_cast<std::int64_t>(info->localHeaderOffset), &log)) return false;
  if (verbose) {
    log.logDataInt64("rewriteCompressedSize", static_cast<std::int64_t>(outSize));
    log.logDataInt64("rewriteUncompressedSize", static_cast<std::int64_t>(inSize));
  }
  // Only the fixed header is written again; the name behind it in the output stays untouched.
  head.clear();
  lfh.writeTo(head, zip64);
  if (!writeBlock(out, head, monitor, log)) return false;
  if (zip64) {
    if (verbose) {
      log.logDataInt64("zip64ExtraRecordLoc", static_cast<std::int64_t>(zip64FieldPos));
      log.logDataInt64("rewriteCompressedSizeZip64", static_cast<std::int64_t>(outSize));
    }
    head.clear();
    // The field has the same length as the first time, so it covers its old bytes exactly and
    // leaves the extras after it alone.
    lfh.appendZip64Extra(head);
    if (!out.seekAbsolute(static_cast<std::int64_t>(zip64FieldPos), &log) || !writeBlock(out, head, monitor, log))
      return false;
  }
  // Without returning to the end, the next entry would overwrite this one's data.
  if (!out.seekAbsolute(end, &log)) return false;
  setReady(true);
  return true;
}

// Builds the record from the ZipWriteInfo that writeEntryFromSource filled, so it must run after
// that call has succeeded. The record is assembled in memory and goes out in one write.
bool ZipEntry::base_writeCentralDirEntry(Output& out, ProgressMonitor* monitor, LogSink& log, bool verbose) {
  LogContextGuard context(&log, "base_writeCentralDirEntry");
  ZipWriteInfo* info = getWriteInfo();
  if (!info) {
    log.logError("Internal error: No ZipWriteInfo record.");
    return false;
  }
  if (!zipSystem) return false;
  const bool dir = isDirectory();

  CharBuilder utf8Name;
  getFileName(utf8Name);
  ZipCentralDirHeader h;
  h.versionMadeBy = info->versionNeeded;
  h.versionNeeded = info->versionNeeded;
  h.flags = static_cast<std::uint16_t>(info->flags & ~kZipFlagDataDescriptor);
  h.method = info->headerMethod;
  h.time = info->dosTime;
  h.date = info->dosDate;
  h.crc32 = (dir || info->encryption == 4) ? 0 : info->crc32;
  h.compressedSize = info->compressedSize;
  h.uncompressedSize = info->uncompressedSize;
  h.localHeaderOffset = info->localHeaderOffset;
  // A known text extension forces the text bit; otherwise the entry's own textFlag decides.
  h.internalAttributes = hasTextExtension(utf8Name) ? 1 : textFlag;
  h.externalAttributes = getFileAttributes();
  h.commentLength = static_cast<std::uint16_t>(comment ? comment->getSize() : 0);

  CharBuilder storedName;
  storedName.setSb(utf8Name);
  // Repeats the conversion of getNameForWriting so that the central name has the same bytes as the
  // local one; the Unicode Path field reused below was built for those bytes.
  if (zipSystem->oemCodePage != 65001)
    storedName.convertCharset(65001, static_cast<std::uint32_t>(zipSystem->oemCodePage), &log);
  if (verbose) log.logDataSb("entryName", storedName);
  if (dir && storedName.lastChar() != '/') storedName.appendChar('/');
  h.nameLength = static_cast<std::uint16_t>(storedName.getSize());

  // Each part added to this length must be appended below under the same condition. A mismatch
  // would shift the comment and the records that follow.
  std::uint32_t extraLength = info->encryption == 4 ? kZipAesExtraSize : 0;
  std::uint32_t zip64Length = 0;
  // Judged anew from the final sizes and the offset: a small entry that starts beyond 4 GiB needs
  // the field here though its local header has none.
  if (h.zip64ExtraLength(zip64Length)) {
    extraLength += zip64Length;
    if (verbose) {
      log.logInfo("Using Zip64 extra field...");
      log.logDataInt64("m_compressedSize64", static_cast<std::int64_t>(h.compressedSize));
      log.logDataInt("extraFieldLen", static_cast<std::int32_t>(zip64Length));
    }
  }
  if (info->unicodePathExtra) extraLength += info->unicodePathExtra->getSize();
  h.extraLength = static_cast<std::uint16_t>(extraLength);
  if (verbose) {
    log.logDataUint("compressedSize", zipField32(h.compressedSize));
    log.logDataUint("uncompressedSize", zipField32(h.uncompressedSize));
  }

  ByteBuffer record;
  h.writeTo(record);
  record.append(storedName.getString(), storedName.getSize());
  // The length stays 0 when no value needs 64 bits, and then no Zip64 field is written.
  if (zip64Length) {
    if (verbose) {
      log.logInfo("Wrote central dir Zip64 extra field.");
      log.logDataInt64("centralDirZip64Loc", out.getPosition() + record.getSize());
    }
    h.appendZip64Extra(record);
  }
  if (info->unicodePathExtra) {
    if (verbose) log.logInfo("Writing Info-ZIP Unicode Path Extra Field.");
    record.appendBuffer(*info->unicodePathExtra);
  }
  if (info->encryption == 4) {
    if (verbose) log.logInfo("Writing WZ AES Extra Field.");
    // Takes the method actually used for the data, because the record's own method field holds
    // only the AES marker.
    zipAppendAesExtra(record, static_cast<std::uint32_t>(zipSystem->cipherKeyLength), info->actualMethod,
                      info->uncompressedSize);
  }
  // Comes last, after all the extras, where commentLength tells readers to find it.
  if (comment) record.appendSb(*comment);
  if (!writeBlock(out, record, monitor, log)) return false;
  // The write info is used up here. Another central record for this entry needs another
  // writeEntryFromSource first; after a failed write the info is kept.
  info->reset();
  return true;
}
