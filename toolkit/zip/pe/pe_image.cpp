// Opening, checking and saving PE32 images.
#include "toolkit/zip/pe/pe_image.h"

#include <atomic>
#include <cstring>

#include "platform/kernel32/win_files.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/io/file_sys.h"
#include "toolkit/io/progress_monitor.h"
#include "toolkit/zip/pe/icon_file.h"
#include "toolkit/zip/pe/pe_layout.h"
#include "toolkit/zip/pe/resource_node.h"

using namespace pe;

namespace {

std::atomic<PeImage::OwnExePathSource> g_ownExePathSource{nullptr};

constexpr std::uint32_t kMaxAlignment = 1u << 20;

std::uint64_t roundUp(std::uint64_t x, std::uint64_t a) { return a == 0 || x % a == 0 ? x : x + a - x % a; }

bool sectionNamed(const std::uint8_t* header, const char* name) {
  char text[9] = {};
  std::memcpy(text, header, 8);
  return std::strcmp(text, name) == 0;
}

void logSectionName(LogSink* log, const std::uint8_t* header) {
  if (log) log->logDataN("section_name", reinterpret_cast<const char*>(header), 8);
}

bool failWithFile(LogSink* log, const char* text, const char* path) {
  if (log) {
    log->logError(text);
    log->logData("filename", path);
  }
  return false;
}

// The extent of a section in memory: VirtualSize, or SizeOfRawData when
// that is 0.
std::uint32_t extentOf(const std::uint8_t* header) {
  const std::uint32_t virtualSize = get32(header + kVirtualSize);
  return virtualSize ? virtualSize : get32(header + kSizeOfRawData);
}

}  // namespace

PeImage::~PeImage() {
  m_resources.reset();
  if (m_view) UnmapViewOfFile(m_view);
  if (m_mapping) CloseHandle(m_mapping);
  m_file.close();
}

void PeImage::setOwnExePathSource(OwnExePathSource source) { g_ownExePathSource.store(source); }

PeImage* PeImage::openFile(const char* utf8Path, LogSink* log) {
  auto* image = new PeImage;
  if (!image->open(utf8Path ? utf8Path : "", log)) {
    delete image;
    return nullptr;
  }
  return image;
}

PeImage* PeImage::openOwnExe(LogSink* log) {
  MultiString path;
  if (OwnExePathSource source = g_ownExePathSource.load())
    source(path);
  else
    FileSys::getModulePath(path);
  return openFile(path.getUtf8(), log);
}

bool PeImage::open(const char* utf8Path, LogSink* log) {
  MultiString path;
  path.setUtf8(utf8Path);
  int kind = 0;
  if (!FileSys::openFileForRead(m_file, path, kind, log)) return false;
  m_fileSize = m_file.fileSize32(log);
  if (m_fileSize == 0xFFFFFFFFu) return false;
  // An empty file cannot be mapped; it is no executable either.
  if (m_fileSize < 64) return failWithFile(log, "Failed to find DOS signature", utf8Path);
  m_mapping = CreateFileMappingA(m_file.handle, nullptr, PAGE_READONLY, 0, 0, nullptr);
  if (!m_mapping) return failWithFile(log, "Failed to create file mapping", utf8Path);
  m_view = static_cast<const std::uint8_t*>(MapViewOfFile(m_mapping, FILE_MAP_READ, 0, 0, 0));
  if (!m_view) return failWithFile(log, "Failed to map view of file", utf8Path);
  if (get16(m_view) != 0x5A4D) return failWithFile(log, "Failed to find DOS signature", utf8Path);
  std::memcpy(m_dos, m_view, 64);
  m_lfanew = get32(m_dos + 60);
  if (m_lfanew < 64 || m_lfanew > m_fileSize || m_fileSize - m_lfanew < kNtHeadersSize)
    return failWithFile(log, "Failed to find NT header", utf8Path);
  std::memcpy(m_nt, m_view + m_lfanew, kNtHeadersSize);
  // Only the PE32 layout is read and written.
  if (get16(m_nt + kOptionalMagic) != kPe32Magic || get16(m_nt + kSizeOfOptionalHeader) != kPe32OptionalSize)
    return failWithFile(log, "The image is not a 32-bit (PE32) executable", utf8Path);
  // Powers of two of at most 1 MiB: a hostile alignment would otherwise
  // pad a save with gigabytes.
  for (std::uint32_t alignment : {get32(m_nt + kFileAlignment), get32(m_nt + kSectionAlignment)})
    if (alignment == 0 || (alignment & (alignment - 1)) != 0 || alignment > kMaxAlignment)
      return failWithFile(log, "The image's section or file alignment is not a power of two up to 1 MB", utf8Path);
  const std::uint32_t count = get16(m_nt + kNumberOfSections);
  if (count < 2) return failWithFile(log, "The image has fewer than two sections", utf8Path);
  const std::uint64_t tableStart = std::uint64_t{m_lfanew} + 24 + kPe32OptionalSize;
  if (tableStart + std::uint64_t{kSectionHeaderSize} * count > m_fileSize)
    return failWithFile(log, "The section table runs past the end of the file", utf8Path);
  std::uint64_t dataEnd = tableStart + std::uint64_t{kSectionHeaderSize} * count;
  for (std::uint32_t i = 0; i < count; ++i) {
    SectionHeader header;
    std::memcpy(header.data(), m_view + tableStart + kSectionHeaderSize * i, kSectionHeaderSize);
    const std::uint32_t pointer = get32(header.data() + kPointerToRawData);
    const std::uint64_t end = std::uint64_t{pointer} + get32(header.data() + kSizeOfRawData);
    if (pointer != 0 && end > m_fileSize) {
      logSectionName(log, header.data());
      return failWithFile(log, "Section data runs past the end of the file", utf8Path);
    }
    if (pointer != 0 && end > dataEnd) dataEnd = end;
    m_inputSections.push_back(header);
  }
  m_sections = m_inputSections;
  // The overlay starts after the section data that ends last, whichever
  // section in the table that is.
  m_overlayStart = static_cast<std::uint32_t>(dataEnd);
  m_overlaySize = m_fileSize - m_overlayStart;
  if (!buildResourceTree(log)) {
    if (log) {
      log->logError("Failed to build resource tree..");
      log->logData("filename", utf8Path);
    }
    return false;
  }
  return true;
}

bool PeImage::buildResourceTree(LogSink* log) {
  const std::uint8_t* directory = m_view + m_lfanew + kDataDirectories + 8 * kResourceDirectory;
  const std::uint32_t rva = get32(directory);
  if (rva == 0) {
    if (log) log->logError("rva is NULL");
    return false;
  }
  // The tree must lie in .rsrc, the one section a save rewrites; its
  // offsets are bounded by that section's data.
  for (std::size_t i = 0; i < m_inputSections.size(); ++i) {
    const std::uint8_t* header = m_inputSections[i].data();
    const std::uint32_t start = get32(header + kVirtualAddress);
    if (rva < start || rva - start >= extentOf(header)) continue;
    if (!sectionNamed(header, ".rsrc")) {
      if (log) log->logError("The resource directory is not in the .rsrc section");
      return false;
    }
    const std::uint32_t rawSize = get32(header + kSizeOfRawData);
    const std::uint32_t available = std::min(rawSize, extentOf(header));
    const std::uint32_t offset = rva - start;
    if (get32(header + kPointerToRawData) == 0 || offset >= available) break;
    m_rsrcIndex = i;
    const std::uint8_t* root = m_view + get32(header + kPointerToRawData) + offset;
    m_resources.reset(ResourceNode::parseRoot(root, available - offset, rva, this, log));
    if (!m_resources || !m_resources->hasNodeTag()) {
      m_resources.reset();
      if (log) log->logError("Invalid internal resource object.");
      return false;
    }
    return true;
  }
  if (log) log->logError("prd is NULL");
  return false;
}

const std::uint8_t* PeImage::sectionPointer(std::size_t i, std::uint32_t rva, std::uint32_t n) const {
  const std::uint8_t* header = m_inputSections[i].data();
  const std::uint32_t start = get32(header + kVirtualAddress);
  const std::uint32_t offset = rva - start;
  const std::uint32_t raw = get32(header + kSizeOfRawData);
  if (get32(header + kPointerToRawData) == 0 || offset > raw || n > raw - offset) return nullptr;
  return m_view + get32(header + kPointerToRawData) + offset;
}

const std::uint8_t* PeImage::rvaToPointer(std::uint32_t rva, std::uint32_t n) const {
  for (std::size_t i = 0; i < m_inputSections.size(); ++i) {
    const std::uint8_t* header = m_inputSections[i].data();
    const std::uint32_t start = get32(header + kVirtualAddress);
    if (rva >= start && rva - start < extentOf(header)) return sectionPointer(i, rva, n);
  }
  return nullptr;
}

const std::uint8_t* PeImage::rsrcRvaToPointer(std::uint32_t rva, std::uint32_t n) const {
  for (std::size_t i = 0; i < m_inputSections.size(); ++i) {
    const std::uint8_t* header = m_inputSections[i].data();
    if (std::memcmp(header, ".rsrc", 5) != 0) continue;
    const std::uint32_t start = get32(header + kVirtualAddress);
    if (rva < start || rva - start >= extentOf(header)) return nullptr;
    return sectionPointer(i, rva, n);
  }
  return nullptr;
}

// .rsrc and everything before it keep their places; .rsrc takes its new
// size and the sections after it follow it. Data directories that point
// into a moved section move with it; the resource entry describes the new
// section; the certificate entry is cleared, as an edit voids the
// signature.
bool PeImage::calcLoadAddrs(LogSink* log) {
  m_sections = m_inputSections;
  std::memcpy(m_nt, m_view + m_lfanew, kNtHeadersSize);
  if (m_rsrcIndex < 2) {
    if (log) log->logError("The resource section is the first or second section of the image");
    return false;
  }
  for (std::size_t i = m_rsrcIndex + 1; i < m_sections.size(); ++i) {
    const std::uint8_t* header = m_sections[i].data();
    if (!sectionNamed(header, ".reloc") && !(get32(header + kCharacteristics) & kDiscardable)) {
      logSectionName(log, header);
      if (log) log->logError("A section other than .reloc or a discardable one follows the resource section");
      return false;
    }
  }
  const std::uint8_t* rsrcInput = m_inputSections[m_rsrcIndex].data();
  const std::uint32_t rsrcPointer = get32(rsrcInput + kPointerToRawData);
  const std::uint64_t headersEnd =
      std::uint64_t{m_lfanew} + 24 + kPe32OptionalSize + std::uint64_t{kSectionHeaderSize} * m_sections.size();
  bool overlaps = rsrcPointer < headersEnd;
  for (std::size_t i = 0; i < m_rsrcIndex; ++i) {
    const std::uint8_t* header = m_sections[i].data();
    if (get32(header + kPointerToRawData) &&
        std::uint64_t{get32(header + kPointerToRawData)} + get32(header + kSizeOfRawData) > rsrcPointer)
      overlaps = true;
  }
  if (overlaps) {
    if (log) log->logError("Headers or section data overlap the resource section");
    return false;
  }
  if (!m_resources || !m_resources->hasNodeTag()) {
    if (log) log->logError("Internal resource object is invalid..");
    return false;
  }
  const std::uint32_t size = m_resources->sectionSize();
  if (size == 0) {
    if (log) log->logError("Resource section too large");
    return false;
  }
  const std::uint64_t fileAlignment = get32(m_nt + kFileAlignment);
  const std::uint64_t sectionAlignment = get32(m_nt + kSectionAlignment);
  std::uint8_t* rsrc = m_sections[m_rsrcIndex].data();
  const std::uint64_t virtualSize = roundUp(size, 8);
  const std::uint64_t rawSize = roundUp(virtualSize, sectionAlignment);
  const std::uint64_t rsrcVa = get32(rsrc + kVirtualAddress);
  std::uint64_t raw = roundUp(rsrcPointer + rawSize, fileAlignment);
  std::uint64_t virt = roundUp(rsrcVa + virtualSize, sectionAlignment);
  put32(rsrc + kVirtualSize, static_cast<std::uint32_t>(virtualSize));
  put32(rsrc + kSizeOfRawData, static_cast<std::uint32_t>(rawSize));
  std::uint8_t* directories = m_nt + kDataDirectories;
  for (std::size_t i = m_rsrcIndex + 1; i < m_sections.size(); ++i) {
    std::uint8_t* header = m_sections[i].data();
    const std::uint32_t oldVa = get32(header + kVirtualAddress);
    const std::uint32_t extent = extentOf(header);
    for (int d = 0; d < kDataDirectoryCount; ++d) {
      if (d == kResourceDirectory || d == kCertificateDirectory) continue;
      const std::uint32_t at = get32(directories + 8 * d);
      if (at >= oldVa && at - oldVa < extent)
        put32(directories + 8 * d, static_cast<std::uint32_t>(at - oldVa + virt));
    }
    put32(header + kVirtualAddress, static_cast<std::uint32_t>(virt));
    if (get32(header + kPointerToRawData) != 0) {
      put32(header + kPointerToRawData, static_cast<std::uint32_t>(raw));
      raw = roundUp(raw + get32(header + kSizeOfRawData), fileAlignment);
    }
    virt = roundUp(virt + extent, sectionAlignment);
  }
  if (virt > 0xFFFFFFFFu || raw + m_overlaySize > 0xFFFFFFFFu) {
    if (log) log->logError("The image would grow past 4 GB");
    return false;
  }
  put32(directories + 8 * kResourceDirectory, static_cast<std::uint32_t>(rsrcVa));
  put32(directories + 8 * kResourceDirectory + 4, size);
  put32(directories + 8 * kCertificateDirectory, 0);
  put32(directories + 8 * kCertificateDirectory + 4, 0);
  put32(m_nt + kSizeOfImage, static_cast<std::uint32_t>(virt));
  m_fileSize = static_cast<std::uint32_t>(virt);
  return true;
}

bool PeImage::saveToFile(const char* utf8Path, ProgressEventSink* sink, LogSink* log) {
  LogContextGuard context(log, "saveToFile");
  if (!m_resources || !m_resources->hasNodeTag()) {
    if (log) log->logError("m_pResources is invalid.");
    return false;
  }
  // Windows finds resources by binary search, so every directory is
  // written in order, also after entries were appended.
  m_resources->sortTree();
  if (!calcLoadAddrs(log)) {
    if (log) log->logError("Failed to calculate load addrs");
    return false;
  }
  MultiString path;
  path.setUtf8(utf8Path ? utf8Path : "");
  FileHandle out;
  int kind = 0;
  if (!FileSys::openFileForWrite(out, path, kind, log)) return false;
  const bool ok = writeImage(out, sink, path.getUtf8(), log);
  out.close();
  return ok;
}

bool PeImage::writeImage(FileHandle& out, ProgressEventSink* sink, const char* utf8Path, LogSink* log) {
  ProgressMonitorPtr monitor(sink, 0, 100, m_fileSize);
  bool aborted = false;
  // Writes n bytes; a short write logs the message (when there is one)
  // with the output's name.
  auto put = [&](const void* bytes, std::uint64_t n, const char* failure, const std::uint8_t* section) {
    if (n == 0) return true;
    if (!out.writeBytes(bytes, n, nullptr, log)) {
      if (failure) {
        if (log) log->logError(failure);
        if (section) logSectionName(log, section);
        if (log) log->logData("filename", utf8Path);
      }
      return false;
    }
    if (monitor.get() && monitor.get()->consumeProgress(static_cast<std::int64_t>(n), log)) aborted = true;
    return !aborted;
  };
  const std::uint8_t* rsrcInput = m_inputSections[m_rsrcIndex].data();
  const std::uint32_t rsrcPointer = get32(rsrcInput + kPointerToRawData);
  if (!put(m_dos, 64, "Failed to write DOS header", nullptr) ||
      !put(m_view + 64, m_lfanew - 64, nullptr, nullptr) || !put(m_nt, 4, "Failed to write Signature", nullptr) ||
      !put(m_nt + 4, 20, "Failed to write file header", nullptr) ||
      !put(m_nt + 24, kPe32OptionalSize, "Failed to write optional header", nullptr))
    return false;
  for (const SectionHeader& header : m_sections)
    if (!put(header.data(), kSectionHeaderSize, "Failed to write section header", nullptr)) return false;
  // The header padding and the sections before .rsrc, which keep their
  // places, as they are in the input.
  const std::uint32_t headersEnd =
      m_lfanew + 24 + kPe32OptionalSize + kSectionHeaderSize * static_cast<std::uint32_t>(m_sections.size());
  if (!put(m_view + headersEnd, rsrcPointer - headersEnd, "Failed to write section data", nullptr)) return false;
  if (!m_resources->writeSection(out, get32(m_nt + kSectionAlignment),
                                 get32(m_sections[m_rsrcIndex].data() + kVirtualAddress), monitor.get(), log))
    return false;
  std::uint64_t end = std::uint64_t{rsrcPointer} + get32(m_sections[m_rsrcIndex].data() + kSizeOfRawData);
  for (std::size_t i = m_rsrcIndex + 1; i < m_sections.size(); ++i) {
    const std::uint8_t* header = m_sections[i].data();
    const std::uint32_t pointer = get32(header + kPointerToRawData);
    if (pointer == 0) continue;
    const std::uint32_t size = get32(header + kSizeOfRawData);
    if (!out.setPosition(pointer, log) ||
        !put(m_view + get32(m_inputSections[i].data() + kPointerToRawData), size, "Failed to write section data",
             header))
      return false;
    end = std::max<std::uint64_t>(end, std::uint64_t{pointer} + size);
  }
  if (!out.setPosition(static_cast<std::int64_t>(end), log)) return false;
  if (m_overlaySize && !out.writeBytes(m_view + m_overlayStart, m_overlaySize, nullptr, log)) return false;
  if (!out.truncateAt(static_cast<std::int64_t>(end + m_overlaySize), log)) return false;
  monitor.consumeRemaining(log);
  return true;
}

bool PeImage::replaceIconGroup(const char* iconPath, int index, LogSink* log) {
  if (!m_resources || !m_resources->hasNodeTag()) {
    if (log) log->logError("m_pResources is invalid. (1)");
    return false;
  }
  const bool ok = m_resources->replaceIconGroup(iconPath, index, log);
  if (!m_resources->hasNodeTag()) {
    if (log) log->logError("m_pResources is invalid. (2)");
    return false;
  }
  return ok;
}

bool PeImage::exportIconGroups(std::vector<std::unique_ptr<IconFile>>& out) {
  return m_resources && m_resources->exportIconGroups(out);
}

bool PeImage::addResourceFromFile(std::u16string_view name, const char* utf8FilePath, LogSink* log) {
  if (!m_resources) {
    if (log) log->logError("Resources pointer is NULL (1)");
    return false;
  }
  return m_resources->addNamedFromFile(name, utf8FilePath);
}

bool PeImage::addResourceFromMemory(std::u16string_view name, const void* data, std::uint32_t length, LogSink* log) {
  if (!m_resources) {
    if (log) log->logError("Resources pointer is NULL (3)");
    return false;
  }
  return m_resources->addNamedFromMemory(name, data, length);
}

void PeImage::removeNamedResource(std::u16string_view name) {
  if (m_resources) m_resources->removeNamed(name);
}

bool PeImage::getNamedResource(std::u16string_view name, const std::uint8_t*& data, std::uint32_t& size,
                               LogSink* log) {
  data = nullptr;
  size = 0;
  ResourceNode* node = m_resources ? m_resources->findNamed(name) : nullptr;
  if (!node) {
    if (log) {
      log->logError("Failed to find named resource");
      MultiString text;
      text.setUtf16N(name.data(), static_cast<std::uint32_t>(name.size()));
      log->logData("resourceName", text.getUtf8());
    }
    return false;
  }
  data = node->data();
  size = data ? node->size() : 0;
  return true;
}
