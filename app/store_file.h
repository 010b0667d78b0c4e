#pragma once
// Storing one file that a walk chose: as a copy (zip and rar files of include
// folders) or as an archive of its own, below the version folder of the
// backup tree. Both count what they store, list what fails in the error list
// "BkpFileError.log", write one run-log line per stored file and register it
// with the host product's file index.
#include <functional>
#include <string>
#include <string_view>

#include "app/local_zip_writer.h"
#include "app/startup.h"

namespace app {

// The texts a walk hands over for one file.
struct FileToStore {
  std::u16string path;         // upper-cased folder path, "\", the name as listed
  std::u16string name;         // the name as listed
  std::u16string sizeText;     // "%llu"
  std::u16string destination;  // DestinationPath of the path
  std::u16string timeText;     // "%lu_%lu": last-write time, upper 32 bits first
};

// A destination of this many characters or more goes to the LPFN folder.
inline constexpr size_t kLongDestination = 240;

// "%s\%02d\%s" of backup folder, version and file path without its ':'
// characters, then each of % ' & [ ] ( ) $ @ in the whole text made '_'.
std::u16string DestinationPath(std::u16string_view backupFolder, WORD version, std::u16string_view filePath);
std::u16string SizeText(DWORD sizeHigh, DWORD sizeLow);
std::u16string TimeText(const FILETIME& lastWrite);

// Copies the file in place of its destination (through a temporary file, so
// an old copy stays until the new one is complete).
void CopyFileToBackup(MainState& state, const FileToStore& file);
// Writes the file as "%s.zip" of its destination, one entry named after the
// file in upper case; names that need Unicode go to the Unicode archives.
void ZipFileToBackup(MainState& state, const FileToStore& file);
// Adds the file to the open archive and closes it; only an archive that was
// put in place counts as stored, and is then logged and registered. On a
// failure the error is counted and listed, and the archive's previous
// contents stay as they were.
void AddFileToArchive(MainState& state, LocalZipHandle* handle, const std::u16string& upperPath,
                      const std::u16string& archivePath, const std::u16string& sizeText);
// Adds the path under the run's error count to the error list, creating the
// UTF-16 file with its header when missing.
void AddErrorFile(MainState& state, const std::u16string& upperPath);

// True when the Unicode switch is armed and the name holds a character above
// 0xC0; the first such name of a run sets `check` of `unicode`.
bool NeedsUnicodeArchive(MainState& state, std::u16string_view fileName);

// The Unicode archives are built apart. Until one is set, a file that needs
// one is not stored: the call logs "Unicode archive not built->%s" and
// answers false, which counts the file as an error.
using ZipUnicodeFileFn = std::function<bool(MainState& state, const std::u16string& upperPath,
                                            std::u16string& archivePath, const FileToStore& file)>;
void SetZipUnicodeFile(ZipUnicodeFileFn fn);

}  // namespace app
