#pragma once
// Memory files and the framework archive over them, in the little-endian
// integer form the framework writes. A read past the end does not throw:
// it yields 0 and marks the archive failed (IsFailed), so callers can check.
#include <vector>

#include "platform/kernel32/win_types.h"

class CFile {
 public:
  enum SeekPosition { begin = 0, current = 1, end = 2 };
  virtual ~CFile() = default;
  virtual UINT Read(void* buffer, UINT count) = 0;
  virtual void Write(const void* buffer, UINT count) = 0;
  virtual ULONGLONG Seek(LONGLONG offset, UINT from) = 0;
  virtual ULONGLONG GetLength() const = 0;
  virtual ULONGLONG GetPosition() const = 0;
  void SeekToBegin() { Seek(0, begin); }
  ULONGLONG SeekToEnd() { return Seek(0, end); }
};

class CMemFile : public CFile {
 public:
  explicit CMemFile(UINT growBytes = 1024);
  // Reads (and, with growBytes 0, overwrites in place) the caller's bytes.
  CMemFile(BYTE* buffer, UINT size, UINT growBytes = 0);
  void Attach(BYTE* buffer, UINT size, UINT growBytes = 0);
  UINT Read(void* buffer, UINT count) override;
  void Write(const void* buffer, UINT count) override;
  ULONGLONG Seek(LONGLONG offset, UINT from) override;
  ULONGLONG GetLength() const override { return size_; }
  ULONGLONG GetPosition() const override { return pos_; }
  // The file's bytes.
  std::vector<BYTE> Data() const;
  // True when a write did not fit an attached buffer that cannot grow.
  bool WriteFailed() const { return writeFailed_; }

 private:
  std::vector<BYTE> own_;
  BYTE* attached_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
  size_t pos_ = 0;
  bool writeFailed_ = false;
  BYTE* Bytes() { return attached_ ? attached_ : own_.data(); }
  const BYTE* Bytes() const { return attached_ ? attached_ : own_.data(); }
};

class CArchive {
 public:
  enum Mode { store = 0, load = 1 };
  CArchive(CFile* file, UINT mode, int bufferSize = 4096, void* buffer = nullptr);
  ~CArchive();
  bool IsLoading() const { return loading_; }
  bool IsStoring() const { return !loading_; }
  bool IsFailed() const { return failed_; }
  CFile* GetFile() const { return file_; }
  void Close();
  void Flush() {}
  UINT Read(void* buffer, UINT count);
  void Write(const void* buffer, UINT count);

  CArchive& operator<<(BYTE v) { return Put(&v, 1); }
  CArchive& operator<<(WORD v) { return PutLe(v, 2); }
  CArchive& operator<<(int v) { return PutLe(ULONGLONG(DWORD(v)), 4); }
  CArchive& operator<<(unsigned int v) { return PutLe(v, 4); }
  CArchive& operator<<(LONGLONG v) { return PutLe(ULONGLONG(v), 8); }
  CArchive& operator<<(ULONGLONG v) { return PutLe(v, 8); }
  CArchive& operator>>(BYTE& v) { return Get(&v, 1); }
  CArchive& operator>>(WORD& v) { v = WORD(GetLe(2)); return *this; }
  CArchive& operator>>(int& v) { v = int(DWORD(GetLe(4))); return *this; }
  CArchive& operator>>(unsigned int& v) { v = UINT(GetLe(4)); return *this; }
  CArchive& operator>>(LONGLONG& v) { v = LONGLONG(GetLe(8)); return *this; }
  CArchive& operator>>(ULONGLONG& v) { v = GetLe(8); return *this; }

 private:
  CArchive& Put(const void* p, UINT n) {
    Write(p, n);
    return *this;
  }
  CArchive& Get(void* p, UINT n) {
    if (Read(p, n) != n) failed_ = true;
    return *this;
  }
  CArchive& PutLe(ULONGLONG v, int n);
  ULONGLONG GetLe(int n);
  CFile* file_;
  bool loading_;
  bool failed_ = false;
};
