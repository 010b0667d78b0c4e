#pragma once
// Distinguished names: one RDN of a Name in the XML form of ASN.1 as text,
// the DistinguishedName object over such a Name, and DN text parsed back
// into a Name.
//
// Text form: RDNs joined by ", ", each LABEL=value. A value holding a
// comma, a double quote or a backslash stands in double quotes with its
// quotes and backslashes escaped by a backslash, so a value can never add
// a field when the text is read back.
#include <cstdint>

#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/core/multi_string.h"

class Asn1Node;
class XmlImpl;
class XmlTreeNode;

// Renders the RDN on which the document's cursor stands (a `set`); appends
// to out with ", " between RDNs. Style 0 to 3 chooses labels (3: "T" for
// Title; 1 and 2: the e-mail, serial number, Title and unknown attributes
// as OIDs with hex values).
bool appendRdnText(XmlImpl& xml, bool withLabels, int labelStyle, MultiString& out, LogSink& log);
// The same from a node of a tree the caller holds locked.
bool appendRdnNodeText(XmlTreeNode* set, bool withLabels, int labelStyle, CharBuilder& out, LogSink& log);
// A value element (printable, utf8, ia5, t61, universal) as utf-8 text;
// universal content is UTF-16 big-endian.
bool dnValueText(const XmlTreeNode* value, CharBuilder& out);
// Appends a value, quoted and escaped when it holds ',', '"' or '\'.
void appendDnValue(const char* value, std::uint32_t n, CharBuilder& out);

class DistinguishedName {
 public:
  DistinguishedName();
  // Shares the document (a fresh one when null).
  explicit DistinguishedName(XmlImpl* xml);
  DistinguishedName(const DistinguishedName&) = delete;
  DistinguishedName& operator=(const DistinguishedName&) = delete;
  virtual ~DistinguishedName();

  bool loadDer(const ByteBuffer& der, LogSink& log);
  bool toDnString(MultiString& out, LogSink& log);
  bool getXml(CharBuilder& out, LogSink& log);
  // A new handle on the value element of the attribute; the caller
  // releases it. Null when absent.
  XmlImpl* findValueNode(const char* oid, LogSink& log);
  bool getFieldValue(const char* oid, CharBuilder& out, LogSink& log);
  // tag null means "utf8"; a value blank after trimming removes the field.
  bool setField(const char* oid, const char* tag, const char* value, LogSink& log);
  bool removeField(const char* oid, LogSink& log);

 private:
  XmlImpl* m_dnXml = nullptr;
};

// A Name from DN text; null only when out of memory. Unknown labels are
// logged and their RDN dropped.
Asn1Node* dnTextToAsn(const char* text, LogSink& log);
bool dnTextToDer(const char* text, ByteBuffer& out, LogSink& log);
// The value of the first RDN whose label equals name exactly.
bool dnTextGetValue(const char* text, const char* name, CharBuilder& out, LogSink& log);
// "CN=..,O=..,OU=..,L=..,ST=..,C=.." for the labels present.
bool dnTextToShortForm(const char* text, CharBuilder& out, LogSink& log);
// The first "CN=", "ST=", "OU=", "SN=", "DC=", "SERIALNUMBER=", "C=", "S=",
// "E=", "L=", "O=" each removed once.
void stripDnLabels(const char* text, MultiString& out);
