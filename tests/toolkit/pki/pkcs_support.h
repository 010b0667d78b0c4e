#pragma once
// Shared by the PKCS container and PEM/PFX object tests: peer runs into a
// temporary folder, DER walking independent of our decoder, and
// conversions between test strings and buffers.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

#include "tests/support/run_program.h"
#include "tests/support/test_root.h"
#include "tests/toolkit/pki/x509_support.h"
#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/char_builder.h"

namespace pkcstest {

namespace fs = std::filesystem;
using x509test::bufferOf;
using x509test::derElement;
using x509test::elementAt;
using x509test::logText;
using x509test::stringOf;

// Runs openssl with the arguments; its standard output goes to the file.
inline bool openssl(const std::vector<std::string>& args, const fs::path& stdoutFile) {
  return x509test::openssl(args, stdoutFile);
}

inline bool haveOpenssl() { return ks::test::haveProgram("openssl"); }

// A new folder of the given name holding what pem_peer_fixtures.sh makes
// (owned by the caller), or null when openssl or ssh-keygen is missing or
// the script fails.
inline fs::path* makePemPeerFixtures(const char* folder) {
  if (!haveOpenssl() || !ks::test::haveProgram("ssh-keygen")) return nullptr;
  auto* dir = new fs::path(ks::test::MakeTempDir(folder));
  const fs::path script = ks::test::SourceDir() / "tests/toolkit/pki/pem_peer_fixtures.sh";
  if (ks::test::runProgram({"sh", script.string(), dir->string()}, *dir / "fixtures.log") != 0) {
    delete dir;
    return nullptr;
  }
  return dir;
}

// The openssl key of each `genpkey` option list as "key<i>.pem" in dir and
// its unencrypted PKCS#8 DER as "key<i>.der".
inline std::string peerKeyFile(const fs::path& dir, std::size_t i, const char* ext) {
  return (dir / ("key" + std::to_string(i) + ext)).string();
}
inline bool makePeerKeys(const fs::path& dir, const std::vector<std::vector<std::string>>& keys) {
  for (std::size_t i = 0; i < keys.size(); ++i) {
    std::vector<std::string> args = {"genpkey"};
    args.insert(args.end(), keys[i].begin(), keys[i].end());
    args.insert(args.end(), {"-out", peerKeyFile(dir, i, ".pem")});
    if (!openssl(args, dir / "stdout") ||
        !openssl({"pkcs8", "-topk8", "-nocrypt", "-in", peerKeyFile(dir, i, ".pem"), "-outform", "DER", "-out",
                  peerKeyFile(dir, i, ".der")},
                 dir / "stdout"))
      return false;
  }
  return true;
}

inline std::string hexOf(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

inline std::string hexOf(const ByteBuffer& b) { return hexOf(stringOf(b)); }

inline std::string fromHex(const std::string& hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

// The header length of the element at pos.
inline std::size_t headerLength(const std::string& der, std::size_t pos) {
  const unsigned char len = static_cast<unsigned char>(der[pos + 1]);
  return 2 + ((len & 0x80) ? (len & 0x7F) : 0);
}

// The element reached from the outermost one by child indexes, each step
// into the contents of a constructed element; empty when a step fails.
inline std::string derAt(const std::string& der, std::initializer_list<int> path) {
  if (der.size() < 2) return {};
  std::string current = elementAt(der, 0);
  for (int index : path) {
    std::size_t pos = headerLength(current, 0);
    for (int i = 0; i < index && pos < current.size(); ++i) pos += elementAt(current, pos).size();
    if (pos + 2 > current.size()) return {};
    current = elementAt(current, pos);
  }
  return current;
}

// The protected key (an EncryptedPrivateKeyInfo under the JKS protector)
// of the one private-key entry of a JKS store that keytool makes in dir
// with the key options given; empty when keytool fails.
inline std::string keytoolKeyEntry(const fs::path& dir, const std::vector<std::string>& keyOptions,
                                   const std::string& keyPassword) {
  const std::string store = (dir / "keytool.jks").string();
  fs::remove(store);
  std::vector<std::string> args = {"keytool", "-genkeypair", "-storetype", "JKS",         "-keystore", store,
                                   "-storepass", "storepass", "-keypass", keyPassword, "-alias",    "k",
                                   "-dname",  "CN=t"};
  args.insert(args.end(), keyOptions.begin(), keyOptions.end());
  if (ks::test::runProgram(args, dir / "stdout") != 0) return {};
  // FEEDFEED, version, count 1, then tag 1, alias, date, protected key.
  const std::string jks = ks::test::ReadFile(store);
  auto u16 = [&](std::size_t at) -> std::size_t {
    return at + 2 <= jks.size() ? (static_cast<unsigned char>(jks[at]) << 8) | static_cast<unsigned char>(jks[at + 1])
                                : 0;
  };
  auto u32 = [&](std::size_t at) { return (u16(at) << 16) | u16(at + 2); };
  if (jks.size() < 20 || hexOf(jks.substr(0, 4)) != "feedfeed" || u32(8) != 1 || u32(12) != 1) return {};
  const std::size_t pos = 16 + 2 + u16(16) + 8;
  const std::size_t length = u32(pos);
  return pos + 4 + length <= jks.size() ? jks.substr(pos + 4, length) : std::string();
}

}  // namespace pkcstest
