// The key store's public operations: secret keys added and read back in an
// encoding, aliases found and changed, private keys opened and re-keyed,
// and each refusal with its message.
#include <gtest/gtest.h>

#include <string>

#include "platform/kernel32/paths.h"
#include "tests/support/run_program.h"
#include "tests/support/test_root.h"
#include "tests/toolkit/pki/pkcs_support.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/pki/cert_holder.h"
#include "toolkit/pki/certificate.h"
#include "toolkit/pubkey/asym_key.h"
#include "toolkit/pki/java_key_store.h"
#include "toolkit/pubkey/private_key_impl.h"

namespace {

using namespace pkcstest;

// Releases its store when the test leaves, by an ASSERT too. The unnamed namespace keeps it apart
// from the struct of the same name in java_key_store_jwk_test.cpp.
struct Store {
  JavaKeyStoreImpl* s = JavaKeyStoreImpl::create();
  ~Store() { ImplBase::releaseChecked(s); }
  JavaKeyStoreImpl* operator->() const { return s; }
  std::string log() const { return logText(s->getLog()); }
};

// Takes over the reference that FindPrivateKey and GetPrivateKey hand out, so a test can ask for a
// key in one expression without leaking it. A null key, the answer to a failed search, goes
// through releaseChecked as well. After the release only the pointer's value is compared.
bool hasKey(PrivateKeyImpl* key) {
  ImplBase::releaseChecked(key);
  return key != nullptr;
}

// Two passwords are at work: "store" guards the file, "pw" seals the key inside it. Loading the
// file needs the first alone and reading the key the second.
TEST(JavaKeyStoreOps, SecretKeysRoundTripThroughTheFile) {
  Store ks;
  ASSERT_TRUE(ks->AddSecretKey("009e604a6e419cd6a010ed980eea3d8a", "hex", " AES ", "Session \"Key\"", "pw"))
      << ks.log();
  // Three bytes are refused as a secret key, whatever the algorithm name says.
  EXPECT_FALSE(ks->AddSecretKey("010203", "hex", "AES", "short", "pw"));
  EXPECT_NE(ks.log().find("Invalid secret key."), std::string::npos);
  // The refused key must not turn up in the log, not even as the hex text it was given in.
  EXPECT_EQ(ks.log().find("010203"), std::string::npos) << ks.log();
  // The refused call has left no entry behind.
  EXPECT_EQ(ks->numSecretKeys(), 1);

  ByteBuffer file;
  ASSERT_TRUE(ks->ToBinary("store", file));
  Store back;
  ASSERT_TRUE(back->LoadBinary("store", file)) << back.log();
  MultiString alias, key;
  ASSERT_TRUE(back->GetSecretKeyAlias(0, alias));
  EXPECT_STREQ(alias.getUtf8(), "session \"key\"");  // the file holds the form Java looks up
  // Plain base64 pads: 16 bytes give 22 characters and "==". The JWK form of the same key has no
  // padding.
  ASSERT_TRUE(back->GetSecretKey("pw", 0, "base64", key)) << back.log();
  EXPECT_STREQ(key.getUtf8(), "AAECAwQFBgcICQoLDA0ODw==");
  EXPECT_FALSE(back->GetSecretKey("px", 0, "hex", key));
  EXPECT_NE(back.log().find("Failed to unseal key."), std::string::npos);
  // The store holds one key, so index 1 is the first one past the end.
  EXPECT_FALSE(back->GetSecretKey("pw", 1, "hex", key));
  EXPECT_NE(back.log().find("No secret key at the given index."), std::string::npos);
  EXPECT_FALSE(back->LoadBinary("wrong", file));
  // Empty text is refused as encoded data, although "hex" is a known encoding and "store" the
  // right password.
  EXPECT_FALSE(back->LoadEncoded("store", "", "hex"));
  EXPECT_NE(back.log().find("Invalid encoded data."), std::string::npos);

  MultiString encoded;
  ASSERT_TRUE(ks->ToEncodedString("store", "base64", encoded));
  // The failed loads above do not spoil the object: the next good load leaves exactly the one key
  // of the file.
  ASSERT_TRUE(back->LoadEncoded("store", encoded.getUtf8(), "base64")) << back.log();
  EXPECT_EQ(back->numSecretKeys(), 1);
  EXPECT_FALSE(ks->ToEncodedString("store", "no such encoding", encoded));
}

// Aliases go into the file lower-cased letter by letter; bytes that are no
// utf-8 (Java's modified forms) keep all but their ASCII letters.
TEST(JavaKeyStoreOps, AliasesAreLowerCasedForTheFile) {
  // Letters change in place: C3 84 becomes C3 A4, D0 96 becomes D0 B6. In the third row C0 80 is
  // not valid utf-8, so the whole text falls back to ASCII letters: "B" turns into "b" but C3 84
  // stays as it is. That literal is split after \x80 because "B" is a hex digit and would be read
  // as part of the escape.
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"Leaf One", "leaf one"},
      {"\xC3\x84rger \xD0\x96", "\xC3\xA4rger \xD0\xB6"},  // A-umlaut, Cyrillic ZHE
      {"A\xC0\x80" "B\xC3\x84", "a\xC0\x80" "b\xC3\x84"},   // modified-utf-8 NUL
      {"", ""},
  };
  for (const auto& c : cases) {
    CharBuilder alias;
    alias.setString(c.in);
    keyStoreLowerCase(alias);
    // An empty builder may give null. Hex is compared so that a failure shows the bytes, which may
    // not print as text.
    EXPECT_EQ(hexOf(std::string(alias.getString() ? alias.getString() : "")), hexOf(std::string(c.out))) << c.in;
  }
  Store ks;
  ASSERT_TRUE(ks->AddSecretKey("009e604a6e419cd6a010ed980eea3d8a", "hex", "AES", "Mixed \xC3\x84", "pw"));
  ByteBuffer file;
  // ToBinary comes before the alias is read, so the check below shows that writing lower-cases the
  // text on its way out and not the entry.
  ASSERT_TRUE(ks->ToBinary("store", file));
  MultiString alias;
  ASSERT_TRUE(ks->GetSecretKeyAlias(0, alias));
  EXPECT_STREQ(alias.getUtf8(), "Mixed \xC3\x84");  // the entry keeps its case
  Store back;
  ASSERT_TRUE(back->LoadBinary("store", file));
  ASSERT_TRUE(back->GetSecretKeyAlias(0, alias));
  EXPECT_STREQ(alias.getUtf8(), "mixed \xC3\xA4");
}

// Secret keys are sealed under the ANSI bytes of the password text.
TEST(JavaKeyStoreOps, SecretKeysAreSealedUnderTheAnsiPassword) {
  const char* password = "p\xC3\xA4sswort";  // a-umlaut in utf-8
  // MultiString takes the password as utf-8 and converts it to the ANSI code page.
  MultiString text;
  text.setUtf8(password);
  const std::string ansi = text.getAnsi();
  // With a utf-8 code page both byte strings are equal, and the calls below could not tell them
  // apart.
  if (ansi == password) GTEST_SKIP() << "the ANSI code page is utf-8";
  Store ks;
  ASSERT_TRUE(ks->AddSecretKey("009e604a6e419cd6a010ed980eea3d8a", "hex", "AES", "k", password)) << ks.log();
  VexmoorLog log;
  ByteBuffer key;
  CharBuilder alg;
  // unsealKey on the entry takes the password bytes as they are, so it needs the converted ones;
  // the utf-8 bytes fail two lines on. GetSecretKey takes utf-8 and does the conversion itself.
  EXPECT_TRUE(ks->secretKeyAt(0)->unsealKey(ansi.c_str(), key, alg, log)) << logText(log);
  EXPECT_EQ(hexOf(key), "009e604a6e419cd6a010ed980eea3d8a");
  EXPECT_FALSE(ks->secretKeyAt(0)->unsealKey(password, key, alg, log));
  MultiString out;
  EXPECT_TRUE(ks->GetSecretKey(password, 0, "hex", out)) << ks.log();
}

// One store goes through all steps in order, and each relies on the state left by the one before:
// the password stays "keypass1" up to the ChangePassword that succeeds, and the entry is there
// until the last RemoveEntry.
TEST(JavaKeyStoreOps, PrivateKeysOpenFindAndRekey) {
  if (!ks::test::haveProgram("keytool")) GTEST_SKIP() << "keytool is missing";
  const fs::path dir = ks::test::MakeTempDir("java_key_store_ops");
  // The store's file operations take Windows paths on the stand-in drive.
  const auto drive = win::FindDrive('C');
  ASSERT_TRUE(drive.has_value());
  fs::create_directories(drive->hostPath / "jksops");
  // Two names for one file: keytool is given the host path, the key store the Windows path.
  const std::string path = (drive->hostPath / "jksops" / "k.jks").string();
  const char* winPath = "C:\\jksops\\k.jks";
  // The drive's folder is not a fresh temporary one. A store left there by an earlier run would
  // already hold the alias, and keytool would refuse to make the key pair.
  fs::remove(path);
  // Store and key get different passwords, so a call that used the wrong one of the two would
  // fail.
  ASSERT_EQ(ks::test::runProgram({"keytool", "-genkeypair", "-storetype", "JKS", "-keystore", path, "-storepass",
                                  "storepw", "-keypass", "keypass1", "-alias", "Caf\xc3\xa9 Key", "-keyalg", "EC",
                                  "-groupname", "secp256r1", "-dname", "CN=ops"},
                                 dir / "out"),
            0);
  Store ks;
  ASSERT_TRUE(ks->LoadFile("storepw", winPath)) << ks.log();
  // The failed load of a missing file keeps what was loaded before: the count is still 1 on the
  // next line.
  EXPECT_FALSE(ks->LoadFile("storepw", "C:\\jksops\\missing.jks"));
  EXPECT_EQ(ks->numPrivateKeys(), 1);

  // keytool lower-cases aliases; ASCII letters match without case, others
  // only exactly.
  const struct {
    const char* alias;
    bool caseSensitive;
    bool found;
  } finds[] = {
      {"caf\xc3\xa9 key", true, true}, {"CAF\xc3\xa9 KEY", false, true}, {"CAF\xc3\xa9 KEY", true, false},
      {"caf\xc3\x89 key", false, false}, {"caf\xc3\xa9", false, false},
  };
  for (const auto& f : finds) {
    SCOPED_TRACE(f.alias);
    // Finding the alias is not enough for a key: FindPrivateKey also opens it under the password,
    // which is right in each row.
    EXPECT_EQ(hasKey(ks->FindPrivateKey("keypass1", f.alias, f.caseSensitive)), f.found);
  }
  EXPECT_FALSE(hasKey(ks->GetPrivateKey("keypass2", 0)));
  EXPECT_FALSE(hasKey(ks->GetPrivateKey("keypass1", 1)));

  // In the first row the old password is right, so the refusal comes from the new one, which is
  // nothing but blanks. In the second the old one does not open the key.
  const struct {
    const char* oldPw;
    const char* newPw;
    const char* line;
  } changes[] = {
      {"keypass1", "   ", "Password cannot be the empty string."},
      {"keypass2", "newpass1", "Failed to load private key."},
  };
  for (const auto& c : changes) {
    EXPECT_FALSE(ks->ChangePassword(0, c.oldPw, c.newPw));
    EXPECT_NE(ks.log().find(c.line), std::string::npos) << ks.log();
  }
  EXPECT_FALSE(ks->ChangePassword(3, "keypass1", "newpass1"));
  EXPECT_NE(ks.log().find("indexOutOfRange"), std::string::npos);
  // Blanks around the old password are dropped: " keypass1 " opens what was protected under
  // "keypass1".
  ASSERT_TRUE(ks->ChangePassword(0, " keypass1 ", "newpass1")) << ks.log();
  // Both checks are needed: the old password must stop working and the new one must open the key.
  EXPECT_FALSE(hasKey(ks->GetPrivateKey("keypass1", 0)));
  EXPECT_TRUE(hasKey(ks->GetPrivateKey("newpass1", 0)));

  // keytool opens the re-keyed key under the new password.
  ASSERT_TRUE(ks->ToFile("storepw", winPath));
  // To change a key's password keytool must first open the key with -keypass, so exit code 0
  // proves the new protection.
  EXPECT_EQ(ks::test::runProgram({"keytool", "-keypasswd", "-storetype", "JKS", "-keystore", path, "-storepass",
                                  "storepw", "-alias", "caf\xc3\xa9 key", "-keypass", "newpass1", "-new", "again12"},
                                 dir / "out"),
            0)
      << ks::test::ReadFile(dir / "out");

  MultiString alias;
  // Entry type 2 stands for private keys, as GetPrivateKeyAlias below reads back the alias set
  // through it. Blanks and tabs alone count as an empty alias.
  EXPECT_FALSE(ks->SetAlias(2, 0, " \t"));
  EXPECT_NE(ks.log().find("Alias cannot be the empty string."), std::string::npos);
  // Blanks and line ends around the alias go; the capital letter stays, since lower-casing is left
  // to the writing of the file.
  ASSERT_TRUE(ks->SetAlias(2, 0, "  Renamed\r\n"));
  ASSERT_TRUE(ks->GetPrivateKeyAlias(0, alias));
  EXPECT_STREQ(alias.getUtf8(), "Renamed");
  // Type 3 is refused before the index matters. Below, type 2 with index 1 is past the single
  // entry and removes nothing.
  EXPECT_FALSE(ks->RemoveEntry(3, 0));
  EXPECT_NE(ks.log().find("invalidEntryType"), std::string::npos);
  EXPECT_FALSE(ks->RemoveEntry(2, 1));
  ASSERT_TRUE(ks->RemoveEntry(2, 0));
  EXPECT_EQ(ks->numPrivateKeys(), 0);
}

// A certificate added as a trusted entry is what keytool exports again.
TEST(JavaKeyStoreOps, TrustedCertificateReachesKeytool) {
  if (!ks::test::haveProgram("keytool") || !haveOpenssl()) GTEST_SKIP() << "keytool or openssl is missing";
  const fs::path dir = ks::test::MakeTempDir("java_key_store_trusted");
  ASSERT_TRUE(openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout",
                       (dir / "k").string(), "-subj", "/CN=Trusted/O=Keystone", "-days", "10", "-outform", "DER",
                       "-out", (dir / "c.der").string()},
                      dir / "o"));
  const std::string der = ks::test::ReadFile(dir / "c.der");
  VexmoorLog log;
  Certificate* cert = certCreateFromDer(reinterpret_cast<const std::uint8_t*>(der.data()),
                                        static_cast<std::uint32_t>(der.size()), nullptr, nullptr, log);
  ASSERT_NE(cert, nullptr) << logText(log);
  // This reference holds the certificate over the call that adds it. After the decRef the store
  // has to manage without the test's reference, and ToBinary shows that it does.
  cert->incRef();  // made with count 0
  Store ks;
  ASSERT_TRUE(ks->addTrustedCertEntry(cert, "root ca", log));
  cert->decRef();
  ByteBuffer file;
  ASSERT_TRUE(ks->ToBinary("storepw", file)) << ks.log();
  ks::test::WriteFile(dir / "t.jks", stringOf(file));
  // Without -rfc keytool exports plain DER, so the result can be compared with the input byte for
  // byte.
  ASSERT_EQ(ks::test::runProgram({"keytool", "-exportcert", "-storetype", "JKS", "-keystore", (dir / "t.jks").string(),
                                  "-storepass", "storepw", "-alias", "root ca", "-file", (dir / "back.der").string()},
                                 dir / "out"),
            0)
      << ks::test::ReadFile(dir / "out");
  EXPECT_EQ(hexOf(ks::test::ReadFile(dir / "back.der")), hexOf(der));
  // The export alone does not show the kind of entry, as keytool also exports the certificate of a
  // key entry.
  ASSERT_EQ(ks::test::runProgram({"keytool", "-list", "-v", "-storetype", "JKS", "-keystore", (dir / "t.jks").string(),
                                  "-storepass", "storepw"},
                                 dir / "out"),
            0);
  EXPECT_NE(ks::test::ReadFile(dir / "out").find("Entry type: trustedCertEntry"), std::string::npos);
}

// Gives the key as plain PKCS#8 DER and takes over the caller's reference, which is released
// whether or not the conversion works. A null key or a failed step gives an empty string, which
// cannot equal a real key.
std::string pkcs8Of(PrivateKeyImpl* key) {
  AsymKey copy;
  ByteBuffer der;
  NullLog log;
  const bool ok = key && key->copyKeyTo(copy, log) && copy.toPrivKeyDer(false, der, log);
  ImplBase::releaseChecked(key);
  return ok ? stringOf(der) : std::string();
}

// A key with its chain: refused without a root while roots are required,
// stored under its lower-cased subject name, and read by keytool.
TEST(JavaKeyStoreOps, KeyWithChainNeedsARootAndReachesKeytool) {
  if (!ks::test::haveProgram("keytool") || !haveOpenssl()) GTEST_SKIP() << "keytool or openssl is missing";
  const fs::path dir = ks::test::MakeTempDir("java_key_store_chain");
  auto p = [&](const char* name) { return (dir / name).string(); };
  // Makes the root first, then the leaf's key and request, then the leaf signed by the root. The
  // root is turned into DER at the end because CertHolder::newFromDer reads that form.
  ASSERT_TRUE(openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout",
                       p("ca.key"), "-subj", "/CN=Chain Root", "-days", "10", "-out", p("ca.pem")},
                      dir / "o"));
  // The order O before CN and the quotes in the name matter: the alias made from this subject is
  // compared below.
  ASSERT_TRUE(openssl({"req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout",
                       p("leaf.key"), "-subj", "/O=Keystone/CN=Leaf 'One'", "-out", p("leaf.csr")},
                      dir / "o"));
  ASSERT_TRUE(openssl({"x509", "-req", "-in", p("leaf.csr"), "-CA", p("ca.pem"), "-CAkey", p("ca.key"),
                       "-CAcreateserial", "-days", "10", "-outform", "DER", "-out", p("leaf.der")},
                      dir / "o"));
  ASSERT_TRUE(openssl({"x509", "-in", p("ca.pem"), "-outform", "DER", "-out", p("ca.der")}, dir / "o"));
  VexmoorLog log;
  PrivateKeyImpl* key = PrivateKeyImpl::create();
  ASSERT_TRUE(key->loadPrivateKey(bufferOf(ks::test::ReadFile(dir / "leaf.key")), "", 3, log)) << logText(log);
  AsymKey plain;
  ByteBuffer expected;
  // The expected bytes go through the same AsymKey calls as pkcs8Of, so that a difference in
  // encoding by openssl does not count.
  ASSERT_TRUE(key->copyKeyTo(plain, log) && plain.toPrivKeyDer(false, expected, log));

  ObjectArray chain;
  chain.ownsElements = 1;
  // The leaf comes first and the root last.
  for (const char* name : {"leaf.der", "ca.der"}) {
    const std::string der = ks::test::ReadFile(dir / name);
    chain.append(CertHolder::newFromDer(reinterpret_cast<const std::uint8_t*>(der.data()),
                                        static_cast<std::uint32_t>(der.size()), nullptr, log));
  }
  // Both lists own their elements, so copyList has to give this one holders of its own. removeAt
  // hands the root's holder back without deleting it, hence the delete. The full chain stays whole
  // for the call that succeeds.
  ObjectArray leafOnly;
  leafOnly.ownsElements = 1;
  CertHolder::copyList(chain, leafOnly);
  delete leafOnly.removeAt(1);

  Store ks;
  ObjectArray empty;
  EXPECT_FALSE(ks->addPrivateKey2(*key, empty, "x", "keypass1", log));
  EXPECT_NE(logText(log).find("The certificate chain is empty."), std::string::npos);
  EXPECT_FALSE(ks->addPrivateKey2(*key, leafOnly, "x", "keypass1", log));
  EXPECT_NE(logText(log).find("The certificate chain was not completed to a root."), std::string::npos);
  // Neither refusal has left a half-made entry.
  EXPECT_EQ(ks->numPrivateKeys(), 0);
  // With no alias given, one is made from the leaf's subject: "/O=Keystone/CN=Leaf 'One'" becomes
  // "o=keystone, cn=leaf one".
  ASSERT_TRUE(ks->addPrivateKey2(*key, chain, "", "keypass1", log)) << logText(log);
  MultiString alias;
  ASSERT_TRUE(ks->GetPrivateKeyAlias(0, alias));
  EXPECT_STREQ(alias.getUtf8(), "o=keystone, cn=leaf one");  // stored order, quotes gone
  Store loose;
  // The same one-certificate chain that was refused above is taken once the flag is off.
  loose->chainToRootRequired = false;
  EXPECT_TRUE(loose->addPrivateKey2(*key, leafOnly, "x", "keypass1", log));
  ImplBase::releaseChecked(key);
  // The caller's key is already released, so this reads what the store itself has kept.
  EXPECT_EQ(hexOf(pkcs8Of(ks->GetPrivateKey("keypass1", 0))), hexOf(expected));

  ASSERT_TRUE(ks->SetAlias(2, 0, "leaf"));
  ByteBuffer file;
  ASSERT_TRUE(ks->ToBinary("storepw", file));
  ks::test::WriteFile(dir / "c.jks", stringOf(file));
  ASSERT_EQ(ks::test::runProgram({"keytool", "-list", "-v", "-storetype", "JKS", "-keystore", p("c.jks"), "-storepass",
                                  "storepw"},
                                 dir / "out"),
            0);
  const std::string listing = ks::test::ReadFile(dir / "out");
  EXPECT_NE(listing.find("Entry type: PrivateKeyEntry"), std::string::npos) << listing;
  EXPECT_NE(listing.find("Certificate chain length: 2"), std::string::npos) << listing;
  // Listing does not open the key. The import has to, under "keypass1", in order to protect it
  // again for the PKCS#12 file.
  EXPECT_EQ(ks::test::runProgram({"keytool", "-importkeystore", "-srckeystore", p("c.jks"), "-srcstoretype", "JKS",
                                  "-srcstorepass", "storepw", "-srcalias", "leaf", "-srckeypass", "keypass1",
                                  "-destkeystore", p("c.p12"), "-deststoretype", "PKCS12", "-deststorepass",
                                  "p12pass1", "-noprompt"},
                                 dir / "out"),
            0)
      << ks::test::ReadFile(dir / "out");
}

}  // namespace
