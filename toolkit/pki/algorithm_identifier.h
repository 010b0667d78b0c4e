#pragma once
// AlgorithmIdentifier in the decoded form the PKCS code works with: the
// content cipher's OID, IV and key length, the salt and iteration count of
// the PKCS#12 PBEs, and the hashes of RSAES-OAEP and RSASSA-PSS. It is made
// from a cipher choice, written as an Asn1Node tree, read from the XML form
// of ASN.1, and turned into a ready cipher with its settings. PBES2
// parameters are not its business (encrypted PKCS#8 reads those itself).
#include <cstdint>

#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/object_base.h"

class Asn1Node;
class JsonObjectImpl;
class LogSink;
class SymCipher;
class SymCipherSettings;
class XmlImpl;

class AlgorithmIdentifier : public ObjectBase {
 public:
  AlgorithmIdentifier();
  ~AlgorithmIdentifier() override = default;

  // Null when memory runs out.
  static AlgorithmIdentifier* create();

  // oid := the hash's OID (left empty for an id without one).
  void setHashAlg(int hashId);
  bool setPbe(const char* oidText, const std::uint8_t* saltBytes, std::uint32_t saltLength, std::int32_t iterations);
  // OID, stored key length and a fresh random IV for the cipher; false,
  // the object unchanged, for an unsupported cipher or a failed draw.
  bool setCipher(int cipherId, std::int32_t keyBits, LogSink& log);

  // The trees below carry one reference for the caller; null on failure.
  // SEQUENCE { oid, NULL when asked }; an empty oid becomes SHA-1's first.
  Asn1Node* toAsn(LogSink& log, bool includeNull);
  static Asn1Node* pssToAsn(const char* hashOid, std::int32_t saltLength, LogSink& log);
  // SEQUENCE { oid, the parameters the OID needs }.
  Asn1Node* toAsnWithParams(LogSink& log);

  // Fills a freshly made object from the cursor's AlgorithmIdentifier
  // element; the cursor is left on it.
  bool loadXml(XmlImpl& xml, LogSink& log);

  // A new cipher (the caller's) for the OID, with mode, key length, IV and
  // RC2 effective bits put into settings; the key is the caller's to set.
  // Null for an OID that names no content cipher. With a result object the
  // choice is recorded as the next element of its "pkcs7.decrypt" array.
  SymCipher* getByAlgorithmIdentifier(SymCipherSettings& settings, JsonObjectImpl* result, LogSink& log);

  void logParams(LogSink& log);

  CharBuilder oid;
  ByteBuffer salt;
  std::int32_t numIterations = 0;
  ByteBuffer iv;
  std::int32_t keyLengthInBits = 0;
  std::int32_t rsaPaddingHashAlg = 1;
  std::int32_t mgfHashAlg = 1;
  // As read; nothing writes it out.
  ByteBuffer oaepLabel;
};
