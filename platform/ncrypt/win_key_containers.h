#pragma once
// The stand-in's key containers on disk, shared by the CryptoAPI providers
// and the key storage provider, and read by crypt32 for the keys of
// certificates and messages. Not for use outside the stand-in layer.
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ncrypt/win_advapi32_crypt.h"

namespace win::keys {

struct Container {
  std::string name;
  std::string pin;  // empty: none
  std::vector<KeyContainerKey> keys;

  Container() = default;
  Container(const Container&) = default;
  Container(Container&&) = default;
  Container& operator=(const Container&) = default;
  Container& operator=(Container&&) = default;
  // A loaded copy's private key bytes do not outlive it, whichever way the
  // caller leaves.
  ~Container();

  KeyContainerKey* find(DWORD keySpec);
  // The key kept under that key spec, only when it is an RSA key: the
  // CryptoAPI providers never see the others.
  KeyContainerKey* findRsa(DWORD keySpec);
};

// Guards the container files and the handle tables of both libraries.
std::recursive_mutex& Lock();

const CryptKeyHook* Hook();

// Handles of both libraries come from one counter, so a handle of one
// kind is never a valid handle of another.
ULONG_PTR NextHandle();

// Loads a container; on failure the last error is NTE_BAD_KEYSET (none of
// that name), NTE_KEYSET_ENTRY_BAD (a file that fails its tag or does not
// parse) or another Windows error.
std::optional<Container> Load(const std::string& name, bool machine);
bool Save(const Container& c, bool machine);
bool Remove(const std::string& name, bool machine);
// The names in the key set, in file-name order; unreadable files skipped.
std::vector<std::string> Names(bool machine);

// The private blob of a provider context's key, for a use inside the
// stand-in (decrypting a message): the container's PIN rule applies, the
// exportable flag does not. False with the last error set (NTE_BAD_UID,
// NTE_NO_KEY, NTE_SILENT_CONTEXT ...). Defined with the providers.
bool PrivateKeyOfContext(HCRYPTPROV prov, DWORD keySpec, std::vector<BYTE>& blob);

// The container used when a caller names none.
std::string DefaultName();

// Whether `given` is the container's PIN, compared in full whatever the
// first difference, as a card would.
bool PinMatches(const Container& c, std::string_view given);

// The blob's numbers: lengths given by bitlen; null when the blob is not
// sound for its type.
struct BlobView {
  DWORD bitLen = 0;
  DWORD pubExp = 0;
  ALG_ID alg = 0;
  bool isPrivate = false;
  const BYTE* modulus = nullptr;  // bitLen / 8 bytes, little-endian
};
std::optional<BlobView> ViewBlob(const std::vector<BYTE>& blob);
// The value length of a hash algorithm (CALG_SSL3_SHAMD5: 36), else 0.
DWORD HashLength(ALG_ID alg);

// The facts of an EC or DSA key held as PKCS#8; nullopt for an RSA blob,
// anything unsound, or without the hook.
std::optional<CngKeyFacts> CngKeyOf(const std::vector<BYTE>& key);
// Whether a container may hold the key: a private RSA blob or an EC or
// DSA key the hook can describe.
bool IsHeldKey(const std::vector<BYTE>& key);

// PUBLICKEYBLOB of a private or public blob.
std::vector<BYTE> PublicBlobOf(const std::vector<BYTE>& blob);

}  // namespace win::keys
