// Parsing, laying out, writing and editing the resource directory tree.
#include "toolkit/zip/pe/resource_node.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <set>

#include "toolkit/core/log_sink.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/io/file_handle.h"
#include "toolkit/io/file_sys.h"
#include "toolkit/io/progress_monitor.h"
#include "toolkit/zip/pe/pe_image.h"
#include "toolkit/zip/pe/pe_layout.h"

using pe::get16;
using pe::get32;
using pe::put16;
using pe::put32;

namespace {

constexpr std::uint32_t kHighBit = 0x80000000u;
// File-backed resources (embedded archives of hundreds of MB) are copied
// in pieces this large, which the system reads and writes in one call.
constexpr std::uint32_t kFilePiece = 1u << 20;
// A section larger than this is refused rather than written with offsets
// that lose their high bit.
constexpr std::uint64_t kMaxSectionSize = 0x7FFFFFFFu;

char16_t foldCase(char16_t c) { return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c; }

int compareNoCase(const std::u16string& a, const std::u16string& b) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    const char16_t x = foldCase(a[i]), y = foldCase(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

// Pre-order over the tree, named children before id children.
void preOrder(ResourceNode& node, const std::function<void(ResourceNode&)>& visit) {
  visit(node);
  for (std::size_t i = 0; i < node.namedCount(); ++i) preOrder(*node.namedAt(i), visit);
  for (std::size_t i = 0; i < node.idCount(); ++i) preOrder(*node.idAt(i), visit);
}

}  // namespace

// ---- Parsing

struct ResourceNode::Parser {
  const std::uint8_t* section;
  std::uint32_t size;
  std::uint32_t sectionRva;
  PeImage* image;
  LogSink* log;
  // Each entry takes 8 bytes of the section, so a tree with more nodes
  // than that re-uses tables: a hostile file, refused before it grows.
  std::uint32_t nodesLeft;
  // Leaves may not share their bytes either, so all of them together hold
  // no more than the file: copying or writing them stays bounded.
  std::uint64_t dataLeft;
  std::set<std::uint32_t> openTables;

  bool fail(const char* text, std::uint32_t offset) {
    if (log) {
      log->logError(text);
      log->logDataUint("offset", offset);
    }
    return false;
  }
  bool within(std::uint32_t offset, std::uint32_t n) const { return offset <= size && n <= size - offset; }

  // The table header at offset and its entries into node's lists; the
  // entries are one level below the node.
  bool parseTable(ResourceNode& node, std::uint32_t offset, int depth) {
    if (!within(offset, 16)) return fail("Resource directory lies outside the resource section", offset);
    if (!openTables.insert(offset).second) return fail("Resource directory contains itself", offset);
    std::memcpy(node.m_dirHeader, section + offset, 16);
    const std::uint32_t named = get16(section + offset + 12);
    const std::uint32_t ids = get16(section + offset + 14);
    const std::uint32_t entries = offset + 16;
    if (!within(entries, 8 * (named + ids))) return fail("Resource directory entries run past the section", offset);
    for (std::uint32_t i = 0; i < named + ids; ++i) {
      if (nodesLeft == 0) return fail("Resource tree has more entries than its section can hold", offset);
      --nodesLeft;
      auto child = std::make_unique<ResourceNode>();
      if (!parseEntry(*child, entries + 8 * i, depth + 1)) return false;
      (i < named ? node.m_named : node.m_ids).push_back(std::move(child));
    }
    openTables.erase(offset);
    return true;
  }

  bool parseEntry(ResourceNode& node, std::uint32_t entryOffset, int depth) {
    node.m_image = image;
    node.m_depth = depth;
    std::memcpy(node.m_ownEntry, section + entryOffset, 8);
    const std::uint32_t name = get32(node.m_ownEntry);
    const std::uint32_t target = get32(node.m_ownEntry + 4);
    node.m_isDirectory = (target & kHighBit) != 0;
    node.m_isNamed = (name & kHighBit) != 0;
    if (node.m_isNamed) {
      const std::uint32_t at = name & ~kHighBit;
      if (!within(at, 2)) return fail("Resource name lies outside the resource section", at);
      const std::uint32_t units = get16(section + at);
      if (!within(at + 2, 2 * units)) return fail("Resource name runs past the resource section", at);
      std::u16string text(units, u'\0');
      for (std::uint32_t i = 0; i < units; ++i) text[i] = static_cast<char16_t>(get16(section + at + 2 + 2 * i));
      node.setName(text);
    } else {
      node.m_id = static_cast<std::uint16_t>(name & 0xFFFF);
    }
    if (node.m_isDirectory) {
      if (depth >= kMaxDepth) return fail("Resource directory nested below the language level", target & ~kHighBit);
      return parseTable(node, target & ~kHighBit, depth);
    }
    if (!within(target, 16)) return fail("Resource data entry lies outside the resource section", target);
    std::memcpy(node.m_dataEntry, section + target, 16);
    const std::uint32_t rva = get32(node.m_dataEntry);
    node.m_size = get32(node.m_dataEntry + 4);
    if (node.m_size == 0) return true;
    if (rva >= sectionRva && within(rva - sectionRva, node.m_size))
      node.m_data = section + (rva - sectionRva);
    else if (image)
      node.m_data = image->rvaToPointer(rva, node.m_size);
    if (!node.m_data) return fail("Resource data lies outside the image", target);
    if (node.m_size > dataLeft) return fail("Resource data entries hold more than the file", target);
    dataLeft -= node.m_size;
    return true;
  }
};

ResourceNode::ResourceNode() = default;

ResourceNode::~ResourceNode() { m_tag = 0; }

ResourceNode* ResourceNode::parseRoot(const std::uint8_t* section, std::uint32_t sectionSize, std::uint32_t sectionRva,
                                      PeImage* image, LogSink* log) {
  auto root = std::make_unique<ResourceNode>();
  root->m_image = image;
  root->m_isDirectory = true;
  Parser parser{section, sectionSize, sectionRva, image, log, sectionSize / 8,
                image ? image->imageFileSize() : sectionSize, {}};
  if (!parser.parseTable(*root, 0, 0)) return nullptr;
  return root.release();
}

// ---- Layout and writing

struct ResourceNode::Layout {
  std::uint64_t offset = 0;

  bool run(ResourceNode& root, std::uint32_t sectionRva) {
    offset = 0;
    preOrder(root, [&](ResourceNode& n) {
      if (!n.m_isDirectory) return;
      n.m_dirOffset = static_cast<std::uint32_t>(offset);
      offset += 16 + 8 * (n.m_named.size() + n.m_ids.size());
    });
    preOrder(root, [&](ResourceNode& n) {
      if (n.m_isDirectory) return;
      n.m_dataEntryOffset = static_cast<std::uint32_t>(offset);
      offset += 16;
    });
    preOrder(root, [&](ResourceNode& n) {
      if (!n.m_isNamed) return;
      n.m_nameOffset = static_cast<std::uint32_t>(offset);
      offset += 2 + 2 * n.m_name.size();
    });
    preOrder(root, [&](ResourceNode& n) {
      if (n.m_isDirectory) return;
      if (n.m_fromFile) {
        bool ok = false;
        n.m_size = FileSys::fileSize32Utf8(n.m_filePath.c_str(), nullptr, ok);
        if (!ok) n.m_size = 0;
      }
      n.m_dataOffset = static_cast<std::uint32_t>(offset);
      offset += n.m_size;
      n.m_pad = offset % 8 ? static_cast<std::uint32_t>(8 - offset % 8) : 0;
      offset += n.m_pad;
    });
    if (offset > kMaxSectionSize) return false;
    preOrder(root, [&](ResourceNode& n) {
      if (n.m_isDirectory) {
        put16(n.m_dirHeader + 12, static_cast<std::uint16_t>(n.m_named.size()));
        put16(n.m_dirHeader + 14, static_cast<std::uint16_t>(n.m_ids.size()));
        put32(n.m_ownEntry + 4, n.m_dirOffset | kHighBit);
      } else {
        put32(n.m_ownEntry + 4, n.m_dataEntryOffset);
        put32(n.m_dataEntry, sectionRva + n.m_dataOffset);
        put32(n.m_dataEntry + 4, n.m_size);
      }
      put32(n.m_ownEntry, n.m_isNamed ? (n.m_nameOffset | kHighBit) : n.m_id);
    });
    return true;
  }
};

// Small pieces are gathered and written together; large data goes to the
// file as it is.
struct ResourceNode::SectionWriter {
  static constexpr std::uint32_t kGather = 0x10000;
  FileHandle& out;
  ProgressMonitor* monitor;
  LogSink* log;
  ByteBuffer pending;
  bool ok = true;

  bool flush() {
    if (!ok || pending.isEmpty()) return ok;
    ok = out.writeBytes(pending.getData(), pending.getSize(), nullptr, log) &&
         !(monitor && monitor->consumeProgress(pending.getSize(), log));
    pending.clear();
    return ok;
  }
  bool write(const void* bytes, std::uint32_t n) {
    if (!ok || n == 0) return ok;
    if (n < kGather) {
      if (pending.getSize() + n > kGather && !flush()) return false;
      ok = pending.append(bytes, n);
      return ok;
    }
    if (!flush()) return false;
    ok = out.writeBytes(bytes, n, nullptr, log) && !(monitor && monitor->consumeProgress(n, log));
    return ok;
  }
  bool fill(std::uint8_t byte, std::uint64_t n) {
    while (ok && n > 0) {
      const std::uint32_t piece = static_cast<std::uint32_t>(std::min<std::uint64_t>(n, kGather));
      if (pending.getSize() + piece > kGather && !flush()) return false;
      ok = pending.appendFill(byte, piece);
      n -= piece;
    }
    return ok;
  }
};

std::uint32_t ResourceNode::sectionSize() {
  Layout layout;
  return layout.run(*this, 0) ? static_cast<std::uint32_t>(layout.offset) : 0;
}

bool ResourceNode::writeSection(FileHandle& out, std::uint32_t alignment, std::uint32_t sectionRva,
                                ProgressMonitor* monitor, LogSink* log) {
  Layout layout;
  if (!layout.run(*this, sectionRva)) {
    if (log) log->logError("Resource section too large");
    return false;
  }
  SectionWriter w{out, monitor, log, {}};
  bool delivered = true;
  preOrder(*this, [&](ResourceNode& n) {
    if (!n.m_isDirectory) return;
    w.write(n.m_dirHeader, 16);
    for (auto& c : n.m_named) w.write(c->m_ownEntry, 8);
    for (auto& c : n.m_ids) w.write(c->m_ownEntry, 8);
  });
  preOrder(*this, [&](ResourceNode& n) {
    if (!n.m_isDirectory) w.write(n.m_dataEntry, 16);
  });
  preOrder(*this, [&](ResourceNode& n) {
    if (!n.m_isNamed) return;
    std::uint8_t length[2];
    put16(length, static_cast<std::uint16_t>(n.m_name.size()));
    w.write(length, 2);
    for (char16_t c : n.m_name) {
      std::uint8_t unit[2];
      put16(unit, c);
      w.write(unit, 2);
    }
  });
  preOrder(*this, [&](ResourceNode& n) {
    if (n.m_isDirectory || !w.ok) return;
    std::uint64_t written = 0;
    if (n.m_fromFile) {
      // The size was taken at layout; a file that cannot be read now, or
      // ends sooner, leaves zeros in its room and fails the section.
      MultiString path;
      path.setUtf8(n.m_filePath.c_str());
      FileHandle in;
      int kind = 0;
      if (n.m_size && FileSys::openFileForRead(in, path, kind, log)) {
        ByteBuffer piece;
        if (!piece.resize(kFilePiece)) w.ok = false;
        while (w.ok && written < n.m_size) {
          const std::uint32_t want =
              static_cast<std::uint32_t>(std::min<std::uint64_t>(kFilePiece, n.m_size - written));
          std::uint32_t got = 0;
          bool end = false;
          if (!in.readChunk(piece.getData(), want, got, end, log) || got == 0) break;
          w.write(piece.getData(), got);
          written += got;
        }
      }
      if (written < n.m_size) {
        delivered = false;
        if (log) {
          log->logError("Failed to read resource file");
          log->logData("path", n.m_filePath.c_str());
        }
      }
    } else if (n.m_data && n.m_size) {
      w.write(n.m_data, n.m_size);
      written = n.m_size;
    }
    w.fill(0, n.m_size - written + n.m_pad);
  });
  const std::uint64_t total = layout.offset;
  if (alignment && total % alignment) w.fill(0x58, alignment - total % alignment);
  return w.flush() && delivered;
}

// ---- Finding, removing, adding

ResourceNode* ResourceNode::firstIdChildOrSelf() { return m_ids.empty() ? this : m_ids.front().get(); }

ResourceNode* ResourceNode::findNamedBelow(std::u16string_view name) {
  for (auto& c : m_named) {
    if (c->m_name != name || c->m_ids.empty()) continue;
    return c->m_ids.front()->firstIdChildOrSelf();
  }
  for (auto& c : m_ids)
    if (ResourceNode* found = c->findNamedBelow(name)) return found->firstIdChildOrSelf();
  return nullptr;
}

ResourceNode* ResourceNode::findNamed(std::u16string_view name) { return findNamedBelow(name); }

void ResourceNode::removeNamed(std::u16string_view name) {
  std::erase_if(m_named, [&](const std::unique_ptr<ResourceNode>& c) { return c->m_name == name; });
  for (auto& c : m_named) c->removeNamed(name);
  for (auto& c : m_ids) c->removeNamed(name);
}

void ResourceNode::removeIds(std::uint16_t id) {
  std::erase_if(m_ids, [&](const std::unique_ptr<ResourceNode>& c) { return c->m_id == id; });
}

ResourceNode* ResourceNode::idChild(std::uint16_t id) const {
  for (auto& c : m_ids)
    if (c->m_id == id) return c.get();
  return nullptr;
}

void ResourceNode::setName(std::u16string_view name) {
  m_isNamed = true;
  m_name.assign(name.substr(0, kMaxNameUnits));
}

std::unique_ptr<ResourceNode> ResourceNode::newDirectory(std::uint16_t id, int depth) {
  auto node = std::make_unique<ResourceNode>();
  node->m_isDirectory = true;
  node->m_id = id;
  node->m_depth = depth;
  return node;
}

std::unique_ptr<ResourceNode> ResourceNode::newNamedDirectory(std::u16string_view name, int depth) {
  auto node = newDirectory(0, depth);
  node->setName(name);
  return node;
}

std::unique_ptr<ResourceNode> ResourceNode::newLeaf(std::uint16_t language, const void* data, std::uint32_t length) {
  auto node = std::make_unique<ResourceNode>();
  node->m_id = language;
  node->m_depth = kMaxDepth;
  if (length) {
    if (!node->m_owned.setData(data, length)) return nullptr;
    node->m_data = node->m_owned.getData();
    node->m_size = length;
  }
  return node;
}

ResourceNode* ResourceNode::getOrAddRcDataType() {
  if (ResourceNode* type = idChild(kRcData)) return type;
  auto type = newDirectory(kRcData, 1);
  type->m_image = m_image;
  m_ids.push_back(std::move(type));
  return m_ids.back().get();
}

bool ResourceNode::addNamedFromMemory(std::u16string_view name, const void* data, std::uint32_t length) {
  auto leaf = newLeaf(kLanguageNeutral, data, length);
  if (!leaf) return false;
  auto entry = newNamedDirectory(name, 2);
  entry->m_ids.push_back(std::move(leaf));
  getOrAddRcDataType()->m_named.push_back(std::move(entry));
  return true;
}

bool ResourceNode::addNamedFromFile(std::u16string_view name, const char* utf8Path) {
  auto leaf = newLeaf(kLanguageNeutral, nullptr, 0);
  leaf->m_fromFile = true;
  leaf->m_filePath = utf8Path ? utf8Path : "";
  auto entry = newNamedDirectory(name, 2);
  entry->m_ids.push_back(std::move(leaf));
  getOrAddRcDataType()->m_named.push_back(std::move(entry));
  return true;
}

void ResourceNode::setData(const ByteBuffer& bytes) {
  m_owned.clearAndFree();
  m_fromFile = false;
  m_filePath.clear();
  m_data = nullptr;
  m_size = 0;
  if (bytes.isEmpty() || !m_owned.assignCopy(bytes)) return;
  m_data = m_owned.getData();
  m_size = m_owned.getSize();
}

bool ResourceNode::appendDataTo(ByteBuffer& out) const { return !m_data || !m_size || out.append(m_data, m_size); }

std::uint32_t ResourceNode::codePage() const { return get32(m_dataEntry + 8); }

// ---- Sorting

// Kind 50 compares ids; any other kind compares names.
std::int32_t ResourceNode::compare(std::int32_t kind, const void* slotA, const void* slotB) {
  const auto& a = *static_cast<const std::unique_ptr<ResourceNode>*>(slotA);
  const auto& b = *static_cast<const std::unique_ptr<ResourceNode>*>(slotB);
  if (kind == 50) return a->m_id == b->m_id ? 0 : (a->m_id < b->m_id ? -1 : 1);
  return compareNoCase(a->m_name, b->m_name);
}

void ResourceNode::sortTree() {
  // Stable, so that of two entries with one name the first stays first.
  std::stable_sort(m_ids.begin(), m_ids.end(), [&](const auto& a, const auto& b) { return compare(50, &a, &b) < 0; });
  std::stable_sort(m_named.begin(), m_named.end(),
                   [&](const auto& a, const auto& b) { return compare(0, &a, &b) < 0; });
  for (auto& c : m_ids) c->sortTree();
  for (auto& c : m_named) c->sortTree();
}
