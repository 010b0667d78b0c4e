// Random text through the HTML helpers: the charset, meta, title and base
// readers, the tag normal form, numeric references, stripping, the
// skeleton and the charset rewriting (a tag's normal form normalised
// again too). None may crash, hang or read out of bounds.
#include <cstddef>
#include <cstdint>
#include <string>

#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/xml/html_text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  CharBuilder html;
  html.appendN(text.data(), static_cast<std::uint32_t>(text.size()));
  CharBuilder out;
  htmlGetCharset(html, out);
  htmlGetMetaRefreshUrlSb(html, out);
  htmlGetMetaDescription(html, out);
  htmlGetTitle(html, out);
  htmlGetBaseHref(html, out);
  htmlGetTagAttr(html.getString(), "href", out);
  htmlGetSpacedAttr(html.getString(), "href", out);
  ByteBuffer refs;
  htmlDecodeNumericRefs(html, refs, size % 2 ? 65001 : 1252, nullptr);
  CharBuilder tag;
  cleanHtmlTag(html.getString(), tag, nullptr);
  CharBuilder again;
  cleanHtmlTag(tag.getString(), again, nullptr);
  CharBuilder edited(html);
  htmlStripTags(edited);
  edited.setSb(html);
  htmlRemoveBaseTags(edited);
  htmlRemoveCharsetMetaTags(edited, nullptr);
  NullLog quiet;
  addCharsetMetaTag(edited, "utf-8", quiet);
  ByteBuffer bytes;
  bytes.append(data, static_cast<std::uint32_t>(size));
  CharBuilder from;
  convertHtml(bytes, size % 3 ? "windows-1252" : "utf-16", nullptr, from, quiet);
  return 0;
}
