/*
 * Checks the mapping between TLS setting codes and their names in both directions, including
 * unknown codes and loosely spelled text.
 */
#include "toolkit/core/tls_version_names.h"

#include <gtest/gtest.h>

#include "toolkit/core/char_builder.h"

namespace {

TEST(TlsVersionNames, EveryDisplayNameParsesBack) {
  // The name starts as "old", so tlsVersionName() has to replace the text for it to parse back.
  for (std::int32_t code : {0, 30, 31, 32, 33, 100, 111, 331, 332, 333}) {
    CharBuilder name("old");
    tlsVersionName(code, name);
    EXPECT_EQ(parseTlsVersionSpec(name.getString()), code) << name.getString();
  }
  for (std::int32_t code : {34, -1, 1, 334}) {
    CharBuilder name;
    tlsVersionName(code, name);
    EXPECT_STREQ(name.getString(), "DEFAULT") << code;
  }
}

TEST(TlsVersionNames, SpellingsOfOneSetting) {
  // Case and blanks do not matter, but a tab does. Unrecognised text gives 0, which is also the
  // code for "SSL3.0 or higher".
  const struct {
    const char* text;
    std::int32_t code;
  } cases[] = {
      {"TLS 1.2 or higher", 333}, {"tls12orhigher", 333}, {" Tls1.2 OrHigher ", 333}, {"SSL3.0 or higher", 0},
      {"ssl 3.0 or lower", 30},   {"tls 1.2 or lower", 33}, {"TLS 1.0 OR LOWER", 100},  {"tls1.1", 32},
      {"", 0},                    {"tls13", 0},             {"TLS 1.2 and higher", 0},  {"tls\t1.2", 0},
      {nullptr, 0},               {"tls1.2orhigherorlower", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(parseTlsVersionSpec(c.text), c.code) << (c.text ? c.text : "null");
}

}  // namespace
