#include "toolkit/http/email_address.h"

#include <cstring>
#include <new>

#include "toolkit/core/char_builder.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/core/object_array.h"
#include "toolkit/http/email_address_internal.h"
#include "toolkit/xml/xml_impl.h"

namespace {

// Stand-ins for characters the list parser would split at. A text that
// already holds one is left to the parser as it is.
constexpr const char* kAtMarker = "_ATSYM_";
constexpr const char* kCommaMarker = "_COMMA_IN_ADDR_";

// "john@home <john@host>": the '@' outside the angle brackets is hidden,
// so that the text before them reads as a display name.
bool hideOuterAtSigns(CharBuilder& t) {
  if (t.contains(kAtMarker) || t.countChar('@') < 2) return false;
  const char* lt = std::strchr(t.getString(), '<');
  const char* gt = lt ? std::strchr(lt, '>') : nullptr;
  if (!gt) return false;
  CharBuilder before, inside, after;
  before.appendN(t.getString(), static_cast<std::uint32_t>(lt + 1 - t.getString()));
  inside.appendN(lt + 1, static_cast<std::uint32_t>(gt - lt - 1));
  after.append(gt);
  before.replaceAll("@", kAtMarker);
  after.replaceAll("@", kAtMarker);
  t.clear();
  t.appendSb(before);
  t.appendSb(inside);
  t.appendSb(after);
  return true;
}

// "john"@host: the quoted local part is opened up for the parser (its
// quotes come back in the address afterwards).
bool openQuotedLocalPart(CharBuilder& t) {
  const char* s = t.getString();
  const char* quoteAt = std::strstr(s, "\"@");
  if (!quoteAt) return false;
  const std::uint32_t k = static_cast<std::uint32_t>(quoteAt - s);
  t.getString()[k] = '@';
  for (std::uint32_t i = k; i-- > 0;)
    if (t.getString()[i] == '"') {
      t.getString()[i] = ' ';
      break;
    }
  t.replaceFirst("@@", "@", false);
  return true;
}

// "Smith, John <js@host>": the part before '<' becomes one quoted name.
std::uint32_t quoteNameBeforeAngle(CharBuilder& t) {
  if (t.contains(kCommaMarker) || !t.containsChar(',')) return 0;
  const char* lt = std::strchr(t.getString(), '<');
  if (!lt) return 0;
  CharBuilder before, rest(lt);
  before.appendN(t.getString(), static_cast<std::uint32_t>(lt - t.getString()));
  before.trim();
  before.removeChar('"');
  rest.replaceAll("< ", "<");
  const std::uint32_t commas = rest.replaceAll(",", kCommaMarker);
  t.clear();
  t.appendChar('"');
  t.appendSb(before);
  t.append("\" ");
  t.appendSb(rest);
  return commas;
}

bool firstEntry(const char* text, int depth, EmailAddress& into, LogSink* log) {
  ObjectArray list;
  list.ownsElements = 1;
  email_internal::parseList(text, list, depth, log);
  auto* first = static_cast<EmailAddress*>(list.at(0));
  const bool found = ObjectBase::hasValidTag(first);
  if (found) {
    into.address.copyFrom(first->address);
    into.name.copyFrom(first->name);
  }
  return found;
}

}  // namespace

EmailAddress* EmailAddress::create() { return new (std::nothrow) EmailAddress(); }

namespace email_internal {

bool loadSingle(EmailAddress& a, const char* text, int depth, LogSink* log) {
  if (!a.isValidObject() || !text) return false;
  CharBuilder t(text);
  const bool atSigns = hideOuterAtSigns(t);
  const bool quotedLocal = openQuotedLocalPart(t);
  const std::uint32_t commas = quoteNameBeforeAngle(t);

  a.address.clear();
  a.name.clear();
  if (!firstEntry(t.getString(), depth, a, log)) return false;
  if (atSigns) {
    a.address.getUtf8SbRw().replaceAll(kAtMarker, "@");
    a.name.getUtf8SbRw().replaceAll(kAtMarker, "@");
  }
  if (quotedLocal) {
    CharBuilder& addr = a.address.getUtf8SbRw();
    addr.prepend("\"");
    const char* at = std::strchr(addr.getString(), '@');
    if (at) {
      CharBuilder quote("\"");
      addr.insertSbAt(quote, static_cast<std::uint32_t>(at - addr.getString()));
    }
  }
  if (a.name.isEmpty()) {
    const CharBuilder addr(a.address.getUtf8Sb());
    if (addr.containsChar('<') && addr.containsChar('>')) {
      EmailAddress again;
      if (firstEntry(addr.getString(), depth, again, log)) {
        a.address.copyFrom(again.address);
        a.name.copyFrom(again.name);
      }
    }
  }
  if (commas) a.address.getUtf8SbRw().replaceAll(kCommaMarker, ",");
  return true;
}

}  // namespace email_internal

bool EmailAddress::loadSingleEmailAddr(const char* text, LogSink* log) {
  LogContextGuard ctx(log, "loadSingleEmailAddr");
  return email_internal::loadSingle(*this, text, 0, log);
}

bool EmailAddress::emitAsMimeField(int codePage, bool quoteSpecials, bool encodeNonAscii, bool qEncoding,
                                   CharBuilder& out, LogSink* log) {
  if (!isValidObject()) return false;
  ObjectArray one;
  if (!one.append(this)) return false;
  ::emitAsMimeField(one, codePage == 0 ? 65001 : codePage, quoteSpecials, encodeNonAscii, qEncoding, out, log);
  return true;
}

bool EmailAddress::toXml(XmlImpl& node, LogSink* log) {
  XmlImpl* child = node.newChild("address", nullptr, log);
  if (!child) return false;
  const bool ok = child->newChild2("addr", address.getUtf8()) && child->newChild2("name", name.getUtf8());
  ImplBase::releaseChecked(child);
  return ok;
}

void EmailAddress::clear() {
  if (!isValidObject()) return;
  name.clear();
  address.clear();
}

void EmailAddress::copyFrom(EmailAddress& other) {
  if (!isValidObject() || &other == this) return;
  name.copyFrom(other.name);
  address.copyFrom(other.address);
}

bool EmailAddress::replaceText(const char* find, const char* replacement) {
  if (!isValidObject() || !find || !*find) return false;
  const char* with = replacement ? replacement : "";
  const std::uint32_t n = address.getUtf8SbRw().replaceAll(find, with) + name.getUtf8SbRw().replaceAll(find, with);
  return n > 0;
}

void getAddressStrings(ObjectArray& list, ObjectArray& out) {
  for (std::int32_t i = 0; i < list.size(); ++i) {
    auto* a = static_cast<EmailAddress*>(list.at(i));
    if (ObjectBase::hasValidTag(a)) out.appendString(a->address.getUtf8());
  }
}

bool getEmailDomain(const char* text, CharBuilder& out, LogSink* log) {
  LogContextGuard ctx(log, "getEmailDomain");
  out.clear();
  if (!text) return false;
  if (!std::strchr(text, '@')) {
    out.append(text);
    out.trim();
    return true;
  }
  EmailAddress a;
  if (!a.loadSingleEmailAddr(text, log)) return false;
  const char* addr = a.address.getUtf8();
  const char* at = std::strchr(addr, '@');
  if (!at) {
    if (log) {
      log->logError("Email address not formatted properly");
      log->logData("emailAddress", text);
    }
    return false;
  }
  return out.append(at + 1);
}
