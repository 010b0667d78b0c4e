// The BER decoder: elements into Asn1Node trees, at once or lazily.
#include <new>

#include "toolkit/asn1/asn1_ber_header.h"
#include "toolkit/asn1/asn1_node.h"

namespace {

// Turns BER bytes into trees of reference-counted nodes. decodeLevel reads a run of sibling
// elements and calls decodeInner for constructed content, which calls decodeLevel one level
// deeper. In lazy mode a constructed element of definite length just keeps its raw bytes, and
// decodeDeferred parses them later through the same path. decodeFirst serves both public decoders
// and returns a node that carries a reference for the caller.
void logLongLength(LogSink& log) {
  log.logError("ASN.1 length cannot be more than 4 bytes in definite long-form.");
  logNotAsn1Hint(log);
}

bool appendNode(ObjectArray& into, Asn1Node* node) {
  // This reference is for the list and is separate from the one decodeLevel holds while it fills
  // the node.
  node->incRef();
  SharedObjectRef* ref = SharedObjectRef::adopt(node);
  if (!ref) {
    node->decRef();
    return false;
  }
  if (!into.append(ref)) {
    delete ref;
    return false;
  }
  return true;
}

struct Level {
  // False leaves definite constructed content unparsed; the flag is handed down to each deeper
  // level.
  bool decodeNow;
  int depth;
  // Set when the run ended at an end-of-contents marker.
  bool sawEnd = false;
};

// Declared early because decodeInner and decodeLevel call each other.
bool decodeLevel(const std::uint8_t* data, std::uint32_t n, ObjectArray& into, std::uint32_t maxCount,
                 Level& level, std::uint32_t& consumed, LogSink& log);

// Decodes the content of a constructed element one level down. A definite
// content must be used exactly, by elements only; an indefinite one must
// close with its end-of-contents octets.
bool decodeInner(const std::uint8_t* data, std::uint32_t n, Asn1Node& node, bool definite, const Level& outer,
                 std::uint32_t& used, LogSink& log) {
  // Input nesting drives real recursion here, so this limit also bounds the use of the stack.
  if (outer.depth + 1 > kAsn1MaxDepth) {
    log.logError("ASN.1 nesting too deep");
    return false;
  }
  if (!node.ensureChildList()) return false;
  // A fresh Level keeps an end marker found inside this element from being taken for the end of
  // the outer run.
  Level inner{outer.decodeNow, outer.depth + 1};
  if (!decodeLevel(data, n, *node.childList(), 0, inner, used, log)) return false;
  // An end marker is refused in definite content even if it falls on the last two bytes. A single
  // byte left over also fails, because decodeLevel stops before it and used stays below n.
  if (definite && (inner.sawEnd || used != n)) {
    log.logError("error in BER encoding: content of a definite-length element is not whole elements.");
    log.logDataUint("length", n);
    log.logDataUint("used", used);
    return false;
  }
  if (!definite && !inner.sawEnd) {
    log.logError("premature end of BER encoding: missing end-of-contents.");
    return false;
  }
  return true;
}

bool decodeLevel(const std::uint8_t* data, std::uint32_t n, ObjectArray& into, std::uint32_t maxCount,
                 Level& level, std::uint32_t& consumed, LogSink& log) {
  consumed = 0;
  std::uint32_t pos = 0;
  std::uint32_t count = 0;
  // pos never passes n, so the subtraction can't wrap. Fewer than 2 bytes can't hold a tag and a
  // length; the run then ends with true, and the caller must compare consumed with n.
  while (n - pos >= 2) {
    const std::uint8_t first = data[pos];
    if (first == 0) {
      if (data[pos + 1] != 0) {
        log.logError("error in BER encoding: tag is zero but length is not.");
        return false;
      }
      // The marker's two bytes count as consumed, so the outer run continues right after them.
      pos += 2;
      consumed = pos;
      level.sawEnd = true;
      return true;
    }
    std::uint32_t p = pos + 1;
    const std::uint8_t tagClass = first >> 6;
    const bool primitive = (first & 0x20) == 0;
    std::uint32_t tag = first & 0x1F;
    if (tag == 0x1F && !readHighTagLogged(data, n, p, tag, "premature end of BER encoding (B)", log)) return false;
    if (p >= n) {
      log.logError("premature end of BER encoding (C)");
      return false;
    }
    const std::uint8_t lenByte = data[p++];
    bool indefinite = false;
    bool longForm = false;
    std::uint32_t length = 0;
    if (lenByte == 0x80) {
      indefinite = true;
    } else if (lenByte & 0x80) {
      const std::uint32_t octets = lenByte & 0x7F;
      if (octets > 4) {
        logLongLength(log);
        return false;
      }
      longForm = true;
      for (std::uint32_t i = 0; i < octets; ++i) {
        if (p >= n) {
          log.logError("premature end of BER encoding (D)");
          return false;
        }
        // Octets are joined high byte first: 82 01 00 gives 256. The limit of 4 keeps the value
        // within 32 bits.
        length = (length << 8) | data[p++];
      }
    } else {
      length = lenByte;
    }

    Asn1Node* node = Asn1Node::createNode();
    if (!node) return false;
    // This reference keeps the node alive while it is being filled and is dropped below on success
    // and failure alike.
    node->incRef();
    node->setHeader(tagClass, primitive, tag);
    bool ok = true;
    std::uint32_t advance = 0;
    if (p == n && !indefinite) {
      // The header used up the input, so only an element of length zero can still be whole.
      if (length != 0) {
        log.logError("premature end of BER encoding (E)");
        ok = false;
      }
      node->setLongFormLength(longForm);
    } else if (indefinite && primitive) {
      log.logError("error in BER encoding: indefinite length on a primitive element.");
      ok = false;
    } else if (indefinite) {
      // Indefinite content is parsed at once even in lazy mode, since its end can be found only by
      // walking its elements.
      node->setIndefinite(true);
      std::uint32_t used = 0;
      ok = decodeInner(data + p, n - p, *node, false, level, used, log);
      advance = used;
    } else if (length > n - p) {
      // The test compares length with the bytes left instead of adding it to p, where a length
      // near 2^32 would wrap.
      log.logError("premature end of BER encoding (F2)");
      log.logDataUint("length", length);
      log.logDataUint("numBytesLeft", n - p);
      ok = false;
    } else {
      node->setLongFormLength(longForm);
      advance = length;
      if (primitive) {
        ok = node->setContent(data + p, length);
      } else if (length > 0) {
        if (level.decodeNow) {
          std::uint32_t used = 0;
          ok = decodeInner(data + p, length, *node, true, level, used, log);
        } else {
          // The raw bytes wait here until decodeDeferred; errors inside them show up only then.
          ok = node->keepContent(data + p, length);
        }
      }
    }
    if (ok) ok = appendNode(into, node);
    node->decRef();
    if (!ok) return false;
    pos = p + advance;
    // Updated after each whole element, so after a failure it still marks the end of the last good
    // one.
    consumed = pos;
    ++count;
    // A maxCount of 0 means no limit.
    if (maxCount && count >= maxCount) return true;
  }
  return true;
}

Asn1Node* decodeFirst(const std::uint8_t* data, std::uint32_t n, std::uint32_t& consumed, bool decodeNow,
                      LogSink& log) {
  ObjectArray nodes;
  Asn1Node* result = nullptr;
  if (decodeBer(data, n, nodes, 1, decodeNow, consumed, log) && nodes.size() > 0) {
    auto* ref = static_cast<SharedObjectRef*>(nodes.at(0));
    if (ref && ref->object) {
      result = static_cast<Asn1Node*>(ref->object);
      // The caller's reference is taken before deleteAll empties the list, which would otherwise
      // leave result without an owner.
      result->incRef();
    }
  }
  nodes.deleteAll();
  return result;
}

}  // namespace

// Bytes behind the elements that were read are not an error here; consumed tells where reading
// stopped. An input of 00 00 gives true and no nodes, which is why decodeFirst checks the size
// too.
bool decodeBer(const std::uint8_t* data, std::uint32_t n, ObjectArray& into, std::uint32_t maxCount, bool decodeNow,
               std::uint32_t& consumed, LogSink& log) {
  consumed = 0;
  if (!data) {
    log.logError("null reference passed to BER decoder");
    return false;
  }
  if (n < 2) {
    log.logError("invalid length passed to BER decoder");
    return false;
  }
  Level level{decodeNow, 0};
  return decodeLevel(data, n, into, maxCount, level, consumed, log);
}

Asn1Node* DecodeToAsn(const std::uint8_t* data, std::uint32_t n, std::uint32_t& consumed, LogSink& log) {
  LogContextGuard context(&log, "DecodeToAsn");
  return decodeFirst(data, n, consumed, true, log);
}

Asn1Node* decodeToAsnLazy(const std::uint8_t* data, std::uint32_t n, LogSink& log) {
  std::uint32_t consumed = 0;
  return decodeFirst(data, n, consumed, false, log);
}

bool Asn1Node::decodeDeferred(bool decodeNow, LogSink& log) {
  LockGuard lock(this);
  if (!m_keptContent) return true;
  ByteBuffer* kept = m_keptContent;
  // The bytes are taken off the node first, so they are parsed at most once; a later call finds
  // nothing kept and returns true.
  m_keptContent = nullptr;
  bool ok = ensureChildList();
  if (ok) {
    Level level{decodeNow, 0};
    std::uint32_t used = 0;
    // The kept bytes came from a definite length, so the same rule as in decodeInner holds: no end
    // marker and no bytes left over. On failure the children read so far are thrown away.
    ok = decodeLevel(kept->getData(), kept->getSize(), *m_children, 0, level, used, log) && !level.sawEnd &&
         used == kept->getSize();
    if (!ok) {
      log.logError("error in BER encoding: kept content is not whole elements.");
      m_children->deleteAll();
    }
  }
  kept->secureClearAndFree();
  delete kept;
  return ok;
}
