#include "toolkit/zip/zip_central_dir_info.h"

#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/io/memory_data.h"

namespace {

bool fetch(MemoryData& data, std::uint64_t position, std::uint32_t n, const char* error, LogSink& log,
           const std::uint8_t*& out) {
  out = data.getBytesAt(position, n, &log);
  if (out) return true;
  log.logError(error);
  log.logDataInt64("filePosition", static_cast<std::int64_t>(position));
  return false;
}

// Names without the UTF-8 flag and without a Unicode Path field: the
// stored bytes read in the guessed page, with '\' as a separator too.
void decodeStoredName(ZipCentralDirInfo& info, std::uint32_t codePage, LogSink& log) {
  const std::uint32_t page = zipGuessNameCodePage(codePage, info.rawName, log);
  for (std::uint32_t from : {page, 437u}) {
    info.utf8Name.setSb(info.rawName);
    if (!info.utf8Name.convertCharset(from, 65001, &log)) info.utf8Name.clear();
    info.utf8Name.replaceChar('\\', '/');
    if (info.utf8Name.getSize() != 0) break;
  }
  info.hasUtf8Name = true;
}

}  // namespace

bool loadCentralDirInfo(ZipCentralDirInfo& info, MemoryData& data, std::uint64_t position, std::uint32_t codePage,
                        LogSink& log) {
  if (info.centralLoaded) return true;
  LogContextGuard context(&log, "loadCentralDirInfo");
  info.centralRecordPos = position;
  info.hasUtf8Name = false;
  info.utf8Name.clear();
  info.hasComment = false;
  info.comment.clear();
  info.rawName.clear();
  info.encryption = 0;
  info.keyLength = 0;

  const std::uint8_t* bytes = nullptr;
  if (!fetch(data, position, kZipCentralHeaderSize, "Failed to read central dir header.", log, bytes)) return false;
  info.header.parse(bytes);
  info.actualMethod = info.header.method;

  std::uint64_t q = position + kZipCentralHeaderSize;
  if (info.header.nameLength) {
    if (!fetch(data, q, info.header.nameLength, "Failed to read central dir filename", log, bytes)) return false;
    info.rawName.appendN(reinterpret_cast<const char*>(bytes), info.header.nameLength);
    if (log.verbose()) log.logDataQpSb("filenameQP", info.rawName);
    q += info.header.nameLength;
  }
  if (info.header.extraLength) {
    if (!fetch(data, q, info.header.extraLength, "Failed to get central dir extra fields", log, bytes)) return false;
    q += info.header.extraLength;
    LogContextGuard extras(&log, "parseExtraCentralDirFields");
    parseExtraCentralDirFields(bytes, info.header.extraLength, info, log);
  }
  info.lfhOffset = info.header.localHeaderOffset;
  if (log.verbose()) log.logDataInt64("lfhOffset", static_cast<std::int64_t>(info.lfhOffset));
  if (info.header.commentLength) {
    if (!fetch(data, q, info.header.commentLength, "Failed to get central dir comment", log, bytes)) return false;
    info.comment.appendN(reinterpret_cast<const char*>(bytes), info.header.commentLength);
    info.hasComment = true;
  }

  // A Unicode Path name stands as it is, with or without flag bit 11.
  if (!(info.header.flags & kZipFlagUtf8) && !info.hasUtf8Name && info.rawName.getSize() != 0)
    decodeStoredName(info, codePage, log);
  info.centralLoaded = true;
  return true;
}

bool loadLocalFileHeader(ZipCentralDirInfo& info, MemoryData& data, std::uint32_t codePage, LogSink& log) {
  if (info.localLoaded) return true;
  LogContextGuard context(&log, "loadLocalFileHeader");
  if (!loadCentralDirInfo(info, data, info.centralRecordPos, codePage, log)) return false;

  const std::uint8_t* bytes = nullptr;
  if (!fetch(data, info.lfhOffset, kZipLocalHeaderSize, "Failed to access local file header", log, bytes))
    return false;
  info.localHeader.parse(bytes);
  // The central directory points at the entry: what it points at must be a
  // local header, or the archive is damaged there and the entry's data
  // cannot be told from whatever else lies at that offset.
  if (info.localHeader.signature != kZipLocalHeaderSig) {
    log.logError("The local file header is damaged: no local header signature at its offset.");
    log.logDataInt64("filePosition", static_cast<std::int64_t>(info.lfhOffset));
    log.logDataHexInt("signature", info.localHeader.signature);
    return false;
  }

  std::uint64_t q = info.lfhOffset + kZipLocalHeaderSize + info.localHeader.nameLength;
  const std::uint16_t extraLength = info.localHeader.extraLength;
  if (extraLength) {
    if (!fetch(data, q, extraLength, "Failed to get extra field after file header", log, bytes)) return false;
    std::uint32_t kind = 0, keyLength = 0;
    if (zipParseOwnEncryptionBlock(bytes, extraLength, kind, keyLength)) {
      info.encryption = kind;
      info.keyLength = keyLength;
      if (log.verbose()) {
        log.logInfo("Vexmoor Encrypted.");
        log.logDataInt("encryption", static_cast<std::int32_t>(kind));
        log.logDataInt("keylen", static_cast<std::int32_t>(keyLength));
      }
    } else if (log.verbose()) {
      LogContextGuard list(&log, "localHeaderExtraFields");
      ZipExtraWalk walk(bytes, extraLength);
      for (ZipExtraRecord r; walk.next(r);) {
        log.logDataHexInt("extraHeaderId", r.id);
        log.logDataInt("extraHeaderLen", r.dataLength);
      }
    }
    q += extraLength;
  }
  info.dataOffset = q;
  info.localLoaded = true;
  return true;
}
