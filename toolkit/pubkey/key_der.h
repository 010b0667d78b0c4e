#pragma once
// The DER framing shared by every key kind: which of the four forms a
// decoded tree has (PKCS#1 public or private, SubjectPublicKeyInfo,
// PKCS#8 PrivateKeyInfo), the key inside the two wrapped forms, and the
// writers of INTEGER sequences and of the two wrappers.
#include <cstdint>

class Asn1Node;
class ByteBuffer;
class CharBuilder;
class LogSink;
class WordBignum;

namespace KeyDer {

enum class Kind { None, Pkcs1Public, Pkcs1Private, Spki, Pkcs8 };

// The form of a SEQUENCE; for the wrapped forms oid receives the key
// algorithm OID.
Kind formOf(Asn1Node& root, CharBuilder& oid);
// The element inside the BIT STRING of a SubjectPublicKeyInfo or the
// OCTET STRING of a PrivateKeyInfo, with a reference; null logged.
Asn1Node* decodeInner(Asn1Node& root, Kind kind, LogSink& log);
// The one element of the bytes, with a reference; null (logged) for bytes
// that are not exactly one SEQUENCE.
Asn1Node* decodeWhole(const std::uint8_t* der, std::uint32_t n, LogSink& log);

// SEQUENCE of the numbers as INTEGERs, appended to out (cleared first).
bool writeIntegers(const WordBignum* const* numbers, int count, bool secure, ByteBuffer& out, LogSink& log);
// SEQUENCE { SEQUENCE { oid, NULL }, BIT STRING inner }.
bool wrapSpki(const char* oid, const ByteBuffer& inner, ByteBuffer& out, LogSink& log);
// SEQUENCE { INTEGER 0, SEQUENCE { oid, NULL }, OCTET STRING inner }; out
// is marked to be wiped.
bool wrapPkcs8(const char* oid, const ByteBuffer& inner, ByteBuffer& out, LogSink& log);

}  // namespace KeyDer
