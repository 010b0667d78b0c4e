#pragma once
// HttpConnection: one pooled HTTP/1.1 connection to one server and what the
// engine keeps about it between requests. fullHttpRequest runs one complete
// exchange for a request built by generateRequestHeader: open or reuse,
// send the start line and header, honour "Expect: 100-continue", send the
// body (capturing what the server says meanwhile), read the response header
// and body into memory or a file, and post-process. The response readers
// live in http_response_read.cpp, opening and closing in
// http_connection_open.cpp.
//
// Used by one request at a time, under the lock of the public HTTP object;
// it locks nothing itself.
#include <atomic>
#include <cstdint>
#include <functional>

#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/object_base.h"
#include "toolkit/http/logged_socket2.h"
#include "toolkit/net/proxy_settings.h"
#include "toolkit/net/vexmoor_socket.h"

class CalendarTime;
class HttpConnections;
class HttpOptions;
class HttpRequestData;
class HttpRequestModel;
class HttpResult;
class LogSink;
class Output;
class ProgressMonitor;
class SocketParams;
class SocketSettings;
class TlsSessionInfo;
class UrlObject;
class MultiString;

class HttpConnection : public ObjectBase, public HttpProxySettings, public SocketCallbackStub {
 public:
  static constexpr std::uint32_t kConnTag = 0x99B4002D;
  // A response header block longer than this is refused: a peer that never
  // ends its header must not grow our memory without bound.
  static constexpr std::uint32_t kMaxResponseHeader = 256 * 1024;
  // A chunk-size line (size and extensions) longer than this is refused.
  static constexpr std::uint32_t kMaxChunkSizeLine = 4096;
  // The upper bound of a body read until the server closes.
  static constexpr std::uint64_t kUntilCloseMax = 17179869184ull;

  HttpConnection();
  ~HttpConnection() override;

  // Counted: the pool holds one reference, each request that uses the
  // connection another. The last release deletes it.
  void addRef() { m_refs.fetch_add(1, std::memory_order_relaxed); }
  void release();

  bool fullHttpRequest(bool authOnly, int rqdType, const CharBuilder& host, int port, bool tls, bool keepColon,
                       HttpOptions& options, SocketSettings& settings, const CharBuilder& startLine,
                       const CharBuilder& requestTarget, const CharBuilder& header, HttpRequestData& requestData,
                       HttpResult& response, ByteBuffer& body, SocketParams& socketParams, LogSink& log);
  bool sendRequestHeader(const CharBuilder& text, std::uint32_t timeoutMs, SocketParams& socketParams,
                         SocketSettings& settings, LogSink& log);
  bool sendRequestBody(bool authOnly, int rqdType, HttpRequestData& requestData, std::uint32_t timeoutMs,
                       SocketParams& socketParams, SocketSettings& settings, LogSink& log);

  // The lost-connection retries around a request flow (a download, a full
  // request, a quick request): one more run when the flow failed on a
  // connection taken from the pool that turned out dead at the send or at
  // the response header. lastRequestRetryable tells whether the failed
  // attempt may be sent again.
  bool retryAfterLostConnectionDiscovered1(const std::function<bool()>& flow, LogSink& log);
  bool retryAfterLostConnectionDiscovered2(const std::function<bool()>& flow, LogSink& log);
  bool retryAfterLostConnectionDiscovered3(const std::function<bool()>& flow, LogSink& log);
  // The same around the real flows (http_request_flows.cpp).
  bool retryAfterLostConnectionDiscovered1(HttpConnections& pool, UrlObject& url, HttpOptions& options,
                                           SocketSettings& settings, const char* localPath, bool append, bool resume,
                                           HttpResult& response, std::int64_t& bytesWritten,
                                           SocketParams& socketParams, LogSink& log);
  bool retryAfterLostConnectionDiscovered2(HttpConnections& pool, HttpOptions& options, SocketSettings& settings,
                                           const CharBuilder& hostText, int portNum, bool useTls, bool keepColon,
                                           HttpRequestModel& request, HttpResult& response, ByteBuffer& body,
                                           SocketParams& socketParams, LogSink& log);
  bool retryAfterLostConnectionDiscovered3(HttpConnections& pool, UrlObject& url, const char* verb,
                                           HttpOptions& options, SocketSettings& settings, ByteBuffer& body,
                                           HttpResult& response, SocketParams& socketParams, LogSink& log);

  // Response reading (http_response_read.cpp).
  bool readResponseHeader(HttpOptions& options, ByteBuffer* pending, ByteBuffer& header, SocketParams& socketParams,
                          LogSink& log);
  // Reads past interim (1xx) responses until *response* holds the final
  // one, or with stopAt100 until it holds a 100 (the answer to an Expect).
  // False, with the connection closed and the read-end notification sent,
  // when a read fails, a 101 comes (we never ask to switch protocols) or
  // more than kMaxInterimResponses come.
  bool readPastInterimResponses(HttpOptions& options, ByteBuffer* pending, HttpResult& response, bool stopAt100,
                                SocketParams& socketParams, LogSink& log);
  bool readResponseBody(HttpOptions& options, HttpResult& response, ByteBuffer* pending, Output& output,
                        bool discard, SocketParams& socketParams, LogSink& log);
  bool readChunkedResponse(std::uint32_t timeoutMs, std::int64_t maxSize, ByteBuffer* pending, Output& output,
                           bool discard, SocketParams& socketParams, LogSink& log);
  bool checkRequiredContentType(HttpOptions& options, HttpResult& response, ProgressMonitor* progress, LogSink& log);
  void checkCloseConnection(bool force, HttpOptions& options, HttpResult& response, ProgressMonitor* progress,
                            LogSink& log);
  // Unpacks a gzip body in memory (when its header mentions gzip), or in the
  // streamed file from the given offset (Content-Encoding: gzip). The
  // content may not pass MaxResponseSize when set; the body is kept as it
  // was on failure (http_post_process.cpp).
  bool checkUngzipResponse(HttpOptions& options, HttpResult& response, ByteBuffer& body, std::int64_t fileOffset,
                           ProgressMonitor* progress, LogSink& log);
  // A downloaded file with Content-Encoding: gzip unpacked in place from the
  // offset; .gz and .tgz files are kept as they are. maxSize (when > 0)
  // bounds the content.
  bool ungzipDownloadedFile(const char* localPath, std::int64_t startOffset, HttpResult& response,
                            std::int64_t maxSize, ProgressMonitor* progress, LogSink& log);

  // Cookies and the response cache (http_exchange_cache.cpp). True when the
  // response's cookies were saved.
  bool checkSaveCookies(HttpResult& response, HttpOptions& options, LogSink& log, ProgressMonitor* progress);
  // A stored response for the URL: its header text and body, and for an
  // expired one its ETag and expiry. False for a miss.
  bool checkHttpCache(const char* url, HttpOptions& options, CharBuilder& headerText, ByteBuffer& body,
                      bool& expired, CharBuilder& etag, CalendarTime& expiry, LogSink& log);
  void updateCache(HttpOptions& options, HttpResult& response, const ByteBuffer& body, const char* url, LogSink& log);
  void computeExpireTime(HttpOptions& options, HttpResult& response, CalendarTime& expiry, LogSink& log);

  // Quick requests (http_quick_request.cpp): one exchange given by a URL
  // and a verb, answered from the response cache when it can be.
  bool quickHttpRequest(UrlObject& url, const char* verb, HttpOptions& options, SocketSettings& settings,
                        Output& output, HttpResult& response, SocketParams& socketParams, LogSink& log);
  // A quick request whose body comes back as UTF-8 text.
  bool quickRequestText(UrlObject& url, const char* verb, HttpOptions& options, SocketSettings& settings,
                        CharBuilder& text, HttpResult& response, SocketParams& socketParams, LogSink& log);

  // One GET into the local file (http_download.cpp): new, appended, or
  // resumed from the file's size. After a status of 300 or more an
  // existing file is cut back to its size before and a new one deleted.
  bool httpDownloadFile(UrlObject& url, HttpOptions& options, SocketSettings& settings, const char* localPath,
                        bool append, bool resume, HttpResult& response, std::int64_t& bytesWritten,
                        SocketParams& socketParams, LogSink& log);

  // Opening and closing (http_connection_open.cpp).
  bool openHttpConnection(HttpOptions& options, SocketSettings& settings, const CharBuilder& hostText, int portNum,
                          bool useTls, bool keepColon, SocketParams& socketParams, LogSink& log);
  void cleanCloseHttpConnection(bool graceful, std::uint32_t timeoutMs, ProgressMonitor* progress, LogSink& log);
  void quickCloseHttpConnection(ProgressMonitor* progress, LogSink& log, bool quiet);

  const CharBuilder& getHost() const { return host; }
  int getPort() const { return port; }
  bool isNotConnected(LogSink&) const { return host.getSize() == 0; }
  void setUploadBandwidth(std::int32_t bytesPerSec) { socket.setUploadBandwidth(bytesPerSec); }
  void setDownloadBandwidth(std::int32_t bytesPerSec) { socket.setDownloadBandwidth(bytesPerSec); }
  void setSessionLogFile(const char* utf8Path) { socket.setSessionLogFile(utf8Path); }

  // Bytes that arrive while the body is being sent.
  bool receiveEarlyData(const std::uint8_t* data, std::uint32_t n, bool& abort, SocketParams& params,
                        LogSink* log) override;
  bool onDataReceivedWhileSending(const std::uint8_t* data, std::uint32_t n, bool& abort);

  // False, with "Invalid HTTP connection object found." and the place,
  // when the tag is not ours.
  bool checkConnTag(int calledFrom, LogSink& log) const;

  std::uint32_t connTag = kConnTag;
  CharBuilder host;
  int port = 80;
  bool tls = false;
  bool viaConnectTunnel = true;
  std::uint32_t lastUsedTick = 0;
  CharBuilder pendingAuthorization;
  LoggedSocket2 socket;
  ByteBuffer receivedWhileSending;
  // Owned; kept across closes for the next TLS connect of this object.
  TlsSessionInfo* tlsSession = nullptr;
  // The proxy ("host:port", empty for none) the pool found this connection
  // for: part of its key.
  CharBuilder poolProxy;
  bool headerReadFailed = false;
  bool requestSendFailed = false;
  bool freshConnection = false;
  // The last exchange's request may be sent again after a lost
  // connection: an idempotent verb, or nothing of it reached the socket.
  bool lastRequestRetryable = false;
  // The response just read must not be followed by another on this
  // connection (its framing left the end of the body unsure).
  bool mustNotReuse = false;
  // The request just sent was HEAD: its response has no body.
  bool lastVerbHead = false;

  // Interim responses read past before one exchange fails: a server must
  // not hold a request with an endless stream of them.
  static constexpr int kMaxInterimResponses = 16;

 private:
  std::atomic<std::int32_t> m_refs{1};
  void keepTlsSession(bool connected);
  bool retryAfterLostConnection(const char* contextName, bool checkTags, const std::function<bool()>& flow,
                                LogSink& log);
  // The early-response branch of fullHttpRequest after a failed body send.
  bool earlyResponse(HttpOptions& options, HttpResult& response, ByteBuffer& body, ProgressMonitor* progress,
                     LogSink& log);
};

// Appends "Cookie: ...\r\n" from the jar of the host when the options
// send cookies.
void addCookies(HttpOptions& options, const CharBuilder& host, bool tls, const char* path, CharBuilder& header,
                LogSink& log, ProgressMonitor* progress);

// The start line and header of a quick request, ending in the empty line.
bool buildQuickRequest(const char* urlText, const CharBuilder& host, bool ipv6, bool tls, int port, const char* verb,
                       const char* path, const char* query, HttpOptions& options, SocketSettings& settings,
                       const char* authorization, HttpResult& response, bool conditional, const CharBuilder& etag,
                       CalendarTime& lastModified, CharBuilder& out, LogSink& log, ProgressMonitor* progress);
// The header a quick request to the URL would send; nothing is sent.
bool genQuickRequestHeader(MultiString& url, const char* verb, HttpOptions& options, SocketSettings& settings,
                           CharBuilder& out, LogSink& log, ProgressMonitor* progress);

// A cache entry's data: the 4-byte little-endian body offset, the header
// text, the body. False for 20 bytes or fewer, and with "Bad offset in
// cache file" for an offset outside 4 .. size - 4.
bool splitCacheEntry(const ByteBuffer& data, CharBuilder& headerText, ByteBuffer& body, LogSink& log);
