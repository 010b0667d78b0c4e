#pragma once
// The stores of the stand-in crypt32 that outlive the process:
// - system stores (CERT_STORE_PROV_SYSTEM_W): folders
//   <store folder>/<CurrentUser|LocalMachine>/<NAME>/ holding one
//   "<SHA-1 thumbprint>.cer" (DER) per certificate and, when it has
//   properties, "<SHA-1 thumbprint>.properties" beside it in the store-file
//   layout (property elements and the end element only). The local
//   machine's ROOT is seeded from a PEM bundle when its folder is missing.
// - registry stores (CERT_STORE_PROV_REG): below the key given, the subkey
//   "Certificates" with one subkey per thumbprint whose binary value "Blob"
//   holds the certificate's property elements and its certificate element.
// - file stores over an open handle (CERT_STORE_PROV_FILE), read from the
//   handle's position to its end and saved with CERT_STORE_SAVE_TO_FILE.
// Every change of a system or registry store is written through at once.
#include <array>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/crypt32/win_cert_store_file.h"
#include "platform/crypt32/win_crypt32.h"

inline constexpr ULONG_PTR CERT_STORE_PROV_FILE = 3;
inline constexpr ULONG_PTR CERT_STORE_PROV_REG = 4;
inline constexpr ULONG_PTR CERT_STORE_PROV_SYSTEM_W = 10;

inline constexpr DWORD CERT_STORE_CREATE_NEW_FLAG = 0x00002000;
inline constexpr DWORD CERT_STORE_READONLY_FLAG = 0x00008000;
inline constexpr DWORD CERT_SYSTEM_STORE_LOCATION_MASK = 0x00FF0000;
inline constexpr DWORD CERT_SYSTEM_STORE_CURRENT_USER = 0x00010000;
inline constexpr DWORD CERT_SYSTEM_STORE_LOCAL_MACHINE = 0x00020000;
inline constexpr DWORD CERT_CLOSE_STORE_CHECK_FLAG = 2;

inline constexpr DWORD CERT_STORE_SAVE_TO_FILE = 1;

// Dispositions beyond the four of win_crypt32.h. "Newer" compares
// certificates by their encoding: the same encoding is never newer.
inline constexpr DWORD CERT_STORE_ADD_REPLACE_EXISTING_INHERIT_PROPERTIES = 5;
inline constexpr DWORD CERT_STORE_ADD_NEWER = 6;
inline constexpr DWORD CERT_STORE_ADD_NEWER_INHERIT_PROPERTIES = 7;

inline constexpr DWORD CERT_KEY_PROV_INFO_PROP_ID = 2;
inline constexpr std::uint32_t E_ACCESSDENIED_CODE = 0x80070005u;

namespace win {

// Where system stores live; an empty path means <machine root>/certstores.
void SetCertStoreFolder(const std::filesystem::path& folder);
std::filesystem::path CertStoreFolder();
// The PEM bundle the local machine's ROOT is seeded from; an empty path
// means Debian's /etc/ssl/certs/ca-certificates.crt.
void SetRootBundlePath(const std::filesystem::path& bundle);
std::filesystem::path RootBundlePath();

// The SHA-1 thumbprint, through the certificate hook; none without it.
std::optional<std::array<BYTE, 20>> CertSha1(const BYTE* data, std::size_t size);
// The certificates of a PEM bundle: every CERTIFICATE block whose base64
// (blanks and line breaks skipped) decodes to a certificate; other blocks
// and text are skipped.
std::vector<std::vector<BYTE>> PemCertificates(std::string_view text);
// Whether the bytes decode as a certificate, as the certificate hook reads
// one; never without a hook.
bool IsCertificate(const BYTE* p, std::size_t n);

// What a store that outlives the process keeps. Load gives the contents;
// Put writes one certificate with its properties (added, or its
// properties changed); Erase removes the certificate with that encoding.
// Each answers false with a Windows error.
class CertStoreBacking {
 public:
  virtual ~CertStoreBacking() = default;
  virtual bool Load(StoreFileContents& out, DWORD& error) = 0;
  virtual bool Put(const StoreFileContext& certificate, DWORD& error) = 0;
  virtual bool Erase(const std::vector<BYTE>& encoded, DWORD& error) = 0;
};

// For CERT_STORE_PROV_SYSTEM_W (para: the store's name) and
// CERT_STORE_PROV_REG (para: an open HKEY, which the caller may close);
// null with the error.
std::unique_ptr<CertStoreBacking> OpenCertStoreBacking(ULONG_PTR provider, DWORD flags, const void* para,
                                                       DWORD& error);

// The bytes of a file from its position to its end; false with the error.
bool ReadRestOfFile(HANDLE file, std::vector<BYTE>& out, DWORD& error);
bool WriteAllToFile(HANDLE file, const std::vector<BYTE>& bytes, DWORD& error);

}  // namespace win
