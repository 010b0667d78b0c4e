#include "app/own_deflate.h"

#include <algorithm>
#include <bit>
#include <cstring>

// How the compressor is driven: deflateStream sets up the bit writer, the
// trees and the matcher, then runs one matcher loop (lazy for levels 4 and
// up, greedy below) over the sliding window. The loop records literals and
// matches into the block buffers; whenever recording says the block is full
// (or not worth extending), the block is sent as stored, fixed or dynamic,
// whichever is smallest. Consistency checks never stop the work: each sets
// the state's message and the caller refuses the stream.

namespace {

constexpr unsigned kWindowSize = 32768;
constexpr unsigned kWindowBytes = 2 * kWindowSize;
constexpr unsigned kMinMatch = 3;
constexpr unsigned kMaxMatch = 258;
constexpr unsigned kMinLookahead = kMaxMatch + kMinMatch + 1;
constexpr unsigned kMaxDist = kWindowSize - kMinLookahead;
constexpr unsigned kHashSize = 32768;
constexpr unsigned kHashMask = kHashSize - 1;
constexpr unsigned kHashShift = 5;
constexpr unsigned kTooFar = 4096;

constexpr int kLengthCodes = 29;
constexpr int kLiterals = 256;
constexpr int kEndBlock = 256;
constexpr int kLCodes = kLiterals + 1 + kLengthCodes;  // 286
constexpr int kDCodes = 30;
constexpr int kBlCodes = 19;
constexpr int kHeapSize = 2 * kLCodes + 1;  // 573
constexpr int kMaxBits = 15;
constexpr int kMaxBlBits = 7;
constexpr int kRep3To6 = 16;
constexpr int kRepZ3To10 = 17;
constexpr int kRepZ11To138 = 18;

constexpr unsigned kLitBufSize = 0x8000;
constexpr unsigned kDistBufSize = 0x8000;

constexpr int kStoredBlock = 0;
constexpr int kStaticTrees = 1;
constexpr int kDynTrees = 2;

constexpr int kExtraLBits[kLengthCodes] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                           2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr int kExtraDBits[kDCodes] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                      6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
constexpr int kExtraBlBits[kBlCodes] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 3, 7};
constexpr std::uint8_t kBlOrder[kBlCodes] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

struct LevelParams {
  unsigned good, lazy, nice, chain;
};
constexpr LevelParams kLevels[10] = {
    {0, 0, 0, 0},       {4, 4, 8, 4},       {4, 5, 16, 8},     {4, 6, 32, 32},      {4, 4, 16, 16},
    {8, 16, 32, 32},    {8, 16, 128, 128},  {8, 32, 128, 256}, {32, 128, 258, 1024}, {32, 258, 258, 4096},
};

struct TreeNode {
  std::uint32_t freq = 0;
  std::uint16_t code = 0;
  std::uint16_t dad = 0;
  std::uint16_t len = 0;
};

struct TreeDesc {
  TreeNode* dynTree;
  const TreeNode* staticTree;  // null for the bit-length tree
  const int* extraBits;
  int extraBase;
  int elems;
  int maxLength;
  int maxCode;
};

unsigned BitReverse(unsigned code, int len) {
  unsigned res = 0;
  do {
    res |= code & 1;
    code >>= 1;
    res <<= 1;
  } while (--len > 0);
  return res >> 1;
}

inline std::uint64_t Load64(const std::uint8_t* p) {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

inline std::uint16_t Load16(const std::uint8_t* p) {
  std::uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}

// Number of equal leading bytes of two 8-byte words that differ.
inline unsigned EqualBytes(std::uint64_t diff) {
  if constexpr (std::endian::native == std::endian::little) {
    return static_cast<unsigned>(std::countr_zero(diff)) / 8;
  } else {
    return static_cast<unsigned>(std::countl_zero(diff)) / 8;
  }
}

}  // namespace

struct DeflateState {
  // Caller's context.
  DeflateReadFn read = nullptr;
  DeflateFlushFn flush = nullptr;
  void* param = nullptr;
  int level = 0;
  const char* error = nullptr;

  // Window and hash chains. Positions stay below 65,536 (the window's
  // size), so 16 bits hold them exactly, and the chain walk stays in the
  // faster caches. The previous-match links are indexed by the position
  // itself, not folded to 32 KB, which takes a step off every link followed;
  // the live positions are always one 32 KB stretch, so only half the table
  // is in use at a time. A few bytes past the window's end let the hash
  // restart after a skipped match look one byte beyond the last position.
  std::uint8_t window[kWindowBytes + 8] = {};
  std::uint16_t head[kHashSize] = {};
  std::uint16_t prev[kWindowBytes] = {};

  // Matcher state.
  unsigned windowBytes = kWindowBytes;
  long blockStart = 0;
  bool sliding = false;
  unsigned insHash = 0;
  unsigned strStart = 0;
  unsigned matchStart = 0;
  bool endOfInput = false;
  unsigned lookahead = 0;
  unsigned prevLength = 0;
  unsigned maxChain = 0;
  unsigned maxLazy = 0;
  unsigned goodMatch = 0;
  unsigned niceMatch = 0;

  // Trees.
  TreeNode dynLTree[kHeapSize];
  TreeNode dynDTree[2 * kDCodes + 1];
  TreeNode staticLTree[kLCodes + 2];
  TreeNode staticDTree[kDCodes];
  TreeNode blTree[2 * kBlCodes + 1];
  TreeDesc lDesc{};
  TreeDesc dDesc{};
  TreeDesc blDesc{};
  int blCount[kMaxBits + 1] = {};
  int heap[kHeapSize] = {};
  int heapLen = 0;
  int heapMax = 0;
  std::uint8_t depth[kHeapSize] = {};
  std::uint8_t lengthCode[256] = {};
  std::uint8_t distCode[512] = {};
  int baseLength[kLengthCodes] = {};
  int baseDist[kDCodes] = {};

  // Block buffers.
  std::uint8_t litBuf[kLitBufSize] = {};
  std::uint16_t distBuf[kDistBufSize] = {};
  std::uint8_t flagBuf[kLitBufSize / 8] = {};
  unsigned lastLit = 0;
  unsigned lastDist = 0;
  unsigned lastFlags = 0;
  std::uint8_t flags = 0;
  std::uint8_t flagBit = 1;

  // Block statistics.
  std::uint64_t optLen = 0;
  std::uint64_t staticLen = 0;
  std::uint64_t compressedLen = 0;  // in bits
  std::uint16_t* fileType = nullptr;

  // Bit writer.
  std::uint16_t biBuf = 0;
  int biValid = 0;
  std::uint8_t* outBuf = nullptr;
  unsigned outSize = 0;
  unsigned outFill = 0;
  bool flushAtOnce = true;
  std::uint64_t bitsSent = 0;

  void fail(const char* message) { error = message; }

  // ---- Bit writer ----

  void flushOutput() {
    if (outFill == 0) return;
    unsigned n = outFill;
    flush(param, outBuf, &n);
    // A failed write leaves the count; the bytes are dropped rather than
    // overrun the buffer, and the caller's output has recorded the failure.
    outFill = 0;
  }

  void putByte(std::uint8_t b) {
    if (outFill >= outSize) flushOutput();
    outBuf[outFill++] = b;
  }

  void putShort(std::uint16_t w) {
    if (outSize - outFill < 2) flushOutput();
    outBuf[outFill++] = static_cast<std::uint8_t>(w & 0xFF);
    outBuf[outFill++] = static_cast<std::uint8_t>(w >> 8);
  }

  void sendBits(unsigned value, int length) {
    if (length < 1 || length > 15) fail("invalid length");
    bitsSent += static_cast<unsigned>(length);
    if (biValid > 16 - length) {
      biBuf = static_cast<std::uint16_t>(biBuf | (value << biValid));
      putShort(biBuf);
      biBuf = static_cast<std::uint16_t>(value >> (16 - biValid));
      biValid += length - 16;
    } else {
      biBuf = static_cast<std::uint16_t>(biBuf | (value << biValid));
      biValid += length;
    }
  }

  void sendCode(int c, const TreeNode* tree) { sendBits(tree[c].code, tree[c].len); }

  void alignOutput() {
    if (biValid > 8) {
      putShort(biBuf);
    } else if (biValid > 0) {
      putByte(static_cast<std::uint8_t>(biBuf));
    }
    if (flushAtOnce) flushOutput();
    biBuf = 0;
    biValid = 0;
    bitsSent = (bitsSent + 7) & ~std::uint64_t{7};
  }

  // A stored block's body: the length, its complement, then the bytes
  // straight from the window to the flush function.
  void copyBlock(const std::uint8_t* buf, unsigned len) {
    alignOutput();
    putShort(static_cast<std::uint16_t>(len));
    putShort(static_cast<std::uint16_t>(~len));
    bitsSent += 32;
    if (flushAtOnce) {
      flushOutput();
      unsigned n = len;
      if (n != 0) flush(param, buf, &n);
    } else {
      for (unsigned i = 0; i < len; i++) putByte(buf[i]);
    }
    bitsSent += static_cast<std::uint64_t>(len) << 3;
  }

  // ---- Trees ----

  void initBlock() {
    for (int n = 0; n < kLCodes; n++) dynLTree[n].freq = 0;
    for (int n = 0; n < kDCodes; n++) dynDTree[n].freq = 0;
    for (int n = 0; n < kBlCodes; n++) blTree[n].freq = 0;
    dynLTree[kEndBlock].freq = 1;
    optLen = staticLen = 0;
    lastLit = lastDist = lastFlags = 0;
    flags = 0;
    flagBit = 1;
  }

  void initTrees(std::uint16_t* attributes) {
    fileType = attributes;
    compressedLen = 0;
    lDesc = {dynLTree, staticLTree, kExtraLBits, kLiterals + 1, kLCodes, kMaxBits, 0};
    dDesc = {dynDTree, staticDTree, kExtraDBits, 0, kDCodes, kMaxBits, 0};
    blDesc = {blTree, nullptr, kExtraBlBits, 0, kBlCodes, kMaxBlBits, 0};

    int length = 0;
    int code = 0;
    for (code = 0; code < kLengthCodes - 1; code++) {
      baseLength[code] = length;
      for (int n = 0; n < (1 << kExtraLBits[code]); n++) lengthCode[length++] = static_cast<std::uint8_t>(code);
    }
    if (length != 256) fail("ct_init: length != 256");
    // Length 258 has a code of its own; it overwrites the last entry.
    lengthCode[length - 1] = static_cast<std::uint8_t>(code);

    int dist = 0;
    for (code = 0; code < 16; code++) {
      baseDist[code] = dist;
      for (int n = 0; n < (1 << kExtraDBits[code]); n++) distCode[dist++] = static_cast<std::uint8_t>(code);
    }
    if (dist != 256) fail("ct_init: dist != 256");
    dist >>= 7;  // from now on, all distances are divided by 128
    for (; code < kDCodes; code++) {
      baseDist[code] = dist << 7;
      for (int n = 0; n < (1 << (kExtraDBits[code] - 7)); n++) distCode[256 + dist++] = static_cast<std::uint8_t>(code);
    }
    if (dist != 256) fail("ct_init: 256+dist != 512");

    for (int bits = 0; bits <= kMaxBits; bits++) blCount[bits] = 0;
    int n = 0;
    while (n <= 143) staticLTree[n++].len = 8, blCount[8]++;
    while (n <= 255) staticLTree[n++].len = 9, blCount[9]++;
    while (n <= 279) staticLTree[n++].len = 7, blCount[7]++;
    while (n <= 287) staticLTree[n++].len = 8, blCount[8]++;
    genCodes(staticLTree, kLCodes + 1);
    for (n = 0; n < kDCodes; n++) {
      staticDTree[n].len = 5;
      staticDTree[n].code = static_cast<std::uint16_t>(BitReverse(static_cast<unsigned>(n), 5));
    }
    initBlock();
  }

  unsigned dCode(unsigned dist) const { return dist < 256 ? distCode[dist] : distCode[256 + (dist >> 7)]; }

  bool smaller(const TreeNode* tree, int n, int m) const {
    return tree[n].freq < tree[m].freq || (tree[n].freq == tree[m].freq && depth[n] <= depth[m]);
  }

  void downHeap(const TreeNode* tree, int k) {
    int v = heap[k];
    int j = k << 1;
    while (j <= heapLen) {
      if (j < heapLen && smaller(tree, heap[j + 1], heap[j])) j++;
      if (smaller(tree, v, heap[j])) break;
      heap[k] = heap[j];
      k = j;
      j <<= 1;
    }
    heap[k] = v;
  }

  // Code lengths from the tree, capped at the descriptor's maximum; the
  // overflowed leaves are fitted back in by lengthening shorter codes.
  void genBitLengths(TreeDesc& desc) {
    TreeNode* tree = desc.dynTree;
    const int maxCode = desc.maxCode;
    const int maxLength = desc.maxLength;
    int overflow = 0;
    for (int bits = 0; bits <= kMaxBits; bits++) blCount[bits] = 0;

    tree[heap[heapMax]].len = 0;  // root
    int h;
    for (h = heapMax + 1; h < kHeapSize; h++) {
      int n = heap[h];
      int bits = tree[tree[n].dad].len + 1;
      if (bits > maxLength) bits = maxLength, overflow++;
      tree[n].len = static_cast<std::uint16_t>(bits);
      if (n > maxCode) continue;  // not a leaf
      blCount[bits]++;
      int xbits = n >= desc.extraBase ? desc.extraBits[n - desc.extraBase] : 0;
      std::uint64_t f = tree[n].freq;
      optLen += f * static_cast<std::uint64_t>(bits + xbits);
      if (desc.staticTree) staticLen += f * static_cast<std::uint64_t>(desc.staticTree[n].len + xbits);
    }
    if (overflow == 0) return;

    do {
      int bits = maxLength - 1;
      while (blCount[bits] == 0) bits--;
      blCount[bits]--;
      blCount[bits + 1] += 2;
      blCount[maxLength]--;
      overflow -= 2;
    } while (overflow > 0);

    // Hand the lengths out again, least frequent leaves first.
    for (int bits = maxLength; bits != 0; bits--) {
      int n = blCount[bits];
      while (n != 0) {
        int m = heap[--h];
        if (m > maxCode) continue;
        if (tree[m].len != bits) {
          optLen += (static_cast<std::uint64_t>(bits) - tree[m].len) * tree[m].freq;
          tree[m].len = static_cast<std::uint16_t>(bits);
        }
        n--;
      }
    }
  }

  void genCodes(TreeNode* tree, int maxCode) {
    unsigned nextCode[kMaxBits + 1];
    unsigned code = 0;
    for (int bits = 1; bits <= kMaxBits; bits++) {
      code = (code + static_cast<unsigned>(blCount[bits - 1])) << 1;
      nextCode[bits] = code;
    }
    if (code + static_cast<unsigned>(blCount[kMaxBits]) - 1 != (1u << kMaxBits) - 1) fail("inconsistent bit counts");
    for (int n = 0; n <= maxCode; n++) {
      int len = tree[n].len;
      if (len == 0) continue;
      tree[n].code = static_cast<std::uint16_t>(BitReverse(nextCode[len]++, len));
    }
  }

  void buildTree(TreeDesc& desc) {
    TreeNode* tree = desc.dynTree;
    const TreeNode* stree = desc.staticTree;
    const int elems = desc.elems;
    int maxCode = -1;
    heapLen = 0;
    heapMax = kHeapSize;
    for (int n = 0; n < elems; n++) {
      if (tree[n].freq != 0) {
        heap[++heapLen] = maxCode = n;
        depth[n] = 0;
      } else {
        tree[n].len = 0;
      }
    }
    // The format needs at least one distance code and a code needs two
    // symbols: add dummies of count 1 that cost nothing in the estimates.
    while (heapLen < 2) {
      int node = heap[++heapLen] = (maxCode < 2 ? ++maxCode : 0);
      tree[node].freq = 1;
      depth[node] = 0;
      optLen--;
      if (stree) staticLen -= stree[node].len;
    }
    desc.maxCode = maxCode;

    for (int n = heapLen / 2; n >= 1; n--) downHeap(tree, n);

    int node = elems;
    do {
      int n = heap[1];
      heap[1] = heap[heapLen--];
      downHeap(tree, 1);
      int m = heap[1];
      heap[--heapMax] = n;
      heap[--heapMax] = m;
      tree[node].freq = tree[n].freq + tree[m].freq;
      depth[node] = static_cast<std::uint8_t>(std::max(depth[n], depth[m]) + 1);
      tree[n].dad = tree[m].dad = static_cast<std::uint16_t>(node);
      heap[1] = node++;
      downHeap(tree, 1);
    } while (heapLen >= 2);
    heap[--heapMax] = heap[1];

    genBitLengths(desc);
    genCodes(tree, maxCode);
  }

  // Counts the run-length codes a tree's lengths will be sent with.
  // How long the next run of equal lengths may grow, and how long it must
  // be to go out as a repeat code.
  static void RunLimits(int curLen, int nextLen, int& maxCount, int& minCount) {
    if (nextLen == 0) {
      maxCount = 138, minCount = 3;
    } else if (curLen == nextLen) {
      maxCount = 6, minCount = 3;
    } else {
      maxCount = 7, minCount = 4;
    }
  }

  void scanTree(TreeNode* tree, int maxCode) {
    int prevLen = -1;
    int nextLen = tree[0].len;
    int count = 0;
    int maxCount = 7;
    int minCount = 4;
    if (nextLen == 0) maxCount = 138, minCount = 3;
    tree[maxCode + 1].len = 0xFFFF;  // guard
    for (int n = 0; n <= maxCode; n++) {
      int curLen = nextLen;
      nextLen = tree[n + 1].len;
      if (++count < maxCount && curLen == nextLen) continue;
      if (count < minCount) {
        blTree[curLen].freq += static_cast<unsigned>(count);
      } else if (curLen != 0) {
        if (curLen != prevLen) blTree[curLen].freq++;
        blTree[kRep3To6].freq++;
      } else if (count <= 10) {
        blTree[kRepZ3To10].freq++;
      } else {
        blTree[kRepZ11To138].freq++;
      }
      count = 0;
      prevLen = curLen;
      RunLimits(curLen, nextLen, maxCount, minCount);
    }
  }

  // Sends a tree's lengths with the codes scanTree counted; the guard it
  // left after the last code is still in place.
  void sendTree(const TreeNode* tree, int maxCode) {
    int prevLen = -1;
    int nextLen = tree[0].len;
    int count = 0;
    int maxCount = 7;
    int minCount = 4;
    if (nextLen == 0) maxCount = 138, minCount = 3;
    for (int n = 0; n <= maxCode; n++) {
      int curLen = nextLen;
      nextLen = tree[n + 1].len;
      if (++count < maxCount && curLen == nextLen) continue;
      if (count < minCount) {
        do sendCode(curLen, blTree);
        while (--count != 0);
      } else if (curLen != 0) {
        if (curLen != prevLen) {
          sendCode(curLen, blTree);
          count--;
        }
        if (count < 3 || count > 6) fail(" 3_6?");
        sendCode(kRep3To6, blTree);
        sendBits(static_cast<unsigned>(count - 3), 2);
      } else if (count <= 10) {
        sendCode(kRepZ3To10, blTree);
        sendBits(static_cast<unsigned>(count - 3), 3);
      } else {
        sendCode(kRepZ11To138, blTree);
        sendBits(static_cast<unsigned>(count - 11), 7);
      }
      count = 0;
      prevLen = curLen;
      RunLimits(curLen, nextLen, maxCount, minCount);
    }
  }

  // Builds the bit-length tree and returns the index in the sending order
  // of the last bit-length code to send.
  int buildBlTree() {
    scanTree(dynLTree, lDesc.maxCode);
    scanTree(dynDTree, dDesc.maxCode);
    buildTree(blDesc);
    int maxIndex;
    for (maxIndex = kBlCodes - 1; maxIndex >= 3; maxIndex--) {
      if (blTree[kBlOrder[maxIndex]].len != 0) break;
    }
    optLen += 3 * (static_cast<std::uint64_t>(maxIndex) + 1) + 5 + 5 + 4;
    return maxIndex;
  }

  void sendAllTrees(int lcodes, int dcodes, int blcodes) {
    if (lcodes < 257 || dcodes < 1 || blcodes < 4) fail("not enough codes");
    if (lcodes > kLCodes || dcodes > kDCodes || blcodes > kBlCodes) fail("too many codes");
    sendBits(static_cast<unsigned>(lcodes - 257), 5);
    sendBits(static_cast<unsigned>(dcodes - 1), 5);
    sendBits(static_cast<unsigned>(blcodes - 4), 4);
    for (int rank = 0; rank < blcodes; rank++) sendBits(blTree[kBlOrder[rank]].len, 3);
    sendTree(dynLTree, lcodes - 1);
    sendTree(dynDTree, dcodes - 1);
  }

  void compressBlock(const TreeNode* ltree, const TreeNode* dtree) {
    unsigned lx = 0, dx = 0, fx = 0;
    unsigned flag = 0;
    if (lastLit != 0) {
      do {
        if ((lx & 7) == 0) flag = flagBuf[fx++];
        unsigned lc = litBuf[lx++];
        if ((flag & 1) == 0) {
          sendCode(static_cast<int>(lc), ltree);
        } else {
          unsigned code = lengthCode[lc];
          sendCode(static_cast<int>(code) + kLiterals + 1, ltree);
          int extra = kExtraLBits[code];
          if (extra != 0) sendBits(lc - static_cast<unsigned>(baseLength[code]), extra);
          unsigned dist = distBuf[dx++];
          code = dCode(dist);
          if (code >= static_cast<unsigned>(kDCodes)) {
            fail("bad d_code");
            code = kDCodes - 1;
          }
          sendCode(static_cast<int>(code), dtree);
          extra = kExtraDBits[code];
          if (extra != 0) sendBits(dist - static_cast<unsigned>(baseDist[code]), extra);
        }
        flag >>= 1;
      } while (lx < lastLit);
    }
    sendCode(kEndBlock, ltree);
  }

  // Records a literal (dist 0) or a match (dist, length - 3) and says
  // whether the block should end here.
  bool tally(unsigned dist, unsigned lc) {
    litBuf[lastLit++] = static_cast<std::uint8_t>(lc);
    if (dist == 0) {
      dynLTree[lc].freq++;
    } else {
      dist--;
      unsigned dc = dCode(dist);
      if (dist >= kMaxDist || lc > kMaxMatch - kMinMatch || dc >= static_cast<unsigned>(kDCodes)) {
        fail("bad match");
        dc = std::min(dc, static_cast<unsigned>(kDCodes - 1));
      }
      dynLTree[lengthCode[lc & 0xFF] + kLiterals + 1].freq++;
      dynDTree[dc].freq++;
      distBuf[lastDist++] = static_cast<std::uint16_t>(dist);
      flags |= flagBit;
    }
    flagBit = static_cast<std::uint8_t>(flagBit << 1);
    if ((lastLit & 7) == 0) {
      flagBuf[lastFlags++] = flags;
      flags = 0;
      flagBit = 1;
    }
    if (level > 2 && (lastLit & 0xFFF) == 0) {
      // End a block early when it compresses well and is mostly literals:
      // a new set of trees will likely do better.
      std::uint64_t outLength = static_cast<std::uint64_t>(lastLit) * 8;
      std::uint64_t inLength = static_cast<std::uint64_t>(static_cast<long>(strStart) - blockStart);
      for (int dcode = 0; dcode < kDCodes; dcode++) {
        outLength += static_cast<std::uint64_t>(dynDTree[dcode].freq) * (5 + static_cast<unsigned>(kExtraDBits[dcode]));
      }
      outLength >>= 3;
      if (lastDist < lastLit / 2 && outLength < inLength / 2) return true;
    }
    return lastLit == kLitBufSize - 1 || lastDist == kDistBufSize;
  }

  // Sends the current block as stored, fixed or dynamic, whichever is the
  // smallest; `buf` is the block's input when it is still in the window.
  void flushBlock(const std::uint8_t* buf, std::uint64_t storedLen, bool last) {
    flagBuf[lastFlags] = flags;
    buildTree(lDesc);
    buildTree(dDesc);
    int maxBlIndex = buildBlTree();

    std::uint64_t optBytes = (optLen + 3 + 7) >> 3;
    std::uint64_t staticBytes = (staticLen + 3 + 7) >> 3;
    if (staticBytes <= optBytes) optBytes = staticBytes;

    // The window keeps a block's input below 64 KB, so a stored length
    // always fits its 16-bit field; the bound only guards that.
    if (buf != nullptr && storedLen + 4 <= optBytes && storedLen <= 0xFFFF) {
      sendBits((kStoredBlock << 1) + (last ? 1u : 0u), 3);
      compressedLen = (compressedLen + 3 + 7) & ~std::uint64_t{7};
      compressedLen += (storedLen + 4) << 3;
      copyBlock(buf, static_cast<unsigned>(storedLen));
    } else if (staticBytes == optBytes) {
      sendBits((kStaticTrees << 1) + (last ? 1u : 0u), 3);
      compressBlock(staticLTree, staticDTree);
      compressedLen += 3 + staticLen;
    } else {
      sendBits((kDynTrees << 1) + (last ? 1u : 0u), 3);
      sendAllTrees(lDesc.maxCode + 1, dDesc.maxCode + 1, maxBlIndex + 1);
      compressBlock(dynLTree, dynDTree);
      compressedLen += 3 + optLen;
    }
    if (compressedLen != bitsSent) fail("bad compressed size");
    initBlock();
    if (last) {
      alignOutput();
      compressedLen = (compressedLen + 7) & ~std::uint64_t{7};
    }
  }

  void flushBlockHere(bool last) {
    const std::uint8_t* buf = blockStart >= 0 ? window + blockStart : nullptr;
    flushBlock(buf, static_cast<std::uint64_t>(static_cast<long>(strStart) - blockStart), last);
    blockStart = strStart;
  }

  // ---- Matcher ----

  void updateHash(std::uint8_t c) { insHash = ((insHash << kHashShift) ^ c) & kHashMask; }

  // Inserts the string at `pos` into its chain; returns the previous head.
  unsigned insertString(unsigned pos) {
    updateHash(window[pos + kMinMatch - 1]);
    unsigned matchHead = head[insHash];
    prev[pos] = static_cast<std::uint16_t>(matchHead);
    head[insHash] = static_cast<std::uint16_t>(pos);
    return matchHead;
  }

  static std::uint16_t Slid(std::uint16_t pos) {
    return static_cast<std::uint16_t>(pos >= kWindowSize ? pos - kWindowSize : 0);
  }

  void slideWindow() {
    std::memcpy(window, window + kWindowSize, kWindowSize);
    matchStart -= kWindowSize;
    strStart -= kWindowSize;
    blockStart -= static_cast<long>(kWindowSize);
    for (unsigned n = 0; n < kHashSize; n++) head[n] = Slid(head[n]);
    // The upper half's links move down with their positions; the upper half
    // is written again before any of it is followed.
    for (unsigned n = 0; n < kWindowSize; n++) prev[n] = Slid(prev[n + kWindowSize]);
  }

  // Slides when the position is deep in the upper half (also after the end
  // of the input, so a match search always has its 258 bytes of room), then
  // reads while the lookahead is short and input remains.
  void fillWindow() {
    do {
      unsigned more = windowBytes - lookahead - strStart;
      if (sliding && strStart >= kWindowSize + kMaxDist) {
        slideWindow();
        more += kWindowSize;
      }
      if (more < 2) fail("more < 2");
      if (endOfInput || more == 0) return;
      int n = read(param, window + strStart + lookahead, more);
      if (n <= 0) {
        endOfInput = true;
      } else {
        lookahead += std::min(static_cast<unsigned>(n), more);
      }
    } while (lookahead < kMinLookahead && !endOfInput);
  }

  void initMatcher(int packLevel, std::uint16_t* generalFlag) {
    if (packLevel < 1 || packLevel > 8) fail("bad pack level");
    level = packLevel;
    const LevelParams& p = kLevels[std::clamp(packLevel, 1, 9)];
    windowBytes = kWindowBytes;
    sliding = true;
    std::fill(std::begin(head), std::end(head), std::uint16_t{0});
    goodMatch = p.good;
    maxLazy = p.lazy;
    niceMatch = p.nice;
    maxChain = p.chain;
    if (generalFlag) {
      if (packLevel == 1 || packLevel == 2) *generalFlag |= 4;
      if (packLevel == 8 || packLevel == 9) *generalFlag |= 2;
    }
    strStart = 0;
    blockStart = 0;
    int n = read(param, window, kWindowBytes);
    if (n <= 0) {
      endOfInput = true;
      lookahead = 0;
      return;
    }
    endOfInput = false;
    lookahead = std::min(static_cast<unsigned>(n), kWindowBytes);
    if (lookahead < kMinLookahead) fillWindow();
    insHash = 0;
    for (unsigned j = 0; j < kMinMatch - 1; j++) updateHash(window[j]);
  }

  // The walk keeps everything in locals: stores into the state (the match
  // start, a message) would otherwise force reloads on every step. Most
  // candidates fail the two-byte test at the best length, so that test runs
  // in a tight loop of its own.
  unsigned longestMatch(unsigned curMatch) {
    const std::uint8_t* const win = window;
    const std::uint16_t* const links = prev;
    const unsigned start = strStart;
    const std::uint8_t* const scan = win + start;
    const unsigned nice = niceMatch;
    const unsigned limit = start > kMaxDist ? start - kMaxDist : 0;
    unsigned chainLength = maxChain;
    unsigned bestLen = prevLength;
    unsigned bestStart = matchStart;
    const std::uint16_t scanStart = Load16(scan);
    std::uint16_t scanEnd = Load16(scan + bestLen - 1);
    const std::uint8_t* endBase = win + bestLen - 1;  // candidate + endBase: its bytes at the best length

    if (prevLength >= goodMatch) chainLength >>= 2;
    if (start > windowBytes - kMinLookahead) fail("insufficient lookahead");

    for (;;) {
      if (curMatch >= start) {
        fail("no future");
        break;
      }
      if (Load16(endBase + curMatch) == scanEnd && Load16(win + curMatch) == scanStart) {
        const std::uint8_t* match = win + curMatch;
        unsigned len = 2;
        while (len < kMaxMatch) {
          std::uint64_t diff = Load64(scan + len) ^ Load64(match + len);
          if (diff != 0) {
            len += EqualBytes(diff);
            break;
          }
          len += 8;
        }
        if (start + len > windowBytes - 1) fail("wild scan");
        if (len > bestLen) {
          bestStart = curMatch;
          bestLen = len;
          if (len >= nice) break;
          scanEnd = Load16(scan + bestLen - 1);
          endBase = win + bestLen - 1;
        }
      }
      curMatch = links[curMatch];
      if (curMatch <= limit || --chainLength == 0) break;
    }
    matchStart = bestStart;
    return bestLen;
  }

  // Levels 4 and up: a match is kept only when the next position does not
  // start a longer one.
  void deflateLazy() {
    unsigned hashHead = 0;
    unsigned matchLength = kMinMatch - 1;
    bool matchAvailable = false;
    prevLength = kMinMatch - 1;

    while (lookahead != 0) {
      hashHead = lookahead >= kMinMatch ? insertString(strStart) : 0;

      prevLength = matchLength;
      unsigned prevMatch = matchStart;
      matchLength = kMinMatch - 1;

      if (hashHead != 0 && prevLength < maxLazy && strStart - hashHead <= kMaxDist) {
        if (niceMatch > lookahead) niceMatch = lookahead;
        matchLength = longestMatch(hashHead);
        if (matchLength > lookahead) matchLength = lookahead;
        // A 3-byte match far back costs more than its three literals.
        if (matchLength == kMinMatch && strStart - matchStart > kTooFar) matchLength--;
      }

      if (prevLength >= kMinMatch && matchLength <= prevLength) {
        const unsigned maxInsert = strStart + lookahead - kMinMatch;
        bool endBlock = tally(strStart - 1 - prevMatch, prevLength - kMinMatch);
        lookahead -= prevLength - 1;
        prevLength -= 2;
        do {
          if (++strStart <= maxInsert) insertString(strStart);
        } while (--prevLength != 0);
        matchAvailable = false;
        matchLength = kMinMatch - 1;
        strStart++;
        if (endBlock) flushBlockHere(false);
      } else if (matchAvailable) {
        if (tally(0, window[strStart - 1])) flushBlockHere(false);
        strStart++;
        lookahead--;
      } else {
        matchAvailable = true;
        strStart++;
        lookahead--;
      }
      if (lookahead < kMinLookahead) fillWindow();
    }
    if (matchAvailable) tally(0, window[strStart - 1]);
    flushBlockHere(true);
  }

  // Levels 1 to 3: every match found is taken; short ones have all their
  // strings inserted, longer ones are skipped over.
  void deflateFast() {
    unsigned matchLength = 0;
    prevLength = kMinMatch - 1;
    while (lookahead != 0) {
      unsigned hashHead = lookahead >= kMinMatch ? insertString(strStart) : 0;
      if (hashHead != 0 && strStart - hashHead <= kMaxDist) {
        if (niceMatch > lookahead) niceMatch = lookahead;
        matchLength = longestMatch(hashHead);
        if (matchLength > lookahead) matchLength = lookahead;
      }
      bool endBlock;
      if (matchLength >= kMinMatch) {
        endBlock = tally(strStart - matchStart, matchLength - kMinMatch);
        lookahead -= matchLength;
        if (matchLength <= maxLazy && lookahead >= kMinMatch) {
          matchLength--;
          do {
            strStart++;
            insertString(strStart);
          } while (--matchLength != 0);
          strStart++;
        } else {
          strStart += matchLength;
          matchLength = 0;
          insHash = window[strStart];
          updateHash(window[strStart + 1]);
        }
      } else {
        endBlock = tally(0, window[strStart]);
        lookahead--;
        strStart++;
      }
      if (endBlock) flushBlockHere(false);
      if (lookahead < kMinLookahead) fillWindow();
    }
    flushBlockHere(true);
  }
};

void DeflateStateDeleter::operator()(DeflateState* state) const { delete state; }

DeflateStatePtr createDeflateState(DeflateReadFn read, DeflateFlushFn flush, void* param, int level) {
  DeflateStatePtr state(new DeflateState());
  state->read = read;
  state->flush = flush;
  state->param = param;
  state->level = level;
  return state;
}

std::uint64_t deflateStream(DeflateState& s, std::uint8_t* outBuffer, unsigned outSize,
                            std::uint16_t* internalAttributes, std::uint16_t* generalFlag) {
  s.outBuf = outBuffer;
  s.outSize = outSize;
  s.outFill = 0;
  s.flushAtOnce = true;
  s.biBuf = 0;
  s.biValid = 0;
  s.bitsSent = 0;

  s.initTrees(internalAttributes);
  s.initMatcher(s.level, generalFlag);
  if (s.level <= 3) {
    s.deflateFast();
  } else {
    s.deflateLazy();
  }
  return s.compressedLen >> 3;
}

const char* deflateError(const DeflateState& state) { return state.error; }
