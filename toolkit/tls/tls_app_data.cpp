// Application data: sending in records of at most 16384 bytes (draining
// what the peer writes meanwhile into the receive sink), and receiving,
// with the peer's renegotiation requests answered on the way.
#include "toolkit/core/log_sink.h"
#include "toolkit/io/progress_monitor.h"
#include "toolkit/net/socket_params.h"
#include "toolkit/net/socket_settings.h"
#include "toolkit/net/tls_endpoint.h"
#include "toolkit/net/vexmoor_socket.h"
#include "toolkit/core/platform_utils.h"
#include "toolkit/tls/tls.h"
#include "toolkit/tls/tls_handshake_msg.h"

namespace {

// Moves application data over an established connection in both directions. Sending cuts the data
// into records and, between two of them, passes what has arrived to the receive sink, using
// receiveApplicationData. Receiving hands out leftover bytes first, then reads records until the
// output grows, and runs a renegotiation or refuses it when the peer asks for one. Both loops
// release the lock around the record I/O and take it again before touching shared state, so a
// sender and a receiver can work on two threads.
void logErr(LogSink* log, const char* text) {
  if (log) log->logError(text);
}

void verboseInfo(LogSink* log, const char* text) {
  if (log && log->verbose()) log->logInfo(text);
}

// The monitor is optional, and without one the renegotiation goes unreported.
void reportRenegotiate(SocketParams& params, const char* value) {
  if (params.monitor) params.monitor->progressInfo("TlsRenegotiate", value);
}

}  // namespace

bool Tls::sendApplicationData(const std::uint8_t* data, std::uint32_t length, TlsEndpoint& endpoint,
                              std::uint32_t idleTimeoutMs, SocketParams& params, LogSink* log) {
  std::int32_t major;
  std::int32_t minor;
  {
    // The version pair is copied under the lock, so both numbers belong to the same negotiation.
    LockGuard lock(this);
    major = negotiatedMajor;
    minor = negotiatedMinor;
  }
  // Not held here: the record layer can leave the lock only when it is
  // entered once, and a receiver on another thread needs it meanwhile.
  return sendApplicationDataChunks(data, length, major, minor, endpoint, idleTimeoutMs, params, log);
}

bool Tls::sendApplicationDataChunks(const std::uint8_t* data, std::uint32_t length, std::int32_t major,
                                    std::int32_t minor, TlsEndpoint& endpoint, std::uint32_t idleTimeoutMs,
                                    SocketParams& params, LogSink* log) {
  LockGuard lock(this);
  if (!currentWrite) {
    logErr(log, "No current output security params for sending application data.");
    return false;
  }
  std::uint32_t pos = 0;
  // The test for the end comes after the send, so a length of 0 still sends one empty record.
  // 40000 bytes go out as 16384, 16384 and 7232.
  for (;;) {
    std::uint32_t n = length - pos;
    if (n > TlsRecordLimits::kMaxPlaintext) n = TlsRecordLimits::kMaxPlaintext;
    leave();
    const bool sent = sendRecordUnlocked(data + pos, n, TlsContentType::kApplicationData, major, minor, endpoint,
                                         idleTimeoutMs, params, log);
    // Taken again before the return below, because the guard releases the lock once more on the
    // way out.
    enter();
    if (!sent) return false;
    pos += n;
    if (pos >= length) return true;
    SocketCallbackStub* sink = params.earlyDataSink;
    // Two peers that both write and never read can fill the TCP buffers and stall each other.
    // Reading between records prevents that, but it needs a sink to take the data.
    if (!sink || !endpoint.pollDataAvailable(params, nullptr)) continue;
    ByteBuffer received;
    bool renegotiated = false;
    // A failed read alone does not stop the send, since a short wait may simply run out before a
    // record is complete. It stops only when one of the four flags shows real trouble.
    if (!receiveApplicationData(endpoint, received, 10, true, renegotiated, params, log) &&
        (params.aborted || params.fatalError || params.connectionClosed || params.sendWouldBlock)) {
      logErr(log, "Failed to receive TLS application data while sending.");
      return false;
    }
    // Tested after the read because the close-notify may have arrived during it.
    if (closeNotifyReceived) {
      logErr(log, "Aborting the TLS send because the peer sent the TLS close-notify alert.");
      return false;
    }
    if (received.getSize()) {
      bool abort = false;
      // The sink runs with this object's lock held. It can stop the send by setting abort.
      sink->receiveEarlyData(received.getData(), received.getSize(), abort, params, log);
      if (abort) {
        logErr(log, "Aborting the TLS send..");
        return false;
      }
    }
  }
}

bool Tls::receiveApplicationData(TlsEndpoint& endpoint, ByteBuffer& output, std::uint32_t idleTimeoutMs,
                                 bool returnAfterRenegotiation, bool& renegotiated, SocketParams& params,
                                 LogSink* log) {
  LockGuard lock(this);
  renegotiated = false;
  // Bytes left from an earlier read come first, without touching the socket and even after a
  // close-notify. With 100 bytes stored and an offset of 60, the last 40 are appended.
  if (pendingAppData.getSize() > static_cast<std::uint32_t>(pendingAppDataOffset)) {
    output.appendRangeOf(pendingAppData, static_cast<std::uint32_t>(pendingAppDataOffset),
                         pendingAppData.getSize() - static_cast<std::uint32_t>(pendingAppDataOffset));
    pendingAppData.clear();
    pendingAppDataOffset = 0;
    return true;
  }
  // The call that meets the close-notify succeeds. A later one ends here, closes the endpoint and
  // fails.
  if (closeNotifyReceived) {
    logErr(log, "Already received close-notify.");
    params.closeNotifyReceived = true;
    endpoint.terminateEndpoint(50, params.monitor, log, false);
    params.connectionClosed = true;
    return false;
  }
  // output may already hold data, so progress is measured against its size at this point.
  const std::uint32_t before = output.getSize();
  // While this is set, incoming application data has the caller's buffer as its destination. The
  // guard object resets it on each return, so the pointer does not outlive the call.
  appDataDestination = &output;
  struct ClearDestination {
    Tls& engine;
    ~ClearDestination() { engine.appDataDestination = nullptr; }
  } clearDestination{*this};
  bool result = true;
  // A record without application data, such as a warning alert, leaves the size unchanged and
  // leads to another read.
  while (output.getSize() == before) {
    TlsReadStatus status;
    const std::uint32_t started = tickCount();
    // The record read leaves the lock while it waits only when it is
    // entered once.
    leave();
    const bool read = readIncomingMessages(false, endpoint, idleTimeoutMs, params, status, log);
    enter();
    if (!read) {
      // A plain timeout stays out of the log unless the caller asked for timeouts to be reported.
      // The call fails in both cases.
      if (!(params.timedOutOnly() && !params.reportTimeouts)) {
        logErr(log, "Failed to receive more TLS application data.");
        params.logSocketResults("tlsApp", log);
        if (params.timedOutFlag && log) log->logDataUint("elapsedMs", tickCount() - started);
      }
      return false;
    }
    // processAlert returns true for a fatal alert, so a successful read does not rule one out.
    if (status.fatalAlertReceived) return false;
    if (hasQueuedHandshakeMsg()) {
      const std::int32_t type = peekHandshakeMsgType();
      // Only these two messages may ask for a renegotiation: a ClientHello sent to a server, or a
      // HelloRequest sent to a client.
      const bool clientHelloToServer = type == TlsHandshakeType::kClientHello && actingAsServer;
      const bool helloRequestToClient = type == TlsHandshakeType::kHelloRequest && !actingAsServer;
      if (!clientHelloToServer && !helloRequestToClient) {
        logErr(log, "Received unexpected handshake message when expecting application data..");
        while (HandshakeMsg* m = dequeueAny(nullptr)) releaseMsg(m);
        sendFatalAlert(params, TlsAlertCode::kUnexpectedMessage, endpoint, log);
        return false;
      }
      if (!secureRenegotiation) {
        // RFC 5746: a peer that never signalled secure renegotiation is
        // not renegotiated; the connection goes on.
        HandshakeMsg* m = dequeueAny(nullptr);
        releaseMsg(m);
        // The refused request must not count in the hashes of a later handshake.
        transcript.secureClear();
        if (log) log->logInfo("Refusing an insecure renegotiation.");
        if (!sendAlert(TlsAlertLevel::kWarning, TlsAlertCode::kNoRenegotiation, endpoint, idleTimeoutMs, params,
                       log))
          return false;
        continue;
      }
      // Each way out of the renegotiation has to reset this flag, including the early returns when
      // the settings are missing.
      renegotiating = true;
      reportRenegotiate(params, "starting");
      bool ok;
      if (clientHelloToServer) {
        if (!ensureTlsSettings()) {
          renegotiating = false;
          return false;
        }
        // The ClientHello was only peeked at and stays queued for serverHandshake. A HelloRequest
        // carries nothing the client needs, so that branch removes it first.
        ok = serverHandshake(true, true, *settingsCopy, endpoint, idleTimeoutMs, params, nullptr, log);
      } else {
        HandshakeMsg* request = dequeueAny(nullptr);
        releaseMsg(request);
        verboseInfo(log, "Dequeued HelloRequest message.");
        verboseInfo(log, "Need to re-negotiate the security parameters.");
        verboseInfo(log, "Starting the handshake process again...");
        // Asks for a full handshake, because resuming the session would not negotiate new
        // parameters.
        params.resumeTlsSession = false;
        if (!ensureTlsSettings()) {
          renegotiating = false;
          return false;
        }
        ok = clientHandshake2(true, endpoint, *settingsCopy, idleTimeoutMs, params, log);
      }
      reportRenegotiate(params, "finished");
      renegotiating = false;
      renegotiated = true;
      // A caller that asked to return after a renegotiation may get true with no new data. The
      // others go on reading, unless data arrived during the handshake.
      if (!ok || returnAfterRenegotiation) return ok;
      continue;
    }
    // The end of the data is a success, possibly with nothing appended, so the caller must compare
    // sizes or look at the close-notify flag.
    if (status.closeNotifyReceived || closeNotifyReceived) {
      if (log && log->verbose()) {
        log->logInfo("Received close-notify.");
        if (output.getSize() > before)
          log->logDataUint("szReceivedApplicationData", output.getSize() - before);
        else
          log->logInfo("Did not receive additional application data.");
      }
      result = true;
      break;
    }
  }
  return result;
}
