#pragma once
// The frame every public method of the XML class runs in.
#include <optional>

#include "toolkit/core/char_builder.h"
#include "toolkit/core/critical_section.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/xml/xml_impl.h"

// A copy of an argument without blanks, tabs and line ends at either end
// (null as empty).
inline CharBuilder trimmedText(const char* text) {
  CharBuilder s(text ? text : "");
  s.trim();
  return s;
}

// The tag (or tag path) a new child gets: trimmed, blanks made '_'.
inline CharBuilder childTagText(const char* text) {
  CharBuilder s = trimmedText(text);
  s.replaceChar(' ', '_');
  return s;
}

// Takes the object's lock, clears its log, opens a context named after the
// method with the version lines, checks the current node and takes its
// tree's lock; all of it is left again in reverse order. A method that
// replaces the object's tree asks for no tree lock (the old tree may die
// under it); the worker locks what it touches.
class XmlCall {
 public:
  // kQuietCheck: the tree is checked without a message, then locked.
  enum TreeLock { kLockTree, kNoTreeLock, kQuietCheck };

  XmlCall(XmlImpl& xml, const char* method, TreeLock treeLock = kLockTree) : m_xml(xml), m_lock(&xml) {
    xml.enterMethod(method);
    m_ok = treeLock == kQuietCheck ? xml.assertTree() : xml.checkTree(xml.getLog());
    if (m_ok && treeLock != kNoTreeLock) m_treeLock.emplace(xml.treeInfo());
  }
  XmlCall(const XmlCall&) = delete;
  XmlCall& operator=(const XmlCall&) = delete;
  ~XmlCall() {
    m_treeLock.reset();
    m_xml.getLog().leaveContext();
  }

  // False when the tree check failed: the method returns its failure value.
  explicit operator bool() const { return m_ok; }
  LogSink& log() { return m_xml.getLog(); }
  // "Success." or "Failed." by the result.
  bool result(bool ok) {
    m_xml.logSuccess(ok);
    return ok;
  }

 private:
  XmlImpl& m_xml;
  LockGuard m_lock;
  std::optional<LockGuard> m_treeLock;
  bool m_ok = false;
};

// The frame of the silent methods: the object's lock, the quiet tree check
// and the tree's lock, without any log line.
class XmlQuietCall {
 public:
  explicit XmlQuietCall(XmlImpl& xml) : m_lock(&xml) {
    m_ok = xml.assertTree();
    if (m_ok) m_treeLock.emplace(xml.treeInfo());
  }
  XmlQuietCall(const XmlQuietCall&) = delete;
  XmlQuietCall& operator=(const XmlQuietCall&) = delete;
  explicit operator bool() const { return m_ok; }

 private:
  LockGuard m_lock;
  std::optional<LockGuard> m_treeLock;
  bool m_ok = false;
};

// Two objects' locks, always taken in the same (address) order, so that
// two threads working on the same pair from either end cannot deadlock.
class PairLock {
 public:
  PairLock(CriticalSection* a, CriticalSection* b)
      : m_first(a < b ? a : b), m_second(a == b ? nullptr : a < b ? b : a) {}
  PairLock(const PairLock&) = delete;
  PairLock& operator=(const PairLock&) = delete;

 private:
  LockGuard m_first;
  LockGuard m_second;
};

// The trees of two objects' current nodes, locked in the one order. A node
// that moved to another tree while this waited is looked up again.
class TreePairLock {
 public:
  TreePairLock(XmlImpl& a, XmlImpl& b) {
    for (;;) {
      XmlTreeInfo* ta = a.treeInfo();
      XmlTreeInfo* tb = b.treeInfo();
      m_locks.emplace(ta, tb);
      if (a.treeInfo() == ta && b.treeInfo() == tb) return;
      m_locks.reset();
    }
  }
  TreePairLock(const TreePairLock&) = delete;
  TreePairLock& operator=(const TreePairLock&) = delete;

 private:
  std::optional<PairLock> m_locks;
};
