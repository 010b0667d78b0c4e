#pragma once
// HttpOptions: the client settings every request of one public HTTP object
// shares: the default header fields of quick requests, credentials and the
// authentication method, cookie and cache behaviour, limits and time-outs,
// and the few per-connection flags the engine sets itself. The public HTTP
// settings embed one and expose its values as properties. No lock of its
// own: the lock of the object that holds it covers every use.
//
// The names that are also the public properties and the dump's labels keep
// their property spelling (AddHostHeader, MaxUrlLen, ...).
#include <cstdint>

#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/hash_map.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/core/secret_bytes.h"
#include "toolkit/http/http_cache_settings.h"
#include "toolkit/http/mime_header.h"
#include "toolkit/http/oauth1_params.h"

class CacheImpl;
class LogSink;

class HttpOptions {
 public:
  // The defaults below, the four default header fields in their order,
  // and a new response cache.
  HttpOptions();
  HttpOptions(const HttpOptions&) = delete;
  HttpOptions& operator=(const HttpOptions&) = delete;
  // Releases the cache.
  virtual ~HttpOptions();

  // The password is kept only encrypted, under a key of these options.
  bool setPassword(MultiString& text, LogSink& log);
  bool setPassword(const CharBuilder& text, LogSink& log);
  // Out is marked secure and emptied, then gets the password; an empty
  // password gives empty text and true.
  bool getPassword(MultiString& out, LogSink& log) const;

  // The context "HttpOptions" with one data line per labelled setting,
  // booleans as 0 or 1. Never the password.
  void dump(LogSink& log);

  // Set by the public class while a non-empty Content-Type, or any
  // Content-Encoding, is among the default header fields.
  bool contentTypeHeaderSet = false;
  bool contentEncodingHeaderSet = false;
  HttpCacheSettings cacheSettings;
  // The response cache; null only when it could not be made.
  CacheImpl* cache = nullptr;
  // Cookie jars kept in memory while CookieDir is "memory".
  HashMap cookieJars;
  bool AllowCookieResponseCaching = false;
  // Stored and logged only.
  std::int32_t UnavailableRetryCount = 0;
  std::int32_t UnavailableRetryWaitMs = 2000;
  // The verb of the request that follows a 302; "GET" drops the parameters.
  CharBuilder redirectVerb;
  bool AddHostHeader = true;
  std::int64_t ResumePoint = 0;
  MimeHeader defaultHeaders;
  // False: percent-done follows the upload instead of the response body.
  bool percentDoneOnDownload = true;
  bool AllowGzip = true;
  // Response bodies go into this file when it is set.
  CharBuilder streamResponseBodyPath;
  // "basic", "digest", "ntlm", "negotiate", "oauth1" or empty (compared
  // case-sensitively).
  CharBuilder AuthMethod;
  MultiString Login;
  MultiString LoginDomain;
  // OAuth 1.0 credentials and the working texts of the last signed request.
  OAuth1Params oauth1;
  MultiString bearerToken;
  bool allowHeaderFolding = true;
  // Empty: no cookies; "memory": cookieJars.
  CharBuilder CookieDir;
  bool SendCookies = true;
  bool SaveCookies = true;
  std::int32_t MaxUrlLen = 2000;
  // 0: no limit.
  std::int64_t MaxResponseSize = 0;
  std::int32_t ReadTimeoutMs = 60000;
  bool FollowRedirects = true;
  CharBuilder RequiredContentType;
  bool renderOnly = false;
  CharBuilder renderedRequest;
  // Set by the engine per connection: the requests go through a CONNECT
  // tunnel.
  bool proxyTunnel = false;
  // The start line's path and query encoded as the S3 methods need.
  bool strictPathEncoding = false;

 private:
  mutable ByteBuffer passwordKey;
  SecretString password;
};
