// PEM text without peers: the block scanner, the DEK-Info parse and
// decryption rules, the writers' exact framing, the cipher names and the
// traditional key derivation (against openssl's EVP_BytesToKey output).
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tests/support/run_program.h"
#include "tests/support/test_root.h"
#include "tests/toolkit/pubkey/pem_text_log.h"
#include "tests/toolkit/pubkey/peer_util.h"
#include "tests/toolkit/pubkey/pubkey_test_util.h"
#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/crypto/sym_cipher.h"
#include "toolkit/pubkey/asym_key.h"
#include "toolkit/pubkey/ecc_key.h"
#include "toolkit/pubkey/pem_blocks.h"

namespace fs = std::filesystem;
using namespace pubkey_test;

namespace {

struct Scanned {
  std::string label;
  std::string body;
  long long bag;
  long long key;
};

std::vector<Scanned> scan(const std::string& text, std::uint32_t* begins = nullptr, LogSink* sink = nullptr) {
  NullLog quiet;
  PemBlocks::Scanner scanner(text.data(), std::uint32_t(text.size()));
  std::vector<Scanned> out;
  PemBlocks::Block b;
  while (scanner.next(b, sink ? *sink : quiet))
    out.push_back({b.label.getString(), b.body.getString(), (long long)b.bagAttributes, (long long)b.keyAttributes});
  if (begins) *begins = scanner.beginCount();
  return out;
}

TEST(PemScanner, BlocksLabelsBodiesAndStyles) {
  const std::string two = "junk\n-----BEGIN  CERTIFICATE \t-----\r\n\r\n  AAAA\r\nBBBB \r\n-----END CERTIFICATE-----\n"
                          "Bag Attributes\n x: y\n-----BEGIN RSA PRIVATE KEY-----\nCCCC\n-----END RSA PRIVATE KEY-----";
  auto blocks = scan(two);
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(blocks[0].label, "CERTIFICATE");
  EXPECT_EQ(blocks[0].body, "AAAA\r\nBBBB");
  EXPECT_EQ(blocks[0].bag, -1);
  EXPECT_EQ(blocks[1].label, "RSA PRIVATE KEY");
  EXPECT_EQ(blocks[1].body, "CCCC");
  // The heading between the blocks belongs to the second one only.
  EXPECT_EQ(blocks[1].bag, (long long)two.find("Bag Attributes"));
  EXPECT_EQ(blocks[1].key, -1);

  // The second marker style, and an END of the other style.
  blocks = scan("---- BEGIN SSH2 PUBLIC KEY ----\nAAAA\n---- END SSH2 PUBLIC KEY ----\n");
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0].label, "SSH2 PUBLIC KEY");
  EXPECT_EQ(blocks[0].body, "AAAA");
  blocks = scan("-----BEGIN CERTIFICATE-----\nQUJD\n---- END CERTIFICATE ----\n");
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0].label, "CERTIFICATE");
  EXPECT_EQ(blocks[0].body, "QUJD");
  // A "-----BEGIN" anywhere later is looked for before a "---- BEGIN".
  blocks = scan("---- BEGIN SSH2 PUBLIC KEY ----\nAAAA\n---- END SSH2 PUBLIC KEY ----\n"
                "-----BEGIN CERTIFICATE-----\nQUJD\n-----END CERTIFICATE-----\n");
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0].label, "CERTIFICATE");

  // A heading after the last BEGIN line is no block's.
  blocks = scan("-----BEGIN X-----\nQQ==\nKey Attributes\n-----END X-----\n");
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0].key, -1);
}

TEST(PemScanner, IncompleteBlocksEndTheScan) {
  const struct {
    const char* text;
    std::size_t blocks;
    std::uint32_t begins;
    const char* info;
  } cases[] = {
      {"no markers at all", 0, 0, "No more -----BEGIN's found."},
      {"-----BEGIN A-----\nQQ==\n", 0, 1, "No -----END found."},
      {"-----BEGIN A-----\nQQ==\n-----END A", 0, 1, "No end of END found."},
      {"-----BEGIN A", 0, 1, nullptr},
      {"-----BEGIN A-----\nQQ==\n-----END A-----\n-----BEGIN B-----\nQg==\n", 1, 2, "No -----END found."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    TextLog log;
    log.setVerbose(true);
    std::uint32_t begins = 0;
    EXPECT_EQ(scan(c.text, &begins, &log).size(), c.blocks);
    EXPECT_EQ(begins, c.begins);
    if (c.info) {
      EXPECT_TRUE(log.has(std::string("info: ") + c.info)) << log.all;
    }
  }
  // The text ends at a NUL.
  const std::string withNul("-----BEGIN A-----\nQQ==\n\0-----END A-----\n", 40);
  std::uint32_t begins = 0;
  EXPECT_EQ(scan(withNul, &begins).size(), 0u);
  EXPECT_EQ(begins, 1u);
}

TEST(PemDekInfo, ParseRules) {
  const struct {
    const char* body;
    bool ok;
    const char* algorithm;
    const char* ivHex;
    const char* dataHex;
  } cases[] = {
      {"Proc-Type: 4,ENCRYPTED\r\nDEK-Info: AES-256-CBC,000102030405060708090A0B0C0D0E0F\r\n\r\nQUJD", true,
       "AES-256-CBC", "000102030405060708090a0b0c0d0e0f", "414243"},
      // LF line ends, the field name in another case, a blank before the IV.
      {"Proc-Type: 4,ENCRYPTED\ndek-info: DES-EDE3-CBC, 0102030405060708\n\nQUJD\nRA==", true, "DES-EDE3-CBC",
       "0102030405060708", "41424344"},
      // No comma: no IV.
      {"DEK-Info: DES-CBC\n\nQUJD", true, "DES-CBC", "", "414243"},
      // Nothing after the empty line, and no empty line at all.
      {"DEK-Info: DES-CBC,0102030405060708\n\n", false, "DES-CBC", "0102030405060708", ""},
      {"DEK-Info: DES-CBC,0102030405060708\nQUJD", false, "DES-CBC", "0102030405060708", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    NullLog log;
    CharBuilder algorithm;
    ByteBuffer iv, data;
    EXPECT_EQ(PemBlocks::parseEncryptedPemBody(CharBuilder(c.body), algorithm, iv, data, log), c.ok);
    EXPECT_STREQ(algorithm.getString(), c.algorithm);
    EXPECT_EQ(hexOf(iv), c.ivHex);
    if (c.ok) {
      EXPECT_EQ(hexOf(data), c.dataHex);
    }
  }
}

TEST(PemDekInfo, DecryptionFailures) {
  const struct {
    const char* body;
    const char* error;
  } cases[] = {
      {"Proc-Type: 4,ENCRYPTED\n\nQUJD", "No DEK-Info header field."},
      {"DEK-Info: ,0102030405060708\n\nQUJD", nullptr},
      {"DEK-Info: AES-256-GCM,000102030405060708090A0B0C0D0E0F\n\nQUJD", "Unsupported PEM encryption algorithm"},
      {"DEK-Info: AES-128-CBC\n\nQUJD", "No IV found in DEK-Info header."},
      {"DEK-Info: AES-128-CBC,0102030405\n\nQUJD", "No IV found in DEK-Info header."},
      // An AES IV of 8 bytes is not zero-extended.
      {"DEK-Info: AES-128-CBC,0102030405060708\n\nAAAAAAAAAAAAAAAAAAAAAA==", "The DEK-Info IV is shorter than the cipher block."},
      {"DEK-Info: AES-128-CBC,000102030405060708090A0B0C0D0E0F\n\nQUJD", "PEM AES decryption failed."},
      {"DEK-Info: DES-EDE3-CBC,0102030405060708\n\nQUJD", "3DES decryption failed."},
      {"DEK-Info: DES-CBC,0102030405060708\n\nQUJD", "DES decryption failed."},
      {"DEK-Info: AES-128-CBC,000102030405060708090A0B0C0D0E0F\n", "Failed to parse encrytped openssl PEM."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    TextLog log;
    ByteBuffer der;
    EXPECT_FALSE(PemBlocks::decryptPem(CharBuilder(c.body), "pw", der, log));
    if (c.error) {
      EXPECT_TRUE(log.hasError(c.error)) << log.all;
    }
    EXPECT_EQ(der.getSize(), 0u);
  }
  TextLog log;
  ByteBuffer der;
  EXPECT_FALSE(PemBlocks::decryptPem(CharBuilder("DEK-Info: ,0102030405060708\n\nQUJD"), "pw", der, log));
  EXPECT_TRUE(log.has("info: No encryption algorithm found in DEK-Info header")) << log.all;
}

// The PEM of the P-256 key with the scalar 01 02 ... 20 as Python's
// cryptography writes it, with CR LF line ends.
const std::string kPrivatePem =
    "-----BEGIN PRIVATE KEY-----\r\n"
    "MIGHAgEAMBMGByqGSM49AgEGCCqGSM49AwEHBG0wawIBAQQgAQIDBAUGBwgJCgsM\r\n"
    "DQ4PEBESExQVFhcYGRobHB0eHyChRANCAARRXD1uueOWuQTT/sp/VP3NDMHpl783\r\n"
    "XcpRWtCmw7QDX0U2vjpQ8xj7+aVHWQKiIVAr7w1X4IxTsswKVvF9n5NU\r\n"
    "-----END PRIVATE KEY-----\r\n";
const std::string kPublicPem =
    "-----BEGIN PUBLIC KEY-----\r\n"
    "MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAEUVw9brnjlrkE0/7Kf1T9zQzB6Ze/\r\n"
    "N13KUVrQpsO0A19FNr46UPMY+/mlR1kCoiFQK+8NV+CMU7LMClbxfZ+TVA==\r\n"
    "-----END PUBLIC KEY-----\r\n";

// Each writer's framing, byte for byte: CR LF line ends, 64-character
// lines, and a CR LF put first only when out does not end with one.
TEST(PemWriters, ExactFraming) {
  NullLog log;
  EccKey ecc;
  std::uint8_t d[32];
  for (int i = 0; i < 32; ++i) d[i] = std::uint8_t(i + 1);
  ASSERT_TRUE(ecc.loadPrivateScalar("secp256r1", d, 32, log));
  ByteBuffer sec1;
  ASSERT_TRUE(ecc.toSec1Der(sec1, log));
  AsymKey key;
  ASSERT_TRUE(key.loadAnyDer(sec1, log));

  for (bool pkcs1 : {true, false}) {
    CharBuilder out;
    ASSERT_TRUE(key.toPrivateKeyPem(pkcs1, out, log));
    EXPECT_EQ(std::string(out.getString()), kPrivatePem) << pkcs1;
    out.clear();
    ASSERT_TRUE(key.toPublicKeyPem(pkcs1, out, log));
    EXPECT_EQ(std::string(out.getString()), kPublicPem) << pkcs1;
  }
  const struct {
    const char* before;
    const char* after;
  } joins[] = {{"", ""}, {"x", "x\r\n"}, {"x\r\n", "x\r\n"}, {"x\n", "x\n\r\n"}, {"x\r", "x\r\r\n"}};
  for (const auto& j : joins) {
    CharBuilder out(j.before);
    ASSERT_TRUE(key.toKeyPem(true, out, log));
    EXPECT_EQ(std::string(out.getString()), j.after + kPrivatePem) << j.before;
  }
}

TEST(PemWriters, CipherNames) {
  const struct {
    const char* name;
    bool ok;
    int id, bits, block;
  } cases[] = {
      {"aes128", true, CipherId::kAes, 128, 16}, {" AES192\t", true, CipherId::kAes, 192, 16},
      {"aes256", true, CipherId::kAes, 256, 16}, {"3des", true, CipherId::kDes, 192, 8},
      {"DES3", true, CipherId::kDes, 192, 8},    {"aes-256-cbc", false, 0, 0, 0},
      {"des", false, 0, 0, 0},                   {"", false, 0, 0, 0},
      {nullptr, false, 0, 0, 0},
  };
  for (const auto& c : cases) {
    int id = -1, bits = -1, block = -1;
    EXPECT_EQ(cipherFromName(c.name, id, bits, block), c.ok) << (c.name ? c.name : "null");
    EXPECT_EQ(id, c.id);
    EXPECT_EQ(bits, c.bits);
    EXPECT_EQ(block, c.block);
  }
}

// D1 || D2 is the 32-byte key of openssl's one-iteration MD5 derivation
// (EVP_BytesToKey), which `openssl enc -P` prints; the password goes in as
// its ANSI bytes when the code page holds every character, else as utf-8.
TEST(PemKeyDerivation, MatchesOpenssl) {
  if (!ks::test::haveProgram("openssl")) GTEST_SKIP() << "openssl not found";
  const fs::path dir = ks::test::MakeTempDir("pem_kdf");
  const struct {
    const char* utf8;
    std::string peerBytes;
  } cases[] = {
      {"secret", "secret"}, {"", ""}, {"p\xC3\xA4ss", "p\xE4ss"}, {"\xE5\xAF\x86\xE7\xA0\x81", "\xE5\xAF\x86\xE7\xA0\x81"},
  };
  const ByteBuffer iv = buffer({0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE, 1, 2, 3, 4, 5, 6, 7, 8});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.utf8);
    NullLog log;
    ByteBuffer key;
    ASSERT_TRUE(setOpenSshPassword(c.utf8, key, iv, log));
    EXPECT_TRUE(key.isSecure());
    const fs::path out = dir / "out";
    ASSERT_TRUE(openssl({"enc", "-aes-256-cbc", "-P", "-md", "md5", "-S", "1032547698BADCFE", "-pass", "pass:" + c.peerBytes},
                        out));
    const std::string printed = ks::test::ReadFile(out);
    const std::size_t at = printed.find("key=");
    ASSERT_NE(at, std::string::npos) << printed;
    std::string keyHex = printed.substr(at + 4, 64);
    for (char& ch : keyHex) ch = char(std::tolower(ch));
    EXPECT_EQ(hexOf(key), keyHex);
  }
  NullLog log;
  TextLog errors;
  ByteBuffer key;
  EXPECT_FALSE(setOpenSshPassword("pw", key, buffer({1, 2, 3, 4, 5, 6, 7}), errors));
  EXPECT_TRUE(errors.hasError("No IV found in DEK-Info header."));
}

// Which key a text gives: the first private-key block, else the first
// public-key block, else the whole text as base64 DER.
TEST(PemReader, KeyChoice) {
  const std::string bareBase64 = [] {
    std::string b;
    for (std::size_t i = kPrivatePem.find('\n') + 1; i < kPrivatePem.find("-----END"); ++i)
      if (kPrivatePem[i] != '\r' && kPrivatePem[i] != '\n') b += kPrivatePem[i];
    return b;
  }();
  const std::string ssh2 = "---- BEGIN SSH2 PUBLIC KEY ----\nAAAAB3NzaC1yc2E=\n---- END SSH2 PUBLIC KEY ----\n";
  const std::string cert = "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n";
  const struct {
    const char* name;
    std::string text;
    bool ok;
    bool isPrivate;
    const char* error;
  } cases[] = {
      {"private", kPrivatePem, true, true, nullptr},
      {"public", kPublicPem, true, false, nullptr},
      {"public before private", kPublicPem + kPrivatePem, true, true, nullptr},
      {"certificate before the key", cert + kPrivatePem, true, true, nullptr},
      {"bare base64 DER", bareBase64, true, true, nullptr},
      {"LF line ends", [] {
         std::string t = kPrivatePem;
         for (std::size_t at; (at = t.find('\r')) != std::string::npos;) t.erase(at, 1);
         return t;
       }(), true, true, nullptr},
      {"plain words", "hello world", false, false, nullptr},
      {"empty", "", false, false, "Failed to base64 decode"},
      {"an SSH2 public key only", ssh2, false, false, "No key found in the PEM text."},
      {"a certificate only", cert, false, false, "No key found in the PEM text."},
      {"a block without END", kPrivatePem.substr(0, 80), false, false, "No key found in the PEM text."},
      {"a broken private block", "-----BEGIN PRIVATE KEY-----\nMIIB\n-----END PRIVATE KEY-----\n" + kPublicPem, false,
       false, "Failed to load private key..."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AsymKey key;
    TextLog log;
    CharBuilder text;
    text.appendN(c.text.data(), std::uint32_t(c.text.size()));
    EXPECT_EQ(key.loadPem(7, text, log), c.ok) << log.all;
    EXPECT_EQ(key.isPrivateKey(), c.isPrivate);
    EXPECT_EQ(key.isEmpty(), !c.ok);
    if (c.error) {
      EXPECT_TRUE(log.hasError(c.error)) << log.all;
    }
  }
}

}  // namespace
