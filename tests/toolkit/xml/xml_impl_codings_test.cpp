// The XML class's content codings: RFC 2047 words, entity decoding and the
// password encryption of a content, checked against Python's hashlib and
// cryptography.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/test_root.h"
#include "tests/toolkit/xml/xml_test_support.h"
#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/char_builder.h"

using xmltest::Xml;

namespace {

ByteBuffer bytesOf(const std::string& s) {
  ByteBuffer b;
  b.append(s.data(), static_cast<std::uint32_t>(s.size()));
  return b;
}

std::string stringOf(const ByteBuffer& b) {
  return std::string(reinterpret_cast<const char*>(b.getData()), b.getSize());
}

std::string content(Xml& x) {
  CharBuilder out;
  x->getContent(out);
  return xmltest::str(out);
}

// A Python bytes literal.
std::string pyBytes(const std::string& s) {
  static const char* const hex = "0123456789abcdef";
  std::string out = "b'";
  for (unsigned char c : s) {
    out += "\\x";
    out += hex[c >> 4];
    out += hex[c & 15];
  }
  return out + "'";
}

}  // namespace

TEST(XmlCodings, EncodedWords) {
  struct Case {
    bool q;
    const char* charset;
    const char* bytes;
    const char* word;
  };
  const Case cases[] = {
      {true, "", "a b=?", "=?utf-8?Q?a_b=3D=3F?="},
      {true, "iso-8859-1", "caf\xe9", "=?iso-8859-1?Q?caf=E9?="},
      {false, "", "Hi", "=??B?SGk=?="},
      {false, "utf-8", "\xc3\xa9<", "=?utf-8?B?w6k8?="},
      {false, " wh?at ", "x", "=?what?B?eA==?="},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word);
    Xml x;
    ASSERT_TRUE(c.q ? x->QEncodeContent(c.charset, bytesOf(c.bytes)) : x->BEncodeContent(c.charset, bytesOf(c.bytes)));
    EXPECT_EQ(content(x), c.word);
    ByteBuffer back;
    EXPECT_TRUE(x->DecodeContent(back));
    EXPECT_EQ(stringOf(back), c.bytes);
  }
  Xml x;
  ASSERT_TRUE(x->setContent("keep"));
  EXPECT_FALSE(x->QEncodeContent("utf-8", ByteBuffer()));
  EXPECT_FALSE(x->BEncodeContent("utf-8", ByteBuffer()));
  EXPECT_EQ(content(x), "keep");
}

TEST(XmlCodings, DecodeContent) {
  struct Case {
    const char* content;  // null: none
    const char* bytes;
  };
  const Case cases[] = {
      {"Hello", "Hello"},
      {"=?utf-8?B?SGk=?=", "Hi"},
      {"=?UTF-8?b?SGk=?= and =?x?q?a_b?=", "Hiand a b"},
      {"  pre =?x?Q?z?= post", "pre zpost"},
      {"=?x?Q?open", ""},
      {"a&b", "a&b"},
      {nullptr, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content ? c.content : "(none)");
    Xml x;
    if (c.content) {
      ASSERT_TRUE(x->setContent(c.content));
    }
    ByteBuffer out = bytesOf(">");
    EXPECT_TRUE(x->DecodeContent(out));
    EXPECT_EQ(stringOf(out), std::string(">") + c.bytes);
  }
}

TEST(XmlCodings, DecodeEntities) {
  struct Case {
    const char* text;
    const char* decoded;
  };
  const Case cases[] = {
      {"A&#66;&#x43;D", "ABCD"},
      {"&#12x", "\x0c" "x"},
      {"&lt;&amp;&gt;&quot;&apos;", "<&>\"'"},
      {"a&nbsp;b", "a b"},
      {"&eacute;&#233;", "\xc3\xa9\xc3\xa9"},
      {"&unknown; &", "&unknown; &"},
  };
  Xml x;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    MultiString out("stale");
    EXPECT_TRUE(x->DecodeEntities(c.text, out));
    EXPECT_STREQ(out.getUtf8(), c.decoded);
  }
}

TEST(XmlCodings, EncryptionMatchesPythonAndAWrongPasswordKeepsTheCiphertext) {
  struct Case {
    std::string content;
    std::string password;
  };
  const std::vector<Case> cases = {
      {"secret", "pw"},
      {"a&b<c>d", "p\xc3\xa4ss"},
      {"0123456789abcdef", "sixteen"},
      {std::string(57, 'x'), ""},
      {std::string(200, 'q') + "\xc3\xa9", "long one"},
  };
  const std::filesystem::path dir = ks::test::MakeTempDir("xml_codings");
  std::string py =
      "import base64, hashlib\n"
      "from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes\n"
      "from cryptography.hazmat.primitives import padding\n"
      "def enc(data, password):\n"
      "    p = padding.PKCS7(128).padder()\n"
      "    e = Cipher(algorithms.AES(hashlib.md5(password).digest()), modes.CBC(bytes(16))).encryptor()\n"
      "    b = base64.b64encode(e.update(p.update(data) + p.finalize()) + e.finalize()).decode()\n"
      "    lines = [b[i:i + 76] for i in range(0, len(b), 76)]\n"
      "    return ''.join(l + '\\r\\n' for l in lines) + ('\\r\\n' if len(b) % 76 == 0 else '')\n"
      "with open('expected.txt', 'w', newline='') as f:\n";
  std::string ours;
  for (const Case& c : cases) {
    Xml x;
    ASSERT_TRUE(x->setContent(c.content.c_str()));
    ASSERT_TRUE(x->EncryptContent(c.password.c_str()));
    ours += x->contentPtr();
    ours += "|";
    py += "    f.write(enc(" + pyBytes(c.content) + ", " + pyBytes(c.password) + ") + '|')\n";

    const std::string encrypted = x->contentPtr();
    EXPECT_FALSE(x->DecryptContent((c.password + "!").c_str())) << c.password;
    EXPECT_EQ(x->contentPtr(), encrypted);
    ASSERT_TRUE(x->DecryptContent(c.password.c_str()));
    EXPECT_EQ(content(x), c.content);
  }
  ks::test::WriteFile(dir / "encrypt.py", py);
  ASSERT_EQ(std::system(("cd '" + dir.string() + "' && python3 encrypt.py").c_str()), 0);
  EXPECT_EQ(ours, ks::test::ReadFile(dir / "expected.txt"));
}

TEST(XmlCodings, EncryptionEdges) {
  Xml x;
  EXPECT_TRUE(x->EncryptContent("pw"));
  EXPECT_STREQ(x->contentPtr(), "");
  EXPECT_TRUE(x->DecryptContent("pw"));
  ASSERT_TRUE(x->setContent("*** ! ***"));
  EXPECT_FALSE(x->DecryptContent("pw"));
  EXPECT_NE(x.lastError().find("Failed to decrypt data, Base64 data is invalid"), std::string::npos);
  EXPECT_STREQ(x->contentPtr(), "*** ! ***");
  // Base64 letters that are no ciphertext fail in the cipher and stay.
  ASSERT_TRUE(x->setContent("*** not base64 ***"));
  EXPECT_FALSE(x->DecryptContent("pw"));
  EXPECT_STREQ(x->contentPtr(), "*** not base64 ***");
  // Equal contents under one password give equal texts.
  Xml a, b;
  ASSERT_TRUE(a->setContent("same"));
  ASSERT_TRUE(b->setContent("same"));
  ASSERT_TRUE(a->EncryptContent(nullptr));
  ASSERT_TRUE(b->EncryptContent(""));
  EXPECT_STREQ(a->contentPtr(), b->contentPtr());
  // A CDATA content is encrypted and restored as it reads.
  Xml c;
  ASSERT_TRUE(c.load("<r><![CDATA[x<y]]></r>"));
  ASSERT_TRUE(c->EncryptContent("k"));
  ASSERT_TRUE(c->DecryptContent("k"));
  EXPECT_EQ(content(c), "x<y");
}
