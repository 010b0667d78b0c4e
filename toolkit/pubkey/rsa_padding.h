#pragma once
// The RSA encodings of PKCS #1 v2.2 on byte blocks: type-1 and type-2
// padding, OAEP, PSS with MGF1, and the DigestInfo of a hash. The type-2
// and OAEP decoders read the whole block whatever it holds and fail every
// case alike.
#include <cstdint>

class ByteBuffer;
class LogSink;

namespace RsaPadding {

// 00 01 FF.. 00 data, k bytes; false when data is longer than k - 11.
bool padType1(const std::uint8_t* data, std::uint32_t n, std::uint32_t k, ByteBuffer& block);
// Strict: 00 01, at least eight FF, 00, then the data (appended to out).
bool unpadType1(const std::uint8_t* block, std::uint32_t k, ByteBuffer& out);
// 00 02, at least eight random nonzero bytes, 00, data.
bool padType2(const std::uint8_t* data, std::uint32_t n, std::uint32_t k, ByteBuffer& block, LogSink& log);
bool unpadType2(const std::uint8_t* block, std::uint32_t k, ByteBuffer& out);

bool mgf1(int hashId, const std::uint8_t* seed, std::uint32_t seedLen, std::uint32_t maskLen, ByteBuffer& mask);

bool oaepEncode(const std::uint8_t* data, std::uint32_t n, const std::uint8_t* label, std::uint32_t labelLen,
                int hashId, int mgfHashId, std::uint32_t k, ByteBuffer& block, LogSink& log);
bool oaepDecode(const std::uint8_t* block, std::uint32_t k, const std::uint8_t* label, std::uint32_t labelLen,
                int hashId, int mgfHashId, ByteBuffer& out);

// EMSA-PSS over emBits = modulus bits - 1, MGF1 with mgfHashId.
bool pssEncode(const std::uint8_t* hash, std::uint32_t hLen, int hashId, int mgfHashId, std::uint32_t saltLen,
               int modulusBits, ByteBuffer& block, LogSink& log);
// saltLen < 0: the salt length is taken from the block.
bool pssVerify(const std::uint8_t* block, std::uint32_t k, const std::uint8_t* hash, std::uint32_t hLen, int hashId,
               int mgfHashId, int saltLen, int modulusBits);

// DER SEQUENCE { SEQUENCE { OID, NULL }, OCTET STRING digest }; false for
// an id without an OID.
bool digestInfo(int hashId, const std::uint8_t* digest, std::uint32_t n, ByteBuffer& out, LogSink& log);

// Constant-time equality of two byte runs of one length.
bool equalCt(const std::uint8_t* a, const std::uint8_t* b, std::uint32_t n);

}  // namespace RsaPadding
