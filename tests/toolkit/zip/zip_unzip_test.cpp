/*
 * Tests the zip object's unzip and extract calls on archives written by other programs, checking
 * the files on disk, the returned count, the callbacks and the log text. A typical test writes its
 * archive through a host path into a fresh ZipFolder, opens it in a ZipHolder by its Windows path
 * and unzips into a subfolder, which filesBelow then lists. UnzipEvents records the callbacks and
 * can also steer a run by excluding an entry or aborting after one. The Unzip forms return the
 * number of files written or -1, the Extract forms a bool. Where a needed archiver is not
 * installed, the test is skipped or that archiver's round is left out.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/run_program.h"
#include "tests/support/test_root.h"
#include "tests/toolkit/zip/zip_test_helpers.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/io/file_sys.h"
#include "toolkit/io/progress_event_sink.h"
#include "toolkit/zip/zip_entry.h"
#include "toolkit/zip/zip_entry_impl.h"
#include "toolkit/zip/zip_impl.h"
#include "toolkit/zip/zip_system.h"

namespace {

namespace fs = std::filesystem;
using zip_test::ZipFolder;
using zip_test::ZipHolder;
using Files = std::set<std::string>;

// One entry: its time is the year's 15 June at noon; a name ending in '/'
// is a directory.
struct PeerEntry {
  int year;
  std::string name;
  std::string data;
};

// Noon UTC falls on an even second, so the time survives the two-second steps of a zip entry's DOS
// time and can be compared for equality after extraction.
fs::file_time_type timeOfYear(int year) {
  using namespace std::chrono;
  return file_clock::from_sys(sys_seconds{sys_days{std::chrono::year{year} / June / 15} + hours{12}});
}

// Only the exit status is used; each call overwrites the same output file.
bool shell(const std::string& script) {
  return ks::test::runProgram({"sh", "-c", script}, ks::test::TestRoot() / "unzip-shell.txt", {"LC_ALL=C.UTF-8"}) ==
         0;
}

std::string quoted(const fs::path& p) { return "'" + p.string() + "'"; }

// Python's zipfile writes the names exactly as given.
bool pythonArchive(const fs::path& dst, const std::vector<PeerEntry>& entries) {
  std::string list;
  // One line per entry, such as "2001", "d.bin" and "bin" with tabs between them. Tabs and line
  // ends are the separators, so names and data must not contain any.
  for (const PeerEntry& s : entries) list += std::to_string(s.year) + "\t" + s.name + "\t" + s.data + "\n";
  // The list stays beside the archive afterwards, and a test that lists the whole folder has to
  // expect it.
  const fs::path listFile = dst.string() + ".list";
  ks::test::WriteFile(listFile, list);
  const fs::path script = ks::test::SourceDir() / "tests" / "toolkit" / "zip" / "zip_peer_entries.py";
  return shell("python3 " + quoted(script) + " " + quoted(listFile) + " " + quoted(dst));
}

// Info-ZIP zip over a tree holding the entries, with their times on disk.
bool infozipArchive(const fs::path& dst, const std::vector<PeerEntry>& entries) {
  const fs::path src = dst.string() + ".src";
  fs::create_directories(src);
  for (const PeerEntry& s : entries) {
    // Names must not be empty, as back() is called on them.
    if (s.name.back() == '/') {
      fs::create_directories(src / s.name);
      continue;
    }
    ks::test::WriteFile(src / s.name, s.data);
    fs::last_write_time(src / s.name, timeOfYear(s.year));
  }
  // Folders last: writing their files changed their times.
  for (const PeerEntry& s : entries)
    if (s.name.back() == '/') fs::last_write_time(src / s.name, timeOfYear(s.year));
  // The archive's order is the one in which zip walks the folder, not that of the list. Tests that
  // depend on entry order therefore use the Python maker.
  return shell("cd " + quoted(src) + " && zip -qr " + quoted(dst) + " .");
}

// An archiver with the program it needs; callers check for the program before they call make.
struct Maker {
  const char* label;
  const char* program;
  std::function<bool(const fs::path&, const std::vector<PeerEntry>&)> make;
};
const std::vector<Maker>& makers() {
  // The order matters: several tests pick the Python maker as makers()[1].
  static const std::vector<Maker> all = {{"infozip", "zip", infozipArchive}, {"python", "python3", pythonArchive}};
  return all;
}

// Opens the archive the maker writes into the holder's model.
bool openMade(ZipHolder& zip, const ZipFolder& dir, const Maker& m, const std::vector<PeerEntry>& entries) {
  // The maker writes through the host path and openZip reads the same file through its Windows
  // path. False means that either step failed.
  const std::string file = std::string(m.label) + ".zip";
  if (!m.make(dir.hostOf(file), entries)) return false;
  MultiString path(dir.win(file).c_str());
  NullLog log;
  return zip.impl().openZip(path, false, nullptr, log);
}

// Lists regular files only, with '/' between the parts, so folders never count. Links to folders
// are listed neither as files nor by their contents, because the iterator does not follow them.
Files filesBelow(const fs::path& root) {
  Files out;
  // A run that extracts nothing may not even create its folder; the iterator would throw on a
  // missing one.
  if (!fs::exists(root)) return out;
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file()) out.insert(fs::relative(e.path(), root).generic_string());
  return out;
}

std::string logText(ZipImpl& impl) {
  MultiString text;
  impl.getLastErrorText(text);
  return text.getUtf8();
}

// Turns each callback into one string, in order of arrival, so that a test can compare a whole run
// with a list. Setting exclude to an entry's path skips that entry; setting abortAfter stops the
// run once that entry is reported as unzipped.
class UnzipEvents : public ProgressEventSink {
 public:
  void toBeUnzipped(const char* path, std::int64_t, std::int64_t, bool, bool* skip) override {
    events.push_back(std::string("to ") + path);
    // Counts the entries announced so far, which an abortCheck override can read to tell how far
    // the first pass has come.
    ++toBeUnzippedSeen;
    *skip = exclude == path;
  }
  void skippedForUnzip(const char* path, std::int64_t, std::int64_t, bool) override {
    events.push_back(std::string("skipped ") + path);
  }
  void fileUnzipped(const char* path, std::int64_t compressed, std::int64_t size, bool isDir, bool* abort) override {
    // The suffixes make a wrong report break an exact comparison. Compressed data may exceed the
    // plain size by up to 64 bytes: for 3000 bytes, 3064 passes and 3065 adds " oversized".
    events.push_back(std::string("unzipped ") + path + " " + std::to_string(size) + (isDir ? " dir" : "") +
                     (compressed > size + 64 ? " oversized" : ""));
    *abort = abortAfter == path;
  }
  // Kept as a set of "name=value", so tests can ask whether a pair was sent but not how often or
  // when.
  void progressInfo(const char* name, const char* value) override { infos.insert(std::string(name) + "=" + value); }
  void percentDone(std::uint32_t pct, bool*) override { lastPercent = pct; }
  void unzipBegin() override { events.push_back("begin"); }
  void unzipEnd() override { events.push_back("end"); }

  std::vector<std::string> events;
  std::set<std::string> infos;
  std::string exclude, abortAfter;
  int toBeUnzippedSeen = 0;
  std::uint32_t lastPercent = 0;
};

// Returns what follows the prefix, sorted, because archivers order their entries differently. The
// prefix includes its trailing space: "skipped " turns "skipped d/" into "d/".
std::vector<std::string> eventsStartingWith(const UnzipEvents& sink, const std::string& prefix) {
  std::vector<std::string> out;
  for (const auto& e : sink.events)
    if (e.rfind(prefix, 0) == 0) out.push_back(e.substr(prefix.size()));
  std::sort(out.begin(), out.end());
  return out;
}

TEST(ZipUnzip, PeerArchivesUnzipWholeAndFlat) {
  ZipFolder dir("unzip_peers");
  const auto archives = zip_test::makePeerArchives(dir, false);
  if (archives.empty() || !ks::test::haveProgram("diff")) GTEST_SKIP() << "no peer archiver is installed";
  for (const auto& a : archives) {
    SCOPED_TRACE(a.label);
    ZipHolder zip;
    NullLog log;
    MultiString path(a.windows.c_str());
    ASSERT_TRUE(zip.impl().openZip(path, false, nullptr, log));
    const std::string out = "out-" + a.label, flat = "flat-" + a.label;
    MultiString outDir(dir.win(out).c_str()), flatDir(dir.win(flat).c_str());
    UnzipEvents sink;
    // The only archive without a tree here is the streamed one, whose single entry zip names "-".
    const Files expected = a.tree.empty() ? Files{"-"} : filesBelow(a.tree);
    // The count covers files, not folders. The source tree has five files, so 5 is expected
    // although sub, sub/deeper and emptydir have to appear too.
    EXPECT_EQ(zip.impl().Unzip(outDir, &sink), static_cast<int>(expected.size())) << logText(zip.impl());
    EXPECT_EQ(filesBelow(dir.hostOf(out)), expected);
    if (!a.tree.empty()) {
      // Compares contents, and also notices a missing empty folder, which filesBelow can't show.
      EXPECT_EQ(ks::test::runProgram({"diff", "-r", a.tree.string(), dir.hostOf(out).string()},
                                     ks::test::TestRoot() / "diff.txt"),
                0)
          << zip_test::readHostFile(ks::test::TestRoot() / "diff.txt");
    }
    const int n = zip.impl().getNumEntries();
    // Callbacks come for folders as well as files, so they are compared with the number of entries
    // and not with the file count.
    EXPECT_EQ(eventsStartingWith(sink, "to ").size(), static_cast<std::size_t>(n));
    EXPECT_EQ(eventsStartingWith(sink, "unzipped ").size(), static_cast<std::size_t>(n));
    EXPECT_EQ(sink.events.front(), "begin");
    EXPECT_EQ(sink.events.back(), "end");
    EXPECT_EQ(sink.lastPercent, 100u);

    // Flat: every file straight into the folder, under its last name.
    Files names;
    // The last names in the tree are all different, so flattening loses no file and the count
    // stays the same.
    for (const auto& f : expected) names.insert(fs::path(f).filename().string());
    EXPECT_EQ(zip.impl().UnzipInto(flatDir, nullptr), static_cast<int>(expected.size()));
    EXPECT_EQ(filesBelow(dir.hostOf(flat)), names);
    // Runs over the files the first Unzip left in the folder; targets that already exist are no
    // failure.
    EXPECT_TRUE(zip.impl().Extract(outDir, nullptr));
  }
}

TEST(ZipUnzip, MatchingPatterns) {
  const std::vector<PeerEntry> entries = {
      {2001, "a/", ""}, {2001, "a/B.TXT", "upper case"}, {2001, "a/c.txt", "lower case"}, {2001, "d.bin", "bin"}};
  struct Case {
    const char* pattern;
    bool caseSensitive;
    bool into;
    Files expected;
  };
  // A '*' also spans '/': "*.txt" finds a/c.txt. A pattern that matches nothing expects an empty
  // set, which means a count of 0 and not -1, and true from the Extract forms.
  const std::vector<Case> cases = {
      {"*.txt", false, false, {"a/B.TXT", "a/c.txt"}},
      {"*.txt", true, false, {"a/c.txt"}},
      {"a/*", true, false, {"a/B.TXT", "a/c.txt"}},
      {"A/C.TXT", false, false, {"a/c.txt"}},
      {"A/C.TXT", true, false, {}},
      {"a/c.txt", true, false, {"a/c.txt"}},
      // Without '*' the whole name, path included.
      {"c.txt", false, false, {}},
      {"*.txt", false, true, {"B.TXT", "c.txt"}},
      {"*", true, true, {"B.TXT", "c.txt", "d.bin"}},
  };
  for (const Maker& m : makers()) {
    if (!ks::test::haveProgram(m.program)) continue;
    ZipFolder dir(std::string("unzip_match_") + m.label);
    ZipHolder zip;
    ASSERT_TRUE(openMade(zip, dir, m, entries)) << m.label;
    for (std::size_t i = 0; i < cases.size(); ++i) {
      const Case& c = cases[i];
      SCOPED_TRACE(std::string(m.label) + " " + c.pattern + (c.caseSensitive ? " sensitive" : "") +
                   (c.into ? " into" : ""));
      // The setting stays on the object, so every case sets it anew.
      zip.impl().setCaseSensitive(c.caseSensitive);
      // Each case gets its own folder; files left by an earlier case would otherwise show up in
      // the listing.
      const std::string out = "out" + std::to_string(i);
      MultiString outDir(dir.win(out).c_str()), pattern(c.pattern);
      const int n = c.into ? zip.impl().UnzipMatchingInto(outDir, pattern, true, nullptr)
                           : zip.impl().UnzipMatching(outDir, pattern, false, nullptr);
      EXPECT_EQ(n, static_cast<int>(c.expected.size())) << logText(zip.impl());
      EXPECT_EQ(filesBelow(dir.hostOf(out)), c.expected);
      EXPECT_NE(logText(zip.impl()).find(c.pattern), std::string::npos);
      // The bool form repeats the case in a second folder, so its files can't be mistaken for
      // those of the counting form.
      const std::string again = out + "-bool";
      MultiString againDir(dir.win(again).c_str());
      EXPECT_TRUE(c.into ? zip.impl().ExtractMatchingInto(againDir, pattern, nullptr)
                         : zip.impl().ExtractMatching(againDir, pattern, nullptr));
      EXPECT_EQ(filesBelow(dir.hostOf(again)), c.expected);
    }
  }
}

TEST(ZipUnzip, NewerOnlyKeepsFilesThatAreNotOlder) {
  // Against the files on disk, 2001 is older and 2030 newer. Only old.txt stays behind, which
  // leaves three files to write: new.txt, missing.txt and d/in.txt.
  const std::vector<PeerEntry> entries = {{2001, "old.txt", "archived old"},
                                     {2030, "new.txt", "archived new"},
                                     {2030, "missing.txt", "archived missing"},
                                     {2030, "d/in.txt", "archived inside"},
                                     {2001, "d/", ""}};
  for (const Maker& m : makers()) {
    if (!ks::test::haveProgram(m.program)) continue;
    SCOPED_TRACE(m.label);
    ZipFolder dir(std::string("unzip_newer_") + m.label);
    ZipHolder zip;
    ASSERT_TRUE(openMade(zip, dir, m, entries));
    // Each method works in a folder named after it, so both start from the same state.
    for (const char* method : {"UnzipNewer", "ExtractNewer"}) {
      SCOPED_TRACE(method);
      const fs::path out = dir.hostOf(method);
      // Keeps the time of this write, which is later than the entry's 2001.
      ks::test::WriteFile(out / "old.txt", "on disk, newer");
      ks::test::WriteFile(out / "new.txt", "on disk, older");
      fs::last_write_time(out / "new.txt", timeOfYear(1995));
      // A folder newer than its entry is no reason to skip what is inside.
      fs::create_directories(out / "d");
      UnzipEvents sink;
      MultiString outDir(dir.win(method).c_str());
      if (std::string(method) == "UnzipNewer")
        EXPECT_EQ(zip.impl().UnzipNewer(outDir, &sink), 3) << logText(zip.impl());
      else
        EXPECT_TRUE(zip.impl().ExtractNewer(outDir, &sink));
      EXPECT_EQ(zip_test::readHostFile(out / "old.txt"), "on disk, newer");
      EXPECT_EQ(zip_test::readHostFile(out / "new.txt"), "archived new");
      EXPECT_EQ(zip_test::readHostFile(out / "missing.txt"), "archived missing");
      EXPECT_EQ(zip_test::readHostFile(out / "d/in.txt"), "archived inside");
      // The folder d is newer on disk than its entry too, yet it is not reported as skipped.
      EXPECT_EQ(eventsStartingWith(sink, "skipped "), std::vector<std::string>{"old.txt"});
      EXPECT_TRUE(sink.infos.count("skippedForUnzip=old.txt"));
      // An entry left out for its age is not offered to the application at all, only reported as
      // skipped.
      EXPECT_EQ(std::count(sink.events.begin(), sink.events.end(), "to old.txt"), 0);
    }
  }
}

TEST(ZipUnzip, ExistingTargetsAreKeptWhenNotReplacing) {
  const std::vector<PeerEntry> entries = {
      {2001, "d/", ""}, {2001, "d/f.txt", "archived f"}, {2001, "g.txt", "archived g"}, {2001, "h.txt", "archived h"}};
  for (const Maker& m : makers()) {
    if (!ks::test::haveProgram(m.program)) continue;
    SCOPED_TRACE(m.label);
    ZipFolder dir(std::string("unzip_keep_") + m.label);
    ZipHolder zip;
    ASSERT_TRUE(openMade(zip, dir, m, entries));
    zip.impl().setReplaceExistingFiles(false);

    fs::create_directories(dir.hostOf("out/d"));
    ks::test::WriteFile(dir.hostOf("out/g.txt"), "keep g");
    UnzipEvents sink;
    MultiString outDir(dir.win("out").c_str());
    EXPECT_EQ(zip.impl().Unzip(outDir, &sink), 2) << logText(zip.impl());
    EXPECT_EQ(eventsStartingWith(sink, "skipped "), (std::vector<std::string>{"d/", "g.txt"}));
    EXPECT_EQ(zip_test::readHostFile(dir.hostOf("out/g.txt")), "keep g");
    EXPECT_EQ(zip_test::readHostFile(dir.hostOf("out/d/f.txt")), "archived f");
    // The skipped marks of one call do not carry into the next.
    zip.impl().setReplaceExistingFiles(true);
    // With replacing on, all three files are written again, including the g.txt skipped before.
    EXPECT_EQ(zip.impl().Unzip(outDir, nullptr), 3);
    EXPECT_EQ(zip_test::readHostFile(dir.hostOf("out/g.txt")), "archived g");

    // Flat, the file that would be overwritten is the one in the folder.
    zip.impl().setReplaceExistingFiles(false);
    ks::test::WriteFile(dir.hostOf("flat/f.txt"), "keep f");
    MultiString flatDir(dir.win("flat").c_str());
    EXPECT_EQ(zip.impl().UnzipInto(flatDir, nullptr), 2);
    EXPECT_EQ(filesBelow(dir.hostOf("flat")), (Files{"f.txt", "g.txt", "h.txt"}));
    EXPECT_EQ(zip_test::readHostFile(dir.hostOf("flat/f.txt")), "keep f");
  }
}

// Excluded by the application, then aborted after an entry: what was
// written stays and the call still succeeds; directory times come last.
TEST(ZipUnzip, EventsExclusionAndAbort) {
  const std::vector<PeerEntry> entries = {{2001, "d/", ""},
                                     {2001, "d/f.txt", std::string(3000, 'f')},
                                     {2002, "g.txt", "excluded"},
                                     {2003, "h.txt", "after the abort"}};
  if (!ks::test::haveProgram("python3")) GTEST_SKIP() << "no python3";
  ZipFolder dir("unzip_events");
  ZipHolder zip;
  // The exact event list below needs a known entry order, hence the Python maker.
  ASSERT_TRUE(openMade(zip, dir, makers()[1], entries));

  UnzipEvents sink;
  sink.exclude = "g.txt";
  sink.abortAfter = "d/f.txt";
  MultiString outDir(dir.win("out").c_str());
  // Only d/f.txt counts: the folder is no file, g.txt is excluded and h.txt comes after the abort.
  EXPECT_EQ(zip.impl().Unzip(outDir, &sink), 1) << logText(zip.impl());
  // Two passes are visible: every entry is announced first, including the one that gets excluded,
  // and only then does writing start.
  const std::vector<std::string> expected = {"begin",           "to d/",         "to d/f.txt",
                                             "to g.txt",        "to h.txt",      "unzipped d/ 0 dir",
                                             "unzipped d/f.txt 3000", "end"};
  EXPECT_EQ(sink.events, expected);
  EXPECT_TRUE(sink.infos.count("unzipBegin="));
  EXPECT_TRUE(sink.infos.count("fileUnzipped=d/"));
  // The entry whose callback asks for the abort gets no fileUnzipped pair, while the folder before
  // it does.
  EXPECT_FALSE(sink.infos.count("fileUnzipped=d/f.txt"));
  EXPECT_TRUE(sink.infos.count("unzipEnd="));
  EXPECT_EQ(filesBelow(dir.hostOf("out")), Files{"d/f.txt"});
  const std::string log = logText(zip.impl());
  // 3000 bytes of d/f.txt plus 15 of h.txt; the 8 bytes of the excluded g.txt are left out of the
  // total.
  EXPECT_NE(log.find("totalSizeToUnzip: 3015"), std::string::npos) << log;
  EXPECT_NE(log.find("numUnzipped: 1"), std::string::npos) << log;
  // Writing d/f.txt changed the folder's time, so the entry's time must have been applied after
  // it, and in spite of the abort.
  EXPECT_EQ(fs::last_write_time(dir.hostOf("out/d")), timeOfYear(2001));

  // A second run without exclusion or abort into the same folder completes the set: all three
  // files count, even the one already there.
  UnzipEvents plain;
  EXPECT_EQ(zip.impl().Unzip(outDir, &plain), 3);
  EXPECT_EQ(plain.lastPercent, 100u);
  EXPECT_EQ(filesBelow(dir.hostOf("out")), (Files{"d/f.txt", "g.txt", "h.txt"}));
}

// The application is asked before the first pass and at entries 0, 50 and
// 100; an abort there extracts nothing.
TEST(ZipUnzip, FirstPassAbortChecks) {
  if (!ks::test::haveProgram("python3")) GTEST_SKIP() << "no python3";
  std::vector<PeerEntry> entries;
  // With 120 entries the check at 100 falls inside the first pass, not at its end.
  for (int i = 0; i < 120; ++i) entries.push_back({2001, "e" + std::to_string(i) + ".txt", "x"});
  ZipFolder dir("unzip_abort");
  ZipHolder zip;
  ASSERT_TRUE(openMade(zip, dir, makers()[1], entries));
  // The application is asked again only once the heartbeat has passed. One millisecond here and a
  // sleep of 3 in the callback make every check point ask.
  zip.impl().setHeartbeatMs(1);

  // Notes at each check how many entries have been announced, and aborts when that number is 100.
  class Asking : public UnzipEvents {
   public:
    void abortCheck(bool* abort) override {
      seenAtAsk.push_back(toBeUnzippedSeen);
      *abort = toBeUnzippedSeen == 100;
      // Past the heartbeat, so the next check asks again.
      std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
    std::vector<int> seenAtAsk;
  } sink;
  MultiString outDir(dir.win("out").c_str());
  // An abort in the first pass gives -1, unlike one after a written file, which still returns the
  // count.
  EXPECT_EQ(zip.impl().Unzip(outDir, &sink), -1);
  // The first 0 is the question before the pass and the second the one at entry 0, which has not
  // been announced yet. At entry 50, entries 0 to 49 have been.
  EXPECT_EQ(sink.seenAtAsk, (std::vector<int>{0, 0, 50, 100}));
  EXPECT_TRUE(filesBelow(dir.hostOf("out")).empty());
  const std::string log = logText(zip.impl());
  EXPECT_NE(log.find("Unzip aborted by application"), std::string::npos) << log;
  EXPECT_NE(log.find("Not all files extracted successfully."), std::string::npos) << log;
}

// Names that could leave the folder, a link inside it and damaged data
// fail their own entry; the rest is written and the call reports failure.
TEST(ZipUnzip, HostileEntriesFailAlone) {
  if (!ks::test::haveProgram("python3")) GTEST_SKIP() << "no python3";
  const std::vector<PeerEntry> entries = {{2001, "good.txt", "fine"},
                                     {2001, "../up.txt", "evil"},
                                     {2001, "/abs.txt", "evil"},
                                     {2001, "C:\\drive.txt", "evil"},
                                     {2001, "\\\\srv\\share\\unc.txt", "evil"},
                                     {2001, "a/../../x.txt", "evil"},
                                     {2001, "evil/through.txt", "evil"},
                                     {2001, "damaged.txt", "abc"}};
  ZipFolder dir("unzip_hostile");
  ASSERT_TRUE(pythonArchive(dir.hostOf("h.zip"), entries));
  std::string bytes = zip_test::readHostFile(dir.hostOf("h.zip"));
  // Short data is stored: its bytes follow the local header's name.
  const auto at = bytes.find("damaged.txt");
  // "damaged.txt" is 11 characters long, so its data begins at at + 11. The assertion makes sure
  // this is the local header's copy of the name, with the data straight behind it.
  ASSERT_EQ(bytes.substr(at + 11, 3), "abc");
  // Turns "abc" into "aXc": the length still fits, but the stored CRC-32 no longer does.
  bytes[at + 12] = 'X';
  ks::test::WriteFile(dir.hostOf("h.zip"), bytes);

  fs::create_directories(dir.hostOf("outside"));
  ks::test::WriteFile(dir.hostOf("outside/keep.txt"), "keep");
  // Lies where "../up.txt" would land from base, so a write outside the folder would change its
  // text.
  ks::test::WriteFile(dir.hostOf("up.txt"), "untouched");
  fs::create_directories(dir.hostOf("base"));
  // Through this link, evil/through.txt would land in outside, which the final listing would show.
  fs::create_directory_symlink(dir.hostOf("outside"), dir.hostOf("base/evil"));

  for (bool replace : {true, false}) {
    SCOPED_TRACE(replace ? "replacing" : "keeping");
    // The second round does not replace files, so a good.txt left from the first would be skipped
    // instead of written. In the first round there is nothing to remove, which is no error.
    fs::remove(dir.hostOf("base/good.txt"));
    ZipHolder zip;
    MultiString path(dir.win("h.zip").c_str()), base(dir.win("base").c_str());
    NullLog quiet;
    ASSERT_TRUE(zip.impl().openZip(path, false, nullptr, quiet));
    // A name outside the folder is refused, not judged by a file there.
    zip.impl().setReplaceExistingFiles(replace);
    UnzipEvents sink;
    // One failed entry is enough for -1, even though good.txt is written; the log still reports
    // numUnzipped: 1.
    EXPECT_EQ(zip.impl().Unzip(base, &sink), -1);
    EXPECT_TRUE(eventsStartingWith(sink, "skipped ").empty());
    EXPECT_EQ(eventsStartingWith(sink, "unzipped "), std::vector<std::string>{"good.txt 4"});
    const std::string log = logText(zip.impl());
    for (const char* line : {"The entry's name would place it outside the base directory.",
                             "A link inside the base directory is not followed.",
                             "Not all files extracted successfully.", "numUnzipped: 1"})
      EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
    EXPECT_FALSE(zip.impl().Extract(base, nullptr));
  }
  // The complete list of files, so a stray one anywhere in the folder fails the test. damaged.txt
  // is missing from base: a failed entry leaves no file. h.zip.list is the maker's own input.
  EXPECT_EQ(filesBelow(dir.host), (Files{"base/good.txt", "h.zip", "h.zip.list", "outside/keep.txt", "up.txt"}));
  EXPECT_EQ(zip_test::readHostFile(dir.hostOf("up.txt")), "untouched");
}

// The central directory points each entry at its local header; an offset
// where no local header signature stands is damage, and the entry fails
// alone (the peers refuse such an archive too).
TEST(ZipUnzip, AnEntryWithoutItsLocalHeaderSignatureFails) {
  if (!ks::test::haveProgram("python3")) GTEST_SKIP() << "no python3";
  const struct {
    const char* label;
    std::string signature;
  } damages[] = {{"PK 09 09", "PK\x09\x09"}, {"zeros", std::string(4, '\0')}, {"central", "PK\x01\x02"}};
  for (const auto& d : damages) {
    SCOPED_TRACE(d.label);
    // The same name in each round: the constructor empties the folder, so no output carries over.
    ZipFolder dir("unzip_local_signature");
    ASSERT_TRUE(pythonArchive(dir.hostOf("d.zip"), {{2001, "first.txt", "one"}, {2001, "second.txt", "two"}}));
    std::string bytes = zip_test::readHostFile(dir.hostOf("d.zip"));
    // The first entry's local header stands at the very start of the file, so only first.txt is
    // damaged.
    ASSERT_EQ(bytes.substr(0, 4), std::string("PK\x03\x04"));
    bytes.replace(0, 4, d.signature);
    ks::test::WriteFile(dir.hostOf("d.zip"), bytes);
    // Only the refusals of unzip and Python are required; 7-Zip's status is not checked.
    const zip_test::PeerVerdict peers = zip_test::askPeers(dir.hostOf("d.zip"));
    EXPECT_NE(peers.unzipStatus, 0) << peers.describe();
    EXPECT_NE(peers.pythonStatus, 0) << peers.describe();

    ZipHolder zip;
    MultiString path(dir.win("d.zip").c_str()), base(dir.win("out").c_str());
    NullLog quiet;
    ASSERT_TRUE(zip.impl().openZip(path, false, nullptr, quiet));
    UnzipEvents sink;
    // The damage costs first.txt alone: second.txt is written with its 3 bytes, yet the call
    // returns -1.
    EXPECT_EQ(zip.impl().Unzip(base, &sink), -1);
    EXPECT_EQ(eventsStartingWith(sink, "unzipped "), std::vector<std::string>{"second.txt 3"});
    const std::string log = logText(zip.impl());
    EXPECT_NE(log.find("The local file header is damaged: no local header signature at its offset."),
              std::string::npos)
        << log;
    EXPECT_EQ(filesBelow(dir.hostOf("out")), Files{"second.txt"});
  }
}

TEST(ZipUnzip, BlankDirectoryIsTheCurrentOne) {
  if (!ks::test::haveProgram("python3")) GTEST_SKIP() << "no python3";
  ZipFolder dir("unzip_blank");
  ZipHolder zip;
  ASSERT_TRUE(openMade(zip, dir, makers()[1], {{2001, "s/f.txt", "here"}}));
  fs::create_directories(dir.hostOf("cwd"));
  MultiString saved, cwd(dir.win("cwd").c_str());
  // The current directory belongs to the whole process, so it is saved here and put back before
  // any result is checked.
  FileSys::getCurrentDir(saved);
  ASSERT_TRUE(FileSys::setCurrentDir(cwd));
  MultiString blank(" \t\r\n "), empty("");
  const int n = zip.impl().Unzip(blank, nullptr);
  // Taken before the second call, so a failure message for n shows the log as Unzip left it.
  const std::string log = logText(zip.impl());
  const bool second = zip.impl().ExtractInto(empty, nullptr);
  FileSys::setCurrentDir(saved);
  EXPECT_EQ(n, 1) << log;
  EXPECT_TRUE(second);
  // Unzip wrote s/f.txt with its path and ExtractInto the flat f.txt, both into the current
  // directory.
  EXPECT_EQ(filesBelow(dir.hostOf("cwd")), (Files{"f.txt", "s/f.txt"}));
}

TEST(ZipUnzip, ExtractOneEntryWithItsPath) {
  if (!ks::test::haveProgram("python3")) GTEST_SKIP() << "no python3";
  ZipFolder dir("unzip_one");
  ZipHolder zip;
  ASSERT_TRUE(openMade(zip, dir, makers()[1], {{2001, "s/one.txt", std::string(5000, 'o')}, {2001, "two.txt", "2"}}));
  // The entry object is looked up by the id of entry 0, which is s/one.txt because the Python
  // maker keeps the list's order. The test has to release it.
  ZipEntryImpl* entry = ZipEntryImpl::createFor(zip.impl().zipSystem(), zip.system().getEntryAt(0)->entryId, 0);
  ASSERT_NE(entry, nullptr);
  UnzipEvents sink;
  MultiString out(dir.win("out").c_str());
  EXPECT_TRUE(zip.impl().ExtractOne(entry, out, &sink)) << logText(zip.impl());
  EXPECT_EQ(sink.lastPercent, 100u);
  EXPECT_EQ(filesBelow(dir.hostOf("out")), Files{"s/one.txt"});
  EXPECT_NE(logText(zip.impl()).find("Success."), std::string::npos);
  ImplBase::releaseChecked(entry);
  // A null entry is refused with false and a logged "Failed." rather than a crash.
  EXPECT_FALSE(zip.impl().ExtractOne(nullptr, out, nullptr));
  EXPECT_NE(logText(zip.impl()).find("Failed."), std::string::npos);
}

// DropReadOnlyOnExtract reaches the folder unzip; ExtractOne leaves the
// attribute as stored.
TEST(ZipUnzip, ReadOnlyAttributeDroppedOnlyWhenAsked) {
  if (!ks::test::haveProgram("python3")) GTEST_SKIP() << "no python3";
  ZipFolder dir("unzip_readonly");
  ASSERT_TRUE(pythonArchive(dir.hostOf("ro.zip"), {{2001, "ro.txt", "read only"}}));
  std::string bytes = zip_test::readHostFile(dir.hostOf("ro.zip"));
  // With a single entry, the first central signature marks the one record to change.
  const auto central = bytes.find("PK\x01\x02");
  ASSERT_NE(central, std::string::npos);
  // Offset 38 of a central record holds the external attributes, whose low byte carries the DOS
  // flags: 0x21 is read-only (0x01) plus archive (0x20).
  bytes[central + 38] = 0x21;
  ks::test::WriteFile(dir.hostOf("ro.zip"), bytes);

  ZipHolder zip;
  MultiString path(dir.win("ro.zip").c_str());
  NullLog quiet;
  ASSERT_TRUE(zip.impl().openZip(path, false, nullptr, quiet));
  // Tests the read-only bit of ro.txt in the given output folder, asking through the Windows path.
  auto readOnly = [&](const std::string& out) {
    MultiString file(dir.win(out + "\\ro.txt").c_str());
    return (FileSys::getAttributesUtf8(file.getUtf8()) & 0x01) != 0;
  };
  // Three separate folders, so no call meets a read-only file left by another.
  MultiString kept(dir.win("kept").c_str()), dropped(dir.win("dropped").c_str()), one(dir.win("one").c_str());
  EXPECT_EQ(zip.impl().Unzip(kept, nullptr), 1);
  EXPECT_TRUE(readOnly("kept"));
  zip.impl().setDropReadOnlyOnExtract(true);
  EXPECT_EQ(zip.impl().Unzip(dropped, nullptr), 1);
  EXPECT_FALSE(readOnly("dropped"));
  ZipEntryImpl* entry = ZipEntryImpl::createFor(zip.impl().zipSystem(), zip.system().getEntryAt(0)->entryId, 0);
  ASSERT_NE(entry, nullptr);
  // The drop option is still on from above, so the read-only result in "one" shows that ExtractOne
  // does not apply it.
  EXPECT_TRUE(zip.impl().ExtractOne(entry, one, nullptr));
  ImplBase::releaseChecked(entry);
  EXPECT_TRUE(readOnly("one"));
}

}  // namespace
