#pragma once
// The shell's short byte-size text (StrFormatByteSizeW): "%d bytes" below
// 1 KB, else three significant digits, cut rather than rounded, and the unit
// KB, MB, GB, TB, PB or EB ("1.50 KB", "976 KB", "0.97 MB").
#include "platform/kernel32/win_types.h"

// Null when the text and its NUL do not fit in `size` characters.
LPWSTR StrFormatByteSizeW(LONGLONG bytes, LPWSTR buffer, UINT size);
