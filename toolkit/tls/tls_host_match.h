#pragma once
// Whether a server certificate was issued for the host a client asked for:
// a subjectAltName dNSName, compared without regard to ASCII case, where a
// wildcard may only be the whole left-most label and then stands for
// exactly one label (never for an address, nor as "*" or "*.tld"); an
// iPAddress entry when the host is an IPv4 or IPv6 address literal; the
// subject's CN entries only when the certificate has no subjectAltName.
// A trailing dot and brackets around an IPv6 literal are ignored.
#include <cstdint>

class Certificate;
class LogSink;
class MultiString;

// One dNSName (or CN) against the host; neither needs a terminating NUL.
bool tlsDnsNameMatches(const char* pattern, std::uint32_t patternLength, const char* host,
                       std::uint32_t hostLength);

// The subjectAltName extension's value (GeneralNames DER) against the
// host. Malformed DER matches nothing.
bool tlsSubjectAltNameMatches(const std::uint8_t* der, std::uint32_t n, const char* host);

// The rule above over a parsed certificate.
bool tlsCertMatchesHost(Certificate& cert, const char* host, LogSink& log);
