// Differential tests both ways, per curve and for DSA, with OpenSSL
// (genpkey, ec, pkcs8, pkey, dgst, pkeyutl) and Python's cryptography:
// their keys (SEC1 or the DSA private key, PKCS#8, SubjectPublicKeyInfo)
// load here and ours there; signatures made on one side verify on the
// other; ECDH secrets are equal. Messages come from a fixed seed; the
// peers' own randomness cannot make a correct implementation fail.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

#include "tests/support/run_program.h"
#include "tests/toolkit/pubkey/peer_util.h"
#include "tests/toolkit/pubkey/pubkey_test_util.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/pubkey/asym_key.h"
#include "toolkit/pubkey/dsa_key.h"
#include "toolkit/pubkey/ecc_key.h"
#include "toolkit/pubkey/signature_util.h"

namespace fs = std::filesystem;
using namespace pubkey_test;
using ks::test::haveProgram;
using ks::test::ReadFile;
using ks::test::runProgram;
using ks::test::WriteFile;

namespace {

// Ties together the names one curve has on each side and the hash used with it. hashId drives the
// digests computed here and digestName the openssl dgst option, so the two must mean the same
// hash.
struct Curve {
  const char* ours;
  const char* openssl;
  int hashId;
  const char* digestName;
};

// The pairing of curve and hash is repeated in the Python script's curves table. Changing it in
// one place only makes the signatures of that curve fail to verify, since each side hashes the
// message itself.
constexpr Curve kCurves[] = {{"secp256r1", "P-256", HashId::kSha256, "sha256"},
                             {"secp384r1", "P-384", HashId::kSha384, "sha384"},
                             {"secp521r1", "P-521", HashId::kSha512, "sha512"},
                             {"secp256k1", "secp256k1", HashId::kSha256, "sha256"}};

// Gives 1 to 200 arbitrary bytes, zeros and newlines included: a remainder of 0 yields one byte,
// 199 yields 200. It draws from the caller's generator, so adding or reordering calls changes all
// later messages of that test.
std::string message(std::mt19937& rng) {
  std::string m(1 + rng() % 200, '\0');
  for (char& c : m) c = char(rng());
  return m;
}

std::vector<std::uint8_t> digestOfText(int hashId, const std::string& m) {
  return digestOf(hashId, std::vector<std::uint8_t>(m.begin(), m.end()));
}

// Expects a DER signature, as both peers produce. It folds three outcomes into false: the key is
// not an EC key, the check could not run, or it ran and found the signature invalid.
bool verifyEcc(const AsymKey& key, const std::string& sig, const std::vector<std::uint8_t>& digest) {
  NullLog log;
  bool valid = false;
  return key.getEccKey() &&
         key.getEccKey()->eccVerifyHash(sig.data(), std::uint32_t(sig.size()), digest.data(),
                                        std::uint32_t(digest.size()), valid, log) &&
         valid;
}

// Writes the three forms of the key; false when one fails.
bool writeForms(const AsymKey& key, const fs::path& dir, const std::string& stem) {
  NullLog log;
  ByteBuffer der;
  bool ok = key.toPrivKeyDer(true, der, log);
  WriteFile(dir / (stem + ".trad"), str(der));
  ok = ok && key.toPrivKeyDer(false, der, log);
  WriteFile(dir / (stem + ".p8"), str(der));
  ok = ok && key.toPubKeyDer(false, der, log);
  WriteFile(dir / (stem + ".spki"), str(der));
  return ok;
}

// Each form loads, the private ones as private keys, all with one public
// key.
void expectFormsLoad(const fs::path& dir, const std::string& stem, AsymKey::Kind kind) {
  NullLog log;
  CharBuilder id[3];
  const char* exts[] = {".trad", ".p8", ".spki"};
  for (int i = 0; i < 3; ++i) {
    AsymKey key;
    ASSERT_TRUE(key.loadAnyDer(fileBytes(dir / (stem + exts[i])), log)) << stem << exts[i];
    EXPECT_EQ(key.kind(), kind);
    // The first two extensions are the private forms, the third is the public one.
    EXPECT_EQ(key.isPrivateKey(), i < 2) << stem << exts[i];
    ASSERT_TRUE(key.getKeyId64(id[i], log));
  }
  // The identifiers of both private forms are compared with the one from the public form. This
  // holds only if the identifier depends on the public key alone, and it shows that the three
  // files describe one key.
  EXPECT_TRUE(id[0].equals(id[2].getString()));
  EXPECT_TRUE(id[1].equals(id[2].getString()));
}

TEST(EccOpenssl, KeysSignaturesAndSecretsBothWays) {
  // The openssl program is optional on the machine: without it the test is skipped, not failed.
  if (!haveProgram("openssl")) GTEST_SKIP() << "openssl not found";
  const fs::path dir = ks::test::MakeTempDir("ecc_openssl");
  // Collects the output of the openssl commands, while nlog further down is the toolkit's own log
  // and discards what it gets.
  const fs::path log = dir / "log.txt";
  std::mt19937 rng(71);
  for (const Curve& c : kCurves) {
    SCOPED_TRACE(c.ours);
    const std::string stem = c.ours;
    const fs::path pem = dir / (stem + ".pem"), peerPem = dir / (stem + ".peer.pem");
    // Two independent keys per curve: the first is converted, signs and derives, the second serves
    // only as the other party in ECDH.
    for (const fs::path& p : {pem, peerPem})
      ASSERT_TRUE(openssl({"genpkey", "-quiet", "-algorithm", "EC", "-pkeyopt", std::string("ec_paramgen_curve:") + c.openssl,
                           "-out", p.string()},
                          log));
    // The ec command writes the SEC1 private key, while pkcs8 -topk8 and pkey -pubout below give
    // the other two forms of the same key.
    ASSERT_TRUE(openssl({"ec", "-in", pem.string(), "-outform", "DER", "-out", (dir / (stem + ".trad")).string()}, log));
    ASSERT_TRUE(openssl({"pkcs8", "-topk8", "-nocrypt", "-in", pem.string(), "-outform", "DER", "-out",
                         (dir / (stem + ".p8")).string()},
                        log));
    ASSERT_TRUE(openssl({"pkey", "-in", pem.string(), "-pubout", "-outform", "DER", "-out",
                         (dir / (stem + ".spki")).string()},
                        log));
    // Stays in PEM because pkeyutl reads it as the peer key further down; the toolkit needs DER
    // and gets its own export there.
    ASSERT_TRUE(openssl({"pkey", "-in", peerPem.string(), "-pubout", "-out", (dir / (stem + ".peer.pub")).string()},
                        log));
    expectFormsLoad(dir, stem, AsymKey::Kind::Ecc);

    // Their signatures verify here; ours verify there.
    NullLog nlog;
    AsymKey theirs;
    ASSERT_TRUE(theirs.loadAnyDer(fileBytes(dir / (stem + ".trad")), nlog));
    for (int i = 0; i < 3; ++i) {
      const std::string m = message(rng);
      WriteFile(dir / "msg", m);
      // dgst hashes the message file itself, while the toolkit calls take a finished digest. The
      // same bytes therefore go to the file and through digestOfText.
      ASSERT_TRUE(openssl({"dgst", std::string("-") + c.digestName, "-sign", pem.string(), "-out",
                           (dir / "sig").string(), (dir / "msg").string()},
                          log));
      EXPECT_TRUE(verifyEcc(theirs, ReadFile(dir / "sig"), digestOfText(c.hashId, m)));
      const auto digest = digestOfText(c.hashId, m);
      ByteBuffer sig;
      // Signs with the key openssl generated, so openssl can check the result against the .spki
      // file it wrote itself.
      ASSERT_TRUE(theirs.getEccKey()->eccSignHash(digest.data(), std::uint32_t(digest.size()), nullptr, true, sig,
                                                  nlog));
      WriteFile(dir / "oursig", str(sig));
      EXPECT_TRUE(openssl({"dgst", std::string("-") + c.digestName, "-verify", (dir / (stem + ".spki")).string(),
                           "-keyform", "DER", "-signature", (dir / "oursig").string(), (dir / "msg").string()},
                          log))
          << ReadFile(log);
    }

    // A key of ours loads there in each form.
    AsymKey ours;
    ours.clear();
    // The new key travels through PKCS#8 into an AsymKey, because writeForms exports from that
    // type. The object from create is deleted here once p8 holds its encoding.
    EccKey* fresh = EccKey::create();
    ASSERT_TRUE(fresh->generateNewKey_ecc(c.ours, nullptr, nlog));
    ByteBuffer p8;
    ASSERT_TRUE(fresh->toPkcs8Der(p8, nlog));
    delete fresh;
    ASSERT_TRUE(ours.loadAnyDer(p8, nlog));
    ASSERT_TRUE(writeForms(ours, dir, stem + ".ours"));
    // The -check option makes openssl validate the key itself in addition to parsing it.
    EXPECT_TRUE(openssl({"ec", "-inform", "DER", "-in", (dir / (stem + ".ours.trad")).string(), "-check", "-noout"},
                        log));
    EXPECT_TRUE(openssl({"pkey", "-inform", "DER", "-in", (dir / (stem + ".ours.p8")).string(), "-noout"}, log));
    EXPECT_TRUE(
        openssl({"pkey", "-pubin", "-inform", "DER", "-in", (dir / (stem + ".ours.spki")).string(), "-noout"}, log));

    // ECDH: their derivation from their key and the peer's equals ours.
    ASSERT_TRUE(openssl({"pkeyutl", "-derive", "-inkey", pem.string(), "-peerkey", (dir / (stem + ".peer.pub")).string(),
                         "-out", (dir / "shared").string()},
                        log));
    ASSERT_TRUE(openssl({"pkey", "-in", peerPem.string(), "-pubout", "-outform", "DER", "-out",
                         (dir / "peer.spki").string()},
                        log));
    AsymKey peer;
    ASSERT_TRUE(peer.loadAnyDer(fileBytes(dir / "peer.spki"), nlog));
    ByteBuffer secret;
    // Uses the same private key and the same peer public key as the openssl command. The peer was
    // loaded from a public form, so only the left-hand key has to be private.
    ASSERT_TRUE(theirs.getEccKey()->sharedSecret(*peer.getEccKey(), secret, nlog));
    EXPECT_EQ(str(secret), ReadFile(dir / "shared"));
  }
}

// Python's cryptography: "make" writes its keys (per curve and a DSA key),
// signatures over messages and ECDH secrets; "check" loads our keys and
// verifies our signatures, printing "ok".
const char kPythonScript[] = R"(import sys, os
from cryptography.hazmat.primitives import hashes, serialization as s
from cryptography.hazmat.primitives.asymmetric import ec, dsa
d = sys.argv[2]
curves = {'secp256r1': (ec.SECP256R1(), hashes.SHA256()), 'secp384r1': (ec.SECP384R1(), hashes.SHA384()),
          'secp521r1': (ec.SECP521R1(), hashes.SHA512()), 'secp256k1': (ec.SECP256K1(), hashes.SHA256())}
def out(name, data):
    open(os.path.join(d, name), 'wb').write(data)
def inp(name):
    return open(os.path.join(d, name), 'rb').read()
msgs = [bytes.fromhex(line) for line in inp('msgs').decode().split()]
def forms(stem, k):
    out(stem + '.trad', k.private_bytes(s.Encoding.DER, s.PrivateFormat.TraditionalOpenSSL, s.NoEncryption()))
    out(stem + '.p8', k.private_bytes(s.Encoding.DER, s.PrivateFormat.PKCS8, s.NoEncryption()))
    out(stem + '.spki', k.public_key().public_bytes(s.Encoding.DER, s.PublicFormat.SubjectPublicKeyInfo))
def check(stem):
    a = s.load_der_private_key(inp(stem + '.trad'), None)
    b = s.load_der_private_key(inp(stem + '.p8'), None)
    p = s.load_der_public_key(inp(stem + '.spki'))
    spki = lambda k: k.public_bytes(s.Encoding.DER, s.PublicFormat.SubjectPublicKeyInfo)
    assert spki(a.public_key()) == spki(p) == spki(b.public_key())
    return p
if sys.argv[1] == 'make':
    for name, (curve, h) in curves.items():
        k = ec.generate_private_key(curve)
        forms(name, k)
        for i, m in enumerate(msgs):
            out('%s.sig%d' % (name, i), k.sign(m, ec.ECDSA(h)))
        peer = ec.generate_private_key(curve)
        out(name + '.peer.spki', peer.public_key().public_bytes(s.Encoding.DER, s.PublicFormat.SubjectPublicKeyInfo))
        out(name + '.shared', k.exchange(ec.ECDH(), peer.public_key()))
    k = dsa.generate_private_key(2048)
    forms('dsa', k)
    import hashlib, struct
    def mpint(v):
        b = v.to_bytes((v.bit_length() + 8) // 8, 'big')
        return struct.pack('>I', len(b)) + b
    n = k.public_key().public_numbers()
    pn = n.parameter_numbers
    blob = struct.pack('>I', 7) + b'ssh-dss' + mpint(pn.p) + mpint(pn.q) + mpint(pn.g) + mpint(n.y)
    fp = hashlib.md5(blob).hexdigest()
    out('dsa.fp', ('ssh-dss %d ' % k.key_size + ':'.join(fp[i:i + 2] for i in range(0, 32, 2))).encode())
    for i, m in enumerate(msgs):
        out('dsa.sig%d' % i, k.sign(m, hashes.SHA256()))
else:
    for name, (curve, h) in curves.items():
        p = check(name + '.ours')
        for i, m in enumerate(msgs):
            p.verify(inp('%s.oursig%d' % (name, i)), m, ec.ECDSA(h))
    p = check('dsa.ours')
    for i, m in enumerate(msgs):
        p.verify(inp('dsa.oursig%d' % i), m, hashes.SHA256())
    print('ok')
)";

// Runs the script twice around the C++ work. "make" has to come first, as it writes the keys,
// signatures and secrets read here; "check" comes last, as it needs the key forms and signatures
// of all four curves and of DSA.
TEST(EccDsaPython, KeysSignaturesAndSecretsBothWays) {
  // Tries the import itself, since an installed python3 may lack the package. Any non-zero status
  // leads to a skip.
  if (std::system("python3 -c 'import cryptography' >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "Python cryptography not found";
  const fs::path dir = ks::test::MakeTempDir("ecc_python");
  std::mt19937 rng(7171);
  std::vector<std::string> msgs;
  std::string msgText;
  for (int i = 0; i < 3; ++i) {
    msgs.push_back(message(rng));
    // One hex line per message, because the raw bytes may contain newlines or spaces and the
    // script splits the file on whitespace. The order matters too: signature files carry the
    // message's index in their names.
    msgText += hex(reinterpret_cast<const std::uint8_t*>(msgs.back().data()), msgs.back().size()) + "\n";
  }
  // Must exist before either run, because the script reads it at the top, ahead of choosing
  // between make and check.
  WriteFile(dir / "msgs", msgText);
  WriteFile(dir / "keys.py", kPythonScript);
  ASSERT_EQ(runProgram({"python3", (dir / "keys.py").string(), "make", dir.string()}, dir / "make.txt"), 0)
      << ReadFile(dir / "make.txt");
  NullLog log;
  for (const Curve& c : kCurves) {
    SCOPED_TRACE(c.ours);
    const std::string stem = c.ours;
    expectFormsLoad(dir, stem, AsymKey::Kind::Ecc);
    AsymKey theirs, peer;
    // Loads the PKCS#8 form here, where the openssl test takes the traditional one, so signing and
    // derivation keys come from both private encodings.
    ASSERT_TRUE(theirs.loadAnyDer(fileBytes(dir / (stem + ".p8")), log));
    for (std::size_t i = 0; i < msgs.size(); ++i)
      EXPECT_TRUE(verifyEcc(theirs, ReadFile(dir / (stem + ".sig" + std::to_string(i))),
                            digestOfText(c.hashId, msgs[i])));
    ASSERT_TRUE(peer.loadAnyDer(fileBytes(dir / (stem + ".peer.spki")), log));
    ByteBuffer secret;
    ASSERT_TRUE(theirs.getEccKey()->sharedSecret(*peer.getEccKey(), secret, log));
    EXPECT_EQ(str(secret), ReadFile(dir / (stem + ".shared")));

    EccKey fresh;
    ASSERT_TRUE(fresh.generateNewKey_ecc(c.ours, nullptr, log));
    ByteBuffer sec1;
    // Takes the SEC1 route into AsymKey, where the openssl test goes through PKCS#8.
    ASSERT_TRUE(fresh.toSec1Der(sec1, log));
    AsymKey ours;
    ASSERT_TRUE(ours.loadAnyDer(sec1, log));
    ASSERT_TRUE(writeForms(ours, dir, stem + ".ours"));
    for (std::size_t i = 0; i < msgs.size(); ++i) {
      const auto digest = digestOfText(c.hashId, msgs[i]);
      ByteBuffer sig;
      // fresh signs, but the script verifies with the key from the .ours.spki file, which was
      // exported from the reloaded copy. A match thus also shows that the key survived the round
      // trip.
      ASSERT_TRUE(fresh.eccSignHash(digest.data(), std::uint32_t(digest.size()), nullptr, true, sig, log));
      // The script looks these up by the pattern name.oursigN, for example secp256r1.oursig0, so
      // the names must stay in step with it.
      WriteFile(dir / (stem + ".oursig" + std::to_string(i)), str(sig));
    }
  }
  // DSA: their key in its three forms, their signatures; ours back.
  expectFormsLoad(dir, "dsa", AsymKey::Kind::Dsa);
  AsymKey dsa;
  ASSERT_TRUE(dsa.loadAnyDer(fileBytes(dir / "dsa.trad"), log));
  CharBuilder fingerprint;
  // The script builds its own ssh-dss blob and writes the text as the name, the key size and 16
  // colon-separated MD5 bytes. Its integers get a leading zero byte when the top bit is set: a
  // 2048-bit p takes (2048 + 8) / 8 = 257 bytes. The comparison is exact, so spacing and letter
  // case count as well.
  ASSERT_TRUE(dsa.getDsaKey()->md5FingerprintText(fingerprint));
  EXPECT_EQ(std::string(fingerprint.getString()), ReadFile(dir / "dsa.fp"));
  for (std::size_t i = 0; i < msgs.size(); ++i) {
    const auto digest = digestOfText(HashId::kSha256, msgs[i]);
    const std::string sig = ReadFile(dir / ("dsa.sig" + std::to_string(i)));
    bool valid = false;
    EXPECT_TRUE(dsaVerifyDerSig(sig.data(), std::uint32_t(sig.size()), digest.data(), std::uint32_t(digest.size()),
                                *dsa.getDsaKey(), valid, log));
    EXPECT_TRUE(valid);
    ByteBuffer ours;
    // Signs with the key Python generated. The script checks these signatures with the key from
    // dsa.ours.spki, which writeForms exports below.
    ASSERT_TRUE(dsaSignHashDer(digest.data(), std::uint32_t(digest.size()), *dsa.getDsaKey(), ours, log));
    WriteFile(dir / ("dsa.oursig" + std::to_string(i)), str(ours));
  }
  ASSERT_TRUE(writeForms(dsa, dir, "dsa.ours"));
  // The script asserts that all three forms of each key share one public key before it verifies
  // anything. A failed assertion or signature raises an exception and ends it with a non-zero
  // status.
  ASSERT_EQ(runProgram({"python3", (dir / "keys.py").string(), "check", dir.string()}, dir / "check.txt"), 0)
      << ReadFile(dir / "check.txt");
  // The captured output has to be exactly this line, which is printed after the last verification.
  EXPECT_EQ(ReadFile(dir / "check.txt"), "ok\n");
}

// DSA with OpenSSL: its parameters and key (traditional, PKCS#8, SPKI)
// load here; signatures verify both ways.
TEST(DsaOpenssl, KeysAndSignaturesBothWays) {
  if (!haveProgram("openssl")) GTEST_SKIP() << "openssl not found";
  const fs::path dir = ks::test::MakeTempDir("dsa_openssl");
  const fs::path log = dir / "log.txt";
  const fs::path params = dir / "params.pem", pem = dir / "key.pem";
  // DSA takes two steps with openssl: the parameters first, then a key made from them. The sizes
  // are fixed to a 2048-bit p and a 256-bit q, the latter as long as the SHA-256 digests signed
  // below.
  ASSERT_TRUE(openssl({"genpkey", "-quiet", "-genparam", "-algorithm", "DSA", "-pkeyopt", "dsa_paramgen_bits:2048", "-pkeyopt",
                       "dsa_paramgen_q_bits:256", "-out", params.string()},
                      log));
  ASSERT_TRUE(openssl({"genpkey", "-quiet", "-paramfile", params.string(), "-out", pem.string()}, log));
  ASSERT_TRUE(openssl({"dsa", "-in", pem.string(), "-outform", "DER", "-out", (dir / "dsa.trad").string()}, log));
  ASSERT_TRUE(openssl({"pkcs8", "-topk8", "-nocrypt", "-in", pem.string(), "-outform", "DER", "-out",
                       (dir / "dsa.p8").string()},
                      log));
  ASSERT_TRUE(
      openssl({"pkey", "-in", pem.string(), "-pubout", "-outform", "DER", "-out", (dir / "dsa.spki").string()}, log));
  expectFormsLoad(dir, "dsa", AsymKey::Kind::Dsa);
  NullLog nlog;
  AsymKey key;
  // The key is private, so this one object both checks openssl's signatures and makes the ones
  // that openssl checks.
  ASSERT_TRUE(key.loadAnyDer(fileBytes(dir / "dsa.p8"), nlog));
  std::mt19937 rng(4071);
  for (int i = 0; i < 3; ++i) {
    const std::string m = message(rng);
    WriteFile(dir / "msg", m);
    const auto digest = digestOfText(HashId::kSha256, m);
    ASSERT_TRUE(openssl({"dgst", "-sha256", "-sign", pem.string(), "-out", (dir / "sig").string(),
                         (dir / "msg").string()},
                        log));
    const std::string sig = ReadFile(dir / "sig");
    bool valid = false;
    EXPECT_TRUE(dsaVerifyDerSig(sig.data(), std::uint32_t(sig.size()), digest.data(), std::uint32_t(digest.size()),
                                *key.getDsaKey(), valid, nlog));
    EXPECT_TRUE(valid);
    ByteBuffer ours;
    ASSERT_TRUE(dsaSignHashDer(digest.data(), std::uint32_t(digest.size()), *key.getDsaKey(), ours, nlog));
    WriteFile(dir / "oursig", str(ours));
    EXPECT_TRUE(openssl({"dgst", "-sha256", "-verify", (dir / "dsa.spki").string(), "-keyform", "DER", "-signature",
                         (dir / "oursig").string(), (dir / "msg").string()},
                        log));
  }
  // The stem is plain "ours", so the exports do not overwrite openssl's dsa.* files in the same
  // directory.
  ASSERT_TRUE(writeForms(key, dir, "ours"));
  EXPECT_TRUE(openssl({"dsa", "-inform", "DER", "-in", (dir / "ours.trad").string(), "-noout"}, log));
  EXPECT_TRUE(openssl({"pkey", "-inform", "DER", "-in", (dir / "ours.p8").string(), "-noout"}, log));
  EXPECT_TRUE(openssl({"pkey", "-pubin", "-inform", "DER", "-in", (dir / "ours.spki").string(), "-noout"}, log));

  // ssh-dss: a 160-bit q, 40-byte r || s over SHA-1, bare and as a blob;
  // openssl accepts it as DER.
  const fs::path pem160 = dir / "key160.pem";
  // The ssh-dss format has room for exactly 20 bytes each of r and s, so it needs a key with a
  // 160-bit q; the 256-bit q from above would not fit.
  ASSERT_TRUE(openssl({"genpkey", "-quiet", "-genparam", "-algorithm", "DSA", "-pkeyopt", "dsa_paramgen_bits:1024",
                       "-pkeyopt", "dsa_paramgen_q_bits:160", "-pkeyopt", "dsa_paramgen_md:sha1", "-out",
                       (dir / "params160.pem").string()},
                      log));
  ASSERT_TRUE(openssl({"genpkey", "-quiet", "-paramfile", (dir / "params160.pem").string(), "-out", pem160.string()},
                      log));
  ASSERT_TRUE(openssl({"pkcs8", "-topk8", "-nocrypt", "-in", pem160.string(), "-outform", "DER", "-out",
                       (dir / "k160.p8").string()},
                      log));
  AsymKey k160;
  ASSERT_TRUE(k160.loadAnyDer(fileBytes(dir / "k160.p8"), nlog));
  const std::string m = message(rng);
  WriteFile(dir / "msg", m);
  const auto sha1 = digestOfText(HashId::kSha1, m);
  ByteBuffer rs;
  // Signs the finished SHA-1 digest of 20 bytes and yields the bare r || s with no name or
  // lengths.
  ASSERT_TRUE(dssSignHash(sha1.data(), 20, *k160.getDsaKey(), rs, nlog));
  ASSERT_EQ(rs.getSize(), 40u);
  bool ok = false;
  // With the flag false the data is the message itself, and it is hashed inside the call; the blob
  // check below passes true and hands over the digest. Both must reach the same verdict.
  EXPECT_TRUE(dssVerifySig(*k160.getDsaKey(), rs.getData(), 40, false, m.data(), std::uint32_t(m.size()), ok, nlog));
  EXPECT_TRUE(ok);
  ByteBuffer blob;
  // The literal contains zero bytes, so the length is given explicitly: 4 for the name's length, 7
  // for ssh-dss and 4 for the signature's length make 15. The final 0x28 is 40, the number of
  // bytes appended next.
  blob.append("\0\0\0\7ssh-dss\0\0\0\x28", 15);
  blob.append(rs.getData(), 40);
  // Cleared so that the true from the bare form cannot stand in for the result of the blob form.
  ok = false;
  EXPECT_TRUE(dssVerifySig(*k160.getDsaKey(), blob.getData(), blob.getSize(), true, sha1.data(), 20, ok, nlog));
  EXPECT_TRUE(ok);
  ByteBuffer der;
  // openssl does not read the bare 40 bytes, so the halves at offsets 0 and 20 are wrapped as two
  // DER integers.
  ASSERT_TRUE(SigUtil::writeDerSig(rs.getData(), rs.getData() + 20, 20, der));
  WriteFile(dir / "sig160", str(der));
  ASSERT_TRUE(openssl({"pkey", "-in", pem160.string(), "-pubout", "-out", (dir / "k160.pub").string()}, log));
  // Closes the loop: openssl hashes the message with SHA-1 itself and accepts the same r and s
  // that were checked here in both SSH forms.
  EXPECT_TRUE(openssl({"dgst", "-sha1", "-verify", (dir / "k160.pub").string(), "-signature",
                       (dir / "sig160").string(), (dir / "msg").string()},
                      log));
}

}  // namespace
