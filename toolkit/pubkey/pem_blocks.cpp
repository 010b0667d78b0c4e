/*
 * Finds PEM blocks in text, decrypts traditional encrypted bodies and writes blocks, plain or
 * encrypted. On the read side a Scanner yields label and body; decryptPem then has
 * parseEncryptedPemBody split the body into algorithm, IV and data, derives key material from
 * password and IV, and runs the cipher. Writing goes the other way: a fresh IV, the same
 * derivation, the same cipher routine, then appendBlock with the headers that reading needs. Both
 * directions share kPemCiphers and setOpenSshPassword, so a change to either affects reading and
 * writing alike.
 */
#include "toolkit/pubkey/pem_blocks.h"

#include <strings.h>

#include <cstring>
#include <memory>

#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/heap_block.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/crypto/md5.h"
#include "toolkit/crypto/r250.h"
#include "toolkit/crypto/sym_cipher.h"
#include "toolkit/text/text_codec.h"

namespace {

bool isPemBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// text[from, to) trimmed of blanks, tabs, CR and LF, into out.
void trimmedRange(const char* text, std::uint32_t from, std::uint32_t to, CharBuilder& out) {
  while (from < to && isPemBlank(text[from])) ++from;
  while (to > from && isPemBlank(text[to - 1])) --to;
  out.clear();
  out.appendN(text + from, to - from);
}

// The value of a header field: the name and a colon at the start of the
// text or of a line (any case); from after the colon (one blank skipped)
// to the end of its line, continuation lines that begin with a blank or
// tab included. False when the field is absent.
bool headerField(const CharBuilder& text, const char* name, CharBuilder& value) {
  // Cleared before the search, so an absent field leaves value empty rather than holding an
  // earlier result.
  value.clear();
  const char* s = text.getString();
  const std::uint32_t n = text.getSize();
  const std::uint32_t nameLen = std::uint32_t(std::strlen(name));
  for (std::uint32_t line = 0; line < n;) {
    // The length test comes first, so the colon lookup and the name comparison stay inside the
    // text. Since line stands only at line starts, a field such as "X-DEK-Info:" does not match
    // "DEK-Info".
    if (n - line > nameLen && s[line + nameLen] == ':' && strncasecmp(s + line, name, nameLen) == 0) {
      std::uint32_t i = line + nameLen + 1;
      if (i < n && s[i] == ' ') ++i;
      // Each turn takes one line without its line end, and the blank that opens a continuation
      // line is kept. "DEK-Info: AES-128-CBC," followed by a line " 00FF" gives "AES-128-CBC,
      // 00FF"; the caller trims the hex part afterwards.
      for (;;) {
        const std::uint32_t start = i;
        while (i < n && s[i] != '\r' && s[i] != '\n') ++i;
        value.appendN(s + start, i - start);
        if (i < n && s[i] == '\r') ++i;
        if (i < n && s[i] == '\n') ++i;
        if (i >= n || (s[i] != ' ' && s[i] != '\t')) break;
      }
      return true;
    }
    while (line < n && s[line] != '\n') ++line;
    // Steps over the LF. After a last line without one, line becomes n + 1, which still ends the
    // loop.
    ++line;
  }
  return false;
}

// How each DEK-Info name decrypts.
struct PemCipher {
  const char* name;
  int cipherId;
  int mode;
  // Key bits divided by 8 is the number of key material bytes used: 192 takes 24 of the 32, 256
  // takes them all. A larger value would read past what setOpenSshPassword produces.
  int keyBits;
  // Also the IV length: the least that decryptPem accepts and exactly what appendEncryptedBlock
  // generates.
  std::uint32_t blockSize;
  const char* failure;
};

constexpr PemCipher kPemCiphers[] = {
    {"DES-EDE3-CBC", CipherId::kDes, CipherMode::kCbc, 192, 8, "3DES decryption failed."},
    {"DES-EDE3-CFB", CipherId::kDes, CipherMode::kCfb, 192, 8, "3DES decryption failed."},
    {"AES-128-CBC", CipherId::kAes, CipherMode::kCbc, 128, 16, "PEM AES decryption failed."},
    {"AES-192-CBC", CipherId::kAes, CipherMode::kCbc, 192, 16, "PEM AES decryption failed."},
    {"AES-256-CBC", CipherId::kAes, CipherMode::kCbc, 256, 16, "PEM AES decryption failed."},
    {"DES-CBC", CipherId::kDes, CipherMode::kCbc, 64, 8, "DES decryption failed."},
};

// Compares the name as given, so callers pass it in upper case as the table has it. Null means the
// algorithm is not supported.
const PemCipher* pemCipherByName(const CharBuilder& name) {
  for (const PemCipher& c : kPemCiphers)
    if (name.equals(c.name)) return &c;
  return nullptr;
}

// One pass of the cipher over in (CBC with PKCS#7 padding, or CFB taken as
// it comes) under the leading bytes of the key material.
bool runPemCipher(const PemCipher& c, bool encrypt, const ByteBuffer& keyMaterial, const ByteBuffer& iv,
                  const ByteBuffer& in, ByteBuffer& out, LogSink& log) {
  std::unique_ptr<SymCipher> cipher(SymCipher::createById(c.cipherId));
  if (!cipher) return false;
  SymCipherSettings s;
  s.key.setSecure(true);
  s.mode = c.mode;
  s.paddingScheme = 0;
  // A pad that does not check fails the decryption, so a wrong password
  // never hands garbage on to the key loaders.
  s.lenientPadding = false;
  s.keyLength = c.keyBits;
  s.key.append(keyMaterial.getData(), std::uint32_t(c.keyBits / 8));
  s.setIv(iv);
  ByteBuffer copy;
  copy.setSecure(true);
  copy.appendBuffer(in);
  return encrypt ? cipher->encryptBytes(s, copy, out, log) : cipher->decryptBytes(s, copy, out, log);
}

}  // namespace

namespace PemBlocks {

// Keeps a pointer to the caller's text without copying it, so the text must outlive the scanner. A
// null text becomes an empty one of size 0, and a NUL inside the n bytes cuts the size there.
Scanner::Scanner(const char* text, std::uint32_t n) : m_text(text ? text : "") {
  const void* nul = text ? std::memchr(text, 0, n) : nullptr;
  m_size = !text ? 0 : nul ? std::uint32_t(static_cast<const char*>(nul) - text) : n;
}

// Works by length, since the text need not end in a NUL. Testing from against m_size first keeps
// the unsigned subtraction from wrapping; a start past the end simply gives -1.
std::int64_t Scanner::find(const char* needle, std::uint32_t from) const {
  const std::uint32_t len = std::uint32_t(std::strlen(needle));
  if (from > m_size || m_size - from < len) return -1;
  const char* hit = static_cast<const char*>(memmem(m_text + from, m_size - from, needle, len));
  return hit ? hit - m_text : -1;
}

bool Scanner::next(Block& block, LogSink& log) {
  if (m_done || m_pos >= m_size) return false;
  // Set before any search and reset only after a complete block, so every early return below ends
  // the scan for good.
  m_done = true;
  const char* closer = "-----";
  std::int64_t begin = find("-----BEGIN", m_pos);
  if (begin < 0) {
    closer = " ----";
    begin = find("---- BEGIN", m_pos);
  }
  if (begin < 0) {
    if (log.verbose()) log.logInfo("No more -----BEGIN's found.");
    return false;
  }
  ++m_begins;
  // The search starts where the last block ended, so headings of earlier blocks are not found
  // again. A heading past this BEGIN belongs to a later block or lies inside this one, and is
  // dropped to -1 below.
  block.bagAttributes = find("Bag Attributes", m_pos);
  block.keyAttributes = find("Key Attributes", m_pos);
  if (block.bagAttributes > begin) block.bagAttributes = -1;
  if (block.keyAttributes > begin) block.keyAttributes = -1;
  // Starting one character after the marker keeps its own leading dashes from matching as the
  // closer.
  const std::int64_t labelEnd = find(closer, std::uint32_t(begin + 1));
  // Stays true through the returns below, which is how finishedCleanly tells a cut-off block from
  // a text that has no more BEGIN markers.
  m_incomplete = true;
  if (labelEnd < 0) return false;
  // Both closers, "-----" and " ----", are five characters long, so one offset serves either
  // style. The same holds for the END closer below.
  std::uint32_t body = std::uint32_t(labelEnd + 5);
  while (body < m_size && isPemBlank(m_text[body])) ++body;
  const char* endCloser = "-----";
  std::int64_t end = find("-----END", body);
  if (end < 0) {
    endCloser = " ----";
    end = find("---- END", body);
  }
  if (end < 0) {
    if (log.verbose()) log.logInfo("No -----END found.");
    return false;
  }
  const std::int64_t endClose = find(endCloser, std::uint32_t(end + 1));
  if (endClose < 0) {
    if (log.verbose()) log.logInfo("No end of END found.");
    return false;
  }
  m_incomplete = false;
  m_pos = std::uint32_t(endClose + 5);
  // The label starts after the ten characters of either BEGIN marker.
  trimmedRange(m_text, std::uint32_t(begin + 10), std::uint32_t(labelEnd), block.label);
  trimmedRange(m_text, body, std::uint32_t(end), block.body);
  m_done = false;
  return true;
}

bool parseEncryptedPemBody(const CharBuilder& body, CharBuilder& algorithm, ByteBuffer& iv, ByteBuffer& data,
                           LogSink& log) {
  algorithm.clear();
  iv.clear();
  data.clear();
  CharBuilder value;
  // A missing header is logged but does not fail the parse: the algorithm stays empty, and
  // decryptPem turns that into its own failure.
  if (!headerField(body, "DEK-Info", value)) log.logError("No DEK-Info header field.");
  // "AES-128-CBC,0011" splits into the name and the hex digits of the IV. Without a comma the
  // whole value is the name and the IV stays empty, which setOpenSshPassword later refuses.
  const char* comma = std::strchr(value.getString(), ',');
  if (comma) {
    algorithm.appendN(value.getString(), std::uint32_t(comma - value.getString()));
    CharBuilder hex(comma + 1);
    hex.trim();
    CharBuilder::decodeHexBytes(hex.getString(), hex.getSize(), iv);
  } else {
    algorithm.setSb(value);
  }
  algorithm.trim();
  std::int64_t gap = body.indexOf("\r\n\r\n");
  CharBuilder crlf;
  const CharBuilder* text = &body;
  if (gap < 0) {
    // LF (or CR) line ends: made CR LF before looking again.
    for (std::uint32_t i = 0; i < body.getSize(); ++i) {
      const char c = body.getString()[i];
      // An existing CR LF pair is copied as one line end. Treating its two characters separately
      // would double it and create an empty line where there is none.
      if (c == '\r' && i + 1 < body.getSize() && body.getString()[i + 1] == '\n') {
        crlf.append("\r\n");
        ++i;
      } else if (c == '\r' || c == '\n') {
        crlf.append("\r\n");
      } else {
        crlf.appendChar(c);
      }
    }
    text = &crlf;
    gap = crlf.indexOf("\r\n\r\n");
  }
  // The gap is four characters long, and at least one character must follow it.
  if (gap < 0 || std::uint32_t(gap) + 4 >= text->getSize()) return false;
  const std::uint32_t from = std::uint32_t(gap) + 4;
  return TextCodec::decodeBase64(text->getString() + from, text->getSize() - from, data);
}

bool decryptPem(const CharBuilder& body, const char* password, ByteBuffer& der, LogSink& log) {
  LogContextGuard context(&log, "decryptPem");
  der.setSecure(true);
  der.clear();
  CharBuilder algorithm;
  ByteBuffer iv;
  ByteBuffer data;
  if (!parseEncryptedPemBody(body, algorithm, iv, data, log)) {
    log.logError("Failed to parse encrytped openssl PEM.");
    return false;
  }
  // The table names are in upper case, so "aes-128-cbc" in a header still finds its row.
  algorithm.toUpperCase();
  if (algorithm.getSize() == 0) {
    log.logInfo("No encryption algorithm found in DEK-Info header");
    return false;
  }
  log.logDataSb("encryptionAlg", algorithm);
  const PemCipher* cipher = pemCipherByName(algorithm);
  if (!cipher) {
    log.logError("Unsupported PEM encryption algorithm");
    log.logDataSb("algorithm", algorithm);
    return false;
  }
  ByteBuffer keyMaterial;
  // Derivation needs only 8 IV bytes, so an 8-byte IV passes here and is then refused for AES,
  // whose block is 16.
  if (!setOpenSshPassword(password, keyMaterial, iv, log)) return false;
  log.logDataUint("ivSize", iv.getSize());
  log.logDataUint("encryptedSize", data.getSize());
  // A short IV would be taken with zeros after it.
  if (iv.getSize() < cipher->blockSize) {
    log.logError("The DEK-Info IV is shorter than the cipher block.");
    return false;
  }
  if (!runPemCipher(*cipher, false, keyMaterial, iv, data, der, log)) {
    // Wipes whatever the cipher wrote before it failed, so the caller gets no partial plaintext.
    der.secureClear();
    log.logError(cipher->failure);
    return false;
  }
  log.logDataUint("decryptedSize", der.getSize());
  return true;
}

bool appendBlock(const char* label, const char* headers, const ByteBuffer& der, CharBuilder& out) {
  const std::uint32_t n = out.getSize();
  bool ok = true;
  if (n && !(n >= 2 && out.getString()[n - 2] == '\r' && out.getString()[n - 1] == '\n')) ok = out.append("\r\n");
  ok = ok && out.append3("-----BEGIN ", label, "-----\r\n");
  // The headers already end in CR LF; the extra one makes the empty line that
  // parseEncryptedPemBody looks for before the data.
  if (headers && *headers) ok = ok && out.append2(headers, "\r\n");
  CharBuilder base64;
  base64.setSecure(true);
  ok = ok && base64.appendBase64(der.getData(), der.getSize());
  // 100 base64 characters give one line of 64 and one of 36. Empty DER gives no lines, and a
  // failed append stops the loop through ok.
  for (std::uint32_t i = 0; ok && i < base64.getSize(); i += 64) {
    const std::uint32_t line = base64.getSize() - i < 64 ? base64.getSize() - i : 64;
    ok = out.appendN(base64.getString() + i, line) && out.append("\r\n");
  }
  base64.wipeAndFree();
  return ok && out.append3("-----END ", label, "-----\r\n");
}

bool appendEncryptedBlock(const char* label, const ByteBuffer& der, const char* password, int cipherId,
                          int keyBits, CharBuilder& out, LogSink& log) {
  const char* name = nullptr;
  if ((cipherId == CipherId::kDes || cipherId == CipherId::kDes3) && keyBits == 192) name = "DES-EDE3-CBC";
  if (cipherId == CipherId::kAes && keyBits == 128) name = "AES-128-CBC";
  if (cipherId == CipherId::kAes && keyBits == 192) name = "AES-192-CBC";
  if (cipherId == CipherId::kAes && keyBits == 256) name = "AES-256-CBC";
  if (!name) {
    log.logError("No traditional PEM encryption for this cipher.");
    log.logDataInt("cipherId", cipherId);
    log.logDataInt("keyBits", keyBits);
    return false;
  }
  CharBuilder algorithm(name);
  // Each name chosen above has a row in kPemCiphers, so the lookup is not null. A new name here
  // needs its row there first.
  const PemCipher& cipher = *pemCipherByName(algorithm);
  ByteBuffer iv;
  // The IV comes before the key because its first 8 bytes also salt the derivation; the header
  // must carry this same IV for decryption to work.
  if (!R250::randomBytes(cipher.blockSize, iv) || iv.getSize() != cipher.blockSize) {
    log.logError("Failed to generate random IV.");
    return false;
  }
  ByteBuffer keyMaterial;
  ByteBuffer encrypted;
  if (!setOpenSshPassword(password, keyMaterial, iv, log) ||
      !runPemCipher(cipher, true, keyMaterial, iv, der, encrypted, log))
    return false;
  CharBuilder headers("Proc-Type: 4,ENCRYPTED\r\nDEK-Info: ");
  headers.append2(name, ",");
  iv.toHex(headers);
  headers.append("\r\n");
  return appendBlock(label, headers.getString(), encrypted, out);
}

}  // namespace PemBlocks

bool setOpenSshPassword(const char* password, ByteBuffer& key, const ByteBuffer& iv, LogSink& log) {
  key.setSecure(true);
  key.clear();
  if (iv.getSize() < 8) {
    log.logError("No IV found in DEK-Info header.");
    return false;
  }
  // The ANSI form only when it converts back to the same text: a page that
  // lacks a character would give '?' bytes in its place.
  MultiString text;
  text.setSecure(true);
  text.setUtf8(password ? password : "");
  ByteBuffer bytes;
  bytes.setSecure(true);
  const CharBuilder& ansi = text.getAnsiSb();
  MultiString back;
  back.setSecure(true);
  back.setAnsiN(ansi.getString(), ansi.getSize());
  if (text.isAnsiValid() && back.getUtf8Sb().equals(password ? password : ""))
    bytes.append(ansi.getString(), ansi.getSize());
  else
    bytes.appendStr(password ? password : "");
  Md5 md5;
  // Two MD5 digests of 16 bytes, enough for the longest key in the table.
  std::uint8_t d[32];
  md5.update(bytes.getData(), bytes.getSize());
  md5.update(iv.getData(), 8);
  md5.final(d);
  // The hash starts over for the second digest. Its input begins with the first digest, still
  // intact in d because the second is written from d + 16.
  md5.init();
  md5.update(d, 16);
  md5.update(bytes.getData(), bytes.getSize());
  md5.update(iv.getData(), 8);
  md5.final(d + 16);
  const bool ok = key.append(d, sizeof d);
  // Clears the stack copy of the key material, whether or not the append worked.
  secureZero(d, sizeof d);
  return ok;
}
