/*
 * Builds small file trees on the drives of a test machine, walks them with BackupIncludeFolder and
 * BackupDriveFolder, and checks what the walks leave behind: archives, counters, skip and error
 * lists, run log and program log. The skip list's matching is also checked on its own, without a
 * walk. Walks in a test share one MainState, so counts and lists build up until StartNextRun
 * begins a new run, while the index carries over what was stored. Tests that walk twice depend on
 * that: change some sources, start the next run, then count what was stored again.
 */
#include "app/traversal.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>

#include "app/local_zip_writer.h"
#include "app/store_file.h"
#include "app/companion_libraries.h"
#include "app/configuration.h"
#include "app/skip_list.h"
#include "platform/kernel32/last_error.h"
#include "platform/kernel32/win_files.h"
#include "platform/advapi32/win_profile.h"
#include "platform/kernel32/win_text.h"
#include "tests/app/app_machine_helpers.h"
#include "tests/app/deflate_check.h"
#include "tests/app/walk_helpers.h"
#include "tests/support/test_root.h"

namespace {

using apptest::kErrorList;
using apptest::kSkipList;
using apptest::kVersionFolder;

// Expected texts are written as narrow strings, so UTF-16 results are converted before they are
// compared or printed in a failure.
std::string U8(const std::u16string& s) { return win::Utf16ToUtf8(s); }
// The end of the line is fixed but its beginning is not: a log line with something in front of the
// text still counts, while "Files Traversed : 1" is not found in a line that ends in 10.
bool HasLine(const std::string& log, const std::string& line) { return log.find(line + "\n") != std::string::npos; }

// Builds paths around each entry's text and asks the matcher for each column. With the include
// text "\KV", "C:\A\KV\Z" and "C:\A\KV" must match and "C:\A\KVZ" must not. A text that ends in
// '\' or '_' gets "Z" straight after it, as in "C:\A\QV_Z".
TEST(SkipList, EachEntryInEachColumn) {
  // Entry texts per column: files, drive-walk folders, include-walk folders;
  // the fourth text must occur as well.
  struct Entry {
    const char16_t* file;
    const char16_t* drive;
    const char16_t* include;
    // Null for an entry of one text. Where it is set, a path holding just the column's own text
    // must not match.
    const char16_t* also;
  } entries[] = {
      {u"\\.HG\\", u"\\.HG\\", u"\\.HG", nullptr},
      {u"\\.SVN\\", u"\\.SVN\\", u"\\.SVN", nullptr},
      {u"\\WINDOWS\\", u"\\WINDOWS\\", u"\\WINDOWS", nullptr},
      {u"\\PROGRAM FILES\\", u"\\PROGRAM FILES\\", u"\\PROGRAM FILES", nullptr},
      {u"\\PROGRAMDATA\\", u"\\PROGRAMDATA\\", u"\\PROGRAMDATA", nullptr},
      {u"\\PROGRAM FILES (X86)\\", u"\\PROGRAM FILES (X86)\\", u"\\PROGRAM FILES (X86)", nullptr},
      {u"\\CORVANE\\", u"\\CORVANE\\", u"\\CORVANE", nullptr},
      {u"\\$RECYCLE.BIN\\", u"\\$RECYCLE.BIN\\", u"\\$RECYCLE.BIN", nullptr},
      {u"\\$1RECYCLE.BIN\\", u"\\$1RECYCLE.BIN\\", u"\\$1RECYCLE.BIN", nullptr},
      {u"\\USERS\\ALL USERS\\", u"\\USERS\\ALL USERS\\", u"\\USERS\\ALL USERS\\", nullptr},
      {u"\\QV DATA BACKUP\\", u"\\QV DATA BACKUP\\", u"\\QV DATA BACKUP", nullptr},
      {u"\\KV\\", u"\\KV\\", u"\\KV", nullptr},
      {u"\\QVMORVABKP\\", u"\\QVMORVABKP\\", u"\\QVMORVABKP", nullptr},
      {u"\\QV NAS BACKUP\\", u"\\QV NAS BACKUP\\", u"\\QV NAS BACKUP", nullptr},
      {u"\\KCLOUD\\01\\", u"\\KCLOUD\\01\\", u"\\KCLOUD\\01", nullptr},
      {u"\\QVOSBAK\\", u"\\QVOSBAK", u"\\QVOSBAK", nullptr},
      {u"\\ALL USERS\\MICROSOFT\\", u"\\ALL USERS\\MICROSOFT\\", u"\\ALL USERS\\MICROSOFT\\", nullptr},
      {u"\\DOCUMENTS AND SETTINGS\\", u"\\DOCUMENTS AND SETTINGS\\", u"\\DOCUMENTS AND SETTINGS\\", nullptr},
      {u"\\QVAVBKP_RESTORE\\", u"\\QVAVBKP_RESTORE\\", u"\\QVAVBKP_RESTORE\\", nullptr},
      {u"\\QVAV_RESTORE\\", u"\\QVAV_RESTORE\\", u"\\QVAV_RESTORE\\", nullptr},
      {u"\\QVXB_RESTORE\\", u"\\QVXB_RESTORE\\", u"\\QVXB_RESTORE\\", nullptr},
      {u"\\QVBKP_RESTORE_", u"\\QVBKP_RESTORE_", u"\\QVBKP_RESTORE_", nullptr},
      {u"\\QV_", u"\\QV_", u"\\QV_", u"_DRIVE_"},
      {u"\\KVDEFS", u"\\KVDEFS", u"\\KVDEFS", nullptr},
      {u"\\KVDEF", u"\\KVDEF", u"\\KVDEF", nullptr},
      {u"\\USERS\\", u"\\USERS\\", u"\\USERS\\", u"\\APPDATA\\"},
  };
  // Same order as the texts array in the loop below, since one index picks both the text and its
  // column.
  const app::SkipColumn columns[] = {app::SkipColumn::File, app::SkipColumn::DriveFolder,
                                     app::SkipColumn::IncludeFolder};
  int row = 0;
  for (const Entry& e : entries) {
    ++row;
    const char16_t* texts[] = {e.file, e.drive, e.include};
    for (int c = 0; c < 3; ++c) {
      // Names the failing row, counted from 1, and the column, counted from 0, as the expectations
      // below are shared by the whole table.
      SCOPED_TRACE(win::Format("entry %d column %d", row, c));
      // The second text follows at a distance, behind "\X": the "\USERS\" entry gives
      // "C:\A\USERS\Z\X\APPDATA\". Texts that touch or overlap are left to the next test.
      const std::u16string also = e.also ? std::u16string(u"\\X") + e.also : u"";
      const std::u16string text = texts[c];
      // A text matches whole names: one without a closing '\' (or '_', the
      // beginning of a name the product makes) only a name that ends there.
      const bool open = text.back() == u'\\' || text.back() == u'_';
      // For a text that is a whole name the rest begins a new path level. Without that '\' the
      // name would merely be longer, which is the case expected to fail below.
      const std::u16string rest = open ? u"Z" : u"\\Z";
      EXPECT_TRUE(app::MatchesSkipList(u"C:\\A" + text + rest + also, columns[c]));
      if (!open) {
        EXPECT_TRUE(app::MatchesSkipList(u"C:\\A" + text + also, columns[c]));
        EXPECT_FALSE(app::MatchesSkipList(u"C:\\A" + text + u"Z" + also, columns[c]));
      }
      // Case is significant, and a pair entry needs both of its texts.
      EXPECT_FALSE(app::MatchesSkipList(u"C:\\A" + win::ToLower(text) + rest + also, columns[c]));
      if (e.also) {
        EXPECT_FALSE(app::MatchesSkipList(u"C:\\A" + text + rest, columns[c]));
      }
    }
  }
}

// Fixed paths where a column or one more character changes the answer. "C:\DATA\.SVN" is skipped
// as an include folder, whose text is "\.SVN", but not as a drive folder, whose text "\.SVN\"
// needs something after the name.
TEST(SkipList, FolderColumnsAndLookAlikes) {
  using app::SkipColumn;
  struct Case {
    const char16_t* path;
    SkipColumn column;
    bool skipped;
  } cases[] = {
      {u"C:\\DATA\\.SVN", SkipColumn::IncludeFolder, true},
      {u"C:\\DATA\\OLD.SVN", SkipColumn::IncludeFolder, false},
      {u"C:\\DATA\\.SVN", SkipColumn::DriveFolder, false},  // entered, its contents are not
      {u"C:\\DATA\\.SVN\\X", SkipColumn::DriveFolder, true},
      {u"C:\\KVX", SkipColumn::IncludeFolder, false},  // no closing '\': that name, not longer ones
      {u"C:\\KV", SkipColumn::IncludeFolder, true},
      {u"C:\\KVX", SkipColumn::DriveFolder, false},
      {u"C:\\DATA\\WINDOWSILL PLANTS", SkipColumn::IncludeFolder, false},
      {u"C:\\DATA\\KVM NOTES", SkipColumn::IncludeFolder, false},
      {u"C:\\DATA\\KVARTAL 2026", SkipColumn::IncludeFolder, false},
      {u"C:\\DATA\\CORVANE INVOICES", SkipColumn::IncludeFolder, false},
      {u"C:\\DATA\\CORVANE", SkipColumn::IncludeFolder, true},
      {u"C:\\DATA\\PROGRAM FILES BACKUP", SkipColumn::IncludeFolder, false},
      {u"C:\\DATA\\PROGRAM FILES BACKUP\\A.TXT", SkipColumn::File, false},
      {u"C:\\SRC\\INCLUDE\\LLVM-14\\LLVM\\WINDOWSRESOURCE", SkipColumn::IncludeFolder, false},
      {u"C:\\SRC\\INCLUDE\\LLVM-14\\LLVM\\WINDOWSRESOURCE\\x.h", SkipColumn::File, false},
      {u"C:\\SRC\\QVOSBAKERY", SkipColumn::DriveFolder, false},
      {u"C:\\QVBKP_RESTORE_2026", SkipColumn::IncludeFolder, true},  // the beginning of the product's names
      {u"C:\\KVDEFSX", SkipColumn::File, false},
      {u"C:\\WINDOWS", SkipColumn::DriveFolder, false},
      {u"C:\\QVOSBAK", SkipColumn::DriveFolder, true},
      {u"C:\\QVOSBAK", SkipColumn::File, false},
      {u"C:\\QV_DRIVE_", SkipColumn::File, true},  // the two texts may overlap
      {u"D:\\USERS\\BOB\\DOCS", SkipColumn::IncludeFolder, false},
      {u"D:\\USERS\\BOB\\APPDATA\\LOCAL", SkipColumn::IncludeFolder, true},
      {u"C:\\DATA\\windows\\x.txt", SkipColumn::File, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(app::MatchesSkipList(c.path, c.column), c.skipped) << U8(c.path);
  }
  // The plain call answers as the file column does: the text "\WINDOWS\" is found in the path of a
  // file inside the folder, but not in the path of the folder itself.
  EXPECT_EQ(app::IsSkippedPath(u"C:\\WINDOWS\\win.ini"), 1);
  EXPECT_EQ(app::IsSkippedPath(u"C:\\WINDOWS"), 0);
}

// Gives each test a backup machine of its own, set up and torn down around it. Tests change state_
// directly, such as its configuration, library pointers and run flags, before they start a walk.
class WalkTest : public ::testing::Test {
 protected:
  void SetUp() override { apptest::SetUpBackupMachine(state_); }
  void TearDown() override { apptest::TearDownBackupMachine(state_); }
  // Closes the run log before reading it, so call it when the walks of a run are over and before
  // StartNextRun.
  std::string RunLog() {
    apptest::CloseRunLog(state_);
    return apptest::ReadWin(apptest::kRunLog);
  }
  app::MainState state_;
  // Stands in for the dialog where a test does not look at the texts shown.
  app::NullDialogView view_;
};

// Makes a real archive with the one entry INNER.TXT. Its source lies beside it and is deleted
// again, as the walk would otherwise store it too. A failed ASSERT leaves this helper but not the
// test that called it.
void MakeZip(const std::u16string& path) {
  apptest::MakeFile(path + u".src", "inner");
  LocalZipHandle* zip = createArchive(path.c_str());
  ASSERT_NE(zip, nullptr);
  ASSERT_EQ(addFile(kZipSourceFile, u"INNER.TXT", (path + u".src").c_str(), zip), kZipOk);
  ASSERT_EQ(closeArchive(zip), kZipOk);
  ASSERT_TRUE(DeleteFileW((path + u".src").c_str()));
}

// One tree with every rule of both walks, walked twice.
TEST_F(WalkTest, BackupOfTheFixtureTree) {
  const std::u16string d = u"C:\\DATA\\";
  // The lengths aim at a limit on the destination path, counted without ".zip". The version folder
  // has 27 characters and "\C\DATA\LONG\" 13, so a name of 195 + 4 gives 239 and one of 196 + 4
  // gives 240. Below "\C\LONG2\", 9 characters, 200 + 4 gives 240 again. The path of 239 keeps its
  // place in the tree; those of 240 go to the LPFN folder.
  const std::u16string name239 = win::Utf8ToUtf16(std::string(195, 'l') + ".txt");
  const std::u16string name240 = win::Utf8ToUtf16(std::string(196, 'm') + ".txt");
  const std::u16string name240b = win::Utf8ToUtf16(std::string(200, 'n') + ".txt");
  // Folders come first, as the files below are placed into them. E:\INC is walked twice, once as
  // an include folder and once as part of the drive.
  apptest::MakeFolders({u"C:\\DATA", d + u".svn", d + u"Old.svn", d + u"1qvdpro5", d + u"PRIVATE", d + u"LONG",
                        u"C:\\LONG2", u"E:\\INC", u"E:\\Folder", u"D:\\WINDOWS", u"D:\\WINDOWS\\System32",
                        u"D:\\Work", u"D:\\V1.2"});
  // Several names are meant to fall together. "q(1).txt" and "q_1_.txt" both become
  // "q_1_.txt.zip", and the archive of "x" has the name of the user's own "x.zip".
  const struct {
    std::u16string path;
    std::string bytes;
  } files[] = {
      {d + u"report.docx", "report v1"},
      {d + u".svn\\entries", "svn"},
      {d + u"Old.svn\\keep.txt", "keep"},
      {d + u"Notes.sys", "sys"},
      {d + u"cache.tmp", "tmp"},
      {d + u"music.rar", "Rar!"},
      {d + u"1qvdpro5\\hidden.txt", "hidden"},
      {d + u"PRIVATE\\diary.txt", "diary"},
      {d + u"a%b'c&d[e]f(g)h$i@j.txt", "chars"},
      {d + u"q(1).txt", "q one"},
      {d + u"q_1_.txt", "q underscore"},
      {d + u"x", "plain x"},
      {d + u"indexed.txt", "indexed"},
      {d + u"locked.doc", "locked"},
      {d + u"LONG\\" + name239, "239"},
      {d + u"LONG\\" + name240, "240"},
      {u"C:\\LONG2\\" + name240b, "240 without digest"},
      {u"E:\\INC\\a.txt", "e"},
      {u"E:\\stuff.xls", "e"},
      {u"E:\\Folder\\f.xls", "e"},
      {u"D:\\WINDOWS\\win.xls", "w"},
      {u"D:\\WINDOWS\\System32\\k.xls", "w"},
      {u"D:\\Work\\sheet.xls", "sheet"},
      {u"D:\\Work\\notes.txt", "notes"},
      {u"D:\\Work\\Boot.sys", "boot"},
      {u"D:\\V1.2\\readme", "readme"},
  };
  for (const auto& f : files) apptest::MakeFile(f.path, f.bytes);
  // The include walk copies a zip file as it is, so this one arrives as archive.ZIP. The same name
  // under D:\Work meets the drive walk, which packs it into archive.ZIP.zip.
  MakeZip(d + u"archive.ZIP");
  MakeZip(d + u"x.zip");
  MakeZip(u"D:\\Work\\archive.ZIP");
  // The link leads back to the folder that holds it, so a walk that entered it would go round in
  // circles.
  ASSERT_TRUE(CreateSymbolicLinkW((d + u"loop").c_str(), u"C:\\DATA", SYMBOLIC_LINK_FLAG_DIRECTORY));
  // A file the index knows as stored, its archive where an earlier run put it.
  const std::u16string indexed = std::u16string(kVersionFolder) + u"\\C\\DATA\\indexed.txt.zip";
  // The version folder is made by hand because the archive of the indexed file must be there
  // before the first walk.
  apptest::MakeFolders({kVersionFolder, std::u16string(kVersionFolder) + u"\\C",
                        std::u16string(kVersionFolder) + u"\\C\\DATA"});
  apptest::MakeFile(indexed, "an earlier run's archive");
  // Both calls are needed for the file to count as stored: one enters the source in the index, the
  // other ties it to its archive. The archive's content is plain text, not a zip, so the archive
  // check further down leaves it out.
  ASSERT_EQ(state_.libs.addFile((d + u"indexed.txt").c_str(), u"QVARC"), 1);
  ASSERT_EQ(state_.libs.a2ldWww((d + u"indexed.txt").c_str(), indexed.c_str(), u"QVARC"), 1);
  state_.config.excludeFolders = {{u"C:\\DATA\\PRIVATE", 1}, {u"E:\\", 2}};
  // The drive walk takes files by these endings, so D:\Work\notes.txt is left alone and Boot.sys
  // is stored, although the include walk skips Notes.sys. ".2\README" is what follows from the
  // last dot in "D:\V1.2\README", a file without an extension in a folder with a dot.
  state_.config.extensions = {{u".XLS", 1}, {u".ZIP", 2}, {u".SYS", 3}, {u".2\\README", 4}};
  // Opening this file is refused in both runs, which gives each of them exactly one error.
  win::InjectFault(d + u"locked.doc", ERROR_ACCESS_DENIED, "open");

  // walkAll takes the digest function away halfway through, so it starts from this copy each time.
  // The copy also computes the expected digest below, when state_.libs no longer has the function.
  const app::CompanionLibraries libs = state_.libs;
  auto walkAll = [&] {
    state_.libs = libs;
    app::BackupIncludeFolder(state_, view_, u"C:\\DATA");
    // From here on a long path cannot be named by its digest, so the file in C:\LONG2 must get the
    // fallback name. C:\DATA has to be walked before this line.
    state_.libs.getBufferMd5 = nullptr;
    app::BackupIncludeFolder(state_, view_, u"C:\\LONG2");
    app::BackupIncludeFolder(state_, view_, u"E:\\INC");
    app::BackupDriveFolder(state_, view_, u"D:\\");
    app::BackupDriveFolder(state_, view_, u"E:\\");
  };
  walkAll();

  // Room for 32 characters and the closing zero.
  char digest[33] = {};
  // The digest is taken over the upper-case source path in the ANSI code page, not over the file's
  // content.
  const std::string long8 = win::Utf16ToCodePage(CP_ACP, win::ToUpper(d + u"LONG\\" + name240));
  libs.getBufferMd5(long8.c_str(), digest, static_cast<int>(long8.size()));
  const std::string v = U8(kVersionFolder) + "\\";
  // The fallback name joins the file's name, the 18 bytes of "240 without digest" and the file's
  // time, so the time is read from the file instead of being written here.
  const std::string fallback = U8(name240b) + "_18_" + U8(apptest::TimeTextOf(u"C:\\LONG2\\" + name240b));
  std::vector<std::string> expectedTree{
                "C/DATA/LONG/" + U8(name239) + ".zip", "C/DATA/OLD.SVN/keep.txt.zip",
                "C/DATA/a_b_c_d_e_f_g_h_i_j.txt.zip", "C/DATA/archive.ZIP", "C/DATA/indexed.txt.zip", "C/DATA/music.rar",
                "C/DATA/q_1_.txt.2.zip", "C/DATA/q_1_.txt.zip", "C/DATA/report.docx.zip", "C/DATA/x.2.zip",
                "C/DATA/x.zip", "C/LPFN/" + std::string(digest) + ".zip", "C/LPFN/" + fallback + ".zip",
                "C/LPFN/lpfn.ini", "D/V1.2/readme.zip", "D/WORK/Boot.sys.zip", "D/WORK/archive.ZIP.zip",
                "D/WORK/sheet.xls.zip"};
  // Where the digest's name falls among the others depends on its value, so the list is sorted
  // here instead of being written in order.
  std::sort(expectedTree.begin(), expectedTree.end());
  EXPECT_EQ(apptest::TreeListing(kVersionFolder), expectedTree);
  // The tree has 18 files. The earlier run's indexed.txt.zip and the walk's own lpfn.ini are not
  // stored sources, which leaves 16.
  EXPECT_EQ(state_.run.storedFiles, 16);
  EXPECT_EQ(state_.run.errorCount, 1);
  EXPECT_EQ(state_.run.skipCount, 11);

  // The numbers follow the walks: entries 1 to 5 come from the include folders, 6 to 11 from the
  // drives. Folders appear in upper case, files keep the case of their own name. The drive walk
  // enters D:\WINDOWS and D:\QV DATA BACKUP and records what it finds inside, hence SYSTEM32 and
  // KCLOUD; the latter keeps the backup from storing itself.
  EXPECT_EQ(apptest::ReadWin(kSkipList),
            "[SkipPath]\r\n"
            "1=C:\\DATA\\.SVN\r\n2=C:\\DATA\\cache.tmp\r\n3=C:\\DATA\\LOOP\r\n4=C:\\DATA\\Notes.sys\r\n"
            "5=E:\\INC\\a.txt\r\n6=D:\\QV DATA BACKUP\\KCLOUD\r\n7=D:\\WINDOWS\\SYSTEM32\r\n"
            "8=D:\\WINDOWS\\win.xls\r\n9=E:\\FOLDER\r\n10=E:\\INC\r\n11=E:\\stuff.xls\r\n"
            "count=11\r\n");
  EXPECT_EQ(U8(apptest::Ini(kErrorList, u"Error Files", u"1")), "C:\\DATA\\LOCKED.DOC");
  // The default comes back for a missing key, so the list ends after one entry.
  EXPECT_EQ(U8(apptest::Ini(kErrorList, u"Error Files", u"2", u"none")), "none");

  const std::u16string lpfn = std::u16string(kVersionFolder) + u"\\C\\LPFN\\lpfn.ini";
  // The two kinds of long name are written in opposite directions: a digest is the key to its
  // source path, while for the fallback the source path is the key to its destination, without
  // ".zip".
  EXPECT_EQ(U8(apptest::Ini(lpfn, u"LPFN_md5_Path", win::Utf8ToUtf16(digest).c_str())),
            U8(win::ToUpper(d + u"LONG\\" + name240)));
  EXPECT_EQ(U8(apptest::Ini(lpfn, u"LPFN_md5_Path", win::ToUpper(u"C:\\LONG2\\" + name240b).c_str())),
            v + "C\\LPFN\\" + fallback);

  // One line for each of the 16 stored files, in the order they were stored. A source that was
  // skipped, failed or was already indexed leaves no line.
  EXPECT_EQ(RunLog(), v + "C\\DATA\\a_b_c_d_e_f_g_h_i_j.txt.zip\r\n" +  //
                          v + "C\\DATA\\archive.ZIP\r\n" +                //
                          v + "C\\DATA\\LONG\\" + U8(name239) + ".zip\r\n" + v + "C\\LPFN\\" + digest + ".zip\r\n" +
                          v + "C\\DATA\\music.rar\r\n" + v + "C\\DATA\\OLD.SVN\\keep.txt.zip\r\n" +  //
                          v + "C\\DATA\\q_1_.txt.zip\r\n" + v + "C\\DATA\\q_1_.txt.2.zip\r\n" +      //
                          v + "C\\DATA\\report.docx.zip\r\n" + v + "C\\DATA\\x.zip\r\n" + v + "C\\DATA\\x.2.zip\r\n" +
                          v + "C\\LPFN\\" + fallback + ".zip\r\n" +  //
                          v + "D\\V1.2\\readme.zip\r\n" + v + "D\\WORK\\archive.ZIP.zip\r\n" +
                          v + "D\\WORK\\Boot.sys.zip\r\n" + v + "D\\WORK\\sheet.xls.zip\r\n");

  const std::string log = apptest::LogText();
  for (const std::string& line : std::vector<std::string>{
           "Folder link not entered : C:\\DATA\\LOOP",
           "Issue in adding file to zip->C:\\DATA\\LOCKED.DOC",
           "Destination " + v + "C\\DATA\\q_1_.txt.zip taken by another file, C:\\DATA\\Q_1_.TXT stored as " + v +
               "C\\DATA\\q_1_.txt.2.zip",
           "Destination " + v + "C\\DATA\\x.zip taken by another file, C:\\DATA\\X.ZIP stored as " + v +
               "C\\DATA\\x.2.zip",
           v + "C\\DATA\\report.docx.zip",
       }) {
    EXPECT_TRUE(HasLine(log, line)) << line << "\n" << log;
  }

  // Opens the archives of this run and checks that each holds exactly the entry expected. Entries
  // carry the upper-case source name, with characters such as '%' or '(' that the archive's own
  // name replaces by '_'.
  for (const std::string& file : apptest::TreeListing(kVersionFolder)) {
    // The comparison is case-sensitive, so archive.ZIP, a copy, is passed over here together with
    // music.rar and lpfn.ini. It is checked after the loop.
    if (file.size() < 4 || file.compare(file.size() - 4, 4, ".zip") != 0) continue;
    if (file == "C/DATA/indexed.txt.zip") continue;  // not this run's
    std::u16string archive = std::u16string(kVersionFolder) + u"\\" + win::Utf8ToUtf16(file);
    // The listing uses '/', while the archive helper takes a Windows path.
    for (char16_t& c : archive) c = c == u'/' ? u'\\' : c;
    std::string entry;
    if (file == "C/DATA/x.2.zip") {
      entry = "INNER.TXT";  // the copy of x.zip
    } else if (file == "C/DATA/a_b_c_d_e_f_g_h_i_j.txt.zip") {
      entry = "A%B'C&D[E]F(G)H$I@J.TXT";
    } else if (file == "C/DATA/q_1_.txt.zip") {
      entry = "Q(1).TXT";
    } else if (file == "C/DATA/q_1_.txt.2.zip") {
      entry = "Q_1_.TXT";
    } else if (file.find("/LPFN/") != std::string::npos) {
      // Both files in LPFN have names that do not show their source, so the digest decides which
      // of the two long names is inside.
      entry = file.find("/LPFN/" + std::string(digest)) != std::string::npos ? U8(win::ToUpper(name240))
                                                                              : U8(win::ToUpper(name240b));
    } else {
      const size_t slash = file.rfind('/');
      // Drops the folders and the last ".zip": "C/DATA/x.zip" has 12 characters with its last
      // slash at 6, so 12 - 6 - 5 = 1 character remains, "x", and the entry is "X".
      entry = U8(win::ToUpper(win::Utf8ToUtf16(file.substr(slash + 1, file.size() - slash - 5))));
    }
    apptest::ExpectArchive(archive, {entry});
  }
  apptest::ExpectArchive(std::u16string(kVersionFolder) + u"\\C\\DATA\\archive.ZIP", {"INNER.TXT"});

  // The second run stores only what changed; the unreadable file fails again.
  apptest::StartNextRun(state_);
  // The new text is longer as well as different, so the change shows in the size even if the time
  // is the same.
  apptest::MakeFile(d + u"report.docx", "report v2, changed");
  walkAll();
  EXPECT_EQ(state_.run.storedFiles, 1);
  EXPECT_EQ(state_.run.errorCount, 1);
  EXPECT_EQ(RunLog(), v + "C\\DATA\\report.docx.zip\r\n");
  std::string body;
  // An unzip tool outside the program reads the archive, so the check does not lean on the code
  // that wrote it. It needs the host's path, not the Windows one.
  apptest::RunCommand("unzip -p '" + apptest::Host(std::u16string(kVersionFolder) + u"\\C\\DATA\\report.docx.zip").string() + "'",
                      &body);
  EXPECT_EQ(body, "report v2, changed");
  // Still 18 files: the changed report replaced its own archive and was not given a numbered name.
  EXPECT_EQ(apptest::TreeListing(kVersionFolder).size(), 18u);
}

// The status text (1064) and count text (1065) as the walks set them.
class TextRecorder : public app::NullDialogView {
 public:
  // Other controls are ignored, so the recorded sequence does not depend on what else a walk
  // shows.
  void SetControlText(int id, const std::u16string& text) override {
    if (id == 1064 || id == 1065) texts.push_back(win::Format("%d ", id) + U8(text));
  }
  std::vector<std::string> texts;
};

// Follows the texts a drive walk shows and the count it logs. The count is logged at 0 but not at
// 1.
TEST_F(WalkTest, DriveWalkLogsTraversalEveryFiftyStoredFiles) {
  apptest::MakeFolders({u"E:\\A", u"E:\\A\\B", u"E:\\c"});
  apptest::MakeFile(u"E:\\A\\B\\t.xls", "t");
  state_.config.extensions = {{u".XLS", 1}};
  TextRecorder recorder;
  app::BackupDriveFolder(state_, recorder, u"E:\\");
  // Folder names are shown in upper case. The count is still 0 through E:\A\B and reads 1 at E:\C,
  // once t.xls has been stored.
  EXPECT_EQ(recorder.texts, (std::vector<std::string>{"1064 E:\\A", "1065 0", "1064 E:\\A\\B", "1065 0", "1065 0",
                                                      "1064 E:\\C", "1065 1"}));
  // Writes to the same log after the recorder has been checked, so lines added by the include walk
  // would raise the count below above 2.
  app::BackupIncludeFolder(state_, view_, u"E:\\A");
  std::string log = apptest::LogText();
  size_t count = 0;
  // Searches on from one character past the last find, which counts each occurrence once.
  for (size_t at = log.find("Files Traversed : 0\n"); at != std::string::npos;
       at = log.find("Files Traversed : 0\n", at + 1)) {
    ++count;
  }
  EXPECT_EQ(count, 2u);  // E:\A and E:\A\B; none at E:\C (one stored) nor in the include walk
  EXPECT_FALSE(HasLine(log, "Files Traversed : 1"));
}

// Two ways to hold the include walk back: without the index lookup it stores nothing, and with
// noDescend set it takes the files of the top folder only.
TEST_F(WalkTest, NoFileIsTakenWithoutTheIndexOrAfterAConfigurationLoad) {
  apptest::MakeFolders({u"E:\\A", u"E:\\A\\SUB"});
  apptest::MakeFile(u"E:\\A\\top.txt", "t");
  apptest::MakeFile(u"E:\\A\\SUB\\deep.txt", "d");
  apptest::MakeFile(u"E:\\A\\skip.tmp", "s");

  const app::CompanionLibraries libs = state_.libs;
  state_.libs.checkForFile = nullptr;
  app::BackupIncludeFolder(state_, view_, u"E:\\A");
  EXPECT_EQ(state_.run.storedFiles, 0);
  EXPECT_EQ(state_.run.skipCount, 1);  // the .TMP rule still records
  // The version folder is not even created when there is nothing to store.
  EXPECT_FALSE(apptest::ExistsWin(kVersionFolder));

  apptest::StartNextRun(state_);
  state_.libs = libs;
  // top.txt is stored but SUB\deep.txt is not: the walk stays out of subfolders. The libraries are
  // whole again here, so the flag alone makes the difference.
  state_.run.noDescend = 1;
  app::BackupIncludeFolder(state_, view_, u"E:\\A");
  EXPECT_EQ(state_.run.storedFiles, 1);
  EXPECT_EQ(apptest::TreeListing(kVersionFolder), std::vector<std::string>{"E/A/top.txt.zip"});
}

// One name holds a Cyrillic letter that the list's ANSI file cannot represent. The entries after
// it must still be numbered and placed correctly.
TEST_F(WalkTest, SkipListStaysInOrderAcrossNamesOutsideTheAnsiCodePage) {
  apptest::MakeFolders({u"E:\\m"});
  for (const char16_t* name : {u"E:\\a.tmp", u"E:\\m\\\u0411.tmp", u"E:\\z.tmp", u"E:\\zz.tmp"}) {
    apptest::MakeFile(name, "x");
  }
  app::BackupIncludeFolder(state_, view_, u"E:\\");
  EXPECT_EQ(state_.run.skipCount, 4);
  EXPECT_EQ(U8(apptest::Ini(kSkipList, u"SkipPath", u"count")), "4");
  EXPECT_EQ(U8(apptest::Ini(kSkipList, u"SkipPath", u"1")), "E:\\a.tmp");
  // "E:\m\" has 5 characters, the letter 1 and ".tmp" 4, so the entry keeps its length of 10
  // although the letter itself may be replaced.
  EXPECT_EQ(apptest::Ini(kSkipList, u"SkipPath", u"2").size(), 10u);  // as the ANSI file can hold it
  EXPECT_EQ(U8(apptest::Ini(kSkipList, u"SkipPath", u"3")), "E:\\z.tmp");
  EXPECT_EQ(U8(apptest::Ini(kSkipList, u"SkipPath", u"4")), "E:\\zz.tmp");
  const std::string text = apptest::ReadWin(kSkipList);
  const std::string tail = "3=E:\\z.tmp\r\n4=E:\\zz.tmp\r\ncount=4\r\n";
  // Stops the test if the file is too short, as the subtraction below would wrap round and substr
  // would throw.
  ASSERT_GE(text.size(), tail.size());
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail);

  // A file someone else changed is not written at its tail.
  apptest::WriteWin(kSkipList, text + "[Other]\r\ncount=4\r\n");
  // The file now ends in another section with a count of its own. The new entry must go into
  // [SkipPath], raising that count from 4 to 5 and leaving the 4 under [Other] alone.
  app::RecordSkippedEntry(state_, u"E:\\LATE");
  EXPECT_EQ(U8(apptest::Ini(kSkipList, u"SkipPath", u"count")), "5");
  EXPECT_EQ(U8(apptest::Ini(kSkipList, u"SkipPath", u"5")), "E:\\LATE");
  EXPECT_EQ(U8(apptest::Ini(kSkipList, u"Other", u"count")), "4");
}

}  // namespace

namespace {

// A name may hold line breaks outside Windows. Such a file is stored like
// any other, and every line written about it stays one line, so its name
// can add no section or key to an INI file and split no log line.
TEST_F(WalkTest, LineBreaksInANameAreStoredAndWrittenOnOneLine) {
  apptest::MakeFolders({u"C:\\DATA"});
  // Written raw into an INI file, this name would open a [BKPSETTING] section and switch the
  // backup off.
  const std::string name = "z\n[BKPSETTING]\nBkpONOFF=OFF\n[x]";
  // One file for each outcome: .txt is stored, .tmp is skipped and .doc fails to open, so the name
  // passes through every list and log checked below. The last one adds a carriage return to the
  // line feeds.
  for (const char* tail : {".txt", ".tmp", "\r.doc"}) {
    ks::test::WriteFile(apptest::Host(u"C:\\DATA") / (name + tail), tail);
  }
  win::InjectFault(u"C:\\DATA\\" + win::Utf8ToUtf16(name + "\r.doc"), ERROR_ACCESS_DENIED, "open");
  apptest::SetIni(apptest::kMainIni, u"BKPSETTING", u"BkpONOFF", u"ON");
  apptest::SetIni(apptest::kMainIni, u"IncludePaths", u"count", u"1");
  apptest::SetIni(apptest::kMainIni, u"IncludePaths", u"1", u"C:\\DATA");
  // Taken after the settings are in place, so the comparison below shows exactly what the walk
  // added.
  const std::string before = apptest::ReadWin(apptest::kMainIni);

  app::BackupIncludeFolder(state_, view_, u"C:\\DATA");
  EXPECT_EQ(state_.run.storedFiles, 1);
  EXPECT_EQ(state_.run.errorCount, 1);
  EXPECT_EQ(state_.run.skipCount, 1);

  // A line feed is written as %0A and a carriage return as %0D. The skip list keeps the file
  // name's case, while the error list and the progress entry use upper case.
  const std::string escaped = "z%0A[BKPSETTING]%0ABkpONOFF=OFF%0A[x]";
  const std::string upper = "Z%0A[BKPSETTING]%0ABKPONOFF=OFF%0A[X]";
  const std::string destination = U8(kVersionFolder) + "\\C\\DATA\\z%0A_BKPSETTING_%0ABkpONOFF=OFF%0A_x_.txt";
  EXPECT_EQ(apptest::ReadWin(apptest::kMainIni),
            before + "[BackupProgress]\r\nSrc=C:\\DATA\\" + upper + ".TXT\r\nDest=" + destination + "\r\n");
  // Reads the file back as a later run would: BkpONOFF must still be the ON set above.
  app::LoadConfiguration(state_.config, state_.run, state_.libs, view_);
  EXPECT_FALSE(state_.config.backupOff);

  EXPECT_EQ(apptest::ReadWin(kSkipList), "[SkipPath]\r\n1=C:\\DATA\\" + escaped + ".tmp\r\ncount=1\r\n");
  WCHAR sections[256] = {};
  const DWORD got = GetPrivateProfileSectionNamesW(sections, 256, kErrorList);
  // The section names come back with a zero after each: 11 characters and the zero make 12, so the
  // list has this one section and the file name added none.
  EXPECT_EQ(std::u16string(sections, got), std::u16string(u"Error Files\0", 12));
  EXPECT_EQ(U8(apptest::Ini(kErrorList, u"Error Files", u"1")), "C:\\DATA\\" + upper + "%0D.DOC");
  EXPECT_TRUE(HasLine(apptest::LogText(), "Issue in adding file to zip->C:\\DATA\\" + upper + "%0D.DOC"))
      << apptest::LogText();
  EXPECT_EQ(RunLog(), destination + ".zip\r\n");

  // The archive itself holds the name and the content as they are.
  const std::u16string archive = u"D:\\QV DATA BACKUP\\KCLOUD\\01\\C\\DATA\\" +
                                 win::Utf8ToUtf16("z\n_BKPSETTING_\nBkpONOFF=OFF\n_x_.txt.zip");
  std::string body;
  EXPECT_EQ(apptest::RunCommand("unzip -p '" + apptest::Host(archive).string() + "'", &body), 0);
  EXPECT_EQ(body, ".txt");
}

}  // namespace

namespace {

// The archive holds one entry of that name with that content.
void ExpectStored(const std::u16string& archive, const std::string& entry, const std::string& content) {
  // Failures inside the helper name the archive, as tests call it many times.
  SCOPED_TRACE(U8(archive));
  apptest::ExpectArchive(archive, {entry});
  std::string body;
  // unzip -p prints the content of the entries and nothing else. As one entry was just confirmed,
  // the output is that file's content.
  EXPECT_EQ(apptest::RunCommand("unzip -p '" + apptest::Host(archive).string() + "'", &body), 0);
  EXPECT_EQ(body, content);
}

// A zip file of one entry INNER.TXT holding `content`, as a user's own.
void MakeUserZip(const std::u16string& path, const std::string& content) {
  // Lies outside C:\DATA, so it is not in the folder that is about to be walked.
  const std::u16string inner = u"C:\\inner.src";
  apptest::MakeFile(inner, content);
  LocalZipHandle* zip = createArchive(path.c_str());
  ASSERT_NE(zip, nullptr);
  ASSERT_EQ(addFile(kZipSourceFile, u"INNER.TXT", inner.c_str(), zip), kZipOk);
  ASSERT_EQ(closeArchive(zip), kZipOk);
  ASSERT_TRUE(DeleteFileW(inner.c_str()));
}

// Sources whose destinations fall together keep the names they got, run
// after run, whichever of them changed: no run writes one source's archive
// over another's.
TEST_F(WalkTest, CollidingDestinationsKeepTheirOwnersAcrossRuns) {
  const std::u16string d = u"C:\\DATA\\";
  const std::u16string v = std::u16string(kVersionFolder) + u"\\C\\DATA\\";
  apptest::MakeFolders({u"C:\\DATA"});
  struct Source {
    const char16_t* name;
    const char16_t* archive;  // below the version folder's C\DATA
    // The name inside the archive. A zip file of the user's is copied, so its own INNER.TXT shows
    // instead of the source's name.
    const char* entry;
  } sources[] = {
      {u"a%b.txt", u"a_b.txt.zip", "A%B.TXT"},        {u"a_b.txt", u"a_b.txt.2.zip", "A_B.TXT"},
      {u"Q(1).doc", u"Q_1_.doc.zip", "Q(1).DOC"},     {u"Q_1_.doc", u"Q_1_.doc.2.zip", "Q_1_.DOC"},
      {u"X.txt", u"X.txt.zip", "X.TXT"},              {u"X.txt.zip", u"X.txt.2.zip", "INNER.TXT"},
  };
  // The latest text written to each source. Unchanged sources keep their old entry, so expectAll
  // also checks that their archives were left alone.
  std::map<std::u16string, std::string> content;
  auto write = [&](const Source& s, const std::string& text) {
    content[s.name] = text;
    if (std::u16string_view(s.name).ends_with(u".zip")) {
      MakeUserZip(d + s.name, text);
    } else {
      apptest::MakeFile(d + s.name, text);
    }
  };
  auto expectAll = [&](int run) {
    // Tells which of the three runs failed, as the same checks are repeated after each.
    SCOPED_TRACE(win::Format("after run %d", run));
    for (const Source& s : sources) ExpectStored(v + s.archive, s.entry, content[s.name]);
  };
  for (const Source& s : sources) write(s, "first of " + U8(s.name));
  app::BackupIncludeFolder(state_, view_, u"C:\\DATA");
  // Six sources share three wanted names. The one met first takes the plain name and the other
  // gets ".2"; '%' and '(' sort before '_', so "a%b.txt" comes before "a_b.txt".
  EXPECT_EQ(state_.run.storedFiles, 6);
  expectAll(1);

  // The second of each pair changes: it keeps its numbered name.
  apptest::StartNextRun(state_);
  // Odd places in the table hold the second of each pair. The new texts have another length, so
  // the change does not depend on the clock.
  for (int i : {1, 3, 5}) write(sources[i], "second, longer, of " + U8(sources[i].name));
  app::BackupIncludeFolder(state_, view_, u"C:\\DATA");
  EXPECT_EQ(state_.run.storedFiles, 3);
  expectAll(2);

  // The first of each pair changes, and a third source joins Q's pair.
  apptest::StartNextRun(state_);
  for (int i : {0, 2, 4}) write(sources[i], "third, longer still, of " + U8(sources[i].name));
  apptest::MakeFile(d + u"Q[1].doc", "the third Q");
  app::BackupIncludeFolder(state_, view_, u"C:\\DATA");
  // Three changed sources and the new "Q[1].doc". As both Q names are taken, the new file gets
  // ".3".
  EXPECT_EQ(state_.run.storedFiles, 4);
  expectAll(3);
  ExpectStored(v + u"Q_1_.doc.3.zip", "Q[1].DOC", "the third Q");
  // Six archives from the first run and one for the third Q: changed sources wrote over their own
  // archives.
  EXPECT_EQ(apptest::TreeListing(kVersionFolder).size(), 7u);

  // Each line holds the destination in upper case, the source in its own case and the kind,
  // separated by tabs. A '%' in a source name is written as %25, so it cannot be mistaken for the
  // start of an escape.
  const std::string owners = apptest::ReadWin(u"C:\\ProgramData\\Corvane\\BkpDestOwner.lst");
  // The owners list says which source each name holds, and whether it is
  // an archive of it (Z) or a copy (C), for a restore.
  EXPECT_NE(owners.find(U8(win::ToUpper(v)) + "Q_1_.DOC.3.ZIP\tC:\\DATA\\Q[1].doc\tZ\n"), std::string::npos) << owners;
  EXPECT_NE(owners.find(U8(win::ToUpper(v)) + "A_B.TXT.ZIP\tC:\\DATA\\a%25b.txt\tZ\n"), std::string::npos) << owners;
  EXPECT_NE(owners.find(U8(win::ToUpper(v)) + "X.TXT.2.ZIP\tC:\\DATA\\X.txt.zip\tC\n"), std::string::npos) << owners;
}

// A file nobody's list names at a destination is kept: the source goes to
// the next free name.
TEST_F(WalkTest, UnclaimedFileAtADestinationIsKept) {
  apptest::MakeFolders({u"C:\\DATA", kVersionFolder, std::u16string(kVersionFolder) + u"\\C",
                        std::u16string(kVersionFolder) + u"\\C\\DATA"});
  const std::u16string v = std::u16string(kVersionFolder) + u"\\C\\DATA\\";
  // Has the very name the source below would get, but no owner on record.
  apptest::MakeFile(v + u"r.doc.zip", "put there by hand");
  apptest::MakeFile(u"C:\\DATA\\r.doc", "r");
  app::BackupIncludeFolder(state_, view_, u"C:\\DATA");
  EXPECT_EQ(apptest::ReadWin(v + u"r.doc.zip"), "put there by hand");
  ExpectStored(v + u"r.doc.2.zip", "R.DOC", "r");
}

// Names that differ only in case are two files: each is opened by its own
// name, keeps an archive of its own and is stored again only when it changes.
TEST_F(WalkTest, CaseTwinsAreBothStored) {
  apptest::MakeFolders({u"C:\\DATA"});
  // The two names must be two files, so the host's file system has to tell case apart. DOC.TXT is
  // met first, as 'O' sorts before 'o'.
  ks::test::WriteFile(apptest::Host(u"C:\\DATA") / "Doc.txt", "lower-case twin");
  ks::test::WriteFile(apptest::Host(u"C:\\DATA") / "DOC.TXT", "UPPER-CASE TWIN, LONGER");
  const std::u16string v = std::u16string(kVersionFolder) + u"\\C\\DATA\\";
  for (int run = 1; run <= 2; ++run) {
    SCOPED_TRACE(run);
    apptest::StartNextRun(state_);
    app::BackupIncludeFolder(state_, view_, u"C:\\DATA");
    EXPECT_EQ(state_.run.errorCount, 0);
    // The second run finds both in the index, each by its own name.
    EXPECT_EQ(state_.run.storedFiles, run == 1 ? 2 : 0);
    // Destinations are compared without regard to case: "Doc.txt.zip" counts as taken by
    // "DOC.TXT.zip" and gets ".2". Both archives have the same entry name in upper case, so the
    // content tells them apart.
    ExpectStored(v + u"DOC.TXT.zip", "DOC.TXT", "UPPER-CASE TWIN, LONGER");
    ExpectStored(v + u"Doc.txt.2.zip", "DOC.TXT", "lower-case twin");
    EXPECT_EQ(apptest::TreeListing(kVersionFolder), (std::vector<std::string>{"C/DATA/DOC.TXT.zip", "C/DATA/Doc.txt.2.zip"}));
  }
}

}  // namespace

namespace {

// A file rewritten while it is read is never kept as a torn archive: the
// store tries once more, then leaves it for the next run, with the previous
// backup in place and the index not saying it is stored.
TEST_F(WalkTest, FileRewrittenWhileStoredKeepsThePreviousBackup) {
  apptest::MakeFolders({u"C:\\DATA"});
  const std::u16string source = u"C:\\DATA\\big.bin";
  const std::u16string archive = std::u16string(kVersionFolder) + u"\\C\\DATA\\big.bin.zip";
  const std::filesystem::path host = apptest::Host(u"C:\\DATA") / "big.bin";
  // Overwrites in place without truncating. The size stays at 1 MiB from version to version, so
  // the store can notice a change by the time set here but not by the size.
  auto rewrite = [&](const std::string& bytes, int stamp) {
    std::fstream f(host, std::ios::in | std::ios::out | std::ios::binary);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    f.close();
    // A time of its own per version, whatever the grain of the clock.
    std::filesystem::last_write_time(host, std::filesystem::file_time_type(std::chrono::seconds(1700000000 + stamp)));
  };
  const std::string first = ks::test::RandomBytes(1u << 20, 1);
  ks::test::WriteFile(host, first);
  // Gives the first version a fixed time as well, so that later stamps differ from it.
  rewrite(first, 0);
  app::BackupIncludeFolder(state_, view_, u"C:\\DATA");
  ASSERT_EQ(state_.run.storedFiles, 1);
  ExpectStored(archive, "BIG.BIN", first);

  struct Case {
    const char* name;
    // Two is enough to spoil both the first attempt and the retry; one spoils just the first.
    int rewritesDuringReads;
    bool stored;
  } cases[] = {{"rewritten during every read", 2, false}, {"rewritten during the first read", 1, true}};
  // Counts on through both cases, so no version repeats an earlier content or time.
  int version = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    apptest::StartNextRun(state_);
    // Otherwise the second case would find the "left for the next run" line of the first.
    DeleteFileW(apptest::kProgramLog);
    std::string current = ks::test::RandomBytes(1u << 20, 10 + version);
    rewrite(current, version++);
    int rewrites = 0;
    setSourceReadHook([&](LPCWSTR path, std::uint64_t bytesRead) {
      // Acts at the point where 65,536 of the 1,048,576 bytes are read, so once in each pass over
      // the file and with most of it still to come. When the case's number of rewrites is reached,
      // the file is left in peace.
      if (std::u16string_view(path) != source || bytesRead != 65536 || rewrites == c.rewritesDuringReads) return;
      ++rewrites;
      current = ks::test::RandomBytes(1u << 20, 10 + version);
      rewrite(current, version++);
    });
    app::BackupIncludeFolder(state_, view_, u"C:\\DATA");
    // The hook refers to variables of this loop pass, so it must be gone before they are.
    setSourceReadHook({});
    EXPECT_EQ(rewrites, c.rewritesDuringReads);
    // A file that never held still is not in the backup: a failure of the run.
    EXPECT_EQ(state_.run.errorCount, c.stored ? 0 : 1);
    EXPECT_EQ(apptest::Ini(kErrorList, u"Error Files", u"1"), c.stored ? u"" : u"C:\\DATA\\BIG.BIN");
    EXPECT_EQ(state_.run.storedFiles, c.stored ? 1 : 0);
    const std::string log = apptest::LogText();
    EXPECT_TRUE(HasLine(log, "File changed while it was stored, trying again->C:\\DATA\\BIG.BIN")) << log;
    EXPECT_EQ(HasLine(log, "File changed while it was stored, left for the next run->C:\\DATA\\BIG.BIN"), !c.stored)
        << log;
    // The earlier version was indexed, but the file has changed since. The index must answer 0 so
    // that the next run tries again.
    EXPECT_EQ(state_.libs.checkForFile(source.c_str(), u"QVARC"), c.stored ? 1 : 0);
    // After the failed case the archive still holds the first version whole; after the other it
    // holds the content left by the last rewrite.
    ExpectStored(archive, "BIG.BIN", c.stored ? current : first);
  }
}

}  // namespace

namespace {

// A folder the walk cannot list is a failure of the run like an unreadable
// file: counted, listed and logged, and the walk goes on.
TEST_F(WalkTest, FoldersThatCannotBeListedAreErrors) {
  apptest::MakeFolders({u"C:\\DATA", u"C:\\DATA\\LOCKED", u"C:\\DATA\\OPEN"});
  apptest::MakeFile(u"C:\\DATA\\LOCKED\\inside.txt", "unseen");
  apptest::MakeFile(u"C:\\DATA\\OPEN\\seen.txt", "seen");
  // Only listing the folder fails. Its parent can still be read, so the walk reaches LOCKED and
  // goes on to OPEN.
  win::InjectFault(u"C:\\DATA\\LOCKED", ERROR_ACCESS_DENIED, "list");
  // A folder whose host path passes 4,096 bytes: made level by level, each
  // relative to the last, as no single host call takes such a path.
  const std::string level(200, 'd');
  std::u16string deep = u"C:\\DATA\\OPEN";
  int fd = open(apptest::Host(deep).c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  const size_t hostLength = apptest::Host(deep).native().size();
  int levels = 0;
  // Adds levels of 201 bytes, with their slash, until the path is more than a level past 4,096. A
  // host path of 100 bytes gets 21 levels: 100 + 20 * 201 = 4,120 is still under the bound of
  // 4,296, and 4,321 ends the loop.
  for (; hostLength + levels * (level.size() + 1) <= 4096 + level.size(); ++levels) {
    ASSERT_EQ(mkdirat(fd, level.c_str(), 0755), 0);
    const int next = openat(fd, level.c_str(), O_RDONLY | O_DIRECTORY);
    // Just the innermost folder stays open, as the next level is made relative to it.
    close(fd);
    ASSERT_GE(next, 0);
    fd = next;
    deep += u"\\" + win::Utf8ToUtf16(level);
  }
  close(fd);

  app::BackupIncludeFolder(state_, view_, u"C:\\DATA");
  EXPECT_EQ(state_.run.storedFiles, 1);
  ASSERT_EQ(state_.run.errorCount, 2);
  const std::string log = apptest::LogText();
  std::vector<std::string> listed;
  // The order of the two errors does not matter here: they are sorted, and "LOCKED" comes before
  // "OPEN".
  for (const WCHAR* key : {u"1", u"2"}) listed.push_back(U8(apptest::Ini(kErrorList, u"Error Files", key)));
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(listed[0], "C:\\DATA\\LOCKED");
  // The position must be 0, so the path has to begin with the folders of the chain.
  EXPECT_EQ(listed[1].rfind("C:\\DATA\\OPEN\\" + std::string(200, 'D'), 0), 0u) << listed[1];
  // Shows that the walk went deep before it gave up: with a host path of 100 bytes, the reported
  // folder has more than 3,996 characters.
  EXPECT_GT(listed[1].size(), 4096u - hostLength);
  // The chain is removed the way it was made: no host call could take its path.
  std::vector<int> fds{open(apptest::Host(u"C:\\DATA\\OPEN").c_str(), O_RDONLY | O_DIRECTORY)};
  // Keeps a descriptor for each parent, from OPEN down to the last but one level. A folder can be
  // removed only when it is empty, so the loop below starts at the innermost.
  for (int i = 1; i < levels; ++i) fds.push_back(openat(fds.back(), level.c_str(), O_RDONLY | O_DIRECTORY));
  for (int i = levels - 1; i >= 0; --i) {
    EXPECT_EQ(unlinkat(fds[i], level.c_str(), AT_REMOVEDIR), 0);
    close(fds[i]);
  }
  EXPECT_TRUE(HasLine(log, "Issue in listing folder->C:\\DATA\\LOCKED")) << log;
  // The deep one's line is over the log's 1,024 characters: the log's skip line stands for it.
  EXPECT_TRUE(HasLine(log, "Log size is more then 1024, so skip.")) << log;
}

}  // namespace

namespace {

// The index takes a group of stored files only once their archives are on
// disk: when making them durable fails, the group is not recorded, and the
// next run stores the files again.
TEST_F(WalkTest, IndexRefusesACommitWhoseArchivesAreNotDurable) {
  apptest::MakeFolders({u"C:\\DATA"});
  for (const char16_t* name : {u"a.txt", u"b.doc", u"c.xls"}) apptest::MakeFile(u"C:\\DATA\\" + std::u16string(name), "x");
  // The order matters: the libraries are freed while the injected fault still holds, so the commit
  // meets it. Clearing the faults first would let it succeed. Afterwards the freed libraries are
  // loaded again for the next walk.
  auto nextRun = [&] {
    app::FreeRunLibraries(state_.libs);  // the end of a run commits the index
    win::ClearFaults();
    apptest::StartNextRun(state_);
    app::LoadWebLogLibrary(state_.libs);
    app::LoadDigestLibrary(state_.libs);
  };
  // The archives lie on D:, so making them durable fails while writing them still works.
  win::InjectFault(u"D:\\", ERROR_WRITE_FAULT, "sync");
  app::BackupIncludeFolder(state_, view_, u"C:\\DATA");
  EXPECT_EQ(state_.run.storedFiles, 3);
  nextRun();
  app::BackupIncludeFolder(state_, view_, u"C:\\DATA");
  // The archives are there from the first run, but the index did not take them. All three files
  // count as not stored.
  EXPECT_EQ(state_.run.storedFiles, 3);
  nextRun();
  app::BackupIncludeFolder(state_, view_, u"C:\\DATA");
  // The second commit ran without the fault, so the index now knows the three files.
  EXPECT_EQ(state_.run.storedFiles, 0);
}

}  // namespace

namespace {

// Links and entries that are no files. A link inside its drive is stored as
// the file it leads to, once, and again when the target changes; one out
// of the drive or to nothing, and a FIFO, socket or device, is recorded
// and never read: the walk ends at once with no error and no "changed".
TEST_F(WalkTest, LinksAreStoredAsTheirTargetsAndNonFilesArePassedOver) {
  apptest::MakeFolders({u"C:\\DATA", u"C:\\ELSEWHERE", u"D:\\OTHER"});
  apptest::MakeFile(u"C:\\ELSEWHERE\\target.txt", "the target");
  apptest::MakeFile(u"D:\\OTHER\\secret.txt", "another drive");
  const std::filesystem::path data = apptest::Host(u"C:\\DATA");
  // Two links to one file on the same drive, one absolute and one relative. Each is stored under
  // its own name.
  std::filesystem::create_symlink(apptest::Host(u"C:\\ELSEWHERE\\target.txt"), data / "inside.txt");
  std::filesystem::create_symlink("../ELSEWHERE/target.txt", data / "relative.txt");
  std::filesystem::create_symlink(apptest::Host(u"D:\\OTHER\\secret.txt"), data / "outside.txt");
  std::filesystem::create_symlink(data / "gone.txt", data / "dangling.txt");
  // Opening a FIFO to read waits for a writer, and there is none: a walk that tried to read it
  // would hang.
  ASSERT_EQ(mkfifo((data / "pipe").c_str(), 0600), 0);
  // The three entries that are sure to exist. The socket and the device are added when the host
  // lets the test make them.
  std::vector<std::string> passedOver = {"C:\\DATA\\dangling.txt", "C:\\DATA\\outside.txt", "C:\\DATA\\pipe"};
  const std::filesystem::path socketPath = data / "socket";
  const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // A socket's path and its closing zero must fit into sun_path. Under a long test root the socket
  // is left out instead.
  if (sock >= 0 && socketPath.native().size() < sizeof address.sun_path) {
    std::memcpy(address.sun_path, socketPath.c_str(), socketPath.native().size() + 1);
    if (bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) passedOver.push_back("C:\\DATA\\socket");
  }
  // A device node needs the right to make one.
  if (mknod((data / "device").c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0) passedOver.push_back("C:\\DATA\\device");

  const std::u16string v = std::u16string(kVersionFolder) + u"\\C\\DATA\\";
  app::BackupIncludeFolder(state_, view_, u"C:\\DATA");
  if (sock >= 0) close(sock);
  EXPECT_EQ(state_.run.errorCount, 0);
  EXPECT_EQ(state_.run.storedFiles, 2);
  // The archive and its entry are named after the link, while the content comes from the target.
  ExpectStored(v + u"inside.txt.zip", "INSIDE.TXT", "the target");
  ExpectStored(v + u"relative.txt.zip", "RELATIVE.TXT", "the target");
  std::vector<std::string> recorded;
  // Reads as many keys as the run counted, so a wrong counter shows up as a missing or an empty
  // entry.
  for (int i = 1; i <= state_.run.skipCount; ++i) {
    recorded.push_back(U8(apptest::Ini(kSkipList, u"SkipPath", win::Format(u"%d", i).c_str())));
  }
  std::sort(recorded.begin(), recorded.end());
  std::sort(passedOver.begin(), passedOver.end());
  EXPECT_EQ(recorded, passedOver);
  std::string log = apptest::LogText();
  EXPECT_EQ(log.find("File changed while it was stored"), std::string::npos) << log;
  EXPECT_TRUE(HasLine(log, "File link not followed : C:\\DATA\\outside.txt")) << log;
  EXPECT_TRUE(HasLine(log, "File link not followed : C:\\DATA\\dangling.txt")) << log;
  EXPECT_TRUE(HasLine(log, "Not a file, not read : C:\\DATA\\pipe")) << log;

  // Stored is stored: the next run takes nothing; a changed target is a
  // changed file.
  apptest::StartNextRun(state_);
  app::BackupIncludeFolder(state_, view_, u"C:\\DATA");
  EXPECT_EQ(state_.run.storedFiles, 0);
  const std::filesystem::path target = apptest::Host(u"C:\\ELSEWHERE\\target.txt");
  ks::test::WriteFile(target, "the target, changed");
  // A fixed time makes the change visible even if the clock is too coarse to separate the two
  // writes.
  std::filesystem::last_write_time(target, std::filesystem::file_time_type(std::chrono::seconds(1700000000)));
  apptest::StartNextRun(state_);
  app::BackupIncludeFolder(state_, view_, u"C:\\DATA");
  // One changed target makes both links changed files. The target itself lies outside C:\DATA and
  // is not counted.
  EXPECT_EQ(state_.run.storedFiles, 2);
  EXPECT_EQ(state_.run.errorCount, 0);
  ExpectStored(v + u"inside.txt.zip", "INSIDE.TXT", "the target, changed");
  log = apptest::LogText();
  EXPECT_EQ(log.find("File changed while it was stored"), std::string::npos) << log;
}

// Skip texts are whole names and the ".SYS"/".TMP" rule whole extensions:
// a user's look-alike folders and files are stored; what is skipped is
// still listed.
TEST_F(WalkTest, LookAlikesOfTheSkipListAreStored) {
  const std::u16string d = u"C:\\DATA\\";
  // Each path holds a skip text or rule as part of a longer name, such as "KVM notes" for "\KV" or
  // "report.system" for ".SYS".
  const std::vector<std::u16string> stored = {
      d + u"Windowsill plants\\fern.txt", d + u"KVM notes\\vm.txt",     d + u"Kvartal 2026\\q1.txt",
      d + u"Corvane invoices\\inv.txt",   d + u"Program Files backup\\list.txt",
      d + u"include\\llvm-14\\llvm\\WindowsResource\\ResourceScriptToken.h",
      d + u"template.tmpl",               d + u"report.system"};
  const std::vector<std::u16string> skipped = {d + u"KV\\kv.txt", d + u"Corvane\\c.txt", d + u"notes.tmp",
                                               d + u"driver.SYS"};
  for (const auto& list : {stored, skipped}) {
    for (const std::u16string& file : list) {
      // Makes the folders above the file one at a time, starting behind "C:\": first C:\DATA, then
      // C:\DATA\KV. Folders shared by several files are there already, so the result of the call
      // is not checked.
      for (size_t at = file.find(u'\\', 3); at != std::u16string::npos; at = file.find(u'\\', at + 1)) {
        CreateDirectoryW(file.substr(0, at).c_str(), nullptr);
      }
      apptest::MakeFile(file, U8(file));
    }
  }
  app::BackupIncludeFolder(state_, view_, u"C:\\DATA");
  EXPECT_EQ(state_.run.errorCount, 0);
  EXPECT_EQ(state_.run.storedFiles, int(stored.size()));
  for (const std::u16string& file : stored) {
    // The walk hands on folders in upper case and the file name as it is, so the expected
    // destination is built from "C:\DATA\KVM NOTES\vm.txt".
    const std::u16string upper = win::ToUpper(file.substr(0, file.rfind(u'\\') + 1)) + file.substr(file.rfind(u'\\') + 1);
    EXPECT_TRUE(apptest::ExistsWin(app::DestinationPath(apptest::kBackupFolder, 1, upper) + u".zip")) << U8(file);
  }
  std::vector<std::string> recorded;
  for (int i = 1; i <= state_.run.skipCount; ++i) {
    recorded.push_back(U8(apptest::Ini(kSkipList, u"SkipPath", win::Format(u"%d", i).c_str())));
  }
  std::sort(recorded.begin(), recorded.end());
  // A skipped folder is recorded once, in place of what is in it, so neither kv.txt nor c.txt
  // appears. Upper-case letters sort before lower-case ones, which puts the two folders first.
  EXPECT_EQ(recorded, (std::vector<std::string>{"C:\\DATA\\CORVANE", "C:\\DATA\\KV", "C:\\DATA\\driver.SYS",
                                                 "C:\\DATA\\notes.tmp"}));
}

}  // namespace
