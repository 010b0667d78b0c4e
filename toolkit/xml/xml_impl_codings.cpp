// The XML class: the current node's content as RFC 2047 words, entity
// decoding, and the content's password encryption.
#include <cstring>

#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/heap_block.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/compress/deflate.h"
#include "toolkit/crypto/password_aes.h"
#include "toolkit/text/encoded_words.h"
#include "toolkit/text/text_codec.h"
#include "toolkit/xml/xml_call.h"
#include "toolkit/xml/xml_impl.h"

namespace {

constexpr std::int32_t kContentKeyBits = 128;

// A charset name that cannot end or split the word it stands in.
CharBuilder wordCharset(const char* name) {
  CharBuilder out;
  for (const char* p = name ? name : ""; *p; ++p) {
    const auto c = static_cast<unsigned char>(*p);
    if (c > ' ' && c != '?' && c != 0x7F) out.appendChar(*p);
  }
  return out;
}

}  // namespace

bool XmlImpl::QEncodeContent(const char* charset, const ByteBuffer& bytes) {
  XmlCall call(*this, "QEncodeContent", XmlCall::kNoTreeLock);
  if (!call || bytes.getSize() == 0) return false;
  std::uint32_t length = 0;
  char* q = TextCodec::encodeQToBlock(bytes.getData(), bytes.getSize(), &length);
  if (!q) return false;
  CharBuilder name = wordCharset(charset);
  CharBuilder word("=?");
  word.append(name.getSize() > 0 ? name.getString() : "utf-8");
  word.append("?Q?");
  word.appendN(q, length);
  word.append("?=");
  heapBlockFree(q);
  LockGuard treeLock(treeInfo());
  return m_tree->setContent(word.getString());
}

bool XmlImpl::BEncodeContent(const char* charset, const ByteBuffer& bytes) {
  XmlCall call(*this, "BEncodeContent", XmlCall::kNoTreeLock);
  if (!call || bytes.getSize() == 0) return false;
  CharBuilder word("=?");
  word.appendSb(wordCharset(charset));
  word.append("?B?");
  if (!TextCodec::encodeBase64(bytes.getData(), bytes.getSize(), word)) return false;
  word.append("?=");
  LockGuard treeLock(treeInfo());
  return m_tree->setContent(word.getString());
}

bool XmlImpl::DecodeContent(ByteBuffer& out) {
  XmlCall call(*this, "DecodeContent");
  if (!call) return false;
  if (!m_tree->hasContent()) return true;
  CharBuilder text;
  if (!m_tree->appendContentDecoded(text)) return false;
  if (text.containsNoCase("?Q?") || text.containsNoCase("?B?")) return decodeEncodedWordsRaw(text, out);
  return out.append(text.getString(), text.getSize());
}

bool XmlImpl::DecodeEntities(const char* text, MultiString& out) {
  XmlCall call(*this, "DecodeEntities", XmlCall::kNoTreeLock);
  if (!call) return false;
  CharBuilder decoded(text ? text : "");
  decoded.decodeHtmlEntities();
  return out.takeUtf8Sb(decoded);
}

bool XmlImpl::EncryptContent(const char* password) {
  XmlCall call(*this, "EncryptContent");
  if (!call) return false;
  if (m_tree->contentLength() == 0) return true;
  CharBuilder plain;
  ByteBuffer cipher;
  if (!m_tree->appendContentDecoded(plain) ||
      !PasswordAes::encryptBytes(kContentKeyBits, password ? password : "", nullptr, plain.getString(),
                                 plain.getSize(), cipher, call.log()))
    return false;
  plain.wipeAndFree();
  TextCodec codec;
  CharBuilder text;
  return codec.encodeBase64Lines(cipher.getData(), cipher.getSize(), text) && m_tree->setContent(text.getString());
}

bool XmlImpl::DecryptContent(const char* password) {
  XmlCall call(*this, "DecryptContent");
  if (!call) return false;
  if (m_tree->contentLength() == 0) return true;
  ByteBuffer cipher;
  if (!TextCodec::decodeBase64(m_tree->contentPtr(), m_tree->contentLength(), cipher) || cipher.getSize() == 0) {
    call.log().logError("Failed to decrypt data, Base64 data is invalid");
    return false;
  }
  ByteBuffer plain;
  if (!PasswordAes::decryptBytes(kContentKeyBits, password ? password : "", nullptr, cipher.getData(),
                                 cipher.getSize(), plain, call.log()))
    return false;
  const bool ok = m_tree->setContentBytes(plain);
  plain.secureClear();
  return ok;
}

bool XmlImpl::setBinaryContent(const ByteBuffer& bytes, bool compress, bool encrypt, const char* password,
                               LogSink& log) {
  LockGuard lock(this);
  if (!checkTree(log)) return false;
  ByteBuffer packed;
  const ByteBuffer* data = &bytes;
  if (compress) {
    if (!deflateFromSource(false, bytes, packed, 6, nullptr, &log)) return false;
    data = &packed;
  }
  ByteBuffer sealed;
  if (encrypt) {
    if (!PasswordAes::encryptBytes(kContentKeyBits, password ? password : "", nullptr, data->getData(),
                                   data->getSize(), sealed, log))
      return false;
    data = &sealed;
  }
  TextCodec codec;
  CharBuilder text;
  if (!codec.encodeBase64Lines(data->getData(), data->getSize(), text)) return false;
  LockGuard treeLock(treeInfo());
  return m_tree->setContent(text.getString());
}
