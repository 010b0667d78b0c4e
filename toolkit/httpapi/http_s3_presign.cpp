// Presigned S3 GET URLs, made offline from the object's S3 settings:
// version 2 (query authentication with "AWSAccessKeyId", "Expires" and
// "Signature") and version 4 ("X-Amz-*" query parameters, the payload
// unsigned).
#include <cstring>

#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/impl_base.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/crypto/hmac.h"
#include "toolkit/httpapi/http_impl.h"
#include "toolkit/io/calendar_time.h"
#include "toolkit/io/date_time_impl.h"

namespace {

// A URL in a log carries its signature no further than "Signature=".
void logRedactedUrl(const char* name, const CharBuilder& url, LogSink& log) {
  // A copy is cut, so the caller's URL keeps its signature.
  CharBuilder shown(url);
  const std::int64_t at = shown.indexOf("Signature=");
  if (at >= 0) {
    // shorten() takes the number of characters to drop from the end. The 10 is the length of
    // "Signature=", which also matches inside "X-Amz-Signature=", so both URL versions are
    // covered.
    shown.shorten(shown.getSize() - static_cast<std::uint32_t>(at + 10));
    shown.append("(redacted)");
  }
  log.logDataSb(name, shown);
}

}  // namespace

// Fills placeholders in a URL template and in the text to sign from the same bucket, path and
// expiry strings; the service rebuilds that text from the URL, so a difference between the two
// breaks the signature. out is written only on success.
bool HttpImpl::s3_GenerateUrlV2(MultiString& bucket, MultiString& path, const CalendarTime& expiry, MultiString& out,
                                LogSink& log) {
  LogContextGuard ctx(&log, "s3_GenerateUrlV2");
  log.logData("bucketName", bucket.getUtf8());
  log.logData("path", path.getUtf8());
  // The path is encoded by the path rule, a blank as "%20", in the URL and
  // the signed text alike: a '+' in a path names another object.
  CharBuilder pathText(path.getUtf8());
  pathText.urlEncodePath();
  CharBuilder name(bucket.getUtf8());
  name.toLowerCase();

  CharBuilder url;
  // A dotted bucket goes into the path, because a wildcard TLS certificate covers a single host
  // label: "my.bucket" as a host prefix would fail the name check.
  if (name.containsChar('.')) {
    url.append3("https://", AwsEndpoint.getString(), "/S3_BUCKET/S3_PATH");
  } else {
    url.append3("https://S3_BUCKET.", AwsEndpoint.getString(), "/S3_PATH");
  }
  url.append("?AWSAccessKeyId=S3_ACCESS_KEY_ID&Expires=S3_EXPIRE_DATE&Signature=S3_SIGNATURE");
  url.replaceFirst("S3_ACCESS_KEY_ID", signer.accessKey.getString(), false);
  url.replaceFirst("S3_BUCKET", name.getString(), false);
  url.replaceFirst("S3_PATH", pathText.getString(), false);

  CharBuilder expires;
  // Expires is an absolute Unix time in seconds, not a duration. The cast to 32 unsigned bits
  // leaves values from 0 to 4294967295 unchanged.
  expires.appendInt64(static_cast<std::int64_t>(static_cast<std::uint32_t>(expiry.getUnixTime64())));
  url.replaceFirst("S3_EXPIRE_DATE", expires.getString(), false);

  // The two empty lines after GET stand for Content-MD5 and Content-Type, which a plain GET
  // doesn't send. The resource is "/bucket/path" even when the URL has the bucket in its host.
  CharBuilder toSign("GET\n\n\nS3_EXPIRE_DATE\n/S3_BUCKET/S3_PATH");
  toSign.replaceFirst("S3_BUCKET", name.getString(), false);
  toSign.replaceFirst("S3_PATH", pathText.getString(), false);
  toSign.replaceFirst("S3_EXPIRE_DATE", expires.getString(), false);

  if (signer.accessKey.getSize() == 0 || signer.secretKey.getSize() == 0) {
    log.logError("AwsAccessKey and AwsSecretKey properties must be set.");
    return false;
  }
  CharBuilder signature;
  signer.signV2(toSign, signature);
  if (signature.getSize() == 0) return false;
  CharBuilder encoded;
  // A version 2 signature is Base64, so it can hold '+', '/' and '='. Unencoded, a '+' in the
  // query would be read as a blank.
  if (!ByteBuffer::encodeBytes("url", signature.getString(), signature.getSize(), encoded)) return false;
  url.replaceFirst("S3_SIGNATURE", encoded.getString(), false);
  out.setUtf8Sb(url);
  return true;
}

// Builds the query once and uses it in both the URL and the canonical request, then appends the
// signature. A null or empty requestTime means the current time; a given one must have the compact
// form "20240102T030405Z".
bool HttpImpl::s3_GenerateUrlV4(bool useHttps, MultiString& bucket, MultiString& path, std::int32_t secondsValid,
                                MultiString& service, const char* requestTime, MultiString& out, LogSink& log) {
  LogContextGuard ctx(&log, "s3_GenerateUrlV4");
  log.logData("bucketName", bucket.getUtf8());
  log.logData("path", path.getUtf8());
  CharBuilder name(bucket.getUtf8());
  const bool pathStyle = name.containsChar('.');
  // Leading slashes are skipped because the URL template and the canonical request each supply
  // one.
  const char* object = path.getUtf8();
  while (*object == '/') ++object;
  CharBuilder encodedPath;
  if (pathStyle) encodedPath.append3(name.getString(), "/", "");
  encodedPath.append(object);
  encodedPath.urlEncodePath();
  name.toLowerCase();

  CharBuilder when;
  if (requestTime && *requestTime) {
    when.append(requestTime);
  } else {
    CalendarTime now;
    now.setCurrentGmt();
    now.formatCompactUtc(when);
  }
  CharBuilder dateStamp(when);
  const std::int64_t t = dateStamp.indexOf("T");
  // Keeps the part before the 'T': "20240102T030405Z" has 16 characters with the 'T' at 8, so 8
  // are dropped and "20240102" remains.
  if (t >= 0) dateStamp.shorten(dateStamp.getSize() - static_cast<std::uint32_t>(t));

  CharBuilder url(useHttps ? "https://" : "http://");
  // In path style encodedPath already starts with the bucket, so this template has no bucket
  // placeholder.
  if (pathStyle) {
    url.appendSb(AwsEndpoint);
    url.append("/S3_PATH?");
  } else {
    url.append3("S3_BUCKET.", AwsEndpoint.getString(), "/S3_PATH?");
  }
  url.replaceFirst("S3_BUCKET", name.getString(), false);
  url.replaceFirst("S3_PATH", encodedPath.getString(), false);

  // The scope's slashes are written as "%2F" because it becomes part of a query value.
  CharBuilder scope("CURRENT_DATE%2FAWS_REGION%2FAWS_SERVICE%2Faws4_request");
  scope.replaceFirst("AWS_SERVICE", service.getUtf8(), false);
  scope.replaceFirst("AWS_REGION", signer.region.getString(), false);
  scope.replaceFirst("CURRENT_DATE", dateStamp.getString(), false);

  // Version 4 signs the parameters sorted by name, and the template is already in that order. A
  // new parameter must go in at its sorted place.
  CharBuilder query(
      "X-Amz-Algorithm=AWS4-HMAC-SHA256&X-Amz-Credential=S3_ACCESS_KEY_ID%2FS3_SCOPE&X-Amz-Date=CUR_DATE_TIME&"
      "X-Amz-Expires=EXPIRE_NUM_SECONDS&X-Amz-SignedHeaders=host");
  query.replaceFirst("S3_ACCESS_KEY_ID", signer.accessKey.getString(), false);
  query.replaceFirst("S3_SCOPE", scope.getString(), false);
  query.replaceFirst("CUR_DATE_TIME", when.getString(), false);
  CharBuilder seconds;
  seconds.appendInt64(secondsValid);
  query.replaceFirst("EXPIRE_NUM_SECONDS", seconds.getString(), false);
  url.appendSb(query);

  // This must equal the host in the URL, since the client sends that one as its Host header and
  // "host" is the signed header.
  CharBuilder host;
  if (pathStyle) {
    host.appendSb(AwsEndpoint);
  } else {
    host.append3(name.getString(), ".", AwsEndpoint.getString());
  }

  // The order is fixed: method, path, query, headers, a blank line, the signed header names, the
  // payload marker. The path and query are the very strings used in the URL.
  CharBuilder canonical("GET\n/");
  canonical.appendSb(encodedPath);
  canonical.append("\n");
  canonical.appendSb(query);
  canonical.append3("\nhost:", host.getString(), "\n\nhost\nUNSIGNED-PAYLOAD");
  if (log.verbose()) log.logDataSb("canonicalRequest", canonical);

  // The text to sign needs the scope with real slashes, as in
  // "20240102/us-east-1/s3/aws4_request".
  CharBuilder plainScope(scope);
  plainScope.replaceAll("%2F", "/");
  CharBuilder toSign("AWS4-HMAC-SHA256\n");
  toSign.appendSb(when);
  toSign.append("\n");
  toSign.appendSb(plainScope);
  toSign.append("\n");
  appendSha256HexLower(canonical, toSign);
  if (log.verbose()) log.logDataSb("stringToSign", toSign);

  CharBuilder signature;
  // The signing key depends on date, region and service, so these must be the values put into the
  // scope.
  signer.signatureV4(dateStamp.getString(), signer.region.getString(), service.getUtf8(), toSign, signature);
  if (log.verbose()) log.logData("signature", "(redacted)");
  // The signature comes last because it can't be part of the query it signs.
  url.append("&X-Amz-Signature=");
  url.appendSb(signature);
  if (log.verbose()) logRedactedUrl("signedUrl", url, log);
  out.setUtf8Sb(url);
  return true;
}

bool HttpImpl::S3_GenerateUrl(MultiString& bucket, MultiString& path, const CalendarTime& expiry, MultiString& out) {
  LockGuard lock(static_cast<ImplBase*>(this));
  enterMethod("S3_GenerateUrl");
  out.clear();
  // out was cleared above, so a failure leaves it empty and not with an earlier URL.
  const bool ok = s3_GenerateUrlV2(bucket, path, expiry, out, getLog());
  logSuccess(ok);
  getLog().leaveContext();
  return ok;
}

// Takes no lock itself; the overload it calls locks, clears out and logs.
bool HttpImpl::S3_GenerateUrl(MultiString& bucket, MultiString& path, DateTimeImpl& expiry, MultiString& out) {
  CalendarTime utc;
  expiry.getAsCalendarTime(false, utc);
  return S3_GenerateUrl(bucket, path, utc, out);
}

bool HttpImpl::S3_GenerateUrlV4(bool useHttps, MultiString& bucket, MultiString& path, std::int32_t secondsValid,
                                MultiString& service, MultiString& out) {
  LockGuard lock(static_cast<ImplBase*>(this));
  enterMethod("S3_GenerateUrlV4");
  out.clear();
  // The null request time makes the validity period start now.
  const bool ok = s3_GenerateUrlV4(useHttps, bucket, path, secondsValid, service, nullptr, out, getLog());
  logSuccess(ok);
  getLog().leaveContext();
  return ok;
}
