/*
 * Signs an HTTP request with OAuth 1.0 and appends the resulting "OAuth ..." value to the caller's
 * buffer. Parameters from the URL query, a form-encoded body and the OAuth settings are gathered
 * as pairs, escaped, sorted and joined into the signature base string, which oauth1Sign turns into
 * a signature. The same settings then fill the header value, so what is sent must match what was
 * signed. Timestamp, nonce, defaults and signature are kept in options.oauth1, which therefore
 * changes with each call, even one that fails later.
 */
#include "toolkit/http/oauth1_header.h"

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include "toolkit/core/log_sink.h"
#include "toolkit/core/url_encoding.h"
#include "toolkit/crypto/r250.h"
#include "toolkit/crypto/sha1.h"
#include "toolkit/http/http_options.h"
#include "toolkit/http/http_request_model.h"
#include "toolkit/http/oauth1_params.h"
#include "toolkit/http/url_object.h"

namespace {

using Pair = std::pair<std::string, std::string>;

// RFC 3986 unreserved characters stay; every other byte is escaped.
std::string strictEncode(const char* bytes, std::uint32_t n) {
  // The length is passed along rather than found by a terminator, so values holding zero bytes are
  // escaped whole.
  CharBuilder out;
  urlEncodeBytesStrict(bytes, n, out);
  return std::string(out.getString(), out.getSize());
}
std::string strictEncode(const std::string& s) { return strictEncode(s.data(), static_cast<std::uint32_t>(s.size())); }
std::string strictEncode(const CharBuilder& s) { return strictEncode(s.getString(), s.getSize()); }

// Adds one pair for each named item. Repeated names stay as separate pairs, since each occurrence
// has to be signed.
void appendItems(const HttpRequestData& data, std::vector<Pair>& pairs, LogSink& log) {
  for (std::int32_t i = 0; i < data.items.size(); ++i) {
    HttpRequestItem* item = data.itemAt(i);
    if (!item || item->name.isEmpty()) continue;
    log.logData("paramName", item->name.getUtf8());
    // Declared outside the if because value may point to it until the pair has been built.
    ByteBuffer fileBytes;
    const ByteBuffer* value = &item->data;
    // A streamed item is signed with the content of its file. If the file cannot be loaded, the
    // item's in-memory data is used instead and the call goes on.
    if (item->stream && fileBytes.loadFile(item->filename.getUtf8(), &log)) value = &fileBytes;
    pairs.emplace_back(item->name.getUtf8(),
                       std::string(reinterpret_cast<const char*>(value->getData()), value->getSize()));
  }
}

// "http://" or "https://", the lower-case host, the port when it is not the
// scheme's, and the path without query or fragment.
bool baseStringUri(const char* url, CharBuilder& out, LogSink& log) {
  CharBuilder text(url);
  const bool https = text.beginsWithNoCase("https:");
  const bool http = !https && text.beginsWithNoCase("http:");
  CharBuilder host, login, password, path, query, fragment;
  std::int32_t port = 0;
  bool ipv6 = false;
  // A URL with any other scheme is refused before it is cracked, and out is still untouched when
  // this fails.
  if ((!https && !http) || !crackUrl(url, host, port, login, password, path, query, fragment, ipv6, nullptr)) {
    log.logError("Failed to get base string URI");
    log.logData("fullUrl", url);
    return false;
  }
  host.toLowerCase();
  out.append(https ? "https://" : "http://");
  // The brackets of an IPv6 host are written here, around the host alone, so that a port after
  // them stays distinct from the address.
  if (ipv6) out.appendChar('[');
  out.appendSb(host);
  if (ipv6) out.appendChar(']');
  // The default depends on the scheme: https with port 443 is written without it, while http with
  // port 443 keeps ":443".
  if (port != (https ? 443 : 80)) {
    out.appendChar(':');
    out.appendInt(port);
  }
  out.appendSb(path);
  return true;
}

// name="value" with letters, digits and - . , _ ~ kept.
void appendHeaderParam(CharBuilder& out, const char* name, const CharBuilder& value) {
  CharBuilder encoded;
  urlEncodeBytes(value.getString(), value.getSize(), encoded);
  out.append2(name, "=\"");
  out.appendSb(encoded);
  out.appendChar('"');
}

}  // namespace

// Appends to out only in the last statement, so a false from any earlier step leaves out as it
// was. Null url and verb are taken as empty, but an empty url then fails in baseStringUri. A null
// request means that there are no body parameters to sign.
bool addOAuth1Header(HttpOptions& options, const char* url, const char* verb, HttpRequestModel* request,
                     CharBuilder& out, LogSink& log, const OAuth1Fixed* fixed) {
  LogContextGuard ctx(&log, "addOAuth1Header");
  if (!url) url = "";
  if (!verb) verb = "";
  OAuth1Params& p = options.oauth1;

  // The fixed timestamp and nonce are independent: either can be given while the other is made
  // here. With both given, the time and the random generator do not enter into the signature.
  if (fixed && fixed->timestamp) {
    p.timestamp.setString(fixed->timestamp);
  } else {
    p.timestamp.clear();
    p.timestamp.appendInt64(static_cast<std::int64_t>(std::time(nullptr)));
  }
  log.logDataSb("oauth_timestamp", p.timestamp);
  if (fixed && fixed->nonce) {
    p.nonce.setString(fixed->nonce);
  } else {
    // The nonce is the SHA-1 of timestamp, 16 random bytes and URL, written as 40 hex digits (20
    // digest bytes). The random bytes make two requests for the same URL within one second differ.
    ByteBuffer seed;
    seed.setSecure(true);
    seed.appendSb(p.timestamp);
    if (!R250::genRandomBytes(16, seed, log)) return false;
    seed.appendStr(url);
    std::uint8_t digest[Sha1::kDigestSize];
    Sha1::digestBuffer(seed, digest);
    p.nonce.clear();
    p.nonce.appendHexBytes(digest, sizeof digest, false);
  }
  log.logDataSb("oauth_nonce", p.nonce);

  if (p.consumerKey.getSize()) log.logDataSb("oauth_consumer_key", p.consumerKey);
  if (p.realm.getSize()) log.logDataSb("oauth_realm", p.realm);
  if (p.verifier.getSize()) log.logDataSb("oauth_verifier", p.verifier);
  // The callback belongs to the temporary-credentials request, the one
  // made before there is a token; later requests carry none.
  if (p.callback.getSize() == 0 && p.token.getSize() == 0) p.callback.setString("oob");
  // Defaults are filled in before the pairs are collected, so that the method named in the signed
  // text is the one sent in the header.
  if (p.signatureMethod.getSize() == 0) p.signatureMethod.setString("HMAC-SHA1");
  if (p.callback.getSize()) log.logDataSb("oauth_callback", p.callback);
  log.logDataSb("oauth_signature_method", p.signatureMethod);
  log.logData("fullUrl", url);

  // Names and values are collected raw and escaped together further down; escaping any of them
  // here would escape them twice.
  std::vector<Pair> pairs;
  {
    LogContextGuard q(&log, "uriQueryParams");
    HttpRequestModel fromUrl;
    fromUrl.loadFromUrl(url, false, nullptr);
    appendItems(fromUrl.reqData, pairs, log);
  }
  // Body parameters count only for a form-encoded request. For any other content type the body is
  // left out of the signature, and only the log tells of it.
  if (!request) {
    log.logInfo("No HTTP request entity-body params...");
  } else if (request->contentType.equalsNoCase("application/x-www-form-urlencoded")) {
    LogContextGuard b(&log, "entityBodyParams");
    appendItems(request->reqData, pairs, log);
  } else {
    log.logInfo("Request is not application/x-www-form-urlencoded");
  }
  auto text = [](const CharBuilder& c) { return std::string(c.getString(), c.getSize()); };
  // Decided once and used for both the signed pairs and the header, so the callback is in both or
  // in neither. A verifier suppresses it.
  const bool withCallback = p.callback.getSize() && p.verifier.getSize() == 0;
  // Every oauth_ parameter put in the header below needs its pair here, apart from
  // oauth_signature, which does not exist yet. The realm is sent but not signed.
  if (p.consumerKey.getSize()) pairs.emplace_back("oauth_consumer_key", text(p.consumerKey));
  pairs.emplace_back("oauth_nonce", text(p.nonce));
  pairs.emplace_back("oauth_timestamp", text(p.timestamp));
  pairs.emplace_back("oauth_signature_method", text(p.signatureMethod));
  if (p.verifier.getSize()) pairs.emplace_back("oauth_verifier", text(p.verifier));
  if (p.token.getSize()) pairs.emplace_back("oauth_token", text(p.token));
  if (withCallback) pairs.emplace_back("oauth_callback", text(p.callback));
  pairs.emplace_back("oauth_version", "1.0");

  // Escaping comes before sorting because the order is defined on the escaped text. Pairs compare
  // by name and then by value, so a=2 and a=1 are signed as a=1&a=2.
  for (Pair& pair : pairs) {
    pair.first = strictEncode(pair.first);
    pair.second = strictEncode(pair.second);
  }
  // std::string compares as unsigned bytes (char_traits<char>::lt).
  std::sort(pairs.begin(), pairs.end());
  {
    LogContextGuard s(&log, "sortedParams");
    for (const Pair& pair : pairs) log.logData("oauth_hdr", pair.first.c_str());
  }

  CharBuilder uri;
  if (!baseStringUri(url, uri, log)) return false;
  log.logDataSb("baseStringURI", uri);
  // The URI and the joined parameters are each escaped as a whole, so the only bare '&' in the
  // base string after the verb are the two separators. Parameter values are thereby escaped twice:
  // "a b" is first a%20b and then a%2520b.
  const std::string encodedUri = strictEncode(uri);
  log.logData("baseStringURI_encoded", encodedUri.c_str());
  std::string normalized;
  for (const Pair& pair : pairs) {
    if (!normalized.empty()) normalized += '&';
    normalized += pair.first + "=" + pair.second;
  }
  log.logData("normalizedParams", normalized.c_str());
  const std::string encodedParams = strictEncode(normalized);
  log.logData("normalizedParams_encoded", encodedParams.c_str());
  // The verb goes in exactly as passed, without a change of case, so it must be spelt as in the
  // request itself.
  const std::string base = std::string(verb) + "&" + encodedUri + "&" + encodedParams;
  log.logData("signatureBaseString", base.c_str());

  // Must come before the header is built, since it fills p.signature, which is written below.
  if (!oauth1Sign(p, base, "RSA-SHA1", p.signature, nullptr, log)) return false;

  CharBuilder value("OAuth ");
  bool written = false;
  // Puts a comma before each parameter except the first. It is needed only while the leading
  // parameters are optional: after oauth_nonce, which is always present, the separators are
  // written directly.
  auto lead = [&]() {
    if (written) value.append(", ");
    written = true;
  };
  if (p.realm.getSize()) {
    value.appendChar(' ');
    appendHeaderParam(value, "realm", p.realm);
    written = true;
  }
  if (withCallback) {
    lead();
    appendHeaderParam(value, "oauth_callback", p.callback);
  }
  if (p.consumerKey.getSize()) {
    lead();
    appendHeaderParam(value, "oauth_consumer_key", p.consumerKey);
  }
  lead();
  appendHeaderParam(value, "oauth_nonce", p.nonce);
  value.append(", ");
  appendHeaderParam(value, "oauth_signature", p.signature);
  value.append(", ");
  appendHeaderParam(value, "oauth_signature_method", p.signatureMethod);
  value.append(", ");
  appendHeaderParam(value, "oauth_timestamp", p.timestamp);
  if (p.token.getSize()) {
    value.append(", ");
    appendHeaderParam(value, "oauth_token", p.token);
  }
  if (p.verifier.getSize()) {
    value.append(", ");
    appendHeaderParam(value, "oauth_verifier", p.verifier);
  }
  // The version is a constant here and in the pairs above; the two must be changed together.
  value.append(", oauth_version=\"1.0\"");
  return out.appendSb(value);
}
