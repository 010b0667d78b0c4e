#pragma once
// The byte-buffer forms of the codec operations: op(source, output) over a
// MemDataSource on the block and an OutputBuffer that appends to out.
#include <cstdint>

#include "toolkit/io/data_source.h"
#include "toolkit/io/output_buffer.h"

template <class Op>
bool overMemory(const void* data, std::uint32_t length, ByteBuffer& out, Op op) {
  MemDataSource source;
  source.setData(data, length);
  OutputBuffer output(&out);
  return op(&source, &output);
}
