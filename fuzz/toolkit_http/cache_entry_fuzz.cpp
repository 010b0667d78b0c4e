// Outside bytes as a response-cache entry: the split keeps every byte
// after the offset (a body of at least 4 bytes) or refuses and leaves
// nothing; the header text, loaded as a cached header, gives an expiry and
// a store decision without a crash.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/http/http_connection.h"
#include "toolkit/http/http_options.h"
#include "toolkit/http/http_result.h"
#include "toolkit/io/calendar_time.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 1 << 16) return 0;
  ByteBuffer entry;
  entry.append(data, static_cast<std::uint32_t>(size));
  NullLog log;
  CharBuilder header;
  ByteBuffer body;
  if (!splitCacheEntry(entry, header, body, log)) {
    if (header.getSize() || body.getSize()) std::abort();
    return 0;
  }
  // The body is the bytes from the offset on; the header text is no
  // longer than the bytes before it (a NUL ends the text).
  const std::uint32_t offset = data[0] | data[1] << 8 | data[2] << 16 | static_cast<std::uint32_t>(data[3]) << 24;
  if (body.getSize() != size - offset || body.getSize() < 4) std::abort();
  if (header.getSize() > offset - 4) std::abort();

  HttpResult response;
  response.responseHeader.loadCachedHeader(header.getString(), log);
  HttpOptions options;  // no cache object: a store decision is only logged
  HttpConnection conn;
  CalendarTime expiry;
  conn.computeExpireTime(options, response, expiry, log);
  options.cacheSettings.limitExpiresToOneYear = true;
  conn.computeExpireTime(options, response, expiry, log);
  conn.updateCache(options, response, body, "http://fuzz.test/", log);
  return 0;
}
