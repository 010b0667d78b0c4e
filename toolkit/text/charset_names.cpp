/*
 * Turns charset names into code page numbers and back, and keeps one resolved charset in a
 * CharsetSpec. A name is first normalised, then searched in the sorted name table; what is not
 * there is tried against a few encoding prefixes. The way back uses a second table, sorted by code
 * page. CharsetSpec stores the name found on that way back, so different spellings of one charset
 * end as the same text.
 */
#include "toolkit/text/charset_names.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/kernel32/win_text.h"
#include "toolkit/core/charset_bridge.h"
#include "toolkit/text/charset_table.h"
#include "toolkit/text/encoding_ids.h"
#include "toolkit/text/latin1_case.h"

namespace {

int ansiPage() { return static_cast<int>(win::AnsiCodePage()); }
int oemPage() { return static_cast<int>(win::OemCodePage()); }

// Erases the first occurrence wherever it stands, not just at the start, so a prefix behind a
// quote character is still found.
void eraseFirst(std::string& s, std::string_view what) {
  size_t at = s.find(what);
  if (at != std::string::npos) s.erase(at, what.size());
}

// The normalisation steps, in their order.
std::string normalise(const char* text) {
  std::string s = text ? text : "";
  text_detail::trimBlanks(s);
  text_detail::lowerCaseLatin1(s);
  std::replace(s.begin(), s.end(), '_', '-');
  // The longer prefix goes first: erasing "bom-" from "no-bom-utf-8" would leave "no-utf-8". Both
  // need the '-' form, so "NO_BOM_UTF_8" works because case and '_' were settled above.
  eraseFirst(s, "no-bom-");
  eraseFirst(s, "bom-");
  std::erase(s, '"');
  std::erase(s, '\'');
  return s;
}

int lookupNormalised(const std::string& s) {
  if (s.empty() || s == "ansi") return ansiPage();

  const charset_table::NameEntry* begin = charset_table::kNames;
  const charset_table::NameEntry* end = begin + charset_table::kNameCount;
  // Compares with strcmp because kNames is in byte order; another order here would miss entries.
  const auto* it = std::lower_bound(begin, end, s, [](const charset_table::NameEntry& e, const std::string& key) {
    return std::strcmp(e.name, key.c_str()) < 0;
  });
  if (it != end && s == it->name) return it->codePage;

  const std::string_view n(s);
  // Tested before plain "hex", which is a prefix of these names too and would win.
  if (n.starts_with("hexlower") || n.starts_with("hex-lower")) return kEncHexLower;
  if (n.starts_with("hex")) return kEncHex;
  if (n.starts_with("quoted")) return kEncQp;
  if (n == "b") return kEncB;
  if (n == "q") return kEncQ;
  return 0;
}

const char* canonicalName(int page) {
  const charset_table::CanonicalEntry* begin = charset_table::kCanonical;
  const charset_table::CanonicalEntry* end = begin + charset_table::kCanonicalCount;
  const auto* it = std::lower_bound(begin, end, page,
                                    [](const charset_table::CanonicalEntry& e, int key) { return e.codePage < key; });
  return it != end && it->codePage == page ? it->name : nullptr;
}

bool equalsNoCaseAscii(const char* a, const char* b) {
  for (; *a && *b; ++a, ++b) {
    unsigned char x = static_cast<unsigned char>(*a), y = static_cast<unsigned char>(*b);
    if (x >= 'A' && x <= 'Z') x += 0x20;
    if (y >= 'A' && y <= 'Z') y += 0x20;
    if (x != y) return false;
  }
  // True only when both strings ended together; a mere prefix leaves just one of them at its NUL.
  return *a == *b;
}

}  // namespace

int charsetNameToCodePage(CharBuilder& name) {
  std::string s = normalise(name.getString());
  name.setString(s.c_str());
  return lookupNormalised(s);
}

bool isKnownCharsetName(CharBuilder& name) { return charsetNameToCodePage(name) != 0; }

int charsetNameToCodePageStr(const char* name) { return lookupNormalised(normalise(name)); }

bool isKnownCharsetNameStr(const char* name) { return charsetNameToCodePageStr(name) != 0; }

bool codePageToCharsetName(int codePage, CharBuilder& out) {
  out.clear();
  const char* text = nullptr;
  if (isBinaryEncodingCodePage(static_cast<UINT>(codePage)))
    text = encodingIdToName(codePage);
  else
    text = canonicalName(codePage);
  if (!text) return false;
  return out.append(text);
}

bool ansiCharsetName(CharBuilder& out) { return codePageToCharsetName(ansiPage(), out); }

void CharsetSpec::copyFrom(const CharsetSpec& other) {
  if (&other == this) return;
  codePage = other.codePage;
  name.setString(other.name.getString());
  bomPreference = other.bomPreference;
}

void CharsetSpec::clear() {
  codePage = 0;
  name.clear();
}

bool CharsetSpec::nameEquals(const char* text) const { return std::strcmp(name.getString(), text ? text : "") == 0; }

void CharsetSpec::setByCodePage(int page) {
  if (codePageToCharsetName(page, name)) {
    codePage = page;
  } else {
    codePage = 0;
    name.clear();
  }
  name.minimizeMemory();
}

bool CharsetSpec::setByName(const char* text) {
  std::string_view rest = text && *text ? text : "ansi";
  // Without one of these prefixes bomPreference keeps its earlier value.
  if (rest.starts_with("bom-") || rest.starts_with("bom:")) {
    bomPreference = kBomWrite;
    rest.remove_prefix(4);
  } else if (rest.starts_with("no-bom-") || rest.starts_with("no-bom:")) {
    bomPreference = kBomOmit;
    rest.remove_prefix(7);
  }
  // A copy made before name is touched, so text may point into this object's own name.
  const std::string s(rest);

  if (s == "default" || s == "x-user-defined") {
    clear();
    return true;
  }
  if (equalsNoCaseAscii(s.c_str(), "ansi")) {
    setByCodePage(ansiPage());
    return true;
  }
  if (equalsNoCaseAscii(s.c_str(), "oem")) {
    setByCodePage(oemPage());
    return true;
  }

  // The lookup normalises its builder in place, hence a separate one. A bare "bom-" arrives here
  // empty and gives the ANSI page.
  CharBuilder lookup(s.c_str());
  const int page = charsetNameToCodePage(lookup);
  if (page == 0) {
    clear();
    return false;
  }
  codePage = page;
  // A known page without a canonical name keeps its number beside an empty name, whereas
  // setByCodePage would store 0.
  if (!codePageToCharsetName(page, name)) name.clear();
  name.minimizeMemory();
  return true;
}
