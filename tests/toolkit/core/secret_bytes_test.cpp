// Secrets in a program without the cipher layer: nothing can be kept, and
// nothing is kept in a weaker form instead.
#include "toolkit/core/secret_bytes.h"

#include <gtest/gtest.h>

#include "tests/toolkit/core/recording_log.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/cipher_hook.h"
#include "toolkit/core/multi_string.h"

namespace {

TEST(SecretBytesWithoutCipher, NothingIsStored) {
  ASSERT_EQ(coreCipherHook(), nullptr) << "this program must not link the cipher layer";
  ByteBuffer key;
  SecretString secret;
  RecordingLog log;
  EXPECT_FALSE(secret.setString(key, "hunter2", log));
  EXPECT_EQ(log.lines, "error:No cipher is linked: secrets cannot be kept.|");
  EXPECT_TRUE(secret.isEmpty());
  EXPECT_EQ(secret.getStoredSize(), 0u);
  EXPECT_EQ(key.getSize(), 32u) << "the owner's key is made from the system's entropy all the same";
  EXPECT_TRUE(key.isSecure());

  // The empty secret needs no cipher.
  EXPECT_TRUE(secret.setString(key, "", log));
  MultiString text("left over");
  EXPECT_TRUE(secret.getSecret(key, text, log));
  EXPECT_TRUE(text.isEmpty());
  EXPECT_TRUE(text.isSecure());
  CharBuilder sb("left over");
  EXPECT_TRUE(secret.getSb(key, sb, log));
  EXPECT_EQ(sb.getSize(), 0u);
}

}  // namespace
