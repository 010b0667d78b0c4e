#include "toolkit/net/socks_client.h"

#include <cstring>

#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/io/progress_monitor.h"
#include "toolkit/net/address_text.h"
#include "toolkit/net/dns_lookup.h"
#include "toolkit/net/socket_params.h"
#include "toolkit/net/socket_settings.h"
#include "toolkit/net/vexmoor_socket.h"

namespace {

constexpr std::uint32_t kPieceSize = 2048;
// A SOCKS5 length byte: a longer field would make the proxy read its rest
// as the fields that follow.
constexpr std::uint32_t kMaxSocks5Field = 255;

void logErr(LogSink* log, const char* text) {
  if (log) log->logError(text);
}

void logData(LogSink* log, const char* name, const char* value) {
  if (log) log->logData(name, value);
}

void logInt(LogSink* log, const char* name, std::int32_t value) {
  if (log) log->logDataInt(name, value);
}

bool verbose(LogSink* log) { return log && log->verbose(); }

void logVerboseInfo(LogSink* log, const char* text) {
  if (verbose(log)) log->logInfo(text);
}

void progressTarget(SocketParams& context, const char* event, const CharBuilder& proxyHost, std::int32_t port) {
  if (!context.monitor) return;
  CharBuilder text;
  text.appendSb(proxyHost);
  text.appendChar(':');
  text.appendInt(port);
  context.monitor->progressInfo(event, text.getString());
}

void logProxy(LogSink* log, const char* context, const CharBuilder& host, std::int32_t port, const CharBuilder& user) {
  if (!log) return;
  LogContextGuard timed(log, context);
  log->logData("socksHostname", host.getString());
  log->logDataInt("socksPort", port);
  log->logData("socksUsername", user.getString());
}

// Both log the step's failure text.
bool sendAll(VexmoorSocket& socket, const ByteBuffer& bytes, std::uint32_t maxWaitMs, SocketParams& context,
             LogSink* log, const char* failure) {
  std::uint32_t sent = 0;
  if (socket.sockSend(bytes.getData(), bytes.getSize(), kPieceSize, false, false, maxWaitMs, sent, log, context))
    return true;
  logErr(log, failure);
  return false;
}

bool recvExact(VexmoorSocket& socket, std::uint8_t* into, std::uint32_t n, std::uint32_t maxWaitMs,
               SocketParams& context, LogSink* log, const char* failure) {
  std::uint32_t received = 0;
  if (socket.sockRecvExact(into, n, maxWaitMs, context, log, received) && received == n) return true;
  logErr(log, failure);
  return false;
}

void appendField(ByteBuffer& out, const CharBuilder& field) {
  out.appendByte(static_cast<std::uint8_t>(field.getSize()));
  out.append(field.getString(), field.getSize());
}

}  // namespace

bool SocksClient::socks4Connect(VexmoorSocket& socket, const CharBuilder& targetHost, std::int32_t targetPort,
                                std::uint32_t maxWaitMs, SocketSettings& settings, CharBuilder& ipTextOut,
                                SocketParams& context, LogSink* log) {
  LogContextGuard method(log, "socks4Connect");
  ipTextOut.clear();
  const std::int32_t socksPort = settings.getSocksPort();
  CharBuilder socksHost, user;
  settings.socksHostnameAnsi(socksHost);
  settings.socksUsernameAnsi(user);
  logProxy(log, "SOCKS4", socksHost, socksPort, user);
  progressTarget(context, "Socks4Connect", socksHost, targetPort);
  if (socksPort == 0 || socksHost.getSize() == 0) {
    logErr(log, "No SOCKS4 hostname and/or port");
    return false;
  }
  MultiString address;
  if (!dnsLookup(targetHost.getString(), settings.connectTimeoutMs, context, log, address)) {
    logErr(log, "DNS lookup of target hostname failed. (for SOCKS4)");
    logData(log, "hostname", targetHost.getString());
    return false;
  }
  ipTextOut.setString(address.getUtf8());
  std::uint8_t ip[4];
  if (!parseIpv4Text(ipTextOut.getString(), ip)) {
    logErr(log, "Invalid SOCKS4 destination IP address");
    logData(log, "ipAddr", ipTextOut.getString());
    return false;
  }
  if (!socket.connectSocket(socksHost, socksPort, settings, context, log)) {
    logErr(log, "Failed to connect to SOCKS4 server.");
    logData(log, "socksHostname", socksHost.getString());
    logInt(log, "socksPort", socksPort);
    return false;
  }
  ByteBuffer request;
  if (!request.ensureCapacity(user.getSize() + 9)) return false;
  request.appendTwoBytes(4, 1);
  request.appendTwoBytes(static_cast<std::uint8_t>(targetPort >> 8), static_cast<std::uint8_t>(targetPort));
  request.append(ip, 4);
  request.append(user.getString(), user.getSize());
  request.appendByte(0);
  if (!sendAll(socket, request, maxWaitMs, context, log, "Failed to send connect request to SOCKS4 server."))
    return false;
  std::uint8_t reply[8];
  if (!recvExact(socket, reply, 8, maxWaitMs, context, log, "Failed to receive reply to SOCKS4 connect request."))
    return false;
  if (reply[1] == 90) return true;
  logErr(log, "SOCKS4 connect request denied.");
  logInt(log, "resultCode", reply[1]);
  return false;
}

bool SocksClient::readSocks5Reply(VexmoorSocket& socket, std::uint32_t maxWaitMs, CharBuilder& boundAddressOut,
                                  std::int32_t& boundPortOut, SocketParams& context, LogSink* log) {
  std::uint8_t head[4];
  if (!recvExact(socket, head, 4, maxWaitMs, context, log, "Failed to receive response from SOCKS5 server.."))
    return false;
  if (head[1] != 0) {
    logErr(log, "SOCKS5 server rejected connection request");
    logInt(log, "status", head[1]);
    return false;
  }
  if (verbose(log)) log->logDataInt("responseAddressType", head[3]);
  std::uint8_t address[256];
  if (head[3] == 3) {
    if (!recvExact(socket, address, 1, maxWaitMs, context, log,
                   "Failed to receive domain name length from SOCKS5 server."))
      return false;
    const std::uint32_t n = address[0];
    if (verbose(log)) log->logDataInt("domainNameLen", static_cast<std::int32_t>(n));
    if (n &&
        !recvExact(socket, address, n, maxWaitMs, context, log, "Failed to receive domain name from SOCKS5 server."))
      return false;
    CharBuilder name;
    name.appendN(reinterpret_cast<const char*>(address), n);
    if (verbose(log)) log->logDataQp2048("domainName", address, n);
    boundAddressOut.setSb(name);
  } else if (head[3] == 1) {
    if (!recvExact(socket, address, 4, maxWaitMs, context, log, "Failed to receive IPv4 address from SOCKS5 server."))
      return false;
    CharBuilder text;
    ipv4ToText(address, text);
    boundAddressOut.setSb(text);
    if (verbose(log)) log->logData("responseIpv4Addr", text.getString());
  } else if (head[3] == 4) {
    if (!recvExact(socket, address, 16, maxWaitMs, context, log, "Failed to receive IPv6 address from SOCKS5 server."))
      return false;
  } else {
    logErr(log, "Invalid response from SOCKS5 server");
    return false;
  }
  std::uint8_t port[2];
  if (!recvExact(socket, port, 2, maxWaitMs, context, log, "Failed to receive port reply from SOCKS5 server."))
    return false;
  boundPortOut = port[0] * 256 + port[1];
  if (verbose(log)) log->logDataInt("responsePort", boundPortOut);
  return true;
}

namespace {

// The SOCKS5 exchange once the proxy is connected; the caller terminates
// the socket when it fails.
bool socks5Exchange(VexmoorSocket& socket, const CharBuilder& target, const std::uint8_t* ip, std::int32_t targetPort,
                    std::uint32_t maxWaitMs, const CharBuilder& user, const CharBuilder& password,
                    CharBuilder& boundAddressOut, std::int32_t& boundPortOut, SocketParams& context, LogSink* log) {
  const bool credentials = user.getSize() != 0 && password.getSize() != 0;
  ByteBuffer greeting;
  if (credentials) {
    greeting.append("\x05\x02\x00\x02", 4);
  } else {
    if (log) log->logInfo("No SOCKS5 username and/or password, requesting No-Authentication...");
    greeting.append("\x05\x01\x00", 3);
  }
  if (!sendAll(socket, greeting, maxWaitMs, context, log, "Failed to send version identifier to SOCKS5 server."))
    return false;
  std::uint8_t reply[4];
  if (!recvExact(socket, reply, 2, maxWaitMs, context, log,
                 "Failed to receive method-select reply from SOCKS5 server."))
    return false;
  if (reply[1] == 0) {
    logVerboseInfo(log, "SOCKS5 server is allowing no authentication.");
  } else if (reply[1] == 2) {
    logVerboseInfo(log, "SOCKS5 server selected username/password authentication.");
    if (user.getSize() == 0) {
      logErr(log, "SOCKS5 username is empty.");
      return false;
    }
    if (password.getSize() == 0) {
      logErr(log, "SOCKS5 password is empty.");
      return false;
    }
    ByteBuffer auth;
    auth.setSecure(true);
    auth.appendByte(1);
    appendField(auth, user);
    appendField(auth, password);
    const bool sent =
        sendAll(socket, auth, maxWaitMs, context, log, "Failed to send username/password to SOCKS5 server.");
    auth.secureClear();
    if (!sent) return false;
    if (!recvExact(socket, reply, 2, maxWaitMs, context, log,
                   "Failed to receive username/password reply from SOCKS5 server."))
      return false;
    if (reply[1] != 0) {
      logErr(log, "SOCKS5 server rejected username/password");
      logData(log, "username", user.getString());
      return false;
    }
  } else {
    logErr(log, "No acceptable SOCKS5 methods");
    logInt(log, "method", reply[1]);
    return false;
  }

  ByteBuffer request;
  request.append("\x05\x01\x00", 3);
  if (ip) {
    request.appendByte(1);
    request.append(ip, 4);
  } else {
    request.appendByte(3);
    appendField(request, target);
  }
  request.appendTwoBytes(static_cast<std::uint8_t>(targetPort >> 8), static_cast<std::uint8_t>(targetPort));
  if (!sendAll(socket, request, maxWaitMs, context, log, "Failed to send connection request to SOCKS5 server."))
    return false;
  return SocksClient::readSocks5Reply(socket, maxWaitMs, boundAddressOut, boundPortOut, context, log);
}

}  // namespace

bool SocksClient::socks5Connect(VexmoorSocket& socket, const CharBuilder& targetHost, std::int32_t targetPort,
                                std::uint32_t maxWaitMs, SocketSettings& settings, CharBuilder& boundAddressOut,
                                std::int32_t& boundPortOut, SocketParams& context, LogSink* log) {
  LogContextGuard method(log, "socks5Connect");
  boundPortOut = 0;
  boundAddressOut.clear();
  const std::int32_t socksPort = settings.getSocksPort();
  CharBuilder socksHost, user, password;
  settings.socksHostnameAnsi(socksHost);
  settings.socksUsernameAnsi(user);
  settings.socksPasswordAnsi(password);
  if (socksPort == 0 || socksHost.getSize() == 0) {
    logErr(log, "No SOCKS5 hostname and/or port");
    return false;
  }
  progressTarget(context, "Socks5Connect", socksHost, targetPort);
  logProxy(log, "SOCKS5", socksHost, socksPort, user);

  CharBuilder target(targetHost);
  if (!target.containsChar('.')) {
    MultiString address;
    if (dnsLookup(target.getString(), maxWaitMs, context, log, address)) {
      target.setString(address.getUtf8());
      if (verbose(log)) log->logData("usingIpAddress", target.getString());
    }
  }
  target.trim();
  if (target.getSize() == 0) {
    logErr(log, "No target hostname for SOCKS5 connection.");
    return false;
  }
  std::uint8_t ip[4];
  bool numeric = true;
  for (std::uint32_t i = 0; i < target.getSize(); ++i) {
    const char c = target.charAt(i);
    if (c != '.' && (c < '0' || c > '9')) numeric = false;
  }
  if (numeric && !parseIpv4Text(target.getString(), ip)) {
    logErr(log, "Invalid SOCKS5 destination IP address");
    logData(log, "ipAddress3", target.getString());
    return false;
  }
  if (user.getSize() > kMaxSocks5Field) {
    logErr(log, "SOCKS5 username is too long.");
    return false;
  }
  if (password.getSize() > kMaxSocks5Field) {
    logErr(log, "SOCKS5 password is too long.");
    return false;
  }
  if (!numeric && target.getSize() > kMaxSocks5Field) {
    logErr(log, "SOCKS5 target hostname is too long.");
    return false;
  }
  if (!socket.connectSocket(socksHost, socksPort, settings, context, log)) {
    logErr(log, "Failed to connect to SOCKS5 server.");
    logData(log, "socksHostname", socksHost.getString());
    logInt(log, "socksPort", socksPort);
    return false;
  }
  const bool ok = socks5Exchange(socket, target, numeric ? ip : nullptr, targetPort, maxWaitMs, user, password,
                                 boundAddressOut, boundPortOut, context, log);
  password.wipeAndFree();
  if (!ok) socket.terminateConnection(false, maxWaitMs, context.monitor, log);
  return ok;
}
