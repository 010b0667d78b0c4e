#pragma once
// A chain made once per process by openssl: root, intermediate and leaf
// (serial 0x80); a forged root (a new key under the root's exact subject)
// with its own intermediate and leaf; an expired leaf; an unrelated
// self-signed root; a PFX of the chain with the leaf's key, one of the
// expired leaf alone; and a JSON web
// signature header whose "x5c" holds the chain, written by Python.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/run_program.h"
#include "tests/support/test_root.h"
#include "tests/toolkit/certstore/certstore_fixtures.h"
#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/impl_base.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/pki/certificate.h"

namespace chaintest {

namespace fs = std::filesystem;

inline const char* kPfxPassword = "chain-test";

inline const char* kChainScript = R"(set -e
exec 2>openssl.err
cat > ext.cnf <<'X'
[ca]
basicConstraints=critical,CA:true
keyUsage=keyCertSign,cRLSign
subjectKeyIdentifier=hash
authorityKeyIdentifier=keyid
[leaf]
basicConstraints=CA:false
subjectKeyIdentifier=hash
authorityKeyIdentifier=keyid
extendedKeyUsage=clientAuth
X
for k in root inter leaf forged finter fleaf expired other; do
  openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out $k.key
done
openssl req -x509 -new -key root.key -subj "/O=Chain Tests/CN=Chain Root" -set_serial 1 -days 3650 -out root.pem
openssl req -x509 -new -key forged.key -subj "/O=Chain Tests/CN=Chain Root" -set_serial 1 -days 3650 -out forged.pem
openssl req -x509 -new -key other.key -subj "/O=Elsewhere/CN=Other Root" -set_serial 9 -days 3650 -out other.pem
sign() { # name subject issuer serial extensions days
  openssl req -new -key $1.key -subj "$2" -out $1.csr
  openssl x509 -req -in $1.csr -CA $3.pem -CAkey $3.key -set_serial $4 -days $6 -extfile ext.cnf -extensions $5 -out $1.pem
}
sign inter "/O=Chain Tests/CN=Chain Intermediate" root 2 ca 3650
sign leaf "/O=Chain Tests/CN=Chain Leaf" inter 0x80 leaf 3650
sign finter "/O=Chain Tests/CN=Forged Intermediate" forged 3 ca 3650
sign fleaf "/O=Chain Tests/CN=Forged Leaf" finter 4 leaf 3650
sign expired "/O=Chain Tests/CN=Expired Leaf" inter 5 leaf -1
for c in root inter leaf forged finter fleaf expired other; do openssl x509 -in $c.pem -outform DER -out $c.der; done
cat inter.pem root.pem > cas.pem
openssl pkcs12 -export -inkey leaf.key -in leaf.pem -certfile cas.pem -passout pass:chain-test -out chain.pfx
openssl pkcs12 -in chain.pfx -passin pass:chain-test -nocerts -nodes -out leaf.nocerts.pem
openssl base64 -in chain.pfx -out chain.pfx.b64
xxd -p chain.pfx | tr -d '\n' > chain.pfx.hex
openssl ec -in leaf.nocerts.pem -outform DER -out leaf.sec1.der
openssl pkcs12 -export -inkey expired.key -in expired.pem -passout pass:chain-test -out expired.pfx
python3 - <<'P'
import base64, json
x5c = [base64.b64encode(open(n + '.der', 'rb').read()).decode() for n in ('leaf', 'inter', 'root')]
json.dump({'alg': 'ES256', 'x5c': x5c}, open('header.json', 'w'))
P
)";

// The folder holding the files; empty when openssl or python failed.
inline fs::path chainDir() {
  static const fs::path dir = certstoretest::runFixtureScript("chain-fixtures", kChainScript);
  return dir;
}

inline std::string chainFile(const std::string& name) { return ks::test::ReadFile(chainDir() / name); }

// Owns one reference to the certificate of <name>.der.
class ChainCert : public certstoretest::CertRef {
 public:
  explicit ChainCert(const std::string& name) : CertRef(name + ".der", chainDir()) {}
};

// Releases one reference on a counted object at scope exit.
template <class T>
struct Released {
  explicit Released(T* object) : p(object) {}
  Released(const Released&) = delete;
  Released& operator=(const Released&) = delete;
  ~Released() {
    if (p) p->decRef();
  }
  T* operator->() const { return p; }
  T* p;
};

// Utf-8 text in a MultiString.
struct Text : MultiString {
  explicit Text(const std::string& s) { setUtf8(s.c_str()); }
};

inline std::string logText(ImplBase& impl) {
  MultiString text;
  impl.getLastErrorText(text);
  return text.getUtf8();
}

inline ByteBuffer bytesOf(const std::string& s) {
  ByteBuffer b;
  b.append(s.data(), static_cast<std::uint32_t>(s.size()));
  return b;
}

inline std::string derOf(Certificate* cert) {
  ByteBuffer der;
  if (!cert || !cert->appendDer(der)) return {};
  return std::string(reinterpret_cast<const char*>(der.getData()), der.getSize());
}

// openssl verify's verdict on leaf with the untrusted certificates and the
// one trusted root.
inline bool opensslVerifies(const std::string& leaf, const std::vector<std::string>& untrusted,
                            const std::string& root) {
  std::vector<std::string> argv = {"openssl", "verify", "-CAfile", (chainDir() / (root + ".pem")).string()};
  for (const auto& u : untrusted) {
    argv.push_back("-untrusted");
    argv.push_back((chainDir() / (u + ".pem")).string());
  }
  argv.push_back((chainDir() / (leaf + ".pem")).string());
  return ks::test::runProgram(argv, chainDir() / "verify.out") == 0;
}

#define REQUIRE_CHAIN_FIXTURES()                                                                  \
  do {                                                                                            \
    if (!ks::test::haveProgram("openssl") || !ks::test::haveProgram("python3"))                   \
      GTEST_SKIP() << "openssl or python3 is missing";                                            \
    ASSERT_FALSE(::chaintest::chainDir().empty()) << "openssl failed";                            \
  } while (0)

}  // namespace chaintest
