#pragma once
// The machine of the main dialog's tests: a backup folder, one include
// folder, one extension and the skin's resource library.
#include <filesystem>
#include <string>

#include "tests/app/app_machine_helpers.h"

namespace apptest {

void SetUpDashboardMachine();
void TearDownDashboardMachine();
void RemoveBackupFolder();

// tests/app/reference/<name>.png
std::filesystem::path ReferencePicture(const std::string& name);

// What lnkinfo prints about a shell link; empty when lnkinfo is missing.
std::string LinkInfo(const std::filesystem::path& link);

}  // namespace apptest
