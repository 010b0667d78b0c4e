// Icon groups of the tree (replacing one from an .ico file, rendering them
// as .ico files) and the diagnostic XML form of the tree.
#include <cstring>
#include <map>
#include <set>
#include <string>

#include "toolkit/core/log_sink.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/xml/xml_tree.h"
#include "toolkit/zip/pe/icon_file.h"
#include "toolkit/zip/pe/pe_layout.h"
#include "toolkit/zip/pe/resource_node.h"

namespace {

constexpr std::uint16_t kFirstGroupId = 201;
// A group that names one large image thousands of times would render as
// gigabytes; no real icon comes near this.
constexpr std::uint64_t kMaxIcoFile = 64u << 20;

// The first language entry of a name entry, when it is a leaf.
const ResourceNode* languageLeaf(const ResourceNode* entry) {
  const ResourceNode* leaf = entry ? entry->idAt(0) : nullptr;
  return leaf && !leaf->isDirectory() ? leaf : nullptr;
}

ByteBuffer bytesOf(const ResourceNode& leaf) {
  ByteBuffer out;
  leaf.appendDataTo(out);
  return out;
}

// Every group of every RT_GROUP_ICON type (id entries, then named ones),
// and every id image of every RT_ICON type.
void collectIcons(const ResourceNode& root, std::vector<std::unique_ptr<IconGroup>>& groups,
                  std::vector<std::unique_ptr<IconImage>>& images) {
  for (std::size_t t = 0; t < root.idCount(); ++t) {
    const ResourceNode* type = root.idAt(t);
    if (type->id() == ResourceNode::kGroupIcon && type->isDirectory()) {
      auto take = [&](const ResourceNode* entry) {
        if (const ResourceNode* leaf = languageLeaf(entry)) {
          auto group = std::make_unique<IconGroup>();
          group->bytes = bytesOf(*leaf);
          groups.push_back(std::move(group));
        }
      };
      for (std::size_t i = 0; i < type->idCount(); ++i) take(type->idAt(i));
      for (std::size_t i = 0; i < type->namedCount(); ++i) take(type->namedAt(i));
    } else if (type->id() == ResourceNode::kIcon && type->isDirectory()) {
      for (std::size_t i = 0; i < type->idCount(); ++i) {
        const ResourceNode* leaf = languageLeaf(type->idAt(i));
        if (!leaf) continue;
        auto image = std::make_unique<IconImage>();
        image->id = type->idAt(i)->id();
        image->bytes = bytesOf(*leaf);
        images.push_back(std::move(image));
      }
    }
  }
}

// A type directory whose id entries each hold one 1033 leaf.
std::unique_ptr<ResourceNode> typeWithEntries(std::uint16_t typeId,
                                              const std::vector<std::pair<std::uint16_t, const ByteBuffer*>>& entries) {
  auto type = ResourceNode::newDirectory(typeId, 1);
  for (const auto& [id, bytes] : entries) {
    auto entry = ResourceNode::newDirectory(id, 2);
    // A copy that cannot be made leaves the resource without bytes.
    auto leaf = ResourceNode::newLeaf(ResourceNode::kLanguageUsEnglish, bytes->getData(), bytes->getSize());
    if (!leaf) leaf = ResourceNode::newLeaf(ResourceNode::kLanguageUsEnglish, nullptr, 0);
    entry->appendId(std::move(leaf));
    type->appendId(std::move(entry));
  }
  return type;
}

}  // namespace

ResourceNode* ResourceNode::iconTypeNode() { return idChild(kIcon); }

ResourceNode* ResourceNode::firstIconData() {
  ResourceNode* type = iconTypeNode();
  ResourceNode* entry = type ? type->idAt(0) : nullptr;
  return entry ? entry->idAt(0) : nullptr;
}

ResourceNode* ResourceNode::makeIconEntry(int index, IconFile& icon) {
  ByteBuffer image;
  if (index < 0 || !icon.getImageData(static_cast<std::uint32_t>(index), image) || index + 1 > 0xFFFF) return nullptr;
  auto leaf = newLeaf(kLanguageUsEnglish, image.getData(), image.getSize());
  if (!leaf) return nullptr;
  auto entry = newDirectory(static_cast<std::uint16_t>(index + 1), 2);
  entry->appendId(std::move(leaf));
  return entry.release();
}

// The group at index is counted in the order the groups are collected (id
// entries, then named ones), the order in which they are numbered from
// 201 afterwards, so that every group can be reached and the one found is
// the one replaced.
bool ResourceNode::replaceIconGroup(const char* iconPath, int index, LogSink* log) {
  std::vector<std::unique_ptr<IconGroup>> groups;
  std::vector<std::unique_ptr<IconImage>> existing;
  collectIcons(*this, groups, existing);
  if (index < 0 || static_cast<std::size_t>(index) >= groups.size()) {
    if (log) {
      log->logError("Failed to find icon group");
      log->logDataInt("index", index);
    }
    return false;
  }
  IconFile icon;
  IconGroup newGroup;
  std::vector<std::unique_ptr<IconImage>> images;
  if (!icon.load(iconPath, log) || !icon.buildGroup(newGroup, images)) {
    if (log) log->logError("Failed to load icon file");
    return false;
  }
  const std::size_t newCount = images.size();
  for (auto& image : existing) images.push_back(std::move(image));
  const std::size_t position = static_cast<std::size_t>(index);
  groups[position] = std::make_unique<IconGroup>(std::move(newGroup));
  if (groups.size() > 0xFFFFu - kFirstGroupId + 1) {
    if (log) log->logError("Too many icon groups");
    return false;
  }
  std::set<std::uint32_t> inUse;
  for (std::size_t g = 0; g < groups.size(); ++g) {
    if (g == position) continue;
    for (std::uint32_t e = 0; e < groups[g]->entryCount(); ++e)
      if (groups[g]->hasEntry(e)) inUse.insert(groups[g]->id(e));
  }
  std::vector<std::unique_ptr<IconImage>> kept;
  for (std::size_t i = newCount; i < images.size(); ++i)
    if (inUse.count(static_cast<std::uint32_t>(images[i]->id))) kept.push_back(std::move(images[i]));
  images.resize(newCount);
  IconGroup& group = *groups[position];
  std::uint32_t next = 1;
  for (std::size_t k = 0; k < newCount; ++k) {
    while (inUse.count(next)) ++next;
    if (next > 0xFFFF) {
      if (log) log->logError("No free icon id is left");
      return false;
    }
    inUse.insert(next);
    images[k]->id = static_cast<int>(next);
    group.setEntryId(static_cast<std::uint32_t>(k), static_cast<std::uint16_t>(next));
  }
  for (auto& image : kept) images.push_back(std::move(image));

  removeIds(kGroupIcon);
  removeIds(kIcon);
  std::vector<std::pair<std::uint16_t, const ByteBuffer*>> entries;
  for (std::size_t g = 0; g < groups.size(); ++g)
    entries.emplace_back(static_cast<std::uint16_t>(kFirstGroupId + g), &groups[g]->bytes);
  appendId(typeWithEntries(kGroupIcon, entries));
  entries.clear();
  for (const auto& image : images) entries.emplace_back(static_cast<std::uint16_t>(image->id), &image->bytes);
  appendId(typeWithEntries(kIcon, entries));
  sortTree();
  return true;
}

// Each entry whose image is found takes that image's own size, so the
// offsets of the file always match the bytes that follow; an entry
// without an image is left out.
bool ResourceNode::exportIconGroups(std::vector<std::unique_ptr<IconFile>>& out) {
  std::vector<std::unique_ptr<IconGroup>> groups;
  std::vector<std::unique_ptr<IconImage>> images;
  collectIcons(*this, groups, images);
  // The first image of each id.
  std::map<std::uint32_t, const IconImage*> byId;
  for (auto it = images.rbegin(); it != images.rend(); ++it) byId[static_cast<std::uint32_t>((*it)->id)] = it->get();
  for (const auto& group : groups) {
    std::vector<std::pair<std::uint32_t, const IconImage*>> present;
    for (std::uint32_t e = 0; e < group->entryCount() && group->hasEntry(e); ++e) {
      auto found = byId.find(group->id(e));
      if (found != byId.end()) present.emplace_back(e, found->second);
    }
    auto file = std::make_unique<IconFile>();
    ByteBuffer& b = file->bytes;
    b.appendUInt16LE(0);
    b.appendUInt16LE(1);
    b.appendUInt16LE(static_cast<std::uint16_t>(present.size()));
    std::uint64_t offset = 6 + 16 * static_cast<std::uint64_t>(present.size());
    for (const auto& [e, image] : present) {
      const std::uint8_t entry[4] = {static_cast<std::uint8_t>(group->width(e)),
                                     static_cast<std::uint8_t>(group->height(e)),
                                     static_cast<std::uint8_t>(group->colorCount(e)), 0};
      b.append(entry, 4);
      b.appendUInt16LE(1);
      b.appendUInt16LE(static_cast<std::uint16_t>(group->bitCount(e)));
      b.appendUInt32LE(image->bytes.getSize());
      b.appendUInt32LE(static_cast<std::uint32_t>(offset));
      offset += image->bytes.getSize();
    }
    if (offset > kMaxIcoFile) return false;
    for (const auto& [e, image] : present) b.appendBuffer(image->bytes);
    out.push_back(std::move(file));
  }
  return true;
}

// ---- Diagnostics

void ResourceNode::typeKeyword(std::uint16_t id, std::string& out) {
  static const char* const kKeywords[] = {nullptr,  "cursor",       "bitmap",      "icon",       "menu",
                                          "dialog", "string",       "fontdir",     "font",       "accelerator",
                                          "rcdata", "messagetable", "groupcursor", nullptr,      "groupicon",
                                          nullptr,  "version",      "dlginclude",  nullptr,      "plugplay",
                                          "vxd",    "anicursor",    "aniicon",     "html",       "manifest"};
  const char* keyword = id < std::size(kKeywords) ? kKeywords[id] : nullptr;
  out = keyword ? keyword : "unknown";
}

void ResourceNode::typeLabel(std::string& out) const {
  out.clear();
  if (!m_isDirectory) return;
  static const char* const kLabels[] = {nullptr,  "CURSOR", "BITMAP",  "ICON", "MENU",        "DIALOG",
                                        "STRING", "FONTDIR", "FONT",   "ACCELERATOR", "RCDATA", "MESSAGETABLE",
                                        nullptr,  nullptr,  "GROUP_ICON"};
  const char* label = m_id < std::size(kLabels) ? kLabels[m_id] : nullptr;
  out = label ? label : std::to_string(m_id);
}

void ResourceNode::toXml(XmlTreeNode& xml) {
  auto attribute = [&](const char* name, const std::string& value) {
    xml.addAttribute(name, static_cast<std::uint32_t>(std::strlen(name)), value.data(),
                     static_cast<std::uint32_t>(value.size()), false, false);
  };
  if (m_isDirectory) {
    xml.setTag("dir");
    attribute("nNamed", std::to_string(m_named.size()));
    attribute("nId", std::to_string(m_ids.size()));
  } else {
    xml.setTag("data");
  }
  if (m_isDirectory) {
    if (m_isNamed) {
      MultiString text;
      text.setUtf16N(m_name.data(), static_cast<std::uint32_t>(m_name.size()));
      attribute("name", text.getUtf8());
    } else {
      attribute("id", std::to_string(m_id));
    }
  }
  attribute("level", std::to_string(m_depth));
  if (m_depth == 1 && !m_isNamed) {
    std::string keyword;
    typeKeyword(m_id, keyword);
    attribute("t", keyword);
  }
  for (auto* list : {&m_named, &m_ids})
    for (auto& child : *list)
      if (XmlTreeNode* node = XmlTreeNode::newChild(&xml, "unknown", "")) child->toXml(*node);
}
