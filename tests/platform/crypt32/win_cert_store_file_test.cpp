/*
 * Writes certificate store files with win::WriteStoreFile, reads them back with
 * win::ReadStoreFile, and feeds the reader damaged input. A file is an eight-byte header, then
 * elements made of id, encoding and length, each a little-endian 32-bit number, followed by the
 * value, and last an end element of twelve zero bytes. The sample contents and the field-by-field
 * comparison below serve several tests.
 */
#include "platform/crypt32/win_cert_store_file.h"

#include <gtest/gtest.h>

#include <set>

namespace {

// The CRL sits between two certificates so that order across kinds is checked as well. Only the
// first context has properties; the trailing one belongs to no context and has an empty value.
StoreFileContents sample() {
  StoreFileContents s;
  StoreFileContext a;
  a.encoding = 1;
  a.encoded = {0x30, 0x03, 0x02, 0x01, 0x05};
  a.properties = {{11, 1, {'n', 0, 'a', 0, 0, 0}}, {3, 1, std::vector<BYTE>(20, 0xAB)}};
  StoreFileContext crl;
  crl.kind = kStoreElementCrl;
  crl.encoding = 1;
  crl.encoded = {0x30, 0x00};
  StoreFileContext b;
  b.encoding = 1;
  b.encoded = {0x30, 0x01, 0x00};
  s.contexts = {a, crl, b};
  s.trailing = {{0x8001, 0, {}}};
  return s;
}

bool same(const StoreFileProperty& x, const StoreFileProperty& y) {
  return x.id == y.id && x.encoding == y.encoding && x.value == y.value;
}

bool same(const StoreFileContents& x, const StoreFileContents& y) {
  // Sizes are compared first, so one index stays in range for both sides in the loops below.
  if (x.contexts.size() != y.contexts.size() || x.trailing.size() != y.trailing.size()) return false;
  for (std::size_t i = 0; i < x.trailing.size(); ++i)
    if (!same(x.trailing[i], y.trailing[i])) return false;
  for (std::size_t i = 0; i < x.contexts.size(); ++i) {
    const auto &c = x.contexts[i], &d = y.contexts[i];
    if (c.kind != d.kind || c.encoding != d.encoding || c.encoded != d.encoded ||
        c.properties.size() != d.properties.size())
      return false;
    for (std::size_t j = 0; j < c.properties.size(); ++j)
      if (!same(c.properties[j], d.properties[j])) return false;
  }
  return true;
}

TEST(StoreFile, WrittenLayoutReadsBackWhole) {
  const std::vector<BYTE> bytes = win::WriteStoreFile(sample());
  // Header, then the first property element as Windows lays it out.
  const std::vector<BYTE> head = {0, 0, 0, 0, 'C', 'E', 'R', 'T', 11, 0, 0, 0, 1, 0, 0, 0, 6, 0, 0, 0};
  // Fatal, because the range built next would run past the end of a shorter file.
  ASSERT_GE(bytes.size(), head.size());
  EXPECT_EQ(std::vector<BYTE>(bytes.begin(), bytes.begin() + head.size()), head);
  const std::vector<BYTE> end(12, 0);
  EXPECT_EQ(std::vector<BYTE>(bytes.end() - 12, bytes.end()), end);
  StoreFileContents back;
  DWORD error = 0;
  ASSERT_TRUE(win::ReadStoreFile(bytes.data(), bytes.size(), back, error));
  EXPECT_TRUE(same(back, sample()));
  // Writing again catches a loss that same() would not see.
  EXPECT_EQ(win::WriteStoreFile(back), bytes);
}

// Every cut short of the end element fails, at element boundaries and
// inside elements alike, and leaves nothing behind.
TEST(StoreFile, EveryCutFailsWithNothingRead) {
  const std::vector<BYTE> bytes = win::WriteStoreFile(sample());
  for (std::size_t n = 0; n < bytes.size(); ++n) {
    StoreFileContents out;
    // Put in beforehand, so that finding it empty proves the reader cleared it.
    out.trailing.push_back({1, 1, {}});
    DWORD error = 0;
    EXPECT_FALSE(win::ReadStoreFile(bytes.data(), n, out, error)) << n;
    EXPECT_EQ(error, CRYPT_E_FILE_ERROR) << n;
    EXPECT_TRUE(out.contexts.empty() && out.trailing.empty()) << n;
  }
}

TEST(StoreFile, MalformedElementsFail) {
  // Takes the stated length apart from the number of value bytes really present: element(32, 100,
  // 5) claims 100 bytes where only 5 and the 12 of the end element follow.
  const auto element = [](DWORD id, DWORD length, std::size_t actual) {
    std::vector<BYTE> v = {0, 0, 0, 0, 'C', 'E', 'R', 'T'};
    for (DWORD x : {id, DWORD(1), length})
      for (int i = 0; i < 4; ++i) v.push_back(BYTE(x >> (8 * i)));
    v.resize(v.size() + actual, 0x30);
    v.resize(v.size() + 12, 0);  // end element
    return v;
  };
  // The length 0xFFFFFFF0 is chosen near the 32-bit limit: added to the 20 bytes before the value
  // it would wrap round to 4 in 32 bits and seem to fit. The id 0x10000 is one past the largest
  // 16-bit number.
  const struct {
    const char* what;
    std::vector<BYTE> bytes;
  } cases[] = {
      {"length past the end", element(32, 100, 5)},
      {"length of four billion", element(11, 0xFFFFFFF0u, 5)},
      {"empty certificate", element(32, 0, 0)},
      {"id out of range", element(0x10000, 1, 1)},
      {"end element with a length", element(0, 1, 1)},
  };
  for (const auto& c : cases) {
    StoreFileContents out;
    DWORD error = 0;
    EXPECT_FALSE(win::ReadStoreFile(c.bytes.data(), c.bytes.size(), out, error)) << c.what;
    EXPECT_EQ(error, CRYPT_E_FILE_ERROR) << c.what;
  }
  std::vector<BYTE> badMagic = win::WriteStoreFile({});
  // Offset 4 is the 'C' of CERT, after the four zero bytes; even empty contents are written with
  // this header.
  badMagic[4] = 'X';
  StoreFileContents out;
  DWORD error = 0;
  EXPECT_FALSE(win::ReadStoreFile(badMagic.data(), badMagic.size(), out, error));
  EXPECT_FALSE(win::ReadStoreFile(nullptr, 0, out, error));
}

TEST(StoreFile, PropertiesFileHoldsTrailingPropertiesOnly) {
  StoreFileContents props;
  props.trailing = {{2, 1, {1, 2, 3}}, {11, 1, {'x', 0, 0, 0}}};
  const std::vector<BYTE> bytes = win::WriteStoreFile(props);
  StoreFileContents back;
  DWORD error = 0;
  ASSERT_TRUE(win::ReadStoreFile(bytes.data(), bytes.size(), back, error));
  EXPECT_TRUE(same(back, props));
  // What follows the end element is not read.
  std::vector<BYTE> tail = bytes;
  tail.insert(tail.end(), {1, 2, 3});
  // The result of the first read is still in back, so this also shows that a read replaces old
  // contents instead of adding to them.
  ASSERT_TRUE(win::ReadStoreFile(tail.data(), tail.size(), back, error));
  EXPECT_TRUE(same(back, props));
}

}  // namespace
