#include "toolkit/net/socket_settings.h"

#include <gtest/gtest.h>

#include "tests/toolkit/io/io_test_helpers.h"
#include "toolkit/certstore/cert_chain_impl.h"

namespace {

using io_test::RecordingLog;

TEST(TlsSettings, MinimumRsaKeySize) {
  TlsSettings s;
  EXPECT_EQ(s.minRsaKeySize, 2048);
  RecordingLog log;
  EXPECT_TRUE(s.checkMinRsaKeySize(2048, &log));
  EXPECT_TRUE(log.lines.empty());
  EXPECT_FALSE(s.checkMinRsaKeySize(2047, &log));
  EXPECT_EQ(log.joined(), "error:RSA key size is too small.|minAcceptableRsaSize=2048|tooSmallKeySize=2047|");
  // 1024 may be asked for; nothing below it.
  s.minRsaKeySize = 1024;
  EXPECT_TRUE(s.checkMinRsaKeySize(1024, nullptr));
  EXPECT_FALSE(s.checkMinRsaKeySize(1023, nullptr));
  s.minRsaKeySize = 512;
  log.lines.clear();
  EXPECT_FALSE(s.checkMinRsaKeySize(768, &log));
  EXPECT_EQ(log.joined(), "error:RSA key size is too small.|minAcceptableRsaSize=1024|tooSmallKeySize=768|");
  s.minRsaKeySize = 2048;
  EXPECT_FALSE(s.checkMinRsaKeySize(2047, nullptr));
  EXPECT_TRUE(s.checkMinRsaKeySize(4096, nullptr));
}

TEST(TlsSettings, CopyTakesTheTlsValuesAndSharesTheChain) {
  SharedCertChain* chain = SharedCertChain::create();
  ASSERT_NE(chain, nullptr);
  chain->incRef();
  TlsSettings copy;
  {
    TlsSettings source;
    source.sslProtocol = 332;
    source.minRsaKeySize = 2048;
    source.secureRenegotiate = true;
    source.requireSslCertVerify = true;
    source.tlsPinSet.setUtf8("sha256, base64, AAAA");
    source.allowedCiphers.setUtf8("best-practices");
    source.alpnProtocol.setUtf8("h2");
    source.sniHostname.setUtf8("sni.example");
    source.negotiatedVersion.setString("TLS 1.2");
    source.connectTimeoutMs = 1234;
    source.setClientCertChain(chain);
    EXPECT_EQ(chain->refCount(), 2);
    copy.copyTlsSettingsFrom(source);
    copy.copyTlsSettingsFrom(copy);
  }
  EXPECT_EQ(copy.sslProtocol, 332);
  EXPECT_EQ(copy.minRsaKeySize, 2048);
  EXPECT_TRUE(copy.secureRenegotiate);
  EXPECT_TRUE(copy.requireSslCertVerify);
  EXPECT_STREQ(copy.tlsPinSet.getUtf8(), "sha256, base64, AAAA");
  EXPECT_STREQ(copy.allowedCiphers.getUtf8(), "best-practices");
  EXPECT_STREQ(copy.alpnProtocol.getUtf8(), "h2");
  // Not the SNI name, the negotiated names or the socket settings.
  EXPECT_TRUE(copy.sniHostname.isEmpty());
  EXPECT_EQ(copy.negotiatedVersion.getSize(), 0u);
  EXPECT_EQ(copy.connectTimeoutMs, 30000u);
  // The chain outlived the source.
  EXPECT_EQ(copy.getClientCertChain(), chain);
  EXPECT_EQ(chain->refCount(), 2);
  copy.setClientCertChain(nullptr);
  EXPECT_EQ(chain->refCount(), 1);
  chain->decRef();
}

}  // namespace
