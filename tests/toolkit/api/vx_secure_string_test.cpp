#include "toolkit/api/vx_secure_string.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "tests/support/run_program.h"
#include "tests/support/test_root.h"
#include "tests/toolkit/zip/zip_test_helpers.h"
#include "toolkit/api/secure_string_impl.h"
#include "toolkit/api/vx_string_builder.h"

namespace {

std::string sha256sum(const std::string& data) {
  const auto dir = ks::test::MakeTempDir("sha256sum");
  ks::test::WriteFile(dir / "in", data);
  if (ks::test::runProgram({"sha256sum", (dir / "in").string()}, dir / "out") != 0) return "sha256sum failed";
  return ks::test::ReadFile(dir / "out").substr(0, 64);
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string access(VxSecureString& s) {
  VxString out;
  if (!s.Access(out)) return "(failed)";
  EXPECT_TRUE(out.get_Secure());
  return out.GetUtf8();
}

TEST(VxSecureString, NewObject) {
  VxSecureString s;
  EXPECT_EQ(access(s), "");
  EXPECT_STREQ(s.hashVal("hex"), "");
  EXPECT_FALSE(s.get_ReadOnly());
  EXPECT_FALSE(s.VerifyHash("00", "hex"));
  EXPECT_NE(std::string(s.lastErrorText()).find("MaintainHash must first be set"), std::string::npos);
}

TEST(VxSecureString, MaintainedHashFollowsAppendsAndLoadFile) {
  VxSecureString s;
  s.put_Utf8(true);
  s.put_MaintainHash("  sha256 ");
  EXPECT_STREQ(s.maintainHash(), "sha256");
  ASSERT_TRUE(s.Append("pass"));
  ASSERT_TRUE(s.Append(""));
  ASSERT_TRUE(s.Append("w\xC3\xB6rd \xF0\x9F\x94\x91"));
  const std::string text = "passw\xC3\xB6rd \xF0\x9F\x94\x91";
  EXPECT_EQ(access(s), text);
  const std::string digest = sha256sum(text);
  EXPECT_EQ(lower(s.hashVal("hex")), digest);
  EXPECT_TRUE(s.VerifyHash(s.hashVal("hex"), "hex"));
  EXPECT_TRUE(s.VerifyHash(s.hashVal("base64"), "base64"));
  EXPECT_FALSE(s.VerifyHash("00112233", "hex"));
  EXPECT_NE(std::string(s.lastErrorText()).find("Hashes not equal."), std::string::npos);

  // Text that cannot be decoded: the log names its length only.
  EXPECT_FALSE(s.VerifyHash("zz-secret-zz", "no-such-encoding"));
  const std::string log = s.lastErrorText();
  EXPECT_NE(log.find("Decoding failed."), std::string::npos);
  EXPECT_EQ(log.find("zz-secret-zz"), std::string::npos) << log;

  zip_test::ZipFolder dir("secure-string");
  const std::string file = "loaded secret \xC3\xA9\n";
  ks::test::WriteFile(dir.hostOf("s.txt"), file);
  ASSERT_TRUE(s.LoadFile(dir.win("s.txt").c_str(), "utf-8")) << s.lastErrorText();
  EXPECT_EQ(access(s), file);
  EXPECT_EQ(lower(s.hashVal("hex")), sha256sum(file));
  ASSERT_TRUE(s.Append("+more"));
  EXPECT_EQ(lower(s.hashVal("hex")), sha256sum(file + "+more"));
  EXPECT_FALSE(s.LoadFile(dir.win("missing.txt").c_str(), "utf-8"));

  // Another algorithm recomputes; an unknown name means SHA-1; empty, none.
  s.put_MaintainHash("no-such-hash");
  EXPECT_EQ(std::string(s.hashVal("hex")).size(), 40u);
  s.put_MaintainHash("");
  EXPECT_STREQ(s.hashVal("hex"), "");
}

TEST(VxSecureString, ReadOnlyAndBuilders) {
  VxSecureString s;
  s.put_Utf8(true);
  ASSERT_TRUE(s.Append("a"));
  VxStringBuilder sb;
  sb.Append("bc");
  ASSERT_TRUE(s.AppendSb(&sb));
  EXPECT_STREQ(sb.getAsString(), "");
  EXPECT_EQ(access(s), "abc");

  VxSecureString other;
  other.Append("xyz");
  s.put_ReadOnly(true);
  EXPECT_TRUE(s.get_ReadOnly());
  sb.Append("kept");
  EXPECT_FALSE(s.Append("no"));
  EXPECT_NE(std::string(s.lastErrorText()).find("Cannot append because the secure string is marked as read-only."),
            std::string::npos);
  EXPECT_FALSE(s.AppendSb(&sb));
  EXPECT_STREQ(sb.getAsString(), "kept");
  EXPECT_FALSE(s.AppendSecure(&other));
  EXPECT_EQ(access(s), "abc");
  zip_test::ZipFolder dir("secure-readonly");
  ks::test::WriteFile(dir.hostOf("r.txt"), "replaced");
  ASSERT_TRUE(s.LoadFile(dir.win("r.txt").c_str(), "utf-8"));
  EXPECT_EQ(access(s), "replaced");

  s.put_ReadOnly(false);
  ASSERT_TRUE(s.AppendSecure(&other));
  EXPECT_EQ(access(s), "replacedxyz");
  VxSecureString empty;
  ASSERT_TRUE(s.AppendSecure(&empty));
  ASSERT_TRUE(s.AppendSecure(&s));
  EXPECT_EQ(access(s), "replacedxyzreplacedxyz");
  EXPECT_FALSE(s.AppendSecure(nullptr));
}

TEST(VxSecureString, Equality) {
  VxSecureString a, b, c;
  a.Append("same text");
  b.Append("same ");
  b.Append("text");
  c.Append("diff text");
  EXPECT_TRUE(a.SecStrEquals(&b));
  EXPECT_TRUE(b.SecStrEquals(&a));
  EXPECT_FALSE(a.SecStrEquals(&c));
  c.Append("longer");
  EXPECT_FALSE(a.SecStrEquals(&c));
  EXPECT_TRUE(a.SecStrEquals(&a));
  VxSecureString e1, e2;
  EXPECT_TRUE(e1.SecStrEquals(&e2));

  SecureStringImpl* impl = SecureStringImpl::create();
  MultiString t;
  t.setUtf8("pw");
  ASSERT_TRUE(impl->Append(t));
  MultiString out;
  ASSERT_TRUE(impl->getSecret(out, impl->getLog()));
  EXPECT_TRUE(out.isSecure());
  EXPECT_STREQ(out.getUtf8(), "pw");
  ByteBuffer bytes;
  ASSERT_TRUE(impl->getBytes(bytes, impl->getLog()));
  EXPECT_TRUE(bytes.isSecure());
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes.getData()), bytes.getSize()), "pw");
  impl->decRef();
}

// Two threads combine the same pair in opposite directions (each calls
// only its own object, whose lock guards it): neither waits for the other
// for ever, and both see whole texts.
TEST(VxSecureString, CrosswiseFromTwoThreadsEnds) {
  VxSecureString a, b;
  a.Append("a");
  b.Append("a");
  auto work = [&](VxSecureString& self, VxSecureString& other) {
    for (int i = 0; i < 200; ++i) {
      VxSecureString piece;
      piece.Append("x");
      self.AppendSecure(&piece);
      self.SecStrEquals(&other);
      if (i % 50 == 0) self.AppendSecure(&other);
    }
  };
  std::thread t1(work, std::ref(a), std::ref(b));
  std::thread t2(work, std::ref(b), std::ref(a));
  t1.join();
  t2.join();
  const std::string ta = access(a), tb = access(b);
  EXPECT_GE(ta.size(), 201u);
  EXPECT_EQ(ta.find_first_not_of("ax"), std::string::npos);
  EXPECT_EQ(tb.find_first_not_of("ax"), std::string::npos);
}

}  // namespace
