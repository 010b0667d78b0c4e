#pragma once
// VxByteData: the public byte array, a thin layer over one ByteBuffer that
// every public method taking or returning bytes uses. VxFileReader reads
// blocks of a file at 64-bit offsets into one.
//
// Neither has a lock, a log or an error text: members report through their
// results only (false, 0, -1, null or an empty text). Negative indexes and
// counts give those neutral results. Returned text points into the object's
// result buffer, valid until the next such call or a change of the object.
//
// A secure object wipes its bytes before every free, growth, Clear and
// TakeAll, and so does its result buffer; a copy of a secure object is
// secure too.
#include <cstdint>
#include <memory>

#include "toolkit/api/public_object_base.h"

class ByteBuffer;
class MemoryData;
class VxString;

class VxByteData : public PublicObjectBase {
 public:
  VxByteData();
  VxByteData(const VxByteData& other);
  ~VxByteData() override;
  static VxByteData* CreateNew();
  VxByteData& operator=(const VxByteData& other);

  void TakeAll(VxByteData& other);
  void Clear();
  void BorrowData(const void* data, int n);
  // The heap block of the bytes for the caller to free (std::free); null
  // when there is none or the bytes are borrowed.
  const unsigned char* ReleaseData();
  void takeByteBuffer(ByteBuffer* buffer);
  ByteBuffer* getByteBuffer() { return m_bytes.get(); }
  ByteBuffer* bufferHandle() { return m_bytes.get(); }

  bool get_Utf8() const { return m_utf8; }
  void put_Utf8(bool on) { m_utf8 = on; }
  bool get_Secure() const { return m_secure; }
  void put_Secure(bool on);
  int get_Size() const;
  bool EnsureCapacity(int n);
  bool Reserve(int n) { return EnsureCapacity(n); }
  bool Is7bit() const;

  const unsigned char* GetData();
  const unsigned char* GetBytes() { return GetData(); }
  const unsigned char* GetDataAt(int index) const;
  unsigned char GetByte(int index) const;
  char GetChar(int index) const { return static_cast<char>(GetByte(index)); }
  std::uint16_t GetUInt16LE(int index) const;
  std::uint16_t GetUInt16(int index) const;
  std::uint32_t GetUInt32LE(int index) const;
  std::int32_t GetInt32(int index) const;
  const char* GetRange(int index, int count);
  const char* GetRangeStr(int index, int count) { return GetRange(index, count); }
  const char* GetBytesAsString();
  const char16_t* GetWideFromCharset(const char* charset);
  const char* GetXmlCharset();

  bool Append(const void* data, int n);
  bool Append(const VxByteData& other);
  bool AppendRange(const VxByteData& other, int index, int count);
  void AppendByte(int value);
  bool AppendFill(int value, int count);
  bool AppendInt16(short value, bool littleEndian);
  bool AppendInt32(int value, bool littleEndian);
  bool AppendStr(const char* s);
  void AppendString(const char16_t* text, const char16_t* charset);
  void AppendEncoded(const char* text, const char* encoding);
  void AppendEncoded(const char16_t* text, const char16_t* encoding);
  bool AppendRandom(int count);

  const char* GetEncoded(const char* encoding);
  const char16_t* GetEncoded(const char16_t* encoding);
  const char* GetEncodedRange(const char* encoding, int index, int count);
  void EncodeTo(const char* encoding, VxString& out);
  void EncodeTo(const char16_t* encoding, VxString& out);
  const char* GetHash(const char* hashName, const char* encoding);

  bool Equals(const void* data, int n) const;
  bool Equals(const VxByteData& other) const;
  bool BeginsWith(const void* data, int n) const;
  bool BeginsWith(const VxByteData& other) const;
  int FindBytes(const void* data, int n) const;
  int FindBytes(const VxByteData& other) const;

  void RemoveRange(int index, int count);
  void Shorten(int count);
  void ReplaceByte(int from, int to);
  void ByteSwap4321();
  void Pad(int blockSize, int scheme);
  void Unpad(int blockSize, int scheme);

  bool LoadFile(const char* path);
  bool LoadFile(const char16_t* path);
  bool SaveFile(const char* path);
  bool SaveFile(const char16_t* path);
  bool AppendToFile(const char* path);
  bool AppendToFile(const char16_t* path);

 private:
  ByteBuffer* bytes();
  ByteBuffer* result();
  const char* textResult(const void* text, std::uint32_t n);
  void applySecure(ByteBuffer& buffer) const;

  std::unique_ptr<ByteBuffer> m_bytes;
  bool m_utf8;
  bool m_secure = false;
  std::unique_ptr<ByteBuffer> m_result;
};

class VxFileReader : public PublicObjectBase {
 public:
  VxFileReader();
  // A copy holds no file and fails every member; assignment changes nothing.
  VxFileReader(const VxFileReader&);
  VxFileReader& operator=(const VxFileReader&) { return *this; }
  ~VxFileReader() override;

  bool Open(const char* utf8Path);
  bool Close();
  bool ReadBlock(long long offset, int count, VxByteData& out);
  long long get_FileSize();

 private:
  std::unique_ptr<MemoryData> m_memData;
  bool m_open = false;
};
