// The XML key values: <RSAKeyValue> and <DSAKeyValue> with each number in
// base64, as .NET's ToXmlString writes them. Numbers read here go through
// the checks of the DER forms; the parsed contents of the key element are
// wiped before the tree goes.
#include <new>

#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/pubkey/asym_key.h"
#include "toolkit/pubkey/dsa_key.h"
#include "toolkit/pubkey/key_text_numbers.h"
#include "toolkit/pubkey/rsa_key.h"
#include "toolkit/xml/xml_parser.h"
#include "toolkit/xml/xml_tree.h"

namespace {

// A parsed document, freed with the key element's contents wiped.
class XmlKeyTree {
 public:
  // Null text or a zero length skips the parser and leaves the root null, so find returns null and
  // loadAnyXml reports a missing element.
  XmlKeyTree(const char* text, std::uint32_t n, LogSink& log)
      : m_root(text && n ? parseXmlDoc(text, n, &log, true, false, false) : nullptr) {}
  // Two holders of one root would each delete the same tree, so copying is barred.
  XmlKeyTree(const XmlKeyTree&) = delete;
  XmlKeyTree& operator=(const XmlKeyTree&) = delete;
  // The children of the element found last are emptied into a secure scratch buffer, one by one,
  // before the tree is deleted. If no search succeeded, m_key is null and the tree is deleted as
  // it is.
  ~XmlKeyTree() {
    if (!m_root) return;
    if (m_key) {
      CharBuilder scratch;
      scratch.setSecure(true);
      for (std::int32_t i = 0; i < m_key->numChildren(); ++i) {
        m_key->getChild(i)->extractContentWiped(scratch);
        scratch.clear();
      }
    }
    delete m_root->treeInfo();
  }

  // The first element of the tag (any namespace prefix), the root first.
  XmlTreeNode* find(const char* tag) {
    if (!m_root) return nullptr;
    // Each call overwrites m_key, with null on a miss, and the destructor wipes only under that
    // element. A further search after a hit would move the wipe away from the key, so loadAnyXml
    // looks for the DSA tag only when the RSA one is absent.
    m_key = m_root->searchForTag(nullptr, tag);
    return m_key;
  }

 private:
  XmlTreeNode* m_root;
  XmlTreeNode* m_key = nullptr;
};

// The base64 number of the child element; out stays empty when the child
// is absent and not required.
bool xmlNumber(XmlTreeNode& key, const char* tag, bool required, ByteBuffer& out, LogSink& log) {
  // Emptying out before the lookup means an absent optional child is reported as true with an
  // empty buffer.
  out.setSecure(true);
  out.clear();
  XmlTreeNode* child = key.getChildWithTag(tag);
  if (!child) {
    if (!required) return true;
    log.logError("XML key value is missing.");
    // Skipping two characters drops the namespace wildcard, so "*:Modulus" is logged as "Modulus".
    log.logData("element", tag + 2);
    return false;
  }
  CharBuilder text;
  text.setSecure(true);
  // A child that is present but decodes to nothing fails even when it is not required. An empty
  // buffer with a true result therefore means the child was absent, which loadAnyXml uses to tell
  // public keys from private ones.
  const bool ok = child->appendContentDecoded(text) &&
                  KeyText::decodeBase64(text.getString(), text.getSize(), false, true, out) && !out.isEmpty() &&
                  out.getSize() <= KeyText::kMaxNumberBytes;
  if (!ok) {
    log.logError("XML key value is not a valid base64 number.");
    log.logData("element", tag + 2);
    out.clear();
  }
  return ok;
}

// The chain stops at the first failed step and can leave half an element in out; toPrivKeyXml
// clears the whole text in that case. Callers pass a minLength of 0 where the number needs no
// fixed width.
bool appendElement(CharBuilder& out, const char* tag, const WordBignum& value, std::uint32_t minLength) {
  ByteBuffer bytes;
  bytes.setSecure(true);
  const bool ok = KeyText::numberBytes(value, minLength, bytes) && out.appendChar('<') && out.append(tag) &&
                  out.appendChar('>') && KeyText::appendBase64(bytes.getData(), bytes.getSize(), false, out) &&
                  out.append("</") && out.append(tag) && out.appendChar('>');
  bytes.secureClearAndFree();
  return ok;
}

// Rounds up to whole bytes: 160 bits give 20, 161 bits give 21.
std::uint32_t byteLength(const WordBignum& v) { return std::uint32_t((v.bitCount() + 7) / 8); }

}  // namespace

bool AsymKey::loadAnyXml(const char* text, std::uint32_t n, LogSink& log) {
  LogContextGuard context(&log, "loadAnyXml");
  // The old key goes before the text is looked at, so a failed load leaves the object empty, not
  // unchanged.
  clear();
  XmlKeyTree tree(text, n, log);
  XmlTreeNode* key = tree.find("*:RSAKeyValue");
  const bool rsa = key != nullptr;
  if (!key) key = tree.find("*:DSAKeyValue");
  if (!key) {
    log.logError("No RSAKeyValue or DSAKeyValue element.");
    return false;
  }
  ByteBuffer der;
  der.setSecure(true);
  bool ok = false;
  if (rsa) {
    // The order is that of the integers in a PKCS#1 RSAPrivateKey, because fields passes the
    // numbers on by index. D is read ahead of the rest since its presence picks the path.
    const char* tags[8] = {"*:Modulus", "*:Exponent", "*:D", "*:P", "*:Q", "*:DP", "*:DQ", "*:InverseQ"};
    ByteBuffer nums[8];
    ok = xmlNumber(*key, tags[0], true, nums[0], log) && xmlNumber(*key, tags[1], true, nums[1], log) &&
         xmlNumber(*key, tags[2], false, nums[2], log);
    // Without D the key loads as public, and any P, Q or CRT elements are not read.
    if (ok && nums[2].isEmpty()) {
      m_rsa = new (std::nothrow) RsaKey();
      ok = m_rsa &&
           m_rsa->loadPublicBytes(nums[0].getData(), nums[0].getSize(), nums[1].getData(), nums[1].getSize(), log);
      if (ok) m_kind = Kind::Rsa;
    } else if (ok) {
      // The CRT numbers come all together or not at all.
      bool crt = false;
      // One of the five present makes all five required: P without Q fails with Q logged as
      // missing. With none present, their buffers go on empty.
      for (int i = 3; i < 8; ++i) crt = crt || key->getChildWithTag(tags[i]) != nullptr;
      for (int i = 3; ok && i < 8; ++i) ok = xmlNumber(*key, tags[i], crt, nums[i], log);
      const ByteBuffer* fields[8];
      for (int i = 0; i < 8; ++i) fields[i] = &nums[i];
      // The numbers are rebuilt as DER so that loadAnyDer does the loading. isRsa() must come
      // before m_rsa is dereferenced.
      ok = ok && KeyText::privateIntegersDer(fields, 8, der, log) && loadAnyDer(der, log) && isRsa() &&
           KeyText::rsaPrivateAgrees(*m_rsa, log);
    }
  } else {
    // The same order as in the traditional DSA private key, p, q, g, y, x. Only X, at index 4, may
    // be absent, and then the key is public.
    const char* tags[5] = {"*:P", "*:Q", "*:G", "*:Y", "*:X"};
    ByteBuffer nums[5];
    ok = true;
    for (int i = 0; ok && i < 5; ++i) ok = xmlNumber(*key, tags[i], i < 4, nums[i], log);
    if (ok && nums[4].isEmpty()) {
      const std::uint8_t* numbers[4];
      std::uint32_t lengths[4];
      for (int i = 0; i < 4; ++i) {
        numbers[i] = nums[i].getData();
        lengths[i] = nums[i].getSize();
      }
      m_dsa = new (std::nothrow) DsaKey();
      ok = m_dsa && m_dsa->loadPublicBytes(numbers, lengths, log);
      if (ok) m_kind = Kind::Dsa;
    } else if (ok) {
      const ByteBuffer* fields[5];
      for (int i = 0; i < 5; ++i) fields[i] = &nums[i];
      ok = KeyText::privateIntegersDer(fields, 5, der, log) && loadAnyDer(der, log) && isDsa();
    }
  }
  // Both key kinds and the failed loads pass here, so the DER copy of private numbers is wiped in
  // each case.
  der.secureClearAndFree();
  if (!ok) {
    log.logError("Failed to load XML key.");
    clear();
  }
  return ok;
}

bool AsymKey::toPrivKeyXml(CharBuilder& out, LogSink& log) const {
  LogContextGuard context(&log, "toPrivKeyXml");
  out.setSecure(true);
  out.clear();
  if (!isPrivateKey()) {
    log.logError(isEmpty() ? "No private key." : "This is a public key, not a private key.");
    return false;
  }
  bool ok = false;
  // The lengths .NET's FromXmlString requires: D as long as the modulus,
  // the CRT numbers half of it; G and Y as long as P, X as long as Q.
  if (m_rsa) {
    const RsaKey& k = *m_rsa;
    const std::uint32_t full = k.modulusBytes();
    // Rounded up for odd sizes: a 256-byte modulus gives 128, a 129-byte one gives 65.
    const std::uint32_t half = (full + 1) / 2;
    ok = out.append("<RSAKeyValue>") && appendElement(out, "Modulus", k.modulus, 0) &&
         appendElement(out, "Exponent", k.publicExponent, 0);
    // P alone decides whether the five CRT elements are written. A key without primes gets
    // Modulus, Exponent and D.
    if (ok && !k.p.isZero())
      ok = appendElement(out, "P", k.p, half) && appendElement(out, "Q", k.q, half) &&
           appendElement(out, "DP", k.dp, half) && appendElement(out, "DQ", k.dq, half) &&
           appendElement(out, "InverseQ", k.inverseQ, half);
    ok = ok && appendElement(out, "D", k.d, full) && out.append("</RSAKeyValue>");
  } else if (m_dsa) {
    const DsaKey& k = *m_dsa;
    const std::uint32_t pLen = byteLength(k.p);
    ok = out.append("<DSAKeyValue>") && appendElement(out, "P", k.p, 0) && appendElement(out, "Q", k.q, 0) &&
         appendElement(out, "G", k.g, pLen) && appendElement(out, "Y", k.y, pLen) &&
         appendElement(out, "X", k.x, byteLength(k.q)) && out.append("</DSAKeyValue>");
  } else {
    log.logError("Only RSA and DSA keys have an XML key value form.");
    return false;
  }
  if (!ok) {
    log.logError("Failed to write XML key.");
    // A failure can come after some private elements were written, so the partial text is dropped.
    out.clear();
  }
  return ok;
}
