#pragma once
// OidValue: an object identifier held as at most 10 arcs.
#include <cstdint>

#include "toolkit/core/char_builder.h"

class OidValue {
 public:
  static constexpr int kMaxArcs = 10;

  OidValue() = default;
  virtual ~OidValue() = default;

  // A count of 0 or above 10 leaves the value unchanged.
  void setArcs(const std::int32_t* arcs, int count);
  // Replaces the arcs by those of dotted text; text of more than 10 arcs or
  // with a number beyond 32 bits is refused and leaves the value unchanged.
  bool parseDotted(const char* text);
  // Digits separated by single dots, nothing else (no blanks, no sign):
  // text that may stand in an XML form as an OID.
  static bool isDottedText(const char* text);
  // Appends the arcs in unsigned decimal, joined by '.'.
  void toDotted(CharBuilder& out) const;
  int numArcs() const { return m_arcCount; }
  const std::int32_t* arcData() const { return m_arcs; }

 private:
  std::int32_t m_arcs[kMaxArcs] = {};
  std::int32_t m_arcCount = 0;
};
