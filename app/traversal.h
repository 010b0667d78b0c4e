#pragma once
// The walks of a local backup. An include folder gives every file it holds
// (less the skip list, the exclude list and ".SYS"/".TMP" files; zip and rar
// files are copied as they are); a drive gives every file whose extension
// stands in the extension set, always as an archive. Both walk depth first
// and store what they take (store_file.h).
#include <string>

#include "app/startup.h"

namespace app {

void BackupIncludeFolder(MainState& state, DialogView& view, const std::u16string& folder);
void BackupDriveFolder(MainState& state, DialogView& view, const std::u16string& folder);

}  // namespace app
