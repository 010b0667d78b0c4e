#pragma once
// Binary-encoding ids: the names under which the toolkit writes bytes as
// text ("base64", "hex", "url" ...). Ids 1 to 99 share one number space with
// code pages: wherever an encoding or a code page is given as one number,
// 1 to 99 is an encoding and anything else a code page. The names and their
// parser are the character-set layer's (toolkit/text/encoding_ids.h).

// The ids; 5 and 9 are not assigned, 0 means "not recognised".
enum EncodingId : int {
  kEncNone = 0,
  kEncBase64 = 1,
  kEncQp = 2,
  kEncHex = 3,
  kEncUrl = 4,
  kEncAnsi = 6,
  kEncBase32 = 7,
  kEncUu = 8,
  kEncModBase64 = 10,
  kEncUrlRfc1738 = 11,
  kEncUrlRfc2396 = 12,
  kEncUrlRfc3986 = 13,
  kEncUrlOauth = 14,
  kEncQ = 15,
  kEncB = 16,
  kEncBase58 = 17,
  kEncFingerprint = 18,
  kEncDecimal = 19,
  kEncBase64Url = 20,
  kEncEda = 21,
  kEncJson = 22,
  kEncDecList = 23,
  kEncBase64Mime = 24,
  kEncHexLower = 25,
  kEncAscii85 = 26,
};
