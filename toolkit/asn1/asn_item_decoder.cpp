// The AsnItem decoder: BER into items, one level per call.
//
// decodeAsnConstructed reads elements while bytes remain: a header, then
// either the content of a constructed element (one call deeper, over the
// declared length or, for the indefinite form, everything left up to its
// end-of-contents) or a primitive converted by its kind. Any fault below
// the top level fails the whole call, so no caller ever sees a tree with a
// piece silently missing; at the top level a truncated element sets abort
// and the items before it come back, for the caller to judge.
#include <new>

#include "toolkit/asn1/asn1_ber_header.h"
#include "toolkit/asn1/asn1_node.h"
#include "toolkit/asn1/asn_item.h"

namespace {

using ChildList = AsnItem::ChildList;

// X.690 8.19: subidentifiers of 7-bit groups; the first holds two arcs.
// An arc beyond 32 bits or content ending inside a subidentifier fails.
bool decodeArcs(const std::uint8_t* p, std::uint32_t n, bool splitFirst, std::vector<std::uint32_t>& arcs) {
  // value is 64 bits wide so that the shift cannot lose bits before the range test: it holds at
  // most 32 bits on entry and so at most 39 after it. open stays true while the last octet read
  // had its continuation bit set.
  std::uint64_t value = 0;
  bool open = false;
  for (std::uint32_t i = 0; i < n; ++i) {
    value = (value << 7) | (p[i] & 0x7F);
    if (value > UINT32_MAX) return false;
    open = (p[i] & 0x80) != 0;
    if (open) continue;
    const auto v = static_cast<std::uint32_t>(value);
    if (splitFirst && arcs.empty()) {
      // The first value packs two arcs as 40 * first + second, and only under first arc 2 may the
      // second reach 40 or more. So 42 gives 1.2, and 180 gives 2.100.
      const std::uint32_t first = v < 80 ? v / 40 : 2;
      arcs.push_back(first);
      arcs.push_back(v - 40 * first);
    } else {
      arcs.push_back(v);
    }
    value = 0;
  }
  return !open && !arcs.empty();
}

// A primitive element of the universal class into item; false logged.
bool decodeUniversalPrimitive(std::uint32_t tag, const std::uint8_t* p, std::uint32_t n, AsnItem& item,
                              LogSink& log) {
  switch (tag) {
    case 1:
      if (n != 1) {
        log.logError("Invalid ASN.1 - cannot decode boolean.");
        return false;
      }
      item.setBoolean(p[0] == 0xFF);
      return true;
    case 2:
      if (n == 0) {
        log.logError("Invalid ASN.1 - cannot decode integer.");
        return false;
      }
      item.setInteger(p, n);
      return true;
    case 3: {
      const std::uint32_t unused = n ? (p[0] & 7u) : 0;
      if (n == 0 || 8 * (n - 1) <= unused) {
        log.logError("Invalid ASN.1 - cannot decode bit string.");
        return false;
      }
      // The guard above keeps this subtraction from wrapping. Content 04 A5 F0 has n = 3 and
      // unused = 4, so bitCount is 12 and bits holds 1,0,1,0,0,1,0,1,1,1,1,1: one byte per bit,
      // most significant first.
      const std::uint32_t bitCount = 8 * (n - 1) - unused;
      std::vector<std::uint8_t> bits(bitCount);
      for (std::uint32_t i = 0; i < bitCount; ++i) bits[i] = (p[1 + i / 8] >> (7 - i % 8)) & 1;
      item.takeBitString(std::move(bits));
      return true;
    }
    case 5:
      item.setNull();
      return true;
    case 6:
    case 13: {
      std::vector<std::uint32_t> arcs;
      if (!decodeArcs(p, n, tag == 6, arcs)) {
        log.logError(tag == 6 ? "Invalid ASN.1 - cannot decode OID." : "Invalid ASN.1 - cannot decode Relative OID.");
        return false;
      }
      if (tag == 6)
        item.takeOid(std::move(arcs));
      else
        item.takeRelativeOid(std::move(arcs));
      return true;
    }
    case 12: {
      std::vector<std::uint16_t> units;
      if (!utf8ToUtf16Units(p, n, units, log)) {
        log.logError("Invalid ASN.1 - cannot decode UTF-8 string.");
        return false;
      }
      item.takeUtf8(std::move(units));
      return true;
    }
    default:
      item.setPrimitive(tag, 0, p, n);
      return true;
  }
}

// A universal constructed OCTET STRING whose parts are all OCTET STRINGs
// is one OCTET STRING of their contents.
bool joinOctetParts(ChildList& parts, AsnItem& item) {
  // The parts are read but not moved, so when this returns false the caller can still hand the
  // intact list to takeConstructed. All parts are checked before the first byte is copied, and no
  // parts at all gives an empty OCTET STRING.
  std::vector<std::uint8_t> joined;
  for (const auto& part : parts)
    if (part->getTag() != 4 || part->getClass() != 0 || part->isConstructed()) return false;
  for (const auto& part : parts) joined.insert(joined.end(), part->getBytes().begin(), part->getBytes().end());
  item.takePrimitive(4, 0, std::move(joined));
  return true;
}

void logHeaderValues(const AsnHeader& h, std::uint32_t left, LogSink& log) {
  log.logDataUint("tag", h.tagNumber);
  log.logDataUint("idClass", h.tagClass);
  log.logDataBool("bConstructed", h.constructed);
  log.logDataUint("headerLen", h.headerLength);
  log.logDataUint("dataLen", h.contentLength);
  log.logDataUint("inlen", left);
}

std::unique_ptr<ChildList> decodeItems(const std::uint8_t* data, std::uint32_t n, bool failOnHeaderError, int depth,
                                       bool firstOnly, bool& abort, std::uint32_t& consumed, bool& sawEnd,
                                       LogSink& log);

}  // namespace

// Reads one identifier and length from the front of data and leaves the content unread. counter
// grows by the bytes taken and is not reset here, so the caller sets it first; headerLength is
// filled in only on success.
bool parseAsnHeader(const std::uint8_t* data, std::uint32_t n, AsnHeader& h, std::uint32_t& counter, LogSink& log) {
  h = AsnHeader{};
  if (!data || n == 0) {
    log.logError("nothing to parse.");
    return false;
  }
  std::uint32_t p = 0;
  // take does not check bounds: each call must come after a test that p is below n.
  auto take = [&]() {
    ++counter;
    return data[p++];
  };
  const std::uint8_t first = take();
  if (first == 0) {
    if (p >= n) {
      log.logError("premature end of ASN encoding (A)");
      return false;
    }
    if (take() != 0) {
      log.logError("Error in BER encoding: tag is zero but length is not.");
      return false;
    }
    h.endOfContents = true;
    h.headerLength = 2;
    return true;
  }
  h.tagClass = first >> 6;
  h.constructed = (first & 0x20) != 0;
  h.tagNumber = first & 0x1F;
  if (h.tagNumber == 0x1F) {
    const std::uint32_t before = p;
    const bool ok = readHighTagLogged(data, n, p, h.tagNumber, "premature end of BER encoding (A)", log);
    counter += p - before;
    if (!ok) return false;
  }
  if (p >= n) {
    log.logError("premature end of BER encoding (C)");
    return false;
  }
  const std::uint8_t lengthByte = take();
  if (lengthByte == 0x80) {
    h.indefinite = true;
  } else if (lengthByte & 0x80) {
    const std::uint32_t octets = lengthByte & 0x7F;
    if (octets > 4) {
      log.logError("ASN.1 length should not be more than 4 bytes in definite long-form.");
      logNotAsn1Hint(log);
      return false;
    }
    for (std::uint32_t i = 0; i < octets; ++i) {
      if (p >= n) {
        log.logError("premature end of BER encoding (D)");
        return false;
      }
      // Big-endian: 82 01 0A gives 1, then 1 * 256 + 10 = 266. Four octets at most fill the 32
      // bits exactly, so nothing is shifted out.
      h.contentLength = (h.contentLength << 8) | take();
    }
  } else {
    h.contentLength = lengthByte;
  }
  // Only content that is entirely absent is caught here; content that is partly there is left to
  // decodeItems, which compares the length with the bytes left. An indefinite header at the very
  // end passes, since its contentLength is still 0.
  if (p == n && h.contentLength != 0) {
    log.logError("premature end of BER encoding (E)");
    return false;
  }
  h.headerLength = p;
  return true;
}

std::unique_ptr<ChildList> decodeAsnConstructed(const std::uint8_t* data, std::uint32_t n, bool failOnHeaderError,
                                                int depth, bool firstOnly, bool& abort, std::uint32_t& consumed,
                                                LogSink& log) {
  bool sawEnd = false;
  return decodeItems(data, n, failOnHeaderError, depth, firstOnly, abort, consumed, sawEnd, log);
}

namespace {

std::unique_ptr<ChildList> decodeItems(const std::uint8_t* data, std::uint32_t n, bool failOnHeaderError, int depth,
                                       bool firstOnly, bool& abort, std::uint32_t& consumed, bool& sawEnd,
                                       LogSink& log) {
  // All three outputs are reset on entry, and consumed is updated after each finished item, so a
  // list returned early on a fault still comes with the offset just past its last item.
  consumed = 0;
  sawEnd = false;
  abort = false;
  auto items = std::unique_ptr<ChildList>(new (std::nothrow) ChildList());
  if (!items) return nullptr;
  const bool top = depth <= 1;
  std::uint32_t pos = 0;
  while (pos < n) {
    AsnHeader h;
    std::uint32_t counter = 0;
    if (!parseAsnHeader(data + pos, n - pos, h, counter, log)) {
      log.logError("Failed to parse ASN.1 header.");
      // Nested calls pass failOnHeaderError as true, so a bad header yields a partial list only at
      // the top level, and only if the caller asked for that. abort stays false on this path.
      if (failOnHeaderError || !top) return nullptr;
      return items;
    }
    if (h.endOfContents) {
      // The two octets count as consumed so that the enclosing call steps over them with pos +=
      // used.
      consumed = pos + 2;
      sawEnd = true;
      return items;
    }
    pos += h.headerLength;
    const std::uint32_t left = n - pos;
    if (!h.constructed && h.tagClass == 0 && (h.tagNumber == 16 || h.tagNumber == 17)) {
      log.logError("Found primitive SEQUENCE or SETOF in ASN.1!");
      // Treated as an OCTET STRING from here on: decodeUniversalPrimitive then keeps the content
      // as raw bytes.
      h.tagNumber = 4;
    }
    auto item = std::unique_ptr<AsnItem>(new (std::nothrow) AsnItem());
    if (!item) return nullptr;

    if (h.constructed) {
      if (!h.indefinite && h.contentLength > left) {
        log.logError("ASN data length exceeds remaining number of bytes available.");
        logHeaderValues(h, left, log);
        abort = true;
        if (!top) return nullptr;
        return items;
      }
      // An indefinite element has no length to pass down, so the nested call gets everything left
      // and stops at the matching end-of-contents. For 30 80 02 01 07 00 00, left is 5, the nested
      // call consumes 3 + 2 = 5, and pos ends at 7.
      const std::uint32_t contentLength = h.indefinite ? left : h.contentLength;
      std::unique_ptr<ChildList> children;
      std::uint32_t used = 0;
      // Indefinite content goes down even with no bytes left: the nested call then returns an
      // empty list with innerEnd false, which the check below turns into an error. A definite
      // length of 0 needs no call.
      if (contentLength > 0 || h.indefinite) {
        // The top-level call is depth 1, so this is the limit decodeBer keeps.
        if (depth > kAsn1MaxDepth) {
          log.logError("ASN.1 nesting too deep");
          return nullptr;
        }
        bool innerAbort = false;
        // innerEnd is checked below as well as used: definite content 02 01 07 00 00 stops at the
        // end-of-contents with used = 5, equal to contentLength, yet the two zeros are not an
        // element.
        bool innerEnd = false;
        children = decodeItems(data + pos, contentLength, true, depth + 1, false, innerAbort, used, innerEnd, log);
        if (!children) {
          log.logError("Failed to decode ASN.1 contructed.");
          if (innerAbort) {
            log.logInfo("Abort ASN.1 processing...");
            log.logDataInt("recursiveDepth", depth);
          }
          return nullptr;
        }
        // A definite content is whole elements and nothing else; an
        // indefinite one ends with its end-of-contents octets.
        if (h.indefinite ? !innerEnd : innerEnd || used != contentLength) {
          log.logError(h.indefinite ? "premature end of BER encoding: missing end-of-contents."
                                    : "error in BER encoding: content of a definite-length element is not whole "
                                      "elements.");
          return nullptr;
        }
      }
      if (!children) children = std::make_unique<ChildList>();
      if (h.tagClass != 0 || h.tagNumber != 4 || !joinOctetParts(*children, *item))
        item->takeConstructed(h.tagNumber, h.tagClass, std::move(children));
      items->push_back(std::move(item));
      pos += used;
      consumed = pos;
      if (firstOnly) return items;
      continue;
    }

    // A primitive has no inner elements by which to find its end, so this fails at every level,
    // the top included.
    if (h.indefinite) {
      log.logError("error in BER encoding: indefinite length on a primitive element.");
      return nullptr;
    }
    if (h.contentLength > left) {
      log.logError("Data length exceeds remaining amount of ASN.1 data.");
      abort = true;
      if (!top) return nullptr;
      return items;
    }
    const std::uint8_t* content = data + pos;
    if (h.tagClass != 0) {
      item->setPrimitive(h.tagNumber, h.tagClass, content, h.contentLength);
    } else if (!decodeUniversalPrimitive(h.tagNumber, content, h.contentLength, *item, log)) {
      return nullptr;
    }
    items->push_back(std::move(item));
    pos += h.contentLength;
    consumed = pos;
  }
  consumed = pos;
  return items;
}

}  // namespace

AsnItem* decodeAsn(const std::uint8_t* data, std::uint32_t n, std::uint32_t& consumed, LogSink& log) {
  bool abort = false;
  auto items = decodeAsnConstructed(data, n, false, 1, true, abort, consumed, log);
  if (!items || items->empty()) return nullptr;
  return items->front().release();
}

bool utf8ToUtf16Units(const std::uint8_t* bytes, std::uint32_t n, std::vector<std::uint16_t>& units, LogSink& log) {
  units.clear();
  if (!bytes) {
    log.logError("input utf-8 string is null");
    return false;
  }
  std::uint32_t i = 0;
  while (i < n) {
    const std::uint8_t lead = bytes[i];
    int ones = 0;
    while (ones < 8 && (lead & (0x80 >> ones))) ++ones;
    if (ones == 0) {
      units.push_back(lead);
      ++i;
      continue;
    }
    const std::uint32_t follow = ones == 1 ? 1 : static_cast<std::uint32_t>(ones - 1);
    // The lead needs follow more bytes, so at least follow + 1 must remain. A three-byte lead with
    // two bytes left has follow = 2, and 2 >= 2 fails. Comparing with n - i avoids a sum that
    // could wrap near the 32-bit limit.
    if (ones >= 5 || follow >= n - i) {
      log.logError("invalid count");
      return false;
    }
    // The mask drops the length marker from the lead. For E2 82 AC, ones is 3 and the mask 0x0F,
    // leaving 2; the two continuation bytes then make it 0x82 and 0x20AC.
    std::uint32_t value = lead & (0x7Fu >> ones);
    for (std::uint32_t k = 1; k <= follow; ++k) {
      const std::uint8_t b = bytes[i + k];
      if (b < 0x80 || b > 0xBF) {
        log.logError("invalid input byte value");
        return false;
      }
      value = (value << 6) | (b & 0x3F);
    }
    i += follow + 1;
    if (ones == 4) {
      // Beyond the basic plane: a surrogate pair, so the character survives.
      if (value < 0x10000 || value > 0x10FFFF) {
        log.logError("invalid input byte value");
        return false;
      }
      // Subtracting 0x10000 leaves 20 bits, ten for each half: 0x1F600 becomes 0xF600, giving
      // 0xD83D and 0xDE00.
      value -= 0x10000;
      units.push_back(static_cast<std::uint16_t>(0xD800 | (value >> 10)));
      units.push_back(static_cast<std::uint16_t>(0xDC00 | (value & 0x3FF)));
    } else {
      units.push_back(static_cast<std::uint16_t>(value));
    }
  }
  return true;
}
