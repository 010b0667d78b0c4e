#include "toolkit/http/http_connections.h"

#include "platform/kernel32/win_time.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/http/http_connection.h"
#include "toolkit/net/socket_settings.h"
#include "toolkit/tls/tls_session_info.h"

namespace {

// The proxy a request to this scheme goes through, as "host:port"; empty
// for a direct connection.
void proxyKey(SocketSettings& settings, bool tls, CharBuilder& out, LogSink& log) {
  out.clear();
  CharBuilder host;
  std::int32_t port = 80;
  settings.getProxyHostAndPort(tls, host, port, &log);
  if (host.getSize() == 0) return;
  out.appendSb(host);
  out.toLowerCase();
  out.append(":");
  out.appendInt64(port);
}

}  // namespace

SavedTlsSession::~SavedTlsSession() {
  if (session) ObjectBase::checkedDelete(session);
  session = nullptr;
}

HttpConnections::~HttpConnections() {
  enter();
  for (std::int32_t i = 0; i < m_connections.size(); ++i) dropConnection(entryAt(i));
  m_connections.forgetAll();
  m_savedSessions.deleteAll();
  leave();
}

bool reportInvalidHttpConnection(int calledFrom, LogSink& log) {
  log.logError("Invalid HTTP connection object found.");
  log.logDataInt("calledFrom", calledFrom);
  return false;
}

HttpConnection* HttpConnections::entryAt(std::int32_t index) {
  return static_cast<HttpConnection*>(m_connections.at(index));
}

void HttpConnections::dropConnection(HttpConnection* conn) {
  if (conn && conn->connTag == HttpConnection::kConnTag) conn->release();
}

bool HttpConnections::isIdleTooLong(HttpConnection& conn, std::uint32_t now) {
  if (conn.lastUsedTick == 0) return false;
  if (now <= conn.lastUsedTick) {
    // The counter wrapped (or no time passed): start counting again.
    conn.lastUsedTick = now;
    return false;
  }
  const std::uint32_t limit = conn.host.contains(kS3DomainWord) ? kS3IdleLimitMs : m_idleLimitMs;
  return now - conn.lastUsedTick > limit;
}

HttpConnection* HttpConnections::findAddHttpConn(const CharBuilder& host, int port, bool tls, bool forceNew,
                                                 HttpOptions*, SocketSettings& settings, LogSink& log) {
  LockGuard lock(this);
  LogContextGuard ctx(&log, "findAddHttpConn");
  CharBuilder proxy;
  proxyKey(settings, tls, proxy, log);
  const std::uint32_t now = GetTickCount();

  for (std::int32_t i = 0; i < m_connections.size();) {
    ObjectBase* raw = m_connections.at(i);
    if (!raw) {
      m_connections.removeAt(i);
      continue;
    }
    auto* conn = static_cast<HttpConnection*>(raw);
    if (conn->connTag != HttpConnection::kConnTag) {
      reportInvalidHttpConnection(100, log);
      m_connections.removeAt(i);
      continue;
    }
    const bool match = conn->tls == tls && conn->port == port && conn->host.getSize() != 0 &&
                       conn->host.equalsNoCase(host.getString()) && conn->poolProxy.equalsNoCase(proxy.getString());
    if (!match) {
      ++i;
      continue;
    }
    if (forceNew || isIdleTooLong(*conn, now)) {
      m_connections.removeAt(i);
      dropConnection(conn);
      break;
    }
    if (m_maxConnections != 0) m_connections.moveElement(i, m_connections.size() - 1);
    conn->lastUsedTick = now;
    conn->addRef();
    return conn;
  }

  if (m_maxConnections != 0 && m_connections.size() == m_maxConnections) {
    auto* oldest = static_cast<HttpConnection*>(m_connections.removeAt(0));
    dropConnection(oldest);
  }
  auto* conn = new (std::nothrow) HttpConnection();
  if (!conn) return nullptr;
  if (conn->connTag != HttpConnection::kConnTag) {
    reportInvalidHttpConnection(1001, log);
    return nullptr;
  }
  if (!m_connections.append(conn)) {
    conn->release();
    return nullptr;
  }
  conn->poolProxy.setSb(proxy);
  conn->tls = tls;
  if (tls && !conn->tlsSession) conn->tlsSession = takeTlsSession(host);
  conn->lastUsedTick = now;
  conn->addRef();
  return conn;
}

void HttpConnections::saveTlsSession(HttpConnection& conn) {
  TlsSessionInfo* session = conn.tlsSession;
  if (!session) return;
  conn.tlsSession = nullptr;
  auto* entry = new (std::nothrow) SavedTlsSession();
  if (!entry) {
    ObjectBase::checkedDelete(session);
    return;
  }
  entry->host.setSb(conn.host);
  entry->session = session;
  if (!m_savedSessions.append(entry)) {
    delete entry;
    return;
  }
  while (m_savedSessions.size() > kMaxSavedTlsSessions) ObjectBase::checkedDelete(m_savedSessions.removeAt(0));
}

TlsSessionInfo* HttpConnections::takeTlsSession(const CharBuilder& host) {
  for (std::int32_t i = 0; i < m_savedSessions.size(); ++i) {
    auto* entry = static_cast<SavedTlsSession*>(m_savedSessions.at(i));
    if (!entry || !entry->host.equalsNoCase(host.getString())) continue;
    m_savedSessions.removeAt(i);
    TlsSessionInfo* session = entry->session;
    entry->session = nullptr;
    delete entry;
    return session;
  }
  return nullptr;
}

void HttpConnections::removeAllHttpConnections(bool quick, ProgressMonitor* progress, LogSink& log) {
  LockGuard lock(this);
  LogContextGuard ctx(&log, "removeAllHttpConnections");
  if (log.verbose()) {
    log.logData("quickDisconnect", quick ? "True" : "False");
    log.logDataInt("numExistingConnections", m_connections.size());
  }
  const std::uint32_t start = GetTickCount();
  for (std::int32_t i = 0; i < m_connections.size(); ++i) {
    HttpConnection* conn = entryAt(i);
    if (!conn || conn->connTag != HttpConnection::kConnTag) continue;
    {
      LogContextGuard one(&log, "connection");
      if (log.verbose()) {
        CharBuilder shown;
        shown.append("[");
        shown.appendSb(conn->host);
        shown.append("]");
        log.logDataSb("hostname", shown);
        log.logDataInt("port", conn->port);
      }
    }
    saveTlsSession(*conn);
    conn->quickCloseHttpConnection(progress, log, quick);
  }
  for (std::int32_t i = 0; i < m_connections.size(); ++i) dropConnection(entryAt(i));
  m_connections.forgetAll();
  if (log.verbose()) log.logDataInt("timeToCloseAllConnections", static_cast<std::int64_t>(GetTickCount() - start));
}

void HttpConnections::removeNonConnected(LogSink& log) {
  LockGuard lock(this);
  LogContextGuard ctx(&log, "removeNonConnected");
  for (std::int32_t i = 0; i < m_connections.size();) {
    HttpConnection* conn = entryAt(i);
    if (!conn) {
      m_connections.removeAt(i);
      continue;
    }
    if (conn->connTag == HttpConnection::kConnTag && conn->host.getSize() == 0) {
      m_connections.removeAt(i);
      saveTlsSession(*conn);
      dropConnection(conn);
      continue;
    }
    ++i;
  }
}

void HttpConnections::closeConnectionForDomain(const CharBuilder& domain, SocketSettings& settings, LogSink& log) {
  LockGuard lock(this);
  LogContextGuard ctx(&log, "closeConnectionForDomain");
  log.logDataSb("domain", domain);
  CharBuilder proxy;
  proxyKey(settings, false, proxy, log);
  for (std::int32_t i = 0; i < m_connections.size();) {
    ObjectBase* raw = m_connections.at(i);
    if (!raw) {
      m_connections.removeAt(i);
      continue;
    }
    auto* conn = static_cast<HttpConnection*>(raw);
    if (conn->connTag != HttpConnection::kConnTag) {
      reportInvalidHttpConnection(100, log);
      m_connections.removeAt(i);
      continue;
    }
    // Connections keep their target's host; a proxied one is told apart
    // by the proxy it went through.
    if (conn->host.equalsNoCase(domain.getString()) && conn->poolProxy.equalsNoCase(proxy.getString())) {
      m_connections.removeAt(i);
      dropConnection(conn);
      return;
    }
    ++i;
  }
}

void HttpConnections::setUploadBandwidth(std::int32_t bytesPerSec) {
  LockGuard lock(this);
  for (std::int32_t i = 0; i < m_connections.size(); ++i) {
    HttpConnection* conn = entryAt(i);
    if (conn && conn->connTag == HttpConnection::kConnTag) conn->setUploadBandwidth(bytesPerSec);
  }
}

void HttpConnections::setDownloadBandwidth(std::int32_t bytesPerSec) {
  LockGuard lock(this);
  for (std::int32_t i = 0; i < m_connections.size(); ++i) {
    HttpConnection* conn = entryAt(i);
    if (conn && conn->connTag == HttpConnection::kConnTag) conn->setDownloadBandwidth(bytesPerSec);
  }
}

void HttpConnections::clearSavedTlsSessions(LogSink*) { m_savedSessions.deleteAll(); }

std::int32_t HttpConnections::numConnections() {
  LockGuard lock(this);
  return m_connections.size();
}

std::int32_t HttpConnections::numSavedTlsSessions() {
  LockGuard lock(this);
  return m_savedSessions.size();
}

HttpConnection* HttpConnections::connectionAt(std::int32_t index) {
  LockGuard lock(this);
  return entryAt(index);
}
