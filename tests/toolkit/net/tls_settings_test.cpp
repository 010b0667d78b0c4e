/*
 * Checks the settings object for TLS and sockets: its defaults, the values its setters make of
 * texts and numbers, what a copy takes along, and how it shares a client certificate chain. Many
 * cases write through a `put_` method and then look at the public field or the matching getter.
 * Two rules matter throughout: an RSA minimum below 1024 is not honoured, and the chain is
 * reference-counted, with one reference for a settings object that holds it. Table rows start from
 * a fresh object, because one setter can change several fields.
 */
#include "toolkit/net/socket_settings.h"

#include <gtest/gtest.h>

#include "tests/toolkit/io/io_test_helpers.h"
#include "toolkit/certstore/cert_chain_impl.h"
#include "toolkit/core/multi_string.h"

namespace {

using io_test::RecordingLog;

TEST(TlsSettings, MinimumRsaKeySize) {
  TlsSettings s;
  EXPECT_EQ(s.minRsaKeySize, 2048);
  RecordingLog log;
  // The limit is inclusive: 2048 passes and logs nothing, 2047 fails and logs both the minimum and
  // the size that was refused.
  EXPECT_TRUE(s.checkMinRsaKeySize(2048, &log));
  EXPECT_TRUE(log.lines.empty());
  EXPECT_FALSE(s.checkMinRsaKeySize(2047, &log));
  EXPECT_EQ(log.joined(), "error:RSA key size is too small.|minAcceptableRsaSize=2048|tooSmallKeySize=2047|");
  // 1024 may be asked for; nothing below it.
  s.minRsaKeySize = 1024;
  EXPECT_TRUE(s.checkMinRsaKeySize(1024, nullptr));
  EXPECT_FALSE(s.checkMinRsaKeySize(1023, nullptr));
  // Writing the field directly goes round the setter, so the check applies the floor itself. A
  // 768-bit key is above the stored 512 but below 1024, so it is refused, and the log shows 1024,
  // the minimum in force.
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
  // This reference belongs to the test. It keeps the chain alive to the end, so the counts can
  // still be read after the settings objects have let go.
  chain->incRef();
  TlsSettings copy;
  {
    TlsSettings source;
    // 332 is the code for "TLS 1.1 or higher", as the protocol table further down shows. It
    // differs from the default 0, so finding it in the copy proves that it was copied.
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
    // One reference for the test and one for `source`.
    EXPECT_EQ(chain->refCount(), 2);
    copy.copyTlsSettingsFrom(source);
    // Copying an object onto itself must change nothing. The chain is the delicate part: letting
    // go of the old one before taking the new one would be letting go of the same object.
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
  // 30000 is the default, so the 1234 set in the source did not come across.
  EXPECT_EQ(copy.connectTimeoutMs, 30000u);
  // The chain outlived the source.
  EXPECT_EQ(copy.getClientCertChain(), chain);
  // `source` gave up its reference when its block ended. What remains is the test's reference and
  // the one `copy` took.
  EXPECT_EQ(chain->refCount(), 2);
  // Setting null is the way to drop the chain, and it releases the reference at once.
  copy.setClientCertChain(nullptr);
  EXPECT_EQ(chain->refCount(), 1);
  chain->decRef();
}

// Calls a text getter through a member pointer, so one helper serves all the text properties. The
// result is a std::string, which outlives the local `out` and compares by content, not by address.
std::string read(void (TlsSettings::*get)(MultiString&), TlsSettings& s) {
  MultiString out;
  (s.*get)(out);
  return out.getUtf8();
}

// The counterpart of `read`: wraps a C string, taken as UTF-8, in the MultiString that the text
// setters expect.
void put(void (TlsSettings::*set)(MultiString&), TlsSettings& s, const char* text) {
  MultiString in;
  in.setUtf8(text);
  (s.*set)(in);
}

TEST(TlsSettings, Defaults) {
  TlsSettings s;
  // Milliseconds and seconds are two views of one timeout, so 30000 in the first reads as 30 in
  // the second.
  EXPECT_EQ(s.get_ConnectTimeoutMs(), 30000);
  EXPECT_EQ(s.get_ConnectTimeout(), 30);
  EXPECT_EQ(s.get_SendBufferSize(), 262144);
  EXPECT_EQ(s.get_ReceiveBufferSize(), 4194304);
  EXPECT_FALSE(s.sendBufferSystemDefault);
  EXPECT_FALSE(s.recvBufferSystemDefault);
  EXPECT_EQ(s.get_MinRsaKeySize(), 2048);
  // Verification on unless a caller turns it off; the default version policy,
  // which the engine takes as TLS 1.2 or higher with TLS 1.3 when it is on.
  EXPECT_TRUE(s.get_RequireSslCertVerify());
  EXPECT_EQ(s.sslProtocol, 0);
  EXPECT_EQ(read(&TlsSettings::get_SslProtocol, s), "DEFAULT");
  EXPECT_EQ(s.get_ClientPort(), 0);
  EXPECT_EQ(s.get_MaxUploadRate(), 0);
  EXPECT_EQ(s.get_MaxDownloadRate(), 0);
  EXPECT_EQ(s.get_ConnectFailReason(), 0);
  EXPECT_FALSE(s.get_ReservedSocketFlag());
  EXPECT_FALSE(s.get_SecureRenegotiate());
  EXPECT_EQ(s.getClientCertChain(), nullptr);
}

TEST(TlsSettings, SocketProperties) {
  TlsSettings s;
  // The getter in seconds drops the fraction: 2500 ms reads as 2. In the other direction 5 seconds
  // are stored as 5000 ms.
  s.put_ConnectTimeoutMs(2500);
  EXPECT_EQ(s.get_ConnectTimeout(), 2);
  s.put_ConnectTimeout(5);
  EXPECT_EQ(s.get_ConnectTimeoutMs(), 5000);
  EXPECT_EQ(s.connectTimeoutMs, 5000u);
  // Zero is not stored as a size to apply but selects the system default through a flag. A later
  // size such as 65536 has to clear the flag again. The receive buffer follows the same rule.
  s.put_SendBufferSize(0);
  EXPECT_TRUE(s.sendBufferSystemDefault);
  s.put_SendBufferSize(65536);
  EXPECT_FALSE(s.sendBufferSystemDefault);
  EXPECT_EQ(s.sendBufferSize, 65536u);
  s.put_ReceiveBufferSize(0);
  EXPECT_TRUE(s.recvBufferSystemDefault);
  s.put_ReceiveBufferSize(8192);
  EXPECT_FALSE(s.recvBufferSystemDefault);
  s.put_MaxUploadRate(1000);
  s.put_MaxDownloadRate(2000);
  EXPECT_EQ(s.uploadBandwidth, 1000u);
  EXPECT_EQ(s.downloadBandwidth, 2000u);
  s.put_ClientPort(4444);
  EXPECT_EQ(s.bindPort, 4444u);
  s.put_PreferIpv6(true);
  EXPECT_TRUE(s.preferIpv6);
  s.put_ReservedSocketFlag(true);
  EXPECT_TRUE(s.get_ReservedSocketFlag());
}

TEST(TlsSettings, ClientIpAddressIsCleaned) {
  struct Case {
    const char* in;
    const char* stored;
  };
  const Case cases[] = {
      {"10.0.0.5", "10.0.0.5"},
      {"  https://10.0.0.5/ \t\r\n", "10.0.0.5"},
      {"http://10.0.0.5/", "10.0.0.5"},
      {"http://https://10.0.0.5", "10.0.0.5"},
      // Case-sensitive, and only the first of each.
      {"HTTP://10.0.0.5", "HTTP:10.0.0.5"},
      {"http://http://1.2.3.4", "http:1.2.3.4"},
      {"fe80::1/", "fe80::1"},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    TlsSettings s;
    MultiString in;
    in.setUtf8(c.in);
    s.put_ClientIpAddress(in);
    EXPECT_STREQ(s.bindIpAddress.getString(), c.stored);
    MultiString out;
    s.get_ClientIpAddress(out);
    EXPECT_STREQ(out.getUtf8(), c.stored);
  }
}

TEST(TlsSettings, AllowedCiphersSizesAndKeywords) {
  struct Case {
    const char* list;
    const char* stored;
    std::int32_t minRsa;
    bool secureRenegotiate;
  };
  // The list is stored in lower case with its spaces kept. The smallest RSA size named wins,
  // whatever the order: "rsa1024,rsa2048" and "rsa2048,rsa1024" both give 1024. A list without an
  // RSA size leaves the 2048 of the fresh object alone. "SecureRenegotiate" in the list turns on
  // the separate flag.
  const Case cases[] = {
      {"RSA2048, SecureRenegotiate", "rsa2048, securerenegotiate", 2048, true},
      {"rsa1024,rsa2048", "rsa1024,rsa2048", 1024, false},
      {"rsa2048,rsa1024", "rsa2048,rsa1024", 1024, false},
      // 512 is asked for, the floor of 1024 is what is kept.
      {"rsa2048,rsa512", "rsa2048,rsa512", 1024, false},
      {"rsa512,rsa2048", "rsa512,rsa2048", 1024, false},
      {" RSA1024 ", " rsa1024 ", 1024, false},
      {"TLS_AES_128_GCM_SHA256,best-practices", "tls_aes_128_gcm_sha256,best-practices", 2048, false},
      {"", "", 2048, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.list);
    TlsSettings s;
    put(&TlsSettings::put_AllowedCiphers, s, c.list);
    EXPECT_EQ(read(&TlsSettings::get_AllowedCiphers, s), c.stored);
    EXPECT_EQ(s.get_MinRsaKeySize(), c.minRsa);
    EXPECT_EQ(s.get_SecureRenegotiate(), c.secureRenegotiate);
  }
  // A later list that names no size keeps what the earlier one set.
  TlsSettings s;
  put(&TlsSettings::put_AllowedCiphers, s, "rsa1024");
  put(&TlsSettings::put_AllowedCiphers, s, "aes256");
  EXPECT_EQ(s.get_MinRsaKeySize(), 1024);
}

TEST(TlsSettings, SslProtocolTexts) {
  struct Case {
    const char* in;
    std::int32_t code;
    const char* out;
  };
  // Spaces and dots are not required: "tls12orhigher" gives 333, which reads back in its full
  // form. A text that is not known, even a plausible one such as "ssl 3.0 or higher", is not
  // reported as an error but becomes 0, the default policy.
  const Case cases[] = {
      {"TLS 1.2 or higher", 333, "TLS 1.2 or higher"},
      {"tls12orhigher", 333, "TLS 1.2 or higher"},
      {"TLS 1.1 or higher", 332, "TLS 1.1 or higher"},
      {"TLS 1.0 or higher", 331, "TLS 1.0 or higher"},
      {"TLS 1.2", 33, "TLS 1.2"},
      {"TLS 1.1", 32, "TLS 1.1"},
      {"TLS 1.0", 31, "TLS 1.0"},
      {"SSL 3.0", 30, "SSL 3.0"},
      {"TLS 1.0 or lower", 100, "TLS 1.0 or lower"},
      {"TLS 1.1 or lower", 111, "TLS 1.1 or lower"},
      {"ssl 3.0 or higher", 0, "DEFAULT"},
      {"whatever", 0, "DEFAULT"},
      {"", 0, "DEFAULT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    TlsSettings s;
    put(&TlsSettings::put_SslProtocol, s, c.in);
    EXPECT_EQ(s.sslProtocol, c.code);
    EXPECT_EQ(read(&TlsSettings::get_SslProtocol, s), c.out);
  }
  TlsSettings s;
  // A code that belongs to no text reads as "DEFAULT" too, so the getter has an answer for a value
  // written straight to the field.
  s.sslProtocol = 77;
  EXPECT_EQ(read(&TlsSettings::get_SslProtocol, s), "DEFAULT");
}

TEST(TlsSettings, TextPropertiesAndNegotiatedNames) {
  TlsSettings s;
  put(&TlsSettings::put_TlsPinSet, s, "sha256, base64, AAAA");
  put(&TlsSettings::put_AlpnProtocol, s, "h2,http/1.1");
  put(&TlsSettings::put_SniHostname, s, "sni.example");
  EXPECT_EQ(read(&TlsSettings::get_TlsPinSet, s), "sha256, base64, AAAA");
  EXPECT_EQ(read(&TlsSettings::get_AlpnProtocol, s), "h2,http/1.1");
  EXPECT_EQ(read(&TlsSettings::get_SniHostname, s), "sni.example");
  // The negotiated names are results of a connection. The test fills the fields by hand to check
  // that the getters pass them on unchanged.
  s.negotiatedVersion.setString("TLS 1.3");
  s.negotiatedCipherSuite.setString("TLS_AES_128_GCM_SHA256");
  EXPECT_EQ(read(&TlsSettings::get_TlsVersion, s), "TLS 1.3");
  EXPECT_EQ(read(&TlsSettings::get_TlsCipherSuite, s), "TLS_AES_128_GCM_SHA256");
  s.put_RequireSslCertVerify(false);
  EXPECT_FALSE(s.requireSslCertVerify);
}

// A certificate that cannot be loaded must not leave the earlier one in place, or a connection
// could go on presenting a certificate the caller meant to replace.
TEST(TlsSettings, FailedClientCertificateLeavesNone) {
  SharedCertChain* chain = SharedCertChain::create();
  ASSERT_NE(chain, nullptr);
  chain->incRef();
  TlsSettings s;
  s.setClientCertChain(chain);
  RecordingLog log;
  EXPECT_FALSE(s.SetSslClientCertPfx("C:\\no such folder\\x.pfx", "pw", log));
  EXPECT_EQ(s.getClientCertChain(), nullptr);
  // Back to the test's own reference: the failed call released the chain it removed.
  EXPECT_EQ(chain->refCount(), 1);
  // The log entry opened by the method is closed on the failure path as well, so the nesting of
  // the log stays balanced.
  EXPECT_EQ(log.lines.front(), "enter:SetSslClientCertPfx");
  EXPECT_EQ(log.lines.back(), "leave");
  EXPECT_TRUE(log.has("error:Failed."));
  log.lines.clear();
  EXPECT_FALSE(s.SetSslClientCertPem("C:\\no such folder\\x.pem", "", log));
  EXPECT_EQ(log.lines.front(), "enter:SetSslClientCertPem");
  log.lines.clear();
  // A null certificate is answered with a logged failure, in the same way as a file that cannot be
  // read.
  EXPECT_FALSE(s.SetSslClientCert(nullptr, log));
  EXPECT_EQ(log.lines.front(), "enter:SetSslClientCert");
  EXPECT_TRUE(log.has("error:Failed."));
  chain->decRef();
}

}  // namespace
