// Secrets with the cipher layer linked as a program links it: nothing here
// names the layer's hook.
#include "toolkit/core/secret_bytes.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/run_program.h"
#include "tests/support/test_root.h"
#include "tests/toolkit/core/recording_log.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/multi_string.h"

namespace {

// Stores text and bytes encrypted under a key the caller holds, looks at the stored ciphertext,
// and reads the plaintext back through the different getters. The key buffer ties the calls
// together: handed over empty, it is filled with 32 bytes, and later reads need that same key.
// Other cases compare the ciphertext with the openssl tool's and settle what a wrong, short or
// empty key and an empty secret give. This helper returns an empty string for size zero without
// touching the data pointer.
std::string str(const ByteBuffer& b) {
  return b.getSize() ? std::string(reinterpret_cast<const char*>(b.getData()), b.getSize()) : std::string();
}

TEST(SecretString, StoredEncryptedAndReadBack) {
  ByteBuffer key;
  SecretString secret;
  RecordingLog log;
  const std::string text = "correct horse battery staple";
  ASSERT_TRUE(secret.setString(key, text.c_str(), log)) << log.lines;
  EXPECT_EQ(key.getSize(), 32u);
  EXPECT_TRUE(key.isSecure());
  // The text has 28 characters, so whole 16-byte blocks that also exceed it mean at least 32
  // bytes.
  EXPECT_EQ(secret.getStoredSize() % 16, 0u);
  EXPECT_GT(secret.getStoredSize(), text.size());
  EXPECT_EQ(str(secret.bytes().storedCiphertext()).find("horse"), std::string::npos);

  // The output starts with other content, so the comparison also shows that a read replaces it and
  // does not append.
  MultiString back("old");
  ASSERT_TRUE(secret.getSecret(key, back, log));
  EXPECT_STREQ(back.getUtf8(), text.c_str());
  EXPECT_TRUE(back.isSecure());
  CharBuilder sb("old");
  ASSERT_TRUE(secret.getSb(key, sb, log));
  EXPECT_EQ(std::string(sb.getString()), text);
  EXPECT_TRUE(sb.isSecure());

  ByteBuffer empty;
  EXPECT_FALSE(secret.getSecret(empty, back, log));
  ByteBuffer shortKey;
  shortKey.appendFill(7, 16);
  EXPECT_FALSE(secret.getSb(shortKey, sb, log));

  // One key serves every secret of its owner.
  const ByteBuffer firstKey = key;
  SecretString second;
  // A key that is already filled is used as it stands, which the comparison with firstKey
  // confirms.
  ASSERT_TRUE(second.setString(key, "other", log));
  EXPECT_TRUE(key.equals(firstKey));
  ByteBuffer plain;
  ASSERT_TRUE(second.getBytes(key, plain, log));
  EXPECT_EQ(str(plain), "other");
  secret.wipe();
  EXPECT_TRUE(secret.isEmpty());
}

TEST(SecretString, CiphertextIsOpensslAes256CbcWithZeroIv) {
  if (!ks::test::haveProgram("openssl")) GTEST_SKIP() << "openssl not found";
  ByteBuffer key;
  for (int i = 0; i < 32; ++i) key.appendByte(std::uint8_t(i * 7 + 1));
  // The lengths probe the padding: 2 bytes fill up to one block, while exactly 16 bytes gain a
  // whole further block and give 32 bytes of ciphertext.
  const struct {
    const char* name;
    std::string text;
  } cases[] = {{"short", "pw"}, {"block", "0123456789abcdef"}, {"utf8", "p\xC3\xA4ss w\xC3\xB6rd!"}};
  for (const auto& c : cases) {
    SecretString secret;
    RecordingLog log;
    ASSERT_TRUE(secret.setString(key, c.text.c_str(), log));
    const auto dir = ks::test::MakeTempDir(std::string("openssl_") + c.name);
    ks::test::WriteFile(dir / "plain", c.text);
    CharBuilder hexKey;
    key.toHex(hexKey);
    // The tool takes key and IV as hex, so 32 zero digits make the 16-byte IV. Without -nopad it
    // adds its own padding, which must agree with the stored form.
    ASSERT_EQ(ks::test::runProgram({"openssl", "enc", "-aes-256-cbc", "-K", hexKey.getString(), "-iv",
                                    std::string(32, '0'), "-in", (dir / "plain").string(), "-out",
                                    (dir / "cipher").string()},
                                   dir / "stdout"),
              0);
    EXPECT_EQ(str(secret.bytes().storedCiphertext()), ks::test::ReadFile(dir / "cipher")) << c.name;
  }
}

TEST(SecretBytes, WrongKeyEmptyAndCopy) {
  ByteBuffer key, otherKey, out;
  key.appendFill(0x42, 32);
  SecretBytes secret;
  RecordingLog log;
  // The length is given explicitly because the data begins with a zero byte, which would end a C
  // string.
  ASSERT_TRUE(secret.setData(key, "\x00\x01\x02", 3, log));
  // A wrong key is caught by the padding check (for this key and text; one
  // wrong key in about 256 would pass it).
  ByteBuffer wrong;
  wrong.appendFill(0x43, 32);
  EXPECT_FALSE(secret.getData(wrong, out, log));

  SecretBytes copy;
  // otherKey is still empty here, so the copy is encrypted under a new key of its own and must be
  // read with that one.
  ASSERT_TRUE(copy.copyFrom(otherKey, key, secret));
  EXPECT_EQ(otherKey.getSize(), 32u);
  EXPECT_FALSE(otherKey.equals(key));
  ASSERT_TRUE(copy.getData(otherKey, out, log));
  EXPECT_EQ(str(out), std::string("\x00\x01\x02", 3));
  EXPECT_TRUE(out.isSecure());

  SecretBytes empty;
  // Copying an empty secret succeeds and drops what the copy held before.
  ASSERT_TRUE(copy.copyFrom(otherKey, key, empty));
  EXPECT_TRUE(copy.isEmpty());
  out.appendStr("x");
  EXPECT_TRUE(empty.getData(key, out, log));
  EXPECT_EQ(out.getSize(), 0u) << "an empty secret empties the output";

  SecretString none;
  ByteBuffer kept;
  kept.appendStr("kept");
  EXPECT_TRUE(none.getBytes(key, kept, log));
  EXPECT_EQ(str(kept), "kept") << "getBytes of an empty secret leaves the output";

  ByteBuffer plain;
  plain.appendStr("buffer");
  ASSERT_TRUE(secret.setBuffer(key, plain, log));
  EXPECT_TRUE(plain.isSecure());
  ASSERT_TRUE(secret.getData(key, out, log));
  EXPECT_EQ(str(out), "buffer");
  // A null pointer counts as no data even with length 5: the call succeeds and the earlier
  // "buffer" value is gone.
  EXPECT_TRUE(secret.setData(key, nullptr, 5, log));
  EXPECT_TRUE(secret.isEmpty());
}

TEST(Padding, RandomSchemesDrawFromTheToolkitSource) {
  ByteBuffer a, b;
  a.appendByte('x');
  b.appendByte('x');
  // One byte in blocks of 8 needs 7 more. The last holds the count 7, which leaves six to differ
  // between the two buffers.
  EXPECT_EQ(a.appendPadding(1, 8), 7u);
  EXPECT_EQ(b.appendPadding(1, 8), 7u);
  EXPECT_EQ(a.lastByte(), 7);
  EXPECT_NE(str(a), str(b));
}

}  // namespace
