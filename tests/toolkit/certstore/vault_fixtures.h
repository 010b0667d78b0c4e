#pragma once
// Files the vault tests make once with openssl beside the certificate
// fixtures: the leaf key in its traditional (SEC 1) form, a PEM bundle of
// the chain with the leaf key, a PFX of the intermediate and the leaf
// without any key, and RSA recipients (serial 0xC1, DER 00 C1) with
// messages that openssl cms -encrypt made for them.
#include "tests/toolkit/certstore/certstore_fixtures.h"
#include "toolkit/certstore/cert_mgr.h"

namespace certstoretest {

// Made in a folder of their own, from copies of the certificate fixtures:
// other tests add files of the same names beside those.
inline const char* kVaultFixtureScript = R"(set -e
mkdir -p vault
cp leaf.key leaf.pem leaf.der leaf.pfx inter.pem inter.der root.pem root.der twin.key twin.pem twin.der vault/
cd vault
exec 2>vault-openssl.err
openssl ec -in leaf.key -outform DER -out leaf.sec1.der
cat leaf.pem leaf.key inter.pem root.pem > bundle.pem
cat inter.pem leaf.pem > nokey-chain.pem
openssl pkcs12 -export -nokeys -in nokey-chain.pem -passout pass:vault-test -out nokeys.pfx
openssl pkcs12 -export -inkey twin.key -in twin.pem -passout pass: -out twin.pfx
openssl req -x509 -newkey rsa:2048 -nodes -keyout rcpt.key -subj "/O=Vault Tests/CN=Vault Recipient" -set_serial 0xC1 -days 3650 -out rcpt.pem
openssl req -x509 -newkey rsa:2048 -nodes -keyout other.key -subj "/O=Vault Tests/CN=Other Recipient" -set_serial 7 -days 3650 -out other.pem
openssl x509 -in rcpt.pem -outform DER -out rcpt.der
openssl pkcs12 -export -inkey rcpt.key -in rcpt.pem -passout pass:rcpt -out rcpt.pfx
printf 'Vault content,\nwith a line break.' > plain.bin
openssl cms -encrypt -binary -aes256 -in plain.bin -outform DER -out by-serial.p7m rcpt.pem
openssl cms -encrypt -binary -aes128 -keyid -in plain.bin -outform DER -out by-keyid.p7m rcpt.pem
openssl cms -encrypt -binary -aes256 -in plain.bin -outform DER -out oaep.p7m -recip rcpt.pem -keyopt rsa_padding_mode:oaep -keyopt rsa_oaep_md:sha256
openssl cms -encrypt -binary -des3 -in plain.bin -outform DER -out two.p7m other.pem rcpt.pem
)";

inline bool vaultFixturesMade() {
  static const bool made = [] {
    const fs::path d = fixtureDir();
    if (d.empty()) return false;
    const std::string script = "cd '" + d.string() + "' && " + kVaultFixtureScript;
    return ks::test::runProgram({"sh", "-c", script}, d / "vault-openssl.out") == 0;
  }();
  return made;
}

inline std::string vaultFixture(const std::string& name) { return ks::test::ReadFile(fixtureDir() / "vault" / name); }

inline ByteBuffer bufferOf(const std::string& s) {
  ByteBuffer b;
  b.append(s.data(), static_cast<std::uint32_t>(s.size()));
  return b;
}

inline std::string str(const ByteBuffer& b) {
  return std::string(reinterpret_cast<const char*>(b.getData()), b.getSize());
}

// Owns the one reference of a new vault.
struct VaultRef {
  VaultRef() : v(CertMgr::create()) {}
  ~VaultRef() {
    if (v) v->decRef();
  }
  VaultRef(const VaultRef&) = delete;
  VaultRef& operator=(const VaultRef&) = delete;
  CertMgr* operator->() const { return v; }
  CertMgr* v;
};

#define REQUIRE_VAULT_FIXTURES()                                          \
  do {                                                                    \
    REQUIRE_FIXTURES();                                                   \
    ASSERT_TRUE(::certstoretest::vaultFixturesMade()) << "openssl failed"; \
  } while (0)

}  // namespace certstoretest
