#pragma once
// The GSM 7-bit default alphabet and its extension table, one septet per
// byte (no packing); extension characters are 0x1B and their code.
// Characters outside the alphabet are dropped by the encoder; bytes that are
// no septets by the decoder.
#include <cstdint>

class ByteBuffer;
class LogSink;

// Accented Latin letters outside the alphabet fold to their base letter.
// False only when the output cannot grow.
bool utf8ToGsm7(const void* text, std::uint32_t n, ByteBuffer& out);
bool gsm7ToUtf8(const void* septets, std::uint32_t n, ByteBuffer& out, LogSink* log);
