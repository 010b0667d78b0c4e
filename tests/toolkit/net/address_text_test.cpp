#include "toolkit/net/address_text.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "tests/support/run_program.h"
#include "tests/toolkit/net/address_text_differences.h"
#include "tests/support/test_root.h"
#include "toolkit/core/char_builder.h"

namespace {

std::string v6Text(std::initializer_list<std::uint16_t> groups) {
  std::uint8_t a[16] = {};
  int i = 0;
  for (std::uint16_t g : groups) {
    a[2 * i] = static_cast<std::uint8_t>(g >> 8);
    a[2 * i + 1] = static_cast<std::uint8_t>(g);
    ++i;
  }
  CharBuilder out;
  ipv6ToText(a, out);
  return out.getString();
}

TEST(AddressText, Ipv6ToText) {
  EXPECT_EQ(v6Text({0, 0, 0, 0, 0, 0, 0, 1}), "::1");
  EXPECT_EQ(v6Text({0, 0, 0, 0, 0, 0, 0, 0}), "::");
  EXPECT_EQ(v6Text({0x2001, 0xdb8, 0, 0, 1, 0, 0, 1}), "2001:db8::1:0:0:1");
  EXPECT_EQ(v6Text({1, 0, 2, 3, 4, 5, 6, 7}), "1::2:3:4:5:6:7");
  EXPECT_EQ(v6Text({0, 0, 0, 0, 0, 0xffff, 0xc000, 0x0201}), "::ffff:192.0.2.1");
  EXPECT_EQ(v6Text({0, 0, 0, 0, 0, 0, 0xc000, 0x0201}), "::192.0.2.1");
  EXPECT_EQ(v6Text({1, 0, 0, 0, 0, 0, 0, 0}), "1::");
  EXPECT_EQ(v6Text({0xFE80, 0, 0, 0, 0xABCD, 0, 0, 0}), "fe80::abcd:0:0:0");
  EXPECT_EQ(v6Text({1, 2, 3, 4, 5, 6, 7, 8}), "1:2:3:4:5:6:7:8");
}

TEST(AddressText, AddressToTextByFamily) {
  const std::uint8_t a[16] = {10, 0, 0, 255};
  CharBuilder out;
  EXPECT_TRUE(addressToText(2, a, out));
  EXPECT_STREQ(out.getString(), "10.0.0.255");
  out.clear();
  EXPECT_TRUE(addressToText(23, a, out));
  EXPECT_STREQ(out.getString(), "a00:ff::");
  EXPECT_FALSE(addressToText(17, a, out));
}

TEST(AddressText, ParseIpv4) {
  const struct {
    const char* text;
    bool ok;
    std::uint8_t want[4];
  } cases[] = {
      {"010.001.000.255", true, {10, 1, 0, 255}}, {"1.2.3", false, {}},   {"1.2.3.4.5", false, {}},
      {"1..2.3", false, {}},                      {"256.1.1.1", false, {}}, {"", false, {}},
      {"1.2.3.4 ", false, {}},                    {"+1.2.3.4", false, {}}, {"0.0.0.0", true, {0, 0, 0, 0}},
      {"1.2.3.", false, {}},                      {"0x1.2.3.4", false, {}},
      {"00000000000000000000001.2.3.4", true, {1, 2, 3, 4}},
  };
  for (const auto& c : cases) {
    std::uint8_t a[4] = {9, 9, 9, 9};
    EXPECT_EQ(parseIpv4Text(c.text, a), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(std::memcmp(a, c.want, 4), 0) << c.text;
    }
  }
}

TEST(AddressText, ParseIpv6Cases) {
  const struct {
    const char* text;
    bool ok;
  } cases[] = {
      {"::", true},        {"::1", true},         {"1::", true},          {"1:2:3:4:5:6:7:8", true},
      {"1:2:3:4:5:6:7", false}, {"1::2::3", false}, {"1:2:3:4:5:6:7:8:9", false}, {"12345::", false},
      {"00001::", true},   {"1:2:3:4:5:6:1.2.3.4", true}, {"::ffff:1.2.3.4", true}, {"::1.2.3", false},
      {"1:2:3:4:5:6:7:8:", true}, {":1::", false},  {"1:::2", false},       {"1:2:3:4::5:6:7:8", false},
      {"g::", false},      {"", false},           {"1.2.3.4", false},     {"::01.2.3.4", true},
      {"1::2:", true},     {"::ffff:256.1.1.1", false},
  };
  for (const auto& c : cases) {
    std::uint8_t a[16];
    EXPECT_EQ(parseIpv6Text(c.text, a), c.ok) << c.text;
  }
  std::uint8_t a[16];
  ASSERT_TRUE(parseIpv6Text("2001:DB8::1:0:0:1", a));
  CharBuilder out;
  ipv6ToText(a, out);
  EXPECT_STREQ(out.getString(), "2001:db8::1:0:0:1");
  std::uint8_t b[16];
  EXPECT_TRUE(parseAddressText(2, "1.2.3.4", b));
  EXPECT_FALSE(parseAddressText(23, "1.2.3.4", b));
  EXPECT_FALSE(parseAddressText(5, "1.2.3.4", b));
}

std::string randomAddressText(std::mt19937& rng) {
  static const char* fragments[] = {"0", "1", "ff", "FFFF", "10000", "00001", "abcd", "::", ":", ".", "1.2.3.4",
                                 "255", "256", "01", "g", "0000", "12345"};
  std::uniform_int_distribution<int> count(1, 12), pick(0, sizeof fragments / sizeof *fragments - 1);
  std::string s;
  const int n = count(rng);
  for (int i = 0; i < n; ++i) s += fragments[pick(rng)];
  return s;
}

std::vector<std::string> differentialTexts() {
  std::vector<std::string> texts = {"::", "::1", "1::", "1:2:3:4:5:6:7:8", "1::2::3", "12345::", "::ffff:1.2.3.4",
                                    "1:2:3:4:5:6:1.2.3.4", "::1.2.3.04", "1.2.3.4", "001.2.3.4", "1.2.3.256",
                                    "0:0:0:0:0:0:0:0", "fe80::1:2", "1:2:3:4:5:6:7::", "::2:3:4:5:6:7:8"};
  std::mt19937 rng(86);
  for (int i = 0; i < 3000; ++i) texts.push_back(randomAddressText(rng));
  return texts;
}

TEST(AddressText, ParsersAgreeWithInetPton) {
  int compared = 0;
  for (const std::string& t : differentialTexts()) {
    if (net_test::knownInetPtonDifference(t)) continue;
    std::uint8_t ours[16], theirs[16];
    const bool ok4 = parseIpv4Text(t.c_str(), ours);
    const bool peer4 = inet_pton(AF_INET, t.c_str(), theirs) == 1;
    EXPECT_EQ(ok4, peer4) << t;
    if (ok4 && peer4) {
      EXPECT_EQ(std::memcmp(ours, theirs, 4), 0) << t;
    }
    const bool ok6 = parseIpv6Text(t.c_str(), ours);
    const bool peer6 = inet_pton(AF_INET6, t.c_str(), theirs) == 1;
    EXPECT_EQ(ok6, peer6) << t;
    if (ok6 && peer6) {
      EXPECT_EQ(std::memcmp(ours, theirs, 16), 0) << t;
    }
    ++compared;
  }
  EXPECT_GT(compared, 1000);
}

std::string hexOf(const std::uint8_t* a, int n) {
  std::string s;
  char b[3];
  for (int i = 0; i < n; ++i) {
    std::snprintf(b, sizeof b, "%02x", a[i]);
    s += b;
  }
  return s;
}

// Runs a Python script over an input file; its output lines.
std::vector<std::string> pythonLines(const std::string& script, const std::string& input, const std::string& dirName) {
  const std::filesystem::path dir = ks::test::MakeTempDir(dirName);
  ks::test::WriteFile(dir / "in.txt", input);
  std::vector<std::string> lines;
  if (ks::test::runProgram({"python3", "-c", script, (dir / "in.txt").string()}, dir / "out.txt") != 0) return lines;
  const std::string output = ks::test::ReadFile(dir / "out.txt");
  std::size_t pos = 0;
  while (pos < output.size()) {
    const std::size_t nl = output.find('\n', pos);
    lines.push_back(output.substr(pos, nl - pos));
    pos = nl == std::string::npos ? output.size() : nl + 1;
  }
  return lines;
}

// Python's ipaddress reads the same texts (one per line: "bad" or the hex
// of the address, for IPv4 and then IPv6).
TEST(AddressText, ParsersAgreeWithPythonIpaddress) {
  std::vector<std::string> texts;
  std::string input;
  for (const std::string& t : differentialTexts()) {
    if (net_test::knownInetPtonDifference(t) || t.empty()) continue;
    texts.push_back(t);
    input += t + "\n";
  }
  const std::string script =
      "import sys, ipaddress\n"
      "def p(f, t):\n"
      "    try: return f(t).packed.hex()\n"
      "    except ValueError: return 'bad'\n"
      "for t in open(sys.argv[1]).read().split('\\n')[:-1]:\n"
      "    print(p(ipaddress.IPv4Address, t), p(ipaddress.IPv6Address, t))\n";
  const std::vector<std::string> lines = pythonLines(script, input, "address_parse");
  ASSERT_EQ(lines.size(), texts.size());
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const std::string& t = texts[i];
    std::uint8_t a[16];
    const std::string v4 = parseIpv4Text(t.c_str(), a) ? hexOf(a, 4) : "bad";
    const std::string v6 = parseIpv6Text(t.c_str(), a) ? hexOf(a, 16) : "bad";
    EXPECT_EQ(v4 + " " + v6, lines[i]) << t;
  }
}

// Python's ipaddress writes the same text for every address the parsers
// read (its mapped and compatible forms aside, which Windows writes as
// dotted tails).
TEST(AddressText, TextAgreesWithPythonIpaddress) {
  std::mt19937 rng(8686);
  std::string input;
  std::vector<std::string> ours;
  for (int i = 0; i < 2000; ++i) {
    std::uint8_t a[16];
    for (int k = 0; k < 8; ++k) {
      // Many zero groups, so that runs of every length occur.
      const std::uint16_t g = (rng() % 3 == 0) ? static_cast<std::uint16_t>(rng()) : 0;
      a[2 * k] = static_cast<std::uint8_t>(g >> 8);
      a[2 * k + 1] = static_cast<std::uint8_t>(g);
    }
    static const std::uint8_t kZero10[10] = {};
    if (std::memcmp(a, kZero10, 10) == 0) a[0] = 1;  // the dotted forms differ by design
    input += hexOf(a, 16) + "\n";
    CharBuilder out;
    ipv6ToText(a, out);
    ours.push_back(out.getString());
  }
  const std::string script =
      "import sys, ipaddress\n"
      "for line in open(sys.argv[1]).read().split():\n"
      "    print(ipaddress.IPv6Address(bytes.fromhex(line)).compressed)\n";
  const std::vector<std::string> theirs = pythonLines(script, input, "ipv6_text");
  ASSERT_EQ(theirs.size(), ours.size());
  for (std::size_t i = 0; i < ours.size(); ++i) {
    // Python leaves a single zero group as "0"; Windows writes "::" for it.
    std::uint8_t back[16];
    ASSERT_TRUE(parseIpv6Text(ours[i].c_str(), back)) << ours[i];
    std::uint8_t peer[16];
    ASSERT_TRUE(parseIpv6Text(theirs[i].c_str(), peer)) << theirs[i];
    EXPECT_EQ(std::memcmp(back, peer, 16), 0) << ours[i] << " vs " << theirs[i];
    if (theirs[i].find("::") != std::string::npos) {
      EXPECT_EQ(ours[i], theirs[i]);
    }
  }
}

}  // namespace
