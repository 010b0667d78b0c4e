// Secret keys of JCEKS stores: the sealed-object stream of a tag-3 entry,
// and the serialized key spec it encrypts. Both have one fixed shape, so
// they are written and parsed by hand.
#include <cstring>
#include <new>

#include "toolkit/core/log_sink.h"
#include "toolkit/crypto/pbes.h"
#include "toolkit/crypto/r250.h"
#include "toolkit/asn1/asn1_xml.h"
#include "toolkit/pki/java_key_store.h"

namespace {

constexpr std::uint8_t kByteArrayUid[8] = {0xAC, 0xF3, 0x17, 0xF8, 0x06, 0x08, 0x54, 0xE0};
constexpr std::uint8_t kSealedUid[8] = {0xCD, 0x57, 0xCA, 0x59, 0xE7, 0x30, 0xBB, 0x53};
constexpr std::uint8_t kSealedObjectUid[8] = {0x3E, 0x36, 0x3D, 0xA6, 0xC3, 0xB7, 0x54, 0x70};
constexpr std::uint8_t kKeySpecUid[8] = {0x5B, 0x47, 0x0B, 0x66, 0xE2, 0x30, 0x61, 0x4D};
constexpr char kSealAlg[] = "PBEWithMD5AndTripleDES";
constexpr std::uint32_t kSealIterations = 20;

// Appends the serialization pieces; any failed append sticks.
class StreamWriter {
 public:
  explicit StreamWriter(ByteBuffer& out) : m_out(out) {}
  StreamWriter& bytes(std::initializer_list<std::uint8_t> b) {
    for (std::uint8_t x : b) m_ok = m_ok && m_out.appendByte(x);
    return *this;
  }
  StreamWriter& raw(const void* p, std::uint32_t n) {
    m_ok = m_ok && (n == 0 || m_out.append(p, n));
    return *this;
  }
  // A 2-byte length and the bytes; false when it does not fit.
  StreamWriter& str(const char* s, std::uint32_t n) {
    if (n > 0xFFFFu) m_ok = false;
    m_ok = m_ok && m_out.appendUInt16BE(static_cast<std::uint16_t>(n));
    return raw(s, n);
  }
  StreamWriter& str(const char* s) { return str(s, static_cast<std::uint32_t>(std::strlen(s))); }
  StreamWriter& str(const CharBuilder& s) { return str(s.getString(), s.getSize()); }
  StreamWriter& u16(std::uint16_t v) {
    m_ok = m_ok && m_out.appendUInt16BE(v);
    return *this;
  }
  StreamWriter& array(const ByteBuffer& b) {
    m_ok = m_ok && m_out.appendUInt32BE(b.getSize());
    return raw(b.getData(), b.getSize());
  }
  bool ok() const { return m_ok; }

 private:
  ByteBuffer& m_out;
  bool m_ok = true;
};

// Reads at a position; every miss or differing byte sticks as a failure.
class StreamReader {
 public:
  StreamReader(const ByteBuffer& in, std::uint32_t* pos) : m_in(in), m_pos(pos) {}
  StreamReader& expect(std::initializer_list<std::uint8_t> b) {
    for (std::uint8_t x : b) {
      std::uint8_t got = 0;
      m_ok = m_ok && m_in.readByte(m_pos, &got) && got == x;
    }
    return *this;
  }
  StreamReader& skip(std::uint32_t n) {
    m_ok = m_ok && *m_pos <= m_in.getSize() && n <= m_in.getSize() - *m_pos;
    if (m_ok) *m_pos += n;
    return *this;
  }
  StreamReader& u16(std::uint16_t& v) {
    m_ok = m_ok && m_in.readUInt16(m_pos, false, &v);
    return *this;
  }
  StreamReader& str(CharBuilder& out) {
    std::uint16_t n = 0;
    out.clear();
    m_ok = m_ok && m_in.readUInt16(m_pos, false, &n) && (n == 0 || m_in.readToSb(m_pos, n, out));
    return *this;
  }
  StreamReader& str() {
    std::uint16_t n = 0;
    u16(n);
    return skip(n);
  }
  StreamReader& array(ByteBuffer& out) {
    std::uint32_t n = 0;
    out.clear();
    m_ok = m_ok && m_in.readUInt32(m_pos, false, &n) && n <= m_in.getSize() - *m_pos &&
           (n == 0 || m_in.readToBuffer(m_pos, n, out));
    return *this;
  }
  bool ok() const { return m_ok; }

 private:
  const ByteBuffer& m_in;
  std::uint32_t* m_pos;
  bool m_ok = true;
};

bool textBetween(const CharBuilder& text, const char* open, const char* close, CharBuilder& out) {
  out.clear();
  const char* s = text.getString();
  if (!s) return false;
  const char* a = std::strstr(s, open);
  if (!a) return false;
  a += std::strlen(open);
  const char* b = std::strstr(a, close);
  return b && out.appendN(a, static_cast<std::uint32_t>(b - a));
}

// A count of at most 8 hex digits; 0 for anything else.
std::uint32_t parseHexCount(const CharBuilder& hex) {
  if (hex.getSize() == 0 || hex.getSize() > 8) return 0;
  std::uint32_t v = 0;
  for (std::uint32_t i = 0; i < hex.getSize(); ++i) {
    const char c = hex.getString()[i];
    int d = -1;
    if (c >= '0' && c <= '9') d = c - '0';
    if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    if (d < 0) return 0;
    v = v * 16 + static_cast<std::uint32_t>(d);
  }
  return v;
}

void trimBlanks(CharBuilder& s) {
  std::uint32_t start = 0, end = s.getSize();
  const char* p = s.getString();
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (start < end && blank(p[start])) ++start;
  while (end > start && blank(p[end - 1])) --end;
  CharBuilder kept;
  kept.appendN(p + start, end - start);
  s.setSb(kept);
}

}  // namespace

JksSecretKeyEntry::JksSecretKeyEntry() { encryptedContent.setSecure(true); }

JksSecretKeyEntry::~JksSecretKeyEntry() { encryptedContent.secureClearAndFree(); }

bool appendSealedKeyStream(const JksSecretKeyEntry& e, ByteBuffer& out) {
  StreamWriter w(out);
  w.bytes({0xAC, 0xED, 0x00, 0x05, 0x73, 0x72}).str("com.sun.crypto.provider.SealedObjectForKeyProtector");
  w.raw(kSealedUid, 8).bytes({0x02, 0x00, 0x00, 0x78, 0x72}).str("javax.crypto.SealedObject");
  w.raw(kSealedObjectUid, 8).bytes({0x02, 0x00, 0x04});
  w.bytes({0x5B}).str("encodedParams").bytes({0x74}).str("[B");
  w.bytes({0x5B}).str("encryptedContent").bytes({0x71, 0x00, 0x7E, 0x00, 0x02});
  w.bytes({0x4C}).str("paramsAlg").bytes({0x74}).str("Ljava/lang/String;");
  w.bytes({0x4C}).str("sealAlg").bytes({0x71, 0x00, 0x7E, 0x00, 0x03, 0x78, 0x70});
  w.bytes({0x75, 0x72}).str("[B").raw(kByteArrayUid, 8).bytes({0x02, 0x00, 0x00, 0x78, 0x70});
  w.array(e.encodedParams);
  w.bytes({0x75, 0x71, 0x00, 0x7E, 0x00, 0x05}).array(e.encryptedContent);
  w.bytes({0x74}).str(e.paramsAlg).bytes({0x74}).str(e.sealAlg);
  return w.ok();
}

JksSecretKeyEntry* readSecretKey(std::uint32_t /*version*/, const ByteBuffer& bytes, std::uint32_t* pos,
                                 LogSink& log) {
  log.enterContext("readSecretKey", false);
  if (log.verbose() && *pos < bytes.getSize())
    log.logDataHex("javaSerializedObjectSecretKey", bytes.getDataAt(*pos), bytes.getSize() - *pos);
  JksSecretKeyEntry* entry = new (std::nothrow) JksSecretKeyEntry();
  bool ok = entry != nullptr;
  StreamReader r(bytes, pos);
  if (ok) {
    r.expect({0xAC, 0xED});
    if (!r.ok()) {
      log.logError("Stream magic for Java serialized object not correct.");
      ok = false;
    }
  }
  if (ok) {
    std::uint16_t v = 0, fields = 0xFFFF, superFields = 0xFFFF;
    r.u16(v).expect({0x73, 0x72}).str().skip(8).expect({0x02}).u16(fields);
    ok = r.ok() && fields == 0;
    r.expect({0x78, 0x72}).str().skip(8).expect({0x02}).u16(superFields);
    ok = ok && r.ok() && superFields == 4;
    r.skip(1).str().expect({0x74, 0x00, 0x02, 0x5B, 0x42});
    r.skip(1).str().expect({0x71, 0x00, 0x7E, 0x00, 0x02});
    r.skip(1).str().expect({0x74}).str();
    r.skip(1).str().expect({0x71, 0x00, 0x7E}).skip(2);
    r.expect({0x78, 0x70});
    r.expect({0x75, 0x72}).str().skip(8).expect({0x02}).skip(2).expect({0x78, 0x70}).array(entry->encodedParams);
    ok = ok && r.ok();
  }
  if (ok && !der_to_xml(entry->encodedParams, true, false, entry->encodedParamsXml, nullptr, log)) {
    log.logError("Error converting encoded Params DER to XML.");
    ok = false;
  }
  if (ok) {
    if (log.verbose()) log.logDataSb("encodedParamsXml", entry->encodedParamsXml);
    r.expect({0x75, 0x71, 0x00, 0x7E}).skip(2).array(entry->encryptedContent);
    r.expect({0x74}).str(entry->paramsAlg).expect({0x74}).str(entry->sealAlg);
    ok = r.ok();
    if (ok && log.verbose()) {
      log.logDataSb("paramsAlg", entry->paramsAlg);
      log.logDataSb("sealAlg", entry->sealAlg);
    }
  }
  log.leaveContext();
  if (!ok) {
    delete entry;
    return nullptr;
  }
  return entry;
}

bool JksSecretKeyEntry::sealKey(const char* password, const ByteBuffer& key, CharBuilder& algorithm, LogSink& log) {
  log.enterContext("sealKey", false);
  encodedParams.clear();
  encodedParamsXml.clear();
  encryptedContent.secureClear();
  paramsAlg.clear();
  sealAlg.clear();
  trimBlanks(algorithm);

  ByteBuffer inner;
  inner.setSecure(true);
  StreamWriter w(inner);
  w.bytes({0xAC, 0xED, 0x00, 0x05, 0x73, 0x72}).str("javax.crypto.spec.SecretKeySpec").raw(kKeySpecUid, 8);
  w.bytes({0x02, 0x00, 0x02, 0x4C}).str("algorithm").bytes({0x74}).str("Ljava/lang/String;");
  w.bytes({0x5B}).str("key").bytes({0x74}).str("[B").bytes({0x78, 0x70});
  w.bytes({0x74}).str(algorithm);
  w.bytes({0x75, 0x72}).str("[B").raw(kByteArrayUid, 8).bytes({0x02, 0x00, 0x00, 0x78, 0x70}).array(key);

  ByteBuffer salt;
  bool ok = w.ok() && R250::genRandomBytes(8, salt, log) &&
            PBEWithMD5AndTripleDES_decrypt(true, password, salt, kSealIterations, inner, encryptedContent, log);
  if (ok) {
    // SEQUENCE { OCTET STRING salt, INTEGER 20 }, and its XML form.
    StreamWriter p(encodedParams);
    p.bytes({0x30, 0x0D, 0x04, 0x08}).raw(salt.getData(), 8).bytes({0x02, 0x01, kSealIterations});
    CharBuilder b64;
    ok = p.ok() && salt.encode("base64", b64) && encodedParamsXml.append("<sequence><octets>") &&
         encodedParamsXml.appendSb(b64) && encodedParamsXml.append("</octets><int>14</int></sequence>") &&
         paramsAlg.setString(kSealAlg) && sealAlg.setString(kSealAlg);
  }
  log.leaveContext();
  return ok;
}

bool JksSecretKeyEntry::unsealKey(const char* password, ByteBuffer& key, CharBuilder& algorithm,
                                  LogSink& log) const {
  log.enterContext("unsealKey", false);
  key.secureClear();
  key.setSecure(true);
  algorithm.clear();
  log.logDataSb("encodedParams", encodedParamsXml);
  bool ok = false;
  CharBuilder saltText, countText;
  ByteBuffer salt;
  std::uint32_t count = 0;
  if (textBetween(encodedParamsXml, "<int>", "</int>", countText)) count = parseHexCount(countText);
  if (count == 0 || count > kMaxSealIterations) {
    log.logError("invalid iterationCount");
  } else if (textBetween(encodedParamsXml, "<octets>", "</octets>", saltText) &&
             salt.appendEncoded(saltText.getString(), "base64") && salt.getSize() == 8) {
    ByteBuffer plain;
    plain.setSecure(true);
    if (PBEWithMD5AndTripleDES_decrypt(false, password, salt, static_cast<std::int32_t>(count), encryptedContent,
                                       plain, log)) {
      if (log.verbose()) log.logDataUint("unsealedObjectLen", plain.getSize());
      std::uint32_t pos = 0;
      StreamReader r(plain, &pos);
      r.expect({0xAC, 0xED});
      if (!r.ok()) {
        log.logError("Stream magic for Java serialized object not correct.");
      } else {
        std::uint16_t version = 0, fields = 0;
        r.u16(version).expect({0x73, 0x72}).str().skip(8).expect({0x02}).u16(fields);
        if (r.ok() && fields != 2) {
          log.logError("Expected 2 fields.");
        } else {
          r.expect({0x4C}).str().expect({0x74}).str();
          r.expect({0x5B}).str().expect({0x74}).str().expect({0x78, 0x70});
          r.expect({0x74}).str(algorithm);
          if (r.ok()) log.logDataSb("algorithm", algorithm);
          r.expect({0x75, 0x72}).str().skip(8).expect({0x02}).skip(2).expect({0x78, 0x70}).array(key);
          ok = r.ok();
          if (ok) log.logDataUint("unsealedKeyLen", key.getSize());
        }
      }
    }
  }
  if (!ok) {
    key.secureClear();
    algorithm.clear();
  }
  log.leaveContext();
  return ok;
}
