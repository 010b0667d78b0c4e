#pragma once
// The attribute list a key brings from the "Key Attributes" section of PEM
// text: name and value pairs in the order they were read.
#include <string>
#include <utility>
#include <vector>

class KeyAttributeList {
 public:
  // Deletes the list and leaves the pointer null.
  static void drop(KeyAttributeList*& list);
  // to becomes a copy of from (null stays null); false when memory runs
  // out, to then null.
  static bool copy(const KeyAttributeList* from, KeyAttributeList*& to);

  std::vector<std::pair<std::string, std::string>> items;
};
