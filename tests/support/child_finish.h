#pragma once
// Checks inside a death-test child: the child ends with status 0, or 1 with
// the first check that failed on stderr.
#include <cstdio>
#include <cstdlib>
#include <string>

namespace ks::test {

[[noreturn]] inline void finish(const std::string& failed) {
  if (!failed.empty()) std::fprintf(stderr, "failed: %s\n", failed.c_str());
  std::fflush(stderr);
  std::_Exit(failed.empty() ? 0 : 1);
}

}  // namespace ks::test

#define CHECK_OR_FINISH(cond) \
  if (!(cond)) ::ks::test::finish(#cond)
