/*
 * Runs the same bytes through iconv, ICU, the toolkit's converter and its string classes, and
 * returns each outcome as a success flag with the bytes produced. Converters are opened for each
 * call and closed again, so calls share no state. A code page becomes a library name by trying
 * candidate spellings until the library opens one, and an empty name means that it knows none of
 * them.
 */
#include "tests/toolkit/text/peers/charset_peers_helpers.h"

#include <iconv.h>
#include <unicode/ucnv.h>

#include <cstdio>
#include <vector>

#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/text/charset_converter.h"

namespace charset_peers {
namespace {

std::string str(const ByteBuffer& b) {
  return b.getSize() ? std::string(reinterpret_cast<const char*>(b.getData()), b.getSize()) : std::string();
}
std::uint32_t len(const std::string& s) { return static_cast<std::uint32_t>(s.size()); }

// The names each library is tried with, in order.
std::vector<std::string> candidates(int cp) {
  const std::string n = std::to_string(cp);
  // Pages whose names do not follow from their numbers come first. The order matters: without its
  // entry here 20127 would reach the EBCDIC rule below and become IBM127.
  switch (cp) {
    case 1200: return {"UTF-16LE"};
    case 1201: return {"UTF-16BE"};
    case 12000: case 65005: return {"UTF-32LE"};
    case 12001: case 65006: return {"UTF-32BE"};
    case 65000: return {"UTF-7"};
    case 65001: return {"UTF-8"};
    case 20127: return {"US-ASCII"};
    case 20866: return {"KOI8-R"};
    case 21866: return {"KOI8-U"};
    case 51932: return {"EUC-JP"};
    case 51936: return {"GB2312", "EUC-CN"};
    case 51949: return {"EUC-KR"};
    case 1361: return {"JOHAB", "CP1361"};
    case 50220: case 50221: case 50222: return {"ISO-2022-JP"};
    case 50225: return {"ISO-2022-KR"};
    case 52936: return {"HZ", "HZ-GB-2312"};
    case 10000: return {"MACINTOSH", "macos-0_2-10.2"};
    case 10006: return {"MAC-GREEK", "x-mac-greek"};
    case 10007: return {"MAC-CYRILLIC", "x-mac-cyrillic"};
    case 10029: return {"MAC-CENTRALEUROPE", "x-mac-centraleurroman"};
    case 10079: return {"MAC-IS"};
    case 10081: return {"MAC-TURKISH", "x-mac-turkish"};
    case 20924: return {"IBM924", "IBM00924", "ibm-924"};
    default: break;
  }
  // Must stay ahead of the next range, which also contains these numbers. 28605, for example,
  // gives ISO-8859-15.
  if (cp >= 28591 && cp <= 28605) return {"ISO-8859-" + std::to_string(cp - 28590)};
  if (cp >= 20000 && cp < 30000) {
    // The Windows numbers of the EBCDIC pages add 20000 to IBM's.
    const std::string ibm = std::to_string(cp - 20000);
    return {"IBM" + ibm, "ibm-" + ibm};
  }
  if (cp >= 1140 && cp <= 1149) return {"IBM0" + n, "ibm-" + n};
  // Two-digit pages get a leading zero in the IBM name only, so 37 is tried as IBM037, CP37 and
  // ibm-37.
  if (cp < 1000 || cp == 1026 || cp == 1047) return {"IBM" + std::string(cp < 100 ? "0" : "") + n, "CP" + n, "ibm-" + n};
  return {"CP" + n, "windows-" + n};
}

struct IconvHandle {
  iconv_t cd;
  explicit IconvHandle(const std::string& to, const std::string& from) : cd(iconv_open(to.c_str(), from.c_str())) {}
  ~IconvHandle() {
    if (ok()) iconv_close(cd);
  }
  // iconv_open reports failure as -1 cast to the handle type, not as null.
  bool ok() const { return cd != reinterpret_cast<iconv_t>(-1); }
};

}  // namespace

Result viaIconv(const std::string& to, const std::string& from, const std::string& in) {
  Result r;
  IconvHandle h(to, from);
  if (!h.ok()) return r;
  // Eight output bytes for each input byte plus 64 leaves room to convert in one call. If that
  // were too little, iconv would fail and ok would be false.
  std::string out(in.size() * 8 + 64, '\0');
  char* ip = const_cast<char*>(in.data());
  std::size_t il = in.size();
  char* op = out.data();
  std::size_t ol = out.size();
  r.ok = iconv(h.cd, &ip, &il, &op, &ol) != static_cast<std::size_t>(-1);
  // A call without input writes the sequence that returns a stateful encoding such as ISO-2022-JP
  // to its initial state. Testing r.ok last lets this run after a failed conversion too, while
  // keeping that failure.
  r.ok = iconv(h.cd, nullptr, nullptr, &op, &ol) != static_cast<std::size_t>(-1) && r.ok;
  out.resize(out.size() - ol);
  r.out = out;
  return r;
}

Result viaIcu(const std::string& to, const std::string& from, const std::string& in) {
  Result r;
  UErrorCode err = U_ZERO_ERROR;
  UConverter* src = ucnv_open(from.c_str(), &err);
  UConverter* dst = U_SUCCESS(err) ? ucnv_open(to.c_str(), &err) : nullptr;
  if (U_SUCCESS(err)) {
    // By default ICU replaces what it cannot convert and reports success. The stop callbacks turn
    // such input into an error, in reading and in writing.
    ucnv_setToUCallBack(src, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &err);
    ucnv_setFromUCallBack(dst, UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &err);
    std::string out(in.size() * 8 + 64, '\0');
    char* target = out.data();
    const char* source = in.data();
    // The text passes through UTF-16 in ICU's own buffer, since the pivot arguments are null. The
    // two true values reset both converters first and flush them at the end.
    ucnv_convertEx(dst, src, &target, out.data() + out.size(), &source, in.data() + in.size(), nullptr, nullptr,
                   nullptr, nullptr, true, true, &err);
    out.resize(static_cast<std::size_t>(target - out.data()));
    r.ok = U_SUCCESS(err);
    r.out = out;
  }
  // Closing happens outside the success branch because src can be open when opening dst has
  // failed.
  if (dst) ucnv_close(dst);
  if (src) ucnv_close(src);
  return r;
}

bool iconvKnows(const std::string& name) { return !name.empty() && IconvHandle(name, "UTF-8").ok(); }

bool icuKnows(const std::string& name) {
  if (name.empty()) return false;
  UErrorCode err = U_ZERO_ERROR;
  UConverter* c = ucnv_open(name.c_str(), &err);
  if (c) ucnv_close(c);
  return U_SUCCESS(err);
}

std::string iconvName(int codePage) {
  // The first spelling that opens wins, so the order of the candidates decides which of a
  // library's tables is compared.
  for (const std::string& name : candidates(codePage))
    if (iconvKnows(name)) return name;
  return "";
}

std::string icuName(int codePage) {
  for (const std::string& name : candidates(codePage))
    if (icuKnows(name)) return name;
  return "";
}

Result viaConverter(int from, int to, const std::string& in) {
  CharsetConverter cv;
  ByteBuffer out;
  Result r;
  r.ok = cv.EncConvert(from, to, in.data(), len(in), out, nullptr);
  r.out = str(out);
  return r;
}

Result viaMultiStringUtf8(const std::string& utf8, int to) {
  MultiString text;
  text.setUtf8N(utf8.data(), len(utf8));
  ByteBuffer out;
  Result r;
  r.ok = text.appendBytesInCodePage(static_cast<UINT>(to), out);
  r.out = str(out);
  return r;
}

Result viaMultiStringUtf16(const std::string& utf8, int to) {
  const Result units = viaConverter(65001, 1200, utf8);
  MultiString text;
  // Page 1200 yields little-endian bytes, which are viewed directly as char16_t, so this relies on
  // a little-endian machine. Half the byte count is the number of units.
  text.setUtf16N(reinterpret_cast<const char16_t*>(units.out.data()), len(units.out) / 2);
  ByteBuffer out;
  Result r;
  // If the step to UTF-16 failed, the string class is not asked to convert and the output stays
  // empty.
  r.ok = units.ok && text.appendBytesInCodePage(static_cast<UINT>(to), out);
  r.out = str(out);
  return r;
}

Result multiStringFromBytes(int from, const std::string& bytes) {
  ByteBuffer in;
  in.append(bytes.data(), len(bytes));
  MultiString text;
  Result r;
  r.ok = text.setFromBytes(static_cast<UINT>(from), in, nullptr);
  const CharBuilder& utf8 = text.getUtf8Sb();
  r.out.assign(utf8.getString(), utf8.getSize());
  return r;
}

Result viaCharBuilder(int from, int to, const std::string& in) {
  CharBuilder text;
  text.appendN(in.data(), len(in));
  Result r;
  r.ok = text.convertCharset(static_cast<std::uint32_t>(from), static_cast<std::uint32_t>(to), nullptr);
  r.out.assign(text.getString(), text.getSize());
  return r;
}

std::string utf8Of(char32_t c) {
  const std::u32string one(1, c);
  // Goes through ICU, so the characters fed to the converter do not depend on the converter
  // itself. The four bytes are read as UTF-32LE, which again assumes a little-endian machine.
  return viaIcu("UTF-8", "UTF-32LE", std::string(reinterpret_cast<const char*>(one.data()), 4)).out;
}

std::string firstDifference(const std::string& a, const std::string& b) {
  std::size_t i = 0;
  while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
  // When one text is the start of the other, i equals the shorter size and substr gives an empty
  // piece instead of throwing.
  return "sizes " + std::to_string(a.size()) + "/" + std::to_string(b.size()) + ", first difference at " +
         std::to_string(i) + ": " + hex(a.substr(i, 8)) + " / " + hex(b.substr(i, 8));
}

std::string hex(const std::string& s) {
  std::string out;
  char b[4];
  // Unsigned, because a negative char would be widened and print as FFFFFFE9 instead of E9. Two
  // digits, a space and the terminator fill the four bytes of b.
  for (unsigned char c : s) {
    std::snprintf(b, sizeof b, "%02X ", c);
    out += b;
  }
  return out;
}

}  // namespace charset_peers
