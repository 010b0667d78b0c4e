#pragma once
// The OAuth 1.0 (RFC 5849) Authorization value of one request, signed with
// HMAC-SHA1, HMAC-SHA256, RSA-SHA1 or RSA-SHA256 from the options' OAuth
// block. PLAINTEXT is refused: it would send the secrets themselves.
class CharBuilder;
class HttpOptions;
class HttpRequestModel;
class LogSink;

// Values a caller may fix instead of the clock and the random nonce (a
// null member: the usual one).
struct OAuth1Fixed {
  const char* timestamp = nullptr;
  const char* nonce = nullptr;
};

// Appends "OAuth ..." to out (the caller writes "Authorization: " and the
// CR LF). url is the request's full URL; the form parameters of a request
// whose Content-Type is exactly application/x-www-form-urlencoded are
// signed too. On failure nothing is appended.
bool addOAuth1Header(HttpOptions& options, const char* url, const char* verb, HttpRequestModel* request,
                     CharBuilder& out, LogSink& log, const OAuth1Fixed* fixed = nullptr);
