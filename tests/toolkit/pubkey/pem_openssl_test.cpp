// PEM keys both ways with OpenSSL: ours pass `openssl pkey -check` (plain,
// and encrypted in every DEK-Info cipher we write), and OpenSSL's
// traditional, SEC1, PKCS#8 and public-key outputs, plain and encrypted,
// load here to the same key. The keys come from OpenSSL (made once per
// process); whatever keys it makes, a correct implementation passes.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "tests/support/run_program.h"
#include "tests/support/test_root.h"
#include "tests/toolkit/pubkey/pem_text_log.h"
#include "tests/toolkit/pubkey/peer_util.h"
#include "tests/toolkit/pubkey/pubkey_test_util.h"
#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/pubkey/asym_key.h"

namespace fs = std::filesystem;
using namespace pubkey_test;
using ks::test::ReadFile;
using ks::test::WriteFile;

namespace {

constexpr const char* kPassword = "Pa55 w\xC3\xB6rd";  // utf-8; in the ANSI page as one byte
constexpr const char* kPeerPassword = "Pa55 w\xF6rd";

struct PeerKey {
  const char* name;
  std::vector<std::string> genpkey;
};

const PeerKey kPeerKeys[] = {
    {"rsa", {"-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048"}},
    {"p256", {"-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256"}},
    {"p521", {"-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-521"}},
    {"dsa", {"-paramfile"}},
    {"ed25519", {"-algorithm", "ED25519"}},
};

// The folder of the peer's keys, made on first use: NAME.pem (PKCS#8).
const fs::path& keyDir() {
  static const fs::path dir = [] {
    const fs::path d = ks::test::MakeTempDir("pem_openssl_keys");
    const fs::path log = d / "log.txt";
    openssl({"genpkey", "-genparam", "-algorithm", "DSA", "-pkeyopt", "dsa_paramgen_bits:2048", "-out",
             (d / "dsa.params").string()},
            log);
    for (const PeerKey& k : kPeerKeys) {
      std::vector<std::string> args = {"genpkey", "-quiet"};
      args.insert(args.end(), k.genpkey.begin(), k.genpkey.end());
      if (std::string(k.name) == "dsa") args.push_back((d / "dsa.params").string());
      args.insert(args.end(), {"-out", (d / (std::string(k.name) + ".pem")).string()});
      openssl(args, log);
    }
    return d;
  }();
  return dir;
}

std::string peerSpki(const fs::path& pem, const std::vector<std::string>& extra = {}) {
  const fs::path out = pem.string() + ".spki";
  std::vector<std::string> args = {"pkey", "-in", pem.string(), "-pubout", "-outform", "DER", "-out", out.string()};
  args.insert(args.end(), extra.begin(), extra.end());
  if (!openssl(args, pem.string() + ".log")) return "";
  return ReadFile(out);
}

std::string ourSpki(const AsymKey& key) {
  NullLog log;
  ByteBuffer der;
  return key.toPubKeyDer(false, der, log) ? str(der) : "";
}

bool loadPemFile(AsymKey& key, const fs::path& p, const char* password, LogSink& log) {
  CharBuilder text;
  const std::string s = ReadFile(p);
  text.appendN(s.data(), std::uint32_t(s.size()));
  return key.loadPem(1, text, password, log);
}

class PemOpenssl : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!ks::test::haveProgram("openssl")) GTEST_SKIP() << "openssl not found";
    for (const PeerKey& k : kPeerKeys) ASSERT_TRUE(fs::exists(keyDir() / (std::string(k.name) + ".pem"))) << k.name;
    dir = ks::test::MakeTempDir("pem_openssl");
  }
  fs::path dir;
};

TEST_F(PemOpenssl, OursPassOpensslCheck) {
  for (const PeerKey& k : kPeerKeys) {
    SCOPED_TRACE(k.name);
    const fs::path peer = keyDir() / (std::string(k.name) + ".pem");
    AsymKey key;
    TextLog log;
    ASSERT_TRUE(loadPemFile(key, peer, nullptr, log)) << log.all;
    const std::string spki = peerSpki(peer);
    ASSERT_FALSE(spki.empty());
    ASSERT_EQ(ourSpki(key), spki);

    std::map<std::string, std::vector<std::string>> written;  // file -> extra pkey arguments
    for (bool pkcs1 : {true, false}) {
      CharBuilder priv, pub;
      ASSERT_TRUE(key.toPrivateKeyPem(pkcs1, priv, log));
      ASSERT_TRUE(key.toPublicKeyPem(pkcs1, pub, log));
      const std::string stem = std::string(k.name) + (pkcs1 ? ".trad" : ".p8");
      WriteFile(dir / (stem + ".pem"), priv.getString());
      WriteFile(dir / (stem + ".pub.pem"), pub.getString());
      written[stem + ".pem"] = {};
      const bool rsaPublic = pkcs1 && key.isRsa();
      EXPECT_EQ(std::string(pub.getString()).rfind(rsaPublic ? "-----BEGIN RSA PUBLIC KEY-----\r\n" : "-----BEGIN PUBLIC KEY-----\r\n", 0), 0u);
      // `pkey` reads "PUBLIC KEY"; the PKCS#1 public form goes through `rsa`.
      const fs::path pubOut = dir / (stem + ".pub.der");
      if (rsaPublic) {
        ASSERT_TRUE(openssl({"rsa", "-RSAPublicKey_in", "-in", (dir / (stem + ".pub.pem")).string(), "-pubout",
                             "-outform", "DER", "-out", pubOut.string()},
                            dir / "log.txt"));
      } else {
        ASSERT_TRUE(openssl({"pkey", "-pubin", "-in", (dir / (stem + ".pub.pem")).string(), "-outform", "DER",
                             "-out", pubOut.string()},
                            dir / "log.txt"));
      }
      EXPECT_EQ(ReadFile(pubOut), spki);
    }
    for (const char* cipher : {"aes128", "aes192", "aes256", "3des"}) {
      int id, bits, block;
      ASSERT_TRUE(cipherFromName(cipher, id, bits, block));
      CharBuilder out;
      const bool traditional = key.isRsa() || key.isDsa();
      if (!traditional) {
        EXPECT_FALSE(key.toPrivateKeyEncryptedPem(true, kPassword, id, bits, block, out, log));
        EXPECT_TRUE(log.hasError("Encrypted PKCS#8 keys need the PKI library, which is not linked."));
        continue;
      }
      ASSERT_TRUE(key.toPrivateKeyEncryptedPem(true, kPassword, id, bits, block, out, log)) << cipher;
      const std::string text = out.getString();
      const std::string dek = std::string("DEK-Info: ") +
                              (id == 7 ? "DES-EDE3-CBC," : bits == 128 ? "AES-128-CBC," : bits == 192 ? "AES-192-CBC," : "AES-256-CBC,");
      const std::size_t at = text.find(dek);
      ASSERT_NE(at, std::string::npos) << text;
      // The IV: 8 bytes for triple DES, 16 for AES, in hex.
      EXPECT_EQ(text.find("\r\n", at) - at - dek.size(), id == 7 ? 16u : 32u);
      EXPECT_NE(text.find("Proc-Type: 4,ENCRYPTED\r\n" + dek), std::string::npos);
      const std::string stem = std::string(k.name) + "." + cipher + ".pem";
      WriteFile(dir / stem, text);
      written[stem] = {"-passin", std::string("pass:") + kPeerPassword};
      AsymKey back;
      ASSERT_TRUE(loadPemFile(back, dir / stem, kPassword, log)) << log.all;
      EXPECT_EQ(ourSpki(back), spki);
    }
    for (const auto& [file, extra] : written) {
      SCOPED_TRACE(file);
      std::vector<std::string> args = {"pkey", "-in", (dir / file).string(), "-noout"};
      // DSA keys have no check in the peer's key tool; their public
      // half must still come out equal.
      if (std::string(k.name) != "dsa") args.push_back("-check");
      args.insert(args.end(), extra.begin(), extra.end());
      EXPECT_TRUE(openssl(args, dir / "check.txt")) << ReadFile(dir / "check.txt");
      EXPECT_EQ(peerSpki(dir / file, extra), spki);
    }
    EXPECT_FALSE(log.has(kPassword));
  }
}

TEST_F(PemOpenssl, TheirsLoadHere) {
  const std::string pass = std::string("pass:") + kPeerPassword;
  for (const PeerKey& k : kPeerKeys) {
    SCOPED_TRACE(k.name);
    const std::string name = k.name;
    const fs::path peer = keyDir() / (name + ".pem");
    const std::string spki = peerSpki(peer);
    ASSERT_FALSE(spki.empty());
    const bool ec = name[0] == 'p' || name == "ed25519";
    const std::string tool = ec ? "ec" : name == "dsa" ? "dsa" : "rsa";
    struct Form {
      std::string file;
      std::vector<std::string> args;
      bool encrypted;
    };
    // The peer's rsa tool writes PKCS#8 unless asked for the traditional form.
    std::vector<std::string> toolArgs = {tool};
    if (tool == "rsa") toolArgs.push_back("-traditional");
    auto with = [&](std::vector<std::string> more) {
      std::vector<std::string> a = toolArgs;
      a.insert(a.end(), more.begin(), more.end());
      return a;
    };
    std::vector<Form> forms = {
        {"pkey", {"pkey"}, false},
        {"trad", {"pkey", "-traditional"}, false},
        {"trad.aes256", {"pkey", "-traditional", "-aes256", "-passout", pass}, true},
        {"tool.des3", with({"-des3", "-passout", pass}), true},
        {"tool.aes128", with({"-aes128", "-passout", pass}), true},
        {"tool.aes192", with({"-aes192", "-passout", pass}), true},
        // Single DES is in the peer's legacy provider only.
        {"tool.des", with({"-des", "-passout", pass, "-provider", "legacy", "-provider", "default"}), true},
        {"tool", with({}), false},
        {"pub", {"pkey", "-pubout"}, false},
    };
    if (tool == "rsa") forms.push_back({"rsapub", {"rsa", "-RSAPublicKey_out"}, false});
    // Ed25519 keys have PKCS#8 alone and no key tool of their own.
    if (name == "ed25519") forms = {forms[0], forms[forms.size() - 1]};
    for (const Form& f : forms) {
      SCOPED_TRACE(f.file);
      const fs::path out = dir / (name + "." + f.file + ".pem");
      std::vector<std::string> args = f.args;
      args.insert(args.end(), {"-in", peer.string(), "-out", out.string()});
      ASSERT_TRUE(openssl(args, dir / "log.txt")) << ReadFile(dir / "log.txt");
      if (f.encrypted) {
        ASSERT_NE(ReadFile(out).find("Proc-Type: 4,ENCRYPTED"), std::string::npos) << ReadFile(out);
      }
      AsymKey key;
      TextLog log;
      ASSERT_TRUE(loadPemFile(key, out, f.encrypted ? kPassword : nullptr, log)) << log.all;
      EXPECT_EQ(ourSpki(key), spki);
      const bool isPublic = f.file.find("pub") != std::string::npos;
      EXPECT_EQ(key.isPrivateKey(), !isPublic);
      if (!f.encrypted) continue;
      // A wrong password fails the block and shows no password.
      AsymKey wrong;
      TextLog wrongLog;
      EXPECT_FALSE(loadPemFile(wrong, out, "Pa55 wOrd", wrongLog));
      EXPECT_TRUE(wrongLog.hasError("Failed to load private key...")) << wrongLog.all;
      EXPECT_TRUE(wrong.isEmpty());
      EXPECT_FALSE(wrongLog.has("Pa55")) << wrongLog.all;
    }
    // The peer's encrypted PKCS#8 (also what its `rsa -des3` writes) needs
    // the PKI layer.
    const fs::path p8 = dir / (name + ".p8enc.pem");
    ASSERT_TRUE(openssl({"pkey", "-des3", "-passout", pass, "-in", peer.string(), "-out", p8.string()}, dir / "log.txt"));
    AsymKey key;
    TextLog log;
    EXPECT_FALSE(loadPemFile(key, p8, kPassword, log));
    EXPECT_TRUE(log.hasError("Encrypted PKCS#8 keys need the PKI library, which is not linked.")) << log.all;
  }
}

// DES-EDE3-CFB, which the peer's key tools do not write: the body is made
// with `openssl enc` under the key `openssl enc -P` derives from the IV.
TEST_F(PemOpenssl, TripleDesCfbBody) {
  const fs::path peer = keyDir() / "rsa.pem";
  const fs::path der = dir / "rsa.der", enc = dir / "rsa.enc", keyOut = dir / "key.txt";
  ASSERT_TRUE(openssl({"rsa", "-in", peer.string(), "-outform", "DER", "-out", der.string()}, dir / "log.txt"));
  const std::string iv = "0011223344556677";
  ASSERT_TRUE(openssl({"enc", "-des-ede3-cfb", "-P", "-md", "md5", "-S", iv, "-pass", "pass:pw"}, keyOut));
  const std::string printed = ReadFile(keyOut);
  const std::size_t at = printed.find("key=");
  ASSERT_NE(at, std::string::npos);
  const std::string keyHex = printed.substr(at + 4, 48);
  ASSERT_TRUE(openssl({"enc", "-des-ede3-cfb", "-K", keyHex, "-iv", iv, "-in", der.string(), "-out", enc.string()},
                      dir / "log.txt"));
  const std::string cipher = ReadFile(enc);
  ASSERT_EQ(cipher.size(), ReadFile(der).size());
  CharBuilder b64;
  b64.appendBase64(cipher.data(), std::uint32_t(cipher.size()));
  const std::string text = "-----BEGIN RSA PRIVATE KEY-----\nProc-Type: 4,ENCRYPTED\nDEK-Info: DES-EDE3-CFB," + iv +
                           "\n\n" + b64.getString() + "\n-----END RSA PRIVATE KEY-----\n";
  AsymKey key;
  TextLog log;
  ASSERT_TRUE(key.loadPem(0, CharBuilder(text.c_str()), "pw", log)) << log.all;
  EXPECT_EQ(ourSpki(key), peerSpki(peer));
}

}  // namespace
