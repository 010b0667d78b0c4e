/*
 * Keeps a log as a tree of nodes and renders it as XML, plain text or HTML. The tree holds a stack
 * with the root at the bottom and the innermost open context on top; new entries become children
 * of that top node. Entering a context adds a child and pushes it, leaving pops it while the node
 * stays in its parent. Parents own their children, so the stack only points at nodes and deleting
 * the root frees the whole tree. An attached node carries the state 's' and must be marked free
 * before it is deleted, or its destructor reports it.
 */
#include "toolkit/core/log_tree.h"

#include <cstring>
#include <new>

#include "toolkit/core/char_builder.h"
#include "toolkit/core/fail_hooks.h"
#include "toolkit/core/log_xml_text.h"
#include "toolkit/core/platform_utils.h"

namespace {

// Two spaces per level, so depth 3 gives 6. The test also keeps a negative depth from turning into
// a huge unsigned count in the cast.
void appendIndent(CharBuilder& out, int depth) {
  if (depth > 0) out.appendFill(' ', static_cast<std::uint32_t>(depth) * 2);
}

// A null text leaves no copy: the entry then renders as nothing.
bool replaceText(CharBuilder*& slot, const char* text) {
  // The slot keeps its old string here, so a caller that gets false must free the slot itself or a
  // reused node would show stale text.
  if (!text) return false;
  if (!slot) slot = CharBuilder::createNew();
  if (!slot) return false;
  return slot->setString(text);
}

// "&", "<", ">" and '"' escaped, "&" first so that no escape is escaped again.
void appendHtmlEscaped(CharBuilder& out, const char* text) {
  for (const char* p = text; *p; ++p) {
    switch (*p) {
      case '&': out.append("&amp;"); break;
      case '<': out.append("&lt;"); break;
      case '>': out.append("&gt;"); break;
      case '"': out.append("&quot;"); break;
      default: out.appendChar(*p); break;
    }
  }
}

}  // namespace

// Runs down the whole subtree, since deleting the children runs this destructor on each of them.
// The valid mark is already cleared when deleteChildren runs, so deleteChildren and childAt must
// not depend on live(); otherwise the children would be deleted while still marked attached.
LogTreeNode::~LogTreeNode() {
  if (m_attachState == 's') reportInvalidObject(0);
  m_validMark = 0;
  freeName();
  freeValue();
  if (m_children) {
    deleteChildren();
    delete m_children;
    m_children = nullptr;
  }
}

LogTreeNode* LogTreeNode::create() { return new (std::nothrow) LogTreeNode(); }

// Guards most entry points: a node that fails either test is reported and the caller backs out
// with its neutral result (false, 0 or no output).
bool LogTreeNode::live() const {
  if (isValidObject() && m_validMark == 'i') return true;
  reportInvalidObject(0);
  return false;
}

void LogTreeNode::freeName() {
  if (m_name) CharBuilder::deleteObject(m_name);
  m_name = nullptr;
}

void LogTreeNode::freeValue() {
  if (m_value) CharBuilder::deleteObject(m_value);
  m_value = nullptr;
}

// Turns the node into an empty context, reusing the child array if there is one. The array is what
// lets a node take children: addChild and canAddChild refuse a node without it. False means a null
// name or a failed allocation, and the caller should then discard the node.
bool LogTreeNode::setContext(const char* name, bool timed) {
  if (!live()) return false;
  if (m_children)
    deleteChildren();
  else
    m_children = ObjectArray::create();
  const bool named = replaceText(m_name, name);
  if (!named) freeName();
  freeValue();
  m_kind = 'C';
  // Holds the start tick until finishTiming replaces it with the elapsed time; 0 stands for an
  // untimed context.
  m_ticks = timed ? tickCount() : 0;
  m_elapsedKnown = 0;
  return named && m_children;
}

// Shared by the three kinds that have a value but no name. The kind is set even when the copy
// fails; the freed value then keeps the renderers from writing anything for it.
bool LogTreeNode::setTextEntry(char kind, const char* text) {
  if (!live()) return false;
  freeName();
  const bool ok = replaceText(m_value, text);
  if (!ok) freeValue();
  m_kind = kind;
  return ok;
}

bool LogTreeNode::setError(const char* text) { return setTextEntry('E', text); }
bool LogTreeNode::setInfo(const char* text) { return setTextEntry('I', text); }
bool LogTreeNode::setXml(const char* text) { return setTextEntry('X', text); }

bool LogTreeNode::setData(const char* name, const char* value) {
  if (!live()) return false;
  const bool named = replaceText(m_name, name);
  const bool valued = replaceText(m_value, value);
  if (!named) freeName();
  if (!valued) freeValue();
  m_kind = 'T';
  return named && valued;
}

// Ownership passes to this node only when the result is true. On false the child is still the
// caller's to delete, which is why it is marked attached only after the append has worked. A child
// that already has a parent is refused, since two parents would both delete it.
bool LogTreeNode::addChild(LogTreeNode* child) {
  if (!live() || !child) return false;
  if (!child->isValidObject() || child->m_validMark != 'i' || child->m_attachState == 's') {
    reportInvalidObject(0);
    return false;
  }
  if (!m_children || !m_children->append(child)) return false;
  child->markAttached();
  return true;
}

bool LogTreeNode::canAddChild() const {
  if (!live()) return false;
  return m_children && m_children->size() < kMaxChildren;
}

bool LogTreeNode::isContext() const { return live() && m_kind == 'C'; }

std::int32_t LogTreeNode::childCount() const {
  if (!live()) return 0;
  return m_children ? m_children->size() : 0;
}

LogTreeNode* LogTreeNode::childAt(std::int32_t i) const {
  if (!m_children) return nullptr;
  return static_cast<LogTreeNode*>(m_children->at(i));
}

// Hands the last child back without deleting it. It still carries its attached state, so it needs
// markFree before a delete.
LogTreeNode* LogTreeNode::popChild() {
  if (!m_children) return nullptr;
  return static_cast<LogTreeNode*>(m_children->pop());
}

// Call it once per timed context: it overwrites the start tick with the duration, so a second call
// would subtract a duration from a tick. Start 1000 and now 1250 give 250. If the tick has not
// moved on, or has wrapped below the start, the result is 0.
std::uint32_t LogTreeNode::finishTiming() {
  if (!live() || m_ticks == 0) return 0;
  const std::uint32_t now = tickCount();
  m_ticks = now > m_ticks ? now - m_ticks : 0;
  m_elapsedKnown = 1;
  return m_ticks;
}

// Only the last child is looked at, and only a context without children is removed. It must be off
// the stack of open contexts by then, because it is deleted here.
void LogTreeNode::pruneLastEmptyContext() {
  if (!live() || !m_children || m_children->size() == 0) return;
  LogTreeNode* last = childAt(m_children->size() - 1);
  if (!last || last->m_kind != 'C' || last->childCount() != 0) return;
  last->markFree();
  m_children->pop();
  delete last;
}

// Each child is marked free first because its destructor reports a node that is still attached.
// The array object itself stays, ready for setContext to fill again.
void LogTreeNode::deleteChildren() {
  if (!m_children) return;
  for (std::int32_t i = 0; i < m_children->size(); ++i)
    if (LogTreeNode* child = childAt(i)) child->markFree();
  m_children->deleteAll();
}

// Text holding both a CDATA opening and a closing mark, in whatever order, counts as already
// wrapped and gives false. Otherwise one newline, tab, ampersand or angle bracket is enough for
// true; a quote or a lone carriage return is not.
bool LogTreeNode::needsCdata(const char* text) {
  if (!text) return false;
  if (std::strstr(text, "<![CDATA[") && std::strstr(text, "]]>")) return false;
  return std::strpbrk(text, "\n\t&><") != nullptr;
}

// Names and values go through the XML helpers so that the rendering stays
// well-formed whatever was logged: names are restricted to XML name
// characters, values are escaped or wrapped in CDATA with any "]]>" split,
// and a raw fragment that is not well-formed is written as escaped text.
void LogTreeNode::renderXml(CharBuilder& out, int depth) const {
  if (!live()) return;
  switch (m_kind) {
    case 'E':
    case 'I': {
      if (!m_value) return;
      const char* tag = m_kind == 'E' ? "error" : "info";
      appendIndent(out, depth);
      out.append3("<", tag, ">");
      logxml::appendValue(out, m_value->getString());
      out.append3("</", tag, ">\r\n");
      return;
    }
    case 'X':
      if (!m_value) return;
      appendIndent(out, depth);
      logxml::appendFragment(out, m_value->getString());
      out.append("\r\n");
      return;
    case 'T':
      if (!m_name || !m_value) return;
      appendIndent(out, depth);
      out.appendChar('<');
      logxml::appendName(out, m_name->getString());
      out.appendChar('>');
      logxml::appendValue(out, m_value->getString());
      out.append("</");
      logxml::appendName(out, m_name->getString());
      out.append(">\r\n");
      return;
    case 'C': {
      if (!m_children || !m_name) return;
      appendIndent(out, depth);
      out.appendChar('<');
      logxml::appendName(out, m_name->getString());
      if (m_ticks != 0) {
        out.append(" ms=\"");
        out.appendUInt(m_ticks);
        out.appendChar('"');
      }
      out.append(">\r\n");
      for (std::int32_t i = 0; i < m_children->size(); ++i)
        if (LogTreeNode* child = childAt(i)) child->renderXml(out, depth + 1);
      appendIndent(out, depth);
      out.append("</");
      logxml::appendName(out, m_name->getString());
      out.append(">\r\n");
      return;
    }
    default:
      return;
  }
}

// Values are written as they are, so only the first line of a multi-line value is indented. A
// context "A" holding the data n = 1 gives "A:", then "n: 1" indented by two more spaces, then
// "--A".
void LogTreeNode::renderText(CharBuilder& out, int depth) const {
  if (!live()) return;
  switch (m_kind) {
    case 'E':
    case 'I':
    case 'X':
      if (!m_value) return;
      appendIndent(out, depth);
      out.appendSb(*m_value);
      out.append("\r\n");
      return;
    case 'T':
      if (!m_name || !m_value) return;
      appendIndent(out, depth);
      out.appendSb(*m_name);
      out.append(": ");
      out.appendSb(*m_value);
      out.append("\r\n");
      return;
    case 'C':
      if (!m_children || !m_name) return;
      appendIndent(out, depth);
      out.appendSb(*m_name);
      // While the context is still open m_ticks is a start tick and not a duration, so the time is
      // written only after finishTiming has set the flag.
      if (m_ticks != 0 && m_elapsedKnown == 1) {
        out.appendChar('(');
        out.appendUInt(m_ticks);
        out.append("ms)");
      }
      out.append(":\r\n");
      for (std::int32_t i = 0; i < m_children->size(); ++i)
        if (LogTreeNode* child = childAt(i)) child->renderText(out, depth + 1);
      appendIndent(out, depth);
      out.append("--");
      out.appendSb(*m_name);
      out.append("\r\n");
      return;
    default:
      return;
  }
}

// Names are escaped like values: a name can come from outside input (a
// header or element name), and must not open markup in the page.
void LogTreeNode::renderHtml(CharBuilder& out) const {
  // No depth is passed down as in the other renderers: the nested blockquote elements do the
  // indenting.
  if (!live()) return;
  switch (m_kind) {
    case 'E':
    case 'I':
    case 'X':
      if (!m_value) return;
      appendHtmlEscaped(out, m_value->getString());
      out.append("<br>\r\n");
      return;
    case 'T':
      if (!m_name || !m_value) return;
      appendHtmlEscaped(out, m_name->getString());
      out.append(": ");
      appendHtmlEscaped(out, m_value->getString());
      out.append("<br>\r\n");
      return;
    case 'C':
      if (!m_children || !m_name) return;
      appendHtmlEscaped(out, m_name->getString());
      if (m_ticks != 0) {
        out.appendChar('(');
        out.appendUInt(m_ticks);
        out.append("ms)");
      }
      out.append(":<blockquote>\r\n");
      for (std::int32_t i = 0; i < m_children->size(); ++i)
        if (LogTreeNode* child = childAt(i)) child->renderHtml(out);
      out.append("</blockquote>\r\n");
      return;
    default:
      return;
  }
}

// ---------------------------------------------------------------------------

LogTree::LogTree() {
  // If the root cannot be made the stack stays empty, and the add and enter calls then drop what
  // they are given because they find no current node.
  LogTreeNode* root = LogTreeNode::create();
  if (!root) return;
  if (root->setContext("VexmoorLog", false) && m_stack.append(root)) {
    root->markAttached();
    return;
  }
  delete root;
}

LogTree::~LogTree() { dropRoot(); }

void LogTree::dropRoot() {
  auto* root = static_cast<LogTreeNode*>(m_stack.at(0));
  // The stack must forget its entries, not delete them: the open contexts above the root belong to
  // their parents and go with the root.
  m_stack.forgetAll();
  if (root) {
    root->markFree();
    delete root;
  }
}

LogTreeNode* LogTree::root() const { return static_cast<LogTreeNode*>(m_stack.at(0)); }

LogTreeNode* LogTree::current() const { return static_cast<LogTreeNode*>(m_stack.last()); }

// Starts over with a new root, which also closes every open context; a leaveContext still due from
// before then finds only the root and does nothing. With a null name no root is made and the tree
// stays empty.
void LogTree::reset(const char* rootName) {
  dropRoot();
  LogTreeNode* root = LogTreeNode::create();
  if (!root) return;
  if (root->setContext(rootName, false)) {
    root->markAttached();
    if (m_stack.append(root)) return;
    root->markFree();
  }
  delete root;
}

// A null name, a full parent or a failed allocation leaves tree and stack unchanged.
void LogTree::enterContext(const char* name, bool timed) {
  LogTreeNode* parent = current();
  if (!parent || !parent->canAddChild()) return;
  LogTreeNode* node = LogTreeNode::create();
  if (!node) return;
  if (!node->setContext(name, timed) || !parent->addChild(node)) {
    delete node;
    return;
  }
  // The parent owns the node now; if the stack cannot grow, entries simply
  // keep going to the parent.
  m_stack.append(node);
}

// The root is never popped. Timing comes before pruning, as pruning may delete the node just left.
// With root, A and B on the stack, leaving an empty B removes it from A; leaving an empty A keeps
// it, because contexts directly under the root are not pruned.
std::uint32_t LogTree::leaveContext(bool timed) {
  std::uint32_t ms = 0;
  if (m_stack.size() >= 2) {
    auto* left = static_cast<LogTreeNode*>(m_stack.pop());
    if (timed && left) ms = left->finishTiming();
  }
  if (m_stack.size() > 1)
    if (LogTreeNode* now = current()) now->pruneLastEmptyContext();
  return ms;
}

// Takes over the node in every case: it ends up in the current context or is deleted. The flag is
// the result of the node's setter, so an entry with a null text never reaches the tree.
void LogTree::addEntry(LogTreeNode* node, bool set) {
  LogTreeNode* parent = current();
  if (!set || !parent || !parent->addChild(node)) delete node;
}

void LogTree::addError(const char* text) {
  LogTreeNode* parent = current();
  // Room is checked before a node is allocated, so entries for a full context are dropped without
  // creating anything.
  if (!parent || !parent->canAddChild()) return;
  if (LogTreeNode* node = LogTreeNode::create()) addEntry(node, node->setError(text));
}

void LogTree::addInfo(const char* text) {
  LogTreeNode* parent = current();
  if (!parent || !parent->canAddChild()) return;
  if (LogTreeNode* node = LogTreeNode::create()) addEntry(node, node->setInfo(text));
}

void LogTree::addXml(const char* text) {
  LogTreeNode* parent = current();
  if (!parent || !parent->canAddChild()) return;
  if (LogTreeNode* node = LogTreeNode::create()) addEntry(node, node->setXml(text));
}

void LogTree::addData(const char* name, const char* value) {
  LogTreeNode* parent = current();
  if (!parent || !parent->canAddChild()) return;
  if (LogTreeNode* node = LogTreeNode::create()) addEntry(node, node->setData(name, value));
}

// Without a root nothing is appended, and the builder keeps what it already held.
void LogTree::toXml(CharBuilder& out) const {
  if (LogTreeNode* r = root()) r->renderXml(out, 0);
}

void LogTree::toText(CharBuilder& out) const {
  if (LogTreeNode* r = root()) r->renderText(out, 0);
}

void LogTree::toHtml(CharBuilder& out) const {
  if (LogTreeNode* r = root()) r->renderHtml(out);
}
