#include "toolkit/zip/sfx_config.h"

#include "toolkit/core/char_builder.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/xml/xml_impl.h"

namespace {

// A key names one child of the root; an empty one would address the root
// itself.
bool usableKey(const char* key) { return key && *key; }

}  // namespace

SfxConfig::SfxConfig() : m_xml(XmlImpl::create()) {
  if (!m_xml) return;
  m_xml->setTag("SfxConfig");
  m_xml->setEncoding("utf-8");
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
  if (m_xml) ImplBase::releaseChecked(m_xml);
}

bool SfxConfig::setValue(const char* key, const char* value) {
  return m_xml && usableKey(key) && m_xml->updateChildContent(key, value ? value : "");
}

bool SfxConfig::getValue(const char* key, MultiString& out) {
  out.clear();
  CharBuilder text;
  if (!m_xml || !usableKey(key) || !m_xml->getChildContent(key, text, false)) return false;
  return out.takeUtf8Sb(text);
}

bool SfxConfig::setFlag(const char* key, bool on) {
  return m_xml && usableKey(key) && m_xml->updateChildContentBool(key, on);
}

bool SfxConfig::getFlag(const char* key) { return m_xml && usableKey(key) && m_xml->getChildBoolValue(key); }

bool SfxConfig::setNumber(const char* key, std::int32_t value) {
  return m_xml && usableKey(key) && m_xml->updateChildContentInt(key, value);
}

std::int32_t SfxConfig::getNumber(const char* key) {
  return m_xml && usableKey(key) ? m_xml->getChildIntValue(key) : 0;
}

bool SfxConfig::getXml(MultiString& out) {
  out.clear();
  return m_xml && m_xml->GetXml(out);
}

bool SfxConfig::getXmlForLog(MultiString& out) {
  out.clear();
  CharBuilder text;
  return m_xml && m_xml->getXmlNoDecl(text) && out.takeUtf8Sb(text);
}

bool SfxConfig::loadXml(MultiString& text) { return m_xml && m_xml->LoadXml2(text, true); }
