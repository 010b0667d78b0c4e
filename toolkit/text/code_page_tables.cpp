/*
 * Builds the code page tables on first use from embedded texts and shares them across the process.
 * A load call finds the page, joins its text, decodes and if need be decompresses it, and parses
 * the payload into a hash table keyed by code or by UTF-16 unit. The finished table is put in an
 * atomic slot with a compare-and-exchange, so threads may race to build it but agree on one copy.
 * The plain getters only read the slots, so a load has to come first; forwardArray and
 * reverseArray load for themselves and derive flat arrays from the tables. freeCodePageTables
 * empties the slots and ends the life of every pointer handed out.
 */
#include "toolkit/text/code_page_tables.h"

#include <bzlib.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/heap_block.h"
#include "toolkit/core/toolkit_lifetime.h"
#include "toolkit/text/code_page_data.h"
#include "toolkit/text/table_arrays.h"
#include "toolkit/text/text_codec.h"

namespace {

constexpr std::uint32_t kContainerMagic = 0xB394A7E1u;
constexpr std::uint32_t kSingleFromSlots = 269;
constexpr std::uint32_t kSingleToTempSlots = 283;
// Both directions of 10001 take their size from this constant; the equal number in kPages is not
// read by their builders.
constexpr std::uint32_t kMacJapaneseSlots = 23021;
constexpr std::uint32_t kJis0212Slots = 12101;
constexpr int kEucJp = 51932;
constexpr std::uint32_t kRemapBlockSize = 752;

// The key read as a little-endian number: bytes 41 30 give 0x3041. The slot index and the overflow
// list number both derive from it, so insert, remove and findInList have to share this function.
std::uint32_t keyHash(const std::uint8_t* key) { return key[0] + 256u * key[1]; }

std::uint16_t le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

// ---------------------------------------------------------------- registry

enum class PageKind : std::uint8_t { kSingle, kMulti };

// Single-byte pages carry 0 slots here because their sizes come from the kSingle constants above.
struct PageInfo {
  int codePage;
  PageKind kind;
  std::uint32_t slots;  // multi-byte pages: hash size in both directions
};

// Sorted by code page. 52936 is not listed: it reads 936's slots.
constexpr PageInfo kPages[] = {
    {37, PageKind::kSingle, 0},       {437, PageKind::kSingle, 0},      {500, PageKind::kSingle, 0},
    {708, PageKind::kSingle, 0},      {720, PageKind::kSingle, 0},      {737, PageKind::kSingle, 0},
    {775, PageKind::kSingle, 0},      {850, PageKind::kSingle, 0},      {852, PageKind::kSingle, 0},
    {855, PageKind::kSingle, 0},      {857, PageKind::kSingle, 0},      {858, PageKind::kSingle, 0},
    {860, PageKind::kSingle, 0},      {861, PageKind::kSingle, 0},      {862, PageKind::kSingle, 0},
    {863, PageKind::kSingle, 0},      {864, PageKind::kSingle, 0},      {865, PageKind::kSingle, 0},
    {866, PageKind::kSingle, 0},      {869, PageKind::kSingle, 0},      {870, PageKind::kSingle, 0},
    {874, PageKind::kSingle, 0},      {875, PageKind::kSingle, 0},      {932, PageKind::kMulti, 25183},
    {936, PageKind::kMulti, 46811},   {949, PageKind::kMulti, 32749},   {950, PageKind::kMulti, 38459},
    {1026, PageKind::kSingle, 0},     {1047, PageKind::kSingle, 0},     {1140, PageKind::kSingle, 0},
    {1141, PageKind::kSingle, 0},     {1142, PageKind::kSingle, 0},     {1143, PageKind::kSingle, 0},
    {1144, PageKind::kSingle, 0},     {1145, PageKind::kSingle, 0},     {1146, PageKind::kSingle, 0},
    {1147, PageKind::kSingle, 0},     {1148, PageKind::kSingle, 0},     {1149, PageKind::kSingle, 0},
    {1250, PageKind::kSingle, 0},     {1251, PageKind::kSingle, 0},     {1252, PageKind::kSingle, 0},
    {1253, PageKind::kSingle, 0},     {1254, PageKind::kSingle, 0},     {1255, PageKind::kSingle, 0},
    {1256, PageKind::kSingle, 0},     {1257, PageKind::kSingle, 0},     {1258, PageKind::kSingle, 0},
    {1361, PageKind::kMulti, 32749},  {10000, PageKind::kSingle, 0},    {10001, PageKind::kMulti, 23021},
    {10004, PageKind::kSingle, 0},    {10005, PageKind::kSingle, 0},    {10006, PageKind::kSingle, 0},
    {10007, PageKind::kSingle, 0},    {10010, PageKind::kSingle, 0},    {10017, PageKind::kSingle, 0},
    {10021, PageKind::kSingle, 0},    {10029, PageKind::kSingle, 0},    {10079, PageKind::kSingle, 0},
    {10081, PageKind::kSingle, 0},    {10082, PageKind::kSingle, 0},    {20105, PageKind::kSingle, 0},
    {20106, PageKind::kSingle, 0},    {20107, PageKind::kSingle, 0},    {20108, PageKind::kSingle, 0},
    {20127, PageKind::kSingle, 0},    {20261, PageKind::kSingle, 0},    {20269, PageKind::kSingle, 0},
    {20273, PageKind::kSingle, 0},    {20277, PageKind::kSingle, 0},    {20278, PageKind::kSingle, 0},
    {20280, PageKind::kSingle, 0},    {20284, PageKind::kSingle, 0},    {20285, PageKind::kSingle, 0},
    {20290, PageKind::kSingle, 0},    {20297, PageKind::kSingle, 0},    {20420, PageKind::kSingle, 0},
    {20423, PageKind::kSingle, 0},    {20424, PageKind::kSingle, 0},    {20838, PageKind::kSingle, 0},
    {20866, PageKind::kSingle, 0},    {20871, PageKind::kSingle, 0},    {20880, PageKind::kSingle, 0},
    {20905, PageKind::kSingle, 0},    {20924, PageKind::kSingle, 0},    {21025, PageKind::kSingle, 0},
    {21866, PageKind::kSingle, 0},    {28591, PageKind::kSingle, 0},    {28592, PageKind::kSingle, 0},
    {28593, PageKind::kSingle, 0},    {28594, PageKind::kSingle, 0},    {28595, PageKind::kSingle, 0},
    {28596, PageKind::kSingle, 0},    {28597, PageKind::kSingle, 0},    {28598, PageKind::kSingle, 0},
    {28599, PageKind::kSingle, 0},    {28600, PageKind::kSingle, 0},    {28601, PageKind::kSingle, 0},
    {28603, PageKind::kSingle, 0},    {28605, PageKind::kSingle, 0},    {38598, PageKind::kSingle, 0},
    {51932, PageKind::kMulti, 25873}, {51936, PageKind::kMulti, 38459}, {51949, PageKind::kMulti, 32749},
};
constexpr std::size_t kPageCount = sizeof(kPages) / sizeof(kPages[0]);

// What has been built for one page, null until the first load. Single-byte pages fill toSingle and
// multi-byte pages toMulti and forward; from and reverse serve both kinds.
struct PageSlots {
  std::atomic<SingleByteTable*> toSingle{nullptr};
  std::atomic<CodePageTable*> toMulti{nullptr};
  std::atomic<CodePageTable*> from{nullptr};
  std::atomic<ForwardArray*> forward{nullptr};
  std::atomic<ReverseArray*> reverse{nullptr};
  // A table the arrays cannot describe is marked so that the build is not
  // tried again at every call.
  std::atomic<bool> noForward{false};
  std::atomic<bool> noReverse{false};
};

// Runs parallel to kPages: the index that findPage reports selects the entry here.
PageSlots g_slots[kPageCount];
// JIS X 0212 of 51932.
std::atomic<CodePageTable*> g_jis0212To{nullptr};
std::atomic<CodePageTable*> g_jis0212From{nullptr};
std::atomic<std::uint8_t*> g_remapBlock{nullptr};

// Binary search, so kPages has to stay sorted. The alias 52936 is replaced before the search;
// callers therefore use the codePage of the returned entry, not their own argument, to choose
// texts. The index is left unset when null is returned.
const PageInfo* findPage(int codePage, std::size_t* index) {
  if (codePage == 52936) codePage = 936;
  const PageInfo* end = kPages + kPageCount;
  const PageInfo* p =
      std::lower_bound(kPages, end, codePage, [](const PageInfo& a, int cp) { return a.codePage < cp; });
  if (p == end || p->codePage != codePage) return nullptr;
  *index = static_cast<std::size_t>(p - kPages);
  return p;
}

// Stores a freshly built table unless another thread was first; the loser
// deletes its copy. Either way the slot holds a table afterwards.
template <class T>
void publish(std::atomic<T*>& slot, T* table) {
  // The exchange succeeds only while the slot is still null. Its release order makes the filled
  // table visible to a thread that loads the pointer with acquire. After this call the passed
  // pointer may be gone, so callers read the slot again.
  T* expected = nullptr;
  if (slot.compare_exchange_strong(expected, table, std::memory_order_acq_rel, std::memory_order_acquire))
    registerCleanupStep(CleanupStep::kCodePageTables, freeCodePageTables);
  else
    delete table;
}

// 10001 has no case because it is derived from 932. A page not listed appends nothing, and the
// loader leaves the table as it is for an empty text.
void appendMultiByteText(int codePage, CharBuilder& text) {
  switch (codePage) {
    case 932: appendTableText932(text); break;
    case 936: appendTableText936(text); break;
    case 949: appendTableText949(text); break;
    case 950: appendTableText950(text); break;
    case 1361: appendTableText1361(text); break;
    case 51932: appendTableText51932(text); break;
    case 51936: appendTableText51936(text); break;
    case 51949: appendTableText51949(text); break;
    default: break;
  }
}

// A multi-byte table text assembled and loaded into a new table; null
// when memory runs out.
CodePageTable* buildMultiByte(int codePage, std::uint32_t slots, bool fromUnicode, LogSink* log) {
  CodePageTable* table = CodePageTable::create(codePage);
  if (!table) return nullptr;
  table->init(slots);
  CharBuilder text;
  appendMultiByteText(codePage, text);
  // One text serves both directions; fromUnicode decides whether the unit or the code becomes the
  // key.
  loadCodePageTable(text.getString(), *table, fromUnicode, log);
  return table;
}

// Loads all of 932, then applies the differences on top. The order matters: the second text
// removes and replaces entries that have to be there already. The builder is emptied in between,
// since the append functions add to what it holds.
CodePageTable* buildMacJapaneseFrom(LogSink* log) {
  CodePageTable* table = CodePageTable::create(10001);
  if (!table) return nullptr;
  table->init(kMacJapaneseSlots);
  CharBuilder text;
  appendTableText932(text);
  loadCodePageTable(text.getString(), *table, true, log);
  text.clear();
  appendTableText10001Diff(text);
  loadCodePageTable(text.getString(), *table, true, log);
  return table;
}

// Builds and publishes one direction of the JIS X 0212 table unless it is
// there; false only when memory runs out.
bool loadJis0212(std::atomic<CodePageTable*>& slot, bool fromUnicode, LogSink* log) {
  if (slot.load(std::memory_order_acquire)) return true;
  CodePageTable* table = CodePageTable::create(kEucJp);
  if (!table) return false;
  table->init(kJis0212Slots);
  CharBuilder text;
  appendTableText51932Jis0212(text);
  loadCodePageTable(text.getString(), *table, fromUnicode, log);
  publish(slot, table);
  return true;
}

void concatPieces(const char* const* pieces, CharBuilder& out) {
  for (; *pieces; ++pieces) out.append(*pieces);
}

}  // namespace

// ---------------------------------------------------------------- CodePageTable

CodePageTable* CodePageTable::create(int codePage) { return new (std::nothrow) CodePageTable(codePage); }

CodePageTable::~CodePageTable() { clear(); }

// Frees each overflow list before the array that points to them, and zeroes the counts so that
// insert and remove refuse to work until the next init. The ASCII flag, the direction and the
// insert counters are not reset.
void CodePageTable::clear() {
  std::memset(direct, 0, sizeof(direct));
  if (lists) {
    for (std::int32_t i = 0; i < listCount; ++i) heapBlockFree(lists[i]);
    heapBlockFree(lists);
    lists = nullptr;
  }
  heapBlockFree(slots);
  slots = nullptr;
  listCount = 0;
  slotCount = 0;
}

void CodePageTable::init(std::uint32_t n) {
  clear();
  if (n == 0) return;
  // Five bytes per slot: two of key, two of value and a flag that is 1 for a one-byte value.
  // Zeroing marks every slot free, because a key of 00 00 means empty.
  slots = static_cast<std::uint8_t*>(heapBlockAlloc(std::size_t(n) * 5));
  if (!slots) return;
  std::memset(slots, 0, std::size_t(n) * 5);
  slotCount = static_cast<std::int32_t>(n);
  // 2^64 / n rounded up for n above 1, the reciprocal from which a remainder can be had by
  // multiplication instead of division. It belongs to this n and has to change together with
  // slotCount.
  slotMagic = ~std::uint64_t(0) / n + 1;
  // About one overflow list for two slots, with a lower limit for small tables: 25183 slots ask
  // for 12591 lists.
  const std::uint32_t lc = std::max(n / 2, kMinListCount);
  lists = static_cast<std::uint8_t**>(heapBlockAlloc(sizeof(std::uint8_t*) * lc));
  if (!lists) return;
  std::memset(lists, 0, sizeof(std::uint8_t*) * lc);
  listCount = static_cast<std::int32_t>(lc);
}

// Size of a list including its terminator, 0 when there is none. A record is key length, key,
// value length, value, and a zero key length ends the list. One record with a two-byte value, 02 k
// k 02 v v 00, advances i by 6 and gives 7.
std::uint32_t CodePageTable::overflowListBytes(std::uint32_t list) const {
  if (!lists || list >= getListCount() || !lists[list]) return 0;
  const std::uint8_t* p = lists[list];
  std::uint32_t i = 0;
  while (p[i] != 0) i += 1 + p[i] + 1 + p[i + 1 + p[i]];
  return i + 1;
}

std::uint32_t CodePageTable::overflowListEntries(std::uint32_t list) const {
  if (!lists || list >= getListCount() || !lists[list]) return 0;
  const std::uint8_t* p = lists[list];
  std::uint32_t i = 0, count = 0;
  while (p[i] != 0) {
    i += 1 + p[i] + 1 + p[i + 1 + p[i]];
    ++count;
  }
  return count;
}

// Puts the first key of a slot into the slot itself and later ones into an overflow list. Keys are
// not compared, so a key inserted twice is stored twice; a caller that wants to replace a value
// calls remove first, as parseDiffTable does. Key 00 00 is the mark of a free slot and cannot
// serve as a real key.
bool CodePageTable::insert(const std::uint8_t* key, const std::uint8_t* value, int kind, LogSink*) {
  if (!lists || listCount == 0 || slotCount == 0 || !key || !value) return false;
  const bool one = kind == kOneByteValue;
  if (one) {
    ++oneByteInserts;
  } else {
    ++twoByteInserts;
  }
  const std::uint32_t h = keyHash(key);
  std::uint8_t* s = slots + 5 * slotIndex(h);
  if (s[0] == 0 && s[1] == 0) {
    s[0] = key[0];
    s[1] = key[1];
    s[2] = value[0];
    s[3] = one ? 0 : value[1];
    s[4] = one ? 1 : 0;
    ++slotEntries;
    return true;
  }
  // The list is chosen by the hash modulo the list count, independently of the slot, so keys that
  // collide in a slot can still land in different lists.
  const std::uint32_t li = h % getListCount();
  const std::uint32_t used = overflowListBytes(li);  // 0 or bytes with the terminator
  // The new record starts on the old terminator. With 7 bytes used, body is 6; a two-byte value
  // adds 6, the block grows to 13 and the new terminator goes to index 12.
  const std::uint32_t body = used ? used - 1 : 0;
  const std::uint32_t recLen = one ? 5 : 6;
  auto* grown = static_cast<std::uint8_t*>(heapBlockRealloc(lists[li], body + recLen + 1));
  if (!grown) return false;
  std::uint8_t* r = grown + body;
  r[0] = 2;
  r[1] = key[0];
  r[2] = key[1];
  r[3] = one ? 1 : 2;
  r[4] = value[0];
  if (!one) r[5] = value[1];
  r[recLen] = 0;
  lists[li] = grown;
  return true;
}

// Searches only the overflow list of the key and stops at the first match, so of equal keys the
// earliest inserted is found. The lists array has to exist. out[1] is written only for a two-byte
// value, and on false nothing is written.
bool CodePageTable::findInList(const std::uint8_t* key, std::uint8_t* out, std::uint32_t* outLength) const {
  const std::uint8_t* p = lists[keyHash(key) % getListCount()];
  if (!p) return false;
  std::uint32_t i = 0;
  while (p[i] != 0) {
    const std::uint32_t kl = p[i];
    const std::uint32_t vl = p[i + 1 + kl];
    if (kl == 2 && p[i + 1] == key[0] && p[i + 2] == key[1]) {
      out[0] = p[i + 4];
      if (vl == 2) out[1] = p[i + 5];
      *outLength = vl;
      return true;
    }
    i += 1 + kl + 1 + vl;
  }
  return false;
}

// Frees the slot when it holds the key; otherwise drops every matching record from the key's
// overflow list. A missing key changes nothing.
void CodePageTable::remove(const std::uint8_t* key) {
  if (!lists || listCount == 0 || slotCount == 0 || !key) return;
  const std::uint32_t h = keyHash(key);
  std::uint8_t* s = slots + 5 * slotIndex(h);
  // The test for a non-zero slot key keeps a free slot from passing as a match for key 00 00.
  if ((s[0] != 0 || s[1] != 0) && s[0] == key[0] && s[1] == key[1]) {
    s[0] = 0;
    s[1] = 0;
    return;
  }
  const std::uint32_t li = h % getListCount();
  std::uint8_t* p = lists[li];
  if (!p) return;
  // Rebuilt in place: the kept records only move towards the front.
  std::uint32_t i = 0, o = 0;
  while (p[i] != 0) {
    const std::uint32_t len = 1 + p[i] + 1 + p[i + 1 + p[i]];
    const bool match = p[i] == 2 && p[i + 1] == key[0] && p[i + 2] == key[1];
    if (!match) {
      // Source and destination can overlap once a record has been dropped, which memmove allows
      // and memcpy does not.
      std::memmove(p + o, p + i, len);
      o += len;
    }
    i += len;
  }
  if (o == 0) {
    heapBlockFree(p);
    lists[li] = nullptr;
  } else {
    // The block keeps its size; the moved terminator alone shortens the list, and insert measures
    // by the terminator.
    p[o] = 0;
  }
}

// Fills target with value-to-key pairs; target has to be initialised first. One-byte values become
// entries of its direct array, two-byte values become hash keys: unit 41 00 with value 41 gives
// direct unit 0x0041 for byte 0x41. If several units share a two-byte code, the one met first is
// inserted first, so the slot count of the source can influence their order.
void CodePageTable::invertInto(CodePageTable& target, LogSink* log) const {
  auto one = [&](const std::uint8_t* k, const std::uint8_t* v, std::uint32_t vl) {
    if (vl == 1) {
      target.setDirectUnit(v[0], static_cast<std::uint16_t>(k[0] | (k[1] << 8)));
    } else {
      target.insert(v, k, kTwoByteValue, log);
    }
  };
  for (std::int32_t i = 0; slots && i < slotCount; ++i) {
    const std::uint8_t* s = slots + 5 * i;
    if (s[0] == 0 && s[1] == 0) continue;
    one(s, s + 2, s[4] ? 1 : 2);
  }
  for (std::int32_t li = 0; lists && li < listCount; ++li) {
    const std::uint8_t* p = lists[li];
    if (!p) continue;
    std::uint32_t i = 0;
    while (p[i] != 0) {
      const std::uint32_t kl = p[i];
      const std::uint32_t vl = p[i + 1 + kl];
      if (kl == 2) one(p + i + 1, p + i + 2 + kl, vl);
      i += 1 + kl + 1 + vl;
    }
  }
  // The target is not loaded from a text, which is where the flag is otherwise set, so it is
  // carried over here.
  target.asciiIdentity = asciiIdentity;
}

SingleByteTable* SingleByteTable::create() { return new (std::nothrow) SingleByteTable(); }

// ---------------------------------------------------------------- payloads

void parseDeltaTable(const std::uint8_t* body, std::uint32_t n, CodePageTable& table, bool fromUnicode,
                     LogSink* log) {
  // The body has two runs of differences. The first holds three-byte records, a byte step and a
  // little-endian unit step, up to a zero step; the second holds four-byte records with a 16-bit
  // code step. Sums wrap on purpose, so units can go down as well: 80 AC 20 gives byte 0x80 and
  // unit 0x20AC, then 02 6E FF gives byte 0x82 and 0x20AC + 0xFF6E = 0x201A.
  table.direction = fromUnicode ? 1 : 2;
  std::uint32_t i = 0;
  std::uint8_t byte = 0;
  std::uint16_t unit = 0;
  for (;;) {
    // Data that ends without the zero step has no two-byte run.
    if (i >= n) return;
    const std::uint8_t d = body[i];
    if (d == 0) {
      ++i;
      break;
    }
    if (n - i < 3) return;
    byte = static_cast<std::uint8_t>(byte + d);
    unit = static_cast<std::uint16_t>(unit + le16(body + i + 1));
    i += 3;
    if (fromUnicode) {
      const std::uint8_t key[2] = {static_cast<std::uint8_t>(unit), static_cast<std::uint8_t>(unit >> 8)};
      table.insert(key, &byte, CodePageTable::kOneByteValue, log);
    } else {
      table.setDirectUnit(byte, unit);
    }
  }
  // The second run counts from zero again and does not continue the sums of the first.
  std::uint16_t code = 0;
  unit = 0;
  // Each advance of i follows a check of what is left, so i stays at or below n and the unsigned
  // difference cannot wrap. An incomplete last record is ignored.
  while (n - i >= 2) {
    const std::uint16_t d = le16(body + i);
    if (d == 0) return;
    if (n - i < 4) return;
    code = static_cast<std::uint16_t>(code + d);
    unit = static_cast<std::uint16_t>(unit + le16(body + i + 2));
    i += 4;
    // Codes are stored lead byte first, as they stand in text, and units low byte first, as in the
    // pivot: code 0x8140 with unit 0x3000 becomes 81 40 and 00 30.
    const std::uint8_t c[2] = {static_cast<std::uint8_t>(code >> 8), static_cast<std::uint8_t>(code)};
    const std::uint8_t u[2] = {static_cast<std::uint8_t>(unit), static_cast<std::uint8_t>(unit >> 8)};
    if (fromUnicode) {
      table.insert(u, c, CodePageTable::kTwoByteValue, log);
    } else {
      table.insert(c, u, CodePageTable::kTwoByteValue, log);
    }
  }
}

void parseDiffTable(const std::uint8_t* body, std::uint32_t n, CodePageTable& table, LogSink* log) {
  // Three runs, with absolute values instead of steps: units to delete up to 00 00, then a byte
  // and its unit up to a zero byte, then a two-byte code and its unit up to 00 00. Units are the
  // keys, so this fits a from-Unicode table only.
  table.removals = 1;
  std::uint32_t i = 0;
  while (n - i >= 2) {
    const std::uint8_t* k = body + i;
    i += 2;
    if (k[0] == 0 && k[1] == 0) break;
    table.remove(k);
  }
  while (i < n) {
    if (body[i] == 0) {
      ++i;
      break;
    }
    if (n - i < 3) return;
    const std::uint8_t* r = body + i;
    i += 3;
    // Removed first because insert never overwrites: the old value would stay ahead of the new
    // one.
    table.remove(r + 1);
    table.insert(r + 1, r, CodePageTable::kOneByteValue, log);
  }
  while (n - i >= 2) {
    const std::uint8_t* r = body + i;
    if (r[0] == 0 && r[1] == 0) return;
    if (n - i < 4) return;
    i += 4;
    table.remove(r + 2);
    table.insert(r + 2, r, CodePageTable::kTwoByteValue, log);
  }
}

// The container is a four-byte mark, a little-endian length and a bzip2 stream. Fewer than 8 bytes
// count as an empty result with true; a wrong mark returns false before out is touched.
bool decompressMemoryContainer(const std::uint8_t* in, std::uint32_t n, ByteBuffer& out) {
  if (!in || n < 8) {
    out.clear();
    return true;
  }
  // The top byte is widened to unsigned before the shift, since shifting it as an int could reach
  // the sign bit.
  const std::uint32_t magic = in[0] | (in[1] << 8) | (in[2] << 16) | (std::uint32_t(in[3]) << 24);
  if (magic != kContainerMagic) return false;
  const std::uint32_t length = in[4] | (in[5] << 8) | (in[6] << 16) | (std::uint32_t(in[7]) << 24);
  out.clear();
  if (length == 0) return true;
  // Added in 64 bits, so a length near the 32-bit limit does not wrap to a tiny room.
  const std::uint64_t room = std::uint64_t(length) + 20;
  bz_stream s{};
  if (BZ2_bzDecompressInit(&s, 0, 0) != BZ_OK) return false;
  s.next_in = const_cast<char*>(reinterpret_cast<const char*>(in + 8));
  s.avail_in = n - 8;
  // The output grows with what the stream yields, up to the length plus
  // 20, so a length field alone cannot make us allocate gigabytes.
  std::uint64_t produced = 0;
  int rc = BZ_OK;
  while (rc == BZ_OK) {
    // Starts with 64 KiB and doubles, never beyond room. A length of 100000 gives 65536 and then
    // 100020 bytes; if the stream still has not ended there, want equals produced and the loop
    // stops.
    const std::uint64_t want = std::min<std::uint64_t>(room, std::max<std::uint64_t>(produced * 2, 65536));
    if (want == produced || !out.ensureCapacity(static_cast<std::uint32_t>(want))) break;
    // Taken anew in each round, because growing the buffer may move it.
    s.next_out = reinterpret_cast<char*>(out.getData() + produced);
    s.avail_out = static_cast<unsigned int>(want - produced);
    rc = BZ2_bzDecompress(&s);
    produced = want - s.avail_out;
    // Input used up while output space is left means a stream cut short. Without this exit the
    // decompressor could report BZ_OK for ever without progress.
    if (rc == BZ_OK && s.avail_in == 0 && s.avail_out > 0) break;
  }
  BZ2_bzDecompressEnd(&s);
  // Only a stream that reached its end counts. The size stored below is what was produced, not the
  // length field, which merely limits the growth.
  if (rc != BZ_STREAM_END) return false;
  out.setSize(static_cast<std::uint32_t>(produced));
  return true;
}

// Decodes a table text and adds its entries to an initialised table. Failures are silent: an empty
// text, bad base64 or a damaged container leaves the table as it was, direction included.
void loadCodePageTable(const char* text, CodePageTable& table, bool fromUnicode, LogSink* log) {
  if (!text || !*text) return;
  const bool compressed = text[0] != 'x';
  ByteBuffer decoded;
  if (!TextCodec::decodeBase64(text + 1, static_cast<std::uint32_t>(std::strlen(text + 1)), decoded)) return;
  ByteBuffer unpacked;
  const ByteBuffer* payload = &decoded;
  if (compressed) {
    if (!decompressMemoryContainer(decoded.getData(), decoded.getSize(), unpacked)) return;
    payload = &unpacked;
  }
  const std::uint32_t n = payload->getSize();
  if (n > 0) {
    const std::uint8_t* p = payload->getData();
    // The first payload byte sets the ASCII flag and the second selects the parser. When two texts
    // are loaded in turn, as for 10001, the flag of the later one counts.
    table.setAsciiIdentity(p[0] == 'a');
    if (n > 1 && p[1] == 'd') {
      // Differences are keyed by unit and are skipped for a to-Unicode table; 10001 gets that
      // direction by inversion.
      if (fromUnicode) parseDiffTable(p + 2, n - 2, table, log);
    } else if (n > 1) {
      parseDeltaTable(p + 2, n - 2, table, fromUnicode, log);
    }
  }
  table.direction = fromUnicode ? 1 : 2;
}

void copyToSingleByteTable(const CodePageTable& table, SingleByteTable& sb, LogSink*) {
  // With the ASCII flag, bytes 01 to 7F stand for themselves whatever the direct array holds.
  // Other bytes take their direct unit, which is 0 when the text did not map them. units[0] is not
  // written here.
  const bool ascii = table.isAsciiIdentity();
  for (int b = 1; b < 256; ++b)
    sb.units[b] = (ascii && b < 0x80) ? static_cast<std::uint16_t>(b) : table.directUnit(static_cast<std::uint8_t>(b));
}

// ---------------------------------------------------------------- loaders

bool loadToUnicodeTable(int codePage, LogSink* log) {
  std::size_t index = 0;
  const PageInfo* page = findPage(codePage, &index);
  // An unknown page is no failure: false is kept for lack of memory, so callers learn from a null
  // getter that a page has no table.
  if (!page) return true;
  PageSlots& slots = g_slots[index];
  if (page->kind == PageKind::kSingle) {
    if (slots.toSingle.load(std::memory_order_acquire)) return true;
    const char* const* pieces = singleByteTableText(page->codePage);
    if (!pieces) return true;
    SingleByteTable* sb = SingleByteTable::create();
    CodePageTable* temp = CodePageTable::create(page->codePage);
    if (!sb || !temp) {
      delete sb;
      delete temp;
      return false;
    }
    // Scratch table: one-byte codes go to its direct array, from which the small final table is
    // copied before this one is deleted.
    temp->init(kSingleToTempSlots);
    CharBuilder text;
    concatPieces(pieces, text);
    loadCodePageTable(text.getString(), *temp, false, log);
    copyToSingleByteTable(*temp, *sb, log);
    delete temp;
    publish(slots.toSingle, sb);
    return true;
  }
  // Checked ahead of the main slot, so that a main table already in place does not hide that this
  // one is still to be built.
  if (page->codePage == kEucJp && !loadJis0212(g_jis0212To, false, log)) return false;
  if (slots.toMulti.load(std::memory_order_acquire)) return true;
  CodePageTable* table = nullptr;
  if (page->codePage == 10001) {
    // The to-Unicode side of 10001 is the inverse of its from-Unicode table, so that one is built
    // and published first. It is then read back from the slot, since publish may have deleted the
    // local copy in favour of another thread's.
    if (!slots.from.load(std::memory_order_acquire)) {
      CodePageTable* from = buildMacJapaneseFrom(log);
      if (!from) return false;
      publish(slots.from, from);
    }
    table = CodePageTable::create(10001);
    if (!table) return false;
    table->init(kMacJapaneseSlots);
    slots.from.load(std::memory_order_acquire)->invertInto(*table, log);
  } else {
    table = buildMultiByte(page->codePage, page->slots, false, log);
    if (!table) return false;
  }
  publish(slots.toMulti, table);
  return true;
}

bool loadFromUnicodeTable(int codePage, LogSink* log) {
  std::size_t index = 0;
  const PageInfo* page = findPage(codePage, &index);
  if (!page) return true;
  PageSlots& slots = g_slots[index];
  if (page->codePage == kEucJp && !loadJis0212(g_jis0212From, true, log)) return false;
  if (slots.from.load(std::memory_order_acquire)) return true;
  CodePageTable* table = nullptr;
  // In this direction single-byte pages use the hash table too, because their keys are 16-bit
  // units. It is kept as the final table and not copied into a SingleByteTable.
  if (page->kind == PageKind::kSingle) {
    const char* const* pieces = singleByteTableText(page->codePage);
    if (!pieces) return true;
    table = CodePageTable::create(page->codePage);
    if (!table) return false;
    table->init(kSingleFromSlots);
    CharBuilder text;
    concatPieces(pieces, text);
    loadCodePageTable(text.getString(), *table, true, log);
  } else if (page->codePage == 10001) {
    table = buildMacJapaneseFrom(log);
  } else {
    table = buildMultiByte(page->codePage, page->slots, true, log);
  }
  if (!table) return false;
  publish(slots.from, table);
  return true;
}

// Reads the slot without loading: null for an unknown page, a multi-byte page, or one whose
// loadToUnicodeTable has not yet run. The pointer stays valid until freeCodePageTables.
const SingleByteTable* singleByteToUnicodeTable(int codePage) {
  std::size_t index = 0;
  return findPage(codePage, &index) ? g_slots[index].toSingle.load(std::memory_order_acquire) : nullptr;
}

const CodePageTable* multiByteToUnicodeTable(int codePage) {
  std::size_t index = 0;
  return findPage(codePage, &index) ? g_slots[index].toMulti.load(std::memory_order_acquire) : nullptr;
}

const CodePageTable* fromUnicodeTable(int codePage) {
  std::size_t index = 0;
  return findPage(codePage, &index) ? g_slots[index].from.load(std::memory_order_acquire) : nullptr;
}

namespace {

// The array of a slot, built from its table by build() unless it is there.
template <class Array, class Build>
const Array* arrayOf(std::atomic<Array*>& slot, std::atomic<bool>& none, Build build) {
  if (const Array* a = slot.load(std::memory_order_acquire)) return a;
  // Relaxed order is enough, as the flag guards no other data; a thread that sees it late merely
  // tries the build once more.
  if (none.load(std::memory_order_relaxed)) return nullptr;
  // Starts as true so that a null from lack of memory is not taken for a permanent no. Only a
  // build that clears it sets the flag, and other failures are tried again at the next call.
  bool representable = true;
  Array* a = build(&representable);
  if (!a) {
    if (!representable) none.store(true, std::memory_order_relaxed);
    return nullptr;
  }
  publish(slot, a);
  // Read from the slot and not from a, which publish deletes when another thread was first.
  return slot.load(std::memory_order_acquire);
}

}  // namespace

// Loads the to-Unicode table if needed and derives the array from it. Null for single-byte pages,
// for unknown ones and when the build fails, so callers need another route.
const ForwardArray* forwardArray(int codePage, LogSink* log) {
  std::size_t index = 0;
  const PageInfo* page = findPage(codePage, &index);
  if (!page || page->kind != PageKind::kMulti || !loadToUnicodeTable(codePage, log)) return nullptr;
  PageSlots& slots = g_slots[index];
  return arrayOf(slots.forward, slots.noForward, [&](bool* representable) -> ForwardArray* {
    const CodePageTable* table = slots.toMulti.load(std::memory_order_acquire);
    if (!table) return nullptr;
    return ForwardArray::build(*table, representable);
  });
}

const ReverseArray* reverseArray(int codePage, LogSink* log) {
  std::size_t index = 0;
  const PageInfo* page = findPage(codePage, &index);
  if (!page || !loadFromUnicodeTable(codePage, log)) return nullptr;
  PageSlots& slots = g_slots[index];
  return arrayOf(slots.reverse, slots.noReverse, [&](bool* representable) -> ReverseArray* {
    const CodePageTable* table = slots.from.load(std::memory_order_acquire);
    // The load also succeeds for a page without a text, which leaves the slot empty.
    if (!table) return nullptr;
    return ReverseArray::build(*table, page->codePage == 28596, representable);
  });
}

// Filled as a side effect of loading 51932 in the matching direction, null before that.
const CodePageTable* jis0212ToUnicodeTable() { return g_jis0212To.load(std::memory_order_acquire); }
const CodePageTable* jis0212FromUnicodeTable() { return g_jis0212From.load(std::memory_order_acquire); }

// An unlisted page gives false here and in isMultiByteTablePage, so false in one does not imply
// true in the other. 52936 counts as multi-byte through its alias.
bool isSingleByteTablePage(int codePage) {
  std::size_t index = 0;
  const PageInfo* p = findPage(codePage, &index);
  return p && p->kind == PageKind::kSingle;
}

bool isMultiByteTablePage(int codePage) {
  std::size_t index = 0;
  const PageInfo* p = findPage(codePage, &index);
  return p && p->kind == PageKind::kMulti;
}

const std::uint8_t* sjisIbmRemapBlock() {
  std::uint8_t* block = g_remapBlock.load(std::memory_order_acquire);
  if (block) return block;
  std::uint32_t count = 0;
  block = TextCodec::decodeBase64ToBlock(kSjisIbmRemapText, static_cast<std::uint32_t>(std::strlen(kSjisIbmRemapText)),
                                         &count);
  if (!block) return nullptr;
  // A block of another size is refused, so callers can rely on all 752 bytes once they get a
  // pointer. Nothing is remembered, and the next call decodes again.
  if (count != kRemapBlockSize) {
    heapBlockFree(block);
    return nullptr;
  }
  std::uint8_t* expected = nullptr;
  // Does the work of publish by hand, because the block has to go back through heapBlockFree and
  // not delete. A failed exchange leaves the winner's pointer in expected.
  if (!g_remapBlock.compare_exchange_strong(expected, block, std::memory_order_acq_rel, std::memory_order_acquire)) {
    heapBlockFree(block);
    return expected;
  }
  registerCleanupStep(CleanupStep::kCodePageTables, freeCodePageTables);
  return block;
}

// Ends the life of every table, array and block handed out, so no conversion may be running. Each
// exchange leaves null behind: a second call finds nothing to free twice, and a later load builds
// the tables afresh.
void freeCodePageTables() {
  heapBlockFree(g_remapBlock.exchange(nullptr, std::memory_order_acq_rel));
  delete g_jis0212To.exchange(nullptr, std::memory_order_acq_rel);
  delete g_jis0212From.exchange(nullptr, std::memory_order_acq_rel);
  for (PageSlots& s : g_slots) {
    delete s.toSingle.exchange(nullptr, std::memory_order_acq_rel);
    delete s.toMulti.exchange(nullptr, std::memory_order_acq_rel);
    delete s.from.exchange(nullptr, std::memory_order_acq_rel);
    delete s.forward.exchange(nullptr, std::memory_order_acq_rel);
    delete s.reverse.exchange(nullptr, std::memory_order_acq_rel);
    // Cleared along with the arrays, so that a rebuilt table gets a new attempt.
    s.noForward.store(false, std::memory_order_relaxed);
    s.noReverse.store(false, std::memory_order_relaxed);
  }
}
