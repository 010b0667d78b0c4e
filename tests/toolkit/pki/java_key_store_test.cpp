// Java key stores: files made by keytool load (keys open to what openssl
// shows of the same store as PKCS#12) and write back byte for byte; files
// we write are listed and converted by keytool; damaged files fail with
// their message and nothing read past the input.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/run_program.h"
#include "tests/support/test_root.h"
#include "tests/toolkit/pki/pkcs_support.h"
#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/context_log.h"
#include "toolkit/crypto/sha1.h"
#include "toolkit/pki/cert_holder.h"
#include "toolkit/pki/java_key_store.h"
#include "toolkit/pubkey/asym_key.h"
#include "toolkit/pubkey/private_key_impl.h"

namespace {

using namespace pkcstest;

// Two different passwords, so a key opened with the store's password, or a file checked with the
// key's, would show as a failure. Both have at least the six characters keytool asks for in new
// passwords.
constexpr char kStorePw[] = "storepw";
constexpr char kKeyPw[] = "keypass1";

// The arguments are taken by value because the program name is put in front of them. Each call for
// a directory names the same output file, so keytoolOutput has to be read before the next call.
bool keytool(std::vector<std::string> args, const fs::path& dir) {
  args.insert(args.begin(), "keytool");
  return ks::test::runProgram(args, dir / "keytool.out") == 0;
}

std::string keytoolOutput(const fs::path& dir) { return ks::test::ReadFile(dir / "keytool.out"); }

// Releases the store at the end of its scope, which in the loops below is once per case.
struct StoreRef {
  JavaKeyStoreImpl* store = JavaKeyStoreImpl::create();
  ~StoreRef() { ImplBase::releaseChecked(store); }
  JavaKeyStoreImpl* operator->() const { return store; }
};

// Opens an entry's protected key and writes it again as plain PKCS#8 DER. Each step runs only if
// the one before it worked, and any failure gives an empty string, which the caller checks for
// before comparing. The key is released at the single exit.
std::string pkcs8OfProtected(const ByteBuffer& protectedKey, const char* password) {
  PrivateKeyImpl* key = PrivateKeyImpl::create();
  AsymKey copy;
  ByteBuffer der;
  VexmoorLog log;
  std::string out;
  if (key->loadPrivateKey(protectedKey, password, 3, log) && key->copyKeyTo(copy, log) &&
      copy.toPrivKeyDer(false, der, log))
    out = stringOf(der);
  ImplBase::releaseChecked(key);
  return out;
}

// The private keys of a store as openssl shows them after keytool has
// converted the store to PKCS#12: PKCS#8 DER in the store's order.
std::string opensslKeyOf(const fs::path& dir, const std::string& store, const std::string& type,
                         const std::string& alias) {
  // The key passes from the Java store to PKCS#12, to PEM and to DER, then through AsymKey. A step
  // that fails returns its message in place of the DER; that can never equal a key, so the
  // caller's comparison fails.
  const std::string p12 = (dir / "peer.p12").string();
  // All cases use this one path. A PKCS#12 file left by the case before would still hold that
  // case's key.
  fs::remove(p12);
  if (!keytool({"-importkeystore", "-srckeystore", store, "-srcstoretype", type, "-srcstorepass", kStorePw,
                "-srcalias", alias, "-srckeypass", kKeyPw, "-destkeystore", p12, "-deststoretype", "PKCS12",
                "-deststorepass", "p12pass1", "-destkeypass", "p12pass1", "-noprompt"},
               dir))
    return "keytool failed: " + keytoolOutput(dir);
  const std::string pem = (dir / "peer.pem").string();
  if (!openssl({"pkcs12", "-in", p12, "-nodes", "-nocerts", "-passin", "pass:p12pass1", "-out", pem}, dir / "o"))
    return "openssl pkcs12 failed";
  if (!openssl({"pkcs8", "-topk8", "-nocrypt", "-in", pem, "-outform", "DER", "-out", (dir / "peer.der").string()},
               dir / "o"))
    return "openssl pkcs8 failed";
  // Through the same key object as ours, which fills in what Java leaves
  // out (the EC public point).
  AsymKey key;
  ByteBuffer der;
  NullLog log;
  if (!key.loadAnyDer(bufferOf(ks::test::ReadFile(dir / "peer.der")), log) || !key.toPrivKeyDer(false, der, log))
    return "openssl's key does not load";
  return stringOf(der);
}

// Java writes its integers with the high byte first: 10001 becomes 00 00 27 11. The braces build
// the string from four chars, so zero bytes are kept.
std::string be32(std::uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

// The keyed digest appended to a file image.
std::string withDigest(const std::string& body, const char* password) {
  // SHA-1 runs over the password prefix first and the body after it; the other order would give
  // another digest. The 20 bytes go at the end of the body. The prefix comes from the store's own
  // function, so proof that it is the right one rests on the tests in which keytool reads or
  // writes the file.
  ByteBuffer b = bufferOf(body);
  Sha1 sha1;
  sha1.init();
  JavaKeyStoreImpl::hashKeyedDigestPrefix(password, sha1);
  sha1.update(b.getData(), b.getSize());
  std::uint8_t d[Sha1::kDigestSize];
  sha1.final(d);
  return body + std::string(reinterpret_cast<char*>(d), sizeof d);
}

class JavaKeyStorePeer : public ::testing::Test {
 protected:
  // A skip in SetUp keeps the test body from running, so the tests need no check of their own for
  // the two programs.
  void SetUp() override {
    if (!ks::test::haveProgram("keytool") || !haveOpenssl()) GTEST_SKIP() << "keytool or openssl is missing";
    dir = ks::test::MakeTempDir("java_key_store");
  }
  std::string path(const char* name) const { return (dir / name).string(); }

  // Makes a store with one key pair, or adds a pair to a store that exists. The alias is used in
  // the subject name as well. An algorithm other than "RSA" and "EC" adds no option and leaves the
  // choice to keytool.
  bool genKeyPair(const std::string& store, const std::string& type, const std::string& alias,
                  const std::string& alg) {
    std::vector<std::string> args = {"-genkeypair", "-storetype", type,   "-keystore", store, "-storepass",
                                     kStorePw,      "-keypass",   kKeyPw, "-alias",    alias, "-dname",
                                     "CN=" + alias + ",O=Keystone"};
    if (alg == "RSA") args.insert(args.end(), {"-keyalg", "RSA", "-keysize", "2048"});
    if (alg == "EC") args.insert(args.end(), {"-keyalg", "EC", "-groupname", "secp256r1"});
    return keytool(args, dir);
  }
  // keytool reads the secret from standard input, so a shell is needed for the pipe. The values
  // are passed as $1 to $4, after "sh" as $0, and are not pasted into the script; that keeps the
  // blank in "open sesame" from splitting it. The entry gets the store's password as its key
  // password.
  bool importPass(const std::string& store, const std::string& alias, const std::string& secret) {
    return ks::test::runProgram({"sh", "-c",
                                 "printf %s \"$1\" | keytool -importpass -storetype JCEKS -keystore \"$2\" "
                                 "-storepass \"$3\" -keypass \"$3\" -alias \"$4\"",
                                 "sh", secret, store, kStorePw, alias},
                                dir / "keytool.out") == 0;
  }

  fs::path dir;
};

// One store to be made by keytool and the number of entries of each kind it must load with.
struct PeerCase {
  const char* name;
  const char* type;  // the -storetype keytool writes
  int privateKeys, trustedCerts, secretKeys;
};

TEST_F(JavaKeyStorePeer, KeytoolStoresLoadAndWriteBackUnchanged) {
  const std::string certPem = path("ca.pem");
  // This self-signed certificate serves twice: alone as the trusted entry, and with its key as the
  // PKCS#12 file that keytool imports.
  ASSERT_TRUE(openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout",
                       path("ca.key"), "-subj", "/CN=Trusted Root/O=Keystone", "-days", "30", "-out", certPem},
                      dir / "o"));
  ASSERT_TRUE(openssl({"pkcs12", "-export", "-inkey", path("ca.key"), "-in", certPem, "-name", "from p12",
                       "-passout", std::string("pass:") + kStorePw, "-out", path("ca.p12")},
                      dir / "o"));
  const PeerCase cases[] = {
      {"JKS RSA", "JKS", 1, 0, 0},        {"JKS EC", "JKS", 1, 0, 0},
      {"JCEKS RSA", "JCEKS", 1, 0, 0},    {"JCEKS EC", "JCEKS", 1, 0, 0},
      {"JCEKS secret", "JCEKS", 0, 0, 2}, {"JKS trusted", "JKS", 0, 1, 0},
      {"JKS from PKCS12", "JKS", 1, 0, 0},
  };
  for (const PeerCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = c.name;
    const std::string store = path("peer.store");
    // The cases share one path, and keytool would add to a store that exists, which would spoil
    // the counts.
    fs::remove(store);
    // The case's name picks the branch by the capital letters "RSA" or "EC". "JCEKS" does not
    // contain "EC", so "JCEKS secret" goes on to its own branch; a new name must keep clear of
    // these letters unless it means a key pair.
    if (name.find("RSA") != std::string::npos || name.find("EC") != std::string::npos) {
      ASSERT_TRUE(genKeyPair(store, c.type, "mykey", name.find("RSA") != std::string::npos ? "RSA" : "EC"))
          << keytoolOutput(dir);
    } else if (name == "JCEKS secret") {
      ASSERT_TRUE(keytool({"-genseckey", "-storetype", "JCEKS", "-keystore", store, "-storepass", kStorePw,
                           "-keypass", kStorePw, "-alias", "aes", "-keyalg", "AES", "-keysize", "128"},
                          dir))
          << keytoolOutput(dir);
      // The second secret key of the store, which makes the count 2.
      ASSERT_TRUE(importPass(store, "pass", "open sesame")) << keytoolOutput(dir);
    } else if (name == "JKS trusted") {
      ASSERT_TRUE(keytool({"-importcert", "-trustcacerts", "-noprompt", "-storetype", "JKS", "-keystore", store,
                           "-storepass", kStorePw, "-alias", "root", "-file", certPem},
                          dir))
          << keytoolOutput(dir);
    } else {
      // -destkeypass puts the imported key under kKeyPw, the password the loop over the private
      // keys uses for all cases.
      ASSERT_TRUE(keytool({"-importkeystore", "-srckeystore", path("ca.p12"), "-srcstoretype", "PKCS12",
                           "-srcstorepass", kStorePw, "-destkeystore", store, "-deststoretype", "JKS",
                           "-deststorepass", kStorePw, "-destkeypass", kKeyPw, "-noprompt"},
                          dir))
          << keytoolOutput(dir);
    }
    const std::string file = ks::test::ReadFile(store);
    StoreRef ks;
    VexmoorLog log;
    ASSERT_TRUE(ks->loadJksBinary(kStorePw, bufferOf(file), log)) << logText(log);
    // ASSERT and not EXPECT, as the loops below take their bounds from the case and would reach
    // past a shorter list.
    ASSERT_EQ(ks->privateKeys.size(), c.privateKeys);
    ASSERT_EQ(ks->trustedCerts.size(), c.trustedCerts);
    ASSERT_EQ(ks->secretKeys.size(), c.secretKeys);

    for (std::int32_t i = 0; i < c.privateKeys; ++i) {
      JksPrivateKeyEntry* e = ks->privateKeyAt(i);
      EXPECT_FALSE(e->certChain.size() == 0);
      const std::string ours = pkcs8OfProtected(e->protectedKey, kKeyPw);
      ASSERT_FALSE(ours.empty());
      // The alias is taken from the loaded entry, since the case from PKCS#12 gets its alias from
      // keytool and not from this test.
      EXPECT_EQ(hexOf(ours), hexOf(opensslKeyOf(dir, store, c.type, e->alias.getString())));
    }
    if (name == "JKS trusted") {
      EXPECT_STREQ(ks->trustedCertAt(0)->alias.getString(), "root");
      EXPECT_STREQ(ks->trustedCertAt(0)->certType.getString(), "X.509");
    }
    if (name == "JCEKS secret") {
      // The password entry holds Java's key replacement object, which is
      // no key spec; it loads, only the AES key is unsealed here.
      bool sawPass = false;
      // The loop goes by alias and does not rely on the order in which keytool wrote the two
      // entries.
      for (std::int32_t i = 0; i < 2; ++i) {
        JksSecretKeyEntry* e = ks->secretKeyAt(i);
        if (std::string(e->alias.getString()) == "pass") {
          sawPass = true;
          continue;
        }
        EXPECT_STREQ(e->alias.getString(), "aes");
        ByteBuffer key;
        CharBuilder alg;
        ASSERT_TRUE(e->unsealKey(kStorePw, key, alg, log)) << logText(log);
        EXPECT_TRUE(key.isSecure());
        EXPECT_STREQ(alg.getString(), "AES");
        EXPECT_EQ(key.getSize(), 16u);
        // A failed unseal must also empty the output: the buffer still held the 16 bytes of the
        // call before.
        EXPECT_FALSE(e->unsealKey("storepx", key, alg, log));
        EXPECT_EQ(key.getSize(), 0u);
      }
      EXPECT_TRUE(sawPass);
    }
    // One kind of entry per store, so writing keeps the order too; a
    // JCEKS store without secret keys comes back as JKS.
    ByteBuffer again;
    ASSERT_TRUE(ks->jksToDb(kStorePw, again, log)) << logText(log);
    // Only the first 4 bytes and the last 20 may differ, hence the 24 taken off the length. The
    // digest covers the magic number, so it changes along with it and is worked out anew from our
    // own body.
    if (c.secretKeys == 0 && std::string(c.type) == "JCEKS") {
      const std::string ours = stringOf(again);
      ASSERT_EQ(ours.size(), file.size());
      EXPECT_EQ(hexOf(ours.substr(0, 4)), "feedfeed");
      EXPECT_EQ(hexOf(ours.substr(4, ours.size() - 24)), hexOf(file.substr(4, file.size() - 24)));
      EXPECT_EQ(ours, withDigest(ours.substr(0, ours.size() - 20), kStorePw));
    } else {
      EXPECT_EQ(hexOf(again), hexOf(file));
    }
  }
}

TEST_F(JavaKeyStorePeer, OurStoresListAndConvertInKeytool) {
  const std::string made = path("made.jks");
  ASSERT_TRUE(genKeyPair(made, "JKS", "signer", "EC")) << keytoolOutput(dir);
  StoreRef ks;
  VexmoorLog log;
  ASSERT_TRUE(ks->loadJksBinary(kStorePw, bufferOf(ks::test::ReadFile(made)), log)) << logText(log);

  // JKS as we write it under another store password.
  ByteBuffer jks;
  // Only the digest of the file moves to the password "ours". The signer's key stays protected
  // under kKeyPw, which does not disturb keytool, as listing opens no key.
  ASSERT_TRUE(ks->jksToDb("ours", jks, log));
  ks::test::WriteFile(dir / "ours.jks", stringOf(jks));
  ASSERT_TRUE(keytool({"-list", "-v", "-storetype", "JKS", "-keystore", path("ours.jks"), "-storepass", "ours"}, dir))
      << keytoolOutput(dir);
  EXPECT_NE(keytoolOutput(dir).find("Alias name: signer"), std::string::npos);
  // The counter-check: one wrong letter is noticed, so keytool does verify the digest we wrote.
  EXPECT_FALSE(keytool({"-list", "-storetype", "JKS", "-keystore", path("ours.jks"), "-storepass", "ourz"}, dir));
  EXPECT_NE(keytoolOutput(dir).find("Keystore was tampered with, or password was incorrect"), std::string::npos);

  // Secret keys sealed here, with an alias that is no plain ASCII.
  struct Secret {
    const char* alias;
    std::string key;
    const char* alg;
  } secrets[] = {{"aes key", std::string(16, '\x5a') + "", "AES"},
                 {"h\xc3\xa9mac", std::string("\x00\x01\xfe\xff secret bytes", 17), "HmacSHA256"}};
  for (const Secret& s : secrets) {
    auto* e = new JksSecretKeyEntry();
    e->alias.setString(s.alias);
    // Java counts creation dates in milliseconds, hence the thirteen digits.
    e->creationDate = 1700000000000;
    CharBuilder alg;
    alg.setString(s.alg);
    ASSERT_TRUE(e->sealKey("ours", bufferOf(s.key), alg, log));
    // From here on the entry belongs to the store.
    ASSERT_TRUE(ks->secretKeys.append(e));
  }
  ByteBuffer jceks;
  ASSERT_TRUE(ks->jksToDb("ours", jceks, log));
  // The same store was written as JKS above. The secret keys turn it into JCEKS, with the magic
  // number CE CE CE CE and version 2.
  ASSERT_EQ(hexOf(stringOf(jceks).substr(0, 8)), "cececece00000002");
  ks::test::WriteFile(dir / "ours.jceks", stringOf(jceks));
  ASSERT_TRUE(
      keytool({"-list", "-v", "-storetype", "JCEKS", "-keystore", path("ours.jceks"), "-storepass", "ours"}, dir))
      << keytoolOutput(dir);
  // Copied now, because the keytool calls below write to the same output file.
  const std::string listing = keytoolOutput(dir);
  // The signer's key pair and the two secret keys.
  EXPECT_NE(listing.find("Your keystore contains 3 entries"), std::string::npos) << listing;
  EXPECT_NE(listing.find("Alias name: aes key"), std::string::npos) << listing;
  EXPECT_NE(listing.find("Alias name: h\xc3\xa9mac"), std::string::npos) << listing;

  // keytool unseals every secret key to copy it; its copy opens here to the
  // same bytes.
  const std::string copy = path("copy.jceks");
  // Each run copies one alias into the same target, so the second adds to the store made by the
  // first. The signer is not copied, which is why the copy holds two entries.
  for (const Secret& s : secrets) {
    ASSERT_TRUE(keytool({"-importkeystore", "-srckeystore", path("ours.jceks"), "-srcstoretype", "JCEKS",
                         "-srcstorepass", "ours", "-srcalias", s.alias, "-srckeypass", "ours", "-destkeystore", copy,
                         "-deststoretype", "JCEKS", "-deststorepass", "copied", "-destkeypass", "copied",
                         "-noprompt"},
                        dir))
        << keytoolOutput(dir);
  }
  StoreRef back;
  ASSERT_TRUE(back->loadJksBinary("copied", bufferOf(ks::test::ReadFile(copy)), log)) << logText(log);
  ASSERT_EQ(back->secretKeys.size(), 2);
  for (std::int32_t i = 0; i < 2; ++i) {
    JksSecretKeyEntry* e = back->secretKeyAt(i);
    // The entry is matched by alias, as keytool may write the two in either order.
    const Secret& s = std::string(e->alias.getString()) == "aes key" ? secrets[0] : secrets[1];
    EXPECT_STREQ(e->alias.getString(), s.alias);
    ByteBuffer key;
    CharBuilder alg;
    ASSERT_TRUE(e->unsealKey("copied", key, alg, log)) << logText(log);
    EXPECT_EQ(hexOf(key), hexOf(s.key));
    EXPECT_STREQ(alg.getString(), s.alg);
  }
}

// ---- Without peers.

// A JCEKS image holding one secret key sealed here.
std::string sealedStore(JksSecretKeyEntry*& entry) {
  // The password "pw" serves both the file's digest and the sealed key. The entry belongs to the
  // store once appended and goes with it on return, so the caller's pointer is set to null and
  // does not dangle.
  StoreRef ks;
  NullLog log;
  entry = new JksSecretKeyEntry();
  entry->alias.setString("k");
  CharBuilder alg;
  alg.setString(" \tAES\r\n");
  EXPECT_TRUE(entry->sealKey("pw", bufferOf(std::string(16, 'k')), alg, log));
  // sealKey trims the algorithm name in the caller's builder, so the same object now reads "AES".
  EXPECT_STREQ(alg.getString(), "AES");
  ks->secretKeys.append(entry);
  ByteBuffer out;
  EXPECT_TRUE(ks->jksToDb("pw", out, log));
  entry = nullptr;
  return stringOf(out);
}

TEST(JavaKeyStore, SealedKeyHasTheFixedShape) {
  JksSecretKeyEntry e;
  NullLog log;
  CharBuilder alg;
  alg.setString("AES");
  ASSERT_TRUE(e.sealKey("pw", bufferOf(std::string(16, '\x11')), alg, log));
  EXPECT_EQ(e.encryptedContent.getSize(), 144u);  // 141 bytes padded to the block
  // The 15 bytes are a SEQUENCE (30 0d) of 13: an OCTET STRING of 8 bytes (04 08 and the salt, 10
  // in all) and an INTEGER of 3 (02 01 14), which is a count of 20. The salt changes with each
  // sealing, so only the 4 bytes before it and the 3 from offset 12 are compared.
  ASSERT_EQ(e.encodedParams.getSize(), 15u);
  EXPECT_EQ(hexOf(stringOf(e.encodedParams).substr(0, 4)), "300d0408");
  EXPECT_EQ(hexOf(stringOf(e.encodedParams).substr(12)), "020114");
  EXPECT_STREQ(e.paramsAlg.getString(), "PBEWithMD5AndTripleDES");
  EXPECT_STREQ(e.sealAlg.getString(), "PBEWithMD5AndTripleDES");
  ByteBuffer stream;
  ASSERT_TRUE(appendSealedKeyStream(e, stream));
  EXPECT_EQ(stream.getSize(), 447u);

  // The reader takes back the four values, and the XML form of the
  // parameters that unsealing reads.
  std::uint32_t pos = 0;
  // The reader moves pos past what it has used, so pos at the end of the stream shows that nothing
  // was left over. The entry returned belongs to the caller.
  JksSecretKeyEntry* read = readSecretKey(2, stream, &pos, log);
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(pos, stream.getSize());
  EXPECT_EQ(hexOf(read->encodedParams), hexOf(e.encodedParams));
  EXPECT_EQ(hexOf(read->encryptedContent), hexOf(e.encryptedContent));
  // unsealKey works from this XML form, so an entry read from a file must have the same as one
  // sealed here.
  EXPECT_STREQ(read->encodedParamsXml.getString(), e.encodedParamsXml.getString());
  ByteBuffer key;
  CharBuilder back;
  ASSERT_TRUE(read->unsealKey("pw", key, back, log));
  EXPECT_EQ(stringOf(key), std::string(16, '\x11'));
  EXPECT_STREQ(back.getString(), "AES");
  delete read;

  // The superclass's field count is checked; names are not.
  for (std::uint8_t fields : {3, 5}) {
    // Byte 109 holds the field count; 3 and 5 lie on either side of the four fields expected. pos
    // is set back to 0 before each read, as the call before has used it.
    std::string bad = stringOf(stream);
    bad[109] = static_cast<char>(fields);
    pos = 0;
    EXPECT_EQ(readSecretKey(2, bufferOf(bad), &pos, log), nullptr);
  }
  std::string renamed = stringOf(stream);
  // Changes one letter inside a name. The length stays, so all later offsets still fit and the
  // stream reads as before.
  renamed[80] = 'X';
  pos = 0;
  read = readSecretKey(2, bufferOf(renamed), &pos, log);
  EXPECT_NE(read, nullptr);
  delete read;
}

TEST(JavaKeyStore, UnsealLogsNoKeyMaterial) {
  JksSecretKeyEntry e;
  CharBuilder alg;
  alg.setString("AES");
  const std::string secret = "0123456789abcdef";
  VexmoorLog log;
  ASSERT_TRUE(e.sealKey("pw", bufferOf(secret), alg, log));
  // Switched on after the sealing, so that the unsealing is logged in full detail when the text is
  // searched.
  log.setVerbose(true);
  ByteBuffer key;
  ASSERT_TRUE(e.unsealKey("pw", key, alg, log));
  const std::string text = logText(log);
  // The quote at the end of the pattern limits the match to that exact name; a longer name that
  // starts the same is allowed.
  EXPECT_EQ(text.find("unsealedObject\""), std::string::npos) << text;
  EXPECT_EQ(text.find("encodedKeyBytes"), std::string::npos) << text;
  EXPECT_EQ(text.find(secret), std::string::npos) << text;
  // The key is looked for as hex too, since bytes often reach a log in that form. Its length may
  // be logged, and must be.
  EXPECT_EQ(text.find(hexOf(secret)), std::string::npos) << text;
  EXPECT_NE(text.find("unsealedKeyLen"), std::string::npos) << text;
}

TEST(JavaKeyStore, EmptyStoreAndDigestRules) {
  StoreRef ks;
  VexmoorLog log;
  ByteBuffer out;
  ASSERT_TRUE(ks->jksToDb("", out, log));
  // 12 bytes of header, which are the magic number, version 2 and a count of 0, and 20 of digest.
  // The digest is there even with an empty password.
  ASSERT_EQ(out.getSize(), 32u);
  EXPECT_EQ(hexOf(stringOf(out).substr(0, 12)), "feedfeed0000000200000000");
  EXPECT_EQ(stringOf(out), withDigest(stringOf(out).substr(0, 12), ""));
  ASSERT_TRUE(ks->loadJksBinary("", out, log)) << logText(log);

  const std::string body = be32(kJksMagic) + be32(2) + be32(0);
  // As long as a digest but not the right one, so that the cases can tell a check that is skipped
  // from one that is made.
  const std::string wrongDigest = body + std::string(20, '\0');
  // An empty password skips the check only if no digest is required; any other password has a
  // digest that is present checked. Bytes after the digest do not disturb the load. The last row
  // has a letter outside ASCII, where a password hashed as utf-8 would give another digest than
  // one hashed as UTF-16.
  const struct {
    const char* name;
    std::string file;
    const char* password;
    bool required;
    bool ok;
    const char* line;
  } cases[] = {
      {"no digest, required", body, "pw", true, false, "no digest found at the end of the keystore."},
      {"no digest, allowed", body, "pw", false, true, "Warning: No keyed digest verification performed."},
      {"empty password skips", wrongDigest, "", false, true, "the application explicitly allows it."},
      {"empty password checked when required", wrongDigest, "", true, false, "keyed digest verification failed."},
      {"checked with a password", wrongDigest, "pw", false, false, "keyed digest verification failed."},
      {"bytes after the digest", withDigest(body, "pw") + "trailing", "pw", true, true, "keyedDigestVerified"},
      {"UTF-16 password", withDigest(body, "p\xc3\xa4ss"), "p\xc3\xa4ss", true, true, "keyedDigestVerified"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StoreRef s;
    s->keyedDigestRequired = c.required;
    // A log of its own for each case, or a line from an earlier one could satisfy the search.
    VexmoorLog l;
    EXPECT_EQ(s->loadJksBinary(c.password, bufferOf(c.file), l), c.ok) << logText(l);
    EXPECT_NE(logText(l).find(c.line), std::string::npos) << logText(l);
  }
}

TEST(JavaKeyStore, DamagedFilesFailWithTheirMessage) {
  JksSecretKeyEntry* unused = nullptr;
  const std::string sealed = sealedStore(unused);
  const std::string header = be32(kJksMagic) + be32(2);
  // A trusted certificate of 3 DER bytes: nothing parses it on the way.
  const std::string trusted = be32(2) + std::string("\x00\x01r", 3) + std::string(8, '\0') +
                              std::string("\x00\x05X.509", 7) + be32(3) + "abc";
  // The sealed key's parameters with the count 2^31 (INTEGER 00 80 00 00 00).
  std::string hugeCount = sealed;
  {
    // The length 15, then the start of the SEQUENCE and of the salt: 8 bytes in all, and no part
    // of them random, so they can be searched for.
    const std::string params = std::string("\x00\x00\x00\x0f\x30\x0d\x04\x08", 8);
    const std::size_t at = hugeCount.find(params);
    EXPECT_NE(at, std::string::npos);
    // The new INTEGER takes 7 bytes where the old one took 3, so both lengths around it grow by 4:
    // 15 to 19 (0x13) and 13 to 17 (0x11). The 8 salt bytes are carried over.
    const std::string newParams = std::string("\x00\x00\x00\x13\x30\x11\x04\x08", 8) + hugeCount.substr(at + 8, 8) +
                                  std::string("\x02\x05\x00\x80\x00\x00\x00", 7);
    // Skips the 8 bytes searched for, the 8 of salt and the 3 of the old INTEGER; the rest of the
    // file follows unchanged.
    hugeCount = hugeCount.substr(0, at) + newParams + hugeCount.substr(at + 8 + 8 + 3);
    // The old digest no longer fits the body. With it the load would fail, and the count would
    // never be reached.
    hugeCount = withDigest(hugeCount.substr(0, hugeCount.size() - 20), "pw");
  }
  // trustedKept is the number of certificates that stay after the failure. The wrong password
  // keeps 1, as the digest is checked after the entries are read; 10,001 entries keep 0, as the
  // count is refused first. The cut rows carry no digest, since reading stops before one is
  // needed. Cutting the alias after 6 bytes leaves the tag and the length 1, but not the letter.
  const struct {
    const char* name;
    std::string file;
    const char* line;
    int trustedKept;
  } cases[] = {
      {"wrong store password", withDigest(header + be32(1) + trusted, "px"), "keyed digest verification failed.", 1},
      {"10,001 entries", withDigest(header + be32(10001) + trusted, "pw"), "Invalid number of entries.", 0},
      {"unknown tag", withDigest(header + be32(2) + trusted + be32(4) + trusted.substr(4), "pw"), "Invalid tag.", 1},
      {"cut in the alias", header + be32(1) + trusted.substr(0, 6), "Failed to copy utf-8 string.", 0},
      {"cut in the DER", header + be32(1) + trusted.substr(0, trusted.size() - 1), "Failed to get cert bytes.", 0},
      {"too short for a version", be32(kJksMagic), "Failed to parse JKS version.", 0},
      {"PFX", std::string("\x30\x82\x0a\x2d", 4) + be32(3) + be32(0), "It should be loaded using the Vexmoor PFX class.",
       0},
      {"version 3", be32(kJceksMagic) + be32(3) + be32(0), "Invalid JKS version.", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StoreRef s;
    VexmoorLog log;
    EXPECT_FALSE(s->loadJksBinary("pw", bufferOf(c.file), log));
    EXPECT_NE(logText(log).find(c.line), std::string::npos) << logText(log);
    EXPECT_EQ(s->trustedCerts.size(), c.trustedKept);
  }
  {
    StoreRef s;
    VexmoorLog log;
    // The counterpart of the row with 10,001 entries: 10,000 is the highest count that is taken.
    // The entries all have the same alias, which is no error either.
    EXPECT_TRUE(s->loadJksBinary("pw", bufferOf(withDigest(header + be32(10000) + [&] {
                                   std::string all;
                                   for (int i = 0; i < 10000; ++i) all += trusted;
                                   return all;
                                 }(), "pw")),
                                 log))
        << logText(log);
    EXPECT_EQ(s->trustedCerts.size(), 10000);
  }

  // The file loads, but its key refuses the count before deriving anything.
  StoreRef s;
  VexmoorLog log;
  // Loading stores the parameters without judging the count; that is left to unsealKey.
  ASSERT_TRUE(s->loadJksBinary("pw", bufferOf(hugeCount), log)) << logText(log);
  ByteBuffer key;
  CharBuilder alg;
  EXPECT_FALSE(s->secretKeyAt(0)->unsealKey("pw", key, alg, log));
  EXPECT_NE(logText(log).find("invalid iterationCount"), std::string::npos) << logText(log);

  // Every cut of a whole JCEKS file fails, reading only what it was given
  // (each cut is a buffer of its own size, so a read past it shows under
  // the address sanitizer).
  for (std::size_t n = 0; n < sealed.size(); ++n) {
    StoreRef cut;
    NullLog quiet;
    ByteBuffer part;
    part.append(sealed.data(), static_cast<std::uint32_t>(n));
    part.shrinkToFit();
    EXPECT_FALSE(cut->loadJksBinary("pw", part, quiet)) << n;
  }
}

// A version-1 file carries no certificate types; with a secret key added it
// is written as version-2 JCEKS, and Java reads the types we fill in.
TEST_F(JavaKeyStorePeer, VersionOneStoreWithSecretKeyStaysReadable) {
  ASSERT_TRUE(openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout",
                       path("v1.key"), "-subj", "/CN=v1", "-days", "30", "-outform", "DER", "-out", path("v1.der")},
                      dir / "o"));
  const std::string der = ks::test::ReadFile(dir / "v1.der");
  // Version 1, one entry, tag 2, the alias with its length and 8 bytes of date. The length of the
  // DER follows at once, where version 2 would first have the type "X.509".
  const std::string body = be32(kJksMagic) + be32(1) + be32(1) + be32(2) + std::string("\x00\x02v1", 4) +
                           std::string(8, '\0') + be32(static_cast<std::uint32_t>(der.size())) + der;
  StoreRef ks;
  VexmoorLog log;
  ASSERT_TRUE(ks->loadJksBinary("pw", bufferOf(withDigest(body, "pw")), log)) << logText(log);
  EXPECT_EQ(ks->jksVersion, 1);
  ASSERT_EQ(ks->trustedCerts.size(), 1);
  // The missing type stays empty in the entry and is not filled in on loading, so the file can be
  // written back unchanged.
  EXPECT_STREQ(ks->trustedCertAt(0)->certType.getString(), "");
  // Without secret keys it stays version 1, byte for byte.
  ByteBuffer out;
  ASSERT_TRUE(ks->jksToDb("pw", out, log));
  EXPECT_EQ(hexOf(out), hexOf(withDigest(body, "pw")));

  auto* e = new JksSecretKeyEntry();
  e->alias.setString("s");
  CharBuilder alg;
  alg.setString("AES");
  ASSERT_TRUE(e->sealKey("pw", bufferOf(std::string(16, 's')), alg, log));
  // The secret key alone forces the change of format: JCEKS with version 2, in which the
  // certificate must name its type.
  ASSERT_TRUE(ks->secretKeys.append(e));
  ASSERT_TRUE(ks->jksToDb("pw", out, log));
  ks::test::WriteFile(dir / "v2.jceks", stringOf(out));
  ASSERT_TRUE(keytool({"-list", "-v", "-storetype", "JCEKS", "-keystore", path("v2.jceks"), "-storepass", "pw"}, dir))
      << keytoolOutput(dir);
  // The certificate was read from the version-1 file. Its alias in the listing shows that keytool
  // accepted the type written for it, as Java needs one to parse the DER.
  EXPECT_NE(keytoolOutput(dir).find("Alias name: v1"), std::string::npos) << keytoolOutput(dir);
}

}  // namespace
