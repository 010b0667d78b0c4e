// Diffie-Hellman: both fixed groups agree with Python's cryptography on the
// shared value, and a table of peer values and groups that must be refused
// before any exponentiation.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>

#include "tests/support/run_program.h"
#include "tests/support/test_root.h"
#include "tests/toolkit/pubkey/pubkey_test_util.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/context_log.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/pubkey/diffie_hellman.h"

using namespace pubkey_test;
namespace fs = std::filesystem;

namespace {

// The shortest hex form, so two equal numbers give equal text however many leading zeros their
// sources had.
std::string bytesOf(const WordBignum& v) {
  ByteBuffer b;
  EXPECT_TRUE(v.toBigEndianBytes(b));
  return hexOf(b);
}

// The caller owns the result. Hex text with an odd number of digits gets a zero in front, as unhex
// is given whole bytes: "abc" becomes "0abc". Python's %x does not pad, so such text does occur.
WordBignum* number(const std::string& hexText) {
  auto* n = new WordBignum;
  const auto bytes = unhex(hexText.size() % 2 ? "0" + hexText : hexText);
  EXPECT_TRUE(n->fromBigEndianBytes(bytes.data(), std::uint32_t(bytes.size())));
  return n;
}

// Plays the other side: reads p, g and our public value e, makes a key of its own in the same
// group, and prints its public value f and the shared value k. Both are printed as plain numbers
// without leading zeros.
const char* const kPeerScript = R"(
import sys
from cryptography.hazmat.primitives.asymmetric import dh
p, g, e = (int(x, 16) for x in open(sys.argv[1]).read().split())
params = dh.DHParameterNumbers(p, g).parameters()
key = params.generate_private_key()
f = key.public_key().public_numbers().y
k = key.exchange(dh.DHPublicNumbers(e, dh.DHParameterNumbers(p, g)).public_key())
print('%x %x' % (f, int.from_bytes(k, 'big')))
)";

TEST(DiffieHellman, GroupsAgreeWithPythonCryptography) {
  if (std::system("python3 -c 'import cryptography' >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "python3 cryptography not found";
  const fs::path dir = ks::test::MakeTempDir("dh_python");
  std::ofstream(dir / "peer.py") << kPeerScript;
  for (int group : {2, 14}) {
    // Each round starts with a new object and a new secret, so the agreement does not rest on one
    // lucky value.
    for (int round = 0; round < 3; ++round) {
      DiffieHellman ours;
      NullLog log;
      ASSERT_TRUE(ours.setGroup(group));
      EXPECT_EQ(ours.p().bitCount(), group == 2 ? 1024 : 2048);
      // The secret has to exist before computeK can use the peer's value, so this call comes
      // first.
      ASSERT_TRUE(ours.create_E(ours.p().bitCount(), log));
      ByteBuffer p, g, e;
      ASSERT_TRUE(ours.getPGEBytes(p, g, e));
      EXPECT_EQ(hexOf(g), "02");
      std::ofstream(dir / "in.txt") << hexOf(p) << " " << hexOf(g) << " " << hexOf(e);
      ASSERT_EQ(ks::test::runProgram({"python3", (dir / "peer.py").string(), (dir / "in.txt").string()},
                                     dir / "out.txt"),
                0);
      std::ifstream out(dir / "out.txt");
      std::string f, k;
      out >> f >> k;
      // number returns a new object each time; the pointers free them at the end of the round.
      std::unique_ptr<WordBignum> fn(number(f)), kn(number(k));
      ASSERT_TRUE(ours.computeK(*fn, log));
      EXPECT_EQ(bytesOf(ours.K()), bytesOf(*kn)) << "group " << group;
    }
  }
}

TEST(DiffieHellman, RefusedBeforeExponentiation) {
  DiffieHellman dh;
  NullLog log;
  ASSERT_TRUE(dh.setGroup(14));
  const std::string p = bytesOf(dh.p());
  WordBignum pMinus1;
  ASSERT_TRUE(pMinus1.copyFrom(dh.p()));
  // Subtracts in place. This value has order 2 modulo p, so it serves below both as a peer value
  // and as a generator that must be refused.
  ASSERT_EQ(mp_sub_d(&pMinus1.value(), 1, &pMinus1.value()), MP_OKAY);

  // Peer values f.
  WordBignum zero, one;
  ASSERT_TRUE(one.fromBigEndianBytes("\x01", 1));
  EXPECT_FALSE(dh.computeK(one, log)) << "no secret yet";
  // From here on a secret exists, so a refusal in the loop comes from the peer's value and not
  // from a missing secret.
  ASSERT_TRUE(dh.create_E(2048, log));
  struct FCase {
    const char* name;
    // These values would make the result predictable: 0 and p give 0, 1 gives 1, and p - 1 gives 1
    // or p - 1. The message checked below separates this refusal from any other failure.
    const WordBignum* f;
  } fCases[] = {{"f = 0", &zero}, {"f = 1", &one}, {"f = p - 1", &pMinus1}, {"f = p", &dh.p()}};
  for (const FCase& c : fCases) {
    VexmoorLog mlog;
    EXPECT_FALSE(dh.computeK(*c.f, mlog)) << c.name;
    // No shared value may remain after a refusal, or a caller that missed the result could go on
    // with it.
    EXPECT_TRUE(dh.K().isZero()) << c.name;
    CharBuilder text;
    mlog.getText(text);
    EXPECT_NE(std::string(text.getString()).find("Peer's Diffie-Hellman value is out of range."), std::string::npos)
        << c.name;
  }

  // Groups.
  std::string big = "1" + std::string(2048, '0') + "1";  // 8193 bits, odd
  struct GCase {
    const char* name;
    std::string p, g;
    // The message that tells which rule refused the group. The even prime is the real one with its
    // last hex digit set to e, so its size stays acceptable.
    const char* message;
  } gCases[] = {
      {"even p", p.substr(0, p.size() - 1) + "e", "02", "Diffie-Hellman prime is even or too small."},
      {"p of 8193 bits", big, "02", "Diffie-Hellman prime is too large."},
      {"p = 3", "03", "02", "Diffie-Hellman prime is even or too small."},
      {"g = 1", p, "01", "Diffie-Hellman generator is out of range."},
      {"g = p - 1", p, bytesOf(pMinus1), "Diffie-Hellman generator is out of range."},
  };
  for (const GCase& c : gCases) {
    DiffieHellman other;
    VexmoorLog mlog;
    std::unique_ptr<WordBignum> pn(number(c.p)), gn(number(c.g));
    EXPECT_FALSE(other.setPG(*pn, *gn, mlog)) << c.name;
    // A refused group must not be kept: making a public value afterwards has to fail as well.
    EXPECT_FALSE(other.create_E(64, mlog)) << c.name;
    CharBuilder text;
    mlog.getText(text);
    EXPECT_NE(std::string(text.getString()).find(c.message), std::string::npos) << c.name << ": " << text.getString();
  }
  // A group number other than the two used above is refused, not replaced by a default.
  EXPECT_FALSE(dh.setGroup(5));
}

}  // namespace
