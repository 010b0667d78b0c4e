/*
 * Maps the small hash ids to names, lengths and OIDs, and runs the digest an id stands for. Two
 * constant tables drive the lookups, and a search that finds no row ends in a fallback such as
 * "None", 16 bytes, 0 or false. One digest switch works on a single block and one on a piece list;
 * both choose the same algorithm for an id, and callers count on outputLength bytes from either,
 * so tables and switches have to change together.
 */
#include "toolkit/crypto/hasher.h"

#include <cstring>

#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/data_chunk_list.h"
#include "toolkit/core/heap_block.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/crypto/md2.h"
#include "toolkit/crypto/md4.h"
#include "toolkit/crypto/md5.h"
#include "toolkit/crypto/ripemd.h"
#include "toolkit/crypto/sha1.h"
#include "toolkit/crypto/sha2.h"

namespace {

struct IdInfo {
  int id;
  const char* name;
  std::uint32_t length;
};

// Rows are found by id, not by position, so the gap at 14 does no harm. No length may exceed
// kMaxOutputLength (64), the size of the buffers that receive digests. An id without a case in the
// digest switches gets the first bytes of a 20-byte SHA-1, so its length must not pass 20: ids 6,
// 13 and 16 have 16, id 15 has 12.
const IdInfo kIds[] = {
    {1, "SHA-1", 20},          {2, "SHA-384", 48},         {3, "SHA-512", 64},         {4, "MD2", 16},
    {5, "MD5", 16},            {6, "HAVAL", 16},           {7, "SHA-256", 32},         {8, "MD4", 16},
    {9, "RIPEMD128", 16},      {10, "RIPEMD160", 20},      {11, "RIPEMD256", 32},      {12, "RIPEMD320", 40},
    {13, "GOST", 16},          {15, "SHA1_96", 12},        {16, "ssl_shamd5", 16},     {17, "SHA256-TREE-HASH", 32},
    {18, "SHA256-TREE-COMBINE", 32}, {19, "SHA-224", 28},
};

const IdInfo* infoOf(int id) {
  for (const IdInfo& info : kIds)
    if (info.id == id) return &info;
  return nullptr;
}

// Holds the same OID twice, as text and as count numbers in arcs, with unused slots zero. The two
// forms must be kept in step by hand.
struct OidInfo {
  int id;
  const char* text;
  std::uint32_t count;
  std::uint32_t arcs[9];
};

// In the order the OID lookup tests them.
const OidInfo kOids[] = {
    {1, "1.3.14.3.2.26", 6, {1, 3, 14, 3, 2, 26}},
    {5, "1.2.840.113549.2.5", 6, {1, 2, 840, 113549, 2, 5}},
    {4, "1.2.840.113549.2.2", 6, {1, 2, 840, 113549, 2, 2}},
    {7, "2.16.840.1.101.3.4.2.1", 9, {2, 16, 840, 1, 101, 3, 4, 2, 1}},
    {2, "2.16.840.1.101.3.4.2.2", 9, {2, 16, 840, 1, 101, 3, 4, 2, 2}},
    {3, "2.16.840.1.101.3.4.2.3", 9, {2, 16, 840, 1, 101, 3, 4, 2, 3}},
    {19, "2.16.840.1.101.3.4.2.4", 9, {2, 16, 840, 1, 101, 3, 4, 2, 4}},
};

// Feeds pieces to a hash object with init/update/final.
template <class H>
void digestPieces(const DataChunkList& chunks, std::uint8_t* out) {
  H h;
  h.init();
  // Pieces past kMaxChunks are ignored even if count says more, which keeps the reads inside the
  // list's arrays.
  for (std::uint32_t i = 0; i < chunks.count && i < DataChunkList::kMaxChunks; ++i)
    h.update(chunks.data[i], chunks.lengths[i]);
  h.final(out);
}

// The tree hash and tree combine take the pieces joined.
void joinedTree(const DataChunkList& chunks, bool combine, std::uint8_t* out) {
  // Joined because leaves are cut by distance from the start of the whole input, so piece borders
  // must not count. If joining fails, out stays as the caller had it.
  ByteBuffer joined;
  for (std::uint32_t i = 0; i < chunks.count && i < DataChunkList::kMaxChunks; ++i)
    if (!joined.append(chunks.data[i], chunks.lengths[i])) return;
  if (combine)
    Sha2::sha256TreeCombine(joined.getData(), joined.getSize(), out);
  else
    Sha2::sha256TreeHash(joined.getData(), joined.getSize(), out);
}

// Installed with the first use of this file, which every digest by id
// brings in.
const bool g_sourceDigestInstalled = (Hasher::installSourceDigest(), true);

}  // namespace

bool hashAlgToOid(int id, CharBuilder& out) {
  out.clear();
  // GOST has a text here but no row in kOids, so idFromOid and oidArcs do not know it.
  if (id == HashId::kGost) return out.append("1.2.643.2.2.9");
  for (const OidInfo& oid : kOids)
    if (oid.id == id) return out.append(oid.text);
  return false;
}

namespace Hasher {

// Strips separators, lowers the case, then looks for known parts anywhere in the rest, so the
// order of the tests decides. "SHA-256 Tree_Hash" becomes "sha256treehash", which contains
// "sha256" and "tree" but not "combine", giving kSha256TreeHash. A null name counts as empty and
// ends at kNone.
int idFromName(const char* name) {
  CharBuilder n(name ? name : "");
  n.trim();
  for (char c : {' ', '\t', '-', '_'}) n.removeChar(c);
  n.toLowerCase();
  // Has to follow the steps above: "SHA-Digest-256" is "shadigest256" by now and becomes "sha256".
  n.replaceAll("digest", "");
  // "ripemd256" contains "md2", so the RIPEMD names come before MD5 and MD2.
  if (n.contains("sha196")) return HashId::kSha1_96;
  // "sha196" also contains "sha1", so the test for the 96-bit form has to stay ahead of this one.
  if (n.contains("sha1")) return HashId::kSha1;
  if (n.contains("sha256")) {
    if (!n.contains("tree")) return HashId::kSha256;
    return n.contains("combine") ? HashId::kSha256TreeCombine : HashId::kSha256TreeHash;
  }
  if (n.contains("sha224")) return HashId::kSha224;
  if (n.contains("sha384")) return HashId::kSha384;
  if (n.contains("sha512")) return HashId::kSha512;
  if (n.contains("ripemd128")) return HashId::kRipemd128;
  if (n.contains("ripemd160")) return HashId::kRipemd160;
  if (n.contains("ripemd256")) return HashId::kRipemd256;
  if (n.contains("ripemd320")) return HashId::kRipemd320;
  if (n.contains("md5")) return HashId::kMd5;
  if (n.contains("md2")) return HashId::kMd2;
  if (n.contains("md4")) return HashId::kMd4;
  if (n.contains("gost")) return HashId::kGost;
  // A name that is no hash's gets no hash: hashing with another one than
  // asked for would give a digest or key nobody can reproduce.
  return HashId::kNone;
}

void displayName(int id, CharBuilder& out) {
  const IdInfo* info = infoOf(id);
  out.setString(info ? info->name : "None");
}

void displayNameNoDash(int id, CharBuilder& out) {
  displayName(id, out);
  out.removeChar('-');
}

void logHashAlg(int id, LogSink& log) {
  CharBuilder name;
  displayName(id, name);
  log.logDataSb("hashAlg", name);
}

std::uint32_t outputLength(int id) {
  const IdInfo* info = infoOf(id);
  return info ? info->length : 16;
}

bool oidArcs(int id, std::uint32_t* arcs, std::uint32_t* count) {
  if (!arcs || !count) return false;
  for (const OidInfo& oid : kOids) {
    if (oid.id != id) continue;
    // Only the arcs in use are copied: SHA-1 fills 6 slots, SHA-256 fills 9.
    std::memcpy(arcs, oid.arcs, oid.count * sizeof(std::uint32_t));
    *count = oid.count;
    return true;
  }
  return false;
}

// An unknown name becomes id 0, which has no OID, so the result is false and out is emptied.
bool oidFromName(const char* name, CharBuilder& out) { return hashAlgToOid(idFromName(name), out); }

int idFromOid(const CharBuilder& oid) {
  for (const OidInfo& entry : kOids)
    if (std::strcmp(oid.getString(), entry.text) == 0) return entry.id;
  return 0;
}

void hashToBuffer(const void* data, std::size_t n, int id, std::uint8_t* out) {
  if (!out) return;
  // A null pointer with a length is treated as the empty message.
  if (!data) n = 0;
  switch (id) {
    case HashId::kSha1: Sha1::digestData(data, n, out); return;
    case HashId::kSha384: Sha2::sha384Bytes(data, n, out); return;
    case HashId::kSha512: Sha2::sha512Bytes(data, n, out); return;
    case HashId::kMd2: Md2::digestBytes(data, n, out); return;
    case HashId::kMd5: Md5::digestBytes(data, n, out); return;
    case HashId::kSha256: Sha2::sha256Data(data, n, out); return;
    case HashId::kSha224: Sha2::sha224Bytes(data, n, out); return;
    case HashId::kMd4: {
      Md4 h;
      h.update(data, n);
      h.final(out);
      return;
    }
    case HashId::kRipemd128: Ripemd128::digestBytes(data, n, out); return;
    case HashId::kRipemd160: Ripemd160::digestBytes(data, n, out); return;
    case HashId::kRipemd256: Ripemd256::digestBytes(data, n, out); return;
    case HashId::kRipemd320: Ripemd320::digestBytes(data, n, out); return;
    case HashId::kSha256TreeHash: Sha2::sha256TreeHash(data, n, out); return;
    case HashId::kSha256TreeCombine: Sha2::sha256TreeCombine(data, n, out); return;
    default: {
      // Id 15 and the ids without digest code: SHA-1 cut to the id's length.
      std::uint8_t full[Sha1::kDigestSize];
      // Goes into a full-size local first, because out may have room only for outputLength(id)
      // bytes: 12 for id 15, 16 for an unknown id.
      Sha1::digestData(data, n, full);
      std::memcpy(out, full, outputLength(id));
      return;
    }
  }
}

bool hashBytes(const void* data, std::size_t n, int id, ByteBuffer& out) {
  // Zeros where a digest declines its input (a tree combine of a bad
  // length); computed aside because the input may lie inside out.
  std::uint8_t digest[kMaxOutputLength] = {};
  hashToBuffer(data, n, id, digest);
  return out.append(digest, outputLength(id));
}

// Must choose the same algorithm per id as hashToBuffer, so that a message cut into pieces gives
// the digest of the whole.
void hashChunksToBuffer(const DataChunkList& chunks, int id, std::uint8_t* out) {
  if (!out) return;
  switch (id) {
    case HashId::kSha1: Sha1::digestChunks(chunks, out); return;
    case HashId::kSha384: Sha2::sha384Chunks(chunks, out); return;
    case HashId::kSha512: Sha2::sha512Chunks(chunks, out); return;
    case HashId::kMd2: Md2::digestChunks(chunks, out); return;
    case HashId::kMd5: Md5::digestChunks(chunks, out); return;
    case HashId::kSha256: Sha2::sha256Chunks(chunks, out); return;
    case HashId::kSha224: Sha2::sha224Chunks(chunks, out); return;
    case HashId::kMd4: digestPieces<Md4>(chunks, out); return;
    case HashId::kRipemd128: digestPieces<Ripemd128>(chunks, out); return;
    case HashId::kRipemd160: digestPieces<Ripemd160>(chunks, out); return;
    case HashId::kRipemd256: digestPieces<Ripemd256>(chunks, out); return;
    case HashId::kRipemd320: digestPieces<Ripemd320>(chunks, out); return;
    case HashId::kSha256TreeHash: joinedTree(chunks, false, out); return;
    case HashId::kSha256TreeCombine: joinedTree(chunks, true, out); return;
    default: {
      std::uint8_t full[Sha1::kDigestSize];
      Sha1::digestChunks(chunks, full);
      std::memcpy(out, full, outputLength(id));
      return;
    }
  }
}

}  // namespace Hasher
