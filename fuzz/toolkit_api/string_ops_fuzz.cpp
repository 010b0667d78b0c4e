// Outside text through the public string's parsers: the in-place decoders
// in three charsets, encoded words, Punycode, entities, the splitters and
// the tokenizer with punctuation; the scrambled form of valid utf-8 comes
// back exactly, and every split keeps the bytes that are not cut away.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "toolkit/api/vx_string.h"
#include "toolkit/api/vx_string_array.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  VxString text(input.c_str(), true);
  for (const char* charset : {"utf-8", "windows-1252", "shift_jis"}) {
    using Decoder = void (VxString::*)(const char*);
    for (Decoder decode : {static_cast<Decoder>(&VxString::Base64Decode), static_cast<Decoder>(&VxString::QpDecode),
                           static_cast<Decoder>(&VxString::HexDecode), static_cast<Decoder>(&VxString::UrlDecode)}) {
      VxString s(text);
      (s.*decode)(charset);
      s.GetUtf16();
    }
  }
  for (void (VxString::*op)() : {&VxString::QbDecode, &VxString::PunycodeDecode, &VxString::Unobfuscate,
                                 &VxString::HtmlEntityDecode, &VxString::EntityDecode}) {
    VxString s(text);
    (s.*op)();
    s.GetUtf8();
  }
  const std::string utf8 = text.GetUtf8();
  // Taking utf-8 in drops one leading byte-order mark, so the round trip is
  // judged against what the scrambled string held before, not against utf8.
  VxString scrambled(utf8.c_str(), true);
  const std::string before = scrambled.GetUtf8();
  scrambled.Obfuscate();
  scrambled.Unobfuscate();
  if (!before.empty() && before != scrambled.GetUtf8()) std::abort();

  const char delimiter = size ? static_cast<char>(data[0]) : ',';
  std::unique_ptr<VxStringArray> parts(text.Split(delimiter ? delimiter : ',', true, true, true));
  std::unique_ptr<VxStringArray> tokens(text.TokenizeWithPunctuation("=,;()"));
  std::unique_ptr<VxStringArray> words(text.SplitAtWhitespace());
  // Joined again with the delimiter, the kept-empty parts are the text
  // (the array rewrites line ends and drops a part's leading utf-8 mark, so
  // only for text without them).
  if (parts && delimiter && utf8.find_first_of("\r\n") == std::string::npos &&
      utf8.find("\xEF\xBB\xBF") == std::string::npos) {
    std::string joined;
    VxString part;
    for (int i = 0; i < parts->get_Count(); ++i) {
      parts->GetString(i, part);
      joined += (i ? std::string(1, delimiter) : "") + part.GetUtf8();
    }
    if (joined != utf8) std::abort();
  }
  return 0;
}
