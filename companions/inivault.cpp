// INIVAULT.DLL stand-in: profile values stored sealed under a random
// per-installation key, which lives outside the Windows namespace in a file
// only its owner can read.
#include <mutex>
#include <optional>
#include <string>

#include "companions/companion_api.h"
#include "companions/vault_cipher.h"
#include "platform/kernel32/paths.h"
#include "platform/advapi32/win_profile.h"
#include "platform/kernel32/win_text.h"

namespace {

// Held for the whole of a sealed read or write; it also guards the first-use setup in Cipher().
std::mutex gMutex;

// Loads the key on the first call and remembers a failure too, so later calls give null without
// trying again. The caller must hold gMutex, since `tried` is set before `cipher` is ready.
const companions::VaultCipher* Cipher() {
  static std::optional<companions::VaultCipher> cipher;
  static bool tried = false;
  if (!tried) {
    tried = true;
    cipher = companions::VaultCipher::ForKeyFile(win::RootFolder() / "vault" / "inivault.key");
  }
  return cipher ? &*cipher : nullptr;
}

// Section and key, compared without case as the profile functions do.
std::string ContextOf(const WCHAR* section, const WCHAR* key) {
  // The NUL keeps the two names apart: section "AB" with key "C" must not give the same context as
  // "A" with "BC".
  return win::Utf16ToUtf8(win::ToUpper(win::View(section))) + '\0' + win::Utf16ToUtf8(win::ToUpper(win::View(key)));
}

DWORD CopyOut(std::u16string_view value, WCHAR* buffer, DWORD size) {
  if (!buffer || size == 0) return 0;
  // One place is kept for the NUL: ten characters into a buffer of size 4 store three and return
  // 3.
  const DWORD n = static_cast<DWORD>(value.size() < size ? value.size() : size - 1);
  value.copy(buffer, n);
  buffer[n] = 0;
  return n;
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) DWORD GetPrivateProfileStringEncW(const WCHAR* section, const WCHAR* key,
                                                                         const WCHAR* defaultValue, WCHAR* buffer,
                                                                         DWORD size, const WCHAR* file) {
  const std::u16string_view fallback = win::View(defaultValue);
  if (!section || !key || !file) return CopyOut(fallback, buffer, size);
  std::lock_guard<std::mutex> lock(gMutex);
  const companions::VaultCipher* cipher = Cipher();
  WCHAR stored[4096] = {};
  const DWORD got = GetPrivateProfileStringW(section, key, u"", stored, 4096, file);
  if (!cipher || got == 0) return CopyOut(fallback, buffer, size);
  const auto plain = cipher->Open(ContextOf(section, key), win::Utf16ToUtf8(std::u16string_view(stored, got)));
  // A value that is not sealed, or was sealed under another section, key name or vault key, reads
  // as the default.
  if (!plain) return CopyOut(fallback, buffer, size);
  return CopyOut(win::Utf8ToUtf16(*plain), buffer, size);
}

__attribute__((visibility("default"))) BOOL WritePrivateProfileStringEncW(const WCHAR* section, const WCHAR* key,
                                                                         const WCHAR* value, const WCHAR* file) {
  if (!section || !file) return FALSE;
  std::lock_guard<std::mutex> lock(gMutex);
  // As in the platform function, a null key removes the section and a null value removes the key.
  // Nothing needs sealing, so this works without a cipher.
  if (!key || !value) return WritePrivateProfileStringW(section, key, value, file);
  const companions::VaultCipher* cipher = Cipher();
  // Without a key the write fails; the value is not stored in plain text instead.
  if (!cipher) return FALSE;
  const std::string sealed = cipher->Seal(ContextOf(section, key), win::Utf16ToUtf8(win::View(value)));
  const std::u16string text = win::Utf8ToUtf16(sealed);
  return WritePrivateProfileStringW(section, key, text.c_str(), file);
}

}  // extern "C"
