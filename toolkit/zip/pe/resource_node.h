#pragma once
// ResourceNode: one node of the resource directory tree of a PE image.
// The root and the type, name and language levels are directories; the
// leaves below the language level hold the data. Parsed leaves point into
// the image's read-only view; added leaves own a copy of their bytes or
// name a file that is read when the section is written.
//
// A saved section is always laid out the same way, whatever the order of
// the section that was read: every directory table (pre-order, named
// entries before id entries), then every data entry, then every name,
// then the data, each block after the first on a multiple of 8.
//
// Names are kept in UTF-16, as the section stores them, so that a name
// survives a round trip whatever its characters.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/object_base.h"

class FileHandle;
class IconFile;
class LogSink;
class PeImage;
class ProgressMonitor;
class XmlTreeNode;

class ResourceNode : public ObjectBase, public SortComparator {
 public:
  static constexpr std::uint32_t kTag = 0x35AB1278u;
  static constexpr std::uint16_t kRcData = 10;
  static constexpr std::uint16_t kIcon = 3;
  static constexpr std::uint16_t kGroupIcon = 14;
  static constexpr std::uint16_t kLanguageNeutral = 1;
  static constexpr std::uint16_t kLanguageUsEnglish = 1033;
  // Longer names are cut to this many code units.
  static constexpr std::size_t kMaxNameUnits = 499;
  // The root, type, name and language levels.
  static constexpr int kMaxDepth = 3;

  ResourceNode();
  ~ResourceNode() override;
  bool hasNodeTag() const { return m_tag == kTag; }

  // A new root from the section bytes [section, section + sectionSize):
  // every table, entry, name and data entry must lie inside them, a
  // directory may not sit below the language level or inside itself, and
  // leaf data must lie in the image (`image` may be null for data in the
  // section only). Null after logging why.
  static ResourceNode* parseRoot(const std::uint8_t* section, std::uint32_t sectionSize, std::uint32_t sectionRva,
                                 PeImage* image, LogSink* log);

  // The layout's section size, 0 when it would not fit in 31 bits.
  std::uint32_t sectionSize();
  // Writes the section at the file's position, padded with 'X' to the
  // alignment. False on a short write, an abort, a file-backed leaf that
  // could not deliver its bytes (its room is filled with zeros first), or
  // a section too large.
  bool writeSection(FileHandle& out, std::uint32_t alignment, std::uint32_t sectionRva, ProgressMonitor* monitor,
                    LogSink* log);

  // The data node of the first named resource of that name (see the
  // lookup order in the source), or null.
  ResourceNode* findNamed(std::u16string_view name);
  // Every named entry of that name anywhere in the tree, with its subtree.
  void removeNamed(std::u16string_view name);
  bool addNamedFromMemory(std::u16string_view name, const void* data, std::uint32_t length);
  bool addNamedFromFile(std::u16string_view name, const char* utf8Path);
  ResourceNode* getOrAddRcDataType();
  // Id lists by id, named lists by name without regard to case, at every
  // level.
  void sortTree();
  void setData(const ByteBuffer& bytes);
  bool appendDataTo(ByteBuffer& out) const;

  // Icons (resource_node_icons.cpp).
  bool replaceIconGroup(const char* iconPath, int index, LogSink* log);
  // One .ico file per icon group, in collection order; false when one
  // would pass 64 MiB.
  bool exportIconGroups(std::vector<std::unique_ptr<IconFile>>& out);
  // A name entry with id index + 1 holding one 1033 leaf with a copy of
  // image index; null when the image cannot be read.
  static ResourceNode* makeIconEntry(int index, IconFile& icon);
  ResourceNode* iconTypeNode();
  ResourceNode* firstIconData();

  // Diagnostics.
  void toXml(XmlTreeNode& xml);
  static void typeKeyword(std::uint16_t id, std::string& out);
  void typeLabel(std::string& out) const;

  std::int32_t compare(std::int32_t kind, const void* slotA, const void* slotB) override;

  // Child access.
  std::size_t namedCount() const { return m_named.size(); }
  std::size_t idCount() const { return m_ids.size(); }
  ResourceNode* namedAt(std::size_t i) const { return i < m_named.size() ? m_named[i].get() : nullptr; }
  ResourceNode* idAt(std::size_t i) const { return i < m_ids.size() ? m_ids[i].get() : nullptr; }
  ResourceNode* idChild(std::uint16_t id) const;
  void appendId(std::unique_ptr<ResourceNode> child) { m_ids.push_back(std::move(child)); }
  void appendNamed(std::unique_ptr<ResourceNode> child) { m_named.push_back(std::move(child)); }
  // Removes the id children with that id.
  void removeIds(std::uint16_t id);

  bool isDirectory() const { return m_isDirectory; }
  bool isNamed() const { return m_isNamed; }
  std::uint16_t id() const { return m_id; }
  const std::u16string& name() const { return m_name; }
  int depth() const { return m_depth; }
  // A leaf's bytes (null when it has none in memory) and laid-out size.
  const std::uint8_t* data() const { return m_data; }
  std::uint32_t size() const { return m_size; }
  std::uint32_t codePage() const;

  static std::unique_ptr<ResourceNode> newDirectory(std::uint16_t id, int depth);
  static std::unique_ptr<ResourceNode> newNamedDirectory(std::u16string_view name, int depth);
  // A leaf with a copy of the bytes; null when the copy cannot be made.
  static std::unique_ptr<ResourceNode> newLeaf(std::uint16_t language, const void* data, std::uint32_t length);

 private:
  struct Parser;
  struct Layout;
  struct SectionWriter;

  void setName(std::u16string_view name);
  ResourceNode* findNamedBelow(std::u16string_view name);
  ResourceNode* firstIdChildOrSelf();

  std::uint32_t m_tag = kTag;
  PeImage* m_image = nullptr;
  // Layout results, offsets within the new section.
  std::uint32_t m_dirOffset = 0;
  std::uint32_t m_nameOffset = 0;
  std::uint32_t m_dataOffset = 0;
  std::uint32_t m_dataEntryOffset = 0;
  std::uint8_t m_dataEntry[16] = {};
  std::uint8_t m_dirHeader[16] = {};
  std::uint8_t m_ownEntry[8] = {};
  bool m_isDirectory = false;
  bool m_fromFile = false;
  std::string m_filePath;
  ByteBuffer m_owned;
  const std::uint8_t* m_data = nullptr;
  std::uint32_t m_size = 0;
  std::uint32_t m_pad = 0;
  int m_depth = 0;
  std::vector<std::unique_ptr<ResourceNode>> m_named;
  std::vector<std::unique_ptr<ResourceNode>> m_ids;
  std::uint16_t m_id = 0;
  bool m_isNamed = false;
  std::u16string m_name;
};
