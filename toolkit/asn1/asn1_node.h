#pragma once
// Asn1Node: the in-memory tree of ASN.1 elements, its BER decoder and its
// DER encoder, with the typed creators and accessors.
#include <cstdint>

#include <tommath.h>

#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/core/object_array.h"
#include "toolkit/core/shared_object.h"

// Constructed elements nest at most this deep in anything we decode; deeper
// input is refused instead of recursing without bound.
inline constexpr int kAsn1MaxDepth = 64;

// The universal tag name ("unknown" for numbers without one), and back
// (case-insensitive, 0 when unknown).
const char* asnTagName(std::uint32_t tag);
std::uint32_t asnTagFromName(const char* name);

class Asn1Node : public SharedObject {
 public:
  ~Asn1Node() override;

  // A new empty node with no reference taken; null when out of memory.
  static Asn1Node* createNode();

  // Tree operations.
  bool appendChild(Asn1Node* child);
  std::int32_t numChildren() const;
  Asn1Node* getChild(std::int32_t index);
  bool removeChild(std::int32_t index);
  Asn1Node* childAtPath(const char* path);
  bool getOidAtPath(const char* path, CharBuilder& out);
  bool getOctetsAtPath(const char* path, ByteBuffer& out);
  bool getChildContentBytes(std::int32_t index, ByteBuffer& out);
  bool getChildInt(std::int32_t index, std::int32_t& out);

  // Decodes the kept content of a lazily decoded node into children.
  bool decodeDeferred(bool decodeNow, LogSink& log);

  // Appends the node's DER (BER when keepIndefinite and it came so).
  bool encodeDer(ByteBuffer& out, bool keepIndefinite, LogSink& log);

  // Creators: each returns a node with one reference for the caller.
  static Asn1Node* newBoolean(bool value);
  static Asn1Node* newInteger(std::int32_t value);
  static Asn1Node* newUnsignedInteger(const std::uint8_t* bytes, std::uint32_t n);
  static Asn1Node* newIntegerFromBignum(const mp_int& number, LogSink& log);
  static Asn1Node* newOctetString(const std::uint8_t* bytes, std::uint32_t n);
  static Asn1Node* newBitString(const std::uint8_t* bytes, std::uint32_t n);
  static Asn1Node* newNull();
  static Asn1Node* newOid(const char* text);
  static Asn1Node* newSequence();
  static Asn1Node* newSet();
  static Asn1Node* newContextConstructed(std::uint32_t n);
  // Takes ownership of the buffer (may be null).
  static Asn1Node* newContextPrimitive(std::uint32_t n, ByteBuffer* content);
  static Asn1Node* newPrimitive(std::uint32_t tag, bool primitive, const std::uint8_t* bytes, std::uint32_t n);
  static Asn1Node* newString(std::uint32_t tag, const char* text);
  static Asn1Node* newBmpString(const char* utf8);
  static Asn1Node* newUniversalString(const char* utf8);
  static Asn1Node* newUtcTimeNow();
  static Asn1Node* newUtcTime(const char* text);

  // Setters.
  void setBoolean(bool value);
  void setInteger(std::int32_t value);
  bool setContent(const std::uint8_t* bytes, std::uint32_t n);
  bool setOid(const char* text);

  // Accessors.
  bool isSequence() const { return m_tagNumber == 16; }
  bool isInteger() const { return m_tagNumber == 2; }
  bool isOid() const { return m_tagNumber == 6; }
  bool isOctetString() const { return m_tagNumber == 4; }
  bool isBitString() const { return m_tagNumber == 3; }
  bool getContentBytes(ByteBuffer& out);
  bool getBitStringBytes(ByteBuffer& out);
  bool getOidString(CharBuilder& out);
  bool getIntegerMagnitude(ByteBuffer& out);
  bool getBignum(mp_int& number);
  bool getInt32(std::int32_t& out);
  std::int32_t getIntValue();
  bool getBoolean();
  bool getIntegerMagnitudeBase64(CharBuilder& out, LogSink& log);
  // The content as base64 (a leading 0x00 of an odd count above 2 dropped);
  // url: base64url without '='.
  bool getIntegerBase64(CharBuilder& out, bool url, LogSink& log);
  // As getIntegerBase64 after 0x00 bytes in front up to the length.
  bool getIntegerBase64Padded(CharBuilder& out, bool url, std::uint32_t length, LogSink& log);
  bool bitStringIntegerToBase64(CharBuilder& out, LogSink& log);
  bool octetsToBignum(mp_int& number, LogSink& log);
  // Appends the INTEGER content as upper-case hex, logs its length under
  // the name logTag and notes when getIntegerMagnitude drops a byte.
  void logIntegerContent(const char* logTag, CharBuilder& out, LogSink& log);
  bool bitStringIntegerToBignum(mp_int& number, LogSink& log);

  std::uint8_t tagClass() const { return m_tagClass; }
  bool primitive() const { return m_primitive != 0; }
  bool indefinite() const { return m_indefinite != 0; }
  bool longFormLength() const { return m_longFormLength != 0; }
  std::uint32_t tagNumber() const { return m_tagNumber; }
  std::uint32_t contentLength() const { return m_contentLength; }
  bool hasKeptContent() const { return m_keptContent != nullptr; }
  bool hasChildList() const { return m_children != nullptr; }

  // Fields the decoder and the creators fill.
  void setHeader(std::uint8_t tagClass, bool primitive, std::uint32_t tagNumber);
  void setIndefinite(bool on) { m_indefinite = on ? 1 : 0; }
  void setLongFormLength(bool on) { m_longFormLength = on ? 1 : 0; }
  bool ensureChildList();
  bool keepContent(const std::uint8_t* bytes, std::uint32_t n);
  ObjectArray* childList() { return m_children; }

 private:
  Asn1Node() = default;
  const std::uint8_t* contentData() const;
  // The element inside a BIT STRING's bytes, with a reference; null logged.
  Asn1Node* decodeBitStringContent(LogSink& log);
  void freeContent();
  bool encodeLocked(ByteBuffer& out, bool keepIndefinite, LogSink& log);

  ObjectArray* m_children = nullptr;
  std::uint8_t m_tagClass = 0;
  std::uint8_t m_primitive = 1;
  std::uint8_t m_indefinite = 0;
  std::uint8_t m_longFormLength = 0;
  std::uint32_t m_tagNumber = 0;
  std::uint32_t m_contentLength = 0;
  std::uint8_t m_inlineContent[4] = {};
  ByteBuffer* m_contentBuffer = nullptr;
  ByteBuffer* m_keptContent = nullptr;
};

// Decodes BER elements into holders appended to `into` (one SharedObjectRef
// per top-level element). maxCount 0 means no limit.
bool decodeBer(const std::uint8_t* data, std::uint32_t n, ObjectArray& into, std::uint32_t maxCount, bool decodeNow,
               std::uint32_t& consumed, LogSink& log);
// The first element fully decoded, with one reference for the caller.
Asn1Node* DecodeToAsn(const std::uint8_t* data, std::uint32_t n, std::uint32_t& consumed, LogSink& log);
// As DecodeToAsn, keeping definite-length constructed content undecoded.
Asn1Node* decodeToAsnLazy(const std::uint8_t* data, std::uint32_t n, LogSink& log);

// Hash, mask hash and salt length of an RSASSA-PSS AlgorithmIdentifier.
bool parseRsaSsaPssParams(Asn1Node& node, int& hashId, int& maskHashId, int& saltLength, LogSink& log);

// Minimal two's-complement big-endian bytes of a 32-bit value.
void int32ToDerBytes(std::int32_t value, ByteBuffer& out);
