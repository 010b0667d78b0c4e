#include "toolkit/httpapi/http_response_impl.h"

#include <cstring>
#include <new>

#include "toolkit/core/log_sink.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/core/url_encoding.h"
#include "toolkit/http/base_domain.h"
#include "toolkit/http/http_cookie.h"
#include "toolkit/http/http_post_process.h"
#include "toolkit/http/url_object.h"
#include "toolkit/io/calendar_time.h"
#include "toolkit/io/file_sys.h"
#include "toolkit/xml/xml_impl.h"

namespace {

// A method context on the object's own log, left on scope exit.
class MethodScope {
 public:
  MethodScope(ImplBase& owner, const char* name) : m_owner(owner) { owner.enterMethod(name); }
  ~MethodScope() { m_owner.getLog().leaveContext(); }
  void done(bool success) {
    m_owner.logSuccess(success);
    m_owner.setLastMethodSuccess(success);
  }

 private:
  ImplBase& m_owner;
};

}  // namespace

HttpResponseImpl::HttpResponseImpl() { setClassId(kClassId); }

HttpResponseImpl::~HttpResponseImpl() {
  if (hasValidTag()) {
    LockGuard lock(this);
    m_cookies.deleteAll();
  }
}

HttpResponseImpl* HttpResponseImpl::create() { return new (std::nothrow) HttpResponseImpl(); }

void HttpResponseImpl::setDomain(const char* utf8) {
  LockGuard lock(this);
  m_domain.setString(utf8);
}

void HttpResponseImpl::setDomainFromUrl(const char* utf8Url, LogSink& log) {
  LockGuard lock(this);
  (void)log;
  CharBuilder host;
  if (getUrlHost(utf8Url, host) && host.getSize()) m_domain.setSb(host);
}

bool HttpResponseImpl::bodyToText(MultiString& out, LogSink& log) {
  LockGuard lock(this);
  // The engine's conversion empties the body it is given; the response keeps
  // its own for the other getters.
  ByteBuffer body;
  body.appendBuffer(m_body);
  CharBuilder text;
  const bool ok = convertResponseBodyToUtf8(body, m_result, text, log);
  out.appendSbUtf8(text);
  return ok;
}

void HttpResponseImpl::checkFetchCookies(LogSink& log) {
  LockGuard lock(this);
  if (m_cookiesGathered) {
    if (log.verbose()) log.logInfo("Cookies were already gathered.");
    return;
  }
  CharBuilder dotted;
  if (m_domain.getSize()) {
    CharBuilder base;
    getBaseDomain(m_domain.getString(), base);
    dotted.appendChar('.');
    dotted.appendSb(base);
    if (log.verbose()) {
      log.logDataSb("domain", m_domain);
      log.logDataSb("domainBase", dotted);
    }
  }
  // The engine's cookie reader checks each Domain against the host and
  // gives the host to a cookie that names none.
  getCookies(m_result.responseHeader.mimeHeader, m_cookies, m_domain.getString(), log);
  m_cookiesGathered = true;
}

// ---- Status and header

std::int32_t HttpResponseImpl::get_StatusCode() {
  LockGuard lock(this);
  return m_result.responseHeader.getStatusCode();
}

void HttpResponseImpl::get_StatusLine(MultiString& out) {
  LockGuard lock(this);
  CharBuilder line;
  m_result.responseHeader.getStatusLine(line);
  out.setUtf8Sb(line);
}

void HttpResponseImpl::get_StatusText(MultiString& out) {
  LockGuard lock(this);
  CharBuilder text;
  m_result.responseHeader.getStatusText(text);
  out.setUtf8Sb(text);
}

std::int32_t HttpResponseImpl::get_ContentLength() {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(get_ContentLength64()));
}

std::int64_t HttpResponseImpl::get_ContentLength64() {
  LockGuard lock(this);
  return m_result.responseHeader.getContentLength();
}

void HttpResponseImpl::get_RedirectUrl(MultiString& out) {
  LockGuard lock(this);
  out.setUtf8Sb(m_result.redirectUrl);
}

void HttpResponseImpl::headerTextCrlf(CharBuilder& out) {
  m_result.responseHeader.getHeaderTextUtf8(out, getLog());
  out.toCrlf();
  if (!out.endsWith("\r\n")) out.append("\r\n");
}

void HttpResponseImpl::get_Header(MultiString& out) {
  LockGuard lock(this);
  MethodScope scope(*this, "Header");
  CharBuilder text;
  headerTextCrlf(text);
  out.setUtf8Sb(text);
}

bool HttpResponseImpl::GetHeaderField(const char* name, MultiString& out) {
  LockGuard lock(this);
  out.clear();
  CharBuilder value;
  if (!m_result.responseHeader.getFieldValue(name, value)) return false;
  out.setUtf8Sb(value);
  return true;
}

bool HttpResponseImpl::GetHeaderFieldAttr(const char* fieldName, const char* attrName, MultiString& out) {
  LockGuard lock(this);
  out.clear();
  CharBuilder value;
  if (!m_result.responseHeader.getFieldParam(fieldName, attrName, value)) return false;
  out.setUtf8Sb(value);
  return true;
}

std::int32_t HttpResponseImpl::get_NumHeaderFields() {
  LockGuard lock(this);
  return m_result.responseHeader.numFields();
}

bool HttpResponseImpl::GetHeaderName(std::int32_t index, MultiString& out) {
  LockGuard lock(this);
  out.clear();
  CharBuilder text;
  if (!m_result.responseHeader.getFieldName(index, text)) return false;
  out.setUtf8Sb(text);
  return true;
}

bool HttpResponseImpl::GetHeaderValue(std::int32_t index, MultiString& out) {
  LockGuard lock(this);
  out.clear();
  CharBuilder text;
  if (!m_result.responseHeader.getFieldValueAt(index, text)) return false;
  out.setUtf8Sb(text);
  return true;
}

void HttpResponseImpl::get_Charset(MultiString& out) {
  LockGuard lock(this);
  CharBuilder charset;
  m_result.responseHeader.getFieldParam("content-type", "charset", charset);
  if (charset.getSize() == 0) charset.setString("us-ascii");
  out.setUtf8Sb(charset);
}

void HttpResponseImpl::get_Date(CalendarTime& out) {
  LockGuard lock(this);
  MethodScope scope(*this, "Date");
  CharBuilder date;
  if (m_result.responseHeader.getFieldValue("Date", date)) {
    out.parseRfc822(date.getString(), &getLog());
    normalizeCalendarTime(out);
  } else {
    out.setCurrentGmt();
  }
}

void HttpResponseImpl::get_DateStr(MultiString& out) {
  LockGuard lock(this);
  CalendarTime t;
  get_Date(t);
  CharBuilder text;
  t.formatRfc822(text);
  out.setUtf8Sb(text);
}

void HttpResponseImpl::get_Domain(MultiString& out) {
  LockGuard lock(this);
  out.setUtf8Sb(m_domain);
}

// ---- Body

void HttpResponseImpl::get_BodyStr(MultiString& out) {
  LockGuard lock(this);
  MethodScope scope(*this, "BodyStr");
  out.clear();
  bodyToText(out, getLog());
}

void HttpResponseImpl::get_BodyQP(MultiString& out) {
  LockGuard lock(this);
  MethodScope scope(*this, "BodyQP");
  CharBuilder text;
  m_body.encode("qp", text);
  out.setUtf8Sb(text);
}

void HttpResponseImpl::GetBody(ByteBuffer& out) {
  LockGuard lock(this);
  out.clear();
  out.append(m_body.getData(), m_body.getSize());
}

bool HttpResponseImpl::GetBodyBd(ByteBuffer& binData) {
  LockGuard lock(this);
  MethodScope scope(*this, "GetBodyBd");
  binData.clear();
  bool ok = m_body.getSize() == 0 || binData.append(m_body.getData(), m_body.getSize());
  scope.done(ok);
  return ok;
}

bool HttpResponseImpl::GetBodySb(MultiString& builderText) {
  LockGuard lock(this);
  MethodScope scope(*this, "GetBodySb");
  bodyToText(builderText, getLog());
  scope.done(true);
  return true;
}

bool HttpResponseImpl::GetBodyXml(XmlImpl& xml, bool autoTrim) {
  LockGuard lock(this);
  CharBuilder text;
  text.appendN(reinterpret_cast<const char*>(m_body.getData()), m_body.getSize());
  return xml.loadXml(text, autoTrim, getLog());
}

bool HttpResponseImpl::SaveBodyBinary(const char* utf8Path) {
  LockGuard lock(this);
  MethodScope scope(*this, "SaveBodyBinary");
  bool ok = FileSys::writeFileUtf8(utf8Path, m_body.getData(), m_body.getSize(), &getLog());
  scope.done(ok);
  return ok;
}

bool HttpResponseImpl::SaveBodyText(bool crlf, const char* utf8Path) {
  LockGuard lock(this);
  MethodScope scope(*this, "SaveBodyText");
  CharBuilder text;
  if (m_body.getSize() && !text.appendN(reinterpret_cast<const char*>(m_body.getData()), m_body.getSize())) {
    getLog().logError("Out of memory");
    scope.done(false);
    return false;
  }
  if (crlf)
    text.toCrlf();
  else
    text.crlfToLf();
  bool ok = FileSys::writeFileUtf8(utf8Path, text.getString(), text.getSize(), &getLog());
  scope.done(ok);
  return ok;
}

void HttpResponseImpl::get_FullMime(MultiString& out) {
  LockGuard lock(this);
  MethodScope scope(*this, "FullMime");
  CharBuilder text;
  headerTextCrlf(text);
  text.append("\r\n");
  out.setUtf8Sb(text);
  bodyToText(out, getLog());
}

// ---- Cookies

HttpCookie* HttpResponseImpl::cookieAt(std::int32_t index) {
  return static_cast<HttpCookie*>(m_cookies.at(index));
}

std::int32_t HttpResponseImpl::get_NumCookies() {
  LockGuard lock(this);
  MethodScope scope(*this, "NumCookies");
  checkFetchCookies(getLog());
  return m_cookies.size();
}

bool HttpResponseImpl::GetCookieName(std::int32_t index, MultiString& out) {
  LockGuard lock(this);
  MethodScope scope(*this, "GetCookieName");
  out.clear();
  checkFetchCookies(getLog());
  HttpCookie* c = cookieAt(index);
  bool ok = c && c->name.getSize();
  if (ok) out.setUtf8Sb(c->name);
  scope.done(ok);
  return ok;
}

bool HttpResponseImpl::GetCookieValue(std::int32_t index, MultiString& out) {
  LockGuard lock(this);
  MethodScope scope(*this, "GetCookieValue");
  out.clear();
  checkFetchCookies(getLog());
  HttpCookie* c = cookieAt(index);
  bool ok = c && c->value.getSize();
  if (ok) out.setUtf8Sb(c->value);
  scope.done(ok);
  return ok;
}

bool HttpResponseImpl::GetCookieValueByName(const char* name, MultiString& out) {
  LockGuard lock(this);
  MethodScope scope(*this, "GetCookieValueByName");
  out.clear();
  checkFetchCookies(getLog());
  for (std::int32_t i = 0; i < m_cookies.size(); ++i) {
    HttpCookie* c = cookieAt(i);
    if (c && c->name.getSize() && c->name.equalsNoCase(name)) {
      out.setUtf8Sb(c->value);
      scope.done(true);
      return true;
    }
  }
  scope.done(false);
  return false;
}

bool HttpResponseImpl::GetCookieDomain(std::int32_t index, MultiString& out) {
  LockGuard lock(this);
  out.clear();
  NullLog quiet;
  checkFetchCookies(quiet);
  HttpCookie* c = cookieAt(index);
  if (c) out.setUtf8Sb(c->domain);
  return c != nullptr;
}

bool HttpResponseImpl::GetCookiePath(std::int32_t index, MultiString& out) {
  LockGuard lock(this);
  out.clear();
  NullLog quiet;
  checkFetchCookies(quiet);
  HttpCookie* c = cookieAt(index);
  if (c) out.setUtf8Sb(c->path);
  return c != nullptr;
}

bool HttpResponseImpl::GetCookieExpiresStr(std::int32_t index, MultiString& out) {
  LockGuard lock(this);
  out.clear();
  NullLog quiet;
  checkFetchCookies(quiet);
  HttpCookie* c = cookieAt(index);
  if (c) out.setUtf8Sb(c->expire);
  return c != nullptr;
}

bool HttpResponseImpl::GetCookieExpires(std::int32_t index, CalendarTime& out) {
  LockGuard lock(this);
  MethodScope scope(*this, "GetCookieExpires");
  checkFetchCookies(getLog());
  HttpCookie* c = cookieAt(index);
  if (c) {
    out.parseRfc822(c->expire.getString(), &getLog());
    normalizeCalendarTime(out);
  }
  scope.done(c != nullptr);
  return c != nullptr;
}

// ---- URL parameters

bool HttpResponseImpl::UrlEncParamValue(const char* encoded, const char* name, MultiString& out) {
  LockGuard lock(this);
  MethodScope scope(*this, "UrlEncParamValue");
  LogContextGuard inner(&getLog(), "urlEncParamValue");
  out.clear();
  const char* p = encoded ? encoded : "";
  const char* wanted = name ? name : "";
  for (;;) {
    const char* amp = std::strchr(p, '&');
    std::size_t len = amp ? static_cast<std::size_t>(amp - p) : std::strlen(p);
    const void* eqHit = std::memchr(p, '=', len);
    const char* eq = static_cast<const char*>(eqHit);
    CharBuilder pieceName, pieceValue;
    pieceName.appendN(p, static_cast<std::uint32_t>(eq ? eq - p : len));
    if (eq) pieceValue.appendN(eq + 1, static_cast<std::uint32_t>(p + len - eq - 1));
    urlDecodeSb(pieceName);
    urlDecodeSb(pieceValue);
    if (pieceName.equals(wanted) && pieceName.getSize() == std::strlen(wanted)) {
      out.setUtf8Sb(pieceValue);
      scope.done(true);
      return true;
    }
    if (!amp) break;
    p = amp + 1;
  }
  scope.done(false);
  return false;
}
