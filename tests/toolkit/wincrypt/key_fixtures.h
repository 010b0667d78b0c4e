#pragma once
// The keys made by openssl for these tests (keys/): each size as PKCS#1
// DER, PVK and MSBLOB, and cert.der, a certificate of the 1024-bit key.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "toolkit/core/byte_buffer.h"
#include "tests/support/test_root.h"

inline std::vector<BYTE> keyFixture(const std::string& name) {
  const std::string bytes =
      ks::test::ReadFile(ks::test::SourceDir() / "tests/toolkit/wincrypt/keys" / name);
  EXPECT_FALSE(bytes.empty()) << name;
  return std::vector<BYTE>(bytes.begin(), bytes.end());
}

inline ByteBuffer keyFixtureBuffer(const std::string& name) {
  const std::vector<BYTE> bytes = keyFixture(name);
  ByteBuffer b;
  b.append(bytes.data(), std::uint32_t(bytes.size()));
  return b;
}

inline std::string bytesOf(const ByteBuffer& b) {
  return std::string(reinterpret_cast<const char*>(b.getData()), b.getSize());
}
