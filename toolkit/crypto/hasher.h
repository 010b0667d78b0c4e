#pragma once
// Hash ids and the digest dispatch: every digest in the toolkit is chosen by
// a small integer. Names, display names, lengths and object identifiers of
// the ids, and digests by id over bytes and piece lists.
#include <cstddef>
#include <cstdint>

class ByteBuffer;
class CharBuilder;
class LogSink;
struct DataChunkList;
class DataSource;
class ProgressMonitor;

namespace HashId {
constexpr int kNone = 0;
constexpr int kSha1 = 1;
constexpr int kSha384 = 2;
constexpr int kSha512 = 3;
constexpr int kMd2 = 4;
constexpr int kMd5 = 5;
constexpr int kHaval = 6;  // name only
constexpr int kSha256 = 7;
constexpr int kMd4 = 8;
constexpr int kRipemd128 = 9;
constexpr int kRipemd160 = 10;
constexpr int kRipemd256 = 11;
constexpr int kRipemd320 = 12;
constexpr int kGost = 13;  // name only
constexpr int kSha1_96 = 15;
constexpr int kSslShaMd5 = 16;  // name only
constexpr int kSha256TreeHash = 17;
constexpr int kSha256TreeCombine = 18;
constexpr int kSha224 = 19;
}  // namespace HashId

namespace Hasher {

constexpr std::uint32_t kMaxOutputLength = 64;

// 0 (kNone) for a name that matches no hash, the empty one included.
int idFromName(const char* name);
// Replace the text of out.
void displayName(int id, CharBuilder& out);
void displayNameNoDash(int id, CharBuilder& out);
void logHashAlg(int id, LogSink& log);
// The id's length in bytes (16 for every id without a digest of its own).
std::uint32_t outputLength(int id);
// The arcs of SHA-1, SHA-384, SHA-512, MD2, MD5, SHA-256 and SHA-224 (at most 10);
// false, nothing written, for any other id.
bool oidArcs(int id, std::uint32_t* arcs, std::uint32_t* count);
// The dotted OID text of the id the name gives; false with out empty when
// it has none.
bool oidFromName(const char* name, CharBuilder& out);
// Exact comparison with the seven OID texts; 0 when none matches.
int idFromOid(const CharBuilder& oid);

// Writes outputLength(id) bytes; a null output does nothing, a null input
// is empty. An id without digest code computes SHA-1 cut to its length.
void hashToBuffer(const void* data, std::size_t n, int id, std::uint8_t* out);
// Appends outputLength(id) bytes; false, out unchanged, when out cannot grow.
bool hashBytes(const void* data, std::size_t n, int id, ByteBuffer& out);
// The digest of the pieces joined in list order.
void hashChunksToBuffer(const DataChunkList& chunks, int id, std::uint8_t* out);
// Appends the digest of everything the source delivers (each piece also to
// copy when given). Ids 18, 13 and those without digest code are refused
// ("Invalid hash algorithm ID for hashing data source"); a failed read or an
// abort is false with nothing appended.
bool hashDataSource(DataSource& source, int id, ByteBuffer* copy, ByteBuffer& out, ProgressMonitor* monitor,
                    LogSink& log);
// Gives the file layer its digest of files (FileSys::hashFile); this
// library does it on start-up, the call is for programs that want it sure.
void installSourceDigest();

}  // namespace Hasher

// The dotted OID text of a hash id (SHA-1, SHA-384, SHA-512, MD2, MD5,
// SHA-256, SHA-224 and GOST); false with out empty for any other id.
bool hashAlgToOid(int id, CharBuilder& out);
