#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/run_program.h"
#include "tests/support/test_root.h"
#include "tests/toolkit/io/io_test_helpers.h"
#include "tests/toolkit/zip/zip_test_helpers.h"
#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/io/calendar_time.h"
#include "toolkit/io/file_sys.h"
#include "toolkit/io/file_time.h"
#include "toolkit/io/output_buffer.h"
#include "toolkit/zip/zip_entry.h"
#include "toolkit/zip/zip_entry_impl.h"
#include "toolkit/zip/zip_impl.h"
#include "toolkit/zip/zip_records.h"
#include "toolkit/zip/zip_system.h"

namespace {

namespace fs = std::filesystem;
using io_test::RecordingLog;
using zip_test::nameOf;
using zip_test::ZipFolder;
using zip_test::ZipHolder;

std::string asString(const ByteBuffer& b) { return std::string(reinterpret_cast<const char*>(b.getData()), b.getSize()); }

void putLe(std::string& b, std::size_t at, std::uint64_t v, int n) {
  for (int i = 0; i < n; ++i) b[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

// An archive from our writer, with the position of each central record,
// so a test can spoil the fields the reader trusts.
struct Archive {
  std::string bytes;
  std::vector<std::size_t> central;
  std::size_t record(std::size_t i, std::size_t offset) const { return central[i] + offset; }
  void setName(std::size_t i, const std::string& name) {
    ASSERT_EQ(zip_test::le16(bytes, record(i, 28)), name.size());
    bytes.replace(record(i, kZipCentralHeaderSize), name.size(), name);
  }
};

Archive writeArchive(const std::vector<std::pair<std::string, std::string>>& entries, int method = 8) {
  ZipHolder zip;
  for (const auto& [name, data] : entries) EXPECT_TRUE(zip.addData(name, data, method));
  ByteBuffer out;
  NullLog log;
  EXPECT_TRUE(zip.impl().writeZipToSink(out, nullptr, log));
  Archive a{asString(out), {}};
  const std::size_t end = a.bytes.size() - kZipEndSize;
  std::size_t pos = zip_test::le32(a.bytes, end + 16);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    a.central.push_back(pos);
    pos += kZipCentralHeaderSize + zip_test::le16(a.bytes, pos + 28) + zip_test::le16(a.bytes, pos + 30) +
           zip_test::le16(a.bytes, pos + 32);
  }
  return a;
}

bool openImage(ZipHolder& zip, const std::string& bytes, LogSink& log) {
  return zip.impl().openZipImage(bytes.data(), static_cast<std::uint32_t>(bytes.size()), nullptr, log);
}

// Extracts entry i below the base, as the entry object's Extract does.
bool extractEntry(ZipHolder& zip, int i, const std::string& base, LogSink& log, std::int32_t* count = nullptr,
                  ZipExtractDirs* dirs = nullptr) {
  MultiString b(base.c_str());
  std::int32_t n = 0;
  const bool ok = zip.system().getEntryAt(i)->inflateEntry(b, false, false, dirs, n, nullptr, log, false);
  if (count) *count += n;
  return ok;
}

std::string inflated(ZipHolder& zip, int i, LogSink& log, bool& ok) {
  ByteBuffer out;
  OutputBuffer sink(&out);
  ok = zip.system().getEntryAt(i)->inflateToOutput2(sink, nullptr, log, false);
  return asString(out);
}

TEST(ZipExtract, PeerArchivesExtractByteIdentical) {
  ZipFolder dir("extract_peers");
  const auto archives = zip_test::makePeerArchives(dir, false);
  if (archives.empty() || !ks::test::haveProgram("diff")) GTEST_SKIP() << "no peer archiver is installed";
  for (const auto& a : archives) {
    SCOPED_TRACE(a.label);
    ZipHolder zip;
    RecordingLog log;
    MultiString path(a.windows.c_str());
    ASSERT_TRUE(zip.impl().openZip(path, false, nullptr, log)) << log.joined();
    const std::string out = "out-" + a.label;
    ZipExtractDirs dirs;
    std::int32_t count = 0;
    for (int i = 0; i < zip.impl().getNumEntries(); ++i)
      EXPECT_TRUE(extractEntry(zip, i, dir.win(out), log, &count, &dirs)) << i << log.joined();
    EXPECT_TRUE(dirs.applyTimes(log));
    if (a.tree.empty()) {
      EXPECT_EQ(count, 1);
      EXPECT_EQ(zip_test::readHostFile(dir.hostOf(out + "/-")), "streamed through a pipe, streamed through a pipe");
      continue;
    }
    EXPECT_EQ(ks::test::runProgram({"diff", "-r", a.tree.string(), dir.hostOf(out).string()},
                                   ks::test::TestRoot() / "diff.txt"),
              0)
        << zip_test::readHostFile(ks::test::TestRoot() / "diff.txt");
  }
}

// Names that could leave the base directory fail their own entry only.
TEST(ZipExtract, NamesLeavingTheBaseAreRefused) {
  ZipFolder dir("extract_names");
  const std::vector<std::string> hostile = {"../x",    "/abs",      "C:\\x",     "a/../../x", "\\\\srv\\s\\x",
                                            "..\\x",   "c:x",       std::string("a\0b", 3), "./../x"};
  std::vector<std::pair<std::string, std::string>> entries = {{"good.txt", "fine"}};
  for (const auto& name : hostile) entries.push_back({std::string(name.size(), 'n'), "evil"});
  Archive a = writeArchive(entries, 0);
  for (std::size_t i = 0; i < hostile.size(); ++i) a.setName(i + 1, hostile[i]);

  ZipHolder zip;
  RecordingLog log;
  ASSERT_TRUE(openImage(zip, a.bytes, log)) << log.joined();
  ASSERT_EQ(zip.impl().getNumEntries(), static_cast<int>(entries.size()));
  const std::string base = dir.win("base\\inner");
  EXPECT_TRUE(extractEntry(zip, 0, base, log));
  for (std::size_t i = 1; i < entries.size(); ++i) {
    RecordingLog one;
    EXPECT_FALSE(extractEntry(zip, static_cast<int>(i), base, one)) << hostile[i - 1];
    EXPECT_TRUE(one.has("error:The entry's name would place it outside the base directory.")) << one.joined();
  }
  // Only the good entry was written anywhere in the folder.
  std::vector<std::string> written;
  for (const auto& e : fs::recursive_directory_iterator(dir.host))
    if (e.is_regular_file()) written.push_back(fs::relative(e.path(), dir.host).string());
  EXPECT_EQ(written, std::vector<std::string>{"base/inner/good.txt"});
}

// A link already inside the destination is never followed: not as a
// parent directory, and not as the file itself, which is replaced.
TEST(ZipExtract, LinksInTheDestinationAreNotFollowed) {
  ZipFolder dir("extract_links");
  fs::create_directories(dir.hostOf("outside"));
  ks::test::WriteFile(dir.hostOf("outside/keep.txt"), "keep");
  fs::create_directories(dir.hostOf("base"));
  fs::create_directory_symlink(dir.hostOf("outside"), dir.hostOf("base/evil"));
  fs::create_symlink(dir.hostOf("outside/keep.txt"), dir.hostOf("base/f.txt"));

  Archive a = writeArchive({{"evil/x.txt", "through the link"}, {"f.txt", "replaced"}, {"evil/", ""}});
  ZipHolder zip;
  RecordingLog log;
  ASSERT_TRUE(openImage(zip, a.bytes, log)) << log.joined();
  RecordingLog one;
  EXPECT_FALSE(extractEntry(zip, 0, dir.win("base"), one));
  EXPECT_TRUE(one.has("error:A link inside the base directory is not followed.")) << one.joined();
  EXPECT_FALSE(fs::exists(dir.hostOf("outside/x.txt")));
  EXPECT_FALSE(extractEntry(zip, 2, dir.win("base"), log));

  EXPECT_TRUE(extractEntry(zip, 1, dir.win("base"), log)) << log.joined();
  EXPECT_FALSE(fs::is_symlink(dir.hostOf("base/f.txt")));
  EXPECT_EQ(zip_test::readHostFile(dir.hostOf("base/f.txt")), "replaced");
  EXPECT_EQ(zip_test::readHostFile(dir.hostOf("outside/keep.txt")), "keep");
}

// The data must match its central record: its CRC-32, and its size, which
// also bounds what is written. A failed file is removed.
TEST(ZipExtract, DataIsCheckedAgainstTheCentralRecord) {
  const std::string text(5000, 'z');
  struct Case {
    const char* label;
    int method;
    std::size_t offset;  // central field spoiled
    std::int64_t delta;
    const char* error;
  } cases[] = {
      {"crc", 0, 16, 1, "error:CRC-32 mismatch."},
      {"crc deflated", 8, 16, 1, "error:CRC-32 mismatch."},
      {"declared too small, stored", 0, 24, -1, "error:The entry's data is longer than its declared size."},
      {"declared too small, deflated", 8, 24, -100, "error:The entry's data is longer than its declared size."},
      {"declared too large, stored", 0, 24, 1, "error:The entry's data ended before its declared size."},
      {"truncated deflate stream", 8, 20, -5, nullptr},
      {"stored data cut short", 0, 20, -1, "error:The entry's data ended before its declared size."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Archive a = writeArchive({{"d.txt", text}}, c.method);
    const std::size_t at = a.record(0, c.offset);
    putLe(a.bytes, at, zip_test::le32(a.bytes, at) + c.delta, 4);
    ZipHolder zip;
    RecordingLog log;
    ASSERT_TRUE(openImage(zip, a.bytes, log)) << log.joined();
    bool ok = true;
    const std::string out = inflated(zip, 0, log, ok);
    EXPECT_FALSE(ok) << log.joined();
    if (c.error) {
      EXPECT_TRUE(log.has(c.error)) << log.joined();
    }
    EXPECT_LE(out.size(), zip.system().getEntryAt(0)->getUncompressedSize64());

    ZipFolder dir("extract_checked");
    RecordingLog fileLog;
    EXPECT_FALSE(extractEntry(zip, 0, dir.win("out"), fileLog));
    EXPECT_TRUE(fileLog.has("error:Unzip failed")) << fileLog.joined();
    EXPECT_FALSE(fs::exists(dir.hostOf("out/d.txt")));
  }
  // Unspoiled, both methods give the text back.
  for (int method : {0, 8}) {
    Archive a = writeArchive({{"d.txt", text}}, method);
    ZipHolder zip;
    RecordingLog log;
    ASSERT_TRUE(openImage(zip, a.bytes, log));
    bool ok = false;
    EXPECT_EQ(inflated(zip, 0, log, ok), text);
    EXPECT_TRUE(ok) << log.joined();
  }
}

TEST(ZipExtract, MethodsAndEncryptionThatCannotBeRead) {
  Archive a = writeArchive({{"m.bin", "method"}, {"e.bin", "encrypted"}}, 0);
  putLe(a.bytes, a.record(0, 10), 97, 2);
  putLe(a.bytes, a.record(1, 8), kZipFlagEncrypted, 2);
  ZipHolder zip;
  RecordingLog log;
  ASSERT_TRUE(openImage(zip, a.bytes, log));
  bool ok = true;
  inflated(zip, 0, log, ok);
  EXPECT_FALSE(ok);
  EXPECT_TRUE(log.has("error:Unsupported compression method.")) << log.joined();
  EXPECT_TRUE(log.has("_cMethod=97")) << log.joined();
  EXPECT_TRUE(log.has("info:97 - WavPack compressed data")) << log.joined();
  RecordingLog second;
  inflated(zip, 1, second, ok);
  EXPECT_FALSE(ok);
  EXPECT_TRUE(second.has("error:Password for password-protected entry is invalid.")) << second.joined();
}

// PPMd entries of 7zz and of our writer give their data back; a refused
// parameter word, a word cut short, a stream cut short and a declared size
// too small each fail the entry.
TEST(ZipExtract, PpmdEntries) {
  std::string text;
  for (int i = 0; i < 5000; ++i) text += "entry " + std::to_string(i * 7919 % 10007) + " of the PPMd test\n";
  {
    Archive a = writeArchive({{"p.txt", text}}, kZipMethodPpmd);
    ZipHolder zip;
    RecordingLog log;
    ASSERT_TRUE(openImage(zip, a.bytes, log)) << log.joined();
    bool ok = false;
    EXPECT_TRUE(inflated(zip, 0, log, ok) == text);
    EXPECT_TRUE(ok) << log.joined();
  }
  if (ks::test::haveProgram("7zz")) {
    ZipFolder dir("extract_ppmd");
    ks::test::WriteFile(dir.hostOf("p.txt"), text);
    const std::vector<std::vector<std::string>> choices = {{"-mo=8", "-mmem=16m"}, {"-mx=9", "-mmem=1m"}};
    for (const auto& options : choices) {
      const fs::path archive = dir.hostOf("7zz.zip");
      fs::remove(archive);
      std::vector<std::string> argv = {"7zz", "a", "-tzip", "-mm=PPMd", "-mmt=1"};
      argv.insert(argv.end(), options.begin(), options.end());
      argv.push_back(archive.string());
      argv.push_back(dir.hostOf("p.txt").string());
      ASSERT_EQ(ks::test::runProgram(argv, dir.hostOf("7zz.txt")), 0) << zip_test::readHostFile(dir.hostOf("7zz.txt"));
      ZipHolder zip;
      RecordingLog log;
      ASSERT_TRUE(openImage(zip, zip_test::readHostFile(archive), log)) << log.joined();
      bool ok = false;
      EXPECT_TRUE(inflated(zip, 0, log, ok) == text) << options[0];
      EXPECT_TRUE(ok) << options[0] << log.joined();
    }
  }

  struct Case {
    const char* label;
    std::uint16_t word;  // 0: as written
    std::size_t offset;  // central field changed, or 0
    std::int64_t delta;
    const char* error;
  } cases[] = {
      {"order field 0", 0x00F0, 0, 0, "error:Unsupported PPMd parameters."},
      {"word cut short", 0, 20, 0, "error:Failed to get 1st two bytes of PPMD compressed data."},
      {"stream cut short", 0, 20, -5, "error:PPMd compressed data is truncated or corrupt."},
      {"declared too small", 0, 24, -100, "error:The entry's data is longer than its declared size."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Archive a = writeArchive({{"p.txt", text}}, kZipMethodPpmd);
    const std::size_t data = 30 + zip_test::le16(a.bytes, 26) + zip_test::le16(a.bytes, 28);
    if (c.word) putLe(a.bytes, data, c.word, 2);
    if (c.offset) {
      const std::size_t at = a.record(0, c.offset);
      putLe(a.bytes, at, c.delta ? zip_test::le32(a.bytes, at) + c.delta : 1, 4);
    }
    ZipHolder zip;
    RecordingLog log;
    ASSERT_TRUE(openImage(zip, a.bytes, log)) << log.joined();
    bool ok = true;
    const std::string out = inflated(zip, 0, log, ok);
    EXPECT_FALSE(ok);
    EXPECT_TRUE(log.has(c.error)) << log.joined();
    EXPECT_LE(out.size(), text.size());
  }
}

// Writing a file into a directory changes the directory's time, so the
// stored times of directories are set once their files are written.
TEST(ZipExtract, DirectoryTimesAreSetAfterTheirFiles) {
  Archive a = writeArchive({{"d/", ""}, {"d/f.txt", "inside"}, {"d/e/", ""}, {"d/e/g.txt", "deeper"}});
  // 2001-02-03 04:05:06 in DOS form for every entry.
  const std::uint16_t dosTime = (4 << 11) | (5 << 5) | 3, dosDate = ((2001 - 1980) << 9) | (2 << 5) | 3;
  for (std::size_t i = 0; i < a.central.size(); ++i) {
    putLe(a.bytes, a.record(i, 12), dosTime, 2);
    putLe(a.bytes, a.record(i, 14), dosDate, 2);
  }
  ZipFolder dir("extract_dirtimes");
  ZipHolder zip;
  RecordingLog log;
  ASSERT_TRUE(openImage(zip, a.bytes, log));
  ASSERT_TRUE(zip.system().getEntryAt(0)->isDirectory());
  ZipExtractDirs dirs;
  std::int32_t count = 0;
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(extractEntry(zip, i, dir.win("out"), log, &count, &dirs)) << log.joined();
  EXPECT_EQ(count, 2);
  ASSERT_TRUE(dirs.applyTimes(log)) << log.joined();
  const auto fileTime = fs::last_write_time(dir.hostOf("out/d/f.txt"));
  for (const char* d : {"out/d", "out/d/e"}) EXPECT_EQ(fs::last_write_time(dir.hostOf(d)), fileTime) << d;
}

// A file that could not be created is not reported as extracted, an empty
// one neither, unless access denied is to be ignored, which the log says.
TEST(ZipExtract, FilesThatCannotBeCreatedAreNotReported) {
  Archive a = writeArchive({{"busy.txt", ""}, {"full.txt", "data"}});
  ZipFolder dir("extract_denied");
  fs::create_directories(dir.hostOf("out/busy.txt"));
  fs::create_directories(dir.hostOf("out/full.txt"));
  for (bool ignore : {false, true}) {
    ZipHolder zip;
    RecordingLog log;
    ASSERT_TRUE(openImage(zip, a.bytes, log));
    zip.system().ignoreAccessDenied = ignore;
    for (int i = 0; i < 2; ++i) {
      RecordingLog one;
      std::int32_t count = 0;
      EXPECT_EQ(extractEntry(zip, i, dir.win("out"), one, &count), ignore) << i << one.joined();
      EXPECT_EQ(count, 0);
      if (ignore) {
        EXPECT_TRUE(one.has("info:Access denied: the file was not extracted, as asked.")) << one.joined();
      } else {
        EXPECT_FALSE(one.has("info:Ignoring error because file size is zero.")) << one.joined();
      }
    }
  }
}

TEST(ZipExtract, EmptyEntriesAttributesAndDiscardedPaths) {
  Archive a = writeArchive({{"sub/empty.txt", ""}, {"sub/ro.txt", "read only"}, {"sub/dir/", ""}}, 0);
  putLe(a.bytes, a.record(1, 38), 0x21, 4);
  ZipFolder dir("extract_misc");
  ZipHolder zip;
  RecordingLog log;
  ASSERT_TRUE(openImage(zip, a.bytes, log));
  std::int32_t count = 0;
  EXPECT_TRUE(extractEntry(zip, 0, dir.win("out"), log, &count)) << log.joined();
  EXPECT_EQ(count, 1);
  EXPECT_TRUE(fs::exists(dir.hostOf("out/sub/empty.txt")));
  EXPECT_TRUE(extractEntry(zip, 1, dir.win("out"), log));
  MultiString ro(dir.win("out\\sub\\ro.txt").c_str());
  EXPECT_EQ(FileSys::getAttributesUtf8(ro.getUtf8()) & 0x01, 0x01);

  // ExtractInto: straight into the base; a directory makes nothing.
  MultiString base(dir.win("flat").c_str());
  std::int32_t n = 0;
  EXPECT_TRUE(zip.system().getEntryAt(1)->inflateEntry(base, true, true, nullptr, n, nullptr, log, false));
  EXPECT_EQ(zip_test::readHostFile(dir.hostOf("flat/ro.txt")), "read only");
  MultiString flatRo(dir.win("flat\\ro.txt").c_str());
  EXPECT_EQ(FileSys::getAttributesUtf8(flatRo.getUtf8()) & 0x01, 0);
  EXPECT_TRUE(zip.system().getEntryAt(2)->inflateEntry(base, true, false, nullptr, n, nullptr, log, false));
  EXPECT_FALSE(fs::exists(dir.hostOf("flat/dir")));
}

// The entry object finds its entry by id on every call.
TEST(ZipEntryObject, ExtractInflateAndCopy) {
  Archive a = writeArchive({{"dir\\a.txt", "alpha alpha alpha"}, {"b.bin", "beta"}});
  ZipHolder zip;
  RecordingLog log;
  ASSERT_TRUE(openImage(zip, a.bytes, log));
  ZipEntry* first = zip.system().getEntryAt(0);
  ZipEntryImpl* entry = ZipEntryImpl::createFor(zip.impl().zipSystem(), first->entryId, 0);
  ASSERT_NE(entry, nullptr);

  MultiString name;
  entry->getFileName(name);
  EXPECT_STREQ(name.getUtf8(), "dir/a.txt");
  EXPECT_EQ(entry->getEntryType(), 0);
  EXPECT_EQ(entry->getUncompressedSize64(), 17u);
  ByteBuffer out;
  EXPECT_TRUE(entry->inflate(out, nullptr));
  EXPECT_EQ(asString(out), "alpha alpha alpha");

  ZipFolder dir("entry_object");
  MultiString base(dir.win("x").c_str());
  EXPECT_TRUE(entry->extract(base, nullptr));
  EXPECT_EQ(zip_test::readHostFile(dir.hostOf("x/dir/a.txt")), "alpha alpha alpha");
  EXPECT_TRUE(entry->extractInto(base, nullptr));
  EXPECT_EQ(zip_test::readHostFile(dir.hostOf("x/a.txt")), "alpha alpha alpha");

  ByteBuffer raw;
  EXPECT_TRUE(entry->copy(raw));
  EXPECT_EQ(raw.getSize(), first->getCompressedSize64());
  MultiString hex;
  EXPECT_TRUE(entry->copyToHex(hex));
  EXPECT_EQ(std::string(hex.getUtf8()).size(), 2 * raw.getSize());

  MultiString pattern("*.TXT");
  ZipEntryImpl* second = entry->nextEntry();
  ASSERT_NE(second, nullptr);
  MultiString binPattern("*.BIN");
  ZipEntryImpl* match = entry->nextMatchingEntry(binPattern);
  ASSERT_NE(match, nullptr);
  EXPECT_EQ(match->getEntryId(), second->getEntryId());
  EXPECT_EQ(second->nextMatchingEntry(pattern), nullptr);
  EXPECT_EQ(second->nextEntry(), nullptr);

  // AppendData turns an entry of the archive into a data entry, same id.
  ByteBuffer more;
  more.append(" and more", 9);
  const std::uint32_t id = entry->getEntryId();
  EXPECT_TRUE(entry->appendData(more, nullptr));
  EXPECT_EQ(entry->getEntryType(), 2);
  EXPECT_EQ(entry->getEntryId(), id);
  EXPECT_TRUE(entry->inflate(out, nullptr));
  EXPECT_EQ(asString(out), "alpha alpha alpha and more");
  EXPECT_FALSE(entry->copy(raw));
  ImplBase::releaseChecked(match);
  ImplBase::releaseChecked(second);

  // Once the entry is gone the object answers false and keeps its last log.
  std::int32_t hint = 0;
  ASSERT_TRUE(zip.system().deleteEntry(id, hint));
  EXPECT_FALSE(entry->extract(base, nullptr));
  EXPECT_EQ(entry->getUncompressedSize64(), 0u);
  ImplBase::releaseChecked(entry);
}

TEST(ZipEntryObject, TextWithLineEndingsAndCharsets) {
  Archive a = writeArchive({{"t.txt", "a\r\nb\rc\n"}, {"w.txt", "caf\xe9"}});
  ZipHolder zip;
  RecordingLog log;
  ASSERT_TRUE(openImage(zip, a.bytes, log));
  ZipEntryImpl* t = ZipEntryImpl::createFor(zip.impl().zipSystem(), zip.system().getEntryAt(0)->entryId, 0);
  ZipEntryImpl* w = ZipEntryImpl::createFor(zip.impl().zipSystem(), zip.system().getEntryAt(1)->entryId, 1);
  MultiString utf8("utf-8"), latin("windows-1252"), out;
  struct Case {
    int mode;
    const char* expected;
  } cases[] = {{0, "a\r\nb\rc\n"}, {1, "a\nb\rc\n"}, {2, "a\r\nb\r\nc\r\n"}};
  for (const auto& c : cases) {
    EXPECT_TRUE(t->unzipToString(c.mode, utf8, out, nullptr));
    EXPECT_STREQ(out.getUtf8(), c.expected) << c.mode;
  }
  EXPECT_TRUE(w->unzipToString(0, latin, out, nullptr));
  EXPECT_STREQ(out.getUtf8(), "caf\xc3\xa9");
  MultiString text("more: ");
  EXPECT_TRUE(w->unzipToSb(0, latin, text, nullptr));
  EXPECT_STREQ(text.getUtf8(), "more: caf\xc3\xa9");

  MultiString replacement("\xc3\xa9t\xc3\xa9");
  EXPECT_TRUE(w->replaceString(replacement, latin));
  ByteBuffer bytes;
  EXPECT_TRUE(w->inflate(bytes, nullptr));
  EXPECT_EQ(asString(bytes), "\xe9t\xe9");
  // A data entry has no stored bytes to copy.
  EXPECT_FALSE(w->copy(bytes));
  CharBuilder logText;
  w->getLog().getText(logText);
  EXPECT_NE(std::string(logText.getString()).find("Must be an entry within an opened zip archive."),
            std::string::npos);
  ImplBase::releaseChecked(t);
  ImplBase::releaseChecked(w);
}

}  // namespace
