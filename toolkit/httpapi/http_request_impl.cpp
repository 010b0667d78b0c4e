#include "toolkit/httpapi/http_request_impl.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>

#include "toolkit/core/char_builder.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/core/name_value_list.h"
#include "toolkit/core/url_encoding.h"
#include "toolkit/crypto/hmac.h"
#include "toolkit/http/cookie_files.h"
#include "toolkit/http/http_cookie.h"
#include "toolkit/http/http_options.h"
#include "toolkit/io/file_sys.h"
#include "toolkit/io/output_file.h"
#include "toolkit/net/socket_params.h"
#include "toolkit/net/socket_settings.h"
#include "toolkit/xml/xml_impl.h"

namespace {

// A method context on the object's own log, left on scope exit.
class MethodScope {
 public:
  MethodScope(ImplBase& owner, const char* name) : m_owner(owner) { owner.enterMethod(name); }
  ~MethodScope() { m_owner.getLog().leaveContext(); }
  bool done(bool success) {
    m_owner.logSuccess(success);
    m_owner.setLastMethodSuccess(success);
    return success;
  }

 private:
  ImplBase& m_owner;
};

constexpr const char* kCrLfRefused = "Header field name or value contains CR or LF.";

bool refuseCrLf(const char* name, const char* value, LogSink& log) {
  if (!hasCrOrLf(name) && !hasCrOrLf(value)) return false;
  log.logError(kCrLfRefused);
  return true;
}

void setTrimmed(CharBuilder& out, MultiString& in) {
  out.setString(in.getUtf8());
  out.trim();
}

// The engine's signed 64-bit reading of a decimal text.
std::int64_t decimal64(MultiString& text) {
  CharBuilder t(text.getUtf8());
  t.trim();
  return t.toInt64();
}

}  // namespace

bool hasCrOrLf(const char* text) { return text && (std::strchr(text, '\r') || std::strchr(text, '\n')); }

HttpRequestImpl::HttpRequestImpl() = default;

HttpRequestImpl::~HttpRequestImpl() = default;

HttpRequestImpl* HttpRequestImpl::create() { return new (std::nothrow) HttpRequestImpl(); }

void HttpRequestImpl::getSourceUrl(MultiString& out) {
  LockGuard lock(this);
  out.copyFrom(m_sourceUrl);
}

void HttpRequestImpl::logRequest(LogSink& log) {
  LockGuard lock(this);
  m_request.httpRequest(log);
}

// ---- Renderings

bool HttpRequestImpl::ToXml(MultiString& out) {
  LockGuard lock(this);
  MethodScope scope(*this, "ToXml");
  out.clear();
  XmlImpl* xml = XmlImpl::create();
  if (!xml) return false;
  xml->setTag("httpRequest");
  m_request.toXml(*xml, getLog());
  CharBuilder text;
  xml->getXml(false, text, getLog());
  ImplBase::releaseChecked(xml);
  out.setUtf8Sb(text);
  return true;
}

bool HttpRequestImpl::toTaskXml(CharBuilder& out, LogSink& log) {
  LockGuard lock(this);
  out.clear();
  XmlImpl* xml = XmlImpl::create();
  if (!xml) return false;
  xml->setTag("httpRequest");
  bool ok = m_request.toXml(*xml, log);
  HttpRequestData& data = m_request.reqData;
  ok = ok && xml->newChildQp("host", m_request.m_host) && xml->newChildQp("boundary", m_request.boundary) &&
       xml->newChildBool("alwaysSendContentType", m_request.contentTypeExplicit) &&
       xml->newChildQp("streamPath", data.bodyFilePath.getUtf8Sb());
  CharBuilder number;
  number.appendInt64(data.fileOffset);
  ok = ok && xml->newChild2("streamOffset", number.getString());
  number.clear();
  number.appendInt64(data.fileChunkSize);
  ok = ok && xml->newChild2("streamCount", number.getString());
  // One entry per item, in list order, beside the items of the public form.
  XmlImpl* extras = ok ? xml->newChild("itemExtras", nullptr, &log) : nullptr;
  ok = ok && extras;
  for (std::int32_t i = 0; ok && i < data.numItems(); ++i) {
    HttpRequestItem* item = data.itemAt(i);
    XmlImpl* x = extras->newChild("extra", nullptr, &log);
    if (!x) {
      ok = false;
      break;
    }
    CharBuilder sub;
    if (item) item->subHeader.getMimeHeader(sub, nullptr, 65001, false, nullptr);
    ok = x->newChildQp("subHeader", sub) && x->newChildBool("noEq", item && item->nameOnly);
    ImplBase::releaseChecked(x);
  }
  if (extras) ImplBase::releaseChecked(extras);
  ok = ok && xml->getXml(false, out, log);
  ImplBase::releaseChecked(xml);
  return ok;
}

bool HttpRequestImpl::loadFromXml(const char* xmlText) {
  LockGuard lock(this);
  NullLog quiet;
  XmlImpl* xml = XmlImpl::create();
  if (!xml) return false;
  xml->loadXml(CharBuilder(xmlText ? xmlText : ""), true, quiet);
  m_request.fromXml(*xml, quiet);

  // The task form's extra elements, when present.
  HttpRequestData& data = m_request.reqData;
  CharBuilder text;
  if (xml->getChildContentQp("host", text)) m_request.m_host.setSb(text);
  text.clear();
  if (xml->getChildContentQp("boundary", text)) m_request.boundary.setSb(text);
  xml->getChildBool("alwaysSendContentType", m_request.contentTypeExplicit);
  text.clear();
  if (xml->getChildContentQp("streamPath", text)) data.bodyFilePath.setUtf8Sb(text);
  text.clear();
  if (xml->getChildContent("streamOffset", text, false)) data.fileOffset = text.toInt64();
  text.clear();
  if (xml->getChildContent("streamCount", text, false)) data.fileChunkSize = text.toInt64();
  if (xml->findChild2("itemExtras")) {
    const std::int32_t n = xml->numChildren();
    for (std::int32_t i = 0; i < n && i < data.numItems(); ++i) {
      if (!xml->getChild2(i)) break;
      if (HttpRequestItem* item = data.itemAt(i)) {
        CharBuilder sub;
        if (xml->getChildContentQp("subHeader", sub) && sub.getSize()) {
          CharBuilder noClue;
          item->subHeader.loadMimeHeaderText(sub.getString(), nullptr, 65001, noClue, &quiet);
        }
        xml->getChildBool("noEq", item->nameOnly);
      }
      xml->getParent2();
    }
    xml->getParent2();
  }
  ImplBase::releaseChecked(xml);
  return true;
}

bool HttpRequestImpl::renderHead(CharBuilder& startLine, CharBuilder& header, int& rqdType, LogSink& log) {
  // A body to stream from a file that is not there would go out as no body
  // at all.
  HttpRequestData& data = m_request.reqData;
  if (!data.bodyFilePath.isEmpty() && data.altBody.getSize() == 0 && data.numItems() == 0) {
    bool known = false;
    FileSys::fileSize64(data.bodyFilePath, &log, known);
    if (!known) {
      log.logError("Failed to get the size of the file to stream.");
      log.logData("path", data.bodyFilePath.getUtf8());
      return false;
    }
  }
  HttpOptions* options = new (std::nothrow) HttpOptions();
  TlsSettings* settings = new (std::nothrow) TlsSettings();
  bool ok = options && settings;
  if (ok) {
    SocketParams socketParams(nullptr);
    CharBuilder target;
    ok = m_request.generateRequestHeader(false, CharBuilder("DOMAIN"), 80, false, nullptr, *options, *settings,
                                         startLine, target, header, rqdType, log, socketParams);
    // The generator lower-cases the host; the placeholder reads as one.
    if (ok && m_request.m_host.getSize() == 0) header.replaceFirst("Host: domain\r\n", "Host: DOMAIN\r\n", false);
  }
  delete settings;
  delete options;
  return ok;
}

bool HttpRequestImpl::GenerateRequestText(MultiString& out) {
  LockGuard lock(this);
  MethodScope scope(*this, "GenerateRequestText");
  out.clear();
  CharBuilder startLine, header;
  int rqdType = 0;
  if (!renderHead(startLine, header, rqdType, getLog())) return scope.done(false);
  ByteBuffer body;
  if (!m_request.reqData.genRequestBody(rqdType, body, nullptr, getLog())) return scope.done(false);
  // Zero bytes would cut the text short; only this rendering shows them
  // as blanks.
  std::uint8_t* p = body.getData();
  for (std::uint32_t i = 0; i < body.getSize(); ++i)
    if (p[i] == 0) p[i] = ' ';
  out.setUtf8Sb(startLine);
  ByteBuffer headerBytes;
  headerBytes.appendSb(header);
  const char* charset = m_request.charset.getString();
  out.appendBytesCharsetName(headerBytes, charset);
  out.appendBytesCharsetName(body, charset);
  return scope.done(true);
}

bool HttpRequestImpl::GenerateRequestFile(MultiString& path) {
  LockGuard lock(this);
  MethodScope scope(*this, "GenerateRequestFile");
  CharBuilder startLine, header;
  int rqdType = 0;
  if (!renderHead(startLine, header, rqdType, getLog())) return scope.done(false);
  OutputFile* file = OutputFile::createFileUtf8(path.getUtf8(), &getLog());
  if (!file) return scope.done(false);
  bool ok = file->writeSb(startLine, nullptr, &getLog()) && file->writeSb(header, nullptr, &getLog());
  ok = ok && m_request.reqData.genRequestBodygenRequestBodyOut(rqdType, *file, nullptr, getLog());
  file->closeFile();
  delete file;
  return scope.done(ok);
}

void HttpRequestImpl::get_EntireHeader(MultiString& out) {
  LockGuard lock(this);
  MethodScope scope(*this, "get_EntireHeader");
  CharBuilder text;
  m_request.getEntireHeader(false, text);
  out.setUtf8Sb(text);
}

void HttpRequestImpl::put_EntireHeader(MultiString& text) {
  LockGuard lock(this);
  MethodScope scope(*this, "put_EntireHeader");
  m_request.setEntireHeader(text.getUtf8(), getLog());
}

// ---- Request line and body settings

void HttpRequestImpl::get_Verb(MultiString& out) {
  LockGuard lock(this);
  CharBuilder v;
  m_request.getVerb(v);
  out.setUtf8Sb(v);
}

void HttpRequestImpl::put_Verb(MultiString& in) {
  LockGuard lock(this);
  m_request.setVerb(in.getUtf8());
}

void HttpRequestImpl::get_HttpVersion(MultiString& out) {
  LockGuard lock(this);
  out.setUtf8Sb(m_request.httpVersion);
}

void HttpRequestImpl::put_HttpVersion(MultiString& in) {
  LockGuard lock(this);
  m_request.setHttpVersion(in.getUtf8());
}

void HttpRequestImpl::get_Path(MultiString& out) {
  LockGuard lock(this);
  out.setUtf8Sb(m_request.path);
}

void HttpRequestImpl::put_Path(MultiString& in) {
  LockGuard lock(this);
  MethodScope scope(*this, "Path");
  CharBuilder shown("[");
  shown.append(in.getUtf8());
  shown.append("]");
  getLog().logDataSb("path", shown);
  m_request.setPath(in.getUtf8());
}

void HttpRequestImpl::setPath(const char* utf8) {
  LockGuard lock(this);
  m_request.setPath(utf8);
}

void HttpRequestImpl::get_ContentType(MultiString& out) {
  LockGuard lock(this);
  CharBuilder ct(m_request.contentType);
  const std::int64_t semi = ct.indexOf(";");
  if (semi >= 0) ct.shorten(ct.getSize() - static_cast<std::uint32_t>(semi));
  ct.trim();
  out.setUtf8Sb(ct);
}

void HttpRequestImpl::put_ContentType(MultiString& in) {
  LockGuard lock(this);
  CharBuilder ct;
  setTrimmed(ct, in);
  if (hasCrOrLf(ct.getString())) {
    getLog().logError(kCrLfRefused);
    return;
  }
  m_request.contentType.setSb(ct);
  m_request.contentTypeExplicit = ct.getSize() != 0;
}

void HttpRequestImpl::get_Charset(MultiString& out) {
  LockGuard lock(this);
  out.setUtf8Sb(m_request.charset);
}

void HttpRequestImpl::put_Charset(MultiString& in) {
  LockGuard lock(this);
  m_request.setCharset(in.getUtf8());
}

bool HttpRequestImpl::get_SendCharset() {
  LockGuard lock(this);
  return m_request.sendCharset;
}

void HttpRequestImpl::put_SendCharset(bool on) {
  LockGuard lock(this);
  m_request.sendCharset = on;
}

void HttpRequestImpl::get_Boundary(MultiString& out) {
  LockGuard lock(this);
  out.setUtf8Sb(m_request.boundary);
}

void HttpRequestImpl::put_Boundary(MultiString& in) {
  LockGuard lock(this);
  m_request.boundary.setString(in.getUtf8());
}

// ---- Header fields

void HttpRequestImpl::AddHeader(MultiString& name, MultiString& value) {
  LockGuard lock(this);
  MethodScope scope(*this, "AddHeader");
  getLog().logData("name", name.getUtf8());
  getLog().logData("value", value.getUtf8());
  if (refuseCrLf(name.getUtf8(), value.getUtf8(), getLog())) return;
  m_request.setHeaderField(name.getUtf8(), value.getUtf8(), true, &getLog());
  CharBuilder n(name.getUtf8());
  n.trim();
  if (n.equalsNoCase("Content-Type")) m_request.contentTypeExplicit = !value.isEmpty();
}

bool HttpRequestImpl::addHeaderNoLog(const char* name, const char* value) {
  LockGuard lock(this);
  if (hasCrOrLf(name) || hasCrOrLf(value)) return false;
  m_request.setHeaderField(name, value, true, nullptr);
  return true;
}

bool HttpRequestImpl::RemoveHeader(MultiString& name) {
  LockGuard lock(this);
  MethodScope scope(*this, "RemoveHeader");
  getLog().logData("name", name.getUtf8());
  CharBuilder n(name.getUtf8());
  n.trim();
  m_request.removeHeaderField(n.getString());
  if (n.equalsNoCase("Content-Type")) m_request.contentType.clear();
  if (n.equalsNoCase("Host")) m_request.m_host.clear();
  return true;
}

bool HttpRequestImpl::GetHeaderField(MultiString& name, MultiString& out) {
  LockGuard lock(this);
  MethodScope scope(*this, "GetHeaderField");
  CharBuilder value;
  m_request.getHeaderField(name.getUtf8(), value);
  out.setUtf8Sb(value);
  return value.getSize() != 0;
}

bool HttpRequestImpl::HasHeaderField(const char* name) {
  LockGuard lock(this);
  return m_request.hasHeaderField(name);
}

std::int32_t HttpRequestImpl::get_NumHeaderFields() {
  LockGuard lock(this);
  return m_request.numHeaderFields();
}

bool HttpRequestImpl::GetHeaderName(std::int32_t index, MultiString& out) {
  LockGuard lock(this);
  CharBuilder text;
  out.clear();
  if (!m_request.headerFieldName(index, text)) return false;
  out.setUtf8Sb(text);
  return true;
}

bool HttpRequestImpl::GetHeaderValue(std::int32_t index, MultiString& out) {
  LockGuard lock(this);
  CharBuilder text;
  out.clear();
  if (!m_request.headerFieldValue(index, text)) return false;
  out.setUtf8Sb(text);
  return true;
}

bool HttpRequestImpl::AddSubHeader(std::int32_t index, MultiString& name, MultiString& value) {
  LockGuard lock(this);
  MethodScope scope(*this, "AddSubHeader");
  getLog().logDataInt("index", index);
  getLog().logData("name", name.getUtf8());
  getLog().logData("value", value.getUtf8());
  if (refuseCrLf(name.getUtf8(), value.getUtf8(), getLog())) return scope.done(false);
  return scope.done(m_request.setSubHeaderField(index, name.getUtf8(), value.getUtf8(), true, getLog()));
}

void HttpRequestImpl::SetBrowserHeaders() {
  LockGuard lock(this);
  static const char* const kFields[][2] = {
      {"User-Agent", "Mozilla/5.0 (Windows NT 10.0; Win64; x64; rv:68.0) Gecko/20100101 Firefox/68.0"},
      {"Accept", "text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8"},
      {"Accept-Language", "en-US,en;q=0.5"},
      {"Accept-Encoding", "gzip"},
      {"Connection", "keep-alive"},
      {"Upgrade-Insecure-Requests", "1"},
  };
  for (const auto& f : kFields) m_request.setHeaderField(f[0], f[1], true, nullptr);
}

bool HttpRequestImpl::AddCookies(MultiString& cookieDir, MultiString& domain, MultiString& path) {
  LockGuard lock(this);
  MethodScope scope(*this, "AddCookies");
  CharBuilder d(domain.getUtf8());
  d.trim();
  d.toLowerCase();
  if (!d.beginsWith("www.") && d.charAt(0) != '.') d.prepend(".");
  CookieFiles files;
  const char* requestPath = path.isEmpty() ? "/" : path.getUtf8();
  CookieJar* jar = files.loadCookieJar(cookieDir.getUtf8(), nullptr, d.getString(), requestPath, getLog());
  if (!jar) return false;
  CharBuilder value;
  jar->buildCookieHeaderValue(d.getString(), true, requestPath, value, getLog());
  delete jar;
  value.trim();
  if (value.getSize()) m_request.setHeaderField("Cookie", value.getString(), false, nullptr);
  return true;
}

// ---- Verb presets

void HttpRequestImpl::presetContentType(const char* verb, const char* contentType, bool remove) {
  LockGuard lock(this);
  m_request.setVerb(verb);
  if (contentType) {
    m_request.contentType.setString(contentType);
  } else if (remove) {
    m_request.contentType.clear();
    m_request.mimeHeader.removeField("Content-Type", true);
    m_request.mimeHeader.removeField("Content-Length", true);
  }
}

void HttpRequestImpl::UsePostUrlEncoded() { presetContentType("POST", "application/x-www-form-urlencoded", false); }
void HttpRequestImpl::UsePostMultipartForm() { presetContentType("POST", "multipart/form-data", false); }
void HttpRequestImpl::UseUpload() { presetContentType("POST", "multipart/form-data", false); }
void HttpRequestImpl::UseUploadPut() { presetContentType("PUT", "multipart/form-data", false); }
void HttpRequestImpl::UseGet() { presetContentType("GET", nullptr, true); }
void HttpRequestImpl::UseHead() { presetContentType("HEAD", nullptr, true); }
void HttpRequestImpl::UseDelete() { presetContentType("DELETE", nullptr, true); }
void HttpRequestImpl::UsePut() { presetContentType("PUT", nullptr, false); }

void HttpRequestImpl::UseXmlHttp(MultiString* xml) {
  LockGuard lock(this);
  MethodScope scope(*this, "UseXmlHttp");
  presetContentType("POST", "text/xml", false);
  m_request.setBodyString(xml ? xml->getUtf8() : nullptr);
}

// ---- URL and parameters

void HttpRequestImpl::SetFromUrl(MultiString& url, bool clearParams) {
  LockGuard lock(this);
  MethodScope scope(*this, "SetFromUrl");
  getLog().logData("url", url.getUtf8());
  m_sourceUrl.copyFrom(url);
  setFromUrlNoLog(url.getUtf8(), clearParams);
}

void HttpRequestImpl::setFromUrlNoLog(const char* utf8Url, bool clearParams) {
  LockGuard lock(this);
  if (!utf8Url) return;
  NullLog quiet;
  m_request.loadFromUrl(utf8Url, clearParams, &quiet);
}

void HttpRequestImpl::AddParam(MultiString& name, MultiString& value) {
  LockGuard lock(this);
  MethodScope scope(*this, "AddParam");
  getLog().logData("name", name.getUtf8());
  getLog().logDataInt("valueLen", static_cast<std::int32_t>(value.getUtf8Size()));
  m_request.addParam(name.getUtf8(), value.getUtf8());
}

void HttpRequestImpl::addParamNoLog(const char* name, const char* value) {
  LockGuard lock(this);
  if (!name) return;
  m_request.addParam(name, value);
}

void HttpRequestImpl::AddIntParam(MultiString& name, std::int32_t value) {
  CharBuilder text;
  text.appendInt(value);
  addParamNoLog(name.getUtf8(), text.getString());
}

void HttpRequestImpl::RemoveParam(MultiString& name) {
  LockGuard lock(this);
  m_request.removeParam(name.getUtf8());
}

void HttpRequestImpl::RemoveAllParams() {
  LockGuard lock(this);
  MethodScope scope(*this, "RemoveAllParams");
  m_request.removeAllParams();
}

bool HttpRequestImpl::GetParam(MultiString& name, MultiString& out) {
  LockGuard lock(this);
  MethodScope scope(*this, "GetParam");
  out.clear();
  CharBuilder value;
  if (!m_request.paramValueByName(name.getUtf8(), value, getLog())) return false;
  out.setUtf8Sb(value);
  return true;
}

std::int32_t HttpRequestImpl::get_NumParams() {
  LockGuard lock(this);
  return m_request.numParams();
}

bool HttpRequestImpl::GetParamName(std::int32_t index, MultiString& out) {
  LockGuard lock(this);
  out.clear();
  CharBuilder name;
  if (!m_request.paramName(index, name)) return false;
  out.setUtf8Sb(name);
  return true;
}

bool HttpRequestImpl::GetParamValue(std::int32_t index, MultiString& out) {
  LockGuard lock(this);
  MethodScope scope(*this, "GetParamValue");
  out.clear();
  CharBuilder value;
  if (!m_request.paramValue(index, value, getLog())) return false;
  out.setUtf8Sb(value);
  return true;
}

bool HttpRequestImpl::GetUrlEncodedParams(MultiString& out) {
  LockGuard lock(this);
  MethodScope scope(*this, "GetUrlEncodedParams");
  CharBuilder text;
  m_request.getUrlEncodedParams(text);
  out.setUtf8Sb(text);
  return true;
}

// ---- Bodies and uploads

bool HttpRequestImpl::LoadBodyFromFile(MultiString& path) {
  LockGuard lock(this);
  MethodScope scope(*this, "LoadBodyFromFile");
  ByteBuffer bytes;
  if (!bytes.loadFile(path.getUtf8(), &getLog())) return false;
  m_request.reqData.altBody.takeFrom(bytes);
  return true;
}

bool HttpRequestImpl::LoadBodyFromString(MultiString& text, MultiString& charset) {
  LockGuard lock(this);
  MethodScope scope(*this, "LoadBodyFromString");
  ByteBuffer bytes;
  if (!textToCharsetBytesNamed(charset.getUtf8(), text, bytes, false, false, getLog())) return scope.done(false);
  m_request.reqData.altBody.takeFrom(bytes);
  return scope.done(true);
}

bool HttpRequestImpl::LoadBodyFromBytes(const ByteBuffer& bytes) {
  LockGuard lock(this);
  MethodScope scope(*this, "LoadBodyFromBytes");
  return scope.done(m_request.setBody(bytes));
}

bool HttpRequestImpl::LoadBodyFromSb(MultiString& builderText, MultiString& charset) {
  LockGuard lock(this);
  MethodScope scope(*this, "LoadBodyFromSb");
  ByteBuffer bytes;
  if (!textToCharsetBytesNamed(charset.getUtf8(), builderText, bytes, false, false, getLog())) return false;
  m_request.reqData.altBody.takeFrom(bytes);
  return true;
}

bool HttpRequestImpl::LoadBodyFromBd(const ByteBuffer& binData) {
  LockGuard lock(this);
  MethodScope scope(*this, "LoadBodyFromBd");
  return scope.done(m_request.setBody(binData));
}

bool HttpRequestImpl::StreamBodyFromFile(MultiString& path) {
  LockGuard lock(this);
  MethodScope scope(*this, "StreamBodyFromFile");
  getLog().logData("path", path.getUtf8());
  m_request.reqData.bodyFilePath.copyFrom(path);
  m_request.reqData.fileOffset = 0;
  m_request.reqData.fileChunkSize = 0;
  return scope.done(true);
}

bool HttpRequestImpl::StreamChunkFromFile(MultiString& path, MultiString& offset, MultiString& numBytes) {
  LockGuard lock(this);
  MethodScope scope(*this, "StreamChunkFromFile");
  getLog().logData("path", path.getUtf8());
  getLog().logData("offset", offset.getUtf8());
  getLog().logData("numBytes", numBytes.getUtf8());
  HttpRequestData& data = m_request.reqData;
  data.bodyFilePath.copyFrom(path);
  data.fileOffset = decimal64(offset);
  data.fileChunkSize = decimal64(numBytes);
  if (data.fileChunkSize > 0xFFFFFFFFll || data.fileChunkSize < 0) {
    getLog().logError("Max number of bytes is 4GB.");
    return scope.done(false);
  }
  return scope.done(true);
}

bool HttpRequestImpl::AddFileForUpload(MultiString& name, MultiString& localPath) {
  LockGuard lock(this);
  MethodScope scope(*this, "AddFileForUpload");
  return scope.done(m_request.addFilePart(name.getUtf8(), localPath.getUtf8(), nullptr, getLog()));
}

bool HttpRequestImpl::AddFileForUpload2(MultiString& name, MultiString& localPath, MultiString& contentType) {
  LockGuard lock(this);
  MethodScope scope(*this, "AddFileForUpload2");
  return scope.done(m_request.addFilePart(name.getUtf8(), localPath.getUtf8(), contentType.getUtf8(), getLog()));
}

bool HttpRequestImpl::addStringPart(MultiString& name, MultiString& filename, MultiString& text,
                                    MultiString& charset, const char* contentType) {
  return m_request.addStringPart(name.getUtf8(), filename.getUtf8(), text.getUtf8(), charset.getUtf8(),
                                 contentType);
}

bool HttpRequestImpl::AddStringForUpload(MultiString& name, MultiString& filename, MultiString& text,
                                         MultiString& charset) {
  LockGuard lock(this);
  MethodScope scope(*this, "AddStringForUpload");
  return addStringPart(name, filename, text, charset, nullptr);
}

bool HttpRequestImpl::AddStringForUpload2(MultiString& name, MultiString& filename, MultiString& text,
                                          MultiString& charset, MultiString& contentType) {
  LockGuard lock(this);
  MethodScope scope(*this, "AddStringForUpload2");
  return addStringPart(name, filename, text, charset, contentType.getUtf8());
}

bool HttpRequestImpl::AddBytesForUpload(MultiString& name, MultiString& filename, const ByteBuffer& bytes) {
  LockGuard lock(this);
  MethodScope scope(*this, "AddBytesForUpload");
  return m_request.addBytesPart(name.getUtf8(), filename.getUtf8(), bytes, nullptr);
}

bool HttpRequestImpl::AddBytesForUpload2(MultiString& name, MultiString& filename, const ByteBuffer& bytes,
                                         MultiString& contentType) {
  LockGuard lock(this);
  MethodScope scope(*this, "AddBytesForUpload2");
  return m_request.addBytesPart(name.getUtf8(), filename.getUtf8(), bytes, contentType.getUtf8());
}

bool HttpRequestImpl::AddBdForUpload(MultiString& name, MultiString& filename, const ByteBuffer& binData,
                                     MultiString& contentType) {
  LockGuard lock(this);
  MethodScope scope(*this, "AddBdForUpload");
  return m_request.addBytesPart(name.getUtf8(), filename.getUtf8(), binData,
                                contentType.isEmpty() ? nullptr : contentType.getUtf8());
}

bool HttpRequestImpl::AddMwsSignature(MultiString& domain, MultiString& secretKey) {
  LockGuard lock(this);
  MethodScope scope(*this, "AddMwsSignature");
  m_request.removeParam("Signature");
  m_request.removeParam("Timestamp");

  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02dT%02d:%02d:%02dZ", utc.tm_year + 1900, utc.tm_mon + 1,
                utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
  getLog().logData("timestamp", stamp);
  m_request.addParam("Timestamp", stamp);

  NameValueList pairs;
  if (!m_request.copyToParamSet(pairs, getLog())) return false;
  pairs.sort(true);
  CharBuilder toSign;
  CharBuilder verb;
  m_request.getVerb(verb);
  toSign.appendSb(verb);
  toSign.appendChar('\n');
  toSign.append(domain.getUtf8());
  toSign.appendChar('\n');
  toSign.appendSb(m_request.path);
  toSign.appendChar('\n');
  for (std::int32_t i = 0; i < pairs.size(); ++i) {
    CharBuilder name, value;
    pairs.getNth(i, name, value);
    if (i) toSign.appendChar('&');
    urlEncodeBytesStrict(name.getString(), name.getSize(), toSign);
    toSign.appendChar('=');
    urlEncodeBytesStrict(value.getString(), value.getSize(), toSign);
  }
  // The string to sign quotes every parameter, passwords included: only a
  // verbose log shows it.
  if (getLog().verbose()) getLog().logDataSb("stringToSign", toSign);

  std::uint8_t mac[32];
  const char* key = secretKey.getUtf8();
  if (!Hmac::sha256(key, std::strlen(key), toSign.getString(), toSign.getSize(), mac)) return false;
  CharBuilder signature;
  ByteBuffer::encodeBytes("base64", mac, sizeof mac, signature);
  m_request.addParam("Signature", signature.getString());
  return scope.done(true);
}
