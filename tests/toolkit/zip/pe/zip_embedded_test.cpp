// Zip archives embedded in executables, through VxZip: adding, replacing,
// removing and opening them, judged by zipinfo, wrestool and pefile.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/run_program.h"
#include "tests/toolkit/zip/pe/pe_test_helpers.h"
#include "tests/toolkit/zip/zip_test_helpers.h"
#include "toolkit/api/vx_zip.h"
#include "toolkit/api/vx_zip_entry.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/zip/pe/pe_image.h"
#include "toolkit/zip/pe/resource_node.h"
#include "toolkit/zip/zip_impl.h"

namespace fs = std::filesystem;
using namespace pe_test;

namespace {

// Two small archives made by Info-ZIP zip in the folder.
struct Zips {
  std::string first, second;  // Windows paths
  fs::path firstHost, secondHost;
};
Zips makeZips(const std::string& folder) {
  Zips z;
  const fs::path dir = hostOfWindows("C:\\pework\\" + folder);
  fs::create_directories(dir / "src" / "sub");
  writeFile(dir / "src" / "a.txt", std::string(5000, 'a') + "end");
  writeFile(dir / "src" / "sub" / "b.bin", std::string("\x01\x02\x03", 3));
  writeFile(dir / "src2" / "only.txt", "second archive");
  z.firstHost = dir / "first.zip";
  z.secondHost = dir / "second.zip";
  std::string out;
  runCapture({"sh", "-c", "cd '" + (dir / "src").string() + "' && zip -qr '" + z.firstHost.string() + "' ."}, out);
  runCapture({"sh", "-c", "cd '" + (dir / "src2").string() + "' && zip -qr '" + z.secondHost.string() + "' ."}, out);
  z.first = "C:\\pework\\" + folder + "\\first.zip";
  z.second = "C:\\pework\\" + folder + "\\second.zip";
  return z;
}

#define REQUIRE_PEERS()                                                                         \
  if (!fixtures().ok) GTEST_SKIP() << "PE fixtures unavailable: " << fixtures().why;           \
  if (!ks::test::haveProgram("zip") || !ks::test::haveProgram("zipinfo")) GTEST_SKIP() << "zip is needed"

// Each entry as "name crc compressed uncompressed", as the zip helpers
// list a peer's archive.
std::vector<std::string> listing(VxZip& zip) {
  std::vector<std::string> out;
  for (int i = 0; i < zip.get_NumEntries(); ++i) {
    std::unique_ptr<VxZipEntry> e(zip.GetEntryByIndex(i));
    if (!e) continue;
    char crc[16];
    std::snprintf(crc, sizeof crc, "%08x", e->get_Crc());
    out.push_back(std::string(e->fileName()) + " " + crc + " " + std::to_string(e->get_CompressedSize()) + " " +
                  std::to_string(e->get_UncompressedSize()));
  }
  return out;
}

std::string logOf(VxZip& zip) { return zip.lastErrorText(); }

std::size_t namedCount(const std::string& exe, const std::u16string& name) {
  std::unique_ptr<PeImage> image(PeImage::openFile(exe.c_str(), nullptr));
  if (!image) return 0;
  ResourceNode* type = image->resources()->idChild(ResourceNode::kRcData);
  std::size_t n = 0;
  for (std::size_t i = 0; type && i < type->namedCount(); ++i) n += type->namedAt(i)->name() == name;
  return n;
}

ino_t inodeOf(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? st.st_ino : 0;
}

std::vector<std::string> folderNames(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(ZipEmbedded, AddedArchiveOpensAsZipinfoListsIt) {
  REQUIRE_PEERS();
  const Zips z = makeZips("embed_open");
  const std::string exe = copyFixture("overlay.exe", "embed_open");
  VxZip zip;
  ASSERT_TRUE(zip.AddEmbedded(exe.c_str(), "ARCHIVE", z.first.c_str())) << logOf(zip);
  EXPECT_TRUE(zip.get_LastMethodSuccess());
  ASSERT_TRUE(zip.OpenEmbedded(exe.c_str(), "ARCHIVE")) << logOf(zip);
  const auto peer = zip_test::peerListing(z.firstHost);
  ASSERT_FALSE(peer.empty());
  EXPECT_EQ(listing(zip), peer);
  // The resource holds the zip file's bytes, under language 1.
  std::unique_ptr<PeImage> image(PeImage::openFile(exe.c_str(), nullptr));
  ASSERT_NE(image, nullptr);
  const std::uint8_t* data = nullptr;
  std::uint32_t size = 0;
  ASSERT_TRUE(image->getNamedResource(u"ARCHIVE", data, size, nullptr));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(data), size), readFile(z.firstHost));
  if (ks::test::haveProgram("wrestool")) {
    const auto listed = wrestoolList(hostOfWindows(exe));
    EXPECT_NE(std::find(listed.begin(), listed.end(), "10 'ARCHIVE' 1"), listed.end());
  }
  if (!pefilePython().empty()) {
    PeerCheck check = pefileCheck(hostOfWindows(exe), fixtures().hostOf("overlay.exe"));
    EXPECT_EQ(check.status, 0);
    for (const auto& p : check.problems) ADD_FAILURE() << p;
    EXPECT_EQ(check.tree, treeLines(*image->resources()));
  }
  // Nothing of the rewrite is left beside the executable.
  EXPECT_EQ(folderNames(hostOfWindows(exe).parent_path()),
            (std::vector<std::string>{"first.zip", "overlay.exe", "second.zip", "src", "src2"}));
}

TEST(ZipEmbedded, EditsOfTheEmbeddedArchives) {
  REQUIRE_PEERS();
  const Zips z = makeZips("embed_edits");
  const std::string exe = copyFixture("two_groups.exe", "embed_edits");
  const fs::path host = hostOfWindows(exe);
  VxZip zip;
  struct Step {
    const char* label;
    std::function<bool()> call;
    bool result;
    std::function<void()> check;
  };
  const Step steps[] = {
      {"add to an image without RCDATA", [&] { return zip.AddEmbedded(exe.c_str(), "Z", z.first.c_str()); }, true,
       [&] {
         std::unique_ptr<PeImage> image(PeImage::openFile(exe.c_str(), nullptr));
         ASSERT_NE(image, nullptr);
         ResourceNode* root = image->resources();
         // Written in order, RCDATA among the other types.
         std::vector<int> ids;
         for (std::size_t i = 0; i < root->idCount(); ++i) ids.push_back(root->idAt(i)->id());
         EXPECT_EQ(ids, (std::vector<int>{3, 10, 14}));
       }},
      {"add the same name again", [&] { return zip.AddEmbedded(exe.c_str(), "Z", z.second.c_str()); }, true,
       [&] { EXPECT_EQ(namedCount(exe, u"Z"), 2u); }},
      {"open takes the first", [&] { return zip.OpenEmbedded(exe.c_str(), "Z"); }, true,
       [&] { EXPECT_EQ(listing(zip), zip_test::peerListing(z.firstHost)); }},
      {"replace leaves one", [&] { return zip.ReplaceEmbedded(exe.c_str(), "Z", z.second.c_str()); }, true,
       [&] {
         EXPECT_EQ(namedCount(exe, u"Z"), 1u);
         ASSERT_TRUE(zip.OpenEmbedded(exe.c_str(), "Z"));
         EXPECT_EQ(listing(zip), zip_test::peerListing(z.secondHost));
       }},
      {"remove an absent name still rewrites",
       [&] {
         const ino_t before = inodeOf(host);
         const bool ok = zip.RemoveEmbedded(exe.c_str(), "ABSENT");
         EXPECT_NE(inodeOf(host), before);
         return ok;
       },
       true, [&] { EXPECT_EQ(namedCount(exe, u"Z"), 1u); }},
      {"remove", [&] { return zip.RemoveEmbedded(exe.c_str(), "Z"); }, true,
       [&] { EXPECT_EQ(namedCount(exe, u"Z"), 0u); }},
      {"open what was removed", [&] { return zip.OpenEmbedded(exe.c_str(), "Z"); }, false,
       [&] {
         EXPECT_EQ(zip.get_NumEntries(), 0) << "the archive opened before is closed";
         EXPECT_NE(logOf(zip).find("Resource not found within EXE"), std::string::npos) << logOf(zip);
         EXPECT_NE(logOf(zip).find("resourceName"), std::string::npos) << logOf(zip);
       }},
      {"replace with a missing zip",
       [&] { return zip.ReplaceEmbedded(exe.c_str(), "Z", "C:\\pework\\embed_edits\\none.zip"); }, false,
       [&] { EXPECT_EQ(logOf(zip).find("Failed"), std::string::npos) << logOf(zip); }},
      {"replace in a missing executable",
       [&] { return zip.ReplaceEmbedded("C:\\pework\\embed_edits\\none.exe", "Z", z.first.c_str()); }, false,
       [&] { EXPECT_EQ(logOf(zip).find("Failed"), std::string::npos) << logOf(zip); }},
      {"remove from a missing executable",
       [&] { return zip.RemoveEmbedded("C:\\pework\\embed_edits\\none.exe", "Z"); }, false, [] {}},
      {"add a zip that cannot be read",
       [&] {
         const std::string before = readFile(host);
         const bool ok = zip.AddEmbedded(exe.c_str(), "Z", "C:\\pework\\embed_edits\\none.zip");
         EXPECT_EQ(readFile(host), before) << "the executable is untouched";
         return ok;
       },
       false, [&] { EXPECT_NE(logOf(zip).find("Failed to open the zip file"), std::string::npos) << logOf(zip); }},
      {"open something that is no executable", [&] { return zip.OpenEmbedded(z.first.c_str(), "Z"); }, false,
       [&] {
         EXPECT_NE(logOf(zip).find("Failed to find DOS signature"), std::string::npos) << logOf(zip);
         EXPECT_NE(logOf(zip).find("Failed to open EXE"), std::string::npos) << logOf(zip);
         EXPECT_NE(logOf(zip).find("exeFile"), std::string::npos) << logOf(zip);
       }},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.label);
    EXPECT_EQ(s.call(), s.result) << logOf(zip);
    EXPECT_EQ(zip.get_LastMethodSuccess(), s.result);
    s.check();
  }
  EXPECT_EQ(folderNames(host.parent_path()),
            (std::vector<std::string>{"first.zip", "second.zip", "src", "src2", "two_groups.exe"}));
}

TEST(ZipEmbedded, ExecutablesWithoutResourcesCannotBeChangedOrOpened) {
  REQUIRE_PEERS();
  const Zips z = makeZips("embed_nores");
  const std::string exe = copyFixture("no_resources.exe", "embed_nores");
  const std::string before = readFile(hostOfWindows(exe));
  VxZip zip;
  EXPECT_FALSE(zip.AddEmbedded(exe.c_str(), "Z", z.first.c_str()));
  EXPECT_NE(logOf(zip).find("rva is NULL"), std::string::npos) << logOf(zip);
  EXPECT_NE(logOf(zip).find("Failed to build resource tree.."), std::string::npos) << logOf(zip);
  EXPECT_FALSE(zip.OpenEmbedded(exe.c_str(), "Z"));
  EXPECT_NE(logOf(zip).find("Failed to open EXE"), std::string::npos) << logOf(zip);
  EXPECT_EQ(readFile(hostOfWindows(exe)), before);
}

TEST(ZipEmbedded, FailedSaveLeavesTheExecutableAndNoTemporaryFile) {
  REQUIRE_PEERS();
  const Zips z = makeZips("embed_fail");
  const std::string exe = copyFixture("one_group.exe", "embed_fail");
  // .reloc renamed and no longer discardable: the editor refuses to save.
  std::string bytes = readFile(hostOfWindows(exe));
  const std::uint32_t table = static_cast<std::uint8_t>(bytes[60]) | (static_cast<std::uint8_t>(bytes[61]) << 8);
  std::size_t reloc = table + 248;
  while (bytes.compare(reloc, 6, ".reloc") != 0) reloc += 40;
  bytes.replace(reloc, 6, ".relox");
  bytes[reloc + 39] = static_cast<char>(bytes[reloc + 39] & ~0x02);
  writeFile(hostOfWindows(exe), bytes);
  VxZip zip;
  EXPECT_FALSE(zip.AddEmbedded(exe.c_str(), "Z", z.first.c_str()));
  EXPECT_NE(logOf(zip).find("Failed to calculate load addrs"), std::string::npos) << logOf(zip);
  EXPECT_EQ(readFile(hostOfWindows(exe)), bytes);
  EXPECT_EQ(folderNames(hostOfWindows(exe).parent_path()),
            (std::vector<std::string>{"first.zip", "one_group.exe", "second.zip", "src", "src2"}));
}

TEST(ZipEmbedded, EmptyResourceIsNoArchive) {
  REQUIRE_PEERS();
  const std::string exe = copyFixture("one_group.exe", "embed_empty");
  ZipImpl* impl = ZipImpl::create();
  ASSERT_NE(impl, nullptr);
  MultiString path(exe.c_str()), name("EMPTY");
  EXPECT_TRUE(impl->AddEmbeddedFromMemory(path, name, nullptr, 0));
  EXPECT_FALSE(impl->OpenEmbedded(path, name));
  MultiString text;
  impl->getLastErrorText(text);
  EXPECT_NE(std::string(text.getUtf8()).find("Data length must be > 0"), std::string::npos) << text.getUtf8();
  ImplBase::releaseChecked(impl);
}

TEST(ZipEmbedded, OwnExecutable) {
  REQUIRE_PEERS();
  const Zips z = makeZips("embed_own");
  static std::string exe;
  exe = copyFixture("one_group.exe", "embed_own");
  VxZip zip;
  ASSERT_TRUE(zip.AddEmbedded(exe.c_str(), "MINE", z.first.c_str())) << logOf(zip);
  // This test program is no PE image.
  EXPECT_FALSE(zip.OpenMyEmbedded("MINE"));
  EXPECT_NE(logOf(zip).find("Failed to open my EXE"), std::string::npos) << logOf(zip);
  PeImage::setOwnExePathSource([](MultiString& out) { out.setUtf8(exe.c_str()); });
  const bool opened = zip.OpenMyEmbedded("MINE");
  const std::vector<std::string> ours = listing(zip);
  const bool absent = zip.OpenMyEmbedded("OTHER");
  const std::string absentLog = logOf(zip);
  PeImage::setOwnExePathSource(nullptr);
  EXPECT_TRUE(opened);
  EXPECT_EQ(ours, zip_test::peerListing(z.firstHost));
  EXPECT_FALSE(absent);
  EXPECT_NE(absentLog.find("Resource not found within my EXE"), std::string::npos) << absentLog;
  EXPECT_NE(absentLog.find("OTHER"), std::string::npos) << absentLog;
  EXPECT_NE(absentLog.find("oemCodePage"), std::string::npos) << absentLog;
}

}  // namespace
