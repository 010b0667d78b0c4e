#pragma once
// HttpImpl: the HTTP client object itself (no separate wrapper): the
// socket, TLS and HTTP settings, the background-task state, the S3 and AWS
// members, and what belongs to the object as a whole: early release of its
// connections, the DNS and in-memory cookie caches, a timestamp, the
// mutually exclusive authentication switches and the cache clamps. The
// request methods live in the units beside this one and share its lock,
// its log and its connection pool.
#include <atomic>
#include <cstdint>

#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/name_value_list.h"
#include "toolkit/httpapi/aws_signer.h"
#include "toolkit/httpapi/http_settings.h"
#include "toolkit/httpapi/http_task_state.h"

class ByteBuffer;
class CalendarTime;
class CharBuilderArray;
class CertImpl;
class DateTimeImpl;
class HttpRequestImpl;
class HttpRequestModel;
class HttpResponseImpl;
class UrlObject;
class HttpResult;
class HashtableImpl;
class JsonObjectImpl;
class LogSink;
class MultiString;
class ProgressEventSink;
class ProgressMonitor;
class SecureStringImpl;
class StringArrayImpl;

// What the object needs of its connection pool: closing connections and
// passing rate limits on. The engine's pool stands behind it; the object
// does not own it.
class HttpConnectionPool {
 public:
  virtual ~HttpConnectionPool() = default;
  // Drops the pooled connections that are no longer connected.
  virtual void removeNonConnected(LogSink& log) = 0;
  // Closes every pooled connection (quick: without the orderly close) and
  // empties the pool.
  virtual void removeAllHttpConnections(bool quick, ProgressMonitor* monitor, LogSink& log) = 0;
  // Forgets the per-host list of recently removed connections.
  virtual void clearRemovedPerHost() = 0;
  // Applies the limits (bytes per second, 0 = none) to every pooled connection.
  virtual void applyRateLimits(std::uint32_t uploadBytesPerSec, std::uint32_t downloadBytesPerSec) = 0;
};

// The settings' own pool behind HttpConnectionPool: what an object uses
// until a caller hands it another.
class OwnHttpConnectionPool : public HttpConnectionPool {
 public:
  explicit OwnHttpConnectionPool(HttpConnections& pool) : m_pool(pool) {}
  void removeNonConnected(LogSink& log) override { m_pool.removeNonConnected(log); }
  void removeAllHttpConnections(bool quick, ProgressMonitor* monitor, LogSink& log) override {
    m_pool.removeAllHttpConnections(quick, monitor, log);
  }
  // The TLS sessions kept from closed connections.
  void clearRemovedPerHost() override { m_pool.clearSavedTlsSessions(nullptr); }
  void applyRateLimits(std::uint32_t uploadBytesPerSec, std::uint32_t downloadBytesPerSec) override {
    m_pool.setUploadBandwidth(static_cast<std::int32_t>(uploadBytesPerSec));
    m_pool.setDownloadBandwidth(static_cast<std::int32_t>(downloadBytesPerSec));
  }

 private:
  HttpConnections& m_pool;
};

class HttpImpl : public HttpSettings, public HttpTaskState {
 public:
  static constexpr std::int32_t kDefaultProcessWideSize = 65535;
  static constexpr const char* kDefaultAwsEndpoint = "s3.amazonaws.com";

  HttpImpl();
  ~HttpImpl() override;
  // A new object with one reference; null when it cannot be made.
  static HttpImpl* create();

  // The pool the object's requests use (at first the settings' own); null
  // detaches it.
  void setConnectionPool(HttpConnectionPool* pool);
  HttpConnectionPool* connectionPool() { return m_pool; }

  // Settings base overrides.
  void put_MaxUploadRate(std::int32_t bytesPerSec) override;
  void put_MaxDownloadRate(std::int32_t bytesPerSec) override;
  void onClientCertChanged(LogSink& log) override;
  void dispose() override;

  void DnsCacheClear();
  void ClearInMemoryCookies();
  bool GenTimeStamp(MultiString& out);
  void SleepMs(std::int32_t ms);

  // AuthMethod is one word; setting one switch replaces another, clearing
  // one leaves another alone.
  bool get_AuthNtlm() { return authIs("ntlm"); }
  void put_AuthNtlm(bool on) { setAuth("ntlm", on, true); }
  bool get_AuthDigest() { return authIs("digest"); }
  void put_AuthDigest(bool on) { setAuth("digest", on, true); }
  bool get_AuthBasic() { return authIs("basic"); }
  void put_AuthBasic(bool on) { setAuth("basic", on, true); }
  bool get_AuthNegotiate() { return authIs("negotiate"); }
  void put_AuthNegotiate(bool on) { setAuth("negotiate", on, false); }
  bool get_AuthOAuth1() { return authIs("oauth1"); }
  void put_AuthOAuth1(bool on) { setAuth("oauth1", on, true); }

  void get_StreamResponseBodyPath(MultiString& out);
  void put_StreamResponseBodyPath(MultiString& in);

  // The cache freshness settings of the options block.
  bool get_IgnoreNoCache() const { return options.cacheSettings.ignoreNoCache; }
  void put_IgnoreNoCache(bool on) { options.cacheSettings.ignoreNoCache = on; }
  bool get_CacheReservedFlag() const { return options.cacheSettings.reservedFlag; }
  void put_CacheReservedFlag(bool on) { options.cacheSettings.reservedFlag = on; }
  std::int32_t get_DefaultFreshPeriod() const { return options.cacheSettings.defaultFreshPeriodMinutes; }
  void put_DefaultFreshPeriod(std::int32_t m) { options.cacheSettings.defaultFreshPeriodMinutes = m; }
  std::int32_t get_FreshnessAlgorithm() const { return options.cacheSettings.freshnessAlgorithm; }
  void put_FreshnessAlgorithm(std::int32_t a) { options.cacheSettings.freshnessAlgorithm = a; }
  std::int32_t get_LmFactor() const { return options.cacheSettings.lastModifiedFactorPercent; }
  void put_LmFactor(std::int32_t p) { options.cacheSettings.lastModifiedFactorPercent = p; }
  // Locked; below 1 is stored as 1.
  std::int32_t get_MaxFreshPeriod();
  void put_MaxFreshPeriod(std::int32_t minutes);
  std::int32_t get_MinFreshPeriod();
  void put_MinFreshPeriod(std::int32_t minutes);

  std::int32_t get_UnavailableRetryCount() const { return options.UnavailableRetryCount; }
  void put_UnavailableRetryCount(std::int32_t n) { options.UnavailableRetryCount = n; }
  std::int32_t get_UnavailableRetryWaitMs() const { return options.UnavailableRetryWaitMs; }
  void put_UnavailableRetryWaitMs(std::int32_t ms) { options.UnavailableRetryWaitMs = ms; }

  // Shared by every object of the process: 65535 for values <= 0, 300 for
  // 1..299, at most 3000000.
  static std::int32_t get_ProcessWideSize();
  static void put_ProcessWideSize(std::int32_t n);

  void get_RedirectVerb(MultiString& out);
  bool get_S3UseHttps() const { return S3UseHttps; }
  void put_S3UseHttps(bool on) { S3UseHttps = on; }

  // ---- Default request headers (http_headers.cpp). Names or values
  // holding CR or LF are refused with an error: they would start a header
  // of their own.
  void SetRequestHeader(MultiString& name, MultiString& value);
  bool GetRequestHeader(MultiString& name, MultiString& out);
  bool HasRequestHeader(MultiString& name);
  void RemoveRequestHeader(MultiString& name);
  void ClearHeaders();
  // The steps behind SetRequestHeader and RemoveRequestHeader, also run by
  // the quick headers and the sign-in flows; the caller holds the lock.
  bool setHeaderStep(const char* name, const char* value, LogSink& log);
  void removeHeaderStep(const char* name);

  // The default header properties; an empty value removes the header.
  void get_Referer(MultiString& out) { getDefaultHeader("Referer", out); }
  void put_Referer(MultiString& in) { setDefaultHeader("Referer", in.getUtf8()); }
  void get_Accept(MultiString& out) { getDefaultHeader("Accept", out); }
  void put_Accept(MultiString& in) { setDefaultHeader("Accept", in.getUtf8()); }
  void get_Connection(MultiString& out) { getDefaultHeader("Connection", out); }
  void put_Connection(MultiString& in) { setDefaultHeader("Connection", in.getUtf8()); }
  void get_AcceptCharset(MultiString& out) { getDefaultHeader("Accept-Charset", out); }
  void put_AcceptCharset(MultiString& in) { setDefaultHeader("Accept-Charset", in.getUtf8()); }
  void get_AcceptLanguage(MultiString& out) { getDefaultHeader("Accept-Language", out); }
  void put_AcceptLanguage(MultiString& in) { setDefaultHeader("Accept-Language", in.getUtf8()); }
  void getDefaultHeader(const char* name, MultiString& out);

  bool get_AddHostHeader();
  void put_AddHostHeader(bool on);
  bool get_AllowGzip();
  void put_AllowGzip(bool on);
  bool get_AllowHeaderFolding();
  void put_AllowHeaderFolding(bool on);
  void put_RedirectVerb(MultiString& in);
  void get_RequiredContentType(MultiString& out);
  void put_RequiredContentType(MultiString& in);
  void get_CookieDir(MultiString& out);
  void put_CookieDir(MultiString& in);
  void get_AwsAccessKey(MultiString& out);
  void put_AwsAccessKey(MultiString& in);
  void get_AwsSecretKey(MultiString& out);
  void put_AwsSecretKey(MultiString& in);
  void get_AwsRegion(MultiString& out);
  void put_AwsRegion(MultiString& in);
  std::int32_t get_AwsSignatureVersion();
  void put_AwsSignatureVersion(std::int32_t v);
  void get_AwsEndpoint(MultiString& out);
  void put_AwsEndpoint(MultiString& in);
  void get_S3QueryString(MultiString& out);
  void put_S3QueryString(MultiString& in);
  // Set when Content-Encoding was removed through RemoveRequestHeader: the
  // JSON posts then add no "Content-Encoding: identity".
  bool noContentEncoding() const { return m_noContentEncoding; }

  // ---- URL variables.
  bool SetUrlVar(MultiString& name, MultiString& value);
  void ClearUrlVars();
  // The variables put into the URL, in place.
  void substituteUrlVars(MultiString& url);

  // ---- Utilities.
  bool GetUrlPath(MultiString& url, MultiString& out);
  bool ExtractMetaRefreshUrl(MultiString& html, MultiString& out);
  // The server's certificate from a TLS handshake with domain:port; null
  // with the reason in the log. The caller owns the reference.
  CertImpl* GetServerSslCert(MultiString& domain, std::int32_t port, ProgressEventSink* progress);

  // ---- The last response.
  std::int32_t get_LastStatus();
  void get_LastStatusText(MultiString& out);
  void get_LastResponseHeader(MultiString& out);
  bool get_LastContentType(MultiString& out);
  void get_LastModifiedDate(MultiString& out);

  // ---- Quick requests (http_quick.cpp). Text results are utf-8; a
  // response object comes with a reference for the caller.
  bool QuickGet(MultiString& url, ByteBuffer& out, ProgressEventSink* progress);
  bool QuickGetStr(MultiString& url, MultiString& out, ProgressEventSink* progress);
  HttpResponseImpl* QuickGetObj(MultiString& url, ProgressEventSink* progress);
  HttpResponseImpl* QuickRequest(MultiString& verb, MultiString& url, ProgressEventSink* progress);
  bool QuickPutStr(MultiString& url, MultiString& out, ProgressEventSink* progress);
  bool QuickDeleteStr(MultiString& url, MultiString& out, ProgressEventSink* progress);
  bool RenderGet(MultiString& url, MultiString& out);
  bool GetDomain(MultiString& url, MultiString& out);
  bool UrlEncode(MultiString& in, MultiString& out);
  bool UrlDecode(MultiString& in, MultiString& out);
  bool AddQuickHeader(MultiString& name, MultiString& value);
  bool RemoveQuickHeader(MultiString& name);
  bool CloseAllConnections(ProgressEventSink* progress);
  void get_LastHeader(MultiString& out);
  // Into a binary-data object's bytes / a string builder's text; the
  // caller holds that object's lock.
  bool QuickGetBd(MultiString& url, ByteBuffer& binData, ProgressEventSink* progress);
  bool QuickGetSb(MultiString& url, MultiString& builderText, ProgressEventSink* progress);

  // The shared GET-style step: the body into out, the answer into result;
  // the status is not judged.
  bool quickRequestDb(const char* verb, MultiString& url, HttpResult& result, ByteBuffer& out,
                      ProgressEventSink* progress, LogSink& log);
  HttpResponseImpl* quickRequestObj(const char* logName, const char* verb, MultiString& url, bool background,
                                    ProgressEventSink* progress, LogSink& log);
  HttpResponseImpl* quickRequest(const char* verb, MultiString& url, ProgressEventSink* progress, LogSink& log);
  bool renderQuickGetRequest(MultiString& url, CharBuilder& out, LogSink& log);
  bool quickGetBodyText(const ByteBuffer& body, CharBuilder& out, LogSink& log);

  // ---- Posts, puts and full requests (http_requests.cpp). Response
  // objects come with a reference for the caller; in background mode the
  // object methods return null and leave the object to the task.
  HttpResponseImpl* PostXml(MultiString& url, MultiString& xml, MultiString& charset, ProgressEventSink* progress);
  // The caller's request takes the URL's path and parameters, "POST" and
  // the form content type.
  HttpResponseImpl* PostUrlEncoded(MultiString& url, HttpRequestImpl& request, ProgressEventSink* progress);
  HttpResponseImpl* PostJson(MultiString& url, MultiString& json, ProgressEventSink* progress);
  HttpResponseImpl* PostJson2(MultiString& url, MultiString& contentType, MultiString& json,
                              ProgressEventSink* progress);
  bool PostBinary(MultiString& url, const ByteBuffer& body, MultiString& contentType, bool md5, bool gzip,
                  MultiString& out, ProgressEventSink* progress);
  HttpResponseImpl* PText(MultiString& verb, MultiString& url, MultiString& text, MultiString& charset,
                          MultiString& contentType, bool md5, bool gzip, ProgressEventSink* progress);
  HttpResponseImpl* PBinary(MultiString& verb, MultiString& url, const ByteBuffer& body, MultiString& contentType,
                            bool md5, bool gzip, ProgressEventSink* progress);
  bool PutText(MultiString& url, MultiString& text, MultiString& charset, MultiString& contentType, bool md5,
               bool gzip, MultiString& out, ProgressEventSink* progress);
  bool PutBinary(MultiString& url, const ByteBuffer& body, MultiString& contentType, bool md5, bool gzip,
                 MultiString& out, ProgressEventSink* progress);
  bool XmlRpc(MultiString& url, MultiString& xml, MultiString& out, ProgressEventSink* progress);
  bool XmlRpcPut(MultiString& url, MultiString& xml, MultiString& out, ProgressEventSink* progress);
  HttpResponseImpl* SynchronousRequest(MultiString& domain, std::int32_t port, bool tls, HttpRequestImpl& request,
                                       ProgressEventSink* progress);
  HttpResponseImpl* GetHead(MultiString& url, ProgressEventSink* progress);
  // The bytes of a binary-data object / the text of a string builder; the
  // caller holds that object's lock.
  HttpResponseImpl* PBinaryBd(MultiString& verb, MultiString& url, const ByteBuffer& binData,
                              MultiString& contentType, bool md5, bool gzip, ProgressEventSink* progress);
  HttpResponseImpl* PTextSb(MultiString& verb, MultiString& url, MultiString& builderText, MultiString& charset,
                            MultiString& contentType, bool md5, bool gzip, ProgressEventSink* progress);
  // The JSON object emitted with its own emit options; never in the
  // background.
  HttpResponseImpl* PostJson3(MultiString& url, MultiString& contentType, JsonObjectImpl& json,
                              ProgressEventSink* progress);

  // The shared request steps.
  void finalizeRequestHeader(HttpRequestModel& request, const CharBuilder& host, std::int32_t port, LogSink& log);
  bool fullRequest(const CharBuilder& host, std::int32_t port, bool tls, bool ipv6, HttpRequestModel& request,
                   HttpResult& result, ByteBuffer& body, bool background, ProgressEventSink* progress,
                   LogSink& log);
  bool fullRequestStatus(UrlObject& url, HttpRequestModel& request, HttpResult& result, ByteBuffer& body,
                         bool background, ProgressEventSink* progress, LogSink& log);
  HttpResponseImpl* fullRequestResponse(UrlObject& url, HttpRequestModel& request, bool background,
                                        ProgressEventSink* progress, LogSink& log);
  bool binaryRequest(const char* verb, MultiString& url, const char* bodyFilePath, const ByteBuffer& body,
                     MultiString& contentType, bool md5, bool gzip, HttpResult& result, ByteBuffer& out,
                     bool background, ProgressEventSink* progress, LogSink& log);
  bool binaryRequestX(const char* verb, MultiString& url, const char* bodyFilePath, const ByteBuffer& body,
                      MultiString& contentType, bool md5, bool gzip, HttpResult& result, MultiString& out,
                      bool background, ProgressEventSink* progress, LogSink& log);
  bool textRequest(const char* verb, MultiString& url, MultiString& text, MultiString& charset,
                   MultiString& contentType, bool md5, bool gzip, MultiString& out, bool background,
                   ProgressEventSink* progress, LogSink& log);
  HttpResponseImpl* textBodyRequest(const char* logName, const char* verb, MultiString& url, MultiString& text,
                                    MultiString& charset, MultiString& contentType, bool md5, bool gzip,
                                    bool background, ProgressEventSink* progress, LogSink& log);
  HttpResponseImpl* binaryBodyRequest(const char* logName, const char* verb, MultiString& url,
                                      const ByteBuffer& body, MultiString& contentType, bool md5, bool gzip,
                                      bool background, ProgressEventSink* progress, LogSink& log);
  bool xmlRpcRequest(const char* verb, MultiString& url, MultiString& xml, MultiString& out, bool background,
                     ProgressEventSink* progress, LogSink& log);
  HttpResponseImpl* postBody(MultiString& url, MultiString& body, ProgressEventSink* progress, LogSink& log);
  HttpResponseImpl* postUrlEncodedUtf8(MultiString& url, HttpRequestImpl& request, ProgressEventSink* progress,
                                       LogSink& log);
  HttpResponseImpl* postJsonCore(MultiString& url, MultiString& contentType, MultiString& json, bool background,
                                 ProgressEventSink* progress, LogSink& log);
  // The encoding an XML declaration names, "utf-8" when none.
  static void xmlDeclCharset(const char* xml, CharBuilder& out);

  // ---- Downloads (http_downloads.cpp).
  bool Download(MultiString& url, MultiString& localPath, ProgressEventSink* progress);
  bool DownloadAppend(MultiString& url, MultiString& localPath, ProgressEventSink* progress);
  bool ResumeDownload(MultiString& url, MultiString& localPath, ProgressEventSink* progress);
  bool DownloadHash(MultiString& url, MultiString& hashAlg, MultiString& encoding, MultiString& out,
                    ProgressEventSink* progress);
  // Into a binary-data object's bytes / a string builder's text; the
  // caller holds that object's lock.
  bool DownloadBd(MultiString& url, ByteBuffer& binData, ProgressEventSink* progress);
  bool DownloadSb(MultiString& url, MultiString& charset, MultiString& builderText, ProgressEventSink* progress);
  bool ResumeDownloadBd(MultiString& url, ByteBuffer& binData, ProgressEventSink* progress);
  bool downloadInner(MultiString& url, const char* localPath, bool append, ProgressEventSink* progress,
                     LogSink& log);
  // Appends the body decoded from the charset; false when it cannot be.
  static bool decodeDownloadedText(const ByteBuffer& body, const char* charset, MultiString& out);

  // The bodies of the background method ids.
  static bool taskDownload(HttpTaskState& task, ImplBase& owner, LogSink& taskLog);
  static bool taskDownloadAppend(HttpTaskState& task, ImplBase& owner, LogSink& taskLog);
  static bool taskResumeDownload(HttpTaskState& task, ImplBase& owner, LogSink& taskLog);
  static bool taskDownloadHash(HttpTaskState& task, ImplBase& owner, LogSink& taskLog);
  static bool taskPostXml(HttpTaskState& task, ImplBase& owner, LogSink& taskLog);
  static bool taskPostUrlEncoded(HttpTaskState& task, ImplBase& owner, LogSink& taskLog);
  static bool taskPostJson(HttpTaskState& task, ImplBase& owner, LogSink& taskLog);
  static bool taskPostBinary(HttpTaskState& task, ImplBase& owner, LogSink& taskLog);
  static bool taskPText(HttpTaskState& task, ImplBase& owner, LogSink& taskLog);
  static bool taskPBinary(HttpTaskState& task, ImplBase& owner, LogSink& taskLog);
  static bool taskPutText(HttpTaskState& task, ImplBase& owner, LogSink& taskLog);
  static bool taskPutBinary(HttpTaskState& task, ImplBase& owner, LogSink& taskLog);
  static bool taskXmlRpc(HttpTaskState& task, ImplBase& owner, LogSink& taskLog);
  static bool taskXmlRpcPut(HttpTaskState& task, ImplBase& owner, LogSink& taskLog);
  static bool taskSynchronousRequest(HttpTaskState& task, ImplBase& owner, LogSink& taskLog);
  static bool taskGetHead(HttpTaskState& task, ImplBase& owner, LogSink& taskLog);
  static constexpr std::int32_t kTaskDownload = 1;
  static constexpr std::int32_t kTaskDownloadAppend = 3;
  static constexpr std::int32_t kTaskGetHead = 4;
  static constexpr std::int32_t kTaskPostBinary = 5;
  static constexpr std::int32_t kTaskPostUrlEncoded = 6;
  static constexpr std::int32_t kTaskPostXml = 7;
  static constexpr std::int32_t kTaskPutBinary = 8;
  static constexpr std::int32_t kTaskPutText = 9;
  static constexpr std::int32_t kTaskResumeDownload = 14;
  static constexpr std::int32_t kTaskSynchronousRequest = 15;
  static constexpr std::int32_t kTaskXmlRpc = 16;
  static constexpr std::int32_t kTaskXmlRpcPut = 17;
  static constexpr std::int32_t kTaskDownloadHash = 30;
  static constexpr std::int32_t kTaskPostJson = 31;
  static constexpr std::int32_t kTaskPBinary = 34;
  static constexpr std::int32_t kTaskPText = 35;

  // The bodies of the background method ids (2, 10, 11, 12, 13).
  static bool taskQuickGetStr(HttpTaskState& task, ImplBase& owner, LogSink& taskLog);
  static bool taskQuickDeleteStr(HttpTaskState& task, ImplBase& owner, LogSink& taskLog);
  static bool taskQuickGet(HttpTaskState& task, ImplBase& owner, LogSink& taskLog);
  static bool taskQuickGetObj(HttpTaskState& task, ImplBase& owner, LogSink& taskLog);
  static bool taskQuickPutStr(HttpTaskState& task, ImplBase& owner, LogSink& taskLog);
  static constexpr std::int32_t kTaskQuickGetStr = 2;
  static constexpr std::int32_t kTaskQuickDeleteStr = 10;
  static constexpr std::int32_t kTaskQuickGet = 11;
  static constexpr std::int32_t kTaskQuickGetObj = 12;
  static constexpr std::int32_t kTaskQuickPutStr = 13;

  // ---- S3 bucket and object requests (http_s3.cpp) and presigned URLs
  // (http_s3_presign.cpp). Bucket names are lower-cased, leading '/' of
  // object names dropped. Every header a request writes ("Host",
  // "Content-Type", "Authorization", "Date", "Content-MD5", "x-amz-date",
  // "x-amz-content-sha256") is back to its earlier value when it returns.
  bool S3_ListBuckets(MultiString& out, ProgressEventSink* progress);
  bool S3_CreateBucket(MultiString& bucket, ProgressEventSink* progress);
  bool S3_DeleteBucket(MultiString& bucket, ProgressEventSink* progress);
  // The bucket may carry list parameters after '?'.
  bool S3_ListBucketObjects(MultiString& bucket, MultiString& out, ProgressEventSink* progress);
  bool S3_UploadFile(MultiString& localPath, MultiString& contentType, MultiString& bucket, MultiString& object,
                     ProgressEventSink* progress);
  bool S3_UploadBytes(const ByteBuffer& body, MultiString& contentType, MultiString& bucket, MultiString& object,
                      ProgressEventSink* progress);
  // The bytes of a binary-data object; the caller holds that object's lock.
  bool S3_UploadBd(const ByteBuffer& binData, MultiString& contentType, MultiString& bucket, MultiString& object,
                   ProgressEventSink* progress);
  bool S3_UploadString(MultiString& text, MultiString& charset, MultiString& contentType, MultiString& bucket,
                       MultiString& object, ProgressEventSink* progress);
  bool S3_DownloadFile(MultiString& bucket, MultiString& object, MultiString& localPath,
                       ProgressEventSink* progress);
  bool S3_DownloadBytes(MultiString& bucket, MultiString& object, ByteBuffer& out, ProgressEventSink* progress);
  bool S3_DownloadBd(MultiString& bucket, MultiString& object, ByteBuffer& binData, ProgressEventSink* progress);
  bool S3_DownloadString(MultiString& bucket, MultiString& object, MultiString& charset, MultiString& out,
                         ProgressEventSink* progress);
  // 1 for a final status 200..399, 0 for another, -1 when none came; 2
  // when started as a task.
  std::int32_t S3_FileExists(MultiString& bucket, MultiString& object, ProgressEventSink* progress);
  bool S3_DeleteObject(MultiString& bucket, MultiString& object, ProgressEventSink* progress);
  // Entries are utf-8 object names, "key;VersionId=v" naming a version.
  // The response object comes with a reference for the caller.
  HttpResponseImpl* S3_DeleteMultipleObjects(MultiString& bucket, const CharBuilderArray& objects,
                                             ProgressEventSink* progress);
  // The entries of a string array (copied under its lock first).
  HttpResponseImpl* S3_DeleteMultipleObjects(MultiString& bucket, StringArrayImpl& objects,
                                             ProgressEventSink* progress);
  // Version 2 presigned GET, always https; expiry in UTC.
  bool S3_GenerateUrl(MultiString& bucket, MultiString& path, const CalendarTime& expiry, MultiString& out);
  // The expiry of a date-time object, taken as UTC.
  bool S3_GenerateUrl(MultiString& bucket, MultiString& path, DateTimeImpl& expiry, MultiString& out);
  bool S3_GenerateUrlV4(bool useHttps, MultiString& bucket, MultiString& path, std::int32_t secondsValid,
                        MultiString& service, MultiString& out);
  bool s3_GenerateUrlV2(MultiString& bucket, MultiString& path, const CalendarTime& expiry, MultiString& out,
                        LogSink& log);
  // requestTime "YYYYMMDDTHHMMSSZ"; null takes the clock.
  bool s3_GenerateUrlV4(bool useHttps, MultiString& bucket, MultiString& path, std::int32_t secondsValid,
                        MultiString& service, const char* requestTime, MultiString& out, LogSink& log);
  void get_SessionLogFilename(MultiString& out);
  void put_SessionLogFilename(MultiString& in);
  void s3VirtualHostName(const char* bucket, CharBuilder& out);

  static bool taskS3ListBuckets(HttpTaskState& task, ImplBase& owner, LogSink& taskLog);
  static bool taskS3CreateBucket(HttpTaskState& task, ImplBase& owner, LogSink& taskLog);
  static bool taskS3DeleteBucket(HttpTaskState& task, ImplBase& owner, LogSink& taskLog);
  static bool taskS3ListBucketObjects(HttpTaskState& task, ImplBase& owner, LogSink& taskLog);
  static bool taskS3UploadFile(HttpTaskState& task, ImplBase& owner, LogSink& taskLog);
  static bool taskS3UploadBytes(HttpTaskState& task, ImplBase& owner, LogSink& taskLog);
  static bool taskS3UploadString(HttpTaskState& task, ImplBase& owner, LogSink& taskLog);
  static bool taskS3DownloadFile(HttpTaskState& task, ImplBase& owner, LogSink& taskLog);
  static bool taskS3DownloadBytes(HttpTaskState& task, ImplBase& owner, LogSink& taskLog);
  static bool taskS3DownloadString(HttpTaskState& task, ImplBase& owner, LogSink& taskLog);
  static bool taskS3FileExists(HttpTaskState& task, ImplBase& owner, LogSink& taskLog);
  static bool taskS3DeleteObject(HttpTaskState& task, ImplBase& owner, LogSink& taskLog);
  static constexpr std::int32_t kTaskS3DeleteBucket = 19;
  static constexpr std::int32_t kTaskS3DeleteObject = 20;
  static constexpr std::int32_t kTaskS3DownloadBytes = 21;
  static constexpr std::int32_t kTaskS3DownloadFile = 22;
  static constexpr std::int32_t kTaskS3DownloadString = 23;
  static constexpr std::int32_t kTaskS3ListBucketObjects = 24;
  static constexpr std::int32_t kTaskS3ListBuckets = 25;
  static constexpr std::int32_t kTaskS3UploadBytes = 26;
  static constexpr std::int32_t kTaskS3UploadFile = 27;
  static constexpr std::int32_t kTaskS3UploadString = 28;
  static constexpr std::int32_t kTaskS3CreateBucket = 29;
  static constexpr std::int32_t kTaskS3FileExists = 32;

  // The cores, under the object's lock, into the given log.
  bool s3ListBucketsCore(MultiString& out, ProgressEventSink* progress, LogSink& log);
  bool s3BucketCore(const char* method, const char* verb, MultiString& bucket, ProgressEventSink* progress,
                    LogSink& log);
  bool s3ListObjectsCore(MultiString& bucket, MultiString& out, ProgressEventSink* progress, LogSink& log);
  bool s3UploadFileCore(MultiString& localPath, MultiString& contentType, MultiString& bucket, MultiString& object,
                        bool background, ProgressEventSink* progress, LogSink& log);
  bool s3UploadBytesCore(const char* method, const ByteBuffer& body, MultiString& contentType, MultiString& bucket,
                         MultiString& object, bool background, ProgressEventSink* progress, LogSink& log);
  bool s3UploadStringCore(MultiString& text, MultiString& charset, MultiString& contentType, MultiString& bucket,
                          MultiString& object, bool background, ProgressEventSink* progress, LogSink& log);
  bool s3DownloadFileCore(MultiString& bucket, MultiString& object, MultiString& localPath, bool background,
                          ProgressEventSink* progress, LogSink& log);
  bool s3DownloadBytesCore(const char* method, MultiString& bucket, MultiString& object, ByteBuffer& out,
                           bool background, ProgressEventSink* progress, LogSink& log);
  bool s3DownloadStringCore(MultiString& bucket, MultiString& object, MultiString& charset, MultiString& out,
                            bool background, ProgressEventSink* progress, LogSink& log);
  std::int32_t s3FileExistsCore(MultiString& bucket, MultiString& object, bool background,
                                ProgressEventSink* progress, LogSink& log);
  bool s3DownloadCore(const char* bucket, const char* object, const char* verb, bool toFile, ByteBuffer& out,
                      const char* localPath, bool background, std::int32_t& status, ProgressEventSink* progress,
                      LogSink& log);
  bool s3__uploadData(const char* localPath, const char* precomputedHash, const ByteBuffer& body,
                      const char* contentType, const char* bucket, const char* object, bool background,
                      ProgressEventSink* progress, LogSink& log);
  // ---- Cookie jars as XML, the OAuth 1.0a properties and the OAuth 2
  // service-account token (http_cookie_xml.cpp, http_oauth.cpp).
  // A jar name holding a slash, a backslash or a control byte is refused like a
  // domain without one, so no jar lies outside CookieDir.
  bool GetCookieXml(MultiString& domain, MultiString& outXml);
  bool SetCookieXml(MultiString& domain, MultiString& xml);
  void get_OAuthRealm(MultiString& out);
  void put_OAuthRealm(MultiString& in);
  void get_OAuthCallback(MultiString& out);
  void put_OAuthCallback(MultiString& in);
  void get_OAuthConsumerKey(MultiString& out);
  void put_OAuthConsumerKey(MultiString& in);
  void get_OAuthSigMethod(MultiString& out);
  void put_OAuthSigMethod(MultiString& in);
  void get_OAuthConsumerSecret(MultiString& out);
  void put_OAuthConsumerSecret(MultiString& in);
  void get_OAuthTokenSecret(MultiString& out);
  void put_OAuthTokenSecret(MultiString& in);
  void get_OAuthToken(MultiString& out);
  void put_OAuthToken(MultiString& in);
  void get_OAuthVerifier(MultiString& out);
  void put_OAuthVerifier(MultiString& in);
  // The token goes into outToken, marked secure; in background mode into
  // the task's text result.
  bool G_SvcOauthAccessToken(MultiString& iss, MultiString& scope, MultiString& sub, std::int32_t lifetime,
                             CertImpl* cert, MultiString& outToken, ProgressEventSink* progress);
  bool G_SvcOauthAccessToken2(HashtableImpl* params, std::int32_t lifetime, CertImpl* cert, MultiString& outToken,
                              ProgressEventSink* progress);
  bool svcOauthAccessTokenCore(HashtableImpl& params, std::int32_t lifetime, CertImpl& cert, MultiString& outToken,
                               bool background, ProgressEventSink* progress, LogSink& log);
  static bool taskSvcOauthAccessToken(HttpTaskState& task, ImplBase& owner, LogSink& taskLog);
  static constexpr std::int32_t kTaskSvcOauthAccessToken = 33;
  // Where the assertion goes when the table names no "aud": the process's
  // configured endpoint, kDefaultOauthTokenUrl until set (null restores it).
  static constexpr const char* kDefaultOauthTokenUrl = "https://oauth2.googleapis.com/token";
  static void setDefaultOauthTokenUrl(const char* url);
  static void defaultOauthTokenUrl(CharBuilder& out);

  // ---- OCSP, RFC 3161 timestamps and SharePoint Online sign-in
  // (ocsp_messages.cpp, timestamp_messages.cpp, sharepoint_signin.cpp).
  bool CreateOcspRequest(JsonObjectImpl& description, ByteBuffer& out);
  std::int32_t ParseOcspReply(const ByteBuffer& reply, JsonObjectImpl& out);
  bool CreateTimestampRequest(MultiString& hashAlg, MultiString& hashVal64, MultiString& policyOid, bool addNonce,
                              bool reqTsaCert, ByteBuffer& out);
  // Verifies against this object's certificate set; the token must answer
  // the last request CreateTimestampRequest built here.
  std::int32_t VerifyTimestampReply(const ByteBuffer& reply, CertImpl* tsaCert);
  // The password comes revealed from the caller's secure string, in a
  // MultiString marked secure; the extra argument is passed on and not read.
  bool SharePointOnlineAuth(MultiString& siteUrl, MultiString& user, MultiString& password, ImplBase* extra,
                            ProgressEventSink* progress);
  // The password revealed from the secure string into a text marked secure.
  bool SharePointOnlineAuth(MultiString& siteUrl, MultiString& user, SecureStringImpl& password, ImplBase* extra,
                            ProgressEventSink* progress);
  ByteBuffer lastTimestampRequest;
  // The host (and port) of the online sign-in service's realm and token
  // endpoints.
  CharBuilder SpLoginHost{"login.microsoftonline.com"};

  AwsSigner signer;
  CharBuilder S3QueryString;
  CharBuilder AwsEndpoint;
  bool S3UseHttps = true;
  // Names of the headers set through the header methods.
  NameValueList explicitHeaders;

 private:
  bool authIs(const char* word);
  void setAuth(const char* word, bool on, bool locked);
  bool quickDisconnect();
  // The inner steps of the quick requests.
  bool quickGetInner(MultiString& url, ByteBuffer& out, ProgressEventSink* progress, LogSink& log);
  bool textRequestInner(const char* logName, const char* verb, bool responseProgress, bool logUrl, MultiString& url,
                        MultiString& out, ProgressEventSink* progress, LogSink& log);
  // The last-body-text rule over a body just received.
  void keepBodyText(const ByteBuffer& body, HttpResult& result);

  // Inner steps of the posts and downloads.
  HttpResponseImpl* postXmlInner(MultiString& url, MultiString& xml, MultiString& charset, bool background,
                                 ProgressEventSink* progress, LogSink& log);
  HttpResponseImpl* postUrlEncodedInner(MultiString& url, HttpRequestImpl& request, bool background,
                                        ProgressEventSink* progress, LogSink& log);
  bool binaryXInner(const char* logName, const char* verb, bool logUrl, MultiString& url, const ByteBuffer& body,
                    MultiString& contentType, bool md5, bool gzip, MultiString& out, bool background,
                    ProgressEventSink* progress, LogSink& log);
  bool putTextInner(MultiString& url, MultiString& text, MultiString& charset, MultiString& contentType, bool md5,
                    bool gzip, MultiString& out, bool background, ProgressEventSink* progress, LogSink& log);
  bool xmlRpcInner(const char* logName, const char* verb, MultiString& url, MultiString& xml, MultiString& out,
                   bool background, ProgressEventSink* progress, LogSink& log);
  HttpResponseImpl* synchronousInner(MultiString& domain, std::int32_t port, bool tls, HttpRequestImpl& request,
                                     bool background, ProgressEventSink* progress, LogSink& log);
  HttpResponseImpl* getHeadInner(MultiString& url, ProgressEventSink* progress, LogSink& log);
  bool downloadFileInner(const char* logName, bool append, MultiString& url, MultiString& localPath,
                         ProgressEventSink* progress, LogSink& log);
  bool resumeDownloadInner(MultiString& url, MultiString& localPath, ProgressEventSink* progress, LogSink& log);
  bool downloadHashInner(MultiString& url, MultiString& hashAlg, MultiString& encoding, MultiString& out,
                         ProgressEventSink* progress, LogSink& log);
  // The body of a failed request kept as the last body text, for reading
  // the error answer.
  void keepErrorResponseText(const ByteBuffer& body, HttpResult& result);

  bool m_noContentEncoding = false;

  OwnHttpConnectionPool m_ownPool{pool};
  HttpConnectionPool* m_pool = &m_ownPool;
};
