// The self-extractor's appended archive: its bytes, what an independent
// Python reader (zlib, cryptography's AES, hashlib's MD5) makes of ours,
// and extraction of hostile and edge-case archives.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <ctime>
#include <optional>

#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/run_program.h"
#include "tests/support/test_root.h"
#include "tests/toolkit/io/io_test_helpers.h"
#include "tests/toolkit/zip/zip_test_helpers.h"
#include "toolkit/compress/deflate.h"
#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/crypto/sha2.h"
#include "toolkit/io/data_source.h"
#include "toolkit/io/file_sys.h"
#include "toolkit/io/file_time.h"
#include "toolkit/io/output_buffer.h"
#include "toolkit/zip/simple_archive.h"

namespace fs = std::filesystem;
using io_test::RecordingLog;
using zip_test::le16;
using zip_test::le32;
using zip_test::ZipFolder;

namespace {

using Entries = std::function<bool(SimpleArchive&, LogSink&)>;

struct Archive {
  std::string bytes;
  std::string log;
};

// Marker, header, one "xmlConfig" argument, the check block, the entries
// and the end record, as the executable writer orders them.
Archive writeArchive(const Entries& entries, bool encrypted = false, int keyLength = 128,
                     const char* password = "secret") {
  ByteBuffer out;
  OutputBuffer sink(&out);
  SimpleArchive archive;
  archive.setOutput(&sink);
  if (encrypted) archive.setEncryption(true, keyLength, password);
  RecordingLog log;
  bool ok = archive.writeMarker(log) && archive.writeHeader(log) &&
            archive.writeArg("xmlConfig", "<SfxConfig/>", log) && archive.writeArgsEnd(log) &&
            archive.writePasswordCheck(log);
  ok = ok && entries(archive, log);
  ok = archive.writeEnd(log) && ok;
  EXPECT_TRUE(ok) << log.joined();
  return {std::string(reinterpret_cast<const char*>(out.getData()), out.getSize()), log.joined()};
}

std::string sha256Hex(const std::string& data) {
  std::uint8_t digest[32];
  Sha2::sha256Data(data.data(), data.size(), digest);
  static const char* hex = "0123456789abcdef";
  std::string s;
  for (std::uint8_t b : digest) {
    s += hex[b >> 4];
    s += hex[b & 15];
  }
  return s;
}

// One line of the Python reader: its kind and fields ("name" is last and
// may hold blanks).
struct PeerLine {
  std::string kind;
  std::map<std::string, std::string> fields;
};

std::vector<PeerLine> pythonRead(const std::string& bytes, const char* password = nullptr) {
  static int serial = 0;
  const fs::path file = ks::test::TestRoot() / ("sa-" + std::to_string(++serial) + ".bin");
  ks::test::WriteFile(file, bytes);
  const fs::path script = ks::test::SourceDir() / "tests/toolkit/zip/simple_archive_read.py";
  const fs::path said = ks::test::TestRoot() / "sa-said.txt";
  std::vector<std::string> argv = {"python3", script.string(), file.string()};
  if (password) argv.push_back(password);
  EXPECT_EQ(ks::test::runProgram(argv, said), 0) << ks::test::ReadFile(said);
  std::vector<PeerLine> lines;
  std::istringstream in(ks::test::ReadFile(said));
  for (std::string line; std::getline(in, line);) {
    PeerLine p;
    std::size_t at = line.find(' ');
    p.kind = line.substr(0, at);
    while (at != std::string::npos) {
      const std::size_t eq = line.find('=', at + 1);
      const std::string key = line.substr(at + 1, eq - at - 1);
      if (key == "name") {
        p.fields[key] = line.substr(eq + 1);
        break;
      }
      const std::size_t next = line.find(' ', eq);
      p.fields[key] = line.substr(eq + 1, next == std::string::npos ? std::string::npos : next - eq - 1);
      at = next;
    }
    lines.push_back(std::move(p));
  }
  return lines;
}

bool havePython() { return ks::test::haveProgram("python3"); }

std::string randomBytes(std::size_t n, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(rng());
  return s;
}

std::string text(std::size_t n) {
  std::string s;
  for (std::size_t i = 0; s.size() < n; ++i) s += "line " + std::to_string(i % 977) + " of a compressible file\n";
  s.resize(n);
  return s;
}

struct Extracted {
  bool ok = true;
  std::vector<std::string> paths;
  std::vector<bool> skipped;
  std::string log;
};

// The reader over bytes, past its marker, header and arguments.
bool openReader(MemDataSource& source, SimpleArchive& archive, const std::string& bytes, LogSink& log) {
  source.setData(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
  archive.setSource(&source);
  CharBuilder error;
  return archive.findMarker(log, nullptr) && archive.readHeader(error, log, nullptr) && archive.readArgs(log, nullptr);
}

// Reads the archive from its start and extracts every entry below dest.
Extracted extractAll(const std::string& bytes, const std::string& windowsDest, const char* password = nullptr) {
  Extracted r;
  MemDataSource source;
  SimpleArchive archive;
  RecordingLog log;
  r.ok = openReader(source, archive, bytes, log);
  if (r.ok && archive.isEncrypted()) {
    MultiString pw;
    pw.setUtf8(password ? password : "");
    archive.setPassword(pw);
    ByteBuffer block;
    r.ok = archive.checkPassword(log, block);
    if (!r.ok) log.logError("wrong password");
  }
  MultiString dest;
  dest.setUtf8(windowsDest.c_str());
  for (bool atEnd = false; r.ok && !atEnd;) {
    CharBuilder path;
    bool isDir = false, skipped = false;
    r.ok = archive.extractSaToFile(&dest, path, isDir, skipped, atEnd, nullptr, log);
    if (r.ok && !atEnd) {
      r.paths.push_back(path.getString());
      r.skipped.push_back(skipped);
    }
  }
  archive.applyDirTimes(log);
  r.log = log.joined();
  return r;
}

bool has(const std::string& haystack, const std::string& needle) { return haystack.find(needle) != std::string::npos; }

TEST(SimpleArchive, EmptyArchiveIsMarkerHeaderArgumentAndEnd) {
  const Archive a = writeArchive([](SimpleArchive&, LogSink&) { return true; });
  std::string expected;
  auto u32 = [&](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) expected += static_cast<char>(v >> (8 * i));
  };
  auto u16 = [&](std::uint16_t v) {
    expected += static_cast<char>(v);
    expected += static_cast<char>(v >> 8);
  };
  u32(SimpleArchive::markerFirst());
  u32(SimpleArchive::markerSecond());
  u32(1);
  expected += '\0';
  expected += '\0';
  u16(9);
  expected += "xmlConfig";
  u16(12);
  expected += "<SfxConfig/>";
  u16(0);
  u32(SimpleArchive::kEntryMarker);
  expected += '\0';
  EXPECT_EQ(a.bytes, expected);
}

// Names, data and how each chunk went out, as the Python reader sees them.
TEST(SimpleArchive, PythonReadsEntriesAndChunkChoices) {
  if (!havePython()) GTEST_SKIP() << "python3 is not installed";
  const std::string big = text(1500000);
  const std::string noise = randomBytes(3000000, 7);
  const std::string compressible = text(200);
  FileTime64 t;
  t.seconds = 1700000000;
  const Archive a = writeArchive([&](SimpleArchive& sa, LogSink& log) {
    return sa.addDirectoryEntry("dir", t, 0x10, log) && sa.addData("dir/empty.txt", nullptr, 0, t, 0x20, nullptr, log) &&
           sa.addData("dir/PIC.GIF", compressible.data(), 200, t, 0x20, nullptr, log) &&
           sa.addData("a.zipx", compressible.data(), 200, t, 0x21, nullptr, log) &&
           sa.addData("big.txt", big.data(), static_cast<std::uint32_t>(big.size()), t, 0x20, nullptr, log) &&
           sa.addData("noise.bin", noise.data(), static_cast<std::uint32_t>(noise.size()), t, 0x20, nullptr, log);
  });
  const auto lines = pythonRead(a.bytes);
  ASSERT_EQ(lines.size(), 9u);
  EXPECT_EQ(lines[0].fields.at("encrypted"), "0");
  EXPECT_EQ(lines[1].fields.at("name"), "xmlConfig");
  struct Want {
    const char* name;
    const char* type;
    const std::string* data;
    // "s" stored, "d" deflated, per chunk, with the plain size when stored.
    std::vector<std::string> chunks;
  };
  const std::string none;
  const std::vector<Want> wants = {
      {"dir", "1", nullptr, {}},
      {"dir/empty.txt", "2", &none, {}},
      {"dir/PIC.GIF", "2", &compressible, {"s200"}},
      {"a.zipx", "2", &compressible, {"d"}},
      {"big.txt", "2", &big, {"d", "d", "d", "d", "d", "d"}},
      // The first 90,000-byte chunk fails the 0.9 test; the rest is stored
      // in chunks of 1,048,576 bytes.
      {"noise.bin", "2", &noise, {"s90000", "s1048576", "s1048576", "s812848"}},
  };
  for (std::size_t i = 0; i < wants.size(); ++i) {
    const PeerLine& e = lines[2 + i];
    SCOPED_TRACE(wants[i].name);
    ASSERT_EQ(e.kind, "entry");
    EXPECT_EQ(e.fields.at("name"), wants[i].name);
    EXPECT_EQ(e.fields.at("type"), wants[i].type);
    if (!wants[i].data) continue;
    EXPECT_EQ(e.fields.at("sha256"), sha256Hex(*wants[i].data));
    std::vector<std::string> got;
    std::istringstream words(e.fields.at("words"));
    for (std::string w; std::getline(words, w, ',');) {
      const std::uint32_t v = static_cast<std::uint32_t>(std::stoul(w));
      if (v == 0) break;
      got.push_back((v & 0x80000000u) ? "s" + std::to_string(v & 0x7FFFFFFFu) : "d");
    }
    EXPECT_EQ(got, wants[i].chunks);
  }
  EXPECT_EQ(lines[2 + 3].fields.at("attributes"), "33");
  EXPECT_EQ(lines[8].kind, "end");
  EXPECT_EQ(lines[8].fields.at("at"), std::to_string(a.bytes.size()));
}

// Key-length codes and every encrypted item, decrypted by the peer.
TEST(SimpleArchive, PythonDecryptsEveryKeyLength) {
  if (!havePython()) GTEST_SKIP() << "python3 is not installed";
  const std::string data = text(300000);
  struct Case {
    int keyLength;
    int code;
  } cases[] = {{0, 0}, {64, 0}, {128, 0}, {129, 1}, {160, 1}, {255, 1}, {256, 2}, {300, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keyLength);
    const Archive a = writeArchive(
        [&](SimpleArchive& sa, LogSink& log) {
          return sa.addDataNow("n.txt", data.data(), static_cast<std::uint32_t>(data.size()), log) &&
                 sa.addDataNow("a/sixteen-bytes!", "x", 1, log) && sa.addDirectory("folder/with a longer name", log);
        },
        true, c.keyLength, "  pass word\t\r\n");
    EXPECT_EQ(static_cast<int>(static_cast<std::uint8_t>(a.bytes[13])), c.code);
    EXPECT_EQ(a.bytes[12], 1);
    // The check block follows the arguments: byte 16, then 16 bytes.
    const std::size_t check = 14 + 2 + 9 + 2 + 12 + 2;
    EXPECT_EQ(static_cast<std::uint8_t>(a.bytes[check]), 16);
    const auto lines = pythonRead(a.bytes, "pass word");
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[0].fields.at("passwordOk"), "1");
    EXPECT_EQ(lines[2].fields.at("name"), "n.txt");
    EXPECT_EQ(lines[2].fields.at("nameLength"), "16");
    EXPECT_EQ(lines[2].fields.at("sha256"), sha256Hex(data));
    EXPECT_EQ(lines[3].fields.at("nameLength"), "32");
    EXPECT_EQ(lines[4].fields.at("name"), "folder/with a longer name");
    EXPECT_EQ(lines[4].fields.at("nameLength"), "32");
    // The untrimmed password is another key.
    EXPECT_EQ(pythonRead(a.bytes, "  pass word")[0].fields.at("passwordOk"), "0");
  }
}

TEST(SimpleArchive, PasswordCheckAndTrimming) {
  const Archive a = writeArchive([](SimpleArchive& sa, LogSink& log) { return sa.addDataNow("f", "x", 1, log); },
                                 true, 256, " secret ");
  struct Case {
    const char* password;
    bool right;
  } cases[] = {{"secret", true}, {"  secret\r\n", true}, {"Secret", false}, {"", false}, {"secret2", false}};
  for (const Case& c : cases) {
    MemDataSource source;
    SimpleArchive reader;
    RecordingLog log;
    ASSERT_TRUE(openReader(source, reader, a.bytes, log));
    EXPECT_TRUE(reader.isEncrypted());
    EXPECT_EQ(reader.getKeyLength(), 256);
    MultiString pw;
    pw.setUtf8(c.password);
    reader.setPassword(pw);
    ByteBuffer block;
    EXPECT_EQ(reader.checkPassword(log, block), c.right) << c.password;
    // The block read is kept for another try.
    EXPECT_EQ(block.getSize(), 16u);
    pw.setUtf8("secret");
    reader.setPassword(pw);
    EXPECT_TRUE(reader.checkPassword(log, block));
  }
}

TEST(SimpleArchive, WriterRefusesWhatTheFormatCannotHold) {
  ByteBuffer out;
  OutputBuffer sink(&out);
  SimpleArchive sa;
  sa.setOutput(&sink);
  RecordingLog log;
  const std::string longName(65536, 'n');
  EXPECT_FALSE(sa.writeArg(longName.c_str(), "v", log));
  EXPECT_FALSE(sa.writeArg("n", longName.c_str(), log));
  EXPECT_TRUE(sa.writeArg("n", std::string(65535, 'v').c_str(), log));
  EXPECT_FALSE(sa.addDataNow(longName.c_str(), "x", 1, log));
  EXPECT_FALSE(sa.addDataNow("", "x", 1, log));
  // An encrypted name may not pass the limit once padded either.
  SimpleArchive enc;
  enc.setOutput(&sink);
  enc.setEncryption(true, 128, "pw");
  ASSERT_TRUE(enc.writeHeader(log) && enc.writePasswordCheck(log));
  EXPECT_FALSE(enc.addDataNow(std::string(65530, 'n').c_str(), "x", 1, log));
  EXPECT_TRUE(has(log.joined(), "error:Text too long for the archive.")) << log.joined();
  // Encrypted without a password writes no header.
  SimpleArchive nopw;
  nopw.setOutput(&sink);
  nopw.setEncryption(true, 128, " \t");
  EXPECT_FALSE(nopw.hasPasswordIfEncrypted());
  const std::uint32_t before = out.getSize();
  EXPECT_FALSE(nopw.writeHeader(log));
  EXPECT_EQ(out.getSize(), before);
}

TEST(SimpleArchive, ExtractsTreeWithTimesAndAttributes) {
  ZipFolder dir("sa_extract");
  FileTime64 dirTime, fileTime;
  dirTime.seconds = 1600000000;
  fileTime.seconds = 1650000000;
  const std::string data = text(250000);
  const Archive a = writeArchive([&](SimpleArchive& sa, LogSink& log) {
    return sa.addDirectoryEntry("top", dirTime, 0x10, log) && sa.addDirectoryEntry("top/sub", dirTime, 0x10, log) &&
           sa.addData("top/sub/plain.txt", data.data(), static_cast<std::uint32_t>(data.size()), fileTime, 0x20,
                      nullptr, log) &&
           sa.addData("top/readonly.txt", "ro", 2, fileTime, 0x21, nullptr, log) &&
           sa.addData("top/empty", nullptr, 0, fileTime, 0x20, nullptr, log);
  });
  const Extracted r = extractAll(a.bytes, dir.win("out"));
  ASSERT_TRUE(r.ok) << r.log;
  EXPECT_EQ(r.paths.size(), 5u);
  const fs::path out = dir.hostOf("out");
  EXPECT_EQ(ks::test::ReadFile(out / "top/sub/plain.txt"), data);
  EXPECT_EQ(ks::test::ReadFile(out / "top/readonly.txt"), "ro");
  EXPECT_TRUE(fs::exists(out / "top/empty"));
  EXPECT_EQ(fs::file_size(out / "top/empty"), 0u);
  struct stat st {};
  ASSERT_EQ(stat((out / "top/readonly.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0222, 0u);
  ASSERT_EQ(stat((out / "top/sub/plain.txt").c_str(), &st), 0);
  EXPECT_NE(st.st_mode & 0200, 0u);
  EXPECT_EQ(st.st_mtime, fileTime.seconds);
  // Directory times are set after the files inside them.
  for (const char* d : {"top", "top/sub"}) {
    ASSERT_EQ(stat((out / d).c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, dirTime.seconds) << d;
  }
  fs::permissions(out / "top/readonly.txt", fs::perms::owner_write, fs::perm_options::add);
}

TEST(SimpleArchive, EncryptedRoundTripAndWrongPasswordWritesNothing) {
  ZipFolder dir("sa_encrypted");
  const std::string data = randomBytes(100000, 3) + text(200000);
  for (int bits : {128, 192, 256}) {
    const Archive a = writeArchive(
        [&](SimpleArchive& sa, LogSink& log) {
          return sa.addDataNow("d/file.bin", data.data(), static_cast<std::uint32_t>(data.size()), log);
        },
        true, bits, "right");
    const std::string out = "out" + std::to_string(bits);
    Extracted wrong = extractAll(a.bytes, dir.win(out), "wrong");
    EXPECT_FALSE(wrong.ok);
    EXPECT_FALSE(fs::exists(dir.hostOf(out)));
    const Extracted right = extractAll(a.bytes, dir.win(out), "right");
    ASSERT_TRUE(right.ok) << right.log;
    EXPECT_EQ(right.paths.size(), 1u);
    EXPECT_EQ(ks::test::ReadFile(dir.hostOf(out) / "d/file.bin"), data);
  }
}

// Raw archives built byte by byte for what our writer never makes.
struct RawArchive {
  std::string bytes;
  RawArchive() {
    u32(SimpleArchive::markerFirst());
    u32(SimpleArchive::markerSecond());
    u32(1);
    bytes += std::string(2, '\0');
  }
  void u32(std::uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes += static_cast<char>(v >> (8 * i));
  }
  void u16(std::uint16_t v) {
    bytes += static_cast<char>(v);
    bytes += static_cast<char>(v >> 8);
  }
  void arg(const std::string& name, const std::string& value) {
    u16(static_cast<std::uint16_t>(name.size()));
    bytes += name;
    u16(static_cast<std::uint16_t>(value.size()));
    bytes += value;
  }
  void entry(std::uint8_t type, const std::string& name, std::uint32_t attributes = 0x20) {
    u32(SimpleArchive::kEntryMarker);
    bytes += static_cast<char>(type);
    u16(static_cast<std::uint16_t>(name.size()));
    bytes += name;
    u32(0xD53E8000u);
    u32(0x01A8E79Eu);
    u32(attributes);
  }
  void stored(const std::string& data) {
    u32(static_cast<std::uint32_t>(data.size()) | 0x80000000u);
    bytes += data;
  }
  void end() {
    u32(SimpleArchive::kEntryMarker);
    bytes += '\0';
  }
};

TEST(SimpleArchive, HostileNamesStayInTheDestination) {
  ZipFolder dir("sa_slip");
  const char* names[] = {"../escape.txt",  "a/../../escape.txt", "/abs.txt",    "\\abs.txt", "C:escape.txt",
                         "C:\\escape.txt", "\\\\server\\share\\x", "a\\..\\..\\x", "..",        ""};
  for (const char* name : names) {
    SCOPED_TRACE(name);
    RawArchive raw;
    raw.u16(0);
    raw.entry(2, name);
    raw.stored("evil");
    raw.u32(0);
    raw.end();
    const Extracted r = extractAll(raw.bytes, dir.win("in\\out"));
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(has(r.log, "outside the base directory")) << r.log;
  }
  // A NUL inside a name.
  RawArchive raw;
  raw.u16(0);
  raw.entry(2, std::string("ok\0.txt", 7));
  raw.stored("evil");
  raw.u32(0);
  raw.end();
  EXPECT_FALSE(extractAll(raw.bytes, dir.win("in\\out")).ok);
  std::size_t count = 0;
  for (auto it = fs::recursive_directory_iterator(dir.host); it != fs::recursive_directory_iterator(); ++it)
    if (it->is_regular_file()) ++count;
  EXPECT_EQ(count, 0u);

  // A link inside the destination is not followed.
  fs::create_directories(dir.hostOf("outside"));
  fs::create_directories(dir.hostOf("linked"));
  fs::create_directory_symlink(dir.hostOf("outside"), dir.hostOf("linked/sub"));
  RawArchive linked;
  linked.u16(0);
  linked.entry(2, "sub/x.txt");
  linked.stored("evil");
  linked.u32(0);
  linked.end();
  const Extracted r = extractAll(linked.bytes, dir.win("linked"));
  EXPECT_FALSE(r.ok);
  EXPECT_FALSE(fs::exists(dir.hostOf("outside/x.txt")));
}

TEST(SimpleArchive, ReaderEdgeCases) {
  ZipFolder dir("sa_edges");
  struct Case {
    const char* label;
    std::function<void(RawArchive&)> build;
    const char* message;
    const char* leftFile;  // a file that must not exist afterwards
  };
  const Case cases[] = {
      {"201 arguments: the 201st is read as an entry",
       [](RawArchive& r) {
         for (int i = 0; i < 201; ++i) r.arg("a" + std::to_string(i), "v");
         r.u16(0);
         r.end();
       },
       "error:File marker is invalid.", nullptr},
      {"chunk word 2,048,576",
       [](RawArchive& r) {
         r.u16(0);
         r.entry(2, "big.bin");
         r.u32(2048576);
         r.bytes += std::string(2048576, 'x');
       },
       "error:Too much data.", "big.bin"},
      {"stored chunk word 2,048,576",
       [](RawArchive& r) {
         r.u16(0);
         r.entry(2, "big.bin");
         r.u32(2048576u | 0x80000000u);
         r.bytes += std::string(2048576, 'x');
       },
       "error:Too much data.", "big.bin"},
      {"a chunk inflating past 1,048,576 bytes",
       [](RawArchive& r) {
         r.u16(0);
         r.entry(2, "bomb.bin");
         ByteBuffer plain, packed;
         plain.appendFill('z', 1048577);
         NullLog quiet;
         // One repeated byte deflates to a few kilobytes.
         deflateFromSource(false, plain, packed, 6, nullptr, &quiet);
         r.u32(packed.getSize());
         r.bytes.append(reinterpret_cast<const char*>(packed.getData()), packed.getSize());
         r.u32(0);
         r.end();
       },
       "error:Too much data.", "bomb.bin"},
      {"data cut short: the partial file goes",
       [](RawArchive& r) {
         r.u16(0);
         r.entry(2, "cut.bin");
         r.stored("first chunk is whole");
         r.u32(1000 | 0x80000000u);
         r.bytes += "only a little";
       },
       "error:Failed to read compressed data.", "cut.bin"},
      {"no end record",
       [](RawArchive& r) { r.u16(0); }, "error:Failed to find file marker", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    RawArchive raw;
    c.build(raw);
    const Extracted r = extractAll(raw.bytes, dir.win("out"));
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(has(r.log, c.message)) << r.log;
    if (c.leftFile) {
      EXPECT_FALSE(fs::exists(dir.hostOf("out") / c.leftFile));
    }
  }
}

TEST(SimpleArchive, ThumbsDbThatCannotBeCreatedIsSkipped) {
  ZipFolder dir("sa_thumbs");
  const Archive a = writeArchive([](SimpleArchive& sa, LogSink& log) {
    return sa.addDataNow("pics/Thumbs.db", "cache", 5, log) && sa.addDataNow("pics/after.txt", "next", 4, log);
  });
  // A folder where the file would go cannot be replaced by a file.
  fs::create_directories(dir.hostOf("out/pics/Thumbs.db/inner"));
  const Extracted r = extractAll(a.bytes, dir.win("out"));
  ASSERT_TRUE(r.ok) << r.log;
  ASSERT_EQ(r.skipped.size(), 2u);
  EXPECT_TRUE(r.skipped[0]);
  EXPECT_FALSE(r.skipped[1]);
  EXPECT_EQ(ks::test::ReadFile(dir.hostOf("out/pics/after.txt")), "next");

  // Any other name fails.
  const Archive b = writeArchive([](SimpleArchive& sa, LogSink& log) { return sa.addDataNow("pics/thumbs.DB", "c", 1, log); });
  fs::create_directories(dir.hostOf("out/pics/thumbs.DB/inner"));
  const Extracted s = extractAll(b.bytes, dir.win("out"));
  EXPECT_FALSE(s.ok);
  EXPECT_TRUE(has(s.log, "error:Failed to open file.")) << s.log;
}

TEST(SimpleArchive, MarkerIsFoundAfterFalseStarts) {
  // The first half alone, and the first half twice, before the real marker.
  std::string prefix = "MZ";
  auto u32 = [&](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) prefix += static_cast<char>(v >> (8 * i));
  };
  u32(SimpleArchive::markerFirst());
  prefix += "xxxx";
  u32(SimpleArchive::markerFirst());
  const Archive a = writeArchive([](SimpleArchive& sa, LogSink& log) { return sa.addDataNow("f.txt", "x", 1, log); });
  ZipFolder dir("sa_marker");
  const Extracted r = extractAll(prefix + a.bytes, dir.win("out"));
  ASSERT_TRUE(r.ok) << r.log;
  EXPECT_EQ(ks::test::ReadFile(dir.hostOf("out/f.txt")), "x");
  EXPECT_FALSE(extractAll("MZ no marker here", dir.win("none")).ok);
}

// Entry times travel as local FILETIMEs: under a pinned zone of UTC+3 the
// stored value is three hours ahead, and extraction gives the instant back.
TEST(SimpleArchive, TimesAreLocalUnderAPinnedZone) {
  const char* was = std::getenv("TZ");
  const std::optional<std::string> saved = was ? std::optional<std::string>(was) : std::nullopt;
  setenv("TZ", "XYZ-3", 1);
  tzset();
  FileTime64 t;
  t.seconds = 1700000000;
  const Archive a = writeArchive([&](SimpleArchive& sa, LogSink& log) {
    return sa.addDirectoryEntry("d", t, 0x10, log) && sa.addData("d/f.txt", "x", 1, t, 0x20, nullptr, log);
  });
  const std::size_t firstEntry = 14 + 2 + 9 + 2 + 12 + 2;
  const std::uint64_t stored = zip_test::le64(a.bytes, firstEntry + 4 + 1 + 2 + 1);
  EXPECT_EQ(stored, static_cast<std::uint64_t>((t.seconds + 3 * 3600) * FileTime64::kTicksPerSecond +
                                               FileTime64::kFiletimeUnixEpoch));
  ZipFolder dir("sa_zone");
  const Extracted r = extractAll(a.bytes, dir.win("out"));
  EXPECT_TRUE(r.ok) << r.log;
  struct stat st {};
  for (const char* p : {"out/d", "out/d/f.txt"}) {
    ASSERT_EQ(stat(dir.hostOf(p).c_str(), &st), 0) << p;
    EXPECT_EQ(st.st_mtime, t.seconds) << p;
  }
  if (saved) {
    setenv("TZ", saved->c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

}  // namespace
