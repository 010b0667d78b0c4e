#pragma once
// Certificates made once per process by openssl for the certificate
// object's properties and trust: a root, an intermediate, a leaf with
// serial 0x80 (RSA key, e-mail, usages, OCSP address), a forged root (new
// key, the root's exact subject) with its own intermediate and leaf, an
// expired leaf, a leaf valid only from 2099, an unregistered self-signed
// root with serial 0x7F, a version 1 certificate and PFX files of both
// chains with the leaf's key (password "trust").
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/run_program.h"
#include "tests/support/test_root.h"
#include "tests/toolkit/certstore/certstore_fixtures.h"
#include "toolkit/core/byte_buffer.h"

namespace trusttest {

namespace fs = std::filesystem;

inline const char* kScript = R"(set -e
exec 2>openssl.err
cat > ext.cnf <<'X'
[ca]
basicConstraints=critical,CA:true
keyUsage=critical,keyCertSign,cRLSign
subjectKeyIdentifier=hash
authorityKeyIdentifier=keyid
[leaf]
basicConstraints=CA:false
keyUsage=critical,digitalSignature,keyEncipherment
extendedKeyUsage=serverAuth,clientAuth,emailProtection
subjectAltName=email:leaf@example.com
subjectKeyIdentifier=hash
authorityKeyIdentifier=keyid
authorityInfoAccess=OCSP;URI:http://ocsp.example.com/
[plain]
basicConstraints=CA:false
X
cat > ca.cnf <<'X'
[ca]
default_ca=d
[d]
database=db/index.txt
serial=db/serial
new_certs_dir=db
default_md=sha256
policy=p
unique_subject=no
[p]
commonName=supplied
X
mkdir -p db && : > db/index.txt && echo 10 > db/serial
key() { openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out $1.key; }
for k in root int forged int2 leaf2 old future lone v1; do key $k; done
openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out leaf.key
req() { openssl req -new -key $1.key -subj "$2" -out $1.csr; }
sign() { openssl x509 -req -in $1.csr -CA $2.pem -CAkey $2.key -set_serial $3 -days 3650 -extfile ext.cnf -extensions $4 -out $1.pem; }
openssl req -x509 -new -key root.key -subj "/C=DE/O=Trust Tests/CN=Trust Root" -set_serial 1 -days 3650 -out root.pem
req int "/C=DE/O=Trust Tests/OU=Issuing/CN=Trust Intermediate"; sign int root 2 ca
req leaf "/C=DE/ST=Berlin/L=Mitte/O=Trust Tests/OU=Web/CN=leaf.example.com/emailAddress=leaf@example.com"; sign leaf int 0x80 leaf
openssl req -x509 -new -key forged.key -subj "/C=DE/O=Trust Tests/CN=Trust Root" -set_serial 1 -days 3650 -out forged.pem
req int2 "/C=DE/O=Trust Tests/OU=Issuing/CN=Trust Intermediate"; sign int2 forged 2 ca
req leaf2 "/C=DE/O=Trust Tests/CN=leaf.example.com"; sign leaf2 int2 0x80 leaf
req old "/CN=Expired Leaf"
openssl ca -batch -config ca.cnf -cert int.pem -keyfile int.key -in old.csr -startdate 20200101000000Z -enddate 20210101000000Z -notext -out old.pem
req future "/CN=Future Leaf"
openssl ca -batch -config ca.cnf -cert int.pem -keyfile int.key -in future.csr -startdate 20990101000000Z -enddate 21000101000000Z -notext -out future.pem
openssl req -x509 -new -key lone.key -subj "/CN=Lone Root" -set_serial 0x7F -days 3650 -out lone.pem
req v1 "/CN=Version One"; openssl x509 -req -in v1.csr -signkey v1.key -set_serial 0x00FF -days 3650 -out v1.pem
cat leaf.pem int.pem root.pem > chain.pem
openssl pkcs12 -export -inkey leaf.key -in leaf.pem -certfile chain.pem -passout pass:trust -out leaf.pfx
cat leaf2.pem int2.pem forged.pem > forgedchain.pem
openssl crl2pkcs7 -nocrl -certfile leaf2.pem -certfile int2.pem -outform DER -out forged-noroot.p7b
openssl pkcs12 -export -inkey leaf2.key -in leaf2.pem -certfile forgedchain.pem -passout pass:trust -out forged.pfx
for k in leaf int; do openssl pkey -in $k.key -outform DER -out $k.key.der; done
for c in root int leaf forged int2 leaf2 old future lone v1; do openssl x509 -in $c.pem -outform DER -out $c.der; done
)";

// The folder holding the files; empty when openssl failed.
inline fs::path dir() {
  static const fs::path d = certstoretest::runFixtureScript("cert-trust-fixtures", kScript);
  return d;
}

inline std::string file(const std::string& name) { return ks::test::ReadFile(dir() / name); }

inline ByteBuffer bytes(const std::string& s) {
  ByteBuffer b;
  b.append(s.data(), static_cast<std::uint32_t>(s.size()));
  return b;
}

inline std::string str(const ByteBuffer& b) {
  return std::string(reinterpret_cast<const char*>(b.getData()), b.getSize());
}

// openssl's standard output for the arguments; empty when it fails.
inline std::string openssl(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"openssl"};
  argv.insert(argv.end(), args.begin(), args.end());
  static int counter = 0;
  const fs::path out = dir() / ("peer-" + std::to_string(++counter) + ".txt");
  return ks::test::runProgram(argv, out) == 0 ? ks::test::ReadFile(out) : std::string();
}

#define REQUIRE_TRUST_FIXTURES()                                                 \
  do {                                                                           \
    if (!ks::test::haveProgram("openssl")) GTEST_SKIP() << "openssl is missing"; \
    ASSERT_FALSE(::trusttest::dir().empty()) << "openssl failed";              \
  } while (0)

}  // namespace trusttest
