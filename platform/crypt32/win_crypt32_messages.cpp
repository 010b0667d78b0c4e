// The stand-in crypt32's messages: the Windows calling conventions (size
// queries, ERROR_MORE_DATA, signer indexes, recipient lookup in the
// caller's stores, keys from the containers) around the CMS work of the
// hook (win_crypt32_messages.h).
#include "platform/crypt32/win_crypt32_messages.h"

#include <strings.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <set>

#include "platform/kernel32/last_error.h"
#include "platform/ncrypt/win_advapi32_crypt.h"
#include "platform/crypt32/win_crypt32_internal.h"
#include "platform/crypt32/win_crypt32_keys.h"
#include "platform/ncrypt/win_key_containers.h"

namespace {

constexpr DWORD kErrorNotEnoughMemory = 8;
constexpr DWORD kErrorFileNotFound = 2;
// A message is held whole in memory; far larger input is refused rather
// than grown without end.
constexpr std::size_t kMaxMessage = std::size_t(1) << 30;

constexpr const char* kOidRc2Cbc = "1.2.840.113549.3.2";
// Known here only so that encryptMessage can refuse it with CRYPT_E_UNKNOWN_ALGO before the hook
// is asked.
constexpr const char* kOidRc4 = "1.2.840.113549.3.4";
constexpr const char* kOidSubjectKeyId = "2.5.29.14";

// Atomic so the hook can be swapped while other threads are inside message calls. Only the pointer
// is shared: the structure behind it is not copied and has to outlive every call that loaded it.
std::atomic<const CryptMsgHook*> g_hook{nullptr};

using win::Fail;

// Zeroing comes before clear(), since clear() sets the size to 0 and would leave nothing to
// overwrite. explicit_bzero is used because a plain memset of memory that is not read again may be
// optimized away.
void wipe(std::vector<BYTE>& v) {
  if (!v.empty()) explicit_bzero(v.data(), v.size());
  v.clear();
}

// The usual size protocol: null data asks for the size.
BOOL answer(const void* value, std::size_t n, void* out, DWORD* outLen) {
  // The length pointer is required even for a plain size query, so callers for which it is
  // optional test it themselves before coming here.
  if (!outLen) return Fail(E_INVALIDARG_CODE);
  // Lengths go back as 32-bit values; without this check the cast below would silently cut a
  // larger size short.
  if (n > 0xFFFFFFFFu) return Fail(kErrorNotEnoughMemory);
  return win::AnswerBytes(value, DWORD(n), out, *outLen);
}

BOOL answerU32(DWORD v, void* out, DWORD* outLen) { return answer(&v, 4, out, outLen); }

// Tests one bit, so a combined value passes: X509_ASN_ENCODING | PKCS_7_ASN_ENCODING (0x10001) is
// accepted, X509_ASN_ENCODING alone (0x1) is not.
bool pkcs7Encoding(DWORD encoding) { return (encoding & PKCS_7_ASN_ENCODING) != 0; }

// Callers load the hook once and keep the returned pointer for the whole operation, so a
// concurrent SetCryptMsgHook cannot have one call decode with one hook and decrypt with another.
const CryptMsgHook* hookOrFail() {
  const CryptMsgHook* hook = g_hook.load();
  if (!hook) SetLastError(NTE_PROVIDER_DLL_FAIL);
  return hook;
}

bool decodeMessage(const CryptMsgHook& hook, const BYTE* msg, DWORD n, CryptMsgParts& parts) {
  if (!msg || n == 0) {
    // No bytes counts as input that ended too early, whatever the pointer; a null pointer with a
    // nonzero length is a caller's mistake.
    SetLastError(n == 0 ? CRYPT_E_ASN1_EOD : E_INVALIDARG_CODE);
    return false;
  }
  DWORD error = CRYPT_E_ASN1_BADTAG;
  if (hook.decode(msg, n, parts, error)) return true;
  // A hook that fails without naming an error still yields a nonzero code, so a failure never
  // shows up as last error 0.
  SetLastError(error ? error : CRYPT_E_ASN1_BADTAG);
  return false;
}

// A CERT_INFO naming issuer and serial number, laid out in one buffer
// (CMSG_RECIPIENT_INFO_PARAM); Windows keeps serials least significant
// byte first.
std::vector<std::uint64_t> certInfoOf(const std::vector<BYTE>& issuer, const std::vector<BYTE>& serial,
                                      std::size_t& size) {
  // Rounded up to a multiple of 8, so the issuer bytes start aligned behind the structure; the
  // serial follows the issuer directly, without padding.
  const std::size_t head = (sizeof(CERT_INFO) + 7) & ~std::size_t(7);
  size = head + issuer.size() + serial.size();
  // 64-bit elements give the CERT_INFO at the front its alignment. The structure's pointers aim
  // into this vector's own heap block: moving the vector keeps them valid, while a copy would
  // still point into the original.
  std::vector<std::uint64_t> buffer((size + 7) / 8 + 1, 0);
  BYTE* base = reinterpret_cast<BYTE*>(buffer.data());
  CERT_INFO info{};
  info.Issuer.cbData = DWORD(issuer.size());
  info.Issuer.pbData = base + head;
  info.SerialNumber.cbData = DWORD(serial.size());
  info.SerialNumber.pbData = base + head + issuer.size();
  if (!issuer.empty()) std::memcpy(base + head, issuer.data(), issuer.size());
  // The parsed serial is big-endian and is turned round here: 01 02 03 is stored as 03 02 01.
  std::reverse_copy(serial.begin(), serial.end(), base + head + issuer.size());
  std::memcpy(base, &info, sizeof info);
  return buffer;
}

// The subjectKeyIdentifier of a certificate (the extension's OCTET STRING
// opened); empty when it has none.
std::vector<BYTE> keyIdOf(const BYTE* der, const CertParts& parts) {
  for (const CertExtensionParts& e : parts.extensions) {
    if (e.oid != kOidSubjectKeyId || e.value.length < 2) continue;
    const BYTE* v = der + e.value.offset;
    // Accepts just an OCTET STRING with a one-byte length that fills the extension exactly. A
    // 20-byte identifier is 04 14 plus 20 bytes, and 20 + 2 equals the value length of 22.
    // Anything else is passed over as if the extension were absent.
    if (v[0] != 0x04 || v[1] >= 0x80 || DWORD(v[1]) + 2 != e.value.length) continue;
    return std::vector<BYTE>(v + 2, v + 2 + v[1]);
  }
  return {};
}

bool sameName(const BYTE* a, DWORD an, const std::vector<BYTE>& b) {
  // Identical encodings match without the certificate hook; only names that differ in bytes need
  // its comparison, and without a hook those count as different.
  if (an == b.size() && (an == 0 || std::memcmp(a, b.data(), an) == 0)) return true;
  const Crypt32CertHook* certs = win::Crypt32CertHookInstalled();
  return certs && certs->namesMatch(a, an, b.data(), DWORD(b.size()));
}

// The certificate of the message that the signer names, as Windows finds
// it in the message's own store; -1 when there is none.
int signerCertificate(const CryptMsgParts& parts, const CryptMsgSigner& signer) {
  const Crypt32CertHook* certs = win::Crypt32CertHookInstalled();
  if (!certs) return -1;
  for (std::size_t i = 0; i < parts.certificates.size(); ++i) {
    const std::vector<BYTE>& der = parts.certificates[i];
    CertParts cp;
    // A certificate that cannot be parsed is skipped, not fatal, so one odd entry does not hide
    // the signer's certificate further on.
    if (!certs->parse(der.data(), DWORD(der.size()), cp)) continue;
    // A signer named by key identifier is matched by that alone, with no fallback to issuer and
    // serial, which may be empty in that case. The first match wins when several certificates fit.
    if (!signer.keyId.empty()) {
      if (keyIdOf(der.data(), cp) == signer.keyId) return int(i);
      continue;
    }
    if (cp.serial == signer.serial && sameName(der.data() + cp.issuer.offset, cp.issuer.length, signer.issuer))
      return int(i);
  }
  return -1;
}

// One signer checked over the content: the signer's certificate, when
// found, goes to *signerCert whether or not the signature holds.
BOOL verifySigner(const CRYPT_VERIFY_MESSAGE_PARA* para, DWORD index, const BYTE* msg, DWORD n,
                  const BYTE* detached, std::size_t detachedLen, bool isDetached, CryptMsgParts& parts,
                  PCCERT_CONTEXT* signerCert) {
  // Cleared before any check, so the caller never finds a stale context in it after an early
  // failure.
  if (signerCert) *signerCert = nullptr;
  if (!para || para->cbSize < sizeof(CRYPT_VERIFY_MESSAGE_PARA) || !pkcs7Encoding(para->dwMsgAndCertEncodingType))
    return Fail(E_INVALIDARG_CODE);
  if (para->pfnGetSignerCertificate) return Fail(E_INVALIDARG_CODE);
  const CryptMsgHook* hook = hookOrFail();
  if (!hook || !decodeMessage(*hook, msg, n, parts)) return FALSE;
  if (parts.type != CMSG_SIGNED) return Fail(CRYPT_E_UNEXPECTED_MSG_TYPE);
  // This is also the answer for a SignedData without signers, where even index 0 is out of range.
  // Callers can walk the signers by raising the index until they get this error.
  if (index >= parts.signers.size()) return Fail(CRYPT_E_NO_SIGNER);
  const int at = signerCertificate(parts, parts.signers[index]);
  if (at < 0) return Fail(CRYPT_E_NOT_FOUND);
  const std::vector<BYTE>& der = parts.certificates[std::size_t(at)];
  // For a detached signature the caller's bytes are what is verified, and content carried in the
  // message itself is ignored.
  const BYTE* content = isDetached ? detached : parts.content.data();
  const std::size_t contentLen = isDetached ? detachedLen : parts.content.size();
  DWORD error = NTE_BAD_SIGNATURE;
  const bool ok = hook->verifySigner(msg, n, index, content, contentLen, der.data(), der.size(), error);
  // Done before the result is looked at, so a caller can still see who claimed to sign when the
  // signature fails. The caller owns the context and has to free it in both cases.
  if (signerCert) *signerCert = crypt32::CreateContext(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, der.data(),
                                                       DWORD(der.size()));
  if (!ok) return Fail(error ? error : NTE_BAD_SIGNATURE);
  SetLastError(0);
  return TRUE;
}

// Verification runs in full on every call, size queries included, and the content is handed out
// only after it succeeded. A null decodedSize asks for the check alone. A FALSE caused by a short
// output buffer comes after a good signature, so the last error tells the two apart, and
// signerCert is set in both.
BOOL verifyMessageSignature(CRYPT_VERIFY_MESSAGE_PARA* para, DWORD index, const BYTE* signedBlob, DWORD signedSize,
                            BYTE* decoded, DWORD* decodedSize, PCCERT_CONTEXT* signerCert) {
  CryptMsgParts parts;
  const BOOL ok = verifySigner(para, index, signedBlob, signedSize, nullptr, 0, false, parts, signerCert);
  if (!ok) {
    const DWORD error = GetLastError();
    if (decodedSize) *decodedSize = 0;
    return Fail(error);
  }
  if (!decodedSize) return TRUE;
  return answer(parts.content.data(), parts.content.size(), decoded, decodedSize);
}

// The pieces are joined in array order into one buffer, because the hook takes the content as a
// single run: pieces of 3 and 5 bytes are verified as 8 bytes. With a count of 0 the signature is
// checked over empty content.
BOOL verifyDetachedMessageSignature(CRYPT_VERIFY_MESSAGE_PARA* para, DWORD index, const BYTE* signature,
                                    DWORD signatureSize, DWORD count, const BYTE* toBeSigned[],
                                    DWORD toBeSignedSizes[], PCCERT_CONTEXT* signerCert) {
  if (signerCert) *signerCert = nullptr;
  if (count && (!toBeSigned || !toBeSignedSizes)) return Fail(E_INVALIDARG_CODE);
  std::vector<BYTE> content;
  for (DWORD i = 0; i < count; ++i) {
    if (!toBeSigned[i] && toBeSignedSizes[i]) return Fail(E_INVALIDARG_CODE);
    // Checked before the piece is copied, so the total never grows past the limit.
    if (content.size() + toBeSignedSizes[i] > kMaxMessage) return Fail(kErrorNotEnoughMemory);
    content.insert(content.end(), toBeSigned[i], toBeSigned[i] + toBeSignedSizes[i]);
  }
  CryptMsgParts parts;
  return verifySigner(para, index, signature, signatureSize, content.data(), content.size(), true, parts,
                      signerCert);
}

// ---- Decryption

// The recipient's key through the certificate's key-provider link: the
// certificate's container opened as the link says, silently.
bool recipientKey(PCCERT_CONTEXT cert, std::vector<BYTE>& blob) {
  DWORD size = 0;
  // A missing link gets its own error code, which decryptMessage relies on to tell "no key here"
  // from "key present but not obtainable".
  if (!crypt32::GetContextProperty(cert, CERT_KEY_PROV_INFO_PROP_ID, nullptr, &size)) {
    SetLastError(CRYPT_E_NO_KEY_PROPERTY);
    return false;
  }
  // Rounded up to whole 64-bit elements for alignment: a size of 100 gives 13 elements, 104 bytes.
  // The property's strings lie in this buffer too, so it has to live until the container has been
  // opened.
  std::vector<std::uint64_t> buffer(size / 8 + 1);
  if (!crypt32::GetContextProperty(cert, CERT_KEY_PROV_INFO_PROP_ID, buffer.data(), &size)) {
    SetLastError(CRYPT_E_NO_KEY_PROPERTY);
    return false;
  }
  const auto* info = reinterpret_cast<const CRYPT_KEY_PROV_INFO*>(buffer.data());
  HCRYPTPROV prov = 0;
  // Of the stored flags only the machine keyset bit is passed on; CRYPT_SILENT is always added.
  if (!CryptAcquireContextW(&prov, info->pwszContainerName, info->pwszProvName, info->dwProvType,
                            (info->dwFlags & CRYPT_MACHINE_KEYSET) | CRYPT_SILENT))
    return false;
  // Any key spec other than AT_SIGNATURE is taken as the exchange key.
  const DWORD keySpec = info->dwKeySpec == AT_SIGNATURE ? AT_SIGNATURE : AT_KEYEXCHANGE;
  const bool ok = win::keys::PrivateKeyOfContext(prov, keySpec, blob);
  // Saved around the release, which may set an error of its own; the caller decides by the one
  // from PrivateKeyOfContext.
  const DWORD error = GetLastError();
  CryptReleaseContext(prov, 0);
  SetLastError(error);
  return ok;
}

// Walks recipients in message order and, for each, the stores in the caller's order. Lack of a
// certificate or key moves the search on, but the first key obtained settles the call: if the hook
// cannot decrypt with it, that error is returned and no further recipient is tried. A size query
// also decrypts the whole message.
BOOL decryptMessage(CRYPT_DECRYPT_MESSAGE_PARA* para, const BYTE* encrypted, DWORD encryptedSize, BYTE* decrypted,
                    DWORD* decryptedSize, PCCERT_CONTEXT* exchangeCert) {
  if (exchangeCert) *exchangeCert = nullptr;
  if (!para || para->cbSize < sizeof(CRYPT_DECRYPT_MESSAGE_PARA) || !pkcs7Encoding(para->dwMsgAndCertEncodingType) ||
      (para->cCertStore && !para->rghCertStore))
    return Fail(E_INVALIDARG_CODE);
  const CryptMsgHook* hook = hookOrFail();
  CryptMsgParts parts;
  if (!hook || !decodeMessage(*hook, encrypted, encryptedSize, parts)) return FALSE;
  if (parts.type != CMSG_ENVELOPED) return Fail(CRYPT_E_UNEXPECTED_MSG_TYPE);
  // The first recipient whose certificate is in a store with a key that
  // can be had; a key that was found but not usable names the failure.
  DWORD keyError = 0;
  for (DWORD r = 0; r < parts.recipients.size(); ++r) {
    const CryptMsgRecipient& recipient = parts.recipients[r];
    // Recipients named by key identifier have no issuer to look up. They are skipped but still
    // counted, since r has to stay the recipient's index in the message for the hook.
    if (recipient.issuer.empty()) continue;
    std::size_t infoSize = 0;
    std::vector<std::uint64_t> info = certInfoOf(recipient.issuer, recipient.serial, infoSize);
    for (DWORD s = 0; s < para->cCertStore; ++s) {
      PCCERT_CONTEXT cert = crypt32::SubjectFromStore(para->rghCertStore[s], reinterpret_cast<CERT_INFO*>(info.data()));
      if (!cert) continue;
      std::vector<BYTE> blob;
      if (!recipientKey(cert, blob)) {
        // Remembers the latest real key failure, reported if no later candidate works. A
        // certificate without a key link leaves it alone, so when that is all there was, the
        // result is CRYPT_E_NO_DECRYPT_CERT.
        if (GetLastError() != CRYPT_E_NO_KEY_PROPERTY) keyError = GetLastError();
        crypt32::FreeContext(cert);
        continue;
      }
      std::vector<BYTE> content;
      DWORD error = NTE_BAD_DATA;
      const bool ok = hook->decrypt(encrypted, encryptedSize, r, blob.data(), blob.size(), content, error);
      // The private key is erased as soon as the hook returns, before success or failure is
      // considered, so no path leaves it behind.
      wipe(blob);
      if (!ok) {
        wipe(content);
        crypt32::FreeContext(cert);
        return Fail(error ? error : NTE_BAD_DATA);
      }
      BOOL done = TRUE;
      if (decryptedSize) done = answer(content.data(), content.size(), decrypted, decryptedSize);
      // Kept because the cleanup below may change the last error, and the caller needs the size
      // protocol's own code, such as ERROR_MORE_DATA. The found certificate goes to the caller
      // only on success; otherwise it is freed here and exchangeCert stays null.
      const DWORD answerError = GetLastError();
      wipe(content);
      if (done && exchangeCert)
        *exchangeCert = cert;
      else
        crypt32::FreeContext(cert);
      if (!done) return Fail(answerError);
      SetLastError(0);
      return TRUE;
    }
  }
  return Fail(keyError ? keyError : CRYPT_E_NO_DECRYPT_CERT);
}

// ---- Low-level messages (decoding)

struct Msg {
  DWORD encoding = 0;
  // 0 accepts whatever type the message turns out to have; otherwise msgUpdate rejects a different
  // one.
  DWORD expectedType = 0;
  // Kept after decoding, because the decrypt hook reads the encoded message again.
  std::vector<BYTE> bytes;
  // Set by the final update even when decoding then fails. Finished with parts.type 0 therefore
  // means a message that could not be used.
  bool finished = false;
  CryptMsgParts parts;
  bool decrypted = false;
  std::vector<BYTE> content;  // the decrypted content
  ~Msg() {
    wipe(content);
    if (decrypted) wipe(parts.content);
  }
};

// Guards the set of open handles, not the messages themselves: msgOf drops it before returning, so
// calls on one handle must not overlap with each other or with its close.
std::mutex g_msgLock;
std::set<Msg*> g_msgs;

// The message of a handle, or null (E_INVALIDARG) for one that is not.
Msg* msgOf(HCRYPTMSG h) {
  std::lock_guard<std::mutex> guard(g_msgLock);
  // The handle is the object's address, but it is only compared with the set's entries here; it is
  // not dereferenced until it is known to be open.
  Msg* m = static_cast<Msg*>(h);
  if (g_msgs.count(m)) return m;
  SetLastError(E_INVALIDARG_CODE);
  return nullptr;
}

HCRYPTMSG msgOpenToDecode(DWORD encoding, DWORD, DWORD msgType, HCRYPTPROV_LEGACY, CERT_INFO*,
                          CMSG_STREAM_INFO* streamInfo) {
  if (!pkcs7Encoding(encoding) || streamInfo || msgType > CMSG_ENCRYPTED) {
    SetLastError(E_INVALIDARG_CODE);
    return nullptr;
  }
  auto* m = new Msg;
  m->encoding = encoding;
  m->expectedType = msgType;
  std::lock_guard<std::mutex> guard(g_msgLock);
  g_msgs.insert(m);
  return m;
}

// Chunks are merely collected until the final one, which triggers decoding of the whole. A chunk
// refused for its arguments or size leaves the collected bytes and the open state as they were,
// even if it was marked final.
BOOL msgUpdate(HCRYPTMSG h, const BYTE* data, DWORD size, BOOL final) {
  Msg* m = msgOf(h);
  if (!m) return FALSE;
  if (m->finished) return Fail(CRYPT_E_MSG_ERROR);
  if (size && !data) return Fail(E_INVALIDARG_CODE);
  // Written as a subtraction, which cannot wrap because the held size never exceeds the limit:
  // with 10 bytes of room left, a chunk of 11 is refused and one of 10 is taken.
  if (size > kMaxMessage - m->bytes.size()) return Fail(kErrorNotEnoughMemory);
  m->bytes.insert(m->bytes.end(), data, data + size);
  if (!final) return TRUE;
  m->finished = true;
  const CryptMsgHook* hook = hookOrFail();
  if (!hook || !decodeMessage(*hook, m->bytes.data(), DWORD(m->bytes.size()), m->parts)) {
    // Whatever the hook filled in before failing is dropped. Type 0 then makes msgGetParam and
    // msgControl answer CRYPT_E_STREAM_MSG_NOT_READY.
    m->parts = CryptMsgParts();
    return FALSE;
  }
  if (m->expectedType && m->parts.type != m->expectedType) {
    m->parts = CryptMsgParts();
    return Fail(CRYPT_E_INVALID_MSG_TYPE);
  }
  return TRUE;
}

BOOL msgGetParam(HCRYPTMSG h, DWORD paramType, DWORD index, void* data, DWORD* size) {
  Msg* m = msgOf(h);
  if (!m) return FALSE;
  if (!size) return Fail(E_INVALIDARG_CODE);
  if (!m->finished || m->parts.type == 0) return Fail(CRYPT_E_STREAM_MSG_NOT_READY);
  const CryptMsgParts& p = m->parts;
  switch (paramType) {
    case CMSG_TYPE_PARAM: return answerU32(p.type, data, size);
    case CMSG_INNER_CONTENT_TYPE_PARAM:
      if (p.innerContentType.empty()) return answer(nullptr, 0, data, size);
      // The terminating null is part of the returned size, as callers expect a C string.
      return answer(p.innerContentType.c_str(), p.innerContentType.size() + 1, data, size);
    case CMSG_CONTENT_PARAM:
      if (p.type == CMSG_ENVELOPED) {
        // Enveloped content exists only after a successful CMSG_CTRL_DECRYPT through msgControl;
        // the other types have theirs straight from decoding.
        if (!m->decrypted) return Fail(CRYPT_E_NOT_DECRYPTED);
        return answer(m->content.data(), m->content.size(), data, size);
      }
      if (p.type != CMSG_DATA && p.type != CMSG_SIGNED) return Fail(CRYPT_E_INVALID_MSG_TYPE);
      return answer(p.content.data(), p.content.size(), data, size);
    case CMSG_SIGNER_COUNT_PARAM:
      if (p.type != CMSG_SIGNED) return Fail(CRYPT_E_INVALID_MSG_TYPE);
      return answerU32(DWORD(p.signers.size()), data, size);
    case CMSG_RECIPIENT_COUNT_PARAM:
      if (p.type != CMSG_ENVELOPED) return Fail(CRYPT_E_INVALID_MSG_TYPE);
      return answerU32(DWORD(p.recipients.size()), data, size);
    case CMSG_RECIPIENT_INFO_PARAM: {
      if (p.type != CMSG_ENVELOPED) return Fail(CRYPT_E_INVALID_MSG_TYPE);
      if (index >= p.recipients.size()) return Fail(CRYPT_E_INVALID_INDEX);
      std::size_t need = 0;
      const std::vector<std::uint64_t> info = certInfoOf(p.recipients[index].issuer, p.recipients[index].serial, need);
      // A size query or a short buffer goes through the usual protocol with no data to copy, since
      // the bytes could not be used before their pointers are adjusted.
      if (!data || *size < need) return answer(nullptr, need, data, size);
      // The pointers are made again for the caller's buffer.
      BYTE* out = static_cast<BYTE*>(data);
      // The copied pointers still aim into the local vector, which dies on return. Each is turned
      // into an offset from the old base and applied to the new one. The structure is changed in a
      // local copy because the caller's buffer need not be aligned for CERT_INFO.
      std::memcpy(out, info.data(), need);
      CERT_INFO moved{};
      std::memcpy(&moved, out, sizeof moved);
      const BYTE* base = reinterpret_cast<const BYTE*>(info.data());
      moved.Issuer.pbData = out + (moved.Issuer.pbData - base);
      moved.SerialNumber.pbData = out + (moved.SerialNumber.pbData - base);
      std::memcpy(out, &moved, sizeof moved);
      *size = DWORD(need);
      return TRUE;
    }
    default: return Fail(CRYPT_E_INVALID_MSG_TYPE);
  }
}

BOOL msgControl(HCRYPTMSG h, DWORD flags, DWORD ctrlType, const void* ctrlPara) {
  Msg* m = msgOf(h);
  if (!m) return FALSE;
  if (ctrlType != CMSG_CTRL_DECRYPT) return Fail(CRYPT_E_CONTROL_TYPE);
  const auto* para = static_cast<const CMSG_CTRL_DECRYPT_PARA*>(ctrlPara);
  if (!para || para->cbSize < sizeof(CMSG_CTRL_DECRYPT_PARA)) return Fail(E_INVALIDARG_CODE);
  const HCRYPTPROV prov = para->hCryptProv;
  // The caller's context goes with the call when asked, on every path.
  struct Release {
    HCRYPTPROV prov;
    bool on;
    ~Release() {
      if (!on) return;
      // This runs after the return expression has set the last error, so the release must not
      // replace it.
      const DWORD error = GetLastError();
      CryptReleaseContext(prov, 0);
      SetLastError(error);
    }
  } release{prov, (flags & CMSG_CRYPT_RELEASE_CONTEXT_FLAG) != 0};
  if (!m->finished || m->parts.type == 0) return Fail(CRYPT_E_STREAM_MSG_NOT_READY);
  if (m->parts.type != CMSG_ENVELOPED) return Fail(CRYPT_E_INVALID_MSG_TYPE);
  // Only success sets the flag, so after a failed attempt the caller may try again with another
  // key or recipient index.
  if (m->decrypted) return Fail(CRYPT_E_ALREADY_DECRYPTED);
  if (para->dwRecipientIndex >= m->parts.recipients.size()) return Fail(CRYPT_E_INVALID_INDEX);
  const CryptMsgHook* hook = hookOrFail();
  if (!hook) return FALSE;
  std::vector<BYTE> blob;
  // A key spec of 0 means the exchange key.
  if (!win::keys::PrivateKeyOfContext(prov, para->dwKeySpec ? para->dwKeySpec : AT_KEYEXCHANGE, blob)) return FALSE;
  std::vector<BYTE> content;
  DWORD error = NTE_BAD_DATA;
  const bool ok = hook->decrypt(m->bytes.data(), m->bytes.size(), para->dwRecipientIndex, blob.data(), blob.size(),
                                content, error);
  wipe(blob);
  if (!ok) {
    wipe(content);
    return Fail(error ? error : NTE_BAD_DATA);
  }
  m->content = std::move(content);
  m->decrypted = true;
  SetLastError(0);
  return TRUE;
}

BOOL msgClose(HCRYPTMSG h) {
  // Closing a null handle counts as success.
  if (!h) return TRUE;
  Msg* m = nullptr;
  {
    std::lock_guard<std::mutex> guard(g_msgLock);
    auto it = g_msgs.find(static_cast<Msg*>(h));
    if (it == g_msgs.end()) return Fail(E_INVALIDARG_CODE);
    m = *it;
    g_msgs.erase(it);
  }
  // Out of the set first, then deleted outside the lock: no later lookup can find the handle, and
  // erasing the content does not hold up other messages.
  delete m;
  return TRUE;
}

// ---- Encryption

BOOL encryptMessage(CRYPT_ENCRYPT_MESSAGE_PARA* para, DWORD recipientCount, PCCERT_CONTEXT recipients[],
                    const BYTE* data, DWORD size, BYTE* encrypted, DWORD* encryptedSize) {
  if (!para || para->cbSize < sizeof(CRYPT_ENCRYPT_MESSAGE_PARA) || !pkcs7Encoding(para->dwMsgEncodingType) ||
      !encryptedSize || recipientCount == 0 || !recipients || (size && !data))
    return Fail(E_INVALIDARG_CODE);
  if (para->dwInnerContentType != 0 && para->dwInnerContentType != CMSG_DATA) return Fail(E_INVALIDARG_CODE);
  const CRYPT_ALGORITHM_IDENTIFIER& alg = para->ContentEncryptionAlgorithm;
  if (!alg.pszObjId || std::strcmp(alg.pszObjId, kOidRc4) == 0) return Fail(CRYPT_E_UNKNOWN_ALGO);
  if (alg.Parameters.cbData && !alg.Parameters.pbData) return Fail(E_INVALIDARG_CODE);
  DWORD keyBits = 0;
  if (std::strcmp(alg.pszObjId, kOidRc2Cbc) == 0 && para->pvEncryptionAuxInfo) {
    const auto* aux = static_cast<const CMSG_RC2_AUX_INFO*>(para->pvEncryptionAuxInfo);
    if (aux->cbSize < sizeof(CMSG_RC2_AUX_INFO)) return Fail(E_INVALIDARG_CODE);
    // The length is in the low 16 bits; higher bits are dropped, so 0x10080 gives 128. A result of
    // 0, like a missing aux structure, leaves the key length to the hook.
    keyBits = aux->dwBitLen & 0xFFFF;
  }
  std::vector<std::vector<BYTE>> certs;
  // Every recipient is checked and its encoding copied before the hook is needed, so one bad entry
  // fails the whole call and no message is made for the rest.
  for (DWORD i = 0; i < recipientCount; ++i) {
    if (!recipients[i] || !recipients[i]->pbCertEncoded) return Fail(E_INVALIDARG_CODE);
    certs.emplace_back(recipients[i]->pbCertEncoded, recipients[i]->pbCertEncoded + recipients[i]->cbCertEncoded);
  }
  const CryptMsgHook* hook = hookOrFail();
  if (!hook) return FALSE;
  std::vector<BYTE> out;
  DWORD error = CRYPT_E_UNKNOWN_ALGO;
  if (!hook->encrypt(alg.pszObjId, alg.Parameters.pbData, alg.Parameters.cbData, keyBits, certs, data, size, out,
                     error))
    return Fail(error ? error : CRYPT_E_UNKNOWN_ALGO);
  // The message is built before the buffer is looked at, so a size query and the call that follows
  // it each encrypt anew.
  return answer(out.data(), out.size(), encrypted, encryptedSize);
}

// ---- Encoding

void putLength(std::vector<BYTE>& out, std::size_t n) {
  // DER lengths below 128 take one byte. Longer ones take 0x80 plus the number of length bytes,
  // then those bytes, highest first: 300 (0x12C) becomes 82 01 2C. The four-byte array needs n to
  // fit in 32 bits, which holds for the DWORD sizes encoded here.
  if (n < 0x80) {
    out.push_back(BYTE(n));
    return;
  }
  BYTE bytes[4];
  int count = 0;
  for (std::size_t v = n; v; v >>= 8) bytes[count++] = BYTE(v);
  out.push_back(BYTE(0x80 | count));
  while (count) out.push_back(bytes[--count]);
}

void putElement(std::vector<BYTE>& out, BYTE tag, const BYTE* content, std::size_t n) {
  out.push_back(tag);
  putLength(out, n);
  out.insert(out.end(), content, content + n);
}

// An INTEGER of a non-negative value, in its fewest octets.
void putUnsigned(std::vector<BYTE>& out, DWORD v) {
  std::vector<BYTE> content;
  for (int shift = 24; shift >= 0; shift -= 8)
    if (!content.empty() || (v >> shift) & 0xFF || shift == 0) content.push_back(BYTE(v >> shift));
  // A set top bit would make the INTEGER negative, so a zero byte goes in front: 160 becomes 02 02
  // 00 A0, while 58 is 02 01 3A. The loop always writes the last byte, so 0 becomes 02 01 00 and
  // content[0] exists.
  if (content[0] & 0x80) content.insert(content.begin(), 0);
  putElement(out, 0x02, content.data(), content.size());
}

bool isOid(LPCSTR structType, const char* oid, ULONG_PTR number) {
  const auto small = reinterpret_cast<ULONG_PTR>(structType);
  // By Windows convention a structure type is either a text pointer or a small number cast to one.
  // Values below 0x10000 are numbers and must not be read as strings.
  if (small < 0x10000) return small == number;
  return std::strcmp(structType, oid) == 0;
}

BOOL encodeObject(DWORD, LPCSTR structType, const void* structInfo, BYTE* encoded, DWORD* encodedSize) {
  if (!structType || !encodedSize) return Fail(E_INVALIDARG_CODE);
  std::vector<BYTE> out;
  if (reinterpret_cast<ULONG_PTR>(structType) == X509_OCTET_STRING) {
    const auto* blob = static_cast<const CRYPT_DATA_BLOB*>(structInfo);
    if (!blob || (blob->cbData && !blob->pbData)) return Fail(E_INVALIDARG_CODE);
    putElement(out, 0x04, blob->pbData, blob->cbData);
  } else if (isOid(structType, kOidRc2Cbc, PKCS_RC2_CBC_PARAMETERS)) {
    const auto* rc2 = static_cast<const CRYPT_RC2_CBC_PARAMETERS*>(structInfo);
    if (!rc2) return Fail(E_INVALIDARG_CODE);
    std::vector<BYTE> seq;
    putUnsigned(seq, rc2->dwVersion);
    // The IV is optional. With version 58 and an IV the sequence holds 3 + 10 = 13 bytes, so the
    // result is 30 0D followed by them, 15 bytes in all; without it the result is 5 bytes.
    if (rc2->fIV) putElement(seq, 0x04, rc2->rgbIV, sizeof rc2->rgbIV);
    putElement(out, 0x30, seq.data(), seq.size());
  } else {
    // Windows finds no encoder for the type.
    return Fail(kErrorFileNotFound);
  }
  return answer(out.data(), out.size(), encoded, encodedSize);
}

}  // namespace

namespace win {

// Keeps the pointer only, so the hook has to stay alive while installed and until calls already
// using it have returned.
void SetCryptMsgHook(const CryptMsgHook* hook) { g_hook.store(hook); }

}  // namespace win

namespace crypt32 {

// The functions above have internal linkage, so this table is the way to them from other files; a
// new one has to be listed here under its exported name to be found.
std::vector<win::LibraryExport> MessageExports() {
  return {{"CryptVerifyMessageSignature", &verifyMessageSignature},
          {"CryptVerifyDetachedMessageSignature", &verifyDetachedMessageSignature},
          {"CryptDecryptMessage", &decryptMessage},
          {"CryptEncryptMessage", &encryptMessage},
          {"CryptMsgOpenToDecode", &msgOpenToDecode},
          {"CryptMsgUpdate", &msgUpdate},
          {"CryptMsgGetParam", &msgGetParam},
          {"CryptMsgControl", &msgControl},
          {"CryptMsgClose", &msgClose},
          {"CryptEncodeObject", &encodeObject}};
}

}  // namespace crypt32
