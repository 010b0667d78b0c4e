// SSH key blobs and fingerprints against OpenSSH's ssh-keygen and Python's
// cryptography, for keys openssl makes of every kind: ssh-keygen reads our
// blob back byte for byte (-e -m RFC4716) and gives the MD5 fingerprint we
// give (-l -E md5); Python writes the same blob from the key's
// SubjectPublicKeyInfo, and that blob loads here as the same key.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "tests/support/run_program.h"
#include "tests/toolkit/pubkey/peer_util.h"
#include "tests/toolkit/pubkey/pubkey_test_util.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/pubkey/asym_key.h"
#include "toolkit/pubkey/dsa_key.h"
#include "toolkit/pubkey/ecc_key.h"
#include "toolkit/pubkey/rsa_key.h"
#include "toolkit/pubkey/ssh_key_blob.h"

namespace fs = std::filesystem;
using namespace pubkey_test;
using ks::test::haveProgram;
using ks::test::ReadFile;
using ks::test::runProgram;
using ks::test::WriteFile;

namespace {

// One row of the key table. The name becomes the stem of the files made for the key and labels
// failures. The SSH type is written into the .pub line and is also expected at the start of the
// fingerprint and of Python's output line.
struct KeyKind {
  const char* name;
  // Empty for DSA, which needs two openssl runs: one for the domain parameters and one for the key
  // made from them.
  std::vector<std::string> genpkey;  // after "genpkey -quiet"
  const char* sshType;
};

// The order of the rows matters: blobs[i], the i-th file given to Python and the i-th line it
// prints all belong to row i. The two RSA sizes cover both mpint shapes. A 2048-bit modulus has
// its top bit set and needs a leading zero byte (257 bytes), while 1031 bits fill 128 bytes plus 7
// bits, so the 129 bytes stand as they are.
const KeyKind kKinds[] = {
    {"rsa2048", {"-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048"}, "ssh-rsa"},
    {"rsa1031", {"-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:1031", "-pkeyopt", "rsa_keygen_pubexp:3"},
     "ssh-rsa"},
    {"dsa1024", {}, "ssh-dss"},
    {"p256", {"-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256"}, "ecdsa-sha2-nistp256"},
    {"p384", {"-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-384"}, "ecdsa-sha2-nistp384"},
    {"p521", {"-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-521"}, "ecdsa-sha2-nistp521"},
    {"ed25519", {"-algorithm", "ed25519"}, "ssh-ed25519"},
};

// The base64 lines of an RFC 4716 file, without its header lines.
std::string rfc4716Body(const std::string& file) {
  std::istringstream in(file);
  std::string line, body;
  bool continued = false;
  while (std::getline(in, line)) {
    // A carriage return left by getline would hide the backslash of a continued header and end up
    // in the base64 text.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // A colon marks a header, as base64 has none. A header line ending in a backslash goes on in
    // the next line, which may have no colon, so that state is carried over.
    const bool header = continued || line.find(':') != std::string::npos;
    continued = header && !line.empty() && line.back() == '\\';
    // The rfind at position 0 is a starts-with test for the BEGIN and END marker lines.
    if (header || line.rfind("---- ", 0) == 0) continue;
    body += line;
  }
  return body;
}

std::string base64(const ByteBuffer& b) {
  CharBuilder s;
  s.appendBase64(b.getData(), b.getSize());
  return s.getString();
}

// Decodes base64 text, so that blobs are compared as bytes and line lengths don't matter.
ByteBuffer unbase64(const std::string& s) {
  ByteBuffer b;
  b.appendEncoded(s.c_str(), "base64");
  return b;
}

// Prints the OpenSSH public-key line of each SubjectPublicKeyInfo file.
const char* const kScript = R"(
import sys
from cryptography.hazmat.primitives import serialization as s
for path in sys.argv[1:]:
    key = s.load_der_public_key(open(path, 'rb').read())
    print(key.public_bytes(s.Encoding.OpenSSH, s.PublicFormat.OpenSSH).decode())
)";

// Loads the blob with the host-key loader of the kind; the key's
// SubjectPublicKeyInfo into spki.
bool loadHostKey(const std::string& sshType, const ByteBuffer& blob, ByteBuffer& spki) {
  NullLog log;
  if (sshType == "ssh-rsa") {
    RsaKey key;
    // The && order matters: spki is written only from a key that has loaded.
    return loadRsaHostKeyBlob(blob, key, log) && key.toSpkiDer(spki, log);
  }
  if (sshType == "ssh-dss") {
    DsaKey key;
    return loadDsaHostKeyBlob(blob, key, log) && key.toSpkiDer(spki, log);
  }
  // Every type not named above ends up here, so the caller has to leave out ssh-ed25519 first.
  EccKey key;
  return loadEcdsaHostKeyBlob(blob, key, log) && key.toSpkiDer(spki, log);
}

TEST(SshKeyBlobPeers, SshKeygenAndPythonAgree) {
  if (!haveProgram("openssl") || !haveProgram("ssh-keygen")) GTEST_SKIP() << "openssl or ssh-keygen not found";
  // Exit status 0 means the import worked. The answer is used only after the first loop, so the
  // ssh-keygen half runs on machines without the Python package too.
  const bool python = std::system("python3 -c 'import cryptography' >/dev/null 2>&1") == 0;
  const fs::path dir = ks::test::MakeTempDir("ssh_key_blob_peers");
  const fs::path log = dir / "log.txt";
  NullLog quiet;
  std::vector<std::string> spkiFiles;
  // Holds our blobs until the second loop compares Python's with them.
  ByteBuffer blobs[std::size(kKinds)];
  for (std::size_t i = 0; i < std::size(kKinds); ++i) {
    const KeyKind& k = kKinds[i];
    const std::string stem = (dir / k.name).string();
    // DSA: first the parameters with a 1024-bit p and a 160-bit q, the sizes of ssh-dss keys, then
    // a key from them.
    if (k.genpkey.empty()) {
      ASSERT_TRUE(openssl({"genpkey", "-quiet", "-genparam", "-algorithm", "DSA", "-pkeyopt", "dsa_paramgen_bits:1024",
                           "-pkeyopt", "dsa_paramgen_q_bits:160", "-out", stem + ".params"},
                          log));
      ASSERT_TRUE(openssl({"genpkey", "-quiet", "-paramfile", stem + ".params", "-out", stem + ".pem"}, log));
    } else {
      std::vector<std::string> args = {"genpkey", "-quiet"};
      args.insert(args.end(), k.genpkey.begin(), k.genpkey.end());
      args.insert(args.end(), {"-out", stem + ".pem"});
      ASSERT_TRUE(openssl(args, log)) << k.name;
    }
    // The private key as PKCS#8 and the public key as SubjectPublicKeyInfo both come from the same
    // PEM file, so the two must give equal blobs and fingerprints below.
    ASSERT_TRUE(openssl({"pkcs8", "-topk8", "-nocrypt", "-in", stem + ".pem", "-outform", "DER", "-out", stem + ".p8"},
                        log));
    ASSERT_TRUE(
        openssl({"pkey", "-in", stem + ".pem", "-pubout", "-outform", "DER", "-out", stem + ".spki"}, log));
    spkiFiles.push_back(stem + ".spki");

    AsymKey key, pub;
    ASSERT_TRUE(key.loadAnyDer(fileBytes(stem + ".p8"), quiet)) << k.name;
    ASSERT_TRUE(pub.loadAnyDer(fileBytes(stem + ".spki"), quiet)) << k.name;
    ByteBuffer& blob = blobs[i];
    ASSERT_TRUE(keyToPublicKeyBlob(key, blob, quiet)) << k.name;
    ByteBuffer pubBlob;
    ASSERT_TRUE(keyToPublicKeyBlob(pub, pubBlob, quiet)) << k.name;
    EXPECT_TRUE(pubBlob.equals(blob)) << k.name;
    // The one-line OpenSSH public key format: type, base64 blob, comment. ssh-keygen reads this
    // file in both runs below.
    WriteFile(stem + ".pub", std::string(k.sshType) + " " + base64(blob) + " test\n");

    ASSERT_EQ(runProgram({"ssh-keygen", "-e", "-m", "RFC4716", "-f", stem + ".pub"}, stem + ".rfc"), 0) << k.name;
    // The sizes are compared apart from the bytes because a failure then prints two numbers, where
    // equals gives only true or false.
    EXPECT_EQ(unbase64(rfc4716Body(ReadFile(stem + ".rfc"))).getSize(), blob.getSize()) << k.name;
    EXPECT_TRUE(unbase64(rfc4716Body(ReadFile(stem + ".rfc"))).equals(blob)) << k.name;

    // "2048 MD5:aa:bb:... test (RSA)" beside our "ssh-rsa 2048 aa:bb:...".
    ASSERT_EQ(runProgram({"ssh-keygen", "-l", "-E", "md5", "-f", stem + ".pub"}, stem + ".fp"), 0) << k.name;
    std::istringstream fp(ReadFile(stem + ".fp"));
    std::string bits, md5;
    fp >> bits >> md5;
    // This has to be an ASSERT: substr(4) below throws if the word is shorter than the "MD5:" it
    // cuts off.
    ASSERT_EQ(md5.rfind("MD5:", 0), 0u) << k.name << ": " << md5;
    CharBuilder ours, oursPub;
    ASSERT_TRUE(key.sshFingerprint(ours)) << k.name;
    ASSERT_TRUE(pub.sshFingerprint(oursPub)) << k.name;
    // ssh-keygen's bit count goes into the expected text, so our size is checked together with the
    // hash.
    EXPECT_EQ(std::string(ours.getString()), std::string(k.sshType) + " " + bits + " " + md5.substr(4)) << k.name;
    EXPECT_STREQ(oursPub.getString(), ours.getString()) << k.name;
  }
  // The skip comes after the loop, so all ssh-keygen checks have been made by then.
  if (!python) GTEST_SKIP() << "Python cryptography not found; ssh-keygen agreed";

  WriteFile(dir / "peer.py", kScript);
  std::vector<std::string> argv = {"python3", "-W", "ignore", (dir / "peer.py").string()};
  // One file gives one printed line, in the same order, which lets the loop below pair lines with
  // table rows.
  argv.insert(argv.end(), spkiFiles.begin(), spkiFiles.end());
  ASSERT_EQ(runProgram(argv, dir / "python.txt"), 0);
  std::istringstream lines(ReadFile(dir / "python.txt"));
  for (std::size_t i = 0; i < std::size(kKinds); ++i) {
    const KeyKind& k = kKinds[i];
    std::string line, type, b64;
    ASSERT_TRUE(std::getline(lines, line)) << k.name;
    std::istringstream f(line);
    f >> type >> b64;
    EXPECT_EQ(type, k.sshType);
    const ByteBuffer theirs = unbase64(b64);
    EXPECT_TRUE(theirs.equals(blobs[i])) << k.name;
    if (type == "ssh-ed25519") continue;  // no host-key object of its own
    ByteBuffer spki;
    ASSERT_TRUE(loadHostKey(type, theirs, spki)) << k.name;
    // Goes full circle: Python's blob, loaded and written as SubjectPublicKeyInfo, must equal the
    // file openssl wrote, byte for byte.
    EXPECT_EQ(str(spki), ReadFile(dir / (std::string(k.name) + ".spki"))) << k.name;
  }
}

}  // namespace
