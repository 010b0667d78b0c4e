#pragma once
// The request line and the Host line, shared by the quick requests and the
// request-model header generator, and the URL that OAuth 1.0 signs.
#include "toolkit/core/char_builder.h"

class HttpOptions;
class LogSink;
class SocketSettings;

// "<verb> <target> HTTP/<version>\r\n". A plain proxy (no tunnel, no TLS)
// gets an absolute "http://" URL as target; params, already encoded, go
// after "?" (or "&"). Always true.
bool genStartLine(const char* verb, const char* httpVersion, const CharBuilder& host, int port, bool tls,
                  const char* path, const char* params, HttpOptions& options, SocketSettings& settings,
                  CharBuilder& startLine, CharBuilder& requestTarget, LogSink& log);
// Appends "Host: host[:port]\r\n" in lower case; ports 80 and 443 are left
// out.
void genHostHeaderLine(const char* host, int port, CharBuilder& out);
// Replaces out with "http[s]://host[:port]/path".
void buildOAuthBaseUrl(const char* host, bool tls, int port, const char* path, CharBuilder& out);
