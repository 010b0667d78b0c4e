#pragma once
// Every test process runs inside a private temporary root: KEYSTONE_ROOT,
// TMPDIR and XDG_DATA_HOME point into it, and it is removed when the process
// ends (set KS_KEEP_TEST_ROOT=1 to keep it for a look).
#include <filesystem>
#include <string>

namespace ks::test {

// The process's temporary root folder (created before main runs tests).
const std::filesystem::path& TestRoot();

// A fresh, empty folder below the test root, named after `name`.
std::filesystem::path MakeTempDir(const std::string& name);

// The source tree, for fixtures committed under tests/.
std::filesystem::path SourceDir();

// The build tree (bin/ holds the programs and companion libraries).
std::filesystem::path BinaryDir();

// The file this test program runs from, without the " (deleted)" that
// /proc/self/exe adds once a build replaces the file meanwhile.
std::filesystem::path OwnExecutable();

// Writes `data` to `path`, creating parent folders.
void WriteFile(const std::filesystem::path& path, const std::string& data);

// Reads a whole file; empty when it cannot be read.
std::string ReadFile(const std::filesystem::path& path);

}  // namespace ks::test
