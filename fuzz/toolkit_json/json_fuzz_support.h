#pragma once
// What every JSON fuzz target checks at its end: the handle's document
// emits, and the emitted text loads again.
#include <cstdlib>

#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/json/json_object_impl.h"

inline void expectEmitReloads(JsonObjectImpl& o) {
  CharBuilder text;
  LogSink log;
  if (!o.emit(text, log)) std::abort();
  JsonObjectImpl* again = JsonObjectImpl::create();
  ByteBuffer bytes;
  bytes.append(text.getString(), text.getSize());
  if (!again->loadFromBytes(bytes, log)) std::abort();
  ImplBase::releaseChecked(again);
}
