/*
 * Holds one request while it is being built and works out which kind of body it will send. The
 * setters normalise their input: Host and Content-Type go to members of their own, and other
 * header fields except Content-Length go to the MIME header. Parameters and upload parts, whether
 * added by call or split from a URL's query, become heap items owned by the request data.
 * getRqdType weighs content type, verb, body bytes, file and items into one kind number, so it has
 * to be asked after the last change to them.
 */
#include "toolkit/http/http_request_model.h"

#include <cstring>
#include <new>

#include "toolkit/core/fail_hooks.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/core/name_value_list.h"
#include "toolkit/core/platform_utils.h"
#include "toolkit/core/url_encoding.h"
#include "toolkit/http/multipart_boundary.h"
#include "toolkit/http/url_object.h"
#include "toolkit/io/file_sys.h"
#include "toolkit/text/charset_names.h"

namespace {

bool isBlankTabCrLf(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Trimmed of blanks, tabs, CR and LF at both ends.
void setTrimmed(CharBuilder& out, const char* text) {
  // The output is emptied before the text is read, so text must not point into out. Null gives an
  // empty result.
  out.clear();
  if (!text) return;
  // end first runs to the terminator and is then pulled back. The test end > text stops an
  // all-blank string from stepping before its start, because text has reached end by then.
  const char* end = text;
  while (*end) ++end;
  while (*text && isBlankTabCrLf(*text)) ++text;
  while (end > text && isBlankTabCrLf(end[-1])) --end;
  out.appendN(text, static_cast<std::uint32_t>(end - text));
}

bool fieldIs(const CharBuilder& name, const char* wanted) { return name.equalsNoCase(wanted); }

}  // namespace

// The caller owns the item until items.append takes it; after a failed append the caller deletes
// it.
HttpRequestItem* HttpRequestItem::createNew() { return new (std::nothrow) HttpRequestItem(); }

HttpRequestData::~HttpRequestData() { deleteAllItems(); }

HttpRequestItem* HttpRequestData::itemAt(std::int32_t index) const {
  // The cast relies on items holding only HttpRequestItem objects, so nothing else may be appended
  // to that array. Callers have to expect null.
  ObjectBase* o = items.at(index);
  return ObjectBase::hasValidTag(o) ? static_cast<HttpRequestItem*>(o) : nullptr;
}

void HttpRequestData::deleteAllItems() { items.deleteAll(); }

HttpRequestModel::HttpRequestModel() : verb("GET"), httpVersion("1.1"), path("/") {
  // The default charset is the name that belongs to the ANSI code page, so it can differ between
  // machines.
  CharsetSpec ansi;
  ansi.setByCodePage(static_cast<int>(ansiCodePage()));
  charset.setSb(ansi.name);
  mimeHeader.m_options.m_httpHeader = true;
}

HttpRequestModel::~HttpRequestModel() = default;

void HttpRequestModel::setVerb(const char* text) {
  // Null, empty or all-blank text falls back to GET, so a verb set here does not end up empty.
  setTrimmed(verb, text);
  if (verb.getSize() == 0) verb.setString("GET");
}

void HttpRequestModel::getVerb(CharBuilder& out) const {
  // verb is a public member and fromXml writes it without setVerb, so it is trimmed again here.
  setTrimmed(out, verb.getString());
  if (out.getSize() == 0) out.setString("GET");
}

void HttpRequestModel::setPath(const char* text) {
  setTrimmed(path, text);
  // Only a leading backslash triggers the replacement: \a\b becomes /a/b, while a\b keeps its
  // backslash and becomes /a\b.
  if (path.charAt(0) == '\\') path.replaceChar('\\', '/');
  if (path.charAt(0) != '/') path.prepend("/");
}

bool HttpRequestModel::setBody(const ByteBuffer& bytes) {
  // The bytes are copied aside first, so a failed copy leaves the old body as it was.
  ByteBuffer copy;
  if (!copy.append(bytes.getData(), bytes.getSize())) return false;
  reqData.altBody.takeFrom(copy);
  return true;
}

void HttpRequestModel::setBodyString(const char* text) {
  // Null therefore leaves an empty body, which getRqdType treats as no body in memory.
  reqData.altBody.clear();
  if (text) reqData.altBody.appendStr(text);
}

void HttpRequestModel::setHeaderField(const char* name, const char* value, bool allowEmpty, LogSink* log) {
  if (!name) return;
  if (!value) value = "";
  CharBuilder trimmed;
  // The trimmed name serves the comparisons only; the field is passed on under the name as given.
  // allowEmpty matters only for fields that go to mimeHeader.
  setTrimmed(trimmed, name);
  if (fieldIs(trimmed, "Host")) {
    m_host.setString(value);
  } else if (fieldIs(trimmed, "Content-Type")) {
    contentType.setString(value);
  } else if (!fieldIs(trimmed, "Content-Length")) {
    mimeHeader.setFieldEx(name, value, false, allowEmpty, log);
  }
}

bool HttpRequestModel::getHeaderField(const char* name, CharBuilder& out) const {
  if (!name) return false;
  CharBuilder trimmed;
  setTrimmed(trimmed, name);
  // Host and Content-Type are answered from the members where setHeaderField put them; mimeHeader
  // is not asked for them.
  if (fieldIs(trimmed, "Host")) return out.setSb(m_host);
  if (fieldIs(trimmed, "Content-Type")) return out.setSb(contentType);
  return mimeHeader.getFieldValue(name, out);
}

bool HttpRequestModel::hasHeaderField(const char* name) const {
  if (!name) return false;
  CharBuilder trimmed;
  setTrimmed(trimmed, name);
  // For these two fields an empty value counts as absent.
  if (fieldIs(trimmed, "Host")) return m_host.getSize() != 0;
  if (fieldIs(trimmed, "Content-Type")) return contentType.getSize() != 0;
  return mimeHeader.hasField(name);
}

void HttpRequestModel::removeHeaderField(const char* name) {
  if (name) mimeHeader.removeField(name, true);
}

bool HttpRequestModel::headerFieldName(std::int32_t index, CharBuilder& out) const {
  return mimeHeader.getFieldName(index, out);
}

bool HttpRequestModel::headerFieldValue(std::int32_t index, CharBuilder& out) const {
  return mimeHeader.getFieldValueAt(index, out);
}

void HttpRequestModel::cleanParamName(const char* name, CharBuilder& out) {
  // setTrimmed turns null into an empty name. The removals then take out inner blanks as well, so
  // "first name" becomes "firstname".
  setTrimmed(out, name);
  out.removeChar(' ');
  out.removeChar('\n');
  out.removeChar('\r');
  out.removeChar('\t');
}

// The value is kept as the bytes given, and strUtf8 marks it as text to be converted when sent. An
// existing parameter of the same name is not replaced, so duplicates can occur.
void HttpRequestModel::addParam(const char* name, const char* value) {
  HttpRequestItem* item = HttpRequestItem::createNew();
  if (!item) return;
  CharBuilder clean;
  cleanParamName(name, clean);
  item->name.setUtf8Sb(clean);
  if (value && *value) item->data.appendStr(value);
  item->strUtf8 = true;
  if (!reqData.items.append(item)) delete item;
}

// Removes the first match only. The name gets the same cleaning as in addParam, so the text used
// for adding a parameter also finds it again.
void HttpRequestModel::removeParam(const char* name) {
  CharBuilder clean;
  cleanParamName(name, clean);
  // The index moves on only past an item that stays, since a removal brings the next one to the
  // same index.
  for (std::int32_t i = 0; i < reqData.items.size();) {
    HttpRequestItem* item = reqData.itemAt(i);
    if (!item) {
      reportInvalidObject(120);
      // The slot's pointer is dropped and not deleted, since it did not pass the tag check.
      reqData.items.removeAt(i);
      continue;
    }
    if (item->name.getUtf8Sb().equalsSb(clean)) {
      // removeAt hands the object back, and deleting it falls to this method.
      delete static_cast<HttpRequestItem*>(reqData.items.removeAt(i));
      return;
    }
    ++i;
  }
}

bool HttpRequestModel::paramName(std::int32_t index, CharBuilder& out) const {
  const HttpRequestItem* item = reqData.itemAt(index);
  if (!item) return false;
  const CharBuilder& name = const_cast<HttpRequestItem*>(item)->name.getUtf8Sb();
  // An item with an empty name gives false, just like a missing item.
  if (name.getSize() == 0) return false;
  return out.setSb(name);
}

bool HttpRequestModel::itemValue(const HttpRequestItem& item, CharBuilder& out, LogSink& log) const {
  out.clear();
  // The file is read anew on each call into a temporary buffer, so the item stays streamed and its
  // data is not touched. A file that cannot be read gives false.
  if (item.stream) {
    ByteBuffer bytes;
    if (!bytes.loadFile(const_cast<HttpRequestItem&>(item).filename.getUtf8(), &log)) return false;
    return out.appendN(reinterpret_cast<const char*>(bytes.getData()), bytes.getSize());
  }
  return out.appendN(reinterpret_cast<const char*>(item.data.getData()), item.data.getSize());
}

bool HttpRequestModel::paramValue(std::int32_t index, CharBuilder& out, LogSink& log) const {
  const HttpRequestItem* item = reqData.itemAt(index);
  return item && itemValue(*item, out, log);
}

// The first match in array order wins. name is compared as given, without the cleaning that
// addParam applies.
const HttpRequestItem* HttpRequestModel::findParam(const char* name, bool ignoreCase) const {
  if (!name) return nullptr;
  for (std::int32_t i = 0; i < reqData.items.size(); ++i) {
    HttpRequestItem* item = reqData.itemAt(i);
    if (!item) continue;
    const CharBuilder& n = item->name.getUtf8Sb();
    if (ignoreCase ? n.equalsNoCase(name) : n.equals(name)) return item;
  }
  return nullptr;
}

bool HttpRequestModel::paramValueByName(const char* name, CharBuilder& out, LogSink& log) const {
  const HttpRequestItem* item = findParam(name, true);
  return item && itemValue(*item, out, log);
}

// The bytes are copied, so the caller keeps its buffer. strUtf8 stays false, which marks the value
// as content that is not to be converted to the request charset.
bool HttpRequestModel::addBytesPart(const char* name, const char* filename, const ByteBuffer& bytes,
                                    const char* contentType) {
  HttpRequestItem* item = HttpRequestItem::createNew();
  if (!item) return false;
  item->name.setUtf8(name);
  item->filename.setUtf8(filename);
  if (!item->data.append(bytes.getData(), bytes.getSize())) {
    delete item;
    return false;
  }
  if (contentType) setTrimmed(item->contentType, contentType);
  if (!reqData.items.append(item)) {
    delete item;
    return false;
  }
  return true;
}

bool HttpRequestModel::addStringPart(const char* name, const char* filename, const char* text,
                                     const char* charsetName, const char* contentType) {
  CharBuilder converted(text);
  CharsetSpec named;
  // text is taken as utf-8. An unknown charset name, or code page 65001, which is utf-8 itself,
  // leaves it unconverted. Only a known charset whose conversion fails ends the call here, before
  // any item exists.
  if (named.setByName(charsetName) && named.getCodePage() != 65001 &&
      !converted.convertCharset(65001, static_cast<std::uint32_t>(named.getCodePage()), nullptr))
    return false;
  ByteBuffer bytes;
  if (!bytes.append(converted.getString(), converted.getSize())) return false;
  return addBytesPart(name, filename, bytes, contentType);
}

bool HttpRequestModel::addFilePart(const char* name, const char* localPath, const char* contentType, LogSink& log) {
  log.logData("name", name ? name : "");
  log.logData("localFilePath", localPath ? localPath : "");
  HttpRequestItem* item = HttpRequestItem::createNew();
  if (!item) return false;
  item->name.setUtf8(name);
  // Because stream is set, filename is also the path the content is read from. The file is not
  // opened here, so a wrong path shows only when the value or its size is wanted.
  item->filename.setUtf8(localPath);
  item->stream = true;
  if (contentType) setTrimmed(item->contentType, contentType);
  if (!reqData.items.append(item)) {
    delete item;
    return false;
  }
  return true;
}

bool HttpRequestModel::setSubHeaderField(std::int32_t index, const char* name, const char* value, bool allowEmpty,
                                         LogSink& log) {
  // Indexes from 0 to 1000 are accepted. Outside that range, or with a null name, the call fails
  // without a log entry, whereas a missing item is logged.
  if (index < 0 || index > 1000 || !name) return false;
  HttpRequestItem* item = reqData.itemAt(index);
  if (!item) {
    log.logError("No HTTP request part at the specified index.");
    return false;
  }
  item->subHeader.setFieldEx(name, value ? value : "", false, allowEmpty, &log);
  return true;
}

bool HttpRequestModel::copyToParamSet(NameValueList& list, LogSink& log) const {
  LogContextGuard ctx(&log, "copyToParamSet");
  // The list is emptied first, and a failed add stops the copy with the earlier pairs left in it.
  list.clear();
  for (std::int32_t i = 0; i < reqData.items.size(); ++i) {
    HttpRequestItem* item = reqData.itemAt(i);
    if (!item) continue;
    CharBuilder value;
    value.appendN(reinterpret_cast<const char*>(item->data.getData()), item->data.getSize());
    if (!list.add(item->name.getUtf8(), value.getString(), true)) return false;
  }
  return true;
}

void appendQueryItems(const char* query, HttpRequestData& data) {
  if (!query || !*query) return;
  // Splitting comes before decoding, so %26 inside a value does not separate fields. The query
  // a=1&b="x&y"&c gives three items: a with 1, b with "x&y" including the quotes, and c as a bare
  // name.
  const char* s = query;
  for (;;) {
    // One field: up to the next '&' outside quotes and not escaped.
    const char* start = s;
    bool quoted = false;
    while (*s && (quoted || *s != '&')) {
      // The backslash and the character after it are passed over together, so an escaped quote
      // does not change quoted either. Both stay in the field.
      if (*s == '\\' && s[1]) {
        s += 2;
        continue;
      }
      if (*s == '"') quoted = !quoted;
      ++s;
    }
    CharBuilder field;
    field.appendN(start, static_cast<std::uint32_t>(s - start));
    HttpRequestItem* item = HttpRequestItem::createNew();
    if (!item) return;
    item->strUtf8 = true;
    // The first '=' divides the field: a=b=c is the name a with the value b=c.
    const char* eq = std::strchr(field.getString(), '=');
    ByteBuffer decoded;
    if (eq) {
      CharBuilder rawName;
      rawName.appendN(field.getString(), static_cast<std::uint32_t>(eq - field.getString()));
      urlDecodeToBytes(rawName.getString(), decoded);
      item->name.setUtf8N(reinterpret_cast<const char*>(decoded.getData()), decoded.getSize());
      decoded.clear();
      urlDecodeToBytes(eq + 1, item->data);
    } else {
      urlDecodeToBytes(field.getString(), decoded);
      item->name.setUtf8N(reinterpret_cast<const char*>(decoded.getData()), decoded.getSize());
      item->nameOnly = true;
    }
    if (!data.items.append(item)) {
      delete item;
      return;
    }
    // The '&' that ended the field is stepped over and another field is read, so a trailing '&'
    // adds a last item with an empty name.
    if (!*s) return;
    ++s;
  }
}

bool HttpRequestModel::loadFromUrl(const char* url, bool clearParams, LogSink* log) {
  CharBuilder host, login, password, urlPath, query, fragment;
  std::int32_t port = 80;
  bool ipv6 = false;
  // The URL is taken apart before anything is changed, so a bad one leaves path and parameters
  // untouched. Host, port, login and fragment are parsed but not kept in the model.
  if (!crackUrl(url, host, port, login, password, urlPath, query, fragment, ipv6, log)) return false;
  if (clearParams) reqData.deleteAllItems();
  path.setSb(urlPath);
  appendQueryItems(query.getString(), reqData);
  return true;
}

void HttpRequestModel::getUrlEncodedParams(CharBuilder& out) {
  // urlFormEncode appends, so out has to be emptied first; without items it stays empty.
  out.clear();
  if (reqData.numItems() > 0) reqData.urlFormEncode(out, charset.getString());
}

void HttpRequestModel::httpRequest(LogSink& log) {
  LogContextGuard ctx(&log, "httpRequest");
  log.logDataSb("httpVersion", httpVersion);
  log.logDataSb("verb", verb);
  log.logDataSb("path", path);
  log.logDataSb("contentType", contentType);
  log.logDataSb("charset", charset);
  log.logDataInt("sendCharset", sendCharset ? 1 : 0);
  CharBuilder header;
  mimeHeader.getMimeHeader(header, nullptr, 65001, false, nullptr);
  log.logDataSb("mimeHeader", header);
  requestParams(log);
}

void HttpRequestModel::requestParams(LogSink& log) {
  LogContextGuard ctx(&log, "requestParams");
  for (std::int32_t i = 0; i < reqData.items.size(); ++i)
    if (HttpRequestItem* item = reqData.itemAt(i)) requestItem(*item, log);
}

void HttpRequestModel::requestItem(HttpRequestItem& item, LogSink& log) {
  LogContextGuard ctx(&log, "requestItem");
  log.logDataMs("name", item.name);
  if (item.contentType.getSize()) log.logDataSb("contentType", item.contentType);
  if (!item.filename.isEmpty()) log.logDataMs("fileOnDisk", item.filename);
  bool ok = true;
  // The value itself is logged only for text below 1024 bytes, so 1023 bytes appear in full and
  // 1024 only as a number.
  if ((!item.strUtf8 && !item.contentType.beginsWith("text")) || item.data.getSize() >= 1024) {
    log.logDataInt64("numValueBytes", item.itemSize(log, ok));
  } else {
    CharBuilder value;
    value.appendN(reinterpret_cast<const char*>(item.data.getData()), item.data.getSize());
    log.logDataSb("value", value);
  }
}

bool HttpRequestModel::hasMimeBody(LogSink& log) {
  const bool hasItems = reqData.numItems() > 0;
  const bool hasBody = reqData.altBody.getSize() > 0;
  // With these verbs only altBody counts, and only when there are no items; bodyFilePath is not
  // looked at.
  if (verb.equalsNoCase("GET") || verb.equalsNoCase("HEAD") || verb.equalsNoCase("DELETE"))
    return hasBody && !hasItems;
  if (hasBody || hasItems) return true;
  // Only a file is left as a source here, and one that is empty or cannot be sized counts as no
  // body.
  if (reqData.bodyFilePath.isEmpty()) return false;
  LogContextGuard ctx(&log, "hasMimeBody_fsize");
  bool ok = false;
  const std::int64_t size = FileSys::fileSize64(reqData.bodyFilePath, &log, ok);
  return ok && size > 0;
}

int HttpRequestModel::getRqdType(bool authOnly, LogSink& log) {
  if (authOnly) return 0;
  // The order of the tests is the priority. A multipart content type decides before the verb is
  // looked at, so a GET with multipart/form-data is still 1. After that altBody wins over the
  // file, and the file over the items.
  if (contentType.containsNoCase("multipart/form-data")) return 1;
  if (contentType.beginsWithNoCase("multipart/")) return 5;
  if (!hasMimeBody(log)) return 0;
  if (reqData.altBody.getSize() > 0) return 4;
  if (reqData.bodyFilePath.isEmpty()) return 2;
  bool ok = false;
  // When there are items, hasMimeBody returns true without touching the file, so the file is sized
  // here. If that fails the result falls back to the parameters, 2. With items present even an
  // empty file gives 3.
  FileSys::fileSize64(reqData.bodyFilePath, &log, ok);
  return ok ? 3 : 2;
}

void HttpRequestModel::chooseMultipartBoundary(CharBuilder& out) const {
  out.clear();
  // A boundary the caller put into the Content-Type is the one the
  // receiver will split at, so the body must use it too.
  MimeHeader probe;
  // The value goes through a throwaway MimeHeader so that its parser finds the attribute. An empty
  // boundary attribute counts as none.
  probe.setField("Content-Type", contentType.getString(), nullptr);
  if (probe.getFieldAttribute("Content-Type", "boundary", out, nullptr) && out.getSize()) return;
  if (boundary.getSize()) {
    out.setSb(boundary);
    return;
  }
  generateBoundary(out);
}
