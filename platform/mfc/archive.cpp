#include "platform/mfc/archive.h"

#include <algorithm>
#include <cstring>

CMemFile::CMemFile(UINT growBytes) { (void)growBytes; }

CMemFile::CMemFile(BYTE* buffer, UINT size, UINT growBytes) { Attach(buffer, size, growBytes); }

void CMemFile::Attach(BYTE* buffer, UINT size, UINT growBytes) {
  own_.clear();
  pos_ = 0;
  writeFailed_ = false;
  if (growBytes != 0 || !buffer) {
    // A growable file copies the bytes: it may need to move them.
    attached_ = nullptr;
    if (buffer) own_.assign(buffer, buffer + size);
    size_ = own_.size();
    capacity_ = size_;
    return;
  }
  attached_ = buffer;
  size_ = size;
  capacity_ = size;
}

UINT CMemFile::Read(void* buffer, UINT count) {
  if (pos_ >= size_ || !buffer) return 0;
  size_t n = std::min<size_t>(count, size_ - pos_);
  std::memcpy(buffer, Bytes() + pos_, n);
  pos_ += n;
  return UINT(n);
}

void CMemFile::Write(const void* buffer, UINT count) {
  if (!buffer || count == 0) return;
  size_t end = pos_ + count;
  if (attached_) {
    if (end > capacity_) {
      writeFailed_ = true;
      return;
    }
  } else if (end > own_.size()) {
    own_.resize(end);
  }
  std::memcpy(Bytes() + pos_, buffer, count);
  pos_ = end;
  size_ = std::max(size_, end);
}

ULONGLONG CMemFile::Seek(LONGLONG offset, UINT from) {
  LONGLONG base = from == begin ? 0 : from == current ? LONGLONG(pos_) : LONGLONG(size_);
  LONGLONG at = base + offset;
  if (at < 0) at = 0;
  if (ULONGLONG(at) > size_) {
    if (attached_) {
      at = LONGLONG(size_);
    } else {
      own_.resize(size_t(at));
      size_ = size_t(at);
    }
  }
  pos_ = size_t(at);
  return ULONGLONG(pos_);
}

std::vector<BYTE> CMemFile::Data() const { return std::vector<BYTE>(Bytes(), Bytes() + size_); }

CArchive::CArchive(CFile* file, UINT mode, int, void*) : file_(file), loading_((mode & load) != 0) {}

CArchive::~CArchive() { Close(); }

void CArchive::Close() {}

UINT CArchive::Read(void* buffer, UINT count) {
  if (!file_ || !loading_) {
    failed_ = true;
    return 0;
  }
  return file_->Read(buffer, count);
}

void CArchive::Write(const void* buffer, UINT count) {
  if (!file_ || loading_) {
    failed_ = true;
    return;
  }
  file_->Write(buffer, count);
}

CArchive& CArchive::PutLe(ULONGLONG v, int n) {
  BYTE b[8];
  for (int i = 0; i < n; ++i) b[i] = BYTE(v >> (8 * i));
  Write(b, UINT(n));
  return *this;
}

ULONGLONG CArchive::GetLe(int n) {
  BYTE b[8] = {};
  if (Read(b, UINT(n)) != UINT(n)) {
    failed_ = true;
    return 0;
  }
  ULONGLONG v = 0;
  for (int i = 0; i < n; ++i) v |= ULONGLONG(b[i]) << (8 * i);
  return v;
}
