#pragma once
// Certificates made for the run with the openssl command line: a root
// ("Channel Test Root") with RSA leaves under it (localhost with the names
// localhost and 127.0.0.1; cn_only, CN=localhost without subjectAltName;
// other, for other.test; client, for client authentication) and a stranger
// root with a leaf for localhost. Made once per process, in its test root.
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/run_program.h"
#include "tests/support/test_root.h"
#include "toolkit/certstore/sys_certs.h"
#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/net/socket_settings.h"

namespace tls_test {

// The run's certificates: a root with leaves under it, and a stranger root
// with a leaf for the same name.
struct Pki {
  std::filesystem::path dir;
  bool ok = false;
  std::string pem(const std::string& name) const { return (dir / (name + ".pem")).string(); }
  std::string key(const std::string& name) const { return (dir / (name + ".key")).string(); }
  std::string der(const std::string& name) const { return ks::test::ReadFile(dir / (name + ".der")); }
};

// The command's standard error (openssl's key-generation dots) goes to the
// file beside its output (openssl.err), not to the test's console.
inline bool runOpenssl(const std::vector<std::string>& argv, const std::filesystem::path& dir) {
  std::vector<std::string> shell = {"sh", "-c", "exec \"$@\" 2>>\"$0\"", (dir / "openssl.err").string()};
  shell.insert(shell.end(), argv.begin(), argv.end());
  return ks::test::runProgram(shell, dir / "openssl.txt") == 0;
}

inline bool makeRoot(const std::filesystem::path& dir, const std::string& name, const std::string& cn) {
  return runOpenssl({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout",
              (dir / (name + ".key")).string(), "-out", (dir / (name + ".pem")).string(), "-subj", "/CN=" + cn,
              "-days", "3650", "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
              "keyUsage=critical,keyCertSign,cRLSign"},
             dir);
}

inline bool makeLeaf(const std::filesystem::path& dir, const std::string& name, const std::string& cn, const std::string& extensions,
              const std::string& issuer) {
  const std::string ext = (dir / (name + ".ext")).string();
  ks::test::WriteFile(ext, "basicConstraints=CA:FALSE\n" + extensions);
  const std::string csr = (dir / (name + ".csr")).string();
  // RSA: the server side of the engine signs with RSA keys only.
  return runOpenssl({"openssl", "req", "-new", "-newkey", "rsa:2048", "-nodes", "-keyout", (dir / (name + ".key")).string(),
              "-out", csr, "-subj", "/CN=" + cn},
             dir) &&
         runOpenssl({"openssl", "x509", "-req", "-in", csr, "-CA", (dir / (issuer + ".pem")).string(), "-CAkey",
              (dir / (issuer + ".key")).string(), "-set_serial", std::to_string(1000 + name.size()), "-days", "3650",
              "-sha256", "-extfile", ext, "-out", (dir / (name + ".pem")).string()},
             dir);
}

inline Pki makePki() {
  Pki p;
  p.dir = ks::test::MakeTempDir("tls_channel_pki");
  const std::string server = "keyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth\n";
  p.ok = makeRoot(p.dir, "root", "Channel Test Root") && makeRoot(p.dir, "stranger_root", "Channel Stranger Root") &&
         makeLeaf(p.dir, "localhost", "localhost", server + "subjectAltName=DNS:localhost,IP:127.0.0.1\n", "root") &&
         makeLeaf(p.dir, "cn_only", "localhost", server, "root") &&
         makeLeaf(p.dir, "other", "other.test", server + "subjectAltName=DNS:other.test\n", "root") &&
         makeLeaf(p.dir, "client", "Channel Client",
                  "keyUsage=critical,digitalSignature\nextendedKeyUsage=clientAuth\n", "root") &&
         makeLeaf(p.dir, "stranger", "localhost", server + "subjectAltName=DNS:localhost,IP:127.0.0.1\n",
                  "stranger_root");
  for (const char* n : {"root", "localhost", "client"})
    p.ok = p.ok && runOpenssl({"openssl", "x509", "-in", p.pem(n), "-outform", "DER", "-out",
                        (p.dir / (std::string(n) + ".der")).string()},
                       p.dir);
  return p;
}

inline const Pki& pki() {
  static const Pki p = makePki();
  return p;
}

inline ByteBuffer pkiBufferOf(const std::string& s) {
  ByteBuffer b;
  b.append(s.data(), static_cast<std::uint32_t>(s.size()));
  return b;
}

inline void trustRoot(TlsSettings& settings) {
  NullLog quiet;
  settings.getSysCerts()->addCertDer(pkiBufferOf(pki().der("root")), quiet);
}

}  // namespace tls_test
