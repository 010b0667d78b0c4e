// The XML path language: steps separated by '|' walked from the current
// node, an optional final return command, and the tag paths most child
// lookups take.
//
// A walk keeps one position and applies each step by the first rule that
// fits (the order matters: "/T/x[1]" is a search, "a[1]" an index step,
// "o{1}" a content step, "3" a child number, anything else a tag). Step
// messages go only into a verbose log, except "InvalidCmd".
#include <climits>
#include <cstring>

#include "toolkit/core/char_builder.h"
#include "toolkit/core/critical_section.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/xml/xml_call.h"
#include "toolkit/xml/xml_impl.h"

namespace {

bool isBlankOrLineEnd(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Leading decimal digits, saturated at INT32_MAX.
std::int32_t readDigits(const char* s) {
  std::int64_t v = 0;
  for (; isDigit(*s); ++s) {
    v = v * 10 + (*s - '0');
    if (v > INT32_MAX) v = INT32_MAX;
  }
  return static_cast<std::int32_t>(v);
}

// One walk: the position, the flags and the log.
class PathWalk {
 public:
  PathWalk(XmlImpl& xml, XmlTreeNode* start, bool create, LogSink& log)
      : m_xml(xml), m_pos(start), m_create(create), m_log(log), m_verbose(log.verbose()) {}

  XmlTreeNode* position() const { return m_pos; }
  // Applies one step; false ends the walk.
  bool step(const CharBuilder& step);

 private:
  void note(const char* text) {
    if (m_verbose) m_log.logError(text);
  }
  void data(const char* name, const char* value) {
    if (m_verbose) m_log.logData(name, value);
  }
  // Moves to node, or fails with missing when it is null and invalid when
  // it is dead.
  bool moveTo(XmlTreeNode* node, const char* missing, const char* invalid) {
    if (!node) return note(missing), false;
    if (!node->isValid()) return note(invalid), false;
    m_pos = node;
    return true;
  }
  bool tagSearch(const char* rest);
  bool contentSearch(const char* rest);
  bool attributeSearch(const char* step, const char* rest);
  bool indexStep(const char* step);
  bool contentStep(const char* step);
  bool tagStep(const char* step);

  XmlImpl& m_xml;
  XmlTreeNode* m_pos;
  bool m_create;
  LogSink& m_log;
  bool m_verbose;
};

bool PathWalk::step(const CharBuilder& text) {
  const char* s = text.getString();
  if (!*s) return true;
  if (std::strcmp(s, "..") == 0) return moveTo(m_pos->parent(), "no parent element.", "invalid element.");
  if (std::strcmp(s, "++") == 0) return moveTo(m_pos->nextSibling(), "no next sibling.", "invalid element.");
  if (std::strcmp(s, "--") == 0) return moveTo(m_pos->previousSibling(), "no previous sibling.", "invalid element.");
  if (std::strncmp(s, "/T/", 3) == 0) return tagSearch(s + 3);
  if (std::strncmp(s, "/C/", 3) == 0) return contentSearch(s + 3);
  if (std::strncmp(s, "/A/", 3) == 0) return attributeSearch(s, s + 3);
  if (std::strchr(s, '[')) return indexStep(s);
  if (std::strchr(s, '{')) return contentStep(s);
  if (isDigit(*s)) return moveTo(m_pos->getChild(readDigits(s)), "No child with this tag.", "Invalid child node.");
  return tagStep(s);
}

bool PathWalk::tagSearch(const char* rest) {
  return moveTo(m_pos->searchForTag(nullptr, rest), "No descendent with this tag.", "Invalid XML node.");
}

bool PathWalk::contentSearch(const char* rest) {
  CharBuilder tag;
  const char* comma = std::strchr(rest, ',');
  tag.appendN(rest, comma ? static_cast<std::uint32_t>(comma - rest) : static_cast<std::uint32_t>(std::strlen(rest)));
  const char* pattern = comma ? comma + 1 : "";
  data("tag", tag.getString());
  data("content", pattern);
  return moveTo(m_pos->searchForContent(nullptr, tag.getString(), pattern), "No descendent with this tag and content.",
                "Invalid XML node.");
}

bool PathWalk::attributeSearch(const char* step, const char* rest) {
  const char* first = std::strchr(rest, ',');
  const char* second = first ? std::strchr(first + 1, ',') : nullptr;
  if (!second) {
    m_log.logData("InvalidCmd", step);
    return false;
  }
  CharBuilder tag, name;
  tag.appendN(rest, static_cast<std::uint32_t>(first - rest));
  name.appendN(first + 1, static_cast<std::uint32_t>(second - first - 1));
  const char* pattern = second + 1;
  data("tag", tag.getString());
  data("attrName", name.getString());
  data("attrValue", pattern);
  return moveTo(m_pos->searchForAttribute(nullptr, tag.getString(), name.getString(), true, pattern),
                "No descendent with this tag and attribute + value.", "Invalid XML node.");
}

bool PathWalk::indexStep(const char* step) {
  const char* open = std::strchr(step, '[');
  const char* p = open + 1;
  bool star = false;
  std::int32_t index = 0;
  switch (*p) {
    case 'i':
    case 'I':
      index = m_xml.getI();
      break;
    case 'j':
    case 'J':
      index = m_xml.getJ();
      break;
    case 'k':
    case 'K':
      index = m_xml.getK();
      break;
    case '*':
      star = true;
      break;
    default: {
      if (*p != ' ' && *p != '\t' && *p != '+' && *p != '-' && !isDigit(*p)) {
        note("Invalid array index.");
        return false;
      }
      while (*p == ' ' || *p == '\t') ++p;
      bool negative = *p == '-';
      if (*p == '+' || *p == '-') ++p;
      index = readDigits(p);
      if (negative) index = -index;
    }
  }
  if (star && !m_create) return false;
  if (!m_create && index >= m_pos->numChildren()) return false;
  CharBuilder tag;
  tag.appendN(step, static_cast<std::uint32_t>(open - step));
  std::uint32_t start = 0;
  std::uint32_t end = tag.getSize();
  while (start < end && isBlankOrLineEnd(tag.getString()[start])) ++start;
  while (end > start && isBlankOrLineEnd(tag.getString()[end - 1])) --end;
  CharBuilder trimmed;
  trimmed.appendN(tag.getString() + start, end - start);
  if (m_verbose) {
    m_log.logData("cmdWithoutIndex", trimmed.getString());
    m_log.logDataInt("idx", index);
  }
  if (trimmed.getSize() == 0)
    return moveTo(m_pos->getChild(index), "No child with this tag.", "Invalid child node.");
  // A creating "tag[*]" means the first child with the tag, made when
  // there is none (index 0 above).
  XmlTreeNode* found = index >= 0 ? m_pos->getNthChildWithTag(index, trimmed.getString()) : nullptr;
  if (!found && m_create) found = XmlTreeNode::newChild(m_pos, trimmed.getString(), nullptr);
  return moveTo(found, "No child with this tag.", "Invalid child node.");
}

bool PathWalk::contentStep(const char* step) {
  const char* open = std::strchr(step, '{');
  const char* close = std::strchr(step, '}');
  if (m_verbose) {
    CharBuilder before;
    before.appendN(step, static_cast<std::uint32_t>(open - step));
    m_log.logData("cmdWithoutContent", before.getString());
  }
  // Without a '}' after the '{' the step names no content: it fails.
  if (!close || close < open) {
    note("No child with this content.");
    return false;
  }
  CharBuilder content;
  content.appendN(open + 1, static_cast<std::uint32_t>(close - open - 1));
  data("cmdContent", content.getString());
  return moveTo(m_pos->getNthChildWithContent(0, content.getString()), "No child with this content.",
                "Invalid child node.");
}

bool PathWalk::tagStep(const char* step) {
  XmlTreeNode* found = m_pos->getChildWithTag(step);
  if (!found && m_create) {
    found = XmlTreeNode::newChild(m_pos, step, nullptr);
    if (!found) return false;
  }
  return moveTo(found, "No child with this tag.", "Invalid child node.");
}

}  // namespace

XmlTreeNode* XmlImpl::navigatePath(const char* path, bool returnCommandMode, bool create,
                                   CharBuilder& returnCommand, LogSink& log) {
  returnCommand.clear();
  if (!path || !m_tree) return nullptr;
  LogContextGuard context(&log, "navigatePath", log.verbose());
  if (log.verbose()) log.logData("path", path);
  PathWalk walk(*this, m_tree, create, log);
  CharBuilder step;
  for (const char* p = path; *p;) {
    const char* bar = std::strchr(p, '|');
    if (!bar && returnCommandMode) {
      returnCommand.append(p);
      break;
    }
    step.clear();
    step.appendN(p, bar ? static_cast<std::uint32_t>(bar - p) : static_cast<std::uint32_t>(std::strlen(p)));
    if (log.verbose()) log.logData("cmd", step.getString());
    if (!walk.step(step)) return nullptr;
    if (!bar) break;
    p = bar + 1;
  }
  return walk.position();
}

bool XmlImpl::vexmoorPath(const char* path, MultiString& out, LogSink& log) {
  LockGuard lock(this);
  if (!checkTree(log)) return false;
  LockGuard treeLock(treeInfo());
  out.clear();
  if (!path) return false;
  const bool verbose = log.verbose();
  LogContextGuard context(&log, "vexmoorPath", verbose);
  CharBuilder command;
  XmlTreeNode* node = navigatePath(path, true, false, command, log);
  if (!node) return false;
  const char* cmd = command.getString();
  switch (*cmd) {
    case 0:
      return true;
    case '*': {
      if (verbose) log.logInfo("Return content.");
      CharBuilder content;
      bool ok = node->appendContentDecoded(content);
      return out.setUtf8Sb(content) && ok;
    }
    case '$':
      if (verbose) log.logInfo("Navigate.");
      return moveTo(node);
    case '(': {
      CharBuilder name;
      const char* close = std::strchr(cmd + 1, ')');
      name.appendN(cmd + 1, close ? static_cast<std::uint32_t>(close - cmd - 1)
                                  : static_cast<std::uint32_t>(std::strlen(cmd + 1)));
      if (verbose) log.logData("ReturnAttribute", name.getString());
      CharBuilder value;
      if (node->getAttrValue(name.getString(), value)) return out.setUtf8Sb(value);
      if (verbose) {
        log.logError("Attribute not found");
        log.logData("attrName", name.getString());
      }
      return false;
    }
    default:
      if (verbose) log.logError("Invalid return command in Vexmoor XML path.");
      return false;
  }
}

bool XmlImpl::VexmoorPath(MultiString& path, MultiString& out) {
  XmlCall call(*this, "VexmoorPath");
  out.clear();
  if (!call) return false;
  return vexmoorPath(path.getUtf8(), out, call.log());
}

XmlTreeNode* XmlImpl::findChildNode(const char* tagPath, LogSink& log) {
  if (!tagPath || !m_tree) return nullptr;
  if (!std::strchr(tagPath, '|') && !std::strchr(tagPath, '[')) return m_tree->getChildWithTag(tagPath);
  CharBuilder unused;
  return navigatePath(tagPath, false, false, unused, log);
}

XmlTreeNode* XmlImpl::splitTagPath(XmlTreeNode* start, CharBuilder& tagPath, CharBuilder& finalTag, LogSink& log) {
  finalTag.clear();
  if (tagPath.getSize() > 0 && isBlankOrLineEnd(tagPath.getString()[tagPath.getSize() - 1])) {
    const char* p = tagPath.getString();
    std::uint32_t begin = 0;
    std::uint32_t end = tagPath.getSize();
    while (begin < end && isBlankOrLineEnd(p[begin])) ++begin;
    while (end > begin && isBlankOrLineEnd(p[end - 1])) --end;
    CharBuilder trimmed;
    trimmed.appendN(p + begin, end - begin);
    tagPath.setSb(trimmed);
  }
  const std::uint32_t n = tagPath.getSize();
  if (n > 0 && tagPath.getString()[n - 1] == ']') return findChildNode(tagPath.getString(), log);
  const char* bar = std::strrchr(tagPath.getString(), '|');
  if (!bar) {
    finalTag.setSb(tagPath);
    return start;
  }
  finalTag.append(bar + 1);
  CharBuilder head;
  head.appendN(tagPath.getString(), static_cast<std::uint32_t>(bar - tagPath.getString()));
  return findChildNode(head.getString(), log);
}
