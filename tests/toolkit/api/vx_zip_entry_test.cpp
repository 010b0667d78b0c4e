// VxZipEntry and the VxZip members that hand entries out: the backup
// application's own call sequence, every entry member once, and what an
// entry answers once its archive is gone.
#include "toolkit/api/vx_zip_entry.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/run_program.h"
#include "tests/support/test_root.h"
#include "tests/toolkit/zip/zip_test_helpers.h"
#include "tests/toolkit/api/api_test_helpers.h"
#include "tests/toolkit/io/time_test_support.h"
#include "toolkit/api/vx_date_time.h"
#include "toolkit/api/vx_zip.h"

namespace fs = std::filesystem;
using zip_test::ZipFolder;

namespace {

// Maps a null pointer to "(null)", because building a std::string from null is undefined. It also
// keeps a null answer apart from an empty one: a member that returns null fails a comparison with
// "".
std::string text(const char* s) { return s ? s : "(null)"; }

// The calls the backup application makes, in its order: a folder holding
// one file backed up, then restored entry by entry, then the archive file
// deleted right after CloseZip.
TEST(VxZipEntry, TheApplicationsCallSequence) {
  ZipFolder dir("vx_app");
  // The content is 8 + 40000 = 40008 bytes and holds a CR LF, so the comparison after the restore
  // would notice a changed line ending as well as a cut.
  const std::string content = "ledger\r\n" + std::string(40000, 'x');
  ks::test::WriteFile(dir.hostOf("stage/Q(1).doc"), content);
  {
    VxZip zip;
    ASSERT_TRUE(zip.NewZip(dir.win("backup\\Q(1).doc.zip").c_str()));
    // 65001 is the UTF-8 code page. It is set after NewZip and before the files are added.
    zip.put_OemCodePage(65001);
    // The answer is not looked at here; a file that was not added would show in the entry count of
    // 1 after the archive is opened again.
    zip.AppendFiles(dir.win("stage\\").c_str(), true);
    ASSERT_TRUE(zip.WriteZipAndClose()) << zip.lastErrorText();
  }
  ASSERT_TRUE(fs::exists(dir.hostOf("backup/Q(1).doc.zip")));

  VxZip zip;
  ASSERT_TRUE(zip.OpenZip(dir.win("backup\\Q(1).doc.zip").c_str())) << zip.lastErrorText();
  const int n = zip.get_NumEntries();
  // The folder stage gets no entry of its own and is not part of the stored name, which is why the
  // file comes back as restore/Q(1).doc.
  ASSERT_EQ(n, 1);
  for (int i = 0; i < n; ++i) {
    VxZipEntry* entry = zip.GetEntryByIndex(i);
    ASSERT_NE(entry, nullptr);
    if (!entry->get_IsDirectory()) {
      EXPECT_TRUE(entry->Extract(dir.win("restore").c_str())) << entry->lastErrorText();
    }
    // GetEntryByIndex hands out an object the caller owns. Deleting it frees the handle and leaves
    // the entry in the archive.
    delete entry;
  }
  zip.CloseZip();
  // fs::remove answers true just when it deleted something, so this also shows that CloseZip left
  // the archive file in place.
  EXPECT_TRUE(fs::remove(dir.hostOf("backup/Q(1).doc.zip")));
  EXPECT_EQ(ks::test::ReadFile(dir.hostOf("restore/Q(1).doc")), content);

  // A file that is not an archive: false, no entries, and the object goes on.
  ks::test::WriteFile(dir.hostOf("plain.txt"), "not a zip");
  EXPECT_FALSE(zip.OpenZip(dir.win("plain.txt").c_str()));
  EXPECT_EQ(zip.get_NumEntries(), 0);
  EXPECT_FALSE(zip.OpenZip(dir.win("missing.zip").c_str()));
  // The same object has been closed and has failed two opens by now; index 0 must still give null
  // and not an entry of the earlier archive.
  EXPECT_EQ(zip.GetEntryByIndex(0), nullptr);
}

// An archive in memory of the model: a text entry, a directory and one
// more text entry, added through VxZip.
class OpenedArchive : public ::testing::Test {
 protected:
  // The order of these calls fixes the indexes the tests use: 0 is a.txt, 1 is docs/ and 2 is
  // docs/b.txt. The handles are freed when SetUp returns, while the entries stay in zip. A failed
  // ASSERT here makes gtest skip the test body.
  void SetUp() override {
    ASSERT_TRUE(zip.NewZip(folder.win("t.zip").c_str()));
    std::unique_ptr<VxZipEntry> a(zip.AppendString("a.txt", "line one\r\nline two\r\n"));
    ASSERT_NE(a, nullptr) << zip.lastErrorText();
    std::unique_ptr<VxZipEntry> d(zip.AppendNewDir("docs/"));
    ASSERT_NE(d, nullptr) << zip.lastErrorText();
    std::unique_ptr<VxZipEntry> b(zip.AppendString("docs/b.txt", "bee"));
    ASSERT_NE(b, nullptr);
  }
  // Turns the entries held in memory into entries read from t.zip. Handles taken before the call
  // lose their entry, so tests fetch new ones afterwards. A failed ASSERT in here ends this helper
  // and not the test that called it.
  void reopen() {
    ASSERT_TRUE(zip.WriteZipAndClose()) << zip.lastErrorText();
    ASSERT_TRUE(zip.OpenZip(folder.win("t.zip").c_str())) << zip.lastErrorText();
  }
  // Declared before zip, so it is destroyed after it: members go in reverse order, and the archive
  // object is gone before its folder object.
  ZipFolder folder{"vx_entries"};
  VxZip zip;
};

TEST_F(OpenedArchive, EveryPropertyOfAnOpenedEntry) {
  reopen();
  std::unique_ptr<VxZipEntry> e(zip.GetEntryByIndex(0));
  ASSERT_NE(e, nullptr);
  EXPECT_TRUE(zip.get_LastMethodSuccess());
  EXPECT_EQ(text(e->fileName()), "a.txt");
  // Two upper-case digits per byte of the name: a is 61, the dot 2E, t 74, x 78 and t 74.
  EXPECT_EQ(text(e->fileNameHex()), "612E747874");
  // Each of the two lines is 8 characters plus CR LF, so 2 * 10 = 20 bytes.
  EXPECT_EQ(e->get_UncompressedSize(), 20u);
  EXPECT_EQ(e->get_UncompressedSize64(), 20u);
  EXPECT_EQ(text(e->uncompressedSizeText()), "20");
  EXPECT_EQ(e->get_CompressedSize64(), e->get_CompressedSize());
  EXPECT_EQ(text(e->compressedSizeText()), std::to_string(e->get_CompressedSize()));
  EXPECT_EQ(e->get_Crc(), 0xDA84E5D4u);  // zlib.crc32 of the text
  // Type 0 is an entry read from an archive file. The same entry answers 2 before it is written,
  // as SettersAndEditingMembers checks.
  EXPECT_EQ(e->get_EntryType(), 0);
  EXPECT_NE(e->get_EntryID(), 0u);
  EXPECT_FALSE(e->get_IsDirectory());
  EXPECT_FALSE(e->get_IsAesEncrypted());
  EXPECT_EQ(e->get_AesKeyLength(), 0);
  // Method 8 is deflate in the zip format; the fixture sets no method, so this is what an added
  // string gets by default.
  EXPECT_EQ(e->get_CompressionMethod(), 8);
  EXPECT_EQ(text(e->comment()), "");
  EXPECT_FALSE(text(e->fileDateTimeStr()).empty());
  SYSTEMTIME st{};
  e->get_FileDateTime(st);
  // Just a lower bound, since the fixture gives the entry no time of its own.
  EXPECT_GE(st.wYear, 2020);

  // Text through the line-ending modes: 1 drops the CRs, 3 changes nothing.
  EXPECT_EQ(text(e->unzipToString(1, "utf-8")), "line one\nline two\n");
  EXPECT_EQ(text(e->unzipToString(3, "utf-8")), "line one\r\nline two\r\n");
  VxString out;
  // Mode 2 meets text that already has CR LF line ends and must not double the CRs. This overload
  // reports success and puts the text in out.
  EXPECT_TRUE(e->UnzipToString(2, "utf-8", out));
  EXPECT_EQ(text(out.GetUtf8()), "line one\r\nline two\r\n");
  EXPECT_FALSE(text(e->copyToBase64()).empty());
  EXPECT_FALSE(text(e->copyToHex()).empty());

  std::unique_ptr<VxZipEntry> d(e->NextEntry());
  ASSERT_NE(d, nullptr);
  EXPECT_TRUE(d->get_IsDirectory());
  EXPECT_EQ(text(d->fileName()), "docs/");
  // The search starts after e, ignores case, and lets the star run across the slash: "*" takes
  // "docs/" and "B.TXT" matches "b.txt".
  std::unique_ptr<VxZipEntry> b(e->NextMatchingEntry("*B.TXT"));
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(text(b->unzipToString(0, "utf-8")), "bee");
  // b is the last entry, so there is no next one. The failure is recorded on b, the object that
  // was asked, and not on the archive object.
  EXPECT_EQ(b->NextEntry(), nullptr);
  EXPECT_FALSE(b->get_LastMethodSuccess());
  // NextEntry and NextMatchingEntry return new objects and do not move e along.
  EXPECT_EQ(text(e->fileName()), "a.txt");
}

TEST_F(OpenedArchive, SettersAndEditingMembers) {
  std::unique_ptr<VxZipEntry> e(zip.FirstEntry());
  ASSERT_NE(e, nullptr);
  // Type 2 is an entry whose data is still in memory, here from AppendString; nothing has been
  // written yet.
  EXPECT_EQ(e->get_EntryType(), 2);
  e->put_FileName("renamed.txt");
  e->put_Comment("a comment");
  e->put_CompressionLevel(9);
  e->put_TextFlag(true);
  e->put_FileDateTimeStr("Tue, 15 Nov 2022 08:12:31 GMT");
  EXPECT_EQ(text(e->fileName()), "renamed.txt");
  EXPECT_EQ(text(e->comment()), "a comment");
  EXPECT_EQ(e->get_CompressionLevel(), 9);
  EXPECT_TRUE(e->get_TextFlag());
  // Replacing the data must keep the name and comment set above; the checks after reopen read both
  // back from the file.
  EXPECT_TRUE(e->ReplaceString("new text", "utf-8")) << e->lastErrorText();
  EXPECT_TRUE(e->AppendString(" and more", "utf-8")) << e->lastErrorText();
  EXPECT_EQ(text(e->unzipToString(0, "utf-8")), "new text and more");
  // New data makes a new data entry, so the method is set after it.
  e->put_CompressionMethod(0);
  EXPECT_EQ(e->get_CompressionMethod(), 0);
  // The time given is taken as UTC and read back as local time.
  SYSTEMTIME given{};
  // The fields not set here stay zero from the braces, so the time is 12:00:00.
  given.wYear = 2021;
  given.wMonth = 6;
  given.wDay = 15;
  given.wHour = 12;
  e->put_FileDateTime(given);
  SYSTEMTIME local{};
  e->get_FileDateTime(local);
  EXPECT_EQ(local.wYear, 2021);
  EXPECT_EQ(local.wMonth, 6);
  // Counts hours from the start of the month so that a change of day does not matter. The given
  // time is 15 * 24 + 12 = 372; at UTC+14 it reads as day 16, 02:00, which is 386, just inside the
  // tolerance of 14. A day in mid-month keeps the month and year checks above true in every zone.
  EXPECT_NEAR(local.wDay * 24 + local.wHour, 15 * 24 + 12, 14);
  // Puts the 2022 time back over the 2021 one, because the checks after reopen expect November
  // 2022.
  e->put_FileDateTimeStr("Tue, 15 Nov 2022 08:12:31 GMT");
  // Looks up the entry by the ID it reports itself and gets a second handle on it, which must see
  // the rename made through e. The cast is there because the ID is read as unsigned and looked up
  // as int.
  std::unique_ptr<VxZipEntry> again(zip.GetEntryByID(static_cast<int>(e->get_EntryID())));
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(text(again->fileName()), "renamed.txt");

  // Ingested by the write: the edits are what the archive holds.
  reopen();
  // Renaming the entry and replacing its data keep its place, so it is still at index 0.
  std::unique_ptr<VxZipEntry> written(zip.GetEntryByIndex(0));
  ASSERT_NE(written, nullptr);
  EXPECT_EQ(text(written->fileName()), "renamed.txt");
  EXPECT_EQ(text(written->comment()), "a comment");
  EXPECT_EQ(written->get_CompressionMethod(), 0);
  EXPECT_EQ(text(written->unzipToString(0, "utf-8")), "new text and more");
  SYSTEMTIME st{};
  written->get_FileDateTime(st);
  // Year and month are enough to tell the last time set from the 2021 one, and on the 15th no zone
  // offset can move the month.
  EXPECT_EQ(st.wYear, 2022);
  EXPECT_EQ(st.wMonth, 11);
}

TEST_F(OpenedArchive, EntryLookupsAndDeletion) {
  EXPECT_EQ(zip.get_NumEntries(), 3);
  // docs/ counts as an entry but not as a file entry.
  EXPECT_EQ(zip.get_NumFileEntries(), 2);
  // The two values just outside the valid range of 0 to 2.
  for (int bad : {-1, 3}) {
    // Set to true first, so that the false read below must come from the failed lookup and not
    // from an earlier call.
    zip.put_LastMethodSuccess(true);
    EXPECT_EQ(zip.GetEntryByIndex(bad), nullptr) << bad;
    EXPECT_FALSE(zip.get_LastMethodSuccess());
    const std::string log = text(zip.lastErrorText());
    EXPECT_NE(log.find("Index out of range"), std::string::npos) << log;
    EXPECT_NE(log.find("numEntries: 3"), std::string::npos) << log;
  }
  // Needs an ID that none of the three entries has.
  EXPECT_EQ(zip.GetEntryByID(987654), nullptr);
  std::unique_ptr<VxZipEntry> d(zip.GetEntryByIndex(1));
  ASSERT_NE(d, nullptr);
  // Passed with get() and not release(): DeleteEntry removes the entry from the archive and leaves
  // the handle object to its owner.
  EXPECT_TRUE(zip.DeleteEntry(d.get()));
  EXPECT_EQ(zip.get_NumEntries(), 2);
  // The handle now has no entry behind it, so it answers an empty name and a second deletion is
  // refused.
  EXPECT_EQ(text(d->fileName()), "");
  EXPECT_FALSE(zip.DeleteEntry(d.get()));
  EXPECT_FALSE(zip.DeleteEntry(nullptr));
  // An entry object that was made on its own and belongs to no archive must be refused just as
  // null is.
  VxZipEntry empty;
  EXPECT_FALSE(zip.DeleteEntry(&empty));
}

TEST_F(OpenedArchive, AnEntryOutlivesItsArchive) {
  reopen();
  std::unique_ptr<VxZipEntry> closed(zip.GetEntryByIndex(0));
  std::unique_ptr<VxZipEntry> dir(zip.GetEntryByIndex(1));
  ASSERT_NE(closed, nullptr);
  zip.CloseZip();
  EXPECT_EQ(text(closed->fileName()), "");
  EXPECT_FALSE(closed->Extract(folder.win("out").c_str()));
  // This is docs/, which answers true while the archive is open; false shows that the answer no
  // longer comes from the entry.
  EXPECT_FALSE(dir->get_IsDirectory());

  // On the heap, so that the archive object itself can be destroyed while one of its entries is
  // still held. The first half of the test covers CloseZip; this half covers destruction.
  VxZip* owner = new VxZip;
  ASSERT_TRUE(owner->OpenZip(folder.win("t.zip").c_str()));
  std::unique_ptr<VxZipEntry> orphan(owner->GetEntryByIndex(0));
  ASSERT_NE(orphan, nullptr);
  EXPECT_EQ(text(orphan->fileName()), "a.txt");
  delete owner;
  EXPECT_EQ(text(orphan->fileName()), "");
  EXPECT_FALSE(orphan->Extract(folder.win("out").c_str()));
  EXPECT_EQ(orphan->NextEntry(), nullptr);
  // Both refused extractions name the same folder, and neither may leave a file in it.
  EXPECT_FALSE(fs::exists(folder.hostOf("out/a.txt")));
}

TEST(VxZipEntry, ObjectsWithoutAnEntry) {
  VxZipEntry made;
  // Copying an object without an entry gives another one without an entry, so both go through the
  // same checks.
  VxZipEntry copy(made);
  for (VxZipEntry* e : {&made, &copy}) {
    EXPECT_EQ(text(e->fileName()), "");
    EXPECT_EQ(e->get_UncompressedSize(), 0u);
    EXPECT_EQ(e->get_Crc(), 0u);
    EXPECT_FALSE(e->get_IsDirectory());
    EXPECT_EQ(e->NextEntry(), nullptr);
    EXPECT_FALSE(e->Extract("C:\\out"));
    // Reads the flag that the Extract just above left, so the two lines must stay together.
    EXPECT_FALSE(e->get_LastMethodSuccess());
    e->put_FileName("ignored");
    EXPECT_EQ(text(e->fileName()), "");
  }
  // The whole text is compared, not searched: the log holds this one message although several
  // calls were made on the object.
  EXPECT_EQ(text(copy.lastErrorText()), "m_base is NULL.");
  VxZipEntry* fresh = VxZipEntry::createNew();
  ASSERT_NE(fresh, nullptr);
  // Dispose does not free the object. Its properties still work afterwards, and the delete below
  // is still needed.
  fresh->Dispose();
  EXPECT_EQ(fresh->get_HeartbeatMs(), 0);
  fresh->put_HeartbeatMs(100);
  EXPECT_EQ(fresh->get_HeartbeatMs(), 100);
  delete fresh;
}

// An entry adopts only the object a task was built on.
TEST_F(OpenedArchive, AdoptTaskCallerRefusesNoTask) {
  std::unique_ptr<VxZipEntry> e(zip.FirstEntry());
  ASSERT_NE(e, nullptr);
  EXPECT_FALSE(e->AdoptTaskCaller(nullptr));
}

TEST_F(OpenedArchive, WriteZipReopensAndAppendZipAddsAnotherArchive) {
  std::unique_ptr<VxZipEntry> before(zip.FirstEntry());
  ASSERT_TRUE(zip.WriteZip()) << zip.lastErrorText();
  // WriteZip leaves the archive open but read again from the file, so a handle taken earlier is
  // empty and has to be fetched anew.
  EXPECT_EQ(text(before->fileName()), "");
  std::unique_ptr<VxZipEntry> after(zip.FirstEntry());
  ASSERT_NE(after, nullptr);
  EXPECT_EQ(after->get_EntryType(), 0);
  EXPECT_EQ(text(after->fileName()), "a.txt");

  VxZip other;
  ASSERT_TRUE(other.NewZip(folder.win("other.zip").c_str()));
  delete other.AppendString("c.txt", "sea");
  ASSERT_TRUE(other.WriteZipAndClose());
  ASSERT_TRUE(zip.AppendZip(folder.win("other.zip").c_str())) << zip.lastErrorText();
  // The 3 entries of the fixture plus 1 from other.zip. The added entry goes to the end, which
  // makes it index 3.
  ASSERT_EQ(zip.get_NumEntries(), 4);
  std::unique_ptr<VxZipEntry> c(zip.GetEntryByIndex(3));
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(text(c->unzipToString(0, "utf-8")), "sea");
  EXPECT_FALSE(zip.AppendZip(folder.win("missing.zip").c_str()));
  EXPECT_FALSE(zip.get_LastMethodSuccess());
}

// Each member that adds one entry: its arguments, the name and content of
// the entry it answers; null where the data is refused.
TEST(VxZipEntry, AddingMembersAnswerTheirEntry) {
  ZipFolder dir("vx_adders");
  ks::test::WriteFile(dir.hostOf("one.txt"), "one");
  // Raw deflate of "hello hello hello" (zlib.compressobj(9, DEFLATED, -15)).
  const char* deflatedHex = "CB48CDC9C957C8409000";
  // AppendHex and AppendBase64 take data that is already deflated, so the entry reads back as the
  // 17 characters of the text. AppendDataEncoded differs: there the decoded bytes are the content
  // itself.
  const std::string deflated64 = "y0jNyclXyECQAA==";
  struct Case {
    const char* member;
    std::function<VxZipEntry*(VxZip&)> add;
    const char* name;     // null: refused
    // Also decides what get_IsDirectory must answer: null stands for a directory, while "" is a
    // file of 0 bytes.
    const char* content;  // null: not compared (a directory)
  };
  const std::vector<Case> cases = {
      {"AppendString", [](VxZip& z) { return z.AppendString("s.txt", "text"); }, "s.txt", "text"},
      // The text is stored in the charset given: one Latin-1 byte.
      {"AppendString2", [](VxZip& z) { return z.AppendString2("s2.txt", "\xe9", "iso-8859-1"); }, "s2.txt",
       "\xe9"},
      {"AppendDataEncoded", [](VxZip& z) { return z.AppendDataEncoded("e.bin", "base64", "YWJj"); }, "e.bin", "abc"},
      {"AppendHex", [&](VxZip& z) { return z.AppendHex("h.txt", deflatedHex); }, "h.txt", "hello hello hello"},
      {"AppendBase64", [&](VxZip& z) { return z.AppendBase64("b.txt", deflated64.c_str()); }, "b.txt",
       "hello hello hello"},
      {"AppendHex garbage", [](VxZip& z) { return z.AppendHex("g.txt", "FFFFFFFF"); }, nullptr, nullptr},
      {"AppendNew", [](VxZip& z) { return z.AppendNew("new.txt"); }, "new.txt", ""},
      {"InsertNew", [](VxZip& z) { return z.InsertNew("ins.txt", 0); }, "ins.txt", ""},
      {"AppendNewDir", [](VxZip& z) { return z.AppendNewDir("d/"); }, "d/", nullptr},
  };
  for (const auto& c : cases) {
    // A new object for each case, and without NewZip: the adding members work on an archive that
    // has no path yet.
    VxZip zip;
    std::unique_ptr<VxZipEntry> e(c.add(zip));
    if (!c.name) {
      EXPECT_EQ(e, nullptr) << c.member;
      EXPECT_FALSE(zip.get_LastMethodSuccess()) << c.member;
      // Refused data must leave no half-made entry behind.
      EXPECT_EQ(zip.get_NumEntries(), 0) << c.member;
      continue;
    }
    ASSERT_NE(e, nullptr) << c.member << ": " << zip.lastErrorText();
    EXPECT_TRUE(zip.get_LastMethodSuccess()) << c.member;
    EXPECT_EQ(text(e->fileName()), c.name) << c.member;
    if (c.content) {
      // Read as Latin-1 and returned as ANSI (the utf-8 flag is off).
      EXPECT_EQ(text(e->unzipToString(0, "iso-8859-1")), c.content) << c.member;
      // The size is that of the content after inflating, for example 17 for the AppendHex entry.
      EXPECT_EQ(e->get_UncompressedSize(), std::string(c.content).size()) << c.member;
    }
    EXPECT_EQ(e->get_IsDirectory(), c.content == nullptr) << c.member;
  }

  VxZip zip;
  EXPECT_TRUE(zip.AppendOneFileOrDir(dir.win("one.txt").c_str(), false)) << zip.lastErrorText();
  // The pattern finds one.txt again, the one file in the folder. The count of 2 below shows that
  // adding a file a second time makes a second entry and does not replace the first.
  EXPECT_TRUE(zip.AppendFilesEx(dir.win("*.txt").c_str(), false, false, false, true, true));
  EXPECT_EQ(zip.get_NumEntries(), 2);
}

// Lookups by name and by pattern, and the text forms of the listing.
TEST_F(OpenedArchive, LookupsByNameAndPattern) {
  // A name may use either slash, and "docs\\" with its trailing slash finds the directory entry.
  // DOCS/B.TXT appears twice to show that CaseSensitive alone decides whether it is found.
  const struct {
    const char* name;
    bool caseSensitive;
    const char* found;  // null: none
  } byName[] = {
      {"docs\\b.txt", false, "docs/b.txt"}, {"DOCS/B.TXT", false, "docs/b.txt"}, {"DOCS/B.TXT", true, nullptr},
      {"docs\\", false, "docs/"},          {"zzz", false, nullptr},
  };
  for (const auto& c : byName) {
    zip.put_CaseSensitive(c.caseSensitive);
    std::unique_ptr<VxZipEntry> e(zip.GetEntryByName(c.name));
    // The "(none)" on both sides lets a missing entry be compared as text, without reading a null
    // pointer.
    EXPECT_EQ(e ? text(e->fileName()) : "(none)", c.found ? c.found : "(none)") << c.name;
    EXPECT_EQ(zip.get_LastMethodSuccess(), c.found != nullptr) << c.name;
  }
  // Reads the message left by the last row, so the table has to end with a name that is not found.
  EXPECT_NE(text(zip.lastErrorText()).find("File not found in zip archive"), std::string::npos);
  // An empty name is refused as a missing argument, with a message different from that of a failed
  // search.
  EXPECT_EQ(zip.GetEntryByName(""), nullptr);
  EXPECT_NE(text(zip.lastErrorText()).find("null parameter"), std::string::npos);

  // The last row left this false. It is set to true to show that pattern searches ignore it:
  // "DOCS\\*" still matches names in lower case.
  zip.put_CaseSensitive(true);
  std::unique_ptr<VxZipEntry> m(zip.FirstMatchingEntry("DOCS\\*"));
  ASSERT_NE(m, nullptr);
  // The star may match nothing, so docs/ itself is the first match, ahead of docs/b.txt.
  EXPECT_EQ(text(m->fileName()), "docs/");
  EXPECT_EQ(zip.FirstMatchingEntry("*.png"), nullptr);
  EXPECT_NE(text(zip.lastErrorText()).find("Matching file not found in zip archive."), std::string::npos);
}

// An entry forwards the base events only, whatever its callback object
// could receive.
TEST(VxZipEntry, CallbackOnAnEntrySeesNoZipEvents) {
  ZipFolder dir("vx_entry_events");
  ks::test::WriteFile(dir.hostOf("src/big.bin"), std::string(300000, 'b'));
  VxZip zip;
  ASSERT_TRUE(zip.NewZip(dir.win("e.zip").c_str()));
  ASSERT_TRUE(zip.AppendFiles(dir.win("src").c_str(), true));
  ASSERT_TRUE(zip.WriteZip()) << zip.lastErrorText();
  std::unique_ptr<VxZipEntry> e(zip.FirstEntry());
  ASSERT_NE(e, nullptr);
  std::vector<std::string> events;
  api_test::RecordingZipProgress progress(events);
  e->put_EventCallback(&progress);
  EXPECT_EQ(e->get_EventCallback(), &progress);
  ASSERT_TRUE(e->Extract(dir.win("out").c_str())) << e->lastErrorText();
  // rfind with position 0 tries the start of the string alone, so this is a test for a prefix. It
  // checks the kind of each event and not how many arrive.
  for (const auto& event : events)
    EXPECT_TRUE(event.rfind("percentDone", 0) == 0 || event.rfind("progressInfo", 0) == 0) << event;
  // progress is declared after e and so is destroyed before it; detaching it here leaves e without
  // a pointer to an object that is gone.
  e->put_EventCallback(nullptr);
  EXPECT_EQ(e->get_EventCallback(), nullptr);
}

// Judged by the first file entry of another archive; the open archive
// stays as it was.
TEST_F(OpenedArchive, IsPasswordProtectedLooksAtTheFirstFile) {
  ks::test::WriteFile(folder.hostOf("secret/s.txt"), "hidden");
  // After the script, "sh" becomes $0 and the folder $1, so the path needs no quoting of its own.
  // The && chain gives status 0 just when both archives were made; they hold the same file, with
  // and without a password.
  ASSERT_EQ(ks::test::runProgram({"sh", "-c",
                                  "cd \"$1\" && zip -q -P pw locked.zip secret/s.txt && zip -q open.zip secret/s.txt",
                                  "sh", folder.host.string()},
                                 ks::test::TestRoot() / "zip_p.txt"),
            0);
  EXPECT_TRUE(zip.IsPasswordProtected(folder.win("locked.zip").c_str())) << zip.lastErrorText();
  EXPECT_FALSE(zip.IsPasswordProtected(folder.win("open.zip").c_str()));
  // An archive that cannot be opened also answers false, so false alone does not mean that an
  // archive without a password was read.
  EXPECT_FALSE(zip.IsPasswordProtected(folder.win("missing.zip").c_str()));
  // The fixture's entries have not been written yet, so they would be lost if the check opened the
  // other archive in this object.
  EXPECT_EQ(zip.get_NumEntries(), 3);
}

TEST(VxZipEntry, DirectoryAsXml) {
  VxZip zip;
  zip.put_Utf8(true);
  const std::string empty = text(zip.directoryAsXML());
  EXPECT_NE(empty.find("<?xml version=\"1.0\" encoding=\"utf-8\"?>"), std::string::npos) << empty;
  EXPECT_NE(empty.find("<zip_contents"), std::string::npos) << empty;
  // With no entries there must be no directory element at all.
  EXPECT_EQ(empty.find("<dir"), std::string::npos) << empty;
  delete zip.AppendNewDir("d/");
  // Chosen for the tree they build: e has no entry of its own, the backslash in d\g.txt separates
  // like a slash, and the slash between the quotes does not separate, so "x/y" is one directory.
  // z.txt comes before a.txt, while the listing has them sorted.
  for (const char* name : {"z.txt", "a.txt", "d/e/f.txt", "d\\g.txt", "q/\"x/y\"/h.txt"})
    delete zip.AppendString(name, "x");
  VxString out;
  ASSERT_TRUE(zip.GetDirectoryAsXML(out));
  std::string xml = text(out.GetUtf8());
  std::string flat;
  // Drops the white space so that the layout does not matter. It also closes up the tags, which is
  // why the expected text has <dirname="d"> for <dir name="d">.
  for (char c : xml)
    if (c != '\n' && c != '\r' && c != ' ' && c != '\t') flat += c;
  EXPECT_EQ(flat.substr(flat.find("<zip_contents>")),
            "<zip_contents><dirname=\"d\"><dirname=\"e\"><file>f.txt</file></dir><file>g.txt</file></dir>"
            "<dirname=\"q\"><dirname=\"&quot;x/y&quot;\"><file>h.txt</file></dir></dir>"
            "<file>a.txt</file><file>z.txt</file></zip_contents>")
      << xml;
  EXPECT_EQ(text(zip.getDirectoryAsXML()), xml);
}

// Each unzipping member into a folder of its own: its answer and the files
// it leaves there.
TEST_F(OpenedArchive, UnzippingIntoAFolder) {
  reopen();
  struct Case {
    const char* member;
    std::function<int(VxZip&, const char*)> run;
    // The Unzip members answer the number of files, the Extract members true or false, which the
    // table turns into 1 or 0.
    int answer;
    // The full set of files expected: the loop checks that each one exists and then that the total
    // is the same, so an extra file fails too.
    std::vector<const char*> files;
  };
  const std::vector<Case> cases = {
      {"Unzip", [](VxZip& z, const char* d) { return z.Unzip(d); }, 2, {"a.txt", "docs/b.txt"}},
      {"UnzipInto", [](VxZip& z, const char* d) { return z.UnzipInto(d); }, 2, {"a.txt", "b.txt"}},
      {"UnzipMatching", [](VxZip& z, const char* d) { return z.UnzipMatching(d, "docs/*", true); }, 1,
       {"docs/b.txt"}},
      {"UnzipMatching false", [](VxZip& z, const char* d) { return z.UnzipMatching(d, "docs/*", false); }, 1,
       {"docs/b.txt"}},
      {"UnzipMatchingInto", [](VxZip& z, const char* d) { return z.UnzipMatchingInto(d, "*.txt", false); }, 2,
       {"a.txt", "b.txt"}},
      {"UnzipNewer", [](VxZip& z, const char* d) { return z.UnzipNewer(d); }, 2, {"a.txt", "docs/b.txt"}},
      {"Extract", [](VxZip& z, const char* d) { return z.Extract(d) ? 1 : 0; }, 1, {"a.txt", "docs/b.txt"}},
      {"ExtractInto", [](VxZip& z, const char* d) { return z.ExtractInto(d) ? 1 : 0; }, 1, {"a.txt", "b.txt"}},
      {"ExtractMatching", [](VxZip& z, const char* d) { return z.ExtractMatching(d, "a*") ? 1 : 0; }, 1, {"a.txt"}},
      {"ExtractNewer", [](VxZip& z, const char* d) { return z.ExtractNewer(d) ? 1 : 0; }, 1,
       {"a.txt", "docs/b.txt"}},
      {"ExtractOne",
       [](VxZip& z, const char* d) {
         // Index 2 is docs/b.txt. The handle is freed when the lambda returns, after ExtractOne is
         // done with it.
         std::unique_ptr<VxZipEntry> b(z.GetEntryByIndex(2));
         return z.ExtractOne(b.get(), d) ? 1 : 0;
       },
       1, {"docs/b.txt"}},
      {"ExtractOne null", [](VxZip& z, const char* d) { return z.ExtractOne(nullptr, d) ? 1 : 0; }, 0, {}},
  };
  int n = 0;
  for (const auto& c : cases) {
    // A folder of its own per case keeps the file counts apart. It also means the Newer members
    // find no earlier files there and write both.
    const std::string sub = "unzip" + std::to_string(n++);
    EXPECT_EQ(c.run(zip, folder.win(sub).c_str()), c.answer) << c.member << ": " << zip.lastErrorText();
    for (const char* f : c.files) EXPECT_TRUE(fs::exists(folder.hostOf(sub + "/" + f))) << c.member << " " << f;
    std::size_t found = 0;
    // The iterator throws on a folder that does not exist, and a case that extracts nothing need
    // not create one.
    if (fs::exists(folder.hostOf(sub)))
      for (const auto& item : fs::recursive_directory_iterator(folder.hostOf(sub))) found += item.is_regular_file();
    EXPECT_EQ(found, c.files.size()) << c.member;
  }
  // The Unzip forms leave the success flag as it was.
  zip.put_LastMethodSuccess(false);
  EXPECT_EQ(zip.Unzip(folder.win("again").c_str()), 2);
  // Unzip has just succeeded, so a member that recorded its result would have turned the flag to
  // true.
  EXPECT_FALSE(zip.get_LastMethodSuccess());
}

TEST_F(OpenedArchive, ExtractIntoDropsThePath) {
  reopen();
  std::unique_ptr<VxZipEntry> b(zip.GetEntryByIndex(2));
  ASSERT_NE(b, nullptr);
  EXPECT_TRUE(b->ExtractInto(folder.win("flat").c_str())) << b->lastErrorText();
  EXPECT_EQ(ks::test::ReadFile(folder.hostOf("flat/b.txt")), "bee");
  // The same handle extracts a second time: the first extraction does not use the entry up.
  EXPECT_TRUE(b->Extract(folder.win("tree").c_str()));
  EXPECT_EQ(ks::test::ReadFile(folder.hostOf("tree/docs/b.txt")), "bee");
}


// An entry's time from a VxDateTime, written as local MS-DOS words (read by
// zipinfo and Python's zipfile), then handed back as a VxDateTime.
TEST_F(OpenedArchive, FileDateTimeThroughVxDateTime) {
  if (!ks::test::haveProgram("zipinfo") || !ks::test::haveProgram("python3")) GTEST_SKIP() << "zipinfo or python3 missing";
  // In the POSIX form the sign is reversed, so XYZ-1 is one hour east of UTC: 07:08:10Z becomes
  // 08:08:10 local time. It has to hold until the end of the test, because the time is converted
  // back to UTC below.
  time_test::HostZone east("XYZ-1");
  {
    std::unique_ptr<VxZipEntry> e(zip.GetEntryByIndex(0));
    ASSERT_NE(e, nullptr);
    VxDateTime when;
    // The seconds are even on purpose of the format: MS-DOS times count in steps of two seconds,
    // so 10 comes back exactly.
    ASSERT_TRUE(when.SetFromTimestamp("2024-01-05T07:08:10Z"));
    e->SetFileDateTime(&when);
    EXPECT_TRUE(e->get_LastMethodSuccess());
    // A refused time must leave the earlier one alone; the archive read below still holds
    // 2024-01-05.
    e->SetFileDateTime(nullptr);
    EXPECT_FALSE(e->get_LastMethodSuccess());
    VxDateTime none(VxDateTime::NoImpl{});
    e->SetFileDateTime(&none);
    EXPECT_FALSE(e->get_LastMethodSuccess());
  }
  reopen();
  const std::string archive = folder.hostOf("t.zip").string();
  const fs::path out = ks::test::MakeTempDir("vx_entry_dt");
  ASSERT_EQ(ks::test::runProgram({"zipinfo", "-T", "-s", archive, "a.txt"}, out / "zi"), 0);
  EXPECT_NE(ks::test::ReadFile(out / "zi").find(" 20240105.080810 a.txt"), std::string::npos)
      << ks::test::ReadFile(out / "zi");
  ASSERT_EQ(ks::test::runProgram({"python3", "-c",
                                  "import sys, zipfile\n"
                                  "print('%04d%02d%02d%02d%02d%02d' % zipfile.ZipFile(sys.argv[1]).getinfo('a.txt')"
                                  ".date_time)",
                                  archive},
                                 out / "py"),
            0);
  // zipfile returns the stored fields without a zone conversion, so 08 here is the local hour as
  // written. The line end comes from print.
  EXPECT_EQ(ks::test::ReadFile(out / "py"), "20240105080810\n");
  ASSERT_EQ(ks::test::runProgram({"unzip", "-p", archive, "a.txt"}, out / "data"), 0);
  EXPECT_EQ(ks::test::ReadFile(out / "data"), "line one\r\nline two\r\n");

  std::unique_ptr<VxZipEntry> e(zip.GetEntryByIndex(0));
  ASSERT_NE(e, nullptr);
  std::unique_ptr<VxDateTime> back(e->GetFileDateTime());
  ASSERT_NE(back, nullptr);
  EXPECT_TRUE(e->get_LastMethodSuccess());
  // The stored 08:08:10 is local; taking off the hour of the zone gives the timestamp that was
  // set.
  EXPECT_EQ(text(back->getAsTimestamp(false)), "2024-01-05T07:08:10Z");
  // The object is the caller's own: changing it leaves the entry alone.
  back->AddDays(1);
  std::unique_ptr<VxDateTime> again(e->GetFileDateTime());
  EXPECT_EQ(text(again->getAsTimestamp(false)), "2024-01-05T07:08:10Z");

  // Without an entry the answer is null and not a default date, so a caller has to check before
  // using it.
  VxZipEntry empty;
  EXPECT_EQ(empty.GetFileDateTime(), nullptr);
}

}  // namespace
