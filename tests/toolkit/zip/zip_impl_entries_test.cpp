/*
 * Checks the archive object's lookups, entry deletion, XML listing and open and close calls
 * against a small archive built in memory. The fixture fills a new archive with the same three
 * entries before each test, so expected indexes and counts follow from the order of those
 * additions. Lookups hand back entry objects that the caller has to release, which nameAndRelease
 * does while reducing the result to a string. Several failed calls are also checked through the
 * last error text.
 */
#include <gtest/gtest.h>

#include <string>

#include "tests/toolkit/io/io_test_helpers.h"
#include "tests/toolkit/zip/zip_test_helpers.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/zip/zip_entry.h"
#include "toolkit/zip/zip_entry_impl.h"
#include "toolkit/zip/zip_impl.h"
#include "toolkit/zip/zip_system.h"

namespace {

using io_test::RecordingLog;
using zip_test::ZipFolder;
using zip_test::ZipHolder;

std::string lastError(ZipImpl& zip) {
  MultiString text;
  zip.getLastErrorText(text);
  return std::string(text.getUtf8());
}

// The entry object's name, and the object released; "" for null.
std::string nameAndRelease(ZipEntryImpl* entry) {
  // Null becomes "" so that a failed lookup compares like any other result, while "?" marks an
  // object that has no entry behind it.
  if (!entry) return "";
  ZipEntry* e = entry->getEntry();
  std::string name = e ? zip_test::nameOf(*e) : "?";
  ImplBase::releaseChecked(entry);
  return name;
}

class ZipImplEntries : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(zip.addNewDir("docs"));
    ASSERT_TRUE(zip.addData("docs\\Read Me.txt", "hello", 0));
    ASSERT_TRUE(zip.addData("data/values.csv", "1,2", 8));
  }
  ZipHolder zip;
};

TEST_F(ZipImplEntries, LookupsFindEntriesByIndexNameIdAndPattern) {
  ZipImpl& impl = zip.impl();
  EXPECT_EQ(nameAndRelease(impl.GetEntryByIndex(2)), "data/values.csv");
  EXPECT_EQ(nameAndRelease(impl.GetEntryByIndex(3)), "");
  EXPECT_NE(lastError(impl).find("Index out of range"), std::string::npos) << lastError(impl);
  EXPECT_EQ(nameAndRelease(impl.GetEntryByIndex(-1)), "");

  // Lookup ignores slash direction and a trailing slash; only letter case depends on the setting.
  struct Case {
    const char* name;
    bool caseSensitive;
    const char* found;
  } cases[] = {
      {"docs/read me.txt", false, "docs/Read Me.txt"},
      {"docs\\Read Me.txt/", true, "docs/Read Me.txt"},
      {"docs/read me.txt", true, ""},
      {"docs\\", false, "docs"},
      {"missing", false, ""},
  };
  for (const auto& c : cases) {
    impl.setCaseSensitive(c.caseSensitive);
    MultiString name(c.name);
    EXPECT_EQ(nameAndRelease(impl.GetEntryByName(name)), c.found) << c.name;
  }
  MultiString empty;
  EXPECT_EQ(impl.GetEntryByName(empty), nullptr);
  EXPECT_NE(lastError(impl).find("null parameter"), std::string::npos);

  // The last table row left case sensitivity off, which is why VALUES can match values here.
  MultiString pattern("*/VALUES.*");
  EXPECT_EQ(nameAndRelease(impl.FirstMatchingEntry(pattern)), "data/values.csv");
  MultiString none("*.exe");
  EXPECT_EQ(impl.FirstMatchingEntry(none), nullptr);
  EXPECT_NE(lastError(impl).find("Matching file not found in zip archive."), std::string::npos);

  EXPECT_EQ(nameAndRelease(impl.FirstEntry()), "docs");
  // The id is read from the entry itself, so the test does not assume that ids equal indexes.
  const auto id = static_cast<std::int32_t>(zip.system().getEntryAt(1)->entryId);
  EXPECT_EQ(nameAndRelease(impl.GetEntryByID(id)), "docs/Read Me.txt");
  EXPECT_EQ(impl.GetEntryByID(id + 1000), nullptr);
}

TEST_F(ZipImplEntries, DeleteEntryAndTheXmlListing) {
  ZipImpl& impl = zip.impl();
  MultiString xml;
  ASSERT_TRUE(impl.GetDirectoryAsXML(xml));
  const std::string listing(xml.getUtf8());
  EXPECT_NE(listing.find("<zip_contents>"), std::string::npos) << listing;
  EXPECT_NE(listing.find("<dir name=\"docs\">"), std::string::npos) << listing;
  EXPECT_NE(listing.find("<file>Read Me.txt</file>"), std::string::npos) << listing;

  // The object is still held after its entry is deleted, so the second call can be made with it;
  // the release has to come after both.
  ZipEntryImpl* entry = impl.GetEntryByIndex(1);
  ASSERT_NE(entry, nullptr);
  EXPECT_TRUE(impl.DeleteEntry(entry));
  EXPECT_FALSE(impl.DeleteEntry(entry));  // already gone
  ImplBase::releaseChecked(entry);
  EXPECT_FALSE(impl.DeleteEntry(nullptr));
  EXPECT_EQ(impl.getNumEntries(), 2);
  ASSERT_TRUE(impl.GetDirectoryAsXML(xml));
  EXPECT_EQ(std::string(xml.getUtf8()).find("Read Me.txt"), std::string::npos);
}

TEST_F(ZipImplEntries, OpenCloseAndPasswordQuery) {
  ZipFolder dir("impl_entries");
  zip.impl().fileName.setUtf8(dir.win("plain.zip").c_str());
  RecordingLog log;
  ASSERT_TRUE(zip.impl().writeZipToFile(nullptr, log)) << log.joined();

  ZipHolder reader;
  MultiString path(dir.win("plain.zip").c_str());
  ASSERT_TRUE(reader.impl().OpenZip(path, nullptr)) << lastError(reader.impl());
  EXPECT_EQ(reader.impl().getNumEntries(), 3);
  EXPECT_EQ(std::string(reader.impl().openedPath.getUtf8()), dir.win("plain.zip"));
  EXPECT_FALSE(reader.impl().IsPasswordProtected(path));
  EXPECT_EQ(reader.impl().getNumEntries(), 3);  // its own archive is untouched
  reader.impl().CloseZip();
  EXPECT_EQ(reader.impl().getNumEntries(), 0);

  // The test creates no such file, so the expected GZip message follows from the name, not from
  // any content.
  MultiString gz(dir.win("missing.gz").c_str());
  EXPECT_FALSE(reader.impl().OpenZip(gz, nullptr));
  EXPECT_NE(lastError(reader.impl()).find("indicates a GZip file format"), std::string::npos);
  EXPECT_FALSE(reader.impl().IsPasswordProtected(gz));
}

}  // namespace
