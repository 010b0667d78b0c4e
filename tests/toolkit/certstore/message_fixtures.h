#pragma once
// CMS messages made once per process by openssl, and their keys put where
// Windows keeps them: RSA 2048 and 3072 recipients and signers (each a
// self-signed certificate, a PKCS#1 key and its PRIVATEKEYBLOB), a
// recipient of a PIN-protected container, a second signer, and a
// stranger whose key this machine does not hold. Envelopes are AES-256
// (one BER-streamed, one for two recipients); signatures attached and
// detached, with and without signed attributes, SHA-1 to SHA-512 and PSS.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/ncrypt/win_advapi32_crypt.h"
#include "platform/crypt32/win_crypt32_keys.h"
#include "platform/kernel32/win_text.h"
#include "tests/support/run_program.h"
#include "tests/support/test_root.h"
#include "tests/toolkit/certstore/certstore_fixtures.h"
#include "toolkit/wincrypt/ms_crypto_api.h"
#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/log_sink.h"

namespace msgtest {

namespace fs = std::filesystem;

inline const char* kScript = R"(set -e
exec 2>openssl.err
head -c 3001 /dev/urandom > data.bin
n=10
for k in r2048:2048 r3072:3072 pin:2048 second:2048 stranger:2048; do
  name=${k%%:*}; bits=${k##*:}; n=$((n+1))
  openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:$bits -out $name.key
  openssl req -x509 -new -key $name.key -subj "/O=Message Tests/CN=$name" -set_serial $n -days 3650 -out $name.pem
  openssl x509 -in $name.pem -outform DER -out $name.der
  openssl rsa -in $name.key -outform MSBLOB -out $name.blob
done
enc() { out=$1; shift; openssl cms -encrypt -binary -aes256 -in data.bin -outform DER -out $out "$@"; }
enc env2048.der r2048.pem
enc env3072.der r3072.pem
enc envstream.der -stream r2048.pem
enc envpin.der pin.pem
enc envstranger.der stranger.pem
enc envtwo.der stranger.pem r3072.pem
sign() { out=$1; shift; openssl cms -sign -binary -in data.bin -outform DER -out $out "$@"; }
sign attached.der -nodetach -signer r2048.pem -inkey r2048.key
sign attached-noattr.der -nodetach -noattr -signer r3072.pem -inkey r3072.key
sign detached-sha1.der -md sha1 -signer r2048.pem -inkey r2048.key
sign detached-sha384.der -md sha384 -signer r3072.pem -inkey r3072.key
sign detached-sha512.der -md sha512 -noattr -signer r2048.pem -inkey r2048.key
sign detached-pss.der -signer r3072.pem -inkey r3072.key -keyopt rsa_padding_mode:pss
sign detached-two.der -signer r2048.pem -inkey r2048.key -signer second.pem -inkey second.key
sign attached-two.der -nodetach -signer r3072.pem -inkey r3072.key -signer second.pem -inkey second.key
)";

inline fs::path dir() {
  static const fs::path d = certstoretest::runFixtureScript("message-fixtures", kScript);
  return d;
}

inline std::vector<BYTE> file(const std::string& name) {
  const std::string bytes = ks::test::ReadFile(dir() / name);
  return std::vector<BYTE>(bytes.begin(), bytes.end());
}

inline ByteBuffer buffer(const std::string& name) {
  const std::vector<BYTE> bytes = file(name);
  ByteBuffer b;
  b.append(bytes.data(), std::uint32_t(bytes.size()));
  return b;
}

inline std::string text(const ByteBuffer& b) {
  return std::string(reinterpret_cast<const char*>(b.getData()), b.getSize());
}

// The last-error line the log shows for a Windows code.
inline std::string errorLine(DWORD code) {
  CharBuilder hex("0x");
  hex.appendHexInt(code, true, 0);
  return std::string("WindowsErrorCode=") + hex.getString() + "|";
}

// The certificate in the current user's MY store, linked to a container
// of the user's key set holding its key (not exportable) and an
// optional PIN.
inline void installInMyStore(const std::string& name, const std::string& pin) {
  NullLog log;
  win::KeyContainerKey key;
  key.privateBlob = file(name + ".blob");
  key.exportable = false;
  const std::string container = "message tests " + name;
  ASSERT_TRUE(win::PutKeyContainer(container, false, {key}, pin));
  HCERTSTORE my = MsCryptoApi::CertOpenStore(reinterpret_cast<LPCSTR>(CERT_STORE_PROV_SYSTEM_W), 0, 0,
                                             CERT_SYSTEM_STORE_CURRENT_USER, u"MY", log);
  ASSERT_TRUE(my);
  const std::vector<BYTE> der = file(name + ".der");
  PCCERT_CONTEXT added = nullptr;
  ASSERT_TRUE(MsCryptoApi::CertAddEncodedCertificateToStore(my, X509_ASN_ENCODING, der.data(), DWORD(der.size()),
                                                            CERT_STORE_ADD_REPLACE_EXISTING, &added, log));
  std::u16string c = win::Utf8ToUtf16(container);
  std::u16string provider = u"Microsoft Enhanced Cryptographic Provider v1.0";
  CRYPT_KEY_PROV_INFO info{};
  info.pwszContainerName = c.data();
  info.pwszProvName = provider.data();
  info.dwProvType = PROV_RSA_FULL;
  info.dwKeySpec = AT_KEYEXCHANGE;
  EXPECT_TRUE(MsCryptoApi::CertSetCertificateContextProperty(added, CERT_KEY_PROV_INFO_PROP_ID, 0, &info, log));
  MsCryptoApi::CertFreeCertificateContext(added, log);
  MsCryptoApi::CertCloseStore(my, 0, log);
}

// The fixtures, with the recipients installed; false (the test skips)
// when openssl could not make them.
inline bool ready() {
  static const bool ok = [] {
    if (dir().empty()) return false;
    installInMyStore("r2048", "");
    installInMyStore("r3072", "");
    installInMyStore("pin", "1357");
    return !::testing::Test::HasFatalFailure();
  }();
  return ok;
}

}  // namespace msgtest

// Skips the test when openssl could not make the messages.
#define REQUIRE_MESSAGES()                                                   \
  do {                                                                       \
    if (!ks::test::haveProgram("openssl")) GTEST_SKIP() << "openssl is missing"; \
    ASSERT_TRUE(::msgtest::ready()) << "openssl failed";                     \
  } while (0)
