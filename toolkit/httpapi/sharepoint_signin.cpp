// SharePoint Online sign-in in four steps, each an ordinary request of an
// Http object: the site's 401 challenge, the realm, the WS-Trust token and
// the site's cookie.
//
// The password and the token are secrets: the password lives only in a
// secure buffer wiped as soon as the envelope is sent, and neither it, the
// token, the token answer, the BPOSIDCRL header nor the SPOIDCRL cookie
// reach a log; the log shows their lengths.
#include "toolkit/httpapi/sharepoint_signin.h"

#include <cstring>

#include "toolkit/api/secure_string_impl.h"
#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/http/url_object.h"
#include "toolkit/httpapi/http_impl.h"
#include "toolkit/httpapi/http_request_impl.h"
#include "toolkit/httpapi/http_response_impl.h"
#include "toolkit/json/json_object_impl.h"
#include "toolkit/xml/xml_impl.h"
#include "toolkit/xml/xml_tree.h"

namespace {

constexpr const char* kSoapNs = "http://www.w3.org/2003/05/soap-envelope";
constexpr const char* kAddressingNs = "http://www.w3.org/2005/08/addressing";
constexpr const char* kUtilityNs = "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-utility-1.0.xsd";
constexpr const char* kSecextNs = "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-secext-1.0.xsd";
constexpr const char* kTrustNs = "http://schemas.xmlsoap.org/ws/2005/02/trust";
constexpr const char* kPolicyNs = "http://schemas.xmlsoap.org/ws/2004/09/policy";
constexpr const char* kIssueAction = "http://schemas.xmlsoap.org/ws/2005/02/trust/RST/Issue";
constexpr const char* kAnonymous = "http://www.w3.org/2005/08/addressing/anonymous";
constexpr const char* kNoProofKey = "http://schemas.xmlsoap.org/ws/2005/05/identity/NoProofKey";
constexpr const char* kIssueType = "http://schemas.xmlsoap.org/ws/2005/02/trust/Issue";
constexpr const char* kSamlToken = "urn:oasis:names:tc:SAML:1.0:assertion";

void escaped(CharBuilder& out, const char* text) {
  for (const char* p = text ? text : ""; *p; ++p) {
    switch (*p) {
      case '&': out.append("&amp;"); break;
      case '<': out.append("&lt;"); break;
      case '>': out.append("&gt;"); break;
      case '"': out.append("&quot;"); break;
      case '\'': out.append("&apos;"); break;
      default: out.appendChar(*p);
    }
  }
}

void element(CharBuilder& out, const char* name, const char* attrs, const char* text) {
  out.appendChar('<');
  out.append(name);
  if (attrs) out.append(attrs);
  out.appendChar('>');
  escaped(out, text);
  out.append2("</", name);
  out.appendChar('>');
}

void open(CharBuilder& out, const char* name, const char* attrs = nullptr) {
  out.appendChar('<');
  out.append(name);
  if (attrs) out.append(attrs);
  out.appendChar('>');
}

void close(CharBuilder& out, const char* name) {
  out.append2("</", name);
  out.appendChar('>');
}

CharBuilder nsAttr(const char* name, const char* uri) {
  CharBuilder a;
  a.append(" ");
  a.append(name);
  a.append("=\"");
  a.append(uri);
  a.append("\"");
  return a;
}

struct HttpHold {
  explicit HttpHold(HttpImpl* h) : http(h) {}
  HttpHold(const HttpHold&) = delete;
  HttpHold& operator=(const HttpHold&) = delete;
  ~HttpHold() { ImplBase::releaseChecked(http); }
  HttpImpl* http;
};

struct ResponseHold {
  explicit ResponseHold(HttpResponseImpl* r) : response(r) {}
  ResponseHold(const ResponseHold&) = delete;
  ResponseHold& operator=(const ResponseHold&) = delete;
  ~ResponseHold() { ImplBase::releaseChecked(response); }
  HttpResponseImpl* response;
};

bool statusIs(HttpResponseImpl& response, std::int32_t wanted, const char* message, LogSink& log) {
  if (response.get_StatusCode() == wanted) return true;
  log.logError(message);
  httpResponse(response, true, log);
  return false;
}

}  // namespace

bool parseWwwAuthenticateEndpoint(const char* header, CharBuilder& out) {
  out.clear();
  const char* at = header ? std::strstr(header, "EndPoint=") : nullptr;
  if (!at) return false;
  const char* open = std::strchr(at + 9, '"');
  const char* end = open ? std::strchr(open + 1, '"') : nullptr;
  if (!end || end == open + 1) return false;
  out.appendN(open + 1, static_cast<std::uint32_t>(end - open - 1));
  return true;
}

bool federatedTokenUrl(const char* realmJson, CharBuilder& out, LogSink& log) {
  out.clear();
  JsonObjectImpl* json = JsonObjectImpl::create();
  if (!json) return false;
  ByteBuffer bytes;
  bytes.append(realmJson ? realmJson : "", realmJson ? static_cast<std::uint32_t>(std::strlen(realmJson)) : 0);
  NullLog quiet;
  CharBuilder type, authUrl;
  bool federated = json->loadFromBytes(bytes, quiet) && json->stringOf("NameSpaceType", type, quiet) &&
                   std::strcmp(type.getString(), "Federated") == 0 && json->stringOf("AuthURL", authUrl, quiet) &&
                   authUrl.getSize() > 0;
  ImplBase::releaseChecked(json);
  if (!federated) return false;
  CharBuilder host, login, password, path, query, fragment;
  std::int32_t port = 443;
  bool ipv6 = false;
  if (!crackUrl(authUrl.getString(), host, port, login, password, path, query, fragment, ipv6, nullptr) ||
      host.getSize() == 0)
    return false;
  log.logInfo("Using Federated AuthURL...");
  log.logDataSb("AuthURL", authUrl);
  out.append("https://");
  if (ipv6) out.appendChar('[');
  out.append(host.getString());
  if (ipv6) out.appendChar(']');
  out.append("/adfs/services/trust/13/usernamemixed");
  return true;
}

bool extractBinarySecurityToken(const char* soapXml, CharBuilder& out, LogSink& log) {
  out.clear();
  XmlImpl* xml = XmlImpl::create();
  if (!xml) return false;
  NullLog quiet;
  CharBuilder text(soapXml ? soapXml : "");
  bool found = false;
  if (xml->loadXml(text, true, quiet) && xml->currentNode()) {
    XmlTreeNode* node = xml->currentNode()->searchForTag(nullptr, "wsse:BinarySecurityToken");
    found = node && node->appendContentDecoded(out);
    if (node && !found) found = true;
  }
  text.wipeAndFree();
  ImplBase::releaseChecked(xml);
  if (!found) log.logError("Could not find wsse:BinarySecurityToken in SOAP XML.");
  return found;
}

void buildRstEnvelope(const char* tokenUrl, const char* user, const char* password, const char* siteUrl,
                      CharBuilder& out) {
  CharBuilder envAttrs = nsAttr("xmlns:s", kSoapNs);
  envAttrs.append(nsAttr("xmlns:a", kAddressingNs).getString());
  envAttrs.append(nsAttr("xmlns:u", kUtilityNs).getString());
  const char* mustUnderstand = " s:mustUnderstand=\"1\"";
  CharBuilder securityAttrs(mustUnderstand);
  securityAttrs.append(nsAttr("xmlns:o", kSecextNs).getString());
  open(out, "s:Envelope", envAttrs.getString());
  open(out, "s:Header");
  element(out, "a:Action", mustUnderstand, kIssueAction);
  open(out, "a:ReplyTo");
  element(out, "a:Address", nullptr, kAnonymous);
  close(out, "a:ReplyTo");
  element(out, "a:To", mustUnderstand, tokenUrl);
  open(out, "o:Security", securityAttrs.getString());
  open(out, "o:UsernameToken");
  element(out, "o:Username", nullptr, user);
  element(out, "o:Password", nullptr, password);
  close(out, "o:UsernameToken");
  close(out, "o:Security");
  close(out, "s:Header");
  open(out, "s:Body");
  open(out, "t:RequestSecurityToken", nsAttr("xmlns:t", kTrustNs).getString());
  open(out, "wsp:AppliesTo", nsAttr("xmlns:wsp", kPolicyNs).getString());
  open(out, "a:EndpointReference");
  element(out, "a:Address", nullptr, siteUrl);
  close(out, "a:EndpointReference");
  close(out, "wsp:AppliesTo");
  element(out, "t:KeyType", nullptr, kNoProofKey);
  element(out, "t:RequestType", nullptr, kIssueType);
  element(out, "t:TokenType", nullptr, kSamlToken);
  close(out, "t:RequestSecurityToken");
  close(out, "s:Body");
  close(out, "s:Envelope");
}

void httpResponse(HttpResponseImpl& response, bool withBody, LogSink& log) {
  LogContextGuard ctx(&log, "httpResponse");
  log.logDataInt("responseStatusCode", response.get_StatusCode());
  MultiString text;
  response.get_Header(text);
  log.logData("responseHeader", text.getUtf8());
  if (withBody) {
    response.get_BodyStr(text);
    log.logData("responseBody", text.getUtf8());
  }
}

SpSignIn::SpSignIn(HttpImpl& caller) : m_caller(caller) { m_signInHttp = newHttp(); }

SpSignIn::~SpSignIn() { ImplBase::releaseChecked(m_signInHttp); }

HttpImpl* SpSignIn::newHttp() {
  HttpImpl* http = HttpImpl::create();
  if (!http) return nullptr;
  // A caller who verifies certificates keeps verifying them for every
  // request that carries the password or the token.
  http->copyTlsSettingsFrom(m_caller);
  http->setSysCerts(m_caller.getSysCerts());
  http->SpLoginHost.setString(m_caller.SpLoginHost.getString());
  return http;
}

bool SpSignIn::getWwwAuthenticateEndpoint(MultiString& siteUrl, ProgressEventSink* progress, LogSink& log) {
  LogContextGuard ctx(&log, "getWwwAuthenticateEndpoint");
  HttpHold http(newHttp());
  if (!http.http) return false;
  http.http->setHeaderStep("X-IDCRL_ACCEPTED", "t", log);
  ResponseHold response(http.http->quickRequest("GET", siteUrl, progress, log));
  if (!response.response) return false;
  HttpResponseImpl& r = *response.response;
  if (!statusIs(r, 401, "Expected 401 response status code.", log)) return false;
  log.logDataInt("responseStatus", r.get_StatusCode());
  MultiString text;
  r.get_Header(text);
  log.logData("xResponseHeader", text.getUtf8());
  r.get_BodyStr(text);
  log.logData("xResponseBody", text.getUtf8());
  MultiString challenge;
  if (!r.GetHeaderField("WWW-Authenticate", challenge)) {
    log.logError("Expected a WWW-Authenticate header.");
    httpResponse(r, true, log);
    return false;
  }
  log.logData("WWW_Authenticate", challenge.getUtf8());
  CharBuilder endpoint;
  if (!parseWwwAuthenticateEndpoint(challenge.getUtf8(), endpoint)) {
    log.logError("Expected an EndPoint in the WWW-Authenticate header.");
    httpResponse(r, true, log);
    return false;
  }
  m_endpointPath.setUtf8Sb(endpoint);
  log.logDataSb("wwwAuthEndpoint", endpoint);
  return true;
}

bool SpSignIn::getUserRealm(MultiString& user, ProgressEventSink* progress, LogSink& log) {
  LogContextGuard ctx(&log, "getUserRealm");
  if (!m_signInHttp) return false;
  HttpRequestImpl* request = HttpRequestImpl::create();
  if (!request) return false;
  request->addParamNoLog("login", user.getUtf8());
  request->addParamNoLog("handler", "1");
  MultiString url;
  url.appendUtf8("https://");
  url.appendUtf8(m_signInHttp->SpLoginHost.getString());
  url.appendUtf8("/GetUserRealm.srf");
  ResponseHold response(m_signInHttp->postUrlEncodedUtf8(url, *request, progress, log));
  ImplBase::releaseChecked(request);
  if (!response.response) return false;
  if (!statusIs(*response.response, 200, "Expected 200 response status code.", log)) return false;
  response.response->bodyToText(m_userRealmJson, log);
  log.logData("userRealmJson", m_userRealmJson.getUtf8());
  return true;
}

bool SpSignIn::getBinarySecurityToken(MultiString& user, CharBuilder& password, MultiString& siteUrl,
                                      ProgressEventSink* progress, LogSink& log) {
  LogContextGuard ctx(&log, "getBinarySecurityToken");
  if (!m_signInHttp) return false;
  HttpImpl& http = *m_signInHttp;
  http.put_SendCookies(true);
  http.put_SaveCookies(true);
  MultiString memory;
  memory.appendUtf8("memory");
  http.put_CookieDir(memory);
  CharBuilder tokenUrl;
  const bool federated = federatedTokenUrl(m_userRealmJson.getUtf8(), tokenUrl, log);
  if (!federated) {
    tokenUrl.setString("https://");
    tokenUrl.append(http.SpLoginHost.getString());
    tokenUrl.append("/extSTS.srf");
  }
  http.setHeaderStep("Content-Type", federated ? "application/soap+xml; charset=utf-8" : "application/xml", log);
  SecureMultiString body;
  {
    CharBuilder envelope;
    envelope.setSecure(true);
    buildRstEnvelope(tokenUrl.getString(), user.getUtf8(), password.getString(), siteUrl.getUtf8(), envelope);
    body.setUtf8Sb(envelope);
    envelope.wipeAndFree();
  }
  // The request carries the password and its answer the token: the
  // request layer logs nothing of it.
  MultiString url;
  url.setUtf8Sb(tokenUrl);
  log.logData("tokenUrl", tokenUrl.getString());
  log.pushSuppress(true);
  HttpResponseImpl* sent = http.postBody(url, body, progress, log);
  log.popSuppress();
  body.clear();
  password.wipeAndFree();
  ResponseHold response(sent);
  if (!response.response) {
    log.logError("The token request failed.");
    return false;
  }
  if (!statusIs(*response.response, 200, "Expected 200 response status code.", log)) return false;
  log.pushSuppress(true);
  response.response->bodyToText(m_tokenResponse, log);
  log.popSuppress();
  log.logDataUint("SoapXmlBinarySecToken", m_tokenResponse.getUtf8Size());
  return true;
}

bool SpSignIn::getSpOidCrlCookie(MultiString& siteUrl, HttpImpl& caller, ProgressEventSink* progress, LogSink& log) {
  LogContextGuard ctx(&log, "getSpOidCrlCookie");
  CharBuilder token;
  token.setSecure(true);
  if (!extractBinarySecurityToken(m_tokenResponse.getUtf8(), token, log)) return false;
  if (token.getSize() == 0) {
    log.logError("Token is empty.");
    return false;
  }
  log.logDataUint("tokenLength", token.getSize());
  caller.put_SendCookies(true);
  caller.put_SaveCookies(true);
  MultiString dir;
  caller.get_CookieDir(dir);
  dir.trim();
  if (dir.isEmpty()) {
    dir.appendUtf8("memory");
    caller.put_CookieDir(dir);
  }
  CharBuilder authorization("BPOSIDCRL ");
  authorization.setSecure(true);
  authorization.append(token.getString());
  token.wipeAndFree();
  const bool set = caller.setHeaderStep("Authorization", authorization.getString(), log) &&
                   caller.setHeaderStep("X-IDCRL_ACCEPTED", "t", log);
  log.logDataUint("BPOSIDCRL", authorization.getSize());
  authorization.wipeAndFree();
  bool ok = false;
  if (set) {
    CharBuilder cookieUrl(siteUrl.getUtf8());
    while (cookieUrl.getSize() && cookieUrl.getString()[cookieUrl.getSize() - 1] == '/') cookieUrl.shorten(1);
    cookieUrl.append(m_endpointPath.getUtf8());
    MultiString url;
    url.setUtf8Sb(cookieUrl);
    // The request carries the token and its answer sets the cookie.
    log.pushSuppress(true);
    ResponseHold response(caller.quickRequest("GET", url, progress, log));
    log.popSuppress();
    if (!response.response) log.logError("The sign-in cookie request failed.");
    if (response.response) {
      ok = statusIs(*response.response, 200, "Expected 200 response status code.", log);
      MultiString cookie;
      if (ok && response.response->GetCookieValueByName("SPOIDCRL", cookie))
        log.logDataUint("SPOIDCRL", cookie.getUtf8Size());
    }
  }
  caller.removeHeaderStep("X-IDCRL_ACCEPTED");
  caller.removeHeaderStep("Authorization");
  return ok;
}

bool SpSignIn::sharepointAuth(HttpImpl& caller, MultiString& siteUrl, MultiString& user, MultiString& password,
                              ProgressEventSink* progress, LogSink& log) {
  LogContextGuard ctx(&log, "sharepointAuth");
  log.logData("siteUrl", siteUrl.getUtf8());
  log.logData("username", user.getUtf8());
  if (!getWwwAuthenticateEndpoint(siteUrl, progress, log) || !getUserRealm(user, progress, log)) return false;
  CharBuilder plain;
  plain.setSecure(true);
  plain.append(password.getUtf8());
  const bool ok = getBinarySecurityToken(user, plain, siteUrl, progress, log);
  plain.wipeAndFree();
  return ok && getSpOidCrlCookie(siteUrl, caller, progress, log);
}

bool HttpImpl::SharePointOnlineAuth(MultiString& siteUrl, MultiString& user, MultiString& password,
                                    ImplBase* extra, ProgressEventSink* progress) {
  (void)extra;
  LockGuard lock(static_cast<ImplBase*>(this));
  enterMethod("SharePointOnlineAuth");
  LogSink& log = getLog();
  bool ok = false;
  {
    SpSignIn signIn(*this);
    MultiString url;
    url.copyFrom(siteUrl);
    substituteUrlVars(url);
    ok = signIn.sharepointAuth(*this, url, user, password, progress, log);
  }
  logSuccess(ok);
  setLastMethodSuccess(ok);
  log.leaveContext();
  return ok;
}

bool HttpImpl::SharePointOnlineAuth(MultiString& siteUrl, MultiString& user, SecureStringImpl& password,
                                    ImplBase* extra, ProgressEventSink* progress) {
  SecureMultiString secret;
  NullLog quiet;
  password.getSecret(secret, quiet);
  return SharePointOnlineAuth(siteUrl, user, secret, extra, progress);
}
