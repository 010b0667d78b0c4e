#pragma once
// The padding and MAC check of a decrypted CBC record, in constant time
// (no Lucky13 timing): both are always evaluated, the MAC is computed over
// the same number of hash blocks whatever the padding byte says, the MAC
// in the record is found without a data-dependent address, and the two
// results are combined without a branch. The time taken depends only on
// the record's length and the suite.
#include <cstdint>

struct TlsCbcRecord {
  bool ssl3 = false;      // SSL 3.0: its MAC and its padding rule
  std::int32_t macHash = 0;  // 1 SHA-1, 7 SHA-256, 2 SHA-384
  const std::uint8_t* macKey = nullptr;
  std::uint32_t macKeyLength = 0;
  const std::uint8_t* sequence = nullptr;  // 8 bytes
  std::uint8_t contentType = 0;
  std::uint8_t major = 0;
  std::uint8_t minor = 0;
  std::uint32_t blockSize = 16;
  std::uint32_t explicitIvLength = 0;  // the first bytes of the record
};

// The MAC length of a hash id of the record MAC: 20, 32, 48, else 16.
std::uint32_t tlsMacLength(std::int32_t macHash);

// The record (length a multiple of the block size and at least the
// explicit IV, the MAC and one padding byte) with good padding and MAC:
// true with the length of the data after the explicit IV. False for
// anything else, bad padding and bad MAC alike; also false for a hash
// without a constant-time path (SSL 3.0 with anything but SHA-1).
bool tlsCbcRecordIsGood(const TlsCbcRecord& r, const std::uint8_t* record, std::uint32_t length,
                        std::uint32_t& dataLength);
