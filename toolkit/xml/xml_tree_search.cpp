// XmlTreeNode: searches, collections, scrubbing, pruning, style sheets and
// sorting over a whole subtree, each walking breadth-first (xml_walk.h).
#include <algorithm>
#include <cstring>
#include <vector>

#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/cstring_utils.h"
#include "toolkit/core/fail_hooks.h"
#include "toolkit/xml/xml_tree.h"
#include "toolkit/xml/xml_walk.h"

using xml_walk::Visit;

namespace {

// Runs searches, text collection, clean-up and pruning over a subtree by passing small callbacks
// to the breadth-first walk, whose Visit result decides whether to go deeper, skip the children or
// stop. Searches share searchAfter and can be resumed by passing the previous hit back in. Removal
// of nodes waits until the walk has ended, because the walk follows sibling links. Sorting covers
// direct children only: the sort methods choose a numeric mode, sortChildren orders the child
// array through XmlSortComparator and then relinks it. Style sheets are kept on the tree, not on
// the node.
bool refuse() {
  reportInvalidObject(0);
  return false;
}

// The first node after `after` (or from the start when it is null) that
// satisfies match.
template <class F>
XmlTreeNode* searchAfter(XmlTreeNode* start, const XmlTreeNode* after, F match) {
  XmlTreeNode* found = nullptr;
  // Matching starts only once `after` has been passed. If nodes two and five in walk order match,
  // null yields node two, passing that yields node five, and passing that yields null. Each call
  // walks from the start again, and an `after` outside the subtree finds nothing.
  bool armed = after == nullptr;
  xml_walk::breadthFirst(start, [&](XmlTreeNode* n) {
    if (!armed) {
      if (n == after) armed = true;
      return Visit::kDescend;
    }
    if (match(*n)) {
      found = n;
      return Visit::kStop;
    }
    return Visit::kDescend;
  });
  return found;
}

bool isBlankOrLineEnd(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The three text scrubs of one value, in their fixed order; true when the
// text changed.
bool scrubText(CharBuilder& text, bool trimEnds, bool trimInside, bool removeCtrl) {
  const char* p = text.getString();
  std::uint32_t n = text.getSize();
  std::uint32_t start = 0;
  // With both trims on, " a \r\n b " first loses its outer blanks, and the four inner ones then
  // shrink to one, giving "a b".
  if (trimEnds) {
    while (start < n && isBlankOrLineEnd(p[start])) ++start;
    while (n > start && isBlankOrLineEnd(p[n - 1])) --n;
  }
  CharBuilder out;
  bool lastBlank = false;
  for (std::uint32_t i = start; i < n; ++i) {
    char c = p[i];
    if (trimInside) {
      // Tabs and line ends turn into blanks before the lastBlank test, so a mixed run collapses to
      // a single blank.
      if (c == '\r' || c == '\n' || c == '\t') c = ' ';
      if (c == ' ' && lastBlank) continue;
      lastBlank = c == ' ';
    }
    // Tab, line feed and carriage return are spared here. The cast keeps bytes from 0x80 up from
    // looking negative and being dropped.
    if (removeCtrl && static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n' && c != '\r') continue;
    out.appendChar(c);
  }
  if (out.getSize() == text.getSize()) return false;
  text.setSb(out);
  return true;
}

// Leading decimal digits as a signed 32-bit value (0 when none).
std::int32_t leadingInt(const char* s) {
  if (!s) return 0;
  while (*s == ' ' || *s == '\t') ++s;
  bool negative = *s == '-';
  if (*s == '-' || *s == '+') ++s;
  // Unsigned arithmetic makes an overlong number wrap instead of overflowing a signed type:
  // "4294967297" gives 1. Reading stops at the first other byte, so " -12ab" gives -12.
  std::uint32_t v = 0;
  for (; *s >= '0' && *s <= '9'; ++s) v = v * 10 + static_cast<std::uint32_t>(*s - '0');
  return static_cast<std::int32_t>(negative ? 0u - v : v);
}

int compareText(const char* a, const char* b, bool caseInsensitive) {
  return caseInsensitive ? compareNoCase(a, b) : std::strcmp(a, b);
}

}  // namespace

// ---- Searches.

XmlTreeNode* XmlTreeNode::searchForTag(const XmlTreeNode* after, const char* tag) {
  // The comma runs refuse() for its report and then yields the null pointer; the other searches do
  // the same.
  if (!isValid()) return refuse(), nullptr;
  if (!tag) return nullptr;
  return searchAfter(this, after, [&](const XmlTreeNode& n) { return n.tagMatches(tag, false); });
}

// The tag must be equal byte for byte, while pattern is a case-sensitive wildcard. A null pattern
// finds nothing, because contentMatches rejects it.
XmlTreeNode* XmlTreeNode::searchForContent(const XmlTreeNode* after, const char* tag, const char* pattern) {
  if (!isValid()) return refuse(), nullptr;
  if (!tag) return nullptr;
  return searchAfter(this, after,
                     [&](const XmlTreeNode& n) { return n.tagEquals(tag) && n.contentMatches(pattern, true); });
}

XmlTreeNode* XmlTreeNode::searchForExactContent(const XmlTreeNode* after, const char* tag, const char* text) {
  if (!isValid()) return refuse(), nullptr;
  if (!tag) return nullptr;
  return searchAfter(this, after, [&](const XmlTreeNode& n) {
    // contentEquals accepts a node without content when text is empty; the hasContent test rules
    // such nodes out here.
    return n.tagEquals(tag) && n.hasContent() && n.contentEquals(text, true);
  });
}

XmlTreeNode* XmlTreeNode::searchAllForContent(const XmlTreeNode* after, const char* pattern) {
  if (!isValid()) return refuse(), nullptr;
  return searchAfter(this, after, [&](const XmlTreeNode& n) { return n.contentMatches(pattern, true); });
}

XmlTreeNode* XmlTreeNode::searchForAttribute(const XmlTreeNode* after, const char* tag, const char* attrName,
                                             bool caseSensitiveName, const char* pattern) {
  if (!isValid()) return refuse(), nullptr;
  if (!attrName) return nullptr;
  return searchAfter(this, after, [&](const XmlTreeNode& n) {
    // The tag is an optional extra condition: with a null tag the attribute alone decides.
    return n.attrValueMatches(attrName, caseSensitiveName, pattern) && (!tag || n.tagMatches(tag, false));
  });
}

XmlTreeNode* XmlTreeNode::searchForTagAttrContent(const XmlTreeNode* after, const char* tag, const char* attrName,
                                                  const char* attrValue, const char* text) {
  if (!isValid()) return refuse(), nullptr;
  if (!tag || !attrName) return nullptr;
  return searchAfter(this, after, [&](const XmlTreeNode& n) {
    // With no hasContent test, a null or empty text matches an element that has no content.
    return n.tagEquals(tag) && n.hasAttrWithValue(attrName, attrValue) && n.contentEquals(text, true);
  });
}

// Looks along the siblings, beginning with this node itself, and returns the record, not the child
// that matched. To continue, call it on the sibling after the last result. Only the one child that
// getChildWithTag returns is tested in each record.
XmlTreeNode* XmlTreeNode::findNextRecord(const char* tag, const char* pattern) {
  if (!isValid()) return refuse(), nullptr;
  for (XmlTreeNode* n = this; n; n = n->nextSibling()) {
    const XmlTreeNode* child = n->getChildWithTag(tag);
    if (child && child->contentMatches(pattern, true)) return n;
  }
  return nullptr;
}

// ---- Collections.

bool XmlTreeNode::getAllContent(CharBuilder& out, char separator) {
  if (!isValid()) return refuse();
  bool ok = true;
  bool wrote = false;
  xml_walk::breadthFirst(this, [&](XmlTreeNode* n) {
    if (n->hasContent()) ok = n->appendContentDecoded(out) && ok;
    // The separator follows each node, with or without content, and the last one is cut off after
    // the walk. An empty root with children "x" and "y" and separator "," gives ",x,y". The call
    // stands before "&& ok" so that it still runs after an earlier failure.
    ok = out.appendChar(separator) && ok;
    wrote = true;
    return Visit::kDescend;
  });
  if (wrote && out.getSize() > 0) out.shorten(1);
  return ok;
}

bool XmlTreeNode::collectContentByTag(const char* tagName, CharBuilder& out, const char* exclusions) {
  if (!isValid()) return refuse();
  CharBuilder tag(tagName ? tagName : "");
  tag.trim();
  // An empty, null or "*" tag name selects every element that has content.
  const bool all = tag.getSize() == 0 || tag.equals("*");
  CharBuilderArray excluded;
  if (exclusions && *exclusions) CharBuilder(exclusions).split(excluded, '|', false, false);
  bool ok = true;
  bool first = true;
  xml_walk::breadthFirst(this, [&](XmlTreeNode* n) {
    if ((all || n->tagEquals(tag.getString())) && n->hasContent()) {
      if (!first) ok = out.appendChar(' ') && ok;
      ok = n->appendContentDecoded(out) && ok;
      first = false;
    }
    for (std::int32_t i = 0; i < excluded.size(); ++i) {
      const char* name = excluded.stringAt(i);
      // This test comes after the content was taken, so an excluded element still adds its own
      // text if its tag is wanted; only what lies below it is left out.
      if (name && n->tagEquals(name)) return Visit::kSkipChildren;
    }
    return Visit::kDescend;
  });
  excluded.deleteAllStrings();
  return ok;
}

bool XmlTreeNode::collectBinaryContent(ByteBuffer& out, const ByteBuffer* const* external,
                                       std::int32_t externalCount) {
  if (!isValid()) return refuse();
  bool ok = true;
  xml_walk::breadthFirst(this, [&](XmlTreeNode* n) {
    if (!n->hasContent() || n->contentLength() == 0) return Visit::kDescend;
    const char* text = n->contentPtr();
    // Text of more than 7 characters is decoded as base64 even when the node has src="ext".
    // Shorter text on such a node is an index into external, if that array was given.
    if (n->contentLength() > 7) {
      if (!out.appendEncoded(text, "base64")) {
        ok = false;
        return Visit::kStop;
      }
    } else if (external && n->hasAttrWithValue("src", "ext")) {
      std::int32_t index = leadingInt(text);
      // An index out of range or a null entry is passed over without an error: with externalCount
      // 3, "2" appends external[2] and "3" adds nothing. A failed append ends the walk and leaves
      // in out what was already added.
      if (index >= 0 && index < externalCount && external[index] && !out.appendBuffer(*external[index])) {
        ok = false;
        return Visit::kStop;
      }
    } else if (!out.appendEncoded(text, "base64")) {
      ok = false;
      return Visit::kStop;
    }
    return Visit::kDescend;
  });
  return ok;
}

bool XmlTreeNode::isSignatureElement() const {
  if (!isValid()) return refuse();
  const char* tag = getTag();
  const char* colon = std::strchr(tag, ':');
  CharBuilder prefix;
  if (colon) {
    if (std::strcmp(colon + 1, "Signature") != 0) return false;
    // The prefix keeps its colon, so "ds:Signature" gives "ds:" and hasPart can put a name
    // straight behind it.
    prefix.appendN(tag, static_cast<std::uint32_t>(colon - tag + 1));
  } else if (std::strcmp(tag, "Signature") != 0) {
    return false;
  }
  auto hasPart = [&](const char* part) {
    // Under a prefixed element a part may carry the same prefix or none; under an unprefixed one
    // only the bare name counts. Only direct children are looked at.
    if (colon) {
      CharBuilder prefixed;
      prefixed.appendSb(prefix);
      prefixed.append(part);
      for (XmlTreeNode* c = firstChild(); c; c = c->nextSibling())
        if (c->tagEquals(prefixed.getString())) return true;
    }
    for (XmlTreeNode* c = firstChild(); c; c = c->nextSibling())
      if (c->tagEquals(part)) return true;
    return false;
  };
  return hasPart("SignedInfo") && hasPart("SignatureValue");
}

// ---- Changes.

bool XmlTreeNode::scrub(const char* options) {
  if (!isValid()) return refuse();
  // Options are found as substrings of the lowercased text, so their letter case, order and
  // separators do not matter. A null pointer switches all of them off.
  CharBuilder words(options ? options : "");
  words.toLowerCase();
  const bool attrTrimEnds = words.contains("attrtrimends");
  const bool attrTrimInside = words.contains("attrtriminside");
  const bool contentTrimEnds = words.contains("contenttrimends");
  const bool contentTrimInside = words.contains("contenttriminside");
  const bool lowercaseAttrs = words.contains("lowercaseattrs");
  const bool lowercaseTags = words.contains("lowercasetags");
  const bool removeCtrl = words.contains("removectrl");
  xml_walk::breadthFirst(this, [&](XmlTreeNode* n) {
    // Works on the stored text, so a line end written as an entity is not seen as one.
    if (n->m_content) scrubText(*n->m_content, contentTrimEnds, contentTrimInside, removeCtrl);
    if (n->m_attributes && (attrTrimEnds || attrTrimInside)) {
      CharBuilder value;
      for (std::int32_t i = 0; i < n->m_attributes->count(); ++i) {
        if (n->m_attributes->getValueAt(i, value) && scrubText(value, attrTrimEnds, attrTrimInside, removeCtrl))
          n->m_attributes->setValueAt(i, value);
      }
    }
    if (lowercaseAttrs && n->m_attributes) n->m_attributes->lowercaseNames();
    if (lowercaseTags) n->lowercaseTag();
    return Visit::kDescend;
  });
  return true;
}

bool XmlTreeNode::pruneAttribute(const char* name, std::int32_t& count) {
  if (!isValid()) return refuse();
  if (!name) return true;
  xml_walk::breadthFirst(this, [&](XmlTreeNode* n) {
    // The count rises by one for each node where remove succeeds, on top of the value the caller
    // passed in.
    if (n->m_attributes && n->m_attributes->remove(name)) ++count;
    return Visit::kDescend;
  });
  return true;
}

bool XmlTreeNode::pruneTag(const char* tag, std::int32_t& count) {
  if (!isValid()) return refuse();
  if (!tag) return true;
  if (tagEquals(tag)) {
    ++count;
    // The result is returned directly, so no member of this node is used after its parent has
    // removed it.
    if (m_parent) return m_parent->removeChildAt(m_parent->indexOfChild(this));
    return true;
  }
  // Matches are cut only after the walk over their level has moved past
  // them, so the walk never follows a link out of a removed node.
  std::vector<XmlTreeNode*> cut;
  xml_walk::breadthFirst(this, [&](XmlTreeNode* n) {
    if (n != this && n->tagEquals(tag)) {
      ++count;
      cut.push_back(n);
      // Skipping the children keeps a match inside another match out of the list, so no node is
      // looked up after its ancestor was removed. Such inner matches are not counted either.
      return Visit::kSkipChildren;
    }
    return Visit::kDescend;
  });
  bool ok = true;
  // The index is looked up afresh each time because earlier removals shift it: after child 0 goes,
  // the former child 2 sits at 1.
  for (XmlTreeNode* n : cut) ok = n->m_parent->removeChildAt(n->m_parent->indexOfChild(n)) && ok;
  return ok;
}

bool XmlTreeNode::addStyleSheet(const char* text) {
  if (!isValid()) return refuse();
  if (!text || !treeValid()) return false;
  CharBuilder* copy = CharBuilder::createNewStr(text);
  if (!copy) return false;
  copy->trim();
  // On success the list owns the copy, and removeStyleSheet later deletes it; until then it has to
  // be freed here.
  if (!m_tree->styleSheets.appendSb(copy)) {
    delete copy;
    return false;
  }
  return true;
}

std::int32_t XmlTreeNode::removeStyleSheet(const char* attrName, const char* attrValue) {
  if (!isValid()) return refuse(), -1;
  if (!treeValid()) return -1;
  if (!attrName) attrName = "*";
  if (!attrValue) attrValue = "*";
  const bool all = std::strcmp(attrName, "*") == 0 && std::strcmp(attrValue, "*") == 0;
  // Name "href" with value "a.css" gives href="a.css", value "*" leaves href=, and name "*" leaves
  // ="a.css". The text is matched literally, so quotes and spacing in the sheet must agree with
  // it.
  CharBuilder needle;
  if (std::strcmp(attrName, "*") != 0) needle.append(attrName);
  needle.appendChar('=');
  if (std::strcmp(attrValue, "*") != 0) needle.append3("\"", attrValue, "\"");
  std::int32_t removed = 0;
  CharBuilderArray& sheets = m_tree->styleSheets;
  // Going backwards keeps the indexes still to be visited valid after a removal.
  for (std::int32_t i = sheets.size() - 1; i >= 0; --i) {
    CharBuilder* sheet = sheets.sbAt(i);
    if (all || (sheet && sheet->contains(needle.getString()))) {
      delete sheets.removeAt(i);
      ++removed;
    }
  }
  return removed;
}

// ---- Sorting.

std::int32_t XmlSortComparator::compare(std::int32_t mode, const void* slotA, const void* slotB) {
  const auto* a = static_cast<const XmlTreeNode*>(slotA);
  const auto* b = static_cast<const XmlTreeNode*>(slotB);
  if (!a || !b) return 0;
  const bool folded = caseInsensitive != 0;
  std::int32_t r = 0;
  auto attrText = [&](const XmlTreeNode& n, CharBuilder& out) {
    // A missing attribute, or a null attrName, counts as empty text and so comes first in
    // ascending order.
    if (!attrName || !n.getAttrValue(attrName, out)) out.clear();
  };
  switch (mode) {
    case 100:
      r = compareText(a->getTag(), b->getTag(), folded);
      break;
    case 101: {
      CharBuilder x, y;
      attrText(*a, x);
      attrText(*b, y);
      r = compareText(x.getString(), y.getString(), folded);
      break;
    }
    case 102:
      // Compares the stored form, so outside CDATA a "<" is ordered as "&lt;".
      r = compareText(a->hasContent() ? a->contentPtr() : "", b->hasContent() ? b->contentPtr() : "", folded);
      break;
    case 103:
    case 104:
    case 105: {
      const XmlTreeNode* ca = childTag ? a->getChildWithTag(childTag) : nullptr;
      const XmlTreeNode* cb = childTag ? b->getChildWithTag(childTag) : nullptr;
      if (!ca || !cb) return 0;
      if (mode == 103) {
        r = compareText(ca->hasContent() ? ca->contentPtr() : "", cb->hasContent() ? cb->contentPtr() : "", folded);
      } else if (mode == 104) {
        // The difference is taken in 64 bits because two 32-bit values can lie too far apart:
        // -2000000000 minus 2000000000 is -4000000000.
        std::int64_t d = static_cast<std::int64_t>(leadingInt(ca->hasContent() ? ca->contentPtr() : nullptr)) -
                         leadingInt(cb->hasContent() ? cb->contentPtr() : nullptr);
        r = d < 0 ? -1 : d > 0 ? 1 : 0;
      } else {
        CharBuilder x, y;
        attrText(*ca, x);
        attrText(*cb, y);
        r = compareText(x.getString(), y.getString(), folded);
      }
      break;
    }
    case 1010: {
      CharBuilder x, y;
      attrText(*a, x);
      attrText(*b, y);
      // A missing attribute has become empty text by now and counts as 0.
      std::int32_t ia = leadingInt(x.getString());
      std::int32_t ib = leadingInt(y.getString());
      r = ia < ib ? -1 : ia > ib ? 1 : 0;
      break;
    }
    default:
      return 0;
  }
  // Negating leaves ties at 0, so equal children keep their original order in descending sorts
  // too.
  return ascending ? r : -r;
}

bool XmlTreeNode::sortChildren(std::int32_t mode, bool ascending, bool caseInsensitive, const char* attrName,
                               const char* childTag) {
  if (!isValid()) return refuse();
  if (m_kidCount < 2) return true;
  XmlSortComparator comparator;
  comparator.ascending = ascending;
  comparator.caseInsensitive = caseInsensitive;
  comparator.attrName = attrName;
  comparator.childTag = childTag;
  std::stable_sort(m_kids, m_kids + m_kidCount,
                   [&](XmlTreeNode* a, XmlTreeNode* b) { return comparator.compare(mode, a, b) < 0; });
  // The sort moves only the pointers in m_kids, so this has to follow to bring the children's
  // links in line with the new order.
  relinkChildren();
  return true;
}

bool XmlTreeNode::sortByTag(bool ascending, bool caseInsensitive) {
  return sortChildren(100, ascending, caseInsensitive, nullptr, nullptr);
}

bool XmlTreeNode::sortByAttribute(const char* attrName, bool ascending, bool caseInsensitive) {
  return sortChildren(101, ascending, caseInsensitive, attrName, nullptr);
}

bool XmlTreeNode::sortByContent(bool ascending, bool caseInsensitive) {
  return sortChildren(102, ascending, caseInsensitive, nullptr, nullptr);
}

// Here the children are records, and the key is the content of the child named childTag inside
// each of them.
bool XmlTreeNode::sortRecordsByContent(const char* childTag, bool ascending, bool caseInsensitive) {
  return sortChildren(103, ascending, caseInsensitive, nullptr, childTag);
}

bool XmlTreeNode::sortRecordsByContentInt(const char* childTag, bool ascending) {
  // The integer mode does not read the case flag, so the true has no effect; sortByAttributeInt
  // passes it in the same way.
  return sortChildren(104, ascending, true, nullptr, childTag);
}

bool XmlTreeNode::sortRecordsByAttribute(const char* childTag, const char* attrName, bool ascending,
                                         bool caseInsensitive) {
  return sortChildren(105, ascending, caseInsensitive, attrName, childTag);
}

bool XmlTreeNode::sortByAttributeInt(const char* attrName, bool ascending) {
  return sortChildren(1010, ascending, true, attrName, nullptr);
}
