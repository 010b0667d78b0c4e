#include "toolkit/core/context_log.h"

#include <cstdio>
#include <new>

#include "toolkit/core/log_tree.h"
#include "toolkit/core/platform_utils.h"

VexmoorLog::VexmoorLog() { m_rootName.setUtf8("VexmoorLog"); }

VexmoorLog::~VexmoorLog() {
  LockGuard guard(this);
  delete m_debugLogPath;
  m_debugLogPath = nullptr;
  delete m_tree;
  m_tree = nullptr;
}

bool VexmoorLog::ensureTree() {
  if (m_tree) return true;
  m_tree = new (std::nothrow) LogTree();
  return m_tree != nullptr;
}

void VexmoorLog::writeIndent(CharBuilder& line) const {
  if (m_depth > 0) line.appendFill(' ', static_cast<std::uint32_t>(m_depth) * 4);
}

void VexmoorLog::appendFileLine(const CharBuilder& line, bool textMode) {
  if (!m_debugLogPath) return;
  std::FILE* f = fopenUtf8(m_debugLogPath->getUtf8(), "ab");
  if (!f) return;
  if (textMode) {
    CharBuilder translated;
    for (std::uint32_t i = 0; i < line.getSize(); ++i) {
      const char c = line.charAt(i);
      if (c == '\n') translated.appendChar('\r');
      translated.appendChar(c);
    }
    std::fwrite(translated.getString(), 1, translated.getSize(), f);
  } else {
    std::fwrite(line.getString(), 1, line.getSize(), f);
  }
  std::fclose(f);
}

bool VexmoorLog::normaliseName(const char* name, CharBuilder& out) {
  if (!name) return false;
  out.setString(name);
  out.trim();
  out.replaceChar(' ', '_');
  return out.getSize() > 0;
}

bool VexmoorLog::logError(const char* text) { return logLine(text, true); }

bool VexmoorLog::logInfo(const char* text) { return logLine(text, false); }

bool VexmoorLog::logLine(const char* text, bool error) {
  if (suppressed() || !text) return true;
  LockGuard guard(this);
  if (!ensureTree()) return false;
  if (error) {
    m_tree->addError(text);
  } else {
    m_tree->addInfo(text);
  }
  if (m_debugLogPath) {
    CharBuilder line;
    writeIndent(line);
    line.append2(text, "\n");
    appendFileLine(line, true);
  }
  return true;
}

bool VexmoorLog::logXml(const char* xml) {
  if (suppressed() || !xml) return true;
  LockGuard guard(this);
  if (!ensureTree()) return false;
  m_tree->addXml(xml);
  return true;
}

bool VexmoorLog::enterContext(const char* name, bool) {
  if (suppressed()) return true;
  LockGuard guard(this);
  if (!ensureTree()) return false;
  m_tree->enterContext(name, verbose());
  if (m_debugLogPath) {
    CharBuilder line;
    writeIndent(line);
    line.append2(name, ":\n");
    appendFileLine(line, true);
  }
  ++m_depth;
  return true;
}

bool VexmoorLog::leaveContext() {
  if (suppressed()) return true;
  LockGuard guard(this);
  if (!ensureTree()) return false;
  const bool timed = verbose();
  const std::uint32_t ms = m_tree->leaveContext(timed);
  if (m_debugLogPath) {
    CharBuilder line;
    writeIndent(line);
    if (ms != 0 && timed) {
      line.append("(leaveContext ");
      line.appendInt(static_cast<std::int32_t>(ms));
      line.append("ms)\n");
    } else {
      line.append("(leaveContext)\n");
    }
    appendFileLine(line, true);
  }
  if (m_depth > 0) --m_depth;
  return true;
}

bool VexmoorLog::logData(const char* name, const char* value) {
  if (suppressed()) return true;
  CharBuilder normalised;
  if (!normaliseName(name, normalised)) return false;
  if (!value) value = "(NULL)";
  LockGuard guard(this);
  if (!ensureTree()) return false;
  m_tree->addData(normalised.getString(), value);
  if (m_debugLogPath) {
    CharBuilder line;
    writeIndent(line);
    line.append2(normalised.getString(), ": ");
    line.append2(value, "\r\n");
    appendFileLine(line, false);
  }
  return true;
}

bool VexmoorLog::debugFileLine(const char* text) {
  if (!text || !m_debugLogPath) return true;
  CharBuilder line;
  line.append2(text, "\n");
  appendFileLine(line, true);
  return true;
}

bool VexmoorLog::debugFileData(const char* name, const char* value) {
  CharBuilder normalised;
  if (!normaliseName(name, normalised)) return false;
  if (!value) value = "(NULL)";
  if (m_debugLogPath) {
    CharBuilder line;
    line.append2(normalised.getString(), ": ");
    line.append2(value, "\r\n");
    appendFileLine(line, false);
  }
  return true;
}

bool VexmoorLog::debugFileDataInt(const char* name, std::int32_t value) {
  CharBuilder text;
  text.appendInt(value);
  return debugFileData(name, text.getString());
}

void VexmoorLog::getXml(CharBuilder& out) {
  LockGuard guard(this);
  if (!ensureTree()) return;
  out.clear();
  m_tree->toXml(out);
}

void VexmoorLog::getHtml(CharBuilder& out) {
  LockGuard guard(this);
  if (!ensureTree()) return;
  out.clear();
  m_tree->toHtml(out);
}

void VexmoorLog::getText(CharBuilder& out) {
  LockGuard guard(this);
  if (!ensureTree()) return;
  out.clear();
  m_tree->toText(out);
}

bool VexmoorLog::saveXml(std::int32_t, const char* path) {
  LockGuard guard(this);
  if (!ensureTree() || !path) return false;
  CharBuilder xml;
  m_tree->toXml(xml);
  std::FILE* f = fopenUtf8(path, "wb");
  if (!f) return false;
  const bool written = std::fwrite(xml.getString(), 1, xml.getSize(), f) == xml.getSize();
  return std::fclose(f) == 0 && written;
}

bool VexmoorLog::clear() {
  LockGuard guard(this);
  if (!ensureTree()) return false;
  m_tree->reset(m_rootName.getUtf8());
  m_depth = 0;
  return true;
}

void VexmoorLog::setDebugLogPath(MultiString& path) {
  LockGuard guard(this);
  if (path.isEmpty()) {
    delete m_debugLogPath;
    m_debugLogPath = nullptr;
    return;
  }
  if (!m_debugLogPath) m_debugLogPath = MultiString::createNew();
  if (m_debugLogPath) m_debugLogPath->copyFrom(path);
}

void VexmoorLog::getDebugLogPath(MultiString& out) {
  LockGuard guard(this);
  if (m_debugLogPath)
    out.copyFrom(*m_debugLogPath);
  else
    out.clearAndFree();
}

void VexmoorLog::takeTreeFrom(VexmoorLog& other) {
  if (&other == this) return;
  LockGuard mine(this);
  LockGuard theirs(&other);
  delete m_tree;
  m_tree = other.m_tree;
  other.m_tree = nullptr;
}
