// The data-source digests of every hash class and of the dispatch, and the
// file layer's hook for file digests.
#include <cstring>

#include "toolkit/crypto/hasher.h"
#include "toolkit/crypto/md2.h"
#include "toolkit/crypto/md4.h"
#include "toolkit/crypto/md5.h"
#include "toolkit/crypto/ripemd.h"
#include "toolkit/crypto/sha1.h"
#include "toolkit/crypto/sha2.h"
#include "toolkit/crypto/source_digest_impl.h"
#include "toolkit/io/file_sys.h"

namespace {

// Shared body of the digests that run one hash object over the whole source: source_digest::run
// hands each piece to h.update, and final follows at the end. h must arrive ready for update,
// since nothing here calls init(); callers whose class needs it do so first.
template <class H>
bool plainSource(H& h, DataSource& source, ProgressMonitor* monitor, LogSink& log, std::uint8_t* out,
                 ByteBuffer* copy, const char* abortText) {
  // Checked before anything is read, so a null output leaves the source where it was.
  if (!out) return false;
  const bool ok = source_digest::run(source, monitor, log, copy, abortText, DataSource::kChunk,
                                     [&](const std::uint8_t* p, std::uint32_t n) { h.update(p, n); });
  // A failed or aborted read leaves out untouched, so the digest of only part of the data is never
  // handed over.
  if (ok) h.final(out);
  return ok;
}

// The four SHA-2 digests below differ only in bits and abort text. Mind the argument order: out
// comes before the monitor here, but after the log in plainSource.
bool sha2Source(int bits, DataSource& source, std::uint8_t* out, ProgressMonitor* monitor, LogSink& log,
                ByteBuffer* copy, const char* abortText) {
  Sha2 h(bits);
  return plainSource(h, source, monitor, log, out, copy, abortText);
}

// n is the template argument of RipemdHash, the digest length in 32-bit words: 4 gives 128 bits,
// 10 gives 320.
const char* ripemdAbortText(unsigned n) {
  switch (n) {
    case 4: return "RIPEMD128 aborted by application";
    case 8: return "RIPEMD256 aborted by application";
    case 10: return "RIPEMD320 aborted by application";
    default: return nullptr;  // RIPEMD-160 reports an abort by its result only
  }
}

}  // namespace

bool Md5::digestSource(DataSource& source, ProgressMonitor* monitor, LogSink& log, std::uint8_t* out,
                       ByteBuffer* copy) {
  Md5 h;
  return plainSource(h, source, monitor, log, out, copy, "Digest MD5 aborted by application");
}

bool Sha1::digestSource(DataSource& source, ProgressMonitor* monitor, LogSink& log, std::uint8_t* out,
                        ByteBuffer* copy) {
  Sha1 h;
  h.init();
  return plainSource(h, source, monitor, log, out, copy, "Digest SHA1 aborted by application");
}

bool Md2::digestSource(DataSource& source, ProgressMonitor* monitor, LogSink& log, std::uint8_t* out,
                       ByteBuffer* copy) {
  Md2 h;
  h.init();
  return plainSource(h, source, monitor, log, out, copy, "Digest MD2 aborted by application");
}

bool Md4::digestSource(DataSource& source, ProgressMonitor* monitor, LogSink& log, std::uint8_t* out,
                       ByteBuffer* copy) {
  Md4 h;
  return plainSource(h, source, monitor, log, out, copy, "MD4 aborted by application");
}

// The body is in this .cpp, so other translation units can link only to the lengths instantiated
// below.
template <unsigned N>
bool RipemdHash<N>::digestSource(DataSource& source, ProgressMonitor* monitor, LogSink& log, std::uint8_t* out,
                                 ByteBuffer* copy) {
  RipemdHash<N> h;
  h.init();
  return plainSource(h, source, monitor, log, out, copy, ripemdAbortText(N));
}

// A new length needs a line here, and a case in ripemdAbortText if its abort is to have a text.
template bool RipemdHash<4>::digestSource(DataSource&, ProgressMonitor*, LogSink&, std::uint8_t*, ByteBuffer*);
template bool RipemdHash<5>::digestSource(DataSource&, ProgressMonitor*, LogSink&, std::uint8_t*, ByteBuffer*);
template bool RipemdHash<8>::digestSource(DataSource&, ProgressMonitor*, LogSink&, std::uint8_t*, ByteBuffer*);
template bool RipemdHash<10>::digestSource(DataSource&, ProgressMonitor*, LogSink&, std::uint8_t*, ByteBuffer*);

bool Sha2::sha256Source(DataSource& source, std::uint8_t* out, ProgressMonitor* monitor, LogSink& log,
                        ByteBuffer* copy) {
  return sha2Source(256, source, out, monitor, log, copy, "SHA-256 aborted by application");
}

bool Sha2::sha224Source(DataSource& source, std::uint8_t* out, ProgressMonitor* monitor, LogSink& log,
                        ByteBuffer* copy) {
  return sha2Source(224, source, out, monitor, log, copy, "SHA-224 aborted by application");
}

bool Sha2::sha384Source(DataSource& source, std::uint8_t* out, ProgressMonitor* monitor, LogSink& log,
                        ByteBuffer* copy) {
  return sha2Source(384, source, out, monitor, log, copy, "SHA-384 aborted by application");
}

bool Sha2::sha512Source(DataSource& source, std::uint8_t* out, ProgressMonitor* monitor, LogSink& log,
                        ByteBuffer* copy) {
  return sha2Source(512, source, out, monitor, log, copy, "SHA-512 aborted by application");
}

// Takes the source in pieces of kTreeLeafSize, collects one 32-byte SHA-256 per piece in leaves,
// and has sha256TreeCombine turn the list into the root. Three pieces make 96 bytes of leaves. The
// piece size is part of the result: other borders give other leaves and so another root, so it
// must not be swapped for a handier read size.
bool Sha2::sha256TreeHashSource(DataSource& source, std::uint8_t* out, ProgressMonitor* monitor, LogSink& log,
                                ByteBuffer* copy) {
  if (!out) return false;
  ByteBuffer leaves;
  bool grew = true;
  const bool ok = source_digest::run(source, monitor, log, copy, "SHA256 tree hash aborted by application",
                                     kTreeLeafSize, [&](const std::uint8_t* p, std::uint32_t n) {
                                       std::uint8_t* d = leaves.getAppendPtr(32);
                                       if (!d) {
                                         // The callback returns nothing and so cannot stop the
                                         // read. The flag stays false even if later pieces find
                                         // room, because a list that lacks one leaf could still be
                                         // combined, into a wrong root.
                                         grew = false;
                                         return;
                                       }
                                       sha256Data(p, n, d);
                                       leaves.addToSize(32);
                                     });
  // Combines only when the read succeeded and no leaf was lost; otherwise out is not written.
  return ok && grew && sha256TreeCombine(leaves.getData(), leaves.getSize(), out);
}

namespace Hasher {

// Collects the digest in d and appends it to out only once it is complete. Where hashToBuffer
// falls back to SHA-1, an id without a case here is logged and refused before the source is read;
// kSha256TreeCombine is among those.
bool hashDataSource(DataSource& source, int id, ByteBuffer* copy, ByteBuffer& out, ProgressMonitor* monitor,
                    LogSink& log) {
  std::uint8_t d[kMaxOutputLength] = {};
  bool ok;
  switch (id) {
    case HashId::kSha1:
    // Both ids compute the full 20-byte SHA-1 into d; outputLength then lets 20 or 12 bytes
    // through to out.
    case HashId::kSha1_96: ok = Sha1::digestSource(source, monitor, log, d, copy); break;
    case HashId::kSha384: ok = Sha2::sha384Source(source, d, monitor, log, copy); break;
    case HashId::kSha512: ok = Sha2::sha512Source(source, d, monitor, log, copy); break;
    case HashId::kMd2: ok = Md2::digestSource(source, monitor, log, d, copy); break;
    case HashId::kMd5: ok = Md5::digestSource(source, monitor, log, d, copy); break;
    case HashId::kSha256: ok = Sha2::sha256Source(source, d, monitor, log, copy); break;
    case HashId::kMd4: ok = Md4::digestSource(source, monitor, log, d, copy); break;
    case HashId::kRipemd128: ok = Ripemd128::digestSource(source, monitor, log, d, copy); break;
    case HashId::kRipemd160: ok = Ripemd160::digestSource(source, monitor, log, d, copy); break;
    case HashId::kRipemd256: ok = Ripemd256::digestSource(source, monitor, log, d, copy); break;
    case HashId::kRipemd320: ok = Ripemd320::digestSource(source, monitor, log, d, copy); break;
    case HashId::kSha256TreeHash: ok = Sha2::sha256TreeHashSource(source, d, monitor, log, copy); break;
    case HashId::kSha224: ok = Sha2::sha224Source(source, d, monitor, log, copy); break;
    default:
      log.logError("Invalid hash algorithm ID for hashing data source");
      log.logDataInt("hashAlg", id);
      return false;
  }
  return ok && out.append(d, outputLength(id));
}

namespace {

// Fits hashDataSource to the hook's signature, with no copy of the data. The log is needed by
// reference there, so a null pointer is replaced by none, which lives until the call returns.
bool fileDigest(int id, DataSource& source, ByteBuffer& out, ProgressMonitor* monitor, LogSink* log) {
  NullLog none;
  return hashDataSource(source, id, nullptr, out, monitor, log ? *log : none);
}

}  // namespace

// The file layer sits below this one: its file digests come from here.
void installSourceDigest() { setDataSourceDigest(fileDigest); }

}  // namespace Hasher
