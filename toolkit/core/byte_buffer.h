#pragma once
// ByteBuffer: the byte type of every toolkit interface. A growable byte array
// that owns its block (heap_block.h) or borrows one from the caller, grows in
// large steps so that long appends stay cheap, and, when marked secure, wipes
// its bytes before any block it owned is reallocated or freed.
//
// Results are true for success unless a comment says otherwise; sizes and
// positions are 32-bit; pointers returned point into the block and stay
// valid until the next change of the buffer. Multi-byte integers are
// little-endian unless the name says big-endian.
#include <cstdint>

#include "platform/kernel32/win_types.h"
#include "toolkit/core/object_base.h"

class ByteQueue;
class CharBuilder;
class LogSink;
class MultiString;
class ByteBuffer;

class ByteBuffer : public ObjectBase {
 public:
  ByteBuffer() = default;
  ByteBuffer(const ByteBuffer& other);
  ByteBuffer& operator=(const ByteBuffer& other) {
    if (&other != this) assignCopy(other);
    return *this;
  }
  ~ByteBuffer() override;

  static ByteBuffer* createNew();
  bool checkValid() const { return live(); }
  std::uint32_t memoryUsage() const override { return heapSize(); }
  std::uint32_t heapSize() const { return m_borrowed ? 0 : m_capacity; }
  std::uint32_t memoryFootprint() const { return sizeof(ByteBuffer) + heapSize(); }

  // Life cycle and ownership.
  void clear();
  void secureClear();
  void secureClearAndFree();
  void clearAndFree();
  void wipeCapacity();
  // Drops the block without freeing it (it was handed elsewhere).
  void forgetData();
  // Hands the block to the caller (who releases an owned one with
  // heapBlockFree); the buffer is left empty.
  std::uint8_t* releaseData();
  void borrowData(std::uint8_t* p, std::uint32_t n);
  void borrowConstData(const std::uint8_t* p, std::uint32_t n);
  // Takes ownership of a block from heapBlockAlloc.
  void adoptData(std::uint8_t* p, std::uint32_t n);
  void adoptDataCap(std::uint8_t* p, std::uint32_t size, std::uint32_t capacity);
  void takeFrom(ByteBuffer& other);
  void takeFromOrClear(ByteBuffer* other);
  void exchangeData(ByteBuffer& other);
  void swapWith(ByteBuffer& other);
  bool takeSb(CharBuilder& sb);
  bool assignCopy(const ByteBuffer& other);
  bool setData(const void* p, std::uint32_t n);
  void setSecure(bool flag) { m_secure = flag ? 1 : 0; }
  bool isSecure() const { return m_secure != 0; }
  bool isBorrowed() const { return m_borrowed != 0; }

  // Accessors and capacity.
  std::uint32_t getSize() const { return m_size; }
  std::uint32_t getCapacity() const { return m_capacity; }
  bool isEmpty() const { return m_size == 0; }
  const std::uint8_t* getData() const { return m_data; }
  std::uint8_t* getData() { return m_data; }
  // Allocates a zeroed 4-byte block first when there is none.
  std::uint8_t* getDataNonNull();
  std::uint8_t* getDataAt(std::uint32_t i);
  const std::uint8_t* getDataAt(std::uint32_t i) const;
  std::uint8_t* getBufferAt(std::uint32_t i);
  std::uint8_t byteAt(std::uint32_t i) const;
  std::uint8_t firstByte() const;
  std::uint8_t lastByte() const;
  std::uint32_t countFrom(std::uint32_t offset, std::uint32_t n) const;
  // Room for n more bytes and one spare; the pointer just past the data.
  std::uint8_t* getAppendPtr(std::uint32_t n);
  void addToSize(std::uint32_t n);
  void setSize(std::uint32_t n);
  bool resize(std::uint32_t n);
  bool ensureCapacity(std::uint32_t n);
  bool reallocate(std::uint32_t n);
  bool shrinkToFit();
  bool shrinkIfSpareOver(std::uint32_t n);
  bool growFor(std::uint32_t n);

  // Appending and inserting.
  bool append(const void* p, std::uint32_t n);
  bool appendMaybeReversed(const void* p, std::uint32_t n, bool reverse);
  bool appendByte(std::uint8_t b);
  bool appendTwoBytes(std::uint8_t a, std::uint8_t b);
  bool appendFill(std::uint8_t b, std::uint32_t n);
  bool appendStr(const char* s);
  bool appendSb(const CharBuilder& sb);
  bool appendBuffer(const ByteBuffer& other);
  bool appendRangeOf(const ByteBuffer& other, std::uint32_t offset, std::uint32_t n);
  bool appendExactRangeOf(const ByteBuffer& other, std::uint32_t offset, std::uint32_t n);
  bool appendNonZeroBytes(const void* p, std::uint32_t n);
  bool appendUtf16Z(const char16_t* s);
  bool appendUtf32Z(const char32_t* s);
  bool appendUInt16LE(std::uint16_t v);
  bool appendUInt32LE(std::uint32_t v);
  bool appendUInt64LE(std::uint64_t v);
  bool appendUInt16BE(std::uint16_t v);
  bool appendUInt32BE(std::uint32_t v);
  bool appendUInt64BE(std::uint64_t v);
  bool appendDouble(double x);
  // Decimal byte values separated by blanks, commas, tabs, CR and LF; fails
  // at a value above 255 or a character that is neither.
  bool appendDecList(const char* text);
  bool ensureTrailingNul();
  bool prepend(const void* p, std::uint32_t n);
  bool insertAt(std::uint32_t pos, const void* p, std::uint32_t n);

  // Removing and rewriting in place.
  std::uint32_t shorten(std::uint32_t n);
  void removeFront(std::uint32_t n);
  void keepLast(std::uint32_t n);
  bool removeRange(std::int32_t pos, std::int32_t n);
  bool setXorOf(const ByteBuffer& a, const ByteBuffer& b);
  void replaceByte(std::uint8_t from, std::uint8_t to);
  void reverseBytes();
  void byteSwap16();
  void byteSwap32();
  void dropNulAndHighBytes();
  void keepEvenBytes();
  std::uint32_t replaceAllBytes(const void* find, std::uint32_t findLen, const void* repl, std::uint32_t replLen);
  std::uint32_t replaceAllUtf16Units(const char16_t* find, std::uint32_t findUnits, const char16_t* repl,
                                     std::uint32_t replUnits);
  // The texts as UTF-16LE without terminator; the find text must not be
  // empty. The first matches at any byte offset, the second on unit
  // boundaries only. Both return the number of replacements.
  std::uint32_t replaceAllUtf16(MultiString& find, MultiString& repl);
  std::uint32_t replaceAllUtf16Units(MultiString& find, MultiString& repl);

  // Little-endian 16-bit units.
  void removeUtf16Unit(std::uint16_t u);
  bool truncateAtUtf16Unit(std::uint16_t u);
  bool truncateAtLastUtf16Unit(std::uint16_t u);
  void replaceUtf16Unit(std::uint16_t u, std::uint16_t v);
  void toUpperUtf16();
  void toLowerUtf16();

  // Searching and comparing.
  bool equals(const ByteBuffer& other) const;
  bool equalsBytes(const void* p, std::uint32_t n) const;
  bool beginsWith(const void* p, std::uint32_t n) const;
  bool endsWithStr(const char* s) const;
  const std::uint8_t* findBytes(const void* p, std::uint32_t n) const;
  static const std::uint8_t* findBytesIn(const void* mem, std::uint32_t memLen, const void* p, std::uint32_t n);
  std::uint32_t indexOfBytes(const void* p, std::uint32_t n, bool* found) const;
  bool findStr(const char* s, std::uint32_t offset, std::uint32_t window, std::uint32_t* index) const;
  bool containsStr(const char* s, std::uint32_t n) const;
  const std::uint8_t* findByte(std::uint8_t b) const;
  bool containsByte(std::uint8_t b) const { return findByte(b) != nullptr; }
  bool isAscii(std::uint32_t n) const;
  bool isUtf16Latin1() const;
  bool hasNonCrlfLineEnd() const;

  // Reads at a cursor: a successful read advances pos; a read that would
  // pass the size fails and leaves it.
  bool readByte(std::uint32_t* pos, std::uint8_t* b) const;
  bool expectByte(std::uint32_t* pos, std::uint8_t b) const;
  bool readUInt16(std::uint32_t* pos, bool littleEndian, std::uint16_t* v) const;
  bool readUInt32(std::uint32_t* pos, bool littleEndian, std::uint32_t* v) const;
  bool readUInt64(std::uint32_t* pos, bool littleEndian, std::uint64_t* v) const;
  bool readToSb(std::uint32_t* pos, std::uint32_t n, CharBuilder& sb) const;
  bool readToBuffer(std::uint32_t* pos, std::uint32_t n, ByteBuffer& other) const;
  // Appends the n bytes at pos in the named encoding.
  bool readEncoded(std::uint32_t* pos, std::uint32_t n, const char* encodingName, CharBuilder& out) const;
  // Copies n bytes (at most 40) from offset, as stored or reversed.
  bool copyFixed(bool asStored, std::uint32_t offset, std::uint32_t n, void* dest) const;

  // Upper-case hex.
  bool toHex(CharBuilder& sb) const;
  static bool encodeHex(const void* p, std::uint32_t n, bool colons, CharBuilder& sb);

  // Named byte encodings (byte_buffer_encodings.cpp). The text form of n
  // bytes in the named encoding ("base64", "hex", "url", "decimal" ...) is
  // appended; an unknown name empties out and gives false.
  static bool encodeBytes(const char* encodingName, const void* p, std::uint32_t n, CharBuilder& out);
  bool encode(const char* encodingName, CharBuilder& out) const;
  // At most n bytes from offset; false when offset is not below the size.
  bool encodeRange(const char* encodingName, std::uint32_t offset, std::uint32_t n, CharBuilder& out) const;
  // Decodes a NUL-terminated text in the named encoding, or in the named
  // charset when the name is no encoding (utf-8 when it is neither), and
  // appends the bytes. A null or empty text is success; a null name fails.
  bool appendEncoded(const char* text, const char* encodingName);
  // The same by encoding id (1 to 99), or by code page for any other value
  // (0 and 65001: the text's own bytes).
  bool appendEncodedById(const char* text, std::int32_t id);
  // The unread bytes of a queue, which keeps them.
  bool appendQueue(ByteQueue& queue);

  // Block-cipher padding (byte_buffer_padding.cpp). Schemes: 0 PKCS#7, 1
  // random bytes ending in the count, 2 random bytes, 3 zeros, 4 blanks;
  // the block size is 8, or 16 for any other value. Returns the number of
  // bytes appended (0 for an unknown scheme).
  std::uint32_t appendPadding(int scheme, std::uint32_t blockSize);
  // Schemes 0 and 1 only; padding that does not check is left in place.
  // Always true.
  bool removePadding(int scheme, std::uint32_t blockSize);
  // The TLS form: the last byte L is preceded by L bytes equal to L.
  bool checkPadding(LogSink* log) const;
  // A copy of source followed by padding of scheme 0, 1 or 2; false for
  // another scheme (the content then unchanged).
  bool setPaddedCopy(const ByteBuffer& source, int scheme, std::uint32_t blockSize);

  // Text held as bytes.
  // 1200, 1201, 12000, 12001 or 65001 from a byte-order mark or the pattern
  // of zero bytes; -1 when unknown.
  std::int32_t detectUnicodeCodePage() const;
  // Rewrites an XML document as utf-8 by its byte-order mark or declaration;
  // false only when there is no block.
  bool convertXmlToUtf8(LogSink* log);
  bool getXmlEncoding(CharBuilder& out);
  static bool findXmlEncodingValue(const char* text, CharBuilder& out);
  // The bytes read in the named charset; false for an unknown name or a
  // failed conversion (out then holds what was converted).
  bool getTextInCharset(const char* charsetName, MultiString& out) const;
  // Whether text in the code page looks like utf-8 read as Latin-1 (a C2
  // or C3 byte followed by a byte of 0x80 or more) that does not convert
  // cleanly from the code page.
  bool probeUtf8Latin1Pairs(UINT codePage) const;
  bool utf16ToUtf8(CharBuilder& out) const;
  bool utf16ToUtf8Buffer(ByteBuffer& out) const;
  void stripTerminalEscapes();
  void composeLatin1Accents();

  // Files: paths are utf-8 Windows paths. A null log discards.
  bool loadFile(const char* path, LogSink* log);
  // The whole file, followed by at least 32 zero bytes of slack.
  bool loadFileX(MultiString& path, LogSink* log);
  bool loadFileChunk(const char* path, std::int64_t offset, std::uint32_t n, LogSink* log);
  // A 4-byte little-endian length L (counting itself and the header), the
  // header, the body: the header goes to `header`, the body here.
  bool loadFileWithHeader(const char* path, ByteBuffer& header, std::uint32_t maxHeader, LogSink* log);
  bool loadFileHeader(const char* path, std::uint32_t maxHeader, LogSink* log);
  bool saveToFile(const char* path, LogSink* log) const;

 private:
  static constexpr std::uint8_t kMarker = 0xDB;

  // Inline: every operation starts with it.
  bool live() const { return m_marker == kMarker || reportDead(); }
  bool reportDead() const;
  bool growSmall();
  bool growTo(std::uint32_t newCapacity);
  void releaseOwned();
  void wipeUsed();

  std::uint32_t m_size = 0;
  std::uint32_t m_capacity = 0;
  std::uint8_t m_marker = kMarker;
  std::uint8_t m_borrowed = 0;
  std::uint8_t* m_data = nullptr;
  std::uint8_t m_secure = 0;
};
