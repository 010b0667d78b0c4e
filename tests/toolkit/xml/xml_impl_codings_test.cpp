// The XML class's content codings: RFC 2047 words, entity decoding and the
// password encryption of a content, checked against Python's hashlib and
// cryptography.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "tests/support/test_root.h"
#include "tests/toolkit/xml/xml_test_support.h"
#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/log_sink.h"

using xmltest::Xml;

namespace {

// The length comes from the string and not from a terminator, so zero bytes inside it survive. A
// plain C string passed here becomes a std::string first and ends at its first zero byte.
ByteBuffer bytesOf(const std::string& s) {
  ByteBuffer b;
  b.append(s.data(), static_cast<std::uint32_t>(s.size()));
  return b;
}

std::string stringOf(const ByteBuffer& b) {
  return std::string(reinterpret_cast<const char*>(b.getData()), b.getSize());
}

// Reads the content with its entities decoded. contentPtr shows the stored form instead: for a&b
// that is a&amp;b, so the two are not interchangeable in a check.
std::string content(Xml& x) {
  CharBuilder out;
  x->getContent(out);
  return xmltest::str(out);
}

// A Python bytes literal.
std::string pyBytes(const std::string& s) {
  static const char* const hex = "0123456789abcdef";
  std::string out = "b'";
  // The loop variable is unsigned so that a byte such as 0xE9 shifts to 14 and not to a negative
  // index. It comes out as \xe9. Since plain letters are escaped too, a quote or backslash in the
  // data cannot end the Python literal.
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
  // An empty charset becomes utf-8 in a Q word but stays empty in a B word. A charset is also
  // trimmed and loses its question mark, which would end the field early. The bytes C3 A9 3C make
  // the four base64 letters w6k8.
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
    // Decoding gives back the raw bytes without converting them from the named charset: the
    // iso-8859-1 word returns the single byte E9, not its UTF-8 form.
    EXPECT_TRUE(x->DecodeContent(back));
    EXPECT_EQ(stringOf(back), c.bytes);
  }
  Xml x;
  ASSERT_TRUE(x->setContent("keep"));
  // Empty data is refused before the node is touched, so the old content must still be there after
  // both calls.
  EXPECT_FALSE(x->QEncodeContent("utf-8", ByteBuffer()));
  EXPECT_FALSE(x->BEncodeContent("utf-8", ByteBuffer()));
  EXPECT_EQ(content(x), "keep");
}

TEST(XmlCodings, DecodeContent) {
  struct Case {
    const char* content;  // null: none
    const char* bytes;
  };
  // Blanks before a word are kept and blanks after it are dropped, so "and" stays apart from "a b"
  // while "Hi" runs into "and". Blanks at the very start go too. A word without its closing mark
  // gives nothing, and a node without content still counts as success.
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
    // The buffer starts with one byte to show that DecodeContent appends to its output and does
    // not replace it.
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
  // A numeric entity ends at the first character that is no digit, with or without a semicolon:
  // &#12x is byte 12 followed by x. An unknown name and a lone ampersand pass through unchanged.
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
    // Unlike DecodeContent's buffer, this output is replaced, so the old text must be gone.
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
  // The lengths exercise the padding and the line breaks. Sixteen bytes fill a cipher block, so
  // padding adds a whole second one. The 57 letters pad to 64 bytes, which make 88 base64
  // characters: one line of 76 and one of 12.
  const std::vector<Case> cases = {
      {"secret", "pw"},
      {"a&b<c>d", "p\xc3\xa4ss"},
      {"0123456789abcdef", "sixteen"},
      {std::string(57, 'x'), ""},
      {std::string(200, 'q') + "\xc3\xa9", "long one"},
  };
  const std::filesystem::path dir = ks::test::MakeTempDir("xml_codings");
  // The script repeats the scheme independently: pad, encrypt under the 16-byte MD5 of the
  // password, encode, then break into lines ending in CR LF. Its output file is opened with
  // newline='' so that Python leaves those line ends as they are.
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
    // The four leading spaces put the call inside the script's with block. The bar is no base64
    // character, so it marks where one case ends in both texts.
    py += "    f.write(enc(" + pyBytes(c.content) + ", " + pyBytes(c.password) + ") + '|')\n";

    // A copy is needed because decrypting replaces the stored text. It also makes the later
    // comparison one of characters and not of addresses.
    const std::string encrypted = x->contentPtr();
    // The added mark changes the MD5 and with it the key. The format carries no checksum, so a
    // wrong key shows in the padding after decryption.
    EXPECT_FALSE(x->DecryptContent((c.password + "!").c_str())) << c.password;
    EXPECT_EQ(x->contentPtr(), encrypted);
    ASSERT_TRUE(x->DecryptContent(c.password.c_str()));
    EXPECT_EQ(content(x), c.content);
  }
  ks::test::WriteFile(dir / "encrypt.py", py);
  // The script opens its output by a relative name, hence the cd. Python 3 and its cryptography
  // package must be installed, and a failure stops the test before the result is read.
  ASSERT_EQ(std::system(("cd '" + dir.string() + "' && python3 encrypt.py").c_str()), 0);
  EXPECT_EQ(ours, ks::test::ReadFile(dir / "expected.txt"));
}

TEST(XmlCodings, EncryptionEdges) {
  Xml x;
  // An empty content stays empty and does not turn into a block of padding.
  EXPECT_TRUE(x->EncryptContent("pw"));
  EXPECT_STREQ(x->contentPtr(), "");
  EXPECT_TRUE(x->DecryptContent("pw"));
  ASSERT_TRUE(x->setContent("*** ! ***"));
  EXPECT_FALSE(x->DecryptContent("pw"));
  EXPECT_NE(x.lastError().find("Failed to decrypt data, Base64 data is invalid"), std::string::npos);
  EXPECT_STREQ(x->contentPtr(), "*** ! ***");
  // Base64 letters that are no ciphertext fail in the cipher and stay.
  ASSERT_TRUE(x->setContent("*** not base64 ***"));
  // The nine letters hold fewer than seven bytes, less than one 16-byte cipher block.
  EXPECT_FALSE(x->DecryptContent("pw"));
  EXPECT_STREQ(x->contentPtr(), "*** not base64 ***");
  // Equal contents under one password give equal texts.
  Xml a, b;
  ASSERT_TRUE(a->setContent("same"));
  ASSERT_TRUE(b->setContent("same"));
  // A null password counts as the empty one.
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

TEST(XmlCodings, BinaryContentReadsBackInPython) {
  const std::filesystem::path dir = ks::test::MakeTempDir("xml_binary_content");
  std::mt19937 rng(20261227);
  // The script undoes the steps in reverse: base64, then the cipher, then raw deflate, which the
  // -15 selects. The slice up to -2 leaves the last text line free to be short and also allows an
  // empty line after a full one.
  std::string py =
      "import base64, hashlib, zlib\n"
      "from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes\n"
      "from cryptography.hazmat.primitives import padding\n"
      "def check(name, data, compressed, password):\n"
      "    text = open(name, 'rb').read()\n"
      "    lines = text.split(b'\\r\\n')\n"
      "    assert lines[-1] == b'' and all(len(l) <= 76 for l in lines), name\n"
      "    assert all(len(l) == 76 for l in lines[:-2]), name\n"
      "    raw = base64.b64decode(text)\n"
      "    if password is not None:\n"
      "        d = Cipher(algorithms.AES(hashlib.md5(password).digest()), modes.CBC(bytes(16))).decryptor()\n"
      "        u = padding.PKCS7(128).unpadder()\n"
      "        raw = u.update(d.update(raw) + d.finalize()) + u.finalize()\n"
      "    if compressed:\n"
      "        raw = zlib.decompress(raw, -15)\n"
      "    assert raw == data, name\n";
  // Both 56 and 57 bytes make 19 base64 groups, exactly one line of 76 characters, the first of
  // them with padding. 70000 bytes exceed deflate's 32 KB window.
  const std::uint32_t sizes[] = {1, 56, 57, 1000, 70000};
  int n = 0;
  for (std::uint32_t size : sizes) {
    for (int mode = 0; mode < 3; ++mode) {
      std::string data(size, '\0');
      // Text-like runs beside random bytes, so that deflate has work.
      for (std::uint32_t i = 0; i < size; ++i)
        data[i] = static_cast<char>(i % 3 ? "abcab"[rng() % 5] : static_cast<char>(rng() & 0xff));
      const bool compress = mode > 0;
      const bool encrypt = mode == 2;
      Xml x;
      NullLog log;
      // The password is passed in each mode. Where encrypt is false the script gets None, so an
      // encryption done anyway would fail there.
      ASSERT_TRUE(x->setBinaryContent(bytesOf(data), compress, encrypt, "pw", log));
      const std::string name = std::to_string(n++) + ".b64";
      ks::test::WriteFile(dir / name, x->contentPtr());
      ks::test::WriteFile(dir / (name + ".bin"), data);
      py += "check('" + name + "', open('" + name + ".bin', 'rb').read(), " + (compress ? "True" : "False") + ", " +
            (encrypt ? "b'pw'" : "None") + ")\n";
    }
  }
  ks::test::WriteFile(dir / "check.py", py);
  EXPECT_EQ(std::system(("cd '" + dir.string() + "' && python3 check.py").c_str()), 0);
}

TEST(XmlCodings, SearchForContent2AgreesWithTheWildcardSearch) {
  std::mt19937 rng(7);
  int found = 0;
  const char* const tags[] = {"a", "b", "c"};
  const char* const texts[] = {"x", "y", "x&y", ""};
  for (int round = 0; round < 200; ++round) {
    std::string doc = "<r>";
    for (int i = 0; i < 12; ++i) {
      const char* tag = tags[rng() % 3];
      const char* text = texts[rng() % 4];
      // The ampersand has to be escaped for the document to parse, while the search below uses the
      // decoded text.
      doc += std::string("<") + tag + ">" + (std::string(text) == "x&y" ? "x&amp;y" : text);
      if (rng() % 2) {
        const char* inner = tags[rng() % 3];
        doc += std::string("<") + inner + ">" + texts[rng() % 2] + "</" + inner + ">";
      }
      doc += std::string("</") + tag + ">";
    }
    doc += "</r>";
    Xml x;
    ASSERT_TRUE(x.load(doc));
    const char* tag = tags[rng() % 3];
    const char* text = texts[rng() % 3];
    // Half the searches start from the top and half after one of the twelve top children.
    Xml after(rng() % 2 ? x->GetChild(static_cast<std::int32_t>(rng() % 12)) : nullptr);
    XmlTreeNode* expected = x->currentNode()->searchForContent(after.get() ? after->currentNode() : nullptr, tag, text);
    // A successful search moves its object, so it runs on a second one and x stays on the root for
    // the comparison. After a miss the searcher must not have moved.
    Xml searcher(x->GetSelf());
    const bool moved = searcher->SearchForContent2(after.get(), tag, text);
    EXPECT_EQ(moved, expected != nullptr) << doc;
    EXPECT_EQ(searcher->currentNode(), expected ? expected : x->currentNode()) << doc;
    found += moved;
  }
  // Both outcomes occur often.
  EXPECT_GT(found, 50);
  EXPECT_LT(found, 150);
}
