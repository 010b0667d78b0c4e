// One field as an XML element.
#include "toolkit/core/log_sink.h"
#include "toolkit/core/object_array.h"
#include "toolkit/http/email_address.h"
#include "toolkit/http/mime_field.h"
#include "toolkit/xml/xml_impl.h"

namespace {

// A field or parameter name as an XML name: ASCII lower case, every byte
// other than a letter, digit, '-', '.' or '_' as '_', and a '_' in front
// of one that does not start with a letter or '_'. (A field name may hold
// any token character; an element name may not.)
CharBuilder xmlName(const CharBuilder& name) {
  CharBuilder out;
  for (std::uint32_t i = 0; i < name.getSize(); ++i) {
    char c = name.charAt(i);
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    const bool keep = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
    out.appendChar(keep ? c : '_');
  }
  const char first = out.charAt(0);
  if (!((first >= 'a' && first <= 'z') || first == '_')) out.prepend("_");
  return out;
}

template <std::size_t N>
bool isOneOf(const CharBuilder& name, const char* const (&names)[N]) {
  for (const char* n : names)
    if (name.equals(n)) return true;
  return false;
}

const char* const kSingleAddressFields[] = {"return-path", "vxx-bounce-address", "from", "sender", "reply-to"};
const char* const kAddressListFields[] = {"to", "cc", "bcc", "x-rcpt-to"};
const char* const kParameterFields[] = {"content-type", "content-disposition"};

// "value; a=1; b="2"": the first piece is the content, each named piece an
// attribute (a repeated name keeps its last value: an element cannot carry
// one name twice).
void addParameters(XmlImpl& child, const CharBuilder& value, LogSink& log) {
  if (!value.containsChar(';')) {
    child.setContent(value.getString());
    return;
  }
  CharBuilderArray pieces;
  pieces.ownsElements = 1;
  value.split(pieces, ';', true, true);
  for (std::int32_t i = 0; i < pieces.size(); ++i) {
    const CharBuilder* piece = pieces.sbAt(i);
    if (!piece) continue;
    if (i == 0) {
      CharBuilder first(*piece);
      first.trim();
      child.setContent(first.getString());
      continue;
    }
    if (!piece->containsChar('=')) continue;
    CharBuilder name, v;
    piece->splitNameValue(name, v, true);
    if (name.getSize() > 0) child.updateAttribute(xmlName(name).getString(), v.getString(), log);
  }
}

}  // namespace

bool MimeField::mimeFieldToXml(XmlImpl& parent, int codePage, const MimeFieldOptions& options, LogSink* log) {
  LogContextGuard ctx(log, "mimeFieldToXml", log && log->verbose());
  if (!valid()) return false;
  CharBuilder lowered(m_mfName);
  lowered.toLowerCase();
  XmlImpl* child = parent.newChild(xmlName(m_mfName).getString(), nullptr, log);
  if (!child) return false;
  NullLog quiet;
  LogSink& sink = log ? *log : quiet;

  if (isOneOf(lowered, kSingleAddressFields)) {
    EmailAddress address;
    if (address.loadSingleEmailAddr(m_value.getString(), log)) address.toXml(*child, log);
  } else if (isOneOf(lowered, kAddressListFields)) {
    ObjectArray list;
    list.ownsElements = 1;
    parseEmailAddressList(m_value.getString(), list, log);
    if (list.size() == 0) child->newChild2("description", m_value.getString());
    for (std::int32_t i = 0; i < list.size(); ++i) static_cast<EmailAddress*>(list.at(i))->toXml(*child, log);
  } else if (isOneOf(lowered, kParameterFields)) {
    addParameters(*child, m_value, sink);
  } else {
    CharBuilder content;
    emitMfEncodedValue(content, codePage, options, log);
    // Raw bytes of another code page cannot stand in a utf-8 document.
    if (!content.isValidUtf8()) content.setSb(m_value);
    child->setContent(content.getString());
  }
  ImplBase::releaseChecked(child);
  return true;
}
