// Handshake messages in and out: cutting handshake records into messages
// (a message may span records, several may share one), the transcript of
// every message sent or received, the parser of each type, the queue the
// handshakes take their messages from, and the senders of our own.
//
// A record's bytes follow whatever an earlier record left unfinished; each
// complete message joins the transcript and goes to its parser, which
// queues what it made. The handshakes then read records until the queue
// holds something (readHandshakeMessages) and take messages off its front
// by type.
#include <cstring>

#include "toolkit/core/log_sink.h"
#include "toolkit/crypto/hasher.h"
#include "toolkit/net/socket_params.h"
#include "toolkit/net/tls_endpoint.h"
#include "toolkit/tls/tls.h"
#include "toolkit/tls/tls_handshake_msg.h"

namespace {

void logErr(LogSink* log, const char* text) {
  if (log) log->logError(text);
}

void verboseLine(LogSink* log, const char* text) {
  if (log && log->verbose()) log->logInfo(text);
}

}  // namespace

bool Tls::processHandshakeRecord(TlsEndpoint& endpoint, SocketParams& params, TlsReadStatus&, LogSink* log) {
  LockGuard lock(this);
  // The carried-over bytes come first, then the record's.
  ByteBuffer work;
  // The swap also empties partialHandshake, so when the record ends on a message boundary nothing
  // stays behind for the next one.
  work.swapWith(partialHandshake);
  if (!takeRecordPayload(endpoint, params, work, log)) return false;
  const bool verbose = log && log->verbose();
  const std::uint32_t total = work.getSize();
  std::uint32_t pos = 0;
  while (pos < total) {
    const std::uint32_t left = total - pos;
    // A header is one type byte and three length bytes; with fewer than four the length cannot be
    // known yet.
    if (left < 4) {
      // Drops the messages already handled and keeps the unfinished tail, which the next record's
      // bytes will follow.
      work.removeFront(pos);
      partialHandshake.swapWith(work);
      verboseLine(log, "Partial handshake message. (1)");
      return true;
    }
    // Points into work, so work must stay unchanged until this message has been processed.
    const std::uint8_t* msg = work.getDataAt(pos);
    const std::int32_t type = msg[0];
    // The length is 24 bits, high byte first, and leaves out the header: 00 01 00 is a body of 256
    // bytes, 260 in all.
    const std::uint32_t length = (std::uint32_t(msg[1]) << 16) | (std::uint32_t(msg[2]) << 8) | msg[3];
    if (verbose) {
      logHandshakeMsgType("handshakeMessageType", type, log);
      log->logDataUint("handshakeMessageLen", length);
      log->logDataUint("nBytesLeft", left - 4);
    }
    // Refused before its body is waited for: what is carried over stays
    // within one message of the largest size accepted.
    if (length > kMaxHandshakeMessage) {
      logErr(log, "Handshake message is too long.");
      if (log) log->logDataUint("handshakeMessageLen", length);
      sendFatalAlert(params, TlsAlertCode::kDecodeError, endpoint, log);
      return false;
    }
    // left is at least 4 here, so the subtraction cannot wrap. With 100 bytes left and a length of
    // 200, the 96 body bytes present wait for the rest.
    if (left - 4 < length) {
      work.removeFront(pos);
      partialHandshake.swapWith(work);
      verboseLine(log, "Partial message. (2)");
      return true;
    }
    // TLS leaves HelloRequest out of the handshake hashes; adding it would make our Finished
    // values differ from the peer's.
    if (type != TlsHandshakeType::kHelloRequest) {
      // Each mark is the offset at which its message starts, taken before the append.
      // CertificateVerify and Finished cover only what precedes them, so with 500 bytes collected
      // the hash to check runs over those 500.
      const std::int32_t mark = static_cast<std::int32_t>(transcript.getSize());
      if (type == TlsHandshakeType::kCertificateVerify) transcriptMarkCertVerify = mark;
      if (type == TlsHandshakeType::kFinished) transcriptMarkFinished = mark;
      if (type == TlsHandshakeType::kServerHello) transcriptMarkServerHello = mark;
      // Header and body are added before the parser runs, so a parser already finds its own
      // message in the transcript. The marks let it leave that message out.
      if (!transcript.append(msg, 4 + length)) {
        logErr(log, "Out of memory for the handshake transcript.");
        return false;
      }
    }
    pos += 4 + length;
    if (!processHandshakeMessage(endpoint, params, type, msg + 4, length, log)) return false;
  }
  return true;
}

// Sends each type to its parser. Types of which only the arrival matters are queued as a plain
// HandshakeMsg that carries nothing but its type. False makes processHandshakeRecord stop, with
// any later messages of the record unread.
bool Tls::processHandshakeMessage(TlsEndpoint& endpoint, SocketParams& params, std::int32_t type,
                                  const std::uint8_t* body, std::uint32_t length, LogSink* log) {
  LockGuard lock(this);
  using namespace TlsHandshakeType;
  // HelloRequest and ServerHelloDone have no body by definition; for every other type an empty one
  // is an error.
  if ((!body || length == 0) && type != kHelloRequest && type != kServerHelloDone) {
    logHandshakeMsgType("EmptyMessageType", type, log);
    logErr(log, "Empty handshake message.");
    return false;
  }
  if (log && log->verbose()) logHandshakeMsgType("MessageType", type, log);
  const char* bareLine = nullptr;
  switch (type) {
    case kHelloRequest: bareLine = "Queueing HelloRequest message."; break;
    case kServerHello: return processServerHello(body, length, endpoint, params, log);
    case kNewSessionTicket: return processNewSessionTicket(body, length, endpoint, params, log);
    case kEncryptedExtensions: return processEncryptedExtensions(body, length, endpoint, params, log);
    case kServerHelloDone: bareLine = "Queueing ServerHelloDone message."; break;
    case kFinished: return processFinished(body, length, log);
    case kCertificateUrl: bareLine = "Queueing CertificateUrl message."; break;
    case kCertificateStatus: bareLine = "Queueing CertificateStatus message."; break;
    case kCertificate: return processTlsCertificates(body, length, log);
    case kServerKeyExchange: return processServerKeyExchange(body, length, endpoint, params, log);
    // SSL 3.0 is version 3.0, so a minor number of 0 selects its parser. The formats differ: SSL
    // 3.0 has no length before the RSA ciphertext.
    case kClientKeyExchange:
      return negotiatedMinor == 0 ? processClientKeyExchangeSsl3(body, length, log)
                                  : processClientKeyExchange(body, length, log);
    case kCertificateRequest: return processCertificateRequest(body, length, log);
    case kCertificateVerify: return processCertificateVerify(body, length, log);
    case kClientHello: return processClientHello(body, length, endpoint, params, log);
    default: return false;  // HelloVerifyRequest, EndOfEarlyData and unknown codes
  }
  verboseLine(log, bareLine);
  HandshakeMsg* bare = HandshakeMsg::create(type);
  if (!bare || !handshakeQueue.append(bare)) {
    releaseMsg(bare);
    return false;
  }
  // The queued entry holds only the type, so the body gets its check here, after the append.
  if (type == kCertificateStatus) return processCertificateStatus(body, length, log);
  return true;
}

// Only stores the peer's verify data and queues it; nothing is compared here.
bool Tls::processFinished(const std::uint8_t* body, std::uint32_t length, LogSink* log) {
  LogContextGuard ctx(log, "processFinished");
  LockGuard lock(this);
  if (!body || length == 0) {
    logErr(log, "Zero-length Finished message");
    return false;
  }
  if (log && log->verbose()) log->logDataUint("FinishedMsgLen", length);
  // Keeps the memcpy below within verifyData, since the length comes from the peer.
  if (length > TlsFinished::kMaxVerifyData) {
    logErr(log, "Finished message data is too long");
    if (log) log->logDataUint("msgLen", length);
    return false;
  }
  TlsFinished* finished = TlsFinished::create();
  if (!finished) return false;
  std::memcpy(finished->verifyData, body, length);
  finished->verifyDataLength = length;
  verboseLine(log, "Queueing Finished message.");
  if (handshakeQueue.append(finished)) return true;
  releaseMsg(finished);
  return false;
}

bool Tls::processCertificateStatus(const std::uint8_t* body, std::uint32_t length, LogSink* log) {
  LogContextGuard ctx(log, "processCertificateStatus");
  if (!body || length < 3) {
    logErr(log, "Invalid CertificateStatus message");
    return false;
  }
  // 1 is ocsp; the response itself is neither parsed nor kept.
  if (body[0] == 1) return true;
  logErr(log, "Unrecognized CerticateStatusType");
  if (log) log->logDataInt("statusType", body[0]);
  return false;
}

// Returns true once a message is queued or, when the caller asks for it, once a ChangeCipherSpec
// has arrived. If messages are already queued it returns without reading, so the caller can take
// several from one record before more is read.
bool Tls::readHandshakeMessages(TlsReadStatus& status, bool stopAtChangeCipherSpec, TlsEndpoint& endpoint,
                                SocketParams& params, std::uint32_t idleTimeoutMs, LogSink* log) {
  LockGuard lock(this);
  // The flag may have been set by an earlier call with the same status. Waiting again would block
  // for something that has already come.
  if (stopAtChangeCipherSpec && status.changeCipherSpecReceived) return true;
  while (handshakeQueue.size() == 0) {
    if (!readIncomingMessages(true, endpoint, idleTimeoutMs, params, status, log)) return false;
    // Tested before the queue is looked at again, so a fatal alert ends the handshake even if
    // messages came with it.
    if (status.fatalAlertReceived) {
      logErr(log, "Aborting handshake because of fatal alert.");
      return false;
    }
    if (status.changeCipherSpecReceived) {
      if (stopAtChangeCipherSpec) return true;
      // Messages read together with the ChangeCipherSpec are still handed out. Only when none is
      // queued did it come too early, and the peer gets an alert.
      if (handshakeQueue.size() == 0) {
        logErr(log, "Sending fatal alert because we received a ChangeCipherSpec before more handshake messages..");
        sendFatalAlert(params, TlsAlertCode::kUnexpectedMessage, endpoint, log);
        return false;
      }
    }
  }
  return true;
}

// -1 cannot be mistaken for a type, as types come from a single byte. 0 would not do for an empty
// queue, because it is the code of HelloRequest.
std::int32_t Tls::peekHandshakeMsgType() {
  LockGuard lock(this);
  if (handshakeQueue.size() == 0) return -1;
  auto* msg = dynamic_cast<HandshakeMsg*>(handshakeQueue.at(0));
  return msg ? msg->msgType : -1;
}

bool Tls::hasQueuedHandshakeMsg() {
  LockGuard lock(this);
  return handshakeQueue.size() != 0;
}

bool Tls::isHelloRequestQueued() { return peekHandshakeMsgType() == TlsHandshakeType::kHelloRequest; }

// Takes the front message only if it has the type asked for; otherwise the queue stays as it was
// and null is returned. Messages behind the front are not searched, so callers must ask in the
// order of arrival. The caller owns what it gets.
HandshakeMsg* Tls::dequeueOfType(std::int32_t type, const char* dequeuedLine, LogSink* log) {
  LockGuard lock(this);
  if (peekHandshakeMsgType() != type) return nullptr;
  auto* msg = dynamic_cast<HandshakeMsg*>(handshakeQueue.takeAt(0));
  if (msg && dequeuedLine) verboseLine(log, dequeuedLine);
  return msg;
}

namespace {

// The queue holds each type only as its own class; anything else would be
// released rather than handed out as the wrong one.
template <class T>
T* asType(HandshakeMsg* msg) {
  // A null message comes out as null, so callers see the same result for an empty queue, another
  // type in front and a wrong class.
  T* typed = dynamic_cast<T*>(msg);
  if (!typed) releaseMsg(msg);
  return typed;
}

}  // namespace

// This and the typed dequeues below differ only in type code, class and log line. Null means that
// the expected message is not next, and the caller decides whether that is an error.
TlsServerHello* Tls::dequeueServerHello(LogSink* log) {
  return asType<TlsServerHello>(
      dequeueOfType(TlsHandshakeType::kServerHello, "Dequeued ServerHello message.", log));
}
TlsCertificates* Tls::dequeueCertificate(LogSink* log) {
  return asType<TlsCertificates>(
      dequeueOfType(TlsHandshakeType::kCertificate, "Dequeued Certificate message.", log));
}
TlsServerKeyExchange* Tls::dequeueServerKeyExchange(LogSink* log) {
  return asType<TlsServerKeyExchange>(
      dequeueOfType(TlsHandshakeType::kServerKeyExchange, "Dequeued ServerKeyExchange message.", log));
}
TlsCertificateRequest* Tls::dequeueCertificateRequest(LogSink* log) {
  return asType<TlsCertificateRequest>(
      dequeueOfType(TlsHandshakeType::kCertificateRequest, "Dequeued CertificateRequest message.", log));
}
TlsCertificateVerify* Tls::dequeueCertificateVerify(LogSink* log) {
  return asType<TlsCertificateVerify>(
      dequeueOfType(TlsHandshakeType::kCertificateVerify, "Dequeued CertificateVerify message.", log));
}
TlsClientHello* Tls::dequeueClientHello(LogSink* log) {
  return asType<TlsClientHello>(
      dequeueOfType(TlsHandshakeType::kClientHello, "Dequeued ClientHello message.", log));
}
TlsClientKeyExchange* Tls::dequeueClientKeyExchange(LogSink* log) {
  return asType<TlsClientKeyExchange>(
      dequeueOfType(TlsHandshakeType::kClientKeyExchange, "Dequeued ClientKeyExchange message.", log));
}
TlsFinished* Tls::dequeueFinished(LogSink* log) {
  return asType<TlsFinished>(dequeueOfType(TlsHandshakeType::kFinished, "Dequeued Finished message.", log));
}

// Takes the front message whatever its type; the caller must look at msgType and owns the result.
HandshakeMsg* Tls::dequeueAny(LogSink* log) {
  LockGuard lock(this);
  if (handshakeQueue.size() == 0) return nullptr;
  auto* msg = dynamic_cast<HandshakeMsg*>(handshakeQueue.takeAt(0));
  if (msg) logHandshakeMsgType("DequeuedMessageType", msg->msgType, log);
  return msg;
}

// Reads the entries in order and removes none, so it can be called at any point of a handshake.
void Tls::logHandshakeQueue(LogSink* log) {
  LogContextGuard ctx(log, "handshakeQueue");
  LockGuard lock(this);
  for (std::int32_t i = 0; i < handshakeQueue.size(); ++i)
    if (auto* msg = dynamic_cast<HandshakeMsg*>(handshakeQueue.at(i)))
      logHandshakeMsgType("MessageType", msg->msgType, log);
}

// Cuts the bytes into handshake records without regard to message borders, as the protocol allows.
// Callers have already added the message to the transcript. Empty input sends nothing and
// succeeds.
bool Tls::sendHandshakeMessages(const ByteBuffer& bytes, std::int32_t major, std::int32_t minor,
                                TlsEndpoint& endpoint, std::uint32_t idleTimeoutMs, SocketParams& params,
                                LogSink* log) {
  LockGuard lock(this);
  // 0 is passed on unchanged, while 1 to 2999 are raised to 3000 milliseconds.
  if (idleTimeoutMs != 0 && idleTimeoutMs < 3000) idleTimeoutMs = 3000;
  // The first send of a connection may come before any cipher state exists, so the states are
  // created on demand.
  if (!currentRead || !currentWrite) createStates();
  if (!currentWrite) {
    logErr(log, "No current output security params.");
    return false;
  }
  const std::uint32_t total = bytes.getSize();
  for (std::uint32_t pos = 0; pos < total;) {
    std::uint32_t n = total - pos;
    // With a limit of 16384 bytes, a message of 40000 goes out as 16384, 16384 and 7232.
    if (n > TlsRecordLimits::kMaxPlaintext) n = TlsRecordLimits::kMaxPlaintext;
    if (!sendRecordUnlocked(bytes.getData() + pos, n, TlsContentType::kHandshake, major, minor, endpoint,
                            idleTimeoutMs, params, log))
      return false;
    pos += n;
  }
  return true;
}

// Takes whole handshake messages with their four-byte headers but without record headers, the same
// form in which received ones are added. The calls must follow the order on the wire, or the
// hashes will not match the peer's.
void Tls::addToTranscript(const ByteBuffer& message, LogSink* log) {
  LockGuard lock(this);
  transcript.appendBuffer(message);
  if (log && log->verbose()) log->logDataUint("hashedDataLen", message.getSize());
}

bool Tls::sendClientHello(bool secondHello, bool renegotiation, TlsEndpoint& endpoint, std::uint32_t idleTimeoutMs,
                          SocketParams& params, LogSink* log) {
  LockGuard lock(this);
  if (!clientHello) {
    logErr(log, "No client hello to send!");
    return false;
  }
  // The sniHostName, allowEcdhe and tls13Enabled settings go into the building of the hello.
  // processEcDheKx reads the same allowEcdhe later, so it must not change between the two.
  ByteBuffer message;
  if (!TlsClientHello_buildMessage(*clientHello, *this, secondHello, renegotiation, savedClientVerifyData,
                                   sniHostName, allowEcdhe, tls13Enabled, message, log)) {
    sendFatalAlert(params, TlsAlertCode::kHandshakeFailure, endpoint, log);
    return false;
  }
  addToTranscript(message, log);
  // A first hello goes out in TLS 1.0 records, as servers of every age
  // accept; a renegotiation keeps the version in force.
  const std::int32_t major = renegotiation ? negotiatedMajor : 3;
  const std::int32_t minor = renegotiation ? negotiatedMinor : 1;
  return sendHandshakeMessages(message, major, minor, endpoint, idleTimeoutMs, params, log);
}

bool Tls::sendFinished(bool clientSide, TlsEndpoint& endpoint, std::uint32_t idleTimeoutMs, SocketParams& params,
                       LogSink* log) {
  LockGuard lock(this);
  // The side picks which Finished is ours. It must have been computed already, as this method only
  // serializes and sends it.
  const TlsFinished* own = clientSide ? clientFinished : serverFinished;
  if (!own) {
    logErr(log, "No Finished message to send.");
    return false;
  }
  ByteBuffer message;
  own->serialize(message);
  // The side that finishes second also hashes the first side's Finished, so ours has to be
  // recorded too.
  addToTranscript(message, log);
  return sendHandshakeMessages(message, negotiatedMajor, negotiatedMinor, endpoint, idleTimeoutMs, params, log);
}

// TLS 1.3 requires this after a HelloRetryRequest: the first ClientHello in the transcript is
// replaced by a made-up message holding only its hash. The suite must be chosen before the call,
// since it decides the hash.
bool Tls::restartHandshakeHash(LogSink* log) {
  LogContextGuard ctx(log, "RestartHandshakeHash");
  LockGuard lock(this);
  // Whatever precedes the ServerHello mark is the first ClientHello, so the mark doubles as its
  // length. 0 means that nothing came before it.
  const std::uint32_t n = static_cast<std::uint32_t>(transcriptMarkServerHello);
  if (n == 0 || n > transcript.getSize()) {
    logErr(log, "No first ClientHello in the transcript.");
    return false;
  }
  const std::int32_t hashId = currentSuite.prfHashId();
  const std::uint32_t hashLength = Hasher::outputLength(hashId);
  ByteBuffer rewritten;
  rewritten.appendByte(0xFE);
  rewritten.appendByte(0);
  rewritten.appendUInt16BE(static_cast<std::uint16_t>(hashLength));
  // Hashes the first n bytes, then copies the rest unchanged. A first hello of 200 bytes and a
  // retry request of 90 become 36 + 90 = 126 bytes with SHA-256.
  if (!Hasher::hashBytes(transcript.getData(), n, hashId, rewritten) ||
      !rewritten.appendRangeOf(transcript, n, transcript.getSize() - n)) {
    logErr(log, "Out of memory for the handshake transcript.");
    return false;
  }
  // The new transcript is swapped in only when it is complete, so a failure above leaves the old
  // one and its mark as they were.
  transcript.swapWith(rewritten);
  // The HelloRetryRequest now starts right after the message hash.
  transcriptMarkServerHello = static_cast<std::int32_t>(4 + hashLength);
  return true;
}
