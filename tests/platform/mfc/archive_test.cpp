/*
 * Checks the byte layout of archived integers and how archives and memory files report failure
 * through flags rather than exceptions.
 */
#include "platform/mfc/archive.h"

#include <gtest/gtest.h>

namespace {

TEST(Archive, IntegersAreStoredLittleEndianAndReadBack) {
  CMemFile file;
  {
    CArchive ar(&file, CArchive::store);
    ar << 3 << 50 << -1 << 140;
  }
  // Four bytes each, lowest first: -1 becomes four 0xFF bytes.
  const std::vector<BYTE> want = {3, 0, 0, 0, 50, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 140, 0, 0, 0};
  EXPECT_EQ(file.Data(), want);
  std::vector<BYTE> bytes = want;
  CMemFile in(bytes.data(), UINT(bytes.size()));
  CArchive ar(&in, CArchive::load);
  int a = 0, b = 0, c = 0, d = 0;
  ar >> a >> b >> c >> d;
  EXPECT_FALSE(ar.IsFailed());
  EXPECT_EQ(a, 3);
  EXPECT_EQ(b, 50);
  EXPECT_EQ(c, -1);
  EXPECT_EQ(d, 140);
}

TEST(Archive, ReadingPastTheEndFailsInsteadOfInventingData) {
  std::vector<BYTE> bytes = {2, 0, 0, 0, 9, 0};
  CMemFile in(bytes.data(), UINT(bytes.size()));
  CArchive ar(&in, CArchive::load);
  int count = 0, width = 7;
  // Takes four of the six bytes; the two left are too few for width, which becomes 0 instead of
  // keeping 7.
  ar >> count;
  EXPECT_FALSE(ar.IsFailed());
  ar >> width;
  EXPECT_TRUE(ar.IsFailed());
  EXPECT_EQ(width, 0);
  // Writing to a loading archive is refused too.
  CArchive wrong(&in, CArchive::load);
  wrong << 5;
  EXPECT_TRUE(wrong.IsFailed());
}

TEST(Archive, AttachedBufferDoesNotGrow) {
  BYTE buf[4] = {};
  CMemFile f(buf, 4);
  f.Write("abcdef", 6);
  EXPECT_TRUE(f.WriteFailed());
  EXPECT_EQ(buf[0], 0);
  // The refused write stored nothing and left the position at 0, so these two bytes land in buf[0]
  // and buf[1].
  f.Write("ab", 2);
  EXPECT_EQ(buf[1], 'b');
}

}  // namespace
