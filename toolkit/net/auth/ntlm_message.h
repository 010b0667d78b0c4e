#pragma once
// The NTLMSSP wire forms: the flag letters, the writer of a message with its
// security buffers, and the parsers of the three messages from their bytes.
// All integers are little-endian; a security buffer is length (16 bits),
// maximum length (16 bits, equal to the length) and offset (32 bits).
#include <cstdint>

#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/multi_string.h"

class CharBuilder;
class LogSink;

namespace ntlm {

inline constexpr std::uint32_t kFlagUnicode = 0x00000001u;         // A
inline constexpr std::uint32_t kFlagOem = 0x00000002u;             // B
inline constexpr std::uint32_t kFlagRequestTarget = 0x00000004u;   // C
inline constexpr std::uint32_t kFlagDomainSupplied = 0x00001000u;  // K
inline constexpr std::uint32_t kFlagWorkstationSupplied = 0x00002000u;  // L
inline constexpr std::uint32_t kFlagVersion = 0x02000000u;         // U
inline constexpr std::uint32_t kDefaultFlags = 0x00088207u;        // A B C H M Q

// The bit of a flag letter ('A' to 'X'), 0 for any other character.
std::uint32_t flagForLetter(char letter);
// The letters of the lettered bits that are set, in table order.
void appendFlagLetters(std::uint32_t flags, CharBuilder& out);
// Only the lettered bits of flags.
std::uint32_t letteredFlags(std::uint32_t flags);

// Builds one message: the signature and type, then fixed fields, with each
// security buffer reserved in place and filled when its data is appended.
class MessageWriter {
 public:
  MessageWriter(ByteBuffer& out, std::uint32_t type);
  MessageWriter(const MessageWriter&) = delete;
  MessageWriter& operator=(const MessageWriter&) = delete;

  // Eight zero bytes; the position to fill later.
  std::uint32_t reserveBuffer();
  void appendUInt32(std::uint32_t v) { m_out.appendUInt32LE(v); }
  void appendBytes(const void* p, std::uint32_t n) { m_out.append(p, n); }
  // Major, minor and build of the system, three zero bytes, revision 15.
  void appendVersion();
  // Appends the data at the end and writes its length and offset into the
  // reserved buffer. Data longer than a 16-bit length fails with "NTLM
  // message field too long." and leaves the message unusable.
  bool fillBuffer(std::uint32_t at, const ByteBuffer& data, LogSink& log);

 private:
  ByteBuffer& m_out;
};

// Reads the security buffer at `at` of a message whose first `received`
// bytes came from the peer; the data must lie within them. A length of 0
// gives an empty result.
bool readBuffer(const ByteBuffer& msg, std::uint32_t at, std::uint32_t received, ByteBuffer& out);

struct Type1Message {
  std::uint32_t flags = 0;
  MultiString domain;
  MultiString workstation;
};

struct Type2Message {
  std::uint32_t flags = 0;
  MultiString targetName;
  MultiString netBiosComputerName;
  MultiString netBiosDomainName;
  MultiString dnsComputerName;
  MultiString dnsDomainName;
  ByteBuffer serverChallenge;
  ByteBuffer targetInfo;
};

struct Type3Message {
  std::uint32_t flags = 0;
  ByteBuffer lmResponse;
  ByteBuffer ntResponse;
  ByteBuffer sessionKey;
  MultiString domain;
  MultiString userName;
  MultiString workstation;
};

// Each fails with its own error line (and the result partly filled).
bool parseType1Bytes(const ByteBuffer& msg, Type1Message& out, LogSink& log);
bool parseType2Bytes(const ByteBuffer& msg, Type2Message& out, LogSink& log);
// Names without A in the flags are read in the code page.
bool parseType3Bytes(const ByteBuffer& msg, std::uint32_t oemCodePage, Type3Message& out, LogSink& log);

// The XML renderings, as utf-8 text with CR LF line ends.
void type1Xml(Type1Message& m, MultiString& out);
void type2Xml(Type2Message& m, MultiString& out);
void type3Xml(Type3Message& m, MultiString& out);

}  // namespace ntlm
