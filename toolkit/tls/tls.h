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
// tls_alerts.cpp (alerts and closing), tls_handshake_io.cpp (handshake
// framing, the queue and the transcript), tls_key_schedule.cpp (master
// secret, PRFs, key block, Finished), tls13_key_schedule.cpp (HKDF and the
// TLS 1.3 secrets), tls_client_hello.cpp and tls_server_hello.cpp (the
// hellos, the key shares, the TLS 1.3 server messages the client drops),
// tls_certificates.cpp (Certificate messages and the chain check),
// tls_client_key_exchange.cpp (the server's parameters as a client sees
// them, the client's key exchange) and tls_server_key_exchange.cpp (the
// server's parameters, the client's messages as a server sees them),
// tls_server_first_flight.cpp and tls_server_handshake.cpp (the server's
// hellos, first flight and handshake) and tls_app_data.cpp (application data
// and renegotiation).
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/critical_section.h"
#include "toolkit/core/object_base.h"
#include "toolkit/core/object_array.h"
#include "toolkit/tls/tls_cipher_suite.h"
#include "toolkit/tls/tls_record.h"
#include "toolkit/tls/tls_security_params.h"

class Certificate;
class DiffieHellman;
class EccKey;
class HandshakeMsg;
class IntArray;
class LogSink;
class SharedCertChain;
class SocketParams;
class StringTable;
class SysCertsHolder;
class X509Cert;
class TlsCertificateRequest;
class TlsCertificateVerify;
class TlsCertificates;
class TlsClientHello;
class TlsClientKeyExchange;
class TlsEndpoint;
class TlsFinished;
class TlsServerHello;
class TlsServerKeyExchange;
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
constexpr std::int32_t kBadCertificate = 42;
constexpr std::int32_t kUnsupportedCertificate = 43;
constexpr std::int32_t kDecodeError = 50;
constexpr std::int32_t kDecryptError = 51;
constexpr std::int32_t kInsufficientSecurity = 71;
constexpr std::int32_t kInternalError = 80;
constexpr std::int32_t kInappropriateFallback = 86;
constexpr std::int32_t kNoRenegotiation = 100;
}  // namespace TlsAlertCode

// The name an alert description is logged under; null for an unknown one.
const char* tlsAlertName(std::int32_t description);
// The hello random: the time in seconds since 1970 (32 bits, big-endian)
// and 28 random bytes; false with "Failed to generate random bytes.".
bool createRandom(ByteBuffer& out, LogSink* log);

// Called, when set, with each TLS 1.3 traffic secret as it is derived
// ("CLIENT_HANDSHAKE_TRAFFIC_SECRET" ... "SERVER_TRAFFIC_SECRET_0", the
// key-log labels) and the client random: the tests compare them with a
// peer's key log. Nothing in the toolkit sets it.
using TlsSecretHook = void (*)(const char* label, const ByteBuffer& clientRandom, const ByteBuffer& secret);
extern TlsSecretHook tlsTestSecretHook;

// Equal bytes, in time that depends on n only (Finished values).
bool tlsSameBytes(const std::uint8_t* a, const std::uint8_t* b, std::uint32_t n);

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
  // False, the info left empty, unless a handshake completed.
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

  // While a buffer is held, records are protected into it instead of
  // being written: a flight of several records then leaves in one write,
  // and no record waits on the peer's delayed acknowledgement of the one
  // before it. sendHeldFlight writes it and ends the hold.
  void holdFlight(ByteBuffer* buffer);
  bool sendHeldFlight(TlsEndpoint& endpoint, std::uint32_t idleTimeoutMs, SocketParams& params, LogSink* log);

  // ---- Alerts and closing (tls_alerts.cpp)
  bool processAlert(TlsEndpoint& endpoint, SocketParams& params, TlsReadStatus& status, LogSink* log);
  bool sendAlert(std::int32_t level, std::int32_t description, TlsEndpoint& endpoint, std::uint32_t idleTimeoutMs,
                 SocketParams& params, LogSink* log);
  // Sends the alert (at most one fatal alert per connection) and
  // terminates the endpoint; the result says whether it went out.
  bool sendFatalAlert(SocketParams& params, std::int32_t description, TlsEndpoint& endpoint, LogSink* log);
  bool sendCloseNotify(TlsEndpoint& endpoint, std::uint32_t idleTimeoutMs, SocketParams& params, LogSink* log);
  bool readCloseNotify(TlsEndpoint& endpoint, std::uint32_t idleTimeoutMs, SocketParams& params, LogSink* log);

  // ---- Handshake framing, the queue and the transcript (tls_handshake_io.cpp)
  // Cuts a handshake record into messages, carrying an unfinished one over
  // to the next record; every message but HelloRequest joins the
  // transcript and goes to its parser.
  bool processHandshakeRecord(TlsEndpoint& endpoint, SocketParams& params, TlsReadStatus& status, LogSink* log);
  bool processHandshakeMessage(TlsEndpoint& endpoint, SocketParams& params, std::int32_t type,
                               const std::uint8_t* body, std::uint32_t length, LogSink* log);
  // Reads records until a message is queued (or, when asked, a
  // ChangeCipherSpec has come).
  bool readHandshakeMessages(TlsReadStatus& status, bool stopAtChangeCipherSpec, TlsEndpoint& endpoint,
                             SocketParams& params, std::uint32_t idleTimeoutMs, LogSink* log);
  // The front message's type, -1 when the queue is empty.
  std::int32_t peekHandshakeMsgType();
  bool hasQueuedHandshakeMsg();
  bool isHelloRequestQueued();
  // The front message with the queue's reference when it has that type,
  // else null and the queue unchanged.
  TlsServerHello* dequeueServerHello(LogSink* log);
  TlsCertificates* dequeueCertificate(LogSink* log);
  TlsServerKeyExchange* dequeueServerKeyExchange(LogSink* log);
  TlsCertificateRequest* dequeueCertificateRequest(LogSink* log);
  TlsCertificateVerify* dequeueCertificateVerify(LogSink* log);
  TlsClientHello* dequeueClientHello(LogSink* log);
  TlsClientKeyExchange* dequeueClientKeyExchange(LogSink* log);
  TlsFinished* dequeueFinished(LogSink* log);
  HandshakeMsg* dequeueAny(LogSink* log);
  // The types of every queued message, as "MessageType".
  void logHandshakeQueue(LogSink* log);
  // Sends the bytes as handshake records of at most 16384 bytes each.
  bool sendHandshakeMessages(const ByteBuffer& bytes, std::int32_t major, std::int32_t minor,
                             TlsEndpoint& endpoint, std::uint32_t idleTimeoutMs, SocketParams& params, LogSink* log);
  // Appends a message of our own to the transcript.
  void addToTranscript(const ByteBuffer& message, LogSink* log);
  bool sendClientHello(bool secondHello, bool renegotiation, TlsEndpoint& endpoint, std::uint32_t idleTimeoutMs,
                       SocketParams& params, LogSink* log);
  bool sendFinished(bool clientSide, TlsEndpoint& endpoint, std::uint32_t idleTimeoutMs, SocketParams& params,
                    LogSink* log);
  // The TLS 1.3 message_hash construction after a HelloRetryRequest: the
  // first ClientHello in the transcript becomes FE 00 00 L and its digest.
  bool restartHandshakeHash(LogSink* log);
  bool processFinished(const std::uint8_t* body, std::uint32_t length, LogSink* log);
  bool processCertificateStatus(const std::uint8_t* body, std::uint32_t length, LogSink* log);

  // ---- Master secret, PRFs, keys and Finished (tls_key_schedule.cpp)
  // The hello randoms when 32 bytes long, else null.
  const std::uint8_t* clientRandom();
  const std::uint8_t* serverRandom(LogSink* log);
  bool computeMasterSecret(LogSink* log);
  // The extended master secret's hash of the transcript.
  bool sessionHash(ByteBuffer& out, LogSink* log);
  // The TLS 1.0/1.1 PRF, or under TLS 1.2 the suite's; outLength bytes.
  bool prf(const std::uint8_t* secret, std::uint32_t secretLength, const char* label, const std::uint8_t* seed,
           std::uint32_t seedLength, std::uint8_t* out, std::uint32_t outLength);
  bool prfTls12(const std::uint8_t* secret, std::uint32_t secretLength, const char* label, const std::uint8_t* seed,
                std::uint32_t seedLength, std::uint8_t* out, std::uint32_t outLength);
  // The key block into the pending states of both directions.
  bool derive_keys(TlsEndpoint& endpoint, SocketParams& params, bool isClient, LogSink* log);
  // The verify data of a Finished: over the whole transcript, or when
  // checking the peer's, up to its Finished.
  bool calc_finished(TlsEndpoint& endpoint, SocketParams& params, bool wholeTranscript, bool isClient, LogSink* log,
                     std::uint8_t* out, std::uint32_t* outLength);
  bool buildFinished(TlsEndpoint& endpoint, SocketParams& params, bool isClient, LogSink* log);
  void saveSecureRenegInfo(bool isClient, LogSink* log);

  // ---- TLS 1.3 secrets and keys (tls13_key_schedule.cpp)
  bool DeriveEarlySecret(std::int32_t hashId, LogSink* log);
  // Expand-Label with the hash of the transcript as context, or none.
  bool DeriveKey(std::uint8_t* out, std::int32_t length, const std::uint8_t* secret, const char* label,
                 std::uint32_t labelLength, std::int32_t hashId, bool withTranscript, LogSink* log);
  bool deriveLabelToBuffer(ByteBuffer& out, std::int32_t length, const ByteBuffer& secret, const char* label,
                           std::int32_t hashId, LogSink* log);
  bool deriveSecretToBuffer(std::int32_t hashId, std::int32_t length, const ByteBuffer& secret, const char* label,
                            bool withTranscript, ByteBuffer& out, LogSink* log);
  // The premaster buffer's shared secret becomes the handshake secret.
  bool DeriveHandshakeSecret(std::int32_t hashId, LogSink* log);
  // Both directions switch to the TLS 1.3 keys and IVs at once.
  bool installTls13KeysAndIvs(LogSink* log);

  // ---- The ClientHello (tls_client_hello.cpp)
  bool initClientHello(bool secondHello, TlsSettings& settings, SocketParams& params, LogSink* log);
  // Makes the ephemeral keys asked for and appends the key_share extension.
  bool gen_key_shares(bool x25519, bool secp256r1, ByteBuffer& extensions, LogSink* log);
  // Appends the key_share extension for the keys held.
  bool writeKeyShareExtension(ByteBuffer& extensions, LogSink* log);

  // ---- The ServerHello and the TLS 1.3 server messages (tls_server_hello.cpp)
  bool processServerHello(const std::uint8_t* body, std::uint32_t length, TlsEndpoint& endpoint,
                          SocketParams& params, LogSink* log);
  bool computeTls13SharedSecret(const TlsServerHello& hello, LogSink* log);
  // "HelloExtension" (the name, or the number of a type without one) and
  // "HelloExtensionLen", while the log is verbose.
  void logHelloExtension(std::int32_t type, std::uint32_t length, LogSink* log);
  bool adoptServerCipherSuite(std::uint8_t high, std::uint8_t low, LogSink* log);
  bool processEncryptedExtensions(const std::uint8_t* body, std::uint32_t length, TlsEndpoint& endpoint,
                                  SocketParams& params, LogSink* log);
  bool processNewSessionTicket(const std::uint8_t* body, std::uint32_t length, TlsEndpoint& endpoint,
                               SocketParams& params, LogSink* log);

  // ---- Certificate messages and the chain check (tls_certificates.cpp)
  bool processTlsCertificates(const std::uint8_t* body, std::uint32_t length, LogSink* log);
  // Orders the list, completes it up to a root from the trusted roots and
  // trustSource, and judges it (x509_chain_rules.h); the issuers found stay
  // appended to the list. clientMode: the peer is a client, whose root must
  // also be one of the acceptable CA names when there are any.
  bool validateCerts(TlsCertificates& list, bool clientMode, SysCertsHolder* trustSource, LogSink* log);
  bool validateServerCerts(SysCertsHolder* trustSource, LogSink* log);
  std::int32_t numServerCerts();
  // No new reference; null when there is none.
  X509Cert* getServerCert(std::int32_t index, LogSink* log);
  // Creates the settings copy with the engine's minimum RSA size when
  // missing; whether the engine has one.
  bool ensureTlsSettings();

  // ---- The client's key exchange (tls_client_key_exchange.cpp)
  // Alerts: the parameters are checked as they arrive, so a bad one ends
  // the handshake with the alert that names it.
  bool processServerKeyExchange(const std::uint8_t* body, std::uint32_t length, TlsEndpoint& endpoint,
                                SocketParams& params, LogSink* log);
  bool processEcDheKx(const std::uint8_t* body, std::uint32_t length, TlsEndpoint& endpoint, SocketParams& params,
                      LogSink* log);
  bool verifyServerKeyExchange(LogSink* log);
  // client random || server random || signed parameters as digest(s):
  // under TLS 1.2 the one of hashId, before it MD5 || SHA-1.
  bool composeVerifyData(std::int32_t hashId, ByteBuffer& out, LogSink* log);
  bool getServerCertPublicKey(ByteBuffer& out, LogSink* log);
  // On failure *alert, when given, names the alert the handshake sends
  // (internal_error unless the peer's data was at fault).
  bool buildClientKeyExchange(LogSink* log, std::int32_t* alert = nullptr);
  bool buildClientKeyExchangeRsa(LogSink* log, std::int32_t* alert);
  bool buildClientKeyExchangeDh(LogSink* log, std::int32_t* alert);
  bool buildClientKeyExchangeECDHE(LogSink* log, std::int32_t* alert);
  bool sendClientKeyExchange(TlsEndpoint& endpoint, std::uint32_t idleTimeoutMs, SocketParams& params, LogSink* log);

  // ---- The server's key exchange and the client's messages (tls_server_key_exchange.cpp)
  bool addServerEcDheEx(ByteBuffer& out, LogSink* log);
  bool addServerDheEx(ByteBuffer& out, LogSink* log);
  bool processClientKeyExchange(const std::uint8_t* body, std::uint32_t length, LogSink* log);
  bool processClientKeyExchangeSsl3(const std::uint8_t* body, std::uint32_t length, LogSink* log);
  bool svrProcessClientKeyExchange(TlsEndpoint& endpoint, SocketParams& params, LogSink* log);
  bool svrProcessCertificate(TlsEndpoint& endpoint, TlsSettings* settings, SocketParams& params, LogSink* log);
  bool svrProcessCertificateUrl(TlsEndpoint& endpoint, SocketParams& params, LogSink* log);

  // ---- Client authentication (tls_client_auth.cpp)
  bool processCertificateRequest(const std::uint8_t* body, std::uint32_t length, LogSink* log);
  bool processCertificateVerify(const std::uint8_t* body, std::uint32_t length, LogSink* log);
  // A TLS 1.0-1.2 Certificate message of the chain; a null or empty chain
  // gives the empty list.
  void buildCertificatesMessage(SharedCertChain* chain, ByteBuffer& out, LogSink* log);
  bool sendClientCertificates(TlsEndpoint& endpoint, std::uint32_t idleTimeoutMs, SocketParams& params,
                              LogSink* log);
  // The transcript hash a CertificateVerify signs (hash holds 64 bytes).
  // choose: the client picks the TLS 1.2 hash from the request; else
  // *hashId names it.
  bool calcCertVerify(bool choose, bool forceSha1, std::uint8_t* hash, std::uint32_t* hashLength,
                      std::int32_t* hashId, LogSink* log);
  // An empty key DER with cert: Windows holds the key.
  bool sendCertificateVerify(const ByteBuffer& privateKeyDer, Certificate* cert, TlsEndpoint& endpoint,
                             std::uint32_t idleTimeoutMs, SocketParams& params, LogSink* log);
  bool svrProcessCertificateVerify(TlsEndpoint& endpoint, SocketParams& params, LogSink* log);
  bool getAcceptableCaDn(std::int32_t index, CharBuilder& out);

  // ---- The TLS 1.3 server CertificateVerify and Finished (tls13_server_auth.cpp)
  bool tls13ProcessCertificateVerify(const char* contextString, TlsEndpoint& endpoint, SocketParams& params,
                                     LogSink* log);
  bool tls13ProcessFinished(TlsEndpoint& endpoint, std::uint32_t idleTimeoutMs, SocketParams& params,
                            LogSink* log);

  // ---- Session reuse, pinning and accessors (tls_session_reuse.cpp)
  bool finishClientHandshakeForReuse(TlsReadStatus& status, TlsEndpoint& endpoint, TlsSettings& settings,
                                     std::uint32_t idleTimeoutMs, SocketParams& params, bool& fullHandshakeFollows,
                                     LogSink* log);
  bool checkPinSet(TlsEndpoint& endpoint, TlsSettings& settings, SocketParams& params, LogSink* log);
  bool wasSessionReused();
  std::int32_t numClientCerts();
  X509Cert* getClientCert(std::int32_t index, LogSink* log);
  bool hasNonExportablePrivateKey(LogSink* log);

  // ---- The client handshake (tls_client_handshake.cpp)
  bool clientHandshake(bool renegotiate, const char* hostName, TlsEndpoint& endpoint, TlsSettings& settings,
                       std::uint32_t idleTimeoutMs, SocketParams& params, LogSink* log);
  bool clientHandshake2(bool renegotiate, TlsEndpoint& endpoint, TlsSettings& settings, std::uint32_t idleTimeoutMs,
                        SocketParams& params, LogSink* log);
  bool tls13_server_cert(TlsReadStatus& status, TlsEndpoint& endpoint, TlsSettings& settings,
                         std::uint32_t idleTimeoutMs, SocketParams& params, LogSink* log);
  void storeNegotiatedNames(TlsSettings& settings);
  bool unexpectedHandshakeMessage(std::int32_t receivedType, std::int32_t expectedType, TlsEndpoint& endpoint,
                                  SocketParams& params, LogSink* log);

  // ---- The server's hellos and first flight (tls_server_first_flight.cpp)
  bool processClientHello(const std::uint8_t* body, std::uint32_t length, TlsEndpoint& endpoint,
                          SocketParams& params, LogSink* log);
  bool buildServerHello(TlsSettings& settings, LogSink* log);
  bool compileServerHello(ByteBuffer& out, LogSink* log);
  bool compileToServerHelloDone(ByteBuffer& out, LogSink* log);
  // The first offered row, in table order, that matches the name (or the
  // cipher and key length) and that the server can complete.
  bool pickUsableSuite(std::int32_t bulkCipher, std::int32_t keyLength, const char* name, LogSink* log);

  // ---- The server handshake (tls_server_handshake.cpp)
  bool serverHandshake(bool renegotiation, bool clientStarted, TlsSettings& settings, TlsEndpoint& endpoint,
                       std::uint32_t timeoutMs, SocketParams& params, SharedCertChain* chain, LogSink* log);
  // A server sends a HelloRequest (only on a secure connection); a client
  // runs a full handshake.
  bool initiateRenegotiate(TlsEndpoint& endpoint, TlsSettings& settings, std::uint32_t timeoutMs, LogSink* log,
                           SocketParams& params);
  bool serverHandshake2(bool renegotiation, bool sendHelloRequest, TlsEndpoint& endpoint, TlsSettings& settings,
                        std::uint32_t timeoutMs, SocketParams& params, LogSink* log);
  bool svrReadClientHello(bool initial, TlsEndpoint& endpoint, std::uint32_t timeoutMs, SocketParams& params,
                          LogSink* log);
  bool svrChooseProtocolVersion(TlsEndpoint& endpoint, std::uint32_t timeoutMs, SocketParams& params, LogSink* log);

  // ---- Application data (tls_app_data.cpp)
  bool sendApplicationData(const std::uint8_t* data, std::uint32_t length, TlsEndpoint& endpoint,
                           std::uint32_t idleTimeoutMs, SocketParams& params, LogSink* log);
  bool sendApplicationDataChunks(const std::uint8_t* data, std::uint32_t length, std::int32_t major,
                                 std::int32_t minor, TlsEndpoint& endpoint, std::uint32_t idleTimeoutMs,
                                 SocketParams& params, LogSink* log);
  // True when bytes were appended to output or close_notify arrived.
  bool receiveApplicationData(TlsEndpoint& endpoint, ByteBuffer& output, std::uint32_t idleTimeoutMs,
                              bool returnAfterRenegotiation, bool& renegotiated, SocketParams& params, LogSink* log);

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
  // Read by the connection object's sender on another thread.
  std::atomic<bool> renegotiating{false};
  bool tls13Enabled = false;
  std::uint8_t tls13EarlySecret[48] = {};
  bool allowDhe = true;
  bool allowEcdhe = true;
  bool allowGcm = true;
  CharBuilder resultPrefix;
  CharBuilder sniHostName;
  // Raised to the settings' floor wherever a key is checked.
  std::int32_t minRsaKeyBits = 2048;
  SharedCertChain* serverCertChain = nullptr;
  bool actingAsServer = false;
  // The alert a failed buildServerHello asks for.
  std::int32_t serverHelloAlert = 80;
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
  ByteBuffer keyShareX25519Public;
  ByteBuffer keyShareP256Private;
  std::unique_ptr<EccKey> keyShareEcKey;
  // The key shares the last ClientHello carried, and the suite a
  // HelloRetryRequest of this handshake chose (0 before one).
  bool offeredX25519Share = false;
  bool offeredP256Share = false;
  std::int32_t helloRetrySuite = 0;
  std::unique_ptr<StringTable> acceptableCaNames;
  // The handshake message objects, one counted reference each.
  TlsServerHello* serverHello = nullptr;
  HandshakeMsg* serverHelloDone = nullptr;
  TlsCertificates* serverCerts = nullptr;
  TlsCertificateRequest* certificateRequest = nullptr;
  TlsServerKeyExchange* serverKeyExchange = nullptr;
  TlsFinished* serverFinished = nullptr;
  TlsCertificates* clientCerts = nullptr;
  TlsClientHello* clientHello = nullptr;
  TlsClientKeyExchange* clientKeyExchange = nullptr;
  TlsFinished* clientFinished = nullptr;
  // 1 RSA, 2 DH, 3 ECDHE.
  std::int32_t keyExchangeKind = 1;
  bool handshakeComplete = false;
  std::unique_ptr<TlsSecurityParams> currentRead;
  std::unique_ptr<TlsSecurityParams> currentWrite;
  // Bytes of a handshake message that continues in the next record; never
  // more than one message of at most kMaxHandshakeMessage bytes.
  static constexpr std::uint32_t kMaxHandshakeMessage = 262144;
  ByteBuffer partialHandshake;
  SharedObjectArray handshakeQueue;
  std::int32_t pendingAppDataOffset = 0;
  ByteBuffer pendingAppData;
  // The caller's buffer while a receive is in progress, else null.
  ByteBuffer* appDataDestination = nullptr;
  bool changeCipherSpecReceived = false;
  std::uint8_t changeCipherSpecValue = 0;
  TlsRecord record;
  ByteBuffer* heldFlight = nullptr;
  // Held, with the engine lock left, while a record is written.
  std::mutex recordWriteLock;
  // Set once a fatal alert was sent or received: no second one goes out.
  bool fatalAlertDone = false;

 private:
  void createStates();
  // Takes the front message when it has the type; logs the line on success.
  HandshakeMsg* dequeueOfType(std::int32_t type, const char* dequeuedLine, LogSink* log);
  // The signing half of both ServerKeyExchange builders.
  bool signServerParams(ByteBuffer& out, LogSink* log);
  bool checkServerHelloAgainstOffer(const TlsServerHello& hello, TlsEndpoint& endpoint, SocketParams& params,
                                    LogSink* log);
};

// The whole ClientHello message (type, 24-bit length, body) appended to out.
// Fails only for a second hello without a usable HelloRetryRequest.
// The RFC 4492 name of a named curve (1 to 25); false for other ids.
bool namedCurveName(std::int32_t id, CharBuilder& name);

bool TlsClientHello_buildMessage(TlsClientHello& hello, Tls& engine, bool afterHelloRetryRequest, bool renegotiating,
                                 const ByteBuffer& savedClientVerifyData, const CharBuilder& sniHostName,
                                 bool eccAllowed, bool tls13On, ByteBuffer& out, LogSink* log);

// HKDF (RFC 5869) over a hash id of the hash layer; the TLS 1.3
// Expand-Label. Outputs are written to caller memory of the given size.
bool hkdfExtractRaw(std::int32_t hashId, const std::uint8_t* salt, std::uint32_t saltLength, const std::uint8_t* ikm,
                    std::uint32_t ikmLength, std::uint8_t* out);
bool hkdfExpand(std::int32_t hashId, const std::uint8_t* prk, std::uint32_t prkLength, const std::uint8_t* info,
                std::uint32_t infoLength, std::uint8_t* out, std::uint32_t outLength);
bool hkdfExpandLabel(std::uint8_t* out, std::uint32_t outLength, const std::uint8_t* secret, std::uint32_t secretLength,
                     const char* label, std::uint32_t labelLength, const std::uint8_t* context,
                     std::uint32_t contextLength, std::int32_t hashId);
// A zero ikmLength (or saltLength) means the hash length of zero bytes.
bool Tls13HkdfExtract(std::uint8_t* out, const std::uint8_t* salt, std::uint32_t saltLength, const std::uint8_t* ikm,
                      std::uint32_t ikmLength, std::int32_t hashId, LogSink* log);
// Expand-Label with the hash of the message as context; a length below 1
// means the hash length.
bool DeriveKeyMsg(std::uint8_t* out, std::int32_t length, const std::uint8_t* secret, const char* label,
                  std::uint32_t labelLength, const std::uint8_t* message, std::uint32_t messageLength,
                  std::int32_t hashId, LogSink* log);
