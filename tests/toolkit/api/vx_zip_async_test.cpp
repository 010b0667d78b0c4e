// The asynchronous zip members: each builds a task that, run on the pool or
// on the calling thread, gives the result, archive and files of the
// member of the same name.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/test_root.h"
#include "tests/toolkit/api/api_test_helpers.h"
#include "tests/toolkit/zip/zip_test_helpers.h"
#include "toolkit/api/vx_bin_data.h"
#include "toolkit/api/vx_byte_data.h"
#include "toolkit/api/vx_string.h"
#include "toolkit/api/vx_string_array.h"
#include "toolkit/api/vx_string_builder.h"
#include "toolkit/api/vx_task.h"
#include "toolkit/api/vx_zip.h"
#include "toolkit/api/vx_zip_entry.h"
#include "toolkit/io/task.h"
#include "toolkit/io/thread_pool.h"

namespace {

namespace fs = std::filesystem;
using api_test::RecordingZipProgress;
using zip_test::ZipFolder;

// A null pointer becomes "(null)", which keeps it distinct from an empty string in comparisons and
// never reaches the std::string constructor.
std::string text(const char* s) { return s ? s : "(null)"; }

// Writes two lower-case digits a byte, high half first: 0x1f gives '1' from 0x1f >> 4 and 'f' from
// 0x1f & 15. With n at 0 the pointer is not read, so empty data may come with a null pointer.
std::string hexOf(const unsigned char* p, int n) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < n; ++i) {
    out += digits[p[i] >> 4];
    out += digits[p[i] & 15];
  }
  return out;
}
std::string hexOf(VxByteData& d) { return hexOf(d.GetData(), d.get_Size()); }

// The archive every side starts from, made once so that its bytes (and
// so its times) are the same on every side.
const std::string& masterArchive() {
  // The static is initialised on the first call only, so the expectations inside the lambda are
  // reported under whichever test asks for the archive first.
  static const std::string bytes = [] {
    ZipFolder dir("async-master");
    VxZip zip;
    EXPECT_TRUE(zip.NewZip(dir.win("src.zip").c_str()));
    // The first element fixes the pair type and the braced ones convert to it. AppendString
    // returns an entry object that the caller owns; it is deleted at once because only the written
    // archive is wanted.
    for (auto [name, body] : {std::pair{"a.txt", "alpha text\nline two\n"}, {"dir/b.txt", "beta"}, {"c.bin", "\x01\x02"}})
      delete zip.AppendString(name, body);
    EXPECT_TRUE(zip.WriteZipAndClose()) << zip.lastErrorText();
    return zip_test::readHostFile(dir.hostOf("src.zip"));
  }();
  return bytes;
}

// One run of a member: its folder with the archive and source files, the
// zip object (opened on the archive, or new) and the objects members fill.
struct Side {
  // The name becomes the folder's name, so sides that exist at the same time need different names
  // or they would write over each other's files.
  Side(const std::string& name, bool opened) : dir(name) {
    ks::test::WriteFile(dir.hostOf("src.zip"), masterArchive());
    ks::test::WriteFile(dir.hostOf("other.zip"), masterArchive());
    ks::test::WriteFile(dir.hostOf("files/a.txt"), "file a");
    ks::test::WriteFile(dir.hostOf("files/sub/b.txt"), "file b");
    // The source patterns below, such as files\*, are relative and get resolved against this
    // side's own folder.
    zip.put_AppendFromDir(dir.windows.c_str());
    if (opened) {
      EXPECT_TRUE(zip.OpenZip(dir.win("src.zip").c_str())) << zip.lastErrorText();
      // The entry is set only on an opened side. A case that uses s.entry must therefore have
      // opened set to true, or it would dereference null.
      entry.reset(zip.GetEntryByName("a.txt"));
      EXPECT_NE(entry, nullptr);
    } else {
      EXPECT_TRUE(zip.NewZip(dir.win("new.zip").c_str()));
    }
    list.Append("files\\a.txt");
    list.Append("files\\sub\\*");
    // The length 8 covers the letters of "appended" without the terminating zero.
    data.Append("appended", 8);
    // Text is already present so that a member that appends and one that replaces leave different
    // states behind.
    sb.SetString("kept|");
  }
  std::string win(const std::string& rel) const { return dir.win(rel); }

  // Members are destroyed in reverse order, so the entry goes before the zip it came from, and the
  // folder goes last, after the objects that work on its files. The folder must also come first
  // because the constructor's paths are built from it.
  ZipFolder dir;
  VxZip zip;
  std::unique_ptr<VxZipEntry> entry;
  VxBinData bd;
  VxStringBuilder sb;
  VxStringArray list;
  VxByteData data;
};

// The search goes on behind the inserted text, so a replacement that contains the searched text is
// not replaced again. The searched text must not be empty: an empty one is found at each position
// and the loop would not end.
std::string replaceAll(std::string s, const std::string& from, const std::string& to) {
  for (std::size_t at = 0; (at = s.find(from, at)) != std::string::npos; at += to.size()) s.replace(at, from.size(), to);
  return s;
}

// What a member changed: every file below the folder (archives by what
// Python reads of their entries), the model's entries and the filled
// objects, with the folder's own name taken out.
std::string stateOf(Side& s) {
  std::vector<std::string> lines;
  for (const auto& e : fs::recursive_directory_iterator(s.dir.host)) {
    if (!e.is_regular_file()) continue;
    const std::string rel = fs::relative(e.path(), s.dir.host).string();
    std::string line = rel + " ";
    if (e.path().extension() == ".zip") {
      for (const auto& l : zip_test::pythonEntryLines(e.path())) line += l + ";";
    } else if (e.path().extension() == ".exe") {
      // Only the size of an exe goes into the state, so two exe files of equal length count as
      // equal whatever their contents.
      line += std::to_string(fs::file_size(e.path()));
    } else {
      line += zip_test::readHostFile(e.path());
    }
    lines.push_back(line);
  }
  // A directory iterator gives files in no specified order, so the lines are sorted to make two
  // folders with equal contents give equal text.
  std::sort(lines.begin(), lines.end());
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  out += "entries " + std::to_string(s.zip.get_NumEntries()) + "\n";
  for (int i = 0; i < s.zip.get_NumEntries(); ++i) {
    std::unique_ptr<VxZipEntry> e(s.zip.GetEntryByIndex(i));
    VxByteData bytes;
    // An entry that is missing or does not inflate adds no line. A side where that happens then
    // differs from one where it worked, since the count above still includes the entry.
    if (e && e->Inflate(&bytes)) out += text(e->fileName()) + "=" + hexOf(bytes) + "\n";
  }
  out += "bd " + text(s.bd.getEncoded("hex")) + "\nsb " + text(s.sb.getAsString()) + "\n";
  // Two sides compared with each other live in folders with different names. Without this
  // replacement, an output that mentions its own path would make equal states look different.
  return replaceAll(out, s.dir.windows, "<side>");
}

// Selects which getter resultOf reads from a finished task. It has to match the type of result the
// async member stores and the helper the sync lambda uses.
enum class Kind { kBool, kInt, kBytes, kText };

// Renders a task's result in the very form that boolResult, intResult and bytesResult give a
// direct call, so the two can be compared as strings. A count of 3 is "int 3" on either side. The
// leading word keeps a true of 1 apart from a count of 1.
std::string resultOf(VxTask& task, Kind kind) {
  switch (kind) {
    case Kind::kBool:
      return "bool " + std::to_string(task.GetResultBool());
    case Kind::kInt:
      return "int " + std::to_string(task.GetResultInt());
    case Kind::kBytes: {
      VxByteData bytes;
      // The bytes are fetched before success is asked for, and both must hold to give a 1. The hex
      // is added in either case, so leftover bytes of a failed run would show too.
      const bool ok = task.GetResultBytes(bytes);
      return "bytes " + std::to_string(ok && task.get_Succeeded()) + " " + hexOf(bytes);
    }
    case Kind::kText:
      return "text " + std::to_string(task.get_Succeeded()) + " " + text(task.getResultString());
  }
  return "";
}
std::string boolResult(bool ok) { return "bool " + std::to_string(ok); }
std::string intResult(int n) { return "int " + std::to_string(n); }
std::string bytesResult(bool ok, VxByteData& d) { return "bytes " + std::to_string(ok) + " " + hexOf(d); }

// One member in two forms. The sync function does the work on the side it gets and returns the
// result as text. The async function only builds the task; the caller owns it and has to run it
// before the side's state means anything.
struct Case {
  const char* name;
  bool opened;
  Kind kind;
  std::function<std::string(Side&)> sync;
  std::function<VxTask*(Side&)> async;
};

const std::vector<Case>& cases() {
  // The table is built once and its lambdas capture nothing, so the same case can be run on
  // several sides, one after another. Whatever a call needs must come from the Side argument.
  static const std::vector<Case> all = {
      {"OpenZip", false, Kind::kBool, [](Side& s) { return boolResult(s.zip.OpenZip(s.win("src.zip").c_str())); },
       [](Side& s) { return s.zip.OpenZipAsync(s.win("src.zip").c_str()); }},
      {"WriteZip", true, Kind::kBool, [](Side& s) { return boolResult(s.zip.WriteZip()); },
       [](Side& s) { return s.zip.WriteZipAsync(); }},
      {"WriteZipAndClose", true, Kind::kBool, [](Side& s) { return boolResult(s.zip.WriteZipAndClose()); },
       [](Side& s) { return s.zip.WriteZipAndCloseAsync(); }},
      {"WriteToMemory", true, Kind::kBytes,
       [](Side& s) {
         VxByteData d;
         const bool ok = s.zip.WriteToMemory(&d);
         return bytesResult(ok, d);
       },
       [](Side& s) { return s.zip.WriteToMemoryAsync(); }},
      {"WriteBd", true, Kind::kBool, [](Side& s) { return boolResult(s.zip.WriteBd(&s.bd)); },
       [](Side& s) { return s.zip.WriteBdAsync(&s.bd); }},
      {"QuickAppend", true, Kind::kBool,
       [](Side& s) { return boolResult(s.zip.QuickAppend(s.win("other.zip").c_str())); },
       [](Side& s) { return s.zip.QuickAppendAsync(s.win("other.zip").c_str()); }},
      {"AppendFiles", false, Kind::kBool, [](Side& s) { return boolResult(s.zip.AppendFiles("files\\*", true)); },
       [](Side& s) { return s.zip.AppendFilesAsync("files\\*", true); }},
      {"AppendFilesEx", false, Kind::kBool,
       [](Side& s) { return boolResult(s.zip.AppendFilesEx("files\\*", true, true, false, true, true)); },
       [](Side& s) { return s.zip.AppendFilesExAsync("files\\*", true, true, false, true, true); }},
      {"AppendMultiple", false, Kind::kBool, [](Side& s) { return boolResult(s.zip.AppendMultiple(&s.list, true)); },
       [](Side& s) { return s.zip.AppendMultipleAsync(&s.list, true); }},
      {"AppendOneFileOrDir", false, Kind::kBool,
       [](Side& s) { return boolResult(s.zip.AppendOneFileOrDir("files\\a.txt", false)); },
       [](Side& s) { return s.zip.AppendOneFileOrDirAsync("files\\a.txt", false); }},
      {"Unzip", true, Kind::kInt, [](Side& s) { return intResult(s.zip.Unzip(s.win("out").c_str())); },
       [](Side& s) { return s.zip.UnzipAsync(s.win("out").c_str()); }},
      {"UnzipInto", true, Kind::kInt, [](Side& s) { return intResult(s.zip.UnzipInto(s.win("out").c_str())); },
       [](Side& s) { return s.zip.UnzipIntoAsync(s.win("out").c_str()); }},
      {"UnzipMatching", true, Kind::kInt,
       [](Side& s) { return intResult(s.zip.UnzipMatching(s.win("out").c_str(), "*.txt", true)); },
       [](Side& s) { return s.zip.UnzipMatchingAsync(s.win("out").c_str(), "*.txt", false); }},
      {"UnzipMatchingInto", true, Kind::kInt,
       [](Side& s) { return intResult(s.zip.UnzipMatchingInto(s.win("out").c_str(), "*.txt", false)); },
       [](Side& s) { return s.zip.UnzipMatchingIntoAsync(s.win("out").c_str(), "*.txt", true); }},
      {"UnzipNewer", true, Kind::kInt, [](Side& s) { return intResult(s.zip.UnzipNewer(s.win("out").c_str())); },
       [](Side& s) { return s.zip.UnzipNewerAsync(s.win("out").c_str()); }},
      {"Extract", true, Kind::kBool, [](Side& s) { return boolResult(s.zip.Extract(s.win("out").c_str())); },
       [](Side& s) { return s.zip.ExtractAsync(s.win("out").c_str()); }},
      {"ExtractExe", true, Kind::kBool,
       [](Side& s) {
         // The exe is made by a direct call in both forms, so in the async form it exists before
         // the task is built and only the extraction runs in the task.
         s.zip.WriteExe(s.win("app.exe").c_str());
         return boolResult(s.zip.ExtractExe(s.win("app.exe").c_str(), s.win("exe-out").c_str()));
       },
       [](Side& s) {
         s.zip.WriteExe(s.win("app.exe").c_str());
         return s.zip.ExtractExeAsync(s.win("app.exe").c_str(), s.win("exe-out").c_str());
       }},
      {"entry Extract", true, Kind::kBool, [](Side& s) { return boolResult(s.entry->Extract(s.win("eo").c_str())); },
       [](Side& s) { return s.entry->ExtractAsync(s.win("eo").c_str()); }},
      {"entry ExtractInto", true, Kind::kBool,
       [](Side& s) { return boolResult(s.entry->ExtractInto(s.win("eo").c_str())); },
       [](Side& s) { return s.entry->ExtractIntoAsync(s.win("eo").c_str()); }},
      {"entry Inflate", true, Kind::kBytes,
       [](Side& s) {
         VxByteData d;
         const bool ok = s.entry->Inflate(&d);
         return bytesResult(ok, d);
       },
       [](Side& s) { return s.entry->InflateAsync(); }},
      {"entry UnzipToBd", true, Kind::kBool, [](Side& s) { return boolResult(s.entry->UnzipToBd(&s.bd)); },
       [](Side& s) { return s.entry->UnzipToBdAsync(&s.bd); }},
      {"entry UnzipToSb", true, Kind::kBool,
       [](Side& s) { return boolResult(s.entry->UnzipToSb(2, "utf-8", &s.sb)); },
       [](Side& s) { return s.entry->UnzipToSbAsync(2, "utf-8", &s.sb); }},
      {"entry UnzipToString", true, Kind::kText,
       [](Side& s) {
         // Mirrors the kText branch of resultOf: a null pointer gives "text 0 (null)", a found
         // text gives "text 1 " followed by the text.
         const char* t = s.entry->unzipToString(1, "utf-8");
         return "text " + std::to_string(t != nullptr) + " " + text(t);
       },
       [](Side& s) { return s.entry->UnzipToStringAsync(1, "utf-8"); }},
      {"entry AppendData", true, Kind::kBool, [](Side& s) { return boolResult(s.entry->AppendData(&s.data)); },
       [](Side& s) { return s.entry->AppendDataAsync(&s.data); }},
      {"entry AppendString", true, Kind::kBool,
       [](Side& s) { return boolResult(s.entry->AppendString(" more", "utf-8")); },
       [](Side& s) { return s.entry->AppendStringAsync(" more", "utf-8"); }},
  };
  return all;
}

class ZipAsyncThreads : public ::testing::Test {
 protected:
  // Runs after the test body has returned and its local objects are gone. A test that starts tasks
  // on the pool therefore waits for them before it ends.
  void TearDown() override { finalizeThreadPool(); }
};

// For each case a direct call on one side sets the expected result and state. The task is then run
// on two further sides, once on the pool and once on the calling thread, and each must match both.
// Each run has its own side because members change files, the zip object and the filled objects.
TEST_F(ZipAsyncThreads, EveryMemberGivesWhatItsSynchronousTwinGives) {
  // Fixes the size of the table, so a case that gets lost is noticed. A new case needs this number
  // raised.
  ASSERT_EQ(cases().size(), 25u);
  int index = 0;
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    // The index keeps the folders of different cases apart: the first case uses async-0-sync,
    // async-0-pool and async-0-here.
    const std::string tag = "async-" + std::to_string(index++);
    Side direct(tag + "-sync", c.opened);
    const std::string expectedResult = c.sync(direct);
    // Read after the direct call, so it includes files and buffers the member wrote as well as
    // entries it added to the zip object.
    const std::string expectedState = stateOf(direct);
    for (bool onPool : {true, false}) {
      SCOPED_TRACE(onPool ? "on the pool" : "on this thread");
      Side side(tag + (onPool ? "-pool" : "-here"), c.opened);
      std::unique_ptr<VxTask> task(c.async(side));
      ASSERT_NE(task, nullptr) << side.zip.lastErrorText();
      // Building alone must not start the work; the task stays loaded until one of the two run
      // calls below.
      EXPECT_EQ(task->get_StatusCode(), kTaskLoaded);
      if (onPool) {
        ASSERT_TRUE(task->Run());
        // The wait must come before the result and state are read, since until then a pool thread
        // may still be writing to this side's files and objects.
        ASSERT_TRUE(task->Wait(60000));
      } else {
        ASSERT_TRUE(task->RunSynchronously());
      }
      EXPECT_EQ(task->get_StatusCode(), kTaskCompleted);
      EXPECT_EQ(resultOf(*task, c.kind), expectedResult);
      EXPECT_EQ(stateOf(side), expectedState);
    }
  }
}

TEST_F(ZipAsyncThreads, CopiedObjectsBuildNoTask) {
  VxZip zip;
  VxZip copy(zip);
  // A member with an argument and one without are tried on each copied object, so the refusal is
  // shown not to hang on the arguments.
  EXPECT_EQ(copy.OpenZipAsync("C:\\a.zip"), nullptr);
  EXPECT_EQ(copy.WriteToMemoryAsync(), nullptr);
  VxZipEntry entry;
  VxZipEntry entryCopy(entry);
  EXPECT_EQ(entryCopy.InflateAsync(), nullptr);
  EXPECT_EQ(entryCopy.AppendStringAsync("x", "utf-8"), nullptr);
}

TEST_F(ZipAsyncThreads, UnzipIntoAFolderThatCannotBeMadeGivesMinusOne) {
  Side s("async-baddir", true);
  // A regular file stands where the target path needs a folder, so plain-file\sub cannot be
  // created below it.
  ks::test::WriteFile(s.dir.hostOf("plain-file"), "not a folder");
  std::unique_ptr<VxTask> task(s.zip.UnzipAsync(s.win("plain-file\\sub").c_str()));
  ASSERT_NE(task, nullptr);
  ASSERT_TRUE(task->RunSynchronously());
  // Completed means that the run came to its end, not that the unzip worked. The failure is told
  // only by the -1, so callers have to look at the result as well.
  EXPECT_EQ(task->get_StatusCode(), kTaskCompleted);
  EXPECT_EQ(task->GetResultInt(), -1);
}

// A missing object argument still gives a task; its run calls nothing and
// stores nothing.
TEST_F(ZipAsyncThreads, MissingObjectArgumentsStoreNoResult) {
  Side s("async-null", true);
  VxTask fresh;
  // The result type of a task that never ran serves as the reference, which avoids tying the test
  // to a particular word.
  const std::string noResult = text(fresh.resultType());
  const std::vector<std::function<VxTask*()>> builds = {
      [&] { return s.zip.WriteBdAsync(nullptr); },
      [&] { return s.zip.AppendMultipleAsync(nullptr, true); },
      [&] { return s.entry->UnzipToBdAsync(nullptr); },
      [&] { return s.entry->UnzipToSbAsync(1, "utf-8", nullptr); },
      [&] { return s.entry->AppendDataAsync(nullptr); },
  };
  for (std::size_t i = 0; i < builds.size(); ++i) {
    SCOPED_TRACE(i);
    std::unique_ptr<VxTask> task(builds[i]());
    ASSERT_NE(task, nullptr);
    // The run reports failure but still brings the task to a finished state, so code that polls
    // get_IsFinished does not hang on a missing argument.
    EXPECT_FALSE(task->RunSynchronously());
    EXPECT_TRUE(task->get_IsFinished()) << task->get_StatusCode();
    EXPECT_EQ(text(task->resultType()), noResult);
    EXPECT_FALSE(task->GetResultBool());
  }
  EXPECT_EQ(s.bd.get_NumBytes(), 0);
  // The last builder was to append to this entry. Its text is compared with the original to show
  // that the run left it alone.
  std::unique_ptr<VxZipEntry> a(s.zip.GetEntryByName("a.txt"));
  EXPECT_EQ(text(a->unzipToString(0, "utf-8")), "alpha text\nline two\n");
}

TEST_F(ZipAsyncThreads, ATaskOpensForAnotherObjectAfterItsOwnIsDeleted) {
  Side s("async-adopt", false);
  // Created on the heap so that it can be deleted between building the task and running it.
  auto* zip = new VxZip;
  std::unique_ptr<VxTask> task(zip->OpenZipAsync(s.win("src.zip").c_str()));
  ASSERT_NE(task, nullptr);
  // The task has not started yet, so from here on it can use only what it keeps alive itself, not
  // this public object.
  delete zip;
  ASSERT_TRUE(task->Run());
  ASSERT_TRUE(task->Wait(60000));
  EXPECT_TRUE(task->GetResultBool());
  VxZip other;
  // The opened archive passes to an object that had no part in building the task. It then shows
  // the three entries of the master archive and can inflate them.
  EXPECT_TRUE(other.AdoptTaskCaller(task.get()));
  EXPECT_EQ(other.get_NumEntries(), 3);
  std::unique_ptr<VxZipEntry> a(other.GetEntryByName("dir/b.txt"));
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(text(a->unzipToString(0, "utf-8")), "beta");
  VxZipEntry entry;
  // The task was built by a zip, so an entry object must refuse to adopt it.
  EXPECT_FALSE(entry.AdoptTaskCaller(task.get()));
}

// The router is made when the task is built: a callback set later hears
// nothing of it, and one replaced later still hears everything.
TEST_F(ZipAsyncThreads, TheCallbackIsTheOneSetWhenTheTaskWasBuilt) {
  Side s("async-callback", true);
  // Declared before the callbacks, which record into them, so the vectors are still there for as
  // long as the callbacks exist.
  std::vector<std::string> first, second;
  RecordingZipProgress firstCb(first), secondCb(second);

  std::unique_ptr<VxTask> silent(s.zip.WriteToMemoryAsync());
  s.zip.put_EventCallback(&firstCb);
  ASSERT_TRUE(silent->RunSynchronously());
  // Checked before the next task is run, since that one is meant to fill this vector.
  EXPECT_TRUE(first.empty());

  std::unique_ptr<VxTask> heard(s.zip.WriteToMemoryAsync());
  // The swap happens between building and running. If the callback were looked up at run time, the
  // events would land in the second vector and both checks below would fail.
  s.zip.put_EventCallback(&secondCb);
  ASSERT_TRUE(heard->RunSynchronously());
  EXPECT_TRUE(second.empty());
  EXPECT_NE(std::find(first.begin(), first.end(), "writeZipBegin"), first.end());
}

TEST_F(ZipAsyncThreads, AnEmptyArchiveInMemoryIsTheEndRecord) {
  VxZip zip;
  ASSERT_TRUE(zip.NewZip("C:\\zip\\empty.zip"));
  std::unique_ptr<VxTask> task(zip.WriteToMemoryAsync());
  ASSERT_TRUE(task->RunSynchronously());
  VxByteData bytes;
  EXPECT_TRUE(task->GetResultBytes(bytes));
  EXPECT_TRUE(task->get_Succeeded());
  // An end of central directory record without a comment is 22 bytes long, and an archive with no
  // entries consists of nothing else. Its signature 0x06054b50 is stored low byte first, hence 50
  // 4b 05 06.
  ASSERT_EQ(bytes.get_Size(), 22);
  EXPECT_EQ(hexOf(bytes.GetData(), 4), "504b0506");
}

TEST_F(ZipAsyncThreads, BuildingLogsTheMemberAndForgetsThePreviousError) {
  VxZip zip;
  // This failure puts an error into the log, so the checks further down can tell whether building
  // a task clears it.
  EXPECT_FALSE(zip.OpenZip("C:\\zip\\missing-for-log.zip"));
  // Copied into a string because the next call on the object changes the text behind the pointer.
  const std::string before = text(zip.lastErrorText());
  ASSERT_NE(before.find("OpenZip"), std::string::npos);
  std::unique_ptr<VxTask> task(zip.UnzipNewerAsync("C:\\zip\\out"));
  ASSERT_NE(task, nullptr);
  const std::string log = text(zip.lastErrorText());
  EXPECT_NE(log.find("UnzipNewerAsync"), std::string::npos) << log;
  EXPECT_NE(log.find("Success."), std::string::npos) << log;
  EXPECT_EQ(log.find("zipPath"), std::string::npos) << log;
  // The log says "Success." for the building, yet the flag left false by the failed OpenZip stays
  // false. Callers should test the returned task for null instead of reading this flag.
  EXPECT_FALSE(zip.get_LastMethodSuccess());
}

// A caller that deletes its public objects while their tasks run, and
// tasks on three objects with models of their own at once.
TEST_F(ZipAsyncThreads, TasksOutliveTheirObjectsAndRunSideBySide) {
  Side a("async-race-a", true);
  Side b("async-race-b", true);
  // A second zip object on the archive that side a already has open. It is on the heap so that it
  // can be deleted in mid-run.
  auto* zip = new VxZip;
  ASSERT_TRUE(zip->OpenZip(a.win("src.zip").c_str()));
  VxZip other;
  ASSERT_TRUE(other.OpenZip(a.win("other.zip").c_str()));
  std::unique_ptr<VxTask> unzip(zip->UnzipAsync(a.win("race-out").c_str()));
  std::unique_ptr<VxTask> inflate(b.entry->InflateAsync());
  std::unique_ptr<VxTask> memory(other.WriteToMemoryAsync());
  ASSERT_TRUE(unzip && inflate && memory);
  // The three tasks are all started before the first wait, which gives them the chance to overlap.
  ASSERT_TRUE(unzip->Run());
  ASSERT_TRUE(inflate->Run());
  ASSERT_TRUE(memory->Run());
  // At this point the unzip may be queued, running or done, and the task has to cope with each.
  // The same holds for the entry released on the next line.
  delete zip;
  b.entry.reset();
  ASSERT_TRUE(unzip->Wait(60000));
  ASSERT_TRUE(inflate->Wait(60000));
  ASSERT_TRUE(memory->Wait(60000));
  // The result counts the unzipped entries: a.txt, dir/b.txt and c.bin.
  EXPECT_EQ(unzip->GetResultInt(), 3);
  EXPECT_EQ(zip_test::readHostFile(a.dir.hostOf("race-out/dir/b.txt")), "beta");
  VxByteData bytes;
  EXPECT_TRUE(inflate->GetResultBytes(bytes));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes.GetData()), bytes.get_Size()), "alpha text\nline two\n");
  VxByteData archive;
  EXPECT_TRUE(memory->GetResultBytes(archive));
  // An archive that was opened and not changed must come out of WriteToMemory byte for byte as it
  // went in.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(archive.GetData()), archive.get_Size()), masterArchive());
}

}  // namespace
