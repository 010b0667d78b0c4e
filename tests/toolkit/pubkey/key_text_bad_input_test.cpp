// Bad PEM and openssh-key-v1 input, one table over fixed files (an
// ssh-keygen ECDSA key with and without a password, an OpenSSL EC key
// under AES-128-CBC, an RSA key): each refusal is false with its message,
// the key left empty and no password in the log.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "tests/toolkit/pubkey/pem_text_log.h"
#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/pubkey/asym_key.h"
#include "toolkit/text/text_codec.h"

using namespace pubkey_test;

namespace {

// ssh-keygen -t ecdsa -b 256 -N fixture-pw -C "" (aes256-ctr, bcrypt 16 rounds).
const char kSshEncrypted[] =
    "b3BlbnNzaC1rZXktdjEAAAAACmFlczI1Ni1jdHIAAAAGYmNyeXB0AAAAGAAAABB/bwsLIC"
    "liP/DUpnGd9qnHAAAAEAAAAAEAAABoAAAAE2VjZHNhLXNoYTItbmlzdHAyNTYAAAAIbmlz"
    "dHAyNTYAAABBBFQM1wkgkIboEfdCRPs1lxqytxYPQhs9/vXtTV7G0q9FPCIMxMh7Qmn89O"
    "njhVyxvixZP97vtHokeSkm6FBYL68AAACgdmAaqAGvPvUkTfcAHy1p/amWHrx8tfBbu/pZ"
    "7qFQBJDM0CpZBCppRI14TJkt+2GKw+pIXJ6mtUaUiOhOyVw5gjFb8J9+iBMk9LxVD1Eis0"
    "j491sTrRbOsdSx6REg06R2Rw03sGBi3WnfOP0azCxX70seq/MWx/39ChRVONkgbw/NZVmO"
    "/dRKxLayZ19TcXou3/Kp1yCsWYcjlZ7Nh3YfHw==";
// ssh-keygen -t ecdsa -b 256 -N "" -C "".
const char kSshPlain[] =
    "b3BlbnNzaC1rZXktdjEAAAAABG5vbmUAAAAEbm9uZQAAAAAAAAABAAAAaAAAABNlY2RzYS"
    "1zaGEyLW5pc3RwMjU2AAAACG5pc3RwMjU2AAAAQQS7+lUTcNdW2iKp82IoUDP5cUVtWIEe"
    "0sQTYS7FTkDvNRcgzwxJBEJDa3sX7cx+B35sQH9WsC7HazspPRuWWY34AAAAoIcLcUWHC3"
    "FFAAAAE2VjZHNhLXNoYTItbmlzdHAyNTYAAAAIbmlzdHAyNTYAAABBBLv6VRNw11baIqnz"
    "YihQM/lxRW1YgR7SxBNhLsVOQO81FyDPDEkEQkNrexftzH4HfmxAf1awLsdrOyk9G5ZZjf"
    "gAAAAhAIGJxdeO5LFTBxNJGh8XsTUjTdt2sq9x9oTSZJOrFYnVAAAAAAECAwQFBgc=";
// Offsets in the two files: the bcrypt rounds; the key count, the private
// section's length, its first check word, its key-type length and the
// last byte of the public point.
constexpr std::uint32_t kRoundsAt = 63;
constexpr std::uint32_t kCountAt = 35, kSectionLenAt = 147, kCheckAt = 151, kTypeLenAt = 159, kPointEnd = 146;

// openssl ec -aes128 -passout pass:fixture-pw.
const char kPemEncrypted[] =
    "-----BEGIN EC PRIVATE KEY-----\n"
    "Proc-Type: 4,ENCRYPTED\n"
    "DEK-Info: AES-128-CBC,F620768ECD43C46BFF7592F7CF6F3ED8\n"
    "\n"
    "gg9/EI9r782E1xj48wjl2ipbHMGr0WLnECxVsmW5IwzWxSz6Y/9pBG2fz6Ope6Nz\n"
    "dM94qewXNIsdHdhmErUm//7UADLoBse0aokhO7m8e1DE4SoBTqJ6wECqgPsumcvH\n"
    "oTz8nSHea24MtFAIblR8RW2F9IL+ZbsP1lt8bgWAtLA=\n"
    "-----END EC PRIVATE KEY-----\n";
const char kRsaPem[] =
    "-----BEGIN RSA PRIVATE KEY-----\n"
    "MIIBOwIBAAJBAJ4aedUJUu+iimJcfZtJRcmTSoz7EN8plvlhH1Ydvwe/3i3bJsAP\n"
    "+TPHdjTAQpjWR/LY6jqHrKE921TY1llFwj0CAwEAAQJAf4Lq755tfUeiRGJEC5G0\n"
    "7zYT0lBK8zEfylFCbLng7+XSF+FsLMhB8y0zKtd3LLgVZ3UTP91zQB6zJ3MYCKJX\n"
    "IQIhANCrfembzGbiwqm0vFia+I+EjZpbSQshK/m0AXhQWWlrAiEAwfbR7KxcJKV9\n"
    "qHchKHhPPPxd280vbVHzpJxuwOYKJPcCIQCnLQ1mUCyVLQzZ23Od5SJIEOFFjeba\n"
    "JMxPdDhNRMotWwIgVu7FxZq2raISgLfr/5R0hzPg6Uu8TvXlCkkmhoRT1Z8CIQCk\n"
    "KDpD+C8nhIQNrWA4ZjuipUaPVqvqNLpr1kNuDkFvGQ==\n"
    "-----END RSA PRIVATE KEY-----\n";

constexpr const char* kPassword = "fixture-pw";

ByteBuffer decoded(const char* b64) {
  ByteBuffer b;
  TextCodec::decodeBase64(b64, std::uint32_t(std::strlen(b64)), b);
  return b;
}

void putUint32(ByteBuffer& b, std::uint32_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.getData()[at + i] = std::uint8_t(v >> (24 - 8 * i));
}

bool loadSsh(const ByteBuffer& bytes, const char* password, AsymKey& key, LogSink& log) {
  return key.loadOpenSshKeyV1(bytes, password, log);
}

bool loadText(const std::string& text, const char* password, AsymKey& key, LogSink& log) {
  CharBuilder t;
  t.appendN(text.data(), std::uint32_t(text.size()));
  return key.loadPem(1, t, password, log);
}

TEST(KeyTextBadInput, EachRefusedWithItsMessage) {
  // The unchanged files load: the table's refusals come from its changes.
  {
    AsymKey key;
    TextLog log;
    EXPECT_TRUE(loadSsh(decoded(kSshEncrypted), kPassword, key, log)) << log.all;
    EXPECT_TRUE(loadSsh(decoded(kSshPlain), nullptr, key, log)) << log.all;
    EXPECT_TRUE(loadText(kPemEncrypted, kPassword, key, log)) << log.all;
    EXPECT_TRUE(loadText(kRsaPem, nullptr, key, log)) << log.all;
    EXPECT_FALSE(log.has(kPassword));
  }
  const struct {
    const char* name;
    std::function<bool(AsymKey&, LogSink&)> run;
    const char* error;
  } cases[] = {
      {"wrong PEM password", [](AsymKey& k, LogSink& l) { return loadText(kPemEncrypted, "fixture-pW", k, l); },
       "Failed to load private key..."},
      {"wrong openssh password",
       [](AsymKey& k, LogSink& l) { return loadSsh(decoded(kSshEncrypted), "fixture-pW", k, l); },
       "Wrong password for the openssh-key-v1 key."},
      {"openssh key without a password",
       [](AsymKey& k, LogSink& l) { return loadSsh(decoded(kSshEncrypted), "", k, l); },
       "A password is needed for this openssh-key-v1 key."},
      {"2^31 bcrypt rounds",
       [](AsymKey& k, LogSink& l) {
         ByteBuffer b = decoded(kSshEncrypted);
         putUint32(b, kRoundsAt, 0x80000000u);
         return loadSsh(b, kPassword, k, l);
       },
       "The bcrypt round count is out of range."},
      {"unknown openssh cipher",
       [](AsymKey& k, LogSink& l) {
         ByteBuffer b = decoded(kSshEncrypted);
         std::memcpy(b.getData() + 26, "xyz", 3);  // "aes256-ctr" -> "aes256-xyz"
         return loadSsh(b, kPassword, k, l);
       },
       "Unsupported openssh-key-v1 cipher."},
      {"a section length past the end",
       [](AsymKey& k, LogSink& l) {
         ByteBuffer b = decoded(kSshPlain);
         putUint32(b, kSectionLenAt, b.getSize() - kSectionLenAt - 3);
         return loadSsh(b, nullptr, k, l);
       },
       "Error 3 parsing binary string"},
      {"a string length inside the section past its end",
       [](AsymKey& k, LogSink& l) {
         ByteBuffer b = decoded(kSshPlain);
         putUint32(b, kTypeLenAt, 0xFFFFFFF0u);
         return loadSsh(b, nullptr, k, l);
       },
       "The openssh-key-v1 private section ends early."},
      {"two keys in one file",
       [](AsymKey& k, LogSink& l) {
         ByteBuffer b = decoded(kSshPlain);
         putUint32(b, kCountAt, 2);
         return loadSsh(b, nullptr, k, l);
       },
       "An openssh-key-v1 file must hold exactly one key."},
      {"check words that differ",
       [](AsymKey& k, LogSink& l) {
         ByteBuffer b = decoded(kSshPlain);
         b.getData()[kCheckAt] ^= 1;
         return loadSsh(b, nullptr, k, l);
       },
       "The openssh-key-v1 check words differ."},
      {"a public section of another key",
       [](AsymKey& k, LogSink& l) {
         ByteBuffer b = decoded(kSshPlain);
         b.getData()[kPointEnd] ^= 1;
         return loadSsh(b, nullptr, k, l);
       },
       "The openssh-key-v1 public key does not match the private key."},
      {"a truncated openssh file",
       [](AsymKey& k, LogSink& l) {
         ByteBuffer b = decoded(kSshPlain);
         b.shorten(b.getSize() - 100);
         return loadSsh(b, nullptr, k, l);
       },
       "The openssh-key-v1 key sections are damaged."},
      {"a truncated PEM block",
       [](AsymKey& k, LogSink& l) {
         const std::string t = kPemEncrypted;
         return loadText(t.substr(0, t.size() - 60), kPassword, k, l);
       },
       "No key found in the PEM text."},
      {"the cipher name aes-256-cbc",
       [](AsymKey& k, LogSink& l) {
         int id = -1, bits = -1, block = -1;
         if (cipherFromName("aes-256-cbc", id, bits, block)) return true;
         if (!loadText(kRsaPem, nullptr, k, l)) return true;
         CharBuilder out;
         const bool wrote = k.toPrivateKeyEncryptedPem(true, kPassword, id, bits, block, out, l);
         k.clear();
         return wrote || out.getSize() != 0;
       },
       "No traditional PEM encryption for this cipher."},
      {"a public key for the encrypted writer",
       [](AsymKey& k, LogSink& l) {
         AsymKey priv;
         ByteBuffer der;
         CharBuilder out;
         if (!loadText(kRsaPem, nullptr, priv, l) || !priv.toPubKeyDer(false, der, l) || !k.loadAnyDer(der, l))
           return true;
         const bool wrote = k.toPrivateKeyEncryptedPem(true, kPassword, 2, 256, 16, out, l);
         k.clear();
         return wrote;
       },
       "Not a private key."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AsymKey key;
    TextLog log;
    EXPECT_FALSE(c.run(key, log));
    EXPECT_TRUE(log.hasError(c.error)) << log.all;
    EXPECT_TRUE(key.isEmpty());
    EXPECT_FALSE(log.has("fixture-p")) << log.all;
  }
}

}  // namespace
