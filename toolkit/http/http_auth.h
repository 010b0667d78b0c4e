#pragma once
// Answers to a server's 401 challenge, and the two Basic credential lines
// of a request header.
//
// computeAuthorization reads the response's WWW-Authenticate fields and
// picks, first hit wins: Digest, NTLM (our own NtlmImpl when a Login is
// set, else SSPI "NTLM"), SSPI "Negotiate", SSPI "Kerberos", Basic. NTLM
// and SSPI take two calls: the first (continuing false) gives the Type1 or
// first token, the second (continuing true) the answer to the server's
// challenge. Every value begins with its scheme's name; the request flow
// keeps it as the connection's pending authorization.
//
// The Authorization and Proxy-Authorization values never reach the log:
// "AuthorizationHdr" shows the scheme and the length only.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

class ByteBuffer;
class CharBuilder;
class HttpOptions;
class HttpProxySettings;
class HttpResult;
class LogSink;
class MimeHeader;
class MsSspiHolder;
class ProgressMonitor;

// The random bytes of a Digest cnonce (R250::genRandomBytes when null).
using DigestRandomFn = bool (*)(std::uint32_t n, ByteBuffer& out, LogSink& log);

// The parameters of a Digest challenge (RFC 7616 auth-params): quoted
// strings whole and unescaped, names without regard to case, the first of
// a repeated name kept.
struct DigestChallenge {
  // False, with a reason, when the text is no Digest challenge or is
  // malformed (an unclosed quoted string, a parameter without a value).
  bool parse(const char* challenge, std::string& error);
  // Null when absent.
  const std::string* value(const char* name) const;
  bool has(const char* name) const { return value(name) != nullptr; }

  std::vector<std::pair<std::string, std::string>> params;
};

// uri is the request target as sent on the start line; status and header
// are the response's. True when authValue holds the value to send.
bool computeAuthorization(const char* uri, const char* httpMethod, int status, const MimeHeader& responseHeader,
                          HttpOptions& options, bool continuing, MsSspiHolder* sspi, bool& finished,
                          CharBuilder& authValue, ProgressMonitor* progress, LogSink& log,
                          DigestRandomFn random = nullptr);

// The same for a response read by the exchange.
bool computeAuthorization(const char* uri, const char* httpMethod, HttpResult& response, HttpOptions& options,
                          bool continuing, MsSspiHolder* sspi, bool& finished, CharBuilder& authValue,
                          ProgressMonitor* progress, LogSink& log, DigestRandomFn random = nullptr);

// The RFC 7616 answer (MD5 or MD5-sess, qop "auth" or none) to challenge,
// the value of a WWW-Authenticate field that begins with "Digest".
bool calcDigestAuthHeader(const char* login, const char* password, const char* httpMethod, const char* uri,
                          const char* challenge, CharBuilder& out, LogSink& log, DigestRandomFn random = nullptr);

// "Authorization: Basic ...\r\n" when a Login is set and AuthMethod is
// "basic", or AuthMethod is empty and the connection uses TLS.
void addBasicAuthHeader(HttpOptions& options, bool tlsConnection, CharBuilder& headerText, LogSink& log,
                        ProgressMonitor* progress);
// "Proxy-Authorization: Basic ...\r\n" when the proxy's method is basic and
// its user and password are set; never inside a CONNECT tunnel.
void addProxyBasicAuthHeader(HttpProxySettings* proxySettings, HttpOptions& options, CharBuilder& headerText,
                             LogSink& log, ProgressMonitor* progress);
