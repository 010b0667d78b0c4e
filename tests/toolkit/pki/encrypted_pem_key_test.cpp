// The key container's encrypted PKCS#8 forms, which this layer lends it:
// our "ENCRYPTED PRIVATE KEY" blocks pass `openssl pkey -check -passin`,
// and OpenSSL's encrypted PKCS#8 (PEM and DER, what its `pkey -aes256` and
// `rsa -des3` write) load to the same key. Keys come from OpenSSL.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/run_program.h"
#include "tests/support/test_root.h"
#include "tests/toolkit/pubkey/pem_text_log.h"
#include "tests/toolkit/pubkey/peer_util.h"
#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/pubkey/asym_key.h"

namespace fs = std::filesystem;
using namespace pubkey_test;
using ks::test::ReadFile;
using ks::test::WriteFile;

namespace {

constexpr const char* kPassword = "Pa55 w\xC3\xB6rd";
constexpr const char* kPeerPassword = "Pa55 w\xF6rd";  // its bytes in the ANSI page

std::string spkiOf(const fs::path& file, const std::vector<std::string>& extra, const fs::path& dir) {
  std::vector<std::string> args = {"pkey", "-in", file.string(), "-pubout", "-outform", "DER", "-out",
                                   (dir / "spki.der").string()};
  args.insert(args.end(), extra.begin(), extra.end());
  return openssl(args, dir / "log.txt") ? ReadFile(dir / "spki.der") : "";
}

std::string ourSpki(const AsymKey& key) {
  NullLog log;
  ByteBuffer der;
  return key.toPubKeyDer(false, der, log) ? str(der) : "";
}

CharBuilder textOf(const std::string& s) {
  CharBuilder t;
  t.appendN(s.data(), std::uint32_t(s.size()));
  return t;
}

TEST(EncryptedPemKey, BothWaysWithOpenssl) {
  if (!ks::test::haveProgram("openssl")) GTEST_SKIP() << "openssl not found";
  const fs::path dir = ks::test::MakeTempDir("encrypted_pem_key");
  const std::string passin = std::string("pass:") + kPeerPassword;
  const struct {
    const char* name;
    std::vector<std::string> genpkey;
  } keys[] = {
      {"rsa", {"-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048"}},
      {"p384", {"-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-384"}},
      {"ed25519", {"-algorithm", "ED25519"}},
  };
  for (const auto& k : keys) {
    SCOPED_TRACE(k.name);
    const fs::path plain = dir / (std::string(k.name) + ".pem");
    std::vector<std::string> gen = {"genpkey", "-quiet", "-out", plain.string()};
    gen.insert(gen.end(), k.genpkey.begin(), k.genpkey.end());
    ASSERT_TRUE(openssl(gen, dir / "log.txt"));
    const std::string spki = spkiOf(plain, {}, dir);
    ASSERT_FALSE(spki.empty());
    AsymKey key;
    TextLog log;
    ASSERT_TRUE(key.loadPem(1, textOf(ReadFile(plain)), log)) << log.all;

    // Ours there: PKCS#8 in each cipher, and the traditional request of
    // a key that has no traditional encrypted form.
    for (const char* cipher : {"aes128", "aes256", "3des"}) {
      for (bool pkcs1 : {false, true}) {
        if (pkcs1 && key.isRsa()) continue;
        int id, bits, block;
        ASSERT_TRUE(cipherFromName(cipher, id, bits, block));
        CharBuilder out;
        ASSERT_TRUE(key.toPrivateKeyEncryptedPem(pkcs1, kPassword, id, bits, block, out, log)) << log.all;
        EXPECT_EQ(std::string(out.getString()).rfind("-----BEGIN ENCRYPTED PRIVATE KEY-----\r\n", 0), 0u);
        const fs::path ours = dir / (std::string(k.name) + "." + cipher + ".pem");
        WriteFile(ours, out.getString());
        EXPECT_TRUE(openssl({"pkey", "-check", "-noout", "-passin", passin, "-in", ours.string()}, dir / "check.txt"))
            << cipher << " " << ReadFile(dir / "check.txt");
        EXPECT_EQ(spkiOf(ours, {"-passin", passin}, dir), spki);
        AsymKey back;
        ASSERT_TRUE(back.loadPem(1, out, kPassword, log)) << log.all;
        EXPECT_EQ(ourSpki(back), spki);
      }
    }
    EXPECT_FALSE(log.has(kPassword));

    // Theirs here, PEM and DER; a wrong password fails.
    const fs::path p8 = dir / (std::string(k.name) + ".p8.pem"), p8der = dir / (std::string(k.name) + ".p8.der");
    ASSERT_TRUE(openssl({"pkey", "-aes256", "-passout", passin, "-in", plain.string(), "-out", p8.string()},
                        dir / "log.txt"));
    ASSERT_TRUE(openssl({"pkcs8", "-topk8", "-v2", "aes-128-cbc", "-passout", passin, "-in", plain.string(), "-outform",
                         "DER", "-out", p8der.string()},
                        dir / "log.txt"));
    AsymKey theirs;
    ASSERT_TRUE(theirs.loadPem(1, textOf(ReadFile(p8)), kPassword, log)) << log.all;
    EXPECT_EQ(ourSpki(theirs), spki);
    ASSERT_TRUE(theirs.loadAnyDerPw(fileBytes(p8der), kPassword, log)) << log.all;
    EXPECT_EQ(ourSpki(theirs), spki);
    EXPECT_TRUE(theirs.isPrivateKey());
    TextLog wrongLog;
    EXPECT_FALSE(theirs.loadPem(1, textOf(ReadFile(p8)), "Pa55 wOrd", wrongLog));
    EXPECT_TRUE(wrongLog.hasError("Failed to load private key...")) << wrongLog.all;
    EXPECT_TRUE(theirs.isEmpty());
    EXPECT_FALSE(wrongLog.has("Pa55"));
    if (std::string(k.name) == "rsa") {
      const fs::path des3 = dir / "rsa.des3.pem";
      ASSERT_TRUE(openssl({"rsa", "-des3", "-passout", passin, "-in", plain.string(), "-out", des3.string()},
                          dir / "log.txt"));
      ASSERT_TRUE(theirs.loadPem(1, textOf(ReadFile(des3)), kPassword, log)) << log.all;
      EXPECT_EQ(ourSpki(theirs), spki);
    }
  }
}

}  // namespace
