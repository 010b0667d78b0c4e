// Signing prepared hashes with keys that Windows holds for certificates:
// the CryptoAPI signers and the CNG signer over keys openssl made, each
// signature checked by openssl; PINs, bad input and the CNG helpers.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/kernel32/last_error.h"
#include "platform/ncrypt/win_advapi32_crypt.h"
#include "platform/ncrypt/win_ncrypt.h"
#include "tests/support/run_program.h"
#include "tests/support/test_root.h"
#include "tests/toolkit/certstore/certstore_fixtures.h"
#include "tests/toolkit/core/recording_log.h"
#include "toolkit/wincrypt/ms_capi_sign.h"
#include "toolkit/wincrypt/ms_cert_store.h"
#include "toolkit/wincrypt/ms_certificate.h"
#include "toolkit/wincrypt/ms_cng_api.h"
#include "toolkit/wincrypt/ms_key_blob.h"
#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/crypto/hasher.h"
#include "toolkit/pubkey/rsa_key.h"
#include "toolkit/pubkey/rsa_ops.h"
#include "toolkit/pubkey/signature_util.h"

namespace {

namespace fs = std::filesystem;

// A root with a 3072-bit key and a leaf under it with a 2048-bit key.
const char* kScript = R"(set -e
exec 2>openssl.err
openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:3072 -out root.key
openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out leaf.key
openssl req -x509 -new -key root.key -subj "/O=Signing Tests/CN=Signing Root" -set_serial 1 -days 3650 -out root.pem
openssl req -new -key leaf.key -subj "/O=Signing Tests/CN=Signing Leaf" -out leaf.csr
openssl x509 -req -in leaf.csr -CA root.pem -CAkey root.key -set_serial 2 -days 3650 -out leaf.pem
for k in root leaf; do
  openssl x509 -in $k.pem -outform DER -out $k.der
  openssl rsa -in $k.key -traditional -outform DER -out $k.rsa.der
  openssl pkey -in $k.key -pubout -out $k.pub
done
openssl verify -CAfile root.pem leaf.pem > verify.txt
)";

// Runs the script on the first call and keeps the folder for the rest of the process, so all tests
// share one root and one leaf key. The path is empty when openssl is missing, which SetUp turns
// into a skip before any file is read.
const fs::path& dir() {
  static const fs::path d = ks::test::haveProgram("openssl") ? certstoretest::runFixtureScript("ms-sign", kScript)
                                                             : fs::path();
  return d;
}

std::string file(const std::string& name) { return ks::test::ReadFile(dir() / name); }

// The certificate's signer view: its MsCertificate, a PIN and the flag.
class Signer : public MsSigningCert {
 public:
  // Borrows the certificate: the unique_ptr in the test must outlive the signer. A null pointer is
  // allowed and plays the signer without a certificate.
  explicit Signer(MsCertificate* ms) : m_ms(ms) {}
  MsCertificate* msCertificate(LogSink&) override { return m_ms; }
  // Asked anew for each signature, so a test can change pin between two calls on the same signer.
  // An empty pin is reported as having none.
  bool smartCardPin(MultiString& out) override {
    // Marked secure before the text goes in, so that the PIN is not held in an unmarked string.
    out.setSecure(true);
    out.setUtf8(pin.c_str());
    return !pin.empty();
  }
  bool strictSmartCardPin() override { return strict; }
  std::string pin;
  bool strict = false;

 private:
  MsCertificate* m_ms;
};

// The key of a fixture as a PRIVATEKEYBLOB.
std::vector<BYTE> privateBlob(const std::string& name, bool exchange) {
  // Turns the PKCS#1 DER that openssl wrote into the blob form a CryptoAPI container takes.
  // exchange is written into the blob and has to agree with the key spec the container is given.
  NullLog log;
  RsaKey key;
  ByteBuffer der, blob;
  // The file is read twice, once for the pointer and once for the size. Both temporaries live
  // until the append returns, so the pointer stays valid for the call.
  der.append(file(name + ".rsa.der").data(), std::uint32_t(file(name + ".rsa.der").size()));
  EXPECT_TRUE(key.loadRsaDer(der, log));
  EXPECT_TRUE(rsaKeyToBlob(key, true, exchange, blob, nullptr, log));
  return std::vector<BYTE>(blob.getData(), blob.getData() + blob.getSize());
}

// A container named after the fixture and the key spec, holding the key
// under that spec, and a certificate context linked to it.
std::unique_ptr<MsCertificate> linkedCert(const std::string& name, DWORD spec, const std::string& pin = "",
                                          const char* suffix = "") {
  // For example "leaf" with AT_KEYEXCHANGE and the suffix " pin" becomes "ms-sign leaf kx pin".
  // The suffix keeps a container with a PIN apart from the one without it for the same key and
  // spec.
  const std::string container = "ms-sign " + name + (spec == AT_KEYEXCHANGE ? " kx" : " sig") + suffix;
  win::KeyContainerKey k;
  k.keySpec = spec;
  k.privateBlob = privateBlob(name, spec == AT_KEYEXCHANGE);
  // The private key may not be exported, so a signature has to be made by the provider that holds
  // it.
  k.exportable = false;
  // The tables come here with the same name many times, so a put over an existing container has to
  // succeed too.
  EXPECT_TRUE(win::PutKeyContainer(container, false, {k}, pin));
  RecordingLog log;
  const std::string der = file(name + ".der");
  // The create function hands over a raw pointer; from here on the unique_ptr owns the
  // certificate.
  std::unique_ptr<MsCertificate> cert(msCert_createFromDer(reinterpret_cast<const std::uint8_t*>(der.data()),
                                                           std::uint32_t(der.size()), nullptr, log));
  EXPECT_TRUE(cert) << log.lines;
  // EXPECT_TRUE records the failure but goes on, so this return keeps linkPrivateKey from being
  // called on null.
  if (!cert) return cert;
  KeyContainerInfo info;
  info.containerName.append(container.c_str());
  info.providerName.append("Microsoft Enhanced Cryptographic Provider v1.0");
  // Must name the same spec as the container's key; otherwise the link points at a key that is not
  // there.
  info.keyExchange = spec == AT_KEYEXCHANGE;
  EXPECT_TRUE(cert->linkPrivateKey(info, log)) << log.lines;
  return cert;
}

// Copies by size and not up to a terminator, since hashes and signatures may contain zero bytes.
std::string bytes(const ByteBuffer& b) { return std::string(reinterpret_cast<const char*>(b.getData()), b.getSize()); }

// The SSL pair is the 16-byte MD5 followed by the 20-byte SHA-1, 36 bytes in that order. kNone
// names no hash, so SHA-256 stands in to give the signers 32 bytes to work on.
std::string hashOf(int id, const std::string& data) {
  ByteBuffer out;
  if (id == HashId::kSslShaMd5) {
    Hasher::hashBytes(data.data(), std::uint32_t(data.size()), HashId::kMd5, out);
    ByteBuffer sha1;
    Hasher::hashBytes(data.data(), std::uint32_t(data.size()), HashId::kSha1, sha1);
    out.appendBuffer(sha1);
  } else {
    Hasher::hashBytes(data.data(), std::uint32_t(data.size()), id == HashId::kNone ? HashId::kSha256 : id, out);
  }
  return bytes(out);
}

// Null for kNone and the SSL pair, which have no single digest name. opensslVerifies then leaves
// the digest option out and the hash is taken as it is.
const char* digestName(int id) {
  switch (id) {
    case HashId::kSha1: return "sha1";
    case HashId::kSha384: return "sha384";
    case HashId::kSha512: return "sha512";
    case HashId::kMd5: return "md5";
    case HashId::kSha256: return "sha256";
    default: return nullptr;
  }
}

// openssl pkeyutl -verify of the big-endian signature over the hash:
// PKCS#1 v1.5 with the DigestInfo of digest (null: the hash alone), or
// PSS with the salt length.
bool opensslVerifies(const std::string& key, const std::string& hash, const std::string& sig, const char* digest,
                     int pssSalt = -1, const fs::path& folder = dir()) {
  // Numbers the files of each call, so that the hash, signature and output of a failed check are
  // still there after later ones.
  static int n = 0;
  const std::string tag = std::to_string(n++);
  const fs::path h = folder / ("hash" + tag), s = folder / ("sig" + tag);
  ks::test::WriteFile(h, hash);
  ks::test::WriteFile(s, sig);
  std::vector<std::string> argv{"openssl", "pkeyutl", "-verify", "-pubin", "-inkey", (folder / (key + ".pub")).string(),
                                "-in", h.string(), "-sigfile", s.string()};
  if (digest) argv.insert(argv.end(), {"-pkeyopt", std::string("digest:") + digest});
  // -1 means no PSS at all, while 0 would still select PSS, with an empty salt. EC and DSA checks
  // pass a null digest and -1, which leaves the plain verify command without RSA options.
  if (pssSalt >= 0)
    argv.insert(argv.end(), {"-pkeyopt", "rsa_padding_mode:pss", "-pkeyopt", "rsa_pss_saltlen:" + std::to_string(pssSalt)});
  // openssl reports a signature that does not verify through its exit status, so zero is the whole
  // answer; its text goes to the verify file.
  return ks::test::runProgram(argv, folder / ("verify" + tag)) == 0;
}

// The data inside the type-1 block of the signature (openssl pkeyutl
// -verifyrecover), byte-exact.
std::string recovered(const std::string& key, const std::string& sig) {
  // A counter of its own; the "raw" and "recovered" prefixes keep these files apart from those of
  // opensslVerifies.
  static int n = 0;
  const std::string tag = std::to_string(n++);
  const fs::path s = dir() / ("raw" + tag), out = dir() / ("recovered" + tag);
  ks::test::WriteFile(s, sig);
  // On failure the caller gets a text that equals no hash, so its comparison fails and prints the
  // cause.
  if (ks::test::runProgram({"openssl", "pkeyutl", "-verifyrecover", "-pubin", "-inkey",
                            (dir() / (key + ".pub")).string(), "-in", s.string()},
                           out) != 0)
    return "(openssl failed)";
  return ks::test::ReadFile(out);
}

class MsCertSign : public ::testing::Test {
 protected:
  // The program is looked for first because dir() is empty both without openssl and after a failed
  // script. The former is a skip, the latter an error.
  void SetUp() override {
    if (!ks::test::haveProgram("openssl")) GTEST_SKIP() << "openssl is missing";
    ASSERT_FALSE(dir().empty()) << "openssl failed";
  }
};

// name picks the fixture files and bits gives the signature length: 2048 bits make 256 bytes, 3072
// make 384.
struct KeyCase {
  const char* name;
  int bits;
  DWORD spec;
};
// Each key under both specs, because a CryptoAPI container keeps the exchange key and the
// signature key in separate places.
const KeyCase kKeys[] = {{"leaf", 2048, AT_KEYEXCHANGE},
                         {"leaf", 2048, AT_SIGNATURE},
                         {"root", 3072, AT_KEYEXCHANGE},
                         {"root", 3072, AT_SIGNATURE}};

// Every signer over every key, by hash id: what openssl must accept.
TEST_F(MsCertSign, SignaturesVerifyWithOpenssl) {
  const std::string data = "the data behind every hash of this table";
  struct Row {
    int id;
    bool v1;          // msPadAndSignHash signs (id 0 has no algorithm)
    bool v2;          // msPadAndSignHashV2 signs
    int v2Digest;     // the hash V2 signs for the id (16 is SHA-1 there)
  } rows[] = {{HashId::kNone, false, false, 0},
              {HashId::kSha384, true, true, HashId::kSha384},
              {HashId::kSha512, true, true, HashId::kSha512},
              {HashId::kMd5, true, true, HashId::kMd5},
              {HashId::kSha256, true, true, HashId::kSha256},
              {HashId::kSslShaMd5, true, true, HashId::kSha1}};
  for (const KeyCase& key : kKeys) {
    for (const Row& row : rows) {
      const std::string where = std::string(key.name) + " keySpec " + std::to_string(key.spec) + " id " +
                                std::to_string(row.id);
      // msPadAndSignHash: id 16 signs the 36-byte pair without DigestInfo.
      {
        // Each signer gets a new certificate object. A key handle left by an earlier signer would
        // steer the CNG signer to another route, as ACryptoApiKeySignsThroughV2 shows.
        std::unique_ptr<MsCertificate> ms = linkedCert(key.name, key.spec);
        Signer signer(ms.get());
        const std::string hash = hashOf(row.id, data);
        ByteBuffer sig;
        RecordingLog log;
        // The fifth argument says whether the signature key is wanted and has to match the spec
        // the container was filled under.
        ASSERT_EQ(msPadAndSignHash(signer, row.id, reinterpret_cast<const std::uint8_t*>(hash.data()),
                                   std::uint32_t(hash.size()), key.spec == AT_SIGNATURE, sig, log),
                  row.v1)
            << where << log.lines;
        if (row.v1) {
          // An RSA signature is as long as the modulus, whatever the hash.
          EXPECT_EQ(sig.getSize(), std::uint32_t(key.bits / 8)) << where;
          // The pair is signed without a DigestInfo, so the bytes inside the padding are compared
          // directly instead of naming a digest to openssl.
          if (row.id == HashId::kSslShaMd5) {
            EXPECT_EQ(recovered(key.name, bytes(sig)), hash) << where;
          } else {
            EXPECT_TRUE(opensslVerifies(key.name, hash, bytes(sig), digestName(row.id))) << where;
          }
        } else {
          EXPECT_NE(log.lines.find("error:Failed to create HCRYPTHASH|"), std::string::npos) << where << log.lines;
        }
      }
      // msPadAndSignHashV2.
      {
        std::unique_ptr<MsCertificate> ms = linkedCert(key.name, key.spec);
        Signer signer(ms.get());
        // For id 16 this is the 20-byte SHA-1 and not the 36-byte pair given to msPadAndSignHash.
        // Id 0 gets a SHA-256 hash, so that its failure is due to the algorithm and not to empty
        // input.
        const std::string hash = hashOf(row.v2 ? row.v2Digest : HashId::kSha256, data);
        ByteBuffer sig;
        RecordingLog log;
        ASSERT_EQ(msPadAndSignHashV2(signer, row.id, reinterpret_cast<const std::uint8_t*>(hash.data()),
                                     std::uint32_t(hash.size()), sig, log),
                  row.v2)
            << where << log.lines;
        if (row.v2) {
          EXPECT_TRUE(opensslVerifies(key.name, hash, bytes(sig), digestName(row.v2Digest))) << where;
        } else {
          // Id 0 maps to algorithm 0, so the failure comes from creating the hash object, before
          // the key signs anything.
          EXPECT_NE(log.lines.find("hashAlg=0|algId=0x0|"), std::string::npos) << where << log.lines;
          EXPECT_NE(log.lines.find("WindowsErrorCode=0x80090008|error:Failed to create HCRYPTHASH|"),
                    std::string::npos)
              << where << log.lines;
        }
      }
      // msCngSignWithCert: PKCS#1 v1.5 (id 0 without DigestInfo) and PSS.
      for (bool pss : {false, true}) {
        std::unique_ptr<MsCertificate> ms = linkedCert(key.name, key.spec);
        Signer signer(ms.get());
        // The CNG signer also treats id 16 as SHA-1, so the hash and the digest name openssl gets
        // both follow from this substitution.
        const int digest = row.id == HashId::kSslShaMd5 ? HashId::kSha1 : row.id;
        const std::string hash = hashOf(digest, data);
        // PSS has to hash with a named algorithm, which id 0 does not give. Every other
        // combination in the table signs.
        const bool signs = !(pss && row.id == HashId::kNone);
        ByteBuffer sig;
        RecordingLog log;
        ASSERT_EQ(msCngSignWithCert(signer, true, pss, row.id, key.bits, reinterpret_cast<const std::uint8_t*>(hash.data()),
                                    std::uint32_t(hash.size()), sig, log),
                  signs)
            << where << " pss " << pss << log.lines;
        if (!signs) continue;
        EXPECT_EQ(sig.getSize(), std::uint32_t(key.bits / 8)) << where;
        // The salt length is computed from the same id and key size the signer received, and
        // openssl is told that exact length. With -1 the check is PKCS#1 v1.5, for id 0 without a
        // digest name.
        EXPECT_TRUE(opensslVerifies(key.name, hash, bytes(sig), digestName(digest),
                                    pss ? pssSaltLength(row.id, key.bits) : -1))
            << where << " pss " << pss;
      }
    }
  }
}

// A certificate that holds a CryptoAPI key handle signs through V2 even
// when asked through CNG; a PSS request cannot be met there and fails
// rather than come back as PKCS#1 v1.5.
TEST_F(MsCertSign, ACryptoApiKeySignsThroughV2) {
  std::unique_ptr<MsCertificate> ms = linkedCert("leaf", AT_SIGNATURE);
  Signer signer(ms.get());
  const std::string hash = hashOf(HashId::kSha256, "through CryptoAPI");
  const auto* h = reinterpret_cast<const std::uint8_t*>(hash.data());
  ByteBuffer first, second;
  RecordingLog v2;
  // This signature is also the set-up: it leaves the certificate holding a CryptoAPI handle, which
  // the CNG calls below then find. The order of the calls therefore matters.
  ASSERT_TRUE(msPadAndSignHashV2(signer, HashId::kSha256, h, 32, first, v2)) << v2.lines;
  EXPECT_FALSE(ms->keyIsCng());
  RecordingLog cng(true);
  ASSERT_TRUE(msCngSignWithCert(signer, true, false, HashId::kSha256, 2048, h, 32, second, cng)) << cng.lines;
  EXPECT_NE(cng.lines.find("enter:msPadAndSignHashV2|"), std::string::npos) << cng.lines;
  // PKCS#1 v1.5 has no random part, so the same key and hash must give the same bytes on both
  // routes.
  EXPECT_TRUE(first.equals(second));
  EXPECT_TRUE(opensslVerifies("leaf", hash, bytes(second), "sha256"));
  RecordingLog pss;
  EXPECT_FALSE(msCngSignWithCert(signer, true, true, HashId::kSha256, 2048, h, 32, second, pss));
  EXPECT_NE(pss.lines.find("error:PSS padding is not available for a CryptoAPI key.|"), std::string::npos)
      << pss.lines;
  // second still held the good signature when the PSS call began, so an empty buffer shows that a
  // failed call clears its output.
  EXPECT_EQ(second.getSize(), 0u);
}

// The TLS forms: a 36-byte hash is the SSL pair whatever the id, id 0 signs
// without DigestInfo, and the earlier form signs through the container.
TEST_F(MsCertSign, CertificateVerifyForms) {
  const std::string data = "handshake messages";
  const std::string pair = hashOf(HashId::kSslShaMd5, data);
  const std::string sha1 = hashOf(HashId::kSha1, data);
  const std::string sha256 = hashOf(HashId::kSha256, data);
  for (const KeyCase& key : kKeys) {
    const std::string where = std::string(key.name) + " keySpec " + std::to_string(key.spec);
    // hash is a reference to one of the strings above, which outlive the loop; a temporary would
    // not do here.
    struct Row {
      int id;
      const std::string& hash;
      const char* digest;  // null: the raw data comes back whole
    } rows[] = {{HashId::kSha1, pair, nullptr}, {HashId::kSslShaMd5, pair, nullptr}, {HashId::kNone, sha1, nullptr},
                {HashId::kSha256, sha256, "sha256"}};
    for (const Row& row : rows) {
      std::unique_ptr<MsCertificate> ms = linkedCert(key.name, key.spec);
      Signer signer(ms.get());
      ByteBuffer sig;
      RecordingLog log;
      // No key spec is passed in: the signer has to find it from the certificate, and the log line
      // checked next shows which one it found.
      ASSERT_TRUE(msCalcSslCertVerify(signer, reinterpret_cast<const std::uint8_t*>(row.hash.data()),
                                      std::uint32_t(row.hash.size()), row.id, sig, log))
          << where << " id " << row.id << log.lines;
      EXPECT_NE(log.lines.find(key.spec == AT_SIGNATURE ? "dwKeySpec=AT_SIGNATURE|" : "dwKeySpec=AT_KEYEXCHANGE|"),
                std::string::npos)
          << log.lines;
      // With a digest name openssl rebuilds the DigestInfo. Without one the recovered bytes must
      // equal the hash itself, which would fail if a DigestInfo had been added.
      if (row.digest) {
        EXPECT_TRUE(opensslVerifies(key.name, row.hash, bytes(sig), row.digest)) << where << " id " << row.id;
      } else {
        EXPECT_EQ(recovered(key.name, bytes(sig)), row.hash) << where << " id " << row.id;
      }
    }
    std::unique_ptr<MsCertificate> ms = linkedCert(key.name, key.spec);
    Signer signer(ms.get());
    ByteBuffer sig;
    RecordingLog log;
    // The id says SHA-1 but the hash is 36 bytes long, so the length decides and the pair is
    // signed whole. The second argument selects the user's key set when false and the machine's
    // when true.
    ASSERT_TRUE(msCalcSslCertVerify_old(signer, false, reinterpret_cast<const std::uint8_t*>(pair.data()),
                                        std::uint32_t(pair.size()), HashId::kSha1, sig, log))
        << where << log.lines;
    EXPECT_EQ(recovered(key.name, bytes(sig)), pair) << where;
    // An exchange key is tried first; a container without one says so.
    EXPECT_EQ(log.lines.find("error:Failed to CryptSignHash with AT_KEYEXCHANGE key.|") != std::string::npos,
              key.spec == AT_SIGNATURE)
        << log.lines;
    // The user's container is not in the machine's key set, where the
    // provider context finds (or makes) an empty one.
    RecordingLog machine;
    EXPECT_FALSE(msCalcSslCertVerify_old(signer, true, reinterpret_cast<const std::uint8_t*>(pair.data()),
                                         std::uint32_t(pair.size()), HashId::kSha1, sig, machine));
    EXPECT_NE(machine.lines.find("WindowsErrorCode=0x8009000d|error:Failed to CryptSignHash with AT_SIGNATURE key|"),
              std::string::npos)
        << machine.lines;
    // sig held the signature made from the user's container, so this shows that the failed call
    // emptied it.
    EXPECT_EQ(sig.getSize(), 0u);
  }
}

TEST_F(MsCertSign, BadInputFailsWithoutALine) {
  std::unique_ptr<MsCertificate> ms = linkedCert("leaf", AT_KEYEXCHANGE);
  Signer signer(ms.get());
  // 129 bytes is refused as too long. The 20 bytes of ok have the length of a SHA-1 hash and are
  // used further down as valid input.
  const std::vector<std::uint8_t> big(129, 7), ok(20, 7);
  struct Row {
    const std::uint8_t* hash;
    std::uint32_t n;
  } rows[] = {{nullptr, 20}, {ok.data(), 0}, {big.data(), 129}};
  for (const Row& row : rows) {
    RecordingLog log;
    ByteBuffer sig;
    // Old content, so that the size check at the end of the row proves that a refused call empties
    // the output instead of leaving it alone.
    sig.append("old", 3);
    EXPECT_FALSE(msPadAndSignHash(signer, HashId::kSha1, row.hash, row.n, false, sig, log));
    EXPECT_FALSE(msPadAndSignHashV2(signer, HashId::kSha1, row.hash, row.n, sig, log));
    EXPECT_FALSE(msCalcSslCertVerify(signer, row.hash, row.n, HashId::kSha1, sig, log));
    EXPECT_FALSE(msCalcSslCertVerify_old(signer, false, row.hash, row.n, HashId::kSha1, sig, log));
    EXPECT_FALSE(msCngSignWithCert(signer, true, false, HashId::kSha1, 2048, row.hash, row.n, sig, log));
    // The five calls share one log, so an empty text means that none of them wrote a line.
    EXPECT_EQ(log.lines, "") << row.n;
    EXPECT_EQ(sig.getSize(), 0u) << row.n;
  }
  // A hash of another length than its algorithm's is not padded or cut.
  RecordingLog log;
  ByteBuffer sig;
  // 20 bytes offered as SHA-256, which needs 32. Unlike the rows above, this refusal does name its
  // reason.
  EXPECT_FALSE(msPadAndSignHashV2(signer, HashId::kSha256, ok.data(), 20, sig, log));
  EXPECT_NE(log.lines.find("error:The hash length does not match the hash algorithm.|hashLen=20|algHashLen=32|"),
            std::string::npos)
      << log.lines;
  // No certificate context for the signer.
  Signer none(nullptr);
  RecordingLog missing;
  EXPECT_FALSE(msPadAndSignHash(none, HashId::kSha1, ok.data(), 20, false, sig, missing));
  EXPECT_FALSE(msCngSignWithCert(none, true, false, HashId::kSha1, 2048, ok.data(), 20, sig, missing));
  // Both calls write to one log: first the lines of msPadAndSignHash, then the one of
  // msCngSignWithCert. Swapping the calls would change the expected text.
  EXPECT_EQ(missing.lines, "hashAlg=SHA-1|error:Failed to get MsCertificate.|error:Failed to get MS Certificate.|");
}

// The PIN goes to the provider once per MsCertificate; a PIN the card
// rejected is not kept, and no PIN reaches a log line.
TEST_F(MsCertSign, SmartCardPins) {
  const std::string hash = hashOf(HashId::kSha256, "signed with a PIN");
  const auto* h = reinterpret_cast<const std::uint8_t*>(hash.data());
  enum Kind { kV1, kV2, kSsl, kCng };
  for (Kind kind : {kV1, kV2, kSsl, kCng}) {
    const std::string where = "signer " + std::to_string(kind);
    // A new certificate for each signer, since the state of the PIN is kept with it. The steps
    // below build on one another within that certificate: no PIN, a wrong one, then the right one.
    std::unique_ptr<MsCertificate> ms = linkedCert("leaf", AT_KEYEXCHANGE, "pin-4711", " pin");
    Signer signer(ms.get());
    // Captures by reference, so each call sees the pin and strict values set on the signer just
    // before it.
    const auto sign = [&](RecordingLog& log, ByteBuffer& sig) {
      switch (kind) {
        case kV1: return msPadAndSignHash(signer, HashId::kSha256, h, 32, false, sig, log);
        case kV2: return msPadAndSignHashV2(signer, HashId::kSha256, h, 32, sig, log);
        case kSsl: return msCalcSslCertVerify(signer, h, 32, HashId::kSha256, sig, log);
        default: return msCngSignWithCert(signer, true, false, HashId::kSha256, 2048, h, 32, sig, log);
      }
    };
    // The same refusal in two spellings: the CryptoAPI signers log it as a Windows error, the CNG
    // signer as a security status.
    const std::string wrongCode = kind == kCng ? "secStatus=0x8010006b|" : "WindowsErrorCode=0x8010006b|";
    // Gathers the lines of all attempts, failed and successful, for the search for PIN digits at
    // the end.
    std::string all;
    // Without a PIN the card does not sign.
    {
      RecordingLog log(true);
      ByteBuffer sig;
      EXPECT_FALSE(sign(log, sig)) << where;
      all += log.lines;
    }
    // A wrong PIN under the strict flag ends the signature, each time.
    signer.pin = "pin-4712";
    signer.strict = true;
    // The second round shows that the rejected PIN was not remembered as set; otherwise it would
    // not be offered and reported again.
    for (int i = 0; i < 2; ++i) {
      RecordingLog log(true);
      ByteBuffer sig;
      EXPECT_FALSE(sign(log, sig)) << where;
      EXPECT_NE(log.lines.find("info:Incorrect Smartcard PIN|"), std::string::npos) << where << log.lines;
      EXPECT_NE(log.lines.find(wrongCode), std::string::npos) << where << log.lines;
      EXPECT_NE(log.lines.find("error:Failed to set the smartcard PIN. ("), std::string::npos) << where << log.lines;
      all += log.lines;
    }
    // Without the flag the signature is tried; the card refuses it.
    signer.strict = false;
    {
      RecordingLog log(true);
      ByteBuffer sig;
      EXPECT_FALSE(sign(log, sig)) << where;
      EXPECT_NE(log.lines.find("info:Incorrect Smartcard PIN|"), std::string::npos) << where << log.lines;
      all += log.lines;
    }
    // The right PIN is set once for two signatures.
    signer.pin = "pin-4711";
    for (int i = 0; i < 2; ++i) {
      RecordingLog log(true);
      ByteBuffer sig;
      // This is the same certificate that has just seen wrong PINs, so they must not block the
      // right one.
      ASSERT_TRUE(sign(log, sig)) << where << log.lines;
      EXPECT_TRUE(opensslVerifies("leaf", hash, bytes(sig), "sha256")) << where;
      EXPECT_EQ(log.lines.find("Failed to set the smartcard PIN"), std::string::npos) << where << log.lines;
      // msPadAndSignHash sets the PIN without a line of its own.
      if (kind != kV1) {
        // The line may appear for the first signature only; for the second the PIN is already set
        // on the certificate.
        EXPECT_EQ(log.lines.find("setting smart card pin") != std::string::npos, i == 0) << where << log.lines;
      }
      all += log.lines;
    }
    // "pin-471" is the part both PINs have in common. The digits are searched for separately in
    // case a line shows them without the prefix.
    EXPECT_EQ(all.find("pin-471"), std::string::npos) << where << all;
    EXPECT_EQ(all.find("4711"), std::string::npos) << where;
    EXPECT_EQ(all.find("4712"), std::string::npos) << where;
  }
}

TEST_F(MsCertSign, CheckSmartCardPin) {
  std::unique_ptr<MsCertificate> ms = linkedCert("leaf", AT_SIGNATURE, "2468", " check");
  Signer signer(ms.get());
  // A silent look finds the key but cannot open it without the PIN.
  RecordingLog closed;
  // The result has three values: 1 for an accepted PIN, 0 for a refused one and -1 when nothing
  // was checked. Here there is no key handle yet to check against.
  EXPECT_EQ(msCngCheckSmartCardPin(signer, closed), -1);
  EXPECT_EQ(closed.lines, "error:MS cert has no NCryptKeyHandle.|");
  RecordingLog open;
  // Opens the key and leaves its handle on the certificate, which the rows below need to get past
  // the answer just seen.
  ASSERT_TRUE(ms->msHasPrivateKey(false, open)) << open.lines;
  // The rows are a sequence, not independent cases. The first "2468" is accepted with 1; the next
  // gives -1 without a line, as it is already set. A wrong PIN in between is refused with 0 and
  // does not displace it, so the last "2468" gives -1 again.
  struct Row {
    const char* pin;
    int result;
    const char* lines;
  } rows[] = {{"", -1, "error:no smart card PIN.|"},
              {"1357", 0, "error:msCngSign.NCryptSetProperty failed.|error:Failed to set the smartcard PIN. (A)|"
                          "secStatus=0x8010006b|"},
              {"1357", 0, "error:msCngSign.NCryptSetProperty failed.|error:Failed to set the smartcard PIN. (A)|"
                          "secStatus=0x8010006b|"},
              {"2468", 1, ""},
              {"2468", -1, ""},
              {"1357", 0, "error:msCngSign.NCryptSetProperty failed.|error:Failed to set the smartcard PIN. (A)|"
                          "secStatus=0x8010006b|"},
              {"2468", -1, ""}};
  for (const Row& row : rows) {
    signer.pin = row.pin;
    RecordingLog log;
    EXPECT_EQ(msCngCheckSmartCardPin(signer, log), row.result) << row.pin;
    // Compared whole, so a PIN that is already set must leave the log empty.
    EXPECT_EQ(log.lines, row.lines) << row.pin;
  }
}

TEST_F(MsCertSign, SmartCardStoreRetries) {
  struct Row {
    bool smartCard;
    // Spaces, tabs and line ends around the name are deliberate: the last row opens at the first
    // attempt only if they are trimmed.
    const char* provider;
    int opens;     // failed opens logged
    const char* retry;
    bool property;  // the provider opened and was asked for its store
  } rows[] = {{true, "Microsoft Smart Card Key Storage Provider", 1, nullptr, false},
              {true, " Another Provider\r\n", 2, "Retrying with Microsoft Smart Card Key Storage Provider...", false},
              {false, "Another Provider", 1, "Retrying with Microsoft Software Key Storage Provider...", true},
              {false, "\tMicrosoft Software Key Storage Provider ", 0, nullptr, true}};
  // Traced by row: the smart card provider fails once and has nothing to fall back on; another
  // name fails, and so does its smart card fallback, making 2; without a smart card the software
  // fallback opens, leaving 1; the software provider named directly opens at once, 0.
  for (const Row& row : rows) {
    RecordingLog log(true);
    MsCertStore* store = msNTesting(row.smartCard, row.provider, log);
    EXPECT_EQ(store, nullptr) << row.provider;
    // A store that was returned would belong to the caller. Deleting null does nothing, so this
    // line serves both outcomes.
    delete store;
    std::size_t opens = 0;
    // Counts the occurrences: the increment moves one character past the start of a match, so that
    // find goes on to the next one.
    for (std::size_t at = 0; (at = log.lines.find("NCryptOpenStorageProvider failed.", at)) != std::string::npos; ++at)
      ++opens;
    EXPECT_EQ(opens, std::size_t(row.opens)) << row.provider << log.lines;
    EXPECT_EQ(log.lines.find("Retrying") != std::string::npos, row.retry != nullptr) << log.lines;
    if (row.retry) {
      EXPECT_NE(log.lines.find(row.retry), std::string::npos) << log.lines;
    }
    // In the rows where a provider opens, the request for its certificate store is refused, so
    // those rows end without a store as well.
    EXPECT_EQ(log.lines.find("error:msCngSign.NCryptGetProperty failed to get NCRYPT_USER_CERTSTORE_PROPERTY|"
                             "secStatus=0x80090029|") != std::string::npos,
              row.property)
        << log.lines;
  }
}

TEST(MsCngHash, WithoutBcryptTheCallerHashes) {
  RecordingLog log;
  ByteBuffer out;
  // False without a log line tells the caller to compute the hash itself; it is not reported as an
  // error.
  EXPECT_FALSE(msCngHash(HashId::kMd5, "abc", 3, out, log));
  EXPECT_EQ(log.lines, "");
  for (int id : {HashId::kSha1, HashId::kSha256, HashId::kSha384, HashId::kSha512})
    EXPECT_FALSE(msCngHash(id, "abc", 3, out, log)) << id;
  // One buffer was passed to all five calls, so none of them may have left a partial hash in it.
  EXPECT_EQ(out.getSize(), 0u);
  EXPECT_EQ(getCngHashAlgorithm(HashId::kSha256, log), nullptr);
  const struct {
    int id;
    std::u16string name;
  } names[] = {{1, u"SHA1"}, {7, u"SHA256"}, {2, u"SHA384"}, {3, u"SHA512"}, {5, u"MD5"},
               {4, u"MD2"},  {8, u"MD4"},    {0, u"SHA1"},   {16, u"SHA1"}, {-3, u"SHA1"}};
  // Ids without a name of their own, here 0, 16 and -3, become SHA1. The conversion to a string
  // compares the text and not the pointers.
  for (const auto& row : names) EXPECT_EQ(std::u16string(cngHashName(row.id)), row.name) << row.id;
}

// EC (P-256, P-384, P-521) and DSA (2048-bit p, 256-bit q) keys with self-signed
// certificates: the PKCS#8 DER, the certificate DER and the public key.
const char* kCngScript = R"(set -e
exec 2>openssl.err
openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out ec256.key
openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-384 -out ec384.key
openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-521 -out ec521.key
openssl genpkey -genparam -algorithm DSA -pkeyopt dsa_paramgen_bits:2048 -pkeyopt dsa_paramgen_q_bits:256 -out dsa.params
openssl genpkey -paramfile dsa.params -out dsa.key
for k in ec256 ec384 ec521 dsa; do
  openssl req -x509 -new -key $k.key -subj "/O=Signing Tests/CN=CNG $k" -days 3650 -outform DER -out $k.der
  openssl pkey -in $k.key -outform DER -out $k.p8
  openssl pkey -in $k.key -pubout -out $k.pub
done
)";

// A folder and script apart from dir(), so these keys are made only when a CNG test runs. Checks
// on them have to pass cngDir() to opensslVerifies, whose default is the RSA folder.
const fs::path& cngDir() {
  static const fs::path d = ks::test::haveProgram("openssl") ? certstoretest::runFixtureScript("ms-sign-cng", kCngScript)
                                                             : fs::path();
  return d;
}

std::vector<BYTE> cngFile(const std::string& name) {
  const std::string s = ks::test::ReadFile(cngDir() / name);
  return std::vector<BYTE>(s.begin(), s.end());
}

// A container holding the EC or DSA key as the key storage provider keeps
// it, its certificate beside it, and a certificate context linked to it
// through that provider.
std::unique_ptr<MsCertificate> linkedCngCert(const std::string& name, bool exportable = false,
                                             const std::string& pin = "",
                                             const char* provider = "Microsoft Software Key Storage Provider") {
  // "ec256" with a PIN becomes "ms-sign cng ec256 pin". Tests below spell these names out to open
  // the container directly, so a change here has to be made there too.
  const std::string container = "ms-sign cng " + name + (exportable ? " exportable" : "") + (pin.empty() ? "" : " pin");
  win::KeyContainerKey k;
  // KspKeyHandle opens the key under this spec, and keyExchange = false below links the
  // certificate to the same one.
  k.keySpec = AT_SIGNATURE;
  // EC and DSA keys go in as PKCS#8 DER, where the RSA containers above take a PRIVATEKEYBLOB.
  k.privateBlob = cngFile(name + ".p8");
  k.exportable = exportable;
  // Kept beside the key so that the provider can return it as its SmartCardKeyCertificate
  // property.
  k.certificate = cngFile(name + ".der");
  EXPECT_TRUE(win::PutKeyContainer(container, false, {k}, pin)) << name;
  RecordingLog log;
  const std::vector<BYTE> der = cngFile(name + ".der");
  std::unique_ptr<MsCertificate> cert(msCert_createFromDer(der.data(), std::uint32_t(der.size()), nullptr, log));
  EXPECT_TRUE(cert) << log.lines;
  if (!cert) return cert;
  KeyContainerInfo info;
  info.containerName.append(container.c_str());
  info.providerName.append(provider);
  info.keyExchange = false;
  EXPECT_TRUE(cert->linkPrivateKey(info, log)) << log.lines;
  return cert;
}

// r || s as DER SEQUENCE { r, s }, the form openssl verifies.
std::string derOfRaw(const ByteBuffer& raw) {
  ByteBuffer der;
  // Both numbers have the same length, so the middle is the border: 64 bytes split into 32 and 32,
  // and the 132 of P-521 into 66 and 66.
  const int half = int(raw.getSize() / 2);
  // An empty signature stops at the first condition and is not handed to writeDerSig. The DER then
  // stays empty and openssl rejects it.
  EXPECT_TRUE(half > 0 && SigUtil::writeDerSig(raw.getData(), raw.getData() + half, half, der));
  return bytes(der);
}

class MsCertSignCng : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!ks::test::haveProgram("openssl")) GTEST_SKIP() << "openssl is missing";
    ASSERT_FALSE(cngDir().empty()) << "openssl failed";
  }
};

// The CNG signer gives an EC or DSA key no padding; the provider answers
// r || s, each the length of the group order, over the hash as given
// (SHA-512 is cut to P-256's order), which openssl accepts once in DER.
TEST_F(MsCertSignCng, EcAndDsaKeysSignWithoutPadding) {
  const std::string data = "signed by a key the key storage provider holds";
  struct Row {
    const char* key;
    int id;
    // Twice the length of the group order: 32 bytes each for P-256 and for the 256-bit q of DSA,
    // 48 for P-384, and 66 for P-521, whose 521 bits round up.
    std::uint32_t sigLen;
  } rows[] = {{"ec256", HashId::kSha256, 64}, {"ec256", HashId::kSha512, 64}, {"ec384", HashId::kSha384, 96},
              {"ec384", HashId::kSha1, 96},   {"ec521", HashId::kSha512, 132}, {"dsa", HashId::kSha256, 64},
              {"dsa", HashId::kSha1, 64}};
  for (const Row& row : rows) {
    const std::string where = std::string(row.key) + " id " + std::to_string(row.id);
    std::unique_ptr<MsCertificate> ms = linkedCngCert(row.key);
    Signer signer(ms.get());
    const std::string hash = hashOf(row.id, data);
    ByteBuffer sig;
    RecordingLog log(true);
    // The first false turns RSA padding off, and the key size is passed as 0 because only padding
    // an RSA block would need it.
    ASSERT_TRUE(msCngSignWithCert(signer, false, false, row.id, 0, reinterpret_cast<const std::uint8_t*>(hash.data()),
                                  std::uint32_t(hash.size()), sig, log))
        << where << log.lines;
    EXPECT_NE(log.lines.find("info:key is CERT_NCRYPT_KEY_SPEC|"), std::string::npos) << where << log.lines;
    EXPECT_EQ(log.lines.find("padding"), std::string::npos) << where << log.lines;
    ASSERT_EQ(sig.getSize(), row.sigLen) << where;
    EXPECT_TRUE(opensslVerifies(row.key, hash, derOfRaw(sig), nullptr, -1, cngDir())) << where;
    // The signature is of this hash, not just well formed.
    std::string other = hash;
    // The first byte is changed on purpose. For P-256 a SHA-512 hash counts only with its leftmost
    // 256 bits, so a change near its end would go unnoticed.
    other[0] = char(other[0] ^ 1);
    EXPECT_FALSE(opensslVerifies(row.key, other, derOfRaw(sig), nullptr, -1, cngDir())) << where;
  }
}

// CryptoAPI has no handle for a CNG key: its signer fails whether the
// certificate names the key storage provider or a CryptoAPI provider, and
// asking for RSA padding fails in the provider.
TEST_F(MsCertSignCng, CryptoApiAndRsaPaddingCannotUseAnEcKey) {
  const std::string hash = hashOf(HashId::kSha256, "no CryptoAPI here");
  const auto* h = reinterpret_cast<const std::uint8_t*>(hash.data());
  // The provider context of the second finds the container, but no key in it.
  struct Row {
    // lines is the first error expected and then is what follows when the signer falls back to a
    // provider context. The key storage provider gives no such context at all; the CryptoAPI
    // provider gives one that has no key to sign with.
    const char* provider;
    const char* lines;
    const char* then;
  } rows[] = {{"Microsoft Software Key Storage Provider",
               "WindowsErrorCode=0x80090014|error:CryptAcquireCertificatePrivateKey failed.|",
               "error:Failed to acquire CSP.|"},
              {"Microsoft Enhanced Cryptographic Provider v1.0",
               "WindowsErrorCode=0x80090016|error:CryptAcquireCertificatePrivateKey failed.|",
               "WindowsErrorCode=0x8009000d|failedToSignWith=AT_KEYEXCHANGE|"}};
  for (const Row& row : rows) {
    std::unique_ptr<MsCertificate> ms = linkedCngCert("ec256", false, "", row.provider);
    Signer signer(ms.get());
    ByteBuffer sig;
    RecordingLog capi;
    EXPECT_FALSE(msPadAndSignHashV2(signer, HashId::kSha256, h, 32, sig, capi)) << row.provider;
    EXPECT_EQ(sig.getSize(), 0u);
    EXPECT_NE(capi.lines.find(row.lines), std::string::npos) << row.provider << capi.lines;
    EXPECT_NE(capi.lines.find(row.then), std::string::npos) << row.provider << capi.lines;
  }
  // Linked again through the key storage provider, the one that can use the key, so that the
  // padding is the only thing left to refuse.
  std::unique_ptr<MsCertificate> ms = linkedCngCert("ec256");
  Signer signer(ms.get());
  for (bool pss : {false, true}) {
    ByteBuffer sig;
    RecordingLog rsa;
    EXPECT_FALSE(msCngSignWithCert(signer, true, pss, HashId::kSha256, 2048, h, 32, sig, rsa)) << pss;
    // The refusal already comes with the request for the signature size, so no signature buffer is
    // ever filled.
    EXPECT_NE(rsa.lines.find("error:msCngSign.NCryptSignHash failed.|error:Failed to get the signature size.|"
                             "secStatus=0x80090027|"),
              std::string::npos)
        << rsa.lines;
    EXPECT_EQ(sig.getSize(), 0u);
  }
}

std::u16string textProperty(NCRYPT_KEY_HANDLE key, const char16_t* name) {
  char16_t text[64] = {};
  DWORD size = 0;
  // The size passed leaves out the last two bytes, which stay zero from the initialiser. The text
  // is therefore terminated even when a value fills the rest.
  if (NCryptGetProperty(key, name, reinterpret_cast<BYTE*>(text), sizeof text - 2, &size, 0) != 0) return u"(failed)";
  return text;
}

// Opens a container's key straight from the key storage provider, without an MsCertificate, so the
// provider's own answers can be checked. The container must already exist.
struct KspKeyHandle {
  NCRYPT_PROV_HANDLE prov = 0;
  NCRYPT_KEY_HANDLE key = 0;
  explicit KspKeyHandle(const std::string& container) {
    EXPECT_EQ(NCryptOpenStorageProvider(&prov, u"Microsoft Software Key Storage Provider", 0), 0);
    // Widens byte by byte, which is right for the plain ASCII names these tests use.
    const std::u16string name(container.begin(), container.end());
    EXPECT_EQ(NCryptOpenKey(prov, &key, name.c_str(), AT_SIGNATURE, 0), 0) << container;
  }
  ~KspKeyHandle() {
    // The key goes before the provider it was opened from, and handles that were not opened are
    // skipped.
    if (key) NCryptFreeObject(key);
    if (prov) NCryptFreeObject(prov);
  }
};

// The key storage provider over each EC and DSA key: what it says of the
// key, the size protocol, no padding, PKCS#8 as the only export, the
// certificate kept with it, and CryptoAPI finding no key in the container.
TEST_F(MsCertSignCng, TheProviderDescribesAndExportsTheKey) {
  struct Row {
    const char* key;
    const char16_t* group;
    const char16_t* algorithm;
    DWORD bits;
    DWORD sigLen;
  } rows[] = {{"ec256", u"ECDSA", u"ECDSA_P256", 256, 64},
              {"ec384", u"ECDSA", u"ECDSA_P384", 384, 96},
              {"ec521", u"ECDSA", u"ECDSA_P521", 521, 132},
              {"dsa", u"DSA", u"DSA", 2048, 64}};
  const std::string hash = hashOf(HashId::kSha256, "asked of the provider");
  std::vector<BYTE> h(hash.begin(), hash.end());
  for (const Row& row : rows) {
    for (bool exportable : {true, false}) {
      const std::string where = std::string(row.key) + (exportable ? " exportable" : "");
      // Comes before KspKeyHandle because this call is what writes the container.
      std::unique_ptr<MsCertificate> ms = linkedCngCert(row.key, exportable);
      const std::string container = std::string("ms-sign cng ") + row.key + (exportable ? " exportable" : "");
      KspKeyHandle k(container);
      EXPECT_EQ(textProperty(k.key, u"Algorithm Group"), row.group) << where;
      EXPECT_EQ(textProperty(k.key, u"Algorithm Name"), row.algorithm) << where;
      DWORD bits = 0, size = 0;
      // The length is in bits and describes the key, not the signature: DSA answers 2048 for p,
      // although its signature is sized by the 256-bit q.
      EXPECT_EQ(NCryptGetProperty(k.key, u"Length", reinterpret_cast<BYTE*>(&bits), 4, &size, 0), 0);
      EXPECT_EQ(bits, row.bits) << where;
      const std::vector<BYTE> cert = cngFile(std::string(row.key) + ".der");
      std::vector<BYTE> kept(cert.size());
      EXPECT_EQ(NCryptGetProperty(k.key, u"SmartCardKeyCertificate", kept.data(), DWORD(kept.size()), &size, 0), 0);
      EXPECT_EQ(kept, cert) << where;

      // A null output buffer asks only for the size; nothing is signed.
      EXPECT_EQ(NCryptSignHash(k.key, nullptr, h.data(), 32, nullptr, 0, &size, 0), 0) << where;
      EXPECT_EQ(size, row.sigLen) << where;
      std::vector<BYTE> sig(row.sigLen);
      // One byte short must be refused, not answered with a cut signature.
      EXPECT_EQ(NCryptSignHash(k.key, nullptr, h.data(), 32, sig.data(), row.sigLen - 1, &size, 0),
                NTE_BUFFER_TOO_SMALL);
      BCRYPT_PKCS1_PADDING_INFO pkcs1{u"SHA256"};
      // Padding information for a key that takes none. This is the status that the test above
      // finds in the signer's log as 0x80090027.
      EXPECT_EQ(NCryptSignHash(k.key, &pkcs1, h.data(), 32, sig.data(), row.sigLen, &size, BCRYPT_PAD_PKCS1),
                NTE_INVALID_PARAMETER);
      EXPECT_EQ(NCryptSignHash(k.key, nullptr, nullptr, 0, sig.data(), row.sigLen, &size, 0), NTE_INVALID_PARAMETER);

      // PKCS#8 is the key's only export; the RSA blob forms are refused.
      size = 0;
      // Only the size is asked for here, and a key that is not exportable already refuses that
      // with NTE_PERM.
      const SECURITY_STATUS_CNG pkcs8 = NCryptExportKey(k.key, 0, u"PKCS8_PRIVATEKEY", nullptr, nullptr, 0, &size, 0);
      if (exportable) {
        EXPECT_EQ(pkcs8, 0) << where;
        std::vector<BYTE> out(size);
        EXPECT_EQ(NCryptExportKey(k.key, 0, u"PKCS8_PRIVATEKEY", nullptr, out.data(), size, &size, 0), 0);
        EXPECT_EQ(out, cngFile(std::string(row.key) + ".p8")) << where;
      } else {
        EXPECT_EQ(pkcs8, LONG(NTE_PERM)) << where;
      }
      for (const char16_t* type : {u"CAPIPRIVATEBLOB", u"CAPIPUBLICKEYBLOB", u"PRIVATEBLOB"})
        EXPECT_EQ(NCryptExportKey(k.key, 0, type, nullptr, nullptr, 0, &size, 0), LONG(NTE_BAD_TYPE)) << where;
      // The certificate layer's export asks for the RSA blob: the key is
      // there but does not leave, so signing goes through the provider.
      RecordingLog log;
      ByteBuffer der;
      bool notExportable = false;
      EXPECT_FALSE(ms->msCertGetPrivateKeyAsDER(false, der, notExportable, log)) << where;
      // Expected for the exportable container too: that flag opens the PKCS#8 form only, and this
      // export needs the RSA blob.
      EXPECT_TRUE(notExportable) << where << log.lines;

      HCRYPTPROV prov = 0;
      // The container opens by name even though CryptoAPI cannot use its key, so the missing key
      // shows up only in the calls that need one.
      ASSERT_TRUE(CryptAcquireContextA(&prov, container.c_str(), nullptr, PROV_RSA_FULL, 0)) << where;
      HCRYPTKEY user = 0;
      EXPECT_FALSE(CryptGetUserKey(prov, AT_SIGNATURE, &user));
      EXPECT_EQ(GetLastError(), NTE_NO_KEY) << where;
      HCRYPTHASH hh = 0;
      ASSERT_TRUE(CryptCreateHash(prov, CALG_SHA_256, 0, 0, &hh));
      // Puts the finished hash into the object instead of hashing data. No length is passed,
      // because the algorithm fixes it at 32 bytes.
      ASSERT_TRUE(CryptSetHashParam(hh, HP_HASHVAL, h.data(), 0));
      DWORD len = 0;
      // A null signature buffer asks for the size, and even that needs a key.
      EXPECT_FALSE(CryptSignHashA(hh, AT_SIGNATURE, nullptr, 0, nullptr, &len));
      EXPECT_EQ(GetLastError(), NTE_NO_KEY) << where;
      // The hash was created in the provider context, so it is destroyed before the context is
      // released.
      CryptDestroyHash(hh);
      CryptReleaseContext(prov, 0);
    }
  }
}

// A container PIN guards an EC key as it guards an RSA key; and a
// certificate whose key is another is refused when the key is compared.
TEST_F(MsCertSignCng, PinAndKeyComparison) {
  const std::string hash = hashOf(HashId::kSha256, "signed after the PIN");
  std::vector<BYTE> h(hash.begin(), hash.end());
  std::unique_ptr<MsCertificate> ms = linkedCngCert("ec256", false, "1357");
  KspKeyHandle k("ms-sign cng ec256 pin");
  std::vector<BYTE> sig(64);
  DWORD size = 0;
  // Without a PIN the key opens but does not sign. The silent call below gets another status,
  // because there the provider may not ask for the PIN.
  EXPECT_EQ(NCryptSignHash(k.key, nullptr, h.data(), 32, sig.data(), 64, &size, 0),
            LONG(SCARD_W_CARD_NOT_AUTHENTICATED));
  EXPECT_EQ(NCryptSignHash(k.key, nullptr, h.data(), 32, sig.data(), 64, &size, NCRYPT_SILENT_FLAG),
            LONG(NTE_SILENT_CONTEXT));
  std::u16string wrong = u"1358", right = u"1357";
  // 8 bytes are the four UTF-16 digits without the terminator.
  EXPECT_EQ(NCryptSetProperty(k.key, u"SmartCardPin", reinterpret_cast<BYTE*>(wrong.data()), 8, 0),
            LONG(SCARD_W_WRONG_CHV));
  // The wrong PIN stays in effect on this handle: signing now answers that it was wrong, not that
  // none was given. Setting the right one below lifts that.
  EXPECT_EQ(NCryptSignHash(k.key, nullptr, h.data(), 32, sig.data(), 64, &size, 0), LONG(SCARD_W_WRONG_CHV));
  EXPECT_EQ(NCryptSetProperty(k.key, u"SmartCardPin", reinterpret_cast<BYTE*>(right.data()), 8, 0), 0);
  ASSERT_EQ(NCryptSignHash(k.key, nullptr, h.data(), 32, sig.data(), 64, &size, 0), 0);
  ASSERT_EQ(size, 64u);
  ByteBuffer raw;
  raw.append(sig.data(), 64);
  EXPECT_TRUE(opensslVerifies("ec256", hash, derOfRaw(raw), nullptr, -1, cngDir()));
  // Through the signer, the certificate's PIN opens the key.
  Signer signer(ms.get());
  signer.pin = "1357";
  ByteBuffer out;
  RecordingLog log;
  ASSERT_TRUE(msCngSignWithCert(signer, false, false, HashId::kSha256, 0, h.data(), 32, out, log)) << log.lines;
  EXPECT_TRUE(opensslVerifies("ec256", hash, derOfRaw(out), nullptr, -1, cngDir()));

  // The P-384 certificate linked to the P-256 key.
  const std::vector<BYTE> der = cngFile("ec384.der");
  RecordingLog link;
  std::unique_ptr<MsCertificate> other(msCert_createFromDer(der.data(), std::uint32_t(der.size()), nullptr, link));
  ASSERT_TRUE(other);
  KeyContainerInfo info;
  info.containerName.append("ms-sign cng ec256");
  info.providerName.append("Microsoft Software Key Storage Provider");
  info.keyExchange = false;
  // Called for its side effect: it writes the container named in info, so this test does not
  // depend on another having run. The certificate it returns is dropped at once, but the container
  // remains.
  linkedCngCert("ec256");
  // Linking does not compare the keys, so it succeeds here. The mismatch is found when the signer
  // acquires the key.
  ASSERT_TRUE(other->linkPrivateKey(info, link)) << link.lines;
  Signer mismatched(other.get());
  RecordingLog refused;
  EXPECT_FALSE(msCngSignWithCert(mismatched, false, false, HashId::kSha256, 0, h.data(), 32, out, refused));
  // 0x80090015 is NTE_BAD_PUBLIC_KEY: the key was found but is not the certificate's, and the
  // signer treats that like having no private key.
  EXPECT_NE(refused.lines.find("WindowsErrorCode=0x80090015|error:MS cert has no private key.|"),
            std::string::npos)
      << refused.lines;
}

}  // namespace
