// Differential checks against Python's hashlib and hmac (and the openssl
// tool for MD4, which hashlib lacks) on random inputs of 0 to 10,000 bytes
// with a fixed seed, each split at random piece boundaries.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/test_root.h"
#include "tests/toolkit/crypto/crypto_test_util.h"
#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/data_chunk_list.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/crypto/hasher.h"
#include "toolkit/crypto/hmac.h"
#include "toolkit/crypto/pbkdf.h"

using crypto_test::hex;
using crypto_test::ShaPath;
using crypto_test::ShaPathScope;

namespace {

// For each case file: one line "name digest" per algorithm, the HMAC with
// the case's key, and PBKDF2 with it as password.
const char kScript[] = R"(import hashlib, hmac, os, sys
d = sys.argv[1]
algs = ['md5', 'sha1', 'sha224', 'sha256', 'sha384', 'sha512', 'ripemd160']
for name in sorted(os.listdir(d)):
    if not name.endswith('.in'):
        continue
    data = open(os.path.join(d, name), 'rb').read()
    key = open(os.path.join(d, name[:-3] + '.key'), 'rb').read()
    with open(os.path.join(d, name[:-3] + '.out'), 'w') as out:
        for a in algs:
            out.write('%s %s\n' % (a, hashlib.new(a, data).hexdigest()))
            out.write('hmac-%s %s\n' % (a, hmac.new(key, data, a).hexdigest()))
        out.write('pbkdf2-sha256 %s\n' % hashlib.pbkdf2_hmac('sha256', key, data[:40], 3, 50).hex())
        out.write('pbkdf2-sha224 %s\n' % hashlib.pbkdf2_hmac('sha224', key, data[:40], 2, 61).hex())
)";

// The name labels failures; the id is the number Hasher and Hmac take for the algorithm.
struct Alg {
  const char* name;
  int id;
};
// Must keep the order of algs in the script: results are read in sequence, and the label read with
// each is printed but not compared.
const Alg kAlgs[] = {{"md5", 5}, {"sha1", 1}, {"sha224", 19}, {"sha256", 7}, {"sha384", 2}, {"sha512", 3}, {"ripemd160", 10}};

std::string readFile(const std::filesystem::path& p) { return ks::test::ReadFile(p); }

// Random pieces covering the data, at most 200 of them.
DataChunkList randomPieces(const std::string& data, std::mt19937& rng) {
  DataChunkList list;
  std::size_t off = 0;
  // Pieces have 0 to 299 bytes, so empty ones can occur. The loop stops at 199 to leave room for
  // one last piece holding whatever remains.
  while (off < data.size() && list.count < 199) {
    const std::size_t n = std::min<std::size_t>(data.size() - off, rng() % 300);
    list.add(data.data() + off, std::uint32_t(n));
    off += n;
  }
  if (off < data.size()) list.add(data.data() + off, std::uint32_t(data.size() - off));
  return list;
}

class HashPython : public ::testing::TestWithParam<ShaPath> {};

TEST_P(HashPython, DigestsHmacAndPbkdf2MatchPython) {
  // Holds the chosen SHA path for the whole test, so the digests, HMACs and PBKDF2 keys below are
  // computed under it.
  ShaPathScope path(GetParam());
  if (!path.available()) GTEST_SKIP() << "this CPU cannot run the " << crypto_test::pathName(GetParam()) << " path";
  if (std::system("python3 -c pass >/dev/null 2>&1") != 0) GTEST_SKIP() << "python3 not found";
  const auto dir = ks::test::MakeTempDir(std::string("hashpython_") + crypto_test::pathName(GetParam()));
  ks::test::WriteFile(dir / "check.py", kScript);
  // Each path starts from the same seed and so gets the same inputs and keys.
  std::mt19937 rng(2025);
  const int kCases = 60;
  std::vector<std::string> inputs, keys;
  for (int i = 0; i < kCases; ++i) {
    // Cases 0, 1 and 2 have exactly that many bytes, so the empty message is certain to be tested.
    // Keys run from 0 to 199 bytes and so can exceed the 64 and 128 byte hash blocks; HMAC first
    // hashes a key longer than the block.
    const std::size_t len = i < 3 ? std::size_t(i) : rng() % 10001;
    std::string data(len, '\0'), key(rng() % 200, '\0');
    for (auto& c : data) c = char(rng());
    for (auto& c : key) c = char(rng());
    inputs.push_back(data);
    keys.push_back(key);
    char name[32];
    // The script pairs files by cutting ".in" off the name, so case 7 is c007.in, c007.key and
    // c007.out.
    std::snprintf(name, sizeof name, "c%03d", i);
    ks::test::WriteFile(dir / (std::string(name) + ".in"), data);
    ks::test::WriteFile(dir / (std::string(name) + ".key"), key);
  }
  const std::string cmd = "python3 '" + (dir / "check.py").string() + "' '" + dir.string() + "'";
  // One Python run handles all the cases. A failure stops the test here, since the loop below
  // reads the .out files it writes.
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  NullLog log;
  for (int i = 0; i < kCases; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "c%03d.out", i);
    std::istringstream expected(readFile(dir / name));
    const std::string& data = inputs[i];
    const std::string& key = keys[i];
    std::string label, want;
    for (const Alg& a : kAlgs) {
      const std::uint32_t n = Hasher::outputLength(a.id);
      std::uint8_t d[64];
      // Reads must follow the script's writes: for each algorithm the plain digest, then the HMAC,
      // and after the seven algorithms two PBKDF2 lines.
      expected >> label >> want;
      Hasher::hashToBuffer(data.data(), data.size(), a.id, d);
      EXPECT_EQ(hex(d, n), want) << a.name << " case " << i << " length " << data.size();
      const DataChunkList pieces = randomPieces(data, rng);
      Hasher::hashChunksToBuffer(pieces, a.id, d);
      EXPECT_EQ(hex(d, n), want) << a.name << " in pieces, case " << i;
      expected >> label >> want;
      Hmac::compute(data.data(), data.size(), key.data(), key.size(), a.id, d);
      EXPECT_EQ(hex(d, n), want) << label << " case " << i;
    }
    expected >> label >> want;
    ByteBuffer pw, salt, out;
    pw.append(key.data(), std::uint32_t(key.size()));
    // Same salt as data[:40] in Python: shorter data is used whole, and case 0 gives an empty
    // salt.
    salt.append(data.data(), std::uint32_t(std::min<std::size_t>(40, data.size())));
    // 50 bytes need two SHA-256 blocks, the second cut to 18; the 61 bytes below need three
    // SHA-224 blocks of 28, the last cut to 5. Both lengths test block chaining and truncation.
    Pbkdf2(pw, "sha256", salt, 3, 50, out, log);
    EXPECT_EQ(hex(out.getData(), out.getSize()), want) << label << " case " << i;
    expected >> label >> want;
    // out still holds the first key; comparing its full size passes only if this call replaces the
    // contents.
    Pbkdf2(pw, "sha224", salt, 2, 61, out, log);
    EXPECT_EQ(hex(out.getData(), out.getSize()), want) << label << " case " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Paths, HashPython, crypto_test::kShaPaths,
                         crypto_test::shaPathParamName);

// MD4 against the openssl tool's legacy provider, where it has one.
TEST(HashOpenssl, Md4MatchesOpenssl) {
  const auto dir = ks::test::MakeTempDir("md4openssl");
  ks::test::WriteFile(dir / "probe", "");
  // Tries an empty file first, so a missing tool or provider skips the test instead of failing it.
  // Once a provider is named, OpenSSL no longer loads the default one by itself, hence both
  // options.
  const std::string probe = "openssl dgst -md4 -provider legacy -provider default -r '" + (dir / "probe").string() +
                            "' >/dev/null 2>&1";
  if (std::system(probe.c_str()) != 0) GTEST_SKIP() << "openssl without MD4";
  std::mt19937 rng(77);
  for (int i = 0; i < 12; ++i) {
    std::string data(rng() % 10001, '\0');
    for (auto& c : data) c = char(rng());
    ks::test::WriteFile(dir / "in", data);
    const std::string cmd = "openssl dgst -md4 -provider legacy -provider default -r '" + (dir / "in").string() +
                            "' > '" + (dir / "out").string() + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    std::uint8_t d[16];
    // 8 is the Hasher id for MD4.
    Hasher::hashToBuffer(data.data(), data.size(), 8, d);
    // With -r the digest comes first on the line, so the first 32 characters are its 16 bytes in
    // hex.
    EXPECT_EQ(readFile(dir / "out").substr(0, 32), hex(d, 16)) << "length " << data.size();
  }
}

}  // namespace
