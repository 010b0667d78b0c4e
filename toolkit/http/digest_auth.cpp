// HTTP Digest authentication, client side (RFC 7616 with the MD5 and
// MD5-sess algorithms of RFC 2617): the challenge's auth-params and the
// Authorization value that answers them.
#include <algorithm>
#include <cstring>
#include <string>

#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/crypto/md5.h"
#include "toolkit/crypto/r250.h"
#include "toolkit/http/http_auth.h"

namespace {

bool isOws(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// RFC 7230 tchar.
bool isTchar(unsigned char c) {
  if (c >= '0' && c <= '9') return true;
  if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
  return c && std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

bool equalsNoCase(const std::string& a, const char* b) {
  const std::size_t n = std::strlen(b);
  if (a.size() != n) return false;
  for (std::size_t i = 0; i < n; ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

std::string trimmed(const std::string& s) {
  std::size_t a = 0, b = s.size();
  while (a < b && isOws(s[a])) ++a;
  while (b > a && isOws(s[b - 1])) --b;
  return s.substr(a, b - a);
}

// "auth" when the qop list offers it.
bool offersAuth(const std::string& qopList) {
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = qopList.find(',', start);
    if (equalsNoCase(trimmed(qopList.substr(start, comma - start)), "auth")) return true;
    if (comma == std::string::npos) return false;
    start = comma + 1;
  }
}

std::string md5Hex(const std::string& text) {
  std::uint8_t digest[Md5::kDigestSize];
  Md5::digestBytes(text.data(), text.size(), digest);
  CharBuilder hex;
  Md5::toHexLower(digest, sizeof digest, hex);
  return std::string(hex.getString(), hex.getSize());
}

// name="value" with '"' and '\' escaped, as a quoted-string must be.
void appendQuoted(CharBuilder& out, const char* name, const std::string& value) {
  out.append2(name, "=\"");
  for (char c : value) {
    if (c == '"' || c == '\\') out.appendChar('\\');
    out.appendChar(c);
  }
  out.appendChar('"');
}

}  // namespace

const std::string* DigestChallenge::value(const char* name) const {
  for (const auto& p : params)
    if (equalsNoCase(p.first, name)) return &p.second;
  return nullptr;
}

bool DigestChallenge::parse(const char* challenge, std::string& error) {
  params.clear();
  const char* s = challenge ? challenge : "";
  while (isOws(*s)) ++s;
  const char* scheme = s;
  while (isTchar(static_cast<unsigned char>(*s))) ++s;
  if (!equalsNoCase(std::string(scheme, s), "Digest") || (*s && !isOws(*s))) {
    error = "Not a Digest challenge.";
    return false;
  }
  for (;;) {
    while (isOws(*s) || *s == ',') ++s;
    if (!*s) break;
    const char* nameStart = s;
    while (isTchar(static_cast<unsigned char>(*s))) ++s;
    std::string name(nameStart, s);
    while (isOws(*s)) ++s;
    if (name.empty() || *s != '=') {
      // A token without '=' after a parameter starts the next challenge
      // of the same field.
      if (!name.empty() && !params.empty()) break;
      error = "Malformed Digest challenge.";
      return false;
    }
    ++s;
    while (isOws(*s)) ++s;
    std::string value;
    if (*s == '"') {
      ++s;
      while (*s && *s != '"') {
        if (*s == '\\' && s[1]) ++s;
        value += *s++;
      }
      if (*s != '"') {
        error = "Unterminated quoted string in Digest challenge.";
        return false;
      }
      ++s;
    } else {
      while (*s && *s != ',' && !isOws(*s)) value += *s++;
    }
    if (!this->value(name.c_str())) params.emplace_back(std::move(name), std::move(value));
  }
  return true;
}

bool calcDigestAuthHeader(const char* login, const char* password, const char* httpMethod, const char* uri,
                          const char* challenge, CharBuilder& out, LogSink& log, DigestRandomFn random) {
  LogContextGuard ctx(&log, "calcDigestAuthHeader");
  if (!login) login = "";
  if (!password) password = "";
  if (!httpMethod) httpMethod = "";
  if (!uri) uri = "";
  {
    LogContextGuard params(&log, "params");
    log.logData("login", login);
    log.logData("httpMethod", httpMethod);
    log.logData("httpUri", uri);
  }
  out.clear();
  log.logData("WwwAuthenticate", challenge ? challenge : "");

  DigestChallenge c;
  std::string error;
  if (!c.parse(challenge, error)) {
    log.logError(error.c_str());
    return false;
  }
  auto param = [&](const char* name) {
    const std::string* v = c.value(name);
    return v ? *v : std::string();
  };
  const std::string realm = param("realm"), nonce = param("nonce"), opaque = param("opaque");
  const std::string algorithm = trimmed(param("algorithm"));
  const bool hasQop = c.has("qop");
  const std::string qopList = param("qop");
  log.logData("realm", realm.c_str());
  log.logData("nonce", nonce.c_str());
  log.logData("algorithm", algorithm.c_str());
  log.logData("qop", qopList.c_str());

  const bool sess = equalsNoCase(algorithm, "md5-sess");
  if (!algorithm.empty() && !sess && !equalsNoCase(algorithm, "md5")) {
    // Answering another algorithm with MD5 could never succeed.
    log.logError("Unsupported algorithm for HTTP digest authentication.");
    return false;
  }
  // MD5-sess hashes the cnonce into HA1, and without a qop no cnonce may
  // be sent: such an answer could never be checked.
  if (sess && !hasQop) {
    log.logError("MD5-sess needs a qop in the Digest challenge.");
    return false;
  }
  if (hasQop && !offersAuth(qopList)) {
    log.logError("Unsupported qop for HTTP digest authentication.");
    return false;
  }
  const bool withQop = hasQop;

  ByteBuffer randomBytes;
  if (!(random ? random(4, randomBytes, log) : R250::genRandomBytes(4, randomBytes, log)) ||
      randomBytes.getSize() < 4)
    return false;
  CharBuilder cnonceHex;
  Md5::toHexLower(randomBytes.getData(), 4, cnonceHex);
  const std::string cnonce(cnonceHex.getString(), cnonceHex.getSize());
  const std::string nc = "00000001";

  std::string secret = std::string(login) + ":" + realm + ":" + password;
  std::string ha1 = md5Hex(secret);
  std::fill(secret.begin(), secret.end(), '\0');
  if (sess) ha1 = md5Hex(ha1 + ":" + nonce + ":" + cnonce);
  const std::string ha2 = md5Hex(std::string(httpMethod) + ":" + uri);
  const std::string response =
      withQop ? md5Hex(ha1 + ":" + nonce + ":" + nc + ":" + cnonce + ":auth:" + ha2) : md5Hex(ha1 + ":" + nonce + ":" + ha2);
  std::fill(ha1.begin(), ha1.end(), '\0');

  CharBuilder value("Digest ");
  appendQuoted(value, "username", login);
  value.append(", ");
  appendQuoted(value, "realm", realm);
  value.append(", ");
  appendQuoted(value, "nonce", nonce);
  value.append(", ");
  appendQuoted(value, "uri", uri);
  if (c.has("algorithm")) {
    value.append(", ");
    appendQuoted(value, "algorithm", algorithm);
  }
  if (withQop) {
    value.append(", qop=auth, nc=00000001, ");
    appendQuoted(value, "cnonce", cnonce);
  }
  value.append(", ");
  appendQuoted(value, "response", response);
  if (!opaque.empty()) {
    value.append(", ");
    appendQuoted(value, "opaque", opaque);
  }
  if (log.verbose()) {
    CharBuilder shown("Digest, length ");
    shown.appendUInt(value.getSize());
    log.logDataSb("AuthorizationHdr", shown);
  }
  return out.appendSb(value);
}
