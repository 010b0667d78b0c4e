#pragma once
// Case-insensitive name lookup in host folders. The names of a folder read
// once are kept in memory and brought up to date by inotify events, so a
// name that is not there (every file about to be created) costs no new read
// of the folder. Without inotify every miss reads the folder again.
// Internal to platform/.
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace win::folder_names {

// Looks for a name in the host folder `dir` equal to `wanted` (UTF-8) without
// regard to case; of names that differ only in case the smallest host name
// wins. On success `st` is the lstat of the name found. `dirStat`, when
// given, is a stat of `dir` made just before. Without a match, `absent`
// (when given) tells whether the folder was seen to hold no such name (its
// kept names, current, or a complete read of it). `dirFd`, when not -1, is
// `dir` held open: the folder is reached through it, not by its path.
std::optional<std::string> FindNoCase(const std::string& dir, const std::string& wanted, struct stat& st,
                                      const struct stat* dirStat = nullptr, bool* absent = nullptr,
                                      int dirFd = -1);

// A complete listing read by someone else (FindFirstFileW): kept as a hint
// for the lookups in that folder (a hit is checked, a miss reads the folder)
// unless the folder's names are already kept current.
void RememberListing(const std::string& dir, std::vector<std::pair<std::u16string, std::string>> upperAndHostNames);

// The regular file in `folder` whose name, without regard to case, is the
// earliest of `wantedUpper` (upper-case names in order of preference).
std::optional<std::filesystem::path> FindFirstPreferred(const std::filesystem::path& folder,
                                                        const std::vector<std::u16string>& wantedUpper);

}  // namespace win::folder_names
