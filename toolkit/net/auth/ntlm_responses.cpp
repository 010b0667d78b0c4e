#include "toolkit/net/auth/ntlm_responses.h"

#include <cstring>

#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/core/platform_utils.h"
#include "toolkit/crypto/des.h"
#include "toolkit/crypto/hmac.h"
#include "toolkit/crypto/md4.h"
#include "toolkit/crypto/md5.h"

namespace ntlm {
namespace {

constexpr std::uint8_t kLmMagic[8] = {'K', 'G', 'S', '!', '@', '#', '$', '%'};

}  // namespace

void desEncrypt7(const std::uint8_t* k, const std::uint8_t* block8, std::uint8_t* out8) {
  std::uint8_t key[8];
  key[0] = k[0] & 0xFE;
  for (int i = 1; i < 7; ++i) key[i] = static_cast<std::uint8_t>(((k[i - 1] << (8 - i)) | (k[i] >> i)) & 0xFE);
  key[7] = static_cast<std::uint8_t>((k[6] << 1) & 0xFE);
  DesCipher des;
  SymCipherSettings settings;
  settings.mode = CipherMode::kEcb;
  settings.paddingScheme = 3;
  settings.setKeyLength(56, CipherId::kDes);
  settings.key.setSecure(true);
  settings.key.setData(key, sizeof key);
  std::memset(key, 0, sizeof key);
  ByteBuffer in, out;
  in.setData(block8, 8);
  out.setSecure(true);
  NullLog log;
  if (des.encryptBytes(settings, in, out, log) && out.getSize() == 8) {
    std::memcpy(out8, out.getData(), 8);
  } else {
    std::memset(out8, 0, 8);
  }
}

bool desl(const ByteBuffer& key16, const ByteBuffer& data8, ByteBuffer& out) {
  if (key16.getSize() != 16 || data8.getSize() != 8) return false;
  std::uint8_t key[21] = {};
  std::memcpy(key, key16.getData(), 16);
  std::uint8_t result[24];
  for (int i = 0; i < 3; ++i) desEncrypt7(key + 7 * i, data8.getData(), result + 8 * i);
  out.clear();
  out.append(result, sizeof result);
  std::memset(key, 0, sizeof key);
  return true;
}

void ntHash(MultiString& password, ByteBuffer& out) {
  out.clear();
  out.setSecure(true);
  Md4::digestUtf16le(password, out);
}

void lmHash(MultiString& password, std::uint32_t oemCodePage, ByteBuffer& out) {
  SecureMultiString upper;
  upper.copyFrom(password);
  upper.toUpperCase();
  ByteBuffer bytes;
  bytes.setSecure(true);
  upper.appendBytesInCodePage(oemCodePage, bytes);
  // Only the first 14 bytes count; a shorter password is padded with zeros.
  std::uint8_t padded[14] = {};
  if (!bytes.isEmpty()) std::memcpy(padded, bytes.getData(), bytes.getSize() < 14 ? bytes.getSize() : 14);
  std::uint8_t hash[16];
  desEncrypt7(padded, kLmMagic, hash);
  desEncrypt7(padded + 7, kLmMagic, hash + 8);
  out.clear();
  out.setSecure(true);
  out.append(hash, sizeof hash);
  std::memset(padded, 0, sizeof padded);
  std::memset(hash, 0, sizeof hash);
}

bool computeNtlmV1Response(std::uint32_t type2Flags, MultiString& password, const ByteBuffer& serverChallenge,
                           const ByteBuffer& clientChallenge, std::uint32_t oemCodePage, ByteBuffer& ntResponse,
                           ByteBuffer& lmResponse, LogSink& log) {
  LogContextGuard context(&log, "computeNtlmV1Response");
  if (serverChallenge.getSize() != 8 || clientChallenge.getSize() != 8) return false;
  ByteBuffer nt, lm;
  ntHash(password, nt);
  lmHash(password, oemCodePage, lm);
  ntResponse.clear();
  lmResponse.clear();
  if (type2Flags & kExtendedSessionSecurity) {
    ByteBuffer both;
    both.appendBuffer(serverChallenge);
    both.appendBuffer(clientChallenge);
    std::uint8_t digest[16];
    Md5::digestBuffer(both, digest);
    ByteBuffer sessionChallenge;
    sessionChallenge.append(digest, 8);
    if (!desl(nt, sessionChallenge, ntResponse)) return false;
    lmResponse.appendBuffer(clientChallenge);
    lmResponse.appendFill(0, 16);
    return true;
  }
  if (!desl(nt, serverChallenge, ntResponse)) return false;
  if (type2Flags & kNegotiateLmKey) return lmResponse.appendBuffer(ntResponse);
  return desl(lm, serverChallenge, lmResponse);
}

void NTOWFv2(MultiString& password, MultiString& userName, MultiString& domain, ByteBuffer& key, LogSink& log) {
  LogContextGuard context(&log, "NTOWFv2");
  SecureMultiString text;
  text.copyFrom(userName);
  text.toUpperCase();
  text.append(domain);
  ByteBuffer bytes;
  bytes.setSecure(true);
  text.getUtf16LEBytes(false, bytes);
  ByteBuffer nt;
  ntHash(password, nt);
  std::uint8_t mac[16];
  Hmac::md5(nt.getData(), nt.getSize(), bytes.getData(), bytes.getSize(), mac);
  key.clear();
  key.setSecure(true);
  key.append(mac, sizeof mac);
  std::memset(mac, 0, sizeof mac);
}

bool computeNtlmV2Response(const ByteBuffer& key, const ByteBuffer& serverChallenge, const ByteBuffer& clientChallenge,
                           const ByteBuffer& timestamp, const ByteBuffer& targetInfo, ByteBuffer& ntResponse,
                           ByteBuffer& lmResponse) {
  if (key.getSize() != 16 || serverChallenge.getSize() != 8 || clientChallenge.getSize() != 8 ||
      timestamp.getSize() != 8)
    return false;
  ByteBuffer blob;
  blob.appendByte(1);
  blob.appendByte(1);
  blob.appendFill(0, 6);
  blob.appendBuffer(timestamp);
  blob.appendBuffer(clientChallenge);
  blob.appendFill(0, 4);
  blob.appendBuffer(targetInfo);
  blob.appendFill(0, 4);
  ByteBuffer signedPart;
  signedPart.appendBuffer(serverChallenge);
  signedPart.appendBuffer(blob);
  std::uint8_t proof[16];
  if (!Hmac::md5(key.getData(), 16, signedPart.getData(), signedPart.getSize(), proof)) return false;
  ntResponse.clear();
  ntResponse.append(proof, sizeof proof);
  ntResponse.appendBuffer(blob);
  ByteBuffer challenges;
  challenges.appendBuffer(serverChallenge);
  challenges.appendBuffer(clientChallenge);
  std::uint8_t lmProof[16];
  Hmac::md5(key.getData(), 16, challenges.getData(), challenges.getSize(), lmProof);
  lmResponse.clear();
  lmResponse.append(lmProof, sizeof lmProof);
  lmResponse.appendBuffer(clientChallenge);
  return true;
}

void currentFileTime(ByteBuffer& out) {
  constexpr std::int64_t kSecondsFrom1601To1970 = 11644473600LL;
  const auto ticks = static_cast<std::uint64_t>(currentTime() + kSecondsFrom1601To1970) * 10000000ull;
  out.clear();
  out.appendUInt64LE(ticks);
}

}  // namespace ntlm
