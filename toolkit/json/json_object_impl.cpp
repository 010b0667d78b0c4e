#include "toolkit/json/json_object_impl.h"

#include <cstring>
#include <new>

#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/critical_section.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/core/shared_object.h"
#include "toolkit/io/file_sys.h"
#include "toolkit/json/json_call.h"

using namespace json_detail;

namespace {

void trimBlanks(CharBuilder& text) {
  const char* p = text.getString();
  std::uint32_t n = text.getSize();
  std::uint32_t start = 0;
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (start < n && blank(p[start])) ++start;
  while (n > start && blank(p[n - 1])) --n;
  CharBuilder kept;
  kept.appendN(p + start, n - start);
  text.setSb(kept);
}

}  // namespace

// References -------------------------------------------------------------------

void JsonRefBase::attach(WeakRef* docRef, WeakRef* nodeRef) {
  JsonRefBase::release();
  if (docRef) docRef->incRef();
  m_docRef = docRef;
  m_nodeRef = nodeRef;
}

void JsonRefBase::release() {
  if (m_nodeRef) {
    m_nodeRef->decRef();
    m_nodeRef = nullptr;
  }
  WeakRef* ref = m_docRef;
  if (!ref) return;
  m_docRef = nullptr;
  ref->enter();
  if (ref->refCount() == 1) {
    if (auto* doc = static_cast<JsonDocument*>(ref->lock())) {
      ref->set(nullptr);
      ref->unlock();
      delete doc;
    }
  }
  ref->leave();
  ref->decRef();
}

JsonDocument* JsonRefBase::lockDoc() { return m_docRef ? static_cast<JsonDocument*>(m_docRef->lock()) : nullptr; }

void JsonRefBase::unlockDoc() {
  if (m_docRef) m_docRef->unlock();
}

void* JsonRefBase::lockNode() { return m_nodeRef ? m_nodeRef->lock() : nullptr; }

void JsonRefBase::unlockJson() {
  if (m_nodeRef) m_nodeRef->unlock();
}

// The object handle -----------------------------------------------------------

JsonObjectImpl* JsonObjectImpl::create() {
  JsonObjectImpl* o = new (std::nothrow) JsonObjectImpl();
  return o;
}

JsonObjectImpl::~JsonObjectImpl() {
  LockGuard lock(this);
  delete m_pathPrefix;
  m_pathPrefix = nullptr;
  JsonRefBase::release();
}

JsonObjectNode* JsonObjectImpl::lockJson() { return static_cast<JsonObjectNode*>(lockNode()); }

bool JsonObjectImpl::ensureDoc() {
  if (docRef()) return true;
  JsonDocument* doc = JsonDocument::create();
  if (!doc) return false;
  WeakRef* ref = WeakRef::create(doc);
  WeakRef* node = ref && doc->initRoot() ? doc->root()->weakRef() : nullptr;
  if (!node) {
    if (ref) ref->decRef();
    delete doc;
    return false;
  }
  attach(ref, node);
  ref->decRef();  // attach took the handle's count
  return true;
}

bool JsonObjectImpl::loadFromBytes(ByteBuffer& bytes, LogSink& log) {
  if (!docRef()) {
    JsonDocument* doc = JsonDocument::create();
    WeakRef* ref = doc ? WeakRef::create(doc) : nullptr;
    if (!ref) {
      delete doc;
      return false;
    }
    attach(ref, nullptr);
    ref->decRef();
  }
  JsonDocument* doc = lockDoc();
  if (!doc) return false;
  JsonObjectNode* node = lockJson();
  bool ok = parseJsonDoc(*doc, bytes, true, node, log);
  if (ok && !doc->root()) {
    log.logError("No top JSON object.");
    ok = false;
  }
  if (ok && !node) {
    // A new root: the handle stands for it from now on.
    if (m_nodeRef) m_nodeRef->decRef();
    m_nodeRef = doc->root()->weakRef();
    ok = m_nodeRef != nullptr;
  }
  if (node) unlockJson();
  unlockDoc();
  if (!ok) JsonRefBase::release();
  return ok;
}

bool JsonObjectImpl::emitWith(CharBuilder& out, JsonEmitOptions& options, LogSink& log) {
  if (!ensureDoc()) return false;
  ObjectLock node(*this);
  if (!node.get()) {
    log.logError(kLockFailed);
    return false;
  }
  options.compact = m_emitCompact;
  options.crlf = m_emitCrLf;
  return node.get()->emit(out, options);
}

bool JsonObjectImpl::emit(CharBuilder& out, LogSink& log) {
  JsonEmitOptions options;
  return emitWith(out, options, log);
}

bool JsonObjectImpl::emitWithSubs(CharBuilder& out, const HashMap* map, bool omitEmpty, LogSink& log) {
  JsonEmitOptions options;
  options.substitute = true;
  options.omitEmpty = omitEmpty;
  options.map = map;
  return emitWith(out, options, log);
}

bool JsonObjectImpl::emitBase64Url(CharBuilder& out, LogSink& log) {
  CharBuilder text;
  if (!emit(text, log)) return false;
  return ByteBuffer::encodeBytes("base64url", text.getString(), text.getSize(), out);
}

int JsonObjectImpl::size() {
  LockGuard lock(this);
  ObjectLock node(*this);
  return node.get() ? node.get()->memberCount() : 0;
}

JsonObjectImpl* JsonObjectImpl::handleOnto(WeakRef* nodeRef) {
  if (!nodeRef) return nullptr;
  JsonObjectImpl* h = create();
  if (!h) {
    nodeRef->decRef();
    return nullptr;
  }
  h->attach(docRef(), nodeRef);
  return h;
}

JsonObjectImpl* JsonObjectImpl::objectAt(int index, LogSink&) {
  ObjectLock node(*this);
  return node.get() ? handleOnto(node.get()->objectRefAt(index)) : nullptr;
}

JsonArrayImpl* JsonObjectImpl::arrayAt(int index, LogSink&) {
  ObjectLock node(*this);
  return node.get() ? arrayHandleOnto(node.get()->arrayRefAt(index)) : nullptr;
}

bool JsonObjectImpl::deleteAt(int index, LogSink&) {
  ObjectLock node(*this);
  return node.get() && node.get()->deleteMemberAt(index);
}

void JsonObjectImpl::getDelimiterChar(MultiString& out) {
  const char text[2] = {m_delimiter, 0};
  out.setUtf8(text);
}

void JsonObjectImpl::setDelimiterChar(MultiString& text) {
  LockGuard lock(this);
  CharBuilder t(text.getUtf8());
  trimBlanks(t);
  if (t.getSize() > 0) m_delimiter = t.getString()[0];
}

void JsonObjectImpl::getPathPrefix(MultiString& out) {
  LockGuard lock(this);
  out.clear();
  if (m_pathPrefix) out.setUtf8Sb(*m_pathPrefix);
}

void JsonObjectImpl::setPathPrefix(const char* utf8) {
  LockGuard lock(this);
  CharBuilder t(utf8 ? utf8 : "");
  trimBlanks(t);
  if (t.getSize() == 0) {
    delete m_pathPrefix;
    m_pathPrefix = nullptr;
    return;
  }
  if (!m_pathPrefix) m_pathPrefix = CharBuilder::createNew();
  if (m_pathPrefix) m_pathPrefix->setSb(t);
}

void JsonObjectImpl::setPathPrefix(MultiString& text) { setPathPrefix(text.getUtf8()); }

// Public load and emit methods -------------------------------------------------

bool JsonObjectImpl::Load(MultiString& text) {
  LockGuard lock(this);
  const CharBuilder& utf8 = text.getUtf8Sb();
  // A short text without '{' that names a file is the file; a peer's JSON
  // never comes this way (the loaders other components use parse text
  // only).
  if (utf8.getSize() < 512 && !std::memchr(utf8.getString(), '{', utf8.getSize()) && utf8.getSize() > 0) {
    bool undetermined = false;
    if (FileSys::fileExists(text, undetermined, nullptr) || undetermined) {
      PublicCall call(*this, "LoadFile");
      ByteBuffer bytes;
      if (!bytes.loadFile(text.getUtf8(), &call.log())) return false;
      return call.result(loadFromBytes(bytes, call.log()));
    }
  }
  PublicCall call(*this, "Load");
  ByteBuffer bytes;
  bytes.append(utf8.getString(), utf8.getSize());
  return call.result(loadFromBytes(bytes, call.log()));
}

bool JsonObjectImpl::LoadSb(MultiString& text) {
  PublicCall call(*this, "LoadSb");
  ByteBuffer bytes;
  const CharBuilder& utf8 = text.getUtf8Sb();
  bytes.append(utf8.getString(), utf8.getSize());
  return call.result(loadFromBytes(bytes, call.log()));
}

bool JsonObjectImpl::LoadBd(const ByteBuffer& source) {
  PublicCall call(*this, "LoadBd");
  ByteBuffer bytes;
  if (!bytes.assignCopy(source)) return call.result(false);
  return call.result(loadFromBytes(bytes, call.log()));
}

bool JsonObjectImpl::LoadFile(MultiString& path) {
  PublicCall call(*this, "LoadFile");
  ByteBuffer bytes;
  if (!bytes.loadFile(path.getUtf8(), &call.log())) return false;
  return call.result(loadFromBytes(bytes, call.log()));
}

void JsonObjectImpl::Clear() {
  PublicCall call(*this, "Clear");
  ByteBuffer bytes;
  bytes.append("{}", 2);
  loadFromBytes(bytes, call.log());
}

bool JsonObjectImpl::Emit(MultiString& out) {
  PublicCall call(*this, "Emit");
  out.clear();
  if (!ensureDoc()) return false;
  CharBuilder text;
  const bool ok = emit(text, call.log()) && out.setUtf8Sb(text);
  return call.result(ok);
}

bool JsonObjectImpl::EmitSb(MultiString& builder) {
  PublicCall call(*this, "EmitSb");
  CharBuilder text;
  const bool ok = emit(text, call.log()) && builder.appendUtf8N(text.getString(), text.getSize());
  return call.result(ok);
}

bool JsonObjectImpl::EmitBd(ByteBuffer& bytes) {
  PublicCall call(*this, "EmitBd");
  CharBuilder text;
  const bool ok = emit(text, call.log()) && bytes.append(text.getString(), text.getSize());
  return call.result(ok);
}

bool JsonObjectImpl::WriteFile(MultiString& path) {
  PublicCall call(*this, "WriteFile");
  CharBuilder text;
  return emit(text, call.log()) && text.saveToFile(path.getUtf8(), &call.log());
}

bool JsonObjectImpl::EmitWithSubs(const HashMap& map, bool omitEmpty, MultiString& out) {
  PublicCall call(*this, "EmitWithSubs");
  out.clear();
  CharBuilder text;
  return emitWithSubs(text, &map, omitEmpty, call.log()) && out.setUtf8Sb(text);
}

JsonObjectImpl* JsonObjectImpl::Clone() {
  PublicCall call(*this, "Clone");
  JsonObjectImpl* copy = create();
  if (!copy) return nullptr;
  CharBuilder text;
  ByteBuffer bytes;
  bool ok = emit(text, call.log()) && bytes.takeSb(text);
  ok = ok && copy->loadFromBytes(bytes, call.log());
  if (!ok) {
    releaseChecked(copy);
    return nullptr;
  }
  return copy;
}

// The array handle ------------------------------------------------------------

JsonArrayImpl* JsonArrayImpl::create() { return new (std::nothrow) JsonArrayImpl(); }

JsonArrayItems* JsonArrayImpl::lockJson() { return static_cast<JsonArrayItems*>(lockNode()); }

bool JsonArrayImpl::AddStringAt(std::int32_t index, MultiString& text) {
  PublicCall call(*this, "AddStringAt");
  ArrayLock array(*this);
  if (!array.get()) return false;
  CharBuilder escaped;
  const CharBuilder& utf8 = text.getUtf8Sb();
  JsonValue item;
  if (!jsonEscapeTo(utf8.getString(), utf8.getSize(), escaped) ||
      !item.setText(escaped.getString(), escaped.getSize(), true))
    return false;
  auto& items = array.get()->items;
  const std::size_t at = index < 0 || std::size_t(index) >= items.size() ? items.size() : std::size_t(index);
  try {
    items.insert(items.begin() + std::ptrdiff_t(at), std::move(item));
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

bool JsonArrayImpl::copyFrom(JsonArrayImpl& source, LogSink& log) {
  // Nested objects are made in this handle's document; its lock comes
  // before the node locks, as everywhere.
  if (&source == this) {
    log.logError("Cannot copy an array into itself.");
    return false;
  }
  JsonDocument* doc = lockDoc();
  if (!doc) {
    log.logError(kLockFailed);
    return false;
  }
  bool ok = false;
  {
    LockGuard sourceLock(&source);
    ArrayLock from(source);
    ArrayLock to(*this);
    if (!from.get() || !to.get())
      log.logError(kLockFailed);
    else if (jsonTreeHolds(nullptr, from.get(), to.get()))
      log.logError("Cannot copy an array into itself.");
    else
      ok = jsonAppendItemCopies(*from.get(), *to.get(), doc);
  }
  unlockDoc();
  return ok;
}

int JsonArrayImpl::size() {
  LockGuard lock(this);
  ArrayLock array(*this);
  return array.get() ? static_cast<int>(array.get()->items.size()) : 0;
}

bool JsonArrayImpl::emit(CharBuilder& out, LogSink& log) {
  ArrayLock array(*this);
  if (!array.get()) {
    log.logError(kLockFailed);
    return false;
  }
  JsonValue holder;
  // Emitted through a holder that borrows the items for the walk.
  if (!holder.setEmptyArray()) return false;
  holder.array()->items.swap(array.get()->items);
  JsonEmitOptions options;
  options.compact = m_emitCompact;
  options.crlf = m_emitCrLf;
  const bool ok = jsonEmitValue(holder, out, options);
  holder.array()->items.swap(array.get()->items);
  return ok;
}
