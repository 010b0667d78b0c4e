// The certificate summary against openssl's view of the same certificates:
// subject and issuer fields, the optional elements, and the compressed DER
// that Python's zlib inflates back to the certificate.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>

#include "tests/support/run_program.h"
#include "tests/support/test_root.h"
#include "tests/toolkit/pki/x509_support.h"
#include "toolkit/core/context_log.h"
#include "toolkit/pki/x509_cert.h"
#include "toolkit/xml/xml_impl.h"

namespace {

using namespace x509test;

// "subject=CN=a,O=b" lines as label -> value per group.
std::map<std::string, std::string> opensslNames(const fs::path& dir, const fs::path& pem) {
  // Asks openssl for both names and returns them keyed by group and label, such as "subject/CN".
  // The split at commas relies on names whose values hold no comma, which is true of the subjects
  // this test issues. A label repeated within one name would keep only its last value.
  std::map<std::string, std::string> out;
  EXPECT_TRUE(openssl({"x509", "-in", pem.string(), "-noout", "-subject", "-issuer", "-nameopt", "RFC2253"},
                      dir / "names.txt"));
  std::istringstream in(ks::test::ReadFile(dir / "names.txt"));
  std::string line;
  while (std::getline(in, line)) {
    // Only the first equals sign separates group from name: "subject=CN=a,O=b" gives the group
    // "subject" and the rest "CN=a,O=b", which is then cut into its fields.
    const std::size_t eq = line.find('=');
    const std::string group = line.substr(0, eq);
    std::istringstream parts(line.substr(eq + 1));
    std::string part;
    while (std::getline(parts, part, ',')) {
      const std::size_t e = part.find('=');
      std::string label = part.substr(0, e);
      // openssl abbreviates the state as ST while the summary's fields are looked up under S, so
      // the label is renamed to make the keys meet.
      if (label == "ST") label = "S";
      out[group + "/" + label] = part.substr(e + 1);
    }
  }
  return out;
}

TEST(X509XmlSummary, MatchesOpensslAndInflatesToTheDer) {
  if (!ks::test::haveProgram("openssl") || !ks::test::haveProgram("python3"))
    GTEST_SKIP() << "openssl or python3 is missing";
  const fs::path dir = ks::test::MakeTempDir("x509_summary");
  const struct {
    const char* name;
    std::vector<std::string> extra;
    // Chooses how the certificate is issued: false makes a self-signed one in a single step with
    // the extra arguments added, true goes through a signing request and gives no extensions.
    bool v1;
  } cases[] = {
      {"v3 with e-mail", {"-addext", "subjectAltName=email:ops@example.com"}, false},
      {"v1 without key id", {}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both cases use the same file names, so each must write its files again before anything reads
    // them.
    const fs::path pem = dir / "c.pem";
    const fs::path der = dir / "c.der";
    if (!c.v1) {
      std::vector<std::string> args = {"req",   "-x509",         "-newkey", "rsa:2048", "-nodes",
                                       "-keyout", (dir / "k").string(), "-days", "10", "-subj",
                                       "/C=DE/ST=Bayern/L=Passau/O=Keystone/CN=summary one", "-out", pem.string()};
      args.insert(args.end(), c.extra.begin(), c.extra.end());
      ASSERT_TRUE(openssl(args, dir / "o"));
    } else {
      // The request is signed with its own key in the next step, so subject and issuer are equal
      // here too.
      ASSERT_TRUE(openssl({"req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout",
                           (dir / "k").string(), "-subj", "/O=Keystone/OU=Vault/CN=summary two", "-out",
                           (dir / "r.csr").string()},
                          dir / "o"));
      ASSERT_TRUE(openssl({"x509", "-req", "-in", (dir / "r.csr").string(), "-key", (dir / "k").string(), "-days",
                           "10", "-out", pem.string()},
                          dir / "o"));
    }
    ASSERT_TRUE(openssl({"x509", "-in", pem.string(), "-outform", "DER", "-out", der.string()}, dir / "o"));
    Cert cert(ks::test::ReadFile(der));
    XmlImpl* xml = XmlImpl::create();
    VexmoorLog log;
    // The root element is named before the summary is written into the document.
    xml->putTag("certInfo");
    ASSERT_TRUE(cert->x509ToXmlInfo(*xml, log)) << logText(log);
    CharBuilder text;
    ASSERT_TRUE(xml->getXml(false, text, log));
    // The document came from create and is released by hand; the text was already taken into its
    // own builder and is still used below.
    ImplBase::releaseChecked(xml);
    ks::test::WriteFile(dir / "s.xml", text.getString());
    // The compressed DER spans several base64 lines, each ended by CR LF.
    EXPECT_NE(std::string(text.getString()).find("\r\n"), std::string::npos);

    const PeerFields fields = peerScriptFields("x509_summary_fields.py", {dir / "s.xml", der}, dir / "p.txt");
    ASSERT_EQ(fields.count("summary"), 1u) << text.getString();
    const auto& got = fields.at("summary");
    // A missing field reads as "(absent)" and a present but empty one as "", so the checks below
    // can tell the two apart.
    auto value = [&](const std::string& k) { return got.count(k) ? got.at(k) : std::string("(absent)"); };
    EXPECT_EQ(value("inflated"), "same");
    // Compares just the fields openssl printed. The second certificate has O, OU and CN, so its C,
    // S and L are not looked at here but in the next loop.
    for (const auto& [key, expected] : opensslNames(dir, pem)) EXPECT_EQ(value(key), expected) << key;
    // The six name elements must be present even where the certificate lacks the field: the first
    // has no OU, the second no C, S or L. An empty value passes, a missing element does not.
    for (const char* label : {"CN", "O", "OU", "C", "S", "L"}) {
      EXPECT_NE(value(std::string("subject/") + label), "(absent)") << label;
      EXPECT_NE(value(std::string("issuer/") + label), "(absent)") << label;
    }
    // Version 1 is the default in X.509 and DER leaves defaults out, so there is no number to
    // report and the element stays empty.
    EXPECT_EQ(value("certVersion"), c.v1 ? "" : "3");
    EXPECT_EQ(value("rfc822Name"), c.v1 ? "(absent)" : "ops@example.com");
    // Comparing two truth values checks both directions: the version 1 certificate must lack the
    // identifier and the other must have it.
    EXPECT_EQ(value("subjectKeyIdentifier") == "(absent)", c.v1);
    EXPECT_EQ(value("publicKey/alg"), c.v1 ? "1.2.840.10045.2.1" : "1.2.840.113549.1.1.1");
    EXPECT_NE(value("validFromUTC").find(" GMT"), std::string::npos) << value("validFromUTC");
    EXPECT_NE(value("signature/sigBase64"), "");
  }
}

}  // namespace
