#pragma once
// The protocol-version setting of the TLS settings, as text and as the
// code the settings keep: 0 "DEFAULT", 30 "SSL 3.0", 31 to 33 "TLS 1.0" to
// "TLS 1.2", 100 and 111 "TLS 1.0 or lower" and "TLS 1.1 or lower", 331 to
// 333 "TLS 1.0 or higher" to "TLS 1.2 or higher".
#include <cstdint>

class CharBuilder;

// Blanks around and inside the text, dots and case do not count ("tls
// 1.2 or higher", "TLS12OrHigher"); anything unmatched gives 0.
std::int32_t parseTlsVersionSpec(const char* text);
// Replaces out's text with the display name; "DEFAULT" for codes outside
// the table.
void tlsVersionName(std::int32_t code, CharBuilder& out);
