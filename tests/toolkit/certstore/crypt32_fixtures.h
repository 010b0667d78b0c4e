/*
 * Runs one openssl shell script to make a directory of keys and certificates, and gives tests the
 * DER bytes and certificate contexts made from them. The first call of fixtureDir() runs the
 * script and keeps the path, so later calls reuse the same files; der() reads from that directory,
 * and a Context turns such bytes into a crypt32 context that it frees itself. Calls go through
 * function pointers looked up by name in the loaded DLL. A test starts with
 * REQUIRE_CRYPT32_FIXTURES(), since nothing past that point checks again that openssl is there and
 * the script succeeded.
 */
#pragma once
// Certificates made once per process by openssl for the stand-in crypt32:
// an RSA root and a forged twin (same name, another key), an intermediate
// (CA, path length 0), a leaf with a multi-valued first RDN, a quoted O,
// e-mail and DNS alternative names, extended and plain key usages, a
// certificate issued by that leaf (CA:FALSE), an expired leaf, and an
// MD5-signed intermediate with a leaf under it; a self-signed certificate
// whose name begins with a state and holds three; two CAs that issued
// each other and a leaf under one of them; a name whose values need
// quotes.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/crypt32/win_crypt32_decode.h"
#include "platform/kernel32/win_library.h"
#include "tests/support/run_program.h"
#include "tests/support/test_root.h"
#include "tests/toolkit/certstore/certstore_fixtures.h"

namespace crypt32test {

namespace fs = std::filesystem;

// With set -e the first failing command ends the script, and what openssl prints to stderr goes to
// openssl.err. Order matters: an issuer's .pem and .key must exist before anything is signed with
// them, and index.txt and serial.txt before openssl ca, which takes the explicit start and end
// dates of the expired leaf. The two cycle CAs are first self-signed as cyca0 and cycb0, then each
// name and key is signed again by the other. The leaf's serial 0x80ff has its top bit set, so its
// DER INTEGER is 02 03 00 80 ff.
inline const char* kScript = R"(set -e
exec 2>openssl.err
cat > ext.cnf <<'X'
[ca]
basicConstraints=critical,CA:true
keyUsage=critical,keyCertSign,cRLSign
subjectKeyIdentifier=hash
authorityKeyIdentifier=keyid
[inter]
basicConstraints=critical,CA:true,pathlen:0
keyUsage=critical,keyCertSign,cRLSign
subjectKeyIdentifier=hash
authorityKeyIdentifier=keyid
[leaf]
basicConstraints=CA:false
keyUsage=digitalSignature,keyEncipherment
extendedKeyUsage=emailProtection,clientAuth
subjectAltName=email:first@example.com,DNS:leaf.example.com,email:second@example.com
subjectKeyIdentifier=hash
authorityKeyIdentifier=keyid
[plain]
basicConstraints=CA:false
authorityKeyIdentifier=keyid
X
cat > ca.cnf <<'X'
[ca]
default_ca=d
[d]
database=index.txt
new_certs_dir=.
serial=serial.txt
default_md=sha256
policy=p
email_in_dn=no
unique_subject=no
copy_extensions=none
[p]
commonName=supplied
X
: > index.txt; echo 77 > serial.txt
openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out root.key
for k in forged inter leaf plain old md5i md5leaf; do openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out $k.key; done
openssl req -x509 -new -key root.key -subj "/C=DE/ST=Bavaria/O=Chain Tests/CN=Chain Root" -set_serial 1 -days 3650 -addext "keyUsage=critical,keyCertSign,cRLSign" -out root.pem
openssl req -x509 -new -key forged.key -subj "/C=DE/ST=Bavaria/O=Chain Tests/CN=Chain Root" -set_serial 1 -days 3650 -out forged.pem
openssl req -new -key inter.key -subj "/C=DE/O=Chain Tests/CN=Chain Intermediate" -out inter.csr
openssl x509 -req -in inter.csr -CA root.pem -CAkey root.key -set_serial 2 -days 3650 -extfile ext.cnf -extensions inter -out inter.pem
openssl req -new -key leaf.key -subj "/C=DE/O=Chain Tests, Inc./CN=Leaf+serialNumber=42" -multivalue-rdn -out leaf.csr
openssl x509 -req -in leaf.csr -CA inter.pem -CAkey inter.key -set_serial 0x80ff -days 3650 -extfile ext.cnf -extensions leaf -out leaf.pem
openssl req -new -key plain.key -subj "/CN=Plain Leaf" -out plain.csr
openssl x509 -req -in plain.csr -CA leaf.pem -CAkey leaf.key -set_serial 3 -days 3650 -extfile ext.cnf -extensions plain -out underleaf.pem
openssl req -new -key old.key -subj "/CN=Expired Leaf" -out old.csr
openssl ca -batch -config ca.cnf -cert inter.pem -keyfile inter.key -in old.csr -startdate 20200101000000Z -enddate 20210101000000Z -notext -out expired.pem
openssl req -new -key md5i.key -subj "/CN=MD5 Intermediate" -out md5i.csr
openssl x509 -req -in md5i.csr -CA root.pem -CAkey root.key -set_serial 4 -days 3650 -md5 -extfile ext.cnf -extensions ca -out md5inter.pem
openssl req -new -key md5leaf.key -subj "/CN=Under MD5" -out md5leaf.csr
openssl x509 -req -in md5leaf.csr -CA md5inter.pem -CAkey md5i.key -set_serial 5 -days 3650 -extfile ext.cnf -extensions plain -out md5leaf.pem
openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out states.key
openssl req -x509 -new -key states.key -subj "/ST=First/C=DE/ST=Second/ST=Third/CN=States" -set_serial 0x0102 -days 3650 -out states.pem
for k in cyca cycb cycleaf; do openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out $k.key; done
openssl req -x509 -new -key cyca.key -subj "/CN=Cycle A" -set_serial 10 -days 3650 -out cyca0.pem
openssl req -x509 -new -key cycb.key -subj "/CN=Cycle B" -set_serial 11 -days 3650 -out cycb0.pem
openssl req -new -key cyca.key -subj "/CN=Cycle A" -out cyca.csr
openssl req -new -key cycb.key -subj "/CN=Cycle B" -out cycb.csr
openssl x509 -req -in cyca.csr -CA cycb0.pem -CAkey cycb.key -set_serial 12 -days 3650 -extfile ext.cnf -extensions ca -out cyca.pem
openssl x509 -req -in cycb.csr -CA cyca0.pem -CAkey cyca.key -set_serial 13 -days 3650 -extfile ext.cnf -extensions ca -out cycb.pem
openssl req -new -key cycleaf.key -subj "/CN=Cycle Leaf" -out cycleaf.csr
openssl x509 -req -in cycleaf.csr -CA cyca.pem -CAkey cyca.key -set_serial 14 -days 3650 -extfile ext.cnf -extensions plain -out cycleaf.pem
openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out weird.key
openssl req -x509 -new -key weird.key -utf8 -subj "/CN=Quote \"q\"/O=  spaced /OU=a\+b=c/L=Grüße;#<>/C=DE" -set_serial 9 -days 3650 -out weird.pem
for c in root forged inter leaf underleaf expired md5inter md5leaf states cyca cycb cycleaf weird; do openssl x509 -in $c.pem -outform DER -out $c.der; done
for c in root inter leaf expired; do openssl x509 -in $c.pem -noout -fingerprint -sha1 | tr -d : > $c.sha1; done
)";

// The static's initializer runs the script on the first call, and an empty path stands for
// failure, which REQUIRE_CRYPT32_FIXTURES() turns into a failed assertion.
inline fs::path fixtureDir() {
  static const fs::path dir = certstoretest::runFixtureScript("crypt32-fixtures", kScript);
  return dir;
}

inline std::vector<BYTE> der(const std::string& name) {
  const std::string bytes = ks::test::ReadFile(fixtureDir() / (name + ".der"));
  return std::vector<BYTE>(bytes.begin(), bytes.end());
}

// A function of the stand-in library, as the type it has.
template <class F>
F crypt32Proc(const char* name) {
  // Each F gets its own static, so the DLL is loaded once per function type and is not released,
  // which keeps the returned pointers valid. F has to match the export's real signature, as
  // nothing here checks it.
  static const HMODULE module = LoadLibraryA("crypt32.dll");
  return win::ProcAs<F>(GetProcAddress(module, name));
}

// Owns one context made from a fixture.
class Context {
 public:
  explicit Context(const std::string& name) : Context(der(name)) {}
  // Bytes that crypt32 refuses leave m_ctx null without failing the test, so a caller checks get()
  // or info() before use.
  explicit Context(const std::vector<BYTE>& bytes) {
    m_ctx = crypt32Proc<PCCERT_CONTEXT (*)(DWORD, const BYTE*, DWORD)>("CertCreateCertificateContext")(
        X509_ASN_ENCODING, bytes.data(), DWORD(bytes.size()));
  }
  ~Context() {
    if (m_ctx) crypt32Proc<BOOL (*)(PCCERT_CONTEXT)>("CertFreeCertificateContext")(m_ctx);
  }
  // A copy would free the same context twice.
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;
  PCCERT_CONTEXT get() const { return m_ctx; }
  // Borrowed from the context, so it must not be used after this object is gone.
  CERT_INFO* info() const { return m_ctx ? m_ctx->pCertInfo : nullptr; }

 private:
  PCCERT_CONTEXT m_ctx = nullptr;
};

// A macro because GTEST_SKIP and ASSERT_FALSE return from the function they stand in, which has to
// be the test body. The program check comes first, so the script isn't started without openssl.
#define REQUIRE_CRYPT32_FIXTURES()                                               \
  do {                                                                           \
    if (!ks::test::haveProgram("openssl")) GTEST_SKIP() << "openssl is missing"; \
    ASSERT_FALSE(::crypt32test::fixtureDir().empty()) << "openssl failed";      \
  } while (0)

}  // namespace crypt32test
