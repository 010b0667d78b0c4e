#pragma once
// Tls: the protocol engine of one TLS connection, client or server, SSL 3.0
// to TLS 1.3. The TLS channel of the connection object embeds one beside
// its transport endpoint, resets it whenever the channel closes or opens
// again, and calls its handshake, send, receive and close operations.
//
// The engine lock is recursive; every public operation takes it, and the
// record layer leaves it while a record is read from or written to the
// transport, so that one thread can send while another receives.
//
// The parts of the engine live in files of their own: tls.cpp (object,
// reset, version policy, client certificates, session copy),
// tls_suite_choice.cpp (choosing and offering suites), tls_record_io.cpp
// (reading, dispatching and writing records, ChangeCipherSpec),
// tls_alerts.cpp (alerts and closing).
#include <cstdint>
#include <memory>

#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/critical_section.h"
#include "toolkit/core/object_base.h"
#include "toolkit/core/object_array.h"
#include "toolkit/tls/tls_cipher_suite.h"
#include "toolkit/tls/tls_record.h"
#include "toolkit/tls/tls_security_params.h"

class DiffieHellman;
class EccKey;
class HandshakeMsg;
class IntArray;
class LogSink;
class SharedCertChain;
class SocketParams;
class StringTable;
class TlsCertificateRequest;
class TlsCertificates;
class TlsClientHello;
class TlsEndpoint;
class TlsServerHello;
class TlsSessionInfo;
class TlsSettings;

namespace TlsAlertLevel {
constexpr std::int32_t kWarning = 1;
constexpr std::int32_t kFatal = 2;
}  // namespace TlsAlertLevel

namespace TlsAlertCode {
constexpr std::int32_t kCloseNotify = 0;
constexpr std::int32_t kUnexpectedMessage = 10;
constexpr std::int32_t kBadRecordMac = 20;
constexpr std::int32_t kRecordOverflow = 22;
constexpr std::int32_t kHandshakeFailure = 40;
constexpr std::int32_t kIllegalParameter = 47;
constexpr std::int32_t kDecodeError = 50;
constexpr std::int32_t kInsufficientSecurity = 71;
constexpr std::int32_t kInternalError = 80;
constexpr std::int32_t kNoRenegotiation = 100;
}  // namespace TlsAlertCode

// The name an alert description is logged under; null for an unknown one.
const char* tlsAlertName(std::int32_t description);
// The hello random: the time in seconds since 1970 (32 bits, big-endian)
// and 28 random bytes; false with "Failed to generate random bytes.".
bool createRandom(ByteBuffer& out, LogSink* log);

// Logs an alert in the context "TlsAlert" ("level", "descrip"); a
// close_notify only while the log is verbose.
void logTlsAlert(std::int32_t level, std::int32_t description, LogSink* log);

class Tls : public CriticalSection, public ObjectBase {
 public:
  Tls();
  Tls(const Tls&) = delete;
  Tls& operator=(const Tls&) = delete;
  ~Tls() override;

  // ---- The object (tls.cpp)
  // The TLS 1.3 switch follows "EnableTls13" in the log's option text.
  void reset(bool createNewStates, bool recreateCaList, LogSink* log);
  // Repairs missing current states (before an implicit-TLS connect).
  void ensureSecurityParams(LogSink* log);
  void checkSecurityParams() const;
  void releaseHandshakeMessages();
  // The version bounds from a settings protocol code; the policy's name
  // goes to the log and to the result JSON under resultPrefix.
  void applyVersionPolicy(std::int32_t protocolCode, const CharBuilder& resultPrefix, LogSink* log);
  // The negotiated version's name, "NONE" when there is none.
  const char* versionName() const;
  void cacheClientCerts(SharedCertChain* chain, LogSink* log);
  void clearClientCerts(LogSink* log);
  std::int32_t numAcceptableCaDns();
  // Trimmed; nothing for a null or blank text.
  void addAcceptableCaDn(const char* text);
  // False when no ServerHello is held (certificates and master secret are
  // copied all the same).
  bool saveSessionInfo(TlsSessionInfo& info);

  // ---- Cipher suites (tls_suite_choice.cpp)
  bool pickSuiteIfOffered(const TlsCipherSuite& row, LogSink* log);
  bool pickSuiteByCipher(std::int32_t bulkCipher, std::int32_t keyLength, LogSink* log);
  // Adds the rows of a name (upper-cased and trimmed; cipher and length
  // -1 then) or of a cipher and key length to the ClientHello's list.
  void addClientHelloSuites(std::int32_t bulkCipher, std::int32_t keyLength, const char* name, IntArray& offered,
                            LogSink* log);
  void addClientHelloSuitesByMode(std::int32_t mode, IntArray& offered, LogSink* log);

  // ---- Records (tls_record_io.cpp)
  bool readIncomingMessages(bool handshakeExpected, TlsEndpoint& endpoint, std::uint32_t idleTimeoutMs,
                            SocketParams& params, TlsReadStatus& status, LogSink* log);
  bool processTlsRecord(TlsEndpoint& endpoint, SocketParams& params, TlsReadStatus& status, LogSink* log);
  bool processChangeCipherSpec(TlsEndpoint& endpoint, SocketParams& params, LogSink* log);
  // Moves the record's plaintext to dest (an empty dest takes the storage).
  bool takeRecordPayload(TlsEndpoint& endpoint, SocketParams& params, ByteBuffer& dest, LogSink* log);
  // Handshake records: their bytes join partialHandshake, from which the
  // handshake layer cuts messages.
  bool processHandshakeRecord(TlsEndpoint& endpoint, SocketParams& params, TlsReadStatus& status, LogSink* log);
  bool sendChangeCipherSpec(TlsEndpoint& endpoint, std::uint32_t idleTimeoutMs, SocketParams& params, LogSink* log);
  // The pending state becomes current with sequence number 0; a fresh
  // pending state takes its place.
  void activatePendingRead();
  void activatePendingWrite();
  // Writes one record through the current write state with the engine lock
  // left meanwhile.
  bool sendRecordUnlocked(const std::uint8_t* data, std::uint32_t length, std::int32_t contentType,
                          std::int32_t major, std::int32_t minor, TlsEndpoint& endpoint, std::uint32_t idleTimeoutMs,
                          SocketParams& params, LogSink* log);

  // ---- Alerts and closing (tls_alerts.cpp)
  bool processAlert(TlsEndpoint& endpoint, SocketParams& params, TlsReadStatus& status, LogSink* log);
  bool sendAlert(std::int32_t level, std::int32_t description, TlsEndpoint& endpoint, std::uint32_t idleTimeoutMs,
                 SocketParams& params, LogSink* log);
  // Sends the alert (at most one fatal alert per connection) and
  // terminates the endpoint; the result says whether it went out.
  bool sendFatalAlert(SocketParams& params, std::int32_t description, TlsEndpoint& endpoint, LogSink* log);
  bool sendCloseNotify(TlsEndpoint& endpoint, std::uint32_t idleTimeoutMs, SocketParams& params, LogSink* log);
  bool readCloseNotify(TlsEndpoint& endpoint, std::uint32_t idleTimeoutMs, SocketParams& params, LogSink* log);

  // ---- Fields the engine's parts work with.
  bool closeNotifyReceived = false;
  std::int32_t requestedMajor = 3;
  // 0 SSL 3.0, 1 TLS 1.0, 2 TLS 1.1, 3 TLS 1.2.
  std::int32_t requestedMaxMinor = 3;
  bool exactVersion = false;
  std::int32_t minMinor = 0;
  // Minor 4 is TLS 1.3.
  std::int32_t negotiatedMajor = 0;
  std::int32_t negotiatedMinor = 0;
  TlsCipherSuite currentSuite;
  // The engine's own copy of the caller's settings, for renegotiation.
  std::unique_ptr<TlsSettings> settingsCopy;
  bool renegotiating = false;
  bool tls13Enabled = false;
  std::uint8_t tls13EarlySecret[48] = {};
  bool allowDhe = true;
  bool allowEcdhe = true;
  bool allowGcm = true;
  CharBuilder resultPrefix;
  CharBuilder sniHostName;
  std::int32_t minRsaKeyBits = 512;
  SharedCertChain* serverCertChain = nullptr;
  bool actingAsServer = false;
  std::unique_ptr<DiffieHellman> serverDhKey;
  std::unique_ptr<EccKey> serverEcKey;
  std::int32_t lastAlertLevel = 0;
  std::int32_t lastAlertDescription = 0;
  std::unique_ptr<TlsSecurityParams> pendingRead;
  std::unique_ptr<TlsSecurityParams> pendingWrite;
  bool sessionResumed = false;
  SharedCertChain* clientCertChain = nullptr;
  // The premaster secret; after the TLS 1.3 handshake-secret step, the
  // handshake secret.
  ByteBuffer premasterSecret;
  bool premasterCarriesVersion = true;
  ByteBuffer tls13ClientHandshakeSecret;
  ByteBuffer tls13ServerHandshakeSecret;
  ByteBuffer tls13ClientKey;
  ByteBuffer tls13ServerKey;
  ByteBuffer tls13ClientIv;
  ByteBuffer tls13ServerIv;
  ByteBuffer tls13ClientFinishedKey;
  ByteBuffer tls13ServerFinishedKey;
  ByteBuffer masterSecret;
  // Every handshake message sent or received but HelloRequest, and its
  // length before the last CertificateVerify, Finished and ServerHello
  // received.
  ByteBuffer transcript;
  std::int32_t transcriptMarkCertVerify = 0;
  std::int32_t transcriptMarkFinished = 0;
  std::int32_t transcriptMarkServerHello = 0;
  ByteBuffer tls13CertRequestContext;
  bool secureRenegotiation = false;
  ByteBuffer savedClientVerifyData;
  ByteBuffer savedServerVerifyData;
  ByteBuffer keyShareX25519Private;
  ByteBuffer keyShareP256Private;
  std::unique_ptr<EccKey> keyShareEcKey;
  std::unique_ptr<StringTable> acceptableCaNames;
  // The handshake message objects, one counted reference each.
  TlsServerHello* serverHello = nullptr;
  HandshakeMsg* serverHelloDone = nullptr;
  TlsCertificates* serverCerts = nullptr;
  TlsCertificateRequest* certificateRequest = nullptr;
  HandshakeMsg* serverKeyExchange = nullptr;
  HandshakeMsg* serverFinished = nullptr;
  TlsCertificates* clientCerts = nullptr;
  TlsClientHello* clientHello = nullptr;
  HandshakeMsg* clientKeyExchange = nullptr;
  HandshakeMsg* clientFinished = nullptr;
  // 1 RSA, 2 DH, 3 ECDHE.
  std::int32_t keyExchangeKind = 1;
  bool handshakeComplete = false;
  std::unique_ptr<TlsSecurityParams> currentRead;
  std::unique_ptr<TlsSecurityParams> currentWrite;
  // Bytes of a handshake message that continues in the next record.
  ByteBuffer partialHandshake;
  SharedObjectArray handshakeQueue;
  std::int32_t pendingAppDataOffset = 0;
  ByteBuffer pendingAppData;
  // The caller's buffer while a receive is in progress, else null.
  ByteBuffer* appDataDestination = nullptr;
  bool changeCipherSpecReceived = false;
  std::uint8_t changeCipherSpecValue = 0;
  TlsRecord record;
  // Set once a fatal alert was sent or received: no second one goes out.
  bool fatalAlertDone = false;

 private:
  void createStates();
};
