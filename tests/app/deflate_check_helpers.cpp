/*
 * Decodes raw deflate streams in two independent ways and makes repeatable input for compressor
 * tests. TraceInflate reads the stream bit by bit, builds Huffman tables for each compressed block
 * and appends the decoded bytes, block types and matches to one trace. Broken input is thrown as
 * an exception deep inside and caught at the top, where it becomes the error text.
 * PythonRawInflate has a Python script decode the same bytes through files in a temporary folder.
 * The text, random and document samples come from seeded generators, so the same arguments give
 * the same bytes.
 */
#include "tests/app/deflate_check.h"

#include <unistd.h>

#include <cstdlib>
#include <random>
#include <stdexcept>

#include "tests/support/test_root.h"

namespace ks::test {
namespace {

// Canonical Huffman decoding table: counts per length, symbols in order.
struct Huffman {
  // count[n] is the number of codes n bits long; count[0] stays 0 because length 0 marks an unused
  // symbol. symbol lists the used symbols by code length, and by value within a length.
  std::vector<int> count = std::vector<int>(16, 0);
  std::vector<int> symbol;
};

// Takes bits from the low end of each byte upwards. It keeps only a reference to the input, so the
// string must outlive the reader.
struct BitReader {
  const std::string& in;
  std::size_t pos = 0;
  // Bits already loaded but not yet used. bits() loads a byte only when it needs one, so fewer
  // than 8 are left between calls.
  unsigned bitBuf = 0;
  int bitCount = 0;

  explicit BitReader(const std::string& s) : in(s) {}

  // Returns the next bits with the first one read lowest. From a fresh byte 0x05 (binary 101),
  // bits(1) gives 1 and then bits(2) gives 2, which as a block header means a last block of type
  // 2. A need of 0 reads nothing and returns 0, which symbols without extra bits rely on.
  unsigned bits(int need) {
    unsigned val = bitBuf;
    while (bitCount < need) {
      if (pos >= in.size()) throw std::runtime_error("stream ends early");
      // The cast to an unsigned byte comes first, since a char of 0x80 or more may be negative and
      // would set all the higher bits.
      val |= static_cast<unsigned>(static_cast<std::uint8_t>(in[pos++])) << bitCount;
      bitCount += 8;
    }
    bitBuf = val >> need;
    bitCount -= need;
    return val & ((1u << need) - 1);
  }

  void alignToByte() {
    // pos already points past the byte these bits came from, so dropping them is enough to stand
    // on the next whole byte.
    bitBuf = 0;
    bitCount = 0;
  }

  // Reads a code one bit at a time, highest bit first. first is the lowest code of the current
  // length and index the number of shorter codes. With lengths {2, 1, 2} the symbols are stored as
  // 1, 0, 2; bits 1 and 0 make code 2 at length 2, where first is 2 and index is 1, so symbol[1] =
  // 0 is returned.
  int decode(const Huffman& h) {
    int code = 0, first = 0, index = 0;
    for (int len = 1; len <= 15; len++) {
      code |= static_cast<int>(bits(1));
      int count = h.count[len];
      if (code - count < first) return h.symbol[index + (code - first)];
      index += count;
      first += count;
      first <<= 1;
      code <<= 1;
    }
    // Reached only with an incomplete table, such as one with a single code or none.
    throw std::runtime_error("code not in the tree");
  }
};

// Builds a decoding table; an over-subscribed set of lengths is an error, an
// incomplete one is allowed only for a single code (as RFC 1951 permits).
Huffman BuildHuffman(const std::vector<int>& lengths) {
  Huffman h;
  h.symbol.assign(lengths.size(), 0);
  for (int len : lengths) h.count[len]++;
  h.count[0] = 0;
  // left is the number of codes still free at each length; it doubles with each bit and loses the
  // codes used. The fixed literal table leaves 104 at 7 bits, 56 at 8 and 0 at 9, so it is
  // complete.
  int left = 1;
  for (int len = 1; len <= 15; len++) {
    left <<= 1;
    left -= h.count[len];
    if (left < 0) throw std::runtime_error("over-subscribed code lengths");
  }
  std::vector<int> offs(16, 0);
  // Each length starts in symbol right after all the shorter ones.
  for (int len = 1; len < 15; len++) offs[len + 1] = offs[len] + h.count[len];
  for (std::size_t s = 0; s < lengths.size(); s++) {
    if (lengths[s] != 0) h.symbol[offs[lengths[s]]++] = static_cast<int>(s);
  }
  int used = 0;
  for (int len = 1; len <= 15; len++) used += h.count[len];
  // A table without any code passes too, so a block with only literals can leave its distances
  // out; reading a distance from it then fails in decode().
  if (left > 0 && used > 1) throw std::runtime_error("incomplete code lengths");
  return h;
}

// Indexed by length symbol minus 257. Symbol 266 is index 9: base 13 with 1 extra bit, so a length
// of 13 or 14.
constexpr int kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                 31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr int kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
// Indexed by the distance symbol. Symbol 10 has base 33 and 4 extra bits, so it covers 33 to 48.
constexpr int kDistBase[30] = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
                               193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr int kDistExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

// Decodes one block's symbols up to its end code, 256. The output holds all blocks so far, so a
// match may reach back into an earlier one.
void DecodeCodes(BitReader& br, InflateTrace& t, const Huffman& lit, const Huffman& dist) {
  for (;;) {
    int sym = br.decode(lit);
    if (sym < 256) {
      t.output.push_back(static_cast<char>(sym));
      continue;
    }
    if (sym == 256) return;
    sym -= 257;
    // The fixed table has codes for symbols 286 and 287, but they stand for no length.
    if (sym >= 29) throw std::runtime_error("bad length symbol");
    unsigned len = static_cast<unsigned>(kLengthBase[sym]) + br.bits(kLengthExtra[sym]);
    int dsym = br.decode(dist);
    if (dsym >= 30) throw std::runtime_error("bad distance symbol");
    unsigned d = static_cast<unsigned>(kDistBase[dsym]) + br.bits(kDistExtra[dsym]);
    if (d > t.output.size()) throw std::runtime_error("distance too far back");
    // Recorded before the copy, while the output size is still the place where the match starts.
    t.matches.push_back({t.output.size(), len, d});
    // Copied byte by byte because a match may overlap itself: distance 1 and length 4 after "a"
    // repeats the "a" four times.
    for (unsigned i = 0; i < len; i++) t.output.push_back(t.output[t.output.size() - d]);
  }
}

}  // namespace

InflateTrace TraceInflate(const std::string& stream) {
  InflateTrace t;
  BitReader br(stream);
  try {
    bool last = false;
    while (!last) {
      last = br.bits(1) != 0;
      int type = static_cast<int>(br.bits(2));
      t.blockTypes.push_back(type);
      if (type == 0) {
        br.alignToByte();
        // These checks come before the reads because byte() indexes the stream directly and not
        // through the reader.
        if (br.pos + 4 > stream.size()) throw std::runtime_error("stored header cut off");
        auto byte = [&](std::size_t i) { return static_cast<unsigned>(static_cast<std::uint8_t>(stream[i])); };
        unsigned len = byte(br.pos) | (byte(br.pos + 1) << 8);
        unsigned nlen = byte(br.pos + 2) | (byte(br.pos + 3) << 8);
        // The second field must be the first with all its bits flipped: 0x0005 goes with 0xFFFA.
        if (len != (~nlen & 0xFFFF)) throw std::runtime_error("stored length complement wrong");
        br.pos += 4;
        if (br.pos + len > stream.size()) throw std::runtime_error("stored data cut off");
        t.output.append(stream, br.pos, len);
        br.pos += len;
      } else if (type == 1) {
        std::vector<int> lengths(288);
        for (int i = 0; i < 288; i++) lengths[i] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
        Huffman lit = BuildHuffman(lengths);
        Huffman dist = BuildHuffman(std::vector<int>(32, 5));  // 30 and 31 never occur
        DecodeCodes(br, t, lit, dist);
      } else if (type == 2) {
        int nlen = static_cast<int>(br.bits(5)) + 257;
        int ndist = static_cast<int>(br.bits(5)) + 1;
        int ncode = static_cast<int>(br.bits(4)) + 4;
        // The 5-bit fields can give up to 288 and 32, more than there are usable symbols.
        if (nlen > 286 || ndist > 30) throw std::runtime_error("too many codes");
        static constexpr int kOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
        std::vector<int> clen(19, 0);
        // Lengths not sent keep the 0 they were created with, which means unused.
        for (int i = 0; i < ncode; i++) clen[kOrder[i]] = static_cast<int>(br.bits(3));
        Huffman lencode = BuildHuffman(clen);
        std::vector<int> lengths;
        // Literal and distance lengths form one run, and a repeat may cross from one to the other,
        // so they are split only once all are read.
        while (static_cast<int>(lengths.size()) < nlen + ndist) {
          int sym = br.decode(lencode);
          if (sym < 16) {
            lengths.push_back(sym);
            continue;
          }
          int rep = 0, value = 0;
          // 16 repeats the previous length 3 to 6 times, 17 gives 3 to 10 zeros and the remaining
          // symbol, 18, gives 11 to 138.
          if (sym == 16) {
            if (lengths.empty()) throw std::runtime_error("repeat with no length");
            value = lengths.back();
            rep = 3 + static_cast<int>(br.bits(2));
          } else if (sym == 17) {
            rep = 3 + static_cast<int>(br.bits(3));
          } else {
            rep = 11 + static_cast<int>(br.bits(7));
          }
          if (static_cast<int>(lengths.size()) + rep > nlen + ndist) throw std::runtime_error("repeat too long");
          lengths.insert(lengths.end(), static_cast<std::size_t>(rep), value);
        }
        // nlen is at least 257, so this index exists. Without a code for 256 the block could never
        // end.
        if (lengths[256] == 0) throw std::runtime_error("no end-of-block code");
        Huffman lit = BuildHuffman(std::vector<int>(lengths.begin(), lengths.begin() + nlen));
        Huffman dist = BuildHuffman(std::vector<int>(lengths.begin() + nlen, lengths.end()));
        DecodeCodes(br, t, lit, dist);
      } else {
        throw std::runtime_error("block type 3");
      }
    }
    // The reader never loads a byte early, so pos is just past the byte with the last bit used.
    // After an error it stays 0, while output and matches keep what was decoded until then.
    t.streamBytes = br.pos;
    t.ok = true;
  } catch (const std::exception& e) {
    t.error = e.what();
  }
  return t;
}

// Only one of the two results is written: *output on success, *error on failure.
bool PythonRawInflate(const std::string& stream, std::string* output, std::string* error) {
  std::filesystem::path dir = MakeTempDir("pyinflate");
  WriteFile(dir / "in.bin", stream);
  std::filesystem::path script = SourceDir() / "tests" / "app" / "raw_inflate.py";
  std::string cmd = "python3 '" + script.string() + "' '" + (dir / "in.bin").string() + "' '" +
                    (dir / "out.bin").string() + "' 2>'" + (dir / "err.txt").string() + "'";
  int rc = std::system(cmd.c_str());
  if (rc != 0) {
    *error = "python3 exit " + std::to_string(rc) + ": " + ReadFile(dir / "err.txt");
    return false;
  }
  *output = ReadFile(dir / "out.bin");
  return true;
}

std::string RandomBytes(std::size_t size, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::string s(size, '\0');
  // Uses the generator's raw numbers, which the C++ standard fixes for a seed, rather than a
  // distribution, whose results may differ between libraries.
  for (auto& c : s) c = static_cast<char>(rng() & 0xFF);
  return s;
}

std::string SampleText(std::size_t size) {
  static const char* const kWords[] = {"backup", "the",    "file",    "of",      "archive", "folder",
                                       "and",    "entry",  "local",   "drive",   "version", "INI",
                                       "log",    "report", "invoice", "account", "ledger",  "2024"};
  std::mt19937 rng(12345);
  std::string s;
  while (s.size() < size) {
    s += kWords[rng() % (sizeof(kWords) / sizeof(kWords[0]))];
    s += (rng() % 9 == 0) ? ".\r\n" : " ";
  }
  // The last word is cut where needed so that the size is exact.
  s.resize(size);
  return s;
}

std::string SampleOfficeDocument() {
  std::mt19937 rng(777);
  std::string doc;
  // Header sector: signature, byte order mark, sector shifts, then 0xFF fill.
  doc += std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
  doc += std::string(16, '\0');
  // The length is given because the text contains zero bytes, at which a plain C string would end.
  doc += std::string("\x3E\x00\x03\x00\xFE\xFF\x09\x00\x06\x00", 10);
  doc.resize(512, '\xFF');
  // Allocation table sectors: chains of little-endian sector numbers.
  for (std::uint32_t i = 1; i <= 256; i++) {
    // Every 40th entry ends a chain and the others point to the next one. 256 entries of 4 bytes
    // fill two 512-byte sectors.
    std::uint32_t next = (i % 40 == 0) ? 0xFFFFFFFEu : i + 1;
    for (int b = 0; b < 4; b++) doc.push_back(static_cast<char>((next >> (8 * b)) & 0xFF));
  }
  doc.resize(doc.size() + 1024, '\xFF');
  // Text stream in UTF-16, then formatting records and padding sectors.
  std::string text = SampleText(60000);
  for (char c : text) {
    doc.push_back(c);
    doc.push_back('\0');
  }
  for (int rec = 0; rec < 2000; rec++) {
    std::uint16_t type = static_cast<std::uint16_t>(0x0200 + rng() % 16);
    doc.push_back(static_cast<char>(type & 0xFF));
    doc.push_back(static_cast<char>(type >> 8));
    doc.push_back(static_cast<char>(14));
    doc.push_back('\0');
    // Four random bytes followed by ten in a short pattern, so each record mixes data that
    // compresses badly with data that compresses well.
    for (int b = 0; b < 14; b++) doc.push_back(static_cast<char>(b < 4 ? rng() % 256 : b % 3));
  }
  // Rounds up to a whole sector before adding 4096 zeros: 158560 bytes become 158720 and then
  // 162816.
  doc.resize((doc.size() + 511) / 512 * 512 + 4096, '\0');
  return doc;
}

std::string SampleExecutable() {
  std::string exe = ReadFile("/proc/self/exe");
  // Keeps at most 4 MiB. Unlike the other samples, these bytes change with each build of the test
  // program.
  if (exe.size() > (4u << 20)) exe.resize(4u << 20);
  return exe;
}

}  // namespace ks::test
