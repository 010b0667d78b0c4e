#include "toolkit/core/tls_version_names.h"

#include "toolkit/core/char_builder.h"

namespace {

struct Version {
  const char* text;  // normalised: lower case, no blanks or dots
  std::int32_t plain, orLower, orHigher;
};

// "ssl30 or higher" is every version, the default; "or lower" of the
// lowest and of the highest version is that version itself.
constexpr Version kVersions[] = {
    {"ssl30", 30, 30, 0},
    {"tls10", 31, 100, 331},
    {"tls11", 32, 111, 332},
    {"tls12", 33, 33, 333},
};

const struct {
  std::int32_t code;
  const char* name;
} kNames[] = {
    {30, "SSL 3.0"},           {31, "TLS 1.0"},           {32, "TLS 1.1"},           {33, "TLS 1.2"},
    {100, "TLS 1.0 or lower"}, {111, "TLS 1.1 or lower"}, {331, "TLS 1.0 or higher"}, {332, "TLS 1.1 or higher"},
    {333, "TLS 1.2 or higher"},
};

}  // namespace

std::int32_t parseTlsVersionSpec(const char* text) {
  CharBuilder s(text);
  s.trim();
  s.toLowerCase();
  s.removeChar(' ');
  s.removeChar('.');
  bool higher = false, lower = false;
  if (s.endsWith("orhigher")) {
    higher = true;
    s.replaceAll("orhigher", "");
  } else if (s.endsWith("orlower")) {
    lower = true;
    s.replaceAll("orlower", "");
  }
  for (const Version& v : kVersions)
    if (s.equals(v.text)) return higher ? v.orHigher : lower ? v.orLower : v.plain;
  return 0;
}

void tlsVersionName(std::int32_t code, CharBuilder& out) {
  for (const auto& n : kNames)
    if (n.code == code) {
      out.setString(n.name);
      return;
    }
  out.setString("DEFAULT");
}
