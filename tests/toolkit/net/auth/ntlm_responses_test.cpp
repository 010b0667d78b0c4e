// The NTLM responses against the published values of MS-NLMP section 4.2
// (user "User", domain "Domain", password "Password", server challenge
// 0123456789abcdef, client challenge aa..aa, time 0), and their edge cases.
#include <gtest/gtest.h>

#include "tests/toolkit/net/auth/ntlm_test_support.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/net/auth/ntlm_message.h"
#include "toolkit/net/auth/ntlm_responses.h"

using namespace ntlm_test;

namespace {

const char* const kServerChallenge = "0123456789abcdef";
const char* const kClientChallenge = "aaaaaaaaaaaaaaaa";
// MsvAvNbDomainName "Domain", MsvAvNbComputerName "Server", MsvAvEOL.
const char* const kTargetInfo =
    "02000c0044006f006d00610069006e0001000c0053006500720076006500720000000000";
const char* const kNtProofStr = "68cd0ab851e51c96aabc927bebef6a1c";
const char* const kLmV2 = "86c35097ac9cec102554764a57cccc19aaaaaaaaaaaaaaaa";

std::string blob(const std::string& targetInfo) {
  return std::string("0101000000000000") + "0000000000000000" + kClientChallenge + "00000000" + targetInfo +
         "00000000";
}

}  // namespace

// One row per published value: the computation with the vector's flags,
// challenges and time, and the value of the document.
TEST(NtlmResponses, PublishedVectors) {
  enum What { kNtowf1, kLmowf1, kNtowf2, kNt1, kLm1, kNt2, kLm2 };
  const struct {
    const char* name;
    What what;
    std::uint32_t type2Flags;
    std::string expected;
  } rows[] = {
      {"NTOWFv1", kNtowf1, 0, "a4f49c406510bdcab6824ee7c30fd852"},
      {"LMOWFv1", kLmowf1, 0, "e52cac67419a9a224a3b108f3fa6cb6d"},
      {"NTOWFv2", kNtowf2, 0, "0c868a403bfd7a93a3001ef22ef02e3f"},
      // NTLMv1, flags e2028233: DESL of each hash over the server challenge.
      {"NTLMv1 response", kNt1, 0xe2028233u, "67c43011f30298a2ad35ece64f16331c44bdbed927841f94"},
      {"LMv1 response", kLm1, 0xe2028233u, "98def7b87f88aa5dafe2df779688a172def11c7d5ccdef13"},
      // With I the LM response is a copy of the NT response.
      {"LMv1 response with I", kLm1, 0xe2028233u | ntlm::kNegotiateLmKey,
       "67c43011f30298a2ad35ece64f16331c44bdbed927841f94"},
      // Extended session security, flags 820a8233: the NTLM2 session response.
      {"NTLM2 session NT response", kNt1, 0x820a8233u, "7537f803ae367128ca458204bde7caf81e97ed2683267232"},
      {"NTLM2 session LM response", kLm1, 0x820a8233u, "aaaaaaaaaaaaaaaa00000000000000000000000000000000"},
      // NTLMv2, flags e28a8233, time 0, the target information above.
      {"NTLMv2 response", kNt2, 0xe28a8233u, kNtProofStr + blob(kTargetInfo)},
      {"LMv2 response", kLm2, 0xe28a8233u, kLmV2},
  };
  MultiString password("Password"), user("User"), domain("Domain");
  NullLog log;
  for (const auto& r : rows) {
    ByteBuffer out, nt, lm, key;
    switch (r.what) {
      case kNtowf1: ntlm::ntHash(password, out); break;
      case kLmowf1: ntlm::lmHash(password, 437, out); break;
      case kNtowf2: ntlm::NTOWFv2(password, user, domain, out, log); break;
      case kNt1:
      case kLm1:
        ASSERT_TRUE(ntlm::computeNtlmV1Response(r.type2Flags, password, unhex(kServerChallenge),
                                                unhex(kClientChallenge), 437, nt, lm, log))
            << r.name;
        out = r.what == kNt1 ? nt : lm;
        break;
      case kNt2:
      case kLm2:
        ntlm::NTOWFv2(password, user, domain, key, log);
        ASSERT_TRUE(ntlm::computeNtlmV2Response(key, unhex(kServerChallenge), unhex(kClientChallenge),
                                                unhex("0000000000000000"), unhex(kTargetInfo), nt, lm))
            << r.name;
        out = r.what == kNt2 ? nt : lm;
        break;
    }
    EXPECT_EQ(hexOf(out), r.expected) << r.name;
  }
}

// The challenge built from "Domain" and "Server" carries the vector's target
// information, so the authenticate message answering it with the vector's
// credentials, client challenge and time (file time 0) holds its responses.
TEST(NtlmResponses, VectorEndToEnd) {
  Ntlm server, client;
  set(*server, &NtlmImpl::setTargetName, "Domain");
  set(*server, &NtlmImpl::setNetBiosDomainName, "Domain");
  set(*server, &NtlmImpl::setNetBiosComputerName, "Server");
  MultiString challenge(b64(unhex(kServerChallenge)).c_str());
  server->setServerChallenge(challenge);
  MultiString type1, type2, type3;
  ASSERT_TRUE(client->GenType1(type1));
  ASSERT_TRUE(server->GenType2(type1, type2)) << logText(*server);
  ASSERT_EQ(hexOf(field(unb64(type2), 40)), kTargetInfo);

  set(*client, &NtlmImpl::setUserName, "User");
  set(*client, &NtlmImpl::setDomain, "Domain");
  set(*client, &NtlmImpl::setPassword, "Password");
  MultiString clientChallenge(b64(unhex(kClientChallenge)).c_str());
  client->setClientChallenge(clientChallenge);
  client->setNtlmVersion(2);
  {
    FrozenClock at1601(0);
    ASSERT_TRUE(client->GenType3(type2, type3)) << logText(*client);
  }
  const ByteBuffer msg = unb64(type3);
  EXPECT_EQ(hexOf(field(msg, 12)), kLmV2);
  EXPECT_EQ(hexOf(field(msg, 20)), kNtProofStr + blob(kTargetInfo));
  // The payload order: domain, user, workstation, LM, NT; no session key.
  EXPECT_EQ(u32At(msg, 28 + 4), 64u);
  EXPECT_EQ(u32At(msg, 12 + 4), 64u + 12 + 8);
  EXPECT_EQ(hexOf(field(msg, 52)), "");
  EXPECT_EQ(u32At(msg, 52), 0u);
  EXPECT_EQ(u32At(msg, 56), 0u);
}

TEST(NtlmResponses, BuildingBlockEdges) {
  NullLog log;
  MultiString empty;
  ByteBuffer out;
  ntlm::ntHash(empty, out);
  EXPECT_EQ(hexOf(out), "31d6cfe0d16ae931b73c59d7e0c089c0") << "MD4 of no bytes";
  // DES of "KGS!@#$%" under the all-zero key, twice.
  ntlm::lmHash(empty, 437, out);
  EXPECT_EQ(hexOf(out), "aad3b435b51404eeaad3b435b51404ee");

  // Only the first 14 OEM bytes count; the password is upper-cased first,
  // so case does not matter either.
  MultiString longer("abcdefghijklmnOPQRST"), first14("ABCDEFGHIJKLMN");
  ByteBuffer a, b;
  ntlm::lmHash(longer, 437, a);
  ntlm::lmHash(first14, 437, b);
  EXPECT_EQ(hexOf(a), hexOf(b));

  // The password is upper-cased before it takes the OEM code page: "é"
  // hashes as "É", which is 0x90 in code page 437 and 0xC9 in 1252.
  MultiString accented("\xc3\xa9t\xc3\xa9");
  ByteBuffer cp437, cp1252, byHand;
  ntlm::lmHash(accented, 437, cp437);
  ntlm::lmHash(accented, 1252, cp1252);
  EXPECT_NE(hexOf(cp437), hexOf(cp1252));
  MultiString oemEquivalent("\xc3\x89T\xc3\x89");
  ntlm::lmHash(oemEquivalent, 437, byHand);
  EXPECT_EQ(hexOf(cp437), hexOf(byHand));

  ByteBuffer desOut = unhex("11");
  EXPECT_FALSE(ntlm::desl(unhex("00112233445566778899aabbccddee"), unhex(kServerChallenge), desOut));
  EXPECT_FALSE(ntlm::desl(unhex("00112233445566778899aabbccddeeff"), unhex("0123456789ab"), desOut));
  EXPECT_EQ(hexOf(desOut), "11") << "no output on refusal";

  // Without target information the blob ends with two runs of zeros.
  ByteBuffer key(unhex("0c868a403bfd7a93a3001ef22ef02e3f")), nt, lm;
  ASSERT_TRUE(ntlm::computeNtlmV2Response(key, unhex(kServerChallenge), unhex(kClientChallenge),
                                          unhex("0000000000000000"), ByteBuffer(), nt, lm));
  EXPECT_EQ(nt.getSize(), 16u + 32u);
  EXPECT_EQ(hexOf(nt).substr(32), blob(""));
}

TEST(NtlmResponses, TimestampIsWholeSecondsOfTheClock) {
  // 2026-01-02 03:04:05.678 UTC as a file time.
  const std::uint64_t at = (1767323045ull + 11644473600ull) * 10000000ull + 6780000ull;
  FrozenClock clock(at);
  ByteBuffer t;
  ntlm::currentFileTime(t);
  ASSERT_EQ(t.getSize(), 8u);
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | t.byteAt(static_cast<std::uint32_t>(i));
  EXPECT_EQ(v % 10000000ull, 0u);
  EXPECT_EQ(v, at - 6780000ull);
}

// Version 1 through the object: the decision reads the Type2 flags, and a
// preset client challenge makes the NTLM2 session response reproducible.
TEST(NtlmResponses, Version1ThroughTheObject) {
  const struct {
    const char* letterToClear;
    bool lmIsNt;
    bool lmIsClientChallenge;
  } cases[] = {{"", false, true}, {"Q", false, false}};
  for (const auto& c : cases) {
    Ntlm server, client;
    set(*server, &NtlmImpl::setTargetName, "Server");
    MultiString challenge(b64(unhex(kServerChallenge)).c_str());
    server->setServerChallenge(challenge);
    MultiString letter(c.letterToClear);
    if (*c.letterToClear) server->SetFlag(letter, false);
    MultiString type1, type2, first, second;
    ASSERT_TRUE(client->GenType1(type1));
    ASSERT_TRUE(server->GenType2(type1, type2));
    set(*client, &NtlmImpl::setPassword, "Password");
    MultiString clientChallenge(b64(unhex(kClientChallenge)).c_str());
    client->setClientChallenge(clientChallenge);
    ASSERT_EQ(client->getNtlmVersion(), 1);
    ASSERT_TRUE(client->GenType3(type2, first));
    ASSERT_TRUE(client->GenType3(type2, second));
    EXPECT_TRUE(client->CompareType3(first, second)) << c.letterToClear;
    const ByteBuffer msg = unb64(first);
    if (c.lmIsClientChallenge) {
      EXPECT_EQ(hexOf(field(msg, 12)), "aaaaaaaaaaaaaaaa00000000000000000000000000000000");
      EXPECT_EQ(hexOf(field(msg, 20)), "7537f803ae367128ca458204bde7caf81e97ed2683267232");
    } else {
      EXPECT_EQ(hexOf(field(msg, 12)), "98def7b87f88aa5dafe2df779688a172def11c7d5ccdef13");
      EXPECT_EQ(hexOf(field(msg, 20)), "67c43011f30298a2ad35ece64f16331c44bdbed927841f94");
    }
  }
}
