#pragma once
// HttpConnections: the kept-alive connections of one HTTP client object,
// with the TLS sessions of the connections it closed.
//
// A connection is found by its TLS flag, host, port and the proxy it goes
// through; an https request never lands on a plain connection nor the
// reverse. Connections are counted: findAddHttpConn hands out a reference
// of the caller's own, so a connection the pool drops or renews while a
// request still holds it lives until that request lets go.
#include <cstdint>

#include "toolkit/core/char_builder.h"
#include "toolkit/core/critical_section.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/core/object_array.h"
#include "toolkit/core/object_base.h"

class HttpConnection;
class HttpOptions;
class LogSink;
class ProgressMonitor;
class SocketSettings;
class TlsSessionInfo;

class SavedTlsSession : public ObjectBase {
 public:
  SavedTlsSession() = default;
  SavedTlsSession(const SavedTlsSession&) = delete;
  SavedTlsSession& operator=(const SavedTlsSession&) = delete;
  ~SavedTlsSession() override;

  CharBuilder host;
  TlsSessionInfo* session = nullptr;
};

class HttpConnections : public CriticalSection, public ObjectBase {
 public:
  static constexpr std::int32_t kDefaultMaxConnections = 10;
  static constexpr std::int32_t kMaxSavedTlsSessions = 16;
  static constexpr std::uint32_t kIdleLimitMs = 90000;
  static constexpr std::uint32_t kS3IdleLimitMs = 20000;
  // Hosts of the S3 storage service drop idle connections sooner.
  static constexpr const char* kS3DomainWord = "amazonaws.com";

  HttpConnections() = default;
  HttpConnections(const HttpConnections&) = delete;
  HttpConnections& operator=(const HttpConnections&) = delete;
  ~HttpConnections() override;

  // A pooled connection for the host, port, TLS flag and the settings'
  // proxy, or a new unopened one; with a reference for the caller
  // (HttpConnection::release). Null when none could be made.
  HttpConnection* findAddHttpConn(const CharBuilder& host, int port, bool tls, bool forceNew, HttpOptions* options,
                                  SocketSettings& settings, LogSink& log);
  void removeAllHttpConnections(bool quick, ProgressMonitor* progress, LogSink& log);
  void removeNonConnected(LogSink& log);
  void closeConnectionForDomain(const CharBuilder& domain, SocketSettings& settings, LogSink& log);

  void setMaxConnections(std::int32_t n) { m_maxConnections = n; }
  std::int32_t getMaxConnections() const { return m_maxConnections; }
  void setUploadBandwidth(std::int32_t bytesPerSec);
  void setDownloadBandwidth(std::int32_t bytesPerSec);
  void clearSavedTlsSessions(LogSink* log);

  std::int32_t numConnections();
  std::int32_t numSavedTlsSessions();
  // The connection at the index (front = least recently used), without a
  // reference for the caller; for looking only.
  HttpConnection* connectionAt(std::int32_t index);

  MultiString sessionLogFilename;

 private:
  bool isIdleTooLong(HttpConnection& conn, std::uint32_t now);
  // Takes the connection's TLS session into the saved list.
  void saveTlsSession(HttpConnection& conn);
  // The saved session of the host, removed from the list; null when none.
  TlsSessionInfo* takeTlsSession(const CharBuilder& host);
  // Drops the pool's reference.
  static void dropConnection(HttpConnection* conn);
  HttpConnection* entryAt(std::int32_t index);

  std::int32_t m_maxConnections = kDefaultMaxConnections;
  ObjectArray m_connections;
  ObjectArray m_savedSessions;
  std::uint32_t m_idleLimitMs = kIdleLimitMs;
};

// False, with "Invalid HTTP connection object found." and "calledFrom".
bool reportInvalidHttpConnection(int calledFrom, LogSink& log);
