/*
 * Checks how one source file gets into the backup tree, as a ZIP archive, a plain copy or a
 * numbered archive for Unicode names, and what is recorded about it. Source creates a file and the
 * FileToStore that describes it; ZipFileToBackup or CopyFileToBackup then works on it with the
 * fixture's state_, which carries the run's counters and the index functions. Tests compare those
 * counters with the stored files, the INI files and the logs. Counters add up until StartNextRun,
 * so a case that expects exact numbers calls it first. The last tests cover the 4 GiB limit and a
 * restore.
 */
#include "app/store_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <functional>

#include "platform/kernel32/last_error.h"
#include "platform/kernel32/win_files.h"
#include "platform/kernel32/win_text.h"
#include "app/backup_run.h"
#include "app/restore_dialog.h"
#include "tests/app/app_machine_helpers.h"
#include "tests/app/walk_helpers.h"

namespace {

using apptest::kBackupFolder;
using apptest::kErrorList;
using apptest::kVersionFolder;

std::string U8(const std::u16string& s) { return win::Utf16ToUtf8(s); }
// Only the end of the line is anchored, so a text also matches when the log has something in front
// of it on the same line.
bool HasLine(const std::string& log, const std::string& line) { return log.find(line + "\n") != std::string::npos; }
// A text as the program log holds it.
std::string Logged(const std::u16string& s) { return win::Utf16ToCodePage(CP_ACP, s); }

// Colons vanish from the source part and each listed character becomes one underscore, so "BK(1)$"
// turns into "BK_1__". The version takes two digits, 1 giving 01 and 12 staying 12. Different
// sources can end at the same destination, so the source path cannot be read back from it.
TEST(DestinationPath, DropsColonsAndReplacesTheListedCharacters) {
  struct Case {
    const char16_t* backupFolder;
    WORD version;
    const char16_t* path;
    const char16_t* expected;
  } cases[] = {
      {u"D:\\QV DATA BACKUP\\KCLOUD", 1, u"D:\\DATA\\Q(1).doc", u"D:\\QV DATA BACKUP\\KCLOUD\\01\\D\\DATA\\Q_1_.doc"},
      {u"E:\\B", 1, u"C:\\A%B'C&D[E]F(G)H$I@J\\x.txt", u"E:\\B\\01\\C\\A_B_C_D_E_F_G_H_I_J\\x.txt"},
      // The backup folder's own characters are replaced too; its ':' stays.
      {u"E:\\BK(1)$", 1, u"C:\\X:Y\\f", u"E:\\BK_1__\\01\\C\\XY\\f"},
      {u"E:\\B", 12, u"C:\\f", u"E:\\B\\12\\C\\f"},
      {u"E:\\B", 1, u"C:\\PROGRAM FILES (X86)\\~a!b#c.txt", u"E:\\B\\01\\C\\PROGRAM FILES _X86_\\~a!b#c.txt"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(U8(app::DestinationPath(c.backupFolder, c.version, c.path)), U8(c.expected)) << U8(c.path);
  }
}

TEST(DestinationPath, SizeAndTimeTexts) {
  EXPECT_EQ(U8(app::SizeText(0, 0)), "0");
  // The high half comes first: 1 * 4294967296 + 5 = 4294967301.
  EXPECT_EQ(U8(app::SizeText(1, 5)), "4294967301");
  EXPECT_EQ(U8(app::SizeText(0xFFFFFFFFu, 0xFFFFFFFFu)), "18446744073709551615");
  // FILETIME lists its low half first, but the text puts the high half in front. 3000000000 is
  // above the signed 32-bit range, so the halves have to be printed unsigned.
  EXPECT_EQ(U8(app::TimeText(FILETIME{3000000000u, 30000000u})), "30000000_3000000000");
  EXPECT_EQ(U8(app::TimeText(FILETIME{0, 0})), "0_0");
}

class StoreFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    apptest::SetUpBackupMachine(state_);
    apptest::MakeFolders({u"C:\\SRC"});
  }
  void TearDown() override { apptest::TearDownBackupMachine(state_); }

  // Writes the file and describes it the way a listing would, with version 1 in the destination.
  // Size and time are taken from the file just written, so they match it until a test changes the
  // file. A second call with the same name overwrites the source and returns a fresh description.
  app::FileToStore Source(const std::u16string& name, const std::string& bytes) {
    const std::u16string path = u"C:\\SRC\\" + name;
    apptest::MakeFile(path, bytes);
    app::FileToStore file;
    file.path = path;
    file.name = name;
    file.sizeText = win::Format(u"%llu", static_cast<unsigned long long>(bytes.size()));
    file.destination = app::DestinationPath(kBackupFolder, 1, path);
    file.timeText = apptest::TimeTextOf(path);
    return file;
  }
  // Closes the run log before reading it, so a test calls this after its last store of the run.
  std::string RunLog() {
    apptest::CloseRunLog(state_);
    return apptest::ReadWin(apptest::kRunLog);
  }

  app::MainState state_;
};

// The index stand-ins a case can put in place of the library's functions.
int g_a2ldCalls = 0;
std::u16string g_a2ldArguments;
BYTE RefuseFile(const WCHAR*, const WCHAR*) { return 0; }
BYTE AcceptFile(const WCHAR*, const WCHAR*) { return 1; }
BYTE CountA2ld(const WCHAR* path, const WCHAR* destination, const WCHAR* tag) {
  ++g_a2ldCalls;
  g_a2ldArguments = std::u16string(path) + u"|" + destination + u"|" + tag;
  return 1;
}

// Each row makes one step fail or replaces the index. A source that cannot be read or an archive
// that cannot be made is an error and leaves nothing stored. An index that refuses the file is
// only logged: the backup stays in place and counts as stored, with no entry in the error list.
TEST_F(StoreFileTest, FailureTable) {
  enum Kind { Copy, Zip };
  struct Case {
    const char* name;
    Kind kind;
    const char16_t* file;
    const char16_t* faultPath;  // null: none
    const char* faultOperation;
    BYTE (*indexAnswer)(const WCHAR*, const WCHAR*);  // null: the library's
    bool destinationExists;
    int errors;
    int stored;
    const char* logLine;
  } cases[] = {
      {"copy fails", Copy, u"a.zip", u"C:\\SRC\\a.zip", "open", nullptr, false, 1, 0,
       "Error for copyC:\\SRC\\A.ZIP==D:\\QV DATA BACKUP\\KCLOUD\\01\\C\\SRC\\a.zip"},
      {"index takes an archive", Zip, u"g.txt", nullptr, "", AcceptFile, false, 0, 1,
       "D:\\QV DATA BACKUP\\KCLOUD\\01\\C\\SRC\\g.txt.zip"},
      {"index takes a copy", Copy, u"h.zip", nullptr, "", AcceptFile, false, 0, 1, ""},
      {"archive cannot be created", Zip, u"b.txt", kVersionFolder, "", nullptr, false, 1, 0,
       "Issue in creating zip->D:\\QV DATA BACKUP\\KCLOUD\\01\\C\\SRC\\b.txt.zip"},
      {"entry cannot be added", Zip, u"c.txt", u"C:\\SRC\\c.txt", "open", nullptr, false, 1, 0,
       "Issue in adding file to zip->C:\\SRC\\C.TXT"},
      {"index refuses an archive", Zip, u"d.txt", nullptr, "", RefuseFile, false, 0, 1,
       "Issue in adding file to reg dll_2-> C:\\SRC\\D.TXT"},
      {"index refuses a replacing copy", Copy, u"e.rar", nullptr, "", RefuseFile, true, 0, 1,
       "Issue in adding file to reg dll_3-> C:\\SRC\\E.RAR"},
      {"index refuses a new copy", Copy, u"f.rar", nullptr, "", RefuseFile, false, 0, 1,
       "Issue in adding file to reg dll_4-> C:\\SRC\\F.RAR"},
  };
  // Rows overwrite two of the functions in state_.libs. This copy puts the library's own back
  // before the next row.
  const app::CompanionLibraries libs = state_.libs;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    apptest::StartNextRun(state_);
    state_.libs = libs;
    g_a2ldCalls = 0;
    if (c.indexAnswer) {
      state_.libs.addFile = c.indexAnswer;
      state_.libs.a2ldWww = CountA2ld;
    }
    const app::FileToStore file = Source(c.file, "contents of " + U8(c.file));
    if (c.destinationExists) {
      // This source's copy of an earlier run.
      app::CopyFileToBackup(state_, file);
      apptest::StartNextRun(state_);
    }
    // Set only after the source and any earlier copy exist, since preparing them touches the same
    // paths. It is cleared before the checks, which read files too.
    if (c.faultPath) win::InjectFault(c.faultPath, ERROR_ACCESS_DENIED, c.faultOperation);
    if (c.kind == Copy) {
      app::CopyFileToBackup(state_, file);
    } else {
      app::ZipFileToBackup(state_, file);
    }
    win::ClearFaults();

    EXPECT_EQ(state_.run.errorCount, c.errors);
    EXPECT_EQ(state_.run.storedFiles, c.stored);
    const std::u16string upper = win::ToUpper(file.path);
    const std::u16string stored = c.kind == Copy ? file.destination : file.destination + u".zip";
    const bool accepted = c.indexAnswer == AcceptFile;
    // a2ldWww follows only after addFile has accepted the file. Rows that use the library's index
    // do not install the counter, so they expect 0 as well.
    EXPECT_EQ(g_a2ldCalls, accepted ? 1 : 0);
    if (accepted) {
      EXPECT_EQ(U8(g_a2ldArguments), U8(file.path + u"|" + stored + u"|QVARC"));
    }
    if (*c.logLine) {
      EXPECT_TRUE(HasLine(apptest::LogText(), c.logLine)) << apptest::LogText();
    }
    // The error number is the key and the upper-case source path the value, so the first failure
    // of a run stands under "1".
    EXPECT_EQ(U8(apptest::Ini(kErrorList, u"Error Files", u"1", u"none")), c.errors ? U8(upper) : "none");
    EXPECT_EQ(apptest::ExistsWin(stored), c.stored == 1);
    EXPECT_FALSE(apptest::ExistsWin(stored + u".tmp"));
    // The run log names the stored file, with ".zip" for an archive, and gets nothing when the
    // store failed.
    EXPECT_EQ(RunLog(), c.stored ? U8(stored) + "\r\n" : "");
  }
}

// The second store fails on opening the source, at a time when a good backup of the same name
// exists. Its bytes have to be unchanged and no temporary may remain.
TEST_F(StoreFileTest, AFailedStoreKeepsThePreviousBackup) {
  for (bool copy : {true, false}) {
    SCOPED_TRACE(copy ? "copy" : "archive");
    apptest::StartNextRun(state_);
    const std::u16string name = copy ? u"keep.rar" : u"keep.txt";
    app::FileToStore file = Source(name, "first version");
    copy ? app::CopyFileToBackup(state_, file) : app::ZipFileToBackup(state_, file);
    ASSERT_EQ(state_.run.storedFiles, 1);
    const std::u16string stored = copy ? file.destination : file.destination + u".zip";
    const std::string before = apptest::ReadWin(stored);

    file = Source(name, "second, longer version");
    win::InjectFault(file.path, ERROR_ACCESS_DENIED, "open");
    copy ? app::CopyFileToBackup(state_, file) : app::ZipFileToBackup(state_, file);
    win::ClearFaults();
    EXPECT_EQ(state_.run.errorCount, 1);
    // Both stores belong to one run, so the 1 is still the first store's and the failed one added
    // nothing.
    EXPECT_EQ(state_.run.storedFiles, 1);
    EXPECT_EQ(apptest::ReadWin(stored), before);
    EXPECT_FALSE(apptest::ExistsWin(stored + u".tmp"));
  }
}

// The mark counts in any letter case and also as part of a longer folder name. Both ways of
// storing must skip such a file silently: no error, no progress entry, not even a version folder.
TEST_F(StoreFileTest, MarkedPathsAreNeitherStoredNorRecorded) {
  apptest::MakeFolders({u"C:\\SRC\\x"});
  for (const char16_t* folder : {u"C:\\SRC\\1qvdpro5", u"C:\\SRC\\x\\1QvDpRo5z"}) {
    apptest::MakeFolders({folder});
    app::FileToStore file;
    file.path = std::u16string(folder) + u"\\m.txt";
    apptest::MakeFile(file.path, "m");
    file.name = u"m.txt";
    file.sizeText = u"1";
    file.timeText = apptest::TimeTextOf(file.path);
    file.destination = app::DestinationPath(kBackupFolder, 1, file.path);
    app::ZipFileToBackup(state_, file);
    app::CopyFileToBackup(state_, file);
  }
  EXPECT_EQ(state_.run.storedFiles, 0);
  EXPECT_EQ(state_.run.errorCount, 0);
  EXPECT_EQ(U8(apptest::Ini(apptest::kMainIni, u"BackupProgress", u"Src", u"none")), "none");
  EXPECT_FALSE(apptest::ExistsWin(kVersionFolder));
  EXPECT_EQ(RunLog(), "");
}

// The entry inside the archive gets the upper-case name, while the archive file keeps the name as
// the source has it. Progress shows the destination without ".zip".
TEST_F(StoreFileTest, ArchiveHoldsTheUpperCaseNameAndTheProgressIsWritten) {
  const app::FileToStore file = Source(u"report.docx", "report body");
  app::ZipFileToBackup(state_, file);
  const std::u16string archive = file.destination + u".zip";
  apptest::ExpectArchive(archive, {"REPORT.DOCX"});
  std::string body;
  EXPECT_EQ(apptest::RunCommand("unzip -p '" + apptest::Host(archive).string() + "'", &body), 0);
  EXPECT_EQ(body, "report body");
  EXPECT_EQ(U8(apptest::Ini(apptest::kMainIni, u"BackupProgress", u"Src")), "C:\\SRC\\REPORT.DOCX");
  EXPECT_EQ(U8(apptest::Ini(apptest::kMainIni, u"BackupProgress", u"Dest")), U8(file.destination));
  // "report body" has 11 bytes; the count is of source bytes, not of the archive's size.
  EXPECT_EQ(state_.run.storedBytes, 11u);
  EXPECT_EQ(state_.libs.checkForFile(file.path.c_str(), u"QVARC"), 1);
  EXPECT_TRUE(HasLine(apptest::LogText(), U8(archive)));

  // This source's copy where the archive's name without ".zip" points goes
  // first; another's file there stays.
  app::CopyFileToBackup(state_, file);
  ASSERT_TRUE(apptest::ExistsWin(file.destination));
  app::ZipFileToBackup(state_, file);
  EXPECT_FALSE(apptest::ExistsWin(file.destination));
  apptest::ExpectArchive(archive, {"REPORT.DOCX"});
  const app::FileToStore other = Source(u"other.docx", "other body");
  // Written by the test directly, so no store has tied this file to the source. That is the
  // difference from the copy above, which the archive replaced.
  apptest::MakeFile(other.destination, "not this source's");
  app::ZipFileToBackup(state_, other);
  EXPECT_EQ(apptest::ReadWin(other.destination), "not this source's");
  apptest::ExpectArchive(other.destination + u".zip", {"OTHER.DOCX"});
}

// Src and Dest are replaced with each store, first over the preset value and then over the first
// file's, while a key of another writer in the same section survives.
TEST_F(StoreFileTest, ProgressKeepsTheSectionsOtherKeys) {
  apptest::SetIni(apptest::kMainIni, u"BackupProgress", u"Started", u"by another program");
  apptest::SetIni(apptest::kMainIni, u"BackupProgress", u"Src", u"C:\\OLD");
  app::ZipFileToBackup(state_, Source(u"one.txt", "1"));
  const app::FileToStore second = Source(u"two.txt", "2");
  app::ZipFileToBackup(state_, second);
  EXPECT_EQ(U8(apptest::Ini(apptest::kMainIni, u"BackupProgress", u"Started")), "by another program");
  EXPECT_EQ(U8(apptest::Ini(apptest::kMainIni, u"BackupProgress", u"Src")), "C:\\SRC\\TWO.TXT");
  EXPECT_EQ(U8(apptest::Ini(apptest::kMainIni, u"BackupProgress", u"Dest")), U8(second.destination));
}

// A source read after it changed since the walk listed it is looked at
// again, so the index gets the stamp of what was copied.
TEST_F(StoreFileTest, CopyOfASourceChangedSinceTheListingIsTakenAgain) {
  const app::FileToStore file = Source(u"moved.zip", "as listed");
  // The description still says 9 bytes while the file now has 25, so the listing and the source
  // disagree when the copy starts.
  apptest::MakeFile(file.path, "changed since the listing");
  app::CopyFileToBackup(state_, file);
  EXPECT_EQ(state_.run.storedFiles, 1);
  EXPECT_EQ(apptest::ReadWin(file.destination), "changed since the listing");
  EXPECT_EQ(state_.libs.checkForFile(file.path.c_str(), u"QVARC"), 1);
  EXPECT_TRUE(HasLine(apptest::LogText(), "File changed while it was stored, trying again->C:\\SRC\\MOVED.ZIP"));
}

// A killed run leaves its temporary beside the backup: the next store of
// that file removes it, and the local statistics never count one.
TEST_F(StoreFileTest, StaleTemporariesAreRemovedAndNeverCounted) {
  const app::FileToStore file = Source(u"x.doc", "x");
  const std::u16string folder = std::u16string(kVersionFolder) + u"\\C\\SRC\\";
  apptest::MakeFolders({kVersionFolder, std::u16string(kVersionFolder) + u"\\C", folder});
  apptest::MakeFile(file.destination + u".zip.tmp", std::string(5000, 'k'));
  // No source belongs to this temporary, so no store clears it away. It is still there when the
  // statistics are made and must not add to them.
  apptest::MakeFile(folder + u"gone.doc.zip.tmp", std::string(7000, 'g'));
  app::ZipFileToBackup(state_, file);
  EXPECT_FALSE(apptest::ExistsWin(file.destination + u".zip.tmp"));
  apptest::ExpectArchive(file.destination + u".zip", {"X.DOC"});

  apptest::SetIni(apptest::kMainIni, u"xbinfo", u"XBkpPath", kBackupFolder);
  // The value is the number of files, then "#", then their bytes. With the one archive it has to
  // read "1#" and that archive's size, without the 7000 bytes of the orphan.
  app::UpdateLocalStat(state_);
  const size_t archiveSize = apptest::ReadWin(file.destination + u".zip").size();
  EXPECT_EQ(U8(apptest::Ini(u"C:\\ProgramData\\Corvane\\LocalBkpStat.ini", u"LocalStat", u"Stat")),
            "1#" + std::to_string(archiveSize));
}

// Nothing the backup writes into its tree goes through a link planted
// there: the link goes, its target stays as it was, and the backup is a file
// of its own.
TEST_F(StoreFileTest, LinksPlantedInTheTreeAreNotWrittenThrough) {
  const std::u16string target = u"C:\\target.txt";
  // 224 characters. With the folders in front and ".zip" behind, the archive path comes to 262,
  // and the store writes the record in the LPFN folder that the row below examines.
  const std::u16string longName = win::Utf8ToUtf16(std::string(220, 'n') + ".txt");
  const std::u16string version = kVersionFolder;
  // The folders have to be there beforehand, because the links are planted before the store would
  // create them.
  apptest::MakeFolders({version, version + u"\\C", version + u"\\C\\SRC", version + u"\\C\\LPFN"});
  struct Case {
    const char* name;
    // Returns the path that was finally written, not always the one where the link was planted:
    // for a temporary that is the finished archive or copy.
    std::function<std::u16string()> plantAndStore;  // returns the planted path
  } cases[] = {
      {"archive temporary",
       [&] {
         const app::FileToStore file = Source(u"t.txt", "archived");
         const std::u16string planted = file.destination + u".zip.tmp";
         EXPECT_TRUE(CreateSymbolicLinkW(planted.c_str(), target.c_str(), 0));
         app::ZipFileToBackup(state_, file);
         apptest::ExpectArchive(file.destination + u".zip", {"T.TXT"});
         return file.destination + u".zip";
       }},
      {"dangling link at the archive temporary",
       [&] {
         const app::FileToStore file = Source(u"d.txt", "archived");
         // The link's target does not exist. Opening the temporary through the link would create
         // it, so its absence afterwards is what counts here.
         EXPECT_TRUE(CreateSymbolicLinkW((file.destination + u".zip.tmp").c_str(), u"C:\\nowhere.txt", 0));
         app::ZipFileToBackup(state_, file);
         apptest::ExpectArchive(file.destination + u".zip", {"D.TXT"});
         EXPECT_FALSE(apptest::ExistsWin(u"C:\\nowhere.txt"));
         return file.destination + u".zip";
       }},
      {"copy temporary",
       [&] {
         const app::FileToStore file = Source(u"t.zip", "copied");
         EXPECT_TRUE(CreateSymbolicLinkW((file.destination + u".tmp").c_str(), target.c_str(), 0));
         app::CopyFileToBackup(state_, file);
         EXPECT_EQ(apptest::ReadWin(file.destination), "copied");
         return file.destination;
       }},
      {"long-name record",
       [&] {
         const std::u16string lpfn = version + u"\\C\\LPFN\\lpfn.ini";
         EXPECT_TRUE(CreateSymbolicLinkW(lpfn.c_str(), target.c_str(), 0));
         app::ZipFileToBackup(state_, Source(longName, "long"));
         EXPECT_NE(apptest::ReadWin(lpfn).find("[LPFN_md5_Path]"), std::string::npos);
         return lpfn;
       }},
      {"readme",
       [&] {
         const std::u16string readme = std::u16string(kBackupFolder) + u"\\readme.txt";
         EXPECT_TRUE(CreateSymbolicLinkW(readme.c_str(), target.c_str(), 0));
         app::WriteReadme(kBackupFolder);
         EXPECT_NE(apptest::ReadWin(readme).find("keystone Backup Folder"), std::string::npos);
         return readme;
       }},
      {"folder list copy",
       [&] {
         const std::u16string copy = std::u16string(kBackupFolder) + u"\\folderlist.ini";
         apptest::MakeFile(u"C:\\ProgramData\\Corvane\\folderlist.ini", "[File Name]\r\n");
         EXPECT_TRUE(CreateSymbolicLinkW(copy.c_str(), target.c_str(), 0));
         // Both the final name and its temporary are links, so replacing just one of them would
         // still change the target.
         EXPECT_TRUE(CreateSymbolicLinkW((copy + u".tmp").c_str(), target.c_str(), 0));
         EXPECT_TRUE(app::CopyIntoBackupTree(u"C:\\ProgramData\\Corvane\\folderlist.ini", copy));
         EXPECT_EQ(apptest::ReadWin(copy), "[File Name]\r\n");
         return copy;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Written anew for each row, so damage done by one row cannot show up in the next.
    apptest::MakeFile(target, "precious");
    const std::u16string written = c.plantAndStore();
    EXPECT_EQ(apptest::ReadWin(target), "precious");
    const DWORD attributes = GetFileAttributesW(written.c_str());
    ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES);
    // For a symbolic link GetFileAttributesW reports on the link itself. A clear reparse bit
    // therefore means that a real file has taken its place.
    EXPECT_EQ(attributes & FILE_ATTRIBUTE_REPARSE_POINT, 0u);
    EXPECT_FALSE(apptest::ExistsWin(written + u".tmp"));
  }
}

TEST_F(StoreFileTest, ErrorListStartsWithItsUtf16Header) {
  // AddErrorFile takes the entry's key from errorCount, so the counter has to be raised before
  // each call: 1 gives key "1", 2 gives key "2".
  state_.run.errorCount = 1;
  app::AddErrorFile(state_, u"C:\\A\\ONE.TXT");
  // Two bytes of byte order mark and 13 characters of two bytes make 28. The length is passed
  // because the literal contains zero bytes and would otherwise end at the first one.
  const std::string header("\xFF\xFE[\0E\0r\0r\0o\0r\0 \0F\0i\0l\0e\0s\0]\0", 28);
  EXPECT_EQ(apptest::ReadWin(kErrorList).substr(0, header.size()), header);
  state_.run.errorCount = 2;
  app::AddErrorFile(state_, u"C:\\A\\TWO.TXT");
  // The second entry must leave the start of the file as it was, or the profile functions would no
  // longer find the section.
  EXPECT_EQ(apptest::ReadWin(kErrorList).substr(0, header.size()), header);
  EXPECT_EQ(U8(apptest::Ini(kErrorList, u"Error Files", u"1")), "C:\\A\\ONE.TXT");
  EXPECT_EQ(U8(apptest::Ini(kErrorList, u"Error Files", u"2")), "C:\\A\\TWO.TXT");
}

// Puts the numbered archive's name in place of the last part of the destination. The 0 belongs to
// the text and is no padding: 7 gives QVENT07.zip and 12 would give QVENT012.zip.
std::u16string Numbered(const app::FileToStore& file, int number) {
  return win::Format(u"%s\\QVENT0%d.zip", file.destination.substr(0, file.destination.rfind(u'\\')).c_str(), number);
}

// The name of a numbered archive says nothing about its source. This list connects them, with the
// upper-case source path as key.
constexpr const WCHAR* kFolderList = u"C:\\ProgramData\\Corvane\\folderlist.ini";

// A name takes the Unicode route when the switch is set and it holds a character above U+00C0:
// U+00C1 does, U+00C0 does not. With the switch clear even a Cyrillic name gets an ordinary
// archive.
TEST_F(StoreFileTest, UnicodeNamesGoThroughTheUnicodeArchives) {
  struct Case {
    const char16_t* name;
    BYTE unicodeSwitch;
    bool unicode;
  } cases[] = {
      {u"\u0411\u0443\u043a.txt", 0, false},  // Cyrillic, switch clear
      {u"\u00C0la.txt", 1, false},            // 0xC0 itself does not count
      {u"\u00C1la.txt", 1, true},
      {u"ok\u0411.txt", 1, true},
  };
  // The first Unicode archive must clear this again and write check=1, as the end of the test
  // verifies.
  state_.run.firstUnicode = 1;
  int number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(U8(c.name));
    apptest::StartNextRun(state_);
    state_.run.unicodeSwitch = c.unicodeSwitch;
    const app::FileToStore file = Source(c.name, "u");
    app::ZipFileToBackup(state_, file);
    EXPECT_EQ(apptest::ExistsWin(file.destination + u".zip"), !c.unicode);
    EXPECT_EQ(state_.run.errorCount, 0);
    EXPECT_EQ(state_.run.storedFiles, 1u);
    // The number rises only for rows on the Unicode route, so the four files leave a count of 2.
    if (c.unicode) apptest::ExpectUnicodeArchive(Numbered(file, ++number), c.name, "u");
  }
  EXPECT_EQ(U8(apptest::Ini(apptest::kMainIni, u"unicode", u"check")), "1");
  EXPECT_EQ(state_.run.firstUnicode, 0);
  EXPECT_EQ(apptest::Ini(apptest::kMainIni, u"unicode", u"count"), u"2");
}

TEST_F(StoreFileTest, UnicodeArchivesAreNumberedListedAndReplacedWhenTheFileChanges) {
  state_.run.unicodeSwitch = 1;
  // Numbering goes on from the stored count, so the next two archives are 7 and 8.
  apptest::SetIni(apptest::kMainIni, u"unicode", u"count", u"6");
  const app::FileToStore first = Source(u"\u00C9t\u00E9.txt", "summer");
  const app::FileToStore second = Source(u"\u65E5\u672C.doc", std::string(70000, 'j'));
  app::ZipFileToBackup(state_, first);
  app::ZipFileToBackup(state_, second);
  EXPECT_EQ(state_.run.errorCount, 0);
  EXPECT_EQ(state_.run.storedFiles, 2u);
  // 6 bytes of "summer" and 70000 of the second file.
  EXPECT_EQ(state_.run.storedBytes, 70006u);
  apptest::ExpectUnicodeArchive(Numbered(first, 7), first.name, "summer");
  apptest::ExpectUnicodeArchive(Numbered(second, 8), second.name, std::string(70000, 'j'));
  EXPECT_EQ(apptest::Ini(apptest::kMainIni, u"unicode", u"count"), u"8");
  // Byte order mark, 2 bytes, and the 11 characters of "[File Name]" at two bytes each: 24.
  EXPECT_EQ(apptest::ReadWin(kFolderList).substr(0, 24), std::string("\xFF\xFE[\0F\0i\0l\0e\0 \0N\0a\0m\0e\0]\0", 24));
  // The value is the archive path, a "?", the source size and the source time, here starting
  // "?6_". Size and time are what a later run can compare to see whether the file changed.
  EXPECT_EQ(U8(apptest::Ini(kFolderList, u"File Name", win::ToUpper(first.path).c_str())),
            U8(Numbered(first, 7) + u"?6_" + first.timeText));
  // The copy and its private folder are gone.
  EXPECT_TRUE(apptest::TreeListing(u"C:\\kv\\unicode").empty());
  const std::string log = apptest::LogText();
  EXPECT_TRUE(HasLine(log, U8(Numbered(second, 8))));

  // Unchanged: nothing stored again.
  apptest::StartNextRun(state_);
  // Size and time are the same as before, so the file is skipped and the counter stays at 8 with
  // no number used up.
  app::ZipFileToBackup(state_, first);
  EXPECT_TRUE(HasLine(apptest::LogText(), Logged(win::ToUpper(first.path)) + " : Backup already done."));
  EXPECT_EQ(state_.run.storedFiles, 0u);
  EXPECT_EQ(apptest::Ini(apptest::kMainIni, u"unicode", u"count"), u"8");

  // Changed: the next number, and the old archive goes.
  apptest::StartNextRun(state_);
  // The content grows from 6 to 13 bytes, which no longer fits the recorded size. The new archive
  // gets number 9, number 7 goes, and number 8 of the other file is not touched.
  const app::FileToStore changed = Source(first.name, "autumn leaves");
  app::ZipFileToBackup(state_, changed);
  EXPECT_EQ(state_.run.storedFiles, 1u);
  apptest::ExpectUnicodeArchive(Numbered(first, 9), first.name, "autumn leaves");
  EXPECT_FALSE(apptest::ExistsWin(Numbered(first, 7)));
  EXPECT_TRUE(apptest::ExistsWin(Numbered(second, 8)));
}

// Each row breaks one stage and repairs it afterwards. The failure must reach the error count and
// the error list, while the archive with number 1 and the stored count remain as they were.
TEST_F(StoreFileTest, FailedUnicodeArchivesAreErrorsAndKeepTheOldArchiveAndTheNumber) {
  state_.run.unicodeSwitch = 1;
  const app::FileToStore file = Source(u"\u00D6l.txt", "oil");
  app::ZipFileToBackup(state_, file);
  apptest::ExpectUnicodeArchive(Numbered(file, 1), file.name, "oil");

  struct Case {
    const char* name;
    // Runs after the changed source has been written, because the first row deletes that very
    // file.
    std::function<void()> fault;
    std::function<void()> mend;
    const char* logLine;
  } cases[] = {
      {"source gone", [&] { ASSERT_TRUE(DeleteFileW(file.path.c_str())); }, [] {}, "Error for copy"},
      {"temporary folder is a file",
       [&] {
         std::filesystem::remove_all(apptest::Host(u"C:\\kv\\unicode"));
         apptest::MakeFile(u"C:\\kv\\unicode", "planted");
       },
       [&] { ASSERT_TRUE(DeleteFileW(u"C:\\kv\\unicode")); }, "Error for creating temporary folder for"},
      {"archive cannot be written",
       [&] { apptest::MakeFolders({Numbered(file, 2)}); },
       [&] { ASSERT_TRUE(RemoveDirectoryW(Numbered(file, 2).c_str())); },
       "Error for adding file in zip file. return"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    apptest::StartNextRun(state_);
    const app::FileToStore changed = Source(file.name, "olive oil");
    c.fault();
    app::ZipFileToBackup(state_, changed);
    EXPECT_EQ(state_.run.errorCount, 1);
    EXPECT_EQ(state_.run.storedFiles, 0u);
    EXPECT_EQ(U8(apptest::Ini(kErrorList, u"Error Files", u"1")), U8(win::ToUpper(file.path)));
    const std::string log = apptest::LogText();
    EXPECT_NE(log.find(c.logLine), std::string::npos) << log;
    EXPECT_TRUE(HasLine(log, "Issue in creating zip->" + Logged(Numbered(file, 2))));
    // A number is used up only by a finished archive. After all the failures the next success is
    // therefore still number 2.
    EXPECT_EQ(apptest::Ini(apptest::kMainIni, u"unicode", u"count"), u"1");
    apptest::ExpectUnicodeArchive(Numbered(file, 1), file.name, "oil");
    c.mend();
  }
  // Mended, the next archive takes the number the failures left.
  apptest::StartNextRun(state_);
  app::ZipFileToBackup(state_, Source(file.name, "olive oil"));
  EXPECT_EQ(state_.run.errorCount, 0);
  apptest::ExpectUnicodeArchive(Numbered(file, 2), file.name, "olive oil");
  // The old archive goes only now that its successor exists.
  EXPECT_FALSE(apptest::ExistsWin(Numbered(file, 1)));
}

TEST_F(StoreFileTest, OnlyTheOneFileEntersAUnicodeArchive) {
  state_.run.unicodeSwitch = 1;
  // Leftovers in the temporary folder, and a list record naming a file
  // outside the backup tree.
  apptest::MakeFolders({u"C:\\kv\\unicode", u"C:\\kv\\unicode\\old"});
  apptest::MakeFile(u"C:\\kv\\unicode\\planted.txt", "planted");
  apptest::MakeFile(u"C:\\kv\\unicode\\old\\left.txt", "left");
  apptest::MakeFile(u"C:\\Users.txt", "precious");
  const app::FileToStore file = Source(u"\u00C5s.txt", "ash");
  // The record claims that the file's earlier archive is C:\Users.txt. Replacing an outdated
  // archive deletes the old one, which must not happen to a path outside the backup tree.
  apptest::SetIni(kFolderList, u"File Name", win::ToUpper(file.path).c_str(), u"C:\\Users.txt?1_2_3");
  app::ZipFileToBackup(state_, file);
  apptest::ExpectUnicodeArchive(Numbered(file, 1), file.name, "ash");
  EXPECT_EQ(apptest::ReadWin(u"C:\\Users.txt"), "precious");
  // The leftovers stay where they were. The store removes just what it put into the temporary
  // folder itself, and none of them got into the archive.
  EXPECT_EQ(apptest::TreeListing(u"C:\\kv\\unicode"), (std::vector<std::string>{"old/left.txt", "planted.txt"}));
}

TEST(CreateDestinationFolders, BuildsTheChainWithItsRealNames) {
  apptest::UseFreshMachine();
  apptest::SetUpMachine();
  // The backup folder is there; the version folder and below are made.
  ASSERT_TRUE(CreateDirectoryW(u"D:\\B", nullptr));
  // The last two folder names are Cyrillic and Chinese. Finding them under the same names shows
  // that nothing was lost in a conversion to the ANSI code page.
  const std::u16string folder = u"D:\\B\\01\\C\\\u0414\u041E\u041A\\\u6587\u4EF6";
  EXPECT_TRUE(app::CreateDestinationFolders(folder));
  EXPECT_TRUE(apptest::ExistsWin(folder));
  // Neither D:\X nor D:\X\Y exists, so more than the last level has to be made.
  EXPECT_TRUE(app::CreateDestinationFolders(u"D:\\X\\Y"));
  EXPECT_TRUE(apptest::ExistsWin(u"D:\\X\\Y"));
  // A plain file where a folder is needed makes the chain fail. The function returns false and
  // logs the path on a line after the message, which is why the text searched for holds a line
  // break.
  apptest::WriteWin(u"D:\\F", "file");
  EXPECT_FALSE(app::CreateDestinationFolders(u"D:\\F\\G"));
  const std::string log = apptest::LogText();
  EXPECT_TRUE(HasLine(log, "Directory Not Created : CreateDir Not Work\nD:\\F\\G")) << log;
}

// The route depends on the file's own name, not on its folders: plain.txt gets an ordinary archive
// even below Cyrillic and Chinese folders, while the name with U+00FC gets a numbered one.
TEST_F(StoreFileTest, FilesInFoldersNamedOutsideTheAnsiCodePageAreStored) {
  state_.run.unicodeSwitch = 1;
  const std::u16string folder = u"C:\\SRC\\\u041F\u0410\u041F\u041A\u0410\\\u6587\u4EF6";
  apptest::MakeFolders({u"C:\\SRC\\\u041F\u0410\u041F\u041A\u0410", folder});
  struct Case {
    const char16_t* name;
    bool unicode;
  } cases[] = {{u"plain.txt", false}, {u"\u00FCber.txt", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(U8(c.name));
    app::FileToStore file = Source(std::u16string(u"\u041F\u0410\u041F\u041A\u0410\\\u6587\u4EF6\\") + c.name, "in a named folder");
    // Source took the whole relative path as the name. It is cut to the last part, or the folder's
    // characters would count as part of the file name.
    file.name = c.name;
    app::ZipFileToBackup(state_, file);
    EXPECT_EQ(state_.run.errorCount, 0) << apptest::LogText();
    if (c.unicode) {
      apptest::ExpectUnicodeArchive(Numbered(file, 1), c.name, "in a named folder");
    } else {
      apptest::ExpectArchive(file.destination + u".zip", {"PLAIN.TXT"});
    }
  }
  // Both stores run without StartNextRun between them, so they add up.
  EXPECT_EQ(state_.run.storedFiles, 2u);
}

}  // namespace

namespace {

// The own writer's format holds 32-bit sizes: a file of 4 GiB and more is
// refused by it and goes through the toolkit's zip object instead.
TEST(LargeFiles, RouteByTheSize) {
  struct Case {
    ULONGLONG size;
    bool zip64;
  } cases[] = {{0, false}, {0xFFFFFFFFull, false}, {0x100000000ull, true}, {5ull << 30, true}};
  // 0xFFFFFFFF, or 4294967295, is the largest size 32 bits can hold and still takes the ordinary
  // route. One byte more needs Zip64.
  for (const Case& c : cases) EXPECT_EQ(app::NeedsZip64Archive(c.size), c.zip64) << c.size;
}

TEST_F(StoreFileTest, TheOwnWriterRefusesFilesOfFourGibibytes) {
  apptest::MakeFolders({u"C:\\SRC"});
  apptest::MakeFile(u"C:\\SRC\\huge.bin", "");
  std::filesystem::resize_file(apptest::Host(u"C:\\SRC\\huge.bin"), 5ull << 30);  // sparse
  const std::u16string archive = u"C:\\huge.zip";
  LocalZipHandle* zip = createArchive(archive.c_str());
  ASSERT_NE(zip, nullptr);
  // The size alone leads to the refusal, as the file consists of nothing but a hole.
  EXPECT_EQ(addFile(kZipSourceFile, u"HUGE.BIN", u"C:\\SRC\\huge.bin", zip), kZipTooLarge);
  closeArchive(zip);
  EXPECT_FALSE(apptest::ExistsWin(archive));  // a failed entry leaves no archive
}

// A 5 GiB file stored through the toolkit with Zip64, checked by two
// peers, and restored whole. Minutes of work and 5 GiB of disk.
TEST_F(StoreFileTest, FilesOfFiveGibibytesAreStoredWithZip64AndRestored) {
  if (!std::getenv("KS_ZIP_LONG_TESTS")) GTEST_SKIP() << "set KS_ZIP_LONG_TESTS=1 to store a 5 GiB file";
  app::FileToStore file = Source(u"huge.bin", "");
  const std::filesystem::path host = apptest::Host(u"C:\\SRC\\huge.bin");
  // The file was described while still empty. Size and time texts are therefore set again below,
  // after the last write.
  std::filesystem::resize_file(host, 5ull << 30);
  {
    // Opening for input and output keeps the existing content; output alone would cut the file
    // back to nothing.
    std::fstream f(host, std::ios::in | std::ios::out | std::ios::binary);
    // The five bytes start at 5368709115 and fill the end exactly. They are the only part that is
    // not zero, so they show whether data beyond the 4 GiB mark survives.
    f.seekp((5ull << 30) - 5);
    f.write("tail!", 5);
  }
  file.sizeText = u"5368709120";
  file.timeText = apptest::TimeTextOf(file.path);
  app::ZipFileToBackup(state_, file);
  EXPECT_EQ(state_.run.errorCount, 0);
  EXPECT_EQ(state_.run.storedFiles, 1);
  const std::u16string archive = file.destination + u".zip";
  ASSERT_TRUE(apptest::ExistsWin(archive));
  const std::string path = apptest::Host(archive).string();
  EXPECT_EQ(apptest::RunCommand("unzip -tq '" + path + "'"), 0);
  EXPECT_EQ(apptest::RunCommand("7zz t '" + path + "' >/dev/null"), 0);
  // The run is ended before the restore job reads the list of stored sources.
  app::EndStoring(state_);

  // The job takes the C folder of the version and restores below D:\entbkp_restore, where the
  // drive folder appears again: C\SRC\huge.bin.
  app::RestoreJob job{kVersionFolder, std::u16string(kVersionFolder) + u"\\C", u"D:\\entbkp_restore", {},
                      app::StoredSources({u"C:\\ProgramData\\Corvane\\BkpDestOwner.lst"})};
  std::atomic<bool> stop{false};
  EXPECT_EQ(app::RestoreTree(job, stop, [](int) {}).files, 1);
  const std::filesystem::path restored = apptest::Host(u"D:\\entbkp_restore\\C\\SRC\\huge.bin");
  ASSERT_EQ(std::filesystem::file_size(restored), 5ull << 30);
  std::ifstream in(restored, std::ios::binary);
  in.seekg((5ull << 30) - 5);
  // Five characters and a zero, so that the text compares as a C string.
  char tail[6] = {};
  in.read(tail, 5);
  EXPECT_STREQ(tail, "tail!");
  in.close();
  // Removes the restored file again, which would otherwise keep taking up its share of the disk.
  std::filesystem::remove(restored);
}

}  // namespace
