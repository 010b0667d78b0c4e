#include "toolkit/pki/distinguished_name.h"

#include <cstring>
#include <string>
#include <vector>

#include "toolkit/core/context_log.h"
#include "toolkit/core/impl_base.h"
#include "toolkit/asn1/asn1_node.h"
#include "toolkit/asn1/asn1_xml.h"
#include "toolkit/xml/xml_impl.h"

namespace {

struct LabelRow {
  const char* oid;
  const char* label;
  // Styles 1 and 2 write the OID and the hex DER of the value instead.
  bool oidInStyles12;
};

const LabelRow kLabels[] = {
    {"1.2.840.113549.1.9.1", "E", true},
    {"2.5.4.3", "CN", false},
    {"2.5.4.11", "OU", false},
    {"2.5.4.10", "O", false},
    {"2.5.4.7", "L", false},
    {"2.5.4.8", "ST", false},
    {"2.5.4.9", "STREET", false},
    {"2.5.4.6", "C", false},
    {"2.5.4.17", "PostalCode", false},
    {"2.5.4.4", "SN", false},
    {"2.5.4.5", "SERIALNUMBER", true},
    {"2.5.4.12", "Title", true},
    {"2.5.4.13", "Description", false},
    {"2.5.4.14", "SearchGuide", false},
    {"2.5.4.15", "BusinessCategory", false},
    {"2.5.4.16", "PostalAddress", false},
    {"2.5.4.18", "PostOfficeBox", false},
    {"2.5.4.19", "PhysicalDeliveryOfficeName", false},
    {"2.5.4.20", "TelephoneNumber", false},
    {"2.5.4.23", "FaxNumber", false},
    {"2.5.4.42", "G", false},
    {"0.9.2342.19200300.100.1.25", "DC", false},
};

const LabelRow* labelFor(const char* oid) {
  for (const LabelRow& row : kLabels)
    if (std::strcmp(row.oid, oid) == 0) return &row;
  return nullptr;
}

// UTF-16 big-endian to utf-8 through the toolkit's converter.
std::string utf16BeToUtf8(const std::uint8_t* p, std::uint32_t n) {
  ByteBuffer units;
  units.append(p, n & ~1u);
  units.byteSwap16();
  CharBuilder text;
  units.utf16ToUtf8(text);
  return std::string(text.getString() ? text.getString() : "", text.getSize());
}

bool contentBase64(const XmlTreeNode* node, ByteBuffer& out) {
  CharBuilder text;
  node->appendContentDecoded(text);
  return out.appendEncoded(text.getString() ? text.getString() : "", "base64");
}

// The hex form: '#' and the lower-case hex of the value element's DER.
bool appendValueHex(XmlTreeNode* value, CharBuilder& out, LogSink& log) {
  XmlImpl* wrap = XmlImpl::create();
  if (!wrap) return false;
  XmlImpl* on = wrap->wrapNode(value);
  ImplBase::releaseChecked(wrap);
  if (!on) return false;
  ByteBuffer der;
  const bool ok = xml_to_der(*on, der, log);
  ImplBase::releaseChecked(on);
  if (!ok) return false;
  out.appendChar('#');
  static const char digits[] = "0123456789abcdef";
  for (std::uint32_t i = 0; i < der.getSize(); ++i) {
    out.appendChar(digits[der.byteAt(i) >> 4]);
    out.appendChar(digits[der.byteAt(i) & 15]);
  }
  return true;
}

}  // namespace

bool dnValueText(const XmlTreeNode* value, CharBuilder& out) {
  if (!value) return false;
  if (value->tagEquals("universal")) {
    ByteBuffer bytes;
    if (!contentBase64(value, bytes)) return false;
    const std::string text = utf16BeToUtf8(bytes.getData(), bytes.getSize());
    return out.appendN(text.data(), static_cast<std::uint32_t>(text.size()));
  }
  return value->appendContentDecoded(out);
}

void appendDnValue(const char* value, std::uint32_t n, CharBuilder& out) {
  bool quote = false;
  for (std::uint32_t i = 0; i < n; ++i)
    if (value[i] == ',' || value[i] == '"' || value[i] == '\\') quote = true;
  if (!quote) {
    out.appendN(value, n);
    return;
  }
  out.appendChar('"');
  for (std::uint32_t i = 0; i < n; ++i) {
    if (value[i] == '"' || value[i] == '\\') out.appendChar('\\');
    out.appendChar(value[i]);
  }
  out.appendChar('"');
}

bool appendRdnNodeText(XmlTreeNode* set, bool withLabels, int labelStyle, CharBuilder& out, LogSink& log) {
  if (!set || !set->tagEquals("set")) {
    log.logError("DistinguishedName: Expected set.");
    return false;
  }
  XmlTreeNode* seq = set->firstChild();
  if (!seq) {
    log.logError("DistinguishedName is empty.");
    return false;
  }
  if (!seq->tagEquals("sequence")) {
    log.logError("DistinguishedName: Expected sequence.");
    return false;
  }
  XmlTreeNode* oidNode = seq->firstChild();
  if (!oidNode || !oidNode->tagEquals("oid")) {
    log.logError("DistinguishedName: Expected oid.");
    return false;
  }
  CharBuilder oid;
  oidNode->appendContentDecoded(oid);
  const char* oidText = oid.getString() ? oid.getString() : "";

  CharBuilder label;
  bool hex = false;
  if (withLabels) {
    const LabelRow* row = labelFor(oidText);
    const bool oidForm = labelStyle == 1 || labelStyle == 2;
    if (row && !(row->oidInStyles12 && oidForm)) {
      label.append(labelStyle == 3 && std::strcmp(row->oid, "2.5.4.12") == 0 ? "T" : row->label);
    } else {
      if (labelStyle != 1) label.append("OID.");
      label.append(oidText);
      hex = row ? oidForm : labelStyle == 1;
    }
  }

  XmlTreeNode* value = oidNode->nextSibling();
  if (!value) return true;
  if (out.getSize()) out.append(", ");
  if (withLabels) {
    out.appendSb(label);
    out.appendChar('=');
  }
  if (hex) return appendValueHex(value, out, log);
  CharBuilder text;
  dnValueText(value, text);
  appendDnValue(text.getString() ? text.getString() : "", text.getSize(), out);
  return true;
}

bool appendRdnText(XmlImpl& xml, bool withLabels, int labelStyle, MultiString& out, LogSink& log) {
  LockGuard lock(&xml);
  LockGuard treeLock(xml.treeInfo());
  CharBuilder text;
  text.append(out.getUtf8());
  if (!appendRdnNodeText(xml.currentNode(), withLabels, labelStyle, text, log)) return false;
  return out.setUtf8Sb(text);
}

// ---- DistinguishedName

DistinguishedName::DistinguishedName() : m_dnXml(XmlImpl::create()) {}

DistinguishedName::DistinguishedName(XmlImpl* xml) {
  if (xml) {
    xml->incRef();
    m_dnXml = xml;
  } else {
    m_dnXml = XmlImpl::create();
  }
}

DistinguishedName::~DistinguishedName() { ImplBase::releaseChecked(m_dnXml); }

bool DistinguishedName::loadDer(const ByteBuffer& der, LogSink& log) {
  if (!m_dnXml) return false;
  CharBuilder text;
  if (!der_to_xml(der, false, true, text, nullptr, log) || !m_dnXml->loadXml(text, true, log)) {
    CharBuilder empty("<sequence />");
    NullLog quiet;
    m_dnXml->loadXml(empty, true, quiet);
    return false;
  }
  return true;
}

bool DistinguishedName::toDnString(MultiString& out, LogSink& log) {
  if (!m_dnXml) return false;
  LogContextGuard context(&log, "toDnString");
  LockGuard lock(m_dnXml);
  LockGuard treeLock(m_dnXml->treeInfo());
  XmlTreeNode* name = m_dnXml->currentNode();
  if (!name || name->numChildren() == 0) {
    log.logError("Nothing in DistinguishedName");
    return false;
  }
  CharBuilder text;
  text.append(out.getUtf8());
  bool ok = true;
  const std::int32_t n = name->numChildren() < 101 ? name->numChildren() : 101;
  for (std::int32_t i = 0; i < n; ++i)
    if (!appendRdnNodeText(name->getChild(i), true, 0, text, log)) ok = false;
  out.setUtf8Sb(text);
  return ok;
}

bool DistinguishedName::getXml(CharBuilder& out, LogSink& log) {
  if (!m_dnXml) return false;
  return m_dnXml->getXml(false, out, log);
}

XmlImpl* DistinguishedName::findValueNode(const char* oid, LogSink& log) {
  if (!m_dnXml || !oid) return nullptr;
  if (log.verbose()) {
    CharBuilder xml;
    m_dnXml->getXml(false, xml, log);
    log.logDataSb("dnXml", xml);
  }
  LockGuard lock(m_dnXml);
  LockGuard treeLock(m_dnXml->treeInfo());
  std::string path = std::string("/C/oid,") + oid;
  CharBuilder cmd;
  XmlTreeNode* found = m_dnXml->navigatePath(path.c_str(), false, false, cmd, log);
  if (!found) return nullptr;
  if (log.verbose()) log.logInfo("Found oid.");
  XmlTreeNode* value = found->nextSibling();
  if (!value) {
    log.logError("OID does not have a sibling.");
    return nullptr;
  }
  return m_dnXml->wrapNode(value);
}

bool DistinguishedName::getFieldValue(const char* oid, CharBuilder& out, LogSink& log) {
  out.clear();
  XmlImpl* value = findValueNode(oid, log);
  if (!value) return false;
  bool ok;
  {
    LockGuard treeLock(value->treeInfo());
    XmlTreeNode* node = value->currentNode();
    if (node->tagEquals("universal")) {
      ByteBuffer bytes;
      ok = contentBase64(node, bytes);
      if (std::memchr(bytes.getData(), 0, bytes.getSize())) {
        const std::string text = utf16BeToUtf8(bytes.getData(), bytes.getSize());
        out.appendN(text.data(), static_cast<std::uint32_t>(text.size()));
      } else {
        out.appendN(reinterpret_cast<const char*>(bytes.getData()), bytes.getSize());
      }
    } else {
      ok = node->appendContentDecoded(out);
    }
  }
  ImplBase::releaseChecked(value);
  return ok;
}

bool DistinguishedName::removeField(const char* oid, LogSink& log) {
  XmlImpl* value = findValueNode(oid, log);
  if (!value) return true;
  bool ok = false;
  {
    LockGuard treeLock(value->treeInfo());
    XmlTreeNode* seq = value->currentNode()->parent();
    if (!seq || !seq->tagEquals("sequence")) {
      log.logError("Expected sequence when removing DN field.");
    } else if (!seq->parent() || !seq->parent()->tagEquals("set")) {
      log.logError("Expected set when removing DN field.");
    } else {
      ok = true;
    }
  }
  if (ok) ok = value->GetParent2() && value->GetParent2();
  if (ok) value->RemoveFromTree();
  ImplBase::releaseChecked(value);
  return ok;
}

bool DistinguishedName::setField(const char* oid, const char* tag, const char* value, LogSink& log) {
  if (!oid) {
    log.logError("NULL oid.");
    return false;
  }
  if (!m_dnXml) return false;
  const char* elementTag = tag ? tag : "utf8";
  CharBuilder trimmed(value ? value : "");
  trimmed.trim();
  if (trimmed.getSize() == 0) return removeField(oid, log);
  NullLog quiet;
  XmlImpl* existing = findValueNode(oid, quiet);
  if (existing) {
    existing->setTag(elementTag);
    const bool ok = existing->setContent(value);
    ImplBase::releaseChecked(existing);
    return ok;
  }
  LockGuard lock(m_dnXml);
  LockGuard treeLock(m_dnXml->treeInfo());
  XmlTreeNode* set = XmlTreeNode::appendNewChild(m_dnXml->currentNode(), "set");
  XmlTreeNode* seq = set ? XmlTreeNode::appendNewChild(set, "sequence") : nullptr;
  XmlTreeNode* oidNode = seq ? XmlTreeNode::newChild(seq, "oid", oid) : nullptr;
  XmlTreeNode* valueNode = oidNode ? XmlTreeNode::newChild(seq, elementTag, value) : nullptr;
  return valueNode != nullptr;
}

// ---- DN text

namespace {

struct DnPiece {
  std::string name;
  std::string value;
};

// Splits at commas outside double quotes; a backslash keeps the next
// character with it. Empty pieces count.
std::vector<std::string> splitDnText(const char* text) {
  std::vector<std::string> pieces(1);
  bool quoted = false;
  for (const char* p = text; *p; ++p) {
    if (*p == '\\' && p[1]) {
      pieces.back() += p[0];
      pieces.back() += p[1];
      ++p;
    } else if (*p == '"') {
      quoted = !quoted;
      pieces.back() += *p;
    } else if (*p == ',' && !quoted) {
      pieces.emplace_back();
    } else {
      pieces.back() += *p;
    }
  }
  return pieces;
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

DnPiece parsePiece(const std::string& piece) {
  DnPiece out;
  const std::size_t eq = piece.find('=');
  std::string name = piece.substr(0, eq);
  std::size_t a = 0, b = name.size();
  while (a < b && isBlank(name[a])) ++a;
  while (b > a && isBlank(name[b - 1])) --b;
  out.name = name.substr(a, b - a);
  if (eq == std::string::npos) return out;
  std::string v = piece.substr(eq + 1);
  a = 0;
  b = v.size();
  while (a < b && isBlank(v[a])) ++a;
  while (b > a && isBlank(v[b - 1])) --b;
  const bool quoted = a < b && v[a] == '"';
  if (quoted) ++a;
  // A backslash takes the next character as it is; in quotes the first
  // unescaped quote ends the value.
  for (std::size_t i = a; i < b; ++i) {
    if (v[i] == '\\' && i + 1 < b) {
      out.value += v[++i];
    } else if (quoted && v[i] == '"') {
      break;
    } else {
      out.value += v[i];
    }
  }
  return out;
}

struct NameOid {
  const char* name;
  const char* oid;
};

const NameOid kNameOids[] = {
    {"CN", "2.5.4.3"},  {"L", "2.5.4.7"},  {"ST", "2.5.4.8"},     {"S", "2.5.4.8"},
    {"O", "2.5.4.10"},  {"OU", "2.5.4.11"}, {"C", "2.5.4.6"},     {"STREET", "2.5.4.9"},
    {"SN", "2.5.4.4"},  {"SERIALNUMBER", "2.5.4.5"}, {"E", "1.2.840.113549.1.9.1"},
    {"DC", "0.9.2342.19200300.100.1.25"},
};

}  // namespace

Asn1Node* dnTextToAsn(const char* text, LogSink& log) {
  Asn1Node* name = Asn1Node::newSequence();
  if (!name) return nullptr;
  for (const std::string& raw : splitDnText(text ? text : "")) {
    const DnPiece piece = parsePiece(raw);
    const char* oid = nullptr;
    for (const NameOid& row : kNameOids)
      if (piece.name == row.name) oid = row.oid;
    if (!oid) {
      log.logError("Unrecognized distinguished name attribute.");
      log.logData("dnAttr", piece.name.c_str());
      log.logData("dnValue", piece.value.c_str());
      continue;
    }
    bool high = false;
    for (unsigned char c : piece.value)
      if (c >= 0x80) high = true;
    std::uint32_t tag = 12;
    if (!high) {
      if (piece.name == "DC" || piece.value.find_first_of("@&") != std::string::npos)
        tag = 22;
      else if (piece.name == "C")
        tag = 19;
    }
    Asn1Node* set = Asn1Node::newSet();
    Asn1Node* seq = Asn1Node::newSequence();
    Asn1Node* oidNode = Asn1Node::newOid(oid);
    Asn1Node* value = Asn1Node::newString(tag, piece.value.c_str());
    if (!set || !seq || !oidNode || !value) {
      for (Asn1Node* n : {set, seq, oidNode, value})
        if (n) n->decRef();
      name->decRef();
      return nullptr;
    }
    // Each append takes over the child's reference.
    seq->appendChild(oidNode);
    seq->appendChild(value);
    set->appendChild(seq);
    name->appendChild(set);
  }
  return name;
}

bool dnTextToDer(const char* text, ByteBuffer& out, LogSink& log) {
  out.clear();
  Asn1Node* name = dnTextToAsn(text, log);
  if (!name) return false;
  const bool ok = name->encodeDer(out, false, log);
  name->decRef();
  return ok;
}

bool dnTextGetValue(const char* text, const char* name, CharBuilder& out, LogSink&) {
  out.clear();
  if (!text || !name) return false;
  for (const std::string& raw : splitDnText(text)) {
    const DnPiece piece = parsePiece(raw);
    if (piece.name == name) return out.appendN(piece.value.data(), static_cast<std::uint32_t>(piece.value.size()));
  }
  return false;
}

bool dnTextToShortForm(const char* text, CharBuilder& out, LogSink& log) {
  out.clear();
  for (const char* label : {"CN", "O", "OU", "L", "ST", "C"}) {
    CharBuilder value;
    if (!dnTextGetValue(text, label, value, log)) continue;
    if (out.getSize()) out.appendChar(',');
    out.append2(label, "=");
    out.appendSb(value);
  }
  return out.getSize() != 0;
}

void stripDnLabels(const char* text, MultiString& out) {
  std::string s = text ? text : "";
  for (const char* label : {"CN=", "ST=", "OU=", "SN=", "DC=", "SERIALNUMBER=", "C=", "S=", "E=", "L=", "O="}) {
    const std::size_t at = s.find(label);
    if (at != std::string::npos) s.erase(at, std::strlen(label));
  }
  out.setUtf8(s.c_str());
}
