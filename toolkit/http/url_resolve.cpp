// URLs put back together: redirect targets, joined and folded paths, the
// normalised form and the OAuth 1.0 base URL.
#include <cstring>
#include <string_view>

#include "toolkit/core/log_sink.h"
#include "toolkit/http/url_object.h"
#include "toolkit/http/url_parts.h"

namespace {

bool beginsWithNoCase(const char* s, const char* prefix) {
  return s && CharBuilder(s).beginsWithNoCase(prefix);
}

bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// A scheme (a letter, then letters, digits, '+', '-' or '.') and ':'.
bool hasScheme(const CharBuilder& s) {
  const char* p = s.getString();
  if (!isAsciiLetter(*p)) return false;
  for (++p; *p; ++p) {
    if (*p == ':') return true;
    // A '/' ends the search, so "img/a:b" is relative, while "mailto:x" and "localhost:80" both
    // count as having a scheme.
    if (!isAsciiLetter(*p) && !(*p >= '0' && *p <= '9') && *p != '+' && *p != '-' && *p != '.') return false;
  }
  return false;
}

// RFC 3986 section 5.2.4 over one path.
void removeDotSegments(std::string_view in, CharBuilder& out) {
  // Scanned from the end, so that the whole walk stays linear.
  auto dropLastSegment = [&out] {
    // With no segment left to drop, as for "/../x", out stays empty and ".." cannot climb above
    // the root.
    if (!out.truncateAtLastChar('/')) out.clear();
  };
  while (!in.empty()) {
    if (in.starts_with("../")) {
      in.remove_prefix(3);
    } else if (in.starts_with("./")) {
      in.remove_prefix(2);
    } else if (in.starts_with("/./")) {
      in.remove_prefix(2);
    } else if (in == "/.") {
      in = "/";
    } else if (in.starts_with("/../")) {
      // Three of the four characters go and the '/' that stays begins the next segment:
      // "/a/b/../c" drops "/b" and ends as "/a/c".
      in.remove_prefix(3);
      dropLastSegment();
    } else if (in == "/..") {
      in = "/";
      dropLastSegment();
    } else if (in == "." || in == "..") {
      in = {};
    } else {
      // The search starts at 1 so that a leading '/' stays with its segment. At least one
      // character is taken each time, which ends the loop, and empty segments as in "//" are kept.
      const std::size_t next = in.find('/', 1);
      const std::size_t n = next == std::string_view::npos ? in.size() : next;
      out.appendN(in.data(), static_cast<std::uint32_t>(n));
      in.remove_prefix(n);
    }
  }
}

}  // namespace

// Neither argument may point into out, which is emptied first. A null relativePath gives the base
// path whole, file name included.
void joinUrlPath(const char* basePath, const char* relativePath, CharBuilder& out) {
  out.clear();
  out.append(basePath ? basePath : "");
  if (!relativePath) return;
  out.truncateAtLastChar('/');
  if (out.lastChar() != '/') out.appendChar('/');
  while (*relativePath == '/') ++relativePath;
  out.append(relativePath);
}

void foldDotSegments(CharBuilder& url) {
  const char* s = url.getString();
  std::uint32_t start = 0;
  if (const char* scheme = std::strstr(s, "://")) {
    // The host ends at the first '/', '?' or '#'; only a '/' starts a path.
    const char* end = scheme + 3 + std::strcspn(scheme + 3, "/?#");
    if (*end != '/') return;
    start = static_cast<std::uint32_t>(end - s);
  }
  std::uint32_t end = start;
  while (end < url.getSize() && s[end] != '?' && s[end] != '#') ++end;
  CharBuilder folded, path;
  folded.appendN(s, start);
  removeDotSegments(std::string_view(s + start, end - start), path);
  folded.appendSb(path);
  folded.appendN(s + end, url.getSize() - end);
  url.takeFrom(folded);
}

bool resolveLocation(const char* currentUrl, const char* location, CharBuilder& out, LogSink*) {
  out.clear();
  CharBuilder loc(location);
  loc.trim();
  if (!currentUrl || !*currentUrl || hasScheme(loc)) {
    out.appendSb(loc);
    // An absolute URL's path is folded as well; "g:h" has no path to fold.
    if (hasScheme(loc) && loc.contains("://")) foldDotSegments(out);
    return true;
  }
  if (loc.getSize() == 0) {
    out.append(currentUrl);
    return true;
  }
  const bool https = beginsWithNoCase(currentUrl, "https:");
  // Tested before "/", which would match "//host/x" as well and keep the current host.
  if (loc.beginsWith("//")) {
    out.append(https ? "https:" : "http:");
    out.appendSb(loc);
    foldDotSegments(out);
    return true;
  }
  CrackedUrl current;
  current.crack(currentUrl);
  CharBuilder path;
  if (loc.beginsWith("/")) {
    path.appendSb(loc);
  } else if (loc.beginsWith("?") || loc.beginsWith("#")) {
    path.appendSb(current.path);
    if (loc.charAt(0) == '#' && current.query.getSize() > 0) {
      path.appendChar('?');
      path.appendSb(current.query);
    }
    path.appendSb(loc);
  } else {
    joinUrlPath(current.path.getString(), loc.getString(), path);
  }
  current.appendOrigin(https, out);
  out.append(path.getSize() > 0 ? path.getString() : "/");
  foldDotSegments(out);
  return true;
}

bool normalizeUrl(const char* url, CharBuilder& out) {
  out.clear();
  CrackedUrl u;
  // A null URL still returns true, with out empty.
  if (!u.crack(url)) return true;
  u.appendOrigin(beginsWithNoCase(url, "https:"), out);
  out.append(u.path.getSize() > 0 ? u.path.getString() : "/");
  foldDotSegments(out);
  if (u.query.getSize() > 0) {
    out.appendChar('?');
    out.appendSb(u.query);
  }
  return true;
}

bool buildOAuthBaseUrl(const char* url, CharBuilder& out) {
  out.clear();
  const bool https = beginsWithNoCase(url, "https:");
  // crack accepts other schemes and texts without one, so the scheme has to be checked here; a
  // null URL also ends here.
  if (!https && !beginsWithNoCase(url, "http:")) return false;
  CrackedUrl u;
  if (!u.crack(url)) return false;
  u.appendOrigin(https, out);
  out.appendSb(u.path);
  return true;
}
