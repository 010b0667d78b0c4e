#pragma once
// The gzip format (RFC 1952): members of a header, raw deflate data and a
// trailer of the CRC-32 and the size of the uncompressed data. Writing
// makes one member; reading decodes every member in turn, as gzip -d does,
// and checks each trailer. All functions are free and keep no state.
#include <cstdint>

class ByteBuffer;
class DataSource;
class FileTime64;
class IoParams;
class LogSink;
class MultiString;
class Output;
class ProgressMonitor;

// A whole member from the source: header (FNAME, MTIME, FEXTRA and FCOMMENT
// when given; an empty name or comment counts as absent), deflate data at
// the level, trailer.
bool gzipSource(DataSource* source, int level, Output* output, MultiString* fileName, bool includeTime,
                const FileTime64& time, const ByteBuffer* extra, MultiString* comment, IoParams* io, LogSink* log);
// Appends the header bytes.
bool writeGzipHeader(ByteBuffer& header, MultiString* fileName, bool includeTime, const FileTime64& time,
                     const ByteBuffer* extra, MultiString* comment, LogSink* log);
// Appends the header of a member without name, time, extra field or
// comment: 1F 8B 08 00 00 00 00 00 00 0B.
bool gzipHeaderBytes(ByteBuffer& out, LogSink* log);
// Appends a member of the input to out.
bool gzipBytes(const ByteBuffer& in, int level, ByteBuffer& out, LogSink* log, ProgressMonitor* monitor);
bool gzipSourceToBytes(DataSource* source, int level, ByteBuffer& out, IoParams* io, LogSink* log);
// A new file of the input at level 6, named in the header after the
// input's final path component and dated by its last modification.
bool gzipFile(const char* inPath, const char* outPath, ProgressMonitor* monitor, LogSink* log);

// Reads a member header; the number of bytes it took (at least 10), or 0
// when it is not a valid header.
std::uint32_t consumeGzipHeader(DataSource* source, std::uint32_t timeoutMs, IoParams* io, LogSink* log);
// Every member of the source into the output. A member whose trailer is
// missing or does not match what was inflated fails; data after the last
// member that is not another member is ignored (logged), as gzip -d does.
bool unGzipSource(DataSource* source, Output* output, IoParams* io, LogSink* log, std::uint32_t timeoutMs);
// Replaces out by the content. A non-zero maxSize bounds the content: once
// more would be written the call fails (a small input may inflate to
// gigabytes).
bool unGzipBytes(const ByteBuffer& in, ByteBuffer& out, LogSink* log, ProgressMonitor* monitor,
                 std::uint64_t maxSize = 0);
bool unGzipFileToBytes(const char* path, ByteBuffer& out, LogSink* log, ProgressMonitor* monitor);
bool unGzipFileToFile(const char* inPath, const char* outPath, LogSink* log, ProgressMonitor* monitor);
// Replaces a gzipped file by its content, keeping its first beginIndex
// bytes as they are. The content is written to a new temporary file beside
// it, which replaces the file only when everything succeeded; on failure
// the file is untouched and the temporary file removed. maxSize bounds the
// content as for unGzipBytes.
bool inPlaceUnGzipFile(const char* path, std::uint64_t beginIndex, LogSink* log, ProgressMonitor* monitor,
                       std::uint64_t maxSize = 0);
