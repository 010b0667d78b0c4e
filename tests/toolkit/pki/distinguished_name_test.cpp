// Distinguished names: label styles, quoting that cannot add a field, DN
// text parsed into a Name read back by openssl, the DistinguishedName
// object, and validity dates under the test clock.
#include <gtest/gtest.h>

#include "platform/kernel32/win_time.h"
#include "tests/toolkit/pki/x509_support.h"
#include "toolkit/core/impl_base.h"
#include "toolkit/io/calendar_time.h"
#include "toolkit/asn1/asn1_node.h"
#include "toolkit/asn1/asn1_xml.h"
#include "toolkit/pki/distinguished_name.h"
#include "toolkit/xml/xml_impl.h"

using namespace x509test;

namespace {

struct Attr {
  const char* oid;
  std::uint32_t tag;  // 0: BMPString
  const char* value;
};

// A Name with one attribute per RDN, as DER.
std::string nameDer(const std::vector<Attr>& attrs) {
  std::string rdns;
  NullLog log;
  for (const Attr& a : attrs) {
    Asn1Node* oid = Asn1Node::newOid(a.oid);
    Asn1Node* value = a.tag ? Asn1Node::newString(a.tag, a.value) : Asn1Node::newBmpString(a.value);
    ByteBuffer o, v;
    oid->encodeDer(o, false, log);
    value->encodeDer(v, false, log);
    oid->decRef();
    value->decRef();
    rdns += derElement(0x31, derElement(0x30, stringOf(o) + stringOf(v)));
  }
  return derElement(0x30, rdns);
}

// Every RDN of the Name rendered with appendRdnText.
std::string render(const std::string& der, bool labels, int style) {
  NullLog log;
  CharBuilder xml;
  EXPECT_TRUE(der_to_xml(bufferOf(der), false, true, xml, nullptr, log));
  XmlImpl* doc = XmlImpl::create();
  EXPECT_TRUE(doc->loadXml(xml, false, log));
  MultiString out;
  const std::int32_t n = doc->numChildren();
  for (std::int32_t i = 0; i < n; ++i) {
    XmlImpl* rdn = doc->getChild(i);
    appendRdnText(*rdn, labels, style, out, log);
    ImplBase::releaseChecked(rdn);
  }
  ImplBase::releaseChecked(doc);
  return out.getUtf8();
}

TEST(DnText, LabelStylesTable) {
  const std::string der = nameDer({{"2.5.4.3", 12, "host"},
                                   {"1.2.840.113549.1.9.1", 22, "a@b"},
                                   {"2.5.4.5", 19, "42"},
                                   {"2.5.4.12", 12, "Boss"},
                                   {"1.2.3.4", 12, "x"},
                                   {"0.9.2342.19200300.100.1.25", 22, "example"},
                                   {"2.5.4.6", 19, "US"}});
  const struct {
    int style;
    const char* want;
  } rows[] = {
      {0, "CN=host, E=a@b, SERIALNUMBER=42, Title=Boss, OID.1.2.3.4=x, DC=example, C=US"},
      {3, "CN=host, E=a@b, SERIALNUMBER=42, T=Boss, OID.1.2.3.4=x, DC=example, C=US"},
      {1, "CN=host, 1.2.840.113549.1.9.1=#1603614062, 2.5.4.5=#13023432, 2.5.4.12=#0c04426f7373, 1.2.3.4=#0c0178, "
          "DC=example, C=US"},
      {2, "CN=host, OID.1.2.840.113549.1.9.1=#1603614062, OID.2.5.4.5=#13023432, OID.2.5.4.12=#0c04426f7373, "
          "OID.1.2.3.4=x, DC=example, C=US"},
  };
  for (const auto& r : rows) EXPECT_EQ(render(der, true, r.style), r.want) << r.style;
  EXPECT_EQ(render(der, false, 0), "host, a@b, 42, Boss, x, example, US");
}

TEST(DnText, BmpStringAndMultiValuedRdn) {
  EXPECT_EQ(render(nameDer({{"2.5.4.3", 0, "Ωmega ☃"}}), true, 0), "CN=Ωmega ☃");
  // Two attributes in one RDN: the first is rendered.
  const std::string multi =
      derElement(0x30, derElement(0x31, derElement(0x30, std::string("\x06\x03\x55\x04\x03\x0c\x01\x61", 8)) +
                                            derElement(0x30, std::string("\x06\x03\x55\x04\x0a\x0c\x01\x62", 8))));
  EXPECT_EQ(render(multi, true, 0), "CN=a");
}

// A value with a comma, quote or backslash renders quoted and escaped and
// reads back as the same single attribute.
TEST(DnText, QuotedValuesCannotAddAField) {
  const char* values[] = {"a\", O=\"Bank", "A, B", "back\\slash", "end\\", "\"", "plain", "x\\\", C=\"DE"};
  for (const char* v : values) {
    const std::string der = nameDer({{"2.5.4.3", 12, v}, {"2.5.4.10", 12, "Org"}});
    const std::string text = render(der, true, 0);
    ByteBuffer back;
    VexmoorLog log;
    ASSERT_TRUE(dnTextToDer(text.c_str(), back, log)) << text;
    EXPECT_EQ(stringOf(back), der) << v << " -> " << text << "\n" << logText(log);
    CharBuilder cn;
    ASSERT_TRUE(dnTextGetValue(text.c_str(), "CN", cn, log));
    EXPECT_STREQ(cn.getString(), v);
  }
  EXPECT_EQ(render(nameDer({{"2.5.4.3", 12, "A, B"}}), true, 0), "CN=\"A, B\"");
}

TEST(DnText, ParsedNameReadsInOpenssl) {
  ByteBuffer der;
  NullLog log;
  ASSERT_TRUE(dnTextToDer("CN=host, O=\"A, B\", C=US", der, log));
  EXPECT_EQ(stringOf(der), nameDer({{"2.5.4.3", 12, "host"}, {"2.5.4.10", 12, "A, B"}, {"2.5.4.6", 19, "US"}}));
  if (!ks::test::haveProgram("openssl")) GTEST_SKIP() << "openssl is not installed";
  const fs::path dir = ks::test::MakeTempDir("dn_asn1parse");
  ks::test::WriteFile(dir / "name.der", stringOf(der));
  ASSERT_TRUE(openssl({"asn1parse", "-inform", "DER", "-in", (dir / "name.der").string()}, dir / "out.txt"));
  const std::string parsed = ks::test::ReadFile(dir / "out.txt");
  EXPECT_NE(parsed.find("PRINTABLESTRING   :US"), std::string::npos) << parsed;
  EXPECT_NE(parsed.find("UTF8STRING        :A, B"), std::string::npos) << parsed;
  EXPECT_NE(parsed.find("UTF8STRING        :host"), std::string::npos) << parsed;
}

TEST(DnText, StringTypesLabelsAndHelpers) {
  NullLog log;
  ByteBuffer der;
  ASSERT_TRUE(dnTextToDer("E=a@b.example, C=Ü, DC=example, O=A&B, ST=Bayern", der, log));
  EXPECT_EQ(stringOf(der), nameDer({{"1.2.840.113549.1.9.1", 22, "a@b.example"},
                                    {"2.5.4.6", 12, "Ü"},
                                    {"0.9.2342.19200300.100.1.25", 22, "example"},
                                    {"2.5.4.10", 22, "A&B"},
                                    {"2.5.4.8", 12, "Bayern"}}));
  VexmoorLog vlog;
  ASSERT_TRUE(dnTextToDer("cn=x, CN=y,", der, vlog));
  EXPECT_EQ(stringOf(der), nameDer({{"2.5.4.3", 12, "y"}}));
  EXPECT_NE(logText(vlog).find("Unrecognized distinguished name attribute."), std::string::npos);
  EXPECT_NE(logText(vlog).find("dnAttr: cn"), std::string::npos) << logText(vlog);

  CharBuilder out;
  EXPECT_TRUE(dnTextGetValue("C=US, O=Example, CN=host", "O", out, log));
  EXPECT_STREQ(out.getString(), "Example");
  EXPECT_FALSE(dnTextGetValue("C=US", "o", out, log));
  EXPECT_TRUE(dnTextToShortForm("C=US, ST=Bayern, CN=host, E=x@y, O=Org", out, log));
  EXPECT_STREQ(out.getString(), "CN=host,O=Org,ST=Bayern,C=US");
  EXPECT_FALSE(dnTextToShortForm("E=x@y", out, log));
  MultiString stripped;
  stripDnLabels("CN=host, O=Org, C=US, CN=again", stripped);
  EXPECT_STREQ(stripped.getUtf8(), "host, Org, US, CN=again");
}

TEST(DistinguishedNameObject, LoadRenderEdit) {
  NullLog log;
  DistinguishedName dn;
  ASSERT_TRUE(dn.loadDer(bufferOf(nameDer({{"2.5.4.6", 19, "US"}, {"2.5.4.10", 12, "A, B"}, {"2.5.4.3", 0, "Ωmega"}})), log));
  MultiString text;
  ASSERT_TRUE(dn.toDnString(text, log));
  EXPECT_STREQ(text.getUtf8(), "C=US, O=\"A, B\", CN=Ωmega");
  CharBuilder value;
  EXPECT_TRUE(dn.getFieldValue("2.5.4.3", value, log));
  EXPECT_STREQ(value.getString(), "Ωmega");
  EXPECT_FALSE(dn.getFieldValue("2.5.4.7", value, log));
  EXPECT_TRUE(dn.setField("2.5.4.10", "printable", "Org", log));
  EXPECT_TRUE(dn.setField("2.5.4.7", nullptr, "Town", log));
  EXPECT_TRUE(dn.setField("2.5.4.6", nullptr, "  ", log));
  EXPECT_TRUE(dn.removeField("2.5.4.8", log));
  text.clear();
  ASSERT_TRUE(dn.toDnString(text, log));
  EXPECT_STREQ(text.getUtf8(), "O=Org, CN=Ωmega, L=Town");
  VexmoorLog vlog;
  EXPECT_FALSE(dn.setField(nullptr, nullptr, "x", vlog));
  EXPECT_NE(logText(vlog).find("NULL oid."), std::string::npos);

  std::vector<Attr> many(150, Attr{"2.5.4.11", 12, "u"});
  ASSERT_TRUE(dn.loadDer(bufferOf(nameDer(many)), log));
  text.clear();
  ASSERT_TRUE(dn.toDnString(text, log));
  EXPECT_EQ(std::string(text.getUtf8()).size(), 101 * 4 + 100 * 2);

  EXPECT_FALSE(dn.loadDer(bufferOf("junk"), log));
  VexmoorLog emptyLog;
  EXPECT_FALSE(dn.toDnString(text, emptyLog));
  EXPECT_NE(logText(emptyLog).find("Nothing in DistinguishedName"), std::string::npos);
}

// ---- Validity under the test clock

FILETIME fileTimeOf(std::int64_t unixSeconds) {
  const std::uint64_t t = static_cast<std::uint64_t>(unixSeconds) * 10000000ull + 116444736000000000ull;
  FILETIME ft;
  ft.dwLowDateTime = static_cast<DWORD>(t & 0xFFFFFFFFu);
  ft.dwHighDateTime = static_cast<DWORD>(t >> 32);
  return ft;
}

class Validity : public ::testing::Test {
 protected:
  void TearDown() override { win::ClearTestClock(); }
};

TEST_F(Validity, UnderTheTestClock) {
  // GoodCACert: 2010-01-01 08:30:00 to 2030-12-31 08:30:00.
  const std::string der = ks::test::ReadFile(pkitsDir() / "GoodCACert.crt");
  Cert cert(der);
  NullLog log;
  const struct {
    std::int64_t now;
    bool outside;
  } rows[] = {
      {1262334599, true},   // 2010-01-01 08:29:59
      {1262334600, false},  // the first second
      {1600000000, false},
      {1924936200, false},  // the last second
      {1924936201, true},
  };
  for (const auto& r : rows) {
    win::SetTestClock(fileTimeOf(r.now), 0);
    EXPECT_EQ(cert->isOutsideValidity(log), r.outside) << r.now;
  }
}

TEST_F(Validity, TwoDigitYearsAndUnreadableDates) {
  const std::string der = ks::test::ReadFile(pkitsDir() / "GoodCACert.crt");
  const std::string from = "100101083000Z";
  ASSERT_NE(der.find(from), std::string::npos);
  win::SetTestClock(fileTimeOf(1600000000), 0);
  const struct {
    const char* text;
    int year;  // 0: unreadable
  } rows[] = {{"490101083000Z", 2049}, {"500101083000Z", 1950}, {"1X0101083000Z", 0}, {"101301083000Z", 0},
              {"100101083000+", 0}};
  for (const auto& r : rows) {
    std::string patched = der;
    patched.replace(patched.find(from), from.size(), r.text);
    Cert cert(patched);
    CalendarTime t;
    VexmoorLog log;
    EXPECT_EQ(cert->getValidityTime(true, t, log), r.year != 0) << r.text;
    if (r.year) {
      EXPECT_EQ(t.year, r.year) << r.text;
    } else {
      EXPECT_NE(logText(log).find("Unexpected date/time content."), std::string::npos) << r.text;
      EXPECT_TRUE(cert->isOutsideValidity(log)) << r.text;
    }
  }
}

}  // namespace
