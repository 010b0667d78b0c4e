#pragma once
// TlsSecurityParams: the protection state of one record direction (the
// suite in force, its keyed cipher, the fixed IV, the MAC key and the
// sequence number), with the record reader and writer that use it. A
// fresh state is inactive and passes fragments through unchanged; the key
// schedule installs keys into a pending state, which the ChangeCipherSpec
// (or the TLS 1.3 key installation) then makes current.
#include <cstdint>
#include <memory>

#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/object_base.h"
#include "toolkit/crypto/sym_cipher.h"
#include "toolkit/tls/tls_cipher_suite.h"

class LogSink;
class SocketParams;
class Tls;
class TlsEndpoint;

class TlsSecurityParams : public ObjectBase {
 public:
  static constexpr std::uint32_t kValidTag = 0xAB450092u;

  // An inactive state with the NULL suite; null when out of memory.
  static TlsSecurityParams* create();
  TlsSecurityParams();
  ~TlsSecurityParams() override;

  // Hands a state whose validity value is gone to the assertion hook.
  void checkTag() const;

  // Puts the suite's protection in force for one direction: the cipher
  // keyed with key, the fixed IV (the CBC starting IV, the 4-byte GCM salt
  // or the 12-byte nonce base) and the MAC key. The state becomes active.
  bool installKeys(const TlsCipherSuite& suite, bool forWriting, const ByteBuffer& key, const ByteBuffer& fixedIv,
                   const ByteBuffer& macKey, LogSink* log);

  // Reads one record into the engine's record and removes this state's
  // protection from it. Failures of the record's protection or size send
  // the fatal alert that fits through the engine.
  bool readTlsRecord(Tls& engine, TlsEndpoint& endpoint, std::uint32_t idleTimeoutMs, SocketParams& params,
                     LogSink* log);
  // Appends the protected record (header and fragment) to out without
  // counting it; sendRecord and the held flight of a handshake use it.
  bool protectRecord(const std::uint8_t* data, std::uint32_t length, std::int32_t contentType, std::int32_t major,
                     std::int32_t minor, ByteBuffer& out, LogSink* log);
  // Writes one record whose fragment is the protected form of the bytes
  // (at most 16384; 0 is a valid empty fragment). The version 3.4 writes
  // a TLS 1.3 record: outer type 23, version 3.3, the type inside.
  bool sendRecord(const std::uint8_t* data, std::uint32_t length, std::int32_t contentType, std::int32_t major,
                  std::int32_t minor, TlsEndpoint& endpoint, std::uint32_t idleTimeoutMs, SocketParams& params,
                  LogSink* log);
  // Appends the protected fragment to out; length becomes its size.
  bool encryptFragment(std::int32_t contentType, std::int32_t major, std::int32_t minor, const std::uint8_t* data,
                       std::uint32_t& length, ByteBuffer& out, LogSink* log);
  // The record MAC of the data under the current sequence number (SSL 3.0
  // for minor 0, else HMAC) into out; the MAC length, 0 when the suite's
  // MAC hash has none here.
  std::uint32_t calculateMac(std::int32_t contentType, std::int32_t major, std::int32_t minor,
                             const std::uint8_t* data, std::uint32_t length, std::uint8_t* out, LogSink* log);

  // Removes this state's protection from the engine's record (read by
  // readTlsRecord): 0 when the record holds its plaintext now; else the
  // alert description its failure calls for, or -1 for a failure that
  // sends none. The sequence number is not advanced.
  int unprotectRecord(Tls& engine, LogSink* log);

  // Counts up from the last byte; after all ones it wraps to zero.
  void incrementSequence();
  void resetSequence();
  const std::uint8_t* sequence() const { return m_sequence; }
  void setSequence(const std::uint8_t seq[8]);

  bool isActive() const { return m_active; }
  const TlsCipherSuite& cipherSuite() const { return m_suite; }
  const ByteBuffer& fixedIv() const { return m_fixedIv; }

 private:
  int openAead(Tls& engine, bool tls13, LogSink* log);
  int openCbc(Tls& engine, LogSink* log);
  int openStream(Tls& engine, LogSink* log);
  // The AEAD nonce: the fixed IV XOR the sequence number (12 bytes).
  bool xorNonce(LogSink* log, const char* wrongLength);
  // The AEAD additional data: the sequence number (not under TLS 1.3),
  // type, version and length.
  void setAad(bool tls13, std::int32_t type, std::int32_t major, std::int32_t minor, std::uint32_t length);

  ByteBuffer m_recordOut;
  ByteBuffer m_nonce;
  ByteBuffer m_plaintext;
  ByteBuffer m_macInput;
  ByteBuffer m_header;
  std::uint32_t m_tag = kValidTag;
  bool m_active = false;
  TlsCipherSuite m_suite;
  ByteBuffer m_fixedIv;
  std::uint8_t m_sequence[8] = {};
  CipherContext m_context;
  SymCipherSettings m_settings;
  std::unique_ptr<SymCipher> m_cipher;
  ByteBuffer m_macKey;
};
