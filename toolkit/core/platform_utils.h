#pragma once
// The toolkit's thin layer over the operating system: time and sleeping,
// code pages, the user and computer names, registry/message/module
// pass-throughs, the entropy provider behind the random generator, and a
// stream open that accepts utf-8 paths.
#include <cstdarg>
#include <cstdint>
#include <cstdio>

#include "platform/kernel32/last_error.h"
#include "platform/ncrypt/win_advapi32_crypt.h"
#include "platform/advapi32/win_registry.h"
#include "platform/kernel32/win_types.h"

class CharBuilder;

// Seconds since 1970-01-01 UTC.
std::int64_t currentTime();
// Seconds and microseconds since 1970-01-01 UTC from the system file time;
// returns 0.
int timeOfDay(std::int64_t out[2]);
// Milliseconds since 1970.
std::uint64_t currentTimeMs();
// Milliseconds since system start; 32 bits, wraps after about 49.7 days.
std::uint32_t tickCount();
void sleepMs(std::uint32_t ms);
void sleepUs(std::uint32_t us);

// Without a monitor one sleep and false. With one, sleeps in slices of at
// most 50 ms and asks the monitor's abortCheck(log) after each, until the time
// is used up (false) or an abort is reported (true). A template so that the
// progress monitor, which lives above this layer, is needed only by callers.
template <class Monitor, class Log>
bool sleepWithAbortCheck(std::uint32_t ms, Monitor* monitor, Log* log) {
  if (!monitor) {
    sleepMs(ms);
    return false;
  }
  while (ms > 0) {
    const std::uint32_t slice = ms < 50 ? ms : 50;
    sleepMs(slice);
    ms -= slice;
    if (monitor->abortCheck(log)) return true;
  }
  return false;
}

// The process ANSI and OEM code pages. The store operations keep nothing.
UINT ansiCodePage();
UINT oemCodePage();
void storeAnsiCodePage(UINT codePage);
void storeOemCodePage(UINT codePage);

// Appends the user name (ANSI, at most 399 bytes); looked up once per
// process, empty when the lookup fails.
bool appendUserName(CharBuilder& out);
// Replaces the builder's text with the computer name as utf-8; looked up once
// per process; "Win32" when it cannot be read.
bool appendComputerName(CharBuilder& out);

LSTATUS regOpenKey(HKEY key, LPCSTR subKey, DWORD options, REGSAM sam, PHKEY result);
LSTATUS regCreateKey(HKEY key, LPCSTR subKey, DWORD reserved, LPSTR className, DWORD options, REGSAM sam,
                     LPSECURITY_ATTRIBUTES security, PHKEY result, LPDWORD disposition);

// FormatMessageA: the platform's message text in the ANSI code page; the
// number of bytes written without the NUL, 0 on failure (last error set).
DWORD formatSystemMessage(DWORD flags, LPCVOID source, DWORD messageId, DWORD languageId, LPSTR buffer,
                          DWORD size, va_list* arguments);
// The module's path in the ANSI code page, as GetModuleFileNameA.
DWORD moduleFileName(HMODULE module, LPSTR buffer, DWORD size);

// CryptoAPI provider contexts of the platform. Container and provider are
// utf-8 (either may be null) and are passed in the ANSI code page. Sets the
// last error on failure.
BOOL acquireCryptContext(HCRYPTPROV* prov, const char* container, const char* provider, DWORD provType,
                         DWORD flags);
// A key-less context of the base provider, trying the four flag sets in
// turn; 0 when none succeeds.
HCRYPTPROV acquireBaseCryptProvider();
// Fills n bytes with system random bytes; FALSE for an unknown handle.
BOOL cryptGenRandom(HCRYPTPROV prov, DWORD n, BYTE* out);
BOOL cryptReleaseContext(HCRYPTPROV prov, DWORD flags);

// A C stream from a utf-8 path in the Windows namespace: tries the path as
// given, without what follows a CR, converted to the ANSI and then to the OEM
// code page, going on only while the failure is "not found". Null on failure.
std::FILE* fopenUtf8(const char* path, const char* mode);
