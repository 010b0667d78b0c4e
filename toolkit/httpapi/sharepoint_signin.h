#pragma once
// SharePoint Online claims sign-in: the site's sign-in endpoint from its
// 401 challenge, the user's realm, a WS-Trust issued binary security token
// and the site's sign-in cookie, which lands in the calling object's
// cookie store.
#include "toolkit/core/multi_string.h"

class CharBuilder;
class HttpImpl;
class HttpResponseImpl;
class LogSink;
class ProgressEventSink;

// The text after EndPoint=" up to the next double quote; false when none.
bool parseWwwAuthenticateEndpoint(const char* header, CharBuilder& out);
// True with the token URL of a federated realm answer ("NameSpaceType"
// "Federated" with a non-empty "AuthURL"); false leaves the managed one.
bool federatedTokenUrl(const char* realmJson, CharBuilder& out, LogSink& log);
// The entity-decoded content of the first wsse:BinarySecurityToken; false
// when there is none.
bool extractBinarySecurityToken(const char* soapXml, CharBuilder& out, LogSink& log);
// The WS-Trust issue request (text escaped); out should be marked secure.
void buildRstEnvelope(const char* tokenUrl, const char* user, const char* password, const char* siteUrl,
                      CharBuilder& out);

// Logs a failed response under "httpResponse".
void httpResponse(HttpResponseImpl& response, bool withBody, LogSink& log);

// The state of one sign-in.
class SpSignIn {
 public:
  // Takes the TLS settings and certificate set of the caller.
  explicit SpSignIn(HttpImpl& caller);
  SpSignIn(const SpSignIn&) = delete;
  SpSignIn& operator=(const SpSignIn&) = delete;
  ~SpSignIn();

  bool sharepointAuth(HttpImpl& caller, MultiString& siteUrl, MultiString& user, MultiString& password,
                      ProgressEventSink* progress, LogSink& log);

 private:
  bool getWwwAuthenticateEndpoint(MultiString& siteUrl, ProgressEventSink* progress, LogSink& log);
  bool getUserRealm(MultiString& user, ProgressEventSink* progress, LogSink& log);
  bool getBinarySecurityToken(MultiString& user, CharBuilder& password, MultiString& siteUrl,
                              ProgressEventSink* progress, LogSink& log);
  bool getSpOidCrlCookie(MultiString& siteUrl, HttpImpl& caller, ProgressEventSink* progress, LogSink& log);
  // A new Http object with the caller's TLS settings; null when none.
  HttpImpl* newHttp();

  HttpImpl& m_caller;
  MultiString m_endpointPath;
  MultiString m_userRealmJson;
  SecureMultiString m_tokenResponse;
  HttpImpl* m_signInHttp = nullptr;
};
