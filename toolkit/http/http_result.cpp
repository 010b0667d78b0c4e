#include "toolkit/http/http_result.h"

#include <cstring>

#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/http/http_cookie.h"
#include "toolkit/http/url_object.h"

namespace {

constexpr std::int64_t kMaxContentLength = 0x7FFFFFFFFFFFFFFFll;

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// ASCII case-insensitive search; null when absent.
const char* findNoCaseAscii(const char* text, const char* pattern) {
  const std::size_t n = std::strlen(pattern);
  for (const char* p = text; *p; ++p) {
    std::size_t i = 0;
    for (; i < n; ++i) {
      char a = p[i], b = pattern[i];
      if (!a) return nullptr;
      if (a >= 'A' && a <= 'Z') a = char(a + 32);
      if (b >= 'A' && b <= 'Z') b = char(b + 32);
      if (a != b) break;
    }
    if (i == n) return p;
  }
  return nullptr;
}

// A field value that is a plain decimal number (blanks around it allowed)
// up to the end of its line; false for anything else, a sign, a second
// number or a value past 63 bits among them.
bool parseContentLength(const char* s, std::int64_t& out) {
  while (isBlank(*s)) ++s;
  if (*s < '0' || *s > '9') return false;
  std::int64_t v = 0;
  for (; *s >= '0' && *s <= '9'; ++s) {
    const int digit = *s - '0';
    if (v > (kMaxContentLength - digit) / 10) return false;
    v = v * 10 + digit;
  }
  while (isBlank(*s)) ++s;
  if (*s && *s != '\r' && *s != '\n') return false;
  out = v;
  return true;
}

}  // namespace

// ---- HttpResponseHeader -----------------------------------------------------

HttpResponseHeader::HttpResponseHeader() { mimeHeader.m_options.m_httpHeader = true; }

HttpResponseHeader::HttpResponseHeader(const HttpResponseHeader& other) : CriticalSection() {
  LockGuard lock(this);
  mimeHeader.m_options.m_httpHeader = true;
  copyFrom(other);
}

HttpResponseHeader::~HttpResponseHeader() {
  enter();
  leave();
}

void HttpResponseHeader::reset() {
  LockGuard lock(this);
  mimeHeader.clear();
  statusText.clear();
  statusLine.clear();
  statusCode = 0;
  contentLength = 0;
  hasContentLength = false;
}

bool HttpResponseHeader::readContentLength(const char* text, LogSink& log) {
  bool found = false;
  std::int64_t first = 0;
  // A line that ends in LF alone counts as one that ends in CR LF.
  for (const char* at = findNoCaseAscii(text, "\nContent-Length:"); at;
       at = findNoCaseAscii(at + 1, "\nContent-Length:")) {
    std::int64_t v = 0;
    const char* valueText = at + 16;
    if (!parseContentLength(valueText, v)) {
      const char* end = valueText + std::strcspn(valueText, "\r\n");
      CharBuilder shown;
      shown.appendN(valueText, static_cast<std::uint32_t>(end - valueText > 40 ? 40 : end - valueText));
      log.logError("The Content-Length is not a plain decimal number.");
      log.logDataSb("contentLength", shown);
      return false;
    }
    if (found && v != first) {
      log.logError("The response has Content-Length fields that differ.");
      log.logDataInt64("first", first);
      log.logDataInt64("other", v);
      return false;
    }
    found = true;
    first = v;
  }
  hasContentLength = found;
  contentLength = first;
  return true;
}

bool HttpResponseHeader::loadResponseHeader(const char* text, LogSink& log) {
  LockGuard lock(this);
  reset();
  if (!text) return false;
  // The status line ends at its CR, or at a lone LF: never on the next line.
  const char* cr = std::strpbrk(text, "\r\n");
  if (cr) statusLine.appendN(text, static_cast<std::uint32_t>(cr - text));
  if (std::strncmp(text, "HTTP", 4) != 0 || !cr) return false;
  const char* blank = std::strchr(text, ' ');
  if (!blank || blank > cr) return false;
  const char* p = blank;
  while (p < cr && isBlank(*p)) ++p;
  bool negative = false;
  if (p < cr && (*p == '+' || *p == '-')) negative = *p++ == '-';
  std::int64_t code = 0;
  const char* digits = p;
  for (; p < cr && *p >= '0' && *p <= '9' && p - digits < 10; ++p) code = code * 10 + (*p - '0');
  if (p == digits || (p < cr && *p >= '0' && *p <= '9') || code > 0x7FFFFFFF) {
    statusText.clear();
    return false;
  }
  // The reason phrase is the rest of the status line; a line that ends
  // after the code has none (it never runs on into the next line).
  const char* reason = p;
  while (reason < cr && !isBlank(*reason)) ++reason;
  statusText.appendN(reason, static_cast<std::uint32_t>(cr - reason));
  statusText.trim();
  if (!readContentLength(text, log)) {
    CharBuilder keep;
    keep.setSb(statusLine);
    reset();
    statusLine.setSb(keep);
    return false;
  }
  statusCode = static_cast<std::int32_t>(negative ? -code : code);
  const char* rest = cr;
  while (*rest == '\r' || *rest == '\n' || isBlank(*rest)) ++rest;
  NullLog quiet;
  mimeHeader.loadMimeHeaderText(rest, nullptr, 0, CharBuilder(), &quiet);
  return true;
}

bool HttpResponseHeader::loadResponseHeaderBytes(const ByteBuffer& bytes, LogSink& log) {
  CharBuilder text;
  // A NUL inside ends the text there, as it would end a received string.
  text.appendN(reinterpret_cast<const char*>(bytes.getData()), bytes.getSize());
  return loadResponseHeader(text.getString(), log);
}

bool HttpResponseHeader::loadCachedHeader(const char* text, LogSink& log) {
  LockGuard lock(this);
  reset();
  if (!text) return false;
  statusCode = 200;
  statusText.setString("200 OK");
  // The fields start the text, so the first has no CR LF before it.
  CharBuilder withLead("\r\n");
  withLead.append(text);
  if (!readContentLength(withLead.getString(), log)) {
    reset();
    return false;
  }
  NullLog quiet;
  mimeHeader.loadMimeHeaderText(text, nullptr, 0, CharBuilder(), &quiet);
  return true;
}

void HttpResponseHeader::copyFrom(const HttpResponseHeader& other) {
  if (&other == this) return;
  statusText.setSb(other.statusText);
  statusLine.setSb(other.statusLine);
  mimeHeader.copyFieldsFrom(other.mimeHeader);
  statusCode = other.statusCode;
  contentLength = other.contentLength;
  hasContentLength = other.hasContentLength;
}

void HttpResponseHeader::getStatusText(CharBuilder& out) {
  LockGuard lock(this);
  out.appendSb(statusText);
}

void HttpResponseHeader::getStatusLine(CharBuilder& out) {
  LockGuard lock(this);
  out.appendSb(statusLine);
}

void HttpResponseHeader::getHeaderText(CharBuilder& out, int codePage, LogSink& log) {
  LockGuard lock(this);
  mimeHeader.getMimeHeader(out, nullptr, codePage, false, &log);
}

void HttpResponseHeader::getHeaderTextUtf8(CharBuilder& out, LogSink& log) { getHeaderText(out, 65001, log); }

void HttpResponseHeader::getFullHeader(CharBuilder& out, int codePage, LogSink& log) {
  LockGuard lock(this);
  out.setSb(statusLine);
  out.append("\r\n");
  getHeaderText(out, codePage, log);
}

bool HttpResponseHeader::getFieldValue(const char* name, CharBuilder& out) {
  LockGuard lock(this);
  return mimeHeader.getFieldValue(name, out);
}

bool HttpResponseHeader::hasField(const char* name) {
  LockGuard lock(this);
  return mimeHeader.hasField(name);
}

bool HttpResponseHeader::hasFieldWithValue(const char* name, const char* value) {
  LockGuard lock(this);
  return mimeHeader.hasFieldWithValue(name, value);
}

bool HttpResponseHeader::hasFieldMatching(const char* name, const char* pattern) {
  LockGuard lock(this);
  return mimeHeader.fieldValueMatches(name, pattern, true);
}

bool HttpResponseHeader::getFieldParam(const char* fieldName, const char* paramName, CharBuilder& out) {
  LockGuard lock(this);
  out.clear();
  NullLog quiet;
  return mimeHeader.getFieldAttribute(fieldName, paramName, out, &quiet);
}

void HttpResponseHeader::getCharset(CharBuilder& out) {
  out.clear();
  getFieldParam("Content-Type", "charset", out);
}

bool HttpResponseHeader::hasNtlmChallenge() { return hasFieldWithValue("WWW-Authenticate", "NTLM"); }

bool HttpResponseHeader::hasNegotiateChallenge() { return hasFieldWithValue("WWW-Authenticate", "Negotiate"); }

bool HttpResponseHeader::getNtlmChallenge(CharBuilder& out) {
  LockGuard lock(this);
  out.clear();
  return mimeHeader.getFieldValueWithPrefix("WWW-Authenticate", "NTLM ", out);
}

bool HttpResponseHeader::getProxyAuthMethod(CharBuilder& out, LogSink&) {
  LockGuard lock(this);
  out.clear();
  if (!mimeHeader.getFieldValue("Proxy-Authenticate", out)) return false;
  if (out.equalsNoCase("Negotiate") || out.equalsNoCase("Kerberos")) {
    if (mimeHeader.hasFieldWithValue("Proxy-Authenticate", "NTLM"))
      out.setString("NTLM");
    else if (mimeHeader.hasFieldWithValue("Proxy-Authenticate", "Basic"))
      out.setString("Basic");
  }
  return true;
}

void HttpResponseHeader::getCookies(ObjectArray& out, const char* requestHost, LogSink& log) {
  LockGuard lock(this);
  ::getCookies(mimeHeader, out, requestHost, log);
}

std::int32_t HttpResponseHeader::numFields() {
  LockGuard lock(this);
  return mimeHeader.numFields();
}

bool HttpResponseHeader::getFieldName(std::int32_t index, CharBuilder& out) {
  LockGuard lock(this);
  return mimeHeader.getFieldName(index, out);
}

bool HttpResponseHeader::getFieldValueAt(std::int32_t index, CharBuilder& out) {
  LockGuard lock(this);
  return mimeHeader.getFieldValueAt(index, out);
}

std::int32_t HttpResponseHeader::getStatusCode() {
  LockGuard lock(this);
  return statusCode;
}

std::int64_t HttpResponseHeader::getContentLength() {
  LockGuard lock(this);
  return contentLength;
}

bool HttpResponseHeader::getHasContentLength() {
  LockGuard lock(this);
  return hasContentLength;
}

// ---- HttpResult -------------------------------------------------------------

HttpResult::~HttpResult() {
  enter();
  leave();
}

void HttpResult::resetForRequest() {
  LockGuard lock(this);
  fromCache = false;
  responseHeader.reset();
}

void HttpResult::clear() {
  LockGuard lock(this);
  wasRedirected = false;
  redirectUrl.clear();
  fromCache = false;
  responseHeader.reset();
}

void HttpResult::setRequestHeader(const char* text) {
  LockGuard lock(this);
  requestHeader.setString(text);
}

void HttpResult::getRequestHeader(CharBuilder& out) {
  LockGuard lock(this);
  out.appendSb(requestHeader);
}

void HttpResult::copyRequestHeaderFrom(HttpResult& other) {
  if (&other == this) return;
  CharBuilder text;
  other.getRequestHeader(text);
  LockGuard lock(this);
  requestHeader.setSb(text);
}

void HttpResult::copyFrom(HttpResult& other) {
  if (&other == this) return;
  // A copy of the other, taken under its locks alone, so that two results
  // copied into each other by two threads cannot deadlock.
  HttpResult snapshot;
  {
    LockGuard otherLock(&other);
    LockGuard otherHeader(&other.responseHeader);
    snapshot.requestHeader.setSb(other.requestHeader);
    snapshot.wasRedirected = other.wasRedirected;
    snapshot.redirectUrl.setSb(other.redirectUrl);
    snapshot.fromCache = other.fromCache;
    snapshot.responseHeader.copyFrom(other.responseHeader);
  }
  LockGuard lock(this);
  LockGuard header(&responseHeader);
  requestHeader.setSb(snapshot.requestHeader);
  wasRedirected = snapshot.wasRedirected;
  redirectUrl.setSb(snapshot.redirectUrl);
  fromCache = snapshot.fromCache;
  responseHeader.copyFrom(snapshot.responseHeader);
}

bool HttpResult::isConnectionClose() {
  LockGuard lock(this);
  LockGuard header(&responseHeader);
  const MimeHeader& h = responseHeader.mimeHeader;
  for (std::int32_t i = 0; i < h.numFields(); ++i) {
    const MimeField* f = h.fieldAt(i);
    if (!MimeField::isValidField(f) || !f->nameEquals("connection")) continue;
    CharBuilder v;
    v.setSb(f->m_value);
    v.trim();
    if (v.equalsNoCase("close")) return true;
  }
  return false;
}

bool HttpResult::redirectLocation(CharBuilder& location, const char* pageNotFound, LogSink& log) {
  if (!responseHeader.getFieldValue("Location", location)) {
    log.logError("No Location response header field for redirect.");
    return false;
  }
  location.trim();
  if (location.getSize() == 0) {
    log.logError("Location response header is empty.");
    return false;
  }
  log.logDataSb("Location", location);
  location.replaceAll(" ", "%20");
  if (location.containsNoCase("PageNotFound")) {
    log.logError(pageNotFound);
    return false;
  }
  return true;
}

bool HttpResult::getRedirectUrl(const char* currentUrl, CharBuilder& location, CharBuilder& newUrl, LogSink& log) {
  LockGuard lock(this);
  LogContextGuard context(&log, "getRedirectUrl");
  newUrl.clear();
  location.clear();
  if (!redirectLocation(location, "Redirect is a page-not-found error.", log)) return false;
  newLocation(currentUrl, location.getString(), newUrl, log);
  if (newUrl.getSize() == 0) {
    log.logError("Failed to construct new URL");
    log.logData("url", currentUrl);
    return false;
  }
  return true;
}

bool HttpResult::getRedirectLocation(CharBuilder& location, LogSink& log) {
  LockGuard lock(this);
  LogContextGuard context(&log, "getRedirectLocation");
  location.clear();
  return redirectLocation(location, "Redirect location is a page-not-found error.", log);
}

// ---- newLocation ------------------------------------------------------------

void newLocation(const char* currentUrl, const char* location, CharBuilder& newUrl, LogSink& log) {
  LogContextGuard context(&log, "newLocation");
  if (!currentUrl) currentUrl = "";
  if (!location) location = "";
  log.logData("url", currentUrl);
  log.logData("location", location);
  CharBuilder loc(location);
  newUrl.append(location);
  if (loc.beginsWith("//")) {
    newUrl.clear();
    newUrl.append(CharBuilder(currentUrl).beginsWithNoCase("https:") ? "https:" : "http:");
    newUrl.append(location);
  } else if (loc.beginsWithNoCase("http:") || loc.beginsWithNoCase("https:")) {
    // Only a scheme makes a location absolute: 'httpdocs/a' is a path.
  } else if (loc.beginsWith("/")) {
    newUrl.clear();
    const char* slash = std::strchr(currentUrl, '/');
    if (slash && slash[1] == '/') {
      // The origin ends where the path, the query or the fragment begins:
      // the current query never carries over.
      const char* originEnd = slash + 2 + std::strcspn(slash + 2, "/?#");
      newUrl.appendN(currentUrl, static_cast<std::uint32_t>(originEnd - currentUrl));
      newUrl.append(location);
      if (log.verbose()) log.logDataSb(*originEnd == '/' ? "newUrl1" : "newUrl2", newUrl);
    }
  } else {
    newUrl.clear();
    resolveLocation(currentUrl, location, newUrl, &log);
    if (log.verbose()) log.logDataSb("newUrl3", newUrl);
  }
  log.logDataSb("newUrlFinal", newUrl);
}
