// The version exchange: our identifier out, the server's version line in,
// and the adjustments for servers known by their line.
#include <cstring>

#include "toolkit/core/log_sink.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/io/progress_monitor.h"
#include "toolkit/json/log_result_json.h"
#include "toolkit/net/socket_params.h"
#include "toolkit/ssh/binary_data_log.h"
#include "toolkit/ssh/ssh_transport.h"

namespace {

// Protocol bytes are no transfer progress: the monitor stops counting
// while one lives.
class ProgressPause {
 public:
  explicit ProgressPause(ProgressMonitor* monitor) : m_monitor(monitor) {
    if (m_monitor) {
      m_was = m_monitor->paused;
      m_monitor->paused = true;
    }
  }
  ProgressPause(const ProgressPause&) = delete;
  ProgressPause& operator=(const ProgressPause&) = delete;
  ~ProgressPause() {
    if (m_monitor) m_monitor->paused = m_was;
  }

 private:
  ProgressMonitor* m_monitor;
  bool m_was = false;
};

// One row of the server adjustments: when the version line holds `allOf`
// (unless null) and any text of `anyOf`, the flag takes the value. Every
// test is a case-sensitive substring test on the whole line.
struct VersionQuirk {
  bool whileReading;
  const char* allOf;
  const char* anyOf[13];
  const char* info;
  bool SshTransport::*flag;
  bool value;
};

const VersionQuirk kVersionQuirks[] = {
    {true,
     nullptr,
     {"FlowSsh", "XFB.Gateway", "RemotelyAnywhere"},
     "Preference automatically given to RSA host key algorithm for some servers...",
     &SshTransport::m_preferRsaHostKeyAlgorithm,
     true},
    {false,
     "F-SECURE",
     {"2.1.0", "2.2.0", "2.3.0", "2.0.", "2.1 "},
     "Server has SSH-2 HMAC bug.",
     &SshTransport::m_serverHmacBug,
     true},
    {false,
     nullptr,
     {"SSH-2.0-OpenSSH_4.0", "SSH-2.0-OpenSSH_4.1", "SSH-2.0-OpenSSH_4.2", "SSH-2.0-OpenSSH_3."},
     nullptr,
     &SshTransport::m_ctrFirst,
     false},
    {false,
     nullptr,
     {"OpenSSH_7", "OpenSSH_6", "OpenSSH_8", "OpenSSH_9", "OpenSSH_10", "Erlang", "WS_FTP-SSH_8", "WS_FTP-SSH_9",
      "WS_FTP-SSH_1", "SSH-2.0-Cisco-1.2", "SSH-1.99-Cisco-1", "Devart-6.0"},
     nullptr,
     &SshTransport::m_oldGexRequest,
     false},
};

bool matches(const VersionQuirk& row, const CharBuilder& version) {
  if (row.allOf && !version.contains(row.allOf)) return false;
  for (const char* text : row.anyOf) {
    if (!text) break;
    if (version.contains(text)) return true;
  }
  return false;
}

bool beginsWith(const ByteBuffer& line, const char* text) {
  return line.beginsWith(text, static_cast<std::uint32_t>(std::strlen(text)));
}

// The line without its line end, as text for the log.
CharBuilder lineText(const ByteBuffer& line) {
  CharBuilder text;
  text.appendN(reinterpret_cast<const char*>(line.getData()), line.getSize());
  text.trimTrailingCrlf();
  return text;
}

}  // namespace

void SshTransport::applyVersionQuirks(bool whileReading, LogSink& log) {
  LockGuard lock(this);
  for (const VersionQuirk& row : kVersionQuirks) {
    if (row.whileReading != whileReading || !matches(row, m_serverVersion)) continue;
    if (row.info) log.logInfo(row.info);
    this->*row.flag = row.value;
  }
}

bool SshTransport::readGreetingLine(ByteBuffer& line, ByteBuffer& received, SocketParams& sp, LogSink& log) {
  for (;;) {
    if (sp.pollAbort(&log)) {
      sp.aborted = true;
      return false;
    }
    const std::uint32_t had = line.getSize();
    // A read that brought no byte ends the line as a failed one.
    if (!m_endpoint.tlsRecvN(1, line, idleWaitMs(), sp, &log) || line.getSize() != had + 1) return false;
    const std::uint8_t b = line.lastByte();
    if (received.getSize() < kMaxLoggedGreeting) received.appendByte(b);
    if (b == '\n') return true;
    if (line.getSize() >= kMaxVersionLine) {
      log.logError("A line from the server is longer than 255 bytes.");
      return false;
    }
  }
}

bool SshTransport::readServerVersion(SocketParams& sp, LogSink& log) {
  LockGuard lock(this);
  LogContextGuard context(&log, "readServerVersion");
  sp.clearResults();
  m_serverVersion.clear();
  ProgressPause pause(sp.monitor);
  ByteBuffer received;
  ByteBuffer line;
  std::uint32_t preLines = 0;
  std::uint32_t preBytes = 0;
  for (;;) {
    line.clear();
    bool ok = readGreetingLine(line, received, sp, log);
    if (ok && beginsWith(line, "SSH-")) break;
    if (ok && beginsWith(line, "220 ")) {
      log.logError("Not an SSH server.");
      m_serverVersion.appendN(reinterpret_cast<const char*>(line.getData()), line.getSize());
      return false;
    }
    if (ok) {
      log.logDataSb("initialDataFromSshServer", lineText(line));
      preBytes += line.getSize();
      if (++preLines <= kMaxPreLines && preBytes <= kMaxPreBytes) continue;
      log.logError("Too much data before the server version line.");
    }
    log.logError("Failed to read initial server version string");
    if (received.getSize()) {
      MultiString escaped;
      escapeBytesWrapped(received, escaped, 76);
      log.logData("bytesReceived", escaped.getUtf8());
    }
    log.logError(
        "Hint: One possible cause for this error is if the SSH/SFTP server has banned (or temporarily banned) your "
        "IP address.  Perhaps a login failed too many times in a brief time period.");
    return false;
  }
  m_serverVersion.appendN(reinterpret_cast<const char*>(line.getData()), line.getSize());
  applyVersionQuirks(true, log);
  m_serverVersion.trimTrailingCrlf();
  return true;
}

bool SshTransport::exchangeVersions(SocketParams& sp, LogSink& log) {
  LockGuard lock(this);
  sp.clearResults();
  log.logDataSb("clientIdentifier", m_clientIdentifier);
  log.logInfo("Sending client identifier...");
  // A line break inside would put lines of the caller's choosing on the
  // wire.
  if (m_clientIdentifier.containsChar('\r') || m_clientIdentifier.containsChar('\n')) {
    log.logError("The client identifier must be a single line.");
    log.logError("Failed to send initial protocol version string ");
    return false;
  }
  CharBuilder wire;
  wire.appendSb(m_clientIdentifier);
  wire.append("\r\n");
  bool sent;
  {
    ProgressPause pause(sp.monitor);
    std::uint32_t count = 0;
    sent = m_endpoint.sendBytes(reinterpret_cast<const std::uint8_t*>(wire.getString()), wire.getSize(), 400, false,
                                idleWaitMs(), count, &log, sp);
  }
  if (!sent) {
    log.logError("Failed to send initial protocol version string ");
    return false;
  }
  log.logInfo("Done sending client identifier.");
  sessionLogAppend("TRAN> ", m_clientIdentifier.getString(), "\r\n");

  log.logInfo("Reading server version...");
  if (!readServerVersion(sp, log)) {
    if (m_serverVersion.beginsWith("220 ")) {
      m_serverVersion.trim();
      log.logDataSb("received", m_serverVersion);
      log.logError("You are trying to connect to an FTP server.");
      log.logError("An FTP server expects to communicate using the FTP protocol.");
      log.logError("However, this is trying to establish a connection to an SSH server using the SSH protocol.");
      log.logError(
          "(The SFTP protocol is the Secure File Transfer over SSH, whereas FTPS is the FTP protocol over SSL/TLS)");
      log.logError("To talk to an FTP server, use the toolkit's FTP client component instead.");
    }
    return false;
  }
  resultJsonSetString(log, "serverVersion", m_serverVersion.getString());
  if (m_serverVersion.beginsWith("SSH-1") && !m_serverVersion.beginsWith("SSH-1.99")) {
    log.logError("The older SSH v1.* protocol is not supported.");
    log.logError("Vexmoor only implements the SSH v2.0 (or greater) protocol.");
    return false;
  }
  applyVersionQuirks(false, log);
  sessionLogAppend("TRAN< ", m_serverVersion.getString(), "\r\n");
  log.logDataSb("serverVersion", m_serverVersion);
  return true;
}
