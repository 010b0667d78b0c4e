// Object identifier values and their dotted text.
#include "toolkit/asn1/oid_value.h"

void OidValue::setArcs(const std::int32_t* arcs, int count) {
  if (!arcs || count <= 0 || count > kMaxArcs) return;
  for (int i = 0; i < count; ++i) m_arcs[i] = arcs[i];
  m_arcCount = count;
}

// Arcs gather in a local array and are copied once the whole text has passed. Reading ends at the
// first character that cannot continue the list, so "1.2 x" gives the arcs 1 and 2; empty text
// gives none and still returns true.
bool OidValue::parseDotted(const char* text) {
  if (!text) return false;
  std::int32_t arcs[kMaxArcs];
  int count = 0;
  const char* p = text;
  for (;;) {
    while (*p == ' ' || *p == '\t') ++p;
    bool negative = false;
    const char* start = p;
    if (*p == '-' || *p == '+') negative = *p++ == '-';
    std::uint64_t v = 0;
    bool digits = false;
    while (*p >= '0' && *p <= '9') {
      v = v * 10 + static_cast<std::uint32_t>(*p++ - '0');
      // Tested after each digit, so v is below 2^32 before the next multiply and cannot wrap its
      // 64 bits.
      if (v > UINT32_MAX) return false;
      digits = true;
    }
    // A sign alone used characters: it stands for 0, as digits that are
    // all skipped zeros would.
    if (!digits && p == start) break;
    if (count == kMaxArcs) return false;
    const auto u = static_cast<std::uint32_t>(v);
    arcs[count++] = static_cast<std::int32_t>(negative ? 0u - u : u);
    if (*p != '.') break;
    ++p;
  }
  for (int i = 0; i < count; ++i) m_arcs[i] = arcs[i];
  m_arcCount = count;
  return true;
}

void OidValue::toDotted(CharBuilder& out) const {
  for (int i = 0; i < m_arcCount; ++i) {
    if (i) out.appendChar('.');
    out.appendUInt(static_cast<std::uint32_t>(m_arcs[i]));
  }
}

bool OidValue::isDottedText(const char* text) {
  if (!text) return false;
  // True just after a digit, which refuses ".1", "1..2" and a final dot.
  bool digitBefore = false;
  for (; *text; ++text) {
    if (*text >= '0' && *text <= '9')
      digitBefore = true;
    else if (*text == '.' && digitBefore)
      digitBefore = false;
    else
      return false;
  }
  return digitBefore;
}
