#pragma once
// The one set of declarations the kernel harness is written against: the
// real Windows headers when it is built for Windows, the stand-in layer when
// it is built natively.
#ifdef _WIN32
#include <windows.h>
#include <shlwapi.h>
#define W(s) L##s
#else
#include "platform/kernel32/last_error.h"
#include "platform/kernel32/paths.h"
#include "platform/kernel32/win_byte_size.h"
#include "platform/kernel32/win_files.h"
#include "platform/advapi32/win_profile.h"
#include "platform/advapi32/win_registry.h"
#include "platform/kernel32/win_text.h"
#define W(s) u##s
#endif

#include <string>

using Str = std::basic_string<WCHAR>;
static_assert(sizeof(WCHAR) == 2, "Windows text is UTF-16");
