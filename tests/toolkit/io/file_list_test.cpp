/*
 * Checks how FileList turns files, folders and wildcard patterns into entries, each pairing a full
 * source path with the name it will carry, and how treeSize adds up a folder. Relative sources are
 * resolved against the current directory, which InDir switches, or against the base directory set
 * on the list. The pattern and size tests take their expected values from host tools such as find
 * and du instead of fixed numbers. The abort tests drive treeSize through a frozen tick count, a
 * callback and a progress sink.
 */
#include "toolkit/io/file_list.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <set>
#include <string>

#include "platform/kernel32/win_time.h"
#include "tests/support/test_root.h"
#include "tests/toolkit/io/io_test_helpers.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/io/file_sys.h"
#include "toolkit/io/progress_event_sink.h"

namespace {

using io_test::DriveFolder;
using io_test::RecordingLog;
namespace fs = std::filesystem;

// The defaulted comparison covers the three fields together, so one check verifies source, name
// and kind.
struct Entry {
  std::string source, name;
  bool isDirEntry;
  bool operator==(const Entry&) const = default;
};

// Copies the text into std::string because the MultiString objects last for just one pass of the
// loop.
std::vector<Entry> entries(const FileList& list) {
  std::vector<Entry> out;
  for (int i = 0; i < list.count(); ++i) {
    MultiString source, name;
    EXPECT_TRUE(list.getSourcePath(i, source));
    EXPECT_TRUE(list.getEntryName(i, name));
    out.push_back({source.getUtf8(), name.getUtf8(), list.isDirEntry(i)});
  }
  return out;
}

// The current directory for one test.
class InDir {
 public:
  // The current directory belongs to the whole process, so the old one is saved here and restored
  // by the destructor. Declare this after the DriveFolder: it is then destroyed first, and the
  // test folder is no longer current when that object goes away.
  explicit InDir(const std::string& windows) {
    FileSys::getCurrentDir(m_saved);
    MultiString dir(windows.c_str());
    EXPECT_TRUE(FileSys::setCurrentDir(dir));
  }
  ~InDir() { FileSys::setCurrentDir(m_saved); }

 private:
  MultiString m_saved;
};

TEST(FileList, AppendFile) {
  DriveFolder dir("flist_one");
  ks::test::WriteFile(dir.hostOf("docs/a.txt"), "a");
  InDir here(dir.windows);
  // A relative source keeps its folders in the entry name, while an absolute one keeps just the
  // last part. Forward slashes become backslashes, a folder gets an empty name, and a wildcard is
  // treated as a path that does not exist.
  const struct {
    std::string source;
    bool ok;
    Entry entry;
  } cases[] = {
      {"docs\\a.txt", true, {dir.win("docs\\a.txt"), "docs\\a.txt", false}},
      {"docs/a.txt", true, {dir.win("docs\\a.txt"), "docs\\a.txt", false}},
      {dir.win("docs\\a.txt"), true, {dir.win("docs\\a.txt"), "a.txt", false}},
      {"docs", true, {dir.win("docs"), "", false}},
      {"docs\\missing.txt", false, {}},
      {"docs\\*.txt", false, {}},
  };
  for (const auto& c : cases) {
    FileList list;
    RecordingLog log;
    MultiString source(c.source.c_str());
    EXPECT_EQ(list.fileList_appendFile(source, log), c.ok) << c.source;
    // The log shows the source as it was passed in, before slashes are changed or a full path is
    // built.
    EXPECT_TRUE(log.has("FileOrDirName=" + c.source)) << log.joined();
    if (!c.ok) {
      EXPECT_EQ(list.count(), 0);
      EXPECT_TRUE(log.has("error:File or directory not found")) << log.joined();
      continue;
    }
    ASSERT_EQ(list.count(), 1) << c.source;
    EXPECT_EQ(entries(list)[0], c.entry) << c.source;
    // This holds for the "docs" case too: appendFile records a folder as a file entry.
    EXPECT_TRUE(list.isFileEntry(0));
  }
}

TEST(FileList, AppendDirEntryAndAccessors) {
  DriveFolder dir("flist_dirs");
  InDir here(dir.windows);
  FileList list;
  RecordingLog log;
  // Nothing creates this folder on disk, so appendDirEntry has to accept a path that does not
  // exist.
  MultiString photos("photos\\2024");
  EXPECT_TRUE(list.appendDirEntry(photos, log));
  EXPECT_TRUE(log.has("path=photos\\2024"));
  ASSERT_EQ(list.count(), 1);
  EXPECT_EQ(entries(list)[0], (Entry{dir.win("photos\\2024"), "photos\\2024", true}));
  EXPECT_FALSE(list.isFileEntry(0));

  EXPECT_TRUE(list.replaceInEntryNames("\\", "/"));
  MultiString name;
  list.getEntryName(0, name);
  EXPECT_STREQ(name.getUtf8(), "photos/2024");
  MultiString renamed("other");
  EXPECT_TRUE(list.setEntryName(0, renamed));
  list.getEntryName(0, name);
  EXPECT_STREQ(name.getUtf8(), "other");

  ByteBuffer data;
  // A directory entry has no data, yet asking for it succeeds with an empty buffer. Only a bad
  // index makes this call fail.
  EXPECT_TRUE(list.getEntryData(0, data));
  EXPECT_EQ(data.getSize(), 0u);
  // Marks the output so that the check after the loop proves failed getters leave it alone.
  name.setUtf8("unchanged");
  // These are the indexes just outside the single valid one, 0. Both isDirEntry and isFileEntry
  // answer false for them, so false from one does not imply true from the other.
  for (const int bad : {-1, 1}) {
    EXPECT_FALSE(list.getSourcePath(bad, name));
    EXPECT_FALSE(list.getEntryName(bad, name));
    EXPECT_FALSE(list.setEntryName(bad, renamed));
    EXPECT_FALSE(list.isDirEntry(bad));
    EXPECT_FALSE(list.isFileEntry(bad));
    EXPECT_FALSE(list.getEntryData(bad, data));
  }
  EXPECT_STREQ(name.getUtf8(), "unchanged");
}

TEST(FileList, AppendFilesEx) {
  DriveFolder dir("flist_walk");
  // d.TXT tests matching without regard to case, and the folder notes.txt has a name that fits the
  // pattern itself.
  for (const char* f : {"data/a.txt", "data/b.bin", "data/sub/c.txt", "data/sub/d.TXT", "data/notes.txt/e.txt"})
    ks::test::WriteFile(dir.hostOf(f), f);
  FileList list;
  MultiString base(dir.windows.c_str());
  list.setBaseDir(base);
  RecordingLog log;

  MultiString pattern("data\\*.txt");
  const int added = list.appendFilesEx(pattern, true, false, false, true, true, log);
  std::set<std::string> names, expectedNames;
  for (const auto& e : entries(list)) {
    names.insert(e.name);
    // With the extra path turned off, names start below the folder that holds the pattern:
    // data\sub\c.txt becomes sub\c.txt.
    EXPECT_EQ(e.source, dir.win("data\\" + e.name));
  }
  for (const auto& p : io_test::findOutput(dir.hostOf("data"), "-iname '*.txt'")) expectedNames.insert(p);
  EXPECT_EQ(added, static_cast<int>(expectedNames.size()));
  EXPECT_EQ(names, expectedNames);
  EXPECT_TRUE(log.has("FilePattern=data\\*.txt"));
  EXPECT_TRUE(log.has("Recurse=1"));
  EXPECT_TRUE(log.has("SaveExtraPath=0"));

  // A directory as it stands, named by its path without the drive only
  // when asked.
  for (const bool saveExtraPath : {true, false}) {
    FileList one;
    MultiString folder(dir.win("data").c_str());
    // Without a wildcard the folder is added as one entry, even though recursion is on.
    EXPECT_EQ(one.appendFilesEx(folder, true, saveExtraPath, false, true, true, log), 1);
    ASSERT_EQ(one.count(), 1);
    const Entry e = entries(one)[0];
    EXPECT_EQ(e.source, dir.win("data"));
    // Skipping three characters drops the drive letter, the colon and the backslash.
    EXPECT_EQ(e.name, saveExtraPath ? dir.win("data").substr(3) : "");
  }
  // One file; a pattern without matches; a folder that is not there.
  FileList more;
  more.setBaseDir(base);
  MultiString file("data\\b.bin"), nothing("data\\*.none"), missing("gone\\*.txt");
  EXPECT_EQ(more.appendFiles(file, false, log), 1);
  EXPECT_EQ(entries(more)[0], (Entry{dir.win("data\\b.bin"), "data\\b.bin", false}));
  EXPECT_EQ(more.appendFiles(nothing, true, log), 0);
  RecordingLog failed;
  // Also returns 0, like the pattern without matches above, so only the log tells a missing folder
  // from an empty result.
  EXPECT_EQ(more.appendFiles(missing, true, failed), 0);
  EXPECT_TRUE(failed.has("error:Failed to add files, source directory may not exist.")) << failed.joined();
  EXPECT_EQ(more.count(), 1);
}

TEST(FileList, ListingsUseTheListsRules) {
  DriveFolder dir("flist_listing");
  for (const char* f : {"keep.doc", "skip.txt", "keep2.DOC", "sub/x.doc", "tmp/y.doc"})
    ks::test::WriteFile(dir.hostOf(f), f);
  FileList list;
  MultiString base(dir.windows.c_str()), all("*");
  list.setBaseDir(base);
  // These rules are set once on the list and apply to both listings below. The file pattern
  // ignores case, so keep2.DOC passes.
  list.matchSpec().fileIncludePatterns.setUtf8("*.doc");
  list.matchSpec().dirExcludePatterns.setUtf8("tmp");
  RecordingLog log;
  CharBuilderArray files, dirs;
  files.ownsElements = dirs.ownsElements = 1;
  ASSERT_TRUE(list.getFilesInDirectory(all, files, log));
  // sub\x.doc fits the pattern but is absent, because a listing covers one level and does not
  // descend.
  ASSERT_EQ(files.size(), 2);
  EXPECT_EQ(std::string(files.stringAt(0)), dir.win("keep.doc"));
  EXPECT_EQ(std::string(files.stringAt(1)), dir.win("keep2.DOC"));
  ASSERT_TRUE(list.getDirsInDirectory(all, dirs, log));
  // The include pattern for files does not restrict folders: sub is listed, and tmp is missing
  // because of the exclude pattern.
  ASSERT_EQ(dirs.size(), 1);
  EXPECT_EQ(std::string(dirs.stringAt(0)), dir.win("sub"));
}

// Returns 0 both when the command cannot start and when its output does not begin with a number.
// In TreeSize.MatchesDu, ASSERT_GT fails if du yields that 0.
std::uint64_t commandNumber(const std::string& command) {
  FILE* p = popen(command.c_str(), "r");
  if (!p) return 0;
  unsigned long long n = 0;
  if (std::fscanf(p, "%llu", &n) != 1) n = 0;
  pclose(p);
  return n;
}

// du -b counts the apparent sizes of the folders too; treeSize counts files
// only, so the folders' own sizes (as find reports them) come off du's total.
TEST(TreeSize, MatchesDu) {
  DriveFolder dir("tree_du");
  std::string blob;
  for (int i = 0; i < 40; ++i) {
    // The blob keeps growing, so the files hold 1, 39, 114 and more bytes. No two sizes are equal,
    // and missing any one of these files would change the total.
    blob.append(static_cast<std::size_t>(i * 37 + 1), 'x');
    ks::test::WriteFile(dir.hostOf("d" + std::to_string(i % 4) + "/e" + std::to_string(i % 3) + "/f" +
                                   std::to_string(i) + ".bin"),
                        blob);
  }
  ks::test::WriteFile(dir.hostOf("top.txt"), "top");
  // Adds a zero-byte file and a folder holding just another folder, which must change the counts
  // but not the total.
  ks::test::WriteFile(dir.hostOf("empty/none/.keep"), "");
  const std::string host = dir.host.string();
  const std::uint64_t du = commandNumber("du -b -s '" + host + "' | cut -f1");
  const std::uint64_t dirBytes =
      commandNumber("find '" + host + "' -type d -printf '%s\\n' | awk '{s+=$1} END {print s}'");
  const std::uint64_t files = commandNumber("find '" + host + "' -type f | wc -l");
  // The starting folder is left out because treeSize counts just the folders below it.
  const std::uint64_t dirs = commandNumber("find '" + host + "' -mindepth 1 -type d | wc -l");
  ASSERT_GT(du, dirBytes);

  MultiString root(dir.windows.c_str());
  FileMatchSpec rules;
  std::uint64_t total = 0;
  int fileCount = 0, dirCount = 0;
  // Starts as true so that the check below shows treeSize clears it.
  bool aborted = true;
  RecordingLog log;
  ASSERT_TRUE(treeSize(root, true, rules, total, fileCount, dirCount, nullptr, nullptr, 0, aborted, log));
  EXPECT_EQ(total, du - dirBytes);
  EXPECT_EQ(static_cast<std::uint64_t>(fileCount), files);
  EXPECT_EQ(static_cast<std::uint64_t>(dirCount), dirs);
  EXPECT_FALSE(aborted);

  // Without recursion: the top folder's files only; with rules: theirs.
  ASSERT_TRUE(treeSize(root, false, rules, total, fileCount, dirCount, nullptr, nullptr, 0, aborted, log));
  // top.txt is the only file directly in the folder, and it holds 3 bytes.
  EXPECT_EQ(total, 3u);
  EXPECT_EQ(fileCount, 1);
  EXPECT_EQ(dirCount, 0);
  // The other files end in .bin or .keep, so recursion with this rule still finds just top.txt.
  rules.fileIncludePatterns.setUtf8("*.txt");
  ASSERT_TRUE(treeSize(root, true, rules, total, fileCount, dirCount, nullptr, nullptr, 0, aborted, log));
  EXPECT_EQ(total, 3u);
  EXPECT_EQ(fileCount, 1);
}

class CountingSink : public ProgressEventSink {
 public:
  void abortCheck(bool* abort) override {
    ++checks;
    // The flag is written only when the caller passes one, but the check is counted either way.
    if (abort) *abort = abortAnswer;
  }
  int checks = 0;
  bool abortAnswer = false;
};

// Moves the frozen tick count on once per folder, so that the heartbeat
// passes between the checks.
class TickingCallback : public TreeSizeCallback {
 public:
  bool shouldContinue(LogSink&) override {
    ++calls;
    // Each step of 50 exceeds the heartbeat of 10 used below, so the next check finds it elapsed.
    win::AdvanceTestClock(50);
    return answer;
  }
  int calls = 0;
  bool answer = true;
};

TEST(TreeSize, EmptyFolderAbortAndCallback) {
  DriveFolder dir("tree_abort");
  for (const char* f : {"a/1.txt", "b/2.txt", "c/3.txt"}) ks::test::WriteFile(dir.hostOf(f), "123");
  DriveFolder empty("tree_empty");
  MultiString root(dir.windows.c_str()), nothing(empty.windows.c_str());
  FileMatchSpec rules;
  // Nonzero start values show that an empty folder still has its results written, not left as they
  // were.
  std::uint64_t total = 9;
  int files = 9, dirs = 9;
  bool aborted = true;
  RecordingLog log;
  CountingSink sink;
  ASSERT_TRUE(treeSize(nothing, true, rules, total, files, dirs, nullptr, &sink, 0, aborted, log));
  EXPECT_EQ(total, 0u);
  EXPECT_EQ(files + dirs, 0);
  EXPECT_FALSE(aborted);

  // From here on time moves only when the callback advances it, which makes the number of sink
  // checks exact.
  win::SetTestTickCount(1000);
  // A heartbeat of 0 never asks the sink.
  TickingCallback ticking;
  sink.abortAnswer = true;
  EXPECT_TRUE(treeSize(root, true, rules, total, files, dirs, &ticking, &sink, 0, aborted, log));
  EXPECT_EQ(sink.checks, 0);
  // Three files of 3 bytes are counted in full, although the sink would have answered with an
  // abort if asked.
  EXPECT_EQ(total, 9u);
  // With one, the sink is asked once the tick count has moved past it.
  EXPECT_FALSE(treeSize(root, true, rules, total, files, dirs, &ticking, &sink, 10, aborted, log));
  EXPECT_TRUE(aborted);
  EXPECT_EQ(sink.checks, 1);
  // The top folder's three subfolders were already counted when the sink stopped the walk, but
  // none had been entered, so no file was seen.
  EXPECT_EQ(dirs, 3);
  EXPECT_EQ(files, 0);
  // A callback that declines ends the count after the first folder.
  TickingCallback declining;
  declining.answer = false;
  EXPECT_FALSE(treeSize(root, true, rules, total, files, dirs, &declining, nullptr, 10, aborted, log));
  // A refusal by the callback returns false but leaves aborted false, which is how a caller tells
  // it from an abort by the sink.
  EXPECT_FALSE(aborted);
  EXPECT_EQ(declining.calls, 1);
  // Lifts the freeze for later tests. The checks since it was set are EXPECTs, which carry on
  // after a failure, so this line is still reached.
  win::SetTestTickCount(std::nullopt);
}

// A link to a folder is counted but not walked into, so a loop ends.
TEST(TreeSize, LinksAreNotFollowed) {
  DriveFolder dir("tree_loop");
  ks::test::WriteFile(dir.hostOf("sub/f.txt"), "12345");
  // Points back at the top folder from inside it, so following it would never end.
  fs::create_directory_symlink(dir.host, dir.hostOf("sub/up"));
  MultiString root(dir.windows.c_str());
  FileMatchSpec rules;
  std::uint64_t total = 0;
  int files = 0, dirs = 0;
  bool aborted = false;
  RecordingLog log;
  ASSERT_TRUE(treeSize(root, true, rules, total, files, dirs, nullptr, nullptr, 0, aborted, log));
  EXPECT_EQ(total, 5u);
  EXPECT_EQ(files, 1);
  // The two are sub and the link itself, which counts as a folder although its contents are not
  // added again.
  EXPECT_EQ(dirs, 2);
}

}  // namespace
