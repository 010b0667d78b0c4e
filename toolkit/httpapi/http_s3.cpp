// S3 bucket and object requests of the HTTP object: each method composes
// one request to the endpoint (virtual-host style: bucket + "." +
// endpoint), signs it with the object's signer under version 2 or 4, sends
// it through one of the object's request paths and judges the status.
// S3's XML replies reach the caller as they came.
#include "toolkit/httpapi/http_s3.h"

#include <cstring>
#include <ctime>

#include "platform/kernel32/win_time.h"
#include "toolkit/api/string_array_impl.h"
#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/impl_base.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/core/object_array.h"
#include "toolkit/crypto/hasher.h"
#include "toolkit/crypto/md5.h"
#include "toolkit/http/base_domain.h"
#include "toolkit/http/http_options.h"
#include "toolkit/http/http_request_model.h"
#include "toolkit/http/http_result.h"
#include "toolkit/http/mime_header.h"
#include "toolkit/http/url_object.h"
#include "toolkit/httpapi/http_impl.h"
#include "toolkit/httpapi/http_response_impl.h"
#include "toolkit/io/file_data_source.h"
#include "toolkit/io/file_sys.h"
#include "toolkit/io/progress_monitor.h"
#include "toolkit/xml/xml_impl.h"

// ---- Text steps

bool s3SplitListParams(const char* bucketArg, CharBuilder& bucket, CharBuilder& params) {
  bucket.clear();
  params.clear();
  const char* text = bucketArg ? bucketArg : "";
  const char* q = std::strchr(text, '?');
  if (!q) {
    bucket.append(text);
    return false;
  }
  bucket.appendN(text, static_cast<std::uint32_t>(q - text));
  params.append(q);
  return true;
}

void s3SplitDeleteEntry(const char* entry, CharBuilder& key, CharBuilder& versionId) {
  key.clear();
  versionId.clear();
  CharBuilder text(entry ? entry : "");
  const std::int64_t semi = text.indexOf(";");
  if (semi < 0 || !text.contains("VersionId=")) {
    key.appendSb(text);
    return;
  }
  key.appendN(text.getString(), static_cast<std::uint32_t>(semi));
  CharBuilder rest(text.getString() + semi + 1), name;
  rest.splitNameValue(name, versionId, true);
}

bool s3RedirectTargetAllowed(const char* redirectUrl, const char* endpoint, CharBuilder& outHost) {
  outHost.clear();
  CharBuilder url(redirectUrl ? redirectUrl : "");
  url.trim();
  if (!url.beginsWithNoCase("http://") && !url.beginsWithNoCase("https://")) return false;
  UrlObject parsed;
  if (!parsed.loadUrl(url.getString(), nullptr) || parsed.host.getSize() == 0) return false;
  CharBuilder endpointHost(endpoint ? endpoint : "");
  endpointHost.trim();
  endpointHost.toLowerCase();
  // An endpoint may carry a port; the base domain is of its host.
  const std::int64_t colon = endpointHost.indexOf(":");
  if (colon >= 0) endpointHost.shorten(endpointHost.getSize() - static_cast<std::uint32_t>(colon));
  if (endpointHost.getSize() == 0) return false;
  CharBuilder targetBase, endpointBase;
  getBaseDomain(parsed.host.getString(), targetBase);
  getBaseDomain(endpointHost.getString(), endpointBase);
  targetBase.toLowerCase();
  endpointBase.toLowerCase();
  if (targetBase.getSize() == 0 || !targetBase.equals(endpointBase.getString())) return false;
  outHost.appendSb(parsed.host);
  outHost.toLowerCase();
  return true;
}

// ---- The header scope

const char* const S3HostHeaderScope::kNames[kSaved] = {
    "Host", "Content-Type", "Authorization", "Date", "Content-MD5", "x-amz-date", "x-amz-content-sha256"};

void S3HostHeaderScope::set(HttpOptions& options, const char* host) {
  m_options = &options;
  m_addHostHeader = options.AddHostHeader;
  for (int i = 0; i < kSaved; ++i) {
    m_values[i].clear();
    m_had[i] = options.defaultHeaders.getFieldValue(kNames[i], m_values[i]);
  }
  options.AddHostHeader = false;
  options.defaultHeaders.setField("Host", host, nullptr);
  options.defaultHeaders.removeField("Content-Type", true);
}

void S3HostHeaderScope::repin(const char* host) {
  if (m_options) m_options->defaultHeaders.setField("Host", host, nullptr);
}

S3HostHeaderScope::~S3HostHeaderScope() {
  if (!m_options) return;
  m_options->AddHostHeader = m_addHostHeader;
  for (int i = 0; i < kSaved; ++i) {
    if (m_had[i] && m_values[i].getSize())
      m_options->defaultHeaders.setField(kNames[i], m_values[i].getString(), nullptr);
    else
      m_options->defaultHeaders.removeField(kNames[i], true);
  }
  m_options = nullptr;
}

// ---- Common preparation

namespace {

HttpImpl* ownerOf(ImplBase& owner) { return dynamic_cast<HttpImpl*>(&owner); }

void appendCurrentRfc822Gmt(CharBuilder& out) {
  static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::time_t now = std::time(nullptr);
  std::tm t{};
  gmtime_r(&now, &t);
  char text[64];
  std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d +0000", kDays[t.tm_wday % 7], t.tm_mday,
                kMonths[t.tm_mon % 12], t.tm_year + 1900, t.tm_hour, t.tm_min, t.tm_sec);
  out.append(text);
}

// A signature in a log is as good as the key while it is valid: the
// scope and signed headers stay readable, the signature does not.
void logRedactedAuth(const CharBuilder& auth, LogSink& log) {
  CharBuilder shown(auth);
  std::int64_t at = shown.indexOf("Signature=");
  if (at >= 0) {
    at += 10;
  } else if (shown.beginsWith("AWS ")) {
    at = shown.indexOf(":");
    if (at >= 0) ++at;
  }
  if (at >= 0) {
    shown.shorten(shown.getSize() - static_cast<std::uint32_t>(at));
    shown.append("(redacted)");
  }
  log.logDataSb("Authorization", shown);
}

// What one S3 request needs between its steps.
struct S3Call {
  CharBuilder bucket;
  CharBuilder object;
  CharBuilder date;
  CharBuilder host;
  CharBuilder canonicalUri;
  CharBuilder canonicalQuery;
  CharBuilder payloadHash;
  CharBuilder url;
  S3HostHeaderScope scope;
};

struct S3Args {
  const char* verb = "GET";
  const char* bucket = "";
  const char* object = "";
  bool bucketOp = false;
  bool listBuckets = false;
  const ByteBuffer* body = nullptr;
  const char* givenMd5 = nullptr;
  const char* contentType = nullptr;
  const char* payloadHash = nullptr;
  bool upload = false;
  // From the first '?' on, or empty (the object list only).
  const char* listParams = nullptr;
};

const std::uint8_t* bodyBytes(const S3Args& a) {
  return a.body && a.body->getSize() ? a.body->getData() : nullptr;
}
std::uint32_t bodySize(const S3Args& a) { return a.body ? a.body->getSize() : 0; }

}  // namespace

void HttpImpl::s3VirtualHostName(const char* bucket, CharBuilder& out) {
  out.clear();
  if (bucket && *bucket) {
    out.append(bucket);
    out.append(".");
  }
  out.appendSb(AwsEndpoint);
}

namespace {

// The twelve steps shared by the cores, up to the request itself. False
// when version 4 cannot sign (nothing is then sent).
bool s3Prepare(HttpImpl& h, const S3Args& a, S3Call& c, LogSink& log) {
  c.bucket.setString(a.bucket);
  c.bucket.toLowerCase();
  const char* object = a.object ? a.object : "";
  while (*object == '/') ++object;
  c.object.setString(object);
  appendCurrentRfc822Gmt(c.date);

  const CharBuilder& sub = h.S3QueryString;
  const bool list = a.listParams && *a.listParams;
  CharBuilder resource;
  if (a.listBuckets) {
    resource.append("/");
  } else {
    resource.append3("/", c.bucket.getString(), "/");
    if (!a.bucketOp) resource.appendSb(c.object);
  }
  if (sub.getSize()) {
    resource.append("?");
    resource.appendSb(sub);
  }
  // Only a join of empty parts doubles a slash; a "//" inside the key
  // names another object and is signed as it is sent.
  if (resource.beginsWith("//")) resource.replaceFirst("//", "/", false);

  c.canonicalUri.append("/");
  if (!a.bucketOp && !a.listBuckets) c.canonicalUri.appendSb(c.object);
  if (list) {
    c.canonicalQuery.append(a.listParams + 1);
    if (sub.getSize()) {
      c.canonicalQuery.append("&");
      c.canonicalQuery.appendSb(sub);
    }
  } else {
    c.canonicalQuery.appendSb(sub);
  }

  MimeHeader& headers = h.options.defaultHeaders;
  CharBuilder auth, md5Out;
  if (h.signer.signatureVersion == 2) {
    h.signer.awsAuthHeaderV2(a.verb, headers, resource.getString(), bodyBytes(a), bodySize(a), a.givenMd5,
                             a.contentType, c.date.getString(), md5Out, auth, log);
  }
  if (a.listBuckets)
    c.host.appendSb(h.AwsEndpoint);
  else
    h.s3VirtualHostName(c.bucket.getString(), c.host);
  c.scope.set(h.options, c.host.getString());
  if (h.signer.signatureVersion != 2) {
    c.payloadHash.setString(a.payloadHash ? a.payloadHash : "");
    if (!h.signer.awsAuthHeaderV4(a.verb, c.canonicalUri.getString(), c.canonicalQuery.getString(), headers,
                                  bodyBytes(a), bodySize(a), c.payloadHash, auth, log))
      return false;
  }
  logRedactedAuth(auth, log);
  headers.setField("Authorization", auth.getString(), &log);
  headers.setField("Date", c.date.getString(), &log);
  if (a.upload && h.signer.signatureVersion == 2 && md5Out.getSize())
    headers.setField("Content-MD5", md5Out.getString(), &log);
  else
    headers.removeField("Content-MD5", true);

  c.url.append(h.S3UseHttps ? "https://" : "http://");
  if (a.listBuckets) {
    c.url.appendSb(h.AwsEndpoint);
    c.url.append("/");
  } else {
    c.url.append3(c.bucket.getString(), ".", h.AwsEndpoint.getString());
    c.url.append("/");
    if (!a.bucketOp) c.url.appendSb(c.object);
  }
  // The sub-resource is signed, so the server must see it too.
  if (list) {
    c.url.append(a.listParams);
    if (sub.getSize()) {
      c.url.append("&");
      c.url.appendSb(sub);
    }
  } else if (sub.getSize()) {
    c.url.append("?");
    c.url.appendSb(sub);
  }
  h.options.percentDoneOnDownload = !a.upload;
  return true;
}

// Signs the same request again for the "Host" of a followed 307.
bool s3Resign(HttpImpl& h, const S3Args& a, S3Call& c, const char* newHost, LogSink& log) {
  c.scope.repin(newHost);
  if (h.signer.signatureVersion == 2) return true;  // version 2 does not sign the host
  CharBuilder auth;
  if (!h.signer.awsAuthHeaderV4(a.verb, c.canonicalUri.getString(), c.canonicalQuery.getString(),
                                h.options.defaultHeaders, bodyBytes(a), bodySize(a), c.payloadHash, auth, log))
    return false;
  logRedactedAuth(auth, log);
  h.options.defaultHeaders.setField("Authorization", auth.getString(), &log);
  return true;
}

struct StrictPathScope {
  explicit StrictPathScope(HttpOptions& o) : options(o) { options.strictPathEncoding = true; }
  ~StrictPathScope() { options.strictPathEncoding = false; }
  HttpOptions& options;
};

void logLastHeader(HttpImpl& h, LogSink& log) {
  MultiString header;
  h.get_LastResponseHeader(header);
  log.logData("responseHeader", header.getUtf8());
}

bool s3DeleteObjectRun(HttpImpl& h, MultiString& bucket, MultiString& object, ProgressEventSink* progress,
                       LogSink& log) {
  LockGuard lock(static_cast<ImplBase*>(&h));
  enterMethodWithLog("S3_DeleteObject", log);
  log.logData("bucketName", bucket.getUtf8());
  log.logData("objectName", object.getUtf8());
  S3Args a;
  a.verb = "DELETE";
  a.bucket = bucket.getUtf8();
  a.object = object.getUtf8();
  S3Call c;
  bool ok = s3Prepare(h, a, c, log);
  if (ok) {
    TaskEventBridgeScope bridgeScope(h.bridge(), progress, !h.get_TaskRunning());
    ProgressMonitorPtr monitor(&h.bridge(), static_cast<std::uint32_t>(h.getHeartbeatMs()),
                               static_cast<std::uint32_t>(h.getPercentDoneScale()), 0);
    MultiString reply;
    StrictPathScope strict(h.options);
    h.httpRequestStr("DELETE", c.url.getString(), reply, monitor.get(), log);
    logLastHeader(h, log);
    log.logData("responseBody", reply.getUtf8());
    ok = h.lastResult.responseHeader.getStatusCode() == 204;
  }
  logSuccessTo(ok, log);
  log.leaveContext();
  return ok;
}

}  // namespace

// ---- Cores

bool HttpImpl::s3ListBucketsCore(MultiString& out, ProgressEventSink* progress, LogSink& log) {
  LockGuard lock(static_cast<ImplBase*>(this));
  enterMethodWithLog("S3_ListBuckets", log);
  S3Args a;
  a.listBuckets = true;
  S3Call c;
  bool ok = s3Prepare(*this, a, c, log);
  if (ok) {
    TaskEventBridgeScope bridgeScope(bridge(), progress, !get_TaskRunning());
    ProgressMonitorPtr monitor(&bridge(), static_cast<std::uint32_t>(getHeartbeatMs()),
                               static_cast<std::uint32_t>(getPercentDoneScale()), 0);
    StrictPathScope strict(options);
    ok = httpRequestStr("GET", c.url.getString(), out, monitor.get(), log);
    if (ok) log.logData("responseBody", out.getUtf8());
  }
  logSuccessTo(ok, log);
  log.leaveContext();
  return ok;
}

bool HttpImpl::s3BucketCore(const char* method, const char* verb, MultiString& bucket, ProgressEventSink* progress,
                            LogSink& log) {
  LockGuard lock(static_cast<ImplBase*>(this));
  enterMethodWithLog(method, log);
  log.logData("bucketName", bucket.getUtf8());
  S3Args a;
  a.verb = verb;
  a.bucket = bucket.getUtf8();
  a.bucketOp = true;
  S3Call c;
  bool ok = s3Prepare(*this, a, c, log);
  if (ok) {
    TaskEventBridgeScope bridgeScope(bridge(), progress, !get_TaskRunning());
    ProgressMonitorPtr monitor(&bridge(), static_cast<std::uint32_t>(getHeartbeatMs()),
                               static_cast<std::uint32_t>(getPercentDoneScale()), 0);
    MultiString reply;
    StrictPathScope strict(options);
    ok = httpRequestStr(verb, c.url.getString(), reply, monitor.get(), log);
    if (std::strcmp(verb, "DELETE") == 0) {
      logLastHeader(*this, log);
      log.logData("responseBody", reply.getUtf8());
      ok = lastResult.responseHeader.getStatusCode() == 204;
    }
  }
  logSuccessTo(ok, log);
  log.leaveContext();
  return ok;
}

bool HttpImpl::s3ListObjectsCore(MultiString& bucket, MultiString& out, ProgressEventSink* progress, LogSink& log) {
  LockGuard lock(static_cast<ImplBase*>(this));
  enterMethodWithLog("S3_ListBucketObjects", log);
  log.logData("bucketName", bucket.getUtf8());
  out.clear();
  CharBuilder name, params;
  if (s3SplitListParams(bucket.getUtf8(), name, params)) {
    log.logInfo("Using params...");
    log.logDataSb("params", params);
  }
  S3Args a;
  a.bucket = name.getString();
  a.bucketOp = true;
  a.listParams = params.getString();
  S3Call c;
  bool ok = s3Prepare(*this, a, c, log);
  if (ok) {
    TaskEventBridgeScope bridgeScope(bridge(), progress, !get_TaskRunning());
    ProgressMonitorPtr monitor(&bridge(), static_cast<std::uint32_t>(getHeartbeatMs()),
                               static_cast<std::uint32_t>(getPercentDoneScale()), 0);
    StrictPathScope strict(options);
    httpRequestStr("GET", c.url.getString(), out, monitor.get(), log);
    ok = lastResult.responseHeader.getStatusCode() == 200;
  }
  logSuccessTo(ok, log);
  log.leaveContext();
  return ok;
}

bool HttpImpl::s3DownloadCore(const char* bucket, const char* object, const char* verb, bool toFile, ByteBuffer& out,
                              const char* localPath, bool background, std::int32_t& status,
                              ProgressEventSink* progress, LogSink& log) {
  (void)background;
  status = 0;
  out.clear();
  options.percentDoneOnDownload = true;
  S3Args a;
  a.verb = verb;
  a.bucket = bucket;
  a.object = object;
  S3Call c;
  if (!s3Prepare(*this, a, c, log)) return false;
  {
    StrictPathScope strict(options);
    MultiString url;
    url.setUtf8(c.url.getString());
    if (toFile) {
      downloadInner(url, localPath, false, progress, log);
    } else {
      clearLastResponse();
      quickRequestDb(verb, url, lastResult, out, progress, log);
      if (lastResult.responseHeader.getStatusCode() >= 300) {
        log.logDataInt64("responseBodySize", out.getSize());
        if (out.getSize() && (log.verbose() || out.getSize() <= 8192)) {
          CharBuilder text;
          text.appendN(reinterpret_cast<const char*>(out.getData()), out.getSize());
          log.logDataSb("errResponseBody", text);
        }
      }
    }
  }
  status = lastResult.responseHeader.getStatusCode();
  return status == 200;
}

bool HttpImpl::s3DownloadFileCore(MultiString& bucket, MultiString& object, MultiString& localPath, bool background,
                                  ProgressEventSink* progress, LogSink& log) {
  LockGuard lock(static_cast<ImplBase*>(this));
  enterMethodWithLog("S3_DownloadFile", log);
  log.logData("bucketName", bucket.getUtf8());
  log.logData("objectName", object.getUtf8());
  log.logData("localFilePath", localPath.getUtf8());
  ByteBuffer none;
  std::int32_t status = 0;
  const bool ok = s3DownloadCore(bucket.getUtf8(), object.getUtf8(), "GET", true, none, localPath.getUtf8(),
                                 background, status, progress, log);
  logSuccessTo(ok, log);
  log.leaveContext();
  return ok;
}

bool HttpImpl::s3DownloadBytesCore(const char* method, MultiString& bucket, MultiString& object, ByteBuffer& out,
                                   bool background, ProgressEventSink* progress, LogSink& log) {
  LockGuard lock(static_cast<ImplBase*>(this));
  enterMethodWithLog(method, log);
  log.logData("bucketName", bucket.getUtf8());
  log.logData("objectName", object.getUtf8());
  std::int32_t status = 0;
  const bool ok =
      s3DownloadCore(bucket.getUtf8(), object.getUtf8(), "GET", false, out, nullptr, background, status, progress, log);
  logSuccessTo(ok, log);
  log.leaveContext();
  return ok;
}

bool HttpImpl::s3DownloadStringCore(MultiString& bucket, MultiString& object, MultiString& charset, MultiString& out,
                                    bool background, ProgressEventSink* progress, LogSink& log) {
  LockGuard lock(static_cast<ImplBase*>(this));
  enterMethodWithLog("S3_DownloadString", log);
  log.logData("bucketName", bucket.getUtf8());
  log.logData("objectName", object.getUtf8());
  log.logData("charset", charset.getUtf8());
  out.clear();
  ByteBuffer bytes;
  std::int32_t status = 0;
  bool ok = s3DownloadCore(bucket.getUtf8(), object.getUtf8(), "GET", false, bytes, nullptr, background, status,
                           progress, log);
  if (ok) {
    log.logDataInt64("numContentBytes", bytes.getSize());
    ok = decodeDownloadedText(bytes, charset.getUtf8(), out);
    if (!ok) log.logError("Character encoding conversion failed.");
  }
  logSuccessTo(ok, log);
  log.leaveContext();
  return ok;
}

std::int32_t HttpImpl::s3FileExistsCore(MultiString& bucket, MultiString& object, bool background,
                                        ProgressEventSink* progress, LogSink& log) {
  LockGuard lock(static_cast<ImplBase*>(this));
  enterMethodWithLog("S3_FileExists", log);
  log.logData("bucketName", bucket.getUtf8());
  log.logData("objectName", object.getUtf8());
  ByteBuffer scratch;
  std::int32_t status = 0;
  s3DownloadCore(bucket.getUtf8(), object.getUtf8(), "HEAD", false, scratch, nullptr, background, status, progress,
                 log);
  const std::int32_t result = status == 0 ? -1 : (status >= 200 && status <= 399 ? 1 : 0);
  logSuccessTo(result >= 0, log);
  log.leaveContext();
  return result;
}

bool HttpImpl::s3__uploadData(const char* localPath, const char* precomputedHash, const ByteBuffer& body,
                              const char* contentType, const char* bucket, const char* object, bool background,
                              ProgressEventSink* progress, LogSink& log) {
  LogContextGuard ctx(&log, "s3__uploadData");
  options.percentDoneOnDownload = false;
  const bool v2 = signer.signatureVersion == 2;
  S3Args a;
  a.verb = "PUT";
  a.bucket = bucket;
  a.object = object;
  a.upload = true;
  // The request path writes no Content-Type for an empty body, so none is
  // signed then.
  bool sized = true;
  const std::int64_t size = localPath ? FileSys::fileSize64Utf8(localPath, nullptr, sized) : body.getSize();
  a.contentType = sized && size == 0 ? nullptr : contentType;
  if (localPath) {
    // A file is signed by its precomputed digest, never read here.
    if (v2)
      a.givenMd5 = precomputedHash;
    else
      a.payloadHash = precomputedHash;
  } else {
    a.body = &body;
  }
  S3Call c;
  if (!s3Prepare(*this, a, c, log)) return false;

  const bool follow = options.FollowRedirects;
  options.FollowRedirects = false;
  MultiString url, type, reply;
  url.setUtf8(c.url.getString());
  type.setUtf8(contentType ? contentType : "");
  {
    StrictPathScope strict(options);
    binaryRequestX("PUT", url, localPath, body, type, false, false, lastResult, reply, background, progress, log);
    if (lastResult.responseHeader.getStatusCode() == 307 && lastResult.redirectUrl.getSize()) {
      CharBuilder target(lastResult.redirectUrl), newHost;
      // A signed request goes only where the endpoint's own domain sends it.
      if (s3RedirectTargetAllowed(target.getString(), AwsEndpoint.getString(), newHost)) {
        if (s3Resign(*this, a, c, newHost.getString(), log)) {
          url.setUtf8(target.getString());
          binaryRequestX("PUT", url, localPath, body, type, false, false, lastResult, reply, background, progress,
                         log);
        }
      } else {
        log.logError("The 307 redirect leads outside the S3 endpoint's domain and is not followed.");
        log.logDataInt("responseStatus", 307);
        log.logDataSb("redirectUrl", target);
      }
    }
  }
  options.FollowRedirects = follow;
  const bool ok = lastResult.responseHeader.getStatusCode() == 200;
  log.logData("responseBody", reply.getUtf8());
  return ok;
}

bool HttpImpl::s3UploadBytesCore(const char* method, const ByteBuffer& body, MultiString& contentType,
                                 MultiString& bucket, MultiString& object, bool background,
                                 ProgressEventSink* progress, LogSink& log) {
  LockGuard lock(static_cast<ImplBase*>(this));
  enterMethodWithLog(method, log);
  log.logData("bucketName", bucket.getUtf8());
  log.logData("objectName", object.getUtf8());
  log.logData("contentType", contentType.getUtf8());
  log.logDataInt64("numBytes", body.getSize());
  const bool ok = s3__uploadData(nullptr, nullptr, body, contentType.getUtf8(), bucket.getUtf8(), object.getUtf8(),
                                 background, progress, log);
  logSuccessTo(ok, log);
  log.leaveContext();
  return ok;
}

bool HttpImpl::s3UploadStringCore(MultiString& text, MultiString& charset, MultiString& contentType,
                                  MultiString& bucket, MultiString& object, bool background,
                                  ProgressEventSink* progress, LogSink& log) {
  LockGuard lock(static_cast<ImplBase*>(this));
  enterMethodWithLog("S3_UploadString", log);
  log.logData("bucketName", bucket.getUtf8());
  log.logData("objectName", object.getUtf8());
  log.logData("contentType", contentType.getUtf8());
  log.logData("charset", charset.getUtf8());
  ByteBuffer bytes;
  // On failure the conversion logs its error and leaves the context.
  if (!textToCharsetBytesNamed(charset.getUtf8(), text, bytes, false, true, log)) return false;
  log.logDataInt64("numBytesToUpload", bytes.getSize());
  const bool ok = s3__uploadData(nullptr, nullptr, bytes, contentType.getUtf8(), bucket.getUtf8(), object.getUtf8(),
                                 background, progress, log);
  logSuccessTo(ok, log);
  log.leaveContext();
  return ok;
}

bool HttpImpl::s3UploadFileCore(MultiString& localPath, MultiString& contentType, MultiString& bucket,
                                MultiString& object, bool background, ProgressEventSink* progress, LogSink& log) {
  LockGuard lock(static_cast<ImplBase*>(this));
  enterMethodWithLog("S3_UploadFile", log);
  log.logData("bucketName", bucket.getUtf8());
  log.logData("objectName", object.getUtf8());
  log.logData("contentType", contentType.getUtf8());
  log.logData("localFilePath", localPath.getUtf8());
  const DWORD start = GetTickCount();
  bool sized = false;
  const std::int64_t size = FileSys::fileSize64(localPath, &log, sized);
  bool ok = sized && size >= 0;
  CharBuilder digestText;
  const bool v2 = signer.signatureVersion == 2;
  if (ok) {
    LogContextGuard hashCtx(&log, "hashFile");
    FileDataSource source;
    ok = source.openFile(localPath, &log);
    if (ok) {
      TaskEventBridgeScope bridgeScope(bridge(), progress, !get_TaskRunning());
      ProgressMonitorPtr monitor(&bridge(), static_cast<std::uint32_t>(getHeartbeatMs()),
                                 static_cast<std::uint32_t>(getPercentDoneScale()), size);
      ByteBuffer digest;
      if (v2) {
        std::uint8_t md5[16];
        ok = Md5::digestSource(source, monitor.get(), log, md5, nullptr) && digest.append(md5, 16);
      } else {
        ok = Hasher::hashDataSource(source, HashId::kSha256, nullptr, digest, monitor.get(), log);
      }
      if (ok) ok = digest.encode(v2 ? "base64" : "hex", digestText);
      if (!v2) digestText.toLowerCase();
    }
  }
  if (ok) {
    const DWORD now = GetTickCount();
    if (now >= start && now - start > 8000) {
      // The pooled connection may have been dropped while the file was read.
      CharBuilder host;
      CharBuilder name(bucket.getUtf8());
      name.toLowerCase();
      s3VirtualHostName(name.getString(), host);
      pool.closeConnectionForDomain(host, *this, log);
    }
    log.logDataSb(v2 ? "fileMd5" : "fileSha256", digestText);
    ByteBuffer none;
    ok = s3__uploadData(localPath.getUtf8(), digestText.getString(), none, contentType.getUtf8(), bucket.getUtf8(),
                        object.getUtf8(), background, progress, log);
  }
  logSuccessTo(ok, log);
  log.leaveContext();
  return ok;
}

// ---- Public methods

bool HttpImpl::S3_ListBuckets(MultiString& out, ProgressEventSink* progress) {
  return runTaskCapable(
      *this, *this, "S3_ListBuckets", kTaskS3ListBuckets, [](HttpTaskState&) {},
      [&] { return s3ListBucketsCore(out, progress, getLog()); });
}

bool HttpImpl::S3_CreateBucket(MultiString& bucket, ProgressEventSink* progress) {
  return runTaskCapable(
      *this, *this, "S3_CreateBucket", kTaskS3CreateBucket,
      [&](HttpTaskState& t) { t.appendArgText(bucket.getUtf8()); },
      [&] { return s3BucketCore("S3_CreateBucket", "PUT", bucket, progress, getLog()); });
}

bool HttpImpl::S3_DeleteBucket(MultiString& bucket, ProgressEventSink* progress) {
  return runTaskCapable(
      *this, *this, "S3_DeleteBucket", kTaskS3DeleteBucket,
      [&](HttpTaskState& t) { t.appendArgText(bucket.getUtf8()); },
      [&] { return s3BucketCore("S3_DeleteBucket", "DELETE", bucket, progress, getLog()); });
}

bool HttpImpl::S3_ListBucketObjects(MultiString& bucket, MultiString& out, ProgressEventSink* progress) {
  return runTaskCapable(
      *this, *this, "S3_ListBucketObjects", kTaskS3ListBucketObjects,
      [&](HttpTaskState& t) { t.appendArgText(bucket.getUtf8()); },
      [&] { return s3ListObjectsCore(bucket, out, progress, getLog()); });
}

bool HttpImpl::S3_UploadFile(MultiString& localPath, MultiString& contentType, MultiString& bucket,
                             MultiString& object, ProgressEventSink* progress) {
  return runTaskCapable(
      *this, *this, "S3_UploadFile", kTaskS3UploadFile,
      [&](HttpTaskState& t) {
        t.appendArgText(localPath.getUtf8());
        t.appendArgText(contentType.getUtf8());
        t.appendArgText(bucket.getUtf8());
        t.appendArgText(object.getUtf8());
      },
      [&] { return s3UploadFileCore(localPath, contentType, bucket, object, false, progress, getLog()); });
}

bool HttpImpl::S3_UploadBytes(const ByteBuffer& body, MultiString& contentType, MultiString& bucket,
                              MultiString& object, ProgressEventSink* progress) {
  return runTaskCapable(
      *this, *this, "S3_UploadBytes", kTaskS3UploadBytes,
      [&](HttpTaskState& t) {
        t.appendArgBytes(body);
        t.appendArgText(contentType.getUtf8());
        t.appendArgText(bucket.getUtf8());
        t.appendArgText(object.getUtf8());
      },
      [&] {
        return s3UploadBytesCore("S3_UploadBytes", body, contentType, bucket, object, false, progress, getLog());
      });
}

bool HttpImpl::S3_UploadBd(const ByteBuffer& binData, MultiString& contentType, MultiString& bucket,
                           MultiString& object, ProgressEventSink* progress) {
  return s3UploadBytesCore("S3_UploadBd", binData, contentType, bucket, object, false, progress, getLog());
}

bool HttpImpl::S3_UploadString(MultiString& text, MultiString& charset, MultiString& contentType,
                               MultiString& bucket, MultiString& object, ProgressEventSink* progress) {
  return runTaskCapable(
      *this, *this, "S3_UploadString", kTaskS3UploadString,
      [&](HttpTaskState& t) {
        t.appendArgText(text.getUtf8());
        t.appendArgText(charset.getUtf8());
        t.appendArgText(contentType.getUtf8());
        t.appendArgText(bucket.getUtf8());
        t.appendArgText(object.getUtf8());
      },
      [&] { return s3UploadStringCore(text, charset, contentType, bucket, object, false, progress, getLog()); });
}

bool HttpImpl::S3_DownloadFile(MultiString& bucket, MultiString& object, MultiString& localPath,
                               ProgressEventSink* progress) {
  return runTaskCapable(
      *this, *this, "S3_DownloadFile", kTaskS3DownloadFile,
      [&](HttpTaskState& t) {
        t.appendArgText(bucket.getUtf8());
        t.appendArgText(object.getUtf8());
        t.appendArgText(localPath.getUtf8());
      },
      [&] { return s3DownloadFileCore(bucket, object, localPath, false, progress, getLog()); });
}

bool HttpImpl::S3_DownloadBytes(MultiString& bucket, MultiString& object, ByteBuffer& out,
                                ProgressEventSink* progress) {
  return runTaskCapable(
      *this, *this, "S3_DownloadBytes", kTaskS3DownloadBytes,
      [&](HttpTaskState& t) {
        t.appendArgText(bucket.getUtf8());
        t.appendArgText(object.getUtf8());
      },
      [&] { return s3DownloadBytesCore("S3_DownloadBytes", bucket, object, out, false, progress, getLog()); });
}

bool HttpImpl::S3_DownloadBd(MultiString& bucket, MultiString& object, ByteBuffer& binData,
                             ProgressEventSink* progress) {
  return s3DownloadBytesCore("S3_DownloadBd", bucket, object, binData, false, progress, getLog());
}

bool HttpImpl::S3_DownloadString(MultiString& bucket, MultiString& object, MultiString& charset, MultiString& out,
                                 ProgressEventSink* progress) {
  return runTaskCapable(
      *this, *this, "S3_DownloadString", kTaskS3DownloadString,
      [&](HttpTaskState& t) {
        t.appendArgText(bucket.getUtf8());
        t.appendArgText(object.getUtf8());
        t.appendArgText(charset.getUtf8());
      },
      [&] { return s3DownloadStringCore(bucket, object, charset, out, false, progress, getLog()); });
}

std::int32_t HttpImpl::S3_FileExists(MultiString& bucket, MultiString& object, ProgressEventSink* progress) {
  LockGuard lock(static_cast<ImplBase*>(this));
  if (get_TaskRunning()) {
    enterMethod("S3_FileExists");
    checkNotBusy(getLog());
    return -1;
  }
  if (!get_BackgroundMode()) return s3FileExistsCore(bucket, object, false, progress, getLog());
  enterMethod("S3_FileExists");
  beginTask(kTaskS3FileExists);
  appendArgText(bucket.getUtf8());
  appendArgText(object.getUtf8());
  const bool started = startTaskThread(*this, getLog());
  getLog().leaveContext();
  return started ? 2 : -1;
}

bool HttpImpl::S3_DeleteObject(MultiString& bucket, MultiString& object, ProgressEventSink* progress) {
  return runTaskCapable(
      *this, *this, "S3_DeleteObject", kTaskS3DeleteObject,
      [&](HttpTaskState& t) {
        t.appendArgText(bucket.getUtf8());
        t.appendArgText(object.getUtf8());
      },
      [&] { return s3DeleteObjectRun(*this, bucket, object, progress, getLog()); });
}

HttpResponseImpl* HttpImpl::S3_DeleteMultipleObjects(MultiString& bucket, StringArrayImpl& objects,
                                                     ProgressEventSink* progress) {
  CharBuilderArray names;
  objects.copyStrings(names);
  HttpResponseImpl* response = S3_DeleteMultipleObjects(bucket, names, progress);
  names.deleteAllStrings();
  return response;
}

HttpResponseImpl* HttpImpl::S3_DeleteMultipleObjects(MultiString& bucket, const CharBuilderArray& objects,
                                                     ProgressEventSink* progress) {
  LockGuard lock(static_cast<ImplBase*>(this));
  enterMethod("S3_DeleteMultipleObjects");
  LogSink& log = getLog();
  log.logData("bucketName", bucket.getUtf8());
  CharBuilder name(bucket.getUtf8());
  name.toLowerCase();

  XmlImpl* xml = XmlImpl::create();
  if (!xml) {
    logSuccess(false);
    log.leaveContext();
    return nullptr;
  }
  xml->setTag("Delete");
  xml->newChild2("Quiet", "true");
  for (std::int32_t i = 0; i < objects.size(); ++i) {
    CharBuilder* entry = objects.sbAt(i);
    if (!entry) continue;
    CharBuilder key, versionId;
    s3SplitDeleteEntry(entry->getString(), key, versionId);
    XmlImpl* child = xml->newChild("Object", "", &log);
    if (!child) continue;
    child->newChild2("Key", key.getString());
    if (versionId.getSize()) child->newChild2("VersionId", versionId.getString());
    child->decRef();
  }
  MultiString doc;
  xml->GetXml(doc);
  xml->decRef();
  log.logData("xmlBody", doc.getUtf8());
  ByteBuffer body;
  body.append(doc.getUtf8(), doc.getUtf8Size());

  CharBuilder date, resource("/"), auth, md5Out, host;
  appendCurrentRfc822Gmt(date);
  resource.append3(name.getString(), "/?delete", "");
  MimeHeader& headers = options.defaultHeaders;
  if (signer.signatureVersion == 2)
    signer.awsAuthHeaderV2("POST", headers, resource.getString(), body.getData(), body.getSize(), nullptr,
                           "application/xml", date.getString(), md5Out, auth, log);
  s3VirtualHostName(name.getString(), host);
  S3HostHeaderScope scope;
  scope.set(options, host.getString());
  if (signer.signatureVersion == 2) {
    headers.setField("Content-MD5", md5Out.getString(), &log);
  } else {
    std::uint8_t md5[16];
    Md5::digestBytes(body.getData(), body.getSize(), md5);
    CharBuilder md5Text;
    ByteBuffer::encodeBytes("base64", md5, 16, md5Text);
    headers.setField("Content-MD5", md5Text.getString(), &log);
    CharBuilder payloadHash;
    if (!signer.awsAuthHeaderV4("POST", "/", "delete=", headers, body.getData(), body.getSize(), payloadHash, auth,
                                log)) {
      logSuccess(false);
      log.leaveContext();
      return nullptr;
    }
  }
  logRedactedAuth(auth, log);
  headers.setField("Authorization", auth.getString(), &log);
  headers.setField("Date", date.getString(), &log);
  headers.setField("Content-Type", "application/xml", &log);

  MultiString url;
  url.setUtf8(S3UseHttps ? "https://" : "http://");
  url.appendUtf8(name.getString());
  url.appendUtf8(".");
  url.appendUtf8(AwsEndpoint.getString());
  url.appendUtf8("/");
  substituteUrlVars(url);
  UrlObject parsed;
  HttpResponseImpl* response = nullptr;
  if (parsed.loadUrl(url.getUtf8(), &log)) {
    HttpRequestModel request;
    request.setVerb("POST");
    request.setBody(body);
    request.setPath("/?delete");
    finalizeRequestHeader(request, parsed.host, parsed.port, log);
    options.percentDoneOnDownload = body.getSize() <= 8192;
    StrictPathScope strict(options);
    response = fullRequestResponse(parsed, request, false, progress, log);
  }
  logLastHeader(*this, log);
  logSuccess(response != nullptr);
  log.leaveContext();
  return response;
}

void HttpImpl::get_SessionLogFilename(MultiString& out) {
  LockGuard lock(static_cast<ImplBase*>(this));
  out.copyFrom(pool.sessionLogFilename);
}

void HttpImpl::put_SessionLogFilename(MultiString& in) {
  LockGuard lock(static_cast<ImplBase*>(this));
  pool.sessionLogFilename.copyFrom(in);
}

// ---- Background bodies

bool HttpImpl::taskS3ListBuckets(HttpTaskState& task, ImplBase& owner, LogSink& taskLog) {
  HttpImpl* h = ownerOf(owner);
  if (!h) return false;
  MultiString out;
  const bool ok = h->s3ListBucketsCore(out, nullptr, taskLog);
  task.setResultTextFrom(out);
  return ok;
}

bool HttpImpl::taskS3CreateBucket(HttpTaskState& task, ImplBase& owner, LogSink& taskLog) {
  HttpImpl* h = ownerOf(owner);
  MultiString bucket;
  if (!h || !task.argText(0, bucket)) return false;
  return h->s3BucketCore("S3_CreateBucket", "PUT", bucket, nullptr, taskLog);
}

bool HttpImpl::taskS3DeleteBucket(HttpTaskState& task, ImplBase& owner, LogSink& taskLog) {
  HttpImpl* h = ownerOf(owner);
  MultiString bucket;
  if (!h || !task.argText(0, bucket)) return false;
  return h->s3BucketCore("S3_DeleteBucket", "DELETE", bucket, nullptr, taskLog);
}

bool HttpImpl::taskS3ListBucketObjects(HttpTaskState& task, ImplBase& owner, LogSink& taskLog) {
  HttpImpl* h = ownerOf(owner);
  MultiString bucket, out;
  if (!h || !task.argText(0, bucket)) return false;
  const bool ok = h->s3ListObjectsCore(bucket, out, nullptr, taskLog);
  task.setResultTextFrom(out);
  return ok;
}

bool HttpImpl::taskS3UploadFile(HttpTaskState& task, ImplBase& owner, LogSink& taskLog) {
  HttpImpl* h = ownerOf(owner);
  MultiString path, type, bucket, object;
  if (!h || !task.argText(0, path) || !task.argText(1, type) || !task.argText(2, bucket) ||
      !task.argText(3, object))
    return false;
  return h->s3UploadFileCore(path, type, bucket, object, true, nullptr, taskLog);
}

bool HttpImpl::taskS3UploadBytes(HttpTaskState& task, ImplBase& owner, LogSink& taskLog) {
  HttpImpl* h = ownerOf(owner);
  ByteBuffer body;
  MultiString type, bucket, object;
  if (!h || !task.argBytes(0, body) || !task.argText(1, type) || !task.argText(2, bucket) ||
      !task.argText(3, object))
    return false;
  return h->s3UploadBytesCore("S3_UploadBytes", body, type, bucket, object, true, nullptr, taskLog);
}

bool HttpImpl::taskS3UploadString(HttpTaskState& task, ImplBase& owner, LogSink& taskLog) {
  HttpImpl* h = ownerOf(owner);
  MultiString text, charset, type, bucket, object;
  if (!h || !task.argText(0, text) || !task.argText(1, charset) || !task.argText(2, type) ||
      !task.argText(3, bucket) || !task.argText(4, object))
    return false;
  return h->s3UploadStringCore(text, charset, type, bucket, object, true, nullptr, taskLog);
}

bool HttpImpl::taskS3DownloadFile(HttpTaskState& task, ImplBase& owner, LogSink& taskLog) {
  HttpImpl* h = ownerOf(owner);
  MultiString bucket, object, path;
  if (!h || !task.argText(0, bucket) || !task.argText(1, object) || !task.argText(2, path)) return false;
  return h->s3DownloadFileCore(bucket, object, path, true, nullptr, taskLog);
}

bool HttpImpl::taskS3DownloadBytes(HttpTaskState& task, ImplBase& owner, LogSink& taskLog) {
  HttpImpl* h = ownerOf(owner);
  MultiString bucket, object;
  if (!h || !task.argText(0, bucket) || !task.argText(1, object)) return false;
  ByteBuffer out;
  const bool ok = h->s3DownloadBytesCore("S3_DownloadBytes", bucket, object, out, true, nullptr, taskLog);
  task.setResultBytes(out);
  return ok;
}

bool HttpImpl::taskS3DownloadString(HttpTaskState& task, ImplBase& owner, LogSink& taskLog) {
  HttpImpl* h = ownerOf(owner);
  MultiString bucket, object, charset, out;
  if (!h || !task.argText(0, bucket) || !task.argText(1, object) || !task.argText(2, charset)) return false;
  const bool ok = h->s3DownloadStringCore(bucket, object, charset, out, true, nullptr, taskLog);
  task.setResultTextFrom(out);
  return ok;
}

bool HttpImpl::taskS3FileExists(HttpTaskState& task, ImplBase& owner, LogSink& taskLog) {
  HttpImpl* h = ownerOf(owner);
  MultiString bucket, object;
  if (!h || !task.argText(0, bucket) || !task.argText(1, object)) return false;
  const std::int32_t result = h->s3FileExistsCore(bucket, object, true, nullptr, taskLog);
  task.setResultInt(result);
  return result >= 0;
}

bool HttpImpl::taskS3DeleteObject(HttpTaskState& task, ImplBase& owner, LogSink& taskLog) {
  HttpImpl* h = ownerOf(owner);
  MultiString bucket, object;
  if (!h || !task.argText(0, bucket) || !task.argText(1, object)) return false;
  return s3DeleteObjectRun(*h, bucket, object, nullptr, taskLog);
}
