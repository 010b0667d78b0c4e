#pragma once
// The shared loop of the data-source digests: read the source in pieces,
// copy them when asked, feed the hash, report progress. A failed read or an
// abort is a failure; the digest is written only after the whole source.
#include <cstdint>

class ByteBuffer;
class DataSource;
class LogSink;
class ProgressMonitor;

namespace source_digest {

// `feed(bytes, n)` takes each piece; `leaf` is false for the plain digests
// (20000-byte reads) and true for the tree hash (1 MiB reads, each read one
// leaf). abortText names the algorithm in the abort message (null: none).
template <class Feed>
bool run(DataSource& source, ProgressMonitor* monitor, LogSink& log, ByteBuffer* copy, const char* abortText,
         std::uint32_t chunk, Feed&& feed);

}  // namespace source_digest
