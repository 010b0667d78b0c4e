// Outside .ico files through the loader's checks, the group builder, the
// preferred-image rule and the .bmp rendering; and the same bytes as a
// resource section through the tree parser and its layout.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/zip/pe/icon_file.h"
#include "toolkit/zip/pe/resource_node.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > (1u << 20)) return 0;
  NullLog log;
  ByteBuffer bytes;
  bytes.append(data, static_cast<std::uint32_t>(size));
  IconFile icon;
  icon.setBytes(bytes);
  const bool whole = icon.check(&log);
  IconGroup group;
  std::vector<std::unique_ptr<IconImage>> images;
  const bool built = icon.buildGroup(group, images);
  // A file that passes the checks always gives its group.
  if (whole && !built) std::abort();
  if (built && (group.entryCount() != icon.imageCount() || images.size() != icon.imageCount())) std::abort();
  const int best = icon.chooseBestImage();
  if (best >= 0 && icon.imageCount() && static_cast<std::uint32_t>(best) >= icon.imageCount()) std::abort();
  for (std::uint32_t i = 0; i < icon.imageCount() && i < 8; ++i) {
    ByteBuffer bmp;
    if (icon.exportImageAsBmp(i, bmp) && bmp.getSize() % 4) std::abort();
  }

  std::unique_ptr<ResourceNode> root(
      ResourceNode::parseRoot(data, static_cast<std::uint32_t>(size), 0x1000, nullptr, &log));
  if (!root) return 0;
  root->findNamed(u"A");
  root->addNamedFromMemory(u"A", "x", 1);
  root->sortTree();
  std::vector<std::unique_ptr<IconFile>> icons;
  root->exportIconGroups(icons);
  if (root->sectionSize() % 8) std::abort();
  return 0;
}
