/*
 * Decides whether a certificate fits a host by reducing the host text to a trimmed name, plus raw
 * bytes for an address literal, and comparing the certificate's names with that form.
 * tlsCertMatchesHost uses the subjectAltName value when it can be read and the common name
 * otherwise; tlsSubjectAltNameMatches runs the same walk on a value passed in. Names from either
 * source end in tlsDnsNameMatches, while addresses are compared as bytes. No state is kept between
 * calls.
 */
#include "toolkit/tls/tls_host_match.h"

#include <arpa/inet.h>

#include <cstring>
#include <string>

#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/pki/certificate.h"
#include "toolkit/pki/der_reader.h"
#include "toolkit/pki/x509_cert.h"

namespace {

constexpr std::uint8_t kDnsNameTag = 0x82;  // [2] IMPLICIT IA5String
constexpr std::uint8_t kIpAddressTag = 0x87;  // [7] IMPLICIT OCTET STRING
constexpr std::uint8_t kSequenceTag = 0x30;

char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool sameNoCase(const char* a, const char* b, std::uint32_t n) {
  for (std::uint32_t i = 0; i < n; ++i)
    if (lowerAscii(a[i]) != lowerAscii(b[i])) return false;
  return true;
}

// Drops a single dot, so "a.b.." becomes "a.b." and not "a.b".
std::uint32_t withoutTrailingDot(const char* s, std::uint32_t n) { return n > 0 && s[n - 1] == '.' ? n - 1 : n; }

// The host as the match sees it: trimmed of blanks and brackets, and its
// address bytes when it is an address literal (the trailing dot of a name
// is left to tlsDnsNameMatches).
struct HostForm {
  std::string name;
  std::uint8_t address[16] = {};
  std::uint32_t addressLength = 0;
};

HostForm hostForm(const char* host) {
  HostForm form;
  form.name = host ? host : "";
  while (!form.name.empty() && (form.name.back() == ' ' || form.name.back() == '\t')) form.name.pop_back();
  while (!form.name.empty() && (form.name.front() == ' ' || form.name.front() == '\t')) form.name.erase(0, 1);
  // inet_pton does not accept brackets, so "[::1]" has to become "::1" before the address test.
  if (form.name.size() >= 2 && form.name.front() == '[' && form.name.back() == ']')
    form.name = form.name.substr(1, form.name.size() - 2);
  if (inet_pton(AF_INET, form.name.c_str(), form.address) == 1) {
    form.addressLength = 4;
  } else if (inet_pton(AF_INET6, form.name.c_str(), form.address) == 1) {
    form.addressLength = 16;
  }
  return form;
}

}  // namespace

bool tlsDnsNameMatches(const char* pattern, std::uint32_t patternLength, const char* host,
                       std::uint32_t hostLength) {
  if (!pattern || !host) return false;
  patternLength = withoutTrailingDot(pattern, patternLength);
  hostLength = withoutTrailingDot(host, hostLength);
  if (patternLength == 0 || hostLength == 0) return false;
  // A NUL inside either name is an attempt to cut the comparison short.
  if (std::memchr(pattern, 0, patternLength) || std::memchr(host, 0, hostLength)) return false;
  if (patternLength >= 2 && pattern[0] == '*' && pattern[1] == '.') {
    // The leading dot is kept so that the comparison starts at a label boundary.
    const char* rest = pattern + 1;  // ".example.com"
    const std::uint32_t restLength = patternLength - 1;
    // At least two labels after the wildcard: "*.com" names no one host.
    if (std::memchr(rest + 1, '.', restLength - 1) == nullptr) return false;
    if (std::memchr(rest, '*', restLength)) return false;
    const char* dot = static_cast<const char*>(std::memchr(host, '.', hostLength));
    if (!dot || dot == host) return false;
    const std::uint32_t hostRest = hostLength - static_cast<std::uint32_t>(dot - host);
    return hostRest == restLength && sameNoCase(dot, rest, restLength);
  }
  // A star elsewhere, as in "w*.example.com", or a lone "*", is refused and not compared as a
  // literal character.
  if (std::memchr(pattern, '*', patternLength)) return false;
  return patternLength == hostLength && sameNoCase(pattern, host, hostLength);
}

namespace {

bool sanMatches(const std::uint8_t* der, std::uint32_t n, const HostForm& form) {
  DerReader outer(der, n);
  DerElement names;
  if (!outer.expect(kSequenceTag, names) || !outer.atEnd()) return false;
  DerReader each = outer.inside(names);
  bool matched = false;
  while (!each.atEnd()) {
    DerElement name;
    // The walk goes on after a match, so a malformed entry further along still rejects the whole
    // value.
    if (!each.next(name)) return false;
    const std::uint8_t* value = der + name.content;
    if (form.addressLength) {
      // The length test keeps IPv4 and IPv6 entries apart and must come before memcmp, which reads
      // addressLength bytes of the entry.
      if (name.tag == kIpAddressTag && name.length == form.addressLength &&
          std::memcmp(value, form.address, form.addressLength) == 0)
        matched = true;
    } else if (name.tag == kDnsNameTag) {
      if (tlsDnsNameMatches(reinterpret_cast<const char*>(value), name.length, form.name.data(),
                            static_cast<std::uint32_t>(form.name.size())))
        matched = true;
    }
  }
  return matched;
}

}  // namespace

bool tlsSubjectAltNameMatches(const std::uint8_t* der, std::uint32_t n, const char* host) {
  if (!der) return false;
  return sanMatches(der, n, hostForm(host));
}

bool tlsCertMatchesHost(Certificate& cert, const char* host, LogSink& log) {
  const HostForm form = hostForm(host);
  if (form.name.empty()) return false;
  X509Cert* x509 = cert.x509();
  if (!x509) return false;
  ByteBuffer san;
  // Once the extension is read its answer is final: a mismatch here does not fall back to the
  // common name.
  if (x509->getExtensionValue("2.5.29.17", san, log))
    return sanMatches(san.getData(), san.getSize(), form);
  // No subjectAltName: the subject's common name, never for an address.
  if (form.addressLength) return false;
  MultiString cn;
  if (!cert.getSubjectPart("CN", cn, log)) return false;
  const char* text = cn.getUtf8();
  return text && tlsDnsNameMatches(text, static_cast<std::uint32_t>(std::strlen(text)), form.name.data(),
                                   static_cast<std::uint32_t>(form.name.size()));
}
