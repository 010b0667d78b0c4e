#pragma once
// BinDataImpl: the implementation of the public binary data, one byte
// buffer that other public classes read and fill: the zip classes open
// archives from it, write archives and unzip entries into it.
#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/impl_base.h"

class BinDataImpl : public ImplBase {
 public:
  BinDataImpl() = default;
  ~BinDataImpl() override = default;
  static BinDataImpl* create();

  // Hold the object's lock while using the bytes.
  ByteBuffer& bytes() { return m_bytes; }

 private:
  ByteBuffer m_bytes;
};
