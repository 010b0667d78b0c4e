#pragma once
// ZipSystem: the archive model a zip object works on: the archive-wide
// settings, the entries in archive order and the data of the opened
// archives. It is counted: the zip object holds one reference and every
// entry one more. The list and lookup operations hold its lock.
#include <cstdint>
#include <string>
#include <vector>

#include "toolkit/core/char_builder.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/core/object_array.h"
#include "toolkit/core/shared_object.h"

class LogSink;
class MemoryData;
class ZipEntry;

class ZipSystem : public SharedObject {
 public:
  // A new model holding one reference for the caller; null when out of
  // memory.
  static ZipSystem* create();
  ~ZipSystem() override;

  std::int32_t numEntries();
  // Null for an empty slot, an index out of range or an entry whose tag is
  // gone.
  ZipEntry* getEntryAt(std::int32_t index);
  // The entry at the hint when its id matches, else the first match from
  // the start; the hint then holds its index.
  ZipEntry* findEntryById(std::uint32_t id, std::int32_t& hint);
  // Takes the entry over; a null entry is refused, and one that cannot be
  // appended is deleted.
  bool addEntry(ZipEntry* entry);
  // Puts replacement into old's slot (old is then the caller's), after
  // copying old's id, name, comment, time and flags into it.
  bool replaceEntry(ZipEntry* old, ZipEntry* replacement);
  bool deleteEntry(std::uint32_t id, std::int32_t& hint);
  // The first entry that is not a null entry after the index (-1 starts at
  // the beginning); false at the end of the list.
  bool nextEntry(std::int32_t index, std::uint32_t& id, std::int32_t& outIndex);
  bool nextEntryAfter(std::uint32_t id, std::int32_t hint, std::uint32_t& outId, std::int32_t& outIndex);

  MemoryData* findArchiveData(std::int32_t id);
  // Deletes the current archive data and makes a new, empty one with the id.
  MemoryData* replaceCurrentArchiveData(std::int32_t id);
  void addArchiveData(MemoryData* data);
  // Deletes every entry and all archive data.
  void clearZipSystem(LogSink& log);

  // Extensions are normalised first: blanks trimmed, dots removed, ASCII
  // and Latin-1 letters lower-cased.
  void addStoredExtension(const char* extension);
  bool isStoredExtension(const char* extension);
  // "*" empties the whole set.
  void removeStoredExtension(const char* extension);

  // encryption from the first entry that is not a directory: 4 for WinZip
  // AES, 5 for PKWARE traditional, else 0.
  void detectEncryption(LogSink& log);

  ObjectArray archiveDataList;
  ObjectArray entries;
  MemoryData* currentArchiveData = nullptr;
  bool ignoreAccessDenied = true;
  bool caseSensitive = false;
  bool replaceExistingFiles = true;
  bool resetArchiveBit = false;
  bool flattenPaths = false;
  bool applyMethodToNewEntries = false;
  bool defaultTextFlag = false;
  bool dropReadOnlyOnExtract = false;
  // 0 none; 1, 2, 3 the toolkit's own marking; 4 WinZip AES; 5 PKWARE.
  std::int32_t encryption = 0;
  std::int32_t cipherKeyLength = 128;
  std::int32_t oemCodePage;
  std::int32_t compressionLevel = 6;
  MultiString passwordCharset;
  SecureMultiString decryptPassword;
  SecureMultiString encryptPassword;
  CharBuilder tempDir;
  CharBuilder pathPrefix;
  CharBuilder compressionMethodName;
  std::int32_t compressionMethod = 8;

 private:
  ZipSystem();
  static std::string normaliseExtension(const char* extension);
  ZipEntry* entryAtLocked(std::int32_t index);

  std::vector<std::string> m_storedExtensions;
};
