#include "toolkit/net/auth/ntlm_message.h"

#include <cstring>
#include <initializer_list>

#include "platform/kernel32/win_session.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/log_sink.h"

namespace ntlm {
namespace {

constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWX";
constexpr std::uint32_t kLetterBits[24] = {
    0x00000001u, 0x00000002u, 0x00000004u, 0x00000010u, 0x00000020u, 0x00000040u, 0x00000080u, 0x00000200u,
    0x00000400u, 0x00000800u, 0x00001000u, 0x00002000u, 0x00008000u, 0x00010000u, 0x00020000u, 0x00040000u,
    0x00080000u, 0x00100000u, 0x00400000u, 0x00800000u, 0x02000000u, 0x20000000u, 0x40000000u, 0x80000000u};

constexpr std::uint8_t kSignature[8] = {'N', 'T', 'L', 'M', 'S', 'S', 'P', 0};

std::uint16_t read16(const ByteBuffer& b, std::uint32_t at) {
  const std::uint8_t* p = b.getData() + at;
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

std::uint32_t read32(const ByteBuffer& b, std::uint32_t at) {
  const std::uint8_t* p = b.getData() + at;
  return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) | (std::uint32_t(p[3]) << 24);
}

void write16(ByteBuffer& b, std::uint32_t at, std::uint32_t v) {
  std::uint8_t* p = b.getData() + at;
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}

void write32(ByteBuffer& b, std::uint32_t at, std::uint32_t v) {
  write16(b, at, v & 0xFFFF);
  write16(b, at + 2, v >> 16);
}

// The signature's seven letters (the eighth byte is not looked at) and the
// message type; the caller has checked the length.
bool checkHeader(const ByteBuffer& msg, std::uint32_t type, const char* badSignature, const char* badType,
                 LogSink& log) {
  if (std::memcmp(msg.getData(), kSignature, 7) != 0) {
    log.logError(badSignature);
    return false;
  }
  if (read32(msg, 8) != type) {
    log.logError(badType);
    return false;
  }
  return true;
}

void setUtf16le(MultiString& out, const std::uint8_t* p, std::uint32_t bytes) {
  std::u16string units(bytes / 2, u'\0');
  for (std::uint32_t i = 0; i < units.size(); ++i) units[i] = static_cast<char16_t>(p[2 * i] | (p[2 * i + 1] << 8));
  out.clear();
  out.setUtf16N(units.data(), static_cast<std::uint32_t>(units.size()));
}

bool readAnsi(const ByteBuffer& msg, std::uint32_t at, std::uint32_t received, MultiString& out) {
  ByteBuffer bytes;
  if (!readBuffer(msg, at, received, bytes)) return false;
  out.clear();
  out.setAnsiN(reinterpret_cast<const char*>(bytes.getData()), bytes.getSize());
  return true;
}

bool readUtf16(const ByteBuffer& msg, std::uint32_t at, std::uint32_t received, MultiString& out) {
  ByteBuffer bytes;
  if (!readBuffer(msg, at, received, bytes)) return false;
  setUtf16le(out, bytes.getData(), bytes.getSize());
  return true;
}

// Walks the target-information pairs; a pair that runs past the block ends
// the walk with the names read so far.
void readTargetNames(Type2Message& m) {
  const ByteBuffer& info = m.targetInfo;
  std::uint32_t pos = 0;
  while (info.getSize() - pos >= 4) {
    const std::uint32_t id = read16(info, pos);
    const std::uint32_t len = read16(info, pos + 2);
    if (id == 0 || len > info.getSize() - pos - 4) break;
    const std::uint8_t* value = info.getData() + pos + 4;
    switch (id) {
      case 1: setUtf16le(m.netBiosComputerName, value, len); break;
      case 2: setUtf16le(m.netBiosDomainName, value, len); break;
      case 3: setUtf16le(m.dnsComputerName, value, len); break;
      case 4: setUtf16le(m.dnsDomainName, value, len); break;
      default: break;
    }
    pos += 4 + len;
  }
}

// One child of a rendering: a text (escaped: names come from a message)
// or bytes as upper-case hex.
struct XmlChild {
  const char* name;
  MultiString* text;
  const ByteBuffer* bytes;
};

void appendElement(CharBuilder& xml, const char* name, const char* value) {
  xml.append("\t<");
  xml.append(name);
  xml.append(">");
  const std::uint32_t from = xml.getSize();
  xml.append(value);
  xml.encodeXmlEntities(from);
  xml.append("</");
  xml.append(name);
  xml.append(">\r\n");
}

// One element per line, CR LF, children indented by a tab; the flags as
// hex and as letters come first.
void render(const char* root, std::uint32_t flags, std::initializer_list<XmlChild> children, MultiString& out) {
  CharBuilder xml;
  xml.append("<?xml version=\"1.0\" encoding=\"utf-8\" ?>\r\n<");
  xml.append(root);
  xml.append(">\r\n");
  CharBuilder value;
  value.appendHexInt(flags, true, 8);
  appendElement(xml, "flags", value.getString());
  value.clear();
  appendFlagLetters(flags, value);
  appendElement(xml, "flagChars", value.getString());
  for (const XmlChild& c : children) {
    value.clear();
    if (c.text) {
      value.append(c.text->getUtf8());
    } else {
      c.bytes->toHex(value);
    }
    appendElement(xml, c.name, value.getString());
  }
  xml.append("</");
  xml.append(root);
  xml.append(">\r\n");
  out.setUtf8Sb(xml);
}

}  // namespace

std::uint32_t flagForLetter(char letter) {
  for (int i = 0; i < 24; ++i)
    if (kLetters[i] == letter) return kLetterBits[i];
  return 0;
}

void appendFlagLetters(std::uint32_t flags, CharBuilder& out) {
  for (int i = 0; i < 24; ++i)
    if (flags & kLetterBits[i]) out.appendChar(kLetters[i]);
}

std::uint32_t letteredFlags(std::uint32_t flags) {
  std::uint32_t mask = 0;
  for (std::uint32_t bit : kLetterBits) mask |= bit;
  return flags & mask;
}

MessageWriter::MessageWriter(ByteBuffer& out, std::uint32_t type) : m_out(out) {
  m_out.clear();
  m_out.append(kSignature, sizeof kSignature);
  m_out.appendUInt32LE(type);
}

std::uint32_t MessageWriter::reserveBuffer() {
  const std::uint32_t at = m_out.getSize();
  m_out.appendFill(0, 8);
  return at;
}

void MessageWriter::appendVersion() {
  OSVERSIONINFOA version{};
  version.dwOSVersionInfoSize = sizeof version;
  if (!GetVersionExA(&version)) version = OSVERSIONINFOA{};
  m_out.appendByte(static_cast<std::uint8_t>(version.dwMajorVersion));
  m_out.appendByte(static_cast<std::uint8_t>(version.dwMinorVersion));
  m_out.appendUInt16LE(static_cast<std::uint16_t>(version.dwBuildNumber));
  m_out.appendFill(0, 3);
  m_out.appendByte(15);
}

bool MessageWriter::fillBuffer(std::uint32_t at, const ByteBuffer& data, LogSink& log) {
  if (data.getSize() > 0xFFFF) {
    log.logError("NTLM message field too long.");
    return false;
  }
  const std::uint32_t offset = m_out.getSize();
  if (!m_out.appendBuffer(data)) return false;
  write16(m_out, at, data.getSize());
  write16(m_out, at + 2, data.getSize());
  write32(m_out, at + 4, offset);
  return true;
}

bool readBuffer(const ByteBuffer& msg, std::uint32_t at, std::uint32_t received, ByteBuffer& out) {
  out.clear();
  if (std::uint64_t(at) + 8 > msg.getSize()) return false;
  const std::uint32_t len = read16(msg, at);
  const std::uint32_t offset = read32(msg, at + 4);
  if (std::uint64_t(offset) + len > received) return false;
  if (len == 0) return true;
  return out.append(msg.getData() + offset, len);
}

bool parseType1Bytes(const ByteBuffer& msg, Type1Message& out, LogSink& log) {
  if (msg.getSize() < 32) {
    log.logError("TYPE1 message is not long enough.");
    return false;
  }
  if (!checkHeader(msg, 1, "Expected TYPE1 message to begin with NTLMSSP.", "TYPE1 message type not equal to 1", log))
    return false;
  out.flags = read32(msg, 12);
  if (!readAnsi(msg, 16, msg.getSize(), out.domain)) {
    log.logError("Failed to get domain name from TYPE1 message.");
    return false;
  }
  if (!readAnsi(msg, 24, msg.getSize(), out.workstation)) {
    log.logError("Failed to get workstation name from TYPE1 message.");
    return false;
  }
  return true;
}

bool parseType2Bytes(const ByteBuffer& received, Type2Message& out, LogSink& log) {
  // A 32-byte message lacks the reserved field and the target-information
  // buffer: those read as zeros. Data must still lie within what came.
  if (received.getSize() < 32) {
    log.logError("TYPE2 message is not long enough.");
    return false;
  }
  ByteBuffer msg;
  if (!msg.appendBuffer(received) || !msg.appendFill(0, 48)) return false;
  const std::uint32_t size = received.getSize();
  if (!checkHeader(msg, 2, "Expected TYPE2 message to begin with NTLMSSP.", "TYPE2 message type not equal to 2", log))
    return false;
  out.flags = read32(msg, 20);
  const bool named = (out.flags & kFlagUnicode) ? readUtf16(msg, 12, size, out.targetName)
                                                 : readAnsi(msg, 12, size, out.targetName);
  if (!named) {
    log.logError("Failed to get target name from TYPE2 message.");
    return false;
  }
  out.serverChallenge.clear();
  out.serverChallenge.append(msg.getData() + 24, 8);
  if (!readBuffer(msg, 40, size, out.targetInfo)) {
    log.logError("Failed to get target info data from TYPE2 message.");
    return false;
  }
  readTargetNames(out);
  return true;
}

bool parseType3Bytes(const ByteBuffer& msg, std::uint32_t oemCodePage, Type3Message& out, LogSink& log) {
  if (msg.getSize() < 64) {
    log.logError("TYPE3 message is not long enough.");
    return false;
  }
  if (!checkHeader(msg, 3, "Expected TYPE3 message to begin with NTLMSSP.", "TYPE3 message type not equal to 3", log))
    return false;
  ByteBuffer domain, user, workstation;
  const struct {
    std::uint32_t at;
    ByteBuffer* into;
    const char* error;
  } fields[] = {
      {12, &out.lmResponse, "Failed to get LM Challenge Reponse from TYPE3 message."},
      {20, &out.ntResponse, "Failed to get NT Challenge Reponse from TYPE3 message."},
      {28, &domain, "Failed to get Domain Name from TYPE3 message."},
      {36, &user, "Failed to get Username from TYPE3 message."},
      {44, &workstation, "Failed to get Workstation name from TYPE3 message."},
      {52, &out.sessionKey, "Failed to get encrypted random session key from TYPE3 message."},
  };
  for (const auto& f : fields) {
    if (!readBuffer(msg, f.at, msg.getSize(), *f.into)) {
      log.logError(f.error);
      return false;
    }
  }
  out.flags = read32(msg, 60);
  const struct {
    ByteBuffer* bytes;
    MultiString* text;
  } names[] = {{&domain, &out.domain}, {&user, &out.userName}, {&workstation, &out.workstation}};
  for (const auto& n : names) {
    n.text->clear();
    if (n.bytes->isEmpty()) continue;
    if (out.flags & kFlagUnicode) {
      setUtf16le(*n.text, n.bytes->getData(), n.bytes->getSize());
    } else {
      n.text->setFromBytes(oemCodePage, *n.bytes, nullptr);
    }
  }
  return true;
}

void type1Xml(Type1Message& m, MultiString& out) {
  render("ntmlType1", m.flags, {{"domain", &m.domain, nullptr}, {"workstation", &m.workstation, nullptr}}, out);
}

void type2Xml(Type2Message& m, MultiString& out) {
  render("ntmlType2", m.flags,
         {{"targetName", &m.targetName, nullptr},
          {"netBiosComputerName", &m.netBiosComputerName, nullptr},
          {"netBiosDomainName", &m.netBiosDomainName, nullptr},
          {"dnsComputerName", &m.dnsComputerName, nullptr},
          {"dnsDomainName", &m.dnsDomainName, nullptr},
          {"serverChallenge", nullptr, &m.serverChallenge},
          {"targetInfo", nullptr, &m.targetInfo}},
         out);
}

void type3Xml(Type3Message& m, MultiString& out) {
  render("ntmlType3", m.flags,
         {{"domain", &m.domain, nullptr},
          {"username", &m.userName, nullptr},
          {"workstation", &m.workstation, nullptr},
          {"lmChallengeResponse", nullptr, &m.lmResponse},
          {"ntChallengeResponse", nullptr, &m.ntResponse}},
         out);
}

}  // namespace ntlm
