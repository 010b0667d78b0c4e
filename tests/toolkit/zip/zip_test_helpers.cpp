/*
 * Gives the zip tests scratch folders on drive C, a holder that fills a zip object's model without
 * going through its open call, and access to outside archivers. Programs whose text matters go
 * through run(), which collects their output in a numbered file; the verdict, zipinfo and Python
 * functions parse or keep that text. makePeerArchives goes the other way: it writes a source tree
 * and has the archivers pack it through shell(), where only the exit status counts. An archiver
 * that is absent or fails leaves its archive out of the result.
 */
#include "tests/toolkit/zip/zip_test_helpers.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "platform/kernel32/paths.h"
#include "tests/support/run_program.h"
#include "tests/support/test_root.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/zip/zip_entry_data.h"
#include "toolkit/io/memory_data.h"
#include "toolkit/zip/zip_entry_file.h"
#include "toolkit/zip/zip_entry_mapped.h"
#include "toolkit/zip/zip_records.h"
#include "toolkit/zip/zip_impl.h"
#include "toolkit/zip/zip_system.h"

namespace zip_test {

namespace fs = std::filesystem;

ZipFolder::ZipFolder(const std::string& name) {
  const auto drive = win::FindDrive('C');
  EXPECT_TRUE(drive.has_value());
  host = drive->hostPath / "zip" / name;
  std::error_code ec;
  // Errors are swallowed here but not by create_directories, which throws when the folder can't be
  // made. Constructing a second ZipFolder with the same name empties the first one's folder, so a
  // test may reuse a name from round to round.
  fs::remove_all(host, ec);
  fs::create_directories(host);
  windows = "C:\\zip\\" + name;
}

ZipHolder::ZipHolder() : m_impl(ZipImpl::create()) { EXPECT_NE(m_impl, nullptr); }

// The holder owns the object made in its constructor; copying is deleted, so it is released once.
ZipHolder::~ZipHolder() { ImplBase::releaseChecked(m_impl); }

ZipSystem& ZipHolder::system() { return *m_impl->zipSystem(); }

bool ZipHolder::addData(const std::string& name, const std::string& bytes, int method) {
  MultiString n(name.c_str());
  // The compression method has to be set before addEntry hands the entry over; the pointer is not
  // used after that. A failed creation returns false with the model unchanged.
  ZipEntryData* e = ZipEntryData::createFromData(&system(), m_impl->instanceNumber(), n, bytes.data(),
                                                 static_cast<std::uint32_t>(bytes.size()));
  if (!e) return false;
  e->setCompressionMethod(method);
  return system().addEntry(e);
}

bool ZipHolder::addNewDir(const std::string& name) {
  MultiString n(name.c_str());
  return system().addEntry(ZipEntryFile::createNewDir(&system(), m_impl->instanceNumber(), n));
}

bool ZipHolder::addFile(const std::string& name, const std::string& windowsPath) {
  MultiString n(name.c_str()), p(windowsPath.c_str());
  return system().addEntry(ZipEntryFile::createFromFile(&system(), m_impl->instanceNumber(), false, n, p));
}

// Finds the end record in the last kZipEndSize bytes, then walks the central directory from the
// offset stored there. A failure part way returns -1 and leaves the entries added so far in the
// model.
int ZipHolder::mapArchive(const std::string& windowsPath) {
  NullLog log;
  MemoryData* data = system().replaceCurrentArchiveData(m_impl->instanceNumber());
  // The size test must come before the subtraction below, which would go under zero for a file
  // shorter than an end record.
  if (!data || !data->setFromFile(windowsPath.c_str(), &log) || data->size() < kZipEndSize) return -1;
  const std::uint8_t* tail = data->getBytesAt(data->size() - kZipEndSize, kZipEndSize, &log);
  if (!tail) return -1;
  ZipEndOfCentralDir end;
  end.parse(tail);
  std::uint64_t pos = end.centralDirOffset;
  for (std::uint32_t i = 0; i < end.totalEntries; ++i) {
    const std::uint8_t* record = data->getBytesAt(pos, kZipCentralHeaderSize, &log);
    if (!record) return -1;
    ZipCentralDirHeader h;
    h.parse(record);
    ZipEntryMapped* e = ZipEntryMapped::createFromCentralDir(&system(), m_impl->instanceNumber(), log);
    if (!e) return -1;
    // The entry keeps the offset of its central record within the archive data set above, not a
    // copy of the record.
    e->centralRecordPos = pos;
    if (!system().addEntry(e)) return -1;
    // Records vary in length: with a 5-byte name, no extra field and no comment, the next one
    // starts kZipCentralHeaderSize + 5 bytes further on.
    pos += kZipCentralHeaderSize + h.nameLength + h.extraLength + h.commentLength;
  }
  // Set only once every record is mapped, so a failed mapping leaves the opened path as it was.
  m_impl->openedPath.setUtf8(windowsPath.c_str());
  return static_cast<int>(end.totalEntries);
}

std::string readHostFile(const fs::path& path) { return ks::test::ReadFile(path); }

std::string nameOf(ZipEntry& entry) {
  CharBuilder out;
  entry.getFileName(out);
  return out.getString();
}

namespace {

// One counter serves all tags: if askPeers makes the first calls, the files are peer-unzip-1.txt,
// peer-7zz-2.txt and peer-python-3.txt.
fs::path outputFile(const std::string& tag) {
  static int counter = 0;
  return ks::test::TestRoot() / ("peer-" + tag + "-" + std::to_string(++counter) + ".txt");
}

int run(const std::vector<std::string>& argv, std::string& output, const std::string& tag) {
  const fs::path out = outputFile(tag);
  const int status = ks::test::runProgram(argv, out);
  output = readHostFile(out);
  std::error_code ec;
  fs::remove(out, ec);
  return status;
}

fs::path checkScript() { return ks::test::SourceDir() / "tests" / "toolkit" / "zip" / "zip_peer_check.py"; }

// Strips blanks at both ends and also a carriage return at the right, so lines with CRLF ends
// compare like the others.
std::string trimmed(const std::string& s) {
  const auto b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return "";
  const auto e = s.find_last_not_of(" \t\r");
  return s.substr(b, e - b + 1);
}

}  // namespace

// Each output is cut to 2000 characters to keep a failure message readable.
std::string PeerVerdict::describe() const {
  std::ostringstream s;
  s << "unzip -t: " << unzipStatus << "\n" << unzipOutput.substr(0, 2000) << "\n7zz t: " << sevenZipStatus << "\n"
    << sevenZipOutput.substr(0, 2000) << "\npython: " << pythonStatus << "\n" << pythonOutput.substr(0, 2000);
  return s.str();
}

// All three programs run even when an earlier one fails, so describe() can show where they
// disagree.
PeerVerdict askPeers(const fs::path& archive) {
  PeerVerdict v;
  v.unzipStatus = run({"unzip", "-tq", archive.string()}, v.unzipOutput, "unzip");
  v.sevenZipStatus = run({"7zz", "t", archive.string()}, v.sevenZipOutput, "7zz");
  v.pythonStatus = run({"python3", checkScript().string(), archive.string()}, v.pythonOutput, "python");
  return v;
}

std::vector<ZipinfoEntry> zipinfoEntries(const fs::path& archive) {
  std::string text;
  run({"zipinfo", "-v", archive.string()}, text, "zipinfo");
  std::vector<ZipinfoEntry> entries;
  std::istringstream lines(text);
  std::string line;
  // Set by an entry heading: the next line that is neither blank nor all dashes is taken as the
  // name, before any "key: value" parsing.
  bool wantName = false;
  while (std::getline(lines, line)) {
    if (line.rfind("Central directory entry #", 0) == 0) {
      entries.emplace_back();
      wantName = true;
      continue;
    }
    // Whatever precedes the first heading describes the archive as a whole and is dropped.
    if (entries.empty()) continue;
    const std::string t = trimmed(line);
    if (t.empty() || t.find_first_not_of('-') == std::string::npos) continue;
    if (wantName) {
      entries.back().name = t;
      wantName = false;
      continue;
    }
    // Tested before the colon split, so that a subfield line never ends up among the fields.
    if (t.rfind("- A subfield with ID", 0) == 0) {
      entries.back().subfields.push_back(t);
      continue;
    }
    // Splits at the first ": ", so the value may hold more colons. "compressed size:   120 bytes"
    // gives the key "compressed size" and the value "120 bytes".
    const auto colon = t.find(": ");
    if (colon == std::string::npos) continue;
    entries.back().fields.emplace(t.substr(0, colon), trimmed(t.substr(colon + 1)));
  }
  return entries;
}

std::vector<std::string> pythonEntryLines(const fs::path& archive) {
  std::string text;
  run({"python3", checkScript().string(), archive.string()}, text, "python");
  std::vector<std::string> out;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line))
    if (line.rfind("name=", 0) == 0) out.push_back(line);
  return out;
}

namespace {

// Every call overwrites the same output file. The UTF-8 locale is there for the non-ASCII file
// name in the source tree.
bool shell(const std::string& script) {
  return ks::test::runProgram({"sh", "-c", script}, ks::test::TestRoot() / "peer-shell.txt", {"LC_ALL=C.UTF-8"}) == 0;
}

// For paths that hold no single quote themselves.
std::string quoted(const fs::path& p) { return "'" + p.string() + "'"; }

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) out.push_back(line);
  return out;
}

}  // namespace

std::vector<PeerArchive> makePeerArchives(const ZipFolder& dir, bool many) {
  const fs::path src = dir.hostOf("src");
  std::string text;
  // The number cycles through 0 to 96, so the text compresses well.
  for (int i = 0; i < 4000; ++i) text += "line " + std::to_string(i % 97) + " of a text that repeats\n";
  ks::test::WriteFile(src / "a.txt", text);
  std::string noise;
  // A fixed seed makes the same poorly compressible bytes on every run. The unsigned product wraps
  // at 32 bits and the top byte is kept: 12345 leads to 3554416254, whose top byte is 0xd3.
  std::uint32_t x = 12345;
  for (int i = 0; i < 9000; ++i) noise.push_back(static_cast<char>((x = x * 1103515245u + 12345u) >> 24));
  ks::test::WriteFile(src / "sub" / "b.bin", noise);
  ks::test::WriteFile(src / "sub" / "deeper" / "c.txt", text.substr(0, 777));
  ks::test::WriteFile(src / "\xc3\xbc-\xe6\x97\xa5.txt", "unicode\n");
  // The empty file and the empty folder have no data; the folder shows up in an archive only
  // through an entry of its own.
  ks::test::WriteFile(src / "empty.txt", "");
  fs::create_directories(src / "emptydir");

  std::vector<PeerArchive> out;
  auto add = [&](const std::string& label, const std::string& file, bool tree) {
    out.push_back({label, dir.hostOf(file), dir.win(file), tree ? src : fs::path()});
  };
  if (ks::test::haveProgram("zip")) {
    // Changing into the tree first makes the entry names relative to it. -z reads the archive
    // comment from standard input, and -n .bin stores b.bin uncompressed.
    if (shell("cd " + quoted(src) + " && echo 'an archive comment' | zip -qr -z -n .bin " +
              quoted(dir.hostOf("infozip.zip")) + " ."))
      add("infozip", "infozip.zip", true);
    // Writing to a pipe, zip can't go back to fill in the local header, so the sizes follow the
    // data.
    if (shell("printf 'streamed through a pipe, streamed through a pipe' | zip -q | cat > " +
              quoted(dir.hostOf("streamed.zip"))))
      add("streamed", "streamed.zip", false);
  }
  if (ks::test::haveProgram("python3")) {
    const fs::path script = ks::test::SourceDir() / "tests" / "toolkit" / "zip" / "zip_peer_make.py";
    if (shell("python3 " + quoted(script) + " tree " + quoted(src) + " " + quoted(dir.hostOf("python.zip"))))
      add("python", "python.zip", true);
    // 65,536 is one more than the 16-bit entry count of the plain end record can hold.
    if (many && shell("python3 " + quoted(script) + " many " + quoted(dir.hostOf("many.zip")) + " 65536"))
      add("python-many", "many.zip", false);
  }
  if (ks::test::haveProgram("7zz")) {
    for (const char* method : {"Deflate64", "BZip2", "LZMA"}) {
      const std::string file = std::string("7z-") + method + ".zip";
      if (shell("cd " + quoted(src) + " && 7zz a -tzip -mm=" + method + " -bd -bso0 -bsp0 " +
                quoted(dir.hostOf(file)) + " ."))
        add(std::string("7z-") + method, file, true);
    }
  }
  return out;
}

// Up to 1000 names the details come from the verbose zipinfo text, above that from Python's lines.
// Details are paired with names by position, so differing counts give an empty list rather than
// shifted rows.
std::vector<std::string> peerListing(const fs::path& archive) {
  std::string namesText;
  run({"zipinfo", "-1", archive.string()}, namesText, "zipinfo");
  const std::vector<std::string> names = lines(namesText);
  std::vector<std::string> out;
  if (names.size() <= 1000) {
    const auto infos = zipinfoEntries(archive);
    if (infos.size() != names.size()) return {};
    auto bytes = [](const std::string& s) { return s.substr(0, s.find(' ')); };
    for (std::size_t i = 0; i < names.size(); ++i) {
      const auto& f = infos[i].fields;
      out.push_back(names[i] + " " + f.at("32-bit CRC value (hex)") + " " + bytes(f.at("compressed size")) + " " +
                    bytes(f.at("uncompressed size")));
    }
    return out;
  }
  const auto py = pythonEntryLines(archive);
  if (py.size() != names.size()) return {};
  auto field = [](const std::string& line, const std::string& key) {
    // Skips the key with its leading space and '='. For "name=a crc=1f size=9" and the key "size"
    // this lands on the 9; with no space after it, the value runs to the end of the line.
    const auto at = line.find(" " + key + "=") + key.size() + 2;
    return line.substr(at, line.find(' ', at) - at);
  };
  for (std::size_t i = 0; i < names.size(); ++i)
    out.push_back(names[i] + " " + field(py[i], "crc") + " " + field(py[i], "compressed") + " " +
                  field(py[i], "size"));
  return out;
}

}  // namespace zip_test
