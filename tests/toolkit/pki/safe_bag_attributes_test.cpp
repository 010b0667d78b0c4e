// "Bag Attributes" text: written and read by our code, and against the
// block `openssl pkcs12 -info` prints.
#include <gtest/gtest.h>

#include <string>

#include "tests/toolkit/pki/x509_support.h"
#include "toolkit/core/context_log.h"
#include "toolkit/pki/safe_bag_attributes.h"

using namespace x509test;

namespace {

std::string exported(const SafeBagAttributes& attrs) {
  CharBuilder out;
  NullLog log;
  EXPECT_TRUE(attrs.exportPemBagAttributes(out, log));
  return out.getString();
}

// Lines joined by LF, trailing blanks and CRs dropped.
std::string normalised(const std::string& text) {
  std::string out, line;
  // The index runs one past the end so that the last line is flushed even without a closing LF: "a
  // \r\nb" becomes "a\nb\n". Text that does end in LF gains one empty line, "a\n" becoming
  // "a\n\n", so both sides of a comparison have to pass through here.
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == '\n') {
      while (!line.empty() && (line.back() == ' ' || line.back() == '\r')) line.pop_back();
      out += line + "\n";
      line.clear();
    } else {
      line += text[i];
    }
  }
  return out;
}

TEST(SafeBagAttributes, WritesLinesInFixedOrder) {
  SafeBagAttributes attrs;
  // With nothing set, even the "Bag Attributes" header is left out.
  EXPECT_EQ(exported(attrs), "");
  NullLog log;
  attrs.localKeyId.append("\x01\xAB", 2);
  attrs.friendlyName.append("  name \t");
  // The value is given as the hex of big-endian UTF-16 units: 0041 0042 comes out as "AB". The
  // attributes added by OID are written after localKeyID and friendlyName, in the order they were
  // added, and the two Microsoft OIDs appear under their display names.
  ASSERT_TRUE(attrs.addBmpStringAttribute("1.3.6.1.4.1.311.17.1", "00410042", log));
  ASSERT_TRUE(attrs.addOctetsAttribute("1.2.3.4", "", log));
  ASSERT_TRUE(attrs.addOctetsAttribute("1.3.6.1.4.1.311.17.2", "0a ff", log));
  EXPECT_EQ(exported(attrs),
            "Bag Attributes\r\n"
            "    localKeyID: 01 AB\r\n"
            "    friendlyName: name\r\n"
            "    Microsoft CSP Name: AB\r\n"
            "    1.2.3.4: <No Values>\r\n"
            "    Microsoft Local Key set: 0A FF\r\n");
}

TEST(SafeBagAttributes, BadSnippetIsSkippedWithItsMessage) {
  SafeBagAttributes attrs;
  // The first snippet has a set as its root where the second has a sequence. It costs one log
  // message and no output line, and the export as a whole still succeeds.
  attrs.otherAttributes.appendString("<set><oid>1.2</oid></set>");
  attrs.otherAttributes.appendString("<sequence><oid>1.5</oid><set /></sequence>");
  CharBuilder out;
  VexmoorLog log;
  ASSERT_TRUE(attrs.exportPemBagAttributes(out, log));
  EXPECT_STREQ(out.getString(), "Bag Attributes\r\n    1.5: <No Values>\r\n");
  EXPECT_NE(logText(log).find("Invalid bag attribute XML."), std::string::npos);
}

TEST(SafeBagAttributes, ReadsLinesUpToTheFirstMarker) {
  struct Case {
    const char* text;
    bool ok;
    const char* keyIdHex;
    const char* name;
    int others;
  };
  // A subject line, "Key Attributes" or a run of dashes ends the block, so what follows is not
  // read: 1.2.3 after "Key Attributes" leaves the count of others at 0. Attributes with no such
  // end are refused and leave nothing set, while a bare header line is accepted. The header
  // matches in lower case too.
  const Case cases[] = {
      {"Bag Attributes\r\n    localKeyID: 01 02 03\r\n    friendlyName:  me  \r\nsubject=/CN=x\r\n"
       "    friendlyName: not read\r\n-----BEGIN CERTIFICATE-----\r\n",
       true, "010203", "me", 0},
      {"bag attributes\n    friendlyName: all\n    1.2.840.5: 0AFF\n-----BEGIN X-----\n", true, "", "all", 1},
      {"Bag Attributes\n    friendlyName: k\nKey Attributes: <No Attributes>\n    1.2.3: 00\n-----BEGIN X", true, "",
       "k", 0},
      {"Bag Attributes\n    friendlyName: no boundary\n", false, "", "", 0},
      {"Bag Attributes\r\n", true, "", "", 0},
      {"Something else\n    friendlyName: x\n-----BEGIN X", false, "", "", 0},
      // Unknown and malformed lines are skipped; the rest still reads.
      {"Bag Attributes\n    colour: red\n    no colon here\n    friendlyName: kept\n    1.2</oid>: 00\n"
       "    localKeyID: zz\n-----",
       true, "", "kept", 0},
  };
  for (const Case& c : cases) {
    // A new object for each row, so no value from an earlier text can satisfy a later one.
    SafeBagAttributes attrs;
    NullLog log;
    EXPECT_EQ(attrs.setBagAttributes(c.text, log), c.ok) << c.text;
    CharBuilder hex;
    attrs.localKeyId.toHex(hex);
    EXPECT_STREQ(hex.getString(), c.keyIdHex) << c.text;
    EXPECT_STREQ(attrs.friendlyName.getString(), c.name) << c.text;
    EXPECT_EQ(attrs.otherAttributes.size(), c.others) << c.text;
  }
  SafeBagAttributes none;
  NullLog log;
  // Null text counts as nothing to read and succeeds.
  EXPECT_TRUE(none.setBagAttributes(nullptr, log));
}

TEST(SafeBagAttributes, UnknownNameFailsWithItsMessage) {
  SafeBagAttributes attrs;
  VexmoorLog log;
  // Setting one attribute directly reports an unknown name as a failure, whereas setBagAttributes
  // passes over the same "colour" line and still returns true.
  EXPECT_FALSE(attrs.setBagAttribute("colour", "red", log));
  EXPECT_NE(logText(log).find("Unrecognized bag attribute."), std::string::npos);
  EXPECT_NE(logText(log).find("colour"), std::string::npos);
}

TEST(SafeBagAttributes, CspNameAndOidValuesRoundTrip) {
  SafeBagAttributes attrs;
  NullLog log;
  // The leading blank is trimmed and the UTF-8 bytes of the accented letter must come back
  // unchanged.
  ASSERT_TRUE(attrs.setBagAttribute("Microsoft CSP Name", " Provider \xC3\xA9 v1.0", log));
  ASSERT_TRUE(attrs.setBagAttribute("2.999.7", "de ad", log));
  EXPECT_EQ(exported(attrs), "Bag Attributes\r\n    Microsoft CSP Name: Provider \xC3\xA9 v1.0\r\n    2.999.7: DE AD\r\n");
  SafeBagAttributes copy;
  ASSERT_TRUE(copy.copyFrom(attrs));
  EXPECT_EQ(exported(copy), exported(attrs));
}

TEST(SafeBagAttributes, LineBreakInANameStaysOnItsLine) {
  SafeBagAttributes attrs;
  // The name imitates a second attribute line and then a marker. If its line breaks were written
  // as they are, the reader would take "localKeyID: 01" for a real attribute.
  attrs.friendlyName.append("a\r\n    localKeyID: 01\r\n-----BEGIN b");
  // The marker is needed because a block that has attributes but no end is refused.
  const std::string text = exported(attrs) + "-----BEGIN CERTIFICATE-----\r\n";
  SafeBagAttributes back;
  NullLog log;
  ASSERT_TRUE(back.setBagAttributes(text.c_str(), log));
  EXPECT_TRUE(back.localKeyId.isEmpty());
  EXPECT_EQ(back.otherAttributes.size(), 0);
}

TEST(SafeBagAttributes, MatchesOpensslPkcs12Info) {
  const fs::path dir = ks::test::MakeTempDir("bag_attributes");
  ASSERT_TRUE(openssl({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", (dir / "k.pem").string(), "-out",
                       (dir / "c.pem").string(), "-subj", "/CN=bag", "-days", "10"},
                      dir / "req.txt"));
  ASSERT_TRUE(openssl({"pkcs12", "-export", "-in", (dir / "c.pem").string(), "-inkey", (dir / "k.pem").string(), "-name",
                       "My friendly name", "-CSP", "Microsoft Enhanced Cryptographic Provider v1.0", "-passout",
                       "pass:pw", "-out", (dir / "a.p12").string()},
                      dir / "export.txt"));
  ASSERT_TRUE(openssl({"pkcs12", "-in", (dir / "a.p12").string(), "-nodes", "-info", "-passin", "pass:pw", "-out",
                       (dir / "info.pem").string()},
                      dir / "info.txt"));
  const std::string info = ks::test::ReadFile(dir / "info.pem");
  // The key's block: the second "Bag Attributes" up to its key section.
  const std::size_t start = info.find("Bag Attributes", info.find("-----END CERTIFICATE-----"));
  ASSERT_NE(start, std::string::npos);
  const std::size_t keyAttrs = info.find("Key Attributes", start);
  ASSERT_NE(keyAttrs, std::string::npos);
  const std::string block = info.substr(start, keyAttrs - start);

  SafeBagAttributes attrs;
  NullLog log;
  // The text passed on runs to the end of the file, not just to the end of block, so the reader
  // itself has to stop at "Key Attributes".
  ASSERT_TRUE(attrs.setBagAttributes(info.c_str() + start, log));
  EXPECT_STREQ(attrs.friendlyName.getString(), "My friendly name");
  // openssl uses the SHA-1 hash of the certificate as the key identifier, hence 20 bytes.
  EXPECT_EQ(attrs.localKeyId.getSize(), 20u);
  EXPECT_EQ(attrs.otherAttributes.size(), 1);
  // Our lines end in CRLF and openssl leaves a blank after the last hex byte, so the raw texts
  // would differ.
  EXPECT_EQ(normalised(exported(attrs)), normalised(block));

  // The certificate's block has the subject line as its end.
  SafeBagAttributes cert;
  ASSERT_TRUE(cert.setBagAttributes(info.c_str(), log));
  // The shared identifier is what ties the certificate to its key. The CSP name belongs to the
  // key's bag, so it must not turn up here.
  EXPECT_TRUE(cert.localKeyId.equals(attrs.localKeyId));
  EXPECT_STREQ(cert.friendlyName.getString(), "My friendly name");
  EXPECT_EQ(cert.otherAttributes.size(), 0);
}

}  // namespace
