#include "platform/secur32/win_spnego.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string hex(const std::string& h) {
  std::string out;
  for (std::size_t i = 0; i + 1 < h.size(); i += 2) out += static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16));
  return out;
}

bool read(const std::string& bytes, spnego::Response& r) {
  return spnego::readResponse(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), r);
}

}  // namespace

TEST(Spnego, TokensByteForByte) {
  // GSS framing, SPNEGO OID, NegTokenInit { mechTypes { NTLMSSP },
  // mechToken }.
  EXPECT_EQ(spnego::initToken("AB"),
            hex("6022" "06062b0601050502" "a018" "3016" "a00e300c060a2b06010401823702020a" "a2040402") + "AB");
  EXPECT_EQ(spnego::responseToken("XYZ"), hex("a1093007a2050403") + "XYZ");
  // Long forms of the length once the token passes 127 bytes.
  EXPECT_EQ(spnego::responseToken(std::string(300, 'x')).substr(0, 16), hex("a182013830820134a28201300482012c"));
}

TEST(Spnego, ReadsResponsesAndRefusesMalformedOnes) {
  struct Case {
    const char* what;
    std::string bytes;
    bool ok;
    int negState;
    const char* token;
  } cases[] = {
      {"state, mech and token", hex("a11a3018a0030a0101a10c060a2b06010401823702020aa2030401") + "T", true, 1, "T"},
      {"completed alone", hex("a1073005a0030a0100"), true, 0, nullptr},
      {"reject with a mic", hex("a10e300ca0030a0102a3050403") + "mic", true, 2, nullptr},
      {"empty sequence", hex("a1023000"), true, -1, nullptr},
      {"state out of range", hex("a1073005a0030a0104"), false, 0, nullptr},
      {"fields out of order", hex("a10c300aa2030401") + "T" + hex("a0030a0101"), false, 0, nullptr},
      {"field twice", hex("a10c300aa0030a0101a0030a0101"), false, 0, nullptr},
      {"unknown field", hex("a1073005a4030a0101"), false, 0, nullptr},
      {"wrong inner type", hex("a1073005a0030401" "01"), false, 0, nullptr},
      {"bytes after the token", hex("a1073005a0030a010000"), false, 0, nullptr},
      {"length past the end", hex("a1093005a0030a0101"), false, 0, nullptr},
      {"indefinite length", hex("a180300300000000"), false, 0, nullptr},
      {"five length bytes", hex("a1850000000005"), false, 0, nullptr},
      {"an init token", spnego::initToken("x"), false, 0, nullptr},
      {"nothing", "", false, 0, nullptr},
      {"token round trip", spnego::responseToken(std::string(200, '\0')), true, -1, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    spnego::Response r;
    ASSERT_EQ(read(c.bytes, r), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(r.negState, c.negState);
    if (c.token) {
      EXPECT_TRUE(r.hasToken);
      EXPECT_EQ(r.token, c.token);
    }
  }
  spnego::Response r;
  ASSERT_TRUE(read(hex("a11a3018a0030a0101a10c060a2b06010401823702020aa2030401") + "T", r));
  EXPECT_EQ(r.supportedMech, spnego::kNtlmMech);
  ASSERT_TRUE(read(spnego::responseToken(std::string(200, '\0')), r));
  EXPECT_EQ(r.token, std::string(200, '\0'));
  EXPECT_FALSE(spnego::readResponse(nullptr, 0, r));
}
