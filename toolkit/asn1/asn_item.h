#pragma once
// AsnItem: the second ASN.1 model, whose payload is held in the form of its
// kind (bits one per byte, OID arcs, UTF-16 units), and its DER writer,
// which sorts the elements of a SET.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <tommath.h>

#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/core/object_array.h"
#include "toolkit/asn1/oid_value.h"

class AsnItem {
 public:
  using ChildList = std::vector<std::unique_ptr<AsnItem>>;

  AsnItem() = default;
  AsnItem(const AsnItem&) = delete;
  AsnItem& operator=(const AsnItem&) = delete;
  virtual ~AsnItem() = default;

  static AsnItem* create();
  void clear();

  void setBoolean(bool value);
  void setInteger(const std::uint8_t* bytes, std::uint32_t n);
  void setBitString(const std::uint8_t* bits, std::uint32_t n);
  void setOctets(const std::uint8_t* bytes, std::uint32_t n);
  void setOid(const std::uint32_t* arcs, std::uint32_t count);
  void setUtf8(const std::uint16_t* units, std::uint32_t count);
  void setUtcTime(const std::uint8_t* bytes, std::uint32_t n) { setString(23, bytes, n); }
  void setIa5(const std::uint8_t* bytes, std::uint32_t n) { setString(22, bytes, n); }
  void setT61(const std::uint8_t* bytes, std::uint32_t n) { setString(20, bytes, n); }
  void setPrintable(const std::uint8_t* bytes, std::uint32_t n) { setString(19, bytes, n); }
  void setNull();
  void setSequence();
  void setSet();
  void setPrimitive(std::uint32_t tag, std::uint8_t tagClass, const std::uint8_t* bytes, std::uint32_t n);
  // Any class and tag, constructed, with a new empty child list when asked.
  void setConstructed(std::uint32_t tag, std::uint8_t tagClass, bool withList);

  // Taking setters: the item takes over the caller's payload.
  void takeConstructed(std::uint32_t tag, std::uint8_t tagClass, std::unique_ptr<ChildList> children);
  void takePrimitive(std::uint32_t tag, std::uint8_t tagClass, std::vector<std::uint8_t>&& bytes);
  void takeBitString(std::vector<std::uint8_t>&& bits);
  void takeOid(std::vector<std::uint32_t>&& arcs);
  void takeRelativeOid(std::vector<std::uint32_t>&& arcs);
  void takeUtf8(std::vector<std::uint16_t>&& units);

  std::uint32_t getTag() const { return m_tagNumber; }
  std::uint8_t getClass() const { return m_tagClass; }
  bool isConstructed() const { return m_constructed != 0; }
  // Bytes, bits, arcs or units, by kind.
  std::uint32_t getLength() const;
  const std::vector<std::uint8_t>& getBytes() const { return m_bytes; }
  const std::vector<std::uint32_t>& getArcs() const { return m_arcs; }
  const std::vector<std::uint16_t>& getUnits() const { return m_units; }
  bool getBoolean() const { return m_boolean; }
  std::int32_t numChildren() const { return m_children ? static_cast<std::int32_t>(m_children->size()) : 0; }
  AsnItem* getChild(std::int32_t index) const;
  bool getBignum(mp_int& number) const;
  void getOidText(CharBuilder& out) const;

  // Building: false unless this item is constructed with a child list.
  bool appendItem(AsnItem* item);
  bool appendOctets(const std::uint8_t* bytes, std::uint32_t n);
  bool appendInteger(const mp_int& number, LogSink& log);
  bool appendOid(const OidValue& oid);
  bool appendOidText(const char* text);
  bool appendNull();

  // Appends the DER of the item (universal items only).
  bool toDer(ByteBuffer& out) const;

  // Appends the XML form of the item and its descendants. With an external
  // list, OCTET STRING and tagged primitive content over 256 bytes goes to
  // a new buffer at the end of the list and the element holds its index;
  // with move set the item gives its bytes up. False only when a buffer
  // for the list could not be made (the text is written all the same).
  bool toXml(CharBuilder& out, ObjectArray* external, bool move);
  // The tagged form: universal, application, contextSpecific or private.
  bool toXmlTagged(CharBuilder& out, ObjectArray* external, bool move);

 private:
  void setString(std::uint32_t tag, const std::uint8_t* bytes, std::uint32_t n);
  void setKind(std::uint32_t tag, bool constructed);
  bool hasList() const { return m_constructed && m_children; }

  std::uint8_t m_constructed = 0;
  std::uint8_t m_tagClass = 0;
  std::uint32_t m_tagNumber = 0;
  bool m_boolean = false;
  std::vector<std::uint8_t> m_bytes;
  std::vector<std::uint32_t> m_arcs;
  std::vector<std::uint16_t> m_units;
  std::unique_ptr<ChildList> m_children;
};

// One identifier and length read from the start of data; counter is raised
// by every byte read.
struct AsnHeader {
  std::uint32_t tagNumber = 0;
  std::uint8_t tagClass = 0;
  bool constructed = false;
  std::uint32_t contentLength = 0;
  std::uint32_t headerLength = 0;
  bool indefinite = false;
  bool endOfContents = false;
};
bool parseAsnHeader(const std::uint8_t* data, std::uint32_t n, AsnHeader& header, std::uint32_t& counter,
                    LogSink& log);

// Decodes BER items one after the other (top level: depth 1). Null when an
// element inside fails; at the top level a header that fails ends the run
// (null with failOnHeaderError) and a length beyond the input sets abort.
std::unique_ptr<AsnItem::ChildList> decodeAsnConstructed(const std::uint8_t* data, std::uint32_t n,
                                                         bool failOnHeaderError, int depth, bool firstOnly,
                                                         bool& abort, std::uint32_t& consumed, LogSink& log);
// The first top-level item, owned by the caller, or null.
AsnItem* decodeAsn(const std::uint8_t* data, std::uint32_t n, std::uint32_t& consumed, LogSink& log);
// UTF-8 to UTF-16 units; a four-byte sequence becomes a surrogate pair.
bool utf8ToUtf16Units(const std::uint8_t* bytes, std::uint32_t n, std::vector<std::uint16_t>& units, LogSink& log);

// UTF-16 units as utf-8, appended; a surrogate pair is one four-byte
// character, any other unit 1, 2 or 3 bytes.
void unitsToUtf8(const std::uint16_t* units, std::uint32_t count, std::string& out);

// The writers of single elements; each appends to out and returns false at
// its limit (see the item writer).
bool writeDerBoolean(bool value, ByteBuffer& out);
bool writeDerPrimitive(std::uint8_t tagByte, const std::uint8_t* bytes, std::uint32_t n, ByteBuffer& out);
// One byte per bit, first bit first; at most 524,272 bits.
bool writeDerBitString(const std::uint8_t* bits, std::uint32_t n, ByteBuffer& out);
bool writeDerOid(const std::uint32_t* arcs, std::uint32_t count, ByteBuffer& out);
bool writeDerUtf8(const std::uint16_t* units, std::uint32_t count, ByteBuffer& out);
bool writeDerConstructed(const AsnItem::ChildList& children, std::uint8_t identifier, ByteBuffer& out);
// A SET with its elements in the X.690 order of a SET OF.
bool writeDerSet(const AsnItem::ChildList& children, ByteBuffer& out);
