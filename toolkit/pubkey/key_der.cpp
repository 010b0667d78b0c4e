/*
 * Recognises the container a DER key is in, unwraps it, and builds such containers. When reading,
 * formOf names the form from the shape of the parsed tree, and that Kind tells algorithmParams and
 * decodeInner which children to look at. When writing, a node tree is put together and handed to
 * encodeAndRelease, which drops it whether or not encoding worked. Trees from decodeInner and
 * decodeWhole belong to the caller, who gives them back through releaseNode.
 */
#include "toolkit/pubkey/key_der.h"

#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/asn1/asn1_node.h"
#include "toolkit/pubkey/word_bignum.h"

namespace KeyDer {

bool isUniversal(Asn1Node* node, std::uint32_t tag) {
  // Tag class 0 is universal; the numbers used here are 2 INTEGER, 3 BIT STRING, 4 OCTET STRING, 6
  // OBJECT IDENTIFIER and 16 SEQUENCE.
  return node && node->tagClass() == 0 && node->tagNumber() == tag;
}

}  // namespace KeyDer

namespace {

using KeyDer::isUniversal;

bool allIntegers(Asn1Node& seq) {
  for (std::int32_t i = 0; i < seq.numChildren(); ++i)
    if (!isUniversal(seq.getChild(i), 2)) return false;
  return true;
}

bool algorithmOid(Asn1Node* alg, CharBuilder& oid) {
  if (!isUniversal(alg, 16) || alg->numChildren() < 1) return false;
  Asn1Node* first = alg->getChild(0);
  return isUniversal(first, 6) && first->getOidString(oid);
}

// Encodes the node (taking its reference) into out.
bool encodeAndRelease(Asn1Node* node, ByteBuffer& out, LogSink& log) {
  if (!node) return false;
  const bool ok = node->encodeDer(out, false, log);
  node->decRef();
  return ok;
}

// Null params are written as an ASN.1 NULL, not left out, so this cannot serve algorithms such as
// Ed25519 whose parameters must be absent.
Asn1Node* algorithmIdentifier(const char* oid, Asn1Node* params) {
  Asn1Node* alg = Asn1Node::newSequence();
  if (!alg) {
    if (params) params->decRef();
    return nullptr;
  }
  if (!alg->appendChild(Asn1Node::newOid(oid)) || !alg->appendChild(params ? params : Asn1Node::newNull())) {
    alg->decRef();
    return nullptr;
  }
  return alg;
}

}  // namespace

namespace KeyDer {

Kind formOf(Asn1Node& root, CharBuilder& oid) {
  oid.clear();
  if (!isUniversal(&root, 16) || root.primitive()) return Kind::None;
  const std::int32_t n = root.numChildren();
  // Two children may also be an SPKI; the types tell them apart, two integers here against a
  // sequence and a BIT STRING.
  if (n == 2 && allIntegers(root)) return Kind::Pkcs1Public;
  if (n == 9 && allIntegers(root)) return Kind::Pkcs1Private;
  if (n == 2 && isUniversal(root.getChild(1), 3) && algorithmOid(root.getChild(0), oid)) return Kind::Spki;
  // More than three children are let through, since attributes or a public key may follow. The
  // version's value is checked later, in decodeInner.
  if (n >= 3 && isUniversal(root.getChild(0), 2) && isUniversal(root.getChild(2), 4) &&
      algorithmOid(root.getChild(1), oid))
    return Kind::Pkcs8;
  // A failed match may have left text in oid; callers get an OID only with Spki or Pkcs8.
  oid.clear();
  return Kind::None;
}

bool readUnsigned(Asn1Node* node, std::uint32_t maxBytes, WordBignum& out) {
  if (!node || node->tagClass() != 0 || !node->primitive() || !node->isInteger()) return false;
  const std::uint32_t n = node->contentLength();
  // The limit counts the sign byte: a 2048-bit modulus with its top bit set takes 257 content
  // bytes, not 256.
  if (n == 0 || n > maxBytes) return false;
  ByteBuffer bytes;
  bytes.setSecure(true);
  // A set top bit means a negative INTEGER: 0x80 is -128, while 128 is stored as 00 80.
  bool ok = node->getContentBytes(bytes) && bytes.getSize() == n && !(bytes.byteAt(0) & 0x80);
  ok = ok && out.fromBigEndianBytes(bytes.getData(), bytes.getSize());
  bytes.secureClearAndFree();
  return ok;
}

Asn1Node* algorithmParams(Asn1Node& root, Kind kind) {
  // Other kinds have no algorithm identifier; index -1 stands for no child.
  Asn1Node* alg = root.getChild(kind == Kind::Spki ? 0 : kind == Kind::Pkcs8 ? 1 : -1);
  return alg && alg->numChildren() >= 2 ? alg->getChild(1) : nullptr;
}

Asn1Node* decodeInner(Asn1Node& root, Kind kind, LogSink& log, bool anyElement) {
  ByteBuffer bytes;
  bytes.setSecure(true);
  bool ok = false;
  if (kind == Kind::Spki) {
    Asn1Node* bits = root.getChild(1);
    // The key is whole bytes: an unused-bit count other than 0 is no key.
    ByteBuffer all;
    // The first content byte is the unused-bit count, so 33 bytes carry a 32-byte key.
    ok = bits && bits->primitive() && bits->getContentBytes(all) && all.getSize() > 1 && all.byteAt(0) == 0 &&
         bytes.append(all.getData() + 1, all.getSize() - 1);
  } else if (kind == Kind::Pkcs8) {
    Asn1Node* version = root.getChild(0);
    std::int32_t v = -1;
    Asn1Node* octets = root.getChild(2);
    ok = version && version->contentLength() == 1 && version->getInt32(v) && (v == 0 || v == 1) && octets &&
         octets->primitive() && octets->getContentBytes(bytes);
  }
  Asn1Node* inner = ok ? decodeWhole(bytes.getData(), bytes.getSize(), log, anyElement) : nullptr;
  // Logs wrapper faults only; decodeWhole has already logged its own.
  if (!ok) log.logError("Invalid key wrapper.");
  bytes.secureClearAndFree();
  return inner;
}

Asn1Node* decodeWhole(const std::uint8_t* der, std::uint32_t n, LogSink& log, bool anyElement) {
  if (!der || n == 0) {
    log.logError("Empty DER.");
    return nullptr;
  }
  std::uint32_t consumed = 0;
  Asn1Node* root = DecodeToAsn(der, n, consumed, log);
  if (!root) {
    log.logError("Failed to decode key DER.");
    return nullptr;
  }
  // The element must fill the input exactly: 46 bytes consumed of 48 is refused. anyElement lifts
  // the sequence rule for keys whose inner value is another type, such as the OCTET STRING of
  // Ed25519.
  if (consumed != n || (!anyElement && (!isUniversal(root, 16) || root->primitive()))) {
    log.logError(consumed != n ? "Key DER has additional data." : "Key DER is not a sequence.");
    root->decRef();
    return nullptr;
  }
  return root;
}

void releaseNode(Asn1Node* node) {
  if (node) node->decRef();
}

bool writeIntegers(const WordBignum* const* numbers, int count, bool secure, ByteBuffer& out, LogSink& log) {
  out.clear();
  Asn1Node* seq = Asn1Node::newSequence();
  if (!seq) return false;
  ByteBuffer bytes;
  // secure marks just this scratch buffer; out is not marked here, unlike in wrapPkcs8.
  bytes.setSecure(secure);
  bool ok = true;
  for (int i = 0; ok && i < count; ++i) {
    bytes.clear();
    ok = numbers[i]->toBigEndianBytes(bytes) &&
         seq->appendChild(Asn1Node::newUnsignedInteger(bytes.getData(), bytes.getSize()));
  }
  bytes.secureClearAndFree();
  ok = ok && seq->numChildren() == count;
  if (!ok) {
    seq->decRef();
    return false;
  }
  return encodeAndRelease(seq, out, log);
}

bool wrapSpki(const char* oid, const ByteBuffer& inner, ByteBuffer& out, LogSink& log) {
  return wrapSpki(oid, nullptr, inner, out, log);
}

bool wrapSpki(const char* oid, Asn1Node* params, const ByteBuffer& inner, ByteBuffer& out, LogSink& log) {
  // out is emptied before inner is read, so the two must be different buffers.
  out.clear();
  Asn1Node* seq = Asn1Node::newSequence();
  if (!seq) {
    // params is handed over by the caller, so it is released even when no sequence could be made
    // to hold it.
    if (params) params->decRef();
    return false;
  }
  if (!seq->appendChild(algorithmIdentifier(oid, params)) ||
      !seq->appendChild(Asn1Node::newBitString(inner.getData(), inner.getSize())) || seq->numChildren() != 2) {
    seq->decRef();
    return false;
  }
  return encodeAndRelease(seq, out, log);
}

bool wrapPkcs8(const char* oid, const ByteBuffer& inner, ByteBuffer& out, LogSink& log) {
  return wrapPkcs8(oid, nullptr, inner, out, log);
}

bool wrapPkcs8(const char* oid, Asn1Node* params, const ByteBuffer& inner, ByteBuffer& out, LogSink& log) {
  // Marked before any key bytes can reach it. As in wrapSpki, inner must not be out.
  out.setSecure(true);
  out.clear();
  Asn1Node* seq = Asn1Node::newSequence();
  if (!seq) {
    if (params) params->decRef();
    return false;
  }
  if (!seq->appendChild(Asn1Node::newInteger(0)) || !seq->appendChild(algorithmIdentifier(oid, params)) ||
      !seq->appendChild(Asn1Node::newOctetString(inner.getData(), inner.getSize())) || seq->numChildren() != 3) {
    seq->decRef();
    return false;
  }
  return encodeAndRelease(seq, out, log);
}

}  // namespace KeyDer
