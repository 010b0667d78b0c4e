// Reading .ico files, building icon groups from them, and the .bmp form
// of one image.
#include "toolkit/zip/pe/icon_file.h"

#include "toolkit/core/log_sink.h"
#include "toolkit/zip/pe/pe_layout.h"

using pe::get16;
using pe::get32;
using pe::put16;
using pe::put32;

namespace {
constexpr std::uint32_t kDirSize = 6;
constexpr std::uint32_t kDirEntrySize = 16;
constexpr std::uint32_t kGroupEntrySize = 14;
constexpr std::uint32_t kBitmapHeaderSize = 40;
}  // namespace

bool IconFile::load(const char* utf8Path, LogSink* log) {
  bytes.clear();
  if (!bytes.loadFile(utf8Path, log)) return false;
  if (check(log)) return true;
  bytes.clear();
  return false;
}

bool IconFile::check(LogSink* log) const {
  const std::uint64_t size = bytes.getSize();
  const std::uint32_t count = imageCount();
  if (size < kDirSize || kDirSize + std::uint64_t{kDirEntrySize} * count > size) {
    if (log) log->logError("The icon directory runs past the end of the file");
    return false;
  }
  for (std::uint32_t i = 0; i < count; ++i) {
    IconEntry entry;
    getEntry(i, entry);
    if (std::uint64_t{entry.imageOffset} + entry.bytesInRes > size) {
      if (log) {
        log->logError("An icon image runs past the end of the file");
        log->logDataUint("index", i);
      }
      return false;
    }
  }
  return true;
}

std::uint32_t IconFile::imageCount() const { return bytes.getSize() >= kDirSize ? get16(bytes.getData() + 4) : 0; }

std::uint32_t IconFile::type() const { return bytes.getSize() >= kDirSize ? get16(bytes.getData() + 2) : 0; }

bool IconFile::getEntry(std::uint32_t index, IconEntry& out) const {
  if (bytes.isEmpty() || index >= imageCount()) return false;
  const std::uint64_t at = kDirSize + std::uint64_t{kDirEntrySize} * index;
  if (at + kDirEntrySize > bytes.getSize()) return false;
  const std::uint8_t* p = bytes.getData() + at;
  out.width = p[0];
  out.height = p[1];
  out.colorCount = p[2];
  out.reserved = p[3];
  out.planes = get16(p + 4);
  out.bitCount = get16(p + 6);
  out.bytesInRes = get32(p + 8);
  out.imageOffset = get32(p + 12);
  return true;
}

bool IconFile::getImageData(std::uint32_t index, ByteBuffer& out) const {
  out.clear();
  IconEntry entry;
  if (!getEntry(index, entry)) return false;
  if (std::uint64_t{entry.imageOffset} + entry.bytesInRes > bytes.getSize()) return false;
  return out.append(bytes.getData() + entry.imageOffset, entry.bytesInRes);
}

bool IconFile::buildGroup(IconGroup& group, std::vector<std::unique_ptr<IconImage>>& images) const {
  const std::uint32_t count = imageCount();
  ByteBuffer data;
  data.appendUInt16LE(0);
  data.appendUInt16LE(1);
  data.appendUInt16LE(static_cast<std::uint16_t>(count));
  std::vector<std::unique_ptr<IconImage>> made;
  for (std::uint32_t i = 0; i < count; ++i) {
    IconEntry entry;
    if (!getEntry(i, entry)) return false;
    std::uint8_t e[kGroupEntrySize] = {entry.width, entry.height, entry.colorCount, 0};
    put16(e + 4, entry.planes);
    put16(e + 6, entry.bitCount);
    put32(e + 8, entry.bytesInRes);
    put16(e + 12, static_cast<std::uint16_t>(i + 1));
    data.append(e, kGroupEntrySize);
    auto image = std::make_unique<IconImage>();
    image->id = static_cast<int>(i);
    if (!getImageData(i, image->bytes)) return false;
    made.push_back(std::move(image));
  }
  group.bytes.clear();
  if (!group.bytes.appendBuffer(data)) return false;
  for (auto& image : made) images.push_back(std::move(image));
  return true;
}

int IconFile::chooseBestImage() const {
  const std::uint32_t count = imageCount();
  if (count == 0) return 0;
  IconEntry best;
  if (!getEntry(0, best)) return -1;
  int bestIndex = 0;
  for (std::uint32_t i = 1; i < count; ++i) {
    IconEntry entry;
    if (!getEntry(i, entry) || entry.width > 48 || entry.height > 48) continue;
    if (entry.bitCount > best.bitCount ||
        (entry.bitCount == best.bitCount && entry.width > best.width && entry.height > best.height)) {
      best = entry;
      bestIndex = static_cast<int>(i);
    }
  }
  return bestIndex;
}

bool IconFile::exportImageAsBmp(std::uint32_t index, ByteBuffer& out) {
  out.clear();
  IconEntry entry;
  if (!getEntry(index, entry)) return false;
  const std::uint64_t rowSize = ((std::uint64_t{entry.width} * entry.bitCount / 8) + 3) / 4 * 4;
  const std::uint64_t pixelBytes = entry.height * rowSize;
  std::uint32_t tableBytes = 0;
  if (entry.bitCount < 16) {
    switch (entry.bitCount) {
      case 8: tableBytes = 1024; break;
      case 4: tableBytes = 64; break;
      case 2: tableBytes = 16; break;
      default: tableBytes = 8; break;
    }
  }
  // The header, table and rows must all be in the image and the image in
  // the file.
  const std::uint64_t needed = kBitmapHeaderSize + tableBytes + pixelBytes;
  if (entry.bytesInRes < needed || std::uint64_t{entry.imageOffset} + entry.bytesInRes > bytes.getSize())
    return false;
  std::uint8_t* header = bytes.getData() + entry.imageOffset;
  if (get32(header) != kBitmapHeaderSize) return false;
  put32(header + 8, get32(header + 4));
  out.appendStr("BM");
  out.appendFill(0, 12);
  out.append(header, static_cast<std::uint32_t>(needed));
  while (out.getSize() % 4) out.appendByte(0);
  if (out.getSize() < 14) return false;
  put32(out.getData() + 2, out.getSize());
  put32(out.getData() + 10, 54 + tableBytes);
  return true;
}

std::uint32_t IconGroup::entryCount() const { return bytes.getSize() >= kDirSize ? get16(bytes.getData() + 4) : 0; }

bool IconGroup::hasEntry(std::uint32_t i) const {
  return i < entryCount() && kDirSize + std::uint64_t{kGroupEntrySize} * (i + 1) <= bytes.getSize();
}

std::uint32_t IconGroup::field(std::uint32_t i, std::uint32_t at, int width) const {
  if (!hasEntry(i)) return 0;
  const std::uint8_t* p = bytes.getData() + kDirSize + kGroupEntrySize * i + at;
  return width == 1 ? p[0] : width == 2 ? get16(p) : get32(p);
}

bool IconGroup::setEntryId(std::uint32_t i, std::uint16_t id) {
  if (!hasEntry(i)) return false;
  put16(bytes.getData() + kDirSize + kGroupEntrySize * i + 12, id);
  return true;
}

bool IconImage::dimensions(std::int32_t& width, std::int32_t& height, std::uint32_t& bitCount) const {
  if (bytes.getSize() < kBitmapHeaderSize) return false;
  const std::uint8_t* p = bytes.getData();
  width = static_cast<std::int32_t>(get32(p + 4));
  height = static_cast<std::int32_t>(get32(p + 8)) / 2;
  bitCount = get16(p + 14);
  return true;
}
