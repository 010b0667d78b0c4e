/*
 * Tests the FileSys operations that work on whole files and folders: deleting, creating folders,
 * temporary names, writing, copying, moving, links and checksums. Files are planted and inspected
 * through the host file system, while the code under test gets Windows paths. Failures that are
 * hard to stage are injected for one path and one kind of operation; they must be in place before
 * the call and last until ClearFaults. Race tests start threads that keep their results in
 * separate slots and compare totals after joining.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/kernel32/last_error.h"
#include "platform/kernel32/win_files.h"
#include "platform/kernel32/win_text.h"
#include "tests/support/test_root.h"
#include "tests/toolkit/io/io_test_helpers.h"
#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/core/object_array.h"
#include "toolkit/io/crc32.h"
#include "toolkit/io/data_source.h"
#include "toolkit/io/file_handle.h"
#include "toolkit/io/file_sys.h"
#include "toolkit/io/output.h"
#include "toolkit/io/progress_monitor.h"

namespace {

using io_test::DriveFolder;
using io_test::RecordingLog;
namespace fs = std::filesystem;

using FileSysDirs = io_test::FaultTest;

TEST_F(FileSysDirs, DeleteFile) {
  DriveFolder dir("delete");
  ks::test::WriteFile(dir.hostOf("plain.txt"), "x");
  ks::test::WriteFile(dir.hostOf("ro.txt"), "x");
  // Windows refuses to delete a read-only file, so deleteFileUtf8 can succeed here only by lifting
  // the attribute first.
  ASSERT_TRUE(SetFileAttributesW(win::Utf8ToUtf16(dir.win("ro.txt")).c_str(), FILE_ATTRIBUTE_READONLY));
  ks::test::WriteFile(dir.hostOf("ro_denied.txt"), "x");
  ASSERT_TRUE(SetFileAttributesW(win::Utf8ToUtf16(dir.win("ro_denied.txt")).c_str(), FILE_ATTRIBUTE_READONLY));
  // Just the delete is made to fail, so changing attributes on the same file still works. That
  // lets the last check see whether the attribute is put back.
  win::InjectFault(win::Utf8ToUtf16(dir.win("ro_denied.txt")), ERROR_ACCESS_DENIED, "delete");
  const struct {
    const char* name;
    bool ok;
    bool existsAfter;
  } cases[] = {{"plain.txt", true, false}, {"missing.txt", true, false}, {"ro.txt", true, false},
               {"ro_denied.txt", false, true}};
  // A missing file counts as success, since the outcome is the same: the file is not there
  // afterwards.
  for (const auto& c : cases) {
    RecordingLog log;
    EXPECT_EQ(FileSys::deleteFileUtf8(dir.win(c.name).c_str(), &log), c.ok) << c.name;
    EXPECT_EQ(fs::exists(dir.hostOf(c.name)), c.existsAfter) << c.name;
    if (!c.ok) {
      EXPECT_TRUE(log.has("failedToDeleteFilepath=" + dir.win(c.name))) << log.joined();
    }
  }
  // A delete that still fails leaves the read-only attribute in place.
  win::ClearFaults();
  EXPECT_TRUE(FileSys::getAttributesUtf8(dir.win("ro_denied.txt").c_str()) & FILE_ATTRIBUTE_READONLY);
}

// A tree holding links: to a folder elsewhere on the drive, to a file, and
// to a host folder outside the drive table. Deleting the tree removes the
// links themselves; what they point to stays.
TEST_F(FileSysDirs, DeleteTreeNeverFollowsLinks) {
  DriveFolder dir("tree");
  ks::test::WriteFile(dir.hostOf("outside/keep.txt"), "keep");
  ks::test::WriteFile(dir.hostOf("outside/deeper/keep2.txt"), "keep");
  ks::test::WriteFile(dir.hostOf("target.txt"), "target");
  // This folder lies outside the drive's own tree, so the link to it leads where no Windows path
  // of the test reaches.
  const fs::path hostOutside = ks::test::MakeTempDir("tree_host_outside");
  ks::test::WriteFile(hostOutside / "keep.txt", "keep");
  ks::test::WriteFile(dir.hostOf("tree/a/b/file.txt"), "x");
  ks::test::WriteFile(dir.hostOf("tree/top.txt"), "x");
  ks::test::WriteFile(dir.hostOf("tree/a/ro.txt"), "x");
  // A read-only file inside the tree must not stop the deletion.
  ASSERT_TRUE(SetFileAttributesW(win::Utf8ToUtf16(dir.win("tree\\a\\ro.txt")).c_str(), FILE_ATTRIBUTE_READONLY));
  fs::create_directory_symlink(dir.hostOf("outside"), dir.hostOf("tree/a/toOutside"));
  fs::create_symlink(dir.hostOf("target.txt"), dir.hostOf("tree/toFile.txt"));
  fs::create_directory_symlink(hostOutside, dir.hostOf("tree/a/b/toHost"));

  RecordingLog log;
  EXPECT_TRUE(FileSys::deleteTree(dir.win("tree").c_str(), log)) << log.joined();
  // symlink_status looks at the link itself. A plain exists would follow it, and a link left
  // dangling would wrongly pass as gone.
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir.hostOf("tree"))));
  EXPECT_EQ(ks::test::ReadFile(dir.hostOf("outside/keep.txt")), "keep");
  EXPECT_EQ(ks::test::ReadFile(dir.hostOf("outside/deeper/keep2.txt")), "keep");
  EXPECT_EQ(ks::test::ReadFile(dir.hostOf("target.txt")), "target");
  EXPECT_EQ(ks::test::ReadFile(hostOutside / "keep.txt"), "keep");

  // A tree that is itself a link: only the link goes.
  fs::create_directory_symlink(dir.hostOf("outside"), dir.hostOf("linkedTree"));
  EXPECT_TRUE(FileSys::deleteTree(dir.win("linkedTree").c_str(), log));
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir.hostOf("linkedTree"))));
  EXPECT_EQ(ks::test::ReadFile(dir.hostOf("outside/keep.txt")), "keep");
}

TEST_F(FileSysDirs, DeleteTreeEdges) {
  DriveFolder dir("tree_edges");
  RecordingLog log;
  // The wildcard is refused outright, so a pattern can never be taken for the name of a tree.
  EXPECT_FALSE(FileSys::deleteTree((dir.win("x") + "\\*").c_str(), log));
  EXPECT_TRUE(log.has("error:Cannot use wildcards when deleting a directory tree."));
  // A missing tree is a success as long as its parent exists. With the parent missing too, as in
  // the next call, the result is false.
  EXPECT_TRUE(FileSys::deleteTree(dir.win("missing").c_str(), log));
  EXPECT_FALSE(FileSys::deleteTree(dir.win("missing\\deeper").c_str(), log));
  // A file that cannot be deleted fails the whole call and keeps its folder.
  ks::test::WriteFile(dir.hostOf("busy/held.txt"), "x");
  win::InjectFault(win::Utf8ToUtf16(dir.win("busy\\held.txt")), ERROR_SHARING_VIOLATION, "delete");
  RecordingLog busy;
  EXPECT_FALSE(FileSys::deleteTree(dir.win("busy").c_str(), busy));
  EXPECT_TRUE(fs::exists(dir.hostOf("busy/held.txt")));
  // The folder is logged with a trailing backslash, unlike the path passed in.
  EXPECT_TRUE(busy.has("failedToDeleteDir=" + dir.win("busy") + "\\")) << busy.joined();
}

TEST_F(FileSysDirs, DeleteMatchingPath) {
  DriveFolder dir("matching");
  ks::test::WriteFile(dir.hostOf("a.txt"), "x");
  ks::test::WriteFile(dir.hostOf("b.log"), "x");
  ks::test::WriteFile(dir.hostOf("sub/c.txt"), "x");
  RecordingLog dry;
  // With true the matching files are logged but kept. Neither the folder sub nor the file in it is
  // listed, because the pattern covers files directly in the folder.
  deleteMatchingPath((dir.win("*.*")).c_str(), true, dry);
  EXPECT_EQ(dry.joined(), "deleteFile=" + dir.win("a.txt") + "|deleteFile=" + dir.win("b.log") + "|");
  EXPECT_TRUE(fs::exists(dir.hostOf("a.txt")));
  RecordingLog real;
  deleteMatchingPath((dir.win("*.*")).c_str(), false, real);
  EXPECT_FALSE(fs::exists(dir.hostOf("a.txt")));
  EXPECT_FALSE(fs::exists(dir.hostOf("b.log")));
  EXPECT_TRUE(fs::exists(dir.hostOf("sub/c.txt")));
  RecordingLog bad;
  // Any ending other than *.* is rejected before files are touched, and the log names the
  // offending path.
  deleteMatchingPath((dir.win("*.txt")).c_str(), false, bad);
  EXPECT_EQ(bad.joined(), "error:expected wildcarded path ending in *.*|deleteMatchingPath=" + dir.win("*.txt") + "|");
}

// Threads that make the same directories at once all succeed; each
// directory is reported made by one of them.
TEST_F(FileSysDirs, EnsureDirConcurrently) {
  DriveFolder dir("ensure_race");
  for (int round = 0; round < 20; ++round) {
    // Each round uses a new top folder, so four levels are missing again and the threads race on
    // every one of them.
    const std::string target = dir.win("r" + std::to_string(round) + "\\a\\b\\c");
    std::vector<ObjectArray> created(8);
    // Holds int, not bool: vector<bool> packs its flags into shared words, and threads writing
    // neighbouring flags would then race.
    std::vector<int> ok(8, 0);
    std::vector<std::thread> threads;
    // The index is captured by value because the loop changes it while threads are already
    // running.
    for (int i = 0; i < 8; ++i)
      threads.emplace_back([&, i] { ok[i] = ensureDir(target.c_str(), &created[i], nullptr); });
    for (auto& t : threads) t.join();
    int made = 0;
    for (int i = 0; i < 8; ++i) {
      EXPECT_TRUE(ok[i]) << "round " << round << " thread " << i;
      // The array lists the folders a thread made itself. A thread that loses the race for a level
      // succeeds but records nothing, so the sizes over the threads add up to 4.
      made += created[i].size();
      created[i].deleteAll();
    }
    EXPECT_EQ(made, 4) << "round " << round;
  }
}

TEST_F(FileSysDirs, EnsureDirRecordsWhatItCreated) {
  DriveFolder dir("ensure");
  // This level exists beforehand, so just the two below it may be recorded.
  fs::create_directories(dir.hostOf("a"));
  ObjectArray created;
  RecordingLog log;
  ASSERT_TRUE(ensureDir(dir.win("a\\b\\c").c_str(), &created, &log));
  // Parents come before children, and each entry is the path with a D added at the end.
  ASSERT_EQ(created.size(), 2);
  CharBuilder entry;
  created.getString(0, entry);
  EXPECT_STREQ(entry.getString(), (dir.win("a\\b") + "D").c_str());
  created.getString(1, entry);
  EXPECT_STREQ(entry.getString(), (dir.win("a\\b\\c") + "D").c_str());
  // Emptied here so that the size of 0 below shows that ensuring an existing path records nothing
  // new.
  created.deleteAll();
  EXPECT_TRUE(fs::is_directory(dir.hostOf("a/b/c")));
  EXPECT_TRUE(ensureDir("", nullptr, nullptr));
  EXPECT_TRUE(ensureDir(dir.win("a\\b\\c").c_str(), &created, nullptr));
  EXPECT_EQ(created.size(), 0);
  // Forward slashes separate levels just as backslashes do.
  EXPECT_TRUE(FileSys::ensureDirUtf8((dir.win("x/y/z")).c_str(), nullptr));
  EXPECT_TRUE(fs::is_directory(dir.hostOf("x/y/z")));

  // A file in the way fails at the level below it.
  ks::test::WriteFile(dir.hostOf("file"), "x");
  RecordingLog failed;
  EXPECT_FALSE(ensureDir(dir.win("file\\sub\\deeper").c_str(), nullptr, &failed));
  EXPECT_TRUE(failed.has("error:Cannot ensure directory existence (2)")) << failed.joined();
  EXPECT_TRUE(failed.has("path=" + dir.win("file\\sub")));

  CharBuilder folder;
  // The last part is taken as the file name: folders n and m are created, the file is not, and the
  // folder path is returned.
  EXPECT_TRUE(FileSys::ensureFileUtf8(dir.win("n/m/f.txt").c_str(), folder, nullptr));
  EXPECT_STREQ(folder.getString(), dir.win("n\\m").c_str());
  EXPECT_TRUE(fs::is_directory(dir.hostOf("n/m")));
  EXPECT_TRUE(FileSys::ensureFileUtf8("f.txt", folder, nullptr));
  EXPECT_STREQ(folder.getString(), "f.txt");
  RecordingLog none;
  EXPECT_FALSE(ensureFile(nullptr, folder, nullptr, &none));
  EXPECT_TRUE(none.has("error:No filePath"));
}

TEST_F(FileSysDirs, TempNamesHaveTheirFormAndExist) {
  DriveFolder dir("temp");
  // The name is the stem, an underscore, four random characters and the last extension. Only the
  // last dot splits, so a.b.c keeps a.b as its stem. An empty base gives x, and a base without an
  // extension gets .tmp.
  const struct {
    const char* base;
    const char* pattern;
  } cases[] = {{"", "x_[A-Z0-9]{4}\\.tmp"},
               {"report.pdf", "report_[A-Z0-9]{4}\\.pdf"},
               {"a.b.c", "a\\.b_[A-Z0-9]{4}\\.c"},
               {"vxz", "vxz_[A-Z0-9]{4}\\.tmp"}};
  for (const auto& c : cases) {
    CharBuilder out;
    // The folder ends in a forward slash on purpose: the result must join with exactly one
    // backslash.
    ASSERT_TRUE(FileSys::getTempFilenameUtf8(c.base, (dir.windows + "/").c_str(), out, nullptr)) << c.base;
    const std::string path = out.getString();
    ASSERT_EQ(path.rfind(dir.windows + "\\", 0), 0u) << path;
    const std::string name = path.substr(dir.windows.size() + 1);
    EXPECT_TRUE(std::regex_match(name, std::regex(c.pattern))) << name;
    // The file is created along with the name, which is what keeps another caller from getting the
    // same one.
    EXPECT_TRUE(fs::exists(dir.hostOf(name))) << name;
  }
  MultiString base("t.dat"), folder(dir.windows.c_str()), out;
  ASSERT_TRUE(FileSys::getTempFilenameIn(folder, base, out, nullptr));
  CharBuilder written;
  ASSERT_TRUE(FileSys::writeTempFile(dir.windows.c_str(), "w.bin", "data", 4, written, nullptr));
  // Part of the name is random, so the file can be found only through the path that writeTempFile
  // returned.
  EXPECT_EQ(ks::test::ReadFile(dir.hostOf(std::string(written.getString()).substr(dir.windows.size() + 1))), "data");
  CharBuilder inTemp;
  EXPECT_TRUE(FileSys::getTempFilenameInTempDirUtf8("z", inTemp, nullptr));
}

TEST_F(FileSysDirs, TwoThreadsNeverShareATempFile) {
  DriveFolder dir("temp_threads");
  constexpr int kEach = 300;
  std::vector<std::string> names[2];
  std::thread threads[2];
  for (int t = 0; t < 2; ++t) {
    threads[t] = std::thread([&, t] {
      for (int i = 0; i < kEach; ++i) {
        CharBuilder out;
        // Each thread adds to its own vector, so no lock is needed. A failed call adds nothing and
        // shows up as a short count below.
        if (FileSys::getTempFilenameUtf8("race", dir.windows.c_str(), out, nullptr)) names[t].push_back(out.getString());
      }
    });
  }
  for (auto& t : threads) t.join();
  std::set<std::string> all(names[0].begin(), names[0].end());
  all.insert(names[1].begin(), names[1].end());
  EXPECT_EQ(names[0].size() + names[1].size(), 2u * kEach);
  // The set drops duplicates, so its size equals 600 only if no name was handed out twice.
  EXPECT_EQ(all.size(), 2u * kEach);
  // Counts the files on disk as well, so a file created under a name that was never returned would
  // be noticed.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.host), fs::directory_iterator()), 2 * kEach);
}

TEST_F(FileSysDirs, TempNameGivesUpAfterTwoHundredTakenNames) {
  DriveFolder dir("temp_taken");
  // Set on the folder, the fault has to reach the names tried inside it: each create then reports
  // that the file exists.
  win::InjectFault(win::Utf8ToUtf16(dir.windows), ERROR_FILE_EXISTS, "open");
  RecordingLog log;
  // The old value lets the test prove that a failed call clears the output.
  MultiString base("b"), folder(dir.windows.c_str()), out("stale");
  EXPECT_FALSE(getTempFilename(base, folder, out, &log));
  EXPECT_TRUE(out.isEmpty());
  int logged = 0;
  for (const auto& l : log.lines) logged += l.rfind("targetAlreadyExists=", 0) == 0;
  // Of the 201 names tried, the first 11 are passed over in silence, which leaves 190 log lines.
  EXPECT_EQ(logged, 201 - 11);
  // A folder that is not there is a failure at once, not 201 draws.
  win::ClearFaults();
  RecordingLog missing;
  MultiString nowhere((dir.windows + "\\none").c_str());
  EXPECT_FALSE(getTempFilename(base, nowhere, out, &missing));
  EXPECT_TRUE(missing.has("error:Failed to create temporary file.")) << missing.joined();
}

TEST_F(FileSysDirs, WholeFileWrites) {
  DriveFolder dir("whole");
  RecordingLog log;
  // Null data is accepted with a length of 0 and still creates the file.
  EXPECT_TRUE(FileSys::writeFileUtf8(dir.win("empty.txt").c_str(), nullptr, 0, &log));
  EXPECT_TRUE(fs::exists(dir.hostOf("empty.txt")));
  EXPECT_TRUE(FileSys::writeFileUtf8(dir.win("w.txt").c_str(), "hello", 5, &log));
  EXPECT_TRUE(FileSys::appendTextUtf8(dir.win("w.txt").c_str(), " world", &log));
  EXPECT_EQ(ks::test::ReadFile(dir.hostOf("w.txt")), "hello world");
  // Appending nothing succeeds without creating the file, unlike writing zero bytes above.
  EXPECT_TRUE(FileSys::appendTextUtf8(dir.win("never.txt").c_str(), "", &log));
  EXPECT_FALSE(fs::exists(dir.hostOf("never.txt")));
  MultiString hdr(dir.win("hdr.bin").c_str());
  EXPECT_TRUE(FileSys::writeFileWithHeader(hdr, "HD", 2, "body", 4, &log));
  EXPECT_EQ(ks::test::ReadFile(dir.hostOf("hdr.bin")), "HDbody");
  ByteBuffer b;
  b.appendStr("buffer");
  EXPECT_TRUE(FileSys::writeBufferToFile(dir.win("b.bin").c_str(), b, &log));
  EXPECT_EQ(ks::test::ReadFile(dir.hostOf("b.bin")), "buffer");
  EXPECT_FALSE(FileSys::writeFileUtf8("", "x", 1, &log));

  RecordingLog failed;
  EXPECT_FALSE(FileSys::writeFileUtf8(dir.win("no\\x.txt").c_str(), "x", 1, &failed));
  EXPECT_TRUE(failed.has("filename=" + dir.win("no\\x.txt")));
  // The detail about the file name comes earlier in the log, and the general failure is the last
  // line.
  EXPECT_EQ(failed.lines.back(), "error:Failed to write complete file (7)");
}

TEST_F(FileSysDirs, CopyFileDataFailsWhenTheSourceEndsFirst) {
  DriveFolder dir("copydata");
  std::string data(150000, '\0');
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 31);
  ks::test::WriteFile(dir.hostOf("src.bin"), data);
  // In each case, copied is what must be in the target afterwards. A range that runs past the end
  // fails but keeps what it could read: 5000 bytes asked from offset 149000 of 150000 leave 1000.
  const struct {
    std::int64_t offset, count;
    bool ok;
    std::size_t copied;
  } cases[] = {{0, 150000, true, 150000}, {0, 60000, true, 60000}, {100, 1000, true, 1000},
               {0, 150001, false, 150000}, {149000, 5000, false, 1000}, {0, 0, true, 0}};
  for (const auto& c : cases) {
    MultiString src(dir.win("src.bin").c_str()), dst(dir.win("dst.bin").c_str());
    FileHandle out;
    int kind = 0;
    // The same target serves each case, so opening it must discard the old contents; otherwise the
    // 60000-byte case would still show the tail of the 150000 bytes.
    ASSERT_TRUE(FileSys::openFileForWrite(out, dst, kind, nullptr));
    RecordingLog log;
    EXPECT_EQ(FileSys::copyFileRange(src, c.offset, c.count, out, false, nullptr, &log), c.ok)
        << c.offset << "+" << c.count;
    // Closed before the comparison so that the file is complete when it is read back.
    out.close();
    EXPECT_EQ(ks::test::ReadFile(dir.hostOf("dst.bin")),
              data.substr(static_cast<std::size_t>(c.offset), c.copied))
        << c.offset << "+" << c.count;
    if (!c.ok) {
      EXPECT_TRUE(log.has("error:Source file ended before the amount to copy.")) << log.joined();
    }
  }
  FileHandle closed, alsoClosed;
  EXPECT_FALSE(FileSys::copyFileData(closed, alsoClosed, 10, false, nullptr, nullptr));
}

TEST_F(FileSysDirs, MovesAndCopies) {
  DriveFolder dir("moves");
  ks::test::WriteFile(dir.hostOf("a.txt"), "A");
  ks::test::WriteFile(dir.hostOf("b.txt"), "B");
  EXPECT_TRUE(FileSys::moveFileUtf8(dir.win("a.txt").c_str(), dir.win("c.txt").c_str(), nullptr));
  RecordingLog log;
  // A plain move refuses a target that exists and must leave c.txt where it is, since the
  // replacing move below still needs it.
  EXPECT_FALSE(FileSys::moveFileUtf8(dir.win("c.txt").c_str(), dir.win("b.txt").c_str(), &log));
  EXPECT_FALSE(log.lines.empty());
  MultiString c(dir.win("c.txt").c_str()), b(dir.win("b.txt").c_str()), d(dir.win("d.txt").c_str());
  EXPECT_TRUE(FileSys::moveFileReplace(c, b, nullptr));
  EXPECT_EQ(ks::test::ReadFile(dir.hostOf("b.txt")), "A");
  EXPECT_TRUE(FileSys::copyFile(b, d, true, nullptr));
  // With true as its third argument the copy fails if the target exists, so the same call works
  // once and not twice.
  EXPECT_FALSE(FileSys::copyFile(b, d, true, nullptr));
  EXPECT_EQ(ks::test::ReadFile(dir.hostOf("d.txt")), "A");
}

TEST_F(FileSysDirs, KindsAndLinks) {
  DriveFolder dir("kinds");
  ks::test::WriteFile(dir.hostOf("f.txt"), "x");
  fs::create_directories(dir.hostOf("d"));
  RecordingLog log;
  MultiString target(dir.win("d").c_str()), link(dir.win("toD").c_str());
  ASSERT_TRUE(FileSys::createSymbolicLink(target, link, log)) << log.joined();
  MultiString fileTarget(dir.win("f.txt").c_str()), fileLink(dir.win("toF.txt").c_str());
  ASSERT_TRUE(FileSys::createSymbolicLink(fileTarget, fileLink, log)) << log.joined();
  const struct {
    std::string path;
    // 1 is a file, 2 a folder, 3 a link whatever it points to, and 0 a path that does not exist,
    // including one whose parent is missing.
    int kind;
  } cases[] = {{dir.win("f.txt"), 1}, {dir.win("d"), 2}, {dir.win("toD"), 3}, {dir.win("toF.txt"), 3},
               {dir.win("none"), 0}, {dir.win("none\\deeper"), 0}};
  for (const auto& c : cases) {
    MultiString p(c.path.c_str());
    EXPECT_EQ(FileSys::getFileKind(p, log), c.kind) << c.path;
  }
  MultiString final_;
  // The final path is that of the file the link leads to, so it ends in f.txt and not in toF.txt.
  EXPECT_TRUE(FileSys::getFinalPath(fileLink, final_, log)) << log.joined();
  EXPECT_TRUE(final_.endsWithUtf8("f.txt", true)) << final_.getUtf8();
  MultiString missing(dir.win("none").c_str());
  RecordingLog noTarget;
  // The link path is already taken here as well, but the reported error concerns the target, so
  // the target is examined first.
  EXPECT_FALSE(FileSys::createSymbolicLink(missing, link, noTarget));
  EXPECT_TRUE(noTarget.has("error:Failed to get target file attributes."));
}

TEST_F(FileSysDirs, FileCrcAndHash) {
  DriveFolder dir("filecrc");
  std::string data(100000, '\0');
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 13);
  ks::test::WriteFile(dir.hostOf("c.bin"), data);
  MultiString path(dir.win("c.bin").c_str()), missing(dir.win("none").c_str());
  EXPECT_EQ(fileCRC(path),
            ::crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
  RecordingLog log;
  // Failure returns 0, which is also the CRC-32 of empty input. Only the log separates the two.
  EXPECT_EQ(fileCRC(missing, nullptr, log), 0u);
  EXPECT_EQ(log.lines.front(), "enter:fileCRC");
  EXPECT_TRUE(log.has("error:Failed to open file data source."));

  ByteBuffer digest;
  RecordingLog noHash;
  // Hashing goes through an installed function, and without one the call fails. This must
  // therefore run before setDataSourceDigest.
  EXPECT_FALSE(FileSys::hashFile(7, dir.win("c.bin").c_str(), digest, nullptr, &noHash));
  // The hash layer's digest, as it installs it: here the byte count.
  setDataSourceDigest([](int alg, DataSource& source, ByteBuffer& out, ProgressMonitor* monitor, LogSink* log) {
    Output discard;
    std::uint64_t n = 0;
    if (!source.copyToOutputPM(&discard, &n, monitor, log)) return false;
    // Adding the algorithm number shows that it is passed through: 100000 bytes plus 7 gives
    // 100007.
    out.appendUInt32LE(static_cast<std::uint32_t>(n + alg));
    return true;
  });
  ProgressMonitor monitor;
  EXPECT_TRUE(FileSys::hashFile(7, dir.win("c.bin").c_str(), digest, &monitor, nullptr));
  // Four bytes in total also shows that the failed call above added nothing to the same buffer.
  EXPECT_EQ(digest.getSize(), 4u);
  // The value is stored low byte first, and 100007 fits in three bytes, so the fourth need not be
  // read.
  EXPECT_EQ(digest.getData()[0] | (digest.getData()[1] << 8) | (digest.getData()[2] << 16), 100007);
  EXPECT_EQ(monitor.amountRemaining(), 100000);
  // The installed function is shared by the whole process, so it is removed to keep later tests
  // from picking it up.
  setDataSourceDigest(nullptr);
}

}  // namespace
