// Encrypted archives against the peers: ours read by 7-Zip, Info-ZIP unzip
// and Python's zipfile, theirs (zip -P, 7zz with AES-256) read by us, and
// the WinZip AES layout checked from first principles in Python.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/run_program.h"
#include "tests/support/test_root.h"
#include "tests/toolkit/io/io_test_helpers.h"
#include "tests/toolkit/zip/zip_test_helpers.h"
#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/crypto/sha2.h"
#include "toolkit/io/data_source.h"
#include "toolkit/io/output_buffer.h"
#include "toolkit/zip/zip_cipher.h"
#include "toolkit/zip/zip_entry.h"
#include "toolkit/zip/zip_impl.h"
#include "toolkit/zip/zip_system.h"

namespace {

namespace fs = std::filesystem;
using io_test::RecordingLog;
using zip_test::nameOf;
using zip_test::ZipFolder;
using zip_test::ZipHolder;

std::string textOf(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  static const char* words[] = {"alpha ", "beta ", "gamma ", "delta\n", "epsilon ", "zeta ", "eta, ", "theta. "};
  std::string s;
  while (s.size() < n) s += words[rng() % 8];
  s.resize(n);
  return s;
}

std::string randomOf(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(rng());
  return s;
}

// The entries every encrypted archive of ours holds: small and staged,
// larger than the staging limit, incompressible, empty.
std::vector<std::pair<std::string, std::string>> sampleEntries() {
  return {{"small.txt", textOf(1000, 1)},
          {"large.txt", textOf(300 * 1024, 2)},
          {"noise.bin", randomOf(20000, 3)},
          {"empty.txt", ""}};
}

int runQuiet(const std::vector<std::string>& argv, std::string* output = nullptr) {
  const fs::path out = ks::test::TestRoot() / "peer-output.txt";
  const int status = ks::test::runProgram(argv, out);
  if (output) *output = zip_test::readHostFile(out);
  return status;
}

bool havePeers() {
  return ks::test::haveProgram("7zz") && ks::test::haveProgram("unzip") && ks::test::haveProgram("zip") &&
         ks::test::haveProgram("python3");
}

fs::path writeOurs(ZipFolder& dir, const std::string& name, int encryption, int keyLength, int method) {
  ZipHolder zip;
  for (const auto& [n, data] : sampleEntries()) EXPECT_TRUE(zip.addData(n, data, method)) << n;
  zip.system().encryption = encryption;
  zip.system().cipherKeyLength = keyLength;
  zip.system().encryptPassword.setUtf8("secret");
  ByteBuffer out;
  RecordingLog log;
  EXPECT_TRUE(zip.impl().writeZipToSink(out, nullptr, log)) << name << log.joined().substr(0, 3000);
  const fs::path host = dir.hostOf(name);
  ks::test::WriteFile(host, std::string(reinterpret_cast<const char*>(out.getData()), out.getSize()));
  return host;
}

// Every entry of the archive at the Windows path, extracted by us with the
// password: name to data; a failed entry is recorded as "(failed)".
std::map<std::string, std::string> readWithUs(const std::string& windowsPath, const char* password,
                                              std::string* logText = nullptr) {
  ZipHolder zip;
  RecordingLog log;
  MultiString path(windowsPath.c_str());
  std::map<std::string, std::string> out;
  if (!zip.impl().openZip(path, false, nullptr, log)) return out;
  zip.system().decryptPassword.setUtf8(password);
  for (int i = 0; i < zip.impl().getNumEntries(); ++i) {
    ZipEntry* e = zip.system().getEntryAt(i);
    if (!e || e->isDirectory()) continue;
    ByteBuffer bytes;
    OutputBuffer sink(&bytes);
    const bool ok = e->inflateToOutput2(sink, nullptr, log, false);
    out[nameOf(*e)] = ok ? std::string(reinterpret_cast<const char*>(bytes.getData()), bytes.getSize()) : "(failed)";
  }
  if (logText) *logText = log.joined();
  return out;
}

bool verifyWithUs(const std::string& windowsPath, const char* password) {
  ZipHolder zip;
  NullLog log;
  MultiString path(windowsPath.c_str());
  EXPECT_TRUE(zip.impl().openZip(path, false, nullptr, log));
  MultiString p(password);
  zip.impl().setDecryptPassword(p);
  return zip.impl().VerifyPassword();
}

TEST(ZipEncryptionPeers, OurAesEntriesPassSevenZip) {
  if (!havePeers()) GTEST_SKIP() << "the peer archivers are not installed";
  ZipFolder dir("aes_ours");
  for (int bits : {128, 192, 256}) {
    for (int method : {0, 8, 12, 14, 98}) {
      const std::string name = "aes" + std::to_string(bits) + "-" + std::to_string(method) + ".zip";
      SCOPED_TRACE(name);
      const fs::path archive = writeOurs(dir, name, 4, bits, method);
      std::string said;
      EXPECT_EQ(runQuiet({"7zz", "t", "-psecret", archive.string()}, &said), 0) << said;
      EXPECT_NE(runQuiet({"7zz", "t", "-pwrong", archive.string()}, &said), 0) << said;
      const auto back = readWithUs(dir.win(name), "secret");
      for (const auto& [n, data] : sampleEntries()) EXPECT_TRUE(back.count(n) && back.at(n) == data) << n;
      EXPECT_TRUE(verifyWithUs(dir.win(name), "secret"));
      EXPECT_FALSE(verifyWithUs(dir.win(name), "wrong"));
      const auto wrong = readWithUs(dir.win(name), "wrong");
      for (const auto& [n, data] : wrong) {
        if (!data.empty()) {
          EXPECT_EQ(data, "(failed)") << n;
        }
      }
    }
  }
}

// Salt, verifier, ciphertext and code recomputed with hashlib, hmac and
// cryptography's AES.
TEST(ZipEncryptionPeers, OurAesLayoutFromFirstPrinciples) {
  if (!havePeers()) GTEST_SKIP() << "the peer archivers are not installed";
  ZipFolder dir("aes_layout");
  const fs::path script = ks::test::SourceDir() / "tests/toolkit/zip/zip_aes_check.py";
  for (int bits : {128, 192, 256}) {
    for (int method : {0, 8}) {
      const std::string name = "layout" + std::to_string(bits) + "-" + std::to_string(method) + ".zip";
      const fs::path archive = writeOurs(dir, name, 4, bits, method);
      std::string said;
      ASSERT_EQ(runQuiet({"python3", script.string(), archive.string(), "secret"}, &said), 0) << said;
      std::istringstream lines(said);
      std::map<std::string, std::string> seen;
      for (std::string line; std::getline(lines, line);) seen[line.substr(0, line.find(' '))] = line;
      for (const auto& [n, data] : sampleEntries()) {
        std::uint8_t digest[32];
        Sha2::sha256Data(data.data(), data.size(), digest);
        std::string hex;
        for (std::uint8_t b : digest) {
          static const char* d = "0123456789abcdef";
          hex += d[b >> 4];
          hex += d[b & 15];
        }
        EXPECT_EQ(seen[n], n + " verifier=ok mac=ok sha256=" + hex) << name;
      }
    }
  }
}

TEST(ZipEncryptionPeers, OurPkwareEntriesPassThePeers) {
  if (!havePeers()) GTEST_SKIP() << "the peer archivers are not installed";
  ZipFolder dir("pkware_ours");
  ks::test::WriteFile(dir.hostOf("file.txt"), textOf(400 * 1024, 9));
  for (int method : {0, 8, 12}) {
    const std::string name = "pk-" + std::to_string(method) + ".zip";
    SCOPED_TRACE(name);
    ZipHolder zip;
    for (const auto& [n, data] : sampleEntries()) ASSERT_TRUE(zip.addData(n, data, method));
    // A file is read twice, for its CRC and then for its data.
    ASSERT_TRUE(zip.addFile("file.txt", dir.win("file.txt")));
    zip.system().encryption = 5;
    zip.system().encryptPassword.setUtf8("secret");
    ByteBuffer out;
    RecordingLog log;
    ASSERT_TRUE(zip.impl().writeZipToSink(out, nullptr, log)) << log.joined().substr(0, 3000);
    const fs::path archive = dir.hostOf(name);
    ks::test::WriteFile(archive, std::string(reinterpret_cast<const char*>(out.getData()), out.getSize()));
    std::string said;
    EXPECT_EQ(runQuiet({"unzip", "-P", "secret", "-t", archive.string()}, &said), 0) << said;
    EXPECT_NE(runQuiet({"unzip", "-P", "wrong", "-t", archive.string()}, &said), 0) << said;
    EXPECT_EQ(runQuiet({"7zz", "t", "-psecret", archive.string()}, &said), 0) << said;
    {
      EXPECT_EQ(runQuiet({"python3", "-c",
                          "import sys, zipfile\n"
                          "z = zipfile.ZipFile(sys.argv[1])\n"
                          "z.setpassword(b'secret')\n"
                          "sys.exit(0 if z.testzip() is None else 1)\n",
                          archive.string()},
                         &said),
                0)
          << said;
    }
    const auto back = readWithUs(dir.win(name), "secret");
    for (const auto& [n, data] : sampleEntries()) EXPECT_TRUE(back.count(n) && back.at(n) == data) << n;
    EXPECT_EQ(back.at("file.txt"), zip_test::readHostFile(dir.hostOf("file.txt")));
  }
}

// A wrong password for the first file entry of an archive that Python's
// zipfile rejects at the check byte (a wrong one that passes it by chance
// would only fail at the CRC).
std::string wrongPasswordFor(const fs::path& archive) {
  std::string said;
  runQuiet({"python3", "-c",
            "import sys, zipfile\n"
            "z = zipfile.ZipFile(sys.argv[1])\n"
            "first = [i for i in z.infolist() if not i.is_dir()][0]\n"
            "for n in range(100):\n"
            "    pw = ('wrong%d' % n).encode()\n"
            "    try:\n"
            "        z.open(first, pwd=pw).close()\n"
            "    except RuntimeError:\n"
            "        print(pw.decode()); break\n"
            "    except Exception:\n"
            "        continue\n",
            archive.string()},
           &said);
  while (!said.empty() && (said.back() == '\n' || said.back() == '\r')) said.pop_back();
  return said;
}

TEST(ZipEncryptionPeers, TheirEncryptedArchivesReadByUs) {
  if (!havePeers()) GTEST_SKIP() << "the peer archivers are not installed";
  ZipFolder dir("theirs");
  const fs::path tree = dir.hostOf("tree");
  fs::create_directories(tree / "sub");
  const std::map<std::string, std::string> files = {{"a.txt", textOf(70000, 4)},
                                                    {"sub/b.bin", randomOf(9000, 5)},
                                                    {"sub/c.txt", textOf(100, 6)},
                                                    {"empty.txt", ""}};
  for (const auto& [n, data] : files) ks::test::WriteFile(tree / n, data);
  struct Maker {
    std::string label;
    std::string command;
    bool pkware;
  };
  const std::string t = tree.string();
  const std::vector<Maker> makers = {
      {"zip-p", "cd '" + t + "' && zip -q -r -P secret '%s' .", true},
      // Written to a pipe, zip uses data descriptors and the time check byte.
      {"zip-p-stream", "cd '" + t + "' && zip -q -r -P secret - . > '%s'", true},
      {"7z-deflate", "cd '" + t + "' && 7zz a -bd -tzip -mem=AES256 -mm=Deflate -psecret '%s' . >/dev/null", false},
      {"7z-bzip2", "cd '" + t + "' && 7zz a -bd -tzip -mem=AES256 -mm=BZip2 -psecret '%s' . >/dev/null", false},
      {"7z-lzma", "cd '" + t + "' && 7zz a -bd -tzip -mem=AES256 -mm=LZMA:eos -psecret '%s' . >/dev/null", false},
      {"7z-ppmd", "cd '" + t + "' && 7zz a -bd -tzip -mem=AES256 -mm=PPMd -psecret '%s' . >/dev/null", false},
      {"7z-pkware", "cd '" + t + "' && 7zz a -bd -tzip -mem=ZipCrypto -psecret '%s' . >/dev/null", true},
  };
  for (const auto& m : makers) {
    SCOPED_TRACE(m.label);
    const std::string name = m.label + ".zip";
    const fs::path archive = dir.hostOf(name);
    std::string command = m.command;
    command.replace(command.find("%s"), 2, archive.string());
    ASSERT_EQ(runQuiet({"sh", "-c", command}), 0) << command;
    const auto back = readWithUs(dir.win(name), "secret");
    for (const auto& [n, data] : files) EXPECT_TRUE(back.count(n) && back.at(n) == data) << n;
    EXPECT_TRUE(verifyWithUs(dir.win(name), "secret"));
    const std::string wrong = m.pkware ? wrongPasswordFor(archive) : "wrong";
    ASSERT_FALSE(wrong.empty());
    EXPECT_FALSE(verifyWithUs(dir.win(name), wrong.c_str())) << wrong;
    std::string logText;
    for (const auto& [n, data] : readWithUs(dir.win(name), wrong.c_str(), &logText)) {
      if (!data.empty()) {
        EXPECT_EQ(data, "(failed)") << n;
      }
    }
  }
}

// Spoiled ciphertext: the decompressor or the code check fails the entry,
// whichever comes first, and the cipher stage is released once.
TEST(ZipEncryption, SpoiledCiphertextFailsTheEntry) {
  for (int encryption : {4, 5}) {
    for (std::size_t spoil : {std::size_t{20}, std::size_t{100}, std::size_t{300}}) {
      ZipHolder zip;
      ASSERT_TRUE(zip.addData("a.txt", textOf(5000, 7), 8));
      zip.system().encryption = encryption;
      zip.system().encryptPassword.setUtf8("secret");
      ByteBuffer out;
      NullLog quiet;
      ASSERT_TRUE(zip.impl().writeZipToSink(out, nullptr, quiet));
      std::string bytes(reinterpret_cast<const char*>(out.getData()), out.getSize());
      const std::size_t spoilAt = 30 + zip_test::le16(bytes, 26) + zip_test::le16(bytes, 28) + spoil;
      ASSERT_LT(spoilAt, 30 + zip_test::le16(bytes, 26) + zip_test::le16(bytes, 28) + zip_test::le32(bytes, 18));
      bytes[spoilAt] = static_cast<char>(bytes[spoilAt] ^ 0x20);
      ZipHolder reader;
      RecordingLog log;
      ASSERT_TRUE(reader.impl().openZipImage(bytes.data(), static_cast<std::uint32_t>(bytes.size()), nullptr, log));
      reader.system().decryptPassword.setUtf8("secret");
      ByteBuffer data;
      OutputBuffer sink(&data);
      EXPECT_FALSE(reader.system().getEntryAt(0)->inflateToOutput2(sink, nullptr, log, false))
          << encryption << " " << spoil;
    }
  }
}

// A wrong PKWARE password whose header check byte matches by chance is
// let through the check, and the CRC-32 of what it decrypts fails the
// entry.
TEST(ZipEncryption, WrongPkwarePasswordPassingTheCheckByteFailsAtTheCrc) {
  ZipHolder zip;
  ASSERT_TRUE(zip.addData("a.txt", textOf(3000, 8), 0));
  zip.system().encryption = 5;
  zip.system().encryptPassword.setUtf8("secret");
  ByteBuffer out;
  NullLog quiet;
  ASSERT_TRUE(zip.impl().writeZipToSink(out, nullptr, quiet));
  const std::string bytes(reinterpret_cast<const char*>(out.getData()), out.getSize());
  const std::size_t header = 30 + zip_test::le16(bytes, 26) + zip_test::le16(bytes, 28);
  const std::uint32_t crc = zip_test::le32(bytes, 14);
  std::string lucky;
  for (int n = 0; n < 100000 && lucky.empty(); ++n) {
    const std::string candidate = "wrong" + std::to_string(n);
    MultiString p(candidate.c_str());
    ZipPkwareCrypt c;
    c.initKeys("ansi", p, quiet);
    if (c.checkHeader(reinterpret_cast<const std::uint8_t*>(bytes.data()) + header, 0, crc, false, quiet))
      lucky = candidate;
  }
  ASSERT_FALSE(lucky.empty());
  ZipHolder reader;
  RecordingLog log;
  ASSERT_TRUE(reader.impl().openZipImage(bytes.data(), static_cast<std::uint32_t>(bytes.size()), nullptr, log));
  reader.system().decryptPassword.setUtf8(lucky.c_str());
  ByteBuffer data;
  OutputBuffer sink(&data);
  EXPECT_FALSE(reader.system().getEntryAt(0)->inflateToOutput2(sink, nullptr, log, false));
  EXPECT_TRUE(log.has("error:CRC-32 mismatch.")) << lucky << " " << log.joined();
}

// A source whose bytes change once it is rewound, as a file written to
// between the CRC scan and the data read.
class ChangingSource : public MemDataSource {
 public:
  explicit ChangingSource(std::string bytes) : m_bytes(std::move(bytes)) { setData(m_bytes.data(), size()); }
  void rewind() override {
    m_bytes[0] = static_cast<char>(m_bytes[0] ^ 1);
    MemDataSource::rewind();
  }

 private:
  std::uint32_t size() const { return static_cast<std::uint32_t>(m_bytes.size()); }
  std::string m_bytes;
};

TEST(ZipEncryption, PkwareSourceChangingBetweenItsReadsFailsTheEntry) {
  ZipHolder zip;
  ASSERT_TRUE(zip.addData("a.txt", "placeholder", 8));
  zip.system().encryption = 5;
  zip.system().encryptPassword.setUtf8("secret");
  ChangingSource source(textOf(2000, 10));
  ByteBuffer bytes;
  OutputBuffer out(&bytes);
  RecordingLog log;
  EXPECT_FALSE(zip.system().getEntryAt(0)->writeEntryFromSource(source, 2000, out, nullptr, log));
  EXPECT_TRUE(log.has("error:The source changed while it was read.")) << log.joined();
}

}  // namespace
