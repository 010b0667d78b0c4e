// Our decoder and encoder against OpenSSL: certificates, a CRL and CMS
// made at test time, trees compared with asn1parse, and DER built here read
// back by asn1parse.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <regex>
#include <sstream>

#include "tests/support/run_program.h"
#include "tests/support/test_root.h"
#include "tests/toolkit/asn1/asn1_support.h"
#include "toolkit/asn1/asn1_xml.h"
#include "toolkit/xml/xml_impl.h"

namespace fs = std::filesystem;
using ks::test::haveProgram;
using ks::test::runProgram;

namespace {

// Runs the openssl program with its output sent to the file out; true means exit code 0.
bool openssl(const std::vector<std::string>& args, const fs::path& out) {
  std::vector<std::string> argv = {"openssl"};
  argv.insert(argv.end(), args.begin(), args.end());
  return runProgram(argv, out) == 0;
}

// One set of peer files for the whole run.
class OpensslCorpus : public ::testing::Test {
 protected:
  // Runs once before the first test. Without openssl it returns early and leaves files_ null;
  // SetUp then skips each test.
  static void SetUpTestSuite() {
    if (!haveProgram("openssl")) return;
    dir_ = new fs::path(ks::test::MakeTempDir("asn1_openssl"));
    const fs::path& d = *dir_;
    const fs::path log = d / "log.txt";
    // Makes a self-signed certificate with its key as name.key, name.pem and name.der, and lists
    // the DER file. An ASSERT in here leaves just the lambda, so later steps still run; the file
    // count checked in SetUp catches what is missing.
    auto req = [&](const std::string& name, const std::vector<std::string>& keyArgs) {
      std::vector<std::string> args = {"req", "-x509", "-nodes", "-days", "3", "-subj", "/CN=" + name + "/O=Test"};
      args.insert(args.end(), keyArgs.begin(), keyArgs.end());
      args.insert(args.end(), {"-keyout", (d / (name + ".key")).string(), "-out", (d / (name + ".pem")).string()});
      ASSERT_TRUE(openssl(args, log)) << name;
      ASSERT_TRUE(openssl({"x509", "-in", (d / (name + ".pem")).string(), "-outform", "DER", "-out",
                           (d / (name + ".der")).string()},
                          log));
      files_->push_back(d / (name + ".der"));
    };
    // Must exist before the first call of req, which appends to it.
    files_ = new std::vector<fs::path>();
    req("rsa", {"-newkey", "rsa:2048"});
    req("pss", {"-newkey", "rsa-pss", "-pkeyopt", "rsa_keygen_bits:2048"});
    req("ec", {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256"});
    // The DSA parameters are written first because the request below names this file as its key
    // type.
    ASSERT_TRUE(openssl({"genpkey", "-genparam", "-quiet", "-algorithm", "DSA", "-pkeyopt", "dsa_paramgen_bits:1024", "-out",
                         (d / "dsa.param").string()},
                        log));
    req("dsa", {"-newkey", "dsa:" + (d / "dsa.param").string()});

    // The ca command needs its database and a CRL number even when nothing has been revoked; an
    // empty database gives a CRL without entries.
    ks::test::WriteFile(d / "index.txt", "");
    ks::test::WriteFile(d / "crlnumber", "01\n");
    ks::test::WriteFile(d / "ca.cnf", "[ca]\ndefault_ca=d\n[d]\ndatabase=" + (d / "index.txt").string() +
                                          "\ncrlnumber=" + (d / "crlnumber").string() +
                                          "\ndefault_md=sha256\ndefault_crl_days=30\n");
    // Signs with the key and certificate that req("rsa") left behind, so it has to come after that
    // call.
    ASSERT_TRUE(openssl({"ca", "-gencrl", "-config", (d / "ca.cnf").string(), "-keyfile", (d / "rsa.key").string(),
                         "-cert", (d / "rsa.pem").string(), "-out", (d / "crl.pem").string()},
                        log));
    ASSERT_TRUE(openssl({"crl", "-in", (d / "crl.pem").string(), "-outform", "DER", "-out", (d / "crl.der").string()},
                        log));
    files_->push_back(d / "crl.der");

    // Well over the 256 bytes above which the XML conversion moves an OCTET STRING to the external
    // list.
    ks::test::WriteFile(d / "data.txt", std::string(3000, 'x'));
    // The same message is signed twice, with definite lengths and, with -stream, with indefinite
    // ones. The tests pick out the second by its file name.
    for (bool stream : {false, true}) {
      const std::string name = stream ? "cms-stream.der" : "cms.der";
      // Needs the ec key pair made above; -nodetach puts the 3000 bytes into the message itself.
      std::vector<std::string> args = {"cms", "-sign", "-in", (d / "data.txt").string(), "-signer",
                                       (d / "ec.pem").string(), "-inkey", (d / "ec.key").string(), "-outform", "DER",
                                       "-out", (d / name).string(), "-nodetach"};
      if (stream) args.push_back("-stream");
      ASSERT_TRUE(openssl(args, log));
      files_->push_back(d / name);
    }

    // Elements the other files may lack: tag numbers of 31 and more in the private, application
    // and context classes, an explicit tag beside implicit ones, a BMPString and both time types.
    ks::test::WriteFile(d / "gen.cnf",
                        "asn1=SEQUENCE:seq\n[seq]\na=IMPLICIT:300P,INTEGER:5\nb=BMPSTRING:hello\n"
                        "c=UTCTIME:250101000000Z\nd=GENERALIZEDTIME:20250101000000Z\n"
                        "e=EXPLICIT:2097153A,INTEGER:7\nf=IMPLICIT:31C,OCTETSTRING:abc\n");
    ASSERT_TRUE(openssl({"asn1parse", "-genconf", (d / "gen.cnf").string(), "-out", (d / "gen.der").string()}, log));
    files_->push_back(d / "gen.der");
  }

  static void TearDownTestSuite() {
    delete files_;
    // The pointers go back to null, the state in which SetUpTestSuite found them.
    files_ = nullptr;
    delete dir_;
    dir_ = nullptr;
  }

  void SetUp() override {
    if (!haveProgram("openssl")) GTEST_SKIP() << "openssl is not installed";
    // Four certificates, the CRL, two CMS messages and gen.der make eight. A step that failed
    // during the setup leaves fewer, and every test then stops here.
    ASSERT_TRUE(files_ && files_->size() == 8u);
  }

  static fs::path* dir_;
  static std::vector<fs::path>* files_;
};

fs::path* OpensslCorpus::dir_ = nullptr;
std::vector<fs::path>* OpensslCorpus::files_ = nullptr;

std::string readAll(const fs::path& p) { return ks::test::ReadFile(p); }

// The pointer is good as long as the string lives and is not changed.
const std::uint8_t* bytesOf(const std::string& s) { return reinterpret_cast<const std::uint8_t*>(s.data()); }

// The file decoded whole (null when it does not decode).
Asn1Node* decodeFile(const fs::path& file) {
  // The bytes go away when the function returns while the node lives on, so this relies on the
  // decoder keeping no pointer into its input.
  const std::string der = readAll(file);
  NullLog log;
  std::uint32_t used = 0;
  return DecodeToAsn(bytesOf(der), static_cast<std::uint32_t>(der.size()), used, log);
}

// Measures an element by encoding it. Indefinite lengths are kept, so the size is the one the
// element has in its file, end-of-contents included.
std::uint32_t encodedSize(Asn1Node* node) {
  NullLog log;
  ByteBuffer out;
  node->encodeDer(out, true, log);
  return out.getSize();
}

// The universal tags that are compared by name. A tag outside this map becomes "?" in describe and
// in peerLines alike, so both sides must use the same map.
const std::map<std::uint32_t, std::string>& opensslNames() {
  static const std::map<std::uint32_t, std::string> names = {
      {1, "BOOLEAN"},        {2, "INTEGER"},         {3, "BIT STRING"}, {4, "OCTET STRING"}, {5, "NULL"},
      {6, "OBJECT"},         {12, "UTF8STRING"},     {16, "SEQUENCE"},  {17, "SET"},          {19, "PRINTABLESTRING"},
      {22, "IA5STRING"},     {23, "UTCTIME"},        {24, "GENERALIZEDTIME"}, {30, "BMPSTRING"}};
  return names;
}

// One line per element in asn1parse's terms: offset, depth, header length,
// length, cons/prim and the tag.
void describe(Asn1Node* node, std::uint32_t offset, int depth, std::vector<std::string>& lines) {
  std::uint32_t content = 0;
  // The sizes of the children are kept for the second loop, which needs them to work out the
  // offsets.
  std::vector<std::uint32_t> sizes;
  if (node->primitive()) {
    content = node->contentLength();
  } else {
    for (std::int32_t i = 0; i < node->numChildren(); ++i) {
      sizes.push_back(encodedSize(node->getChild(i)));
      content += sizes.back();
    }
  }
  const std::uint32_t total = encodedSize(node);
  // The header is what remains of the element without its content and, for an indefinite length,
  // the two octets of end-of-contents. For 30 80 02 01 05 00 00 that is 7 - 3 - 2 = 2.
  const std::uint32_t header = total - content - (node->indefinite() ? 2 : 0);
  static const char* const classes[] = {"", "appl", "cont", "priv"};
  std::ostringstream line;
  line << offset << " d=" << depth << " hl=" << header << " l="
       << (node->indefinite() ? std::string("inf") : std::to_string(content)) << ' '
       << (node->primitive() ? "prim" : "cons") << ' ';
  // Class 0 is universal and is shown by name; the others are shown as class and number, such as
  // "cont [ 0 ]".
  if (node->tagClass() != 0) {
    line << classes[node->tagClass()] << " [ " << node->tagNumber() << " ]";
  } else {
    auto it = opensslNames().find(node->tagNumber());
    line << (it == opensslNames().end() ? "?" : it->second);
  }
  lines.push_back(line.str());
  // The first child starts right after the header and each next one after the whole size of the
  // one before. A primitive node has no children, so its empty sizes are not read.
  std::uint32_t at = offset + header;
  for (std::int32_t i = 0; i < node->numChildren(); ++i) {
    describe(node->getChild(i), at, depth + 1, lines);
    at += sizes[static_cast<std::size_t>(i)];
  }
}

// Brings asn1parse's output into the form that describe writes. The result is empty when the
// program fails.
std::vector<std::string> peerLines(const fs::path& file, const fs::path& out) {
  std::vector<std::string> lines;
  if (!openssl({"asn1parse", "-inform", "DER", "-i", "-in", file.string()}, out)) return lines;
  std::istringstream in(readAll(out));
  // The groups are offset, depth, header length, length, cons or prim, and the tag with whatever
  // follows it. The blanks before the tag are skipped, as -i indents it by depth.
  const std::regex re(R"(^\s*(\d+):d=(\d+)\s+hl=(\d+)\s+l=\s*(\d+|inf)\s+(cons|prim):\s*(.*)$)");
  std::string text;
  while (std::getline(in, text)) {
    std::smatch m;
    if (!std::regex_match(text, m, re)) continue;
    std::string tag = m[6].str();
    // asn1parse lists end-of-contents as an element of its own, but our tree has no node for it.
    if (tag.rfind("EOC", 0) == 0) continue;
    std::smatch t;
    // The number may be padded with blanks, so the text is put together again with single ones.
    if (std::regex_search(tag, t, std::regex(R"(^(appl|cont|priv) \[\s*(\d+)\s*\])"))) {
      tag = t[1].str() + " [ " + t[2].str() + " ]";
    } else {
      // The name ends at the colon before a value or at the first double blank: "OBJECT
      // :sha256" gives "OBJECT", while the single blank in "BIT STRING" stays.
      tag = tag.substr(0, std::min(tag.find(':'), tag.find("  ")));
      while (!tag.empty() && tag.back() == ' ') tag.pop_back();
      bool known = false;
      for (const auto& [n, name] : opensslNames()) known = known || name == tag;
      if (!known) tag = "?";
    }
    lines.push_back(m[1].str() + " d=" + m[2].str() + " hl=" + m[3].str() + " l=" + m[4].str() + ' ' + m[5].str() +
                    ' ' + tag);
  }
  return lines;
}

TEST_F(OpensslCorpus, RoundTripsByteForByte) {
  for (const fs::path& file : *files_) {
    const std::string der = readAll(file);
    // The streamed message is the file whose outer element has an indefinite length, so it gets
    // checks of its own.
    const bool ber = file.filename() == "cms-stream.der";
    VexmoorLog log;
    std::uint32_t used = 0;
    NodeRef full(DecodeToAsn(bytesOf(der), static_cast<std::uint32_t>(der.size()), used, log));
    ASSERT_TRUE(full) << file << logText(log);
    // Each file is one element, with nothing left over behind it.
    EXPECT_EQ(used, der.size()) << file;
    ByteBuffer out;
    ASSERT_TRUE(full->encodeDer(out, true, log)) << file;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.getData()), out.getSize()), der) << file;
    if (ber) {
      out.clear();
      ASSERT_TRUE(full->encodeDer(out, false, log));
      // Definite lengths throughout now: it decodes with no indefinite node.
      EXPECT_EQ(out.getData()[1], 0x82);
      NodeRef again(DecodeToAsn(out.getData(), out.getSize(), used, log));
      ASSERT_TRUE(again);
      EXPECT_FALSE(again->indefinite());
      // The second child holds the signed data; it was streamed too, so its length must have
      // become definite as well.
      EXPECT_FALSE(again->getChild(1)->indefinite());
    }

    // A tree left undecoded must also be written back unchanged, this time from the content it
    // keeps.
    NodeRef lazy(decodeToAsnLazy(bytesOf(der), static_cast<std::uint32_t>(der.size()), log));
    ASSERT_TRUE(lazy) << file;
    out.clear();
    ASSERT_TRUE(lazy->encodeDer(out, true, log));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.getData()), out.getSize()), der) << file;
    if (!ber) {
      EXPECT_TRUE(lazy->hasKeptContent()) << file;
      ASSERT_TRUE(lazy->decodeDeferred(false, log));
      Asn1Node* first = lazy->getChild(0);
      ASSERT_NE(first, nullptr);
      // Keeping content is for constructed nodes. The first child is a SEQUENCE in a certificate
      // but a primitive OID in the CMS message, so the expected value depends on the node.
      EXPECT_EQ(first->hasKeptContent(), !first->primitive());
      out.clear();
      // The tree is now half open, with decoded nodes beside kept content, and still has to give
      // the same bytes.
      ASSERT_TRUE(lazy->encodeDer(out, true, log));
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.getData()), out.getSize()), der) << file;
    }
  }
}

TEST_F(OpensslCorpus, TreesMatchAsn1parse) {
  for (const fs::path& file : *files_) {
    NodeRef node(decodeFile(file));
    ASSERT_TRUE(node) << file;
    std::vector<std::string> ours;
    describe(node.node, 0, 0, ours);
    // The same output file is written again for each input.
    const auto peer = peerLines(file, *dir_ / "parse.txt");
    // Empty means that asn1parse failed or that no line of its output had the expected form.
    ASSERT_FALSE(peer.empty()) << file;
    EXPECT_EQ(ours.size(), peer.size()) << file;
    // Stops at the shorter list, so that a difference in length is reported above without reading
    // past an end. The first differing element ends the test.
    for (std::size_t i = 0; i < std::min(ours.size(), peer.size()); ++i) {
      ASSERT_EQ(ours[i], peer[i]) << file << " element " << i;
    }
  }
}

TEST_F(OpensslCorpus, GeneratedFixtureFields) {
  NodeRef node(decodeFile(*dir_ / "gen.der"));
  ASSERT_TRUE(node);
  // Fields a to f of gen.cnf, in that order.
  ASSERT_EQ(node->numChildren(), 6);
  // Field a is 300P: class 3 is private, and the implicit tag has replaced the INTEGER tag.
  EXPECT_EQ(node->getChild(0)->tagClass(), 3);
  EXPECT_EQ(node->getChild(0)->tagNumber(), 300u);
  ByteBuffer bmp;
  node->getChild(1)->getContentBytes(bmp);
  EXPECT_EQ(toHex(bmp), "00 68 00 65 00 6C 00 6C 00 6F");
  EXPECT_EQ(node->getChild(4)->tagNumber(), 2097153u);
  // Field e is tagged explicitly, so the INTEGER is a child of the tagged node and not the node
  // itself.
  EXPECT_EQ(node->getChild(4)->getChild(0)->getIntValue(), 7);
  EXPECT_EQ(node->getChild(5)->tagNumber(), 31u);
  NodeRef bmpBuilt(Asn1Node::newBmpString("hello"));
  // Our own BMPString has the same content as the one openssl made: five characters of two octets,
  // length 0A.
  EXPECT_EQ(derHex(bmpBuilt.node), "1E 0A " + toHex(bmp));
}

// DER built here is read by asn1parse as we meant it.
TEST_F(OpensslCorpus, BuiltTreesParseInAsn1parse) {
  NullLog log;
  // The nodes are plain pointers here, so the loop below has to release them.
  struct Built {
    const char* name;
    Asn1Node* node;
    std::vector<std::string> expect;  // substrings of asn1parse's output, in order
  };
  // Builds SEQUENCE { SEQUENCE { OID, NULL }, OCTET STRING }, the form in which RSA signatures
  // carry a SHA-256 hash.
  Asn1Node* digestInfo = Asn1Node::newSequence();
  Asn1Node* alg = Asn1Node::newSequence();
  alg->appendChild(Asn1Node::newOid("2.16.840.1.101.3.4.2.1"));
  alg->appendChild(Asn1Node::newNull());
  digestInfo->appendChild(alg);
  std::vector<std::uint8_t> hash(32, 0xAB);
  digestInfo->appendChild(Asn1Node::newOctetString(hash.data(), 32));

  Asn1Node* sig = Asn1Node::newSequence();
  // 91 has its top bit set, so r takes a leading 00 and 33 octets, while s, made of 12, stays at
  // 32. With two header octets each that is 35 + 34 = 69, the length expected of the SEQUENCE.
  std::vector<std::uint8_t> r(32, 0x91);
  std::vector<std::uint8_t> s(32, 0x12);
  sig->appendChild(Asn1Node::newUnsignedInteger(r.data(), 32));
  sig->appendChild(Asn1Node::newUnsignedInteger(s.data(), 32));

  std::vector<Built> built = {
      {"digestinfo", digestInfo, {"SEQUENCE", "SEQUENCE", "OBJECT            :sha256", "NULL", "OCTET STRING"}},
      {"ecdsa", sig, {"l=  69 cons: SEQUENCE", "l=  33 prim: INTEGER           :9191", "l=  32 prim: INTEGER           :1212"}},
  };
  for (auto& b : built) {
    ByteBuffer out;
    ASSERT_TRUE(b.node->encodeDer(out, false, log));
    const fs::path file = *dir_ / (std::string(b.name) + ".built");
    ks::test::WriteFile(file, std::string(reinterpret_cast<const char*>(out.getData()), out.getSize()));
    const fs::path parsed = *dir_ / (std::string(b.name) + ".txt");
    ASSERT_TRUE(openssl({"asn1parse", "-inform", "DER", "-in", file.string()}, parsed)) << b.name;
    const std::string text = readAll(parsed);
    std::size_t at = 0;
    for (const auto& wanted : b.expect) {
      at = text.find(wanted, at);
      ASSERT_NE(at, std::string::npos) << b.name << ": " << wanted << "\n" << text;
    }
    EXPECT_EQ(text.find("Error"), std::string::npos) << text;
    // Gives up the one reference held here; the children belong to their parent.
    b.node->decRef();
  }
}

// der_to_xml, the text loaded, then xml_to_der; "" when a step fails.
std::string throughXml(const std::string& der, ObjectArray* external, std::string* xmlText = nullptr) {
  NullLog log;
  ByteBuffer in;
  in.append(der.data(), static_cast<std::uint32_t>(der.size()));
  CharBuilder text;
  if (!der_to_xml(in, true, false, text, external, log)) return "";
  // Copied out before the way back, so the caller can look at the text even if a later step fails.
  if (xmlText) *xmlText = text.getString();
  XmlImpl* xml = XmlImpl::create();
  ByteBuffer out;
  // The DER is written only when the text has loaded.
  const bool ok = xml->loadXml(text, false, log) && xml_to_der(*xml, out, log, external);
  // Released whether or not the steps above succeeded.
  ImplBase::releaseChecked(xml);
  return ok ? std::string(reinterpret_cast<const char*>(out.getData()), out.getSize()) : "";
}

TEST_F(OpensslCorpus, XmlRoundTripsByteForByte) {
  for (const fs::path& file : *files_) {
    const std::string der = readAll(file);
    // The streamed file cannot come back unchanged, since its indefinite lengths turn into
    // definite ones. Both files left out here are covered by the next test.
    if (file.filename() == "cms-stream.der" || file.filename() == "gen.der") continue;
    EXPECT_EQ(throughXml(der, nullptr), der) << file;
    ObjectArray external;
    EXPECT_EQ(throughXml(der, &external), der) << file;
    // The signed 3000 bytes are the one OCTET STRING over 256 bytes.
    EXPECT_EQ(external.size(), file.filename() == "cms.der" ? 1 : 0) << file;
    // The list was filled by der_to_xml and is emptied here, for each file anew.
    external.deleteAll();
  }
}

// The streamed (indefinite-length) CMS converts; written back it is DER
// that holds the same content, and the fixture's kinds come out as their
// elements.
TEST_F(OpensslCorpus, XmlOfBerAndGeneratedFixtures) {
  std::string xml;
  // The result is compared by its structure, not by bytes, as the input was BER and the output is
  // DER.
  const std::string back = throughXml(readAll(*dir_ / "cms-stream.der"), nullptr, &xml);
  ASSERT_FALSE(back.empty());
  NullLog log;
  std::uint32_t used = 0;
  NodeRef node(DecodeToAsn(bytesOf(back), static_cast<std::uint32_t>(back.size()), used, log));
  ASSERT_TRUE(node);
  EXPECT_EQ(used, back.size());
  EXPECT_FALSE(node->indefinite());
  EXPECT_NE(xml.find("<oid>1.2.840.113549.1.7.2</oid>"), std::string::npos);
  // Three x characters encode as eHh4, so this is the start of the 3000 bytes, right behind the
  // opening tag.
  EXPECT_NE(xml.find("<octets>eHh4eHh4"), std::string::npos)
      << "the streamed content, joined into one octets element";

  CharBuilder text;
  ByteBuffer gen;
  const std::string genDer = readAll(*dir_ / "gen.der");
  gen.append(genDer.data(), static_cast<std::uint32_t>(genDer.size()));
  ASSERT_TRUE(der_to_xml(gen, true, false, text, nullptr, log));
  const std::string genXml = text.getString();
  // A UTCTIME has an element of its own, while BMPString and GeneralizedTime come out as numbered
  // universal elements in base64. Field a is the octet 05, or BQ==. The INTEGER inside the
  // explicit tag is shown as hex, 07.
  for (const char* part : {"<private tag=\"300\" constructed=\"0\">BQ==\r\n</private>",
                           "<universal tag=\"30\" constructed=\"0\">AGgAZQBsAGwAbw==\r\n</universal>",
                           "<utctime>250101000000Z</utctime>",
                           "<universal tag=\"24\" constructed=\"0\">MjAyNTAxMDEwMDAwMDBa\r\n</universal>",
                           "<application tag=\"2097153\" constructed=\"1\"><int>07</int></application>",
                           "<contextSpecific tag=\"31\" constructed=\"0\">YWJj\r\n</contextSpecific>"})
    EXPECT_NE(genXml.find(part), std::string::npos) << part << "\n" << genXml;
}

// A subject whose CN holds markup reads through every path as a plain one.
TEST_F(OpensslCorpus, MarkupInASubjectChangesNoPath) {
  const fs::path& d = *dir_;
  // Were it written unescaped, this name would close its own element and the SEQUENCE around it
  // and add an oid of its own.
  const std::string cn = "a</utf8><oid>1.2.3</oid></sequence>";
  // The slashes inside the name are escaped because -subj uses a slash to part its fields.
  ASSERT_TRUE(openssl({"req", "-x509", "-nodes", "-days", "3", "-utf8", "-subj",
                       "/CN=a<\\/utf8><oid>1.2.3<\\/oid><\\/sequence>/O=Test", "-newkey", "ec", "-pkeyopt",
                       "ec_paramgen_curve:P-256", "-keyout", (d / "markup.key").string(), "-outform", "DER", "-out",
                       (d / "markup.der").string()},
                      d / "log.txt"));
  const std::string der = readAll(d / "markup.der");
  std::string xmlText;
  EXPECT_EQ(throughXml(der, nullptr, &xmlText), der);
  NullLog log;
  // throughXml has released its own tree, so the text is loaded once more for the reads below.
  XmlImpl* xml = XmlImpl::create();
  CharBuilder text(xmlText.c_str());
  ASSERT_TRUE(xml->loadXml(text, false, log));
  XmlImpl* tbs = xml->getChild(0);
  ASSERT_NE(tbs, nullptr);
  // Version, serial number, signature algorithm, issuer, validity, subject, public key and
  // extensions. Elements broken out of the name could change this count.
  EXPECT_EQ(tbs->numChildren(), 8);
  // getChild gave out a reference to the child, which is dropped here; the tree itself is released
  // at the end.
  ImplBase::releaseChecked(tbs);
  // Indexes count from 0 among siblings of the same name: in the first sequence, sequence[1] is
  // the issuer and sequence[3] the subject. The certificate is self-signed, so both hold the same
  // name. set[1] is the second part of the subject, O=Test, and the last path reads the outer
  // signature algorithm, ECDSA with SHA-256.
  const std::pair<const char*, std::string> reads[] = {
      {"sequence|sequence[3]|set|sequence|utf8|*", cn},
      {"sequence|sequence[3]|set|sequence|oid|*", "2.5.4.3"},
      {"sequence|sequence[3]|set[1]|sequence|utf8|*", "Test"},
      {"sequence|sequence[1]|set|sequence|utf8|*", cn},
      {"sequence[1]|oid|*", "1.2.840.10045.4.3.2"},
  };
  for (const auto& [path, want] : reads) {
    MultiString out;
    EXPECT_TRUE(xml->vexmoorPath(path, out, log)) << path;
    EXPECT_EQ(std::string(out.getUtf8()), want) << path;
  }
  ImplBase::releaseChecked(xml);
}

TEST_F(OpensslCorpus, PssSignatureParameters) {
  NodeRef cert(decodeFile(*dir_ / "pss.der"));
  ASSERT_TRUE(cert);
  NullLog log;
  int hash = 0, mask = 0, salt = 0;
  // The second child of a certificate is its signature algorithm, the SEQUENCE of OID and
  // parameters that the parser expects.
  ASSERT_TRUE(parseRsaSsaPssParams(*cert->getChild(1), hash, mask, salt, log));
  EXPECT_EQ(hash, 7);  // SHA-256, openssl's default digest
  EXPECT_EQ(mask, 7);
  // openssl signs with the longest salt: 256 - 32 - 2 bytes for a 2048-bit key.
  EXPECT_EQ(salt, 222);
}

}  // namespace
