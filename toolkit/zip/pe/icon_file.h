#pragma once
// .ico files and the two icon resources of an executable: IconFile holds a
// whole .ico file, IconGroup the data of one RT_GROUP_ICON resource (a
// 6-byte header and 14-byte entries naming RT_ICON ids), IconImage one
// RT_ICON resource (an id and the image bytes, as they stand in the .ico
// file).
#include <cstdint>
#include <memory>
#include <vector>

#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/object_base.h"

class LogSink;
class IconGroup;
class IconImage;

// One ICONDIRENTRY.
struct IconEntry {
  std::uint8_t width = 0;
  std::uint8_t height = 0;
  std::uint8_t colorCount = 0;
  std::uint8_t reserved = 0;
  std::uint16_t planes = 0;
  std::uint16_t bitCount = 0;
  std::uint32_t bytesInRes = 0;
  std::uint32_t imageOffset = 0;
};

class IconFile : public ObjectBase {
 public:
  IconFile() = default;
  ~IconFile() override = default;
  std::uint32_t memoryUsage() const override { return bytes.getSize(); }

  // Loads the file and checks it: a directory or an image that runs past
  // the end of the file is refused (logged), leaving the object empty.
  bool load(const char* utf8Path, LogSink* log);
  void setBytes(const ByteBuffer& other) { bytes.assignCopy(other); }
  // The checks of load on the bytes held.
  bool check(LogSink* log) const;

  std::uint32_t imageCount() const;
  std::uint32_t type() const;
  // False when the index is not below the count or the entry is not in
  // the file.
  bool getEntry(std::uint32_t index, IconEntry& out) const;
  // The image's bytes in place of out's; false as getEntry, and when the
  // image does not lie wholly within the file.
  bool getImageData(std::uint32_t index, ByteBuffer& out) const;
  // The group naming the images as ids 1..n, and one IconImage (id i) per
  // image; false when an entry or image cannot be read.
  bool buildGroup(IconGroup& group, std::vector<std::unique_ptr<IconImage>>& images) const;
  // The preferred image: the highest bit count, then the larger, among
  // images of at most 48x48, starting from image 0. -1 when image 0's
  // entry cannot be read; 0 for a file without images.
  int chooseBestImage() const;
  // Image index as a .bmp file; false when it is not a bitmap image that
  // holds the rows its entry announces.
  bool exportImageAsBmp(std::uint32_t index, ByteBuffer& out);

  ByteBuffer bytes;
};

class IconGroup : public ObjectBase {
 public:
  IconGroup() = default;
  ~IconGroup() override = default;
  std::uint32_t memoryUsage() const override { return bytes.getSize(); }
  void setBytes(const ByteBuffer& other) { bytes.assignCopy(other); }

  // The count field, 0 when the data is too short for it.
  std::uint32_t entryCount() const;
  // Entries that lie within the data count; each field is 0 otherwise.
  std::uint32_t width(std::uint32_t i) const { return field(i, 0, 1); }
  std::uint32_t height(std::uint32_t i) const { return field(i, 1, 1); }
  std::uint32_t colorCount(std::uint32_t i) const { return field(i, 2, 1); }
  std::uint32_t planes(std::uint32_t i) const { return field(i, 4, 2); }
  std::uint32_t bitCount(std::uint32_t i) const { return field(i, 6, 2); }
  std::uint32_t bytesInRes(std::uint32_t i) const { return field(i, 8, 4); }
  std::uint32_t id(std::uint32_t i) const { return field(i, 12, 2); }
  bool hasEntry(std::uint32_t i) const;
  bool setEntryId(std::uint32_t i, std::uint16_t id);

  ByteBuffer bytes;

 private:
  std::uint32_t field(std::uint32_t i, std::uint32_t at, int width) const;
};

class IconImage : public ObjectBase {
 public:
  IconImage() = default;
  ~IconImage() override = default;
  std::uint32_t memoryUsage() const override { return bytes.getSize(); }
  void set(int newId, const ByteBuffer& image) {
    id = newId;
    bytes.assignCopy(image);
  }
  // From the image's BITMAPINFOHEADER: colour and mask share its height.
  bool dimensions(std::int32_t& width, std::int32_t& height, std::uint32_t& bitCount) const;

  int id = 0;
  ByteBuffer bytes;
};
