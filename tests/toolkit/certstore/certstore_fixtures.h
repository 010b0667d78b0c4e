#pragma once
// Certificates made once per process by openssl: a root, an intermediate
// with serial 0x80 (DER 00 80), a leaf with an e-mail name and a subject
// key identifier, a twin of the leaf (same issuer and serial, another key)
// and a self-signed certificate without CN.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/kernel32/paths.h"
#include "tests/support/run_program.h"
#include "tests/support/test_root.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/pki/certificate.h"

namespace certstoretest {

namespace fs = std::filesystem;

inline const char* kFixtureScript = R"(set -e
exec 2>openssl.err
cat > ext.cnf <<'X'
[ca]
basicConstraints=critical,CA:true
keyUsage=keyCertSign,cRLSign
subjectKeyIdentifier=hash
authorityKeyIdentifier=keyid
[leaf]
basicConstraints=CA:false
subjectAltName=email:leaf.user@example.com
subjectKeyIdentifier=hash
authorityKeyIdentifier=keyid
[twin]
basicConstraints=CA:false
X
for k in root inter leaf twin nocn; do openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out $k.key; done
openssl req -x509 -new -key root.key -subj "/O=Repo Tests/CN=Test Root" -set_serial 1 -days 3650 -out root.pem
openssl req -new -key inter.key -subj "/O=Repo Tests/CN=Test Intermediate" -out inter.csr
openssl x509 -req -in inter.csr -CA root.pem -CAkey root.key -set_serial 0x80 -days 3650 -extfile ext.cnf -extensions ca -out inter.pem
openssl req -new -key leaf.key -subj "/O=Repo Tests/CN=Leaf" -out leaf.csr
openssl x509 -req -in leaf.csr -CA inter.pem -CAkey inter.key -set_serial 0x1234 -days 3650 -extfile ext.cnf -extensions leaf -out leaf.pem
openssl req -new -key twin.key -subj "/O=Repo Tests/CN=Twin" -out twin.csr
openssl x509 -req -in twin.csr -CA inter.pem -CAkey inter.key -set_serial 0x1234 -days 3650 -extfile ext.cnf -extensions twin -out twin.pem
openssl req -x509 -new -key nocn.key -subj "/O=Nameless Org/C=DE" -set_serial 5 -days 3650 -out nocn.pem
for c in root inter leaf twin nocn; do openssl x509 -in $c.pem -outform DER -out $c.der; done
openssl pkey -in leaf.key -outform DER -out leaf.key.der
cat leaf.pem inter.pem root.pem > chain.pem
openssl pkcs12 -export -inkey leaf.key -in leaf.pem -certfile chain.pem -passout pass:vault-test -out leaf.pfx
)";

// A new temporary folder with the files the shell script made in it;
// empty when the script failed.
inline fs::path runFixtureScript(const std::string& name, const char* script) {
  fs::path d = ks::test::MakeTempDir(name);
  const std::string command = "cd '" + d.string() + "' && " + script;
  if (ks::test::runProgram({"sh", "-c", command}, d / "openssl.out") != 0) return fs::path();
  return d;
}

// The folder holding the files; skips the test when openssl is missing.
inline fs::path fixtureDir() {
  static const fs::path dir = runFixtureScript("certstore-fixtures", kFixtureScript);
  return dir;
}

inline std::string fixture(const std::string& name) { return ks::test::ReadFile(fixtureDir() / name); }

// Writes a file on drive C and returns its Windows path.
inline std::string writeDriveFile(const std::string& name, const std::string& data) {
  static int counter = 0;
  const std::string folder = "certstore-" + std::to_string(++counter);
  auto drive = win::FindDrive('C');
  EXPECT_TRUE(drive.has_value());
  if (!drive) return "";
  ks::test::WriteFile(drive->hostPath / folder / name, data);
  return "C:\\" + folder + "\\" + name;
}

// Owns one reference to a certificate loaded from a fixture file.
class CertRef {
 public:
  explicit CertRef(const std::string& name) : CertRef(name, fixtureDir()) {}
  // From a file of another fixture folder.
  CertRef(const std::string& name, const fs::path& dir) {
    const std::string bytes = ks::test::ReadFile(dir / name);
    NullLog log;
    m_cert = createFromBinary(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                              static_cast<std::uint32_t>(bytes.size()), nullptr, log);
    if (m_cert) m_cert->incRef();
  }
  ~CertRef() {
    if (m_cert) m_cert->decRef();
  }
  CertRef(const CertRef&) = delete;
  CertRef& operator=(const CertRef&) = delete;
  Certificate* get() const { return m_cert; }

 private:
  Certificate* m_cert = nullptr;
};

#define REQUIRE_FIXTURES()                                                       \
  do {                                                                           \
    if (!ks::test::haveProgram("openssl")) GTEST_SKIP() << "openssl is missing"; \
    ASSERT_FALSE(::certstoretest::fixtureDir().empty()) << "openssl failed";   \
  } while (0)

}  // namespace certstoretest
