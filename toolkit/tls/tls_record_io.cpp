// Reading and dispatching records, ChangeCipherSpec in both directions and
// the switch from pending to current protection states.
#include <mutex>

#include "toolkit/core/log_sink.h"
#include "toolkit/net/socket_params.h"
#include "toolkit/net/tls_endpoint.h"
#include "toolkit/tls/tls.h"

namespace {

// Moves records between the endpoint and the Tls object. readIncomingMessages lets the current
// read state fill the shared record member, and processTlsRecord then passes it on by content
// type. Outgoing fragments go through sendRecordUnlocked, either straight to the endpoint or,
// after holdFlight, into a buffer that sendHeldFlight writes in one call. The object's lock guards
// the members, and these three methods give it up around network calls, while recordWriteLock
// keeps their records in sequence order. Keys change when a pending state is moved into the
// current one, after which numbering starts again at zero.
void logErr(LogSink* log, const char* text) {
  if (log) log->logError(text);
}

// A write of at least 3 s, except where the caller asked for no limit.
std::uint32_t atLeast3s(std::uint32_t idleTimeoutMs) {
  // Zero means no limit and stays zero; 500 becomes 3000, and 5000 is kept.
  return idleTimeoutMs != 0 && idleTimeoutMs < 3000 ? 3000 : idleTimeoutMs;
}

}  // namespace

bool Tls::readIncomingMessages(bool handshakeExpected, TlsEndpoint& endpoint, std::uint32_t idleTimeoutMs,
                               SocketParams& params, TlsReadStatus& status, LogSink* log) {
  LockGuard lock(this);
  TlsSecurityParams* state = currentRead.get();
  if (!state) {
    logErr(log, "No incoming security params.");
    return false;
  }
  record.clear();
  // The read can block for the whole idle timeout, so the object's lock is given up meanwhile;
  // enter() takes it back before the record is looked at.
  leave();
  const bool ok = state->readTlsRecord(*this, endpoint, idleTimeoutMs, params, log);
  enter();
  if (!ok) return false;
  // A TLS 1.3 record goes by its inner type alone: application data is
  // never taken for handshake messages.
  if (handshakeExpected && record.decrypted && negotiatedMajor == 3 && negotiatedMinor == 4 &&
      record.contentType == TlsContentType::kApplicationData) {
    logErr(log, "Received application data while a handshake message was expected.");
    record.body.secureClear();
    sendFatalAlert(params, TlsAlertCode::kUnexpectedMessage, endpoint, log);
    return false;
  }
  // A record that is refused is abandoned: nothing of it stays behind.
  if (processTlsRecord(endpoint, params, status, log)) return true;
  record.body.secureClear();
  return false;
}

// Handlers take what they need from record before returning: a refusal makes readIncomingMessages
// wipe the body at once, and the next read clears it in either case.
bool Tls::processTlsRecord(TlsEndpoint& endpoint, SocketParams& params, TlsReadStatus& status, LogSink* log) {
  LockGuard lock(this);
  switch (record.contentType) {
    case TlsContentType::kChangeCipherSpec:
      if (!processChangeCipherSpec(endpoint, params, log)) return false;
      status.changeCipherSpecReceived = true;
      return true;
    case TlsContentType::kAlert: return processAlert(endpoint, params, status, log);
    case TlsContentType::kHandshake: return processHandshakeRecord(endpoint, params, status, log);
    case TlsContentType::kApplicationData:
      // Data that arrives with no destination set is not dropped but collects in pendingAppData.
      return takeRecordPayload(endpoint, params, appDataDestination ? *appDataDestination : pendingAppData, log);
    default:
      logErr(log, "Invalid TLS record type.");
      if (log) log->logDataInt("contentType", record.contentType);
      sendFatalAlert(params, TlsAlertCode::kUnexpectedMessage, endpoint, log);
      return false;
  }
}

// The size is tested before byteAt(0) is reached, so an empty body is refused without being
// indexed. Receiving the message is only noted here; the read state itself is switched by
// activatePendingRead.
bool Tls::processChangeCipherSpec(TlsEndpoint& endpoint, SocketParams& params, LogSink* log) {
  LockGuard lock(this);
  const ByteBuffer& body = record.body;
  // Under TLS 1.3 only the compatibility record is allowed: during the
  // handshake, unprotected, the single byte 1.
  if (negotiatedMajor == 3 && negotiatedMinor == 4 &&
      (record.decrypted || handshakeComplete || body.getSize() != 1 || body.byteAt(0) != 1)) {
    logErr(log, "Unexpected ChangeCipherSpec under TLS 1.3.");
    sendFatalAlert(params, TlsAlertCode::kUnexpectedMessage, endpoint, log);
    return false;
  }
  if (body.getSize() != 1) {
    logErr(log, "Unexpected messages size when processing ChangeCipherSpec.");
    sendFatalAlert(params, TlsAlertCode::kUnexpectedMessage, endpoint, log);
    return false;
  }
  changeCipherSpecValue = body.byteAt(0);
  changeCipherSpecReceived = true;
  if (log && log->verbose()) log->logDataUint("ccsProtocolType", changeCipherSpecValue);
  return true;
}

bool Tls::takeRecordPayload(TlsEndpoint&, SocketParams&, ByteBuffer& dest, LogSink* log) {
  LockGuard lock(this);
  if (dest.getSize() == 0) {
    // Swapping hands over a body of up to 16384 bytes without copying it; the destination's empty
    // buffer goes to the record for reuse.
    dest.swapWith(record.body);
  } else if (!dest.appendBuffer(record.body)) {
    logErr(log, "Out of memory for the TLS record's data.");
    return false;
  }
  record.body.clear();
  return true;
}

bool Tls::sendRecordUnlocked(const std::uint8_t* data, std::uint32_t length, std::int32_t contentType,
                             std::int32_t major, std::int32_t minor, TlsEndpoint& endpoint,
                             std::uint32_t idleTimeoutMs, SocketParams& params, LogSink* log) {
  LockGuard lock(this);
  TlsSecurityParams* state = currentWrite.get();
  if (!state) {
    logErr(log, "No current output security params.");
    return false;
  }
  if (heldFlight) {
    std::lock_guard<std::mutex> wire(recordWriteLock);
    if (!state->protectRecord(data, length, contentType, major, minor, *heldFlight, log)) return false;
    // protectRecord leaves the number alone, unlike sendRecord, so it is advanced here; otherwise
    // two records of a flight would share one sequence number.
    state->incrementSequence();
    return true;
  }
  leave();
  // The inner scope releases the wire lock before enter(), so this code does not wait for the
  // object's lock while holding it; activatePendingWrite takes the two in the opposite order.
  bool ok;
  {
    // One record at a time on the wire and through the state, whichever
    // thread writes it; a handshake that starts meanwhile waits for it.
    std::lock_guard<std::mutex> wire(recordWriteLock);
    ok = state->sendRecord(data, length, contentType, major, minor, endpoint, idleTimeoutMs, params, log);
  }
  enter();
  return ok;
}

void Tls::holdFlight(ByteBuffer* buffer) {
  LockGuard lock(this);
  heldFlight = buffer;
}

// The records were protected and counted when they were added to the buffer, so only finished
// bytes are written here. An empty or absent flight counts as success.
bool Tls::sendHeldFlight(TlsEndpoint& endpoint, std::uint32_t idleTimeoutMs, SocketParams& params, LogSink* log) {
  LockGuard lock(this);
  ByteBuffer* flight = heldFlight;
  // Holding ends whether or not the write succeeds, so later records go straight to the endpoint.
  heldFlight = nullptr;
  if (!flight || flight->getSize() == 0) return true;
  std::uint32_t sent = 0;
  leave();
  bool ok;
  {
    std::lock_guard<std::mutex> wire(recordWriteLock);
    ok = endpoint.tlsSendBytes(*flight, 0, false, atLeast3s(idleTimeoutMs), sent, log, params);
  }
  enter();
  flight->clear();
  if (!ok) logErr(log, "Failed to send TLS message.");
  return ok;
}

bool Tls::sendChangeCipherSpec(TlsEndpoint& endpoint, std::uint32_t idleTimeoutMs, SocketParams& params,
                               LogSink* log) {
  LockGuard lock(this);
  if (!currentWrite) {
    logErr(log, "No current output security params.");
    return false;
  }
  const std::uint8_t one = 1;
  idleTimeoutMs = atLeast3s(idleTimeoutMs);
  if (negotiatedMajor == 3 && negotiatedMinor == 4) {
    // The TLS 1.3 compatibility record: unprotected and not counted.
    TlsSecurityParams plain;
    // The sequence number this call advances belongs to the local state, so the numbering of
    // currentWrite is unaffected.
    return plain.sendRecord(&one, 1, TlsContentType::kChangeCipherSpec, 3, 3, endpoint, idleTimeoutMs, params, log);
  }
  return sendRecordUnlocked(&one, 1, TlsContentType::kChangeCipherSpec, negotiatedMajor, negotiatedMinor, endpoint,
                            idleTimeoutMs, params, log);
}

// create() returns null when memory runs out, so a pending state may be missing; currentRead is
// then null and the next read reports it.
void Tls::activatePendingRead() {
  LockGuard lock(this);
  currentRead = std::move(pendingRead);
  if (currentRead) currentRead->resetSequence();
  pendingRead.reset(TlsSecurityParams::create());
}

void Tls::activatePendingWrite() {
  LockGuard lock(this);
  // A record another thread is writing still uses the old state.
  std::lock_guard<std::mutex> wire(recordWriteLock);
  currentWrite = std::move(pendingWrite);
  if (currentWrite) currentWrite->resetSequence();
  pendingWrite.reset(TlsSecurityParams::create());
}
