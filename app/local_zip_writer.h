#pragma once
// The application's own zip writer: one archive file written straight to
// disk, entry by entry (deflated at level 8 by the own compressor, or stored
// for names that are archives already). Each entry's local header is written
// first and rewritten after the data with the final CRC and sizes; closing
// writes the central directory and the end record. No data descriptor, no
// Zip64, no encryption, no comments.
//
// The archive is written under a temporary name beside the destination and
// put in its place only when every entry and the central directory were
// written completely, so a failed or killed run leaves the previous archive
// as it was.
#include <atomic>
#include <cstdint>
#include <functional>

#include "platform/kernel32/win_types.h"

// Result codes of addFile and closeArchive (also kept as the last result).
inline constexpr DWORD kZipOk = 0;
// The archive could not be created, the source could not be opened or
// queried, or the finished archive could not be put in place.
inline constexpr DWORD kZipCannotOpen = 0x200;
// A write failed: a header, the central directory, or the data step
// (compressor error, short store, source read failure).
inline constexpr DWORD kZipWriteFailed = 0x400;
// Null handle, empty or too long name, name conversion failed, unknown kind.
inline constexpr DWORD kZipBadArgument = 0x10000;
// An output error was recorded earlier; no further entries are accepted.
inline constexpr DWORD kZipOutputFailedEarlier = 0x40000;
inline constexpr DWORD kZipAlreadyClosed = 0x50000;
// The store step wrote fewer bytes than it read (addFile reports 0x400).
inline constexpr DWORD kZipShortStore = 0x60000;
// The source is 4 GiB or more, or the archive would pass 4 GiB: the format
// here has only 32-bit sizes and offsets.
inline constexpr DWORD kZipTooLarge = 0x70000;
inline constexpr DWORD kZipWrongHandle = 0x80000;
// The source's size or last-write time changed while it was read: the
// entry would mix two versions of the file.
inline constexpr DWORD kZipSourceChanged = 0x90000;
// The stop flag was set while the source was read: the entry was given up.
inline constexpr DWORD kZipStopped = 0xA0000;
inline constexpr DWORD kZipNoOutput = 0x1000000;
inline constexpr DWORD kZipSeekFailed = 0x2000000;
// The compressor reported an internal error (addFile reports 0x400).
inline constexpr DWORD kZipCompressorError = 0x5000000;

// addFile's kind of source: a file named by its path.
inline constexpr int kZipSourceFile = 2;
// The kind code of a writer handle.
inline constexpr std::uint32_t kZipWriterHandle = 2;

struct LocalZipWriter;

// What callers hold: a kind code and the object it stands for. Operations
// refuse a handle whose kind is not kZipWriterHandle.
struct LocalZipHandle {
  std::uint32_t kind;
  LocalZipWriter* writer;
};

// Creates the archive at `path` (any existing file there is replaced at
// close). Its temporary "<path>.tmp" is made anew: a stale one, or a link
// put there, is removed first and the new file never opened through a
// link. Null when it cannot be created (last result 0x200).
LocalZipHandle* createArchive(LPCWSTR path);

// Adds the file at `sourcePath` as `nameInArchive` (converted to the ANSI
// code page, '\' becoming '/'). Returns 0 or a result code.
DWORD addFile(int kind, LPCWSTR nameInArchive, LPCWSTR sourcePath, LocalZipHandle* handle);

// Writes the central directory and the end record, closes the file and puts
// it in place of the destination, frees the writer and the handle. Returns
// 0, or the code of the failure that kept the archive from being put in
// place (the temporary file is then removed). A handle of another kind is
// refused with 0x80000 and left alone.
DWORD closeArchive(LocalZipHandle* handle);

// The result of the last createArchive, addFile or closeArchive in the
// process.
DWORD zipLastResult();

// True when the name's extension marks an archive that is stored as it is
// (".Z", ".zip", ".zoo", ".arc", ".lzh", ".arj", ".gz", ".tgz", any case).
bool isStoredExtension(const char* name);

// While the flag is set, every entry being added gives up before its next
// block with kZipStopped (so a closing window need not wait for a large
// file). Null: nothing stops the writer.
void setZipStopFlag(const std::atomic<bool>* stop);

// Test seam: called after each block read from a source, with its path and
// the bytes read so far (a test rewrites the file there). Empty removes it.
void setSourceReadHook(std::function<void(LPCWSTR sourcePath, std::uint64_t bytesRead)> hook);
