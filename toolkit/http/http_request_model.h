#pragma once
// HttpRequestModel: one HTTP request before it is rendered: verb, path,
// version, content type and charset, the header fields and the request
// data (a body in memory, a body streamed from a file, or parameters and
// upload parts). The public request class fills it; the header generator
// and the body writers (http_request_body.cpp) render it. No lock: the
// owning public object holds its own around every call.
//
// The request-data kind (getRqdType) chooses how header, body and size are
// produced:
//   0 no body                       3 body streamed from bodyFilePath
//   1 multipart/form-data of items  4 body bytes from altBody
//   2 parameters as text            5 other multipart body
#include <cstdint>

#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/core/object_array.h"
#include "toolkit/core/object_base.h"
#include "toolkit/http/mime_header.h"

class HttpOptions;
class IoParams;
class LogSink;
class NameValueList;
class Output;
class SocketParams;
class SocketSettings;
class UrlObject;
class XmlImpl;

// One parameter or upload part.
class HttpRequestItem : public ObjectBase {
 public:
  // Null when memory runs out.
  static HttpRequestItem* createNew();
  HttpRequestItem() = default;
  ~HttpRequestItem() override = default;
  std::uint32_t memoryUsage() const override { return data.getCapacity(); }

  // The file's size for a streamed item with a file name, else the size of
  // data; ok false when the file cannot be sized.
  std::int64_t itemSize(LogSink& log, bool& ok);
  // Reads the file of a streamed item into data and clears stream.
  bool loadStreamedData(LogSink& log);
  // The text of a text parameter in the charset ("" or "ansi": the process
  // ANSI code page); false for any other item.
  bool load_http_item(const char* charsetName, CharBuilder& out, LogSink& log);
  // Copies the value (the file in data-source chunks, or data) to the
  // output and adds the bytes to count.
  bool sendDataToOutput(Output& output, LogSink& log, IoParams* io, std::int64_t& count);

  ByteBuffer data;
  MultiString name;
  // Trimmed.
  CharBuilder contentType;
  // The value is the content of the file named by filename.
  bool stream = false;
  MultiString filename;
  MimeHeader subHeader;
  // A text parameter, sent converted from utf-8 to the request charset.
  bool strUtf8 = false;
  // Parsed without '=': an empty value renders as the bare name.
  bool nameOnly = false;
};

class HttpRequestData {
 public:
  HttpRequestData() = default;
  HttpRequestData(const HttpRequestData&) = delete;
  HttpRequestData& operator=(const HttpRequestData&) = delete;
  virtual ~HttpRequestData();

  std::int32_t numItems() const { return items.size(); }
  // Null for a slot without a valid item.
  HttpRequestItem* itemAt(std::int32_t index) const;
  void deleteAllItems();

  // ---- Bodies (http_request_body.cpp).
  // The form encoding of the items: values percent-encoded (letters,
  // digits and - . , _ ~ stay), names with blanks as '+'. Appends to out
  // and keeps the text in encodedBody.
  bool urlFormEncode(CharBuilder& out, const char* charsetName);
  // The same pairs unencoded, '=' always written.
  bool rawParamJoin(CharBuilder& out, const char* charsetName);
  // The multipart/form-data body; a null output only counts (multipartSize
  // then equals what a writing run produces). Null charset or boundary:
  // the ones remembered by the last run.
  bool genMultipartFormData(const char* charset, const char* boundary, Output* output, IoParams* io, LogSink& log);
  bool genRequestBody(int rqdType, ByteBuffer& out, IoParams* io, LogSink& log);
  bool genRequestBodygenRequestBodyOut(int rqdType, Output& output, IoParams* io, LogSink& log);
  // The size for progress reporting (the multipart size is estimated).
  std::int64_t computeRequestDataSize(int rqdType, LogSink& log);
  // "Content-Type: ...\r\n" of an upload part, or nothing.
  static void partContentTypeLine(const HttpRequestItem& item, CharBuilder& out);

  ByteBuffer altBody;
  MultiString bodyFilePath;
  std::int64_t fileOffset = 0;
  // 0: the whole file.
  std::int64_t fileChunkSize = 0;
  ObjectArray items;
  CharBuilder multipartCharset;
  CharBuilder multipartBoundary;
  CharBuilder encodedBody;
  std::int64_t multipartSize = 0;

 private:
  bool encodeParams(CharBuilder& out, const char* charsetName, bool encode);
  std::int64_t estimateMultipartSize(LogSink& log);
  bool loadBodyFile(ByteBuffer& out, LogSink& log);
};

class HttpRequestModel : public ObjectBase {
 public:
  HttpRequestModel();
  ~HttpRequestModel() override;

  void setVerb(const char* text);
  void getVerb(CharBuilder& out) const;
  // Trimmed; a leading backslash turns every backslash into '/'; a '/' is
  // put in front when missing; empty gives "/".
  void setPath(const char* text);
  void getPath(CharBuilder& out) const { out.appendSb(path); }
  void setHttpVersion(const char* text) { httpVersion.setString(text); }
  void getHttpVersion(CharBuilder& out) const { out.setSb(httpVersion); }
  void setCharset(const char* text) { charset.setString(text); }
  void getCharset(MultiString& out) const { out.setUtf8Sb(charset); }
  void setSendCharset(bool on) { sendCharset = on; }
  bool getSendCharset() const { return sendCharset; }
  bool setBody(const ByteBuffer& bytes);
  void setBodyString(const char* text);

  // "Host" and "Content-Type" have members of their own; "Content-Length"
  // is ignored (the generator computes it).
  void setHeaderField(const char* name, const char* value, bool allowEmpty, LogSink* log);
  bool getHeaderField(const char* name, CharBuilder& out) const;
  bool hasHeaderField(const char* name) const;
  void removeHeaderField(const char* name);
  std::int32_t numHeaderFields() const { return mimeHeader.numFields(); }
  bool headerFieldName(std::int32_t index, CharBuilder& out) const;
  bool headerFieldValue(std::int32_t index, CharBuilder& out) const;

  // Blanks, tabs, CR and LF are removed from the name.
  void addParam(const char* name, const char* value);
  void removeParam(const char* name);
  void removeAllParams() { reqData.deleteAllItems(); }
  std::int32_t numParams() const { return reqData.numItems(); }
  bool paramName(std::int32_t index, CharBuilder& out) const;
  bool paramValue(std::int32_t index, CharBuilder& out, LogSink& log) const;
  bool paramValueByName(const char* name, CharBuilder& out, LogSink& log) const;
  bool addBytesPart(const char* name, const char* filename, const ByteBuffer& bytes, const char* contentType);
  bool addStringPart(const char* name, const char* filename, const char* text, const char* charsetName,
                     const char* contentType);
  bool addFilePart(const char* name, const char* localPath, const char* contentType, LogSink& log);
  bool setSubHeaderField(std::int32_t index, const char* name, const char* value, bool allowEmpty, LogSink& log);
  bool copyToParamSet(NameValueList& list, LogSink& log) const;

  // The path exactly as split; the query's fields (split at '&' outside
  // quotes and escapes) URL-decoded into parameters.
  bool loadFromUrl(const char* url, bool clearParams, LogSink* log);
  void getUrlEncodedParams(CharBuilder& out);

  bool toXml(XmlImpl& element, LogSink& log);
  bool fromXml(XmlImpl& element, LogSink& log);

  void httpRequest(LogSink& log);
  void requestParams(LogSink& log);
  static void requestItem(HttpRequestItem& item, LogSink& log);

  bool hasMimeBody(LogSink& log);
  int getRqdType(bool authOnly, LogSink& log);
  // The boundary of a multipart body: the one the Content-Type value
  // carries, else `boundary`, else a new one.
  void chooseMultipartBoundary(CharBuilder& out) const;

  // ---- The header (http_request_header.cpp).
  // The start line (with CR LF), the target without the verb, and the
  // header block ending in an empty line; rqdType tells the body writers
  // what to send. False only when the OAuth 1.0 value cannot be made (the
  // outputs then must not be sent). Changes the model: the text body of a
  // "text/" type with parameters takes the first parameter's value, and
  // the multipart charset and boundary are remembered for the body.
  bool generateRequestHeader(bool authOnly, const CharBuilder& host, int port, bool tls, const char* authorization,
                             HttpOptions& options, SocketSettings& settings, CharBuilder& startLine,
                             CharBuilder& pathAndQuery, CharBuilder& header, int& rqdType, LogSink& log,
                             SocketParams& socketParams);
  bool httpRequestGenStartLine(bool authOnly, bool hasBody, const CharBuilder& host, int port, bool tls,
                               HttpOptions& options, SocketSettings& settings, CharBuilder& startLine,
                               CharBuilder& pathAndQuery, LogSink& log);
  void genContentTypeHdrLine(bool authOnly, CharBuilder& line, CharBuilder& boundaryOut, LogSink& log);
  void genHeaderSb(const CharBuilder& contentTypeLine, const CharBuilder& contentLengthLine,
                   const CharBuilder& cookieLine, bool expectContinue, CharBuilder& header, LogSink& log);
  void getEntireHeader(bool authOnly, CharBuilder& out);
  void setEntireHeader(const char* text, LogSink& log);
  bool isMultipartFormData() const;
  bool contentTypeIs(const char* text) const;
  bool buildTextRequest(const char* verbText, const UrlObject& url, MultiString& text, MultiString& charsetName,
                        MultiString& contentTypeText, bool addMd5, bool gzip, LogSink& log);
  // filePath non-null: the body streams from that file (no digest, no gzip).
  bool buildBinaryRequest(const char* verbText, const UrlObject& url, const char* filePath, const ByteBuffer& bytes,
                          MultiString& contentTypeText, bool addMd5, bool gzip, LogSink& log);

  CharBuilder verb;
  CharBuilder httpVersion;
  CharBuilder path;
  CharBuilder boundary;
  CharBuilder charset;
  bool sendCharset = false;
  bool contentTypeExplicit = false;
  CharBuilder contentType;
  CharBuilder m_host;
  MimeHeader mimeHeader;
  HttpRequestData reqData;

 private:
  static void cleanParamName(const char* name, CharBuilder& out);
  const HttpRequestItem* findParam(const char* name, bool ignoreCase) const;
  bool itemValue(const HttpRequestItem& item, CharBuilder& out, LogSink& log) const;
};

// Splits a query at '&' (a double-quoted stretch or a backslash escape
// never splits) and appends one item per field, URL-decoded.
void appendQueryItems(const char* query, HttpRequestData& data);
