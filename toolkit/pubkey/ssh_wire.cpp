/*
 * Writes and reads the SSH wire types on a ByteBuffer. Writers append and chain their steps with
 * &&, so a false result can leave a length in out without its bytes. Readers measure with left,
 * decode with peekUint32 and move pos last. Strings and mpints go through stringSpan on a copy of
 * pos, apart from readBinaryString, which makes the same checks with its own messages. Numbers
 * pass between WordBignum and mpint as big-endian bytes.
 */
#include "toolkit/pubkey/ssh_wire.h"

#include <cstring>

#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/pubkey/word_bignum.h"

namespace SshWire {

namespace {

// Gives zero, not a wrapped difference, when pos is already past the end.
std::uint32_t left(const ByteBuffer& in, std::uint32_t pos) { return pos < in.getSize() ? in.getSize() - pos : 0; }

// Makes no check of its own: the caller must first see that four bytes are left.
std::uint32_t peekUint32(const ByteBuffer& in, std::uint32_t pos) {
  const std::uint8_t* p = in.getData() + pos;
  return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}

// The length and start of a string of at most limit bytes; pos is moved
// only when the whole string is there.
bool stringSpan(const ByteBuffer& in, std::uint32_t& pos, std::uint32_t limit, std::uint32_t& start,
                std::uint32_t& n, LogSink& log) {
  if (left(in, pos) < 4) return false;
  // With 00 00 00 03 61 62 63 at pos 0, n is 3, start becomes 4 and pos 7.
  n = peekUint32(in, pos);
  if (n > limit) {
    log.logError("String length is too large.");
    log.logDataUint("len", n);
    return false;
  }
  // pos + 4 is within the buffer because four bytes were there, and comparing n with the rest
  // needs no sum that could wrap.
  if (n > left(in, pos + 4)) {
    log.logError("String extends past the end of the data.");
    log.logDataUint("len", n);
    return false;
  }
  start = pos + 4;
  pos += 4 + n;
  return true;
}

}  // namespace

bool appendBool(bool v, ByteBuffer& out) { return out.appendByte(v ? 1 : 0); }

bool appendUint32(std::uint32_t v, ByteBuffer& out) {
  const std::uint8_t b[4] = {std::uint8_t(v >> 24), std::uint8_t(v >> 16), std::uint8_t(v >> 8), std::uint8_t(v)};
  return out.append(b, 4);
}

bool appendBinaryString(const void* data, std::uint32_t n, ByteBuffer& out) {
  return appendUint32(n, out) && (n == 0 || out.append(data, n));
}

// A null s is written as the empty string, four zero bytes.
bool appendString(const char* s, ByteBuffer& out) {
  return appendBinaryString(s, s ? std::uint32_t(std::strlen(s)) : 0, out);
}

bool appendStringSb(const CharBuilder& s, ByteBuffer& out) {
  return appendBinaryString(s.getString(), s.getSize(), out);
}

bool appendStringDb(const ByteBuffer& data, ByteBuffer& out) {
  return appendBinaryString(data.getData(), data.getSize(), out);
}

bool appendMpintBytes(const std::uint8_t* bytes, std::uint32_t n, ByteBuffer& out) {
  while (n && bytes[0] == 0) {
    ++bytes;
    --n;
  }
  // n is tested first because a zero value has no bytes left to look at. The input 00 80 is
  // written as length 2 and 00 80, the input 00 7f as length 1 and 7f.
  const bool pad = n && (bytes[0] & 0x80);
  return appendUint32(n + (pad ? 1 : 0), out) && (!pad || out.appendByte(0)) && (n == 0 || out.append(bytes, n));
}

bool appendMpint(const WordBignum& v, ByteBuffer& out) {
  ByteBuffer bytes;
  bytes.setSecure(true);
  // A zero number arrives here as one 00 byte, which appendMpintBytes strips to the empty string.
  return v.ok() && v.toBigEndianBytes(bytes) && appendMpintBytes(bytes.getData(), bytes.getSize(), out);
}

bool readByte(const ByteBuffer& in, std::uint32_t& pos, std::uint8_t& out) {
  if (left(in, pos) < 1) return false;
  out = in.getData()[pos++];
  return true;
}

bool readBool(const ByteBuffer& in, std::uint32_t& pos, bool& out) {
  std::uint8_t b = 0;
  if (!readByte(in, pos, b)) return false;
  out = b != 0;
  return true;
}

bool readUint32(const ByteBuffer& in, std::uint32_t& pos, std::uint32_t& out) {
  if (left(in, pos) < 4) return false;
  out = peekUint32(in, pos);
  pos += 4;
  return true;
}

// Adds to what out holds, unlike readString and readBinaryString, which clear it first.
bool readBytes(const ByteBuffer& in, std::uint32_t& pos, std::uint32_t n, ByteBuffer& out) {
  if (n > left(in, pos)) return false;
  if (n && !out.append(in.getData() + pos, n)) return false;
  pos += n;
  return true;
}

bool readString(const ByteBuffer& in, std::uint32_t& pos, CharBuilder& out, LogSink& log) {
  // The advance goes to at, so pos stays put even if the append fails after a good length.
  std::uint32_t at = pos, start = 0, n = 0;
  out.clear();
  if (!stringSpan(in, at, kMaxStringLength, start, n, log)) return false;
  if (n && !out.appendN(reinterpret_cast<const char*>(in.getData() + start), n)) return false;
  pos = at;
  return true;
}

// Nothing is cleared beforehand: on a bad length out keeps its old text.
bool readStringMs(const ByteBuffer& in, std::uint32_t& pos, MultiString& out, LogSink& log) {
  std::uint32_t at = pos, start = 0, n = 0;
  if (!stringSpan(in, at, kMaxStringLength, start, n, log)) return false;
  if (!out.setUtf8N(reinterpret_cast<const char*>(in.getData() + start), n)) return false;
  pos = at;
  return true;
}

bool readBinaryString(const ByteBuffer& in, std::uint32_t& pos, ByteBuffer& out, LogSink& log) {
  out.clear();
  // The numbers in the messages tell the failing step: no room for the length, length over the
  // limit, length past the end, append refused.
  if (left(in, pos) < 4) {
    log.logError("Error 1 parsing binary string");
    return false;
  }
  const std::uint32_t n = peekUint32(in, pos);
  if (n > kMaxBinaryStringLength) {
    log.logError("Error 2 parsing binary string");
    log.logDataUint("len", n);
    return false;
  }
  if (n > left(in, pos + 4)) {
    log.logError("Error 3 parsing binary string");
    log.logDataUint("len", n);
    return false;
  }
  if (n && !out.append(in.getData() + pos + 4, n)) {
    log.logError("Error 4 parsing binary string");
    return false;
  }
  pos += 4 + n;
  return true;
}

bool readMpint(const ByteBuffer& in, std::uint32_t& pos, WordBignum& out, LogSink& log) {
  std::uint32_t at = pos, start = 0, n = 0;
  if (!stringSpan(in, at, kMaxBinaryStringLength, start, n, log)) return false;
  // An empty mpint is zero and has no first byte, hence the test of n. Surplus leading 00 bytes
  // are accepted.
  if (n && (in.getData()[start] & 0x80)) {
    log.logError("Negative mpint.");
    return false;
  }
  if (!out.fromBigEndianBytes(in.getData() + start, n)) return false;
  pos = at;
  return true;
}

}  // namespace SshWire
