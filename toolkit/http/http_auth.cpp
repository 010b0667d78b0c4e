#include "toolkit/http/http_auth.h"

#include "toolkit/http/http_result.h"

#include <cstring>

#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/impl_base.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/core/platform_utils.h"
#include "toolkit/http/http_options.h"
#include "toolkit/http/http_result.h"
#include "toolkit/http/mime_header.h"
#include "toolkit/io/process_settings.h"
#include "toolkit/io/progress_monitor.h"
#include "toolkit/net/auth/ms_sspi.h"
#include "toolkit/net/auth/ntlm_impl.h"
#include "toolkit/net/proxy_settings.h"

namespace {

const char* const kWwwAuthenticate = "WWW-Authenticate";

// The value of the first WWW-Authenticate field whose value matches the
// pattern, trimmed; false when there is none or it is empty. Reading the
// first field of any scheme would hand a Basic challenge to Digest when a
// server lists Basic first.
bool challengeFor(const MimeHeader& header, const char* pattern, CharBuilder& out) {
  out.clear();
  for (std::int32_t i = 0; i < header.numFields(); ++i) {
    CharBuilder name, value;
    if (!header.getFieldName(i, name) || !name.equalsNoCase(kWwwAuthenticate)) continue;
    if (!header.getFieldValueAt(i, value) || !value.matchesWildcard(pattern, false)) continue;
    value.trim();
    if (value.getSize() == 0) return false;
    return out.setSb(value);
  }
  return false;
}

// The text after the first (case-sensitive) scheme word, trimmed.
void dropScheme(CharBuilder& value, const char* scheme) {
  value.replaceFirst(scheme, "", false);
  value.trim();
}

void appendBasicCredentials(CharBuilder& out, const char* user, const char* password) {
  CharBuilder pair(user);
  pair.setSecure(true);
  pair.append2(":", password);
  out.appendBase64(pair.getString(), pair.getSize());
}

bool ntlmAnswer(HttpOptions& options, MultiString& password, bool continuing, const MimeHeader& header,
                CharBuilder& authValue, LogSink& log) {
  NtlmImpl* ntlm = NtlmImpl::create();
  if (!ntlm) return false;
  MultiString user, domain;
  user.copyFrom(options.Login);
  domain.copyFrom(options.LoginDomain);
  ntlm->setUserName(user);
  ntlm->setPassword(password);
  ntlm->setDomain(domain);
  ntlm->setNtlmVersion(ntlmVersion());
  CharBuilder computer;
  appendComputerName(computer);
  if (computer.getSize()) {
    MultiString workstation;
    workstation.setAnsi(computer.getString());
    ntlm->setWorkstation(workstation);
  }
  MultiString message;
  bool ok = false;
  if (!continuing) {
    ok = ntlm->genType1(message, log);
  } else {
    CharBuilder challenge;
    if (challengeFor(header, "NTLM*", challenge)) {
      dropScheme(challenge, "NTLM");
      MultiString type2(challenge.getString());
      ok = ntlm->genType3(type2, message, log);
    }
  }
  ImplBase::releaseChecked(ntlm);
  if (!ok) return false;
  authValue.append("NTLM ");
  return authValue.append(message.getUtf8());
}

bool sspiAnswer(const char* scheme, HttpOptions& options, MultiString& password, bool continuing,
                const MimeHeader& header, MsSspiHolder* sspi, bool& finished, CharBuilder& authValue, LogSink& log) {
  if (!sspi) {
    log.logData("notSupported", scheme);
    return false;
  }
  ByteBuffer token;
  if (!continuing) {
    MultiString package(scheme), domain, user;
    domain.copyFrom(options.LoginDomain);
    user.copyFrom(options.Login);
    if (!sspi->sspiBegin(package, domain, user, password, token, log)) return false;
  } else {
    CharBuilder pattern(scheme);
    pattern.appendChar('*');
    CharBuilder challenge;
    if (!challengeFor(header, pattern.getString(), challenge)) return false;
    dropScheme(challenge, scheme);
    ByteBuffer serverToken;
    serverToken.appendEncoded(challenge.getString(), "base64");
    bool authenticated = false;
    if (!sspi->sspiNext(serverToken, token, finished, authenticated, log)) return false;
  }
  authValue.append2(scheme, " ");
  return authValue.appendBase64(token.getData(), token.getSize());
}

// The scheme word and the length of an authorization value: what the log
// may show of it.
void logAuthorization(const CharBuilder& value, LogSink& log) {
  if (!log.verbose()) return;
  CharBuilder shown;
  const char* blank = std::strchr(value.getString(), ' ');
  shown.appendN(value.getString(), blank ? static_cast<std::uint32_t>(blank - value.getString()) : value.getSize());
  shown.append(", length ");
  shown.appendUInt(value.getSize());
  log.logDataSb("AuthorizationHdr", shown);
}

}  // namespace

bool computeAuthorization(const char* uri, const char* httpMethod, int status, const MimeHeader& responseHeader,
                          HttpOptions& options, bool continuing, MsSspiHolder* sspi, bool& finished,
                          CharBuilder& authValue, ProgressMonitor* progress, LogSink& log, DigestRandomFn random) {
  LogContextGuard ctx(&log, "computeAuthorization");
  authValue.clear();
  finished = false;
  MultiString password;
  options.getPassword(password, log);
  if (status != 401) {
    log.logError("Expected a response status of 401...");
    return false;
  }
  if (password.isEmpty()) {
    log.logError("Password is empty.");
    return false;
  }
  const auto offered = [&](const char* pattern) {
    return responseHeader.fieldValueMatches(kWwwAuthenticate, pattern, true);
  };
  bool ok = false;
  if (offered("Digest*")) {
    if (progress) progress->progressInfo("HttpAuth", "Starting Digest Authentication");
    CharBuilder challenge;
    challengeFor(responseHeader, "Digest*", challenge);
    ok = calcDigestAuthHeader(options.Login.getAnsi(), password.getUtf8(), httpMethod, uri, challenge.getString(),
                              authValue, log, random);
  } else if (offered("NTLM*") && !options.Login.isEmpty()) {
    ok = ntlmAnswer(options, password, continuing, responseHeader, authValue, log);
  } else if (offered("NTLM*")) {
    ok = sspiAnswer("NTLM", options, password, continuing, responseHeader, sspi, finished, authValue, log);
  } else if (offered("Negotiate*")) {
    ok = sspiAnswer("Negotiate", options, password, continuing, responseHeader, sspi, finished, authValue, log);
  } else if (offered("Kerberos*")) {
    ok = sspiAnswer("Kerberos", options, password, continuing, responseHeader, sspi, finished, authValue, log);
  } else if (offered("Basic*")) {
    if (progress) progress->progressInfo("HttpAuth", "Server requests Basic Authentication");
    authValue.append("Basic ");
    appendBasicCredentials(authValue, options.Login.getUtf8(), password.getUtf8());
    ok = true;
  } else {
    log.logError("No useful WWW-Authenticate response header was found.");
    return false;
  }
  if (!ok) {
    authValue.clear();
    return false;
  }
  if (!authValue.beginsWith("Digest")) logAuthorization(authValue, log);
  return true;
}

bool computeAuthorization(const char* uri, const char* httpMethod, HttpResult& response, HttpOptions& options,
                          bool continuing, MsSspiHolder* sspi, bool& finished, CharBuilder& authValue,
                          ProgressMonitor* progress, LogSink& log, DigestRandomFn random) {
  HttpResponseHeader& header = response.responseHeader;
  LockGuard lock(&header);
  return computeAuthorization(uri, httpMethod, header.getStatusCode(), header.mimeHeader, options, continuing, sspi,
                              finished, authValue, progress, log, random);
}

void addBasicAuthHeader(HttpOptions& options, bool tlsConnection, CharBuilder& headerText, LogSink& log,
                        ProgressMonitor* progress) {
  if (options.Login.isEmpty()) return;
  if (!options.AuthMethod.equals("basic") && !(options.AuthMethod.getSize() == 0 && tlsConnection)) return;
  MultiString password;
  options.getPassword(password, log);
  log.logInfo("Adding Basic Authentication Header");
  log.logDataMs("login", options.Login);
  if (password.isEmpty()) log.logInfo("Warning: password is empty.");
  if (progress) progress->progressInfo("HttpAuth", "Adding Basic Authentication Header");
  headerText.append("Authorization: Basic ");
  appendBasicCredentials(headerText, options.Login.getUtf8(), password.getUtf8());
  headerText.append("\r\n");
}

void addProxyBasicAuthHeader(HttpProxySettings* proxySettings, HttpOptions& options, CharBuilder& headerText,
                             LogSink& log, ProgressMonitor* progress) {
  if (options.proxyTunnel || !proxySettings) return;
  MultiString user, password, method;
  password.setSecure(true);
  proxySettings->getUsername(user);
  proxySettings->getPassword(password);
  proxySettings->getAuthMethod(method);
  if (user.isEmpty() || password.isEmpty() || !method.getUtf8Sb().equalsNoCase("basic")) return;
  log.logInfo("Adding Basic Proxy Authentication Header");
  log.logDataMs("proxyLogin", user);
  if (progress) progress->progressInfo("HttpAuth", "Adding Proxy Authentication Header");
  headerText.append("Proxy-Authorization: Basic ");
  appendBasicCredentials(headerText, user.getAnsi(), password.getAnsi());
  headerText.append("\r\n");
}
