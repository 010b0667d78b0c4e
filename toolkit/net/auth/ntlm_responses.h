#pragma once
// The LM and NT responses of an NTLM authenticate message: the password
// hashes (LMOWFv1, NTOWFv1, NTOWFv2 of MS-NLMP), its DES and DESL, and the
// NTLMv1 (with the NTLM2 session response), NTLMv2 and LMv2 responses. No
// state: the one object setting they read, the OEM code page, is passed in.
// Every buffer that holds a hash or key is marked secure.
#include <cstdint>

class ByteBuffer;
class LogSink;
class MultiString;

namespace ntlm {

inline constexpr std::uint32_t kNegotiateLmKey = 0x00000400u;            // letter I
inline constexpr std::uint32_t kExtendedSessionSecurity = 0x00080000u;  // letter Q

// Single DES of one block under a 7-byte key spread over 8 key bytes.
void desEncrypt7(const std::uint8_t* key7, const std::uint8_t* block8, std::uint8_t* out8);
// Three desEncrypt7 of data under the key padded to 21 bytes; replaces out
// with 24 bytes. False, out untouched, unless the key is 16 bytes and the
// data 8.
bool desl(const ByteBuffer& key16, const ByteBuffer& data8, ByteBuffer& out);

// Both replace out with 16 bytes.
void ntHash(MultiString& password, ByteBuffer& out);
void lmHash(MultiString& password, std::uint32_t oemCodePage, ByteBuffer& out);

// 24-byte NT and LM responses chosen by the Type2 flags as received.
bool computeNtlmV1Response(std::uint32_t type2Flags, MultiString& password, const ByteBuffer& serverChallenge,
                           const ByteBuffer& clientChallenge, std::uint32_t oemCodePage, ByteBuffer& ntResponse,
                           ByteBuffer& lmResponse, LogSink& log);

// HMAC-MD5 under the NT hash over the upper-cased user name followed by the
// domain as it is, in UTF-16LE; replaces key with 16 bytes.
void NTOWFv2(MultiString& password, MultiString& userName, MultiString& domain, ByteBuffer& key, LogSink& log);

// NTProofStr and the client blob (48 bytes plus the target information),
// and LMv2 (24 bytes). False, outputs untouched, unless the key is 16 bytes
// and the challenges and the timestamp 8.
bool computeNtlmV2Response(const ByteBuffer& key, const ByteBuffer& serverChallenge, const ByteBuffer& clientChallenge,
                           const ByteBuffer& timestamp, const ByteBuffer& targetInfo, ByteBuffer& ntResponse,
                           ByteBuffer& lmResponse);

// Replaces out with the current UTC time as a little-endian Windows file
// time in whole seconds.
void currentFileTime(ByteBuffer& out);

}  // namespace ntlm
