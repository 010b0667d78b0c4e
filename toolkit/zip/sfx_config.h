#pragma once
// SfxConfig: the settings of the self-extracting executables a zip object
// writes, kept as a small XML document (root "SfxConfig", one child element
// per setting, its content the value) that travels into the executable
// whole. A setting's element is made the first time it is set, after the
// others, and never removed.
#include <cstdint>

class MultiString;
class XmlImpl;

class SfxConfig {
 public:
  // The document with the defaults AutoTemp 0, DeleteAfterSetup 0,
  // ShowFin 0, ShowMain 1, ShowProgress 1, WaitForSetup 1, Encryption 0,
  // KeyLength 128, in that order. Without memory there is no document:
  // getters answer empty, false or 0 and setters do nothing.
  SfxConfig();
  SfxConfig(const SfxConfig&) = delete;
  SfxConfig& operator=(const SfxConfig&) = delete;
  virtual ~SfxConfig();

  // UTF-8 keys and values.
  bool setValue(const char* key, const char* value);
  // Out is emptied first; false when the key is absent.
  bool getValue(const char* key, MultiString& out);
  // "1" or "0"; read back "true", "false" or an integer other than 0.
  bool setFlag(const char* key, bool on);
  bool getFlag(const char* key);
  bool setNumber(const char* key, std::int32_t value);
  std::int32_t getNumber(const char* key);
  // The whole document with its declaration.
  bool getXml(MultiString& out);
  // Without the declaration, for the log.
  bool getXmlForLog(MultiString& out);
  // The text replaces the document (trimmed content); a text that does not
  // parse leaves it as it was.
  bool loadXml(MultiString& text);

 private:
  XmlImpl* m_xml = nullptr;
};
