/*
 * Reduces a host name to the part that identifies its site, and offers small tests on host text.
 * getBaseDomain cleans a copy of the host, returns addresses and dotless names whole, and
 * otherwise splits the name at its dots and picks how many trailing labels to keep from the last
 * two. The name tables drive that choice and the top-level check. Nothing is kept between calls.
 */
#include "toolkit/http/base_domain.h"

#include <cstring>
#include <string_view>
#include <vector>

#include "toolkit/core/char_builder.h"
#include "toolkit/http/url_object.h"

namespace {

using std::string_view;

// Used by isKnownTld only; getBaseDomain does not consult it, so adding a name here leaves base
// domains as they are.
const char* const kTopLevelNames[] = {
    "com", "edu", "gov", "net", "org", "info", "it", "fr", "au", "jp", "uk", "nl", "us", "biz", "xxx", "de", "ad",
    "ae",  "af",  "ag",  "ai",  "al",  "am",   "an", "ao", "aq", "ar", "as", "at", "aw", "az", "ac",  "ba", "bb",
    "bd",  "be",  "bf",  "bg",  "bh",  "bi",   "bj", "bm", "bn", "bo", "br", "bs", "bt", "bv", "bw",  "by", "bz",
    "ca",  "cc",  "cf",  "cg",  "ch",  "ci",   "ck", "cd", "cl", "cm", "cn", "co", "cr", "cs", "cu",  "cv", "cx",
    "cy",  "cz",  "dj",  "dk",  "dm",  "do",   "dz", "ec", "ee", "eg", "eh", "er", "es", "et", "fi",  "fj", "fk",
    "fm",  "fo",  "fx",  "ga",  "gb",  "gd",   "ge", "gf", "gh", "gi", "gl", "gm", "gn", "gp", "gq",  "gr", "gs",
    "gt",  "gu",  "gw",  "gy",  "hk",  "hm",   "hn", "hr", "ht", "hu", "id", "ie", "il", "in", "io",  "iq", "ir",
    "is",  "jm",  "jo",  "ke",  "kg",  "kh",   "ki", "km", "kn", "kp", "kr", "kw", "ky", "kz", "la",  "lb", "lc",
    "li",  "lk",  "lr",  "ls",  "lt",  "lu",   "lv", "ly", "ma", "mc", "md", "mg", "mh", "mk", "ml",  "mm", "mn",
    "mo",  "mp",  "mq",  "mr",  "ms",  "mt",   "mu", "mv", "mw", "mx", "my", "mz", "na", "nc", "ne",  "nf", "ng",
    "ni",  "no",  "np",  "nr",  "nt",  "nu",   "nz", "om", "pa", "pe", "pf", "pg", "ph", "pk", "pl",  "pm", "pn",
    "pr",  "pt",  "pw",  "py",  "qa",  "re",   "ro", "ru", "rw", "sa", "sb", "sc", "sd", "se", "sg",  "sh", "si",
    "sj",  "sk",  "sl",  "sm",  "sn",  "so",   "sr", "st", "su", "sv", "sx", "sy", "sz", "tc", "td",  "tf", "tg",
    "th",  "tj",  "tk",  "tm",  "tn",  "to",   "tp", "tr", "tt", "tv", "tw", "tz", "ua", "ug", "um",  "uy", "uz",
    "va",  "vc",  "ve",  "vg",  "vi",  "vn",   "vu", "wf", "ws", "ye", "yt", "yu", "za", "zm", "zr",  "zw", "int",
    "mil", "aero", "coop", "name", "museum", "arpa", "nato"};

// Generic names under which a registrable domain has two labels.
const char* const kGenericNames[] = {"com",  "org",  "edu",  "net",  "mil",   "biz",
                                     "info", "coop", "name", "aero", "museum"};
// Hosts whose third label names a site of its own.
const char* const kBlogHosts[] = {"blogspot", "typepad",   "blogs",     "weblogs",    "tripod",
                                  "f2s",      "geocities", "wordpress", "lockergnome"};
const char* const kCountrySecondLevel[] = {"co", "com", "edu", "org", "net"};

// Takes the array by reference so that its length is deduced and a table can grow without a
// separate count. The match is exact and case-sensitive.
template <std::size_t N>
bool isOneOf(string_view label, const char* const (&names)[N]) {
  for (const char* n : names)
    if (label == n) return true;
  return false;
}

// IPv4 written as digits and dots, or IPv6 (which holds ':').
bool isIpAddress(string_view host) {
  // A loose test, not a parser: "1.2.3" passes as well. An empty host does not count as an
  // address, but having no dot it is still returned as it is.
  if (host.find(':') != string_view::npos) return true;
  if (host.empty()) return false;
  for (char c : host)
    if (c != '.' && !(c >= '0' && c <= '9')) return false;
  return true;
}

void cutAtFirst(CharBuilder& s, char c) {
  if (const char* at = std::strchr(s.getString(), c)) s.truncateTo(static_cast<std::uint32_t>(at - s.getString()));
}

void appendLabels(CharBuilder& out, std::initializer_list<string_view> labels) {
  bool first = true;
  for (string_view l : labels) {
    if (!first) out.appendChar('.');
    // The labels are views into a longer text with no terminator of their own, so the length has
    // to be passed.
    out.appendN(l.data(), static_cast<std::uint32_t>(l.size()));
    first = false;
  }
}

}  // namespace

void getBaseDomain(const char* host, CharBuilder& out) {
  // host must not point into out, which is emptied before host is copied.
  out.clear();
  CharBuilder h(host);
  // Trimming comes first because a leading blank would otherwise make the cut at ' ' drop the
  // whole name. After the loop the text ends before the earliest of the five characters:
  // "example.com?x=1" becomes "example.com".
  h.trim();
  for (char c : {'%', '&', '?', '=', ' '}) cutAtFirst(h, c);
  h.trim();
  // text and all labels point into h, so h must stay unchanged until the result has been appended.
  const string_view text(h.getString(), h.getSize());
  if (isIpAddress(text) || text.find('.') == string_view::npos) {
    out.appendSb(h);
    return;
  }
  std::vector<string_view> labels;
  for (std::size_t from = 0;;) {
    const std::size_t dot = text.find('.', from);
    labels.push_back(text.substr(from, dot == string_view::npos ? string_view::npos : dot - from));
    if (dot == string_view::npos) break;
    from = dot + 1;
  }
  const std::size_t n = labels.size();
  // The text holds at least one dot here, so there are at least two labels, though some may be
  // empty.
  const string_view last = labels[n - 1], second = labels[n - 2];
  if (n == 2 || isOneOf(last, kGenericNames)) {
    if (n == 3 && (last == "com" || last == "net") && isOneOf(second, kBlogHosts))
      out.appendSb(h);
    else
      appendLabels(out, {second, last});
    return;
  }
  // Two-label names have already returned, so a third label exists.
  const string_view third = labels[n - 3];
  if (last == "us") {
    if (second.size() == 2 || second == "dni" || second == "fed")
      out.append(text.starts_with("www.") ? h.getString() + 4 : h.getString());
    else
      appendLabels(out, {second, last});
  } else if (isOneOf(second, kCountrySecondLevel)) {
    // "a.b.example.co.uk" has last "uk", second "co" and third "example", giving "example.co.uk".
    appendLabels(out, {third, second, last});
  } else if (second == "gov" && last.size() == 2) {
    // For ".gov.uk" the third label is empty; leaving it out avoids a result that starts with a
    // dot.
    if (third.empty())
      appendLabels(out, {second, last});
    else
      appendLabels(out, {third, second, last});
  } else {
    appendLabels(out, {second, last});
  }
}

void getBaseDomainOfUrl(const char* url, CharBuilder& out) {
  CharBuilder host;
  getUrlHost(url, host);
  getBaseDomain(host.getString(), out);
}

bool addWwwIfOneDot(CharBuilder& host) {
  if (host.countChar('.') != 1) return false;
  return host.prepend("www.");
}

bool isKnownTld(const char* host) {
  if (!host) return false;
  const char* dot = std::strrchr(host, '.');
  // A name without a dot or with nothing after its last dot is rejected before the lookup.
  if (!dot || !dot[1]) return false;
  return isOneOf(string_view(dot + 1), kTopLevelNames);
}

bool hasNoLetters(const char* text) {
  if (!text) return true;
  // Digits, punctuation and bytes outside ASCII do not count as letters, so an empty text also
  // gives true.
  for (const char* p = text; *p; ++p)
    if ((*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z')) return false;
  return true;
}
