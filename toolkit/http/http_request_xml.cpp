// The XML form of a request model: children altBody (base64), path,
// sendCharset, charset, contentType, verb, httpVersion (quoted-printable),
// reqData with one item each, and mimeHeader (the fields as text).
#include "toolkit/core/log_sink.h"
#include "toolkit/http/http_request_model.h"
#include "toolkit/xml/xml_impl.h"

namespace {

void readQp(XmlImpl& element, const char* tag, CharBuilder& out) {
  CharBuilder text;
  // A missing child leaves out as it was, so a default set by the constructor survives.
  if (element.getChildContentQp(tag, text)) out.setSb(text);
}

void readQpMs(XmlImpl& element, const char* tag, MultiString& out) {
  CharBuilder text;
  if (element.getChildContentQp(tag, text)) out.setUtf8Sb(text);
}

bool itemToXml(XmlImpl& list, HttpRequestItem& item, LogSink& log) {
  XmlImpl* x = list.newChild("item", nullptr, &log);
  if (!x) return false;
  // The chain stops at the first child that fails. The outcome is kept in ok and not returned at
  // once, because x has to be released either way.
  const bool ok = x->newChildQp("name", item.name.getUtf8Sb()) && x->newChildQp("filename", item.filename.getUtf8Sb()) &&
                  x->newChildQp("contentType", item.contentType) && x->newChildBase64("data", item.data) &&
                  x->newChildBool("strUtf8", item.strUtf8) && x->newChildBool("stream", item.stream);
  ImplBase::releaseChecked(x);
  return ok;
}

// The item under the cursor.
HttpRequestItem* itemFromXml(XmlImpl& x) {
  // x must stand on the item element, since the getters look among its children. A missing tag
  // keeps the item's default. The caller owns the result.
  HttpRequestItem* item = HttpRequestItem::createNew();
  if (!item) return nullptr;
  readQpMs(x, "name", item->name);
  readQpMs(x, "filename", item->filename);
  readQp(x, "contentType", item->contentType);
  ByteBuffer data;
  if (x.getChildContentBase64("data", data)) item->data.takeFrom(data);
  x.getChildBool("strUtf8", item->strUtf8);
  x.getChildBool("stream", item->stream);
  return item;
}

}  // namespace

bool HttpRequestModel::toXml(XmlImpl& element, LogSink& log) {
  bool ok = element.newChildBase64("altBody", reqData.altBody) && element.newChildQp("path", path) &&
            element.newChildBool("sendCharset", sendCharset) && element.newChildQp("charset", charset) &&
            element.newChildQp("contentType", contentType) && element.newChildQp("verb", verb) &&
            element.newChildQp("httpVersion", httpVersion);
  if (!ok) return false;
  XmlImpl* list = element.newChild("reqData", nullptr, &log);
  if (!list) return false;
  // Ending the loop through ok, not by a return, lets list be released on failure too.
  for (std::int32_t i = 0; ok && i < reqData.items.size(); ++i)
    if (HttpRequestItem* item = reqData.itemAt(i)) ok = itemToXml(*list, *item, log);
  ImplBase::releaseChecked(list);
  if (!ok) return false;
  CharBuilder header;
  mimeHeader.getMimeHeader(header, nullptr, 65001, false, &log);
  return element.newChild2("mimeHeader", header.getString());
}

bool HttpRequestModel::fromXml(XmlImpl& element, LogSink& log) {
  // Only elements that are present replace a member, and items are added behind those already
  // there, so an exact load needs a fresh model. Members are written directly, without the
  // trimming of setVerb and setPath.
  ByteBuffer body;
  if (element.getChildContentBase64("altBody", body)) reqData.altBody.takeFrom(body);
  readQp(element, "path", path);
  element.getChildBool("sendCharset", sendCharset);
  readQp(element, "charset", charset);
  readQp(element, "contentType", contentType);
  readQp(element, "verb", verb);
  readQp(element, "httpVersion", httpVersion);
  // The search moves the element's cursor into reqData, and getChild2 moves it one level further.
  // Each successful step down is paired with a getParent2; otherwise the mimeHeader lookup below
  // would start from the wrong element.
  if (element.findChild2("reqData")) {
    const std::int32_t n = element.numChildren();
    for (std::int32_t i = 0; i < n; ++i) {
      if (!element.getChild2(i)) break;
      HttpRequestItem* item = element.tagEquals("item") ? itemFromXml(element) : nullptr;
      // Going up before the item is checked keeps the cursor right for both the continue and the
      // break.
      element.getParent2();
      if (!item) continue;
      if (!reqData.items.append(item)) {
        delete item;
        break;
      }
    }
    element.getParent2();
  }
  CharBuilder header;
  if (element.getChildContent("mimeHeader", header, false)) {
    CharBuilder noClue;
    mimeHeader.loadMimeHeaderText(header.getString(), nullptr, 65001, noClue, &log);
    // Set after the load, so the option holds whatever the loading did to it.
    mimeHeader.m_options.m_httpHeader = true;
  }
  return true;
}
