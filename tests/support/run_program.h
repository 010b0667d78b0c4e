#pragma once
// Runs the peer programs of the differential tests (coreutils, Python).
#include <filesystem>
#include <string>
#include <vector>

namespace ks::test {

// Runs argv[0] found on PATH with the arguments (no shell), its standard
// output written to outFile; returns the exit status, or -1 when the
// program could not be started.
int runProgram(const std::vector<std::string>& argv, const std::filesystem::path& outFile);
// The same with the environment changed: "NAME=value" sets a variable,
// "NAME" alone removes it.
int runProgram(const std::vector<std::string>& argv, const std::filesystem::path& outFile,
               const std::vector<std::string>& env);

// True when the program is found on PATH.
bool haveProgram(const std::string& name);

}  // namespace ks::test
