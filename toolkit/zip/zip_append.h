#pragma once
// Appending in place: what is read of the existing zip file before
// anything is written to it.
#include <cstdint>

#include "toolkit/core/byte_buffer.h"

struct ZipAppendTarget {
  // The existing central directory, the end record with its comment, and
  // the Zip64 locator and end record (empty when the file has none).
  ByteBuffer centralDir;
  ByteBuffer endRecord;
  ByteBuffer zip64Locator;
  ByteBuffer zip64End;
  // Everything from the old central directory to the end of the file, put
  // back when a write fails.
  ByteBuffer oldTail;
  std::uint64_t centralDirPos = 0;
  std::uint64_t fileSize = 0;
};
