#pragma once
// FileSys: the toolkit's one doorway to the file system, as static
// functions. Paths are Windows paths resolved through the drive table; each
// function works on its own copy of a path with '/' turned into '\', and a
// host path below a drive of the table ("/home/me/.../drives/C/x") is taken
// as that drive's path ("C:\x"). The log may be null unless stated.
//
// Open functions report an error kind besides the handle: 0 none, 1 access
// or sharing refused, 2 path not found, 3 any other error (a missing file
// too).
#include <cstdint>
#include <cstdio>

#include "platform/kernel32/win_types.h"

class ByteBuffer;
class CalendarTime;
class CharBuilder;
class DataSource;
class FileHandle;
class FileTime64;
class LogSink;
class MultiString;
class ObjectArray;
class ProgressMonitor;

class FileSys {
 public:
  enum OpenErrorKind { kOpenOk = 0, kOpenDenied = 1, kOpenPathNotFound = 2, kOpenOther = 3 };

  // Paths and names.
  // The final component as GetFullPathNameW reports it, else the text after
  // the last '\' or '/', else the whole path.
  static void getFilenamePart(MultiString& path, MultiString& out);
  // Removes the final component, keeping the separator before it.
  static void stripFilename(MultiString& path);
  // The full path (2048 characters at most); on failure out is a copy of
  // the path and the answer false.
  static bool getFullPath(MultiString& path, MultiString& out, LogSink* log);
  static void toFullPath(MultiString& path, MultiString& out) { getFullPath(path, out, nullptr); }
  static void getCurrentDir(MultiString& out);
  static bool setCurrentDir(MultiString& path);
  static void getTempDir(MultiString& out);
  // The running program's executable.
  static void getModulePath(MultiString& out);
  static void pathInDir(MultiString& directory, MultiString& path, MultiString& out);
  // The directory joined with a relative path whose root is stripped; the
  // result never leaves the directory (".." inside the relative path is
  // folded there), except that a relative path of exactly ".." gives the
  // directory's parent and "." the directory.
  static void combinePath(MultiString& directory, MultiString& relative, MultiString& out);
  // The path when it is absolute, else combinePath.
  static void resolvePath(MultiString& directory, MultiString& path, MultiString& out);
  static bool isAbsolutePath(const char* utf8);
  static void stripRoot(MultiString& path);
  static bool parentDir(MultiString& path);
  static bool normalizePath(MultiString& path);
  static void repairWindowsFilename(MultiString& path, bool checkDeviceNames, LogSink* log);

  // Opening: a new FileHandle (the caller deletes it) or null.
  static FileHandle* openForRead(MultiString& path, bool exclusive, bool repairName, int& kind, LogSink* log);
  // Created or truncated.
  static FileHandle* openForWrite(MultiString& path, bool exclusive, bool repairName, int& kind, LogSink* log);
  // As openForWrite; a new file gets the hidden attribute.
  static FileHandle* openForWriteHidden(MultiString& path, bool exclusive, bool repairName, int& kind,
                                        LogSink* log);
  // Read and write, opened or created, positioned at the end.
  static FileHandle* openForAppend(MultiString& path, bool exclusive, bool repairName, int& kind, LogSink* log);
  // Directories too (links followed); openLinkForRead opens a link itself.
  static FileHandle* openDirForRead(MultiString& path, int& kind, LogSink* log);
  static FileHandle* openLinkForRead(MultiString& path, int& kind, LogSink* log);
  static FileHandle* openDirForReadWrite(MultiString& path, int& kind, LogSink* log);
  // The one place that calls CreateFileW for a FileHandle: a sharing
  // violation is tried again after 50 ms, at most four attempts in all.
  static FileHandle* createFileRetry(const char16_t* widePath, DWORD access, DWORD share,
                                     LPSECURITY_ATTRIBUTES security, DWORD creation, DWORD flagsAndAttributes,
                                     HANDLE templateFile, DWORD& windowsError, LogSink* log);
  static std::FILE* openStream(const char* utf8Path, const char* mode, LogSink* log);
  static void closeStream(std::FILE* stream);
  static void closeFile(FileHandle& file, LogSink* log);

  // The same opens moved into the caller's handle; false on failure.
  static bool openFileForRead(FileHandle& out, MultiString& path, int& kind, LogSink* log);
  static bool openFileForWrite(FileHandle& out, MultiString& path, int& kind, LogSink* log);
  static bool openFileForWriteHidden(FileHandle& out, MultiString& path, int& kind, LogSink* log);
  static bool openFileForReadWrite(FileHandle& out, MultiString& path, bool exclusive, int& kind, LogSink* log);
  static bool openFileForAppend(FileHandle& out, MultiString& path, int& kind, LogSink* log);
  static bool openFileDirForRead(FileHandle& out, MultiString& path, int& kind, LogSink* log);
  static bool openFileDirForReadWrite(FileHandle& out, MultiString& path, int& kind, LogSink* log);
  static bool canOpenForRead(MultiString& path, LogSink* log);

  // Attributes, existence and sizes.
  static int getAttributesUtf8(const char* utf8Path);
  // Repairs the name (device names checked) first.
  static bool setFileAttributes(MultiString& path, DWORD attributes);
  static bool setAttributesUtf8(const char* utf8Path, DWORD attributes);
  // False with failed set when the attributes cannot be read.
  static bool isDirectory(MultiString& path, bool& failed, LogSink* log);
  // A path whose existence cannot be decided (an error other than not
  // found, path not found, not ready and network path not found) counts as
  // existing, with undetermined set.
  static bool fileExists(MultiString& path, bool& undetermined, LogSink* log);
  static bool fileExistsUtf8(const char* utf8Path, LogSink* log);
  // Whether both paths name one existing file or directory, however each
  // is written (case, relative form, link, hard link); false when either
  // cannot be opened.
  static bool isSameFile(MultiString& a, MultiString& b);
  // 0755/0555 for a directory, 0644/0444 for a file; 0644 and ok false when
  // the attributes cannot be read.
  static int getModeBits(MultiString& path, bool& ok);
  // The owner-write bit (0200) of mode clears read-only, else sets it.
  static bool setModeBits(const char* utf8Path, int mode);
  static std::uint32_t fileSize32(MultiString& path, LogSink* log, bool& ok);
  static std::int64_t fileSize64(MultiString& path, LogSink* log, bool& ok);
  static std::uint32_t fileSize32Utf8(const char* utf8Path, LogSink* log, bool& ok);
  static std::int64_t fileSize64Utf8(const char* utf8Path, LogSink* log, bool& ok);
  // A directory opened as one, a file for reading.
  static FileHandle* openForTimes(MultiString& path, LogSink* log);
  static bool getCreateTime(MultiString& path, FileTime64& out, LogSink* log);
  static bool getLastModTime(MultiString& path, FileTime64& out, LogSink* log);
  static bool getLastAccessTime(MultiString& path, FileTime64& out, LogSink* log);
  // The low 32 bits of the Unix time; 0 on failure.
  static std::uint32_t getLastModUnixTime(MultiString& path, LogSink* log);
  // True once the file or directory could be opened, whatever setting the
  // times answered.
  static bool setFileTimeByPath(MultiString& path, const FileTime64& t, LogSink* log);
  static bool setFileTimesByPath(MultiString& path, const FileTime64& created, const FileTime64& lastAccess,
                                 const FileTime64& lastWrite, LogSink* log);

  // Directories. True for a null or empty path, "." or one that exists.
  static bool ensureOneDir(const char* utf8Path, bool& created, LogSink* log);
  static bool ensureDirUtf8(const char* utf8Path, LogSink* log);
  static bool ensureFileUtf8(const char* utf8FilePath, CharBuilder& directory, LogSink* log);
  // A directory that is not there counts as removed.
  static bool removeDir(MultiString& path, LogSink* log);
  // Deletes the directory and everything below it. A link met on the way
  // (the directory itself too) is removed itself: what it points to stays.
  static bool deleteTree(const char* utf8Directory, LogSink& log);

  // Deletion, moves and copies. A file that is not there counts as
  // deleted; a read-only one loses the attribute and is deleted once more.
  static bool deleteFile(MultiString& path, LogSink* log);
  static bool deleteFileUtf8(const char* utf8Path, LogSink* log);
  static bool moveFile(MultiString& from, MultiString& to, LogSink* log);
  static bool moveFileUtf8(const char* utf8From, const char* utf8To, LogSink* log);
  // Over an existing file, copying across drives, written through.
  static bool moveFileReplace(MultiString& from, MultiString& to, LogSink* log);
  static bool copyFile(MultiString& from, MultiString& to, bool failIfExists, LogSink* log);

  // Whole files.
  // Created or truncated; null data or 0 bytes leave an empty file.
  static bool writeFile(MultiString& path, const void* data, std::uint32_t n, LogSink* log);
  static bool writeFileUtf8(const char* utf8Path, const void* data, std::uint32_t n, LogSink* log);
  static bool writeBufferToFile(const char* utf8Path, const ByteBuffer& bytes, LogSink* log);
  static bool writeFileWithHeader(MultiString& path, const void* header, std::uint32_t headerLength, const void* data,
                                  std::uint32_t dataLength, LogSink* log);
  // Null data or 0 bytes leave the file untouched (not even created).
  static bool appendToFile(MultiString& path, const void* data, std::uint32_t n, LogSink* log);
  static bool appendTextUtf8(const char* utf8Path, const char* text, LogSink* log);
  static bool writeToOpenFile(FileHandle& file, const void* data, std::uint32_t n, LogSink* log);
  static bool writeChunk(FileHandle& file, const void* data, std::uint32_t n, LogSink* log);
  // The buffer holds what was read (up to count bytes).
  static bool readToBuffer(FileHandle& file, std::uint32_t count, ByteBuffer& out, LogSink* log);
  // Copies count bytes in 60000-byte chunks; a source that ends first is a
  // failure.
  static bool copyFileData(FileHandle& source, FileHandle& destination, std::int64_t count, bool checkAbort,
                           ProgressMonitor* monitor, LogSink* log);
  static bool copyFileRange(MultiString& sourcePath, std::int64_t offset, std::int64_t count, FileHandle& destination,
                            bool checkAbort, ProgressMonitor* monitor, LogSink* log);
  // The digest of a whole file by the hash layer's data-source digest (see
  // setDataSourceDigest); with a monitor, its total is the file size.
  static bool hashFile(int hashAlgorithm, const char* utf8Path, ByteBuffer& out, ProgressMonitor* monitor,
                       LogSink* log);

  // Temporary files: a free name "<stem>_XXXX<ext>" (XXXX from A-Z and 0-9,
  // ".tmp" when the base has no extension, "x" for an empty base) is drawn
  // and the empty file created at once, exclusively and without following a
  // link, so two callers never get the same file. A name that exists is
  // drawn again, at most 200 times. An empty directory means the current
  // one.
  static bool getTempFilenameUtf8(const char* utf8Base, const char* utf8Directory, CharBuilder& out, LogSink* log);
  static bool getTempFilenameIn(MultiString& directory, MultiString& base, MultiString& out, LogSink* log);
  static bool getTempFilenameInTempDir(MultiString& base, MultiString& out, LogSink* log);
  static bool getTempFilenameInTempDirUtf8(const char* utf8Base, CharBuilder& out, LogSink* log);
  static bool writeTempFile(const char* utf8Directory, const char* utf8Base, const void* data, std::uint32_t n,
                            CharBuilder& outPath, LogSink* log);

  // Kinds and links. getFileKind: -1 error, 0 not there, 1 file,
  // 2 directory, 3 symbolic link, 99 anything else.
  static int getFileKind(MultiString& path, LogSink& log);
  static bool createSymbolicLink(MultiString& target, MultiString& link, LogSink& log);
  static bool getFinalPath(MultiString& path, MultiString& out, LogSink& log);
  static bool loadKernelFunctions(LogSink& log);
};

// The "\\?\" form of a path made full; "NUL" and a path that cannot be made
// full are returned unchanged.
void buildLongPath_xFilePath(MultiString& path, MultiString& out, LogSink* log);

// The common open behind the FileSys opens (the log is needed). With write
// access and access denied on a read-only file, the read-only attribute is
// cleared and the open tried once more; when that fails too the attribute
// is put back, so a failed open leaves the file as it was.
FileHandle* openFileWin32(MultiString& path, bool read, bool write, bool exclusive, bool hidden, bool seekToEnd,
                          bool repairName, int& kind, LogSink& log);
// Read and write, opened or created; refused access is tried once more
// after 25 ms.
FileHandle* openForReadWriteWin32(MultiString& path, bool exclusive, bool repairName, int& kind, LogSink* log);

// Attributes of the long-path form; INVALID_FILE_ATTRIBUTES and the Windows
// error on failure.
bool GetAttributes(MultiString& path, DWORD& attributes, DWORD& windowsError, LogSink* log);

// The digest of everything a source delivers. The hash layer, which sits
// above this one, installs it; until then hashFile fails.
using DataSourceDigest = bool (*)(int hashAlgorithm, DataSource& source, ByteBuffer& out, ProgressMonitor* monitor,
                                  LogSink* log);
void setDataSourceDigest(DataSourceDigest digest);

bool createDirWin32(MultiString& path, LogSink* log);
// Creates the directory and its missing parents; each directory made is
// appended to `created` (when given) as a CharBuilder "<path>D".
bool ensureDir(const char* utf8Path, ObjectArray* created, LogSink* log);
// Ensures the directory of a file path; `directory` receives it.
bool ensureFile(const char* utf8FilePath, CharBuilder& directory, ObjectArray* created, LogSink* log);
// Deletes the files (not directories) matching a pattern ending in "*.*".
void deleteMatchingPath(const char* utf8Pattern, bool dryRun, LogSink& log);
bool getTempFilename(MultiString& base, MultiString& directory, MultiString& out, LogSink* log);
