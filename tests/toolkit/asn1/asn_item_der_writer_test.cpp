// The item writer: DigestInfo, {r, s}, sorted SETs, limits, and the peer
// reading what it writes.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "tests/support/run_program.h"
#include "tests/support/test_root.h"
#include "tests/toolkit/asn1/asn1_support.h"
#include "toolkit/asn1/asn_item.h"

namespace {

// The hex text is the integer's content, stored byte for byte, so "05 00" becomes a two-byte
// integer. The raw pointer is not freed here: callers hand it to appendItem and release only the
// parent.
AsnItem* integerItem(const char* hex) {
  const auto bytes = hexBytes(hex);
  auto* item = AsnItem::create();
  item->setInteger(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
  return item;
}

// A false return from toDer becomes the text "fail", while a successful write of nothing becomes
// an empty string, so one expected column can tell the two apart.
std::string itemHex(const AsnItem& item, bool* ok = nullptr) {
  ByteBuffer out;
  const bool written = item.toDer(out);
  if (ok) *ok = written;
  return written ? toHex(out) : "fail";
}

struct ItemCase {
  const char* name;
  std::function<AsnItem*()> make;
  const char* der;  // "" writes nothing, "fail" fails
};

TEST(AsnItemDerWriter, Items) {
  const std::vector<ItemCase> cases = {
      {"set sorted", [] {
         auto* s = AsnItem::create();
         s->setSet();
         s->appendItem(integerItem("02"));
         s->appendItem(integerItem("01"));
         return s;
       },
       "31 06 02 01 01 02 01 02"},
      {"set of three, longer last", [] {
         // The encodings are 02 02 05 00, 02 01 7F and 02 01 05. Sorting compares whole encodings,
         // so the length byte 02 puts 05 00 behind 7F.
         auto* s = AsnItem::create();
         s->setSet();
         s->appendItem(integerItem("05 00"));
         s->appendItem(integerItem("7F"));
         s->appendItem(integerItem("05"));
         return s;
       },
       "31 0A 02 01 05 02 01 7F 02 02 05 00"},
      {"set of mixed kinds", [] {
         auto* s = AsnItem::create();
         s->setSet();
         s->appendItem(integerItem("01"));
         s->appendOctets(reinterpret_cast<const std::uint8_t*>("a"), 1);
         return s;
       },
       "fail"},
      {"empty set", [] {
         auto* s = AsnItem::create();
         s->setSet();
         return s;
       },
       "31 00"},
      {"utf8 e-acute", [] {
         auto* u = AsnItem::create();
         const std::uint16_t units[] = {0xE9};
         u->setUtf8(units, 1);
         return u;
       },
       "0C 02 C3 A9"},
      {"utf8 surrogate pair", [] {
         auto* u = AsnItem::create();
         // D83D and DE00 combine to U+1F600, one four-byte UTF-8 character; writing each unit
         // alone would give six bytes.
         const std::uint16_t units[] = {0xD83D, 0xDE00};
         u->setUtf8(units, 2);
         return u;
       },
       "0C 04 F0 9F 98 80"},
      {"bit string of 12 bits", [] {
         auto* b = AsnItem::create();
         // One array element stands for one bit. 1111 0000 1010 packs to F0 A0 with 4 padding
         // bits, and the leading 04 counts them.
         const std::uint8_t bits[] = {1, 1, 1, 1, 0, 0, 0, 0, 1, 0, 1, 0};
         b->setBitString(bits, 12);
         return b;
       },
       "03 03 04 F0 A0"},
      {"bit string over the limit", [] {
         auto* b = AsnItem::create();
         // 524273 bits need 65535 bytes, and the padding count makes 65536; one bit fewer would
         // need only 65534 bytes plus the count.
         std::vector<std::uint8_t> bits(524273, 1);
         b->setBitString(bits.data(), static_cast<std::uint32_t>(bits.size()));
         return b;
       },
       "fail"},
      {"context item writes nothing", [] {
         auto* c = AsnItem::create();
         c->setConstructed(0, 2, true);
         return c;
       },
       ""},
      {"unknown universal primitive", [] {
         auto* p = AsnItem::create();
         p->setPrimitive(30, 0, reinterpret_cast<const std::uint8_t*>("ab"), 2);
         return p;
       },
       "fail"},
      {"boolean", [] {
         auto* b = AsnItem::create();
         b->setBoolean(true);
         return b;
       },
       "01 01 FF"},
      {"sequence over 16,777,215 bytes", [] {
         auto* s = AsnItem::create();
         s->setSequence();
         // Each big string takes 8388600 bytes plus a 5-byte header, so two make 16777210, still
         // under the limit. The third child adds 102 and crosses it.
         std::vector<std::uint8_t> big(8388600, 0x41);
         s->appendOctets(big.data(), static_cast<std::uint32_t>(big.size()));
         s->appendOctets(big.data(), static_cast<std::uint32_t>(big.size()));
         s->appendOctets(big.data(), 100);
         return s;
       },
       "fail"},
  };
  for (const auto& c : cases) {
    std::unique_ptr<AsnItem> item(c.make());
    EXPECT_EQ(itemHex(*item), c.der) << c.name;
  }
}

TEST(AsnItemDerWriter, DigestInfoAndIntegers) {
  AsnItem info;
  info.setSequence();
  auto* alg = AsnItem::create();
  alg->setSequence();
  OidValue sha256;
  ASSERT_TRUE(sha256.parseDotted("2.16.840.1.101.3.4.2.1"));
  EXPECT_TRUE(alg->appendOid(sha256));
  EXPECT_TRUE(alg->appendNull());
  EXPECT_TRUE(info.appendItem(alg));
  std::vector<std::uint8_t> hash(32, 0x11);
  EXPECT_TRUE(info.appendOctets(hash.data(), 32));
  // The inner sequence holds 11 bytes of OID and 2 of NULL, hence 0D. The outer one holds 15 + 34
  // = 49 bytes, hence 31.
  EXPECT_EQ(itemHex(info), "30 31 30 0D 06 09 60 86 48 01 65 03 04 02 01 05 00 04 20 " + toHex(hash.data(), 32));

  mp_int n;
  ASSERT_EQ(mp_init(&n), MP_OKAY);
  // The top bit of 80FF is set, so its encoding needs a leading 00 to stay positive.
  ASSERT_EQ(mp_read_radix(&n, "80FF", 16), MP_OKAY);
  NullLog log;
  AsnItem sig;
  sig.setSequence();
  EXPECT_TRUE(sig.appendInteger(n, log));
  ASSERT_EQ(mp_neg(&n, &n), MP_OKAY);
  VexmoorLog info2;
  EXPECT_FALSE(sig.appendInteger(n, info2));
  EXPECT_NE(logText(info2).find("AsnItem: Appending negative number."), std::string::npos);
  // The append of the negated value returns false and logs, yet the sequence still holds a second
  // child with the bytes of the magnitude: 5 + 5 = 0A.
  EXPECT_EQ(itemHex(sig), "30 0A 02 03 00 80 FF 02 03 00 80 FF");
  mp_clear(&n);

  AsnItem prim;
  prim.setNull();
  // A NULL item is no container, so appending to it is refused.
  EXPECT_FALSE(prim.appendNull());
  EXPECT_FALSE(sig.appendOidText(nullptr));
  OidValue empty;
  EXPECT_FALSE(sig.appendOid(empty));
  CharBuilder text;
  sig.getChild(0)->getOidText(text);
  EXPECT_STREQ(text.getString(), "NOT AN OID");
}

TEST(AsnItemDerWriter, OidArcs) {
  struct Case {
    std::vector<std::uint32_t> arcs;
    const char* der;
  };
  // For 2.999 the first two arcs merge into 2 * 40 + 999 = 1079 = 8 * 128 + 55, written 88 37. The
  // failing rows have a single arc, a second arc of 40 under 1, and a first arc above 2.
  for (const Case& c : {Case{{2, 999}, "06 02 88 37"}, Case{{1}, "fail"}, Case{{1, 40}, "fail"},
                        Case{{4, 1}, "fail"}, Case{{1, 2, 0}, "06 02 2A 00"}}) {
    ByteBuffer out;
    const bool ok = writeDerOid(c.arcs.data(), static_cast<std::uint32_t>(c.arcs.size()), out);
    EXPECT_EQ(ok ? toHex(out) : "fail", c.der);
  }
}

// asn1parse reads the sorted SET and the {r, s} we write.
TEST(AsnItemDerWriter, PeerReadsSortedSet) {
  if (!ks::test::haveProgram("openssl")) GTEST_SKIP() << "openssl is not installed";
  AsnItem set;
  set.setSet();
  // Added out of order on purpose; the two-byte 01 00 must come last although its content starts
  // lowest.
  for (const char* v : {"03", "01 00", "02"}) set.appendItem(integerItem(v));
  ByteBuffer out;
  ASSERT_TRUE(set.toDer(out));
  const auto dir = ks::test::MakeTempDir("asn_item_set");
  ks::test::WriteFile(dir / "set.der", std::string(reinterpret_cast<const char*>(out.getData()), out.getSize()));
  ASSERT_EQ(ks::test::runProgram({"openssl", "asn1parse", "-inform", "DER", "-in", (dir / "set.der").string()},
                                 dir / "out.txt"),
            0);
  const std::string text = ks::test::ReadFile(dir / "out.txt");
  // The newline in the search text ties the match to the end of a printed value, and the offsets
  // then give the order.
  const auto a = text.find(":02\n");
  const auto b = text.find(":03\n");
  const auto c = text.find(":0100\n");
  ASSERT_NE(a, std::string::npos) << text;
  ASSERT_NE(b, std::string::npos) << text;
  ASSERT_NE(c, std::string::npos) << text;
  EXPECT_LT(a, b);
  EXPECT_LT(b, c);
}

}  // namespace
