/*
 * Builds real folder trees, walks them with DirScanner and compares the entries kept with the
 * output of find or with fixed lists. A scan has two phases: the setters and a FileMatchSpec
 * decide what addFiles or addFilesMax collects, then rewind, hasEntry and next step through the
 * collected entries while the getters read the current one. The walk helper wraps both phases for
 * the tests that need no special set-up. The later tests cover the one-level listing functions,
 * the pattern rules of FileMatchSpec and the DirFind and DirListing classes.
 */
#include "toolkit/io/dir_scanner.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "platform/kernel32/last_error.h"
#include "platform/kernel32/win_files.h"
#include "platform/kernel32/win_text.h"
#include "tests/support/test_root.h"
#include "tests/toolkit/io/io_test_helpers.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/core/object_array.h"
#include "toolkit/io/dir_find.h"
#include "toolkit/io/file_match_rules.h"
#include "toolkit/io/file_sys.h"
#include "toolkit/io/progress_monitor.h"

namespace {

using io_test::DriveFolder;
using io_test::RecordingLog;
namespace fs = std::filesystem;
using Paths = std::set<std::string>;

using DirWalk = io_test::FaultTest;
using io_test::findOutput;

// ASSERT_TRUE needs a function returning void, and on failure it leaves this helper, not the
// calling test. The failure is still reported with the relative path.
void setAttributes(const DriveFolder& dir, const std::string& rel, DWORD attributes) {
  ASSERT_TRUE(SetFileAttributesW(win::Utf8ToUtf16(dir.win(rel)).c_str(), attributes)) << rel;
}

// What a walk kept: the full paths with the base and one '\' taken off.
struct Walk {
  bool ok = false;
  Paths paths;
  // Both vectors keep the scanner's order and any duplicates, which the set in paths would hide.
  std::vector<std::string> relative;
  std::vector<std::string> full;
  RecordingLog log;
};

// The defaults describe a full recursive walk, so a test names just the options it changes. A
// maxCount of 0 sets no limit.
struct WalkOptions {
  std::string pattern = "*.*";
  bool recurse = true;
  bool includeHidden = true;
  bool ignoreAccessDenied = false;
  bool dirsMode = false;
  std::int32_t maxCount = 0;
  const char* fileExclude = "";
};

// Fills w even when the scan fails, so a test can look at what was collected before the failure.
// The patterns are set before compile, and the match is compiled before the scan uses it.
void walk(const DriveFolder& dir, const WalkOptions& o, Walk& w) {
  DirScanner scanner;
  MultiString base(dir.windows.c_str());
  scanner.setBaseDir(base);
  scanner.setPatternUtf8(o.pattern.c_str());
  scanner.setRecurse(o.recurse);
  scanner.setIncludeHidden(o.includeHidden);
  scanner.setDirsMode(o.dirsMode);
  scanner.ignoreAccessDenied = o.ignoreAccessDenied;
  FileMatchSpec match;
  match.fileExcludePatterns.setUtf8(o.fileExclude);
  match.compile();
  const MultiStringArray none;
  w.ok = scanner.addFilesMax(o.maxCount, match, none, nullptr, w.log);
  for (scanner.rewind(); scanner.hasEntry(); scanner.next()) {
    MultiString full, rel;
    scanner.getFullPath(full);
    scanner.getRelativePath(rel);
    w.full.push_back(full.getUtf8());
    w.relative.push_back(rel.getUtf8());
    const std::string f = full.getUtf8();
    // Each full path has to start with dir.windows and a backslash. The prefix is cut by length
    // and not compared, so a different base would give wrong names, and a path shorter than the
    // prefix would make substr throw.
    w.paths.insert(f.substr(dir.windows.size() + 1));
  }
}

// b.txt, a.txt, a hidden file and a hidden folder, a folder named like a
// text file, nested folders, a file link and a link to the folder above
// (a loop).
struct Tree {
  // The names are picked for the edge cases: upper-case extensions, a name without an extension, a
  // folder called x.txt and abc.tst for the ? wildcard. The links and attributes come last because
  // they refer to entries that must exist first.
  explicit Tree(const std::string& name) : dir(name) {
    for (const char* f : {"b.txt", "a.txt", "report.DOC", "~tmp.doc", "data", "data.bin", "hidden.txt",
                          "sub/c.txt", "sub/e.log", "sub/deep/d.TXT", "hid/inner.txt", "x.txt/f.bin", "abc.tst"})
      ks::test::WriteFile(dir.hostOf(f), f);
    fs::create_symlink(dir.hostOf("a.txt"), dir.hostOf("flink.txt"));
    fs::create_directory_symlink(dir.host, dir.hostOf("sub/loop"));
    setAttributes(dir, "hidden.txt", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE);
    setAttributes(dir, "hid", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_DIRECTORY);
  }
  DriveFolder dir;
};

// Takes the set by value, so the caller's copy stays complete for the next case. A name that is
// not in the set is ignored.
Paths without(Paths all, const Paths& gone) {
  for (const auto& g : gone) all.erase(g);
  return all;
}

// In the find expressions -xtype looks through links, so flink.txt counts as a file and sub/loop
// as a folder, and -iname ignores case as the scanner does. The loop link must be listed but not
// entered; following it would add paths below sub\loop that find does not print. Without recursion
// and directory mode, folders are left out of the result.
TEST_F(DirWalk, SameEntriesAsFind) {
  Tree tree("walk_find");
  const auto& dir = tree.dir;
  const Paths all = findOutput(dir.host, "");
  ASSERT_TRUE(all.count("sub\\loop"));
  const struct {
    const char* what;
    WalkOptions options;
    Paths expected;
  } cases[] = {
      {"everything", {}, all},
      {"everything, bare star", {.pattern = "*"}, all},
      // Files and folders whose names end in .txt (the folder x.txt too).
      {"extension", {.pattern = "*.txt"}, findOutput(dir.host, "-iname '*.txt'")},
      // No extension filter: the matching files and every folder.
      {"wildcard extension", {.pattern = "*.t?t"}, findOutput(dir.host, "\\( -iname '*.t?t' -o -xtype d \\)")},
      // Hidden entries are left out; a hidden folder's content is not.
      {"no hidden", {.includeHidden = false}, without(all, {"hidden.txt", "hid"})},
      {"one level", {.recurse = false}, findOutput(dir.host, "-maxdepth 1 -xtype f")},
      {"directories", {.recurse = false, .dirsMode = true}, findOutput(dir.host, "-maxdepth 1 -xtype d")},
      // In directory mode every folder is listed once, also when walked.
      {"all directories", {.dirsMode = true}, findOutput(dir.host, "-xtype d")},
      {"all directories, bare star", {.pattern = "*", .dirsMode = true}, findOutput(dir.host, "-xtype d")},
      {"one level, bare star", {.pattern = "*", .recurse = false}, findOutput(dir.host, "-maxdepth 1 -xtype f")},
  };
  for (const auto& c : cases) {
    Walk w;
    walk(dir, c.options, w);
    EXPECT_TRUE(w.ok) << c.what << ": " << w.log.joined();
    EXPECT_EQ(w.paths, c.expected) << c.what;
    // Compares the vector with the set: a path listed twice appears once in the set and makes the
    // sizes differ.
    EXPECT_EQ(w.full.size(), w.paths.size()) << c.what << ": an entry listed twice";
  }
}

// b.txt is created first but a.txt is expected first, so the order comes from the names. A folder
// stands directly before its content. With *.txt the folder sub is not listed but is still walked,
// because the pattern limits what is kept and not where the walk goes.
TEST_F(DirWalk, OrderAndRelativePaths) {
  DriveFolder dir("walk_order");
  for (const char* f : {"b.txt", "a.txt", "sub/c.txt"}) ks::test::WriteFile(dir.hostOf(f), "x");
  const struct {
    const char* pattern;
    std::vector<std::string> relative;
  } cases[] = {{"*.txt", {"a.txt", "b.txt", "sub\\c.txt"}},
               {"*.*", {"a.txt", "b.txt", "sub", "sub\\c.txt"}},
               {"*", {"a.txt", "b.txt", "sub", "sub\\c.txt"}}};
  for (const auto& c : cases) {
    Walk w;
    walk(dir, {.pattern = c.pattern}, w);
    EXPECT_TRUE(w.ok);
    EXPECT_EQ(w.relative, c.relative) << c.pattern;
  }
}

// The base text is taken off the front once: the same text further down
// the path stays.
TEST_F(DirWalk, RelativePathRemovesTheBaseOnce) {
  DriveFolder dir("walk_rel");
  // The nested folders repeat the base text inside the path. Removing every occurrence would leave
  // \box.txt instead of io\walk_rel\box.txt.
  ks::test::WriteFile(dir.hostOf("io/walk_rel/box.txt"), "x");
  const std::string rootRelative = dir.windows.substr(2);  // "\io\walk_rel"
  DirScanner scanner;
  MultiString base(rootRelative.c_str());
  scanner.setBaseDir(base);
  scanner.setRecurse(true);
  scanner.setPatternUtf8("*.txt");
  FileMatchSpec match;
  const MultiStringArray none;
  RecordingLog log;
  ASSERT_TRUE(scanner.addFiles(match, none, nullptr, log)) << log.joined();
  scanner.rewind();
  ASSERT_TRUE(scanner.hasEntry());
  MultiString full, rel;
  scanner.getFullPath(full);
  scanner.getRelativePath(rel);
  EXPECT_EQ(std::string(full.getUtf8()), rootRelative + "\\io\\walk_rel\\box.txt");
  EXPECT_STREQ(rel.getUtf8(), "io\\walk_rel\\box.txt");
}

TEST_F(DirWalk, WithoutBaseDirTheRelativePathIsTheFullPath) {
  DriveFolder dir("walk_cwd");
  ks::test::WriteFile(dir.hostOf("only.txt"), "x");
  MultiString saved, here(dir.windows.c_str());
  FileSys::getCurrentDir(saved);
  ASSERT_TRUE(FileSys::setCurrentDir(here));
  DirScanner scanner;
  scanner.setPatternUtf8("*.txt");
  FileMatchSpec match;
  const MultiStringArray none;
  RecordingLog log;
  // The result is kept and asserted after the old folder is restored. The current directory
  // belongs to the whole process, and a failing ASSERT_TRUE here would return at once and leave
  // later tests in the wrong place.
  const bool ok = scanner.addFiles(match, none, nullptr, log);
  FileSys::setCurrentDir(saved);
  ASSERT_TRUE(ok);
  ASSERT_EQ(scanner.count(), 1);
  scanner.rewind();
  MultiString full, rel;
  scanner.getFullPath(full);
  scanner.getRelativePath(rel);
  EXPECT_EQ(std::string(rel.getUtf8()), std::string(full.getUtf8()));
  EXPECT_EQ(std::string(full.getUtf8()), dir.win("only.txt"));
}

// The first entry examined ends the walk, kept or not.
TEST_F(DirWalk, MaxCountOne) {
  Tree tree("walk_max");
  const Paths all = findOutput(tree.dir.host, "");
  Walk first;
  walk(tree.dir, {.maxCount = 1}, first);
  EXPECT_TRUE(first.ok);
  ASSERT_EQ(first.paths.size(), 1u);
  EXPECT_TRUE(all.count(*first.paths.begin()));
  EXPECT_EQ(*first.paths.begin(), "a.txt");

  Walk skipped;
  // The excluded a.txt still uses up the count of one, so the walk ends empty and successful
  // instead of moving on to the next name.
  walk(tree.dir, {.maxCount = 1, .fileExclude = "a.txt"}, skipped);
  EXPECT_TRUE(skipped.ok);
  EXPECT_TRUE(skipped.paths.empty());
}

// An unreadable folder fails the walk unless access denied is ignored;
// then the walk lists the folder and goes on without its content, as find
// does. Running as root, permissions do not stop reads, so the layer's
// fault hook refuses the listing instead.
TEST_F(DirWalk, UnreadableFolder) {
  Tree tree("walk_locked");
  const auto& dir = tree.dir;
  ks::test::WriteFile(dir.hostOf("locked/secret.txt"), "x");
  ks::test::WriteFile(dir.hostOf("zz/after.txt"), "x");
  const bool root = geteuid() == 0;
  if (root)
    win::InjectFault(win::Utf8ToUtf16(dir.win("locked")), ERROR_ACCESS_DENIED, "list");
  else
    fs::permissions(dir.hostOf("locked"), fs::perms::none);
  // When the test runs as root, find can read the locked folder, so its content is taken out by
  // hand. The folder's own entry stays, since it lacks the trailing backslash.
  Paths expected;
  for (const auto& p : findOutput(dir.host, ""))
    if (p.rfind("locked\\", 0) != 0) expected.insert(p);
  // These two entries give the comparison its meaning: zz sorts after locked, so finding
  // zz\after.txt proves that the walk went on past the refused folder.
  ASSERT_TRUE(expected.count("locked"));
  ASSERT_TRUE(expected.count("zz\\after.txt"));

  for (const std::string pattern : {"*.*", "*"}) {
    Walk refused;
    walk(dir, {.pattern = pattern}, refused);
    Walk ignored;
    walk(dir, {.pattern = pattern, .ignoreAccessDenied = true}, ignored);

    EXPECT_FALSE(refused.ok) << pattern;
    EXPECT_TRUE(refused.log.has("error:FindFirst on sub-directory failed.")) << refused.log.joined();
    // The logged path is the search made inside the folder. It ends in \* for both patterns, so
    // subfolders are searched with a star and not with the caller's pattern.
    EXPECT_TRUE(refused.log.has("dir=" + dir.win("locked\\*"))) << refused.log.joined();
    EXPECT_TRUE(refused.log.has("winError=Access is denied.")) << refused.log.joined();
    EXPECT_FALSE(refused.paths.count("zz\\after.txt")) << pattern;

    EXPECT_TRUE(ignored.ok) << pattern << ": " << ignored.log.joined();
    EXPECT_EQ(ignored.paths, expected) << pattern;
  }
  // Without owner rights the folder could not be emptied later by an ordinary user. The checks in
  // the loop are EXPECTs, so their failures still reach this line.
  if (!root) fs::permissions(dir.hostOf("locked"), fs::perms::owner_all);
}

// archiveOnly drops noarchive.txt, and turning includeSystem off drops system.txt. offline.txt is
// missing from all three expected sets although it has the archive attribute, so the offline
// attribute alone keeps a file out. The size of 1 is the single x written to each file.
TEST_F(DirWalk, Attributes) {
  DriveFolder dir("walk_attrs");
  for (const char* f : {"plain.txt", "noarchive.txt", "system.txt", "offline.txt"})
    ks::test::WriteFile(dir.hostOf(f), "x");
  setAttributes(dir, "plain.txt", FILE_ATTRIBUTE_ARCHIVE);
  setAttributes(dir, "noarchive.txt", FILE_ATTRIBUTE_NORMAL);
  setAttributes(dir, "system.txt", FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE);
  setAttributes(dir, "offline.txt", FILE_ATTRIBUTE_OFFLINE | FILE_ATTRIBUTE_ARCHIVE);
  const struct {
    bool archiveOnly, includeSystem;
    Paths expected;
  } cases[] = {{false, true, {"plain.txt", "noarchive.txt", "system.txt"}},
               {true, true, {"plain.txt", "system.txt"}},
               {false, false, {"plain.txt", "noarchive.txt"}}};
  for (const auto& c : cases) {
    DirScanner scanner;
    MultiString base(dir.windows.c_str());
    scanner.setBaseDir(base);
    scanner.setArchiveOnly(c.archiveOnly);
    scanner.setIncludeSystem(c.includeSystem);
    FileMatchSpec match;
    const MultiStringArray none;
    RecordingLog log;
    ASSERT_TRUE(scanner.addFiles(match, none, nullptr, log));
    Paths got;
    for (scanner.rewind(); scanner.hasEntry(); scanner.next()) {
      MultiString name;
      scanner.getName(name);
      got.insert(name.getUtf8());
      EXPECT_FALSE(scanner.isDirectory());
      EXPECT_EQ(scanner.getSize(), 1);
    }
    // The two flags print as digits and name the case: 01 is the first one, with archiveOnly off
    // and includeSystem on.
    EXPECT_EQ(got, c.expected) << c.archiveOnly << c.includeSystem;
  }
}

// Folders can be excluded by pattern through the match or by name through the array, and both
// ignore case: S* removes sub and HID removes hid. No file pattern or hidden option is set, so the
// expected hidden.txt also checks the scanner's defaults.
TEST_F(DirWalk, ExcludedDirectoriesAreNeitherListedNorWalked) {
  Tree tree("walk_excluded");
  DirScanner scanner;
  MultiString base(tree.dir.windows.c_str());
  scanner.setBaseDir(base);
  scanner.setRecurse(true);
  FileMatchSpec match;
  match.dirExcludePatterns.setUtf8("S*");
  match.compile();
  MultiStringArray names;
  // Makes the array the owner of the MultiString created with new on the next line.
  names.ownsElements = 1;
  names.append(new MultiString("HID"));
  RecordingLog log;
  ASSERT_TRUE(scanner.addFiles(match, names, nullptr, log));
  Paths got;
  for (scanner.rewind(); scanner.hasEntry(); scanner.next()) {
    MultiString rel;
    scanner.getRelativePath(rel);
    got.insert(rel.getUtf8());
  }
  const std::string host = tree.dir.host.string();
  EXPECT_EQ(got, findOutput(tree.dir.host, "-not -path '" + host + "/sub' -not -path '" + host + "/sub/*' -not -path '" +
                                               host + "/hid' -not -path '" + host + "/hid/*'"));
}

TEST_F(DirWalk, AbortThroughTheMonitor) {
  Tree tree("walk_abort");
  ProgressEventSink sink;
  // The request is set before the scan starts, so the first time the scanner asks, it stops with
  // nothing collected.
  sink.abortRequested = true;
  ProgressMonitor monitor(&sink, 0, 100, 0);
  DirScanner scanner;
  MultiString base(tree.dir.windows.c_str());
  scanner.setBaseDir(base);
  FileMatchSpec match;
  const MultiStringArray none;
  RecordingLog log;
  EXPECT_FALSE(scanner.addFiles(match, none, &monitor, log));
  EXPECT_TRUE(log.has("error:Aborted by application callback.")) << log.joined();
  EXPECT_EQ(scanner.count(), 0);
}

// Both functions return full paths in name order from one level. A name that fits is not enough:
// the folder x.txt is missing from the files, while the link flink.txt counts as a file.
TEST_F(DirWalk, ListingFunctions) {
  Tree tree("walk_list");
  const auto& dir = tree.dir;
  MultiString base(dir.windows.c_str()), all("*"), txt("*.txt");
  FileMatchSpec match;
  RecordingLog log;
  CharBuilderArray files;
  files.ownsElements = 1;
  ASSERT_TRUE(getFilesInDirectory(base, txt, match, files, log));
  std::vector<std::string> got;
  for (int i = 0; i < files.size(); ++i) got.push_back(files.stringAt(i));
  const std::vector<std::string> expected = {dir.win("a.txt"), dir.win("b.txt"), dir.win("flink.txt"),
                                             dir.win("hidden.txt")};
  EXPECT_EQ(got, expected);

  CharBuilderArray dirs;
  dirs.ownsElements = 1;
  ASSERT_TRUE(getDirsInDirectory(base, all, match, dirs, log));
  got.clear();
  for (int i = 0; i < dirs.size(); ++i) got.push_back(dirs.stringAt(i));
  EXPECT_EQ(got, (std::vector<std::string>{dir.win("hid"), dir.win("sub"), dir.win("x.txt")}));

  MultiString missing(dir.win("missing").c_str());
  CharBuilderArray none;
  none.ownsElements = 1;
  // A missing folder gives success and an empty list, so a caller cannot tell it from an empty
  // folder by the result.
  EXPECT_TRUE(getFilesInDirectory(missing, all, match, none, log));
  EXPECT_EQ(none.size(), 0);
}

// A name is excluded if it fits an exclude pattern, even when an include pattern fits too, or if
// there are include patterns and none fits. Case and blanks around a semicolon do not matter.
// Without a star the whole name is compared literally, so a?c does not match abc. In a*b*c the
// parts must come in order: axxbyyc fits, acb does not. A semicolon after a backslash or inside
// quotes does not split, and those characters stay part of the pattern.
TEST(FileMatchSpec, IncludeAndExclude) {
  const struct {
    const char* include;
    const char* exclude;
    const char* name;
    bool excluded;
  } cases[] = {
      {"*.doc;*.xls", "", "report.DOC", false}, {"*.doc;*.xls", "", "report.txt", true},
      {"*.doc; *.xls ", "", "sheet.XLS", false}, {"*.doc", "~*", "~tmp.doc", true},
      {"data", "", "DATA", false},              {"data", "", "data.bin", true},
      {"a?c", "", "a?c", false},                {"a?c", "", "abc", true},
      {"", "", "anything", false},              {"", "*", "anything", true},
      {"*", "", "", false},                     {"a*", "", "", true},
      {"a*b*c", "", "axxbyyc", false},          {"a*b*c", "", "acb", true},
      {"x\\;y", "", "x\\;y", false},            {"\"p;q\"", "", "\"p;q\"", false},
  };
  for (const auto& c : cases) {
    FileMatchSpec match;
    match.fileIncludePatterns.setUtf8(c.include);
    match.fileExcludePatterns.setUtf8(c.exclude);
    match.dirIncludePatterns.setUtf8(c.include);
    match.dirExcludePatterns.setUtf8(c.exclude);
    ASSERT_TRUE(match.compile());
    MultiString name(c.name);
    EXPECT_EQ(match.isFileExcluded(name, nullptr), c.excluded) << c.include << " | " << c.exclude << " | " << c.name;
    EXPECT_EQ(match.isDirExcluded(name, nullptr), c.excluded) << c.name;
    // The copy is compiled separately and must then give the same answer as its source.
    FileMatchSpec copy;
    copy.copyPatternsFrom(match);
    copy.compile();
    EXPECT_EQ(copy.isFileExcluded(name, nullptr), c.excluded) << c.name;
  }
}

TEST_F(DirWalk, DirFindAndListing) {
  DriveFolder dir("walk_find_one");
  ks::test::WriteFile(dir.hostOf("one.txt"), "12345");
  RecordingLog log;
  DirFind find;
  bool matched = false;
  // Asking for the next entry before findFirst is an error that gets logged, unlike the plain
  // false at the end of a search.
  EXPECT_FALSE(find.findNext(matched, log));
  EXPECT_TRUE(log.has("error:Directory handle not yet open."));

  MultiString match(dir.win("*.txt").c_str());
  ASSERT_TRUE(find.findFirst(match, log));
  MultiString name;
  find.getName(name);
  EXPECT_STREQ(name.getUtf8(), "one.txt");
  EXPECT_EQ(find.getSize(), 5);
  EXPECT_FALSE(find.isDirectory());
  // With a single match the search is now used up: there is no current entry, and getName gives an
  // empty text instead of the last name.
  EXPECT_FALSE(find.findNext(matched, log));
  EXPECT_FALSE(find.hasEntry());
  find.getName(name);
  EXPECT_TRUE(name.isEmpty());

  MultiString missing(dir.win("none\\*").c_str());
  EXPECT_FALSE(find.findFirst(missing, log));
  EXPECT_EQ(find.lastError(), ERROR_PATH_NOT_FOUND);

  DirListing listing;
  MultiString folder(dir.windows.c_str());
  ASSERT_TRUE(listing.listDir(folder, log));
  std::set<std::string> names;
  // listDir already stands on the first entry, so the name is read before the first findNext;
  // advancing first would lose an entry. Unlike the scanner's results, this listing includes the .
  // and .. entries.
  for (bool more = true; more; more = listing.findNext(matched, log)) {
    listing.getName(name);
    names.insert(name.getUtf8());
  }
  EXPECT_TRUE(listing.isDone());
  EXPECT_EQ(names, (std::set<std::string>{".", "..", "one.txt"}));
}

}  // namespace
