// Outside PPMd data through the decoder. The first two bytes are the zip
// parameter word (memory capped at 2 MiB to keep runs quick), the rest the
// coded bytes. Whatever the decoder makes of them is encoded and decoded
// again, which must give the same bytes: any symbol sequence drives both
// sides of the model alike.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "toolkit/compress/ppmd_model.h"
#include "toolkit/core/byte_buffer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  PpmdModel::Params p{};
  if (!PpmdModel::paramsFromWord(static_cast<std::uint16_t>(data[0] | data[1] << 8), p, nullptr)) return 0;
  if (p.megabytes > 2) p.megabytes = 2;
  ByteBuffer coded;
  coded.append(data + 2, static_cast<std::uint32_t>(size - 2));
  ByteBuffer decoded;
  PpmdModel model;
  if (!model.decodeBytes(p.restoreMethod, p.order, p.megabytes, coded, decoded, nullptr, nullptr)) return 0;

  ByteBuffer again, back;
  if (!model.encodeBytes(p.restoreMethod, p.order, p.megabytes, decoded, again, nullptr, nullptr)) std::abort();
  if (!model.decodeBytes(p.restoreMethod, p.order, p.megabytes, again, back, nullptr, nullptr)) std::abort();
  if (back.getSize() != decoded.getSize()) std::abort();
  for (std::uint32_t i = 0; i < back.getSize(); ++i) {
    if (back.getData()[i] != decoded.getData()[i]) std::abort();
  }
  return 0;
}
