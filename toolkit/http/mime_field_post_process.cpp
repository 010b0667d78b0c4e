// What every fill of a field ends with: the kind of field, the star pieces
// that carry encoded words, encoded words, unfolding and a clean name.
#include <string_view>

#include "toolkit/core/log_sink.h"
#include "toolkit/http/mime_field.h"
#include "toolkit/http/mime_field_options.h"
#include "toolkit/text/encoded_words.h"

namespace {

template <std::size_t N>
bool nameIsOneOf(const CharBuilder& name, const char* const (&names)[N]) {
  for (const char* n : names)
    if (name.equalsNoCase(n)) return true;
  return false;
}

// Fields whose values are address lists in an e-mail header.
const char* const kAddressFields[] = {
    "to",        "from",       "cc",          "return-path",        "sender", "reply-to", "resent-to",
    "resent-cc", "resent-bcc", "resent-from", "VXX-Bounce-Address", "bcc"};
const char* const kStructuredFields[] = {"content-type", "content-location", "content-disposition"};
const char* const kCollapsedFields[] = {"received", "dkim-signature", "domainkey-signature"};
const char* const kNeverEncodedFields[] = {"received", "content-transfer-encoding"};

std::string_view view(const CharBuilder& sb) { return std::string_view(sb.getString(), sb.getSize()); }

}  // namespace

void MimeField::setMfPostProcess(const MimeFieldOptions& options, LogSink* log) {
  LogContextGuard ctx(log, "setMfPostProcess");
  if (!valid()) return;
  m_allowFolding = true;
  m_allowEncoding = true;
  if (options.m_httpHeader) m_allowFolding = m_allowEncoding = false;

  const bool addressField = !options.m_httpHeader && nameIsOneOf(m_mfName, kAddressFields);

  if (m_value.contains("name*0=") && (m_value.contains("?B?") || m_value.contains("?Q?")))
    combineStarQB(m_value.contains("filename*0=") ? "filename" : "name", log);

  if (holdsEncodedWordMarker(m_value)) {
    m_allowEncoding = true;
    // The address-list writer reads the words of address fields itself. A
    // value in which some "=?" opens no whole word (a URL such as
    // "/find?q=?b?x") is kept as it is: decoding would drop its tail.
    if (!addressField && encodedWordsWellFormed(m_value)) QB_DecodeToUtf8(m_value, log);
  }

  if (!addressField && (m_value.containsChar('\r') || m_value.containsChar('\n'))) {
    m_value.removeChar('\r');
    m_value.removeChar('\n');
  }

  m_mfName.replaceAnyOf5(" <>\"'", '-');

  if (options.m_mailHeader && nameIsOneOf(m_mfName, kCollapsedFields)) m_value.collapseWhitespace();

  m_mfKind = kMfUnstructured;
  if (!options.m_httpHeader) {
    if (addressField) {
      m_mfKind = kMfAddressList;
    } else if (nameIsOneOf(m_mfName, kStructuredFields)) {
      m_mfKind = kMfAttributeList;
      m_value.replaceChar('\t', ' ');
    }
  }

  if (m_allowEncoding && nameIsOneOf(m_mfName, kNeverEncodedFields)) {
    m_allowEncoding = false;
    m_allowFolding = false;
    m_value.replaceChar('\t', ' ');
  }
  if (m_allowFolding && m_mfName.equalsNoCase("user-agent")) m_allowFolding = false;

  m_value.trim();
}

// The pieces attr*0="...", attr*1="..." (searched for in order in the value
// as it came, after its first ';') are taken out and the texts between
// their quotes, joined, go back as one attr="..." where piece 0 stood. The
// separators of the pieces stay; a blank left right before a ';' at that
// place goes.
void MimeField::combineStarQB(const char* attr, LogSink* log) {
  LogContextGuard ctx(log, "combineStarQB");
  if (!valid() || !attr || !*attr) return;
  const CharBuilder original(m_value);
  const std::string_view c = view(original);
  const std::size_t semi = c.find(';');
  if (semi == std::string_view::npos) return;

  CharBuilder joined;
  joined.append2(attr, "=\"");
  // Where the joined parameter goes; the place splits the value in two, so
  // that no piece is found across it.
  std::size_t place = std::string_view::npos;
  for (int i = 0; i < 100; ++i) {
    CharBuilder key(attr);
    key.appendChar('*');
    key.appendInt(i);
    key.appendChar('=');
    const std::size_t k = c.find(view(key), semi + 1);
    if (k == std::string_view::npos) break;
    const std::size_t open = c.find('"', k);
    if (open == std::string_view::npos) break;
    const std::size_t close = c.find('"', open + 1);
    if (close == std::string_view::npos) break;
    const std::string_view piece = c.substr(k, close + 1 - k);

    const std::string_view v = view(m_value);
    std::size_t at = std::string_view::npos;
    if (place == std::string_view::npos) {
      at = v.find(piece);
    } else {
      at = v.substr(0, place).find(piece);
      if (at == std::string_view::npos) at = v.find(piece, place);
    }
    if (at != std::string_view::npos) {
      m_value.removeRange(static_cast<std::uint32_t>(at), static_cast<std::uint32_t>(piece.size()));
      if (place == std::string_view::npos)
        place = at;
      else if (at < place)
        place -= piece.size();
    }
    if (place != std::string_view::npos && m_value.charAt(static_cast<std::uint32_t>(place)) == ' ' &&
        m_value.charAt(static_cast<std::uint32_t>(place + 1)) == ';')
      m_value.removeRange(static_cast<std::uint32_t>(place), 1);
    joined.appendN(c.data() + open + 1, static_cast<std::uint32_t>(close - open - 1));
  }
  joined.appendChar('"');
  if (place != std::string_view::npos) m_value.insertSbAt(joined, static_cast<std::uint32_t>(place));
}
