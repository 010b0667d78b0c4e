#pragma once
// SafeBagAttributes: the attributes that travel with a certificate or a key
// in a PKCS#12 file (friendly name, local key id, any other attribute as an
// XML snippet of the XML form of ASN.1), and their "Bag Attributes" text as
// PEM files carry it in front of a block.
#include <cstdint>

#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/core/object_array.h"
#include "toolkit/core/object_base.h"

class SafeBagAttributes : public ObjectBase {
 public:
  static SafeBagAttributes* create();
  SafeBagAttributes() = default;
  SafeBagAttributes(const SafeBagAttributes&) = delete;
  SafeBagAttributes& operator=(const SafeBagAttributes&) = delete;
  ~SafeBagAttributes() override;

  void clear();
  bool copyFrom(const SafeBagAttributes& other);
  bool hasAny() const;

  // Appends the "Bag Attributes" lines (CR LF ended); nothing when empty.
  bool exportPemBagAttributes(CharBuilder& out, LogSink& log) const;
  // Reads the text in front of a PEM block. Lenient: a line it does not
  // know is skipped. Null text is no attributes (true).
  bool setBagAttributes(const char* text, LogSink& log);
  bool setBagAttribute(const char* name, const char* value, LogSink& log);
  // One snippet from an OID and a hex value ("" or "<No Values>": none).
  bool addBmpStringAttribute(const char* oid, const char* hexValue, LogSink& log);
  bool addOctetsAttribute(const char* oid, const char* hexValue, LogSink& log);

  CharBuilder friendlyName;
  ByteBuffer localKeyId;
  CharBuilderArray otherAttributes;

 private:
  bool addSnippet(const char* oid, const char* hexValue, bool bmpString, LogSink& log);
};
