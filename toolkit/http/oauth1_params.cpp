/*
 * Builds OAuth 1.0 signatures: it collects the parameters of a request, turns them into a
 * signature base string and signs that with HMAC or RSA. oauth1_generate does the whole run on the
 * fields of the block, so the credentials, method, URI, timestamp and nonce must be set before it
 * is called; genTimestamp and genNonce fill the last two. Query parameters in the URI are split
 * off by normalizeBaseUri and join the others before encoding and sorting. The signing itself is
 * in oauth1Sign, which takes a finished base string and hands RSA methods to rsaSign.
 */
#include "toolkit/http/oauth1_params.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <utility>
#include <vector>

#include "toolkit/core/cstring_utils.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/core/name_value_list.h"
#include "toolkit/core/url_encoding.h"
#include "toolkit/crypto/hasher.h"
#include "toolkit/crypto/hmac.h"
#include "toolkit/crypto/r250.h"
#include "toolkit/crypto/sha1.h"
#include "toolkit/pubkey/asym_key.h"
#include "toolkit/pubkey/rsa_ops.h"

namespace {

// Upper bound on the random bytes of a nonce, not on its text: in hex the longest nonce is 4096
// characters.
constexpr std::int32_t kMaxNonceBytes = 2048;

using Pair = std::pair<std::string, std::string>;

std::string encodeSb(const CharBuilder& s) { return oauth1Encode(s.getString(), s.getSize()); }

// Hashes the base string, pads and signs the digest as PKCS#1 v1.5 and appends the base64 text to
// out. rsaName appears only in the log messages; the hash is chosen from p.signatureMethod.
bool rsaSign(const OAuth1Params& p, const std::string& base, const char* rsaName, CharBuilder& out, LogSink& log) {
  // The prefix decides: "RSA-SHA256" begins with "RSA-SHA2" and gets SHA-256, while "RSA-SHA1"
  // falls to SHA-1.
  const int hashId = p.signatureMethod.beginsWith("RSA-SHA2") ? HashId::kSha256 : HashId::kSha1;
  CharBuilder message;
  if (p.rsaKeyDer.getSize() == 0) {
    message.append3("No RSA key has been provided for OAUTH ", rsaName, ".");
    log.logError(message.getString());
    return false;
  }
  AsymKey key;
  // Signing needs the private half, so a key that parses but is public, or is not RSA, ends in the
  // same message as one that cannot be read.
  if (!key.loadAnyDer(p.rsaKeyDer, log) || !key.isRsa() || !key.isPrivateKey()) {
    message.append3("Failed to parse RSA key for OAUTH ", rsaName, ".");
    log.logError(message.getString());
    return false;
  }
  ByteBuffer digest, signature;
  if (!Hasher::hashBytes(base.data(), base.size(), hashId, digest) ||
      !padAndSignHash(digest.getData(), digest.getSize(), RsaScheme::kPkcs1v15, hashId, -1, *key.getRsaKey(), 1,
                      false, signature, log)) {
    log.logError("Failed to create the RSA signature for OAUTH.");
    return false;
  }
  return out.appendBase64(signature.getData(), signature.getSize());
}

// Gives -1 for a character that is no hex digit, which formDecode uses to tell a real %XX from a
// stray percent sign.
int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A form-encoded query piece: '+' is a blank, %XX a byte.
std::string formDecode(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      // The bounds test comes before the two digits are read. A '%' without two hex digits after
      // it is kept as a plain character, so "5%" stays "5%" and "%4g" stays "%4g".
      out += ' ';
    } else if (s[i] == '%' && i + 2 < s.size() + 0 && hexDigit(s[i + 1]) >= 0 && hexDigit(s[i + 2]) >= 0) {
      out += static_cast<char>(hexDigit(s[i + 1]) * 16 + hexDigit(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// Folds A to Z only, whatever the locale, and leaves other bytes alone.
std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// RFC 5849 section 3.4.1.2: scheme and host in lower case, the default
// port dropped, no query or fragment; the query's pairs go to query. A URI
// that is not http or https stays as it is.
std::string normalizeBaseUri(const std::string& uri, std::vector<Pair>& query) {
  const std::size_t colon = uri.find("://");
  if (colon == std::string::npos) return uri;
  const std::string scheme = lower(uri.substr(0, colon));
  if (scheme != "http" && scheme != "https") return uri;
  const std::size_t hostStart = colon + 3;
  std::size_t hostEnd = uri.find_first_of("/?#", hostStart);
  if (hostEnd == std::string::npos) hostEnd = uri.size();
  std::string authority = uri.substr(hostStart, hostEnd - hostStart);
  // The last '@' separates the user info, which is put back in its own case; only the host is
  // lowered.
  const std::size_t at = authority.rfind('@');
  const std::string userInfo = at == std::string::npos ? "" : authority.substr(0, at + 1);
  std::string hostPort = at == std::string::npos ? authority : authority.substr(at + 1);
  const std::size_t bracket = hostPort.rfind(']');
  const std::size_t portColon = hostPort.rfind(':');
  std::string host = hostPort, port;
  // A colon inside the brackets of an IPv6 host is not a port separator. "[::1]" has its last
  // colon before ']' and so no port; "[::1]:8080" gives port 8080.
  if (portColon != std::string::npos && (bracket == std::string::npos || portColon > bracket)) {
    host = hostPort.substr(0, portColon);
    port = hostPort.substr(portColon + 1);
  }
  if ((scheme == "http" && port == "80") || (scheme == "https" && port == "443")) port.clear();
  std::size_t pathEnd = uri.find_first_of("?#", hostEnd);
  if (pathEnd == std::string::npos) pathEnd = uri.size();
  std::string path = uri.substr(hostEnd, pathEnd - hostEnd);
  if (path.empty()) path = "/";
  if (pathEnd < uri.size() && uri[pathEnd] == '?') {
    std::size_t qEnd = uri.find('#', pathEnd);
    if (qEnd == std::string::npos) qEnd = uri.size();
    const std::string q = uri.substr(pathEnd + 1, qEnd - pathEnd - 1);
    std::size_t start = 0;
    // The last piece sets start to q.size() + 1, which ends the loop. Empty pieces are skipped, so
    // "a=1&&b" yields the pairs (a, 1) and (b, empty).
    while (start <= q.size()) {
      std::size_t amp = q.find('&', start);
      if (amp == std::string::npos) amp = q.size();
      const std::string piece = q.substr(start, amp - start);
      if (!piece.empty()) {
        const std::size_t eq = piece.find('=');
        // Only the first '=' splits a piece: "a=b=c" is the name "a" with the value "b=c". The
        // pairs are stored decoded because oauth1_generate encodes them again in one uniform way.
        if (eq == std::string::npos)
          query.emplace_back(formDecode(piece), "");
        else
          query.emplace_back(formDecode(piece.substr(0, eq)), formDecode(piece.substr(eq + 1)));
      }
      start = amp + 1;
    }
  }
  std::string out = scheme + "://" + userInfo + lower(host);
  if (!port.empty()) out += ":" + port;
  return out + path;
}

}  // namespace

// The strict encoder matters here, since signer and verifier must arrive at the same bytes. The
// length is passed on, so the input need not end in a NUL.
std::string oauth1Encode(const char* bytes, std::uint32_t n) {
  CharBuilder out;
  urlEncodeBytesStrict(bytes, n, out);
  return std::string(out.getString(), out.getSize());
}

// Works on a local signature and sets out only after success, so a failed call leaves out as it
// was. hmacKey is different: it is filled before the MAC is computed and keeps the key even if
// that step fails.
bool oauth1Sign(const OAuth1Params& p, const std::string& base, const char* rsaName, CharBuilder& out,
                CharBuilder* hmacKey, LogSink& log) {
  CharBuilder signature;
  const CharBuilder& method = p.signatureMethod;
  if (method.equals("HMAC-SHA1") || method.equals("HMAC-SHA256")) {
    // Both secrets are encoded before they are joined, so a '&' inside a secret cannot be taken
    // for the separator. The '&' is written even without a token secret: "abc" and an empty one
    // give the key "abc&".
    std::string key = encodeSb(p.consumerSecret) + "&" + encodeSb(p.tokenSecret);
    if (hmacKey) hmacKey->setString(key.c_str());
    const int hashId = method.equals("HMAC-SHA1") ? HashId::kSha1 : HashId::kSha256;
    ByteBuffer mac;
    mac.setSecure(true);
    const bool ok = Hmac::computeToBuffer(base.data(), base.size(), key.data(), key.size(), hashId, mac);
    // Overwrites the local copy of the key before the result is looked at, so that the failure
    // path wipes it too.
    std::fill(key.begin(), key.end(), '\0');
    if (!ok) return false;
    signature.appendBase64(mac.getData(), mac.getSize());
  } else if (method.equals("PLAINTEXT")) {
    log.logError("Unrecognized OAUTH PLAINTEXT method not yet implemented");
    return false;
  } else if (method.beginsWith("RSA-")) {
    if (!rsaSign(p, base, rsaName, signature, log)) return false;
  } else {
    log.logError("Unrecognized OAUTH signature method");
    return false;
  }
  out.setSb(signature);
  // A signature is a credential for its request: its length only.
  log.logDataUint("oauth_signature", signature.getSize());
  return true;
}

OAuth1Params::OAuth1Params() {
  // The array owns the pairs that addParam creates and frees them with the block.
  extraParams.ownsElements = 1;
  consumerSecret.setSecure(true);
  tokenSecret.setSecure(true);
  nonce.setSecure(true);
  signature.setSecure(true);
  encodedSignature.setSecure(true);
  hmacKey.setSecure(true);
  rsaKeyDer.setSecure(true);
}

OAuth1Params::~OAuth1Params() {
  consumerSecret.wipeAndFree();
  tokenSecret.wipeAndFree();
  nonce.wipeAndFree();
  signature.wipeAndFree();
  encodedSignature.wipeAndFree();
  hmacKey.wipeAndFree();
  rsaKeyDer.secureClearAndFree();
}

// The slots point to array elements, which are themselves pointers, hence the double indirection.
// A null slot or element compares as equal.
std::int32_t OAuth1Params::compare(std::int32_t, const void* slotA, const void* slotB) {
  if (!slotA || !slotB) return 0;
  const auto* a = *static_cast<const NameValuePair* const*>(slotA);
  const auto* b = *static_cast<const NameValuePair* const*>(slotB);
  if (!a || !b) return 0;
  const int byName = std::strcmp(a->name(), b->name());
  return byName != 0 ? byName : std::strcmp(a->value(), b->value());
}

bool OAuth1Params::addParam(const char* name, const char* value) {
  if (!name || !value) return true;
  NameValuePair* pair = NameValuePair::create(name, value);
  if (!pair) return false;
  // Ownership moves to the array only if the append succeeds; until then the pair must be deleted
  // here.
  if (!extraParams.append(pair)) {
    delete pair;
    return false;
  }
  return true;
}

void OAuth1Params::genTimestamp() {
  timestamp.clear();
  timestamp.appendInt64(static_cast<std::int64_t>(std::time(nullptr)));
}

// The first 20 bytes come from a SHA-1 digest of the current time and 16 random bytes, and any
// further ones directly from the generator. For length 32 that is 20 digest bytes and 12 random
// ones, written as 64 hex digits. The old nonce is replaced only once the bytes are ready, so a
// failure keeps it.
bool OAuth1Params::genNonce(std::int32_t length) {
  if (length < 1) return false;
  const std::uint32_t n = static_cast<std::uint32_t>(std::min(length, kMaxNonceBytes));
  ByteBuffer seed;
  seed.setSecure(true);
  CharBuilder now;
  now.appendInt64(static_cast<std::int64_t>(std::time(nullptr)));
  seed.appendSb(now);
  if (!R250::randomBytes(16, seed)) return false;
  std::uint8_t digest[Sha1::kDigestSize];
  Sha1::digestBuffer(seed, digest);
  ByteBuffer bytes;
  bytes.setSecure(true);
  bytes.append(digest, std::min<std::uint32_t>(n, Sha1::kDigestSize));
  if (n > Sha1::kDigestSize && !R250::randomBytes(n - Sha1::kDigestSize, bytes)) return false;
  nonce.clear();
  nonce.appendHexBytes(bytes.getData(), bytes.getSize(), false);
  nonce.toUpperCase();
  return true;
}

bool OAuth1Params::oauth1_generate(LogSink& log) {
  LogContextGuard ctx(&log, "oauth1_generate");
  // The outputs are emptied first, so results of an earlier run do not survive a failed one. If
  // signing fails, the base string and normalized parameters of this run remain set while
  // signature, urlWithParams and authorizationParams stay empty.
  signatureBaseString.clear();
  hmacKey.clear();
  signature.clear();
  normalizedParams.clear();
  encodedSignature.clear();
  authorizationParams.clear();
  urlWithParams.clear();

  auto text = [](const CharBuilder& c) { return std::string(c.getString(), c.getSize()); };
  std::vector<Pair> pairs;
  for (std::int32_t i = 0; i < extraParams.size(); ++i) {
    const auto* pair = dynamic_cast<const NameValuePair*>(extraParams.at(i));
    // An entry with an empty name is left out, but one with an empty value is signed as "name=".
    if (pair && *pair->name()) pairs.emplace_back(pair->name(), pair->value());
  }
  const std::string uri = normalizeBaseUri(text(baseStringUri), pairs);
  auto add = [&](const char* name, const CharBuilder& value) {
    // Unset fields are not signed at all, unlike the extra parameters, whose empty values count.
    if (value.getSize()) pairs.emplace_back(name, text(value));
  };
  add("oauth_consumer_key", consumerKey);
  add("oauth_nonce", nonce);
  add("oauth_timestamp", timestamp);
  add("oauth_signature_method", signatureMethod);
  add("oauth_verifier", verifier);
  add("oauth_token", token);
  // The callback belongs to the step that asks for a temporary token and the verifier to the later
  // exchange, so a verifier suppresses the callback.
  if (verifier.getSize() == 0) add("oauth_callback", callback);
  add("oauth_version", version);

  // Encoding has to come before sorting, because it changes the order: the raw byte 0xC3 sorts
  // after "z", but its encoded form "%C3" sorts before it.
  for (Pair& pair : pairs) {
    pair.first = oauth1Encode(pair.first.data(), static_cast<std::uint32_t>(pair.first.size()));
    pair.second = oauth1Encode(pair.second.data(), static_cast<std::uint32_t>(pair.second.size()));
  }
  // Encoded texts hold ASCII only: std::string order is strcmp order.
  std::sort(pairs.begin(), pairs.end());

  const std::string encodedUri = oauth1Encode(uri.data(), static_cast<std::uint32_t>(uri.size()));
  if (log.verbose()) log.logData("baseStringURI_encoded", encodedUri.c_str());
  std::string normalized;
  for (const Pair& pair : pairs) {
    // The realm takes no part in the signature, but the pair stays in the list and is written out
    // further down.
    if (CharBuilder(pair.first.c_str()).equalsNoCase("realm")) continue;
    if (!normalized.empty()) normalized += '&';
    normalized += pair.first + "=" + pair.second;
  }
  normalizedParams.setString(normalized.c_str());
  const std::string encodedParams = oauth1Encode(normalized.data(), static_cast<std::uint32_t>(normalized.size()));
  const std::string base = text(requestMethod) + "&" + encodedUri + "&" + encodedParams;
  signatureBaseString.setString(base.c_str());
  if (log.verbose()) {
    log.logData("normalizedParams", normalized.c_str());
    log.logData("normalizedParams_encoded", encodedParams.c_str());
    log.logData("signatureBaseString", base.c_str());
  }

  if (!oauth1Sign(*this, base, "RSA-SHA*", signature, &hmacKey, log)) return false;
  // Base64 may contain '+', '/' and '=', which have to be escaped in the header value.
  urlEncodeBytes(signature.getString(), signature.getSize(), encodedSignature);

  // uri has already lost its query, so the query's pairs appear once here, in sorted order,
  // together with the OAuth ones. The signature is not among them.
  urlWithParams.setString(uri.c_str());
  urlWithParams.appendChar('?');
  bool first = true;
  for (const Pair& pair : pairs) {
    if (!first) urlWithParams.appendChar('&');
    first = false;
    urlWithParams.append3(pair.first.c_str(), "=", pair.second.c_str());
  }
  for (const Pair& pair : pairs) {
    if (pair.first.rfind("oauth_", 0) != 0 && pair.first != "realm") continue;
    authorizationParams.append3(pair.first.c_str(), "=\"", pair.second.c_str());
    // Each entry brings its own trailing comma and blank; the signature is written last and closes
    // the list without one.
    authorizationParams.append("\", ");
  }
  authorizationParams.append("oauth_signature=\"");
  authorizationParams.appendSb(encodedSignature);
  authorizationParams.appendChar('"');
  return true;
}
