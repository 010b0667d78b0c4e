// .ico files, icon groups built from them, replacing an executable's icon
// group and rendering the groups back as .ico files; wrestool, icotool and
// pefile judge the results.
#include "toolkit/zip/pe/icon_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/run_program.h"
#include "tests/toolkit/io/io_test_helpers.h"
#include "tests/toolkit/zip/pe/pe_test_helpers.h"
#include "toolkit/zip/pe/pe_image.h"
#include "toolkit/zip/pe/pe_layout.h"
#include "toolkit/zip/pe/resource_node.h"

using io_test::RecordingLog;
using namespace pe_test;

namespace {

IconFile iconOf(const std::string& bytes) {
  IconFile icon;
  icon.bytes.setData(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
  return icon;
}

TEST(IconFile, ChooseBestImagePrefersBitsThenSizeUpTo48) {
  struct Case {
    const char* label;
    std::vector<std::string> images;
    int best;
  };
  const Case cases[] = {
      {"48x48 beats 16x16 and 256x256", {"16x16x32", "48x48x32", "256x256x32"}, 1},
      {"higher bit count wins", {"32x32x8", "16x16x32"}, 1},
      {"image 0 whatever its size", {"64x64x32", "16x16x8"}, 0},
      {"a tie keeps the first", {"16x16x32", "16x16x32"}, 0},
      {"larger than 48 never displaces", {"16x16x8", "64x64x32"}, 0},
      {"both sides must grow", {"16x32x8", "32x16x8"}, 0},
      {"no images", {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(iconOf(makeIco(c.images)).chooseBestImage(), c.best);
  }
  // Image 0's entry missing from the file is refused, not read.
  std::string cut = makeIco({"16x16x8"}).substr(0, 10);
  EXPECT_EQ(iconOf(cut).chooseBestImage(), -1);
}

TEST(IconFile, LoadRefusesDirectoriesAndImagesPastTheEnd) {
  const std::string good = makeIco({"16x16x4", "32x32x8"});
  struct Case {
    const char* label;
    std::string bytes;
    const char* message;
  };
  std::string imagePast = good;
  pe::put32(reinterpret_cast<std::uint8_t*>(imagePast.data()) + 6 + 16 + 12, static_cast<std::uint32_t>(good.size()));
  std::string sizePast = good;
  pe::put32(reinterpret_cast<std::uint8_t*>(sizePast.data()) + 6 + 8, 0xFFFFFFF0u);
  const Case cases[] = {
      {"whole file", good, nullptr},
      {"three bytes", "\0\0\1", "The icon directory runs past the end of the file"},
      {"directory cut", good.substr(0, 6 + 16 + 3), "The icon directory runs past the end of the file"},
      {"image offset past the end", imagePast, "An icon image runs past the end of the file"},
      {"image size near 4 GiB", sizePast, "An icon image runs past the end of the file"},
      {"image cut", good.substr(0, good.size() - 1), "An icon image runs past the end of the file"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string path = "C:\\pework\\ico\\case" + std::to_string(++n) + ".ico";
    writeFile(hostOfWindows(path), c.bytes);
    IconFile icon;
    RecordingLog log;
    EXPECT_EQ(icon.load(path.c_str(), &log), c.message == nullptr) << log.joined();
    if (c.message) {
      EXPECT_TRUE(log.has(std::string("error:") + c.message)) << log.joined();
      EXPECT_EQ(icon.imageCount(), 0u);
    }
  }
}

TEST(IconFile, BuildGroupNamesImagesOneUpAndClearsReserved) {
  std::string bytes = makeIco({"16x16x4", "32x32x8", "48x48x32"});
  bytes[6 + 16 + 3] = 7;  // bReserved of the second entry
  IconFile icon = iconOf(bytes);
  IconGroup group;
  std::vector<std::unique_ptr<IconImage>> images;
  ASSERT_TRUE(icon.buildGroup(group, images));
  ASSERT_EQ(group.entryCount(), 3u);
  ASSERT_EQ(group.bytes.getSize(), 6u + 3 * 14);
  ASSERT_EQ(images.size(), 3u);
  const std::uint32_t widths[] = {16, 32, 48}, bits[] = {4, 8, 32};
  for (std::uint32_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(group.id(i), i + 1);
    EXPECT_EQ(group.width(i), widths[i]);
    EXPECT_EQ(group.bitCount(i), bits[i]);
    EXPECT_EQ(group.bytes.getData()[6 + 14 * i + 3], 0);
    EXPECT_EQ(images[i]->id, static_cast<int>(i));
    ByteBuffer expected;
    ASSERT_TRUE(icon.getImageData(i, expected));
    EXPECT_EQ(group.bytesInRes(i), expected.getSize());
    EXPECT_TRUE(images[i]->bytes.getSize() == expected.getSize() &&
                std::memcmp(images[i]->bytes.getData(), expected.getData(), expected.getSize()) == 0);
    std::int32_t w = 0, h = 0;
    std::uint32_t b = 0;
    ASSERT_TRUE(images[i]->dimensions(w, h, b));
    EXPECT_EQ(static_cast<std::uint32_t>(w), widths[i]);
    EXPECT_EQ(static_cast<std::uint32_t>(h), widths[i]);
    EXPECT_EQ(b, bits[i]);
  }
  // Entries beyond the data answer 0.
  EXPECT_EQ(group.id(3), 0u);
  EXPECT_FALSE(group.setEntryId(3, 9));
}

TEST(IconFile, ExportImageAsBmp) {
  IconFile icon = iconOf(makeIco({"32x32x8", "16x16x32"}));
  struct Case {
    std::uint32_t index;
    std::uint32_t table;
    std::uint32_t pixels;
  };
  for (const Case& c : {Case{0, 1024, 32 * 32}, Case{1, 0, 16 * 16 * 4}}) {
    SCOPED_TRACE(c.index);
    ByteBuffer bmp;
    ASSERT_TRUE(icon.exportImageAsBmp(c.index, bmp));
    const std::uint8_t* b = bmp.getData();
    EXPECT_EQ(b[0], 'B');
    EXPECT_EQ(b[1], 'M');
    EXPECT_EQ(pe::get32(b + 2), bmp.getSize());
    EXPECT_EQ(pe::get32(b + 10), 54 + c.table);
    EXPECT_EQ(bmp.getSize(), (54 + c.table + c.pixels + 3) / 4 * 4);
    EXPECT_EQ(pe::get32(b + 14 + 8), pe::get32(b + 14 + 4)) << "the height is the width";
  }
  ByteBuffer none;
  EXPECT_FALSE(icon.exportImageAsBmp(2, none));
  // An image too short for its rows is refused.
  IconFile cut = iconOf(makeIco({"32x32x8"}));
  pe::put32(cut.bytes.getData() + 6 + 8, 100);
  EXPECT_FALSE(cut.exportImageAsBmp(0, none));
}

TEST(IconFile, IconEntryHoldsOneImageUnderItsId) {
  IconFile icon = iconOf(makeIco({"16x16x4", "32x32x8"}));
  std::unique_ptr<ResourceNode> entry(ResourceNode::makeIconEntry(1, icon));
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->id(), 2);
  ASSERT_EQ(entry->idCount(), 1u);
  EXPECT_EQ(entry->idAt(0)->id(), 1033);
  ByteBuffer image;
  ASSERT_TRUE(icon.getImageData(1, image));
  EXPECT_EQ(entry->idAt(0)->size(), image.getSize());
  EXPECT_EQ(std::memcmp(entry->idAt(0)->data(), image.getData(), image.getSize()), 0);
  EXPECT_EQ(ResourceNode::makeIconEntry(2, icon), nullptr);
  EXPECT_EQ(ResourceNode::makeIconEntry(-1, icon), nullptr);
  // On a root, the first icon's data is its first language entry.
  auto root = ResourceNode::newDirectory(0, 0);
  EXPECT_EQ(root->firstIconData(), nullptr);
  auto type = ResourceNode::newDirectory(ResourceNode::kIcon, 1);
  type->appendId(std::unique_ptr<ResourceNode>(ResourceNode::makeIconEntry(0, icon)));
  root->appendId(std::move(type));
  ASSERT_NE(root->iconTypeNode(), nullptr);
  ASSERT_NE(root->firstIconData(), nullptr);
  EXPECT_EQ(root->firstIconData()->id(), 1033);
}

// The icon ids a group names, from its data.
std::vector<std::uint32_t> groupIds(const ResourceNode* leaf) {
  IconGroup group;
  group.bytes.setData(leaf->data(), leaf->size());
  std::vector<std::uint32_t> ids;
  for (std::uint32_t i = 0; i < group.entryCount(); ++i) ids.push_back(group.id(i));
  return ids;
}

std::string bytesOf(const ResourceNode* leaf) { return std::string(reinterpret_cast<const char*>(leaf->data()), leaf->size()); }

TEST(IconGroups, ReplacingAGroupKeepsSharedIconsAndRenumbers) {
  if (!fixtures().ok) GTEST_SKIP() << fixtures().why;
  const std::string three = readFile(fixtures().hostOf("three.ico"));
  IconFile threeIco = iconOf(three);
  struct Case {
    const char* fixture;
    int index;
    std::vector<std::string> wrestool;               // the saved image's resources
    std::vector<std::vector<std::uint32_t>> groups;  // icon ids of 201, 202, ...
    std::vector<std::uint32_t> newIds;               // ids of the three new images
  };
  const Case cases[] = {
      {"one_group.exe",
       0,
       {"3 1 1033", "3 2 1033", "3 3 1033", "10 'PAYLOAD' 1033", "14 201 1033"},
       {{1, 2, 3}},
       {1, 2, 3}},
      {"two_groups.exe",
       0,
       {"3 1 1033", "3 2 1033", "3 3 1033", "3 4 1033", "3 5 1033", "14 201 1033", "14 202 1033"},
       {{1, 4, 5}, {2, 3}},
       {1, 4, 5}},
      {"two_groups.exe",
       1,
       {"3 1 1033", "3 2 1033", "3 3 1033", "3 4 1033", "3 5 1033", "14 201 1033", "14 202 1033"},
       {{1, 2}, {3, 4, 5}},
       {3, 4, 5}},
      {"named.exe",
       0,
       {"3 1 1033", "3 2 1033", "3 3 1033", "3 4 1033", "10 'ALPHA' 1033", "10 'ZETA' 1033", "14 201 1033",
        "14 202 1033"},
       {{1, 3, 4}, {2}},
       {1, 3, 4}},
      {"named.exe",
       1,
       {"3 1 1033", "3 2 1033", "3 3 1033", "3 4 1033", "10 'ALPHA' 1033", "10 'ZETA' 1033", "14 201 1033",
        "14 202 1033"},
       {{1}, {2, 3, 4}},
       {2, 3, 4}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.fixture) + " group " + std::to_string(c.index));
    RecordingLog log;
    std::unique_ptr<PeImage> image(PeImage::openFile(fixtures().win(c.fixture).c_str(), &log));
    ASSERT_NE(image, nullptr) << log.joined();
    ASSERT_TRUE(image->replaceIconGroup(fixtures().win("three.ico").c_str(), c.index, &log)) << log.joined();
    const std::string out = "C:\\pework\\icons\\out" + std::to_string(++n) + ".exe";
    std::filesystem::create_directories(hostOfWindows(out).parent_path());
    ASSERT_TRUE(image->saveToFile(out.c_str(), nullptr, &log)) << log.joined();
    if (ks::test::haveProgram("wrestool")) {
      EXPECT_EQ(wrestoolList(hostOfWindows(out)), c.wrestool);
    }
    std::unique_ptr<PeImage> saved(PeImage::openFile(out.c_str(), &log));
    ASSERT_NE(saved, nullptr) << log.joined();
    ResourceNode* root = saved->resources();
    for (std::size_t i = 1; i < root->idCount(); ++i) EXPECT_LT(root->idAt(i - 1)->id(), root->idAt(i)->id());
    ResourceNode* groupType = root->idChild(ResourceNode::kGroupIcon);
    ASSERT_NE(groupType, nullptr);
    ASSERT_EQ(groupType->idCount(), c.groups.size());
    EXPECT_EQ(groupType->namedCount(), 0u);
    for (std::size_t g = 0; g < c.groups.size(); ++g)
      EXPECT_EQ(groupIds(groupType->idAt(g)->idAt(0)), c.groups[g]) << "group " << 201 + g;
    ResourceNode* iconType = root->idChild(ResourceNode::kIcon);
    ASSERT_NE(iconType, nullptr);
    EXPECT_EQ(iconType->namedCount(), 0u) << "named icons go";
    for (std::size_t k = 0; k < c.newIds.size(); ++k) {
      ByteBuffer expected;
      ASSERT_TRUE(threeIco.getImageData(static_cast<std::uint32_t>(k), expected));
      const ResourceNode* entry = iconType->idChild(static_cast<std::uint16_t>(c.newIds[k]));
      ASSERT_NE(entry, nullptr);
      EXPECT_EQ(bytesOf(entry->idAt(0)),
                std::string(reinterpret_cast<const char*>(expected.getData()), expected.getSize()));
    }
    if (!pefilePython().empty()) {
      PeerCheck check = pefileCheck(hostOfWindows(out), fixtures().hostOf(c.fixture));
      EXPECT_EQ(check.status, 0);
      for (const auto& p : check.problems) ADD_FAILURE() << p;
      EXPECT_EQ(check.tree, treeLines(*root));
    }
  }
}

TEST(IconGroups, ReplacementFailuresLeaveTheTreeAlone) {
  if (!fixtures().ok) GTEST_SKIP() << fixtures().why;
  struct Case {
    int index;
    std::string icon;
    const char* message;
    const char* data;
  };
  const Case cases[] = {
      {5, fixtures().win("three.ico"), "Failed to find icon group", "index=5"},
      {-1, fixtures().win("three.ico"), "Failed to find icon group", "index=-1"},
      {0, "C:\\pework\\no.ico", "Failed to load icon file", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    RecordingLog log;
    std::unique_ptr<PeImage> image(PeImage::openFile(fixtures().win("one_group.exe").c_str(), &log));
    ASSERT_NE(image, nullptr);
    const auto before = treeLines(*image->resources());
    EXPECT_FALSE(image->replaceIconGroup(c.icon.c_str(), c.index, &log));
    EXPECT_TRUE(log.has(std::string("error:") + c.message)) << log.joined();
    if (c.data) {
      EXPECT_TRUE(log.has(c.data)) << log.joined();
    }
    EXPECT_EQ(treeLines(*image->resources()), before);
  }
}

TEST(IconGroups, ExportedGroupsAreIcoFilesIcotoolReads) {
  if (!fixtures().ok) GTEST_SKIP() << fixtures().why;
  std::unique_ptr<PeImage> image(PeImage::openFile(fixtures().win("two_groups.exe").c_str(), nullptr));
  ASSERT_NE(image, nullptr);
  std::vector<std::unique_ptr<IconFile>> icons;
  ASSERT_TRUE(image->exportIconGroups(icons));
  ASSERT_EQ(icons.size(), 2u);
  const std::vector<std::uint32_t> widths[] = {{16, 32}, {32, 48}};
  for (std::size_t g = 0; g < icons.size(); ++g) {
    SCOPED_TRACE(g);
    IconFile& icon = *icons[g];
    RecordingLog log;
    EXPECT_TRUE(icon.check(&log)) << log.joined();
    ASSERT_EQ(icon.imageCount(), widths[g].size());
    for (std::uint32_t i = 0; i < icon.imageCount(); ++i) {
      IconEntry entry;
      ASSERT_TRUE(icon.getEntry(i, entry));
      EXPECT_EQ(entry.width, widths[g][i]);
    }
    if (!ks::test::haveProgram("icotool")) continue;
    const std::string path = "C:\\pework\\export\\g" + std::to_string(g) + ".ico";
    writeFile(hostOfWindows(path), std::string(reinterpret_cast<const char*>(icon.bytes.getData()), icon.bytes.getSize()));
    std::string listing;
    EXPECT_EQ(runCapture({"icotool", "-l", hostOfWindows(path).string()}, listing), 0);
    EXPECT_EQ(std::count(listing.begin(), listing.end(), '\n'), static_cast<long>(widths[g].size())) << listing;
    EXPECT_NE(listing.find("--width=" + std::to_string(widths[g][0])), std::string::npos) << listing;
  }
}

}  // namespace
