/*
 * Wraps system services for the toolkit: time, sleeping, code pages, user and host names, registry
 * keys, system messages, module paths, cryptographic providers and file opening. The time-of-day
 * functions share one microsecond clock reading, and the two names are looked up once and kept for
 * the life of the process. Functions that return system text fetch it in UTF-16 and convert it to
 * the ANSI code page before checking the caller's buffer. File opening tries several readings of
 * the same path bytes in turn.
 */
#include "toolkit/core/platform_utils.h"

#include <unistd.h>
#include <pwd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/kernel32/last_error.h"
#include "platform/kernel32/paths.h"
#include "platform/kernel32/win_sync.h"
#include "platform/kernel32/win_text.h"
#include "platform/kernel32/win_time.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/multi_string.h"

namespace {

// 100-ns units since 1601 less the 1970 epoch, in microseconds.
std::int64_t microsSinceUnixEpoch() {
  const ULONGLONG ft = win::UtcNow();
  // Both terms become signed before the subtraction, so a clock set before 1970 gives a negative
  // result instead of a huge one.
  return static_cast<std::int64_t>(ft / 10) - static_cast<std::int64_t>(win::kUnixEpochAsFileTime / 10);
}

}  // namespace

std::int64_t currentTime() {
  const std::int64_t us = microsSinceUnixEpoch();
  // Rounds down on both sides of zero, where plain division would round towards it: -1 us gives -1
  // s, and -1000001 us gives -2 s.
  return us >= 0 ? us / 1000000 : -((-us + 999999) / 1000000);
}

int timeOfDay(std::int64_t out[2]) {
  if (!out) return 0;
  const std::int64_t us = microsSinceUnixEpoch();
  out[0] = us / 1000000;
  out[1] = us % 1000000;
  return 0;
}

std::uint64_t currentTimeMs() {
  std::int64_t tv[2];
  timeOfDay(tv);
  // With 1234567 us on the clock, tv holds 1 and 234567, and the result is 1 * 1000 + 234 = 1234.
  return static_cast<std::uint64_t>(tv[0]) * 1000u + static_cast<std::uint64_t>(tv[1] / 1000);
}

std::uint32_t tickCount() { return GetTickCount(); }

void sleepMs(std::uint32_t ms) { Sleep(ms); }

// Only whole milliseconds count: 1999 sleeps for 1 ms, and anything below 1000 becomes Sleep(0),
// which gives up the time slice without a timed wait.
void sleepUs(std::uint32_t us) { Sleep(us / 1000); }

UINT ansiCodePage() { return GetACP(); }
UINT oemCodePage() { return GetOEMCP(); }
// Nothing is stored because the getters above ask the system on each call.
void storeAnsiCodePage(UINT) {}
void storeOemCodePage(UINT) {}

namespace {

// Looked up once per process; call_once rather than the unlocked cache of
// the original, so two first uses on two threads do not race.
const std::string& cachedUserName() {
  static std::string name;
  static std::once_flag once;
  std::call_once(once, [] {
    char buf[1024];
    struct passwd pw;
    struct passwd* found = nullptr;
    // The strings in pw point into buf, so the name has to be copied out before this lambda
    // returns. A failed lookup leaves the name empty for good, since call_once does not run again
    // after a normal return.
    if (getpwuid_r(geteuid(), &pw, buf, sizeof buf, &found) == 0 && found && found->pw_name) {
      try {
        name = win::Utf16ToCodePage(CP_ACP, win::Utf8ToUtf16(found->pw_name));
      } catch (...) {
        name.clear();
      }
      if (name.size() > 399) name.resize(399);
    }
  });
  return name;
}

const std::string& cachedComputerName() {
  static std::string name;
  static std::once_flag once;
  std::call_once(once, [] {
    char host[256];
    std::memset(host, 0, sizeof host);
    // One byte is held back from gethostname, so the zeroed buffer stays terminated even if a long
    // name is cut.
    if (gethostname(host, sizeof host - 1) == 0 && host[0]) {
      // The NetBIOS form: the first label, upper case.
      std::string first(host, std::strcspn(host, "."));
      try {
        name = win::Utf16ToUtf8(win::ToUpper(win::Utf8ToUtf16(first)));
      } catch (...) {
        name.clear();
      }
    }
    // Reached when the lookup or conversion fails, and also when the host name starts with a dot
    // and so has an empty first label.
    if (name.empty()) name = "Win32";
  });
  return name;
}

}  // namespace

bool appendUserName(CharBuilder& out) { return out.append(cachedUserName().c_str()); }

bool appendComputerName(CharBuilder& out) {
  // Replaces the builder's contents, whereas appendUserName adds to them.
  out.clear();
  return out.append(cachedComputerName().c_str());
}

LSTATUS regOpenKey(HKEY key, LPCSTR subKey, DWORD options, REGSAM sam, PHKEY result) {
  return RegOpenKeyExA(key, subKey, options, sam, result);
}

LSTATUS regCreateKey(HKEY key, LPCSTR subKey, DWORD reserved, LPSTR className, DWORD options, REGSAM sam,
                     LPSECURITY_ATTRIBUTES security, PHKEY result, LPDWORD disposition) {
  return RegCreateKeyExA(key, subKey, reserved, className, options, sam, security, result, disposition);
}

DWORD formatSystemMessage(DWORD flags, LPCVOID source, DWORD messageId, DWORD languageId, LPSTR buffer,
                          DWORD size, va_list* arguments) {
  if (!buffer || size == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  WCHAR wide[4096];
  // The text goes into the local array, so flags must not include FORMAT_MESSAGE_ALLOCATE_BUFFER.
  const DWORD n = FormatMessageW(flags, source, messageId, languageId, wide, 4096, arguments);
  if (n == 0) return 0;
  std::string text;
  try {
    text = win::Utf16ToCodePage(CP_ACP, std::u16string_view(wide, n));
  } catch (...) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
  // Measured after conversion, because the ANSI length can differ from the UTF-16 count. A 10-byte
  // message needs a size of 11; with less, the call fails and the buffer is not written, unlike
  // moduleFileName, which truncates.
  if (text.size() + 1 > size) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::memcpy(buffer, text.c_str(), text.size() + 1);
  return static_cast<DWORD>(text.size());
}

DWORD moduleFileName(HMODULE module, LPSTR buffer, DWORD size) {
  if (!buffer || size == 0) return 0;
  WCHAR wide[32768];
  const DWORD n = GetModuleFileNameW(module, wide, 32768);
  if (n == 0) return 0;
  std::string ansi;
  try {
    ansi = win::Utf16ToCodePage(CP_ACP, std::u16string_view(wide, n));
  } catch (...) {
    return 0;
  }
  // As the A form: truncated to size - 1 with the error set when too long.
  if (ansi.size() >= size) {
    // With size 5, a path of C:\app.exe is stored as C:\a and 5 is returned. A result equal to
    // size therefore means truncation, as a complete path returns at most size - 1.
    std::memcpy(buffer, ansi.data(), size - 1);
    buffer[size - 1] = 0;
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return size;
  }
  std::memcpy(buffer, ansi.c_str(), ansi.size() + 1);
  return static_cast<DWORD>(ansi.size());
}

BOOL acquireCryptContext(HCRYPTPROV* prov, const char* container, const char* provider, DWORD provType,
                         DWORD flags) {
  MultiString containerName, providerName;
  containerName.setUtf8(container);
  providerName.setUtf8(provider);
  // The choice tests the original arguments, so null reaches the API as null and selects its
  // default. Both MultiString objects must live until the call returns, as they supply the
  // converted text.
  return CryptAcquireContextA(prov, container ? containerName.getAnsi() : nullptr,
                              provider ? providerName.getAnsi() : nullptr, provType, flags);
}

HCRYPTPROV acquireBaseCryptProvider() {
  static const DWORD kFlagSets[] = {CRYPT_VERIFYCONTEXT, CRYPT_VERIFYCONTEXT | CRYPT_NEWKEYSET,
                                    CRYPT_VERIFYCONTEXT | CRYPT_MACHINE_KEYSET,
                                    CRYPT_VERIFYCONTEXT | CRYPT_NEWKEYSET | CRYPT_MACHINE_KEYSET};
  // The first flag set that works wins, and 0 means that all of them failed. The caller releases
  // the handle with cryptReleaseContext.
  for (DWORD flags : kFlagSets) {
    HCRYPTPROV prov = 0;
    if (acquireCryptContext(&prov, nullptr, "Microsoft Base Cryptographic Provider v1.0", PROV_RSA_FULL, flags))
      return prov;
  }
  return 0;
}

BOOL cryptGenRandom(HCRYPTPROV prov, DWORD n, BYTE* out) { return CryptGenRandom(prov, n, out); }

BOOL cryptReleaseContext(HCRYPTPROV prov, DWORD flags) { return CryptReleaseContext(prov, flags); }

namespace {

// Opens as the run-time library's fopen does on Windows: the bytes are a path
// in the ANSI code page, resolved in the Windows namespace. errnoOut is 0 on
// success.
std::FILE* openAnsiPath(const std::string& ansiPath, const char* mode, int& errnoOut) {
  // Preset for a path that has no host mapping, so that fopenUtf8 treats it as not found and tries
  // its next reading. A failed conversion reports ENOMEM instead, which ends the search.
  errnoOut = ENOENT;
  std::optional<std::filesystem::path> host;
  try {
    host = win::MapToHost(win::CodePageToUtf16(CP_ACP, ansiPath));
  } catch (...) {
    errnoOut = ENOMEM;
    return nullptr;
  }
  if (!host) return nullptr;
  std::FILE* f = std::fopen(host->c_str(), mode);
  errnoOut = f ? 0 : errno;
  return f;
}

}  // namespace

// Tries the bytes as an ANSI path, then cut at the first carriage return, then converted from
// UTF-8 to ANSI and finally to OEM bytes. Only ENOENT moves on to the next reading; another error,
// such as denied access, ends the search with null. In a creating mode the first reading normally
// succeeds, so the later ones matter mainly when a directory is not found.
std::FILE* fopenUtf8(const char* path, const char* mode) {
  if (!path || !mode) return nullptr;
  int err = 0;
  const std::string given(path);
  if (std::FILE* f = openAnsiPath(given, mode, err)) return f;
  if (err != ENOENT) return nullptr;
  // A name read from a text file with its line ending, such as a.txt followed by CR LF, is retried
  // as a.txt.
  if (const auto cr = given.find('\r'); cr != std::string::npos) {
    if (std::FILE* f = openAnsiPath(given.substr(0, cr), mode, err)) return f;
    if (err != ENOENT) return nullptr;
  }
  bool highBit = false;
  // Only the first 400 bytes are examined. A name without high bits there is not retried, since
  // converting plain ASCII from UTF-8 would give the same bytes again.
  for (std::size_t i = 0; i < given.size() && i < 400; ++i)
    if (static_cast<unsigned char>(given[i]) & 0x80) highBit = true;
  if (!highBit) return nullptr;
  std::u16string wide;
  try {
    // Starts from the full given path again, not from the one cut at the carriage return.
    wide = win::Utf8ToUtf16(given);
    if (std::FILE* f = openAnsiPath(win::Utf16ToCodePage(CP_ACP, wide), mode, err)) return f;
    if (err != ENOENT) return nullptr;
    // The OEM bytes are then taken as an ANSI path, as fopen would.
    return openAnsiPath(win::Utf16ToCodePage(CP_OEMCP, wide), mode, err);
  } catch (...) {
    return nullptr;
  }
}
