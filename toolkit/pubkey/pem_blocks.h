#pragma once
// PEM text: the block scanner, the decryption of a traditional encrypted
// private key ("Proc-Type: 4,ENCRYPTED" with "DEK-Info") and the writers
// of blocks. The key container reads and writes keys with it; the PKI
// layer's PEM reader runs the same scanner and decryption for every kind
// of block.
#include <cstdint>

#include "toolkit/core/char_builder.h"

class ByteBuffer;
class LogSink;

namespace PemBlocks {

// One block as read: the label and the body (both trimmed of blanks, tabs,
// CR and LF; the body keeps its inner line ends), and where the attribute
// headings that stand before its BEGIN line start in the text (-1: none).
struct Block {
  CharBuilder label;
  CharBuilder body;
  std::int64_t bagAttributes = -1;
  std::int64_t keyAttributes = -1;
};

// Walks the blocks of a text in order. BEGIN lines are "-----BEGIN label-----"
// or "---- BEGIN label ----"; END markers of either style close a block
// whatever style opened it. The text ends at its first NUL.
class Scanner {
 public:
  Scanner(const char* text, std::uint32_t n);

  // The next complete block. False at the end of the text or at a block
  // whose BEGIN line, END marker or END closing marker is incomplete, which
  // ends the scan (the reason is logged while verbose).
  bool next(Block& block, LogSink& log);
  // The BEGIN markers found so far, an incomplete last block included.
  std::uint32_t beginCount() const { return m_begins; }
  // False once the scan stopped at an incomplete block.
  bool finishedCleanly() const { return !m_incomplete; }
  const char* text() const { return m_text; }
  std::uint32_t size() const { return m_size; }

 private:
  std::int64_t find(const char* needle, std::uint32_t from) const;

  const char* m_text;
  std::uint32_t m_size;
  std::uint32_t m_pos = 0;
  std::uint32_t m_begins = 0;
  bool m_done = false;
  bool m_incomplete = false;
};

// The DEK-Info algorithm name, the IV bytes and the encrypted bytes of an
// encrypted body (outputs cleared first). False when no data follows the
// empty line after the headers.
bool parseEncryptedPemBody(const CharBuilder& body, CharBuilder& algorithm, ByteBuffer& iv, ByteBuffer& data,
                           LogSink& log);
// The plain DER of a traditional encrypted body under the password
// (utf-8; see setOpenSshPassword). The DEK-Info ciphers: DES-EDE3-CBC,
// DES-EDE3-CFB, AES-128-CBC, AES-192-CBC, AES-256-CBC and DES-CBC. Der is
// marked to be wiped and cleared first.
bool decryptPem(const CharBuilder& body, const char* password, ByteBuffer& der, LogSink& log);

// Appends the block: a CR LF first when out is neither empty nor ends with
// one, "-----BEGIN label-----" CR LF, the header lines (each ended by CR LF,
// then an empty line) when given, the DER in base64 lines of 64 characters
// ended by CR LF, and "-----END label-----" CR LF.
bool appendBlock(const char* label, const char* headers, const ByteBuffer& der, CharBuilder& out);
// The traditional encrypted block of a traditional key DER: "Proc-Type:
// 4,ENCRYPTED" and "DEK-Info: name,IV" (8 random IV bytes for triple DES,
// 16 for AES), the DER encrypted in CBC under setOpenSshPassword's key.
// Cipher id 2 (AES, 128, 192 or 256 bits) or 7 or 777 with 192 bits
// (triple DES);
// any other choice fails.
bool appendEncryptedBlock(const char* label, const ByteBuffer& der, const char* password, int cipherId,
                          int keyBits, CharBuilder& out, LogSink& log);

}  // namespace PemBlocks

// The 32 bytes of key material of a traditional encrypted PEM key: with S
// the first 8 IV bytes, D1 = MD5(password || S), D2 = MD5(D1 || password
// || S), key = D1 || D2. The password is utf-8 text: its bytes in the ANSI
// code page when that page represents every character, else the utf-8
// bytes themselves. Key is marked to be wiped and replaced. False with "No
// IV found in DEK-Info header." for an IV shorter than 8 bytes.
bool setOpenSshPassword(const char* password, ByteBuffer& key, const ByteBuffer& iv, LogSink& log);
