#pragma once
// The SSH wire encodings (RFC 4251 section 5): byte, boolean, uint32,
// string (uint32 length and bytes) and mpint. Readers take the input and a
// position that advances past what was read; every length is checked
// against the bytes left before anything is read or allocated, and on
// failure the position is left where it was.
#include <cstdint>

class ByteBuffer;
class CharBuilder;
class LogSink;
class MultiString;
class WordBignum;

namespace SshWire {

// Text strings longer than this are refused.
constexpr std::uint32_t kMaxStringLength = 65000;
// Binary strings longer than this are refused.
constexpr std::uint32_t kMaxBinaryStringLength = 99000000;

bool appendBool(bool v, ByteBuffer& out);
bool appendUint32(std::uint32_t v, ByteBuffer& out);
bool appendString(const char* s, ByteBuffer& out);
bool appendBinaryString(const void* data, std::uint32_t n, ByteBuffer& out);
bool appendStringSb(const CharBuilder& s, ByteBuffer& out);
bool appendStringDb(const ByteBuffer& data, ByteBuffer& out);
// An unsigned big-endian number as mpint: leading zero bytes dropped, a
// zero byte put in front when the top bit is set; zero is the empty string.
bool appendMpintBytes(const std::uint8_t* bytes, std::uint32_t n, ByteBuffer& out);
bool appendMpint(const WordBignum& v, ByteBuffer& out);

bool readByte(const ByteBuffer& in, std::uint32_t& pos, std::uint8_t& out);
bool readBool(const ByteBuffer& in, std::uint32_t& pos, bool& out);
bool readUint32(const ByteBuffer& in, std::uint32_t& pos, std::uint32_t& out);
// n raw bytes appended to out.
bool readBytes(const ByteBuffer& in, std::uint32_t& pos, std::uint32_t n, ByteBuffer& out);
// A string of at most kMaxStringLength bytes, replacing out.
bool readString(const ByteBuffer& in, std::uint32_t& pos, CharBuilder& out, LogSink& log);
// The same, read as UTF-8 into out.
bool readStringMs(const ByteBuffer& in, std::uint32_t& pos, MultiString& out, LogSink& log);
// A string of at most kMaxBinaryStringLength bytes, replacing out.
bool readBinaryString(const ByteBuffer& in, std::uint32_t& pos, ByteBuffer& out, LogSink& log);
// An mpint read as an unsigned big-endian number; negative values (top bit
// of the first byte set) are refused.
bool readMpint(const ByteBuffer& in, std::uint32_t& pos, WordBignum& out, LogSink& log);

}  // namespace SshWire
