#pragma once
// SshTransport: the client end of one SSH-2 connection. It owns the TCP
// endpoint and every per-connection state: the algorithms in force, the
// derived keys, both sequence numbers, both compression streams, the
// channel pool and what the server said about itself.
//
// How it is driven: sshConnect opens the TCP connection (directly or
// through a SOCKS4, SOCKS5 or HTTP CONNECT proxy), exchangeVersions sends
// our identifier and reads the server's version line, sendKexInit and
// parseKexInit negotiate the algorithms, the key exchange of ssh_kex.cpp
// derives the keys and ssh_host_key.cpp checks the server's signature;
// every message travels in a binary packet (sendMessage, readSshPacket)
// protected by what installNewKeys (through installPacketKeys) put in
// force. Authentication and channels follow on the same object.
//
// Locks: the SharedObject's critical section is the one transport lock,
// re-entrant, held for every operation; the incoming and the outgoing
// packet code share m_packet and rely on it. Lock order: the transport
// lock, then the channel pool's lock. The reference count is atomic.
//
// Time-outs given to the transport: 0 means 21600000 ms.
//
// The session log (kept only while m_keepSessionLog is set) has one line
// per message: "TRAN> " sent, "TRAN< " received, "TRAN* " events. No key,
// session id, password or keyboard-interactive answer goes into it; a user
// authentication request is logged by its method only.
#include <atomic>
#include <cstdint>
#include <vector>

#include "toolkit/compress/zlib_stream.h"
#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/core/shared_object.h"
#include "toolkit/core/string_table.h"
#include "toolkit/crypto/fortuna.h"
#include "toolkit/crypto/sym_cipher.h"
#include "toolkit/net/tls_endpoint.h"
#include "toolkit/pubkey/diffie_hellman.h"
#include "toolkit/pubkey/ecc_key.h"
#include "toolkit/pubkey/word_bignum.h"
#include "toolkit/ssh/ssh_channel_pool.h"
#include "toolkit/ssh/ssh_chachapoly.h"
#include "toolkit/ssh/ssh_ids.h"
#include "toolkit/ssh/ssh_known_hosts.h"

class AsymKey;
class BandwidthThrottle;
class IntArray;
class LogSink;
class ObjectArray;
class ProgressMonitor;
class SocketParams;
class SocketSet;
class SshChannelSnapshot;
struct SshRequestTexts;
class SocketSettings;
class SshChannel;
class SshReadContext;
class VexmoorSocket;

class SshTransport : public SharedObject {
 public:
  static constexpr std::uint32_t kDefaultTimeoutMs = 30000;
  // What a time-out of 0 stands for.
  static constexpr std::uint32_t kZeroTimeoutMs = 21600000;
  // Bounds of the server's greeting: a line (LF included), and the lines
  // and bytes that may come before the version line.
  static constexpr std::uint32_t kMaxVersionLine = 255;
  static constexpr std::uint32_t kMaxPreLines = 1024;
  static constexpr std::uint32_t kMaxPreBytes = 65536;
  // At most this much of the greeting is logged after a failed read.
  static constexpr std::uint32_t kMaxLoggedGreeting = 1024;
  // An incoming packet_length above this is refused.
  static constexpr std::uint32_t kMaxPacketLength = 36864;
  // One payload may decompress to at most this much.
  static constexpr std::uint32_t kMaxDecompressedPayload = 262144;
  // Payloads we send are at most this long (the bound OpenSSH reads).
  static constexpr std::uint32_t kMaxSentPayload = 262144;

  SshTransport();
  // The key buffers are wiped first (wipeKeys), the ciphers deleted.
  ~SshTransport() override;

  // Opens the TCP connection to m_hostname:m_port, closing an open one
  // first and starting both sequence numbers at 0: through the SOCKS
  // version of the settings, else through their HTTP proxy when one is
  // set, else directly. TCP_NODELAY is switched on; the session log starts
  // empty. The proxy used is recorded in sp.
  bool sshConnect(SocketSettings& settings, SocketParams& sp, LogSink& log);
  // Reads lines until one begins "SSH-" into m_serverVersion (without CR
  // LF). Lines before it are logged and skipped, within the greeting
  // bounds; an FTP greeting ("220 ") ends the read with false.
  bool readServerVersion(SocketParams& sp, LogSink& log);
  // The version exchange that opens the connection set-up (whose log
  // context it runs in): our identifier out, the server's line in, FTP
  // servers and SSH-1 servers refused, the version quirks applied.
  bool exchangeVersions(SocketParams& sp, LogSink& log);
  // The adjustments for known servers, by substring of m_serverVersion;
  // whileReading picks the rows applied as soon as the line is read.
  void applyVersionQuirks(bool whileReading, LogSink& log);

  // One session-log line; nothing when a part is null or the log is off.
  // Runs of CHANNEL_DATA lines collapse into one "CHANNEL_DATA..." line.
  void sessionLogAppend(const char* prefix, const char* text, const char* suffix);
  void sessionLogAppendInt(const char* prefix, std::int32_t number, const char* suffix);

  // Keep-alive is on and more than m_keepAliveMs passed since the last
  // send, or the 32-bit tick count wrapped since.
  bool keepAliveDue() const;
  // Every buffer of key material overwritten with zeros and emptied.
  void wipeKeys();
  // The idle time-out as a wait (0 becomes kZeroTimeoutMs).
  std::uint32_t idleWaitMs() const {
    const std::uint32_t ms = m_idleTimeoutMs;
    return ms ? ms : kZeroTimeoutMs;
  }

  // ---- packets (ssh_packets.cpp)

  // Builds, protects and sends one packet: compression, padding, then
  // chacha20-poly1305 or the cipher and the MAC (encrypt-and-MAC) in force.
  // packetSize: 4 + packet_length (without MAC or tag). A failed send still
  // uses up its sequence number.
  bool sendMessageInOnePacket(const char* name, const char* detail, const ByteBuffer& payload,
                              std::uint32_t& packetSize, SocketParams& sp, LogSink& log);
  bool sendMessage(const char* name, const char* detail, const ByteBuffer& payload, SocketParams& sp, LogSink& log);
  // Reads one packet and puts its payload (decompressed) into out, which
  // it empties first. timeoutMs 0: the idle time-out; poll is handed to the
  // first receive. A packet that cannot be right (its length, its padding,
  // its MAC or tag, its compressed data) fails fatally: sp.fatalError.
  bool readSshPacket(ByteBuffer& out, bool poll, std::uint32_t timeoutMs, SocketParams& sp, LogSink& log);
  // Exactly count bytes (at most 32) of a packet's first block; a partial
  // block closes the connection.
  bool readRawPacket(std::uint32_t count, std::uint8_t* buffer, bool poll, std::uint32_t timeoutMs, SocketParams& sp,
                     LogSink& log);
  // The next piece of the incoming zlib stream into out; a piece that
  // would give more than kMaxDecompressedPayload bytes fails.
  bool decompressPayload(const std::uint8_t* bytes, std::uint32_t count, ByteBuffer& out, LogSink& log);
  // Puts one direction's cipher and MAC in force with the keys given (for
  // chacha20-poly1305 the 64-byte key, no IV): the cipher object, its
  // settings and context, or both ChaCha20 contexts; the MAC key, hash and
  // length. The next packet of that direction uses them; sequence numbers
  // are left alone.
  bool installPacketKeys(bool outgoing, std::uint32_t cipherId, std::uint32_t macId, const ByteBuffer& key,
                         const ByteBuffer& iv, const ByteBuffer& macKey, LogSink& log);

  // ---- algorithm negotiation (ssh_kexinit.cpp)

  // A whole KEXINIT payload: a fresh cookie and the lists for this server
  // (the preference tables rebuilt from them).
  bool build_kexInit(ByteBuffer& out, LogSink& log);
  // build_kexInit, kept as I_C, sent as "KEXINIT".
  bool sendKexInit(SocketParams& sp, LogSink& log);
  // Reads the server's KEXINIT (kept as I_S) and makes the eight choices,
  // each tried even after another failed. failCode: 0, or that of the last
  // choice that failed: 4 cipher, 5 MAC, 1 compression, 3 key exchange, 2
  // host key.
  bool parseKexInit(const ByteBuffer& payload, std::uint32_t& failCode, LogSink& log);
  // The first of our names the server's list holds (compared without
  // case), with its id; a name without an id fails the choice.
  bool chooseCipher(std::uint32_t& id, StringTable& serverList, CharBuilder& chosen, LogSink& log);
  bool chooseMac(std::uint32_t& id, StringTable& serverList, CharBuilder& chosen, LogSink& log);
  bool chooseCompression(std::uint32_t& id, StringTable& serverList, CharBuilder& chosen, LogSink& log);
  bool choose_hostkey_algorithm(StringTable& serverList, CharBuilder& chosen, LogSink& log);
  bool chooseKex(StringTable& serverList, CharBuilder& chosen, LogSink& log);

  // ---- key exchange and key derivation (ssh_kex.cpp)

  // The size of our DH secret in bytes (numBits) and of the group asked
  // for in a group exchange (pbits), from the outgoing cipher and the
  // exchange hash.
  void computeGexSizes(std::uint32_t& numBits, std::uint32_t& pbits) const;
  // e = g^x mod p of a fresh secret of 8 x numBits bits in m_dh, sent as
  // message msgNumber (30 KEXDH_INIT, 32 KEX_DH_GEX_INIT).
  bool sendDhInit(std::uint32_t msgNumber, std::uint32_t numBits, const char* msgName, SocketParams& sp, LogSink& log);
  bool sendCurve25519Init(SocketParams& sp, LogSink& log);
  // A fresh ECDH key on ecdhCurveName, its generator seeded anew each time.
  bool sendEcDhInit(SocketParams& sp, LogSink& log);
  const char* ecdhCurveName() const;
  // The server's KEXDH_REPLY, KEX_ECDH_REPLY or KEX_DH_GEX_REPLY: K_S into
  // m_hostKey, the server's value checked and the shared secret computed,
  // the signature into m_sigH. Nothing may follow the signature.
  bool parseKexDhReply(const ByteBuffer& payload, LogSink& log);
  // H of the current exchange into m_exchangeHash (replyMsgType 33: the
  // group-exchange fields go in).
  bool computeExchangeHash(std::uint32_t replyMsgType, std::uint32_t pbits, LogSink& log);
  // HASH(K || H || letter || session id) extended to length bytes.
  bool calculateKey(std::uint32_t length, std::uint8_t letter, ByteBuffer& out, LogSink& log);
  // Keys A to F for the negotiated algorithms.
  bool calculateKeys(LogSink& log);
  // At NEWKEYS: the negotiated algorithms and the derived keys in force.
  bool installNewKeys(LogSink& log);
  void incomingAlgorithmNames(CharBuilder& cipherName, CharBuilder& macName, CharBuilder& compression) const;

  // ---- host keys (ssh_host_key.cpp)

  // The server's signature over H checked with K_S for the negotiated
  // host-key algorithm; the fingerprints describe K_S afterwards, even
  // when the check failed. A re-exchange must present the first key.
  bool verifyHostKey(LogSink& log);
  bool ed25519VerifyHostKey(LogSink& log);

  // The name of a message number for logs ("KEXINIT"), or its decimal text.
  static void msgTypeName(std::uint32_t msgType, CharBuilder& out);
  // CHANNEL_OPEN_CONFIRMATION (91) to CHANNEL_FAILURE (100).
  static bool isChannelMsgType(std::uint32_t msgType);
  // The recipient channel of a channel message, or -1.
  static std::int32_t channelNumOfMsg(const ByteBuffer& payload);

  // ---- message reading and dispatch (ssh_read.cpp)

  // The magic time-out that means: do not wait.
  static constexpr std::uint32_t kNoWaitTimeoutMs = 0xABCD0123;

  // The transport's time-outs into a fresh context.
  void initReadTimeouts(SshReadContext& context) const;
  void setIdleTimeoutMs(std::uint32_t ms);
  // Reads until one message is there for the caller. Transport messages
  // (IGNORE, DEBUG, banner, global requests, DISCONNECT), key re-exchange
  // messages and channel messages are dealt with on the way. Key-exchange
  // messages out of their place end the connection with a protocol-error
  // DISCONNECT.
  bool sshReadMessage(SshReadContext& context, SocketParams& sp, LogSink& log);
  // sshReadMessage under the whole-call limit; with skipWindowAdjust,
  // window adjustments do not end the wait.
  bool readExpectedMessage(SshReadContext& context, bool skipWindowAdjust, SocketParams& sp, LogSink& log);
  // The whole-call limit passed (measured as an unsigned 32-bit tick
  // difference, so a wrapping tick count never makes it endless).
  bool totalTimeoutElapsed(SshReadContext& context, SocketParams& sp);
  // IGNORE, DEBUG, USERAUTH_BANNER, GLOBAL_REQUEST: true when handled.
  bool handleTransportMsg(std::uint32_t msgType, const ByteBuffer& payload, SshReadContext& context, SocketParams& sp,
                          LogSink& log);
  bool sendIgnore(const ByteBuffer& data, SocketParams& sp, LogSink& log);
  bool sendChannelReply(bool success, const SshChannel& channel, SocketParams& sp, LogSink& log);
  bool sendServiceRequest(const char* name, SocketParams& sp, LogSink& log);
  // Received data bytes off our window; an adjustment when it gets low.
  bool consumeRcvWindow(SshChannel& channel, std::uint32_t n, SocketParams& sp, LogSink& log);
  void forceClose(LogSink& log);
  // DISCONNECT with a reason code and text; the endpoint is closed after.
  bool sendDisconnectReason(std::uint32_t reasonCode, const char* description, SocketParams& sp, LogSink& log);

  // Handed on by the reader; their full forms come with re-exchanges and
  // channel data.
  bool rekeyStart(const ByteBuffer& payload, SshReadContext& context, SocketParams& sp, LogSink& log);
  bool rekeyKexDhGexGroup(const ByteBuffer& payload, SshReadContext& context, SocketParams& sp, LogSink& log);
  bool rekeyKexDhReply(const ByteBuffer& payload, SshReadContext& context, SocketParams& sp, LogSink& log);
  bool rekeyNewKeys(const ByteBuffer& payload, SshReadContext& context, SocketParams& sp, LogSink& log);
  // A client-started re-exchange; returns when a message ends its read,
  // normally the server's NEWKEYS.
  bool reKey(SocketParams& sp, LogSink& log);
  // Reads until the re-exchange under way has its keys in force; what
  // comes meanwhile is handled as in any read.
  bool finishRekey(SocketParams& sp, LogSink& log);
  // A re-exchange went wrong: the keys of both sides no longer agree, so
  // the server hears why and the connection ends.
  void failRekey(std::uint32_t reasonCode, const char* description, SocketParams& sp, LogSink& log);
  bool processChannelMsg(std::uint32_t msgType, std::int32_t channelNum, ByteBuffer& payload,
                         SshReadContext& context, SocketParams& sp, LogSink& log);
  // Channel window adjustment of n bytes (the window grows by n first).
  bool sendWindowAdjust(SshChannel& channel, std::uint32_t n, SocketParams& sp, LogSink& log);

  // ---- channel data, windows, EOF and close (ssh_channel_msg.cpp)

  // readChannelDataEx without ignoring extended data.
  bool readChannelData(std::int32_t num, SshReadContext& context, SocketParams& sp, LogSink& log);
  // Waits until data, EOF, CLOSE, an exit status or signal or (unless
  // ignoreExtended) extended data or a request arrives for the channel;
  // bytes already waiting in its pickup are handed over at once.
  bool readChannelDataEx(std::int32_t num, bool ignoreExtended, SshReadContext& context, SocketParams& sp,
                         LogSink& log);
  // Reads and discards everything until the server's CLOSE.
  bool readChannelToClose(std::int32_t num, SshReadContext& context, SocketParams& sp, LogSink& log,
                          bool& disconnected);
  // One message for any channel: 1 (num: its channel), 0 nothing came, -1
  // a hard failure.
  int waitForChannelData(SshReadContext& context, std::int32_t& num, SocketParams& sp, LogSink& log);
  // One CHANNEL_DATA packet; more bytes than the server's window are
  // refused and nothing is sent.
  bool sendChannelData(std::int32_t num, const std::uint8_t* data, std::uint32_t numBytes, SshReadContext& context,
                       SocketParams& sp, LogSink& log);
  // All bytes, in chunks within the server's window and packet limits.
  bool channelSendData2(std::int32_t num, const std::uint8_t* data, std::uint32_t numBytes,
                        std::uint32_t maxPacketSize, SshReadContext& context, SocketParams& sp, LogSink& log);
  // The largest data chunk for a caller's and the server's packet sizes.
  static std::uint32_t channelChunkLimit(std::uint32_t maxPacketSize, std::uint32_t serverMaxPacketSize);
  // Reads until the server's window for the channel is not 0; after
  // 60 s without one the connection is terminated.
  bool readUntilRcvWindowAdjust(SshChannel& channel, SshReadContext& context, SocketParams& sp, LogSink& log);
  bool channelSendEof(std::int32_t num, SocketParams& sp, LogSink& log);
  bool channelSendClose(std::int32_t num, SocketParams& sp, LogSink& log);
  // CLOSE, then the wait for the server's CLOSE (data discarded).
  bool closeChannel(std::int32_t num, bool& disconnected, SshReadContext& context, SocketParams& sp, LogSink& log);
  // DISCONNECT by application (11); the connection stays open.
  bool sendDisconnect(SocketParams& sp, LogSink& log);
  // An IGNORE when keep-alive is due.
  bool checkSendIgnore(SocketParams& sp, LogSink& log);
  // Whether bytes are waiting (after the keep-alive check).
  bool pollIncoming(SocketParams& sp, LogSink& log);
  bool pollIncomingNoKeepAlive(SocketParams& sp, LogSink& log);
  static bool parseDisconnect(const ByteBuffer& payload, std::uint32_t& reasonCode, CharBuilder& description,
                              LogSink& log);
  static bool parseExitSignal(const ByteBuffer& payload, SshChannel& channel, LogSink& log);

  // ---- opening channels and channel requests (ssh_channel_open.cpp)

  // The next client channel number of the process (from 100, atomic).
  static std::uint32_t nextClientChannelNum();
  // The number the next open will take, without taking it.
  static std::uint32_t peekClientChannelNum();
  // CHANNEL_OPEN for the prepared channel and the wait for the reply. The
  // channel is owned from the call on: pooled on success, deleted on every
  // failure. A refusal gives its reason code and text.
  bool sshTransportOpenChannel(SshChannel* channel, std::uint32_t& replyType, std::int32_t& clientChannelNum,
                               std::uint32_t& failCode, CharBuilder& failReason, SshReadContext& context,
                               SocketParams& sp, LogSink& log, bool& disconnected);
  // A "direct-tcpip" channel to host:port (the host trimmed in place); the
  // channel belongs to the pool. Null on failure.
  SshChannel* openDirectTcpChannel(MultiString& hostname, std::uint32_t port, std::int32_t& clientChannelNum,
                                   SshReadContext& context, SocketParams& sp, LogSink& log);
  // Parsers of the replies to CHANNEL_OPEN.
  static bool parseOpenConfirmation(const ByteBuffer& payload, SshChannel& channel, LogSink& log);
  static bool parseOpenFailure(const ByteBuffer& payload, std::uint32_t& reasonCode, CharBuilder& description,
                               LogSink& log);
  // The modes string of "pty-req": known names (any case) with their
  // values, unknown and empty names skipped, TTY_OP_END last.
  static void encodeTerminalModes(const ObjectArray& names, const IntArray& values, ByteBuffer& out);
  static bool isTerminalModeName(const char* name);

  bool sendReqEnv(const SshChannelSnapshot& snapshot, MultiString& name, MultiString& value, SshReadContext& context,
                  SocketParams& sp, LogSink& log, bool& disconnected);
  bool sendReqShell(const SshChannelSnapshot& snapshot, SshReadContext& context, SocketParams& sp, LogSink& log,
                    bool& disconnected);
  bool sendReqExec(const SshChannelSnapshot& snapshot, const ByteBuffer& command, SshReadContext& context,
                   SocketParams& sp, LogSink& log, bool& disconnected);
  bool sendReqSubsystem(const SshChannelSnapshot& snapshot, MultiString& name, SshReadContext& context,
                        SocketParams& sp, LogSink& log, bool& disconnected);
  bool sendReqSignal(std::uint32_t serverChannelNum, MultiString& signalName, SocketParams& sp, LogSink& log);
  bool sendReqPty(const SshChannelSnapshot& snapshot, MultiString& terminalType, std::uint32_t widthChars,
                  std::uint32_t heightRows, std::uint32_t widthPixels, std::uint32_t heightPixels,
                  const ObjectArray& modeNames, const IntArray& modeValues, SshReadContext& context, SocketParams& sp,
                  LogSink& log, bool& disconnected);
  bool sendReqX11(const SshChannelSnapshot& snapshot, bool singleConnection, MultiString& authProtocol,
                  MultiString& authCookie, std::uint32_t screenNumber, SshReadContext& context, SocketParams& sp,
                  LogSink& log, bool& disconnected);
  bool sendReqWindowChange(std::uint32_t serverChannelNum, std::uint32_t widthChars, std::uint32_t heightRows,
                           std::uint32_t widthPixels, std::uint32_t heightPixels, SocketParams& sp, LogSink& log);

  // ---- properties and socket pass-throughs (ssh_properties.cpp)
  //
  // Property names are trimmed and lower-cased: "serverversion",
  // "hostname", "forcecipher" and "clientversion" match exactly,
  // "fingerprint", "authbanner" and "disconnectreason" any name holding
  // them. Only "serverversion" is searched without case.
  void setStringProperty(const char* name, const char* text);
  void getStringProperty(const char* name, CharBuilder& out);
  bool stringPropertyContains(const char* name, const char* text);

  // Those without the transport lock rely on the endpoint's own and may
  // run while another thread reads or sends: setTcpNoDelay, the throttles,
  // the socket-set and handle operations, getRawSocket, checkSocketExists.
  void terminateConnection(LogSink& log);
  bool getPeerAddress(CharBuilder& ipText, std::int32_t& port);
  bool getLocalAddress(CharBuilder& ipText, std::int32_t& port, LogSink& log);
  bool getConnectedHost(CharBuilder& out);
  bool isConnected(LogSink& log);
  bool hasNoSocket();
  void resetPerfMonitor(bool receiving, LogSink& log);
  void forcePerfUpdate(bool receiving, ProgressMonitor* monitor, LogSink& log);
  void beginPerfChunk(bool receiving, LogSink& log);
  void endPerfChunk(bool receiving, ProgressMonitor* monitor, LogSink& log);
  void setPerfMonitoring(bool on);
  bool isWinSshdServer();
  bool isWeOnlyDoServer();
  void logSocketOptions(LogSink& log);
  void setTcpNoDelay(bool on, LogSink& log);
  bool setKeepAlive(bool on, LogSink& log);
  BandwidthThrottle* getReceiveThrottle();
  BandwidthThrottle* getSendThrottle();
  void setReceiveBufferSize(std::uint32_t bytes, LogSink& log);
  void setSendBufferSize(std::uint32_t bytes, LogSink& log);
  void setReceiveRateLimit(std::int32_t bytesPerSecond);
  void setSendRateLimit(std::int32_t bytesPerSecond);
  // False when there is no socket.
  bool addToSocketSet(SocketSet& set);
  // -1 when there is none.
  std::int64_t getSocketHandle();
  bool isInSocketSet(SocketSet& set);
  VexmoorSocket* getRawSocket();
  // "No socket exists.." and false when there is none.
  bool checkSocketExists(LogSink& log);
  bool waitReadable(std::uint32_t timeoutMs, SocketParams& sp, LogSink& log);
  bool waitWritable(std::uint32_t timeoutMs, bool poll, bool forConnect, SocketParams& sp, LogSink& log);
  void setHostname(const char* text);

  // ---- connection set-up (ssh_setup.cpp)

  // sshConnect and sshSetupConnection, with one reconnect allowing
  // compression and one with the other group-exchange request form.
  bool connectWithRetries(SocketSettings& settings, SocketParams& sp, LogSink& log);
  // Version exchange and the first key exchange up to NEWKEYS.
  bool sshSetupConnection(SocketSettings& settings, bool& retryOtherGex, bool& retryWithCompression, SocketParams& sp,
                          LogSink& log);
  // The host-key policy applied to K_S after verifyHostKey; an
  // accept-new key is written to the policy's file.
  bool checkHostKeyPolicy(LogSink& log);
  // The group of a KEX_DH_GEX_GROUP into m_dh, refused when out of bounds.
  bool readGexGroup(const ByteBuffer& payload, LogSink& log);

  // SSH inside an SSH tunnel: the endpoint runs inside a new connection
  // object bound to the other transport, which it holds one reference on.
  bool useTunnelTransport(SshTransport* tunnel, LogSink& log);
  // Opens a channel to host:port through that inner connection.
  bool openTunnelChannel(const char* host, std::uint32_t port, SshReadContext& context, SocketParams& sp,
                         LogSink& log);

  // ---- user authentication (ssh_userauth.cpp)
  //
  // Outcome codes of failReason: 0 none recorded, 1 send/read failed or no
  // "ssh-userauth" service, 2 key problem, 3 no usable method, 4 protocol
  // error, 5 credentials rejected, 7 the server asks for a password change.
  // Passwords, their halves and every answer stay in buffers wiped on
  // free and are never logged; the session log names the method only.

  // SERVICE_REQUEST "ssh-userauth" and its SERVICE_ACCEPT. Refused on a
  // transport whose host key has not passed the policy.
  bool requestUserAuthService(SocketParams& sp, LogSink& log);
  // The methods the server offers, comma-separated ("none" query as user
  // "test"); empty and true when no authentication is needed.
  bool getAuthMethods(CharBuilder& methods, SocketParams& sp, LogSink& log);
  // Password or keyboard-interactive authentication. passwordChange: a
  // keyboard-interactive prompt or instruction asked for a new password.
  bool sshAuthenticatePw(MultiString& login, MultiString& password, std::int32_t& failReason, bool& passwordChange,
                         SocketParams& sp, LogSink& log);
  // One USERAUTH_INFO_RESPONSE, then the reply: done and true on success,
  // the next prompts and true on another INFO_REQUEST.
  bool sshKeyboardInteractive(const std::vector<const CharBuilder*>& answers, StringTable& prompts, bool& done,
                              bool& passwordChange, SocketParams& sp, LogSink& log);
  // Public-key authentication with the private key held in key; the
  // password (may be null) follows a partial success, or a refused key
  // under the "PubkeyOrPassword" option.
  bool sshAuthenticatePk(MultiString& login, MultiString* password, const AsymKey& key,
                         std::int32_t& failReason, SocketParams& sp, LogSink& log);
  // The publickey algorithm names the key may sign with, in the order
  // tried; false (logged) for a kind it cannot use.
  bool pkAlgorithmsForKey(const AsymKey& key, std::vector<const char*>& names, LogSink& log) const;
  // The signature blob of data under alg: 0 done, a failure code (2) or -1
  // for a failure that sets no code.
  static int signPkData(const AsymKey& key, const char* alg, const ByteBuffer& data, ByteBuffer& sigBlob,
                        LogSink& log);
  // A USERAUTH_FAILURE parsed and logged.
  void userAuthNonSuccess(const ByteBuffer& payload, LogSink& log);
  // Reads the reply to a keyboard-interactive step for the application
  // (final: an info request is handed out even without prompts).
  bool getKeyboardAuthResponse(bool final, CharBuilder& xml, SocketParams& sp, LogSink& log);
  // The application-driven exchange: the first info request (or a
  // result) as XML, then each answer (plain text, or XML with
  // "response1".."responseN") and the next request or result.
  bool startKeyboardAuth(MultiString& login, CharBuilder& xml, SocketParams& sp, LogSink& log);
  bool continueKeyboardAuth(const CharBuilder& text, CharBuilder& xml, SocketParams& sp, LogSink& log);
  // An INFO_REQUEST as the application's XML; the number of prompts, ok
  // false and xml empty when it does not parse.
  static std::uint32_t infoRequestToXml(const ByteBuffer& payload, CharBuilder& xml, bool& ok, LogSink& log);
  // The answers of the application's text (secure buffers).
  static bool keyboardAnswersFromText(const CharBuilder& text, std::vector<CharBuilder>& answers, LogSink& log);
  // Every USERAUTH_SUCCESS: the delayed zlib stream of each direction that
  // negotiated it comes into force.
  void startDelayedCompression(LogSink& log);

  // Option keywords of the log's option text: "KeyboardInteractiveFollowup"
  // matched with case, "PubkeyOrPassword" without.
  static bool keyboardInteractiveFollowupOption(LogSink& log);
  static bool pubkeyOrPasswordOption(LogSink& log);

  // Parsers of outside input.
  static bool parseUserAuthInfoRequest(const ByteBuffer& payload, StringTable& prompts, bool& passwordChange,
                                       LogSink& log);
  static bool parseUserAuthFailure(const ByteBuffer& payload, StringTable& methods, bool& partial, LogSink& log);
  // "|old|new|": true with both halves (a backslash keeps the next
  // character from splitting and is dropped).
  static bool splitPasswordChange(const CharBuilder& password, CharBuilder& oldPassword, CharBuilder& newPassword);

  LockedCharBuilder m_sessionLog;
  bool m_keepSessionLog = false;
  bool m_oldGexRequest = false;
  bool m_isRekey = false;
  bool m_preferRsaHostKeyAlgorithm = true;
  StringTable m_kexPrefList;
  StringTable m_cipherPrefList;
  StringTable m_hostKeyPrefList;
  StringTable m_macPrefList;
  SshChannelPool m_channels;
  std::uint32_t m_sendsSinceRead = 0;
  bool m_rekeyFromServer = true;
  bool m_gexGroupPending = false;
  std::uint32_t m_rekex_numBits = 0;
  std::uint32_t m_rekex_pbits = 0;
  std::uint32_t m_rekex_replyType = 0;
  std::uint32_t m_lastSendTick;
  std::uint32_t m_inSeqNum = 0;
  TlsEndpoint m_endpoint;
  bool m_outZlibBegin = true;
  bool m_inZlibBegin = true;
  ZlibStream m_outZlib;
  ZlibStream m_inZlib;
  std::uint32_t m_keepAliveMs = 0;
  ByteBuffer m_outMac;
  ByteBuffer m_compressedOut;
  ByteBuffer m_encryptedOut;
  // The packet being built for sending and the payload being read: one
  // buffer for both directions.
  ByteBuffer m_packet;
  ByteBuffer m_decrypted;
  ByteBuffer m_encryptedIn;
  ByteBuffer m_channelDataOut;
  std::uint32_t m_storeOnlyCount = 0;
  std::uint32_t m_port = 22;
  CharBuilder m_hostname;
  std::uint32_t m_outSeqNum = 0;
  bool m_serverHmacBug = false;
  bool m_allowCompression = false;
  bool m_ctrFirst = true;
  // Set by any connection sharing a tunnel while another thread reads.
  std::atomic<std::uint32_t> m_idleTimeoutMs{kDefaultTimeoutMs};
  std::uint32_t m_readTimeoutMs = kDefaultTimeoutMs;
  CharBuilder m_serverVersion;
  // This toolkit's own version line, not another program's: servers switch
  // workarounds on client lines.
  CharBuilder m_clientIdentifier;
  ByteBuffer m_clientKexInit;
  ByteBuffer m_serverKexInit;
  MultiString m_authBanner;
  MultiString m_forceCipher;
  ByteBuffer m_kexCookie;
  ByteBuffer m_hostKey;
  ByteBuffer m_sigH;
  WordBignum m_dhF;
  CharBuilder m_hostKeyFingerprint;
  // "SHA256:" and the unpadded base64 of the SHA-256 of K_S, for every key
  // type.
  CharBuilder m_hostKeyFingerprintSha256;
  // K_S of the connection's first exchange; every re-exchange must bring
  // the same bytes.
  ByteBuffer m_firstHostKey;
  std::uint32_t m_inBlockSize = 4;
  ByteBuffer m_exchangeHash;
  ByteBuffer m_sessionId;
  std::uint32_t m_inCompression = SshCompression::kNone;
  std::uint32_t m_outCompression = SshCompression::kNone;
  bool m_delayedCompression = false;
  std::uint32_t m_inMacAlg = SshMac::kNone;
  std::uint32_t m_outMacAlg = SshMac::kNone;
  std::uint32_t m_inMacLen = 0;
  std::uint32_t m_outMacLen = 0;
  std::uint32_t m_keyAlg = SshKex::kDhGroup1Sha1;
  std::uint32_t m_kexHashAlg = SshKexHash::kSha1;
  std::uint32_t m_hostKeyAlg = SshHostKey::kSshRsa;
  std::uint32_t m_inCipherAlg = SshCipher::kNone;
  std::uint32_t m_outCipherAlg = SshCipher::kNone;
  // Negotiated by the last KEXINIT exchange; in force from NEWKEYS.
  std::uint32_t m_chosenInCipher = SshCipher::kNone;
  std::uint32_t m_chosenOutCipher = SshCipher::kNone;
  std::uint32_t m_chosenInMac = SshMac::kNone;
  std::uint32_t m_chosenOutMac = SshMac::kNone;
  std::uint32_t m_chosenInCompression = SshCompression::kNone;
  std::uint32_t m_chosenOutCompression = SshCompression::kNone;
  // Owned.
  SymCipher* m_outCipher = nullptr;
  SymCipher* m_inCipher = nullptr;
  SymCipherSettings m_inCipherSettings;
  SymCipherSettings m_outCipherSettings;
  CipherContext m_inCipherContext;
  CipherContext m_outCipherContext;
  SshChaChaPoly m_inChaCha;
  SshChaChaPoly m_outChaCha;
  // Derived keys A to F (IVs, cipher keys, MAC keys) and the MAC keys in
  // force.
  ByteBuffer m_ivOut;
  ByteBuffer m_ivIn;
  ByteBuffer m_keyOut;
  ByteBuffer m_keyIn;
  std::uint32_t m_outHmacHash = 1;
  ByteBuffer m_macKeyOut;
  ByteBuffer m_outMacKey;
  std::uint32_t m_inHmacHash = 1;
  ByteBuffer m_macKeyIn;
  ByteBuffer m_inMacKey;
  DiffieHellman m_dh;
  std::uint8_t m_x25519Secret[32] = {};
  std::uint8_t m_x25519Public[32] = {};
  std::uint8_t m_x25519ServerPublic[32] = {};
  std::uint8_t m_x25519Shared[32] = {};
  EccKey m_ecdhKey;
  ByteBuffer m_ecdhServerPublic;
  ByteBuffer m_ecdhShared;
  Fortuna m_ecdhPrng;
  std::uint32_t m_disconnectCode = 0;
  CharBuilder m_disconnectReason;
  // What the caller knows of the server's host keys; strict by default.
  SshHostKeyPolicy m_hostKeyPolicy;
  // An exchange we run awaits the server's reply (31 or 33), and our
  // NEWKEYS went out: only then may those messages come.
  bool m_kexReplyAwaited = false;
  bool m_newKeysSent = false;
  // A re-exchange: our KEXINIT went out from reKey; and, from our KEXINIT
  // until the new keys are in force, window adjustments wait.
  bool m_ourKexInitSent = false;
  bool m_holdWindowAdjusts = false;
  // From our KEXINIT of a re-exchange until its keys are in force only
  // transport and key-exchange messages go out (RFC 4253 section 7.1). A
  // message the reader sends meanwhile is held (uint32 length, payload)
  // and sent once the keys are in force; a caller's message first waits
  // for that.
  bool m_rekeyInProgress = false;
  ByteBuffer m_heldMessages;
  std::uint32_t m_readDepth = 0;
  // Off (the default): only the default lists of ssh_algorithms.h are
  // offered, and the lists a server quirk picks are cut down to their
  // names. On: the legacy lists, quirk rows and all (SHA-1 key exchanges,
  // ssh-dss and ssh-rsa, CBC and arcfour ciphers, hmac-md5, MAC "none").
  bool m_allowLegacyAlgorithms = false;
  // Strict key exchange: the server's first KEXINIT of the connection
  // listed "kex-strict-s-v00@openssh.com" (ours always lists the client
  // marker). Both sequence numbers then start again at 0 after every
  // NEWKEYS sent and received.
  bool m_strictKex = false;
  // A KEXINIT of the server was parsed on this connection.
  bool m_serverKexInitSeen = false;
  // The server's host key of this connection passed the host-key policy;
  // no credential is sent before.
  bool m_hostKeyChecked = false;
  // The connection objects (Socket2) that hold this transport as their
  // tunnel, each with one reference; the one that takes it to 0 says
  // goodbye (toolkit/ssh/socket2_ssh_hook.cpp).
  std::atomic<std::int32_t> m_tunnelHolders{0};

 private:
  // One request that wants a reply, sent and its reply awaited.
  bool sendChannelRequestAndWait(const SshChannelSnapshot& snapshot, const ByteBuffer& payload, const char* detail,
                                 const SshRequestTexts& texts, SshReadContext& context, SocketParams& sp,
                                 LogSink& log, bool& disconnected);
  // The TCP connection by the route the settings choose.
  bool connectRoute(VexmoorSocket& raw, SocketSettings& settings, SocketParams& sp, LogSink& log);
  // Reads one greeting line (LF included) within the line bound.
  bool readGreetingLine(ByteBuffer& line, ByteBuffer& received, SocketParams& sp, LogSink& log);
  // No cipher, MAC or compression in force, both zlib streams to begin
  // afresh: the state of a new TCP connection.
  void resetPacketState();
  // The payload through the outgoing zlib stream into m_compressedOut.
  bool compressPayload(const ByteBuffer& payload, LogSink& log);
  // The payload of the decrypted, checked packet in m_packet into out.
  bool extractPayload(ByteBuffer& out, SocketParams& sp, LogSink& log);
  // The MAC of a packet: HMAC over the sequence number and the plaintext
  // packet (packet_length first), cut to the MAC's length.
  bool packetMac(bool outgoing, std::uint32_t sequenceNumber, const std::uint8_t* lengthField,
                 const std::uint8_t* rest, std::uint32_t restLength, ByteBuffer& out, LogSink& log);
};

// The message number of a payload (its first byte), or 999999 when empty.
std::uint32_t payloadMsgType(const ByteBuffer& payload);

// A new transport holding one reference for the caller; null when it
// cannot be made.
SshTransport* createSshTransport();
