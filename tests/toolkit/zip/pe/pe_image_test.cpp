// Opening, checking and saving PE32 images, judged by pefile, wrestool and
// objdump on executables built with mingw-w64.
#include "toolkit/zip/pe/pe_image.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <functional>
#include <memory>
#include <string>

#include "tests/support/run_program.h"
#include "tests/support/test_root.h"
#include "tests/toolkit/io/io_test_helpers.h"
#include "tests/toolkit/zip/pe/pe_test_helpers.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/zip/pe/pe_layout.h"
#include "toolkit/zip/pe/resource_node.h"

namespace fs = std::filesystem;
using io_test::RecordingLog;
using namespace pe_test;

namespace {

#define REQUIRE_FIXTURES() \
  if (!fixtures().ok) GTEST_SKIP() << "PE fixtures unavailable: " << fixtures().why

std::unique_ptr<PeImage> open(const std::string& windowsPath, RecordingLog& log) {
  return std::unique_ptr<PeImage>(PeImage::openFile(windowsPath.c_str(), &log));
}

std::uint32_t le32(const std::string& b, std::size_t at) {
  return pe::get32(reinterpret_cast<const std::uint8_t*>(b.data()) + at);
}

TEST(PeImageOpen, RefusesWhatIsNotAWholePe32ImageWithItsReason) {
  REQUIRE_FIXTURES();
  const std::string one = readFile(fixtures().hostOf("one_group.exe"));
  const std::uint32_t lfanew = le32(one, 60);
  struct Case {
    const char* label;
    std::function<std::string()> bytes;
    const char* message;
  };
  auto fixture = [](const char* name) { return [name] { return readFile(fixtures().hostOf(name)); }; };
  auto edited = [&](std::size_t at, std::uint16_t value) {
    return [&one, at, value] {
      std::string b = one;
      b[at] = static_cast<char>(value & 0xFF);
      b[at + 1] = static_cast<char>(value >> 8);
      return b;
    };
  };
  const Case cases[] = {
      {"empty file", [] { return std::string(); }, "Failed to find DOS signature"},
      {"shorter than the DOS header", [] { return std::string("MZ12345"); }, "Failed to find DOS signature"},
      {"no MZ", [] { return std::string(200, 'A'); }, "Failed to find DOS signature"},
      {"e_lfanew past the end", fixture("lfanew_past_end.exe"), "Failed to find NT header"},
      {"e_lfanew inside the DOS header", fixture("lfanew_small.exe"), "Failed to find NT header"},
      {"PE32+", fixture("pe32plus.exe"), "The image is not a 32-bit (PE32) executable"},
      {"one section", edited(lfanew + 6, 1), "The image has fewer than two sections"},
      {"section alignment not a power of two", edited(lfanew + 56, 0x1001),
       "The image's section or file alignment is not a power of two up to 1 MB"},
      {"file alignment of 2 GB", edited(lfanew + 62, 0x8000),
       "The image's section or file alignment is not a power of two up to 1 MB"},
      {"section table past the end", edited(lfanew + 6, 0xFFFF), "The section table runs past the end of the file"},
      {"truncated in .rsrc", fixture("truncated.exe"), "Section data runs past the end of the file"},
      {"no resources", fixture("no_resources.exe"), "rva is NULL"},
      {"cyclic tree", fixture("cyclic.exe"), "Resource directory contains itself"},
      {"subdirectory outside .rsrc", fixture("dir_outside.exe"),
       "Resource directory lies outside the resource section"},
      {"name outside .rsrc", fixture("name_outside.exe"), "Resource name lies outside the resource section"},
      {"data outside the image", fixture("data_outside.exe"), "Resource data lies outside the image"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string path = "C:\\pework\\open\\case" + std::to_string(++n) + ".exe";
    writeFile(hostOfWindows(path), c.bytes());
    RecordingLog log;
    EXPECT_EQ(open(path, log), nullptr);
    EXPECT_TRUE(log.has(std::string("error:") + c.message)) << log.joined();
    EXPECT_NE(log.joined().find("filename="), std::string::npos) << log.joined();
  }
}

TEST(PeImageOpen, NoResourcesAlsoSaysTheTreeWasNotBuilt) {
  REQUIRE_FIXTURES();
  RecordingLog log;
  EXPECT_EQ(open(fixtures().win("no_resources.exe"), log), nullptr);
  EXPECT_TRUE(log.has("error:rva is NULL")) << log.joined();
  EXPECT_TRUE(log.has("error:Failed to build resource tree..")) << log.joined();
}

TEST(PeImageOpen, ReadsTheTreeAsPefileDoes) {
  REQUIRE_FIXTURES();
  if (pefilePython().empty()) GTEST_SKIP() << "pefile is not installed";
  for (const char* name : {"one_group.exe", "two_groups.exe", "named.exe", "overlay.exe"}) {
    SCOPED_TRACE(name);
    RecordingLog log;
    auto image = open(fixtures().win(name), log);
    ASSERT_NE(image, nullptr) << log.joined();
    std::string output;
    ASSERT_EQ(runCapture({pefilePython(), (ks::test::SourceDir() / "tests/toolkit/zip/pe/pe_fixtures.py").string(),
                          "tree", fixtures().hostOf(name).string()},
                         output),
              0);
    std::vector<std::string> peer;
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);) peer.push_back(line);
    std::sort(peer.begin(), peer.end());
    EXPECT_EQ(treeLines(*image->resources()), peer);
  }
}

// Saves the fixture (after edit) and hands the result to the peers.
struct Saved {
  std::string path;
  fs::path host;
  PeerCheck check;
};
Saved saveEdited(const std::string& fixture, const std::string& folder, const std::function<void(PeImage&)>& edit) {
  Saved s;
  RecordingLog log;
  auto image = open(fixtures().win(fixture), log);
  EXPECT_NE(image, nullptr) << log.joined();
  if (!image) return s;
  edit(*image);
  s.path = "C:\\pework\\" + folder + "\\out.exe";
  fs::create_directories(hostOfWindows(s.path).parent_path());
  EXPECT_TRUE(image->saveToFile(s.path.c_str(), nullptr, &log)) << log.joined();
  s.host = hostOfWindows(s.path);
  if (!pefilePython().empty()) s.check = pefileCheck(s.host, fixtures().hostOf(fixture));
  return s;
}

TEST(PeImageSave, UneditedImageComesBackWithTheSameSectionsHeadersAndOverlay) {
  REQUIRE_FIXTURES();
  for (const char* name : {"one_group.exe", "overlay.exe", "named.exe"}) {
    SCOPED_TRACE(name);
    Saved s = saveEdited(name, std::string("same_") + name, [](PeImage&) {});
    const std::string in = readFile(fixtures().hostOf(name));
    const std::string out = readFile(s.host);
    // Everything before .rsrc is the input's, header fields apart.
    RecordingLog log;
    auto image = open(fixtures().win(name), log);
    ASSERT_NE(image, nullptr);
    std::size_t rsrc = 0;
    while (std::memcmp(image->sectionHeader(rsrc), ".rsrc", 6) != 0) ++rsrc;
    const std::uint32_t rsrcRaw = pe::get32(image->sectionHeader(rsrc) + pe::kPointerToRawData);
    const std::uint32_t tableEnd = le32(in, 60) + 248 + 40 * static_cast<std::uint32_t>(image->sectionCount());
    ASSERT_GE(out.size(), rsrcRaw);
    EXPECT_EQ(out.substr(tableEnd, rsrcRaw - tableEnd), in.substr(tableEnd, rsrcRaw - tableEnd));
    EXPECT_EQ(out.substr(0, 64), in.substr(0, 64));
    // A second save of the same tree gives the same file.
    const std::string again = "C:\\pework\\same_" + std::string(name) + "\\again.exe";
    ASSERT_TRUE(image->saveToFile(again.c_str(), nullptr, &log)) << log.joined();
    RecordingLog log2;
    auto first = open(s.path, log2);
    ASSERT_NE(first, nullptr) << log2.joined();
    ASSERT_TRUE(first->saveToFile(again.c_str(), nullptr, &log2));
    EXPECT_EQ(readFile(hostOfWindows(again)), out);
    if (pefilePython().empty()) continue;
    EXPECT_EQ(s.check.status, 0);
    EXPECT_TRUE(s.check.problems.empty()) << s.check.problems.front();
    EXPECT_EQ(s.check.tree, treeLines(*image->resources()));
  }
}

TEST(PeImageSave, GrownTreeMovesRelocAndKeepsTheImageConsistent) {
  REQUIRE_FIXTURES();
  const std::string big(300000, 'q');
  Saved s = saveEdited("overlay.exe", "grown", [&](PeImage& image) {
    ASSERT_TRUE(image.addResourceFromMemory(u"BIG", big.data(), static_cast<std::uint32_t>(big.size()), nullptr));
  });
  RecordingLog log;
  auto before = open(fixtures().win("overlay.exe"), log);
  auto after = open(s.path, log);
  ASSERT_NE(before, nullptr);
  ASSERT_NE(after, nullptr) << log.joined();
  ASSERT_EQ(after->sectionCount(), before->sectionCount());
  const std::size_t last = after->sectionCount() - 1;
  ASSERT_EQ(std::memcmp(after->sectionHeader(last), ".reloc", 7), 0);
  EXPECT_GT(pe::get32(after->sectionHeader(last) + pe::kVirtualAddress),
            pe::get32(before->sectionHeader(last) + pe::kVirtualAddress));
  EXPECT_GT(pe::get32(after->sectionHeader(last) + pe::kPointerToRawData),
            pe::get32(before->sectionHeader(last) + pe::kPointerToRawData));
  for (std::size_t i = 0; i < 2; ++i)
    EXPECT_EQ(std::memcmp(after->sectionHeader(i), before->sectionHeader(i), 40), 0) << "section " << i;
  EXPECT_EQ(after->overlaySize(), before->overlaySize());
  const std::uint8_t* found = nullptr;
  std::uint32_t size = 0;
  ASSERT_TRUE(after->getNamedResource(u"BIG", found, size, nullptr));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(found), size), big);
  if (pefilePython().empty()) GTEST_SKIP() << "pefile is not installed";
  EXPECT_EQ(s.check.status, 0);
  for (const auto& p : s.check.problems) ADD_FAILURE() << p;
  EXPECT_EQ(s.check.tree, treeLines(*after->resources()));
}

// A hand-made image of two sections, .rsrc the second.
std::string rsrcSecondImage() {
  std::string b(0x600, '\0');
  b[0] = 'M';
  b[1] = 'Z';
  auto put16 = [&](std::size_t at, std::uint16_t v) { pe::put16(reinterpret_cast<std::uint8_t*>(b.data()) + at, v); };
  auto put32 = [&](std::size_t at, std::uint32_t v) { pe::put32(reinterpret_cast<std::uint8_t*>(b.data()) + at, v); };
  put32(60, 0x40);
  b.replace(0x40, 4, std::string("PE\0\0", 4));
  put16(0x40 + 6, 2);
  put16(0x40 + 20, 224);
  put16(0x40 + 24, 0x10B);
  put32(0x40 + 56, 0x1000);
  put32(0x40 + 60, 0x200);
  put32(0x40 + 120 + 16, 0x2000);  // resources at 0x2000
  put32(0x40 + 120 + 20, 16);
  const std::size_t t = 0x40 + 248;
  b.replace(t, 5, ".text");
  put32(t + 8, 0x100);
  put32(t + 12, 0x1000);
  put32(t + 16, 0x200);
  put32(t + 20, 0x200);
  b.replace(t + 40, 5, ".rsrc");
  put32(t + 48, 0x200);
  put32(t + 52, 0x2000);
  put32(t + 56, 0x200);
  put32(t + 60, 0x400);
  return b;
}

TEST(PeImageSave, RefusesImagesItCannotWriteBackConsistently) {
  REQUIRE_FIXTURES();
  const std::string one = readFile(fixtures().hostOf("one_group.exe"));
  const std::uint32_t table = le32(one, 60) + 248;
  std::size_t rsrc = 0;
  while (one.compare(table + 40 * rsrc, 6, std::string(".rsrc\0", 6)) != 0) ++rsrc;
  const std::size_t reloc = table + 40 * (rsrc + 1);
  struct Case {
    const char* label;
    std::function<std::string()> bytes;
    const char* message;
  };
  const Case cases[] = {
      {"a writable section after .rsrc",
       [&] {
         // .reloc renamed and no longer discardable.
         std::string b = one;
         b.replace(reloc, 8, std::string(".data2\0\0", 8));
         b[reloc + 39] = static_cast<char>(b[reloc + 39] & ~0x02);
         return b;
       },
       "A section other than .reloc or a discardable one follows the resource section"},
      {".rsrc as second section", rsrcSecondImage, "The resource section is the first or second section of the image"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string path = "C:\\pework\\refuse\\in.exe";
    writeFile(hostOfWindows(path), c.bytes());
    RecordingLog log;
    auto image = open(path, log);
    ASSERT_NE(image, nullptr) << log.joined();
    EXPECT_FALSE(image->saveToFile("C:\\pework\\refuse\\out.exe", nullptr, &log));
    EXPECT_TRUE(log.has(std::string("error:") + c.message)) << log.joined();
    EXPECT_TRUE(log.has("error:Failed to calculate load addrs")) << log.joined();
  }
}

TEST(PeImage, OwnExecutableComesFromTheSeam) {
  REQUIRE_FIXTURES();
  static std::string path;
  path = fixtures().win("one_group.exe");
  PeImage::setOwnExePathSource([](MultiString& out) { out.setUtf8(path.c_str()); });
  RecordingLog log;
  std::unique_ptr<PeImage> image(PeImage::openOwnExe(&log));
  PeImage::setOwnExePathSource(nullptr);
  ASSERT_NE(image, nullptr) << log.joined();
  const std::uint8_t* data = nullptr;
  std::uint32_t size = 0;
  EXPECT_TRUE(image->getNamedResource(u"PAYLOAD", data, size, nullptr));
  EXPECT_EQ(size, 57u);
  // This test program itself is no PE image.
  std::unique_ptr<PeImage> self(PeImage::openOwnExe(&log));
  EXPECT_EQ(self, nullptr);
}

}  // namespace
