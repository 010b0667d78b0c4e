#pragma once
// AwsSigner: the S3 credentials of an HTTP object and the two ways of
// turning a request into its "Authorization" value: AWS Signature Version 2
// (HMAC-SHA1 over a newline-joined string to sign) and Version 4
// ("AWS4-HMAC-SHA256" over a canonical request, with a signing key derived
// per day, region and service).
//
// Every operation is a function of its arguments, the fields below, the
// request header block and the clock. The secret key and the derived keys
// are wiped when freed and never logged; logged signatures are redacted,
// since a logged signature can be replayed while it is valid.
#include <cstdint>

#include "toolkit/core/char_builder.h"

class LogSink;
class MimeHeader;

class AwsSigner {
 public:
  static constexpr const char* kEmptyPayloadSha256 =
      "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

  AwsSigner();
  AwsSigner(const AwsSigner&) = delete;
  AwsSigner& operator=(const AwsSigner&) = delete;
  virtual ~AwsSigner();

  // 4 for any value above 3, else 2.
  void setSignatureVersion(std::int32_t v) { signatureVersion = v > 3 ? 4 : 2; }
  void setSecretKey(const char* text);
  void wipeSecretKey() { secretKey.wipeAndFree(); }

  // Version 2. Never fails: a missing part leaves its line empty.
  bool awsAuthHeaderV2(const char* verb, MimeHeader& headers, const char* resource, const void* body,
                       std::uint32_t bodyLen, const char* contentMd5, const char* contentType, const char* date,
                       CharBuilder& outContentMd5, CharBuilder& outAuth, LogSink& log);
  bool s3_buildStringToSign(const char* verb, MimeHeader& headers, const void* body, std::uint32_t bodyLen,
                            const char* contentMd5, const char* contentType, const char* date,
                            const char* amzHeaders, const char* resource, CharBuilder& outContentMd5,
                            CharBuilder& outStringToSign, LogSink& log);
  // The x-amz-* fields but "x-amz-date" (whose value is the date line),
  // lower-cased and sorted, one "name:value" line each; values of fields
  // sharing a name joined by ','.
  bool canonicalAmzHeadersV2(MimeHeader& headers, CharBuilder& out, LogSink& log);
  void signV2(const CharBuilder& stringToSign, CharBuilder& out);

  // Version 4. Sets "x-amz-date" and "x-amz-content-sha256" in headers.
  // canonicalUri is the raw path: each segment is percent-encoded here.
  // False when the header block lacks "Host" (outAuth then untouched).
  bool awsAuthHeaderV4(const char* verb, const char* canonicalUri, const char* canonicalQuery, MimeHeader& headers,
                       const void* payload, std::uint32_t payloadLen, CharBuilder& payloadHash,
                       CharBuilder& outAuth, LogSink& log);
  bool constructAmzHeadersV4(MimeHeader& headers, CharBuilder& canonicalHeaders, CharBuilder& signedHeaders,
                             LogSink& log);
  // The canonical request's hash, the string to sign and the signature of
  // a version 4 request at requestTime ("YYYYMMDDTHHMMSSZ") in the given
  // scope; the presigned URLs use it with a service of their own.
  void stringToSignV4(const char* requestTime, const char* region, const char* service,
                      const CharBuilder& canonicalRequest, CharBuilder& out);
  void signatureV4(const char* dateStamp, const char* region, const char* service, const CharBuilder& stringToSign,
                   CharBuilder& outHex);

  std::int32_t signatureVersion = 4;
  CharBuilder accessKey;
  CharBuilder secretKey;
  CharBuilder region;
  CharBuilder serviceName;
};

// Appends the version 4 canonical query: each '&' item split at its first
// '=', name and value encoded by awsUriEncode (an item without '=' gets an
// empty value, as S3 expects of "?acl"), then sorted by name and value.
// Empty items are dropped. Always true.
bool canonicalQueryStringV4(const char* query, CharBuilder& out);
// The same with each value URL-decoded before it is encoded.
bool buildAwsCanonicalQueryParams(const char* query, CharBuilder& out, LogSink& log);
// Letters, digits and _ - ~ . stay; a blank is "%20", '/' "%2F"; an escape
// already in the text passes with its hex digits upper-cased; every other
// byte is '%' and two upper-case hex digits. Appends; always true.
bool awsUriEncode(const char* utf8, CharBuilder& out);
// Each '/'-separated segment with every byte but the unreserved ones
// percent-encoded (a '%' too): the path as S3 reads it.
void awsCanonicalUri(const char* path, CharBuilder& out);
void appendSha256HexLower(const CharBuilder& text, CharBuilder& out);
void hmacSha256Sb(const void* key, std::uint32_t keyLen, const CharBuilder& message, std::uint8_t out[32]);
