#include "toolkit/text/encoding_ids.h"

#include <string>
#include <string_view>

#include "toolkit/text/latin1_case.h"

namespace {

struct IdName {
  int id;
  const char* name;
};

constexpr IdName kIdNames[] = {
    {kEncBase64, "base64"},         {kEncQp, "qp"},
    {kEncHex, "hex"},               {kEncUrl, "url"},
    {kEncAnsi, "ansi"},             {kEncBase32, "base32"},
    {kEncUu, "uu"},                 {kEncModBase64, "modBase64"},
    {kEncUrlRfc1738, "url_rfc1738"}, {kEncUrlRfc2396, "url_rfc2396"},
    {kEncUrlRfc3986, "url_rfc3986"}, {kEncUrlOauth, "url_oauth"},
    {kEncQ, "q"},                   {kEncB, "b"},
    {kEncBase58, "base58"},         {kEncFingerprint, "fingerprint"},
    {kEncDecimal, "decimal"},       {kEncBase64Url, "base64url"},
    {kEncEda, "eda"},               {kEncJson, "json"},
    {kEncDecList, "declist"},       {kEncBase64Mime, "base64_mime"},
    {kEncHexLower, "hexlower"},     {kEncAscii85, "ascii85"},
};

}  // namespace

const char* encodingIdToName(int id) {
  for (const IdName& e : kIdNames)
    if (e.id == id) return e.name;
  return "base64";
}

int encodingNameToId(const char* name) {
  if (!name) return kEncBase64;

  std::string s;
  for (const char* p = name; *p; ++p)
    if (*p != '-' && *p != ' ') s += *p;
  text_detail::trimBlanks(s);
  text_detail::lowerCaseLatin1(s);

  const std::string_view n(s);
  auto has = [&](std::string_view part) { return n.find(part) != std::string_view::npos; };

  // The order matters: the first rule that holds decides.
  if (n.starts_with("base")) {
    if (has("32")) return kEncBase32;
    if (has("58")) return kEncBase58;
    if (has("url")) return kEncBase64Url;
    if (has("mime")) return kEncBase64Mime;
    return kEncBase64;
  }
  if (n == "q") return kEncQ;
  if (n == "b") return kEncB;
  if (n == "qp" || n.starts_with("quoted")) return kEncQp;
  if (n == "hexlower" || n == "hex_lower") return kEncHexLower;
  if (n.starts_with("hex")) return kEncHex;
  if (n.starts_with("url")) {
    if (n == "url_rfc1738") return kEncUrlRfc1738;
    if (n == "url_rfc2396") return kEncUrlRfc2396;
    if (n == "url_rfc3986") return kEncUrlRfc3986;
    if (n == "url_oauth") return kEncUrlOauth;
    return kEncUrl;
  }
  if (n.starts_with("ansi")) return kEncAnsi;
  if (n.starts_with("asc")) return n == "ascii85" ? kEncAscii85 : kEncAnsi;
  if (n.starts_with("usasc")) return kEncAnsi;
  if (n.starts_with("modbase")) return kEncModBase64;
  if (n.starts_with("finger") || n.starts_with("thumb")) return kEncFingerprint;
  if (has("json")) return kEncJson;
  if (has("declist")) return kEncDecList;
  if (has("uu")) return kEncUu;
  if (n.starts_with("dec")) return kEncDecimal;
  if (n.starts_with("eda")) return kEncEda;
  return kEncNone;
}
