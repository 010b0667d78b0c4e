#pragma once
// The generated charset name tables (charset_table.cpp, written by
// tools/gen_charset_names.py). Names are stored normalised: lower case, '_'
// read as '-'.

namespace charset_table {

struct NameEntry {
  const char* name;
  int codePage;
};

struct CanonicalEntry {
  int codePage;
  const char* name;
};

extern const NameEntry kNames[];  // sorted by name, byte order
extern const unsigned kNameCount;
extern const CanonicalEntry kCanonical[];  // sorted by code page
extern const unsigned kCanonicalCount;

}  // namespace charset_table
