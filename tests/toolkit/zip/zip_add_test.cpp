/*
 * Drives the adding side of a zip object over real folders and checks which entries result. Most
 * tests build a folder with ZipFolder, call ZipImpl through a fresh ZipHolder and compare the
 * entries that ZipSystem then holds with an expected list. The object's log text is checked as
 * well, and it is printed when an expectation fails. Later tests write archives: some are read
 * back by outside programs, and others show when the object closes, reopens or stays as it was.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/kernel32/last_error.h"
#include "platform/kernel32/win_files.h"
#include "platform/kernel32/win_text.h"
#include "tests/support/run_program.h"
#include "tests/support/test_root.h"
#include "tests/toolkit/io/io_test_helpers.h"
#include "tests/toolkit/zip/zip_test_helpers.h"
#include "toolkit/compress/deflate.h"
#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/core/object_array.h"
#include "toolkit/io/progress_event_sink.h"
#include "toolkit/zip/zip_entry.h"
#include "toolkit/zip/zip_entry_file.h"
#include "toolkit/zip/zip_entry_impl.h"
#include "toolkit/zip/zip_impl.h"
#include "toolkit/zip/zip_system.h"

namespace {

namespace fs = std::filesystem;
using zip_test::ZipFolder;
using zip_test::ZipHolder;

// The result is an owned string, built before the local MultiString goes away, so callers may keep
// it or stream it into a failure message.
std::string logText(ZipImpl& zip) {
  MultiString text;
  zip.getLastErrorText(text);
  return text.getUtf8();
}

// A plain substring search: a fragment such as "level: 42" is enough, and neither its position in
// the log nor the text around it is checked.
bool logHas(ZipImpl& zip, const std::string& line) { return logText(zip).find(line) != std::string::npos; }

// Names come back in archive order, which some tests rely on. Directories get the suffix "|dir";
// Windows allows no "|" in a file name, so a marked directory cannot be confused with a file.
std::vector<std::string> entryNames(ZipImpl& zip) {
  std::vector<std::string> names;
  ZipSystem& system = *zip.zipSystem();
  CharBuilder name;
  for (std::int32_t i = 0; i < system.numEntries(); ++i) {
    system.getEntryAt(i)->getFileName(name);
    names.push_back(std::string(name.getString()) + (system.getEntryAt(i)->isDirectory() ? "|dir" : ""));
  }
  return names;
}

// Takes its list by value, so the caller's order is kept. The order is by byte: upper case comes
// before lower case and "/" before "|", which puts "Temp/t.txt" before "Temp|dir" and both before
// "a.txt". Expected lists must be written in that order.
std::vector<std::string> sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

// A null entry or an entry without a buffer gives "(none)", so the comparison fails with readable
// text instead of a null access. The size is passed along with the pointer, which keeps zero bytes
// inside the data.
std::string bytesOf(ZipEntry* e) {
  ByteBuffer* data = e ? e->getDataBuffer() : nullptr;
  if (!data) return "(none)";
  return std::string(reinterpret_cast<const char*>(data->getData()), data->getSize());
}

// The entry objects the add members answer belong to the caller.
struct ReleaseImpl {
  // unique_ptr does not call its deleter for a null pointer, so a refused add, which answers null,
  // needs no case of its own here.
  void operator()(ZipEntryImpl* impl) const { ImplBase::releaseChecked(impl); }
};
using EntryObject = std::unique_ptr<ZipEntryImpl, ReleaseImpl>;

std::string rawDeflate(const std::string& text) {
  ByteBuffer in, out;
  in.append(text.data(), static_cast<std::uint32_t>(text.size()));
  NullLog log;
  // EXPECT rather than ASSERT, because the fatal gtest macros return without a value and cannot be
  // used in a function that returns a string.
  EXPECT_TRUE(deflateFromSource(false, in, out, 6, nullptr, &log));
  return std::string(reinterpret_cast<const char*>(out.getData()), out.getSize());
}

// The tree every naming case adds from: C:\zip\<name>\data.
struct Tree {
  explicit Tree(const std::string& name) : dir(name) {
    // The set gives each rule something to hit and something to miss: .tmp files at two depths, a
    // temp folder in two spellings of its case, and a sibling folder outside data. Each file's
    // content names its own path.
    for (const char* rel : {"data/a.txt", "data/b.tmp", "data/sub/b.txt", "data/sub/c.tmp", "data/Temp/t.txt",
                            "data/sub/temp/x.txt", "other/keep.txt"})
      ks::test::WriteFile(dir.hostOf(rel), std::string("content of ") + rel);
  }
  ZipFolder dir;
};

class ZipAdd : public io_test::FaultTest {};

TEST_F(ZipAdd, NamesFromPathsPatternsAndWalks) {
  struct Case {
    std::string label;
    std::string pattern;  // "@" stands for the tree's Windows folder
    // Without recursion the "not recursive" row gets only a.txt and b.tmp: neither the files below
    // the subfolders nor the subfolders' own entries are added.
    bool recurse = true;
    // Takes effect for absolute patterns only. With a relative pattern the row expects plain
    // "data/a.txt", the same name as without the flag.
    bool saveExtraPath = false;
    // Put in front of each name, with a slash supplied when it is lacking: "backup" and "backup/"
    // both give "backup/a.txt".
    std::string prefix;
    // Drops the folder part of each name and leaves out the directory entries, while the prefix
    // stays: data\sub\b.txt under prefix "keep" becomes "keep/b.txt".
    bool flatten = false;
    // The folder a relative pattern starts from. The folder part of the pattern itself stays in
    // the name, so "data\*.txt" yields "data/a.txt", whereas the absolute form yields "a.txt".
    std::string appendFromDir;  // "@" as above; empty: left at "."
    // Matched against the entry name, not against each folder on the way: "sub" removes the
    // directory entry "sub" but leaves "sub/b.txt", while "sub\*" removes what lies below and
    // leaves the directory entry.
    std::vector<std::string> exclusions;
    // Only the last part of the path counts, and its case does not: "C:\anywhere\TEMP" removes
    // both Temp and sub/temp, together with the files in them.
    std::string skippedDir;
    bool ok = true;
    std::vector<std::string> names;  // sorted
  };
  // Six files and three directories. The folder the walk starts from gets no entry of its own, and
  // other/keep.txt lies outside it.
  const std::vector<std::string> all = {"Temp/t.txt", "Temp|dir",     "a.txt",          "b.tmp",
                                        "sub/b.txt",  "sub/c.tmp",    "sub/temp/x.txt", "sub/temp|dir",
                                        "sub|dir"};
  // What the extra path adds in front: the absolute folder without its drive, so
  // C:\zip\names\data\a.txt becomes "zip/names/data/a.txt".
  const std::string p = "zip/names/data/";
  // In a recursive walk the mask is applied at each depth and to directories as well, which is why
  // the "*.txt" rows list files from subfolders but no directory entries. A pattern that names a
  // single file gives just the file's own name.
  const Case cases[] = {
      {"pattern", "@\\data\\*", true, false, "", false, "", {}, "", true, all},
      {"folder", "@\\data", true, false, "", false, "", {}, "", true, all},
      {"not recursive", "@\\data\\*", false, false, "", false, "", {}, "", true, {"a.txt", "b.tmp"}},
      {"extra path",
       "@\\data\\*",
       true,
       true,
       "",
       false,
       "",
       {},
       "",
       true,
       {p + "Temp/t.txt", p + "Temp|dir", p + "a.txt", p + "b.tmp", p + "sub/b.txt", p + "sub/c.tmp",
        p + "sub/temp/x.txt", p + "sub/temp|dir", p + "sub|dir"}},
      {"relative", "data\\*.txt", true, false, "", false, "@", {}, "", true,
       {"data/Temp/t.txt", "data/a.txt", "data/sub/b.txt", "data/sub/temp/x.txt"}},
      {"relative, extra path ignored", "data\\*.txt", false, true, "", false, "@", {}, "", true, {"data/a.txt"}},
      {"prefix", "@\\data\\*.txt", false, false, "backup/", false, "", {}, "", true, {"backup/a.txt"}},
      {"prefix without slash", "@\\data\\*.txt", false, false, "backup", false, "", {}, "", true, {"backup/a.txt"}},
      {"flattened", "@\\data\\*.txt", true, false, "", true, "", {}, "", true,
       {"a.txt", "b.txt", "t.txt", "x.txt"}},
      {"flattened, relative with prefix", "data\\*", true, false, "keep", true, "@", {}, "", true,
       {"keep/a.txt", "keep/b.tmp", "keep/b.txt", "keep/c.tmp", "keep/t.txt", "keep/x.txt"}},
      {"exclusions", "@\\data\\*", true, false, "", false, "", {"*.tmp", "sub"}, "", true,
       {"Temp/t.txt", "Temp|dir", "a.txt", "sub/b.txt", "sub/temp/x.txt", "sub/temp|dir"}},
      {"backslash exclusion", "@\\data\\*", true, false, "", false, "", {"sub\\*"}, "", true,
       {"Temp/t.txt", "Temp|dir", "a.txt", "b.tmp", "sub|dir"}},
      {"skipped directory", "@\\data\\*", true, false, "", false, "", {}, "C:\\anywhere\\TEMP", true,
       {"a.txt", "b.tmp", "sub/b.txt", "sub/c.tmp", "sub|dir"}},
      // No name climbs out of the folder it is extracted into.
      {"climbing prefix", "@\\data\\*.txt", false, false, "..\\../up/", false, "", {}, "", true, {"up/a.txt"}},
      {"climbing relative path", "sub\\..\\..\\*.txt", false, false, "", false, "@\\data", {}, "", true,
       {"a.txt"}},
      {"one file", "@\\data\\sub\\b.txt", true, false, "", false, "", {}, "", true, {"b.txt"}},
      {"one file, prefix", "@\\data\\sub\\b.txt", true, false, "in", false, "", {}, "", true, {"in/b.txt"}},
      {"one file, extra path", "@\\data\\sub\\b.txt", true, true, "", false, "", {}, "", true,
       {"zip/names/data/sub/b.txt"}},
      {"missing file", "@\\data\\nothing.txt", true, false, "", false, "", {}, "", false, {}},
      {"question mark is no pattern", "@\\data\\?.txt", true, false, "", false, "", {}, "", false, {}},
  };
  // One tree serves all rows, because adding only reads it. The zip object is made anew for each
  // row, so no prefix, exclusion or entry carries over to the next.
  Tree tree("names");
  // Works on a copy and replaces the first "@" only. Text without one passes through unchanged,
  // which is how the relative patterns stay relative.
  const auto expand = [&](std::string text) {
    if (const auto at = text.find('@'); at != std::string::npos) text.replace(at, 1, tree.dir.windows);
    return text;
  };
  for (const auto& c : cases) {
    ZipHolder zip;
    ZipImpl& impl = zip.impl();
    MultiString prefix(c.prefix.c_str());
    impl.setPathPrefix(prefix);
    impl.setFlattenPaths(c.flatten);
    if (!c.appendFromDir.empty()) impl.appendFromDir.setString(expand(c.appendFromDir).c_str());
    ObjectArray patterns;
    // Set before the first append, so that the strings appendString creates belong to the array.
    patterns.ownsElements = 1;
    for (const auto& e : c.exclusions) patterns.appendString(e.c_str());
    impl.SetExclusions(patterns);
    if (!c.skippedDir.empty()) {
      MultiString skipped(c.skippedDir.c_str());
      impl.addSkippedDirName(skipped);
    }
    MultiString pattern(expand(c.pattern).c_str());
    // Only the pattern, the recursion and the extra path vary by row; the other arguments are
    // fixed. The null sink means the walk runs without callbacks.
    const bool ok = impl.AppendFilesEx(pattern, c.recurse, c.saveExtraPath, false, true, true, nullptr);
    // Result and names are compared separately, since a false result alone does not prove that
    // nothing was added.
    EXPECT_EQ(ok, c.ok) << c.label << "\n" << logText(impl);
    EXPECT_EQ(sorted(entryNames(impl)), c.names) << c.label << "\n" << logText(impl);
    // Both refused rows must give the same reason. "?" is not a wildcard, so "?.txt" is looked up
    // as a literal file name and is not found.
    if (!c.ok) {
      EXPECT_TRUE(logHas(impl, "File or directory not found.")) << c.label;
    }
  }
}

// A directory given alone is one directory entry, its files are not added.
TEST_F(ZipAdd, OneFileOrDirectory) {
  Tree tree("onefile");
  ZipHolder zip;
  ZipImpl& impl = zip.impl();
  // For a directory the prefix takes the place of the name: data\sub is added as "top/", not as
  // "top/sub". For a file it goes in front, giving "top/a.txt".
  MultiString prefix("top/");
  impl.setPathPrefix(prefix);
  MultiString dir((tree.dir.windows + "\\data\\sub").c_str());
  EXPECT_TRUE(impl.AppendOneFileOrDir(dir, false, nullptr)) << logText(impl);
  EXPECT_TRUE(logHas(impl, "Appending directory...")) << logText(impl);
  MultiString file((tree.dir.windows + "\\data\\a.txt").c_str());
  EXPECT_TRUE(impl.AppendOneFileOrDir(file, false, nullptr));
  // The failing call sits between the two good adds and the check of the names, so that check also
  // shows that a missing file leaves no entry behind.
  MultiString missing((tree.dir.windows + "\\data\\gone.txt").c_str());
  EXPECT_FALSE(impl.AppendOneFileOrDir(missing, false, nullptr));
  EXPECT_TRUE(logHas(impl, "currentWorkingDirectory")) << logText(impl);
  EXPECT_EQ(entryNames(impl), (std::vector<std::string>{"top/|dir", "top/a.txt"}));
  // Without a base the directory entry takes the directory's name.
  MultiString none("");
  impl.setPathPrefix(none);
  EXPECT_TRUE(impl.AppendOneFileOrDir(dir, false, nullptr));
  EXPECT_EQ(entryNames(impl).back(), "sub|dir");
}

// A path without a backslash comes back whole: find_last_of then answers npos, and npos + 1 wraps
// round to 0.
std::string lastPart(const std::string& windowsPath) {
  return windowsPath.substr(windowsPath.find_last_of('\\') + 1);
}

// The walk's listing stands in for reading each file's information again:
// both ways give an entry the same size, attributes and time.
TEST_F(ZipAdd, WalkedEntriesKnowWhatTheFileSays) {
  ZipFolder dir("walkinfo");
  ks::test::WriteFile(dir.hostOf("src/f.txt"), "twelve bytes");
  fs::create_directories(dir.hostOf("src/sub"));
  // Fifty hours back puts the file on an earlier date than today. An entry stamped with the time
  // of adding would then differ from one that took the file's own time.
  fs::last_write_time(dir.hostOf("src/f.txt"), fs::file_time_type::clock::now() - std::chrono::hours(50));
  const std::string file = dir.win("src\\f.txt");
  // Gives the attribute comparison a bit that an ordinary new file lacks. It is set before either
  // add, so both routes can see it.
  ASSERT_TRUE(SetFileAttributesW(win::Utf8ToUtf16(file).c_str(), FILE_ATTRIBUTE_READONLY));
  ZipHolder zip;
  MultiString walk(dir.win("src").c_str()), one(file.c_str());
  // The checks below depend on this order: the walk puts f.txt at index 0 and the directory sub at
  // index 1, then the single add puts f.txt at index 2.
  ASSERT_TRUE(zip.impl().AppendFiles(walk, true, nullptr));
  ASSERT_TRUE(zip.impl().AppendFiles(one, false, nullptr));
  // Fatal on purpose, because the code below reads entries by index. The casts after it are
  // guarded in the same way before their fields are used.
  ASSERT_EQ(zip.system().numEntries(), 3);
  auto* walked = dynamic_cast<ZipEntryFile*>(zip.system().getEntryAt(0));
  auto* read = dynamic_cast<ZipEntryFile*>(zip.system().getEntryAt(2));
  ASSERT_TRUE(walked && read);
  // "twelve bytes" is 12 characters long. Comparing with a fixed number as well as with the other
  // entry keeps two equally wrong sizes from passing.
  EXPECT_EQ(walked->fileSize, 12u);
  EXPECT_EQ(walked->fileSize, read->fileSize);
  EXPECT_EQ(walked->fileAttributes, read->fileAttributes);
  EXPECT_TRUE(walked->fileAttributes & FILE_ATTRIBUTE_READONLY);
  EXPECT_EQ(walked->fileDosDate, read->fileDosDate);
  EXPECT_EQ(walked->fileDosTime, read->fileDosTime);
  auto* sub = dynamic_cast<ZipEntryFile*>(zip.system().getEntryAt(1));
  ASSERT_TRUE(sub);
  EXPECT_TRUE(sub->isDirectory());
  EXPECT_TRUE(sub->fileAttributes & FILE_ATTRIBUTE_DIRECTORY);
  // Windows refuses to delete a read-only file, so the attribute is taken off again to let the
  // folder be cleared.
  SetFileAttributesW(win::Utf8ToUtf16(file).c_str(), FILE_ATTRIBUTE_NORMAL);
}

// Records the add events and answers them as told.
struct AddEvents : ProgressEventSink {
  void addFilesBegin() override { seen.push_back("begin"); }
  void addFilesEnd() override { seen.push_back("end"); }
  // Records the question before answering it, so an excluded file still shows up in seen. The
  // answer is written on each call, whatever value the caller started with.
  void toBeAdded(const char* path, std::int64_t size, bool* exclude) override {
    const std::string name = lastPart(path);
    seen.push_back("toBeAdded " + name + " " + std::to_string(size));
    *exclude = name == excludeFile;
  }
  void dirToBeAdded(const char* path, bool* exclude) override {
    const std::string name = lastPart(path);
    seen.push_back("dirToBeAdded " + name);
    *exclude = name == excludeDir;
  }
  // Asked after the file is in the archive, so aborting here keeps the file named in abortAfter
  // and stops what would follow.
  void fileAdded(const char* path, std::int64_t, bool* abort) override {
    const std::string name = lastPart(path);
    seen.push_back("fileAdded " + name);
    *abort = name == abortAfter;
  }
  // A second channel for the same events: it receives their names as text, and they are kept apart
  // from the typed callbacks in seen.
  void progressInfo(const char* name, const char*) override { info.push_back(name); }
  // Set these before the call. They are compared with the last part of the path, so they must not
  // contain a folder.
  std::string excludeFile, excludeDir, abortAfter;
  std::vector<std::string> seen, info;
};

TEST_F(ZipAdd, EventsExcludeAndAbort) {
  ZipFolder dir("events");
  // The contents are one, two and three bytes long, so the size reported in an event also tells
  // which file it belongs to.
  ks::test::WriteFile(dir.hostOf("src/one.txt"), "1");
  ks::test::WriteFile(dir.hostOf("src/two.txt"), "22");
  ks::test::WriteFile(dir.hostOf("src/inner/three.txt"), "333");
  MultiString walk((dir.windows + "\\src").c_str());
  {
    ZipHolder zip;
    AddEvents events;
    events.excludeFile = "two.txt";
    events.excludeDir = "inner";
    EXPECT_TRUE(zip.impl().AppendFiles(walk, true, &events));
    // An excluded directory's files are still offered: the answer covers the
    // directory entry only.
    EXPECT_EQ(sorted(entryNames(zip.impl())), (std::vector<std::string>{"inner/three.txt", "one.txt"}));
    EXPECT_EQ(events.seen.front(), "begin");
    EXPECT_EQ(events.seen.back(), "end");
    // Only the presence of each line is tested, not its place. two.txt and inner are expected here
    // although they are excluded, because the question comes before the answer.
    for (const char* line : {"toBeAdded one.txt 1", "toBeAdded two.txt 2", "dirToBeAdded inner", "fileAdded one.txt"})
      EXPECT_NE(std::find(events.seen.begin(), events.seen.end(), line), events.seen.end()) << line;
    // The exclude answer must prevent the later event too: a file that was not added is not
    // announced as added.
    EXPECT_EQ(std::count(events.seen.begin(), events.seen.end(), "fileAdded two.txt"), 0);
    for (const char* name : {"addFilesBegin", "fileAdded", "addFilesEnd"})
      EXPECT_NE(std::find(events.info.begin(), events.info.end(), name), events.info.end()) << name;
  }
  {
    ZipHolder zip;
    AddEvents events;
    // The single remaining entry shows that the walk reaches one.txt before two.txt and inner. The
    // call still answers true: stopping on request is logged but does not count as a failure.
    events.abortAfter = "one.txt";
    EXPECT_TRUE(zip.impl().AppendFiles(walk, true, &events)) << logText(zip.impl());
    EXPECT_TRUE(logHas(zip.impl(), "Aborted by application callback."));
    EXPECT_EQ(entryNames(zip.impl()).size(), 1u);
  }
  {
    // The single-file add takes the exclude answer too.
    ZipHolder zip;
    AddEvents events;
    events.excludeFile = "one.txt";
    MultiString one((dir.windows + "\\src\\one.txt").c_str()), two((dir.windows + "\\src\\two.txt").c_str());
    // True although the archive stays empty: a file left out at the sink's wish is not an error.
    // Only the second call adds an entry.
    EXPECT_TRUE(zip.impl().AppendFiles(one, false, &events));
    EXPECT_TRUE(zip.impl().AppendFiles(two, false, &events));
    EXPECT_EQ(entryNames(zip.impl()), (std::vector<std::string>{"two.txt"}));
  }
}

// Every pattern is tried; one that fails makes the whole call fail.
TEST_F(ZipAdd, MultiplePatterns) {
  Tree tree("multiple");
  ZipHolder zip;
  ObjectArray patterns;
  patterns.ownsElements = 1;
  // The missing file stands in the middle, so keep.txt can only appear if the patterns after a
  // failure are still tried. Recursion is off, so "*.txt" finds a.txt but not the text files in
  // sub or Temp.
  for (const char* rel : {"\\data\\*.txt", "\\data\\missing.txt", "\\other\\*"})
    patterns.appendString((tree.dir.windows + rel).c_str());
  EXPECT_FALSE(zip.impl().AppendMultiple(patterns, false, nullptr));
  EXPECT_EQ(entryNames(zip.impl()), (std::vector<std::string>{"a.txt", "keep.txt"}));
  // The total counts what was really added, two files, even though the call as a whole answered
  // false.
  EXPECT_TRUE(logHas(zip.impl(), "totalNumFilesAdded: 2")) << logText(zip.impl());
}

// A walk that cannot list a subdirectory passes over it when access is
// refused and the setting allows it, and fails otherwise.
TEST_F(ZipAdd, DeniedSubdirectory) {
  Tree tree("denied");
  for (const bool ignore : {true, false}) {
    ZipHolder zip;
    zip.impl().setIgnoreAccessDenied(ignore);
    // The fault hits only the listing of data\sub. The tree itself is unchanged, so both rounds
    // can share it and differ only in the setting.
    win::InjectFault(win::Utf8ToUtf16(tree.dir.windows + "\\data\\sub"), ERROR_ACCESS_DENIED, "list");
    MultiString pattern((tree.dir.windows + "\\data").c_str());
    const bool ok = zip.impl().AppendFiles(pattern, true, nullptr);
    // Cleared right after the call and before the checks, so the fault touches nothing but the
    // walk under test.
    win::ClearFaults();
    EXPECT_EQ(ok, ignore) << logText(zip.impl());
    if (!ignore) {
      EXPECT_TRUE(logHas(zip.impl(), "Failed to add files.")) << logText(zip.impl());
    }
  }
}

// The application's road: a tree with Unicode names added with code page
// 65001, written and closed; the peers read it back byte for byte.
TEST_F(ZipAdd, TreeWrittenAndReadBackByPeers) {
  ZipFolder dir("unicode");
  // Chosen to cover different paths through the writer: names outside ASCII in both folders and
  // files, a compressible file of 100003 bytes, a file with no bytes, and an extension that is
  // stored rather than deflated.
  const std::vector<std::pair<std::string, std::string>> files = {
      {"src/\xc3\x84pfel.txt", "apples"},
      {"src/\xe6\x97\xa5\xe6\x9c\xac/\xd0\xbc\xd0\xb8\xd1\x80.bin", std::string(100000, 'm') + "end"},
      {"src/plain/empty.txt", ""},
      {"src/photo.jpg", std::string(5000, 'j')},
  };
  for (const auto& [rel, content] : files) ks::test::WriteFile(dir.hostOf(rel), content);
  // Without files in it, this folder reaches the archive only through its own directory entry. The
  // recursive diff below would report it if it were lost.
  fs::create_directories(dir.hostOf("src/emptydir"));

  ZipHolder zip;
  ZipImpl& impl = zip.impl();
  MultiString target((dir.windows + "\\out.zip").c_str());
  ASSERT_TRUE(impl.NewZip(target));
  // 65001 is the Windows number for UTF-8. The names are written in it, which is what the flag
  // check at the end of this test looks for.
  impl.setOemCodePage(65001);
  MultiString tree((dir.windows + "\\src").c_str());
  ASSERT_TRUE(impl.AppendFiles(tree, true, nullptr)) << logText(impl);
  // Counts files only. The walk also made entries for the folders, and those are left out of this
  // number.
  EXPECT_EQ(impl.getNumFileEntries(), 4);
  ASSERT_TRUE(impl.WriteZipAndClose(nullptr)) << logText(impl);
  // A successful WriteZipAndClose leaves the object without entries, so anything to be asked about
  // them must be asked before the write.
  EXPECT_EQ(impl.zipSystem()->numEntries(), 0);
  EXPECT_TRUE(logHas(impl, "Success.")) << logText(impl);

  const fs::path archive = dir.hostOf("out.zip");
  const auto verdict = zip_test::askPeers(archive);
  EXPECT_TRUE(verdict.allPass()) << verdict.describe();
  const fs::path out = dir.hostOf("extracted");
  // Extraction goes into a folder of its own, next to the source tree. It must succeed before the
  // diff can mean anything, hence ASSERT.
  ASSERT_EQ(ks::test::runProgram({"python3", "-c",
                                  "import sys, zipfile; zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])",
                                  archive.string(), out.string()},
                                 ks::test::TestRoot() / "extract.txt"),
            0);
  // diff exits with 0 only when names and contents agree on both sides. Its output is kept in a
  // file so that a failure can show what differed.
  EXPECT_EQ(ks::test::runProgram({"diff", "-r", dir.hostOf("src").string(), out.string()},
                                 ks::test::TestRoot() / "diff.txt"),
            0)
      << zip_test::readHostFile(ks::test::TestRoot() / "diff.txt");
  // The deflated entry is smaller; the .jpg is stored.
  const auto lines = zip_test::pythonEntryLines(archive);
  // A deflated entry must not be empty, so empty.txt has to be stored. The search includes the
  // "=", so sizes that merely end in 0, such as 5000, do not match.
  for (const auto& line : lines) {
    if (line.find(" method=8 ") != std::string::npos) {
      EXPECT_EQ(line.find("size=0 "), std::string::npos) << line;
    }
  }
  // 2048 is bit 11 of the zip flags, which marks a name as UTF-8. The count must equal the number
  // of entries, so plain ASCII names and folders carry the bit too.
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& l) { return l.find("flag=2048") != std::string::npos; }),
            static_cast<long>(lines.size()));
}

TEST_F(ZipAdd, DataEntries) {
  const std::string hello = rawDeflate("hello, deflated world");
  std::string hex;
  // Read as unsigned char, because a negative char would be widened to an int and printed as eight
  // digits, more than the buffer of two digits and a terminator holds.
  for (unsigned char b : hello) {
    char two[3];
    std::snprintf(two, sizeof two, "%02X", b);
    hex += two;
  }
  ByteBuffer helloBytes;
  helloBytes.append(hello.data(), static_cast<std::uint32_t>(hello.size()));
  // A stream cut before its last block, and bytes that are no deflate data.
  ByteBuffer truncated, garbage, empty, plain;
  truncated.append(hello.data(), static_cast<std::uint32_t>(hello.size() / 2));
  garbage.append("\xff\xff\xff\xff\xff\xff", 6);
  // The length is given because the data has a zero byte in it: 3 + 1 + 5 makes 9 bytes. Measured
  // as a C string it would end after "raw".
  plain.append("raw\0bytes", 9);

  struct Case {
    std::string label;
    // A function rather than a result, so that the add runs inside the loop on that row's own
    // archive. The lambdas capture by reference and must not outlive the buffers and names
    // declared above.
    std::function<ZipEntryImpl*(ZipImpl&)> add;
    // Deliberately different from the "(none)" of bytesOf: an accepted entry that has no buffer
    // cannot pass for a refusal, nor for the empty buffer expected from a new entry.
    std::string bytes;  // "(null)": refused
    std::string logLine;
  };
  // Answers a shared pointer, so a temporary made inside a row's lambda lives until the add has
  // returned and then frees itself.
  const auto ms = [](const std::string& s) { return std::make_shared<MultiString>(s.c_str()); };
  const auto name = ms("n.txt");
  const auto noName = ms("");
  // Expected bytes are what the entry holds after conversion: "ab" in utf-16 is 61 00 62 00,
  // little-endian and without a byte order mark, and "414243" as hex is "ABC". "////////" is valid
  // base64 for six FF bytes, so it gets past decoding and fails only as deflate data.
  const std::vector<Case> cases = {
      {"string", [&](ZipImpl& z) { return z.AppendString(*name, *ms("\xc3\xa9t\xc3\xa9")); }, "\xc3\xa9t\xc3\xa9", ""},
      {"string in latin-1",
       [&](ZipImpl& z) { return z.AppendString2(*name, *ms("\xc3\xa9t\xc3\xa9"), *ms("iso-8859-1")); }, "\xe9t\xe9",
       ""},
      {"string in utf-16",
       [&](ZipImpl& z) { return z.AppendString2(*name, *ms("ab"), *ms("utf-16")); }, std::string("a\0b\0", 4), ""},
      {"string, unknown charset",
       [&](ZipImpl& z) { return z.AppendString2(*name, *ms("ab"), *ms("no-such-charset")); }, "(null)",
       "Character encoding conversion failed."},
      {"data", [&](ZipImpl& z) { return z.AppendData(*name, plain); }, std::string("raw\0bytes", 9), ""},
      {"data without a name", [&](ZipImpl& z) { return z.AppendData(*noName, plain); }, "(null)",
       "No filename was provided"},
      {"hex encoded", [&](ZipImpl& z) { return z.AppendDataEncoded(*name, *ms("hex"), *ms("414243")); }, "ABC", ""},
      {"unknown encoding is base64",
       [&](ZipImpl& z) { return z.AppendDataEncoded(*name, *ms("rot13"), *ms("QUJD")); }, "ABC", ""},
      {"base64 deflate",
       [&](ZipImpl& z) {
         // AppendBase64 and AppendHex decode the text and then inflate it, so the entry holds the
         // plain sentence. AppendDataEncoded stops after decoding and keeps those bytes as they
         // are.
         CharBuilder b64;
         b64.appendBase64(hello.data(), static_cast<std::uint32_t>(hello.size()));
         return z.AppendBase64(*name, *ms(b64.getString()));
       },
       "hello, deflated world", "Success."},
      {"base64 empty", [&](ZipImpl& z) { return z.AppendBase64(*name, *ms("")); }, "(null)", "Base64 data is invalid"},
      {"base64 of nothing", [&](ZipImpl& z) { return z.AppendBase64(*name, *ms("====")); }, "(null)",
       "Base64 data size is 0"},
      {"base64 of garbage", [&](ZipImpl& z) { return z.AppendBase64(*name, *ms("////////")); }, "(null)",
       "The data is not valid deflate data."},
      {"hex deflate", [&](ZipImpl& z) { return z.AppendHex(*name, *ms(hex)); }, "hello, deflated world", "Success."},
      {"hex of garbage", [&](ZipImpl& z) { return z.AppendHex(*name, *ms("FFFFFFFF")); }, "(null)", "Failed."},
      {"hex without a name", [&](ZipImpl& z) { return z.AppendHex(*noName, *ms(hex)); }, "(null)",
       "No filename was provided"},
      {"compressed", [&](ZipImpl& z) { return z.AppendCompressed(*name, helloBytes); }, "hello, deflated world",
       "Success."},
      {"compressed, cut short", [&](ZipImpl& z) { return z.AppendCompressed(*name, truncated); }, "(null)",
       "The data is not valid deflate data."},
      {"compressed garbage", [&](ZipImpl& z) { return z.AppendCompressed(*name, garbage); }, "(null)",
       "The data is not valid deflate data."},
      {"compressed nothing", [&](ZipImpl& z) { return z.AppendCompressed(*name, empty); }, "(null)",
       "There is no compressed data."},
      {"compressed without a name", [&](ZipImpl& z) { return z.AppendCompressed(*noName, helloBytes); }, "(null)",
       "No filename was provided."},
      {"new", [&](ZipImpl& z) { return z.AppendNew(*name); }, "", ""},
      {"new without a name", [&](ZipImpl& z) { return z.AppendNew(*noName); }, "", ""},
      {"insert", [&](ZipImpl& z) { return z.InsertNew(*name, 0); }, "", ""},
      {"insert without a name", [&](ZipImpl& z) { return z.InsertNew(*noName, 0); }, "(null)", "empty filename"},
  };
  for (const auto& c : cases) {
    ZipHolder zip;
    // An entry that is already there makes the counts and positions telling: a refusal leaves 1
    // entry, an accepted add makes 2, and an insert at index 0 can be told from an append.
    ASSERT_TRUE(zip.addData("first", "x"));
    // Declared after the archive, so it is destroyed first, and the wrapper is released while the
    // archive it refers to still exists.
    EntryObject object(c.add(zip.impl()));
    ZipEntry* e = object ? object->getEntry() : nullptr;
    const bool refused = c.bytes == "(null)";
    EXPECT_EQ(object == nullptr, refused) << c.label << "\n" << logText(zip.impl());
    EXPECT_EQ(zip.system().numEntries(), refused ? 1 : 2) << c.label;
    if (!refused) {
      EXPECT_EQ(bytesOf(e), c.bytes) << c.label;
      // Appended at the end, whatever the index.
      EXPECT_EQ(zip.system().getEntryAt(1), e) << c.label;
    }
    // An empty logLine means that the row makes no claim about the log, not that the log must be
    // empty.
    if (!c.logLine.empty()) {
      EXPECT_TRUE(logHas(zip.impl(), c.logLine)) << c.label << "\n" << logText(zip.impl());
    }
  }

  ZipHolder zip;
  MultiString dirName("folder");
  // The name has no trailing slash, yet the entry is a directory. It therefore does not add to the
  // number of file entries.
  EntryObject dir(zip.impl().AppendNewDir(dirName));
  ASSERT_NE(dir, nullptr);
  EXPECT_TRUE(dir->getIsDirectory());
  EXPECT_EQ(zip.impl().getNumFileEntries(), 0);
}

TEST_F(ZipAdd, SettingsAndTheirSideEffects) {
  ZipHolder zip;
  ZipImpl& z = zip.impl();
  MultiString text;
  // The defaults have to be read first, before any setter in this test has touched the object.
  z.getFileName(text);
  EXPECT_STREQ(text.getUtf8(), "unnamed.zip");
  z.getAppendFromDir(text);
  EXPECT_STREQ(text.getUtf8(), ".");
  z.getTempDir(text);
  EXPECT_STREQ(text.getUtf8(), ".");
  z.getCompressionMethodName(text);
  EXPECT_STREQ(text.getUtf8(), "deflate");
  z.getPasswordCharset(text);
  EXPECT_STREQ(text.getUtf8(), "ansi");
  EXPECT_EQ(z.getCipherKeyLength(), 128);
  EXPECT_TRUE(z.getReplaceExistingFiles());
  EXPECT_TRUE(z.getIgnoreAccessDenied());
  EXPECT_FALSE(z.getCaseSensitive() || z.getResetArchiveBit() || z.getFlattenPaths() ||
               z.getApplyMethodToNewEntries() || z.getDefaultTextFlag() || z.getDropReadOnlyOnExtract() ||
               z.getOpenResetFlag());

  // The given name is trimmed and its ASCII letters are lowered: " BZip2 \r\n" is kept as "bzip2".
  // Bytes outside ASCII stay as they are. The last row is written as two literals because a hex
  // escape would otherwise swallow the F that follows it.
  struct Method {
    const char* given;
    const char* stored;
    int method;
  } methods[] = {{" BZip2 \r\n", "bzip2", 12}, {"zstd", "zstd", 12}, {"LZMA", "lzma", 14},
                 {"deflate64", "deflate64", 8}, {"ppmd", "ppmd", 98}, {"Deflate", "deflate", 8},
                 {"D\xC3\x89" "FLATE", "d\xC3\x89" "flate", 8}};
  for (const auto& m : methods) {
    MultiString name(m.given);
    z.setCompressionMethodName(name);
    z.getCompressionMethodName(text);
    EXPECT_STREQ(text.getUtf8(), m.stored) << m.given;
    // One setter changes two things, the name that is reported back and the number new data is
    // compressed with. A name that is not recognised is still reported, while the number is 8,
    // deflate.
    EXPECT_EQ(zip.system().compressionMethod, m.method) << m.given;
  }

  // Traditional encryption is kind 5, reported as 0; another kind stays
  // when traditional is switched off.
  z.setTraditionalEncryption(true);
  EXPECT_TRUE(z.getTraditionalEncryption());
  EXPECT_EQ(z.getEncryption(), 0);
  z.setEncryption(4);
  z.setTraditionalEncryption(false);
  EXPECT_EQ(z.getEncryption(), 4);
  // After both calls a comment that begins with the marker text is gone, and an ordinary one is
  // still there. The expectation tells the two rows apart by their first character alone.
  for (const char* comment : {";*.AZ-\r\n-#_#; and more", "A comment of the user."}) {
    MultiString c(comment);
    z.setComment(c);
    z.setEncryption(0);
    z.getComment(text);
    EXPECT_EQ(text.isEmpty(), comment[0] == ';') << comment;
  }

  MultiString password("pw");
  // One call sets both passwords, the one for reading and the one for writing.
  z.setPassword(password);
  z.getDecryptPassword(text);
  EXPECT_STREQ(text.getUtf8(), "pw");
  z.getEncryptPassword(text);
  EXPECT_STREQ(text.getUtf8(), "pw");

  MultiString mp3(".MP3"), bare("mp3"), all("*"), zipExt("zip");
  // Extensions are compared without their dot and without regard to case, so ".MP3" and "mp3" are
  // the same item. "*" empties the list, including "zip", which was on it from the start.
  z.addStoredExtension(mp3);
  EXPECT_TRUE(z.isStoredExtension(bare));
  z.removeStoredExtension(bare);
  EXPECT_FALSE(z.isStoredExtension(bare));
  EXPECT_TRUE(z.isStoredExtension(zipExt));
  z.removeStoredExtension(all);
  EXPECT_FALSE(z.isStoredExtension(zipExt));

  ASSERT_TRUE(zip.addData("a.txt", "aaaa"));
  ASSERT_TRUE(zip.addData("b.txt", "bbbb"));
  // The log shows the level as it was given, while the value put to use is held down to 9. The two
  // entries exist already, so this also shows that the level reaches entries added earlier.
  z.SetCompressionLevel(42);
  EXPECT_TRUE(logHas(z, "level: 42")) << logText(z);
  EXPECT_EQ(zip.system().compressionLevel, 9);
  EXPECT_EQ(zip.system().getEntryAt(0)->getCompressionLevel(), 9);
  EXPECT_EQ(zip.system().getEntryAt(0)->getCompressionMethod(), 8);
  // Level 0 switches the existing entries to method 0, stored. Raising the level again afterwards
  // does not bring deflate back, which is why both entries are still at 0.
  z.SetCompressionLevel(0);
  z.SetCompressionLevel(5);
  for (int i = 0; i < 2; ++i) EXPECT_EQ(zip.system().getEntryAt(i)->getCompressionMethod(), 0);

  ObjectArray patterns, back;
  patterns.ownsElements = back.ownsElements = 1;
  patterns.appendString("dir\\*.tmp");
  patterns.appendString("*.bak");
  z.SetExclusions(patterns);
  z.GetExclusions(back);
  ASSERT_EQ(back.size(), 2);
  // Exclusions are kept with forward slashes, the form entry names use, so a pattern may read back
  // differently from how it was given.
  EXPECT_STREQ(static_cast<MultiString*>(back.at(0))->getUtf8(), "dir/*.tmp");
  EXPECT_TRUE(logHas(z, "numExclusions: 2")) << logText(z);

  // NewZip empties the archive and names the target; nothing is written.
  MultiString target("C:\\zip\\never.zip");
  EXPECT_TRUE(z.NewZip(target));
  EXPECT_EQ(zip.system().numEntries(), 0);
  z.getFileName(text);
  EXPECT_STREQ(text.getUtf8(), "C:\\zip\\never.zip");
}

// A write that fails keeps the archive open and unchanged; memory writes
// leave it open too.
TEST_F(ZipAdd, WriteAndCloseOnlyOnSuccess) {
  ZipFolder dir("close");
  ks::test::WriteFile(dir.hostOf("src/f.txt"), "file");
  ZipHolder zip;
  ZipImpl& z = zip.impl();
  MultiString file((dir.windows + "\\src\\f.txt").c_str());
  ASSERT_TRUE(z.AppendFiles(file, false, nullptr));
  ByteBuffer memory;
  ASSERT_TRUE(z.WriteToMemory(memory, nullptr)) << logText(z);
  EXPECT_EQ(zip.system().numEntries(), 1);
  // An archive with entries starts with the local file header signature, the bytes 50 4B 03 04,
  // which read as a little-endian number give 0x04034b50.
  EXPECT_EQ(zip_test::le32(std::string(reinterpret_cast<const char*>(memory.getData()), memory.getSize()), 0),
            0x04034b50u);

  MultiString target((dir.windows + "\\out.zip").c_str());
  z.setFileName(target);
  // A file entry reads its data when the archive is written, not when it is added. Removing the
  // source in between therefore makes this write fail, while the memory write before it succeeded.
  fs::remove(dir.hostOf("src/f.txt"));
  EXPECT_FALSE(z.WriteZipAndClose(nullptr));
  EXPECT_TRUE(logHas(z, "Failed.")) << logText(z);
  EXPECT_EQ(zip.system().numEntries(), 1);
  // A failed write must not leave a partial archive at the target path.
  EXPECT_FALSE(fs::exists(dir.hostOf("out.zip")));
}

// WriteZip reopens what it wrote; AppendZip adds a second archive's
// entries, which stay readable after the object that read them is gone.
TEST_F(ZipAdd, WriteZipReopensAndAppendZipJoins) {
  ZipFolder dir("joined");
  ks::test::WriteFile(dir.hostOf("one/a.txt"), "first archive");
  ks::test::WriteFile(dir.hostOf("two/b.txt"), std::string(20000, 'b'));
  ks::test::WriteFile(dir.hostOf("two/c.txt"), "third file");
  {
    // The scope ends this object before its archive is appended elsewhere, so the second archive
    // is complete on disk and no longer held open here.
    ZipHolder second;
    MultiString target(dir.win("second.zip").c_str()), tree(dir.win("two").c_str());
    ASSERT_TRUE(second.impl().NewZip(target));
    ASSERT_TRUE(second.impl().AppendFiles(tree, true, nullptr));
    ASSERT_TRUE(second.impl().WriteZipAndClose(nullptr)) << logText(second.impl());
  }
  ZipHolder zip;
  ZipImpl& z = zip.impl();
  MultiString first(dir.win("first.zip").c_str()), tree(dir.win("one").c_str());
  ASSERT_TRUE(z.NewZip(first));
  ASSERT_TRUE(z.AppendFiles(tree, true, nullptr));
  ASSERT_TRUE(z.WriteZip(nullptr)) << logText(z);
  ASSERT_EQ(zip.system().numEntries(), 1);
  // The entry no longer refers to a.txt on disk: after the write it has been replaced by one that
  // reads from first.zip.
  EXPECT_EQ(zip.system().getEntryAt(0)->kind, ZipEntry::kMapped);
  MultiString opened;
  opened.copyFrom(z.openedPath);
  EXPECT_STREQ(opened.getUtf8(), dir.win("first.zip").c_str());

  MultiString missing(dir.win("missing.zip").c_str()), second(dir.win("second.zip").c_str());
  // A failed append must leave the object usable: the entry count stays at 1 and the next append
  // works.
  EXPECT_FALSE(z.AppendZip(missing));
  EXPECT_TRUE(logHas(z, "Failed to open zip.")) << logText(z);
  EXPECT_EQ(zip.system().numEntries(), 1);
  ASSERT_TRUE(z.AppendZip(second)) << logText(z);
  EXPECT_EQ(sorted(entryNames(z)), (std::vector<std::string>{"a.txt", "b.txt", "c.txt"}));
  // The object's own target and opened archive are untouched.
  z.getFileName(opened);
  EXPECT_STREQ(opened.getUtf8(), dir.win("first.zip").c_str());

  MultiString joined(dir.win("joined.zip").c_str());
  // The joined archive gets a path of its own, so that neither of the two archives supplying its
  // data is the one being written.
  z.setFileName(joined);
  ASSERT_TRUE(z.WriteZipAndClose(nullptr)) << logText(z);
  const fs::path archive = dir.hostOf("joined.zip");
  const auto verdict = zip_test::askPeers(archive);
  EXPECT_TRUE(verdict.allPass()) << verdict.describe();
  const auto lines = zip_test::pythonEntryLines(archive);
  ASSERT_EQ(lines.size(), 3u);
  // "first archive" is 13 bytes long. Finding that size in the first line shows that the object's
  // own entry comes before the appended ones.
  EXPECT_NE(lines[0].find("size=13 "), std::string::npos) << lines[0];
}

TEST_F(ZipAdd, EncryptionSettingsReachTheSelfExtractorSettings) {
  ZipHolder zip;
  ZipImpl& z = zip.impl();
  // The encryption kind is turned into a switch for the self-extractor: kind 4 arrives as 1, and 0
  // arrives as 0. The key length below is passed on unchanged in bits.
  z.setEncryption(4);
  EXPECT_EQ(z.sfxConfig.getNumber("Encryption"), 1);
  z.setEncryption(0);
  EXPECT_EQ(z.sfxConfig.getNumber("Encryption"), 0);
  z.setCipherKeyLength(256);
  EXPECT_EQ(z.sfxConfig.getNumber("KeyLength"), 256);
  EXPECT_EQ(z.getCipherKeyLength(), 256);
}

}  // namespace
