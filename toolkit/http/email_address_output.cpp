// An address list written as a header value.
#include <cstring>

#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/core/object_array.h"
#include "toolkit/http/email_address.h"
#include "toolkit/http/header_text.h"
#include "toolkit/text/charset_names.h"
#include "toolkit/text/encoded_words.h"
#include "toolkit/text/text_codec.h"

namespace {

constexpr std::uint32_t kFoldColumn = 68;

// The display name as utf-8, its encoded words (as read from a header)
// decoded: the writer encodes or quotes the plain text afresh, so that no
// word ends up inside quotes.
CharBuilder plainName(EmailAddress& a, LogSink* log) {
  CharBuilder name(a.name.getUtf8Sb());
  if (name.contains("=?") && encodedWordsWellFormed(name)) QB_DecodeToUtf8(name, log);
  return name;
}

// One RFC 2047 word of the name in the code page's charset, or in utf-8
// when the page has no name or cannot hold the text. Commas are escaped in
// Q words: a list reader splits at them.
void appendEncodedName(const CharBuilder& name, int codePage, bool qEncoding, CharBuilder& out) {
  CharBuilder charset;
  ByteBuffer bytes;
  if (!codePageToCharsetName(codePage, charset) || !utf8ToHeaderPage(name, codePage, bytes)) {
    charset.setString("utf-8");
    bytes.clear();
    bytes.append(name.getString(), name.getSize());
  }
  TextCodec codec;
  codec.encodeCommaInQWords = true;
  if (qEncoding)
    codec.encodeQWord(bytes.getData(), bytes.getSize(), charset.getString(), out);
  else
    codec.encodeBWord(bytes.getData(), bytes.getSize(), charset.getString(), out);
}

void appendAngleAddress(const CharBuilder& address, CharBuilder& out) {
  out.append("<");
  appendOnOneLine(out, address.getString(), address.getSize());
  out.append(">");
}

// One list item: the encoded, the quoted or the plain form.
void appendItem(EmailAddress& a, int codePage, bool quoteSpecials, bool encodeNonAscii, bool qEncoding,
                CharBuilder& item, LogSink* log) {
  const CharBuilder name = plainName(a, log);
  const CharBuilder address(a.address.getUtf8Sb());
  bool encode = false, quote = false;
  if (name.getSize() > 0 && (quoteSpecials || encodeNonAscii)) {
    encode = !name.is7bit(0) || name.containsAnyOf("\t\r\n");
    if (!encode && quoteSpecials) quote = name.containsAnyOf(" ()<>@,;:\\\".[]");
  }
  if (!encodeNonAscii) encode = false;

  if (encode) {
    appendEncodedName(name, codePage, qEncoding, item);
    if (address.getSize() > 0) {
      item.append(" ");
      appendAngleAddress(address, item);
    }
  } else if (quote && address.getSize() > 0) {
    // The name's own quotes and backslashes are escaped: they would end
    // the quoted string early.
    item.append("\"");
    for (std::uint32_t i = 0; i < name.getSize(); ++i) {
      const char c = name.charAt(i);
      if (c == '"' || c == '\\') item.appendChar('\\');
      item.appendChar(c);
    }
    item.append("\" ");
    appendAngleAddress(address, item);
  } else if (name.getSize() == 0) {
    appendOnOneLine(item, address.getString(), address.getSize());
  } else {
    appendOnOneLine(item, name.getString(), name.getSize());
    if (address.getSize() > 0) {
      item.append(" ");
      appendAngleAddress(address, item);
    }
  }
}

}  // namespace

void emitAsMimeField(ObjectArray& list, int codePage, bool quoteSpecials, bool encodeNonAscii, bool qEncoding,
                     CharBuilder& out, LogSink* log) {
  LogContextGuard ctx(log, "emitAsMimeField");
  if (codePage == 0) codePage = 65001;
  ObjectArray valid;
  for (std::int32_t i = 0; i < list.size(); ++i)
    if (ObjectBase::hasValidTag(list.at(i))) valid.append(list.at(i));

  std::uint32_t lineLength = 0;
  for (std::int32_t i = 0; i < valid.size(); ++i) {
    CharBuilder item;
    appendItem(*static_cast<EmailAddress*>(valid.at(i)), codePage, quoteSpecials, encodeNonAscii, qEncoding, item,
               log);
    const std::uint32_t n = item.getSize();
    if (lineLength != 0 && lineLength + n > kFoldColumn) {
      if (out.endsWith(", ")) out.shorten(1);
      out.append("\r\n ");
      lineLength = 0;
    }
    out.appendSb(item);
    if (i + 1 < valid.size()) out.append(", ");
    lineLength += n + 2;
  }
}
