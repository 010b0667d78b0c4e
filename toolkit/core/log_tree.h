#pragma once
// The tree behind the in-memory context log: nested contexts holding error,
// info, raw XML and name/value entries, and its text, XML and HTML forms.
// Nothing here locks; the owning log serialises every call.
#include <cstdint>

#include "toolkit/core/object_array.h"
#include "toolkit/core/object_base.h"

class CharBuilder;

class LogTreeNode : public ObjectBase {
 public:
  // A context takes at most this many direct children; more are dropped.
  static constexpr std::int32_t kMaxChildren = 10000;

  LogTreeNode() = default;
  LogTreeNode(const LogTreeNode&) = delete;
  LogTreeNode& operator=(const LogTreeNode&) = delete;
  ~LogTreeNode() override;

  static LogTreeNode* create();

  // Makes the node a context (old children deleted); a timed context keeps
  // the tick count of now. True when the name and the child array exist.
  bool setContext(const char* name, bool timed);
  bool setError(const char* text);
  bool setInfo(const char* text);
  bool setXml(const char* text);
  bool setData(const char* name, const char* value);

  // Refuses null, invalid and already attached nodes.
  bool addChild(LogTreeNode* child);
  bool canAddChild() const;
  bool isContext() const;
  std::int32_t childCount() const;
  // Turns the start tick into elapsed milliseconds (0 for an untimed
  // context, for the same tick and for a wrapped counter).
  std::uint32_t finishTiming();
  // Deletes the last child when it is a context without children.
  void pruneLastEmptyContext();
  void deleteChildren();

  void renderXml(CharBuilder& out, int depth) const;
  void renderText(CharBuilder& out, int depth) const;
  void renderHtml(CharBuilder& out) const;

  static bool needsCdata(const char* text);

  char kind() const { return m_kind; }
  char attachState() const { return m_attachState; }
  std::uint32_t ticks() const { return m_ticks; }
  bool elapsedKnown() const { return m_elapsedKnown != 0; }
  const CharBuilder* name() const { return m_name; }
  const CharBuilder* value() const { return m_value; }
  LogTreeNode* childAt(std::int32_t i) const;

  // Used by the parent and the tree around attaching and deleting.
  void markAttached() { m_attachState = 's'; }
  void markFree() { m_attachState = 'o'; }
  // Removes and returns the last child (nothing deleted).
  LogTreeNode* popChild();

 private:
  bool live() const;
  bool setTextEntry(char kind, const char* text);
  void freeName();
  void freeValue();

  ObjectArray* m_children = nullptr;
  std::uint32_t m_ticks = 0;
  std::uint8_t m_elapsedKnown = 0;
  char m_attachState = 'o';
  char m_validMark = 'i';
  char m_kind = 'I';
  CharBuilder* m_name = nullptr;
  CharBuilder* m_value = nullptr;
};

class LogTree : public ObjectBase {
 public:
  LogTree();
  LogTree(const LogTree&) = delete;
  LogTree& operator=(const LogTree&) = delete;
  ~LogTree() override;

  // Drops the whole tree and starts a new untimed root context.
  void reset(const char* rootName);
  void enterContext(const char* name, bool timed);
  // Elapsed ms of the context left (0 when untimed or only the root is open).
  std::uint32_t leaveContext(bool timed);
  void addError(const char* text);
  void addInfo(const char* text);
  void addXml(const char* text);
  void addData(const char* name, const char* value);

  // The renderings append to out; they never clear it.
  void toXml(CharBuilder& out) const;
  void toText(CharBuilder& out) const;
  void toHtml(CharBuilder& out) const;

  // Open contexts, the root included (0 only after an allocation failure).
  std::int32_t depth() const { return m_stack.size(); }
  LogTreeNode* root() const;
  LogTreeNode* current() const;

 private:
  void addEntry(LogTreeNode* node, bool set);
  void dropRoot();

  ObjectArray m_stack;
};
