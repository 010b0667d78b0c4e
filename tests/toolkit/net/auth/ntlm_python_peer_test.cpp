// Differential: a Python NTLMv2 server (tests/.../data/ntlm_peer.py, MD4 in
// pure Python, hmac for HMAC-MD5) checks the authenticate messages built for
// random names, passwords, target information and clock times (fixed seed),
// with names in UTF-16LE or in the OEM code page.
#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/run_program.h"
#include "tests/support/test_root.h"
#include "tests/toolkit/net/auth/ntlm_test_support.h"

using namespace ntlm_test;

namespace {

// Letters of code page 437 and beyond it; the OEM cases draw only from the
// first part.
const std::vector<std::string> kOemLetters = {"a", "Z", "7", "-", ".", " ", "\xc3\xa9", "\xc3\xbc", "\xc3\xb1",
                                              "\xc3\x9f", "\xc3\x85", "\xce\xb1"};
const std::vector<std::string> kWideLetters = {"\xd0\xb6", "\xce\xa9", "\xe4\xb8\xad", "\xf0\x9f\x98\x80",
                                               "\xc4\x9f"};

std::string randomName(std::mt19937& rng, bool wide, std::size_t maxLength) {
  std::uniform_int_distribution<std::size_t> length(0, maxLength);
  std::string s;
  for (std::size_t n = length(rng); n > 0; --n) {
    const bool pickWide = wide && rng() % 3 == 0;
    const auto& set = pickWide ? kWideLetters : kOemLetters;
    s += set[rng() % set.size()];
  }
  return s;
}

std::string json(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

}  // namespace

TEST(NtlmPythonPeer, NtlmV2AnswersCheckOnAServer) {
  if (!ks::test::haveProgram("python3")) GTEST_SKIP() << "python3 not found";
  std::mt19937 rng(92);
  std::ostringstream cases;
  constexpr int kCases = 120;
  for (int i = 0; i < kCases; ++i) {
    const bool unicode = i % 3 != 0;
    Ntlm server, client;
    set(*server, &NtlmImpl::setTargetName, ("T" + randomName(rng, true, 12)).c_str());
    if (rng() % 4 != 0) {
      set(*server, &NtlmImpl::setNetBiosComputerName, ("C" + randomName(rng, true, 15)).c_str());
      set(*server, &NtlmImpl::setNetBiosDomainName, ("D" + randomName(rng, true, 15)).c_str());
      if (rng() % 2) set(*server, &NtlmImpl::setDnsComputerName, randomName(rng, true, 40).c_str());
      if (rng() % 2) set(*server, &NtlmImpl::setDnsDomainName, randomName(rng, true, 40).c_str());
    }
    const std::string user = randomName(rng, unicode, 20), domain = randomName(rng, unicode, 20),
                      workstation = randomName(rng, unicode, 15), password = randomName(rng, true, 30);
    set(*client, &NtlmImpl::setUserName, user.c_str());
    set(*client, &NtlmImpl::setDomain, domain.c_str());
    set(*client, &NtlmImpl::setWorkstation, workstation.c_str());
    set(*client, &NtlmImpl::setPassword, password.c_str());
    client->setNtlmVersion(2);
    MultiString a("A");
    client->SetFlag(a, unicode);
    MultiString type1, type2, type3;
    ASSERT_TRUE(client->GenType1(type1));
    ASSERT_TRUE(server->GenType2(type1, type2)) << logText(*server);
    const std::uint64_t seconds = std::uniform_int_distribution<std::uint64_t>(0, 1ull << 34)(rng);
    const std::uint64_t fraction = rng() % 10000000u;
    {
      FrozenClock clock(seconds * 10000000ull + fraction);
      ASSERT_TRUE(client->GenType3(type2, type3)) << logText(*client);
    }
    cases << "{\"type2\": " << json(type2.getUtf8()) << ", \"type3\": " << json(type3.getUtf8())
          << ", \"user\": " << json(user) << ", \"domain\": " << json(domain)
          << ", \"workstation\": " << json(workstation) << ", \"password\": " << json(password)
          << ", \"time\": " << seconds * 10000000ull << "}\n";
  }
  const auto dir = ks::test::MakeTempDir("ntlm_peer");
  ks::test::WriteFile(dir / "cases.jsonl", cases.str());
  const auto script = ks::test::SourceDir() / "tests/toolkit/net/auth/data/ntlm_peer.py";
  ASSERT_EQ(ks::test::runProgram({"python3", script.string(), (dir / "cases.jsonl").string(),
                                  (dir / "results.txt").string()},
                                 dir / "log.txt"),
            0)
      << ks::test::ReadFile(dir / "log.txt");
  std::istringstream results(ks::test::ReadFile(dir / "results.txt"));
  std::string line;
  int n = 0;
  while (std::getline(results, line)) {
    EXPECT_EQ(line, "ok") << "case " << n;
    ++n;
  }
  EXPECT_EQ(n, kCases);
}
