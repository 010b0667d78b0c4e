// The fast paths of the converter against the plain engines, and the
// vector UTF loops against the portable ones, on the same random texts
// (invalid sequences included): outputs and results must be the same.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "toolkit/core/byte_buffer.h"
#include "toolkit/text/charset_converter.h"
#include "toolkit/text/utf_transcode.h"

namespace {

using utf_transcode::Kernel;

std::string str(const ByteBuffer& b) {
  return b.getSize() ? std::string(reinterpret_cast<const char*>(b.getData()), b.getSize()) : std::string();
}

// Encodes whatever it is given and doesn't reject surrogates, so D800 comes out as ED A0 80. For
// example, 20AC gives E2 82 AC. The caller keeps c at or below 10FFFF.
void putUtf8(std::string& s, std::uint32_t c) {
  if (c < 0x80) {
    s += static_cast<char>(c);
  } else if (c < 0x800) {
    s += static_cast<char>(0xC0 | (c >> 6));
    s += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    s += static_cast<char>(0xE0 | (c >> 12));
    s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    s += static_cast<char>(0xF0 | (c >> 18));
    s += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// UTF-8 with runs of ASCII and of two-, three- and four-byte characters,
// and now and then something ill-formed: a stray continuation byte, a
// sequence cut short, an overlong form, an encoded surrogate, a zero byte.
std::string randomUtf8(std::mt19937& rng, std::size_t size) {
  std::string s;
  while (s.size() < size) {
    const unsigned kind = rng() % 100, run = 1 + rng() % 20;
    for (unsigned k = 0; k < run; ++k) {
      if (kind < 40) {
        s += static_cast<char>(0x20 + rng() % 0x5F);
      } else if (kind < 60) {
        putUtf8(s, 0x80 + rng() % 0x780);
      } else if (kind < 80) {
        // Covers 0800 to FFFF, surrogates included, so this branch too yields some ill-formed
        // sequences.
        putUtf8(s, 0x800 + rng() % 0xF800);
      } else if (kind < 88) {
        putUtf8(s, 0x10000 + rng() % 0x100000);
      } else {
        static const char* const kBad[] = {"\x80", "\xBF\xBF", "\xC3", "\xE2\x82", "\xF0\x9F\x98", "\xC0\xAF",
                                           "\xE0\x80\x80", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xFF", "\0"};
        // The modulus must equal the number of entries in kBad.
        const char* bad = kBad[rng() % 11];
        // The "\0" entry has string length 0, so it is recognised by its first byte and appended
        // as one zero byte.
        s.append(bad, *bad ? std::char_traits<char>::length(bad) : 1);
      }
    }
  }
  return s;
}

// UTF-16LE units: ASCII runs, other BMP units, pairs, lone halves, zeros.
std::string randomUtf16(std::mt19937& rng, std::size_t units) {
  std::string s;
  auto put = [&](std::uint32_t u) {
    s += static_cast<char>(u & 0xFF);
    s += static_cast<char>(u >> 8);
  };
  while (s.size() / 2 < units) {
    const unsigned kind = rng() % 100, run = 1 + rng() % 20;
    for (unsigned k = 0; k < run; ++k) {
      if (kind < 45) put(0x20 + rng() % 0x5F);
      else if (kind < 70) put(0x80 + rng() % 0x780);
      else if (kind < 85) put(0x800 + rng() % 0xD000);
      else if (kind < 92) put(0xD800 + rng() % 0x400), put(0xDC00 + rng() % 0x400);
      else if (kind < 97) put(0xD800 + rng() % 0x800);
      else put(0);
    }
  }
  return s;
}

// Random bytes of a page: ASCII runs, high bytes, pairs of high bytes and
// the three-byte codes of EUC-JP.
std::string randomPageBytes(std::mt19937& rng, std::size_t size) {
  // The pairs have a lead of 81 to FE and a trail of 40 to FE. They aren't fitted to one page, so
  // many are unmapped or split differently from page to page, which is input the fast paths must
  // treat as the plain engines do.
  std::string s;
  while (s.size() < size) {
    const unsigned kind = rng() % 100, run = 1 + rng() % 12;
    for (unsigned k = 0; k < run; ++k) {
      if (kind < 40) {
        s += static_cast<char>(rng() % 0x80);
      } else if (kind < 90) {
        s += static_cast<char>(0x81 + rng() % 0x7E);
        s += static_cast<char>(0x40 + rng() % 0xBF);
      } else if (kind < 95) {
        s += '\x8F';
        s += static_cast<char>(0xA1 + rng() % 0x5E);
        s += static_cast<char>(0xA1 + rng() % 0x5E);
      } else {
        s += static_cast<char>(rng() % 256);
      }
    }
  }
  return s;
}

// Lists only the forms this CPU can run, so callers may use each one without checking again. The
// result may be empty.
std::vector<Kernel> vectorKernels() {
  std::vector<Kernel> out;
  for (Kernel k : {Kernel::kSse2, Kernel::kAvx2})
    if (utf_transcode::kernelAvailable(k)) out.push_back(k);
  return out;
}

std::string viaUtf8ToUtf16(Kernel k, const std::string& in) {
  // Two bytes of room per input byte is the worst case: an ASCII byte becomes one unit, while
  // longer sequences need less, such as four bytes for a four-byte character. The extra last byte
  // is a marker that must still be EE afterwards.
  std::string out(2 * in.size() + 1, '\xEE');
  const auto* p = reinterpret_cast<const std::uint8_t*>(in.data());
  auto* o = reinterpret_cast<std::uint8_t*>(out.data());
  std::size_t n = 0;
  switch (k) {
    case Kernel::kSse2: n = utf_transcode::utf8ToUtf16Sse2(p, in.size(), o); break;
    case Kernel::kAvx2: n = utf_transcode::utf8ToUtf16Avx2(p, in.size(), o); break;
    default: n = utf_transcode::utf8ToUtf16Portable(p, in.size(), o); break;
  }
  EXPECT_LE(n, 2 * in.size());
  EXPECT_EQ(out.back(), '\xEE');  // nothing written past the room
  out.resize(n);
  return out;
}

std::string viaUtf16ToUtf8(Kernel k, const std::string& in, bool combine) {
  const std::size_t units = in.size() / 2;
  // A unit needs at most three bytes. A combined pair takes four for two units, and a split pair
  // takes the full six.
  std::string out(3 * units + 1, '\xEE');
  const auto* p = reinterpret_cast<const std::uint8_t*>(in.data());
  auto* o = reinterpret_cast<std::uint8_t*>(out.data());
  std::size_t n = 0;
  switch (k) {
    case Kernel::kSse2: n = utf_transcode::utf16ToUtf8Sse2(p, units, o, combine); break;
    case Kernel::kAvx2: n = utf_transcode::utf16ToUtf8Avx2(p, units, o, combine); break;
    default: n = utf_transcode::utf16ToUtf8Portable(p, units, o, combine); break;
  }
  EXPECT_LE(n, 3 * units);
  EXPECT_EQ(out.back(), '\xEE');
  out.resize(n);
  return out;
}

// The portable output is the reference, so without a vector form there is nothing to compare and
// the test is skipped.
TEST(ConversionPaths, VectorUtfLoopsMatchThePortableOnes) {
  const auto kernels = vectorKernels();
  if (kernels.empty()) GTEST_SKIP() << "no vector forms on this CPU";
  std::mt19937 rng(4242);
  for (int round = 0; round < 400; ++round) {
    // The first 300 rounds use sizes 0 to 299, where the loops' starts and tails dominate,
    // including empty input; the others run from 1000 to 20999.
    const std::size_t size = round < 300 ? rng() % 300 : 1000 + rng() % 20000;
    const std::string utf8 = randomUtf8(rng, size);
    const std::string utf16 = randomUtf16(rng, size);
    const std::string portable8 = viaUtf8ToUtf16(Kernel::kPortable, utf8);
    const std::string portable16 = viaUtf16ToUtf8(Kernel::kPortable, utf16, true);
    const std::string portable16Split = viaUtf16ToUtf8(Kernel::kPortable, utf16, false);
    for (Kernel k : kernels) {
      // The strings are compared inside EXPECT_TRUE, so a failure names the form and the round
      // instead of printing long random texts.
      EXPECT_TRUE(viaUtf8ToUtf16(k, utf8) == portable8) << static_cast<int>(k) << " round " << round;
      EXPECT_TRUE(viaUtf16ToUtf8(k, utf16, true) == portable16) << static_cast<int>(k) << " round " << round;
      EXPECT_TRUE(viaUtf16ToUtf8(k, utf16, false) == portable16Split) << static_cast<int>(k) << " round " << round;
    }
  }
}

struct Result {
  bool ok;
  std::string out;
  // The flag counts as much as the bytes: a fast path that gives the same text but a different
  // result is a mismatch.
  bool operator==(const Result& o) const { return ok == o.ok && out == o.out; }
};

Result convert(int from, int to, const std::string& in) {
  // A new converter for each call, so nothing carries over from one road or form to the next.
  CharsetConverter cv;
  ByteBuffer out;
  const bool ok = cv.EncConvert(from, to, in.data(), static_cast<std::uint32_t>(in.size()), out, nullptr);
  return {ok, str(out)};
}

// Every road the fast paths change, on the plain engines and on the fast
// paths with each UTF loop form, sizes crossing the loops' steps and blocks.
TEST(ConversionPaths, FastPathsMatchThePlainEngines) {
  const int pages[] = {1252, 437, 37, 28596, 10004, 932, 936, 949, 950, 1361, 51932, 51949, 10001};
  // The portable form comes first and is always there, so the fast paths are tested even on a CPU
  // without vector forms.
  std::vector<Kernel> kernels = {Kernel::kPortable};
  for (Kernel k : vectorKernels()) kernels.push_back(k);
  std::mt19937 rng(77);
  // The chosen form and the fast-path switch are not tied to one converter, so the form is
  // remembered here and put back at the end, with the fast paths left on.
  const Kernel before = utf_transcode::currentKernel();
  for (int round = 0; round < 24; ++round) {
    // Rounds 7, 15 and 23 use 70000 to 139999 bytes, the others 1 to 9000. A size of 1 asks for no
    // UTF-16 units, so the roads from 1200 and 1201 can also get empty input.
    const std::size_t size = round % 8 == 7 ? 70000 + rng() % 70000 : 1 + rng() % 9000;
    const std::string utf8 = randomUtf8(rng, size);
    const std::string utf16 = randomUtf16(rng, size / 2);
    const std::string pageBytes = randomPageBytes(rng, size);
    std::vector<std::pair<int, int>> roads = {{65001, 1200}, {1200, 65001}, {1201, 65001}, {65001, 1201}};
    for (int cp : pages) {
      roads.push_back({cp, 65001});
      roads.push_back({cp, 1200});
      roads.push_back({65001, cp});
      roads.push_back({1200, cp});
    }
    for (const auto& [from, to] : roads) {
      // 1201 is big-endian but gets the same little-endian bytes, so its units are read swapped:
      // the bytes 41 00 mean 4100 there. Any bytes will do, as only agreement with the plain
      // result is checked.
      const std::string& in = from == 65001 ? utf8 : (from == 1200 || from == 1201) ? utf16 : pageBytes;
      CharsetConverter::setFastPaths(false);
      utf_transcode::setKernel(Kernel::kPortable);
      // The reference must be taken with the fast paths off and the portable form set. Both are
      // set again for each road, because the loop below leaves them changed.
      const Result plain = convert(from, to, in);
      CharsetConverter::setFastPaths(true);
      for (Kernel k : kernels) {
        utf_transcode::setKernel(k);
        EXPECT_TRUE(convert(from, to, in) == plain)
            << from << " -> " << to << ", form " << static_cast<int>(k) << ", round " << round;
      }
    }
  }
  utf_transcode::setKernel(before);
  CharsetConverter::setFastPaths(true);
}

}  // namespace
