#pragma once
// The serialized certificate-store layout Windows writes for
// CERT_STORE_SAVE_AS_STORE, used for file stores and for the properties
// file kept beside each certificate of a system store:
//   DWORD 0, DWORD 0x54524543 ("CERT");
//   elements of DWORD id, DWORD encoding type, DWORD length, then the bytes;
//   property elements come before the context element they belong to
//   (32 certificate, 33 CRL, 34 CTL); element 0 of length 0 ends the file.
// A properties file holds property elements and the end element only.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/crypt32/win_crypt32.h"

inline constexpr DWORD kStoreElementEnd = 0;
inline constexpr DWORD kStoreElementCertificate = 32;
inline constexpr DWORD kStoreElementCrl = 33;
inline constexpr DWORD kStoreElementCtl = 34;

struct StoreFileProperty {
  DWORD id = 0;
  DWORD encoding = 0;
  std::vector<BYTE> value;
};

// A certificate, CRL or CTL with its properties, kept whole so a store
// saves again what it read, CRLs and CTLs included.
struct StoreFileContext {
  DWORD kind = kStoreElementCertificate;
  DWORD encoding = 0;
  std::vector<BYTE> encoded;
  std::vector<StoreFileProperty> properties;
};

struct StoreFileContents {
  std::vector<StoreFileContext> contexts;
  // Properties not followed by a context: what a properties file holds.
  std::vector<StoreFileProperty> trailing;
};

namespace win {

// Every length is checked against what is left; a short file, a length
// past the end, a missing end element or an element id that is neither a
// property nor a context fails with CRYPT_E_FILE_ERROR and leaves `out`
// empty. Bytes after the end element are not read.
bool ReadStoreFile(const BYTE* data, std::size_t size, StoreFileContents& out, DWORD& error);
std::vector<BYTE> WriteStoreFile(const StoreFileContents& contents);

}  // namespace win
