#pragma once
// What the key exchange and the key derivation need beside the transport:
// the key lengths by algorithm id and the mpint reader.
#include <cstdint>

class ByteBuffer;
class LogSink;
class WordBignum;

// Bytes of MAC key and of MAC output by MAC id (0 for none and unknown ids).
std::uint32_t macKeyLength(std::uint32_t macId);
std::uint32_t macLength(std::uint32_t macId);
// Bytes of IV and of cipher key by cipher id (those of none for unknown ids).
std::uint32_t cipherIvLength(std::uint32_t cipherId);
std::uint32_t cipherKeyLength(std::uint32_t cipherId);

// An SSH string at pos read as an unsigned big-endian number; a negative
// mpint (top bit of its first byte set) is refused.
bool readMpint(const ByteBuffer& payload, std::uint32_t& pos, WordBignum& out, LogSink& log);
