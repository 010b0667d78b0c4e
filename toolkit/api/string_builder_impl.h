#pragma once
// StringBuilderImpl and BinDataImpl: the implementations of the public
// string builder (one text) and binary data (one byte buffer), which other
// public classes read and fill: the zip classes unzip into them and write
// archives into binary data, the hash table reads and writes its XML form
// in a builder.
#include <cstdint>

#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/impl_base.h"
#include "toolkit/core/multi_string.h"

class CharBuilder;

class StringBuilderImpl : public ImplBase {
 public:
  StringBuilderImpl() = default;
  ~StringBuilderImpl() override = default;
  static StringBuilderImpl* create();

  bool toText(MultiString& out) override;

  // Hold the object's lock while using the text.
  MultiString& text() { return m_text; }
  // A copy of the utf-8 text, taken under the lock.
  bool copyUtf8(CharBuilder& out);

 private:
  MultiString m_text;
};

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
