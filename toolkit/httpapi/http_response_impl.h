#pragma once
// HttpResponseImpl: the answer to one HTTP request as the caller inspects
// it: the engine's result record (status line, header fields, redirect),
// the body bytes, the host the response came from, and the cookies of its
// Set-Cookie fields, gathered once on first use. Filled by the request
// methods through getResult and bodyBuffer, then read-only but for the
// cookie list. Every operation holds the object's lock; text results are
// utf-8.
#include <cstdint>

#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/impl_base.h"
#include "toolkit/core/object_array.h"
#include "toolkit/http/http_result.h"

class CalendarTime;
class HttpCookie;
class MultiString;
class XmlImpl;

class HttpResponseImpl : public ImplBase {
 public:
  static constexpr std::int32_t kClassId = 10;

  HttpResponseImpl();
  ~HttpResponseImpl() override;
  // A new object with one reference; null when memory runs out.
  static HttpResponseImpl* create();

  // For the request methods.
  HttpResult& getResult() { return m_result; }
  ByteBuffer& bodyBuffer() { return m_body; }
  void setDomain(const char* utf8);
  void setDomainFromUrl(const char* utf8Url, LogSink& log);
  bool bodyToText(MultiString& out, LogSink& log);
  void checkFetchCookies(LogSink& log);

  // Status and header.
  std::int32_t get_StatusCode();
  void get_StatusLine(MultiString& out);
  void get_StatusText(MultiString& out);
  std::int32_t get_ContentLength();
  std::int64_t get_ContentLength64();
  void get_RedirectUrl(MultiString& out);
  void get_Header(MultiString& out);
  bool GetHeaderField(const char* name, MultiString& out);
  bool GetHeaderFieldAttr(const char* fieldName, const char* attrName, MultiString& out);
  std::int32_t get_NumHeaderFields();
  bool GetHeaderName(std::int32_t index, MultiString& out);
  bool GetHeaderValue(std::int32_t index, MultiString& out);
  void get_Charset(MultiString& out);
  void get_Date(CalendarTime& out);
  void get_DateStr(MultiString& out);
  void get_Domain(MultiString& out);

  // Body.
  void get_BodyStr(MultiString& out);
  void get_BodyQP(MultiString& out);
  void GetBody(ByteBuffer& out);
  // The bytes of a binary-data object and the text of a string-builder
  // object, each under its own object's lock, which the caller holds.
  bool GetBodyBd(ByteBuffer& binData);
  bool GetBodySb(MultiString& builderText);
  bool GetBodyXml(XmlImpl& xml, bool autoTrim);
  bool SaveBodyBinary(const char* utf8Path);
  bool SaveBodyText(bool crlf, const char* utf8Path);
  void get_FullMime(MultiString& out);

  // Cookies.
  std::int32_t get_NumCookies();
  bool GetCookieName(std::int32_t index, MultiString& out);
  bool GetCookieValue(std::int32_t index, MultiString& out);
  bool GetCookieValueByName(const char* name, MultiString& out);
  bool GetCookieDomain(std::int32_t index, MultiString& out);
  bool GetCookiePath(std::int32_t index, MultiString& out);
  bool GetCookieExpiresStr(std::int32_t index, MultiString& out);
  bool GetCookieExpires(std::int32_t index, CalendarTime& out);

  // The value of the first parameter named exactly `name` in a
  // form-urlencoded text; a parameter without '=' has an empty value.
  bool UrlEncParamValue(const char* encoded, const char* name, MultiString& out);

 private:
  void headerTextCrlf(CharBuilder& out);
  HttpCookie* cookieAt(std::int32_t index);
  void endMethod(bool success);

  HttpResult m_result;
  ByteBuffer m_body;
  CharBuilder m_domain;
  bool m_cookiesGathered = false;
  ObjectArray m_cookies;
};
