// The resource tree: parsing hostile sections, the canonical layout of a
// written section, and the edits (adding, finding, removing, sorting).
#include "toolkit/zip/pe/resource_node.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/toolkit/io/io_test_helpers.h"
#include "tests/toolkit/xml/xml_test_support.h"
#include "tests/toolkit/zip/pe/pe_test_helpers.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/io/file_handle.h"
#include "toolkit/io/file_sys.h"
#include "toolkit/zip/pe/pe_image.h"
#include "toolkit/xml/xml_tree.h"
#include "toolkit/zip/pe/pe_layout.h"

using io_test::RecordingLog;
using namespace pe_test;

namespace {

constexpr std::uint32_t kRva = 0x5000;

// A section assembled by hand, little-endian fields at given offsets.
struct Section {
  std::vector<std::uint8_t> bytes;
  explicit Section(std::size_t n) : bytes(n, 0) {}
  Section& u16(std::size_t at, std::uint16_t v) {
    pe::put16(bytes.data() + at, v);
    return *this;
  }
  Section& u32(std::size_t at, std::uint32_t v) {
    pe::put32(bytes.data() + at, v);
    return *this;
  }
  // A table header with its counts.
  Section& table(std::size_t at, std::uint16_t named, std::uint16_t ids) { return u16(at + 12, named).u16(at + 14, ids); }
  Section& entry(std::size_t at, std::uint32_t name, std::uint32_t target) { return u32(at, name).u32(at + 4, target); }
  Section& dataEntry(std::size_t at, std::uint32_t rva, std::uint32_t size) { return u32(at, rva).u32(at + 4, size); }
};

constexpr std::uint32_t kDir = 0x80000000u;

// root -> type 10 (at 32) -> id 1 (at 56) -> language 1033 -> data entry
// at 80 -> 4 bytes at 96.
Section wellFormed() {
  Section s(104);
  s.table(0, 0, 1).entry(16, 10, kDir | 24);
  s.table(24, 0, 1).entry(40, 1, kDir | 48);
  s.table(48, 0, 1).entry(64, 1033, 72);
  s.dataEntry(72, kRva + 88, 4);
  s.u32(88, 0x64636261);
  s.bytes.resize(104);
  return s;
}

std::unique_ptr<ResourceNode> parse(const Section& s, RecordingLog& log) {
  return std::unique_ptr<ResourceNode>(ResourceNode::parseRoot(s.bytes.data(), static_cast<std::uint32_t>(s.bytes.size()),
                                                               kRva, nullptr, &log));
}

TEST(ResourceNodeParse, RefusesSectionsThatLeaveThemselvesOrNest) {
  struct Case {
    const char* label;
    std::function<void(Section&)> edit;
    const char* message;
  };
  const Case cases[] = {
      {"well formed", [](Section&) {}, nullptr},
      {"subdirectory is the root", [](Section& s) { s.entry(16, 10, kDir | 0); }, "Resource directory contains itself"},
      {"subdirectory is its parent", [](Section& s) { s.entry(40, 1, kDir | 24); }, "Resource directory contains itself"},
      {"directory below the language level",
       [](Section& s) {
         s.bytes.resize(120);
         s.entry(64, 1033, kDir | 104);
         s.table(104, 0, 0);
       },
       "Resource directory nested below the language level"},
      {"table outside", [](Section& s) { s.entry(16, 10, kDir | 0x7FFFFF00); },
       "Resource directory lies outside the resource section"},
      {"entries past the end", [](Section& s) { s.table(48, 0, 2000); },
       "Resource directory entries run past the section"},
      {"name outside",
       [](Section& s) {
         s.table(24, 1, 0);
         s.entry(40, kDir | 0x7FFFFF00, kDir | 48);
       },
       "Resource name lies outside the resource section"},
      {"name runs past the end",
       [](Section& s) {
         s.table(24, 1, 0);
         s.entry(40, kDir | 96, kDir | 48);
         s.u16(96, 100);
       },
       "Resource name runs past the resource section"},
      {"data entry outside", [](Section& s) { s.entry(64, 1033, 0x7FFFFF00); },
       "Resource data entry lies outside the resource section"},
      {"data past the section", [](Section& s) { s.dataEntry(72, kRva + 88, 17); }, "Resource data lies outside the image"},
      {"data before the section", [](Section& s) { s.dataEntry(72, 0x100, 4); }, "Resource data lies outside the image"},
      {"data size near 4 GiB", [](Section& s) { s.dataEntry(72, kRva + 88, 0xFFFFFFF0u); },
       "Resource data lies outside the image"},
      {"leaves sharing their bytes",
       [](Section& s) {
         // Five language entries naming one data entry of 50 bytes: more
         // than the 200-byte section holds.
         s.bytes.assign(200, 0);
         s.table(0, 0, 1).entry(16, 10, kDir | 24);
         s.table(24, 0, 1).entry(40, 1, kDir | 48);
         s.table(48, 0, 5);
         for (int i = 0; i < 5; ++i) s.entry(64 + 8 * i, 1033, 104);
         s.dataEntry(104, kRva + 120, 50);
       },
       "Resource data entries hold more than the file"},
      {"shared tables multiplying the tree",
       [](Section& s) {
         // 4 type entries all naming one table of 4 entries all naming the
         // same language table: 4 + 16 + 64 nodes from 104 bytes.
         s.bytes.assign(200, 0);
         s.table(0, 0, 4);
         for (int i = 0; i < 4; ++i) s.entry(16 + 8 * i, 10, kDir | 48);
         s.table(48, 0, 4);
         for (int i = 0; i < 4; ++i) s.entry(64 + 8 * i, 1, kDir | 96);
         s.table(96, 0, 4);
         for (int i = 0; i < 4; ++i) s.entry(112 + 8 * i, 1033, 144);
         s.dataEntry(144, kRva + 160, 0);
       },
       "Resource tree has more entries than its section can hold"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Section s = wellFormed();
    c.edit(s);
    RecordingLog log;
    auto root = parse(s, log);
    if (!c.message) {
      ASSERT_NE(root, nullptr) << log.joined();
      ResourceNode* leaf = root->idAt(0)->idAt(0)->idAt(0);
      ASSERT_NE(leaf, nullptr);
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(leaf->data()), leaf->size()), "abcd");
      continue;
    }
    EXPECT_EQ(root, nullptr);
    EXPECT_TRUE(log.has(std::string("error:") + c.message)) << log.joined();
  }
}

// Writes the tree's section to a file and reads it back.
std::string written(ResourceNode& root, std::uint32_t alignment, bool* ok = nullptr) {
  const std::string path = "C:\\pework\\section\\s.bin";
  std::filesystem::create_directories(hostOfWindows(path).parent_path());
  MultiString p(path.c_str());
  FileHandle out;
  int kind = 0;
  EXPECT_TRUE(FileSys::openFileForWrite(out, p, kind, nullptr));
  const bool wrote = root.writeSection(out, alignment, kRva, nullptr, nullptr);
  if (ok) *ok = wrote;
  EXPECT_TRUE(wrote || ok);
  out.close();
  return readFile(hostOfWindows(path));
}

// Walks a written section and checks the canonical order: every table in
// pre-order (named entries first), then every data entry, then every
// name, then every leaf's data on multiples of 8 after the first.
void expectCanonical(const std::string& section, std::uint32_t size) {
  const auto* b = reinterpret_cast<const std::uint8_t*>(section.data());
  std::vector<std::uint32_t> tables, dataEntries, names;
  std::function<void(std::uint32_t)> walk = [&](std::uint32_t table) {
    tables.push_back(table);
    const std::uint32_t n = pe::get16(b + table + 12) + pe::get16(b + table + 14);
    for (std::uint32_t i = 0; i < n; ++i) {
      const std::uint32_t name = pe::get32(b + table + 16 + 8 * i);
      if (name & kDir) names.push_back(name & ~kDir);
    }
    for (std::uint32_t i = 0; i < n; ++i) {
      const std::uint32_t target = pe::get32(b + table + 16 + 8 * i + 4);
      if (target & kDir)
        walk(target & ~kDir);
      else
        dataEntries.push_back(target);
    }
  };
  walk(0);
  std::uint32_t at = 0;
  for (std::uint32_t t : tables) {
    EXPECT_EQ(t, at) << "tables are not consecutive in pre-order";
    at += 16 + 8 * (pe::get16(b + t + 12) + pe::get16(b + t + 14));
  }
  for (std::uint32_t d : dataEntries) {
    EXPECT_EQ(d, at) << "data entries do not follow the tables";
    at += 16;
  }
  // Names appear in pre-order too; within one table they are in entry order.
  std::vector<std::uint32_t> sortedNames = names;
  std::sort(sortedNames.begin(), sortedNames.end());
  for (std::uint32_t n : sortedNames) {
    EXPECT_EQ(n, at) << "names do not follow the data entries";
    at += 2 + 2 * pe::get16(b + n);
  }
  bool first = true;
  for (std::uint32_t d : dataEntries) {
    const std::uint32_t rva = pe::get32(b + d);
    const std::uint32_t length = pe::get32(b + d + 4);
    if (!first && at % 8) at += 8 - at % 8;
    EXPECT_EQ(rva, kRva + at) << "data out of order";
    at += length;
    first = false;
  }
  if (at % 8) at += 8 - at % 8;
  EXPECT_EQ(at, size);
}

std::unique_ptr<ResourceNode> apiTree() {
  auto root = ResourceNode::newDirectory(0, 0);
  auto* r = root.get();
  // Built out of order on purpose: RCDATA first, named items later.
  r->addNamedFromMemory(u"second", "22", 2);
  r->addNamedFromMemory(u"first", "1", 1);
  auto type = ResourceNode::newNamedDirectory(u"CUSTOM", 1);
  auto item = ResourceNode::newDirectory(7, 2);
  item->appendId(ResourceNode::newLeaf(1033, "custom-bytes", 12));
  type->appendId(std::move(item));
  r->appendNamed(std::move(type));
  auto icons = ResourceNode::newDirectory(3, 1);
  auto one = ResourceNode::newDirectory(1, 2);
  one->appendId(ResourceNode::newLeaf(1033, "iconimage", 9));
  icons->appendId(std::move(one));
  r->appendId(std::move(icons));
  return root;
}

TEST(ResourceNodeWrite, SectionIsLaidOutCanonicallyWhateverTheInputOrder) {
  auto root = apiTree();
  const std::uint32_t size = root->sectionSize();
  const std::string section = written(*root, 8);
  ASSERT_GE(section.size(), size);
  expectCanonical(section, size);
  // And once more from what was written: the same bytes.
  RecordingLog log;
  std::unique_ptr<ResourceNode> again(ResourceNode::parseRoot(reinterpret_cast<const std::uint8_t*>(section.data()),
                                                              static_cast<std::uint32_t>(section.size()), kRva,
                                                              nullptr, &log));
  ASSERT_NE(again, nullptr) << log.joined();
  EXPECT_EQ(written(*again, 8), section);
  EXPECT_EQ(treeLines(*again), treeLines(*root));
}

TEST(ResourceNodeWrite, FixtureSectionsComeOutCanonical) {
  if (!fixtures().ok) GTEST_SKIP() << fixtures().why;
  for (const char* name : {"one_group.exe", "two_groups.exe", "named.exe"}) {
    SCOPED_TRACE(name);
    std::unique_ptr<PeImage> image(PeImage::openFile(fixtures().win(name).c_str(), nullptr));
    ASSERT_NE(image, nullptr);
    const std::uint32_t size = image->resources()->sectionSize();
    expectCanonical(written(*image->resources(), 8), size);
  }
}

TEST(ResourceNodeWrite, PaddingWithXOnlyUpToTheAlignment) {
  auto root = apiTree();
  const std::uint32_t size = root->sectionSize();
  ASSERT_EQ(size % 8, 0u);
  struct Case {
    std::uint32_t alignment;
    std::size_t total;
  };
  const Case cases[] = {{size, size}, {8, size}, {4096, 4096}, {size + 8, size + 8}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.alignment);
    const std::string section = written(*root, c.alignment);
    ASSERT_EQ(section.size(), c.total);
    EXPECT_EQ(section.substr(size), std::string(c.total - size, 'X'));
  }
}

TEST(ResourceNodeEdit, AddingMakesTheRcDataTypeLastAndTheNameLast) {
  auto root = ResourceNode::newDirectory(0, 0);
  auto icons = ResourceNode::newDirectory(3, 1);
  root->appendId(std::move(icons));
  auto versions = ResourceNode::newDirectory(16, 1);
  root->appendId(std::move(versions));
  ASSERT_TRUE(root->addNamedFromMemory(u"ZIP1", "PK", 2));
  ASSERT_EQ(root->idCount(), 3u);
  ResourceNode* type = root->idAt(2);
  EXPECT_EQ(type->id(), 10);
  ASSERT_TRUE(root->addNamedFromMemory(u"ZIP0", "PK", 2));
  EXPECT_EQ(root->idCount(), 3u);
  ASSERT_EQ(type->namedCount(), 2u);
  EXPECT_EQ(type->namedAt(1)->name(), u"ZIP0");
  ResourceNode* language = type->namedAt(1)->idAt(0);
  ASSERT_NE(language, nullptr);
  EXPECT_EQ(language->id(), 1);
  EXPECT_FALSE(language->isDirectory());
}

TEST(ResourceNodeEdit, SameNameTwiceFindsTheFirstAndRemovesBoth) {
  auto root = ResourceNode::newDirectory(0, 0);
  ASSERT_TRUE(root->addNamedFromMemory(u"Z", "first", 5));
  ASSERT_TRUE(root->addNamedFromMemory(u"Z", "second", 6));
  ASSERT_TRUE(root->addNamedFromMemory(u"z", "lower", 5));
  ResourceNode* found = root->findNamed(u"Z");
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(found->data()), found->size()), "first");
  root->removeNamed(u"Z");
  EXPECT_EQ(root->findNamed(u"Z"), nullptr);
  ASSERT_NE(root->findNamed(u"z"), nullptr) << "names compare case-sensitively";
  EXPECT_EQ(root->idChild(10)->namedCount(), 1u);
}

TEST(ResourceNodeEdit, FileThatIsMissingIsWrittenEmpty) {
  auto root = ResourceNode::newDirectory(0, 0);
  ASSERT_TRUE(root->addNamedFromFile(u"GONE", "C:\\pework\\no such file.zip"));
  bool ok = false;
  const std::string section = written(*root, 8, &ok);
  EXPECT_TRUE(ok);
  RecordingLog log;
  std::unique_ptr<ResourceNode> back(ResourceNode::parseRoot(reinterpret_cast<const std::uint8_t*>(section.data()),
                                                             static_cast<std::uint32_t>(section.size()), kRva,
                                                             nullptr, &log));
  ASSERT_NE(back, nullptr) << log.joined();
  ResourceNode* leaf = back->findNamed(u"GONE");
  ASSERT_NE(leaf, nullptr);
  EXPECT_EQ(leaf->size(), 0u);
}

TEST(ResourceNodeEdit, LongNamesAreCutTo499Units) {
  auto root = ResourceNode::newDirectory(0, 0);
  const std::u16string name(700, u'n');
  ASSERT_TRUE(root->addNamedFromMemory(name, "x", 1));
  EXPECT_EQ(root->idChild(10)->namedAt(0)->name().size(), 499u);
  const std::string section = written(*root, 8);
  RecordingLog log;
  std::unique_ptr<ResourceNode> back(ResourceNode::parseRoot(reinterpret_cast<const std::uint8_t*>(section.data()),
                                                             static_cast<std::uint32_t>(section.size()), kRva,
                                                             nullptr, &log));
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->idChild(10)->namedAt(0)->name(), name.substr(0, 499));
}

TEST(ResourceNodeEdit, NamesOutsideAnyCodePageSurvive) {
  auto root = ResourceNode::newDirectory(0, 0);
  const std::u16string name = u"\u00e9\u4e2d\U0001F600";
  ASSERT_TRUE(root->addNamedFromMemory(name, "x", 1));
  const std::string section = written(*root, 8);
  std::unique_ptr<ResourceNode> back(ResourceNode::parseRoot(reinterpret_cast<const std::uint8_t*>(section.data()),
                                                             static_cast<std::uint32_t>(section.size()), kRva,
                                                             nullptr, nullptr));
  ASSERT_NE(back, nullptr);
  EXPECT_NE(back->findNamed(name), nullptr);
}

TEST(ResourceNodeEdit, SortOrdersIdsAndNamesWithoutCase) {
  auto root = ResourceNode::newDirectory(0, 0);
  for (std::uint16_t id : {24, 3, 14, 10}) root->appendId(ResourceNode::newDirectory(id, 1));
  for (const char16_t* n : {u"beta", u"Alpha", u"GAMMA", u"alpha2"}) root->appendNamed(ResourceNode::newNamedDirectory(n, 1));
  root->sortTree();
  std::vector<int> ids;
  for (std::size_t i = 0; i < root->idCount(); ++i) ids.push_back(root->idAt(i)->id());
  EXPECT_EQ(ids, (std::vector<int>{3, 10, 14, 24}));
  std::vector<std::u16string> names;
  for (std::size_t i = 0; i < root->namedCount(); ++i) names.push_back(root->namedAt(i)->name());
  EXPECT_EQ(names, (std::vector<std::u16string>{u"Alpha", u"alpha2", u"beta", u"GAMMA"}));
}

TEST(ResourceNode, TypeKeywordsAndLabels) {
  struct Case {
    std::uint16_t id;
    const char* keyword;
    const char* label;
  };
  const Case cases[] = {{1, "cursor", "CURSOR"},       {3, "icon", "ICON"},   {10, "rcdata", "RCDATA"},
                        {12, "groupcursor", "12"},     {14, "groupicon", "GROUP_ICON"},
                        {16, "version", "16"},         {24, "manifest", "24"}, {13, "unknown", "13"},
                        {99, "unknown", "99"}};
  for (const Case& c : cases) {
    std::string keyword, label;
    ResourceNode::typeKeyword(c.id, keyword);
    ResourceNode::newDirectory(c.id, 1)->typeLabel(label);
    EXPECT_EQ(keyword, c.keyword) << c.id;
    EXPECT_EQ(label, c.label) << c.id;
  }
  std::string leafLabel = "unset";
  ResourceNode::newLeaf(1033, "x", 1)->typeLabel(leafLabel);
  EXPECT_EQ(leafLabel, "");
}

TEST(ResourceNode, XmlFormNamesEveryLevel) {
  auto root = ResourceNode::newDirectory(0, 0);
  ASSERT_TRUE(root->addNamedFromMemory(u"ZIP", "PK", 2));
  xmltest::Tree tree(XmlTreeNode::createRoot("x"));
  root->toXml(*tree.get());
  EXPECT_EQ(xmltest::emit(tree.get(), true, true),
            "<dir nNamed=\"0\" nId=\"1\" id=\"0\" level=\"0\">"
            "<dir nNamed=\"1\" nId=\"0\" id=\"10\" level=\"1\" t=\"rcdata\">"
            "<dir nNamed=\"0\" nId=\"1\" name=\"ZIP\" level=\"2\"><data level=\"3\"/></dir></dir></dir>");
}

TEST(ResourceNode, SetDataTakesACopyAndNoLongerReadsAFile) {
  auto root = ResourceNode::newDirectory(0, 0);
  ASSERT_TRUE(root->addNamedFromFile(u"F", "C:\\pework\\missing.bin"));
  ResourceNode* leaf = root->findNamed(u"F");
  ASSERT_NE(leaf, nullptr);
  ByteBuffer bytes;
  bytes.appendStr("replacement");
  leaf->setData(bytes);
  bytes.clear();
  ByteBuffer out;
  ASSERT_TRUE(leaf->appendDataTo(out));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.getData()), out.getSize()), "replacement");
  EXPECT_EQ(root->sectionSize() % 8, 0u);
  bool ok = false;
  const std::string section = written(*root, 8, &ok);
  EXPECT_TRUE(ok);
  EXPECT_NE(section.find("replacement"), std::string::npos);
  leaf->setData(ByteBuffer());
  EXPECT_EQ(leaf->size(), 0u);
  EXPECT_EQ(leaf->data(), nullptr);
}

}  // namespace
