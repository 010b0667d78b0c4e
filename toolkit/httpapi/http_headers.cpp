// The HTTP object's default request headers, URL variables, last-response
// view, the small URL and HTML utilities, the server-certificate fetch and
// the remaining simple properties.
#include <cstdio>
#include <memory>

#include "toolkit/certstore/cert_impl.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/encoding_id.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/http/url_object.h"
#include "toolkit/httpapi/http_impl.h"
#include "toolkit/httpapi/http_request_impl.h"
#include "toolkit/io/progress_monitor.h"
#include "toolkit/net/socket_params.h"
#include "toolkit/net/socket2.h"
#include "toolkit/xml/html_text.h"

namespace {

// Logged by setHeaderStep when it refuses a header; the text names neither the field nor its
// value.
constexpr const char* kCrLfRefused = "Header field name or value contains CR or LF.";

// Null, the empty string and a run of spaces, tabs, CR or LF all count as blank; a single other
// character, as in " x ", makes the value count. setHeaderStep uses this to choose between storing
// a header and removing it.
bool isBlankValue(const char* value) {
  if (!value) return true;
  for (; *value; ++value)
    if (*value != ' ' && *value != '\t' && *value != '\r' && *value != '\n') return false;
  return true;
}

// HTTP field names ignore case, so "content-type" and "Content-Type" must reach the same special
// cases in the steps below. The whole name has to match, not a prefix.
bool nameIs(const char* name, const char* wanted) { return CharBuilder(name).equalsNoCase(wanted); }

}  // namespace

// ---- Default request headers

bool HttpImpl::setHeaderStep(const char* name, const char* value, LogSink& log) {
  // A null or empty name is turned down without a log entry, while a null value is carried on as
  // an empty one and so takes the blank branch below.
  if (!name || !*name) return false;
  if (!value) value = "";
  // This test comes before the first change to the options, so a refused header leaves the stored
  // fields, the flags and explicitHeaders as they were.
  if (hasCrOrLf(name) || hasCrOrLf(value)) {
    log.logError(kCrLfRefused);
    return false;
  }
  // A caller's Host field and AddHostHeader exclude each other: setting the field turns the flag
  // off, removeHeaderStep turns it on again, and put_AddHostHeader(true) drops the field.
  if (nameIs(name, "Host")) options.AddHostHeader = false;
  const bool blank = isBlankValue(value);
  // A blank value normally means removal: setting "Accept" to "" drops the field. With the word
  // AllowEmptyHeaders in the options text, in whatever case, the field is stored with its blank
  // value instead.
  if (blank) {
    MultiString optionText;
    getOptions(optionText);
    if (CharBuilder(optionText.getUtf8()).containsNoCase("AllowEmptyHeaders"))
      options.defaultHeaders.setFieldEx(name, value, false, true, nullptr);
    else
      options.defaultHeaders.removeField(name, true);
  } else {
    options.defaultHeaders.setFieldEx(name, value, false, false, nullptr);
  }
  // The flag follows the value and not the branch taken: a blank Content-Type leaves it false even
  // when AllowEmptyHeaders kept the field.
  if (nameIs(name, "Content-Type")) options.contentTypeHeaderSet = !blank;
  // Records what came in through this step, so that ClearHeaders can undo it and leave other
  // default headers in place. Without the entry, a header set here would outlast ClearHeaders.
  explicitHeaders.add(name, value, false);
  return true;
}

void HttpImpl::removeHeaderStep(const char* name) {
  if (!name) return;
  // The stored field goes first, then the flag tied to its name is put right. Removing
  // Content-Encoding is remembered in m_noContentEncoding even when no such field was stored.
  options.defaultHeaders.removeField(name, true);
  if (nameIs(name, "Host"))
    options.AddHostHeader = true;
  else if (nameIs(name, "Content-Type"))
    options.contentTypeHeaderSet = false;
  else if (nameIs(name, "Content-Encoding"))
    m_noContentEncoding = true;
  // The record has to go as well, or a later ClearHeaders would still act on the name, for example
  // turning AddHostHeader back on after the caller had switched it off.
  explicitHeaders.removeByName(name, true);
}

void HttpImpl::SetRequestHeader(MultiString& name, MultiString& value) {
  LockGuard lock(static_cast<ImplBase*>(this));
  LogContextGuard ctx(*this, "SetRequestHeader");
  // The step's result is dropped because this method returns nothing; a refusal for CR or LF shows
  // only in the log.
  setHeaderStep(name.getUtf8(), value.getUtf8(), getLog());
}

bool HttpImpl::GetRequestHeader(MultiString& name, MultiString& out) {
  LockGuard lock(static_cast<ImplBase*>(this));
  LogContextGuard ctx(*this, "GetRequestHeader");
  // Cleared before the lookup, so a header that is not set gives an empty out with the false
  // return, not text from an earlier call.
  out.clear();
  CharBuilder value;
  if (!options.defaultHeaders.getFieldValue(name.getUtf8(), value)) return false;
  out.setUtf8Sb(value);
  return true;
}

bool HttpImpl::HasRequestHeader(MultiString& name) {
  LockGuard lock(static_cast<ImplBase*>(this));
  LogContextGuard ctx(*this, "HasRequestHeader");
  return options.defaultHeaders.hasField(name.getUtf8());
}

void HttpImpl::RemoveRequestHeader(MultiString& name) {
  LockGuard lock(static_cast<ImplBase*>(this));
  LogContextGuard ctx(*this, "RemoveRequestHeader");
  removeHeaderStep(name.getUtf8());
}

void HttpImpl::ClearHeaders() {
  LockGuard lock(static_cast<ImplBase*>(this));
  LogContextGuard ctx(*this, "ClearHeaders");
  // Takes each recorded name out of defaultHeaders. The loop does not shorten explicitHeaders
  // itself, so the index stays right; the list is emptied in one go afterwards.
  for (std::int32_t i = 0; i < explicitHeaders.size(); ++i) {
    CharBuilder name, value;
    explicitHeaders.getNth(i, name, value);
    options.defaultHeaders.removeField(name.getString(), true);
    // The same flag resets as in removeHeaderStep: without them a cleared Host would leave
    // AddHostHeader off, and a cleared Content-Type would still count as set.
    if (name.equalsNoCase("Host"))
      options.AddHostHeader = true;
    else if (name.equalsNoCase("Content-Type"))
      options.contentTypeHeaderSet = false;
  }
  explicitHeaders.clear();
}

void HttpImpl::getDefaultHeader(const char* name, MultiString& out) {
  LockGuard lock(static_cast<ImplBase*>(this));
  CharBuilder value;
  // The lookup result is not passed on, so the callers, such as get_Referer, cannot tell a missing
  // header from an empty one.
  options.defaultHeaders.getFieldValue(name, value);
  out.setUtf8Sb(value);
}

bool HttpImpl::get_AddHostHeader() {
  LockGuard lock(static_cast<ImplBase*>(this));
  return options.AddHostHeader;
}

void HttpImpl::put_AddHostHeader(bool on) {
  LockGuard lock(static_cast<ImplBase*>(this));
  options.AddHostHeader = on;
  // Switching on drops a Host field stored earlier, which would otherwise stand beside the
  // automatic one. Switching off leaves the stored headers alone.
  if (on) options.defaultHeaders.removeField("Host", true);
}

bool HttpImpl::get_AllowGzip() {
  LockGuard lock(static_cast<ImplBase*>(this));
  return options.AllowGzip;
}

void HttpImpl::put_AllowGzip(bool on) {
  LockGuard lock(static_cast<ImplBase*>(this));
  options.AllowGzip = on;
}

bool HttpImpl::get_AllowHeaderFolding() {
  LockGuard lock(static_cast<ImplBase*>(this));
  return options.allowHeaderFolding;
}

void HttpImpl::put_AllowHeaderFolding(bool on) {
  LockGuard lock(static_cast<ImplBase*>(this));
  options.allowHeaderFolding = on;
}

void HttpImpl::put_RedirectVerb(MultiString& in) {
  LockGuard lock(static_cast<ImplBase*>(this));
  options.redirectVerb.setString(in.getUtf8());
}

void HttpImpl::get_RequiredContentType(MultiString& out) {
  LockGuard lock(static_cast<ImplBase*>(this));
  out.setUtf8Sb(options.RequiredContentType);
}

void HttpImpl::put_RequiredContentType(MultiString& in) {
  LockGuard lock(static_cast<ImplBase*>(this));
  CharBuilder ct(in.getUtf8());
  // Keeps the bare media type and cuts its parameters. For "text/html; charset=utf-8" the size is
  // 24 and the semicolon is at 9, so 15 characters come off the end and "text/html" is left.
  // Trimming comes last, to catch a space before the semicolon too.
  const std::int64_t semi = ct.indexOf(";");
  if (semi >= 0) ct.shorten(ct.getSize() - static_cast<std::uint32_t>(semi));
  ct.trim();
  options.RequiredContentType.setSb(ct);
}

void HttpImpl::get_CookieDir(MultiString& out) {
  LockGuard lock(static_cast<ImplBase*>(this));
  out.setUtf8Sb(options.CookieDir);
}

void HttpImpl::put_CookieDir(MultiString& in) {
  LockGuard lock(static_cast<ImplBase*>(this));
  options.CookieDir.setString(in.getUtf8());
}

void HttpImpl::get_AwsAccessKey(MultiString& out) {
  LockGuard lock(static_cast<ImplBase*>(this));
  out.setUtf8Sb(signer.accessKey);
}

void HttpImpl::put_AwsAccessKey(MultiString& in) {
  LockGuard lock(static_cast<ImplBase*>(this));
  signer.accessKey.setString(in.getUtf8());
}

void HttpImpl::get_AwsSecretKey(MultiString& out) {
  LockGuard lock(static_cast<ImplBase*>(this));
  // The mark goes on before the key is copied in, so the key is at no point held in an unmarked
  // string.
  out.setSecure(true);
  out.setUtf8Sb(signer.secretKey);
}

void HttpImpl::put_AwsSecretKey(MultiString& in) {
  LockGuard lock(static_cast<ImplBase*>(this));
  signer.setSecretKey(in.getUtf8());
}

void HttpImpl::get_AwsRegion(MultiString& out) {
  LockGuard lock(static_cast<ImplBase*>(this));
  out.setUtf8Sb(signer.region);
}

void HttpImpl::put_AwsRegion(MultiString& in) {
  LockGuard lock(static_cast<ImplBase*>(this));
  signer.region.setString(in.getUtf8());
}

std::int32_t HttpImpl::get_AwsSignatureVersion() {
  LockGuard lock(static_cast<ImplBase*>(this));
  return signer.signatureVersion;
}

void HttpImpl::put_AwsSignatureVersion(std::int32_t v) {
  LockGuard lock(static_cast<ImplBase*>(this));
  signer.setSignatureVersion(v);
}

void HttpImpl::get_AwsEndpoint(MultiString& out) {
  LockGuard lock(static_cast<ImplBase*>(this));
  out.setUtf8Sb(AwsEndpoint);
}

void HttpImpl::put_AwsEndpoint(MultiString& in) {
  LockGuard lock(static_cast<ImplBase*>(this));
  AwsEndpoint.setString(in.getUtf8());
}

void HttpImpl::get_S3QueryString(MultiString& out) {
  LockGuard lock(static_cast<ImplBase*>(this));
  out.setUtf8Sb(S3QueryString);
}

void HttpImpl::put_S3QueryString(MultiString& in) {
  LockGuard lock(static_cast<ImplBase*>(this));
  // Leading question marks are dropped, so "?a=1" and "a=1" are stored alike. The loop ends at the
  // terminating zero at the latest, and a text of nothing but "?" is stored as empty.
  const char* text = in.getUtf8();
  while (*text == '?') ++text;
  S3QueryString.setString(text);
}

// ---- URL variables

bool HttpImpl::SetUrlVar(MultiString& name, MultiString& value) {
  LockGuard lock(static_cast<ImplBase*>(this));
  LogContextGuard ctx(*this, "SetUrlVar");
  return urlVars.putString(name.getUtf8(), value.getUtf8());
}

void HttpImpl::ClearUrlVars() {
  LockGuard lock(static_cast<ImplBase*>(this));
  LogContextGuard ctx(*this, "ClearUrlVars");
  urlVars.clear();
}

void HttpImpl::substituteUrlVars(MultiString& url) {
  LockGuard lock(static_cast<ImplBase*>(this));
  url.substituteVars(urlVars, kEncUrl);
}

// ---- Utilities

bool HttpImpl::GetUrlPath(MultiString& url, MultiString& out) {
  LockGuard lock(static_cast<ImplBase*>(this));
  LogContextGuard ctx(*this, "GetUrlPath");
  getLog().logData("url", url.getUtf8());
  out.clear();
  // A trimmed copy is taken apart, so the caller's url keeps its own text.
  CharBuilder text(url.getUtf8());
  text.trim();
  CharBuilder host, login, password, path, query, fragment;
  std::int32_t port = 80;
  bool ipv6 = false;
  if (!crackUrl(text.getString(), host, port, login, password, path, query, fragment, ipv6, nullptr)) return false;
  path.trim();
  // A URL that ends after the host has an empty path, which is returned as "/", the form an HTTP
  // request line needs.
  if (path.getSize() == 0) path.setString("/");
  out.setUtf8Sb(path);
  return true;
}

bool HttpImpl::ExtractMetaRefreshUrl(MultiString& html, MultiString& out) {
  LockGuard lock(static_cast<ImplBase*>(this));
  LogContextGuard ctx(*this, "ExtractMetaRefreshUrl");
  out.clear();
  CharBuilder url;
  const bool found = htmlGetMetaRefreshUrlSb(CharBuilder(html.getUtf8()), url);
  // Only a hit writes to out; otherwise it stays empty from the clear above and the method is
  // marked as failed.
  if (found) {
    getLog().logDataSb("url", url);
    out.setUtf8Sb(url);
  }
  logSuccess(found);
  setLastMethodSuccess(found);
  return found;
}

CertImpl* HttpImpl::GetServerSslCert(MultiString& domain, std::int32_t port, ProgressEventSink* progress) {
  LockGuard lock(static_cast<ImplBase*>(this));
  LogContextGuard ctx(*this, "GetServerSslCert");
  LogSink& log = getLog();
  options.percentDoneOnDownload = true;
  log.logData("domain", domain.getUtf8());
  log.logDataInt("port", port);

  // The scope is opened before the monitor that uses the same bridge, and socketParams comes after
  // the monitor it points to. Destruction runs in reverse, so each outlives its user; keep this
  // order.
  TaskEventBridgeScope bridgeScope(bridge(), progress, false);
  ProgressMonitorPtr monitor(&bridge(), static_cast<std::uint32_t>(getHeartbeatMs()),
                             static_cast<std::uint32_t>(getPercentDoneScale()), 0);
  SocketParams socketParams(monitor.get());
  // A zero or negative setting becomes 0. Cast directly, a negative one would turn into a huge
  // unsigned timeout.
  const std::uint32_t timeoutMs = options.ReadTimeoutMs > 0 ? static_cast<std::uint32_t>(options.ReadTimeoutMs) : 0;

  Socket2* socket = Socket2::create();
  if (!socket) {
    logSuccess(false);
    setLastMethodSuccess(false);
    return nullptr;
  }
  // Pairs with the decRef near the end. No return lies between the two, and a new early exit would
  // have to drop this reference itself.
  socket->incRef();
  CharBuilder host(domain.getUtf8());
  host.trim();
  // The object's own settings: its proxies, and the server's certificate
  // verified as every request of the object verifies it.
  const bool connected = port > 0 && socket->socket2Connect(host, static_cast<std::uint32_t>(port), true, *this,
                                                           timeoutMs, socketParams, &log);
  // Copied after success and failure alike, so the reason of an earlier connect does not linger.
  // With a port of 0 or below no connect is tried and the value is the one socketParams started
  // with.
  connectFailReason = socketParams.connectFailReason;

  CertImpl* result = nullptr;
  if (connected) {
    Certificate* cert = socket->getRemoteServerCerts(getSysCerts(), &log);
    if (!cert) {
      log.logError("No SSL certificate.");
    } else if ((result = CertImpl::create()) != nullptr) {
      // An object that could not take the certificate is released and the pointer reset, so the
      // caller gets either a filled object or null.
      if (result->adoptCertificate(cert, log)) {
        result->setSysCerts(getSysCerts());
      } else {
        ImplBase::releaseChecked(result);
        result = nullptr;
      }
    }
    // The wait for the close is at most 100 ms: a timeout of 30000 gives 100, one of 50 gives 50,
    // and 0 gives 100.
    const std::uint32_t closeWait = timeoutMs && timeoutMs < 100 ? timeoutMs : 100;
    // The certificate is already in hand, so messages from closing the socket are kept out of the
    // method's log.
    NullLog quiet;
    socket->close(false, true, closeWait, &quiet, nullptr, false);
  }
  socket->decRef();
  // Success means that a certificate object is returned; a completed connect alone does not count.
  logSuccess(result != nullptr);
  setLastMethodSuccess(result != nullptr);
  return result;
}

// ---- The last response

std::int32_t HttpImpl::get_LastStatus() {
  LockGuard lock(static_cast<ImplBase*>(this));
  return lastResult.responseHeader.getStatusCode();
}

void HttpImpl::get_LastStatusText(MultiString& out) {
  LockGuard lock(static_cast<ImplBase*>(this));
  CharBuilder text;
  lastResult.responseHeader.getStatusText(text);
  text.trim();
  out.setUtf8Sb(text);
}

void HttpImpl::get_LastResponseHeader(MultiString& out) {
  LockGuard lock(static_cast<ImplBase*>(this));
  CharBuilder text;
  // The header text is built with a discarding log, so reading this property adds nothing to the
  // object's log.
  NullLog quiet;
  lastResult.responseHeader.getHeaderTextUtf8(text, quiet);
  out.setUtf8Sb(text);
}

bool HttpImpl::get_LastContentType(MultiString& out) {
  LockGuard lock(static_cast<ImplBase*>(this));
  CharBuilder value;
  const bool found = lastResult.responseHeader.getFieldValue("content-type", value);
  // Written in both cases; the return value tells whether the response had the field.
  out.setUtf8Sb(value);
  return found;
}

void HttpImpl::get_LastModifiedDate(MultiString& out) {
  LockGuard lock(static_cast<ImplBase*>(this));
  out.clear();
  CharBuilder value;
  if (!lastResult.responseHeader.getFieldValue("Last-Modified", value)) return;
  // The %31s conversions below store up to 31 characters and a terminating zero, which just fills
  // these arrays. Sizes and widths must change together.
  char weekday[32], monthWord[32];
  int day = 0, year = 0;
  // Expects weekday, day, month name and year in that order; the time of day is not read. If one
  // of the four is missing, out stays empty.
  if (std::sscanf(value.getString(), "%31s %d %31s %d", weekday, &day, monthWord, &year) != 4) return;
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  for (int m = 0; m < 12; ++m) {
    // An unknown month name matches no entry, so the loop runs out and out stays empty.
    if (!CharBuilder(monthWord).equalsNoCase(kMonths[m])) continue;
    char text[64];
    // The index is zero-based, so "Oct" at 9 prints as 10. Month and day are padded to two digits,
    // 7 becoming 07, which gives year-month-day text.
    std::snprintf(text, sizeof text, "%d-%02d-%02d", year, m + 1, day);
    out.setUtf8(text);
    return;
  }
}
