#pragma once
// HttpRequestImpl: an HTTP request assembled field by field before one of
// the HTTP object's request methods sends it: a locked shell around the
// engine's HttpRequestModel, with the presets, the text and file
// renderings, the XML form a request takes to a background task, the
// cookie import and the MWS query signature.
//
// Every operation holds the object's lock. The "NoLog" entries take utf-8
// and leave the log alone; the others log as their comments say.
//
// Header names and values that hold CR or LF are refused: they would start
// a header of their own on the wire.
#include <cstdint>

#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/impl_base.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/http/http_request_model.h"

class CharBuilder;

class HttpRequestImpl : public ImplBase {
 public:
  HttpRequestImpl();
  ~HttpRequestImpl() override;
  // A new object with one reference; null when memory runs out.
  static HttpRequestImpl* create();

  // For the request methods: the model, used under the object's lock.
  HttpRequestModel& model() { return m_request; }
  void getSourceUrl(MultiString& out);
  // The model's fields under the context "httpRequest".
  void logRequest(LogSink& log);

  // ---- Renderings.
  bool ToXml(MultiString& out);
  // Rebuilds this (fresh) object from the XML form, the public one or the
  // task form; false only when the XML object cannot be made.
  bool loadFromXml(const char* xmlText);
  // The public form plus what a background task needs to send the same
  // bytes: the host value, the boundary, the Content-Type flag, the stream
  // source, each item's sub-header and no-'=' flag.
  bool toTaskXml(CharBuilder& out, LogSink& log);
  bool GenerateRequestText(MultiString& out);
  bool GenerateRequestFile(MultiString& path);
  void get_EntireHeader(MultiString& out);
  void put_EntireHeader(MultiString& text);

  // ---- Request line and body settings.
  void get_Verb(MultiString& out);
  void put_Verb(MultiString& in);
  void get_HttpVersion(MultiString& out);
  void put_HttpVersion(MultiString& in);
  void get_Path(MultiString& out);
  // Logged as "Path" with "path".
  void put_Path(MultiString& in);
  void setPath(const char* utf8);
  void get_ContentType(MultiString& out);
  void put_ContentType(MultiString& in);
  void get_Charset(MultiString& out);
  void put_Charset(MultiString& in);
  bool get_SendCharset();
  void put_SendCharset(bool on);
  void get_Boundary(MultiString& out);
  void put_Boundary(MultiString& in);

  // ---- Header fields.
  void AddHeader(MultiString& name, MultiString& value);
  // False for a CR or LF in the name or value.
  bool addHeaderNoLog(const char* name, const char* value);
  bool RemoveHeader(MultiString& name);
  bool GetHeaderField(MultiString& name, MultiString& out);
  bool HasHeaderField(const char* name);
  std::int32_t get_NumHeaderFields();
  bool GetHeaderName(std::int32_t index, MultiString& out);
  bool GetHeaderValue(std::int32_t index, MultiString& out);
  bool AddSubHeader(std::int32_t index, MultiString& name, MultiString& value);
  void SetBrowserHeaders();
  bool AddCookies(MultiString& cookieDir, MultiString& domain, MultiString& path);

  // ---- Verb presets.
  void UsePostUrlEncoded();
  void UsePostMultipartForm();
  void UseUpload();
  void UseUploadPut();
  void UseGet();
  void UseHead();
  void UseDelete();
  void UsePut();
  // Null clears the body.
  void UseXmlHttp(MultiString* xml);

  // ---- URL and parameters.
  void SetFromUrl(MultiString& url, bool clearParams);
  void setFromUrlNoLog(const char* utf8Url, bool clearParams);
  // Logs the name and the value's length, never the value (forms carry
  // passwords).
  void AddParam(MultiString& name, MultiString& value);
  void addParamNoLog(const char* name, const char* value);
  void AddIntParam(MultiString& name, std::int32_t value);
  void RemoveParam(MultiString& name);
  void RemoveAllParams();
  bool GetParam(MultiString& name, MultiString& out);
  std::int32_t get_NumParams();
  bool GetParamName(std::int32_t index, MultiString& out);
  bool GetParamValue(std::int32_t index, MultiString& out);
  bool GetUrlEncodedParams(MultiString& out);

  // ---- Bodies and uploads.
  bool LoadBodyFromFile(MultiString& path);
  bool LoadBodyFromString(MultiString& text, MultiString& charset);
  bool LoadBodyFromBytes(const ByteBuffer& bytes);
  // The builder's text; the caller holds the builder's lock.
  bool LoadBodyFromSb(MultiString& builderText, MultiString& charset);
  // The binary data's bytes; the caller holds its lock.
  bool LoadBodyFromBd(const ByteBuffer& binData);
  bool StreamBodyFromFile(MultiString& path);
  bool StreamChunkFromFile(MultiString& path, MultiString& offset, MultiString& numBytes);
  bool AddFileForUpload(MultiString& name, MultiString& localPath);
  bool AddFileForUpload2(MultiString& name, MultiString& localPath, MultiString& contentType);
  bool AddStringForUpload(MultiString& name, MultiString& filename, MultiString& text, MultiString& charset);
  bool AddStringForUpload2(MultiString& name, MultiString& filename, MultiString& text, MultiString& charset,
                           MultiString& contentType);
  bool AddBytesForUpload(MultiString& name, MultiString& filename, const ByteBuffer& bytes);
  bool AddBytesForUpload2(MultiString& name, MultiString& filename, const ByteBuffer& bytes,
                          MultiString& contentType);
  bool AddBdForUpload(MultiString& name, MultiString& filename, const ByteBuffer& binData,
                      MultiString& contentType);
  // Logs the timestamp, never the key or the signature.
  bool AddMwsSignature(MultiString& domain, MultiString& secretKey);

 private:
  // Start line and header as the request would be sent to "DOMAIN":80.
  bool renderHead(CharBuilder& startLine, CharBuilder& header, int& rqdType, LogSink& log);
  bool addStringPart(MultiString& name, MultiString& filename, MultiString& text, MultiString& charset,
                     const char* contentType);
  void presetContentType(const char* verb, const char* contentType, bool remove);

  HttpRequestModel m_request;
  MultiString m_sourceUrl;
};

// True when the text holds a CR or an LF.
bool hasCrOrLf(const char* text);
