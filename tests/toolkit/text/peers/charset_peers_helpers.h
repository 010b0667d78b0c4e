#pragma once
// glibc's iconv and ICU as peers of the charset tests, and the converter
// and the string classes called the same way: bytes in, bytes out, and
// whether the conversion reported success.
#include <string>

namespace charset_peers {

struct Result {
  bool ok = false;
  std::string out;
};

// Strict conversions: an unmappable or ill-formed input fails the call.
// The name of a page a library does not know gives ok false, and known()
// tells the two apart.
Result viaIconv(const std::string& to, const std::string& from, const std::string& in);
Result viaIcu(const std::string& to, const std::string& from, const std::string& in);
bool iconvKnows(const std::string& name);
bool icuKnows(const std::string& name);

// The converter (EncConvert).
Result viaConverter(int from, int to, const std::string& in);
// MultiString::appendBytesInCodePage from a text set as utf-8 and as
// UTF-16; MultiString::setFromBytes read back as utf-8.
Result viaMultiStringUtf8(const std::string& utf8, int to);
Result viaMultiStringUtf16(const std::string& utf8, int to);
Result multiStringFromBytes(int from, const std::string& bytes);
// CharBuilder::convertCharset.
Result viaCharBuilder(int from, int to, const std::string& in);

// The names of a Windows code page in each library; empty when it has none.
std::string iconvName(int codePage);
std::string icuName(int codePage);

// One character in UTF-8.
std::string utf8Of(char32_t c);

// Where two texts part, for a readable failure.
std::string firstDifference(const std::string& a, const std::string& b);
std::string hex(const std::string& s);

}  // namespace charset_peers
