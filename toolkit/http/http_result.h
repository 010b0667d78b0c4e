#pragma once
// HttpResponseHeader: the status line and header fields of one response;
// HttpResult: that header together with what the exchange remembers of the
// request (the header as sent, the redirect followed, the cache answer);
// and the rules that turn a redirect's Location into the next URL.
//
// Each object holds its own recursive lock in every operation; an
// HttpResult operation that reads the header takes the result's lock, then
// the header's. Destruction takes the object's lock once, so it waits for
// a thread that is still inside an operation.
#include <cstdint>

#include "toolkit/core/char_builder.h"
#include "toolkit/core/critical_section.h"
#include "toolkit/http/mime_header.h"

class ByteBuffer;
class LogSink;
class ObjectArray;

class HttpResponseHeader : public CriticalSection {
 public:
  HttpResponseHeader();
  // As copyFrom, under the new header's lock.
  HttpResponseHeader(const HttpResponseHeader& other);
  HttpResponseHeader& operator=(const HttpResponseHeader&) = delete;
  ~HttpResponseHeader() override;

  // Every field removed, both texts emptied, the numbers 0.
  void reset();
  // A received header, NUL-terminated: the status line "HTTP... code
  // [reason]" ending in CR (or a lone LF), then the fields. False, the header reset (the
  // status line kept when it ended in CR), for a text that does not start
  // with "HTTP", has no status code, no CR, or Content-Length fields that
  // are not plain decimal numbers within 63 bits or that differ; the last
  // two with a log line.
  bool loadResponseHeader(const char* text, LogSink& log);
  bool loadResponseHeaderBytes(const ByteBuffer& bytes, LogSink& log);
  // Header fields without a status line (a cached response): status 200,
  // status text "200 OK".
  bool loadCachedHeader(const char* text, LogSink& log);
  // Every member; takes no lock (HttpResult::copyFrom holds its own).
  void copyFrom(const HttpResponseHeader& other);

  void getStatusText(CharBuilder& out);
  void getStatusLine(CharBuilder& out);
  // The fields as header text in the code page, without a final CR LF.
  void getHeaderText(CharBuilder& out, int codePage, LogSink& log);
  void getHeaderTextUtf8(CharBuilder& out, LogSink& log);
  // Replaces out with the status line, CR LF and the fields.
  void getFullHeader(CharBuilder& out, int codePage, LogSink& log);

  // Field lookups: names compared ignoring case, whole names.
  bool getFieldValue(const char* name, CharBuilder& out);
  bool hasField(const char* name);
  bool hasFieldWithValue(const char* name, const char* value);
  bool hasFieldMatching(const char* name, const char* pattern);
  bool getFieldParam(const char* fieldName, const char* paramName, CharBuilder& out);
  void getCharset(CharBuilder& out);
  bool hasNtlmChallenge();
  bool hasNegotiateChallenge();
  // The whole WWW-Authenticate value that begins with "NTLM ".
  bool getNtlmChallenge(CharBuilder& out);
  // The method to answer a 407 with: a Negotiate or Kerberos offer is
  // answered with NTLM, else Basic, when those are offered too; any other
  // first offer is itself the answer. False without Proxy-Authenticate.
  bool getProxyAuthMethod(CharBuilder& out, LogSink& log);
  // The cookies of the Set-Cookie fields (getCookies of http_cookie.h).
  void getCookies(ObjectArray& out, const char* requestHost, LogSink& log);
  std::int32_t numFields();
  bool getFieldName(std::int32_t index, CharBuilder& out);
  bool getFieldValueAt(std::int32_t index, CharBuilder& out);

  std::int32_t getStatusCode();
  std::int64_t getContentLength();
  bool getHasContentLength();

  CharBuilder statusText;
  CharBuilder statusLine;
  MimeHeader mimeHeader;
  std::int32_t statusCode = 0;
  std::int64_t contentLength = 0;
  bool hasContentLength = false;

 private:
  // The Content-Length fields of the text; false with a log line when one
  // is not a plain number or two differ.
  bool readContentLength(const char* text, LogSink& log);
};

class HttpResult : public CriticalSection {
 public:
  HttpResult() = default;
  HttpResult(const HttpResult&) = delete;
  HttpResult& operator=(const HttpResult&) = delete;
  ~HttpResult() override;

  // The start of a request: fromCache false, the header reset.
  void resetForRequest();
  // The start of a public call: the redirect forgotten too; the request
  // header is kept.
  void clear();
  void setRequestHeader(const char* text);
  void getRequestHeader(CharBuilder& out);
  void copyRequestHeaderFrom(HttpResult& other);
  void copyFrom(HttpResult& other);
  // A Connection field whose trimmed value is "close" in any case.
  bool isConnectionClose();
  // The redirect target: the Location, trimmed, blanks as "%20", made a
  // full URL against the current one. False with a log line when there is
  // no Location, it is empty, it names a page-not-found page, or no URL
  // could be made.
  bool getRedirectUrl(const char* currentUrl, CharBuilder& location, CharBuilder& newUrl, LogSink& log);
  bool getRedirectLocation(CharBuilder& location, LogSink& log);

  CharBuilder requestHeader;
  bool wasRedirected = false;
  CharBuilder redirectUrl;
  bool fromCache = false;
  HttpResponseHeader responseHeader;

 private:
  bool redirectLocation(CharBuilder& location, const char* pageNotFound, LogSink& log);
};

// The next URL of a redirect: a location that begins with "http:" or
// "https:" (any case) as it is, "//..." with the current scheme, "/..."
// on the current origin, any other relative to the current URL.
void newLocation(const char* currentUrl, const char* location, CharBuilder& newUrl, LogSink& log);
