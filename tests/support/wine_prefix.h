#pragma once
// Private Wine prefixes for the tests that compare with Wine: headless,
// nothing written outside the test's folder.
#include <filesystem>
#include <string>
#include <vector>

namespace ks::test {

// The environment for runProgram: WINEPREFIX is top/prefix, HOME and the
// XDG folders lie below top/home, no display.
std::vector<std::string> WineEnvironment(const std::filesystem::path& top);

// Boots the prefix that `env` names (`wine wineboot --init`, then waits for
// its server); false when Wine did not start. Boots take turns across the
// machine's test processes, each waiting a bounded time, and the copies of
// Wine's own DLLs a boot writes become links to the installed files: a
// prefix then costs tens of MiB instead of 700, and parallel tests do not
// fill the disk.
bool BootWinePrefix(const std::string& wine, const std::string& wineserver, const std::vector<std::string>& env,
                    const std::filesystem::path& noise);

}  // namespace ks::test
