#pragma once
// The program log "C:\kv\qvarcbkp.log": one dated line per event, appended
// by every thread through its own open, write and close.
#include <string>
#include <string_view>

#include "platform/kernel32/win_types.h"

namespace app {

inline constexpr size_t kProgramLogMaxText = 1024;
inline constexpr ULONGLONG kProgramLogRotateSize = 5242880;

// The text with each CR written as "%0D" and each LF as "%0A", so that a
// name holding line breaks (possible outside Windows) stays one line of a
// log or one value of an INI file.
std::u16string OneLine(std::u16string_view text);

// Appends one line; line breaks inside the text are written as OneLine
// writes them (only those that open the text, the blank line before a start
// marker, are kept). A text over 1,024 characters is not written; the line
// then carries the fixed skip text (the caller's text is left alone).
void WriteProgramLog(std::u16string_view text);
inline void WriteProgramLog(const WCHAR* text) { WriteProgramLog(std::u16string_view(text ? text : u"")); }

// Deletes the log once it has reached 5 MiB and starts the new one with a
// line saying so. Called once at start-up.
void RotateProgramLog();

}  // namespace app
