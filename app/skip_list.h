#pragma once
// The skip list of system and product folders, and the skip-list file
// "EntSkipPath.ini" in which a run records every entry a walk passes over
// on purpose.
#include <string>
#include <string_view>

#include "app/startup.h"

namespace app {

// Which of the list's three forms applies: files (both walks), subfolders
// met by a drive walk, subfolders met by an include walk. The subfolder
// forms differ in which texts keep their closing '\'.
enum class SkipColumn { File, DriveFolder, IncludeFolder };

// True when a text of the column stands in `path` as whole components
// (case significant): "\KV" is a folder named KV, never KVM or Kvartal.
// Two entries need both of their texts.
bool MatchesSkipList(std::u16string_view path, SkipColumn column);

// 1 when the file path matches the file column, 0 otherwise.
int IsSkippedPath(std::u16string_view path);

// Adds 1 to the run's skip count and writes `count` and the numbered key of
// section `SkipPath`. The file keeps `count` as its last line, so a record
// rewrites only the tail instead of the whole growing file.
void RecordSkippedEntry(MainState& state, const std::u16string& path);

}  // namespace app
