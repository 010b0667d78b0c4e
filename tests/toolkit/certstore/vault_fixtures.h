#pragma once
// Files the vault tests make once with openssl beside the certificate
// fixtures: the leaf key in its traditional (SEC 1) form, a PEM bundle of
// the chain with the leaf key, and a PFX of the intermediate and the leaf
// without any key.
#include "tests/toolkit/certstore/certstore_fixtures.h"

namespace certstoretest {

inline const char* kVaultFixtureScript = R"(set -e
exec 2>vault-openssl.err
openssl ec -in leaf.key -outform DER -out leaf.sec1.der
cat leaf.pem leaf.key inter.pem root.pem > bundle.pem
cat inter.pem leaf.pem > nokey-chain.pem
openssl pkcs12 -export -nokeys -in nokey-chain.pem -passout pass:vault-test -out nokeys.pfx
openssl pkcs12 -export -inkey twin.key -in twin.pem -passout pass: -out twin.pfx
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

#define REQUIRE_VAULT_FIXTURES()                                          \
  do {                                                                    \
    REQUIRE_FIXTURES();                                                   \
    ASSERT_TRUE(::certstoretest::vaultFixturesMade()) << "openssl failed"; \
  } while (0)

}  // namespace certstoretest
