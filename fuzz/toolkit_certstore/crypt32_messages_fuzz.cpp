// The stand-in crypt32's message functions on any bytes: the low-level
// decoder with every parameter, both signature verifiers over each signer
// index, and CryptDecryptMessage with an empty store. A size query and the
// read that follows must agree, and what comes back must lie inside the
// buffer the caller gave.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "platform/crypt32/win_crypt32_messages.h"
#include "platform/crypt32/win_crypt32_system_stores.h"
#include "platform/kernel32/win_library.h"

namespace {

constexpr DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;

template <class F>
F proc(const char* name) {
  static const HMODULE module = LoadLibraryA("crypt32.dll");
  return win::ProcAs<F>(GetProcAddress(module, name));
}

void check(bool ok) {
  if (!ok) std::abort();
}

// An empty blob passes whatever its pointer is. Otherwise the blob may end exactly at the buffer's
// end: with size 64, a blob at offset 48 may hold 16 bytes but not 17.
bool inside(const CRYPT_DATA_BLOB& b, const BYTE* start, DWORD size) {
  return b.cbData == 0 || (b.pbData >= start && b.pbData + b.cbData <= start + size);
}

// Asks for each parameter at indexes 0 to 2. A refused size query is skipped, while a granted one
// obliges the read that follows to succeed with the same size.
void readParams(HCRYPTMSG msg) {
  static const auto getParam = proc<BOOL (*)(HCRYPTMSG, DWORD, DWORD, void*, DWORD*)>("CryptMsgGetParam");
  for (DWORD param : {CMSG_TYPE_PARAM, CMSG_CONTENT_PARAM, CMSG_INNER_CONTENT_TYPE_PARAM, CMSG_SIGNER_COUNT_PARAM,
                      CMSG_RECIPIENT_COUNT_PARAM, CMSG_RECIPIENT_INFO_PARAM}) {
    for (DWORD index = 0; index < 3; ++index) {
      DWORD size = 0;
      if (!getParam(msg, param, index, nullptr, &size)) continue;
      // Eight-byte elements align the buffer for the CERT_INFO view below. The extra element keeps
      // the pointer non-null at size 0: size 12 gives 2 elements, size 0 gives 1.
      std::vector<std::uint64_t> buffer(size / 8 + 1);
      // The call overwrites its size argument, so a copy is passed and the queried size stays
      // available for comparison.
      DWORD got = size;
      check(getParam(msg, param, index, buffer.data(), &got) && got == size);
      if (param == CMSG_RECIPIENT_INFO_PARAM) {
        // Must come before any field is read, since a shorter result would not cover the whole
        // structure.
        check(size >= sizeof(CERT_INFO));
        const auto* info = reinterpret_cast<const CERT_INFO*>(buffer.data());
        const auto* start = reinterpret_cast<const BYTE*>(buffer.data());
        check(inside(info->Issuer, start, size) && inside(info->SerialNumber, start, size));
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 1 << 16) return 0;
  using OpenToDecode = HCRYPTMSG (*)(DWORD, DWORD, DWORD, HCRYPTPROV_LEGACY, CERT_INFO*, CMSG_STREAM_INFO*);
  static const auto open = proc<OpenToDecode>("CryptMsgOpenToDecode");
  static const auto update = proc<BOOL (*)(HCRYPTMSG, const BYTE*, DWORD, BOOL)>("CryptMsgUpdate");
  static const auto close = proc<BOOL (*)(HCRYPTMSG)>("CryptMsgClose");
  static const auto verify =
      proc<BOOL (*)(CRYPT_VERIFY_MESSAGE_PARA*, DWORD, const BYTE*, DWORD, BYTE*, DWORD*, PCCERT_CONTEXT*)>(
          "CryptVerifyMessageSignature");
  static const auto verifyDetached =
      proc<BOOL (*)(CRYPT_VERIFY_MESSAGE_PARA*, DWORD, const BYTE*, DWORD, DWORD, const BYTE*[], DWORD[],
                    PCCERT_CONTEXT*)>("CryptVerifyDetachedMessageSignature");
  static const auto decrypt =
      proc<BOOL (*)(CRYPT_DECRYPT_MESSAGE_PARA*, const BYTE*, DWORD, BYTE*, DWORD*, PCCERT_CONTEXT*)>(
          "CryptDecryptMessage");
  static const auto openStore = proc<HCERTSTORE (*)(LPCSTR, DWORD, HCRYPTPROV_LEGACY, DWORD, const void*)>(
      "CertOpenStore");
  static const auto closeStore = proc<BOOL (*)(HCERTSTORE, DWORD)>("CertCloseStore");
  static const auto freeContext = proc<BOOL (*)(PCCERT_CONTEXT)>("CertFreeCertificateContext");
  if (!open || !update || !verify || !verifyDetached || !decrypt || !openStore) std::abort();

  const DWORD n = DWORD(size);
  HCRYPTMSG msg = open(kEncoding, 0, 0, 0, nullptr, nullptr);
  check(msg != nullptr);
  // In two halves, as a caller reading a file would feed it.
  const DWORD half = n / 2;
  // FALSE marks more data to come and TRUE the final piece; n = 5 is fed as 2 then 3 bytes.
  // Parameters are read only when both updates succeed, but the handle is closed either way.
  if (update(msg, data, half, FALSE) && update(msg, data + half, n - half, TRUE)) readParams(msg);
  close(msg);

  CRYPT_VERIFY_MESSAGE_PARA para{sizeof para, kEncoding, 0, nullptr, nullptr};
  static const BYTE kSigned[] = "the signed bytes";
  const BYTE* blocks[] = {kSigned};
  // The array's 17 bytes include the terminating NUL, so 16 are passed as the detached content.
  DWORD sizes[] = {sizeof kSigned - 1};
  for (DWORD index = 0; index < 3; ++index) {
    DWORD decoded = 0;
    PCCERT_CONTEXT signer = nullptr;
    if (verify(&para, index, data, n, nullptr, &decoded, &signer)) {
      // One spare byte keeps out.data() non-null when decoded is 0; a null pointer would make the
      // next call another size query instead of a read.
      std::vector<BYTE> out(decoded + 1);
      DWORD got = decoded;
      // No signer is requested this time, so the context from the first call remains the only one
      // to free.
      check(verify(&para, index, data, n, out.data(), &got, nullptr) && got == decoded);
    }
    // Tested outside the success branch so that a context handed back with a failure is released
    // too. The reset to null then keeps the second free from seeing this same pointer again.
    if (signer) freeContext(signer);
    signer = nullptr;
    // The result is ignored because either answer is acceptable for arbitrary bytes; only the
    // returned context needs handling.
    verifyDetached(&para, index, data, n, 1, blocks, sizes, &signer);
    if (signer) freeContext(signer);
  }

  HCERTSTORE store = openStore(reinterpret_cast<LPCSTR>(CERT_STORE_PROV_MEMORY), 0, 0, 0, nullptr);
  // The parameter block points at the local store handle, so the store is closed only after the
  // decrypt call.
  CRYPT_DECRYPT_MESSAGE_PARA decryptPara{sizeof decryptPara, kEncoding, 1, &store};
  DWORD plain = 0;
  // No store holds a key, so nothing may ever be decrypted.
  check(!decrypt(&decryptPara, data, n, nullptr, &plain, nullptr));
  closeStore(store, 0);
  return 0;
}
