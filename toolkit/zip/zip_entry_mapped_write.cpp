// Writing an entry of an opened archive into a new archive: its stored
// local header, data and central record are copied as they are, and
// rebuilt only where the entry was renamed, given a time or a comment, had
// a data descriptor, or moved across the 4 GiB line.
#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/io/memory_data.h"
#include "toolkit/io/output.h"
#include "toolkit/zip/zip_entry_mapped.h"
#include "toolkit/zip/zip_system.h"

namespace {

// Copies n bytes of the archive data at position to the output.
bool copyStored(MemoryData& data, std::uint64_t position, std::uint64_t n, Output& out, ProgressMonitor* monitor,
                LogSink& log) {
  // The range source reads straight from the archive's MemoryData, so the caller needs no buffer
  // of the entry's size.
  MemoryDataRangeSource range;
  range.setRange(&data, position, n);
  std::uint64_t copied = 0;
  // A copy that ends early without reporting an error still fails here, since a short header or
  // short data would shift everything written after it.
  return range.copyToOutputPM(&out, &copied, monitor, &log) && copied == n;
}

// The byte length of the Zip64 record in an extra area (its head
// included), 0 when there is none.
std::uint32_t zip64RecordLength(const std::uint8_t* area, std::uint32_t length) {
  // The 4 added bytes are the record's id and length words. A Zip64 record with one 8-byte value
  // gives 12, one with two values gives 20.
  ZipExtraWalk walk(area, length);
  for (ZipExtraRecord r; walk.next(r);)
    if (r.id == kZipExtraZip64) return 4u + r.dataLength;
  return 0;
}

// A streamed entry's local Zip64 field holds no sizes (they followed the
// data); once the header is rewritten without a data descriptor, the field
// must hold the real ones.
void patchLocalZip64(ByteBuffer& area, const ZipLocalFileHeader& lfh) {
  ZipExtraWalk walk(area.getData(), area.getSize());
  for (ZipExtraRecord r; walk.next(r);) {
    // Both 8-byte sizes must fit, which takes 16 bytes of payload; a shorter Zip64 record is
    // passed over, so the writes below stay inside the record.
    if (r.id != kZipExtraZip64 || r.dataLength < 16) continue;
    // The record's offset points at its id, so 4 bytes are skipped to reach the payload.
    std::uint8_t* p = area.getData() + r.offset + 4;
    for (int i = 0; i < 8; ++i) {
      // Little-endian, uncompressed size first, as the Zip64 field orders them. A size of
      // 0x100000005 is stored as 05 00 00 00 01 00 00 00. The bytes are overwritten in place, so
      // the length of the extra area does not change.
      p[i] = static_cast<std::uint8_t>(lfh.uncompressedSize >> (8 * i));
      p[8 + i] = static_cast<std::uint8_t>(lfh.compressedSize >> (8 * i));
    }
    return;
  }
}

}  // namespace

// Decides whether the stored local header can be copied byte for byte. A new comment is not
// tested, because comments exist only in the central record.
bool ZipEntryMapped::isSimpleLfhRewrite(LogSink& log) {
  const bool verbose = log.verbose();
  if (centralDirInfo->localHeader.flags & kZipFlagDataDescriptor) {
    if (verbose) log.logInfo("Not a simple LFH rewrite because a data descriptor is present.");
    return false;
  }
  if (name) {
    if (verbose) log.logInfo("Not a simple LFH rewrite because the filename changed.");
    return false;
  }
  if (timeSet) {
    if (verbose) log.logInfo("Not a simple LFH rewrite because the last-mod date/time changed.");
    return false;
  }
  return true;
}

// The counterpart for the central record, where a new comment matters too. It knows nothing of a
// moved offset; writeCentralDirEntry tests that apart through zip64Changed.
bool ZipEntryMapped::isSimpleCentralDirRewrite(LogSink& log) {
  if (centralDirInfo->header.flags & kZipFlagDataDescriptor) {
    if (log.verbose()) log.logInfo("Not a simple central dir rewrite because a data descriptor is present.");
    return false;
  }
  return !name && !timeSet && !comment;
}

// Writes header, name, extra area and data at the output's current position, and leaves that
// position in newLfhOffset. writeCentralDirEntry reads it from there, so it has to run after this
// method. A null entry succeeds without writing a byte.
bool ZipEntryMapped::writeLfhAndData(Output& out, bool& notFound, bool& accessDenied, ProgressMonitor* monitor,
                                     LogSink& log, bool verbose) {
  LogContextGuard context(&log, "mapped_writeLfhAndData");
  notFound = false;
  accessDenied = false;
  if (isNullEntry()) {
    if (verbose) log.logInfo("Entry is null.");
    return true;
  }
  if (!ensureLocalHeaderLoaded(log)) {
    log.logError("Failed to ensure the local file header is loaded.");
    return false;
  }
  MemoryData* data = archiveData();
  if (!data) return false;
  ZipCentralDirInfo& info = *centralDirInfo;
  const ZipLocalFileHeader& stored = info.localHeader;

  // The entry counts as ready only once its last data byte is out; the error returns below leave
  // it not ready.
  setReady(false);
  info.newLfhOffset = static_cast<std::uint64_t>(out.getPosition());
  if (verbose) log.logDataInt64("lfh_location", static_cast<std::int64_t>(info.newLfhOffset));

  // These positions use the stored lengths, not the new ones. With a 30-byte header at 1000 and a
  // 9-byte name, the name is at 1030 and the extra area at 1039.
  const std::uint64_t nameAt = info.lfhOffset + kZipLocalHeaderSize;
  const std::uint64_t extraAt = nameAt + stored.nameLength;
  if (isSimpleLfhRewrite(log)) {
    if (verbose) log.logInfo("Simple LFH rewrite...");
    if (!copyStored(*data, info.lfhOffset, kZipLocalHeaderSize + stored.nameLength + stored.extraLength, out,
                    monitor, log)) {
      log.logError("Failed to write local file header to output.");
      return false;
    }
  } else {
    if (verbose) log.logInfo("Modified LFH rewrite...");
    // Changes go into a copy, because the stored name and extra lengths are still needed to find
    // the old bytes in the archive.
    ZipLocalFileHeader lfh = stored;
    // The sizes of a Zip64 local header live in its Zip64 field, which is
    // copied below with the central record's sizes (the header keeps
    // pointing there); a data descriptor's sizes and CRC come from the
    // central record too.
    const bool zip64 = stored.compressedSize32 == 0xFFFFFFFFu || stored.uncompressedSize32 == 0xFFFFFFFFu;
    if ((stored.flags & kZipFlagDataDescriptor) || zip64) {
      lfh.compressedSize = info.header.compressedSize;
      lfh.uncompressedSize = info.header.uncompressedSize;
    }
    if (stored.flags & kZipFlagDataDescriptor) lfh.crc32 = info.header.crc32;
    // Cleared even when only the name or time changed: the data copy below stops after
    // compressedSize bytes, so no descriptor follows the data in the new archive.
    lfh.flags &= static_cast<std::uint16_t>(~kZipFlagDataDescriptor);
    if (timeSet) {
      lfh.date = dosDate;
      lfh.time = dosTime;
    }
    if (name) {
      // The header holds the name length in 16 bits; a longer name would be cut by the cast and
      // readers would look for the extra area in the wrong place.
      if (name->getSize() > 0xFFFF) {
        log.logError("Entry name too long for a zip header.");
        return false;
      }
      lfh.flags |= kZipFlagUtf8;
      lfh.nameLength = static_cast<std::uint16_t>(name->getSize());
    }
    // The stored extra area is copied at its old length, so a Zip64 field cannot be added here.
    // This happens when a streamed entry without such a field turns out to have sizes beyond 32
    // bits.
    if (!zip64 && lfh.needsZip64()) {
      log.logError("The entry's local header has no room for its Zip64 sizes.");
      return false;
    }
    ByteBuffer head;
    lfh.writeTo(head, zip64);
    if (!out.writeDbPM(head, monitor, &log)) {
      log.logError("Failed to write local file header struct.");
      return false;
    }
    if (name) {
      if (verbose) log.logDataSb("modifiedPath", *name);
      if (!out.writeSbPM(*name, monitor, &log)) {
        log.logError("Failed to write modified filename.");
        return false;
      }
    } else if (!copyStored(*data, nameAt, stored.nameLength, out, monitor, log)) {
      log.logError("Failed to write unmodified filename.");
      return false;
    }
    if (stored.extraLength) {
      const std::uint8_t* extra = data->getBytesAt(extraAt, stored.extraLength, &log);
      ByteBuffer area;
      if (!extra || !area.append(extra, stored.extraLength)) {
        log.logError("Failed to write unmodified lfh extra field.");
        return false;
      }
      // lfh already holds the central record's sizes when zip64 is set, so the field and the
      // header agree.
      if (zip64) patchLocalZip64(area, lfh);
      if (!out.writeDbPM(area, monitor, &log)) {
        log.logError("Failed to write unmodified lfh extra field.");
        return false;
      }
    }
  }
  // Still compressed and, when it was, still encrypted.
  if (info.header.compressedSize &&
      !copyStored(*data, info.dataOffset, info.header.compressedSize, out, monitor, log)) {
    log.logError("Failed to write compressed data to output.");
    return false;
  }
  setReady(true);
  return true;
}

// Builds the new extra area in memory and writes it in one go. Other records keep their bytes and
// their order, and the Zip64 record is replaced where it stood. When Zip64 is not needed the zip64
// buffer stays empty, so the same step drops the old record.
bool ZipEntryMapped::rewriteCentralExtra(bool zip64Needed, Output& out, const ZipCentralDirHeader& header,
                                         const std::uint8_t* storedExtra, std::uint32_t storedLength,
                                         LogSink& log) {
  const bool verbose = log.verbose();
  ByteBuffer area, zip64;
  if (zip64Needed) {
    header.appendZip64Extra(zip64);
    if (verbose) {
      if (zipNeeds64(header.uncompressedSize))
        log.logDataInt64("z64_uncompressedSize64", static_cast<std::int64_t>(header.uncompressedSize));
      if (zipNeeds64(header.compressedSize))
        log.logDataInt64("z64_compressedSize64", static_cast<std::int64_t>(header.compressedSize));
      if (zipNeeds64(header.localHeaderOffset))
        log.logDataInt64("z64_relativeOffset64", static_cast<std::int64_t>(header.localHeaderOffset));
    }
  }
  bool placed = false;
  ZipExtraWalk walk(storedExtra, storedLength);
  for (ZipExtraRecord r; walk.next(r);) {
    if (verbose) {
      log.logDataHexInt("ExtraHeaderId", r.id);
      log.logDataInt("ExtraHeaderLen", r.dataLength);
    }
    if (r.id == kZipExtraZip64) {
      area.appendBuffer(zip64);
      placed = true;
    } else {
      area.append(storedExtra + r.offset, 4u + r.dataLength);
    }
  }
  const std::uint32_t pos = walk.position();
  // Bytes that do not form a whole record are kept as they were.
  if (pos < storedLength) area.append(storedExtra + pos, storedLength - pos);
  // Without a stored Zip64 record the new one goes last; an empty buffer adds nothing.
  if (!placed) area.appendBuffer(zip64);
  // header.extraLength is already in the output as part of the fixed record. An area of another
  // length would make readers misplace the comment and the next record, so the write is refused.
  if (area.getSize() != header.extraLength) return false;
  return out.writeDbPM(area, nullptr, &log);
}

// Writes the fixed record, name, extra area and comment in that order. Even an unchanged entry
// gets a new local header offset, so at least that field is replaced.
bool ZipEntryMapped::writeCentralDirEntry(Output& out, ProgressMonitor* monitor, LogSink& log, bool verbose) {
  LogContextGuard context(&log, "mapped_writeCentralDirEntry");
  if (!loadCentralDir(log)) return false;
  MemoryData* data = archiveData();
  if (!data) return false;
  ZipCentralDirInfo& info = *centralDirInfo;
  const ZipCentralDirHeader& stored = info.header;
  const std::uint64_t P = info.centralRecordPos;
  const std::uint64_t nameAt = P + kZipCentralHeaderSize;
  const std::uint64_t extraAt = nameAt + stored.nameLength;
  const std::uint64_t commentAt = extraAt + stored.extraLength;

  const std::uint8_t* extraBytes = nullptr;
  ByteBuffer storedExtra;
  if (stored.extraLength) {
    extraBytes = data->getBytesAt(extraAt, stored.extraLength, &log);
    if (!extraBytes || !storedExtra.append(extraBytes, stored.extraLength)) {
      log.logError("Unable to get Zip64 extra header data.");
      return false;
    }
  }

  // The record as it will be written; the stored lengths stay where the
  // stored bytes are found.
  ZipCentralDirHeader h = stored;
  h.localHeaderOffset = info.newLfhOffset;
  // The new length is the stored one with the old Zip64 record taken out and the new one put in.
  // 36 bytes holding a 12-byte Zip64 record become 24 when it is no longer needed; 24 bytes
  // without one become 36 when only the offset passes the 32-bit limit.
  const std::uint32_t oldZip64 = zip64RecordLength(storedExtra.getData(), storedExtra.getSize());
  std::uint32_t newZip64 = 0;
  const bool zip64Needed = h.zip64ExtraLengthFor(h.localHeaderOffset, newZip64);
  const std::uint32_t extraLength = stored.extraLength - oldZip64 + newZip64;
  if (extraLength > 0xFFFF) {
    log.logError("Failed to rewrite Zip64 extra header data.");
    return false;
  }
  h.extraLength = static_cast<std::uint16_t>(extraLength);
  const auto was64 = [](std::uint32_t field) { return field == 0xFFFFFFFFu; };
  // True when a 32-bit field starts or stops being the 0xFFFFFFFF marker, or when the Zip64 record
  // changes size or content. An entry moved from offset 5 GiB to 100 needs it: its field goes from
  // the marker to 100, and the Zip64 record loses its offset.
  const bool zip64Changed = was64(zipField32(h.compressedSize)) != was64(stored.compressedSize32) ||
                            was64(zipField32(h.uncompressedSize)) != was64(stored.uncompressedSize32) ||
                            was64(zipField32(h.localHeaderOffset)) != was64(stored.localHeaderOffset32) ||
                            oldZip64 != newZip64 ||
                            // An offset that moved but stays above 4 GiB lives in the Zip64 field.
                            (zipNeeds64(h.localHeaderOffset) && h.localHeaderOffset != stored.localHeaderOffset);

  ByteBuffer record;
  // Either branch leaves the record without its last four bytes, the local header offset, which is
  // appended once after them.
  if (zip64Changed || !isSimpleCentralDirRewrite(log)) {
    if (timeSet) {
      h.date = dosDate;
      h.time = dosTime;
    }
    if (name) {
      if (name->getSize() > 0xFFFF) {
        log.logError("Entry name too long for a zip header.");
        return false;
      }
      h.flags |= kZipFlagUtf8;
      h.nameLength = static_cast<std::uint16_t>(name->getSize());
    }
    h.flags &= static_cast<std::uint16_t>(~kZipFlagDataDescriptor);
    // A comment beyond 16 bits is cut: 70000 bytes become 65535. The write at the end uses this
    // same length, so the field and the bytes agree.
    if (comment) h.commentLength = static_cast<std::uint16_t>(comment->getSize() > 0xFFFF ? 0xFFFF : comment->getSize());
    if (verbose) log.logDataHexInt("bitFlags", h.flags);
    h.writeTo(record);
    // Drops the offset that writeTo put at the end, so that the append below does not double it.
    record.shorten(4);
  } else {
    // The fixed part is taken from the archive as it stands, without the four offset bytes.
    const std::uint8_t* head = data->getBytesAt(P, kZipCentralHeaderSize - 4, &log);
    if (!head || !record.append(head, kZipCentralHeaderSize - 4)) {
      log.logError("Failed to write local file header struct.");
      return false;
    }
  }
  // An offset too large for the field goes out as the 0xFFFFFFFF marker; the real value is then in
  // the Zip64 record.
  record.appendUInt32LE(zipField32(h.localHeaderOffset));
  if (!out.writeDbPM(record, monitor, &log)) {
    log.logError("Failed to write local file header struct.");
    return false;
  }

  if (name) {
    if (verbose) log.logDataSb("entryName1", *name);
    if (!out.writeSbPM(*name, monitor, &log)) return false;
  } else if (!copyStored(*data, nameAt, stored.nameLength, out, monitor, log)) {
    return false;
  }

  // Tests the new length, not the stored one, so nothing is written when a dropped Zip64 record
  // was the only content.
  if (h.extraLength) {
    if (zip64Changed) {
      if (verbose) log.logInfo("Rewriting Zip64 extra headers...");
      if (!rewriteCentralExtra(zip64Needed, out, h, storedExtra.getData(), storedExtra.getSize(), log)) {
        log.logError("Failed to rewrite Zip64 extra header data.");
        return false;
      }
    } else if (!out.writeDbPM(storedExtra, monitor, &log)) {
      return false;
    }
  }

  // A new comment replaces the stored one, and an empty new comment removes it: commentLength is
  // then 0 and no bytes follow.
  if (!comment) {
    if (stored.commentLength && !copyStored(*data, commentAt, stored.commentLength, out, monitor, log)) return false;
  } else if (h.commentLength && !out.writeBytesPM(comment->getString(), h.commentLength, monitor, &log)) {
    return false;
  }
  return true;
}
