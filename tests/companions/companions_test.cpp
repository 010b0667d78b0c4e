/*
 * Tests the companion libraries by way of their exported functions, much as a program that loads
 * them at run time would. A test prepares a small Windows-like machine under the test root, loads
 * a library by its Windows name, binds the exports and checks both the returned values and the
 * files left behind. The web log tests share an SQLite index that outlives the library, so their
 * fixture deletes it before loading, and several tests unload and reload to prove that a record is
 * on disk. The vault tests read the same ini file through the sealing functions and through the
 * plain ones. MD5 is also checked directly, without a library.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <sqlite3.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include "companions/companion_api.h"
#include "companions/md5.h"
#include "platform/kernel32/paths.h"
#include "platform/kernel32/win_files.h"
#include "platform/kernel32/win_library.h"
#include "platform/advapi32/win_profile.h"
#include "platform/kernel32/win_text.h"
#include "tests/support/test_root.h"

namespace {

// The order matters: the drive table is written first, reloading puts it into effect, and only
// then can folders be created on C:. The results of CreateDirectoryW are ignored because the
// folders may be there from an earlier test.
void SetUpMachine() {
  ks::test::WriteFile(win::RootFolder() / "drives.ini",
                      "[C]\r\ntype=fixed\r\n[D]\r\ntype=fixed\r\n[Program]\r\npath=" + (ks::test::BinaryDir() / "bin").string() + "\r\n");
  win::ReloadNamespace();
  CreateDirectoryW(u"C:\\ProgramData", nullptr);
  CreateDirectoryW(u"C:\\ProgramData\\Corvane", nullptr);
}

// Nothing ties Fn to the export at compile time, so the name and the function type must be kept in
// step with the library by hand. A missing export is recorded as a failure and the caller receives
// null.
template <class Fn>
Fn Bind(HMODULE module, const char* name) {
  Fn fn = reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name)));
  EXPECT_NE(fn, nullptr) << name;
  return fn;
}

TEST(Md5, Rfc1321Vectors) {
  // The lengths matter as much as the letters. MD5 works on blocks of 64 bytes and appends at
  // least 9 bytes of padding: 62 characters need 71 bytes and so spill into a second block, and 80
  // characters fill one block with 16 left over.
  const std::pair<std::string, std::string> cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& [in, hex] : cases) EXPECT_EQ(companions::Md5Hex(in.data(), in.size()), hex) << in;
}

TEST(DigestLibrary, FillsTheCallersBufferWithHexAndNul) {
  SetUpMachine();
  HMODULE module = LoadLibraryW(u"qvvcapi.dll");
  ASSERT_NE(module, nullptr);
  auto md5 = Bind<GetBufferMD5Fn>(module, "GetBufferMD5");
  // 32 hex digits and the NUL. The buffer is filled with 'x' first, so a missing terminator cannot
  // be hidden by a zero that happened to be there.
  char digest[33];
  std::memset(digest, 'x', sizeof digest);
  md5("abc", digest, 3);
  EXPECT_EQ(std::string(digest), "900150983cd24fb0d6963f7d28e17f72");
  FreeLibrary(module);
}

// The function pointers are valid only while the module is loaded. A test that calls FreeLibrary
// must therefore call Load before it uses them again, and before TearDown, which frees the module
// once more.
class WebLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetUpMachine();
    // An index and folders of its own: what another test left is gone.
    for (const char16_t* folder : {u"C:\\Data", u"D:\\X"}) {
      std::filesystem::remove_all(*win::MapToHost(folder));
      CreateDirectoryW(folder, nullptr);
    }
    // The -wal and -shm files are SQLite's companions to the database and have to go with it. This
    // happens before Load, while the library does not yet have the index in use.
    for (const char* name : {"QVWebLog.db", "QVWebLog.db-wal", "QVWebLog.db-shm"}) {
      std::filesystem::remove(*win::MapToHost(kDataFolder) / name);
    }
    Load();
    // Five bytes; the test of the old index form writes that size into its row.
    Write(u"C:\\Data\\Report.doc", "first");
  }
  void TearDown() override { FreeLibrary(module); }
  void Load() {
    module = LoadLibraryW(u"C:\\Program Files\\Corvane\\QVWebLog.dll");
    ASSERT_NE(module, nullptr);
    check = Bind<CheckForFileFn>(module, "CheckForFile");
    add = Bind<AddFileFn>(module, "AddFile");
    destination = Bind<A2LD_WWWFn>(module, "A2LD_WWW");
    remove = Bind<RemoveStoredFileFn>(module, "RemoveStoredFile");
  }
  static void Write(const char16_t* path, const std::string& text) {
    // CREATE_ALWAYS truncates, so a rewrite leaves nothing of a longer text. The handle allows no
    // sharing and is closed before the library looks at the file.
    HANDLE f = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(f, INVALID_HANDLE_VALUE);
    DWORD n = 0;
    WriteFile(f, text.data(), static_cast<DWORD>(text.size()), &n, nullptr);
    CloseHandle(f);
  }
  // A FILETIME is one 64-bit count split into two halves, low half first. Opening with
  // OPEN_EXISTING keeps the contents, so the time changes and the size does not.
  static void SetWriteTime(const char16_t* path, ULONGLONG ticks) {
    HANDLE f = CreateFileW(path, GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    FILETIME ft{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
    SetFileTime(f, nullptr, nullptr, &ft);
    CloseHandle(f);
  }
  // Records `source` as stored at `archive`, which is written first.
  void Store(const char16_t* source, const char16_t* archive, const std::string& bytes = "archive") {
    Write(archive, bytes);
    // The order of the three steps is fixed. The archive has to exist when its destination is
    // recorded, since its size goes into the index, and add() must precede destination() because a
    // new stamp drops the archive recorded earlier.
    ASSERT_EQ(add(source, u"QVARC"), 1);
    ASSERT_EQ(destination(source, archive, u"QVARC"), 1);
  }
  static constexpr const char16_t* kDataFolder = u"C:\\ProgramData\\Corvane";
  HMODULE module = nullptr;
  CheckForFileFn check = nullptr;
  AddFileFn add = nullptr;
  A2LD_WWWFn destination = nullptr;
  RemoveStoredFileFn remove = nullptr;
};

TEST_F(WebLogTest, AFileIsBackedUpOnlyWhileItIsUnchanged) {
  const char16_t* file = u"C:\\Data\\Report.doc";
  EXPECT_EQ(check(file, u"QVARC"), 0);
  EXPECT_EQ(add(u"C:\\DATA\\REPORT.DOC", u"QVARC"), 1);
  EXPECT_EQ(check(file, u"QVARC"), 0);  // not till it is known where it went
  Write(u"D:\\X\\REPORT.DOC.zip", "archive");
  EXPECT_EQ(destination(u"c:\\data\\report.DOC", u"D:\\X\\REPORT.DOC.zip", u"QVARC"), 1);
  EXPECT_EQ(check(file, u"QVARC"), 1);
  EXPECT_EQ(check(u"c:\\data\\report.DOC", u"QVARC"), 1);  // any spelling of the one file
  EXPECT_EQ(check(file, u"OTHER"), 0);                     // but keyed by tag

  // From 5 bytes to 14, so the size alone is enough to tell the versions apart.
  Write(file, "second, longer");
  EXPECT_EQ(check(file, u"QVARC"), 0);  // size changed
  EXPECT_EQ(add(file, u"QVARC"), 1);
  EXPECT_EQ(check(file, u"QVARC"), 0);  // a new stamp forgets the old archive
  EXPECT_EQ(destination(file, u"D:\\X\\REPORT.DOC.zip", u"QVARC"), 1);
  EXPECT_EQ(check(file, u"QVARC"), 1);

  // The contents stay at 14 bytes; only the write time moves, to a fixed value.
  SetWriteTime(file, 132000000000000000ull);
  EXPECT_EQ(check(file, u"QVARC"), 0);  // same size, other time

  // A file that does not exist cannot be recorded, and a null path is answered with 0.
  EXPECT_EQ(check(u"C:\\Data\\Missing.doc", u"QVARC"), 0);
  EXPECT_EQ(add(u"C:\\Data\\Missing.doc", u"QVARC"), 0);
  EXPECT_EQ(check(nullptr, u"QVARC"), 0);
  EXPECT_EQ(remove(nullptr, u"QVARC"), 0);
}

// A file counts as backed up only while its archive stands where it was
// put, as it was: one deleted, replaced, or made a folder is stored again.
TEST_F(WebLogTest, AFileIsBackedUpOnlyWhileItsArchiveIsThere) {
  const char16_t* file = u"C:\\Data\\Report.doc";
  const char16_t* archive = u"D:\\X\\Report.doc.zip";
  // backedUp is the answer check() must give after the change has been made to a freshly stored
  // archive.
  struct Case {
    const char* name;
    std::function<void()> change;
    BYTE backedUp;
  } cases[] = {
      {"as stored", [] {}, 1},
      {"deleted", [&] { DeleteFileW(archive); }, 0},
      {"of another size", [&] { Write(archive, "archive, rewritten"); }, 0},
      {"same size, other bytes", [&] { Write(archive, "ARCHIVE"); }, 1},
      {"a folder in its place",
       [&] {
         DeleteFileW(archive);
         CreateDirectoryW(archive, nullptr);
       },
       0},
  };
  // Size decides, not contents: "archive" and "ARCHIVE" are both 7 bytes and still count, while
  // "archive, rewritten" has 18 and does not.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears a folder that may stand in the archive's place, which Write could not replace with a
    // file. With no folder there the call fails and changes nothing, so the rows can be put in
    // another order.
    RemoveDirectoryW(archive);
    Store(file, archive);
    c.change();
    EXPECT_EQ(check(file, u"QVARC"), c.backedUp);
  }
  // A destination the table does not hold: nothing can stand there.
  ASSERT_EQ(add(file, u"QVARC"), 1);
  // Q: is not in the drive table. The destination is accepted all the same, and it is check() that
  // answers 0.
  EXPECT_EQ(destination(file, u"Q:\\Nowhere\\Report.doc.zip", u"QVARC"), 1);
  EXPECT_EQ(check(file, u"QVARC"), 0);
}

// Names that differ only in case are two files of the host folder, each
// with an entry of its own.
TEST_F(WebLogTest, CaseTwinsHaveEntriesOfTheirOwn) {
  // The twin is created through the host path, which keeps the lower-case name as a separate file
  // beside Report.doc.
  ks::test::WriteFile(*win::MapToHost(u"C:\\Data") / "report.doc", "second file, longer");
  Store(u"C:\\DATA\\Report.doc", u"D:\\X\\Report.doc.zip", "one");
  EXPECT_EQ(check(u"C:\\DATA\\Report.doc", u"QVARC"), 1);
  // With both files present, the exact spelling picks the entry, so storing one twin says nothing
  // about the other.
  EXPECT_EQ(check(u"C:\\DATA\\report.doc", u"QVARC"), 0);
  Store(u"C:\\DATA\\report.doc", u"D:\\X\\report.doc.2.zip", "two");
  // Reloading makes the answers come from the index on disk instead of the library's memory.
  FreeLibrary(module);
  Load();
  EXPECT_EQ(check(u"C:\\DATA\\Report.doc", u"QVARC"), 1);
  EXPECT_EQ(check(u"C:\\DATA\\report.doc", u"QVARC"), 1);
  // The archive's name is matched without regard to case, and removing it must leave the other
  // twin's entry alone.
  EXPECT_EQ(remove(u"d:\\x\\REPORT.DOC.2.ZIP", u"QVARC"), 1);  // the stored names never differ only in case
  EXPECT_EQ(check(u"C:\\DATA\\Report.doc", u"QVARC"), 1);
  EXPECT_EQ(check(u"C:\\DATA\\report.doc", u"QVARC"), 0);
}

// A deleted archive is forgotten: the file counts as stored no more, even
// when the same bytes are put back.
TEST_F(WebLogTest, ADeletedArchiveIsForgotten) {
  const char16_t* file = u"C:\\Data\\Report.doc";
  Store(file, u"D:\\X\\Report.doc.zip");
  // remove() takes the archive's path, not the source's, and both path and tag have to match;
  // otherwise it returns 0 and the entry stays.
  EXPECT_EQ(remove(u"D:\\X\\Other.doc.zip", u"QVARC"), 0);
  EXPECT_EQ(remove(u"D:\\X\\Report.doc.zip", u"OTHER"), 0);
  EXPECT_EQ(remove(u"D:\\X\\Report.doc.zip", u"QVARC"), 1);
  EXPECT_EQ(check(file, u"QVARC"), 0);
  // The entry must be gone from the stored index too, so the second remove() finds nothing.
  FreeLibrary(module);
  Load();
  EXPECT_EQ(check(file, u"QVARC"), 0);
  EXPECT_EQ(remove(u"D:\\X\\Report.doc.zip", u"QVARC"), 0);
  // An archive that went to another source's name no longer stands for
  // the first.
  Store(file, u"D:\\X\\Report.doc.zip");
  Write(u"C:\\Data\\Other.doc", "other");
  Store(u"C:\\Data\\Other.doc", u"D:\\X\\Report.doc.zip");
  EXPECT_EQ(check(file, u"QVARC"), 0);
  EXPECT_EQ(check(u"C:\\Data\\Other.doc", u"QVARC"), 1);
}

TEST_F(WebLogTest, RecordsSurviveUnloadingTheLibrary) {
  Store(u"C:\\Data\\Report.doc", u"D:\\X\\Report.doc.zip");
  FreeLibrary(module);
  Load();
  EXPECT_EQ(check(u"C:\\Data\\Report.doc", u"QVARC"), 1);
}

// An index of the first form (upper-cased keys, nothing known of the
// archives) is emptied when opened: every file is stored once more.
TEST_F(WebLogTest, AnIndexOfTheFirstFormIsStoredAgainOnce) {
  // The library must let go of the index before the file is deleted and written anew by hand.
  FreeLibrary(module);
  const auto db = *win::MapToHost(kDataFolder) / "QVWebLog.db";
  for (const char* name : {"QVWebLog.db", "QVWebLog.db-wal", "QVWebLog.db-shm"}) {
    std::filesystem::remove(db.parent_path() / name);
  }
  WIN32_FILE_ATTRIBUTE_DATA data{};
  ASSERT_TRUE(GetFileAttributesExW(u"C:\\Data\\Report.doc", GetFileExInfoStandard, &data));
  // The cast comes before the shift: shifting a 32-bit DWORD by 32 is undefined.
  const ULONGLONG ticks = (ULONGLONG(data.ftLastWriteTime.dwHighDateTime) << 32) | data.ftLastWriteTime.dwLowDateTime;
  Write(u"D:\\X\\REPORT.DOC.zip", "archive");
  sqlite3* old = nullptr;
  ASSERT_EQ(sqlite3_open(db.c_str(), &old), SQLITE_OK);
  // The row carries the file's real size, 5, and its real write time, and the archive it names
  // exists. A check() that gives 0 can thus be put down to the old table form, which has no
  // stored_size column, and not to a changed file.
  const std::string sql =
      "CREATE TABLE files(tag TEXT NOT NULL, path TEXT NOT NULL, size INTEGER NOT NULL, last_write INTEGER NOT NULL,"
      " destination TEXT, PRIMARY KEY(tag, path)) WITHOUT ROWID;"
      "INSERT INTO files VALUES('QVARC', 'C:\\DATA\\REPORT.DOC', 5, " + std::to_string(ticks) +
      ", 'D:\\X\\REPORT.DOC.zip');";
  EXPECT_EQ(sqlite3_exec(old, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(old);
  Load();
  EXPECT_EQ(check(u"C:\\Data\\Report.doc", u"QVARC"), 0);
  Store(u"C:\\Data\\Report.doc", u"D:\\X\\REPORT.DOC.zip");
  EXPECT_EQ(check(u"C:\\Data\\Report.doc", u"QVARC"), 1);
  FreeLibrary(module);
  ASSERT_EQ(sqlite3_open(db.c_str(), &old), SQLITE_OK);
  std::string rows;
  // SQLite calls the function once per result row, for both statements in turn. Columns are joined
  // with '|' and rows end in a line break; returning 0 lets the query go on.
  sqlite3_exec(
      old, "PRAGMA user_version; SELECT path, stored_size FROM files;",
      [](void* out, int n, char** values, char**) {
        for (int i = 0; i < n; ++i) *static_cast<std::string*>(out) += std::string(i ? "|" : "") + values[i];
        *static_cast<std::string*>(out) += "\n";
        return 0;
      },
      &rows, nullptr);
  sqlite3_close(old);
  // The first line is the new user_version. One row is left: the folder is upper-cased, the file
  // name keeps its host spelling, and 7 is the size of "archive". The old all-capitals row is
  // gone.
  EXPECT_EQ(rows, "1\nC:\\DATA\\Report.doc|7\n");
  // TearDown frees the module, so one has to be loaded again.
  Load();
}

class VaultTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetUpMachine();
    module = LoadLibraryW(u"INIVAULT.DLL");
    ASSERT_NE(module, nullptr);
    read = Bind<GetPrivateProfileStringEncWFn>(module, "GetPrivateProfileStringEncW");
    write = Bind<WritePrivateProfileStringEncWFn>(module, "WritePrivateProfileStringEncW");
  }
  void TearDown() override { FreeLibrary(module); }
  // The default is "2" and the tests store "1", so a "2" means that the value is missing or was
  // refused.
  std::u16string Read(const WCHAR* section, const WCHAR* key) {
    WCHAR buffer[260];
    read(section, key, u"2", buffer, 260, kFile);
    return buffer;
  }
  static constexpr const WCHAR* kFile = u"C:\\ProgramData\\Corvane\\QVDATAPROT.INI";
  HMODULE module = nullptr;
  GetPrivateProfileStringEncWFn read = nullptr;
  WritePrivateProfileStringEncWFn write = nullptr;
};

TEST_F(VaultTest, ValuesAreSealedAndBoundToTheirKey) {
  EXPECT_EQ(Read(u"DATABKP", u"PROTECTION"), u"2");  // default while missing
  ASSERT_TRUE(write(u"DATABKP", u"PROTECTION", u"1", kFile));
  EXPECT_EQ(Read(u"DATABKP", u"PROTECTION"), u"1");
  // Section and key are matched without regard to case, also where the value is bound to its key.
  EXPECT_EQ(Read(u"databkp", u"protection"), u"1");

  // The plain profile function shows what really stands in the file: not the value itself, but a
  // sealed text of more than 40 characters.
  WCHAR raw[512] = {};
  GetPrivateProfileStringW(u"DATABKP", u"PROTECTION", u"", raw, 512, kFile);
  EXPECT_NE(std::u16string(raw), u"1");
  EXPECT_GT(win::Length(raw), 40u);

  // A sealed value copied under another key, or altered, reads as the default.
  WritePrivateProfileStringW(u"DATABKP", u"OTHER", raw, kFile);
  EXPECT_EQ(Read(u"DATABKP", u"OTHER"), u"2");
  std::u16string tampered(raw);
  // The last character is sure to change: '0' becomes '1', and anything else becomes '0'.
  tampered.back() = tampered.back() == u'0' ? u'1' : u'0';
  WritePrivateProfileStringW(u"DATABKP", u"PROTECTION", tampered.c_str(), kFile);
  EXPECT_EQ(Read(u"DATABKP", u"PROTECTION"), u"2");

  struct stat st {};
  // The key file exists once a value has been written. The mask drops the file type bits, leaving
  // read and write for the owner alone.
  ASSERT_EQ(stat((win::RootFolder() / "vault" / "inivault.key").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(ScannerLibrary, RecordsTheRegistration) {
  SetUpMachine();
  HMODULE module = LoadLibraryW(u"C:\\Program Files\\Corvane\\KVSCAN\\hsc_api.dll");
  ASSERT_NE(module, nullptr);
  auto registerTrusted = Bind<AddtoSuspeciousLogFn>(module, "AddtoSuspeciousLog");
  EXPECT_EQ(registerTrusted(1, "QVBKPSRV.EXE", "QVARCBKP.exe", "C:\\P\\QVBKPSRV.EXE", "C:\\Q\\qvarcbkp.exe", "N/A",
                            "QvBkpSrvE_Install"),
            1);
  const auto host = win::MapToHost(u"C:\\ProgramData\\Corvane\\hsc_trusted.log");
  ASSERT_TRUE(host);
  // The number and the six strings appear in argument order, joined by '|' and closed with CR LF,
  // with their case kept. The whole file is compared, so a second record would fail.
  EXPECT_EQ(ks::test::ReadFile(*host),
            "1|QVBKPSRV.EXE|QVARCBKP.exe|C:\\P\\QVBKPSRV.EXE|C:\\Q\\qvarcbkp.exe|N/A|QvBkpSrvE_Install\r\n");
  FreeLibrary(module);
}

}  // namespace
