#pragma once
// Signers, recipients and messages for the PKCS#7 tests, made by openssl
// at test time in a folder of the test root.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/run_program.h"
#include "tests/support/test_root.h"
#include "tests/toolkit/pki/x509_support.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/asn1/asn1_xml.h"
#include "toolkit/pki/cert_stores.h"
#include "toolkit/pki/pkcs7.h"

namespace pkcs7test {

namespace fs = std::filesystem;
using x509test::bufferOf;
using x509test::stringOf;

// A log that keeps every line as text for the tests to search.
class TextLog : public NullLog {
 public:
  bool logError(const char* t) override { return add("error: ", t); }
  bool logInfo(const char* t) override { return add("info: ", t); }
  bool logData(const char* name, const char* value) override {
    lines += name;
    lines += ": ";
    lines += value ? value : "";
    lines += "\n";
    return true;
  }
  bool has(const std::string& text) const { return lines.find(text) != std::string::npos; }
  std::string lines;

 private:
  bool add(const char* kind, const char* t) {
    lines += kind;
    lines += t ? t : "";
    lines += "\n";
    return true;
  }
};

inline bool run(const fs::path& dir, std::vector<std::string> args) {
  args.insert(args.begin(), "openssl");
  return ks::test::runProgram(args, dir / "openssl.out") == 0;
}

// One signer or recipient: key, self-signed certificate (PEM and DER), its
// serial as hex text and its subject key identifier as base64.
struct Party {
  std::string name;
  fs::path key, cert;
  std::string certDer, serialHex, skiBase64;
};

// Makes a key of the kind ("rsa", "ec", "dsa", "rsa-pss") and its
// certificate with the common name cn.
inline Party makeParty(const fs::path& dir, const std::string& kind, const std::string& cn) {
  Party p;
  p.name = kind;
  p.key = dir / (cn + ".key");
  p.cert = dir / (cn + ".pem");
  std::vector<std::string> gen = {"genpkey", "-quiet", "-out", p.key.string()};
  if (kind == "rsa" || kind == "rsa-pss") gen.insert(gen.end(), {"-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048"});
  if (kind == "ec") gen.insert(gen.end(), {"-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256"});
  if (kind == "dsa") {
    const fs::path params = dir / (cn + ".params");
    EXPECT_TRUE(run(dir, {"genpkey", "-quiet", "-genparam", "-algorithm", "DSA", "-pkeyopt", "dsa_paramgen_bits:2048",
                          "-out", params.string()}));
    gen = {"genpkey", "-quiet", "-paramfile", params.string(), "-out", p.key.string()};
  }
  EXPECT_TRUE(run(dir, gen)) << kind;
  EXPECT_TRUE(run(dir, {"req", "-new", "-x509", "-key", p.key.string(), "-out", p.cert.string(), "-days", "30",
                        "-subj", "/C=BR/O=Test Org/CN=" + cn, "-sha256"}));
  const fs::path der = dir / (cn + ".der");
  EXPECT_TRUE(run(dir, {"x509", "-in", p.cert.string(), "-outform", "DER", "-out", der.string()}));
  p.certDer = ks::test::ReadFile(der);
  // Serial and key identifier, byte exact, from Python's cryptography.
  const fs::path out = dir / (cn + ".ids");
  EXPECT_EQ(ks::test::runProgram(
                {"python3", "-c",
                 "import sys,base64\n"
                 "from cryptography import x509\n"
                 "c=x509.load_der_x509_certificate(open(sys.argv[1],'rb').read())\n"
                 "s=c.serial_number.to_bytes((c.serial_number.bit_length()+8)//8,'big')\n"
                 "print(s.hex().upper())\n"
                 "e=c.extensions.get_extension_for_class(x509.SubjectKeyIdentifier)\n"
                 "print(base64.b64encode(e.value.digest).decode())\n",
                 der.string()},
                out),
            0);
  const std::string ids = ks::test::ReadFile(out);
  const std::size_t nl = ids.find('\n');
  p.serialHex = ids.substr(0, nl);
  p.skiBase64 = ids.substr(nl + 1, ids.find('\n', nl + 1) - nl - 1);
  return p;
}

inline std::string readAll(const fs::path& p) { return ks::test::ReadFile(p); }

// Loads the DER into a fresh Pkcs7.
inline bool load(Pkcs7& p7, const std::string& der, TextLog& log, SysCerts* certs = nullptr,
                 const char* password = nullptr, int bareType = 0) {
  bool systemCrypto = false;
  return p7.loadPkcs7Der(bufferOf(der), password, bareType, systemCrypto, certs, log);
}

// True when the object holds nothing, as after a failed load.
inline bool isEmpty(const Pkcs7& p7) {
  return p7.contentType == 0 && !p7.data && !p7.signedData && !p7.envelopedData && !p7.encryptedData &&
         !p7.digestedData && !p7.signedAndEnvelopedData && p7.signedAttrsDer.size() == 0 &&
         p7.unsignedAttrsDer.size() == 0;
}

}  // namespace pkcs7test
