#include "toolkit/text/stateful_coders.h"

// The ISO-2022 and UTF-7 coders are not written yet: every call fails, so
// that a conversion to or from these encodings is reported as failed rather
// than passed through unconverted.

bool Iso2022JpCoder::decode(const std::uint8_t*, std::uint32_t, ByteBuffer&, LogSink*) { return false; }
bool Iso2022JpCoder::encode(const std::uint8_t*, std::uint32_t, ByteBuffer&, LogSink*) { return false; }
bool Iso2022KrCoder::decode(const std::uint8_t*, std::uint32_t, ByteBuffer&, LogSink*) { return false; }
bool Iso2022KrCoder::encode(const std::uint8_t*, std::uint32_t, ByteBuffer&, LogSink*) { return false; }
bool utf16ToUtf7(const std::uint8_t*, std::uint32_t, ByteBuffer&) { return false; }
bool utf7ToUtf16(const std::uint8_t*, std::uint32_t, ByteBuffer&) { return false; }
