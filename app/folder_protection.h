#pragma once
// Protection of the backup tree: between runs the version folder and all it
// holds may only be read; a run opens it for writing around each walk, and
// the deletions open it too. Each step is written to the protection log.
#include <string>
#include <string_view>

#include "platform/kernel32/win_types.h"

namespace app {

inline constexpr const WCHAR* kProtectionLog = u"C:\\kv\\qvxb.log";

// Gives `path` (a folder with everything below it, or one file) read and
// execute rights alone; sets its read-only attribute first. 1 when the new
// access list was set, else 0. `message` keeps the last message logged.
int SetReadOnly(std::u16string& message, std::u16string_view path);

// Gives `path` all rights again. 1 when the new access list was set, else 0.
// The read-only attribute is cleared only when the call had to take
// ownership of the folder on the way.
int RemoveReadOnly(std::u16string& message, std::u16string_view path);

// Enables or disables the take-ownership privilege of `token`; 1 on success.
int SetTakeOwnershipPrivilege(bool enable, HANDLE token);

// Appends `text` and a line feed to the protection log; an entry that
// cannot be written is lost silently.
void WriteProtectionLog(std::u16string_view text);

}  // namespace app
