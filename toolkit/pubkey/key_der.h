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
// OCTET STRING of a PrivateKeyInfo, with a reference; null logged. It
// must be a SEQUENCE unless anyElement (a DSA key is one INTEGER).
Asn1Node* decodeInner(Asn1Node& root, Kind kind, LogSink& log, bool anyElement = false);
// The one element of the bytes, with a reference; null (logged) for bytes
// that are not exactly one SEQUENCE (one element of any kind if anyElement).
Asn1Node* decodeWhole(const std::uint8_t* der, std::uint32_t n, LogSink& log, bool anyElement = false);

// Drops the reference decodeWhole gave.
void releaseNode(Asn1Node* node);
// Decodes the bytes and loads the tree into the key (its loadFromAsn).
template <class Key>
bool loadWhole(Key& key, const std::uint8_t* der, std::uint32_t n, LogSink& log) {
  key.clear();
  Asn1Node* root = decodeWhole(der, n, log);
  if (!root) return false;
  const bool ok = key.loadFromAsn(*root, log);
  releaseNode(root);
  return ok;
}
// SEQUENCE of the numbers as INTEGERs, appended to out (cleared first).
bool writeIntegers(const WordBignum* const* numbers, int count, bool secure, ByteBuffer& out, LogSink& log);
// SEQUENCE { SEQUENCE { oid, NULL }, BIT STRING inner }.
bool wrapSpki(const char* oid, const ByteBuffer& inner, ByteBuffer& out, LogSink& log);
// The same with the algorithm parameters given (the node's reference is
// taken; null writes NULL).
bool wrapSpki(const char* oid, Asn1Node* params, const ByteBuffer& inner, ByteBuffer& out, LogSink& log);
// SEQUENCE { INTEGER 0, SEQUENCE { oid, NULL }, OCTET STRING inner }; out
// is marked to be wiped.
bool wrapPkcs8(const char* oid, const ByteBuffer& inner, ByteBuffer& out, LogSink& log);
bool wrapPkcs8(const char* oid, Asn1Node* params, const ByteBuffer& inner, ByteBuffer& out, LogSink& log);
// The parameters element of the AlgorithmIdentifier of a wrapped form
// (no reference added); null when there is none.
Asn1Node* algorithmParams(Asn1Node& root, Kind kind);
// A non-negative INTEGER of at most maxBytes content bytes into out.
bool readUnsigned(Asn1Node* node, std::uint32_t maxBytes, WordBignum& out);
// A primitive universal INTEGER, OCTET STRING and the like of that tag.
bool isUniversal(Asn1Node* node, std::uint32_t tag);

}  // namespace KeyDer
