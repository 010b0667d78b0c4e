#include "toolkit/pubkey/encrypted_pkcs8_hook.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/toolkit/pki/pkcs_support.h"
#include "toolkit/core/context_log.h"

namespace {

using namespace pkcstest;

// An Ed25519 PrivateKeyInfo.
const std::string kPlain = fromHex("302e020100300506032b657004220420") + std::string(32, '\x5a');

// Linking this layer is all it takes for the key container to find it.
TEST(EncryptedPkcs8HookTest, TheLinkedLayerFillsTheHook) {
  const EncryptedPkcs8Hook* hook = encryptedPkcs8Hook();
  ASSERT_NE(hook, nullptr);
  EXPECT_EQ(hook, ks_pki_encrypted_pkcs8());
}

TEST(EncryptedPkcs8HookTest, WritersRoundTripThroughDecrypt) {
  const EncryptedPkcs8Hook* hook = encryptedPkcs8Hook();
  ASSERT_NE(hook, nullptr);
  struct Case {
    const char* name;
    int cipherId;
    int keyBits;
    int ivLen;
  };
  const Case cases[] = {{"aes256", 2, 256, 16}, {"3des", 7, 192, 8}, {"jks", 0, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ByteBuffer enc;
    VexmoorLog log;
    const char* password = "h\xC3\xA9llo \xD0\xBF";
    ASSERT_TRUE(c.cipherId ? hook->encryptPbes2(bufferOf(kPlain), password, c.cipherId, c.keyBits, c.ivLen, enc, log)
                           : hook->encryptJks(bufferOf(kPlain), password, enc, log))
        << logText(log);
    EXPECT_TRUE(hook->isEncrypted(enc.getData(), enc.getSize()));
    ByteBuffer out;
    ASSERT_TRUE(hook->decrypt(enc.getData(), enc.getSize(), password, out, log)) << logText(log);
    EXPECT_EQ(hexOf(out), hexOf(kPlain));
    EXPECT_TRUE(out.isSecure());
    // The wrong password leaves nothing, with the point it stopped at.
    VexmoorLog wrongLog;
    EXPECT_FALSE(hook->decrypt(enc.getData(), enc.getSize(), "hello", out, wrongLog));
    EXPECT_TRUE(out.isEmpty());
    EXPECT_NE(logText(wrongLog).find("failPoint: "), std::string::npos) << logText(wrongLog);
  }
}

TEST(EncryptedPkcs8HookTest, RecognisesOnlyKnownSchemes) {
  const EncryptedPkcs8Hook* hook = encryptedPkcs8Hook();
  ASSERT_NE(hook, nullptr);
  const std::string pbeAlg = fromHex("301c060a2a864886f70d010c0103300e0408") + "saltsalt" + fromHex("02020800");
  const std::pair<std::string, bool> cases[] = {
      {kPlain, false},
      {"", false},
      {"\x30\x05garbage", false},
      {derElement(0x30, pbeAlg + derElement(0x04, "12345678")), true},
      {derElement(0x30, fromHex("3005060321020304") + derElement(0x04, "12345678")), false},
  };
  for (const auto& [der, encrypted] : cases) {
    SCOPED_TRACE(hexOf(der));
    EXPECT_EQ(hook->isEncrypted(reinterpret_cast<const std::uint8_t*>(der.data()),
                                static_cast<std::uint32_t>(der.size())),
              encrypted);
  }
  ByteBuffer out;
  VexmoorLog log;
  EXPECT_FALSE(hook->decrypt(reinterpret_cast<const std::uint8_t*>("\x30\x05x"), 3, "pw", out, log));
  EXPECT_NE(logText(log).find("Failed to decode PKCS8 ASN.1."), std::string::npos);
}

}  // namespace
