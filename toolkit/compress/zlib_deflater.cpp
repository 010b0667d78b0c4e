#include "toolkit/compress/zlib_deflater.h"

#include "toolkit/io/adler32.h"

ZlibDeflater::~ZlibDeflater() {
  if (ready) deflateEnd(&z);
}

bool ZlibDeflater::init(int level, bool keep) {
  level = effectiveLevel(level);
  // A reset keeps zlib's work areas; a new stream would allocate and clear
  // them again, which costs as much as compressing a small file.
  if (!ready || level != m_level || deflateReset(&z) != Z_OK) {
    if (ready) deflateEnd(&z);
    z = z_stream{};
    ready = deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) == Z_OK;
    m_level = level;
  }
  keepAdler = keep;
  finished = false;
  adler = 1;
  return ready;
}

void ZlibDeflater::offer(const void* data, std::uint32_t length) {
  z.next_in = static_cast<Bytef*>(const_cast<void*>(data));
  z.avail_in = length;
  if (keepAdler) adler = Adler32::update(adler, data, length);
}

bool ZlibDeflater::setLevel(int level, std::uint8_t* work, std::uint32_t workSize, std::uint32_t* produced) {
  // deflateParams compresses pending input with the old level first, so
  // the new input is offered only after it.
  z.next_in = nullptr;
  z.avail_in = 0;
  z.next_out = work;
  z.avail_out = workSize;
  const bool ok = ready && deflateParams(&z, level, Z_DEFAULT_STRATEGY) == Z_OK;
  if (ok) m_level = effectiveLevel(level);
  *produced = workSize - z.avail_out;
  return ok;
}
