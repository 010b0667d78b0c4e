#pragma once
// URLs: crackUrl, the one splitter every part of the toolkit takes a URL
// apart with; UrlObject, the loaded URL of the request under way; and the
// functions that put URLs back together (redirect targets, dot segments,
// the normalised form, the OAuth 1.0 base URL).
//
// crackUrl never fails on text: an odd URL gives odd pieces. It knows the
// schemes http, https, ws, wss, ftp and file (https and wss on port 443,
// the others on 80) and reads a text without one as host and path.
#include <cstdint>

#include "toolkit/core/char_builder.h"

class LogSink;

// Splits the URL (null: false). Every output is emptied first, the port
// set to 80 and ipv6 to false. The user information is the text before the
// first '@' when that comes before any '/', '?' or '#'; the host ends at
// the first '/', '?', '#' or port separator; a host in brackets is IPv6
// (given without them); the host is lower-cased (ASCII) and trimmed. The
// query runs from the first '?' before any '#' up to its last '#' (unless
// an '&' follows that '#'), the fragment after it. The path is "/" when
// the URL has none. In a "file:///" URL a one-letter host followed by ':'
// is a drive letter, not a host.
bool crackUrl(const char* url, CharBuilder& host, std::int32_t& port, CharBuilder& login, CharBuilder& password,
              CharBuilder& path, CharBuilder& query, CharBuilder& fragment, bool& ipv6, LogSink* log);
// The host / the path (no query) that crackUrl gives.
bool getUrlHost(const char* url, CharBuilder& host);
bool getUrlPath(const char* url, CharBuilder& path);

// The location of a redirect made absolute against the current URL
// (RFC 3986 section 5.2): a location with a scheme is taken as it is (its
// path folded when it has a host), one that starts with "//" gets the
// current scheme, "/path" the current host, "?q" and "#f" the current path
// (and query), any other is joined to the current path's directory; dot
// segments are folded. Always true.
bool resolveLocation(const char* currentUrl, const char* location, CharBuilder& out, LogSink* log);
// Empties out, then the base path up to its last '/' joined with the
// relative path (its leading '/' dropped): "/a/b/c.html" and "d.html"
// give "/a/b/d.html".
void joinUrlPath(const char* basePath, const char* relativePath, CharBuilder& out);
// Removes the "." and ".." segments of the path of a URL text (the text
// after the host, up to '?' or '#'; a text without "://" is a path): "..";
// above the root stays at the root.
void foldDotSegments(CharBuilder& url);
// "http://" or "https://", host, the port when not the scheme's default,
// the folded path, "?" and the query; login, password and fragment go.
bool normalizeUrl(const char* url, CharBuilder& out);
// What OAuth 1.0 signs: scheme, lower-case host, the port when not the
// default, the path without query. False for a scheme other than http and
// https.
bool buildOAuthBaseUrl(const char* url, CharBuilder& out);

class UrlObject {
 public:
  UrlObject();
  UrlObject(const UrlObject&) = delete;
  UrlObject& operator=(const UrlObject&) = delete;
  // The password is wiped.
  virtual ~UrlObject();

  // Every text emptied, port 80, both flags false.
  void reset();
  // Loads a URL: trimmed, blanks written "%20", split by crackUrl, the
  // credentials taken out of the kept text. False with "Unable to parse
  // URL" for a null URL and "No domain in URL" for a URL without host.
  bool loadUrl(const char* url, LogSink* log);
  // Appends the path, and "?" and the query when there is one.
  void getPathAndQuery(CharBuilder& out) const;

  CharBuilder host;  // lower case; IPv6 without brackets
  std::int32_t port = 80;
  bool tls = false;  // https or wss
  bool ipv6 = false;
  CharBuilder login;
  CharBuilder password;
  CharBuilder path;  // "/" at least after a successful load
  CharBuilder query;
  CharBuilder fragment;
  CharBuilder url;  // as loaded, without credentials
};
