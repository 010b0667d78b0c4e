/*
 * Drives createArchive, addFile and closeArchive end to end and checks the finished zip both field
 * by field and through unzip, 7-Zip and Python. Sources are written through host paths, the writer
 * opens them by Windows path, and the archive is read back from the host and parsed. Injected
 * faults, the test clock and the source read hook live outside the fixture object, so whatever
 * sets one has to clear it again. The failure tests share one rule: output goes to a name ending
 * in .tmp, and the previous archive stays intact unless closeArchive succeeds.
 */
#include "app/local_zip_writer.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/crc32.h"
#include "platform/kernel32/last_error.h"
#include "platform/kernel32/paths.h"
#include "platform/kernel32/win_files.h"
#include "platform/kernel32/win_text.h"
#include "platform/kernel32/win_time.h"
#include "tests/app/deflate_check.h"
#include "tests/support/test_root.h"

namespace fs = std::filesystem;

namespace {

// Each byte goes through uint8_t first, because a plain char of 0x80 or more may be negative and
// would spread its sign into the upper bits. The low byte comes first: 17 0B reads as 0x0B17. The
// index is not range-checked here, so ParseZip calls need() before it reads a header.
std::uint32_t Get16(const std::string& s, std::size_t at) {
  return static_cast<std::uint8_t>(s[at]) | (static_cast<std::uint32_t>(static_cast<std::uint8_t>(s[at + 1])) << 8);
}
std::uint32_t Get32(const std::string& s, std::size_t at) { return Get16(s, at) | (Get16(s, at + 2) << 16); }

// The archive as its bytes say, walked from the front and checked against
// the central directory and the end record.
struct ParsedEntry {
  // Fields ending in Local come from the header in front of the data, and the rest of the numbers
  // from the central directory. Both copies are kept so that a test can compare them.
  std::uint32_t neededLocal, flagLocal, methodLocal, timeLocal, dateLocal, crcLocal, compressedLocal, sizeLocal;
  std::string name, localExtra;
  std::string data;
  std::uint32_t madeBy, needed, flag, method, time, date, crc, compressed, size, commentLength, disk, internal,
      external, offset;
  std::string centralName, centralExtra;
};
struct ParsedZip {
  // Turns true only after the last check in ParseZip. Until then the entries may be partly filled,
  // so tests assert ok before they use them.
  bool ok = false;
  std::string error;
  std::vector<ParsedEntry> entries;
  std::uint32_t endDisk = 0, endCdDisk = 0, endCountDisk = 0, endCount = 0, cdSize = 0, cdOffset = 0, endComment = 0;
};

// Reads strictly front to back and takes each data length from the local header, so an archive
// whose local headers left the sizes for later would not parse. Failures are thrown inside and
// come out as ok == false with a message. An empty string gives "archive cut off at 0".
ParsedZip ParseZip(const std::string& z) {
  ParsedZip p;
  std::size_t pos = 0;
  // Captures pos by reference, so it checks against the current position and has to be called
  // again after each move of pos.
  auto need = [&](std::size_t n) {
    if (pos + n > z.size()) throw std::runtime_error("archive cut off at " + std::to_string(pos));
  };
  try {
    // The loop ends at the first signature that is not a local header, which is where the central
    // directory has to begin. With no entries it ends at once. The size test comes first so that
    // Get32 stays inside the string.
    while (pos + 4 <= z.size() && Get32(z, pos) == 0x04034B50u) {
      need(30);
      ParsedEntry e{};
      e.neededLocal = Get16(z, pos + 4);
      e.flagLocal = Get16(z, pos + 6);
      e.methodLocal = Get16(z, pos + 8);
      e.timeLocal = Get16(z, pos + 10);
      e.dateLocal = Get16(z, pos + 12);
      e.crcLocal = Get32(z, pos + 14);
      e.compressedLocal = Get32(z, pos + 18);
      e.sizeLocal = Get32(z, pos + 22);
      std::uint32_t n = Get16(z, pos + 26), x = Get16(z, pos + 28);
      pos += 30;
      need(n + x + e.compressedLocal);
      e.name = z.substr(pos, n);
      e.localExtra = z.substr(pos + n, x);
      pos += n + x;
      e.data = z.substr(pos, e.compressedLocal);
      pos += e.compressedLocal;
      p.entries.push_back(e);
    }
    const std::size_t cdStart = pos;
    // Expects one central header for each local one, in the same order. A missing one throws here,
    // and a surplus one is met where the end record should be and throws there.
    for (auto& e : p.entries) {
      need(46);
      if (Get32(z, pos) != 0x02014B50u) throw std::runtime_error("no central header at " + std::to_string(pos));
      e.madeBy = Get16(z, pos + 4);
      e.needed = Get16(z, pos + 6);
      e.flag = Get16(z, pos + 8);
      e.method = Get16(z, pos + 10);
      e.time = Get16(z, pos + 12);
      e.date = Get16(z, pos + 14);
      e.crc = Get32(z, pos + 16);
      e.compressed = Get32(z, pos + 20);
      e.size = Get32(z, pos + 24);
      std::uint32_t n = Get16(z, pos + 28), x = Get16(z, pos + 30);
      e.commentLength = Get16(z, pos + 32);
      e.disk = Get16(z, pos + 34);
      e.internal = Get16(z, pos + 36);
      e.external = Get32(z, pos + 38);
      e.offset = Get32(z, pos + 42);
      pos += 46;
      need(n + x + e.commentLength);
      e.centralName = z.substr(pos, n);
      e.centralExtra = z.substr(pos + n, x);
      pos += n + x + e.commentLength;
    }
    const std::size_t cdEnd = pos;
    need(22);
    if (Get32(z, pos) != 0x06054B50u) throw std::runtime_error("no end record at " + std::to_string(pos));
    p.endDisk = Get16(z, pos + 4);
    p.endCdDisk = Get16(z, pos + 6);
    p.endCountDisk = Get16(z, pos + 8);
    p.endCount = Get16(z, pos + 10);
    p.cdSize = Get32(z, pos + 12);
    p.cdOffset = Get32(z, pos + 16);
    p.endComment = Get16(z, pos + 20);
    // The end record is 22 bytes without a comment, so this refuses an archive comment as well as
    // stray trailing bytes.
    if (pos + 22 != z.size()) throw std::runtime_error("bytes after the end record");
    // Compares the stated offset and size with where the walk really found the directory, so a
    // wrong offset fails even if each header reads well.
    if (p.cdOffset != cdStart || p.cdSize != cdEnd - cdStart) throw std::runtime_error("end record disagrees");
    p.ok = true;
  } catch (const std::exception& ex) {
    p.error = ex.what();
  }
  return p;
}

// Returns the command's output with stderr merged in, for use in failure messages. The exit code
// goes to rc, which is -1 if the shell could not be started or was ended by a signal.
std::string RunCommand(const std::string& cmd, int* rc) {
  std::string out;
  FILE* f = popen((cmd + " 2>&1").c_str(), "r");
  if (!f) {
    *rc = -1;
    return out;
  }
  char buf[4096];
  std::size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  // Called only after the pipe has been read to its end. Closing earlier could break off a command
  // that is still writing and change its exit status.
  int status = pclose(f);
  *rc = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return out;
}

// Single quotes keep the shell from splitting or expanding the path. The path itself must not
// contain one.
std::string Quote(const fs::path& p) { return "'" + p.string() + "'"; }

// Returns the first of the two command names that the shell can find, or an empty string, which
// the caller treats as a test failure.
std::string SevenZip() {
  int rc = 0;
  for (const char* name : {"7z", "7zz"}) {
    RunCommand(std::string("command -v ") + name, &rc);
    if (rc == 0) return name;
  }
  return {};
}

// The third SYSTEMTIME member is the day of the week. It stays 0 because SystemTimeToFileTime
// ignores it.
FILETIME UtcFileTime(int y, int mo, int d, int h, int mi, int s) {
  SYSTEMTIME st{static_cast<WORD>(y), static_cast<WORD>(mo), 0, static_cast<WORD>(d),
                static_cast<WORD>(h), static_cast<WORD>(mi), static_cast<WORD>(s), 0};
  FILETIME ft{};
  EXPECT_TRUE(SystemTimeToFileTime(&st, &ft));
  return ft;
}

// FILETIME counts units of 100 ns, so 10,000,000 of them make a second. The subtraction is signed,
// so a time before 1970 gives a negative number instead of wrapping.
long long UnixSeconds(int y, int mo, int d, int h, int mi, int s) {
  FILETIME ft = UtcFileTime(y, mo, d, h, mi, s);
  return (static_cast<long long>(win::FileTimeValue(ft)) - static_cast<long long>(win::kUnixEpochAsFileTime)) /
         10000000;
}

// The creation time the layer reports for a file (the host keeps it; it
// cannot be set), as Unix seconds.
long long CreationUnixSeconds(const std::u16string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  EXPECT_TRUE(GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data));
  return (static_cast<long long>(win::FileTimeValue(data.ftCreationTime)) -
          static_cast<long long>(win::kUnixEpochAsFileTime)) /
         10000000;
}

// Builds a file that starts with MZ and holds the little-endian offset of the new header at byte
// 60: 348 is stored as 5C 01 00 00. The size must be at least 64 for that field to fit.
std::string PeImage(std::size_t size, std::uint32_t newHeader, const std::string& signature) {
  std::string s(size, '\x90');
  s[0] = 'M';
  s[1] = 'Z';
  for (int i = 0; i < 4; i++) s[60 + i] = static_cast<char>((newHeader >> (8 * i)) & 0xFF);
  // A signature that would run past the end is left out, so the image keeps exactly the requested
  // size.
  if (newHeader + signature.size() <= size) s.replace(newHeader, signature.size(), signature);
  return s;
}

// Sources below D:\src, archives below D:\out, with a frozen clock two hours
// east of UTC.
class ZipWriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Removed before the reload, so that the namespace is set up without a drive file left by an
    // earlier run.
    fs::remove(win::RootFolder() / "drives.ini");
    win::ReloadNamespace();
    // Cleared here as well as in TearDown, so that each test starts without injected faults.
    win::ClearFaults();
    win::SetTestClock(win::MakeFileTime(win::FileTimeValue(UtcFileTime(2024, 5, 1, 12, 0, 0))), 120);
    // The folders outlive a single test, so finding them already there is fine.
    ASSERT_TRUE(CreateDirectoryW(u"D:\\src", nullptr) || GetLastError() == ERROR_ALREADY_EXISTS);
    ASSERT_TRUE(CreateDirectoryW(u"D:\\out", nullptr) || GetLastError() == ERROR_ALREADY_EXISTS);
  }
  void TearDown() override {
    win::ClearFaults();
    win::ClearTestClock();
  }

  // The mapping result is dereferenced without a check, so the path must be one that maps to the
  // host.
  static fs::path Host(const std::u16string& windowsPath) { return *win::MapToHost(windowsPath); }

  // Writes the data first and sets the attributes afterwards, so a read-only case can still be
  // filled. Zero means leave the attributes alone; a test that wants a file with none set passes
  // FILE_ATTRIBUTE_NORMAL.
  static std::u16string Source(const std::u16string& name, const std::string& data, DWORD attributes = 0) {
    std::u16string path = u"D:\\src\\" + name;
    ks::test::WriteFile(Host(path), data);
    if (attributes != 0) {
      EXPECT_TRUE(SetFileAttributesW(path.c_str(), attributes));
    }
    return path;
  }

  // Returns void because the ASSERT macros need that. The creation time is passed as null and so
  // stays as it is.
  static void SetTimes(const std::u16string& path, FILETIME accessed, FILETIME written) {
    DWORD attributes = GetFileAttributesW(path.c_str());
    // A read-only file could not be opened for writing, so plain attributes are set for the moment
    // and the saved ones put back at the end.
    SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_ARCHIVE);
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE | FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(SetFileTime(h, nullptr, &accessed, &written));
    CloseHandle(h);
    SetFileAttributesW(path.c_str(), attributes);
  }

  // One archive holding `sources` (name in archive, source path), all added
  // successfully.
  static std::string Archive(const std::u16string& archive,
                             const std::vector<std::pair<std::u16string, std::u16string>>& sources) {
    // If creation fails, the empty string returned here makes the caller's ParseZip report a
    // cut-off archive. The bytes are read only after closeArchive, since the final name receives
    // the archive at that point.
    LocalZipHandle* h = createArchive(archive.c_str());
    EXPECT_NE(h, nullptr);
    if (!h) return {};
    for (const auto& [name, path] : sources) EXPECT_EQ(addFile(kZipSourceFile, name.c_str(), path.c_str(), h), 0u);
    EXPECT_EQ(closeArchive(h), 0u);
    return ks::test::ReadFile(Host(archive));
  }
};

TEST_F(ZipWriterTest, ArchivesPassUnzipSevenZipAndPython) {
  // The sources cover text that compresses well, noise that does not, an empty file, a single byte
  // and a nested archive that is stored as it is.
  const std::string text = ks::test::SampleText(200000);
  const std::string random = ks::test::RandomBytes(100000, 5);
  const std::string inner = ks::test::RandomBytes(3000, 6);
  const std::vector<std::pair<std::u16string, std::string>> files = {
      {u"REPORT.DOCX", text}, {u"EMPTY.TXT", ""}, {u"NOISE.BIN", random},
      {u"INNER.ZIP", inner},  {u"ONE", "x"},     {u"OFFICE.DOC", ks::test::SampleOfficeDocument()},
  };
  std::vector<std::pair<std::u16string, std::u16string>> sources;
  for (const auto& [name, data] : files) sources.push_back({name, Source(name, data)});
  std::string zip = Archive(u"D:\\out\\all.zip", sources);
  ParsedZip parsed = ParseZip(zip);
  ASSERT_TRUE(parsed.ok) << parsed.error;
  ASSERT_EQ(parsed.entries.size(), files.size());

  const fs::path archive = Host(u"D:\\out\\all.zip");
  int rc = 0;
  std::string out = RunCommand("unzip -t " + Quote(archive), &rc);
  EXPECT_EQ(rc, 0) << out;
  EXPECT_NE(out.find("No errors detected"), std::string::npos) << out;

  const std::string sevenZip = SevenZip();
  // A missing 7-Zip fails the test instead of skipping it.
  ASSERT_FALSE(sevenZip.empty()) << "7z or 7zz is needed";
  out = RunCommand(sevenZip + " t " + Quote(archive), &rc);
  EXPECT_EQ(rc, 0) << out;
  EXPECT_NE(out.find("Everything is Ok"), std::string::npos) << out;

  // The script is given a fresh folder and the test then reads entry i back from a file named i,
  // so names inside the archive play no part in the comparison.
  const fs::path extracted = ks::test::MakeTempDir("extracted");
  out = RunCommand("python3 " + Quote(ks::test::SourceDir() / "tests/app/zip_fields.py") + " " + Quote(archive) +
                       " " + Quote(extracted),
                   &rc);
  ASSERT_EQ(rc, 0) << out;
  // Python's testzip returns None when no entry has a bad CRC.
  EXPECT_NE(out.find("testzip None"), std::string::npos) << out;
  for (std::size_t i = 0; i < files.size(); i++) {
    SCOPED_TRACE(win::Utf16ToUtf8(files[i].first));
    // Compared inside EXPECT_TRUE so that a mismatch does not print some 200,000 bytes. The trace
    // names the entry instead.
    EXPECT_TRUE(ks::test::ReadFile(extracted / std::to_string(i)) == files[i].second);
    // The expected CRC is computed from the source data, not from the archive, so it also catches
    // an entry that is consistent but holds the wrong bytes.
    EXPECT_EQ(parsed.entries[i].crc, crc32Update(0, files[i].second.size(),
                                                 reinterpret_cast<const std::uint8_t*>(files[i].second.data())));
  }
}

TEST_F(ZipWriterTest, HeaderFieldsAreExact) {
  const std::string text = ks::test::SampleText(50000);
  const std::u16string doc = Source(u"Report.docx", text, FILE_ATTRIBUTE_ARCHIVE);
  const std::u16string zipped = Source(u"Inner.Zip", "PK not really", FILE_ATTRIBUTE_ARCHIVE);
  // The seconds are even because DOS times count in steps of two; an odd second would be lost
  // there, though not in the extra field.
  const FILETIME written = UtcFileTime(2021, 6, 15, 10, 20, 30);
  const FILETIME accessed = UtcFileTime(2022, 1, 2, 3, 4, 6);
  SetTimes(doc, accessed, written);
  SetTimes(zipped, accessed, written);
  std::string zip = Archive(u"D:\\out\\fields.zip", {{u"REPORT.DOCX", doc}, {u"sub\\INNER.ZIP", zipped}});
  ParsedZip p = ParseZip(zip);
  ASSERT_TRUE(p.ok) << p.error;
  ASSERT_EQ(p.entries.size(), 2u);

  // Two hours east of UTC: 12:20:30 local on 2021-06-15.
  const std::uint32_t dosTime = (12 << 11) | (20 << 5) | (30 / 2);
  // DOS dates hold the years since 1980 above four bits of month and five bits of day, so 41, 6
  // and 15 give 0x52CF. The time above packs to 0x628F in a similar way.
  const std::uint32_t dosDate = ((2021 - 1980) << 9) | (6 << 5) | 15;
  // Local time read back as local standard time: the UTC moment itself here.
  auto le32 = [](long long v) {
    // Builds the four bytes low end first. The cast to unsigned keeps the shift well defined for a
    // negative time.
    std::string s(4, '\0');
    for (int i = 0; i < 4; i++) s[i] = static_cast<char>((static_cast<std::uint64_t>(v) >> (8 * i)) & 0xFF);
    return s;
  };
  const std::string mtime = le32(UnixSeconds(2021, 6, 15, 10, 20, 30));
  const std::string atime = le32(UnixSeconds(2022, 1, 2, 3, 4, 6));
  // Each source's own creation second (the two may straddle a second).
  const std::string ctimes[] = {le32(CreationUnixSeconds(doc)), le32(CreationUnixSeconds(zipped))};

  struct Expect {
    const char* name;
    std::uint32_t flag, method;
    std::size_t size;
  };
  // The document is deflated with flag 2, and the inner zip is stored with flag 0. Its 13 bytes
  // are the length of "PK not really". The backslash given to addFile must come out as a forward
  // slash.
  const Expect expects[] = {{"REPORT.DOCX", 2, 8, text.size()}, {"sub/INNER.ZIP", 0, 0, 13}};
  std::uint32_t offset = 0;
  for (std::size_t i = 0; i < 2; i++) {
    const ParsedEntry& e = p.entries[i];
    const Expect& x = expects[i];
    SCOPED_TRACE(x.name);
    EXPECT_EQ(e.name, x.name);
    EXPECT_EQ(e.centralName, x.name);
    EXPECT_EQ(e.neededLocal, 20u);
    EXPECT_EQ(e.flagLocal, x.flag);
    EXPECT_EQ(e.methodLocal, x.method);
    EXPECT_EQ(e.timeLocal, dosTime);
    EXPECT_EQ(e.dateLocal, dosDate);
    EXPECT_EQ(e.sizeLocal, x.size);
    // The tag UT is followed by a length of 13, which is one flag byte and three times of four
    // bytes. Flag 7 says that modification, access and creation time are present, in that order.
    // The length is passed to std::string because the literal contains a zero byte.
    EXPECT_EQ(e.localExtra, std::string("\x55\x54\x0D\x00\x07", 5) + mtime + atime + ctimes[i]);
    // The low byte 0x17 is the 23, and the high byte 0x0B the system number 11, that Python prints
    // below.
    EXPECT_EQ(e.madeBy, 0x0B17u);
    EXPECT_EQ(e.needed, 20u);
    EXPECT_EQ(e.flag, x.flag);
    EXPECT_EQ(e.method, x.method);
    EXPECT_EQ(e.time, dosTime);
    EXPECT_EQ(e.date, dosDate);
    EXPECT_EQ(e.crc, e.crcLocal);
    EXPECT_EQ(e.compressed, e.compressedLocal);
    EXPECT_EQ(e.size, e.sizeLocal);
    EXPECT_EQ(e.commentLength, 0u);
    EXPECT_EQ(e.disk, 0u);
    EXPECT_EQ(e.internal, 0u);
    // The upper half is a Unix mode, 0x8180 being a regular file with mode 0600. The low byte
    // holds the DOS attributes, here 0x20 for archive.
    EXPECT_EQ(e.external, 0x81800020u);
    EXPECT_EQ(e.offset, offset);
    // The central copy carries the modification time alone, so its length is 5. The flag byte is
    // still 7, as it describes what the local copy holds.
    EXPECT_EQ(e.centralExtra, std::string("\x55\x54\x05\x00\x07", 5) + mtime);
    // Advances to where the next local header must start: 30 fixed bytes, the name, 17 bytes of
    // extra field and the data. After the last entry this is the start of the central directory.
    offset += static_cast<std::uint32_t>(30 + e.name.size() + 17 + e.data.size());
  }
  EXPECT_EQ(p.entries[1].data, "PK not really");
  EXPECT_EQ(p.endDisk, 0u);
  EXPECT_EQ(p.endCdDisk, 0u);
  EXPECT_EQ(p.endCountDisk, 2u);
  EXPECT_EQ(p.endCount, 2u);
  EXPECT_EQ(p.endComment, 0u);
  EXPECT_EQ(p.cdOffset, offset);
  // Two headers of 46 bytes with 9 bytes of extra field each, plus names of 11 and 13 bytes, make
  // 134.
  EXPECT_EQ(p.cdSize, 2 * (46 + 9) + 11 + 13);

  // Python's zipfile reads the same central fields.
  int rc = 0;
  const fs::path extracted = ks::test::MakeTempDir("fields");
  std::string out = RunCommand("python3 " + Quote(ks::test::SourceDir() / "tests/app/zip_fields.py") + " " +
                                   Quote(Host(u"D:\\out\\fields.zip")) + " " + Quote(extracted),
                               &rc);
  ASSERT_EQ(rc, 0) << out;
  EXPECT_NE(out.find("flag=2 method=8 made_by=23 system=11 needed=20 external=81800020 date=2021-06-15 "
                     "time=12:20:30"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("flag=0 method=0 made_by=23 system=11 needed=20 external=81800020"), std::string::npos) << out;
  EXPECT_NE(out.find("testzip None"), std::string::npos) << out;
}

TEST_F(ZipWriterTest, ExternalAttributes) {
  struct Case {
    const char16_t* name;
    std::string data;
    DWORD attributes;
    // The upper half is the Unix mode: 0x8180 is 0600, and the executable images get 0x81C0, which
    // is 0700. Read-only removes the owner's write bit, giving 0x8100 or 0x8140. The low byte
    // repeats the DOS attributes, so hidden and system together give 06.
    std::uint32_t external;
  };
  // Content decides on the execute bit, not the name: bad-sig.exe does not get it. NE followed by
  // two zero bytes counts, but NE followed by 05 0A does not. In a 400-byte image a header at 347
  // is accepted and one at 348 is not. The 40 bytes of tiny.exe end before the offset field at
  // byte 60.
  const Case cases[] = {
      {u"plain.txt", "plain text", FILE_ATTRIBUTE_ARCHIVE, 0x81800020u},
      {u"normal.txt", "plain text", FILE_ATTRIBUTE_NORMAL, 0x81800000u},
      {u"readonly.txt", "plain text", FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE, 0x81000021u},
      {u"hidden.sys", "plain text", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM, 0x81800006u},
      {u"pe.exe", PeImage(400, 128, std::string("PE\0\0", 4)), FILE_ATTRIBUTE_ARCHIVE, 0x81C00020u},
      {u"pe-readonly.exe", PeImage(400, 128, std::string("PE\0\0", 4)), FILE_ATTRIBUTE_READONLY, 0x81400001u},
      {u"ne.exe", PeImage(400, 128, std::string("NE\0\0", 4)), FILE_ATTRIBUTE_ARCHIVE, 0x81C00020u},
      {u"le.exe", PeImage(400, 128, std::string("LE\0\0", 4)), FILE_ATTRIBUTE_ARCHIVE, 0x81C00020u},
      {u"mz.exe", PeImage(400, 128, std::string("MZ\0\0", 4)), FILE_ATTRIBUTE_ARCHIVE, 0x81C00020u},
      {u"ne-linked.exe", PeImage(400, 128, std::string("NE\x05\x0A", 4)), FILE_ATTRIBUTE_ARCHIVE, 0x81800020u},
      {u"bad-sig.exe", PeImage(400, 128, std::string("XX\0\0", 4)), FILE_ATTRIBUTE_ARCHIVE, 0x81800020u},
      // The new header must leave 52 bytes before the end of the file.
      {u"header-at-end.exe", PeImage(400, 348, std::string("PE\0\0", 4)), FILE_ATTRIBUTE_ARCHIVE, 0x81800020u},
      {u"header-fits.exe", PeImage(400, 347, std::string("PE\0\0", 4)), FILE_ATTRIBUTE_ARCHIVE, 0x81C00020u},
      {u"tiny.exe", std::string("MZ") + std::string(38, '\0'), FILE_ATTRIBUTE_ARCHIVE, 0x81800020u},
      {u"text-mz.txt", "MZ but nothing after", FILE_ATTRIBUTE_ARCHIVE, 0x81800020u},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(win::Utf16ToUtf8(c.name));
    std::u16string src = Source(c.name, c.data, c.attributes);
    std::string zip = Archive(u"D:\\out\\attr.zip", {{u"F", src}});
    ParsedZip p = ParseZip(zip);
    ASSERT_TRUE(p.ok) << p.error;
    ASSERT_EQ(p.entries.size(), 1u);
    EXPECT_EQ(p.entries[0].external, c.external) << std::hex << p.entries[0].external;
    // Puts plain attributes back, because SetUp does not empty the folder and a read-only source
    // would otherwise stay behind.
    SetFileAttributesW(src.c_str(), FILE_ATTRIBUTE_ARCHIVE);
  }
}

TEST_F(ZipWriterTest, TimesAreShiftedAndClamped) {
  struct Case {
    const char* what;
    FILETIME written;
    // The DOS pair holds the shifted local time and is not limited to 2037. 22:59:58 UTC on 31
    // March becomes 00:59:58 on 1 April, with 58 seconds stored as 29. Anything before 1980
    // becomes midnight on 1 January 1980.
    std::uint32_t dosDate, dosTime;
    // Clamping moves the date to the first or last day of the range but keeps the local time of
    // day. 2037-12-31 23:00 UTC is 01:00 on 1 January 2038 locally, so it becomes 01:00 on 31
    // December 2037. Taking off 7200 seconds turns that back into UTC, because UnixSeconds reads
    // its arguments as UTC.
    long long unix;
  };
  // Local time is UTC + 2 h; the Unix times are of the shifted local time
  // read as local standard time, after clamping its year to 1970..2037.
  const Case cases[] = {
      {"ordinary", UtcFileTime(2019, 3, 31, 22, 59, 58), ((2019 - 1980) << 9) | (4 << 5) | 1, (0 << 11) | (59 << 5) | 29,
       UnixSeconds(2019, 3, 31, 22, 59, 58)},
      {"before 1970", UtcFileTime(1965, 3, 4, 5, 6, 8), (0 << 9) | (1 << 5) | 1, 0, UnixSeconds(1970, 1, 1, 7, 6, 8) - 7200},
      {"before 1980", UtcFileTime(1975, 7, 1, 0, 0, 0), (0 << 9) | (1 << 5) | 1, 0, UnixSeconds(1975, 7, 1, 0, 0, 0)},
      {"after 2037", UtcFileTime(2050, 8, 9, 10, 11, 12), ((2050 - 1980) << 9) | (8 << 5) | 9,
       (12 << 11) | (11 << 5) | 6, UnixSeconds(2037, 12, 31, 12, 11, 12) - 7200},
      {"last day of 2037", UtcFileTime(2037, 12, 31, 20, 0, 0), ((2037 - 1980) << 9) | (12 << 5) | 31,
       (22 << 11) | 0, UnixSeconds(2037, 12, 31, 20, 0, 0)},
      {"new year's night", UtcFileTime(2037, 12, 31, 23, 0, 0), ((2038 - 1980) << 9) | (1 << 5) | 1, (1 << 11) | 0,
       UnixSeconds(2037, 12, 31, 1, 0, 0) - 7200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::u16string src = Source(u"timed.txt", "time");
    // Both times get the same value, so one expected number serves for modification and access.
    SetTimes(src, c.written, c.written);
    std::string zip = Archive(u"D:\\out\\time.zip", {{u"T", src}});
    ParsedZip p = ParseZip(zip);
    ASSERT_TRUE(p.ok) << p.error;
    ASSERT_EQ(p.entries.size(), 1u);
    const ParsedEntry& e = p.entries[0];
    EXPECT_EQ(e.date, c.dosDate);
    EXPECT_EQ(e.time, c.dosTime);
    // Asserted before the reads below, which find the three times at 5, 9 and 13, after the
    // four-byte tag and length and the flag byte.
    ASSERT_EQ(e.localExtra.size(), 17u);
    EXPECT_EQ(static_cast<std::int32_t>(Get32(e.localExtra, 5)), c.unix) << "modification";
    EXPECT_EQ(static_cast<std::int32_t>(Get32(e.localExtra, 9)), c.unix) << "access";
    // The creation time is the host's (now): no clamping applies.
    EXPECT_EQ(static_cast<std::int32_t>(Get32(e.localExtra, 13)), CreationUnixSeconds(src)) << "creation";
    EXPECT_EQ(static_cast<std::int32_t>(Get32(e.centralExtra, 5)), c.unix);
  }
}

TEST_F(ZipWriterTest, StoredExtensions) {
  // The end of the name decides, whatever its case. A bare ".zip" counts, while "zip" without a
  // dot, a longer ending such as ".zipx" and a dot in a folder name do not.
  struct Case {
    const char* name;
    bool stored;
  };
  const Case cases[] = {
      {"Report.ZIP", true},  {"data.tar.gz", true},   {".zip", true},      {"x.TGZ", true},
      {"a.z", true},         {"b.lzh", true},         {"c.arj", true},     {"d.arc", true},
      {"e.zoo", true},       {"noext", false},        {"x.zip.bak", false}, {"dir.zip/file", false},
      {"zip", false},        {"archive.zipx", false}, {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isStoredExtension(c.name), c.stored) << c.name;
  EXPECT_FALSE(isStoredExtension(nullptr));

  // The second half checks that addFile acts on the same rule: method 0 with flag 0 for the zip,
  // method 8 with flag 2 for the .bak file.
  std::u16string a = Source(u"a.zip", "zip bytes"), b = Source(u"b.zip.bak", "bak bytes");
  ParsedZip p = ParseZip(Archive(u"D:\\out\\ext.zip", {{u"A.ZIP", a}, {u"B.ZIP.BAK", b}}));
  ASSERT_TRUE(p.ok) << p.error;
  ASSERT_EQ(p.entries.size(), 2u);
  EXPECT_EQ(p.entries[0].method, 0u);
  EXPECT_EQ(p.entries[0].flag, 0u);
  EXPECT_EQ(p.entries[1].method, 8u);
  EXPECT_EQ(p.entries[1].flag, 2u);
}

TEST_F(ZipWriterTest, EmptySourceAndNames) {
  std::u16string empty = Source(u"empty.txt", "");
  std::u16string x = Source(u"x.txt", "x");
  // Code page 1252 holds U+00C9 as the single byte C9 but has nothing for U+4E2D, which becomes a
  // question mark. The backslash turns into a slash.
  const std::u16string accented = u"CAF\u00C9\\\u4E2D.TXT";
  ParsedZip p = ParseZip(Archive(u"D:\\out\\names.zip", {{u"EMPTY.TXT", empty}, {accented, x}}));
  ASSERT_TRUE(p.ok) << p.error;
  ASSERT_EQ(p.entries.size(), 2u);
  EXPECT_EQ(p.entries[0].crc, 0u);
  EXPECT_EQ(p.entries[0].size, 0u);
  // An empty source is still deflated: 03 00 is one final block holding only its end mark. The
  // compressed size is thus 2 while the size is 0.
  EXPECT_EQ(p.entries[0].data, std::string("\x03\x00", 2));
  EXPECT_EQ(p.entries[0].flag, 2u);
  // ANSI code page 1252: E9 for the accent, '?' for what it cannot hold.
  EXPECT_EQ(p.entries[1].name, "CAF\xC9/?.TXT");
}

TEST_F(ZipWriterTest, ResultCodes) {
  std::u16string good = Source(u"good.txt", "good");
  // With no handle to carry the error, the code is still available from zipLastResult.
  EXPECT_EQ(addFile(kZipSourceFile, u"N", good.c_str(), nullptr), kZipBadArgument);
  EXPECT_EQ(zipLastResult(), kZipBadArgument);
  EXPECT_EQ(closeArchive(nullptr), kZipBadArgument);

  // The writer pointer leads to a plain int, so the kind must be rejected before the writer is
  // touched.
  int dummy = 0;
  LocalZipHandle other{1, reinterpret_cast<LocalZipWriter*>(&dummy)};
  EXPECT_EQ(addFile(kZipSourceFile, u"N", good.c_str(), &other), kZipWrongHandle);
  EXPECT_EQ(closeArchive(&other), kZipWrongHandle);
  EXPECT_EQ(zipLastResult(), kZipWrongHandle);
  // The refused handle must come back unchanged. It lives on the stack here, so closeArchive must
  // not free it either.
  EXPECT_EQ(other.kind, 1u);
  EXPECT_EQ(other.writer, reinterpret_cast<LocalZipWriter*>(&dummy));

  // Share mode 0 denies other openers, which makes the second case below fail. The handle
  // therefore stays open until the loop is over.
  HANDLE locked = CreateFileW(u"D:\\src\\locked.txt", GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(locked, INVALID_HANDLE_VALUE);
  struct Case {
    const char* what;
    int kind;
    std::u16string name;
    std::u16string source;
    DWORD result;
  };
  const Case cases[] = {
      {"missing source", kZipSourceFile, u"M", u"D:\\src\\missing.txt", kZipCannotOpen},
      {"source open without read sharing", kZipSourceFile, u"L", u"D:\\src\\locked.txt", kZipCannotOpen},
      {"source is a folder", kZipSourceFile, u"F", u"D:\\src", kZipCannotOpen},
      {"empty name", kZipSourceFile, u"", good, kZipBadArgument},
      {"name of 1,024 bytes", kZipSourceFile, std::u16string(1024, u'N'), good, kZipBadArgument},
      {"unknown kind", 1, u"K", good, kZipBadArgument},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case needs a new archive, because one failed entry spoils the whole archive and
    // closeArchive then returns that entry's code.
    LocalZipHandle* h = createArchive(u"D:\\out\\codes.zip");
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(addFile(c.kind, c.name.c_str(), c.source.c_str(), h), c.result);
    EXPECT_EQ(zipLastResult(), c.result);
    // The archive is not put in place after a failed entry.
    EXPECT_EQ(closeArchive(h), c.result);
    EXPECT_FALSE(fs::exists(Host(u"D:\\out\\codes.zip")));
    EXPECT_FALSE(fs::exists(Host(u"D:\\out\\codes.zip.tmp")));
  }
  CloseHandle(locked);

  // A name of 1,023 bytes is the longest accepted.
  ParsedZip p = ParseZip(Archive(u"D:\\out\\long.zip", {{std::u16string(1023, u'N'), good}}));
  ASSERT_TRUE(p.ok) << p.error;
  EXPECT_EQ(p.entries.at(0).name.size(), 1023u);

  // No entries at all: the end record alone.
  LocalZipHandle* h = createArchive(u"D:\\out\\none.zip");
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(closeArchive(h), 0u);
  // An end record with nothing to describe: the signature and 18 zero bytes, 22 in all.
  EXPECT_EQ(ks::test::ReadFile(Host(u"D:\\out\\none.zip")), std::string("PK\x05\x06", 4) + std::string(18, '\0'));

  EXPECT_EQ(createArchive(u"D:\\no such folder\\x.zip"), nullptr);
  EXPECT_EQ(zipLastResult(), kZipCannotOpen);
  EXPECT_EQ(createArchive(u"Q:\\x.zip"), nullptr);
}

TEST_F(ZipWriterTest, FailingOutputKeepsThePreviousArchive) {
  std::u16string text = Source(u"text.txt", ks::test::SampleText(300000));
  // Random data hardly compresses, so about 24 MiB has to be written. That leaves time for the
  // fault to arrive in the middle of the entry.
  std::u16string noise = Source(u"noise.bin", ks::test::RandomBytes(24u << 20, 4));
  std::u16string stored = Source(u"noise.zip", ks::test::RandomBytes(24u << 20, 5));
  const std::string old = Archive(u"D:\\out\\keep.zip", {{u"OLD.TXT", Source(u"old.txt", "old contents")}});
  ASSERT_FALSE(old.empty());
  const std::u16string temporary = u"D:\\out\\keep.zip.tmp";

  struct Case {
    const char* what;
    std::u16string source;
    bool midEntry;  // the output starts failing once part of the data is written
    bool readFault;
  };
  const Case cases[] = {
      {"local header write fails", text, false, false},
      {"deflated data write fails", noise, true, false},
      {"stored data write fails", stored, true, false},
      {"source read fails", text, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    LocalZipHandle* h = createArchive(u"D:\\out\\keep.zip");
    ASSERT_NE(h, nullptr);
    std::thread injector;
    if (c.readFault) {
      win::InjectFault(c.source, ERROR_READ_FAULT, "read");
    } else if (!c.midEntry) {
      // Set after createArchive has opened the temporary file, so that addFile meets the fault and
      // not the creation.
      win::InjectFault(temporary, ERROR_DISK_FULL, "write");
    } else {
      // Waits until the temporary file holds 256 KiB and then makes its writes fail. After 30
      // seconds the fault is set anyway, so the thread always ends. It uses the loop's variables
      // by reference and must be joined before they go.
      injector = std::thread([&] {
        std::error_code ec;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        // On an error file_size returns the largest possible number, which would pass the size
        // test. The check of ec after it keeps a missing file from counting as large enough.
        while (std::chrono::steady_clock::now() < deadline && !(fs::file_size(Host(temporary), ec) >= (256u << 10) && !ec)) {
          std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        win::InjectFault(temporary, ERROR_DISK_FULL, "write");
      });
    }
    // A failed read of the source gives the same code as a failed write of the output.
    EXPECT_EQ(addFile(kZipSourceFile, u"NEW", c.source.c_str(), h), kZipWriteFailed);
    // Joined before ClearFaults below, since a fault injected after the clearing would reach the
    // next case.
    if (injector.joinable()) injector.join();
    if (!c.readFault) {
      // After an output error no further entry is accepted.
      EXPECT_EQ(addFile(kZipSourceFile, u"MORE", text.c_str(), h), kZipOutputFailedEarlier);
    }
    // With the faults gone, closeArchive could write again. That it still fails shows that the
    // writer remembers the earlier error.
    win::ClearFaults();
    EXPECT_NE(closeArchive(h), 0u);
    EXPECT_TRUE(ks::test::ReadFile(Host(u"D:\\out\\keep.zip")) == old);
    EXPECT_FALSE(fs::exists(Host(temporary)));
  }

  // A destination that cannot be replaced fails at once.
  HANDLE busy = CreateFileW(u"D:\\out\\keep.zip", GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(busy, INVALID_HANDLE_VALUE);
  EXPECT_EQ(createArchive(u"D:\\out\\keep.zip"), nullptr);
  EXPECT_EQ(zipLastResult(), kZipCannotOpen);
  // Released before the last step, which has to replace this very file.
  CloseHandle(busy);

  // A successful run replaces the old archive.
  std::string fresh = Archive(u"D:\\out\\keep.zip", {{u"NEW", text}});
  EXPECT_FALSE(fresh == old);
  EXPECT_TRUE(ParseZip(fresh).ok);
  EXPECT_FALSE(fs::exists(Host(u"D:\\out\\keep.zip.tmp")));
}

// A source rewritten while it is read would give an entry of two versions
// (which passes every check of the archive): it is refused, and the
// previous archive stays.
TEST_F(ZipWriterTest, SourceChangedWhileReadIsRefused) {
  // Both blocks are 1 MiB but come from different seeds, so the in-place rewrite cannot be noticed
  // by its size.
  const std::string data = ks::test::RandomBytes(1u << 20, 9);
  const std::string other = ks::test::RandomBytes(1u << 20, 10);
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> change;
  } cases[] = {
      {"shrinks", [](const fs::path& p) { fs::resize_file(p, 4096); }},
      {"rewritten in place, same size",
       [&](const fs::path& p) {
         // Opening for both input and output does not truncate the file, so its size stays the
         // same throughout the rewrite.
         std::fstream f(p, std::ios::in | std::ios::out | std::ios::binary);
         f.write(other.data(), static_cast<std::streamsize>(other.size()));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Restores the full original data, undoing what the previous case did to the file.
    const std::u16string src = Source(u"changing.bin", data);
    const std::string old = Archive(u"D:\\out\\changing.zip", {{u"CHANGING.BIN", src}});
    // An old time, so the rewrite gives a newer one whatever the clock's grain.
    SetTimes(src, UtcFileTime(2020, 1, 1, 0, 0, 0), UtcFileTime(2020, 1, 1, 0, 0, 0));
    bool changed = false;
    // Changes the file once, after at least 65,536 bytes have been read, so the entry already
    // contains old data when the rest is replaced.
    setSourceReadHook([&](LPCWSTR path, std::uint64_t bytesRead) {
      if (changed || std::u16string_view(path) != src || bytesRead < 65536) return;
      changed = true;
      c.change(Host(src));
    });
    LocalZipHandle* h = createArchive(u"D:\\out\\changing.zip");
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(addFile(kZipSourceFile, u"CHANGING.BIN", src.c_str(), h), kZipSourceChanged);
    EXPECT_EQ(closeArchive(h), kZipSourceChanged);
    // The hook refers to local variables of this round, so it is removed before they go out of
    // scope.
    setSourceReadHook({});
    // Guards against a pass in which the hook never fired and nothing was changed.
    EXPECT_TRUE(changed);
    EXPECT_TRUE(ks::test::ReadFile(Host(u"D:\\out\\changing.zip")) == old);
    EXPECT_FALSE(fs::exists(Host(u"D:\\out\\changing.zip.tmp")));
  }
}

TEST_F(ZipWriterTest, SourceOf4GiBIsRefused) {
  std::u16string huge = u"D:\\src\\huge.bin";
  ks::test::WriteFile(Host(huge), "");
  // 0x100000000 is 4,294,967,296, one more than the 32-bit size fields of a zip header can hold.
  fs::resize_file(Host(huge), 0x100000000ull);  // sparse
  LocalZipHandle* h = createArchive(u"D:\\out\\huge.zip");
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(addFile(kZipSourceFile, u"HUGE.BIN", huge.c_str(), h), kZipTooLarge);
  EXPECT_EQ(closeArchive(h), kZipTooLarge);
  EXPECT_FALSE(fs::exists(Host(u"D:\\out\\huge.zip")));
  fs::remove(Host(huge));
}

TEST_F(ZipWriterTest, KilledWriterLeavesTheOldArchive) {
  const std::string old = Archive(u"D:\\out\\killed.zip", {{u"OLD.TXT", Source(u"old.txt", "old contents")}});
  ASSERT_TRUE(ParseZip(old).ok);
  // 64 MiB that hardly shrink keep the child writing well beyond the 1 MiB at which it is killed.
  std::u16string big = Source(u"big.bin", ks::test::RandomBytes(64u << 20, 11));
  const fs::path temporary = Host(u"D:\\out\\killed.zip.tmp");

  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    LocalZipHandle* h = createArchive(u"D:\\out\\killed.zip");
    if (h) {
      addFile(kZipSourceFile, u"BIG.BIN", big.c_str(), h);
      closeArchive(h);
    }
    // Leaves without running exit handlers or flushing buffers copied from the parent, so the
    // child does not repeat test output or go on into other tests.
    _exit(0);
  }
  // Kill it once a good part of the entry is on disk.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  std::error_code ec;
  while (std::chrono::steady_clock::now() < deadline) {
    // Here too ec has to be checked, because the size returned for a missing file is the largest
    // number there is.
    if (fs::file_size(temporary, ec) >= (1u << 20) && !ec) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // SIGKILL cannot be caught, so none of the writer's cleanup runs and the temporary file is left
  // as it was.
  kill(child, SIGKILL);
  int status = 0;
  // Waits until the child is really gone before the files are examined, and collects the status
  // that shows whether the signal ended it.
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status)) << "the writer finished before it could be killed";

  EXPECT_TRUE(ks::test::ReadFile(Host(u"D:\\out\\killed.zip")) == old);
  int rc = 0;
  std::string out = RunCommand("unzip -t " + Quote(Host(u"D:\\out\\killed.zip")), &rc);
  EXPECT_EQ(rc, 0) << out;

  // The next run writes over the leftover temporary file.
  std::string fresh = Archive(u"D:\\out\\killed.zip", {{u"NEW.TXT", Source(u"new.txt", "new contents")}});
  ParsedZip p = ParseZip(fresh);
  ASSERT_TRUE(p.ok) << p.error;
  EXPECT_EQ(p.entries.at(0).name, "NEW.TXT");
  EXPECT_FALSE(fs::exists(temporary));
}

}  // namespace
