// The NTLM object's messages: the bytes it builds, the flag letters, the
// challenge properties, the parsers' edge cases and the XML renderings.
#include <gtest/gtest.h>

#include <string>

#include "tests/toolkit/net/auth/ntlm_test_support.h"
#include "toolkit/core/log_sink.h"

using namespace ntlm_test;

namespace {

const char* const kSignature = "4e544c4d53535000";

std::string le16(std::uint32_t v) {
  ByteBuffer b;
  b.appendUInt16LE(static_cast<std::uint16_t>(v));
  return hexOf(b);
}

std::string le32(std::uint32_t v) {
  ByteBuffer b;
  b.appendUInt32LE(v);
  return hexOf(b);
}

std::string secBuf(std::uint32_t len, std::uint32_t offset) { return le16(len) + le16(len) + le32(offset); }

std::string utf16hex(const std::string& ascii) {
  std::string out;
  for (char c : ascii) out += le16(static_cast<unsigned char>(c));
  return out;
}

MultiString text(const std::string& hex) { return MultiString(b64(unhex(hex)).c_str()); }

// A challenge message with the given flags, target name (UTF-16) and raw
// target information, laid out as the object builds it.
std::string type2Hex(std::uint32_t flags, const std::string& targetName, const std::string& targetInfoHex) {
  const std::string name = utf16hex(targetName);
  const std::uint32_t nameLen = static_cast<std::uint32_t>(name.size() / 2);
  return std::string(kSignature) + le32(2) + secBuf(nameLen, 48) + le32(flags) + "0123456789abcdef" +
         "0000000000000000" + secBuf(static_cast<std::uint32_t>(targetInfoHex.size() / 2), 48 + nameLen) + name +
         targetInfoHex;
}

std::string pairHex(std::uint32_t id, const std::string& value) {
  const std::string v = utf16hex(value);
  return le16(id) + le16(static_cast<std::uint32_t>(v.size() / 2)) + v;
}

std::string xmlOfType2(NtlmImpl& o, const std::string& hex) {
  MultiString in = text(hex), xml;
  EXPECT_TRUE(o.ParseType2(in, xml)) << logText(o);
  return xml.getUtf8();
}

std::string between(const std::string& s, const std::string& tag) {
  const std::string open = "<" + tag + ">", close = "</" + tag + ">";
  const auto a = s.find(open), b = s.find(close);
  if (a == std::string::npos || b == std::string::npos) return "(missing)";
  return s.substr(a + open.size(), b - a - open.size());
}

// A client with credentials whose Type3 answers the server's Type2.
ByteBuffer answer(NtlmImpl& server, NtlmImpl& client) {
  MultiString type1, type2, type3;
  EXPECT_TRUE(client.GenType1(type1));
  EXPECT_TRUE(server.GenType2(type1, type2)) << logText(server);
  EXPECT_TRUE(client.GenType3(type2, type3)) << logText(client);
  return unb64(type3);
}

}  // namespace

TEST(NtlmMessages, Type1AsBuilt) {
  const struct {
    const char* domain;
    const char* workstation;
    const char* hex;
  } cases[] = {
      {"", "", "4e544c4d53535000010000000782080000000000000000000000000000000000"},
      // K joins the flags (byte 13 becomes 92) and the domain follows at 32.
      {"D", "", "4e544c4d5353500001000000079208000100010020000000000000000000000044"},
      // L too, and the workstation after the domain, in the ANSI code page.
      {"Dom", "W\xc3\xa9", "4e544c4d535350000100000007b20800030003002000000002000200230000" "00446f6d57e9"},
  };
  for (const auto& c : cases) {
    Ntlm o;
    set(*o, &NtlmImpl::setDomain, c.domain);
    set(*o, &NtlmImpl::setWorkstation, c.workstation);
    MultiString out;
    ASSERT_TRUE(o->GenType1(out));
    EXPECT_EQ(hexOf(unb64(out)), c.hex) << c.domain;
    EXPECT_NE(logText(*o).find(out.getUtf8()), std::string::npos) << "the message is logged as msg";
  }
  // The flag changes stay: clearing the domain clears K again.
  Ntlm o;
  set(*o, &NtlmImpl::setDomain, "D");
  MultiString out, letters;
  o->GenType1(out);
  o->getFlags(letters);
  EXPECT_STREQ(letters.getUtf8(), "ABCHKMQ");
  set(*o, &NtlmImpl::setDomain, "");
  o->GenType1(out);
  o->getFlags(letters);
  EXPECT_STREQ(letters.getUtf8(), "ABCHMQ");
}

// U adds the version structure (6.2 build 9200 on this system, revision 15)
// after each fixed header, and every payload offset moves by 8.
TEST(NtlmMessages, VersionFlagMovesEveryOffsetBy8) {
  for (bool withU : {false, true}) {
    Ntlm server, client;
    MultiString u("U");
    server->SetFlag(u, withU);
    client->SetFlag(u, withU);
    set(*client, &NtlmImpl::setDomain, "D");
    set(*client, &NtlmImpl::setUserName, "U");
    set(*server, &NtlmImpl::setTargetName, "T");
    const std::uint32_t shift = withU ? 8 : 0;
    MultiString type1, type2, type3;
    ASSERT_TRUE(client->GenType1(type1));
    ASSERT_TRUE(server->GenType2(type1, type2));
    ASSERT_TRUE(client->GenType3(type2, type3));
    const ByteBuffer m1 = unb64(type1), m2 = unb64(type2), m3 = unb64(type3);
    EXPECT_EQ(u32At(m1, 16 + 4), 32 + shift);
    EXPECT_EQ(u32At(m2, 12 + 4), 48 + shift);
    EXPECT_EQ(u32At(m3, 28 + 4), 64 + shift);
    if (withU) {
      EXPECT_EQ(hexOf(m1).substr(64, 16), "0602f0230000000f");
      EXPECT_EQ(hexOf(m2).substr(96, 16), "0602f0230000000f");
      EXPECT_EQ(hexOf(m3).substr(128, 16), "0602f0230000000f");
    }
  }
}

TEST(NtlmMessages, FlagLetters) {
  const struct {
    const char* letter;
    bool on;
    const char* after;
  } rows[] = {
      {"a", true, "ABCHMQ"},  {"Z", true, "ABCHMQ"},   {"", true, "ABCHMQ"},     {"AB", false, "BCHMQ"},
      {"U", true, "ABCHMQU"}, {"X", true, "ABCHMQX"}, {"Q", false, "ABCHM"},    {"D", true, "ABCDHMQ"},
  };
  for (const auto& r : rows) {
    Ntlm o;
    MultiString letter(r.letter), letters;
    EXPECT_TRUE(o->SetFlag(letter, r.on)) << r.letter;
    o->getFlags(letters);
    EXPECT_STREQ(letters.getUtf8(), r.after) << r.letter;
  }
  Ntlm o;
  EXPECT_EQ(o->getFlagsWord(), 0x00088207u);
  o->ClearFlags();
  MultiString letters;
  o->getFlags(letters);
  EXPECT_STREQ(letters.getUtf8(), "");
  // Every letter in turn: all 24 set give the table's order.
  for (char c = 'A'; c <= 'X'; ++c) {
    MultiString one(std::string(1, c).c_str());
    o->SetFlag(one, true);
  }
  o->getFlags(letters);
  EXPECT_STREQ(letters.getUtf8(), "ABCDEFGHIJKLMNOPQRSTUVWX");
  EXPECT_EQ(o->getFlagsWord(), 0xE2DFBEF7u);
}

TEST(NtlmMessages, ChallengesArePaddedOrCutTo8Bytes) {
  const struct {
    const char* given;
    const char* held;
  } rows[] = {{"0102030405", "0102030405000000"},
              {"0102030405060708090a", "0102030405060708"},
              {"0102030405060708", "0102030405060708"},
              {"", ""}};
  for (const auto& r : rows) {
    Ntlm o;
    MultiString in = text(r.given), client, server;
    o->setClientChallenge(in);
    o->setServerChallenge(in);
    o->getClientChallenge(client);
    o->getServerChallenge(server);
    EXPECT_EQ(hexOf(unb64(client)), r.held) << r.given;
    EXPECT_EQ(hexOf(unb64(server)), r.held) << r.given;
  }
  // In the hex encoding the properties speak hex.
  Ntlm o;
  MultiString hexName("hex"), in("0A0B"), out;
  ASSERT_TRUE(o->setEncodingName(hexName));
  o->setClientChallenge(in);
  o->getClientChallenge(out);
  EXPECT_STREQ(out.getUtf8(), "0A0B000000000000");
}

TEST(NtlmMessages, Type2ParseEdges) {
  Ntlm o;
  const std::string header32 = std::string(kSignature) + le32(2) + secBuf(0, 0) + le32(0x00000001) + "0123456789abcdef";
  // A message of only 32 bytes: the missing fields read as zeros.
  std::string xml = xmlOfType2(*o, header32);
  EXPECT_EQ(between(xml, "targetInfo"), "");
  EXPECT_EQ(between(xml, "serverChallenge"), "0123456789ABCDEF");
  EXPECT_EQ(between(xml, "flags"), "00000001");

  const std::string name = pairHex(1, "C") + pairHex(2, "D") + pairHex(3, "c.d") + pairHex(4, "d");
  const struct {
    const char* what;
    std::string info;
    const char* nbComputer;
    const char* nbDomain;
    const char* dnsComputer;
    const char* dnsDomain;
  } walks[] = {
      {"terminator only", "00000000", "", "", "", ""},
      {"all four", name + "00000000", "C", "D", "c.d", "d"},
      {"identifier 7 skipped", pairHex(7, "x") + pairHex(1, "C") + "00000000", "C", "", "", ""},
      {"a later pair replaces", pairHex(1, "C") + pairHex(1, "E") + "00000000", "E", "", "", ""},
      {"a pair past the block ends the walk", pairHex(2, "D") + "01000a004300", "", "D", "", ""},
      {"no terminator", pairHex(4, "d"), "", "", "", "d"},
      {"stop at the terminator", pairHex(3, "a") + "00000000" + pairHex(4, "d"), "", "", "a", ""},
  };
  for (const auto& w : walks) {
    xml = xmlOfType2(*o, type2Hex(0x1, "Tgt", w.info));
    EXPECT_EQ(between(xml, "targetName"), "Tgt") << w.what;
    EXPECT_EQ(between(xml, "netBiosComputerName"), w.nbComputer) << w.what;
    EXPECT_EQ(between(xml, "netBiosDomainName"), w.nbDomain) << w.what;
    EXPECT_EQ(between(xml, "dnsComputerName"), w.dnsComputer) << w.what;
    EXPECT_EQ(between(xml, "dnsDomainName"), w.dnsDomain) << w.what;
    EXPECT_EQ(between(xml, "targetInfo"), hexOf(unhex(w.info)).empty() ? "" : [&] {
      CharBuilder s;
      unhex(w.info).toHex(s);
      return std::string(s.getString());
    }()) << w.what;
  }

  const struct {
    const char* what;
    std::string hex;
    const char* error;
  } bad[] = {
      {"31 bytes", header32.substr(0, 62), "TYPE2 message is not long enough."},
      {"signature", "4e544c4d53535100" + header32.substr(16), "Expected TYPE2 message to begin with NTLMSSP."},
      {"type", std::string(kSignature) + le32(3) + header32.substr(24), "TYPE2 message type not equal to 2"},
      // The padding stands only for missing fixed fields, never for data.
      {"target name in the padding", std::string(kSignature) + le32(2) + secBuf(2, 32) + le32(1) + "0123456789abcdef",
       "Failed to get target name from TYPE2 message."},
      {"target name one byte past the end",
       std::string(kSignature) + le32(2) + secBuf(2, 48) + le32(1) + "0123456789abcdef0000000000000000" +
           secBuf(0, 48) + "00",
       "Failed to get target name from TYPE2 message."},
      {"target info one byte past the end",
       std::string(kSignature) + le32(2) + secBuf(0, 48) + le32(1) + "0123456789abcdef0000000000000000" +
           secBuf(4, 47) + "0000",
       "Failed to get target info data from TYPE2 message."},
      {"not base64", "", "TYPE2 message is not long enough."},
  };
  for (const auto& b : bad) {
    MultiString in = text(b.hex), out("stale");
    if (b.hex.empty()) in.setUtf8("!!not base64!!");
    EXPECT_FALSE(o->ParseType2(in, out)) << b.what;
    EXPECT_STREQ(out.getUtf8(), "") << b.what;
    EXPECT_NE(logText(*o).find(b.error), std::string::npos) << b.what << "\n" << logText(*o);
  }
}

// A 32-byte challenge is answered: NTLMv2 without target information.
TEST(NtlmMessages, ShortType2IsAnswered) {
  Ntlm client;
  client->setNtlmVersion(2);
  set(*client, &NtlmImpl::setUserName, "u");
  const std::string header32 = std::string(kSignature) + le32(2) + secBuf(0, 0) + le32(0x00088207) + "0123456789abcdef";
  MultiString in = text(header32), out;
  ASSERT_TRUE(client->GenType3(in, out)) << logText(*client);
  const ByteBuffer m = unb64(out);
  EXPECT_EQ(u16At(m, 20), 48u);
  EXPECT_EQ(u16At(m, 12), 24u);
}

TEST(NtlmMessages, Type2AsBuilt) {
  {
    Ntlm o;
    set(*o, &NtlmImpl::setTargetName, "T");
    set(*o, &NtlmImpl::setNetBiosComputerName, "C");
    MultiString type1, out;
    Ntlm client;
    client->GenType1(type1);
    EXPECT_FALSE(o->GenType2(type1, out));
    EXPECT_NE(logText(*o).find("NetBiosComputerName and NetBiosDomainName must be specified."), std::string::npos);
  }
  {
    // No name at all: an all-zero target-information buffer; A set, so the
    // target name travels in UTF-16LE and B is not added.
    Ntlm o;
    set(*o, &NtlmImpl::setTargetName, "T");
    MultiString type1, out, letters;
    Ntlm client;
    client->GenType1(type1);
    ASSERT_TRUE(o->GenType2(type1, out));
    const ByteBuffer m = unb64(out);
    EXPECT_EQ(hexOf(m), std::string(kSignature) + le32(2) + secBuf(2, 48) + le32(0x00088207) + hexOf(m).substr(48, 16) +
                            "0000000000000000" + "0000000000000000" + "5400");
    o->getFlags(letters);
    EXPECT_STREQ(letters.getUtf8(), "ABCHMQ");
  }
  {
    // Without A the target name is ANSI and B is announced at once; the
    // pairs come in the order 2, 1, 4, 3 and end with the terminator.
    Ntlm o;
    MultiString a("A"), b("B");
    o->SetFlag(a, false);
    o->SetFlag(b, false);
    set(*o, &NtlmImpl::setTargetName, "T\xc3\xa9");
    set(*o, &NtlmImpl::setNetBiosComputerName, "C");
    set(*o, &NtlmImpl::setNetBiosDomainName, "D");
    set(*o, &NtlmImpl::setDnsComputerName, "c.d");
    set(*o, &NtlmImpl::setDnsDomainName, "d");
    MultiString challenge = text("1122334455667788");
    o->setServerChallenge(challenge);
    MultiString type1, out;
    Ntlm client;
    client->GenType1(type1);
    ASSERT_TRUE(o->GenType2(type1, out)) << logText(*o);
    const std::string info = pairHex(2, "D") + pairHex(1, "C") + pairHex(4, "d") + pairHex(3, "c.d") + "00000000";
    EXPECT_EQ(hexOf(unb64(out)), std::string(kSignature) + le32(2) + secBuf(2, 48) + le32(0x00088206) +
                                     "1122334455667788" + "0000000000000000" +
                                     secBuf(static_cast<std::uint32_t>(info.size() / 2), 50) + "54e9" + info);
  }
  {
    // C in the Type1 needs a target name.
    Ntlm o, client;
    MultiString type1, out;
    client->GenType1(type1);
    EXPECT_FALSE(o->GenType2(type1, out));
    EXPECT_NE(logText(*o).find("Negotiate message requires that a target name be supplied."), std::string::npos);
    MultiString junk = text("4e544c4d5353500002000000");
    EXPECT_FALSE(o->GenType2(junk, out));
    EXPECT_NE(logText(*o).find("TYPE1 message is not long enough."), std::string::npos);
    EXPECT_NE(logText(*o).find("Invalid Type1 NTLM input message."), std::string::npos);
  }
}

TEST(NtlmMessages, Type3ParseEdges) {
  Ntlm server, client;
  set(*server, &NtlmImpl::setTargetName, "T");
  set(*client, &NtlmImpl::setUserName, "user");
  set(*client, &NtlmImpl::setDomain, "dom");
  set(*client, &NtlmImpl::setWorkstation, "ws");
  set(*client, &NtlmImpl::setPassword, "pw");
  const ByteBuffer good = answer(*server, *client);
  ASSERT_EQ(good.getSize(), 64u + 6 + 8 + 4 + 24 + 24);

  MultiString xml;
  MultiString goodText(b64(good).c_str());
  ASSERT_TRUE(server->ParseType3(goodText, xml));
  EXPECT_EQ(between(xml.getUtf8(), "username"), "user");
  EXPECT_EQ(between(xml.getUtf8(), "domain"), "dom");
  EXPECT_EQ(between(xml.getUtf8(), "workstation"), "ws");
  // The Type3 flags are the client's AND the challenge's: K and L are the
  // client's alone.
  EXPECT_EQ(between(xml.getUtf8(), "flagChars"), "ABCHMQ");

  ByteBuffer shortMsg;
  shortMsg.append(good.getData(), 63);
  MultiString shortText(b64(shortMsg).c_str());
  EXPECT_FALSE(server->ParseType3(shortText, xml));
  EXPECT_NE(logText(*server).find("TYPE3 message is not long enough."), std::string::npos);

  const struct {
    std::uint32_t at;
    const char* error;
  } buffers[] = {
      {12, "Failed to get LM Challenge Reponse from TYPE3 message."},
      {20, "Failed to get NT Challenge Reponse from TYPE3 message."},
      {28, "Failed to get Domain Name from TYPE3 message."},
      {36, "Failed to get Username from TYPE3 message."},
      {44, "Failed to get Workstation name from TYPE3 message."},
      {52, "Failed to get encrypted random session key from TYPE3 message."},
  };
  for (const auto& b : buffers) {
    // Length 1 at the message's last byte plus one.
    ByteBuffer m(good);
    std::uint8_t* p = m.getData() + b.at;
    p[0] = 1;
    p[1] = 0;
    const std::uint32_t offset = m.getSize();
    for (int i = 0; i < 4; ++i) p[4 + i] = static_cast<std::uint8_t>(offset >> (8 * i));
    MultiString in(b64(m).c_str());
    EXPECT_FALSE(server->ParseType3(in, xml)) << b.at;
    EXPECT_NE(logText(*server).find(b.error), std::string::npos) << b.at;
    // One byte less fits.
    for (int i = 0; i < 4; ++i) p[4 + i] = static_cast<std::uint8_t>((offset - 1) >> (8 * i));
    MultiString fits(b64(m).c_str());
    EXPECT_TRUE(server->ParseType3(fits, xml)) << b.at << logText(*server);
  }
  ByteBuffer m(good);
  m.getData()[8] = 1;
  MultiString wrongType(b64(m).c_str());
  EXPECT_FALSE(server->ParseType3(wrongType, xml));
  EXPECT_NE(logText(*server).find("TYPE3 message type not equal to 3"), std::string::npos);
}

TEST(NtlmMessages, LoadAndCompareType3) {
  Ntlm server, client;
  set(*server, &NtlmImpl::setTargetName, "T");
  set(*client, &NtlmImpl::setUserName, "user");
  set(*client, &NtlmImpl::setDomain, "dom");
  set(*client, &NtlmImpl::setPassword, "pw");
  ByteBuffer type3 = answer(*server, *client);
  // A flag bit without a letter (0x8) is dropped by LoadType3.
  type3.getData()[60] |= 0x08;
  MultiString text3(b64(type3).c_str());
  ASSERT_TRUE(server->LoadType3(text3)) << logText(*server);
  MultiString got, letters;
  server->getUserName(got);
  EXPECT_STREQ(got.getUtf8(), "user");
  server->getDomain(got);
  EXPECT_STREQ(got.getUtf8(), "dom");
  server->getClientChallenge(got);
  EXPECT_EQ(hexOf(unb64(got)), hexOf(field(type3, 12)).substr(0, 16));
  EXPECT_EQ(server->getFlagsWord(), u32At(type3, 60) & ~0x08u);

  EXPECT_TRUE(server->CompareType3(text3, text3));
  EXPECT_NE(logText(*server).find("LM and NT responses match."), std::string::npos);
  MultiString other3(b64(answer(*server, *client)).c_str());
  EXPECT_FALSE(server->CompareType3(text3, other3)) << "a fresh client challenge";
  EXPECT_NE(logText(*server).find("LM and/or NT responses do not match."), std::string::npos);
  MultiString junk("AAAA");
  EXPECT_FALSE(server->CompareType3(text3, junk));
  EXPECT_NE(logText(*server).find("Failed to extract LM and NT responses."), std::string::npos);
  EXPECT_NE(logText(*server).find("extractType3Hashes_2"), std::string::npos);

  // An LM response under 8 bytes fails after the names were taken.
  ByteBuffer shortLm(type3);
  shortLm.getData()[12] = 7;
  shortLm.getData()[14] = 7;
  Ntlm loader;
  MultiString shortText(b64(shortLm).c_str());
  EXPECT_FALSE(loader->LoadType3(shortText));
  EXPECT_NE(logText(*loader).find("LM Challenge Response not large enough."), std::string::npos);
  loader->getUserName(got);
  EXPECT_STREQ(got.getUtf8(), "user");
  loader->getClientChallenge(got);
  EXPECT_STREQ(got.getUtf8(), "");
}

// Without A the Type3 names travel in the OEM code page and are read back
// in it; with A in UTF-16LE.
TEST(NtlmMessages, Type3NamesInOemOrUnicode) {
  for (bool unicode : {true, false}) {
    Ntlm server, client;
    set(*server, &NtlmImpl::setTargetName, "T");
    MultiString a("A");
    client->SetFlag(a, unicode);
    set(*client, &NtlmImpl::setUserName, "\xc3\xa9");
    const ByteBuffer m = answer(*server, *client);
    EXPECT_EQ(hexOf(field(m, 36)), unicode ? "e900" : "82");
    MultiString in(b64(m).c_str()), xml;
    ASSERT_TRUE(server->ParseType3(in, xml));
    EXPECT_EQ(between(xml.getUtf8(), "username"), "\xc3\xa9");
  }
}

TEST(NtlmMessages, XmlRenderings) {
  Ntlm o;
  set(*o, &NtlmImpl::setDomain, "D");
  MultiString type1, xml;
  ASSERT_TRUE(o->GenType1(type1));
  ASSERT_TRUE(o->ParseType1(type1, xml));
  EXPECT_STREQ(xml.getUtf8(),
               "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\r\n<ntmlType1>\r\n\t<flags>00089207</flags>\r\n"
               "\t<flagChars>ABCHKMQ</flagChars>\r\n\t<domain>D</domain>\r\n\t<workstation></workstation>\r\n"
               "</ntmlType1>\r\n");
  // Names from a message are escaped.
  set(*o, &NtlmImpl::setDomain, "a<b>&amp;");
  ASSERT_TRUE(o->GenType1(type1));
  ASSERT_TRUE(o->ParseType1(type1, xml));
  EXPECT_EQ(between(xml.getUtf8(), "domain"), "a&lt;b&gt;&amp;amp;");

  MultiString type2 = text(type2Hex(0x1, "<T>", pairHex(2, "&D") + pairHex(1, "C<") + "00000000"));
  ASSERT_TRUE(o->ParseType2(type2, xml));
  const std::string x2 = xml.getUtf8();
  EXPECT_EQ(x2.find("<ntmlType2>\r\n\t<flags>00000001</flags>\r\n\t<flagChars>A</flagChars>\r\n"), 41u) << x2;
  EXPECT_EQ(between(x2, "targetName"), "&lt;T&gt;");
  EXPECT_EQ(between(x2, "netBiosDomainName"), "&amp;D");
  EXPECT_EQ(between(x2, "netBiosComputerName"), "C&lt;");
  EXPECT_EQ(x2.substr(x2.size() - 14), "</ntmlType2>\r\n");

  Ntlm client;
  set(*client, &NtlmImpl::setUserName, "u>");
  MultiString type3;
  ASSERT_TRUE(client->GenType3(type2, type3));
  ASSERT_TRUE(o->ParseType3(type3, xml));
  const std::string x3 = xml.getUtf8();
  EXPECT_EQ(between(x3, "username"), "u&gt;");
  EXPECT_EQ(between(x3, "lmChallengeResponse").size(), 48u);
  EXPECT_NE(x3.find("<ntmlType3>\r\n"), std::string::npos);
  EXPECT_EQ(between(x3, "flags"), "00000001");

  MultiString bad("AAAA");
  xml.setUtf8("stale");
  EXPECT_FALSE(o->ParseType1(bad, xml));
  EXPECT_STREQ(xml.getUtf8(), "");
  EXPECT_NE(logText(*o).find("TYPE1 message is not long enough."), std::string::npos);
}

// A field that does not fit a 16-bit length fails the build.
TEST(NtlmMessages, FieldsMustFitTheirLength) {
  const std::string longName(33000, 'n');
  {
    Ntlm o, client;
    set(*o, &NtlmImpl::setTargetName, "T");
    set(*o, &NtlmImpl::setNetBiosComputerName, "C");
    set(*o, &NtlmImpl::setNetBiosDomainName, longName.c_str());
    MultiString type1, out;
    client->GenType1(type1);
    EXPECT_FALSE(o->GenType2(type1, out));
    EXPECT_STREQ(out.getUtf8(), "");
    EXPECT_NE(logText(*o).find("NTLM message field too long."), std::string::npos);
  }
  {
    Ntlm client;
    set(*client, &NtlmImpl::setUserName, longName.c_str());
    MultiString type2 = text(type2Hex(0x1, "T", "")), out;
    EXPECT_FALSE(client->GenType3(type2, out));
    EXPECT_NE(logText(*client).find("NTLM message field too long."), std::string::npos);
  }
  {
    // NTLMv2 over a target information of 65500 bytes: the NT response
    // (48 bytes more) no longer fits.
    std::string info = le16(9) + le16(65496) + std::string(65496 * 2, '0');
    Ntlm client;
    client->setNtlmVersion(2);
    MultiString type2 = text(type2Hex(0x1, "T", info)), out;
    EXPECT_FALSE(client->GenType3(type2, out));
    EXPECT_NE(logText(*client).find("NTLM message field too long."), std::string::npos);
  }
}

// The log shows the challenges and the names, never the responses.
TEST(NtlmMessages, ResponsesAreLoggedAsLengths) {
  for (int version : {1, 2}) {
    Ntlm server, client;
    set(*server, &NtlmImpl::setTargetName, "T");
    set(*client, &NtlmImpl::setUserName, "user");
    set(*client, &NtlmImpl::setPassword, "Secret-Pa55");
    client->setNtlmVersion(version);
    const ByteBuffer m = answer(*server, *client);
    const std::string log = logText(*client);
    CharBuilder lm, nt;
    field(m, 12).toHex(lm);
    field(m, 20).toHex(nt);
    EXPECT_EQ(log.find(lm.getString()), std::string::npos) << version;
    EXPECT_EQ(log.find(std::string(nt.getString()).substr(0, 32)), std::string::npos) << version;
    EXPECT_EQ(log.find("Secret-Pa55"), std::string::npos);
    EXPECT_NE(log.find("24 bytes (not shown)"), std::string::npos) << log;
    EXPECT_NE(log.find("ClientChallenge"), std::string::npos);
  }
}

TEST(NtlmMessages, PropertiesAndVersion) {
  Ntlm o;
  EXPECT_EQ(o->getNtlmVersion(), 1);
  const struct {
    std::int32_t given, stored;
  } versions[] = {{2, 2}, {3, 1}, {0, 1}, {-2, 1}, {1, 1}};
  for (const auto& v : versions) {
    o->setNtlmVersion(v.given);
    EXPECT_EQ(o->getNtlmVersion(), v.stored) << v.given;
  }
  EXPECT_EQ(o->getOemCodePage(), 437);
  o->setOemCodePage(-5);
  EXPECT_EQ(o->getOemCodePage(), -5);
  MultiString pw("p\xc3\xa4ss"), back;
  o->setPassword(pw);
  EXPECT_TRUE(pw.isSecure());
  o->getPassword(back);
  EXPECT_TRUE(back.isSecure());
  EXPECT_STREQ(back.getUtf8(), "p\xc3\xa4ss");
}
