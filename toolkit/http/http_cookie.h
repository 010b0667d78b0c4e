#pragma once
// HttpCookie: one cookie as a Set-Cookie or Set-Cookie2 field defines it;
// getCookies, which turns the Set-Cookie fields of a response into cookies
// the request host may set; CookieJar, the cookies of one domain, which
// picks the cookies of a request and writes them as a Cookie value.
//
// Domains: a cookie whose domain begins with '.' goes to that domain and
// every host below it (label by label: '.example.com' never reaches
// 'myexample.com'); a domain without the dot is host-only and goes to that
// host alone. getCookies gives the dot to a Domain the host may set and
// leaves the host itself, without it, on a cookie that names none.
//
// Values are never written to a log (names and lengths are); only the
// saving event, which goes to the caller, carries them. No locks: a cookie
// or jar belongs to one request flow at a time.
#include <cstdint>

#include "toolkit/core/char_builder.h"
#include "toolkit/core/object_array.h"
#include "toolkit/core/object_base.h"

class LogSink;
class MimeField;
class MimeHeader;
class ProgressMonitor;

// Trims, lower-cases (ASCII and Latin-1), drops a leading "http://" and
// then a leading "https://", turns a leading ".www." into "." and cuts the
// text at its first ':' (a port).
void normalizeCookieDomain(CharBuilder& domain);

// Appends a cookie for every Set-Cookie and Set-Cookie2 field of the header
// (the list owns them). With a request host, a cookie is kept only when the
// host may set it: a Domain must be the host or a parent of it no shorter
// than the host's base domain (so never "com" or "co.uk"), and a host that
// is an IP address sets host-only cookies for itself alone; a refused
// cookie is dropped with a log line. Without a host, a cookie without
// Domain is dropped and the others are kept as they read.
void getCookies(const MimeHeader& header, ObjectArray& out, const char* requestHost, LogSink& log);

class HttpCookie : public ObjectBase {
 public:
  HttpCookie();
  HttpCookie(const HttpCookie&) = delete;
  HttpCookie& operator=(const HttpCookie&) = delete;
  // The value is wiped.
  ~HttpCookie() override;

  // Null when memory runs out.
  static HttpCookie* create();

  // Every text emptied (the value wiped), every number 0, every flag false.
  void clear();
  void getDomain(CharBuilder& out) const { out.appendSb(domain); }
  // Stores the text normalised by normalizeCookieDomain.
  void setDomain(const char* text);
  // Nothing for a null name.
  void setNameValue(const char* name, const char* value);
  // "domain,path,name": the key of the cookie's element in a jar file.
  void getKey(CharBuilder& out) const;

  // Fills the cookie from a Set-Cookie value: ';'-separated pieces (quoted
  // parts kept whole), the known attributes by name in any case, and the
  // last other name=value piece as the cookie's name and value. A Max-Age
  // (digits, with an optional '-') sets the expiry from now and wins over
  // Expires; 0 or less makes the cookie expired. Always true.
  bool loadCookieFromMimeField(const MimeField& field, std::int32_t fieldVersion, LogSink& log);
  // The expire text lies in the past; never for an empty one.
  bool isExpired(LogSink& log) const;
  // The cookie goes with a request for that host and path: the domain as
  // the header comment says; a path that is empty or "/" goes everywhere,
  // another to itself and below it ('/a' to '/a/b', not to '/ab'). A null
  // path is not tested.
  bool matchesRequest(const char* requestDomain, const char* requestPath, LogSink& log) const;
  // A context "Cookie": the name, the value's length, domain, path, expire
  // and priority.
  void logCookie(LogSink& log) const;
  // The progress-info event "SavingCookie" with the cookie as XML, value
  // included; nothing without a monitor. False when no XML could be made.
  bool emitSavingEvent(const char* cookieDir, ProgressMonitor* monitor, LogSink& log) const;

  CharBuilder domain;
  CharBuilder name;
  CharBuilder value;  // as received, quotes included
  std::int32_t version = 0;
  CharBuilder path;
  CharBuilder expire;  // Expires text, or the date a Max-Age gave
  CharBuilder priority;
  CharBuilder sameSite;
  bool discard = false;
  std::int32_t maxAge = 0;
  bool secure = false;
  bool httpOnly = false;
  // A valid Max-Age attribute was read (0 and less count).
  bool hasMaxAge = false;
};

class CookieJar : public ObjectBase {
 public:
  CookieJar();
  CookieJar(const CookieJar&) = delete;
  CookieJar& operator=(const CookieJar&) = delete;
  ~CookieJar() override = default;

  // Takes ownership; null is ignored.
  void addCookie(HttpCookie* cookie);
  // The first cookie whose domain, path and name equal the given one's,
  // ignoring ASCII case.
  HttpCookie* findCookie(const HttpCookie& cookie) const;
  // Updates the found cookie, or appends a copy: name, value, domain,
  // expire, path, version, secure, maxAge and discard. The given cookie
  // stays the caller's.
  void addOrUpdate(const HttpCookie& cookie);
  void addAll(const ObjectArray& cookies);
  void clear() { m_cookies.deleteAll(); }
  std::int32_t numCookies() const { return m_cookies.size(); }
  HttpCookie* cookieAt(std::int32_t index) const;
  // A context "_vxCookieJar" with every cookie's logCookie.
  void logJar(LogSink& log) const;
  // Empties out, then "name=value; name=value" of the cookies that go with
  // the request, in jar order: secure ones only over TLS, and of several
  // with one name only the first. Returns 0.
  std::int32_t buildCookieHeaderValue(const char* requestDomain, bool tls, const char* requestPath,
                                      CharBuilder& out, LogSink& log) const;

 private:
  ObjectArray m_cookies;
};
