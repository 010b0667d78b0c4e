#pragma once
// The machine of the main dialog's tests: a backup folder, one include
// folder, one extension and the skin's resource library.
#include <filesystem>
#include <functional>
#include <string>

#include "platform/user32/win_user.h"
#include "tests/app/app_machine_helpers.h"

namespace apptest {

void SetUpDashboardMachine();
// Pumps this thread's messages until `done` or 20 seconds have passed.
bool PumpUntil(const std::function<bool()>& done);
void TearDownDashboardMachine();
void RemoveBackupFolder();

// The text of a list view's cell, read from the control (up to 511 characters).
std::u16string ListText(HWND list, int row, int column);

// tests/app/reference/<name>.png
std::filesystem::path ReferencePicture(const std::string& name);
// Renders the window and compares it with its reference picture (written
// anew under KS_UPDATE_REFERENCES=1).
void ExpectLooksAsReference(HWND window, const std::string& name);

// What lnkinfo prints about a shell link; empty when lnkinfo is missing.
std::string LinkInfo(const std::filesystem::path& link);

}  // namespace apptest
