#pragma once
// The configuration store: folders, the main INI file and the path sets,
// refilled by every LoadConfiguration.
#include <optional>
#include <string>

#include "app/app_state.h"
#include "app/companion_libraries.h"

namespace app {

inline constexpr const WCHAR* kDefaultExtensions = u".XLS|.XLSX|.DOC|.DOCX|.DOCM|.PDF|.PPT|.PPTX|.PPTM";

// The common application-data folder with "\Corvane" appended.
std::u16string DataFolder();

// `KVpath` of the local machine's key, else of the current user's; empty when
// neither holds it, or when the value is longer than the 129 characters the
// 260-byte read allows (logged, never used cut short).
std::u16string ReadProductFolder();

// The product folder: the registry value upper-cased and cut before "\KVSCAN".
std::u16string ProductFolderFromValue(std::u16string value);

// Splits at '|' (empty pieces dropped), upper-cases each piece and inserts it
// with the number 1.
void AddExtensions(PathSet& set, std::u16string_view joined);

void SetDefaultExtensions(Configuration& config);

// Why the main INI file at `path` cannot serve as a configuration (missing,
// a folder, not a plain file, unreadable, its drive not ready, or bytes that
// are no INI text), or nullopt when it can. An empty file can: it holds no
// setting yet.
std::optional<std::u16string> UnreadableConfiguration(const std::u16string& path);
void LoadConfiguration(Configuration& config, RunState& run, const CompanionLibraries& libs, DialogView& view);
void ScanFixedDrives(Configuration& config);
void WritePolicyFile(Configuration& config, RunState& run);

}  // namespace app
