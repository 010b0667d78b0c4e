#pragma once
// OCSP (RFC 6960) without network access: a request built from a JSON
// description of CertIDs, and a reply described as JSON. Nothing in a
// reply is verified: not its signature, not the responder, not the nonce.
#include <cstdint>

class ByteBuffer;
class JsonObjectImpl;
class LogSink;
class XmlImpl;

// The DER of an OCSPRequest into out (cleared first); false with
// "Invalid JSON." when a CertID field is missing.
bool createOcspRequest(JsonObjectImpl& description, ByteBuffer& out, LogSink& log);
// The responseStatus of the reply with its description in out (emptied
// first), or -1. Members written before a failure stay.
std::int32_t parseOcspReply(const ByteBuffer& reply, JsonObjectImpl& out, LogSink& log);
// The BasicOCSPResponse, as the XML form of its ASN.1, into out.
void SingleResponse(XmlImpl& basic, JsonObjectImpl& out, LogSink& log);
