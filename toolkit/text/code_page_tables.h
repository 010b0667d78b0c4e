#pragma once
// The code-page mapping tables the program carries compressed, and the
// process-wide registry that holds them once loaded.
//
// A CodePageTable maps one code page in one direction: a 256-entry direct
// array for single bytes plus a hash keyed by two bytes (an open array of
// 5-byte slots of prime size, with per-slot-index overflow lists kept as byte
// strings). A SingleByteTable is the 256 UTF-16 units a single-byte page
// decodes to. Tables are built by the first thread that needs them and
// published with one compare-and-swap of their slot; a published table is
// read-only until freeCodePageTables.
#include <atomic>
#include <cstdint>

class CharBuilder;
class ForwardArray;
class LogSink;
class ReverseArray;

class CodePageTable {
 public:
  static constexpr int kOneByteValue = 21;
  static constexpr int kTwoByteValue = 22;
  static constexpr std::uint32_t kMinListCount = 283;

  // Null when memory is short.
  static CodePageTable* create(int codePage);
  virtual ~CodePageTable();
  CodePageTable(const CodePageTable&) = delete;
  CodePageTable& operator=(const CodePageTable&) = delete;

  // clear, then n free slots and max(n / 2, 283) empty overflow lists; on
  // an allocation failure the table is left without slots or lists.
  void init(std::uint32_t slotCount);
  void clear();
  // kind 21: one value byte; 22: two. False when the table has no lists or
  // memory runs out. A key may be stored twice; lookups find the first.
  bool insert(const std::uint8_t* key, const std::uint8_t* value, int kind, LogSink* log);
  // *outLength 1 or 2 when found, 0 when absent.
  // Inline: the engines call it once per character. Most keys sit in
  // their primary slot; the overflow lists are searched out of line.
  void lookup(const std::uint8_t* key, std::uint8_t* out, std::uint32_t* outLength) const {
    if (!outLength) return;
    *outLength = 0;
    if (!key || !out || !lists || listCount == 0 || slotCount == 0) return;
    const std::uint8_t* s = slots + 5 * slotIndex(static_cast<std::uint32_t>(key[0] + 256u * key[1]));
    if (s[0] != 0 || s[1] != 0) {
      if (s[0] == key[0] && s[1] == key[1]) {
        out[0] = s[2];
        out[1] = s[3];
        *outLength = s[4] ? 1 : 2;
        return;
      }
    } else if (!removals) {
      return;
    }
    findInList(key, out, outLength);
  }
  void remove(const std::uint8_t* key);
  // Fills target with the inverse mapping: one-byte values go to its
  // direct array, two-byte ones to its hash.
  void invertInto(CodePageTable& target, LogSink* log) const;
  void setAsciiIdentity(bool flag) { asciiIdentity = flag ? 1 : 0; }
  bool isAsciiIdentity() const { return asciiIdentity != 0; }
  std::uint32_t overflowListBytes(std::uint32_t list) const;
  std::uint32_t overflowListEntries(std::uint32_t list) const;

  // The unit of a single byte (0 = none).
  std::uint16_t directUnit(std::uint8_t b) const {
    return static_cast<std::uint16_t>(direct[2 * b] | (direct[2 * b + 1] << 8));
  }
  void setDirectUnit(std::uint8_t b, std::uint16_t u) {
    direct[2 * b] = static_cast<std::uint8_t>(u);
    direct[2 * b + 1] = static_cast<std::uint8_t>(u >> 8);
  }
  std::uint32_t getSlotCount() const { return static_cast<std::uint32_t>(slotCount); }
  std::uint32_t getListCount() const { return static_cast<std::uint32_t>(listCount); }

  std::uint8_t asciiIdentity = 0;
  std::int32_t listCount = 0;
  std::uint8_t** lists = nullptr;
  std::int32_t oneByteInserts = 0;
  std::int32_t twoByteInserts = 0;
  std::int32_t slotEntries = 0;
  std::int32_t slotCount = 0;
  std::uint8_t* slots = nullptr;
  std::uint8_t removals = 0;
  std::int32_t direction = 0;  // 1 from-Unicode, 2 to-Unicode, 0 inverted
  std::int32_t codePage = 0;
  std::uint8_t direct[512] = {};

 private:
  // h mod slotCount without a division: the lookups run once per character.
  std::uint32_t slotIndex(std::uint32_t h) const {
    return static_cast<std::uint32_t>((static_cast<unsigned __int128>(slotMagic * h) * getSlotCount()) >> 64);
  }
  std::uint64_t slotMagic = 0;

  explicit CodePageTable(int page) : codePage(page) {}
  bool findInList(const std::uint8_t* key, std::uint8_t* out, std::uint32_t* outLength) const;
};

class SingleByteTable {
 public:
  // Null when memory is short.
  static SingleByteTable* create();
  virtual ~SingleByteTable() = default;
  SingleByteTable(const SingleByteTable&) = delete;
  SingleByteTable& operator=(const SingleByteTable&) = delete;

  std::uint16_t units[256] = {};

 private:
  SingleByteTable() = default;
};

// Loading one embedded text into a table (the storage form is described in
// tools/gen_code_pages.py). A text that does not decode leaves the table
// unchanged; nothing is logged.
void loadCodePageTable(const char* text, CodePageTable& table, bool fromUnicode, LogSink* log);
void parseDeltaTable(const std::uint8_t* body, std::uint32_t n, CodePageTable& table, bool fromUnicode,
                     LogSink* log);
void parseDiffTable(const std::uint8_t* body, std::uint32_t n, CodePageTable& table, LogSink* log);
void copyToSingleByteTable(const CodePageTable& table, SingleByteTable& sb, LogSink* log);

// Make a code page's table available. False only when memory runs out; a
// code page without a table gives true and its slot stays empty.
bool loadToUnicodeTable(int codePage, LogSink* log);
bool loadFromUnicodeTable(int codePage, LogSink* log);

// The published tables (null when not loaded or the page has none). 52936
// reads 936's slots.
const SingleByteTable* singleByteToUnicodeTable(int codePage);
const CodePageTable* multiByteToUnicodeTable(int codePage);
const CodePageTable* fromUnicodeTable(int codePage);
bool isSingleByteTablePage(int codePage);
bool isMultiByteTablePage(int codePage);

// The arrays of table_arrays.h for a page, built on first use from its
// tables (loading them first); null for a page without them, when memory
// runs out, or when the table holds what an array cannot say (the
// converter then uses the table itself). A single-byte page has no
// forward array: its SingleByteTable is one.
const ForwardArray* forwardArray(int codePage, LogSink* log);
const ReverseArray* reverseArray(int codePage, LogSink* log);

// JIS X 0212, the three-byte codes (8F xx yy) of 51932: the to-Unicode
// table keyed by xx yy, the from-Unicode one giving xx yy. Loaded together
// with 51932's tables; null before.
const CodePageTable* jis0212ToUnicodeTable();
const CodePageTable* jis0212FromUnicodeTable();

// 752 bytes: for each code of the rows 0xED-0xEE of 932 (0xED40 first),
// the two-byte code (high byte first) in the rows 0xFA-0xFC that decodes to
// the same character. Decoded on first use; null when memory is short.
const std::uint8_t* sjisIbmRemapBlock();

// Deletes every published table and the remap block. Toolkit clean-up
// only: no conversion may run at the same time.
void freeCodePageTables();

// The compressed-memory container: E1 A7 94 B3, the payload length (LE32),
// a bzip2 stream. Replaces out by the payload. Shorter than 8 bytes or a
// length of 0: out emptied, true. Another magic: false, out untouched. A
// damaged stream, or one that would produce more than length + 20 bytes:
// false.
bool decompressMemoryContainer(const std::uint8_t* in, std::uint32_t n, class ByteBuffer& out);
