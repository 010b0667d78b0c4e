// The OAuth 1.0a credential properties over the options' OAuth block, and
// the OAuth 2 service-account token: an RS256 JWT (RFC 7515, RFC 7523)
// signed with the certificate's private key and posted as a JWT bearer
// grant, the token read from the JSON answer (RFC 6749 section 5).
#include <cstdio>
#include <ctime>

#include "toolkit/api/hashtable_impl.h"
#include "toolkit/certstore/cert_impl.h"
#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/critical_section.h"
#include "toolkit/core/impl_base.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/http/url_object.h"
#include "toolkit/httpapi/http_impl.h"
#include "toolkit/httpapi/http_request_impl.h"
#include "toolkit/httpapi/http_response_impl.h"
#include "toolkit/httpapi/oauth2_token_answer.h"
#include "toolkit/json/json_object_impl.h"
#include "toolkit/pubkey/private_key_impl.h"
#include "toolkit/pubkey/rsa_impl.h"

// ---- OAuth 1.0a properties.

#define OAUTH1_PROPERTY(Name, field)                        \
  void HttpImpl::get_##Name(MultiString& out) {             \
    LockGuard lock(static_cast<ImplBase*>(this));           \
    out.setUtf8Sb(options.oauth1.field);                    \
  }                                                         \
  void HttpImpl::put_##Name(MultiString& in) {              \
    LockGuard lock(static_cast<ImplBase*>(this));           \
    options.oauth1.field.setString(in.getUtf8());           \
  }

// Each line expands to a getter and a setter that copy one field of options.oauth1 out or in as
// UTF-8, holding the object's lock so that a string is never read while another thread is
// replacing it through these properties. The expansions are complete function definitions, which
// is why no semicolon follows them.
OAUTH1_PROPERTY(OAuthRealm, realm)
OAUTH1_PROPERTY(OAuthCallback, callback)
OAUTH1_PROPERTY(OAuthConsumerKey, consumerKey)
OAUTH1_PROPERTY(OAuthSigMethod, signatureMethod)
OAUTH1_PROPERTY(OAuthConsumerSecret, consumerSecret)
OAUTH1_PROPERTY(OAuthTokenSecret, tokenSecret)
OAUTH1_PROPERTY(OAuthToken, token)
OAUTH1_PROPERTY(OAuthVerifier, verifier)

#undef OAUTH1_PROPERTY

// ---- OAuth 2 service-account token.

namespace {

// Leaves the log context on every exit from the scope, so the early returns in
// svcOauthAccessTokenCore keep enter and leave balanced. It holds a reference, so the log must
// outlive it.
struct LeaveContext {
  LogSink& log;
  ~LeaveContext() { log.leaveContext(); }
};

// Appends to out without clearing it, which lets the caller build the JWT in place. Standard
// Base64 is made first, then mapped to the URL alphabet and cut at the first padding sign: the
// bytes FB FF give "+/8=", which is appended as "-_8".
void base64Url(const void* bytes, std::uint32_t n, CharBuilder& out) {
  CharBuilder b64;
  b64.appendBase64(bytes, n);
  for (std::uint32_t i = 0; i < b64.getSize(); ++i) {
    const char c = b64.getString()[i];
    if (c == '=') break;
    out.appendChar(c == '+' ? '-' : c == '/' ? '_' : c);
  }
}

// A JSON string body: quotes, backslashes and control bytes escaped, so
// a claim value cannot end its string early.
void appendJsonEscaped(const CharBuilder& value, CharBuilder& out) {
  for (std::uint32_t i = 0; i < value.getSize(); ++i) {
    // The unsigned cast matters: with a signed char, UTF-8 bytes from 0x80 up would be negative,
    // pass the test for control bytes below and be escaped wrongly.
    const unsigned char c = static_cast<unsigned char>(value.getString()[i]);
    if (c == '"' || c == '\\') {
      out.appendChar('\\');
      out.appendChar(static_cast<char>(c));
    } else if (c < 0x20 || c == 0x7f) {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\u%04x", c);
      out.append(esc);
    } else {
      out.appendChar(static_cast<char>(c));
    }
  }
}

// Guards g_tokenUrl, which is shared by all HttpImpl objects in the process, so an object's own
// lock would not protect it.
CriticalSection g_tokenUrlLock;
CharBuilder g_tokenUrl;

// A running task, or nothing to sign with: refused before any work.
bool svcRefused(HttpImpl& h, const char* method, bool haveParams, CertImpl* cert) {
  if (h.get_TaskRunning()) {
    h.enterMethod(method);
    h.checkNotBusy(h.getLog());
    return true;
  }
  if (haveParams && cert) return false;
  h.enterMethod(method);
  h.getLog().logError(cert ? "No claim parameters." : "No certificate.");
  logSuccessTo(false, h.getLog());
  h.getLog().leaveContext();
  return true;
}

}  // namespace

// A null or empty URL clears the override, and defaultOauthTokenUrl then falls back to the
// built-in constant.
void HttpImpl::setDefaultOauthTokenUrl(const char* url) {
  LockGuard lock(&g_tokenUrlLock);
  g_tokenUrl.setString(url ? url : "");
}

// Copies the URL out under the lock, so the caller's string is unaffected by a later change of the
// default.
void HttpImpl::defaultOauthTokenUrl(CharBuilder& out) {
  LockGuard lock(&g_tokenUrlLock);
  out.setSb(g_tokenUrl);
  if (out.getSize() == 0) out.setString(kDefaultOauthTokenUrl);
}

// Returns true only for a 2xx status with a JSON body holding a non-blank access_token. On any
// failure after the JSON object is created, the token buffer is wiped, so callers never see a
// partial value.
bool readOauth2TokenAnswer(std::int32_t status, ByteBuffer& body, CharBuilder& token, LogSink& log) {
  token.clear();
  token.setSecure(true);
  JsonObjectImpl* json = JsonObjectImpl::create();
  if (!json) return false;
  bool ok = false;
  // The body is parsed before the status is looked at, because a refusal can carry an "error"
  // member worth logging, for example status 400 with "invalid_grant".
  if (!json->loadFromBytes(body, log)) {
    log.logError("The token answer is not JSON.");
  } else if (status < 200 || status > 299) {
    CharBuilder error;
    if (json->stringOf("error", error, log)) log.logDataSb("error", error);
    log.logError("The token endpoint refused the assertion.");
    log.logDataInt("statusCode", status);
  } else if (!json->stringOf("access_token", token, log)) {
    log.logError("access_token not found.");
  } else {
    // Trimming comes before the size test, so a token made only of whitespace counts as a failure.
    token.trim();
    ok = token.getSize() != 0;
  }
  ImplBase::releaseChecked(json);
  if (!ok) token.wipeAndFree();
  return ok;
}

bool HttpImpl::G_SvcOauthAccessToken(MultiString& iss, MultiString& scope, MultiString& sub, std::int32_t lifetime,
                                     CertImpl* cert, MultiString& outToken, ProgressEventSink* progress) {
  LockGuard lock(static_cast<ImplBase*>(this));
  outToken.clear();
  // Past this check cert is known to be non-null, which both branches below rely on.
  if (svcRefused(*this, "G_SvcOauthAccessToken", true, cert)) return false;
  HashtableImpl* params = HashtableImpl::create();
  if (!params) return false;
  params->putString("iss", iss.getUtf8());
  params->putString("scope", scope.getUtf8());
  // An empty sub may be stored here in the foreground case; it does no harm, since the core leaves
  // the claim out when the value is empty.
  if (!get_BackgroundMode() || !sub.isEmpty()) params->putString("sub", sub.getUtf8());
  bool ok = false;
  if (!get_BackgroundMode()) {
    ok = svcOauthAccessTokenCore(*params, lifetime, *cert, outToken, false, progress, getLog());
  } else {
    enterMethod("G_SvcOauthAccessToken");
    // The task gets its own clone, so it does not depend on the caller keeping cert alive or
    // unchanged while the thread runs.
    CertImpl* copy = cert->clone(getLog());
    beginTask(kTaskSvcOauthAccessToken);
    appendArgObject(params);
    // The reference from create() now belongs to the task's argument list; clearing the pointer
    // keeps the release below from dropping it.
    params = nullptr;
    appendArgInt(lifetime);
    appendArgObject(copy);
    // In background mode the result only says whether the thread started. outToken stays empty,
    // and the token is delivered later as the task's result text.
    ok = startTaskThread(*this, getLog());
    getLog().leaveContext();
  }
  if (params) ImplBase::releaseChecked(params);
  return ok;
}

bool HttpImpl::G_SvcOauthAccessToken2(HashtableImpl* params, std::int32_t lifetime, CertImpl* cert,
                                      MultiString& outToken, ProgressEventSink* progress) {
  LockGuard lock(static_cast<ImplBase*>(this));
  outToken.clear();
  if (svcRefused(*this, "G_SvcOauthAccessToken2", params != nullptr, cert)) return false;
  if (!get_BackgroundMode())
    return svcOauthAccessTokenCore(*params, lifetime, *cert, outToken, false, progress, getLog());
  enterMethod("G_SvcOauthAccessToken2");
  // The caller keeps its own reference to params, so the task needs one more. The table is shared
  // rather than copied, unlike the certificate.
  params->incRef();
  CertImpl* copy = cert->clone(getLog());
  beginTask(kTaskSvcOauthAccessToken);
  // The order of these arguments is a contract with taskSvcOauthAccessToken, which reads the table
  // at 0, the lifetime at 1 and the certificate at 2.
  appendArgObject(params);
  appendArgInt(lifetime);
  appendArgObject(copy);
  const bool ok = startTaskThread(*this, getLog());
  getLog().leaveContext();
  return ok;
}

bool HttpImpl::svcOauthAccessTokenCore(HashtableImpl& params, std::int32_t lifetime, CertImpl& cert,
                                       MultiString& outToken, bool background, ProgressEventSink* progress,
                                       LogSink& log) {
  // Foreground callers already hold this lock on the same thread, so the code depends on it being
  // re-entrant.
  LockGuard lock(static_cast<ImplBase*>(this));
  enterMethodWithLog("G_SvcOauthAccessToken2", log);
  LeaveContext leave{log};
  outToken.setSecure(true);
  outToken.clear();

  CharBuilder iss, scope, sub, aud;
  const bool haveIss = params.getString("iss", iss);
  const bool haveScope = params.getString("scope", scope);
  params.getString("sub", sub);
  params.getString("aud", aud);
  // Both checks run before the return, so a caller missing both claims sees both named in the log.
  if (!haveIss) log.logError("Missing iss param");
  if (!haveScope) log.logError("Missing scope param");
  if (!haveIss || !haveScope) {
    log.logError("Missing required params");
    return false;
  }
  // aud serves twice: as the audience claim and as the URL the assertion is posted to. Setting it
  // in params therefore also redirects the request.
  if (aud.getSize() == 0) defaultOauthTokenUrl(aud);
  log.logDataSb("iss", iss);
  log.logDataSb("scope", scope);
  log.logDataSb("sub", sub);
  log.logDataSb("aud", aud);

  static const char kHeader[] = "{\"alg\":\"RS256\",\"typ\":\"JWT\"}";
  CharBuilder header64;
  // The size drops the string's terminating null, which must not become part of the signed header.
  base64Url(kHeader, sizeof kHeader - 1, header64);
  log.logDataSb("jwtHeader64", header64);

  // The claim template filled in order, each value JSON-escaped so that
  // none can end its string early or add a claim.
  const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
  CharBuilder claims("{\"iss\":\"");
  appendJsonEscaped(iss, claims);
  claims.append("\",\"scope\":\"");
  appendJsonEscaped(scope, claims);
  claims.append("\",\"aud\":\"");
  appendJsonEscaped(aud, claims);
  // Each append closes the quote of the value before it, so sub can be skipped and the exp text
  // still closes whichever string came last.
  if (sub.getSize() != 0) {
    claims.append("\",\"sub\":\"");
    appendJsonEscaped(sub, claims);
  }
  claims.append("\",\"exp\":");
  // Both times are in seconds, and the sum is done in 64 bits: a now of 1700000000 with a lifetime
  // of 3600 gives an exp of 1700003600.
  claims.appendInt64(now + lifetime);
  claims.append(",\"iat\":");
  claims.appendInt64(now);
  claims.appendChar('}');
  log.logDataSb("jwtClaimSet", claims);

  CharBuilder jwt;
  jwt.appendSb(header64);
  jwt.appendChar('.');
  base64Url(claims.getString(), claims.getSize(), jwt);

  RsaImpl* rsa = RsaImpl::create();
  if (!rsa) return false;
  bool ok = false;
  PrivateKeyImpl* key = cert.exportPrivateKey(log);
  if (key && rsa->ImportPrivateKeyObj(key)) {
    // RS256 signatures are big-endian byte strings, so the byte order is set before signing.
    rsa->put_LittleEndian(false);
    ByteBuffer input, signature;
    // The signature covers exactly the encoded header, the dot and the encoded claims; the second
    // dot and the signature are appended only afterwards.
    input.appendSb(jwt);
    if (rsa->hashAndSign("sha256", input, signature, log)) {
      jwt.appendChar('.');
      base64Url(signature.getData(), signature.getSize(), jwt);
      ok = true;
    } else {
      log.logError("Failed to sign string.");
    }
  } else if (key) {
    log.logError("The certificate's private key is not an RSA key.");
  }
  if (key) ImplBase::releaseChecked(key);
  ImplBase::releaseChecked(rsa);
  jwt.setSecure(true);

  UrlObject url;
  // Without a signature ok is already false, so nothing is sent and control falls through to the
  // shared cleanup.
  if (ok) ok = url.loadUrl(aud.getString(), &log);
  HttpResponseImpl* response = nullptr;
  if (ok) {
    HttpRequestImpl* request = HttpRequestImpl::create();
    ok = request != nullptr;
    if (ok) {
      // The guard's scope ends before the request is released below, so the lock is never dropped
      // on a freed object.
      LockGuard requestLock(request);
      request->setFromUrlNoLog(aud.getString(), true);
      request->model().setVerb("POST");
      request->model().contentType.setString("application/x-www-form-urlencoded");
      request->addParamNoLog("grant_type", "urn:ietf:params:oauth:grant-type:jwt-bearer");
      request->addParamNoLog("assertion", jwt.getString());
      // The engine's verbose lines show the form body, which is the
      // assertion: a bearer credential until it expires.
      log.pushVerbose(false);
      response = fullRequestResponse(url, request->model(), background, progress, log);
      log.popVerbose();
    }
    if (request) ImplBase::releaseChecked(request);
    // Any response counts as success here, whatever its status; readOauth2TokenAnswer judges the
    // status code.
    ok = response != nullptr;
  }
  jwt.wipeAndFree();
  if (ok) {
    ByteBuffer body;
    body.setSecure(true);
    body.append(response->bodyBuffer().getData(), response->bodyBuffer().getSize());
    // Once copied, the response's own buffer is cleared, leaving the token text in a local buffer
    // that is wiped below.
    response->bodyBuffer().secureClear();
    // The answer carries the token: its length is enough for a log.
    log.logDataUint("responseBody", body.getSize());
    CharBuilder token;
    ok = readOauth2TokenAnswer(response->get_StatusCode(), body, token, log);
    if (ok) outToken.setUtf8Sb(token);
    token.wipeAndFree();
    body.secureClear();
  }
  if (response) ImplBase::releaseChecked(response);
  logSuccessTo(ok, log);
  return ok;
}

bool HttpImpl::taskSvcOauthAccessToken(HttpTaskState& task, ImplBase& owner, LogSink& taskLog) {
  HttpImpl* h = dynamic_cast<HttpImpl*>(&owner);
  if (!h) return false;
  SharedObject* paramsObject = task.argObject(0);
  SharedObject* certObject = task.argObject(2);
  HashtableImpl* params = dynamic_cast<HashtableImpl*>(paramsObject);
  CertImpl* cert = dynamic_cast<CertImpl*>(certObject);
  std::int32_t lifetime = 0;
  bool ok = false;
  if (params && cert && task.argInt(1, lifetime)) {
    SecureMultiString token;
    ok = h->svcOauthAccessTokenCore(*params, lifetime, *cert, token, true, nullptr, taskLog);
    // The result is set on failure too; the core fills the token only on success, so the text is
    // then empty.
    task.setResultTextFrom(token);
  }
  // The original pointers are released rather than the cast ones, so an argument of an unexpected
  // type is still let go.
  if (paramsObject) paramsObject->decRef();
  if (certObject) certObject->decRef();
  return ok;
}
