#pragma once
// Certificates for the certificate tests: made by openssl at test time,
// read from the PKITS vectors, loaded into X509Cert, and rebuilt with a
// signature of our choosing.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/run_program.h"
#include "tests/support/test_root.h"
#include "toolkit/core/context_log.h"
#include "toolkit/pki/x509_cert.h"

namespace x509test {

namespace fs = std::filesystem;

inline bool openssl(const std::vector<std::string>& args, const fs::path& out) {
  std::vector<std::string> argv = {"openssl"};
  argv.insert(argv.end(), args.begin(), args.end());
  return ks::test::runProgram(argv, out) == 0;
}

// file -> field -> value, as a peer script under tests/toolkit/pki prints
// them (tab-separated lines) for the files given.
using PeerFields = std::map<std::string, std::map<std::string, std::string>>;
inline PeerFields peerScriptFields(const char* script, const std::vector<fs::path>& files, const fs::path& out) {
  std::vector<std::string> argv = {"python3", (ks::test::SourceDir() / "tests/toolkit/pki" / script).string()};
  for (const auto& f : files) argv.push_back(f.string());
  EXPECT_EQ(ks::test::runProgram(argv, out), 0);
  PeerFields all;
  std::istringstream in(ks::test::ReadFile(out));
  std::string line;
  while (std::getline(in, line)) {
    const std::size_t a = line.find('\t');
    const std::size_t b = line.find('\t', a + 1);
    if (a == std::string::npos || b == std::string::npos) continue;
    all[line.substr(0, a)][line.substr(a + 1, b - a - 1)] = line.substr(b + 1);
  }
  return all;
}

inline fs::path pkitsDir() { return "/work/shared/vectors/pkits/certs"; }

inline ByteBuffer bufferOf(const std::string& s) {
  ByteBuffer b;
  b.append(s.data(), static_cast<std::uint32_t>(s.size()));
  return b;
}

inline std::string stringOf(const ByteBuffer& b) {
  return std::string(reinterpret_cast<const char*>(b.getData()), b.getSize());
}

// Owns one reference to a certificate.
class Cert {
 public:
  Cert() : m_cert(X509Cert::create()) { m_cert->incRef(); }
  explicit Cert(const std::string& der) : Cert() { load(der); }
  ~Cert() { m_cert->decRef(); }
  Cert(const Cert&) = delete;
  Cert& operator=(const Cert&) = delete;
  bool load(const std::string& der) {
    NullLog log;
    return m_cert->loadX509Der(bufferOf(der), log);
  }
  X509Cert* operator->() const { return m_cert; }
  X509Cert& operator*() const { return *m_cert; }
  X509Cert* get() const { return m_cert; }

 private:
  X509Cert* m_cert;
};

inline std::string logText(LogSink& log) {
  CharBuilder text;
  log.getText(text);
  return text.getString() ? text.getString() : "";
}

// DER length octets.
inline std::string derLength(std::size_t n) {
  std::string out;
  if (n < 0x80) {
    out += static_cast<char>(n);
    return out;
  }
  std::string bytes;
  while (n) {
    bytes.insert(bytes.begin(), static_cast<char>(n & 0xFF));
    n >>= 8;
  }
  out += static_cast<char>(0x80 | bytes.size());
  return out + bytes;
}

inline std::string derElement(unsigned char tag, const std::string& content) {
  return std::string(1, static_cast<char>(tag)) + derLength(content.size()) + content;
}

// A certificate from its three parts: the TBS and algorithm DER as given,
// the signature wrapped in a BIT STRING.
inline std::string buildCert(const std::string& tbs, const std::string& algDer, const std::string& sig) {
  return derElement(0x30, tbs + algDer + derElement(0x03, std::string(1, '\0') + sig));
}

// The DER of the element that starts at pos, its length read from the
// header.
inline std::string elementAt(const std::string& der, std::size_t pos) {
  std::size_t len = static_cast<unsigned char>(der[pos + 1]);
  std::size_t header = 2;
  if (len & 0x80) {
    const std::size_t k = len & 0x7F;
    len = 0;
    for (std::size_t i = 0; i < k; ++i) len = (len << 8) | static_cast<unsigned char>(der[pos + 2 + i]);
    header += k;
  }
  return der.substr(pos, header + len);
}

// The TBSCertificate and signature AlgorithmIdentifier of a certificate.
inline std::pair<std::string, std::string> tbsAndAlg(const std::string& cert) {
  const std::string outer = elementAt(cert, 0);
  std::size_t pos = (static_cast<unsigned char>(outer[1]) & 0x80) ? 2 + (outer[1] & 0x7F) : 2;
  const std::string tbs = elementAt(cert, pos);
  const std::string alg = elementAt(cert, pos + tbs.size());
  return {tbs, alg};
}

}  // namespace x509test
