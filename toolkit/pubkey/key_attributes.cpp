/*
 * Reads the "Key Attributes" section of PEM text into a key's attribute list and writes it back in
 * the same form. The key owns the list through a raw pointer, which drop and copy manage. Null
 * stands for no attributes, so parsing never stores an empty list. A new list replaces the old one
 * only after the heading has been accepted and the lines read.
 */
#include "toolkit/pubkey/key_attributes.h"

#include <new>
#include <string_view>

#include "toolkit/core/char_builder.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/pubkey/asym_key.h"

void KeyAttributeList::drop(KeyAttributeList*& list) {
  delete list;
  list = nullptr;
}

bool KeyAttributeList::copy(const KeyAttributeList* from, KeyAttributeList*& to) {
  // The old list goes first, so from must not be the list that to holds.
  drop(to);
  if (!from) return true;
  to = new (std::nothrow) KeyAttributeList(*from);
  return to != nullptr;
}

namespace {

std::string_view trimmed(std::string_view s) {
  const char* blanks = " \t\r\n";
  const std::size_t first = s.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  // " a b\r" has its first non-blank at 1 and last at 3, giving 3 characters, "a b". The view
  // still points into the caller's text.
  return s.substr(first, s.find_last_not_of(blanks) - first + 1);
}

bool equalsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// OpenSSL writes this heading when a key has no attributes.
constexpr std::string_view kNoAttributesHeading = "key attributes: <no attributes>";

}  // namespace

bool AsymKey::setKeyAttributes(const char* text, LogSink& log) {
  if (!text || isEmpty() || isEd25519()) return true;
  std::string_view rest(text);
  // The section ends at the first "subject=/" or "issuer=/", which stand
  // before a certificate's block, and at a PEM boundary line.
  for (const char* marker : {"subject=/", "issuer=/"}) {
    // The second search runs on text already cut by the first, so the earlier of the two markers
    // wins.
    const std::size_t at = rest.find(marker);
    if (at != std::string_view::npos) rest = rest.substr(0, at);
  }
  std::size_t lineEnd = rest.find('\n');
  const std::string_view heading = trimmed(rest.substr(0, lineEnd));
  const bool none = equalsNoCase(heading, kNoAttributesHeading);
  if (!equalsNoCase(heading, "key attributes") && !none) {
    log.logError("Key attributes must begin with a Key Attributes line.");
    return false;
  }
  KeyAttributeList* list = new (std::nothrow) KeyAttributeList();
  if (!list) return false;
  // With the no-attributes heading the loop is skipped and the list stays empty, which below
  // removes the attributes the key had.
  while (!none && lineEnd != std::string_view::npos) {
    rest = rest.substr(lineEnd + 1);
    lineEnd = rest.find('\n');
    const std::string_view raw = rest.substr(0, lineEnd);
    // The dashes are looked for in the untrimmed line, so an indented "---" does not end the
    // section.
    const std::string_view line = trimmed(raw);
    // A boundary line, or the heading of the bag attributes of the next key.
    if (raw.substr(0, 3) == "---" || equalsNoCase(line, "bag attributes")) break;
    // Splits at the first colon only: "id: 01:02" gives the name "id" and the value "01:02".
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string_view name = trimmed(line.substr(0, colon));
    if (name.empty()) continue;
    list->items.emplace_back(std::string(name), std::string(trimmed(line.substr(colon + 1))));
  }
  KeyAttributeList::drop(m_attributes);
  if (list->items.empty())
    delete list;
  else
    m_attributes = list;
  return true;
}

bool AsymKey::writeKeyAttributes(CharBuilder& out, LogSink&) const {
  if (!m_attributes || m_attributes->items.empty()) return true;
  bool ok = out.append("Key Attributes\r\n");
  for (const auto& [name, value] : m_attributes->items) {
    ok = ok && out.append("    ") && out.appendN(name.data(), std::uint32_t(name.size())) && out.append(": ") &&
         out.appendN(value.data(), std::uint32_t(value.size())) && out.append("\r\n");
  }
  return ok;
}
