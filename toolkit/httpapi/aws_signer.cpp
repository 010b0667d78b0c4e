/*
 * Computes the Authorization header value for AWS requests, in Signature Version 2 (HMAC-SHA1,
 * base64) and Version 4 (HMAC-SHA256, hex). Both ways reduce the request to a canonical text and
 * sign it with secretKey, so the keys, and for Version 4 the region and service name, must be set
 * before awsAuthHeaderV2 or awsAuthHeaderV4 is called. Version 4 also writes the x-amz-date and
 * x-amz-content-sha256 fields into the caller's headers, then signs those headers. A signed
 * header, path, query or body changed afterwards no longer matches the signature.
 */
#include "toolkit/httpapi/aws_signer.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "toolkit/core/heap_block.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/core/url_encoding.h"
#include "toolkit/crypto/hasher.h"
#include "toolkit/crypto/hmac.h"
#include "toolkit/crypto/md5.h"
#include "toolkit/http/mime_header.h"
#include "toolkit/io/calendar_time.h"

namespace {

// The characters RFC 3986 calls unreserved. Taking an unsigned char keeps UTF-8 bytes from 0x80 up
// out of the ranges, so awsUriEncode escapes them.
bool isUnreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
         c == '~' || c == '.';
}

bool isTrimByte(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string trimmed(const char* s) {
  std::string t = s ? s : "";
  std::size_t b = 0, e = t.size();
  while (b < e && isTrimByte(t[b])) ++b;
  while (e > b && isTrimByte(t[e - 1])) --e;
  return t.substr(b, e - b);
}

// Trimmed, with every run of blanks and tabs inside as one blank: the
// header value as both signature versions canonicalise it.
std::string trimAll(const char* s) {
  // Trimmed first, so no blank is pending before the first character, and a run turns into one
  // blank only when another character follows: "a \t b" gives "a b".
  std::string t = trimmed(s), out;
  bool blank = false;
  for (char c : t) {
    if (isTrimByte(c)) {
      blank = true;
      continue;
    }
    if (blank) out += ' ';
    blank = false;
    out += c;
  }
  return out;
}

std::string lowered(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// Lower case matters: these digits go into the signed text and the signature itself, where "AB"
// and "ab" are different bytes. The escapes written by awsUriEncode use upper case instead.
void appendHexLower(const std::uint8_t* bytes, std::uint32_t n, CharBuilder& out) { Md5::toHexLower(bytes, n, out); }

// The names and values of a query text, split at '&' and each first '='.
std::vector<std::pair<std::string, std::string>> queryItems(const char* query, bool decodeValues) {
  std::vector<std::pair<std::string, std::string>> items;
  std::string q = query ? query : "";
  std::size_t pos = 0;
  // The last item sets pos to q.size() + 1, which ends the loop. Empty items, as between the two
  // '&' of "a=1&&b=2", are skipped.
  while (pos <= q.size()) {
    std::size_t amp = q.find('&', pos);
    if (amp == std::string::npos) amp = q.size();
    std::string item = q.substr(pos, amp - pos);
    pos = amp + 1;
    if (item.empty()) continue;
    std::size_t eq = item.find('=');
    // Without '=' the count is npos, so the whole item is the name and the value is empty;
    // joinItems then writes "acl" as "acl=", the form Version 4 signs.
    std::string name = item.substr(0, eq), value = eq == std::string::npos ? "" : item.substr(eq + 1);
    // Decoding first brings values that arrive escaped to one form: "%7e" becomes "~" and stays
    // so, whereas without it awsUriEncode would pass the escape on as "%7E".
    if (decodeValues && !value.empty()) {
      CharBuilder v(value.c_str());
      urlDecodeSb(v);
      value.assign(v.getString(), v.getSize());
    }
    CharBuilder encName, encValue;
    awsUriEncode(name.c_str(), encName);
    awsUriEncode(value.c_str(), encValue);
    items.emplace_back(std::string(encName.getString(), encName.getSize()),
                       std::string(encValue.getString(), encValue.getSize()));
  }
  // Sorted after encoding, as Version 4 orders the encoded names, and equal names by value:
  // "b=2&a=1&a=0" ends as "a=0&a=1&b=2".
  std::sort(items.begin(), items.end());
  return items;
}

void joinItems(const std::vector<std::pair<std::string, std::string>>& items, CharBuilder& out) {
  bool first = true;
  for (const auto& [name, value] : items) {
    if (!first) out.appendChar('&');
    first = false;
    out.append(name.c_str());
    out.appendChar('=');
    out.append(value.c_str());
  }
}

// A 32-byte key buffer that is wiped when it goes out of scope.
struct WipedKey {
  std::uint8_t bytes[32] = {};
  ~WipedKey() { secureZero(bytes, sizeof bytes); }
};

}  // namespace

AwsSigner::AwsSigner() : region("us-east-1"), serviceName("s3") { secretKey.setSecure(true); }

AwsSigner::~AwsSigner() { secretKey.wipeAndFree(); }

// text must not point into secretKey, whose old buffer is wiped before the new text is copied.
void AwsSigner::setSecretKey(const char* text) {
  secretKey.wipeAndFree();
  secretKey.setSecure(true);
  secretKey.append(text);
}

// ---- Version 2

bool AwsSigner::canonicalAmzHeadersV2(MimeHeader& headers, CharBuilder& out, LogSink& log) {
  out.clear();
  std::vector<std::string> names;
  for (std::int32_t i = 0; i < headers.numFields(); ++i) {
    CharBuilder name;
    if (!headers.getFieldName(i, name)) continue;
    std::string lower = lowered(trimmed(name.getString()));
    if (lower.rfind("x-amz-", 0) != 0 || lower == "x-amz-date") continue;
    // Each name is kept once, however many fields carry it; the loop below gathers the values of
    // all of them.
    if (std::find(names.begin(), names.end(), lower) == names.end()) names.push_back(lower);
  }
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    std::string joined;
    bool any = false;
    for (std::int32_t i = 0; i < headers.numFields(); ++i) {
      CharBuilder fieldName, value;
      if (!headers.getFieldName(i, fieldName) || lowered(trimmed(fieldName.getString())) != name) continue;
      headers.getFieldValueAt(i, value);
      // Fields of one name share a line, their values in header order: "X-Amz-Meta-A: 1" and
      // "x-amz-meta-a: 2" give "x-amz-meta-a:1,2".
      if (any) joined += ',';
      joined += trimmed(value.getString());
      any = true;
    }
    out.append3(name.c_str(), ":", joined.c_str());
    out.appendChar('\n');
  }
  if (log.verbose() && !names.empty()) log.logDataSb("sbAmzHeaders", out);
  return true;
}

bool AwsSigner::s3_buildStringToSign(const char* verb, MimeHeader& headers, const void* body, std::uint32_t bodyLen,
                                     const char* contentMd5, const char* contentType, const char* date,
                                     const char* amzHeaders, const char* resource, CharBuilder& outContentMd5,
                                     CharBuilder& outStringToSign, LogSink& log) {
  LogContextGuard ctx(&log, "s3_buildStringToSign");
  while (amzHeaders && *amzHeaders == ' ') ++amzHeaders;
  if (amzHeaders && !*amzHeaders) amzHeaders = nullptr;

  // "x-amz-date" takes precedence over the caller's date.
  CharBuilder amzDate;
  headers.getFieldValue("x-amz-date", amzDate);
  std::string amzDateText = trimmed(amzDate.getString());
  const char* dateLine = amzDateText.empty() ? date : amzDateText.c_str();

  outContentMd5.clear();
  outStringToSign.clear();
  outStringToSign.append(verb);
  outStringToSign.appendChar('\n');
  // A body given here wins over the caller's contentMd5. Either way outContentMd5 returns the
  // value that was signed, so the caller can send the same one as Content-MD5.
  if (body && bodyLen) {
    std::uint8_t digest[16];
    Md5::digestBytes(body, bodyLen, digest);
    outContentMd5.appendBase64(digest, sizeof digest);
    outStringToSign.appendSb(outContentMd5);
  } else if (contentMd5) {
    outStringToSign.append(contentMd5);
    outContentMd5.append(contentMd5);
  }
  // The line break is written even when there is no MD5, and likewise for type and date below: the
  // lines are told apart by position alone, so an absent value must leave an empty line.
  outStringToSign.appendChar('\n');
  if (contentType) outStringToSign.append(contentType);
  outStringToSign.appendChar('\n');
  if (dateLine) outStringToSign.append(dateLine);
  outStringToSign.appendChar('\n');
  // No line break follows, since each line from canonicalAmzHeadersV2 already ends in one.
  if (amzHeaders) outStringToSign.append(amzHeaders);
  if (resource) {
    CharBuilder path, query;
    const char* q = std::strchr(resource, '?');
    if (q) {
      // Path and query are encoded apart because their rules differ; the '?' stays at the front of
      // the query part, so joining the two restores the separator.
      path.appendN(resource, static_cast<std::uint32_t>(q - resource));
      query.append(q);
      path.urlEncodePath();
      query.urlEncodePathQuery();
      outStringToSign.appendSb(path);
      outStringToSign.appendSb(query);
    } else {
      path.append(resource);
      path.urlEncodePath();
      outStringToSign.appendSb(path);
    }
  }
  return true;
}

void AwsSigner::signV2(const CharBuilder& stringToSign, CharBuilder& out) {
  out.clear();
  std::uint8_t mac[20];
  Hmac::sha1(secretKey.getString(), secretKey.getSize(), stringToSign.getString(), stringToSign.getSize(), mac);
  // The raw 20-byte MAC is encoded, not its hex form, which gives 28 base64 characters.
  out.appendBase64(mac, sizeof mac);
}

bool AwsSigner::awsAuthHeaderV2(const char* verb, MimeHeader& headers, const char* resource, const void* body,
                                std::uint32_t bodyLen, const char* contentMd5, const char* contentType,
                                const char* date, CharBuilder& outContentMd5, CharBuilder& outAuth, LogSink& log) {
  LogContextGuard ctx(&log, "awsAuthHeaderV2");
  if (log.verbose()) {
    if (resource)
      log.logData("resource", resource);
    else
      log.logInfo("resource is NULL.");
  }
  outContentMd5.clear();
  outAuth.clear();
  CharBuilder amz, stringToSign, signature;
  canonicalAmzHeadersV2(headers, amz, log);
  // The body's MD5, if there is a body, is computed in this call, so outContentMd5 is final before
  // the signature is made.
  s3_buildStringToSign(verb, headers, body, bodyLen, contentMd5, contentType, date, amz.getString(), resource,
                       outContentMd5, stringToSign, log);
  if (log.verbose()) log.logDataBracketed("stringToSign", stringToSign.getString());
  signV2(stringToSign, signature);
  outAuth.append3("AWS ", accessKey.getString(), ":");
  outAuth.appendSb(signature);
  return true;
}

// ---- Version 4

bool AwsSigner::constructAmzHeadersV4(MimeHeader& headers, CharBuilder& canonicalHeaders, CharBuilder& signedHeaders,
                                      LogSink& log) {
  LogContextGuard ctx(&log, "constructAmzHeadersV4");
  canonicalHeaders.clear();
  signedHeaders.clear();
  std::vector<std::string> names;
  bool haveHost = false, haveContentSha = false;
  for (std::int32_t i = 0; i < headers.numFields(); ++i) {
    MimeField* field = headers.fieldAt(i);
    if (!field) continue;
    std::string lower = lowered(trimmed(field->m_mfName.getString()));
    // Only these fields are signed. Others, such as User-Agent, may still be added or changed
    // after signing.
    if (lower.rfind("x-amz-", 0) != 0 && lower != "host" && lower != "content-type" && lower != "content-md5")
      continue;
    // The value goes out on one line, as it is signed.
    field->m_allowFolding = false;
    if (lower == "host") haveHost = true;
    if (lower == "x-amz-content-sha256") haveContentSha = true;
    if (std::find(names.begin(), names.end(), lower) == names.end()) names.push_back(lower);
  }
  // The Host field has to come from the caller. awsAuthHeaderV4 sets x-amz-content-sha256 itself
  // before it calls this method.
  if (!haveHost) {
    log.logError("The AWS Signature Version 4 algorithm requires the HOST header to be present.");
    return false;
  }
  if (!haveContentSha) {
    log.logError("The AWS Signature Version 4 algorithm requires the x-amz-content-sha256 header to be present.");
    return false;
  }
  // Both outputs are built in one pass over this sorted list, so their names and order agree. For
  // Host and X-Amz-Date the header lines start with "host:" and "x-amz-date:", and the name list
  // is "host;x-amz-date".
  std::sort(names.begin(), names.end());
  for (std::size_t n = 0; n < names.size(); ++n) {
    std::string joined;
    bool any = false;
    for (std::int32_t i = 0; i < headers.numFields(); ++i) {
      MimeField* field = headers.fieldAt(i);
      if (!field || lowered(trimmed(field->m_mfName.getString())) != names[n]) continue;
      CharBuilder value;
      // The value is taken as it is emitted with its encoding applied, not as stored, so that
      // non-ASCII text is signed in its encoded form.
      field->emitMfEncodedValue(value, 65001, headers.m_options, &log);
      if (any) joined += ',';
      joined += trimAll(value.getString());
      any = true;
    }
    canonicalHeaders.append3(names[n].c_str(), ":", joined.c_str());
    canonicalHeaders.appendChar('\n');
    if (n) signedHeaders.appendChar(';');
    signedHeaders.append(names[n].c_str());
  }
  if (log.verbose() && !names.empty()) {
    log.logDataSb("sbAmzHeaders", canonicalHeaders);
    log.logDataSb("sbSignedHeaders", signedHeaders);
  }
  return true;
}

void AwsSigner::stringToSignV4(const char* requestTime, const char* regionName, const char* service,
                               const CharBuilder& canonicalRequest, CharBuilder& out) {
  std::string dateStamp(requestTime ? requestTime : "");
  // The day is the text before the 'T': "20240102T030405Z" gives "20240102". Without a 'T' find
  // gives npos and the whole text is kept.
  dateStamp = dateStamp.substr(0, dateStamp.find('T'));
  out.clear();
  out.append("AWS4-HMAC-SHA256\n");
  out.append(requestTime);
  out.appendChar('\n');
  // This scope must hold the same day, region and service as the key made in signatureV4 and the
  // Credential part of the header; the server derives its own key from them.
  out.append3(dateStamp.c_str(), "/", regionName);
  out.append3("/", service, "/aws4_request\n");
  // The canonical request enters only as its hash, and there is no line break after it.
  appendSha256HexLower(canonicalRequest, out);
}

// Derives the signing key step by step: "AWS4" plus the secret key signs the day, that result
// signs the region, the next the service, the next "aws4_request". The final key signs
// stringToSign, and outHex gets 64 hex digits. dateStamp is the day alone, not the full request
// time.
void AwsSigner::signatureV4(const char* dateStamp, const char* regionName, const char* service,
                            const CharBuilder& stringToSign, CharBuilder& outHex) {
  CharBuilder keyText;
  keyText.setSecure(true);
  keyText.append("AWS4");
  keyText.appendSb(secretKey);
  WipedKey k1, k2, k3, k4, sig;
  hmacSha256Sb(keyText.getString(), keyText.getSize(), CharBuilder(dateStamp), k1.bytes);
  // Wiped as soon as the first step is done, as the rest of the chain needs only k1.
  keyText.wipeAndFree();
  hmacSha256Sb(k1.bytes, 32, CharBuilder(regionName), k2.bytes);
  hmacSha256Sb(k2.bytes, 32, CharBuilder(service), k3.bytes);
  hmacSha256Sb(k3.bytes, 32, CharBuilder("aws4_request"), k4.bytes);
  hmacSha256Sb(k4.bytes, 32, stringToSign, sig.bytes);
  outHex.clear();
  appendHexLower(sig.bytes, 32, outHex);
}

bool AwsSigner::awsAuthHeaderV4(const char* verb, const char* canonicalUri, const char* canonicalQuery,
                                MimeHeader& headers, const void* payload, std::uint32_t payloadLen,
                                CharBuilder& payloadHash, CharBuilder& outAuth, LogSink& log) {
  LogContextGuard ctx(&log, "awsAuthHeaderV4");
  if (log.verbose()) {
    log.logData("canonicalUri", canonicalUri);
    log.logData("canonicalQueryString", canonicalQuery);
  }
  // One instant for the header and the scope.
  CalendarTime now;
  now.setCurrentGmt();
  CharBuilder requestTime;
  now.formatCompactUtc(requestTime);
  // Both x-amz fields must be set before constructAmzHeadersV4 runs, or they would be missing from
  // the signed headers.
  headers.setField("x-amz-date", requestTime.getString(), &log);

  // payloadHash is input as well as output: a value already in it is signed as it stands and the
  // payload is not read. A builder reused for another request must be emptied first, or the former
  // hash is signed.
  if (payloadHash.getSize() == 0) {
    if (payload && payloadLen) {
      LogContextGuard hashCtx(&log, "sha256_hash");
      std::uint8_t digest[32];
      Hasher::hashToBuffer(payload, payloadLen, HashId::kSha256, digest);
      appendHexLower(digest, 32, payloadHash);
    } else {
      payloadHash.append(kEmptyPayloadSha256);
    }
  }
  headers.setField("x-amz-content-sha256", payloadHash.getString(), &log);

  CharBuilder canonicalHeaders, signedHeaders;
  // On failure outAuth keeps its earlier content, while the two x-amz fields above have already
  // been written to headers.
  if (!constructAmzHeadersV4(headers, canonicalHeaders, signedHeaders, log)) return false;

  CharBuilder canonicalRequest, verbText(verb);
  verbText.toUpperCase();
  verbText.trim();
  canonicalRequest.appendSb(verbText);
  canonicalRequest.appendChar('\n');
  awsCanonicalUri(canonicalUri, canonicalRequest);
  canonicalRequest.appendChar('\n');
  canonicalQueryStringV4(canonicalQuery, canonicalRequest);
  canonicalRequest.appendChar('\n');
  canonicalRequest.appendSb(canonicalHeaders);
  // canonicalHeaders ends in a line break of its own, so this one makes the empty line that
  // Version 4 requires between the headers and the list of their names.
  canonicalRequest.appendChar('\n');
  canonicalRequest.appendSb(signedHeaders);
  canonicalRequest.appendChar('\n');
  canonicalRequest.appendSb(payloadHash);
  if (log.verbose()) log.logDataSb("canonicalRequest", canonicalRequest);

  std::string dateStamp(requestTime.getString());
  dateStamp = dateStamp.substr(0, dateStamp.find('T'));
  CharBuilder stringToSign, signature;
  stringToSignV4(requestTime.getString(), region.getString(), serviceName.getString(), canonicalRequest,
                 stringToSign);
  if (log.verbose()) log.logDataSb("stringToSign", stringToSign);
  signatureV4(dateStamp.c_str(), region.getString(), serviceName.getString(), stringToSign, signature);
  log.logData("finalSignature", "(redacted)");

  CharBuilder head;
  // The finished value reads "AWS4-HMAC-SHA256
  // Credential=KEY/20240102/us-east-1/s3/aws4_request,SignedHeaders=host;x-amz-date,Signature=...",
  // with the signed names as found.
  head.append3("AWS4-HMAC-SHA256 Credential=", accessKey.getString(), "/");
  head.append3(dateStamp.c_str(), "/", region.getString());
  head.append3("/", serviceName.getString(), "/aws4_request,SignedHeaders=");
  head.appendSb(signedHeaders);
  head.append(",Signature=");
  // The log gets a copy of the head without the signature; the real one is added only to outAuth.
  CharBuilder logged(head);
  logged.append("(redacted)");
  outAuth.clear();
  outAuth.appendSb(head);
  outAuth.appendSb(signature);
  log.logDataSb("authHeaderValue", logged);
  return true;
}

// ---- Free functions

bool canonicalQueryStringV4(const char* query, CharBuilder& out) {
  // Values are not decoded here, so the caller's escapes stay, with their hex digits in upper
  // case.
  joinItems(queryItems(query, false), out);
  return true;
}

bool buildAwsCanonicalQueryParams(const char* query, CharBuilder& out, LogSink& log) {
  LogContextGuard ctx(&log, "buildAwsCanonicalQueryParams");
  log.logData("queryParams", query ? query : "");
  // Built apart from out, which may hold earlier text, so that only the new part is logged.
  CharBuilder result;
  joinItems(queryItems(query, true), result);
  out.appendSb(result);
  log.logDataSb("canonicalizedQueryParams", result);
  return true;
}

bool awsUriEncode(const char* utf8, CharBuilder& out) {
  static const char kHex[] = "0123456789ABCDEF";
  if (!utf8) return true;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(utf8); *p; ++p) {
    unsigned char c = *p;
    if (isUnreserved(c)) {
      // Existing escapes pass through while everything else reserved is escaped: "a%2fb c" gives
      // "a%2Fb%20c". Text already encoded is therefore not encoded twice.
      out.appendChar(static_cast<char>(c));
    } else if (c == '%') {
      out.appendChar('%');
      // The test of p[1] stops at the terminating NUL, so a text ending in "%" or "%4" is copied
      // as it is and not read past its end.
      for (int k = 0; k < 2 && p[1]; ++k) {
        char h = static_cast<char>(*++p);
        if (h >= 'a' && h <= 'f') h = static_cast<char>(h - 'a' + 'A');
        out.appendChar(h);
      }
    } else {
      out.appendChar('%');
      out.appendChar(kHex[c >> 4]);
      out.appendChar(kHex[c & 15]);
    }
  }
  return true;
}

void awsCanonicalUri(const char* path, CharBuilder& out) {
  if (!path || !*path) {
    out.appendChar('/');
    return;
  }
  const char* seg = path;
  // Each segment is encoded alone so that the '/' between them stays a '/'. "/a/b/" gives the
  // segments "", "a", "b" and "", which keeps both the leading and the trailing slash.
  for (;;) {
    const char* slash = std::strchr(seg, '/');
    std::uint32_t n = static_cast<std::uint32_t>(slash ? slash - seg : std::strlen(seg));
    urlEncodeBytesStrict(seg, n, out);
    if (!slash) break;
    out.appendChar('/');
    seg = slash + 1;
  }
}

// Appends 64 digits without emptying out; stringToSignV4 relies on this to add the hash behind its
// first three lines.
void appendSha256HexLower(const CharBuilder& text, CharBuilder& out) {
  std::uint8_t digest[32];
  Hasher::hashToBuffer(text.getString(), text.getSize(), HashId::kSha256, digest);
  appendHexLower(digest, 32, out);
}

void hmacSha256Sb(const void* key, std::uint32_t keyLen, const CharBuilder& message, std::uint8_t out[32]) {
  Hmac::sha256(key, keyLen, message.getString(), message.getSize(), out);
}
