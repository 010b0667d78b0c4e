#pragma once
// Storing one file that a walk chose: as a copy (zip and rar files of include
// folders) or as an archive of its own, below the version folder of the
// backup tree. Both count what they store, list what fails in the error list
// "BkpFileError.log", write one run-log line per stored file and register it
// with the host product's file index.
#include <string>
#include <string_view>

#include "app/local_zip_writer.h"
#include "app/startup.h"
#include "platform/kernel32/win_files.h"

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

// True for the name of a store's temporary file ("<stored name>.tmp"; no
// stored name of the backup tree ends so).
bool IsStoreTemporary(std::u16string_view name);

// Copies `from` in place of `to` through a temporary made anew beside it,
// so neither a stale temporary nor a link planted at either name is written
// through. False (last error set) when the copy or the rename fails.
bool CopyIntoBackupTree(const std::u16string& from, const std::u16string& to);

// The start and end of a run's storing: what lasts from one file to the
// next (the owners of the stored names, the other keys of
// `BackupProgress`). A store operation begins it when nobody did.
void BeginStoring(MainState& state);
void EndStoring(MainState& state);

// Copies the file in place of its destination (through a temporary file, so
// an old copy stays until the new one is complete). A source rewritten
// while it is read is tried once more, then left for the next run.
void CopyFileToBackup(MainState& state, const FileToStore& file);
// Writes the file as "%s.zip" of its destination, one entry named after the
// file in upper case; names that need Unicode go to the Unicode archives.
void ZipFileToBackup(MainState& state, const FileToStore& file);
// A file's size and last-write time (as 64-bit file time).
struct FileStamp {
  ULONGLONG size = 0;
  ULONGLONG lastWrite = 0;
  bool operator==(const FileStamp&) const = default;
};

// What a link leads to, read through an open of it as a Windows read
// would be: false when it opens nothing (out of its drive, or dangling).
bool LinkTargetInformation(const std::u16string& path, BY_HANDLE_FILE_INFORMATION& target);

// Stopped: the run was asked to stop while the file was read; nothing was
// counted and its previous backup stays. TooLarge: the own writer's 32-bit
// format cannot hold it (nothing counted; it goes to ZipLargeFile).
enum class StoreResult { Stored, Failed, SourceChanged, Stopped, TooLarge };

// Files of this size and more are archived through the toolkit's zip
// object, with Zip64, under the same name as an own writer's archive.
inline constexpr ULONGLONG kZip64Size = 0x100000000ull;
bool NeedsZip64Archive(ULONGLONG size);
// Stores the file as the archive at `archivePath` through the toolkit
// (Zip64 where the sizes need it), counted, logged and registered as the
// own writer's archives are. SourceChanged leaves `expected` the stamp now.
StoreResult ZipLargeFile(MainState& state, const FileToStore& file, const std::u16string& upperPath,
                         const std::u16string& archivePath, FileStamp& expected);
// "BkpDestOwner.lst" of the data folder.
std::u16string OwnerListPath(const Configuration& config);

// Adds the file (read by its own name) to the open archive and closes it;
// only an archive that was put in place, of a source still as `expected`
// says, counts as stored, and is then logged and registered. On a failure
// the error is counted and listed, and the archive's previous contents stay
// as they were. SourceChanged (nothing counted, nothing registered) when the
// source was rewritten meanwhile; `expected` is then its stamp now.
StoreResult AddFileToArchive(MainState& state, LocalZipHandle* handle, const FileToStore& file,
                             const std::u16string& upperPath, const std::u16string& archivePath, FileStamp& expected);
// Adds the path under the run's error count to the error list, creating the
// UTF-16 file with its header when missing.
void AddErrorFile(MainState& state, const std::u16string& upperPath);

// True when the Unicode switch is armed and the name holds a character above
// 0xC0; the first such name of a run sets `check` of `unicode`.
bool NeedsUnicodeArchive(MainState& state, std::u16string_view fileName);

// Stores a file that needs Unicode as a numbered archive "QVENT0<n>.zip"
// of its own in the destination folder, entry named in UTF-8; the archive
// path is rewritten to that name. True when stored or stored before
// unchanged; false (nothing counted) when it failed.
bool ZipUnicodeFile(MainState& state, const std::u16string& upperPath, std::u16string& archivePath,
                    const FileToStore& file);
// True when `folderlist.ini` records the file with this size and time and
// its archive is there. Otherwise `oldArchive` is the archive it records
// (empty when none), which the caller deletes once the new one is written.
bool IsUnicodeFileStored(const MainState& state, const std::u16string& upperPath, const std::u16string& sizeText,
                         const std::u16string& timeText, std::u16string& oldArchive);
// The characters a destination path gets as '_'.
bool IsReplacedInDestination(char16_t c);
// "QVENT0<n>.zip" (without regard to case), the name of a Unicode archive.
bool IsNumberedArchiveName(std::u16string_view name);
// Creates the folder chain with wide-character calls, so folders named
// outside the ANSI code page get their real names. False (logged) when the
// folder is not there afterwards.
bool CreateDestinationFolders(const std::u16string& folder);

}  // namespace app
