/*
 * Turns the Set-Cookie fields of a response into cookies, decides whether the sending host may set
 * them, and later picks the stored ones that go with a request. getCookies parses each field with
 * loadCookieFromMimeField and passes the result to acceptDomain, which leaves the domain either
 * dotted or bare. That leading dot is the only mark of a domain cookie, and matchesRequest relies
 * on it when buildCookieHeaderValue walks the jar. Both sides pass hosts through
 * normalizeCookieDomain first, so stored and requested names compare in one form. Cookie values
 * are wiped before they are replaced or freed.
 */
#include "toolkit/http/http_cookie.h"

#include <cstring>
#include <limits>
#include <new>

#include "toolkit/core/hash_map.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/core/object_array.h"
#include "toolkit/io/calendar_time.h"
#include "toolkit/io/date_text.h"
#include "toolkit/io/progress_monitor.h"
#include "toolkit/http/base_domain.h"
#include "toolkit/http/mime_field.h"
#include "toolkit/http/mime_header.h"
#include "toolkit/xml/xml_impl.h"

namespace {

// What an expired cookie's expire text says: a Max-Age of 0 or less.
constexpr const char* kLongPast = "Thu, 01 Jan 1970 00:00:00 GMT";

bool isIpHost(const CharBuilder& host) {
  if (host.getSize() == 0) return false;
  if (host.containsChar(':')) return true;
  for (std::uint32_t i = 0; i < host.getSize(); ++i) {
    const char c = host.charAt(i);
    if (c != '.' && (c < '0' || c > '9')) return false;
  }
  return true;
}

// Takes explicit lengths, so neither text has to end at its length; hostWithinDomain uses this to
// compare just the tail of a host. Only A to Z are folded, independent of the locale.
bool asciiEqualsNoCase(const char* a, std::uint32_t n, const char* b, std::uint32_t m) {
  if (n != m) return false;
  for (std::uint32_t i = 0; i < n; ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = char(x + 32);
    if (y >= 'A' && y <= 'Z') y = char(y + 32);
    if (x != y) return false;
  }
  return true;
}

// The host is the domain, or lies below it on a label boundary.
bool hostWithinDomain(const CharBuilder& host, const char* domain, std::uint32_t n) {
  const std::uint32_t h = host.getSize();
  if (asciiEqualsNoCase(host.getString(), h, domain, n)) return true;
  // With host "a.example.com" (13) and domain "example.com" (11), the character at index 1 is '.',
  // so the tail may be compared. "myexample.com" is also 13 long but has 'y' there and fails. The
  // test h > n keeps the unsigned subtraction from wrapping.
  return n > 0 && h > n && host.charAt(h - n - 1) == '.' &&
         asciiEqualsNoCase(host.getString() + (h - n), n, domain, n);
}

// RFC 6265 5.2.2: an optional '-' and digits; anything else is not a
// Max-Age at all. Far values are held at the 32-bit bound.
bool parseMaxAge(const CharBuilder& text, std::int32_t& out) {
  const char* s = text.getString();
  const bool negative = *s == '-';
  if (negative) ++s;
  // Refuses both an empty text and a lone "-".
  if (!*s) return false;
  std::int64_t v = 0;
  for (; *s; ++s) {
    if (*s < '0' || *s > '9') return false;
    // Once v has passed the 32-bit bound it stops growing, so no number of digits can overflow the
    // 64-bit value, while the loop still checks that the rest are digits. "99999999999" stops at
    // 9999999999 and is then held at 2147483647; with a '-' it gives -2147483647.
    if (v < std::numeric_limits<std::int32_t>::max()) v = v * 10 + (*s - '0');
  }
  if (v > std::numeric_limits<std::int32_t>::max()) v = std::numeric_limits<std::int32_t>::max();
  out = static_cast<std::int32_t>(negative ? -v : v);
  return true;
}

// Whether the request host may set the cookie, and the domain it gets:
// the host itself (host-only) without a Domain, the dotted Domain
// otherwise.
bool acceptDomain(HttpCookie& cookie, const char* requestHost, LogSink& log) {
  CharBuilder host(requestHost);
  normalizeCookieDomain(host);
  if (host.getSize() == 0 || host.charAt(0) == '.') {
    // A leading dot would read as a domain cookie's mark.
    log.logError("The request host is no host name.");
    log.logDataSb("requestHost", host);
    return false;
  }
  // This must come before the code below, which reads the first character of the Domain and so
  // needs it not to be empty.
  if (cookie.domain.getSize() == 0) {
    cookie.domain.setSb(host);
    return true;
  }
  const char* refusal = nullptr;
  // The Domain without its optional leading dot, so "example.com" and ".example.com" are judged
  // alike. It is also kept for the log, since cookie.domain may be rewritten before a refusal is
  // reported.
  CharBuilder wanted(cookie.domain.getString() + (cookie.domain.charAt(0) == '.' ? 1 : 0));
  if (isIpHost(host)) {
    // An address has no parent domains: only the address itself.
    if (wanted.equalsSb(host))
      cookie.domain.setSb(host);
    else
      refusal = "The cookie domain is not the host's address.";
  } else {
    // The dot is put on before setDomain so that the normalising sees the final form; the checks
    // below then read the name after the dot.
    CharBuilder dotted(".");
    dotted.appendSb(wanted);
    cookie.setDomain(dotted.getString());
    const char* d = cookie.domain.getString() + 1;
    const std::uint32_t n = cookie.domain.getSize() - 1;
    CharBuilder base;
    getBaseDomain(host.getString(), base);
    // A size below 2 means that nothing but the dot was left. Once the domain is known to be the
    // host or a parent of it, comparing lengths is enough, because both it and the base domain are
    // tails of the same host. For "shop.example.com" with base "example.com" (11), a Domain of
    // "com" (3) is refused.
    if (cookie.domain.getSize() < 2 || !hostWithinDomain(host, d, n))
      refusal = "The cookie domain does not match the host.";
    else if (n < base.getSize())
      refusal = "The cookie domain is broader than the host's base domain.";
  }
  if (!refusal) return true;
  log.logError(refusal);
  log.logDataSb("cookieName", cookie.name);
  log.logDataSb("cookieDomain", wanted);
  log.logDataSb("requestHost", host);
  return false;
}

// The asctime form "Sun Nov  6 08:49:37 1994", which servers still send
// and the RFC 822 reader does not take, as "6 Nov 1994 08:49:37 GMT".
bool asctimeAsRfc822(const char* text, CharBuilder& out) {
  CharBuilderArray words;
  words.ownsElements = 1;
  CharBuilder(text).tokenizeWith(words, " \t");
  // The words are weekday, month, day, time and year. The three-letter month and the ':' in the
  // fourth word tell this form from other five-word texts; the weekday is neither checked nor
  // carried over.
  if (words.size() != 5 || words.sbAt(1)->getSize() != 3 || !words.sbAt(3)->containsChar(':')) return false;
  for (std::int32_t i : {2, 4})
    if (!words.sbAt(i)->isDecimalNumber(false)) return false;
  out.clear();
  out.appendSb(*words.sbAt(2));
  out.appendChar(' ');
  out.appendSb(*words.sbAt(1));
  out.appendChar(' ');
  out.appendSb(*words.sbAt(4));
  out.appendChar(' ');
  out.appendSb(*words.sbAt(3));
  out.append(" GMT");
  return true;
}

}  // namespace

void normalizeCookieDomain(CharBuilder& domain) {
  domain.trim();
  domain.toLowerCase();
  if (domain.beginsWith("http://")) domain.removeRange(0, 7);
  if (domain.beginsWith("https://")) domain.removeRange(0, 8);
  if (domain.beginsWith(".www.")) domain.removeRange(1, 4);
  domain.truncateAtChar(':');
}

// ---- HttpCookie -------------------------------------------------------------

HttpCookie::HttpCookie() { value.setSecure(true); }

HttpCookie::~HttpCookie() { value.wipeAndFree(); }

// Uses the non-throwing new, so callers must test for null.
HttpCookie* HttpCookie::create() { return new (std::nothrow) HttpCookie(); }

void HttpCookie::clear() {
  name.clear();
  value.wipeAndFree();
  domain.clear();
  expire.clear();
  path.clear();
  priority.clear();
  sameSite.clear();
  discard = secure = httpOnly = hasMaxAge = false;
  version = maxAge = 0;
}

void HttpCookie::setDomain(const char* text) {
  domain.setString(text);
  normalizeCookieDomain(domain);
}

// A null name leaves both name and value as they were. The old value is wiped before the new one
// is stored, so it does not linger in freed or reused memory.
void HttpCookie::setNameValue(const char* newName, const char* newValue) {
  if (!newName) return;
  name.setString(newName);
  value.wipeAndFree();
  value.setString(newValue);
}

// Appends without emptying out first, so a caller that wants the key alone passes an empty
// builder. Example: ".example.com,/,sid".
void HttpCookie::getKey(CharBuilder& out) const {
  out.appendSb(domain);
  out.appendChar(',');
  out.appendSb(path);
  out.appendChar(',');
  out.appendSb(name);
}

// Starts from a cleared cookie, so an object can be loaded again. "sid=abc; Path=/; Secure" gives
// name "sid", value "abc", path "/" and the secure flag. The domain is stored as the field claims
// it; whether the host may set it is decided afterwards in acceptDomain.
bool HttpCookie::loadCookieFromMimeField(const MimeField& field, std::int32_t fieldVersion, LogSink& log) {
  LogContextGuard context(&log, "loadCookieFromMimeField");
  clear();
  version = fieldVersion;
  CharBuilderArray pieces;
  pieces.ownsElements = 1;
  field.m_value.split(pieces, ';', true, true);
  for (std::int32_t i = 0; i < pieces.size(); ++i) {
    CharBuilder& piece = *pieces.sbAt(i);
    piece.trim();
    if (piece.getSize() == 0) continue;
    // Only the first '=' separates, so "sid=a=b" has the name "sid" and the value "a=b".
    const char* eq = std::strchr(piece.getString(), '=');
    if (!eq) {
      if (piece.equalsNoCase("secure"))
        secure = true;
      else if (piece.equalsNoCase("discard"))
        discard = true;
      else if (piece.equalsNoCase("httponly"))
        httpOnly = true;
      else
        setNameValue(piece.getString(), "");
      continue;
    }
    CharBuilder attr, text;
    attr.appendN(piece.getString(), static_cast<std::uint32_t>(eq - piece.getString()));
    attr.trim();
    text.setSecure(true);
    text.append(eq + 1);
    text.trim();
    // Attributes are read without their quotes, while the cookie's own value is taken from text
    // with quotes kept. This copy may hold the value too, which is why it is wiped at the end of
    // each round.
    CharBuilder unquoted(text.getString());
    unquoted.removeChar('"');
    if (attr.equalsNoCase("domain")) {
      setDomain(unquoted.getString());
    } else if (attr.equalsNoCase("path")) {
      path.setSb(unquoted);
    } else if (attr.equalsNoCase("samesite")) {
      sameSite.setSb(unquoted);
    } else if (attr.equalsNoCase("expires")) {
      expire.setSb(unquoted);
    } else if (attr.equalsNoCase("port") || attr.equalsNoCase("comment") || attr.equalsNoCase("commentUrl")) {
    } else if (attr.equalsNoCase("version")) {
      const std::int32_t v = unquoted.toInt();
      // Any other number is ignored and the version given by the caller stays.
      if (v == 0 || v == 1) version = v;
    } else if (attr.equalsNoCase("max-age")) {
      std::int32_t seconds = 0;
      if (parseMaxAge(unquoted, seconds)) {
        maxAge = seconds;
        hasMaxAge = true;
      }
    } else if (attr.equalsNoCase("priority")) {
      priority.setSb(unquoted);
    } else if (attr.getSize() != 0) {
      setNameValue(attr.getString(), text.getString());
    }
    unquoted.wipeAndFree();
  }
  if (hasMaxAge) {
    // Max-Age counts from now and wins over Expires, wherever it stands.
    if (maxAge <= 0) {
      expire.setString(kLongPast);
    } else {
      CalendarTime now;
      now.setCurrentGmt();
      CalendarTime at;
      // The sum is made in 64 bits, so even the largest Max-Age cannot overflow. A Max-Age of 3600
      // read at 08:00:00 GMT stores an expire text of 09:00:00 GMT, so isExpired needs to look at
      // that text only.
      at.setFromUnixTime64(false, now.getUnixTime64() + maxAge);
      formatRfc822(at, expire);
    }
  }
  if (log.verbose()) {
    log.logDataSb("cookieName", name);
    log.logDataUint("valueLength", value.getSize());
  }
  return true;
}

// Compares whole seconds, and a cookie is still alive in the very second it expires. An empty
// expire text, as a session cookie has, never expires.
bool HttpCookie::isExpired(LogSink& log) const {
  if (expire.getSize() == 0) return false;
  CalendarTime now;
  now.setCurrentGmt();
  CalendarTime at;
  // A date that cannot be read makes no expiry, as most readers of cookies
  // treat it.
  CharBuilder asctime;
  NullLog quiet;
  // The first attempt logs to a quiet sink because its failure is normal for an asctime date. Only
  // when the text has been rearranged does the second attempt report to the real log.
  if (!parseRfc822Date(expire.getString(), at, &quiet) &&
      !(asctimeAsRfc822(expire.getString(), asctime) && parseRfc822Date(asctime.getString(), at, &log)))
    return false;
  return now.getUnixTime64() > at.getUnixTime64();
}

// The request host is normalised like the stored domain, so "Example.com:8080" matches a cookie
// for "example.com". A cookie without a domain matches nothing.
bool HttpCookie::matchesRequest(const char* requestDomain, const char* requestPath, LogSink&) const {
  CharBuilder host(requestDomain);
  normalizeCookieDomain(host);
  if (domain.getSize() == 0) return false;
  if (domain.charAt(0) == '.') {
    if (!hostWithinDomain(host, domain.getString() + 1, domain.getSize() - 1)) return false;
  } else if (!asciiEqualsNoCase(host.getString(), host.getSize(), domain.getString(), domain.getSize())) {
    return false;
  }
  if (!requestPath) return true;
  const std::uint32_t n = path.getSize();
  if (n == 0 || path.equals("/")) return true;
  if (std::strncmp(requestPath, path.getString(), n) != 0) return false;
  // Reading index n stays within the text, as the first n characters were just found equal and
  // none of them is the terminator. For path "/a", "/a/b" has '/' here and matches, while "/ab"
  // has 'b' and does not. A path ending in '/' has already matched at a boundary.
  const char next = requestPath[n];
  return next == 0 || next == '/' || path.lastChar() == '/';
}

void HttpCookie::logCookie(LogSink& log) const {
  LogContextGuard context(&log, "Cookie");
  log.logDataSb("Name", name);
  log.logSecretLength("Value", value.getSize());
  log.logDataSb("Domain", domain);
  log.logDataSb("Path", path);
  log.logDataSb("Expire", expire);
  log.logDataSb("Priority", priority);
}

bool HttpCookie::emitSavingEvent(const char* cookieDir, ProgressMonitor* monitor, LogSink& log) const {
  if (!monitor) return true;
  XmlImpl* xml = XmlImpl::create();
  if (!xml) return false;
  xml->setTag("SavingCookie");
  xml->newChild2("CookieDir", cookieDir ? cookieDir : "");
  xml->newChild2("Name", name.getString());
  xml->newChild2("Value", value.getString());
  xml->newChild2("Domain", domain.getString());
  xml->newChild2("Path", path.getString());
  xml->newChild2("Expire", expire.getString());
  xml->newChild2("Priority", priority.getString());
  CharBuilder text;
  // The XML carries the cookie's value in clear, so its buffer is marked secure like the value
  // itself. It is filled before the XML object is released and outlives it for the event.
  text.setSecure(true);
  xml->getXml(false, text, log);
  ImplBase::releaseChecked(xml);
  monitor->progressInfo("SavingCookie", text.getString());
  return true;
}

// ---- getCookies -------------------------------------------------------------

void getCookies(const MimeHeader& header, ObjectArray& out, const char* requestHost, LogSink& log) {
  LogContextGuard context(&log, "getCookies");
  for (std::int32_t i = 0; i < header.numFields(); ++i) {
    const MimeField* field = header.fieldAt(i);
    // A cheap prefix test that passes over most fields; the exact comparisons below still sort out
    // longer names that merely begin the same way.
    if (!MimeField::isValidField(field) || !field->m_mfName.beginsWithNoCaseN("Set-Cookie", 10)) continue;
    std::int32_t kind;
    if (field->m_mfName.equalsNoCase("Set-Cookie2"))
      kind = 1;
    else if (field->m_mfName.equalsNoCase("Set-Cookie"))
      kind = 0;
    else
      continue;
    HttpCookie* cookie = HttpCookie::create();
    // Out of memory ends the loop, and the cookies gathered so far stay in the list.
    if (!cookie) break;
    cookie->loadCookieFromMimeField(*field, kind, log);
    cookie->domain.trim();
    bool keep;
    if (requestHost && *requestHost)
      keep = acceptDomain(*cookie, requestHost, log);
    else
      keep = cookie->domain.getSize() != 0;
    // The list owns the cookie only once append succeeds; a refused cookie or a failed append
    // leaves it here to be deleted.
    if (!keep || !out.append(cookie)) delete cookie;
  }
}

// ---- CookieJar --------------------------------------------------------------

CookieJar::CookieJar() { m_cookies.ownsElements = 1; }

// Ownership passes in either case: when append fails the cookie is deleted, so the caller must not
// use the pointer afterwards unless it finds it in the jar.
void CookieJar::addCookie(HttpCookie* cookie) {
  if (cookie && !m_cookies.append(cookie)) delete cookie;
}

// The tag is checked before the cast, and an element that fails it gives null. The loops over the
// jar therefore test each result instead of trusting the index.
HttpCookie* CookieJar::cookieAt(std::int32_t index) const {
  ObjectBase* o = m_cookies.at(index);
  return ObjectBase::hasValidTag(o) ? static_cast<HttpCookie*>(o) : nullptr;
}

HttpCookie* CookieJar::findCookie(const HttpCookie& cookie) const {
  for (std::int32_t i = 0; i < m_cookies.size(); ++i) {
    HttpCookie* c = cookieAt(i);
    if (c && c->domain.equalsSbNoCase(cookie.domain) && c->path.equalsSbNoCase(cookie.path) &&
        c->name.equalsSbNoCase(cookie.name))
      return c;
  }
  return nullptr;
}

// A found cookie is updated in place and keeps its position, which decides its order in the Cookie
// value. A new one is filled completely before it joins the jar.
void CookieJar::addOrUpdate(const HttpCookie& cookie) {
  HttpCookie* target = findCookie(cookie);
  HttpCookie* fresh = nullptr;
  if (!target) {
    target = fresh = HttpCookie::create();
    if (!fresh) return;
  }
  target->setNameValue(cookie.name.getString(), cookie.value.getString());
  target->setDomain(cookie.domain.getString());
  target->expire.setSb(cookie.expire);
  target->path.setSb(cookie.path);
  target->version = cookie.version;
  target->secure = cookie.secure;
  target->maxAge = cookie.maxAge;
  target->hasMaxAge = cookie.hasMaxAge;
  target->discard = cookie.discard;
  if (fresh) addCookie(fresh);
}

void CookieJar::addAll(const ObjectArray& cookies) {
  for (std::int32_t i = 0; i < cookies.size(); ++i) {
    ObjectBase* o = cookies.at(i);
    if (ObjectBase::hasValidTag(o)) addOrUpdate(*static_cast<HttpCookie*>(o));
  }
}

void CookieJar::logJar(LogSink& log) const {
  LogContextGuard context(&log, "_vxCookieJar");
  for (std::int32_t i = 0; i < m_cookies.size(); ++i)
    if (HttpCookie* c = cookieAt(i)) c->logCookie(log);
}

std::int32_t CookieJar::buildCookieHeaderValue(const char* requestDomain, bool tls, const char* requestPath,
                                               CharBuilder& out, LogSink& log) const {
  out.clear();
  HashMap written;
  for (std::int32_t i = 0; i < m_cookies.size(); ++i) {
    HttpCookie* c = cookieAt(i);
    // A cookie is filtered out before its name is recorded, so a secure one skipped on a plain
    // connection does not block a later cookie of the same name that may be sent.
    if (!c || (c->secure && !tls) || !c->matchesRequest(requestDomain, requestPath, log)) continue;
    if (written.contains(c->name.getString())) continue;
    written.putKey(c->name.getString());
    // The separator depends on what has been written, not on the index, so skipped cookies leave
    // no stray "; ". Two matches give "a=1; b=2", and none leave out empty.
    if (out.getSize() != 0) out.append("; ");
    out.appendSb(c->name);
    out.appendChar('=');
    out.appendSb(c->value);
  }
  return 0;
}
