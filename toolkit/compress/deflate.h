#pragma once
// One-shot deflate compression through zlib: raw deflate, or with the zlib
// framing written by us (78 9C, then the Adler-32 big-endian). Input is
// read in chunks of 32768 bytes and compressed with 32768 bytes of output
// room per call, so memory use does not grow with the data.
#include <cstdint>

class ByteBuffer;
class DataSource;
class IoParams;
class LogSink;
class MultiString;
class Output;
class ProgressMonitor;

// Compresses everything the source yields into the output; a level outside
// 0..9 means 6. An abort asked by the monitor of `io` fails the call.
bool deflateFromSource(bool zlibFraming, DataSource* source, Output* output, int level, IoParams* io, LogSink* log);
// Appends the compressed form of `in` to `out`.
bool deflateFromSource(bool zlibFraming, const ByteBuffer& in, ByteBuffer& out, int level, ProgressMonitor* monitor,
                       LogSink* log);
// Creates (replaces) the output file first, then opens the input; an output
// already created stays (empty) when the input cannot be opened.
bool deflateFile(bool zlibFraming, MultiString& inPath, MultiString& outPath, int level, ProgressMonitor* monitor,
                 LogSink* log);

// The build utility behind the program's embedded stub: deflates the file
// raw at level 6 and writes it as C arrays g_saPayload_0, ... of 50001
// bytes each (the last shorter) and the count g_saCount. False when the
// input cannot be read or the output written.
bool writeDeflatedSourceArrays(const char* inPath, const char* outPath);
