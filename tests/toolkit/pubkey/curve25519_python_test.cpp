// X25519 and Ed25519 against Python's cryptography on raw keys: random
// seeds from a fixed generator, their public keys, shared secrets and
// (deterministic) signatures must be the same bytes on both sides.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "tests/support/run_program.h"
#include "tests/support/test_root.h"
#include "tests/toolkit/pubkey/pubkey_test_util.h"
#include "toolkit/pubkey/ed25519.h"
#include "toolkit/pubkey/x25519.h"

using namespace pubkey_test;

namespace {

// Prints one row of nine hex fields for each round. The generator's seed is fixed, so a failing
// row number names the same keys on the next run. An empty message is written as '-', since a
// blank field would vanish when the row is split at spaces.
const char* const kScript = R"(
import random
from cryptography.hazmat.primitives.asymmetric import ed25519, x25519
from cryptography.hazmat.primitives import serialization as s
raw = lambda k: k.public_bytes(s.Encoding.Raw, s.PublicFormat.Raw)
rng = random.Random(7748)
for i in range(40):
    a, b, seed = (rng.randbytes(32) for _ in range(3))
    msg = rng.randbytes(rng.randrange(0, 200))
    ka, kb = x25519.X25519PrivateKey.from_private_bytes(a), x25519.X25519PrivateKey.from_private_bytes(b)
    e = ed25519.Ed25519PrivateKey.from_private_bytes(seed)
    print(a.hex(), b.hex(), raw(ka.public_key()).hex(), raw(kb.public_key()).hex(),
          ka.exchange(kb.public_key()).hex(), seed.hex(), msg.hex() or '-', raw(e.public_key()).hex(), e.sign(msg).hex())
)";

TEST(Curve25519Python, RawKeysAgree) {
  // The command fails both when python3 is missing and when the module is, so either one skips the
  // test.
  if (std::system("python3 -c 'import cryptography' >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "python3 cryptography not found";
  const auto dir = ks::test::MakeTempDir("curve25519_python");
  // The temporary stream is closed at the end of the statement, so the script is complete on disk
  // before Python starts.
  std::ofstream(dir / "peer.py") << kScript;
  ASSERT_EQ(ks::test::runProgram({"python3", (dir / "peer.py").string()}, dir / "out.txt"), 0);
  std::ifstream in(dir / "out.txt");
  std::string line;
  int rows = 0;
  while (std::getline(in, line)) {
    std::istringstream f(line);
    std::string a, b, pubA, pubB, shared, seed, msgHex, edPub, sig;
    // The order must match the script's print call.
    f >> a >> b >> pubA >> pubB >> shared >> seed >> msgHex >> edPub >> sig;
    const auto av = unhex(a), bv = unhex(b), seedv = unhex(seed);
    const auto msg = msgHex == "-" ? std::vector<std::uint8_t>() : unhex(msgHex);
    std::uint8_t pa[32], pb[32], kept[32], s1[32], s2[32];
    ASSERT_TRUE(x25519KeyPairFromSecret(av.data(), pa, kept));
    ASSERT_TRUE(x25519KeyPairFromSecret(bv.data(), pb, kept));
    EXPECT_EQ(hex(pa, 32), pubA) << rows;
    EXPECT_EQ(hex(pb, 32), pubB) << rows;
    // Uses the raw random bytes, not the kept copy, so secrets that were not adjusted beforehand
    // must also agree with Python. Both directions are computed and must give the one shared
    // value.
    ASSERT_TRUE(x25519SharedSecret(av.data(), pb, s1));
    ASSERT_TRUE(x25519SharedSecret(bv.data(), pa, s2));
    EXPECT_EQ(hex(s1, 32), shared) << rows;
    EXPECT_EQ(hex(s2, 32), shared) << rows;

    std::uint8_t pk[32], sk[64];
    ASSERT_TRUE(ed25519KeyPairFromSeed(seedv.data(), pk, sk));
    EXPECT_EQ(hex(pk, 32), edPub) << rows;
    // The signed form is the 64-byte signature followed by the message, so it is 64 bytes long
    // even when the message is empty.
    std::vector<std::uint8_t> sm(msg.size() + 64), opened(msg.size() + 64);
    std::size_t n = 0;
    ASSERT_TRUE(ed25519Sign(sm.data(), &n, msg.data(), msg.size(), sk));
    EXPECT_EQ(hex(sm.data(), 64), sig) << rows;
    const auto theirs = unhex(sig);
    // Puts Python's signature in front of the unchanged message, so that the verification runs on
    // the peer's bytes.
    std::copy(theirs.begin(), theirs.end(), sm.begin());
    EXPECT_TRUE(ed25519Verify(opened.data(), &n, sm.data(), sm.size(), pk)) << rows;
    ++rows;
  }
  // Without this count, empty or shortened output would pass with few comparisons or none.
  EXPECT_EQ(rows, 40);
}

}  // namespace
