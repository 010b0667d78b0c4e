#pragma once
// PeImage: the resource editor of 32-bit Windows executables (PE32). It
// maps the file read-only, keeps copies of the headers and the section
// table, builds the resource tree, and writes a complete new executable to
// another file: the headers, the data of the sections before `.rsrc` as
// they were, a freshly laid out `.rsrc`, the sections after it at their new
// places, and the bytes that followed the last section. The input file is
// only read.
//
// Every read of the input is checked against the mapping, and an image the
// editor could not write back consistently is refused: when opened (not
// PE32, fewer than two sections, data past the end, a resource tree that
// leaves its section) or when saved (`.rsrc` as first or second section, a
// section other than `.reloc` or a discardable one after `.rsrc`).
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/kernel32/win_types.h"
#include "toolkit/io/file_handle.h"

class IconFile;
class LogSink;
class MultiString;
class ProgressEventSink;
class ResourceNode;

class PeImage {
 public:
  ~PeImage();
  PeImage(const PeImage&) = delete;
  PeImage& operator=(const PeImage&) = delete;

  // A new image owned by the caller, or null after logging why (with the
  // data line `filename`).
  static PeImage* openFile(const char* utf8Path, LogSink* log);
  // openFile on the running program's own executable.
  static PeImage* openOwnExe(LogSink* log);
  // Where openOwnExe finds the program's path; null restores the module
  // path. The program here is not a PE image, so tests name one.
  using OwnExePathSource = void (*)(MultiString& out);
  static void setOwnExePathSource(OwnExePathSource source);

  // Writes the edited executable to path (created or replaced), its
  // directories sorted. A failed save leaves a partial file for the caller
  // to discard.
  bool saveToFile(const char* utf8Path, ProgressEventSink* sink, LogSink* log);

  bool replaceIconGroup(const char* iconPath, int index, LogSink* log);
  bool exportIconGroups(std::vector<std::unique_ptr<IconFile>>& out);
  // A named RT_RCDATA resource; the file variant reads the file when the
  // image is saved.
  bool addResourceFromFile(std::u16string_view name, const char* utf8FilePath, LogSink* log);
  bool addResourceFromMemory(std::u16string_view name, const void* data, std::uint32_t length, LogSink* log);
  void removeNamedResource(std::u16string_view name);
  // The first named resource of that name; data null and size 0 when there
  // is none. Parsed bytes stay valid while the image lives.
  bool getNamedResource(std::u16string_view name, const std::uint8_t*& data, std::uint32_t& size, LogSink* log);

  ResourceNode* resources() const { return m_resources.get(); }

  // n bytes at rva in the raw data of the first section holding rva (its
  // extent is VirtualSize, or SizeOfRawData when that is 0), or null when
  // they are not all in the section's data within the file.
  const std::uint8_t* rvaToPointer(std::uint32_t rva, std::uint32_t n) const;
  // The same within the first section whose name begins with ".rsrc".
  const std::uint8_t* rsrcRvaToPointer(std::uint32_t rva, std::uint32_t n) const;

  // The copies that are written.
  const std::uint8_t* ntHeaders() const { return m_nt; }
  std::size_t sectionCount() const { return m_sections.size(); }
  const std::uint8_t* sectionHeader(std::size_t i) const { return m_sections[i].data(); }
  std::uint32_t overlaySize() const { return m_overlaySize; }
  std::uint32_t imageFileSize() const { return m_fileSize; }

 private:
  PeImage() = default;
  bool open(const char* utf8Path, LogSink* log);
  bool buildResourceTree(LogSink* log);
  const std::uint8_t* sectionPointer(std::size_t i, std::uint32_t rva, std::uint32_t n) const;
  // The new places of `.rsrc` and the sections after it, SizeOfImage and
  // the data directories; false (logged) for an image that would come out
  // inconsistent.
  bool calcLoadAddrs(LogSink* log);
  bool writeImage(FileHandle& out, ProgressEventSink* sink, const char* utf8Path, LogSink* log);

  std::uint32_t m_fileSize = 0;
  FileHandle m_file;
  HANDLE m_mapping = nullptr;
  const std::uint8_t* m_view = nullptr;
  std::uint32_t m_lfanew = 0;
  std::uint32_t m_overlayStart = 0;
  std::uint32_t m_overlaySize = 0;
  std::uint8_t m_dos[64] = {};
  std::uint8_t m_nt[248] = {};
  using SectionHeader = std::array<std::uint8_t, 40>;
  // As read (the input's layout), and as written.
  std::vector<SectionHeader> m_inputSections;
  std::vector<SectionHeader> m_sections;
  std::size_t m_rsrcIndex = 0;
  std::unique_ptr<ResourceNode> m_resources;
};
