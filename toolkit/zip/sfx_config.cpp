#include "toolkit/zip/sfx_config.h"

#include <cstdlib>
#include <cstring>

#include "toolkit/core/char_builder.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/xml/xml_parser.h"
#include "toolkit/xml/xml_tree.h"

SfxConfig::SfxConfig() : m_root(XmlTreeNode::createRoot("SfxConfig")) {
  if (!m_root) return;
  m_root->setEncoding("utf-8");
  setFlag("AutoTemp", false);
  setFlag("DeleteAfterSetup", false);
  setFlag("ShowFin", false);
  setFlag("ShowMain", true);
  setFlag("ShowProgress", true);
  setFlag("WaitForSetup", true);
  setFlag("Encryption", false);
  setNumber("KeyLength", 128);
}

SfxConfig::~SfxConfig() {
  if (m_root) delete m_root->treeInfo();
}

XmlTreeNode* SfxConfig::child(const char* key) {
  return m_root && key && *key ? m_root->getChildWithTag(key) : nullptr;
}

bool SfxConfig::content(const char* key, CharBuilder& out) {
  out.clear();
  XmlTreeNode* node = child(key);
  return node && node->appendContentDecoded(out);
}

bool SfxConfig::setValue(const char* key, const char* value) {
  if (!m_root || !key || !*key) return false;
  // The tree encodes the content itself.
  const char* text = value ? value : "";
  XmlTreeNode* node = child(key);
  if (!node) return XmlTreeNode::insertNewChildAt(m_root, m_root->numChildren(), key, text) != nullptr;
  return node->setContent(text);
}

bool SfxConfig::getValue(const char* key, MultiString& out) {
  out.clear();
  CharBuilder text;
  if (!content(key, text)) return false;
  out.setUtf8Sb(text);
  return true;
}

bool SfxConfig::setFlag(const char* key, bool on) { return setValue(key, on ? "1" : "0"); }

bool SfxConfig::getFlag(const char* key) {
  CharBuilder text;
  if (!content(key, text)) return false;
  if (std::strcmp(text.getString(), "true") == 0) return true;
  if (std::strcmp(text.getString(), "false") == 0) return false;
  return std::atoi(text.getString()) != 0;
}

bool SfxConfig::setNumber(const char* key, std::int32_t value) {
  CharBuilder text;
  text.appendInt(value);
  return setValue(key, text.getString());
}

std::int32_t SfxConfig::getNumber(const char* key) {
  CharBuilder text;
  return content(key, text) ? std::atoi(text.getString()) : 0;
}

bool SfxConfig::getXml(MultiString& out) {
  out.clear();
  if (!m_root) return false;
  CharBuilder text;
  m_root->emitXml(false, text, 0, 0, false);
  out.setUtf8Sb(text);
  return true;
}

void SfxConfig::getXmlForLog(MultiString& out) {
  out.clear();
  if (!m_root) return;
  CharBuilder text;
  m_root->emitXml(false, text, 0, 0, true);
  out.setUtf8Sb(text);
}

bool SfxConfig::loadXml(MultiString& xml) {
  CharBuilder text;
  text.append(xml.getUtf8());
  NullLog quiet;
  XmlTreeNode* root = parseXmlText(text, &quiet, true, false, false);
  if (!root) return false;
  if (m_root) delete m_root->treeInfo();
  m_root = root;
  return true;
}
