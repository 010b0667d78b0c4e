// Outside executables through the resource editor: opening (headers,
// section table, the resource tree), the lookups, an edit of each kind,
// saving, and opening what was saved, which must succeed and hold the same
// tree. The first byte picks the edits.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/kernel32/paths.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/io/file_sys.h"
#include "toolkit/zip/pe/icon_file.h"
#include "toolkit/zip/pe/pe_image.h"
#include "toolkit/zip/pe/resource_node.h"

namespace {

// Leaf sizes and bytes of the tree, named entries first at every level.
void describe(ResourceNode& node, std::string& out) {
  out += node.isNamed() ? "n" : "i";
  out += std::to_string(node.id()) + ":" + std::to_string(node.name().size()) + ":";
  if (!node.isDirectory()) {
    out += std::to_string(node.size()) + ";";
    if (node.data()) out.append(reinterpret_cast<const char*>(node.data()), node.size());
    return;
  }
  out += "(";
  for (std::size_t i = 0; i < node.namedCount(); ++i) describe(*node.namedAt(i), out);
  for (std::size_t i = 0; i < node.idCount(); ++i) describe(*node.idAt(i), out);
  out += ")";
}

// A two-image .ico file for the replacement.
std::string iconBytes() {
  std::string ico("\0\0\1\0\2\0", 6);
  std::string images;
  for (int i = 0; i < 2; ++i) {
    const std::uint32_t size = 40 + 16;
    const std::uint32_t offset = 6 + 32 + size * i;
    const unsigned char entry[16] = {16, 16, 0, 0, 1, 0, 32, 0, static_cast<unsigned char>(size), 0, 0, 0,
                                     static_cast<unsigned char>(offset), 0, 0, 0};
    ico.append(reinterpret_cast<const char*>(entry), 16);
    images += std::string("\x28\0\0\0", 4) + std::string(size - 4, static_cast<char>(i + 1));
  }
  return ico + images;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char pattern[] = "/tmp/ks-pe-image-fuzz-XXXXXX";
  if (!mkdtemp(pattern)) std::abort();
  setenv("KEYSTONE_ROOT", pattern, 1);
  win::ReloadNamespace();
  const std::string icon = iconBytes();
  if (!FileSys::writeFileUtf8("C:\\icon.ico", icon.data(), static_cast<std::uint32_t>(icon.size()), nullptr))
    std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1 || size > (1u << 20)) return 0;
  const std::uint8_t edits = data[0];
  if (!FileSys::writeFileUtf8("C:\\in.exe", data + 1, static_cast<std::uint32_t>(size - 1), nullptr)) std::abort();
  NullLog log;
  std::unique_ptr<PeImage> image(PeImage::openFile("C:\\in.exe", &log));
  if (!image) return 0;
  const std::uint8_t* found = nullptr;
  std::uint32_t length = 0;
  image->getNamedResource(u"A", found, length, &log);
  std::vector<std::unique_ptr<IconFile>> icons;
  image->exportIconGroups(icons);
  for (auto& icon : icons)
    if (!icon->check(nullptr)) std::abort();
  if (edits & 1) image->addResourceFromMemory(u"A", "zip bytes", 9, &log);
  if (edits & 2) image->removeNamedResource(u"A");
  if (edits & 4) image->replaceIconGroup("C:\\icon.ico", (edits >> 4) & 3, &log);
  if (edits & 8) image->addResourceFromFile(u"B", "C:\\icon.ico", &log);
  if (!image->saveToFile("C:\\out.exe", nullptr, &log)) return 0;
  std::string before;
  describe(*image->resources(), before);
  image.reset();
  std::unique_ptr<PeImage> saved(PeImage::openFile("C:\\out.exe", &log));
  if (!saved) std::abort();
  std::string after;
  describe(*saved->resources(), after);
  // File-backed leaves hold no bytes in memory before the save.
  if (!(edits & 8) && after != before) std::abort();
  return 0;
}
