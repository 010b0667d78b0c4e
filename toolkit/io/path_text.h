#pragma once
// The text work of FileSys on UTF-16 paths, without touching the disk:
// separators, roots, the long-path form, joining, folding "." and "..",
// and the repair of names Windows refuses.
#include <string>
#include <string_view>

class LogSink;

namespace path_text {

// Every '/' turned into '\'.
void toBackslashes(std::u16string& path);
// Leading and trailing blanks, tabs, CR and LF removed.
void trim(std::u16string& path);
// The text after the last '\' (else after the last '/', else all of it).
std::u16string_view lastComponent(std::u16string_view path);

// The "\\?\" form of a full path: kept when it has a "\\?\" or "\\.\"
// prefix, "\\?\UNC\server\..." for a network path, else "\\?\" + path.
std::u16string longPathForm(std::u16string_view fullPath);

// Removes the root: prefixes, the server and share of a network path, a
// drive, leading backslashes.
void stripRoot(std::u16string& path);
// "a\b\c" -> "a\b\"; one trailing '\' is ignored; a text without '\' stays.
void parentDir(std::u16string& path);
// Folds "." and ".." without going above the root (drive, "\" or the
// server and share of a network path).
void normalize(std::u16string& path);
// The directory joined with a relative path whose root is removed and whose
// ".." components are folded inside it, so the result never leaves the
// directory; a relative path of exactly "." or ".." gives the directory or
// its parent.
std::u16string combine(std::u16string_view directory, std::u16string_view relative);
// The directory (trimmed) and the name with one '\' between them.
std::u16string inDir(std::u16string_view directory, std::u16string_view name);
// After trimming: starts with '\' or '/', or has ':' as its second character.
bool isAbsolute(std::u16string_view path);

// Replaces what Windows refuses in names (a colon past the drive, | ? * < >
// and the double quote) by '_', drops CR and LF and, with checkDeviceNames,
// puts '_' before a final component such as "con.txt" or "LPT1.log". Each
// change is logged as an info line with the path before it.
void repairWindowsName(std::u16string& path, bool checkDeviceNames, LogSink* log);

}  // namespace path_text
