#include "toolkit/zip/sfx/sfx_runtime.h"

#include "toolkit/compress/inflate_engine.h"
#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/log_sink.h"

namespace {
// Made at build time from housing/ by housing_arrays.
#include "sfx_housing_arrays.inc"
}  // namespace

bool SfxRuntime::getHousing(ByteBuffer& out) {
  ByteBuffer packed;
  packed.ensureCapacity(380000);
  for (int i = 0; i < g_saCount; ++i)
    if (!packed.append(g_saPayloads[i], g_saSizes[i])) return false;
  out.ensureCapacity(out.getSize() + 800000);
  NullLog quiet;
  return InflateEngine::inflateBytes(false, packed, out, false, nullptr, &quiet);
}
