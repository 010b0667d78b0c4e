// "openssh-key-v1" private keys: files of ssh-keygen (RSA, DSA, ECDSA on
// each curve, Ed25519; without a password and with one under each cipher
// we read) load here to the key of their public files; bcrypt-pbkdf
// equals Python's bcrypt.kdf on random inputs of a fixed seed.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "tests/support/run_program.h"
#include "tests/support/test_root.h"
#include "tests/toolkit/pubkey/pem_text_log.h"
#include "tests/toolkit/pubkey/peer_util.h"
#include "tests/toolkit/pubkey/pubkey_test_util.h"
#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/pubkey/asym_key.h"
#include "toolkit/pubkey/bcrypt_pbkdf.h"
#include "toolkit/text/text_codec.h"

namespace fs = std::filesystem;
using namespace pubkey_test;
using ks::test::ReadFile;
using ks::test::runProgram;

namespace {

CharBuilder textOf(const std::string& s) {
  CharBuilder t;
  t.appendN(s.data(), std::uint32_t(s.size()));
  return t;
}

// The SubjectPublicKeyInfo DER of the key's public file, as Python's
// cryptography reads it (ssh-keygen's own export has no Ed25519 form).
std::string peerSpki(const fs::path& key, const fs::path& dir) {
  const fs::path der = dir / "peer.der";
  const std::string script =
      "import sys\n"
      "from cryptography.hazmat.primitives import serialization as s\n"
      "k = s.load_ssh_public_key(open(sys.argv[1], 'rb').read())\n"
      "open(sys.argv[2], 'wb').write(k.public_bytes(s.Encoding.DER, s.PublicFormat.SubjectPublicKeyInfo))\n";
  if (runProgram({"/usr/bin/python3", "-c", script, key.string() + ".pub", der.string()}, dir / "log.txt") != 0)
    return "";
  return ReadFile(der);
}

TEST(OpenSshKeyV1, SshKeygenFilesLoad) {
  if (!ks::test::haveProgram("ssh-keygen")) GTEST_SKIP() << "ssh-keygen not found";
  const fs::path dir = ks::test::MakeTempDir("openssh_keys");
  const struct {
    const char* type;
    const char* bits;
    const char* password;
    const char* cipher;
  } cases[] = {
      {"rsa", "2048", "", nullptr},        {"rsa", "3072", "pw rsa", "aes256-ctr"},
      {"ecdsa", "256", "", nullptr},       {"ecdsa", "256", "pw \xC3\xA9", "aes256-cbc"},
      {"ecdsa", "384", "pw384", "aes128-ctr"}, {"ecdsa", "521", "pw521", nullptr},
      {"dsa", "1024", "", nullptr},        {"dsa", "1024", "pw dsa", nullptr},
      {"ed25519", "256", "", nullptr},     {"ed25519", "256", "pw ed", "aes256-cbc"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " " + c.bits + " " + (c.cipher ? c.cipher : "default"));
    const fs::path key = dir / ("key" + std::to_string(n++));
    std::vector<std::string> args = {"ssh-keygen", "-q", "-t", c.type, "-b", c.bits, "-N", c.password, "-C", "a comment",
                                     "-f", key.string()};
    if (c.cipher) args.insert(args.end(), {"-Z", c.cipher});
    ASSERT_EQ(runProgram(args, dir / "keygen.txt"), 0) << ReadFile(dir / "keygen.txt");
    const std::string spki = peerSpki(key, dir);
    ASSERT_FALSE(spki.empty());

    // Through the PEM reader ("OPENSSH PRIVATE KEY") and directly.
    TextLog log;
    AsymKey viaPem;
    ASSERT_TRUE(viaPem.loadPem(1, textOf(ReadFile(key)), c.password, log)) << log.all;
    EXPECT_TRUE(viaPem.isPrivateKey());
    ByteBuffer der;
    ASSERT_TRUE(viaPem.toPubKeyDer(false, der, log));
    EXPECT_EQ(str(der), spki);
    EXPECT_TRUE(log.has("info: This is an openssh-key-v1 key..."));

    const std::string text = ReadFile(key);
    const std::size_t from = text.find('\n') + 1, to = text.find("-----END");
    ByteBuffer bytes;
    ASSERT_TRUE(TextCodec::decodeBase64(text.data() + from, std::uint32_t(to - from), bytes));
    AsymKey direct;
    ASSERT_TRUE(direct.loadOpenSshKeyV1(bytes, c.password, log)) << log.all;
    ASSERT_TRUE(direct.toPubKeyDer(false, der, log));
    EXPECT_EQ(str(der), spki);
    if (*c.password) {
      AsymKey wrong;
      TextLog wrongLog;
      EXPECT_FALSE(wrong.loadOpenSshKeyV1(bytes, "not it", wrongLog));
      EXPECT_TRUE(wrong.isEmpty());
      EXPECT_FALSE(wrongLog.has("not it"));
    }
    EXPECT_FALSE(log.has(c.password + std::string("\n")) && *c.password);
  }
}

// The peer is Debian's Python bcrypt module (python3-bcrypt, the same
// function OpenSSH uses, run by the system interpreter where it lives);
// lengths cover one and several output blocks and the interleaving.
TEST(BcryptPbkdf, MatchesPythonBcrypt) {
  const fs::path dir = ks::test::MakeTempDir("bcrypt_pbkdf");
  const fs::path out = dir / "out.txt";
  if (runProgram({"/usr/bin/python3", "-c", "import bcrypt"}, out) != 0) GTEST_SKIP() << "python3-bcrypt not installed";
  std::mt19937 rng(4242);
  std::string script = "import bcrypt\n";
  std::vector<std::string> expected;
  for (int i = 0; i < 12; ++i) {
    std::vector<std::uint8_t> password(1 + rng() % 40), salt(1 + rng() % 24);
    for (auto& b : password) b = std::uint8_t(rng());
    for (auto& b : salt) b = std::uint8_t(rng());
    const std::uint32_t keyLen = i == 0 ? 1 : i == 1 ? 32 : i == 2 ? 33 : i == 3 ? 48 : 1 + rng() % 100;
    const std::uint32_t rounds = 1 + rng() % 20;
    std::vector<std::uint8_t> key(keyLen);
    ASSERT_TRUE(bcryptPbkdf(password.data(), std::uint32_t(password.size()), salt.data(), std::uint32_t(salt.size()),
                            rounds, key.data(), keyLen));
    expected.push_back(hex(key.data(), key.size()));
    script += "print(bcrypt.kdf(bytes.fromhex('" + hex(password.data(), password.size()) + "'), bytes.fromhex('" +
              hex(salt.data(), salt.size()) + "'), " + std::to_string(keyLen) + ", " + std::to_string(rounds) +
              ", ignore_few_rounds=True).hex())\n";
  }
  ASSERT_EQ(runProgram({"/usr/bin/python3", "-c", script}, out), 0);
  const std::string printed = ReadFile(out);
  std::string all;
  for (const std::string& e : expected) all += e + "\n";
  EXPECT_EQ(printed, all);

  const std::uint8_t pw[] = {'p'}, salt[] = {1, 2};
  std::uint8_t key[32];
  const struct {
    std::uint32_t pwLen, saltLen, rounds, keyLen;
  } refused[] = {{0, 2, 16, 32}, {1, 0, 16, 32}, {1, 2, 0, 32}, {1, 2, BcryptPbkdf::kMaxRounds + 1, 32},
                 {1, 2, 16, 0},  {1, 2, 0x80000000u, 32}};
  for (const auto& r : refused) EXPECT_FALSE(bcryptPbkdf(pw, r.pwLen, salt, r.saltLen, r.rounds, key, r.keyLen));
}

}  // namespace
