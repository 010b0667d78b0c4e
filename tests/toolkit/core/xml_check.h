#pragma once
// Runs xmllint --noout over a text written into the test root.
#include <cstdlib>
#include <string>

#include "tests/support/test_root.h"

inline bool xmllintAccepts(const std::string& xml, const std::string& name) {
  const auto path = ks::test::MakeTempDir("xmllint") / (name + ".xml");
  ks::test::WriteFile(path, xml);
  const std::string command = "xmllint --noout '" + path.string() + "' 2>/dev/null";
  return std::system(command.c_str()) == 0;
}
