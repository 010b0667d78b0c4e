#pragma once
// The XML form of ASN.1: DER to XML through AsnItems, and XML back to
// Asn1Node trees and DER.
#include <cstdint>

#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/core/object_array.h"
#include "toolkit/asn1/asn1_node.h"

class XmlImpl;

// Decodes the DER and writes its XML form (several top-level elements come
// out inside one sequence). True when at least one item was decoded and
// every element was whole; large content goes to external when given.
bool der_to_xml(const ByteBuffer& der, bool failOnHeaderError, bool firstOnly, CharBuilder& out,
                ObjectArray* external, LogSink& log);

// The cursor's element as a node tree with one reference for the caller;
// null when it converts to nothing or holds a fault (nesting over the
// limit, an external index outside the list). Elements marked src="ext"
// take their bytes from external, and fail without it.
Asn1Node* asn1FromXml(XmlImpl& xml, LogSink& log, ObjectArray* external = nullptr);
// Parses the text and converts its root element.
Asn1Node* asn1FromXmlText(const char* text, LogSink& log);

// The cursor's element as DER in out (cleared first).
bool xml_to_der(XmlImpl& xml, ByteBuffer& out, LogSink& log, ObjectArray* external = nullptr);

// In verbose logging only: the XML form of the DER as the data value
// "der_xml". Never to be handed key material.
bool logDerXml(const ByteBuffer& der, LogSink& log);
