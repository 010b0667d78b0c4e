/*
 * Converts text between code pages and appends the result to the caller's buffer. EncConvert lets
 * PDF data through unchanged; convertPages handles the escape-coded pages and the targets that
 * need a last step, such as UTF-7 or UTF-32. convert_a skips a byte-order mark, brings the source
 * to UTF-16LE or UTF-8 and picks a direct road or pivot, which goes through UTF-16 in slices. Page
 * numbers and stage flags are members written on the way, so one object can run only one
 * conversion at a time. The entry points for names, ANSI and OEM work out page numbers and end in
 * EncConvert.
 */
#include "toolkit/text/charset_converter.h"

#include <cstring>

#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/heap_block.h"
#include "toolkit/core/platform_utils.h"
#include "toolkit/text/charset_names.h"
#include "toolkit/text/code_page_tables.h"
#include "toolkit/text/conv_log.h"
#include "toolkit/text/gsm7.h"
#include "toolkit/text/stateful_coders.h"
#include "toolkit/text/utf_helpers.h"

namespace {

constexpr int kUtf16 = 1200;
constexpr int kUtf16Be = 1201;
constexpr int kUtf32 = 12000;
constexpr int kUtf32Be = 12001;
// This id and the next are second numbers for the two UTF-32 byte orders; isUtf32 and isUtf32Be
// treat them like 12000 and 12001.
constexpr int kUtf32Alt = 65005;
constexpr int kUtf32BeAlt = 65006;
constexpr int kUtf7 = 65000;
constexpr int kUtf8 = 65001;
constexpr int kUsAscii = 20127;
constexpr int kMacArabic = 10004;
constexpr int kGsm = 55000;
constexpr int kShiftJis = 932;
constexpr int kKorean = 949;
constexpr int kIso2022Kr = 50225;
constexpr int kGb = 936;
constexpr int kHz = 52936;

bool isIso2022Jp(int cp) { return cp == 50220 || cp == 50221 || cp == 50222; }
bool isUtf32(int cp) { return cp == kUtf32 || cp == kUtf32Be || cp == kUtf32Alt || cp == kUtf32BeAlt; }
bool isUtf32Be(int cp) { return cp == kUtf32Be || cp == kUtf32BeAlt; }
// Page 0 never gets this far, because convertPages has replaced it or copied the bytes by then.
bool isAcceptedPage(int cp) { return cp >= 100 || cp == 37; }

// The bytes of Mac Arabic that take part in right-to-left runs.
bool inMacArabicDirectionalSet(std::uint8_t b) {
  return b == 0x81 || b == 0x8C || b == 0x93 || b == 0x98 || b == 0x9B || (b >= 0xA0 && b <= 0xA4) ||
         (b >= 0xA6 && b <= 0xAB) || (b >= 0xAD && b <= 0xBA) || (b >= 0xBC && b <= 0xBE) || b == 0xC0 ||
         (b >= 0xDB && b <= 0xDF) || (b >= 0xFB && b <= 0xFD);
}

// Most bytes of the directional set lose their top bit, so 0xB5 becomes 0x35, the digit 5. Members
// such as 0x8C and 0xC0 keep their value but are still reversed with their run.
std::uint8_t macArabicRemap(std::uint8_t b) {
  if (b >= 0xB0 && b <= 0xB9) return static_cast<std::uint8_t>(b - 0x80);
  if (b >= 0xA0 && b <= 0xAF && b != 0xA5 && b != 0xAC) return static_cast<std::uint8_t>(b - 0x80);
  if (b == 0xBA || (b >= 0xBC && b <= 0xBE) || (b >= 0xDB && b <= 0xDF) || (b >= 0xFB && b <= 0xFD))
    return static_cast<std::uint8_t>(b - 0x80);
  if (b == 0x81) return 0xA0;
  return b;
}

// The run is from up to but not including to. The length test also keeps to - 1 from wrapping on
// an empty run at 0.
void reverseRun(std::uint8_t* p, std::uint32_t from, std::uint32_t to) {
  if (to - from < 2) return;
  for (std::uint32_t a = from, z = to - 1; a < z; ++a, --z) {
    const std::uint8_t t = p[a];
    p[a] = p[z];
    p[z] = t;
  }
}

// Mac Arabic text stores runs of directional characters in visual order:
// each run is remapped, then put back in logical order.
void macArabicPrePass(std::uint8_t* p, std::uint32_t n) {
  bool run = false;
  std::uint32_t start = 0;
  for (std::uint32_t i = 0; i < n; ++i) {
    // Asked before the byte is remapped, since remapping takes most members out of the set. The
    // bytes 41 B1 B2 42 become 41 32 31 42.
    const bool in = inMacArabicDirectionalSet(p[i]);
    if (!run && in) {
      run = true;
      start = i;
    } else if (run && !in) {
      reverseRun(p, start, i);
      run = false;
    }
    p[i] = macArabicRemap(p[i]);
  }
  // A run that reaches the end of the text has no byte after it to close it.
  if (run) reverseRun(p, start, n);
}

// Copies n bytes into a new heap block with the bytes of each unit of size
// w exchanged; k whole units. Null when memory is short.
std::uint8_t* swappedCopy(const std::uint8_t* p, std::uint32_t k, std::uint32_t w) {
  // The four spare bytes keep the request above zero even for k = 0. The block belongs to the
  // caller, who hands it to a BlockOwner or a ByteBuffer.
  auto* block = static_cast<std::uint8_t*>(heapBlockAlloc(std::size_t(k) * w + 4));
  if (!block) return nullptr;
  for (std::uint32_t i = 0; i < k; ++i)
    for (std::uint32_t j = 0; j < w; ++j) block[i * w + j] = p[i * w + (w - 1 - j)];
  return block;
}

// Frees a heap block on every way out of a scope. It may hold null, as it does in convert_a when
// nothing was swapped. Copying is off because two owners would free the same block twice.
class BlockOwner {
 public:
  explicit BlockOwner(std::uint8_t* p) : m_p(p) {}
  ~BlockOwner() { heapBlockFree(m_p); }
  BlockOwner(const BlockOwner&) = delete;
  BlockOwner& operator=(const BlockOwner&) = delete;

 private:
  std::uint8_t* m_p;
};

// Removes every byte above 0x7F from out, from offset on. The byte 0 is
// U+0000 and stays, as it does on every other road to utf-8.
void stripNonAsciiFrom(ByteBuffer& out, std::uint32_t offset) {
  const std::uint32_t size = out.getSize();
  if (size <= offset) return;
  std::uint8_t* p = out.getData();
  // Packs in place: o never runs ahead of i, so no byte is overwritten before it has been read.
  std::uint32_t o = offset;
  for (std::uint32_t i = offset; i < size; ++i)
    if (p[i] < 0x80) p[o++] = p[i];
  out.setSize(o);
}

}  // namespace

void CharsetConverter::setSubstitution(const void* bytes, std::uint32_t n) {
  // A longer substitution is cut to the size of the member array. With n = 0 the stored length
  // becomes 0.
  if (n > sizeof(m_substBytes)) n = sizeof(m_substBytes);
  if (bytes && n) std::memcpy(m_substBytes, bytes, n);
  m_substLength = static_cast<std::int32_t>(n);
}

bool CharsetConverter::EncConvert(int s, int t, const void* data, std::uint32_t n, ByteBuffer& out, LogSink* log) {
  if (!data || n == 0) return true;
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  // Data that starts like a PDF file is appended as it is, whatever pages were asked for, since
  // conversion would damage it.
  if (n >= 7 && std::memcmp(bytes, "%PDF-1", 6) == 0) return out.append(bytes, n);
  return convertPages(s, t, bytes, n, out, log);
}

// The conversion itself: the PDF rule above is for the caller's bytes, not
// for text an escape-coded page decodes to on the way.
bool CharsetConverter::convertPages(int s, int t, const std::uint8_t* bytes, std::uint32_t n, ByteBuffer& out,
                                    LogSink* log) {
  if (n == 0) return true;
  conv_log::ContextGuard ctx(log, "EncConvert", conv_log::verbose(log));
  if (conv_log::verbose(log)) {
    conv_log::dataInt(log, "fromCodePage", s);
    conv_log::dataInt(log, "toCodePage", t);
  }
  // A page of 0 means the same as the other side. If both are 0 they compare equal below and the
  // bytes are copied. That copy comes before the page check, so it works for numbers that
  // isAcceptedPage would refuse.
  if (t == 0) t = s;
  if (s == 0) s = t;
  if (s == t) return out.append(bytes, n);
  if (!isAcceptedPage(s) || !isAcceptedPage(t)) return false;

  ByteBuffer macArabic;
  if (s == kMacArabic) {
    // The pre-pass writes in place and the input is const, so it works on a copy. bytes points
    // into that copy from here on, which is why macArabic is declared outside the block.
    if (!macArabic.append(bytes, n)) return false;
    macArabicPrePass(macArabic.getData(), n);
    bytes = macArabic.getData();
  }

  if (isIso2022Jp(s) || s == kIso2022Kr || s == kHz) {
    if (isIso2022Jp(s) && conv_log::verbose(log)) conv_log::info(log, "Converting from iso-2022-*");
    ByteBuffer decoded;
    // Malformed input is converted as far as it decodes and reported.
    const bool decodedOk = isIso2022Jp(s)  ? Iso2022JpCoder::decode(bytes, n, decoded, log)
                           : s == kHz      ? HzCoder::decode(bytes, n, decoded, log)
                                           : Iso2022KrCoder::decode(bytes, n, decoded, log);
    // Nothing to pass on, but the decoder's verdict still counts: malformed input that gave no
    // text is reported as a failure.
    if (decoded.isEmpty()) return decodedOk;
    const int inner = isIso2022Jp(s) ? kShiftJis : s == kHz ? kGb : kKorean;
    if (t == inner) return out.appendBuffer(decoded) && decodedOk;
    // Goes one level deep only, because the inner pages 932, 936 and 949 are not escape-coded
    // themselves. The conversion runs before decodedOk is looked at, so the readable part reaches
    // out even when the result is false.
    return convertPages(inner, t, decoded.getData(), decoded.getSize(), out, log) && decodedOk;
  }

  m_pivotSecondStage = false;
  // Recorded below the escape-coded branch, so for a source of 50220 the nested call stores the
  // inner page 932 here.
  m_fromCodePage = s;
  m_toCodePage = t;

  if (t == kUtf7) {
    ByteBuffer units;
    // The units are gathered in a scratch buffer, so a failure here leaves out as it was.
    if (!convert_a(s, kUtf16, bytes, n, units, log)) return false;
    return utf16ToUtf7(units.getData(), units.getSize(), out);
  }
  if (isUtf32(t)) {
    if (s == kUtf8) return utf8ToUtf32(isUtf32Be(t), bytes, n, out);
    if (s == kUtf16 || s == kUtf16Be) {
      // Straight from the units, without a UTF-8 stage.
      ByteBuffer units;
      const bool ok = convert_a(s, kUtf16, bytes, n, units, log);
      // ok is tested last on purpose: units that did convert are written even when the call then
      // reports failure.
      return utf16ToUtf32(isUtf32Be(t), units.getData(), units.getSize(), out) && ok;
    }
    ByteBuffer utf8;
    // Other sources go by way of UTF-8, and here a failed first step writes nothing.
    if (!convert_a(s, kUtf8, bytes, n, utf8, log)) return false;
    return utf8BufferToUtf32(isUtf32Be(t), utf8, out);
  }
  if (t == kUtf16Be) {
    // This target fails only for want of memory: whatever the UTF-16
    // stage produced is swapped and kept.
    m_toCodePage = kUtf16;
    ByteBuffer units;
    convert_a(s, kUtf16, bytes, n, units, log);
    // Counts whole units only, so an odd last byte would not be swapped.
    const std::uint32_t k = units.getSize() / 2;
    if (k > 0) {
      std::uint8_t* swapped = swappedCopy(units.getData(), k, 2);
      if (!swapped) return false;
      BlockOwner owner(swapped);
      if (!out.append(swapped, 2 * k)) return false;
    }
    return true;
  }
  if (isIso2022Jp(t) || t == kIso2022Kr || t == kHz) {
    const int inner = isIso2022Jp(t) ? kShiftJis : t == kHz ? kGb : kKorean;
    ByteBuffer mid;
    const bool ok = convert_a(s, inner, bytes, n, mid, log);
    // With no text in the inner page the encoder is not called, so out receives nothing at all.
    // Partial text is encoded, and ok carries the failure to the caller.
    if (!mid.isEmpty()) {
      const bool encoded = isIso2022Jp(t) ? Iso2022JpCoder::encode(mid.getData(), mid.getSize(), out, log)
                           : t == kHz     ? HzCoder::encode(mid.getData(), mid.getSize(), out, log)
                                          : Iso2022KrCoder::encode(mid.getData(), mid.getSize(), out, log);
      if (!encoded) return false;
    }
    return ok;
  }
  return convert_a(s, t, bytes, n, out, log);
}

// The order of the steps matters: the mark is skipped first, GSM and US-ASCII take their own
// roads, and only then is the source normalised. After that s names the form the bytes now have,
// not the page the caller gave.
bool CharsetConverter::convert_a(int s, int t, const void* data, std::uint32_t n, ByteBuffer& out, LogSink* log) {
  if (!data || n == 0) return true;
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  conv_log::ContextGuard ctx(log, "convert_a", conv_log::verbose(log));

  // Byte-order marks of the source.
  bool bigEndian = s == kUtf16Be || isUtf32Be(s);
  bool skipped = false;
  if (s == kUtf8) {
    if (n >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) {
      bytes += 3;
      n -= 3;
      skipped = true;
    }
  } else if (s == kUtf16 || s == kUtf16Be) {
    if (n >= 2 && bytes[0] == 0xFE && bytes[1] == 0xFF) {
      bigEndian = true;
      skipped = true;
    } else if (n >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE) {
      bigEndian = false;
      skipped = true;
    }
    if (skipped) {
      bytes += 2;
      n -= 2;
    }
  } else if (isUtf32(s)) {
    // The page is already known to be UTF-32, so FF FE 00 00 cannot be taken for a UTF-16 mark
    // followed by a NUL.
    if (n >= 4 && bytes[0] == 0 && bytes[1] == 0 && bytes[2] == 0xFE && bytes[3] == 0xFF) {
      bigEndian = true;
      skipped = true;
    } else if (n >= 4 && bytes[0] == 0xFF && bytes[1] == 0xFE && bytes[2] == 0 && bytes[3] == 0) {
      bigEndian = false;
      skipped = true;
    }
    if (skipped) {
      bytes += 4;
      n -= 4;
    }
  }
  // Text that is only a mark converts to nothing, and that is a success.
  if (skipped && n == 0) return true;

  if (s == t) return out.append(bytes, n);

  // UTF-8 is the only partner of GSM here, so other targets take a second step. The nested call
  // has UTF-8 as its source and cannot come back to this branch.
  if (s == kGsm) {
    if (t == kUtf8) return gsm7ToUtf8(bytes, n, out, log);
    ByteBuffer utf8;
    if (!gsm7ToUtf8(bytes, n, utf8, log)) return false;
    return convert_a(kUtf8, t, utf8.getData(), utf8.getSize(), out, log);
  }
  if (t == kGsm) {
    if (s == kUtf8) return utf8ToGsm7(bytes, n, out);
    ByteBuffer utf8;
    if (!convert_a(s, kUtf8, bytes, n, utf8, log)) return false;
    return utf8ToGsm7(utf8.getData(), utf8.getSize(), out);
  }

  // The Windows and ISO 8859 targets share the ASCII range, so the bytes are copied, those above
  // 0x7F included. For utf-8 such bytes would break the text and are removed.
  if (s == kUsAscii && (t == kUtf8 || (t >= 1250 && t <= 1258) || (t >= 28591 && t <= 28605))) {
    const std::uint32_t before = out.getSize();
    if (!out.append(bytes, n)) return false;
    // Only the bytes of this call: earlier content of out is not text of
    // this conversion.
    if (t == kUtf8) stripNonAsciiFrom(out, before);
    return true;
  }

  // Normalise the source to UTF-16LE or UTF-8. Half a unit at the end of
  // UTF-16 is dropped and fails the call on every route (so does malformed
  // UTF-7); a partial last unit of UTF-32 is ignored.
  ByteBuffer normalised;
  // Not owned until the BlockOwner below takes it. A return put between the swap and that line
  // would leak the block.
  std::uint8_t* swapped = nullptr;
  bool wholeUnits = true;
  if (s == kUtf16 || s == kUtf16Be) {
    // Five bytes give n = 4 and wholeUnits false: two units are converted and the call still
    // fails. A single byte leaves nothing to convert and fails at once.
    wholeUnits = (n & 1) == 0;
    n &= ~1u;
    if (n == 0) return wholeUnits;
    if (bigEndian) {
      const std::uint32_t k = n / 2;
      swapped = swappedCopy(bytes, k, 2);
      if (!swapped) return false;
      bytes = swapped;
      n = 2 * k;
    }
    // From here on the units are little-endian, whichever of the two pages or marks they came
    // with.
    s = kUtf16;
  } else if (isUtf32(s)) {
    ByteBuffer units;
    const std::uint32_t k = n / 4;
    if (k == 0) return true;
    if (bigEndian) {
      std::uint8_t* block = swappedCopy(bytes, k, 4);
      if (!block) return false;
      // Here units takes the swapped block over, while in the other branch it only refers to the
      // caller's bytes. Either way it is needed only until the UTF-8 text is made.
      units.adoptData(block, 4 * k);
    } else {
      units.borrowConstData(bytes, 4 * k);
    }
    if (!utf32BufferToUtf8(units, normalised)) return false;
    bytes = normalised.getData();
    n = normalised.getSize();
    s = kUtf8;
  } else if (s == kUtf7) {
    // Malformed UTF-7 is converted as far as it decodes and reported.
    wholeUnits = utf7ToUtf16(bytes, n, normalised);
    bytes = normalised.getData();
    n = normalised.getSize();
    s = kUtf16;
  }
  BlockOwner owner(swapped);
  // Returning the flag instead of true keeps the failure of UTF-7 that was malformed and decoded
  // to nothing.
  if (!bytes || n == 0) return wholeUnits;

  if (s == kUtf16 && t == kUtf16) return out.append(bytes, n) && wholeUnits;
  if (s == kUtf16 && t == kUtf8) {
    if (conv_log::verbose(log)) conv_log::info(log, "converting from utf-16 to utf-8");
    // Room for one byte per unit, which fits ASCII text. The result is not checked, so this is a
    // hint and not a limit.
    out.ensureCapacity(out.getSize() + n / 2 + 4);
    return convertFromUnicode(bytes, n, out, log) && wholeUnits;
  }
  if (s == kUtf16) {
    out.ensureCapacity(out.getSize() + n / 2 + 4);
    return convertFromUnicodeHC(t, bytes, n, out, log) && wholeUnits;
  }
  if (s == kUtf8 && t == kUtf16) {
    if (conv_log::verbose(log)) conv_log::info(log, "converting from utf-8 to utf-16");
    // Well-formed UTF-8 never gives more than one unit, two bytes, for each source byte: four
    // bytes make at most a surrogate pair.
    out.ensureCapacity(out.getSize() + 2 * n);
    return cv_utf8_to_utf16(bytes, n, out, log);
  }
  if (t == kUtf16) {
    out.ensureCapacity(out.getSize() + 2 * n);
    return convertToUnicodeHC(s, bytes, n, out, log);
  }
  // Met when a UTF-32 source was normalised to UTF-8 above; nothing is left to convert.
  if (s == kUtf8 && t == kUtf8) return out.append(bytes, n);
  return pivot(s, t, bytes, n, out, log);
}

namespace {

constexpr std::uint32_t kPivotSlice = 32768;

// The end of the next slice of source text that starts at `from`. Both
// stages keep no state from one character to the next, so the text may be
// converted slice by slice (keeping the pivot small and in cache) wherever
// a character starts: anywhere in a single-byte page, and right after a
// byte below 0x80 in UTF-8 and in the multi-byte pages, whose ASCII bytes
// always stand alone. With split false the rest is one slice.
std::uint32_t sliceEnd(const std::uint8_t* p, std::uint32_t from, std::uint32_t n, bool anywhere, bool split) {
  if (!split || n - from <= kPivotSlice) return n;
  const std::uint32_t end = from + kPivotSlice;
  if (anywhere) return end;
  // Looks back from the full slice, but no further than its half, so slices cannot shrink to a few
  // bytes. If the byte at offset 32767 is not ASCII and the one before it is, the slice is 32767
  // bytes long.
  for (std::uint32_t k = end; k > from + kPivotSlice / 2; --k)
    if (p[k - 1] < 0x80) return k;
  // No cut in the upper half, so the slice grows past its usual size up to the next ASCII byte, or
  // to the end of the text.
  for (std::uint32_t k = end; k < n; ++k)
    if (p[k] < 0x80) return k + 1;
  return n;
}

}  // namespace

// The two-stage rows: source to UTF-16 into a pivot buffer, then UTF-16 to
// the target.
bool CharsetConverter::pivot(int s, int t, const std::uint8_t* bytes, std::uint32_t n, ByteBuffer& out,
                             LogSink* log) {
  const bool verbose = conv_log::verbose(log);
  if (verbose) {
    conv_log::info(log, s == kUtf8   ? "Converting from utf-8 using utf-16 as a pivot table..."
                        : t == kUtf8 ? "Converting to utf-8 using utf-16 as a pivot table..."
                                     : "Converting by using utf-16 as a pivot table...");
  }
  // A shortcut from UTF-8 straight to a table page, without the pivot buffer. It is left out for a
  // verbose log, and when the reverse table cannot be had the two-stage road below is taken.
  if (s == kUtf8 && !verbose && fastPaths() && isTableDrivenPage(t)) {
    // Added up in 64 bits, because out's size plus n may not fit in 32.
    const std::uint64_t wantOut = std::uint64_t(out.getSize()) + n + 4;
    if (wantOut <= 0xFFFFFFFFull) out.ensureCapacity(static_cast<std::uint32_t>(wantOut));
    if (reverseArray(t, log)) return convertUtf8ToTablePage(t, bytes, n, out, log);
  }
  // Where the source may be cut: the table must be known to be loaded with
  // its ASCII flag before a multi-byte text is split.
  bool anywhere = false, split = true;
  if (s != kUtf8) {
    // Must come before the two table lookups below, which decide where the text may be cut.
    if (!loadToUnicodeTable(s, log)) {
      if (t == kUtf8 && verbose) conv_log::error(log, "convertToUnicodeHC failed.");
      return false;
    }
    const CodePageTable* multi = multiByteToUnicodeTable(s);
    anywhere = singleByteToUnicodeTable(s) != nullptr;
    // A multi-byte page without the ASCII flag is converted as one slice, however long.
    split = anywhere || (multi && multi->isAsciiIdentity());
    // A table page going to utf-8 needs no pivot buffer either, and ends here with a verbose log
    // too.
    if (t == kUtf8 && isTableDrivenPage(s)) {
      out.ensureCapacity(out.getSize() + n + 4);
      const bool ok = convertTableToUtf8(s, bytes, n, out, log);
      if (verbose) {
        if (!ok) conv_log::error(log, "convertToUnicodeHC failed.");
        conv_log::dataInt(log, "szResult_inBytes", out.getSize());
      }
      return ok;
    }
  }

  ByteBuffer pivotBuffer;
  const std::uint32_t first = sliceEnd(bytes, 0, n, anywhere, split);
  // Two pivot bytes for each source byte: a full first slice of 32768 asks for 65540. An unsplit
  // text may be so long that doubling it needs 64 bits.
  const std::uint64_t want = 2ull * first + 4;
  const bool reserved = want <= 0xFFFFFFFFull && pivotBuffer.ensureCapacity(static_cast<std::uint32_t>(want));
  // A table page gives up without its reservation, here and for out below, while a UTF-8 source
  // goes on.
  if (s != kUtf8 && !reserved) return false;
  const std::uint64_t wantOut = std::uint64_t(out.getSize()) + n + 4;
  const bool reservedOut = wantOut <= 0xFFFFFFFFull && out.ensureCapacity(static_cast<std::uint32_t>(wantOut));
  if (s != kUtf8 && !reservedOut) return false;

  bool result = true;
  std::uint64_t pivotBytes = 0;
  for (std::uint32_t from = 0; from < n;) {
    const std::uint32_t end = from == 0 ? first : sliceEnd(bytes, from, n, anywhere, split);
    pivotBuffer.clear();
    // The flags mark which half is running. The first is lowered before its result is tested, so
    // the early return leaves neither of them set.
    m_pivotFirstStage = true;
    m_pivotSecondStage = false;
    const bool firstOk = s == kUtf8 ? cv_utf8_to_utf16(bytes + from, end - from, pivotBuffer, log)
                                    : convertToUnicodeHC(s, bytes + from, end - from, pivotBuffer, log);
    m_pivotFirstStage = false;
    // A failed first stage ends the conversion, and the output of earlier slices stays in out. A
    // failed second stage is only remembered in result, and the remaining slices are still
    // converted.
    if (!firstOk) {
      if (t == kUtf8 && verbose) conv_log::error(log, "convertToUnicodeHC failed.");
      return false;
    }
    pivotBytes += pivotBuffer.getSize();
    m_pivotSecondStage = true;
    const bool secondOk = t == kUtf8
                              ? convertFromUnicode(pivotBuffer.getData(), pivotBuffer.getSize(), out, log)
                              : convertFromUnicodeHC(t, pivotBuffer.getData(), pivotBuffer.getSize(), out, log);
    m_pivotSecondStage = false;
    result = secondOk && result;
    from = end;
  }
  if (t == kUtf8 && verbose) {
    conv_log::dataInt(log, "szUtf16_inBytes", static_cast<std::int64_t>(pivotBytes));
    if (!result) conv_log::error(log, "convertFromUnicode failed.");
    // Logs the whole size of out, including what it held before the call.
    conv_log::dataInt(log, "szResult_inBytes", out.getSize());
  }
  return result;
}

bool CharsetConverter::convertWithBom(int s, int t, const void* bytes, std::uint32_t n, ByteBuffer& out,
                                      LogSink* log) {
  if (t == 0) t = s;
  bool ok = true;
  // Goes by the target after 0 has been replaced by s. UTF-32 targets get no mark.
  if (t == kUtf8) {
    const std::uint8_t bom[3] = {0xEF, 0xBB, 0xBF};
    ok = out.append(bom, 3);
  } else if (t == kUtf16Be) {
    ok = out.appendTwoBytes(0xFE, 0xFF);
  } else if (t == kUtf16) {
    ok = out.appendTwoBytes(0xFF, 0xFE);
  }
  // The mark is already in out when the conversion starts, so empty input yields the mark alone,
  // and a failed conversion does not take it back.
  if (!ok) return false;
  return EncConvert(s, t, bytes, n, out, log);
}

namespace {

// The code page of a name, 0 when unknown; the caller's text is kept.
int codePageOfName(const CharBuilder& name) {
  CharBuilder copy;
  if (!copy.assign(name)) return 0;
  return charsetNameToCodePage(copy);
}

// An unknown target name is written as utf-8, which holds any text.
int targetOfName(const CharBuilder& name, LogSink* log) {
  const int t = codePageOfName(name);
  if (t != 0) return t;
  conv_log::info(log, "Unrecognized toCharset, using utf-8");
  conv_log::dataSb(log, "charsetName", name);
  return kUtf8;
}

}  // namespace

bool CharsetConverter::convertFromNamedCharset(const CharBuilder& fromCharset, int t, const void* bytes,
                                               std::uint32_t n, ByteBuffer& out, LogSink* log) {
  m_pivotSecondStage = false;
  int s = codePageOfName(fromCharset);
  // An unknown source name does not stop the call: it is logged and the bytes are read as utf-8.
  // If the target is utf-8 as well, the pages are equal and the bytes are copied unchanged.
  if (s == 0) {
    conv_log::error(log, "Unrecognized fromCharset");
    conv_log::dataSb(log, "charsetName", fromCharset);
    s = kUtf8;
  }
  return EncConvert(s, t, bytes, n, out, log);
}

bool CharsetConverter::convertFromCharsetName(const char* fromCharset, int t, const void* bytes, std::uint32_t n,
                                              ByteBuffer& out, LogSink* log) {
  CharBuilder name(fromCharset);
  return convertFromNamedCharset(name, t, bytes, n, out, log);
}

bool CharsetConverter::convertToNamedCharset(int s, const CharBuilder& toCharset, const void* bytes,
                                             std::uint32_t n, ByteBuffer& out, LogSink* log) {
  m_pivotSecondStage = false;
  return EncConvert(s, targetOfName(toCharset, log), bytes, n, out, log);
}

bool CharsetConverter::convertToCharsetName(int s, const char* toCharset, const void* bytes, std::uint32_t n,
                                            ByteBuffer& out, LogSink* log) {
  CharBuilder name(toCharset);
  return convertToNamedCharset(s, name, bytes, n, out, log);
}

bool CharsetConverter::convertToNamedCharsetBom(int s, const CharBuilder& toCharset, const void* bytes,
                                                std::uint32_t n, ByteBuffer& out, LogSink* log) {
  m_pivotSecondStage = false;
  // The mark follows the page the name resolved to, so an unknown name gets the utf-8 mark along
  // with utf-8 text.
  return convertWithBom(s, targetOfName(toCharset, log), bytes, n, out, log);
}

bool CharsetConverter::convertBetweenNamedCharsets(const CharBuilder& fromCharset, const CharBuilder& toCharset,
                                                   const void* bytes, std::uint32_t n, ByteBuffer& out,
                                                   LogSink* log) {
  m_pivotSecondStage = false;
  const int s = codePageOfName(fromCharset);
  const int t = codePageOfName(toCharset);
  // Stricter than the other named entry points: either name unknown fails the call, with no
  // fallback, no log entry and nothing written.
  if (s == 0 || t == 0) return false;
  return EncConvert(s, t, bytes, n, out, log);
}

bool CharsetConverter::convertFromAnsi(int t, const void* bytes, std::uint32_t n, ByteBuffer& out, LogSink* log) {
  // The page is asked for on each call, so the same bytes can convert differently where
  // ansiCodePage gives another number.
  return EncConvert(static_cast<int>(ansiCodePage()), t, bytes, n, out, log);
}

bool CharsetConverter::convertToAnsi(int s, const void* bytes, std::uint32_t n, ByteBuffer& out, LogSink* log) {
  return EncConvert(s, static_cast<int>(ansiCodePage()), bytes, n, out, log);
}

bool CharsetConverter::convertFromOem(int t, const void* bytes, std::uint32_t n, ByteBuffer& out, LogSink* log) {
  return EncConvert(static_cast<int>(oemCodePage()), t, bytes, n, out, log);
}

bool CharsetConverter::convertToOem(int s, const void* bytes, std::uint32_t n, ByteBuffer& out, LogSink* log) {
  // As with the ANSI pair, equal page numbers on both sides mean a plain copy in EncConvert.
  return EncConvert(s, static_cast<int>(oemCodePage()), bytes, n, out, log);
}
