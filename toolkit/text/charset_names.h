#pragma once
// Charset names and code pages. Every charset argument of the toolkit is a
// name that resolves here to a Windows code page number; 0 means "none
// given". The numbers 1 to 99 are the binary-encoding ids of
// encoding_ids.h, so that "base64" or "hex" resolve through the same table
// and the number tells the two kinds apart. Unknown names never raise an
// error: they give 0 and the caller decides.
#include <cstdint>

#include "toolkit/core/char_builder.h"
#include "toolkit/core/object_base.h"

// The code page of a name, 0 when unknown. The builder is normalised in
// place (trimmed, lower-cased, '_' read as '-', "no-bom-"/"bom-" and quote
// characters removed), so a caller that needs its text passes a copy. An
// empty result, or "ansi", gives the process ANSI code page.
int charsetNameToCodePage(CharBuilder& name);
bool isKnownCharsetName(CharBuilder& name);

// The same on a copy of a NUL-terminated name (null counts as empty).
int charsetNameToCodePageStr(const char* name);
bool isKnownCharsetNameStr(const char* name);

// Empties out and appends the canonical name of a code page (for 1 to 99,
// other than 37, the encoding name); false, out empty, when it has none.
bool codePageToCharsetName(int codePage, CharBuilder& out);
bool ansiCharsetName(CharBuilder& out);

// Whether text written in a charset should carry a byte-order mark.
enum BomPreference : std::int32_t {
  kBomNotGiven = 0,  // the writer's own default
  kBomWrite = 1,     // "bom-" / "bom:" prefix
  kBomOmit = 2,      // "no-bom-" / "no-bom:" prefix
};

// One resolved charset: canonical name, code page and byte-order-mark
// preference. Not locked; one object belongs to one thread at a time.
class CharsetSpec : public ObjectBase {
 public:
  CharsetSpec() = default;
  ~CharsetSpec() override = default;
  CharsetSpec(const CharsetSpec&) = delete;
  CharsetSpec& operator=(const CharsetSpec&) = delete;

  void copyFrom(const CharsetSpec& other);
  const char* getName() const { return name.getString(); }
  int getCodePage() const { return codePage; }
  // Code page 0 and an empty name; the preference stays.
  void clear();
  // Exact, case-sensitive comparison with the stored name.
  bool nameEquals(const char* text) const;
  // Stores the code page and its canonical name; a code page without one
  // stores 0 and an empty name.
  void setByCodePage(int page);
  // Resolves a name: a null or empty name is "ansi"; a leading "bom-",
  // "bom:", "no-bom-" or "no-bom:" (case-sensitive) sets the preference;
  // "default" and "x-user-defined" clear; "ansi" and "oem" (any case) give
  // the process code pages; other names go through charsetNameToCodePage.
  // False, with code page 0 and an empty name, for an unknown name.
  bool setByName(const char* text);

  CharBuilder name;
  std::int32_t codePage = 0;
  BomPreference bomPreference = kBomNotGiven;
};
