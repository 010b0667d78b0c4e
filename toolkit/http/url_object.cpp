// crackUrl and UrlObject.
#include "toolkit/http/url_object.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "toolkit/core/log_sink.h"
#include "toolkit/http/url_parts.h"

namespace {

using std::string_view;
constexpr auto npos = string_view::npos;

struct Scheme {
  // Must be lower case, since startsWithNoCase folds only the text it tests and not the prefix.
  const char* prefix;
  std::int32_t port;
  bool file;
};
constexpr Scheme kSchemes[] = {{"http://", 80, false}, {"https://", 443, false}, {"file:///", 80, true},
                               {"ftp://", 80, false},  {"ws://", 80, false},     {"wss://", 443, false}};

bool startsWithNoCase(string_view s, const char* prefix) {
  for (std::size_t i = 0; prefix[i]; ++i) {
    if (i >= s.size()) return false;
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

void assign(CharBuilder& out, string_view s) {
  out.clear();
  out.appendN(s.data(), static_cast<std::uint32_t>(s.size()));
}

// Decimal digits after optional blanks, tabs and a sign; 0 for anything
// that is no port number.
std::int32_t parsePort(string_view s) {
  std::size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  std::int32_t value = 0;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
    value = value * 10 + (s[i] - '0');
    // Tested after each digit, so value cannot overflow however long the text is: "99999" stops at
    // its fifth digit with 0. Digits followed by other text still count, so "8080x" gives 8080.
    if (value > 65535) return 0;
  }
  return negative ? 0 : value;
}

void cutAtFirst(CharBuilder& s, char c) {
  if (const char* at = std::strchr(s.getString(), c)) s.truncateTo(static_cast<std::uint32_t>(at - s.getString()));
}

void cleanHost(CharBuilder& host, bool ipv6) {
  if (ipv6) {
    host.removeChar('[');
    host.removeChar(']');
  }
  // ASCII only: a host given as utf-8 must keep its multi-byte characters.
  for (std::uint32_t i = 0; i < host.getSize(); ++i) {
    char& c = host.getString()[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  host.trim();
  if (!ipv6) cutAtFirst(host, ':');
  // Cutting at '%' drops an IPv6 zone, "fe80::1%eth0" gives "fe80::1", and in a host name an
  // escape with all that follows it.
  for (char c : {'%', '&', '?', '=', ' '}) cutAtFirst(host, c);
  host.trim();
}

}  // namespace

// url must not point into one of the outputs, as they are emptied before it is copied. The pieces
// are views into that copy, cut off its front in turn: scheme, user information, host with port,
// then path, query and fragment.
bool crackUrl(const char* url, CharBuilder& host, std::int32_t& port, CharBuilder& login, CharBuilder& password,
              CharBuilder& path, CharBuilder& query, CharBuilder& fragment, bool& ipv6, LogSink* log) {
  for (CharBuilder* out : {&host, &login, &password, &path, &query, &fragment}) out->clear();
  port = 80;
  ipv6 = false;
  if (!url) return false;
  LogContextGuard ctx(log, "crackUrl", log != nullptr);
  CharBuilder copy(url);
  copy.setSecure(true);
  string_view rest(copy.getString(), copy.getSize());

  bool file = false;
  for (const Scheme& s : kSchemes) {
    if (!startsWithNoCase(rest, s.prefix)) continue;
    rest.remove_prefix(std::strlen(s.prefix));
    port = s.port;
    file = s.file;
    break;
  }

  string_view userInfo;
  const std::size_t at = rest.find('@');
  // Without a '/', '?' or '#' find_first_of gives npos, the largest value, so the test still
  // holds. An '@' further on is left alone: "h/a@b" has no user information.
  if (at != npos && at < rest.find_first_of("/?#")) {
    userInfo = rest.substr(0, at);
    rest.remove_prefix(at + 1);
  }

  const std::size_t hostEnd = std::min(rest.find_first_of("/?#"), rest.size());
  const string_view authority = rest.substr(0, hostEnd);
  const string_view tail = rest.substr(hostEnd);

  std::size_t separator = npos;
  if (!authority.empty() && authority[0] == '[') {
    ipv6 = true;
    const std::size_t bracket = authority.find(']');
    // The search starts at the ']' to pass over the address's own colons: in "[::1]:8080" the
    // bracket is at 4 and the port separator at 5.
    separator = authority.find(':', bracket == npos ? 0 : bracket);
  } else {
    separator = authority.find(':');
  }
  if (separator == npos) {
    assign(host, authority);
  } else if (!(file && separator == 1)) {
    assign(host, authority.substr(0, separator));
    // A port that parsePort turns into 0, such as "", "0" or "-80", leaves the scheme's port in
    // place.
    if (const std::int32_t p = parsePort(authority.substr(separator + 1)); p > 0) port = p;
  }

  // Split at the first ':', so a password may hold colons: "u:a:b" gives "u" and "a:b".
  if (const std::size_t colon = userInfo.find(':'); colon != npos) {
    assign(login, userInfo.substr(0, colon));
    assign(password, userInfo.substr(colon + 1));
  }

  // Without a path of its own the URL's path is "/"; '?' and '#' then
  // start right after the host.
  const bool pathGiven = !tail.empty() && tail[0] == '/';
  const std::size_t hash = tail.find('#');
  std::size_t question = tail.find('?');
  // A '?' behind a '#' belongs to the fragment: "/a#x?y" gives the path "/a" and the fragment
  // "x?y".
  if (question != npos && hash != npos && hash < question) question = npos;
  string_view pathText = tail;
  if (question != npos) {
    pathText = tail.substr(0, question);
    string_view q = tail.substr(question + 1);
    const std::size_t lastHash = q.rfind('#');
    const std::size_t lastAmp = q.rfind('&');
    // "a=1#top" splits into the query "a=1" and the fragment "top", while "a=#1&b=2" stays whole
    // as the query because its last '&' comes after the '#'.
    if (lastHash != npos && (lastAmp == npos || lastAmp < lastHash)) {
      assign(fragment, q.substr(lastHash + 1));
      q = q.substr(0, lastHash);
    }
    assign(query, q);
  } else if (const std::size_t lastHash = tail.rfind('#'); lastHash != npos) {
    pathText = tail.substr(0, lastHash);
    assign(fragment, tail.substr(lastHash + 1));
  }
  if (pathGiven)
    assign(path, pathText);
  else
    path.setString("/");

  cleanHost(host, ipv6);
  path.trim();
  if (log) {
    // rest has lost the scheme and the user information by now, so a password split off above is
    // not in this log entry.
    log->logDataN("url", rest.data(), static_cast<std::uint32_t>(rest.size()));
    log->logDataSb("host", host);
    log->logDataSb("path", path);
  }
  return true;
}

bool getUrlHost(const char* url, CharBuilder& host) {
  CrackedUrl u;
  const bool ok = u.crack(url);
  host.setSb(u.host);
  return ok;
}

bool getUrlPath(const char* url, CharBuilder& path) {
  CrackedUrl u;
  const bool ok = u.crack(url);
  path.setSb(u.path);
  return ok;
}

UrlObject::UrlObject() {
  // url is marked as well because it holds the credentials until loadUrl takes them out.
  password.setSecure(true);
  url.setSecure(true);
}

UrlObject::~UrlObject() { password.wipeAndFree(); }

void UrlObject::reset() {
  for (CharBuilder* s : {&host, &login, &password, &path, &query, &fragment, &url}) s->clear();
  port = 80;
  tls = false;
  ipv6 = false;
}

// text must not point into this object's own members, since reset empties them before it is read.
bool UrlObject::loadUrl(const char* text, LogSink* log) {
  LogContextGuard ctx(log, "urlObject_loadUrl");
  reset();
  if (text) {
    url.setString(text);
    url.trim();
    url.replaceAll(" ", "%20");
  }
  if (!text || !crackUrl(url.getString(), host, port, login, password, path, query, fragment, ipv6, log)) {
    if (log) {
      log->logError("Unable to parse URL");
      log->logDataSb("url", url);
    }
    return false;
  }
  if (login.getSize() > 0 && password.getSize() > 0) {
    CharBuilder credentials;
    credentials.setSecure(true);
    credentials.append("//");
    credentials.appendSb(login);
    credentials.appendChar(':');
    credentials.appendSb(password);
    credentials.appendChar('@');
    url.replaceFirst(credentials.getString(), "//", false);
  }
  tls = url.beginsWithNoCase("https") || url.beginsWithNoCase("wss:");
  if (host.getSize() == 0) {
    if (log) {
      log->logError("No domain in URL");
      log->logDataSb("url", url);
    }
    return false;
  }
  if (path.getSize() == 0) path.setString("/");
  return true;
}

void UrlObject::getPathAndQuery(CharBuilder& out) const {
  // The fragment is left out, as it is no part of an HTTP request target.
  out.appendSb(path);
  if (query.getSize() > 0) {
    out.appendChar('?');
    out.appendSb(query);
  }
}
