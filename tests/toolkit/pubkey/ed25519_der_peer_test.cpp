// Ed25519 keys in PKCS#8 and SubjectPublicKeyInfo against OpenSSL (genpkey,
// pkey, pkeyutl -rawin) and Python's cryptography, both ways: their DER
// loads here and comes back byte for byte, ours loads there and gives the
// same raw keys, and signatures made with one side's key verify on the
// other. Our seeds and messages come from a fixed seed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>

#include "tests/support/run_program.h"
#include "tests/toolkit/pubkey/peer_util.h"
#include "tests/toolkit/pubkey/pubkey_test_util.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/pubkey/asym_key.h"
#include "toolkit/pubkey/ed25519_key.h"

namespace fs = std::filesystem;
using namespace pubkey_test;
using ks::test::haveProgram;
using ks::test::runProgram;
using ks::test::WriteFile;

namespace {

// Passes Ed25519 keys and signatures between AsymKey and two outside programs by way of files in a
// temporary directory. Our keys start from a random seed and go through ourKey, and forms gives
// the DER of a key, ours or theirs, as a string to compare or to write out. The OpenSSL test runs
// the command line tool several times per key and compares files. The Python test writes all our
// keys to one list, runs one script, and reads back lines tagged "theirs" or "ours".
std::vector<std::uint8_t> randomBytes(std::mt19937& rng, std::size_t n) {
  std::vector<std::uint8_t> v(n);
  for (auto& b : v) b = std::uint8_t(rng());
  return v;
}

// A container holding our key from the seed, through its PKCS#8 form.
bool ourKey(const std::vector<std::uint8_t>& seed, AsymKey& key) {
  // The seed must hold at least 32 bytes, since just its pointer is passed on. Going out through
  // toPkcs8Der and back in through loadAnyDer means the key under test has already been through
  // our own writer and reader.
  NullLog log;
  Ed25519Key made;
  ByteBuffer p8;
  return made.loadSeed(seed.data(), 32, log) && made.toPkcs8Der(p8, log) && key.loadAnyDer(p8, log);
}

// Gives the PKCS#8 bytes when priv is set and the SubjectPublicKeyInfo bytes otherwise. A failed
// export gives an empty string, which equals no real encoding, so the comparisons in the tests
// catch it without a check of their own.
std::string forms(const AsymKey& key, bool priv) {
  NullLog log;
  ByteBuffer der;
  const bool ok = priv ? key.toPrivKeyDer(false, der, log) : key.toPubKeyDer(false, der, log);
  return ok ? str(der) : std::string();
}

TEST(Ed25519DerOpenssl, KeysAndSignaturesBothWays) {
  if (!haveProgram("openssl")) GTEST_SKIP() << "openssl not found";
  const fs::path dir = ks::test::MakeTempDir("ed25519_openssl");
  const fs::path log = dir / "openssl.txt";
  std::mt19937 rng(8410);
  NullLog quiet;
  for (int i = 0; i < 4; ++i) {
    const std::string stem = (dir / ("k" + std::to_string(i))).string();
    // The length runs from 1 to 300 bytes, so the message is never empty.
    const std::vector<std::uint8_t> msg = randomBytes(rng, 1 + rng() % 300);
    WriteFile(stem + ".msg", std::string(msg.begin(), msg.end()));

    // Theirs here.
    ASSERT_TRUE(openssl({"genpkey", "-algorithm", "ed25519", "-outform", "DER", "-out", stem + ".p8"}, log));
    ASSERT_TRUE(openssl({"pkey", "-inform", "DER", "-in", stem + ".p8", "-pubout", "-outform", "DER", "-out",
                         stem + ".spki"},
                        log));
    const ByteBuffer p8 = fileBytes(stem + ".p8"), spki = fileBytes(stem + ".spki");
    AsymKey theirs, theirsPub;
    // ASSERT, because the key pointers are dereferenced further down and mean nothing after a
    // failed load.
    ASSERT_TRUE(theirs.loadAnyDer(p8, quiet)) << i;
    ASSERT_TRUE(theirsPub.loadAnyDer(spki, quiet)) << i;
    ASSERT_TRUE(theirs.isEd25519() && theirs.isPrivateKey() && !theirsPub.isPrivateKey());
    EXPECT_EQ(forms(theirs, true), str(p8)) << i;
    // OpenSSL's PKCS#8 carries the seed and no public key, so a matching SubjectPublicKeyInfo
    // shows that ours was derived correctly from the seed.
    EXPECT_EQ(forms(theirs, false), str(spki)) << i;
    EXPECT_EQ(forms(theirsPub, false), str(spki)) << i;
    ASSERT_TRUE(openssl({"pkeyutl", "-sign", "-rawin", "-keyform", "DER", "-inkey", stem + ".p8", "-in",
                         stem + ".msg", "-out", stem + ".their.sig"},
                        log));
    const ByteBuffer theirSig = fileBytes(stem + ".their.sig");
    EXPECT_TRUE(theirsPub.getEd25519Key()->verify(msg.data(), std::uint32_t(msg.size()), theirSig.getData(),
                                                  theirSig.getSize()))
        << i;
    ByteBuffer sig;
    ASSERT_TRUE(theirs.getEd25519Key()->sign(msg.data(), std::uint32_t(msg.size()), sig, quiet));
    EXPECT_TRUE(sig.equals(theirSig)) << i;  // Ed25519 signatures are deterministic

    // Ours there.
    AsymKey ours;
    ASSERT_TRUE(ourKey(randomBytes(rng, 32), ours));
    WriteFile(stem + ".ours.p8", forms(ours, true));
    WriteFile(stem + ".ours.spki", forms(ours, false));
    // OpenSSL parses our DER and writes it again. Equal bytes below mean that our encoding is the
    // one it would have produced itself, not just one that it tolerates.
    ASSERT_TRUE(openssl({"pkey", "-inform", "DER", "-in", stem + ".ours.p8", "-outform", "DER", "-out",
                         stem + ".ours.p8.again"},
                        log));
    // Here OpenSSL works out the public key from our private one, which checks our derivation
    // against its own.
    ASSERT_TRUE(openssl({"pkey", "-inform", "DER", "-in", stem + ".ours.p8", "-pubout", "-outform", "DER",
                         "-out", stem + ".ours.spki.theirs"},
                        log));
    ASSERT_TRUE(openssl({"pkey", "-pubin", "-inform", "DER", "-in", stem + ".ours.spki", "-outform", "DER",
                         "-out", stem + ".ours.spki.again"},
                        log));
    EXPECT_EQ(str(fileBytes(stem + ".ours.p8.again")), forms(ours, true)) << i;
    EXPECT_EQ(str(fileBytes(stem + ".ours.spki.theirs")), forms(ours, false)) << i;
    EXPECT_EQ(str(fileBytes(stem + ".ours.spki.again")), forms(ours, false)) << i;
    // The buffer still holds the signature made with their key; clearing it keeps those bytes out
    // of the file written next.
    sig.clear();
    ASSERT_TRUE(ours.getEd25519Key()->sign(msg.data(), std::uint32_t(msg.size()), sig, quiet));
    WriteFile(stem + ".our.sig", str(sig));
    EXPECT_TRUE(openssl({"pkeyutl", "-verify", "-rawin", "-pubin", "-keyform", "DER", "-inkey", stem + ".ours.spki",
                         "-in", stem + ".msg", "-sigfile", stem + ".our.sig"},
                        log))
        << i;
  }
}

// Makes keys from seeds of its own and prints seed, public key, PKCS#8 and
// SubjectPublicKeyInfo; then loads each line "seed pkcs8 spki" of ours and
// prints "ok" when both forms give that seed and the seed's public key.
const char* const kScript = R"(
import random, sys
from cryptography.hazmat.primitives.asymmetric import ed25519
from cryptography.hazmat.primitives import serialization as s
raw_pub = lambda k: k.public_bytes(s.Encoding.Raw, s.PublicFormat.Raw)
rng = random.Random(8032)
for i in range(16):
    k = ed25519.Ed25519PrivateKey.from_private_bytes(rng.randbytes(32))
    seed = k.private_bytes(s.Encoding.Raw, s.PrivateFormat.Raw, s.NoEncryption())
    p8 = k.private_bytes(s.Encoding.DER, s.PrivateFormat.PKCS8, s.NoEncryption())
    spki = k.public_key().public_bytes(s.Encoding.DER, s.PublicFormat.SubjectPublicKeyInfo)
    print('theirs', seed.hex(), raw_pub(k.public_key()).hex(), p8.hex(), spki.hex())
for line in open(sys.argv[1]):
    seed, p8, spki = (bytes.fromhex(x) for x in line.split())
    k = s.load_der_private_key(p8, None)
    pub = s.load_der_public_key(spki)
    same = (isinstance(k, ed25519.Ed25519PrivateKey) and
            k.private_bytes(s.Encoding.Raw, s.PrivateFormat.Raw, s.NoEncryption()) == seed and
            raw_pub(pub) == raw_pub(ed25519.Ed25519PrivateKey.from_private_bytes(seed).public_key()))
    print('ours', 'ok' if same else 'bad')
)";

TEST(Ed25519DerPython, KeysBothWays) {
  // The import is tried in a shell with its output thrown away. A missing python3 gives a nonzero
  // status too, so both cases end in a skip.
  if (std::system("python3 -c 'import cryptography' >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "Python cryptography not found";
  const fs::path dir = ks::test::MakeTempDir("ed25519_python");
  std::mt19937 rng(8032);
  std::ofstream ours(dir / "ours.txt");
  for (int i = 0; i < 16; ++i) {
    const auto seed = randomBytes(rng, 32);
    AsymKey key;
    ASSERT_TRUE(ourKey(seed, key));
    const std::string p8 = forms(key, true), spki = forms(key, false);
    // Three hex fields with blanks between them, in the order in which the script unpacks
    // line.split(): seed, PKCS#8, SubjectPublicKeyInfo.
    ours << hex(seed.data(), 32) << ' ' << hex(reinterpret_cast<const std::uint8_t*>(p8.data()), p8.size()) << ' '
         << hex(reinterpret_cast<const std::uint8_t*>(spki.data()), spki.size()) << '\n';
  }
  // Closing flushes the list to disk; without it the script could read a file that lacks the last
  // keys.
  ours.close();
  WriteFile(dir / "peer.py", kScript);
  // If Python cannot parse one of our keys, the script ends with an exception and a nonzero
  // status, and the test stops here. A "bad" line means that the key loaded but did not match.
  ASSERT_EQ(runProgram({"python3", (dir / "peer.py").string(), (dir / "ours.txt").string()}, dir / "out.txt"), 0);
  std::ifstream in(dir / "out.txt");
  std::string line;
  int theirs = 0, oursOk = 0;
  NullLog quiet;
  while (std::getline(in, line)) {
    std::istringstream f(line);
    std::string side, seed, pub, p8, spki;
    f >> side;
    // On these lines the second word is the script's verdict, read into seed for want of a
    // variable of its own.
    if (side == "ours") {
      f >> seed;
      EXPECT_EQ(seed, "ok") << "our key " << oursOk;
      ++oursOk;
      continue;
    }
    // Same order as the script's print: seed, raw public key, PKCS#8, SubjectPublicKeyInfo.
    f >> seed >> pub >> p8 >> spki;
    AsymKey priv, pubKey;
    ASSERT_TRUE(priv.loadAnyDer(buffer(unhex(p8)), quiet)) << theirs;
    ASSERT_TRUE(pubKey.loadAnyDer(buffer(unhex(spki)), quiet)) << theirs;
    ByteBuffer kept;
    ASSERT_TRUE(priv.getEd25519Key()->seed(kept));
    EXPECT_EQ(hexOf(kept), seed) << theirs;
    // The public key is checked on both objects: the one loaded from the private form and the one
    // read from the public form.
    EXPECT_EQ(hex(priv.getEd25519Key()->publicKey(), 32), pub) << theirs;
    EXPECT_EQ(hex(pubKey.getEd25519Key()->publicKey(), 32), pub) << theirs;
    const std::string mine = forms(priv, true), minePub = forms(priv, false);
    EXPECT_EQ(hex(reinterpret_cast<const std::uint8_t*>(mine.data()), mine.size()), p8) << theirs;
    EXPECT_EQ(hex(reinterpret_cast<const std::uint8_t*>(minePub.data()), minePub.size()), spki) << theirs;
    ++theirs;
  }
  // The checks in the loop run once per line, so output that is cut short would pass them; the two
  // counts make sure that all 16 keys of each side were seen.
  EXPECT_EQ(theirs, 16);
  EXPECT_EQ(oursOk, 16);
}

}  // namespace
