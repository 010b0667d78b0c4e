// Encryption and decryption from a data source to an output: equal to the
// one-shots across the 64,000-byte chunk boundary, the limit, the modes
// with tags, and a forged tag refused on the source path.
#include <gtest/gtest.h>

#include <string>

#include "toolkit/core/log_sink.h"
#include "toolkit/crypto/aes.h"
#include "toolkit/crypto/chacha20.h"
#include "toolkit/io/data_source.h"
#include "toolkit/io/output_buffer.h"
#include "toolkit/io/progress_monitor.h"

namespace {

// The term i >> 8 keeps the pattern from repeating every 256 bytes. Without it the second chunk
// would start like the first, as 64000 is 250 * 256; with it, byte 64000 is 250 and byte 0 is 0,
// so a repeated or misplaced chunk shows.
ByteBuffer bytes(std::size_t n) {
  ByteBuffer b;
  for (std::size_t i = 0; i < n; ++i) b.appendByte(std::uint8_t(i * 13 + (i >> 8)));
  return b;
}

void settingsFor(SymCipherSettings& s, int mode) {
  s.mode = mode;
  s.key = bytes(32);
  // The cipher id follows the mode: kAead runs on ChaCha20 here, the others on AES.
  s.setKeyLength(256, mode == CipherMode::kAead ? CipherId::kChaCha20 : CipherId::kAes);
  s.setIv(bytes(12));
  s.aad = bytes(5);
}

// Runs one operation on fresh settings, so nothing carries over between calls. A tag for
// decryption goes into the settings before the run; tagOut receives the settings' tag afterwards,
// also when the run failed. A limit of ~0ull is beyond any input here.
bool viaSource(SymCipher& c, int mode, bool encrypt, const ByteBuffer& in, std::uint64_t limit, ByteBuffer& out,
               const ByteBuffer* tag, ByteBuffer* tagOut) {
  NullLog log;
  SymCipherSettings s;
  settingsFor(s, mode);
  if (tag) s.authTag = *tag;
  MemDataSource source;
  source.setData(in.getData(), in.getSize());
  OutputBuffer output(&out);
  IoParams io;
  const bool ok = encrypt ? c.encryptSourceToOutput(s, source, limit, output, io, log)
                          : c.decryptSourceToOutput(s, source, limit, output, io, log);
  if (tagOut) *tagOut = s.authTag;
  return ok;
}

TEST(CipherSources, EqualTheOneShotsAcrossTheChunkBoundary) {
  for (int mode : {CipherMode::kCbc, CipherMode::kCtr, CipherMode::kCfb, CipherMode::kGcm}) {
    // No data, less than a chunk, exactly one chunk, one byte into a second, and two chunks with
    // 22000 bytes over. At 64000 the end of the data falls on the chunk boundary, where the final
    // step is easily missed or done twice.
    for (std::size_t n : {0, 100, 64000, 64001, 150000}) {
      AesCipher aes;
      const ByteBuffer plain = bytes(n);
      SymCipherSettings one;
      settingsFor(one, mode);
      ByteBuffer in = plain, oneShot;
      NullLog log;
      ASSERT_TRUE(aes.encryptBytes(one, in, oneShot, log));
      ByteBuffer streamed, tag;
      ASSERT_TRUE(viaSource(aes, mode, true, plain, ~0ull, streamed, nullptr, &tag)) << mode << " " << n;
      EXPECT_TRUE(streamed.equals(oneShot)) << "mode " << mode << " length " << n;
      if (mode == CipherMode::kGcm) {
        EXPECT_TRUE(tag.equals(one.authTag)) << n;
      }
      ByteBuffer back;
      ASSERT_TRUE(viaSource(aes, mode, false, streamed, ~0ull, back, &one.authTag, nullptr)) << mode << " " << n;
      EXPECT_TRUE(back.equals(plain)) << "mode " << mode << " length " << n;
    }
  }
}

// Reaching the limit exactly is the final chunk: the padding comes with it.
TEST(CipherSources, LimitIsTheFinalChunk) {
  AesCipher aes;
  const ByteBuffer plain = bytes(100000);
  ByteBuffer out;
  // 70000 ends 6000 bytes into the second chunk, with 30000 bytes still in the source, so the
  // limit and not the end of the data has to trigger the final step.
  ASSERT_TRUE(viaSource(aes, CipherMode::kCbc, true, plain, 70000, out, nullptr, nullptr));
  // 70000 is a multiple of 16, so a whole block of padding is added and the output has 70016
  // bytes.
  EXPECT_EQ(out.getSize(), 70000u + 16u - 70000u % 16);
  ByteBuffer first;
  first.append(plain.getData(), 70000);
  ByteBuffer back;
  ASSERT_TRUE(viaSource(aes, CipherMode::kCbc, false, out, ~0ull, back, nullptr, nullptr));
  EXPECT_TRUE(back.equals(first));
}

TEST(CipherSources, ChaChaPolyTagsOnTheSourcePath) {
  const ByteBuffer plain = bytes(100000);
  ChaCha20Cipher c;
  ByteBuffer sealed, tag;
  ASSERT_TRUE(viaSource(c, CipherMode::kAead, true, plain, ~0ull, sealed, nullptr, &tag));
  ASSERT_EQ(sealed.getSize(), plain.getSize() + 16);  // the final chunk appends the tag
  ByteBuffer cipherOnly;
  // Decryption takes the tag from the settings, so the 16 bytes at the end are cut off; left in
  // place they would be read as ciphertext.
  cipherOnly.append(sealed.getData(), plain.getSize());
  ByteBuffer back;
  ASSERT_TRUE(viaSource(c, CipherMode::kAead, false, cipherOnly, ~0ull, back, &tag, nullptr));
  EXPECT_TRUE(back.equals(plain));
  ByteBuffer forged = tag;
  forged.getData()[3] ^= 1;
  ByteBuffer refused;
  // The result is checked by the return value: the tag covers all 100000 bytes, so it can be
  // judged only after the last chunk has been read.
  EXPECT_FALSE(viaSource(c, CipherMode::kAead, false, cipherOnly, ~0ull, refused, &forged, nullptr));
}

}  // namespace
