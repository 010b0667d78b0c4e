#pragma once
// The record just read and what a run of record reads found, for the loop
// that drives them; the content types and the size bounds of a record.
#include <cstdint>

#include "toolkit/core/byte_buffer.h"

namespace TlsContentType {
constexpr std::int32_t kChangeCipherSpec = 20;
constexpr std::int32_t kAlert = 21;
constexpr std::int32_t kHandshake = 22;
constexpr std::int32_t kApplicationData = 23;
}  // namespace TlsContentType

namespace TlsRecordLimits {
constexpr std::uint32_t kHeaderSize = 5;
// Plaintext of one record, and the most a protected fragment may add to it
// (TLS 1.3: the inner type, padding and tag; earlier versions: IV, MAC and
// padding).
constexpr std::uint32_t kMaxPlaintext = 16384;
constexpr std::uint32_t kMaxTls13Expansion = 256;
constexpr std::uint32_t kMaxExpansion = 2048;
// A whole protected record as written: header, explicit IV, plaintext,
// MAC and padding.
constexpr std::uint32_t kRecordBufferRoom = 16504;
}  // namespace TlsRecordLimits

class TlsRecord {
 public:
  TlsRecord() = default;
  TlsRecord(const TlsRecord&) = delete;
  TlsRecord& operator=(const TlsRecord&) = delete;
  virtual ~TlsRecord() = default;

  void clear() {
    contentType = major = minor = 0;
    decrypted = false;
    body.clear();
  }

  std::int32_t contentType = 0;
  std::int32_t major = 0;
  std::int32_t minor = 0;
  bool decrypted = false;
  ByteBuffer body;
};

struct TlsReadStatus {
  bool changeCipherSpecReceived = false;
  bool fatalAlertReceived = false;
  bool warningAlertReceived = false;
  bool closeNotifyReceived = false;
};
