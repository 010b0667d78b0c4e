#pragma once
// The two entry ciphers of the zip layer, run as the byte transform of an
// Output (encrypt) or a DataSource (decrypt):
//
//   ZipPkwareCrypt  the traditional PKWARE stream cipher: three keys driven
//                   by the password, a 12-byte header before the data.
//   WinZipAesCrypt  WinZip AES: salt and 2-byte verifier before the data,
//                   AES in counter mode with a little-endian counter from 1,
//                   and the first 10 bytes of an HMAC-SHA1 of the
//                   ciphertext after it; keys from PBKDF2-HMAC-SHA1.
//
// A cipher object serves one entry; whoever attaches it to a stream hands
// it over. Logs never carry password or key bytes, only their lengths.
#include <cstdint>

#include "toolkit/core/object_base.h"
#include "toolkit/crypto/aes.h"
#include "toolkit/crypto/sha1.h"
#include "toolkit/io/byte_transform.h"

class DataSource;
class IoParams;
class LogSink;
class MultiString;
class Output;

class ZipCipher : public ByteTransform {
 public:
  ~ZipCipher() override = default;
  virtual bool decrypt(std::uint8_t* data, std::uint32_t length, LogSink* log);
  virtual bool encrypt(std::uint8_t* data, std::uint32_t length, LogSink* log);

  bool decodeInPlace(std::uint8_t* bytes, std::uint32_t length, LogSink* log) final {
    return decrypt(bytes, length, log);
  }
  bool encodeInPlace(std::uint8_t* bytes, std::uint32_t length, LogSink* log) final {
    return encrypt(bytes, length, log);
  }
};

class ZipPkwareCrypt : public ZipCipher, public ObjectBase {
 public:
  static constexpr std::uint32_t kHeaderSize = 12;

  // Null when memory runs out.
  static ZipPkwareCrypt* create();

  // The password's bytes in the named charset (no byte-order mark) drive
  // the keys from their initial values.
  void initKeys(const char* charsetName, MultiString& password, LogSink& log);
  // initKeys, then the 12-byte header: ten random bytes and the CRC's two
  // high bytes, encrypted, so the keys stand at the start of the data.
  void makeHeader(const char* charsetName, MultiString& password, std::uint32_t crc32, std::uint8_t* header,
                  LogSink& log);
  // After initKeys: decrypts a copy of the stored header and compares its
  // last byte with the check byte (the DOS time's high byte with a data
  // descriptor, else the CRC's high byte). A match by chance passes: the
  // caller's CRC check of the data is what rejects a wrong password then.
  bool checkHeader(const std::uint8_t* stored, std::uint16_t dosTime, std::uint32_t crc32, bool dataDescriptor,
                   LogSink& log);

  void initKeysFromBytes(const std::uint8_t* password, std::uint32_t length);
  void updateKeys(std::uint8_t plain);
  std::uint8_t keyStreamByte() const;

  bool decrypt(std::uint8_t* data, std::uint32_t length, LogSink* log) override;
  bool encrypt(std::uint8_t* data, std::uint32_t length, LogSink* log) override;

  std::uint32_t key0 = 0x12345678u;
  std::uint32_t key1 = 0x23456789u;
  std::uint32_t key2 = 0x34567890u;

 private:
  template <bool kEncrypt>
  void run(std::uint8_t* data, std::uint32_t length);
};

// HMAC-SHA1 fed in pieces: key bytes first (any number of calls), then
// data. A key longer than the 64-byte block is hashed to 20 bytes.
class HmacSha1Context {
 public:
  HmacSha1Context() { begin(); }
  virtual ~HmacSha1Context();

  void begin();
  // 0, or -1 once data has begun.
  int key(const std::uint8_t* bytes, std::uint32_t length);
  void data(const std::uint8_t* bytes, std::uint32_t length);
  // The first length bytes (at most 20) of the MAC.
  void end(std::uint8_t* out, std::uint32_t length);
  void copyFrom(const HmacSha1Context& other);
  static void mac(const std::uint8_t* key, std::uint32_t keyLength, const std::uint8_t* data,
                  std::uint32_t dataLength, std::uint8_t* out, std::uint32_t outLength);

  std::uint8_t keyBlock[64] = {};
  Sha1 hash;
  std::int32_t keyLength = 0;

 private:
  void closeKey();
};

// PBKDF2 (RFC 2898) with HMAC-SHA1.
void ZipAes_derive_key(const std::uint8_t* password, std::uint32_t passwordLength, const std::uint8_t* salt,
                       std::uint32_t saltLength, std::uint32_t iterations, std::uint8_t* out, std::uint32_t outLength,
                       LogSink& log, bool verbose);

struct AesCtrContext {
  std::uint8_t counter[16] = {};
  std::uint8_t keyStream[16] = {};
  HmacSha1Context mac;
  std::uint32_t keyStreamPos = 16;
  std::uint32_t passwordLength = 0;
  std::uint32_t mode = 0;
};

class WinZipAesCrypt : public ZipCipher, public ObjectBase {
 public:
  static constexpr std::uint32_t kMacSize = 10;
  static constexpr std::uint32_t kVerifierSize = 2;
  static constexpr std::uint32_t kMaxPassword = 128;

  static WinZipAesCrypt* create();
  ~WinZipAesCrypt() override;

  // 1, 2 or 3 for a key length in bits (192 gives 2, 256 gives 3, anything
  // else 1), and the salt length of a mode.
  static std::uint32_t modeForKeyLength(std::int32_t bits);
  static std::uint32_t saltLength(std::uint32_t mode) { return 4 + 4 * mode; }

  // Derives the keys, keys AES and the HMAC, resets the counter and hands
  // back the 2-byte verifier.
  bool fcrypt_init(std::uint32_t mode, const std::uint8_t* password, std::uint32_t passwordLength,
                   const std::uint8_t* salt, std::uint8_t* verifier, AesCtrContext& ctx, LogSink& log);
  bool wzEncryptInit(MultiString& password, std::int32_t keyLengthBits, Output& out, IoParams* io, LogSink& log);
  bool wzDecryptInit(DataSource& source, MultiString& password, std::int32_t keyLengthBits, IoParams* io,
                     LogSink& log, bool& badPassword);
  bool wzAesMAC(Output& out, IoParams* io, LogSink& log, bool verbose);
  // Compares all 10 bytes in constant time.
  bool checkMac(const std::uint8_t* stored, LogSink& log);
  // The salt and verifier at the start of an in-memory copy of the entry's
  // data against a password, with a context of its own.
  bool checkPasswordInMemory(const std::uint8_t* data, std::uint32_t count, MultiString& password,
                             std::uint32_t mode, LogSink& log, bool& badPassword);
  std::uint32_t finalMac(std::uint8_t* out);

  bool decrypt(std::uint8_t* data, std::uint32_t length, LogSink* log) override;
  bool encrypt(std::uint8_t* data, std::uint32_t length, LogSink* log) override;

  AesCipher aes;
  AesCtrContext ctx;

 private:
  void xorKeyStream(std::uint8_t* data, std::uint32_t length);
};
