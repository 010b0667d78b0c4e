// The JSON object class by path and by member index: getters, setters,
// index operations and copies. Every string value stored from a caller's
// text is escaped first and every read unescapes, so texts round-trip.
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/core/shared_object.h"
#include "toolkit/core/string_table.h"
#include "toolkit/io/calendar_time.h"
#include "toolkit/json/json_call.h"
#include "toolkit/json/json_object_impl.h"

using namespace json_detail;

namespace {

CharBuilder escaped(const char* text) {
  CharBuilder out;
  if (text) jsonEscapeTo(text, std::uint32_t(std::strlen(text)), out);
  return out;
}

std::string decimal(std::int32_t v) { return std::to_string(v); }

bool equalsNoCase(const CharBuilder& text, const char* word) {
  return text.getSize() == std::strlen(word) && strncasecmp(text.getString(), word, text.getSize()) == 0;
}

}  // namespace

// Path plumbing -----------------------------------------------------------------

CharBuilder JsonObjectImpl::prefixed(const char* path) const {
  CharBuilder full;
  if (m_pathPrefix) full.appendSb(*m_pathPrefix);
  full.append(path ? path : "");
  return full;
}

JsonPathArgs JsonObjectImpl::pathArgs() const {
  JsonPathArgs args;
  args.delimiter = m_delimiter;
  args.i = m_i;
  args.j = m_j;
  args.k = m_k;
  return args;
}

template <class F>
bool JsonObjectImpl::withPath(const char* path, const JsonPathArgs& args, LogSink& log, F&& use) {
  NodeLock<JsonObjectImpl, JsonObjectNode> node(*this);
  if (!node.get()) return false;
  use(jsonPath2(*node.get(), path, args, log));
  return true;
}

JsonArrayImpl* JsonObjectImpl::arrayHandleOnto(WeakRef* ref) {
  if (!ref) return nullptr;
  JsonArrayImpl* a = JsonArrayImpl::create();
  if (!a) {
    ref->decRef();
    return nullptr;
  }
  a->attach(docRef(), ref);
  a->m_emitCompact = m_emitCompact;
  a->m_emitCrLf = m_emitCrLf;
  return a;
}

// Internal operations --------------------------------------------------------------

bool JsonObjectImpl::updateValue(const char* path, const char* text, bool autoCreate, bool quoted, LogSink& log) {
  NodeLock<JsonObjectImpl, JsonObjectNode> node(*this);
  if (!node.get()) {
    log.logError("Unable to lock my JSON object.");
    return false;
  }
  const CharBuilder stored = escaped(text);
  JsonPathArgs args = pathArgs();
  args.autoCreate = autoCreate;
  const JsonPathResult r = jsonPath2(*node.get(), path, args, log);
  if (!r.found()) return false;
  if (r.object) {
    log.logError("Path did not end at a JSON value (1)");
    return false;
  }
  if (!r.value->setText(stored.getString(), stored.getSize(), quoted)) {
    log.logError("Not a JSON number or literal.");
    log.logData("value", text ? text : "");
    return false;
  }
  return true;
}

bool JsonObjectImpl::updateString(const char* path, const char* value, LogSink& log) {
  LockGuard lock(this);
  return ensureDoc() && updateValue(prefixed(path).getString(), value, true, true, log);
}

bool JsonObjectImpl::updateInt(const char* path, std::int32_t value, LogSink& log) {
  LockGuard lock(this);
  return ensureDoc() && updateValue(prefixed(path).getString(), decimal(value).c_str(), true, false, log);
}

bool JsonObjectImpl::updateBool(const char* path, bool value, LogSink& log) {
  LockGuard lock(this);
  return ensureDoc() && updateValue(prefixed(path).getString(), value ? "true" : "false", true, false, log);
}

bool JsonObjectImpl::stringAtPath(const char* path, CharBuilder& out, LogSink& log) {
  bool ok = false;
  withPath(path, pathArgs(), log, [&](const JsonPathResult& r) {
    if (r.object)
      log.logError("Path did not end at a JSON value (3)");
    else if (r.value)
      ok = r.value->getText(out);
  });
  return ok;
}

bool JsonObjectImpl::stringOf(const char* path, CharBuilder& out, LogSink& log) {
  out.clear();
  return stringAtPath(path, out, log);
}

bool JsonObjectImpl::hasMember(const char* path, LogSink& log) {
  bool found = false;
  withPath(path, pathArgs(), log, [&](const JsonPathResult& r) { found = r.found(); });
  return found;
}

std::int32_t JsonObjectImpl::intOf(const char* path, LogSink& log) {
  LockGuard lock(this);
  CharBuilder text;
  return stringOf(path, text, log) ? text.toInt() : 0;
}

bool JsonObjectImpl::boolOf(const char* path, LogSink& log) {
  LockGuard lock(this);
  CharBuilder text;
  return stringOf(path, text, log) && equalsNoCase(text, "true");
}

JsonObjectImpl* JsonObjectImpl::objectOf(const char* path, LogSink& log) {
  LockGuard lock(this);
  LogContextGuard context(&log, "objectOf");
  WeakRef* ref = nullptr;
  withPath(path, pathArgs(), log, [&](const JsonPathResult& r) {
    if (r.object)
      ref = r.object->weakRef();
    else if (r.value)
      log.logError("Path did not end at a JSON object.");
  });
  return handleOnto(ref);
}

std::int32_t JsonObjectImpl::sizeOfArray(const char* path, LogSink& log) {
  LockGuard lock(this);
  std::int32_t size = -1;
  withPath(path, pathArgs(), log, [&](const JsonPathResult& r) {
    if (r.object)
      log.logError("Path did not end at a JSON array.");
    else if (r.value && r.value->array())
      size = r.value->itemCount();
  });
  return size;
}

JsonValue* JsonObjectImpl::navigateToArray(const char* path, LogSink& log) {
  LogContextGuard context(&log, "navigateToArray");
  JsonValue* array = nullptr;
  withPath(path, pathArgs(), log, [&](const JsonPathResult& r) {
    if (r.value && r.value->array()) array = r.value;
  });
  if (!array) log.logError("Path did not end at a JSON array.");
  return array;
}

bool JsonObjectImpl::addMemberAt(int index, const char* name, const char* text, bool quoted, LogSink& log) {
  if (!ensureDoc()) return false;
  NodeLock<JsonObjectImpl, JsonObjectNode> node(*this);
  return node.get() && node.get()->addMember(index, name, text, quoted, log);
}

bool JsonObjectImpl::setValueAt(int index, const char* text, bool quoted, LogSink& log) {
  if (!ensureDoc()) return false;
  NodeLock<JsonObjectImpl, JsonObjectNode> node(*this);
  JsonValue* v = node.get() ? node.get()->valueAt(index) : nullptr;
  if (!v) return false;
  if (!v->setText(text, std::uint32_t(std::strlen(text ? text : "")), quoted)) {
    log.logError("Not a JSON number or literal.");
    return false;
  }
  return true;
}

bool JsonObjectImpl::stringAt(int index, CharBuilder& out, LogSink&) {
  NodeLock<JsonObjectImpl, JsonObjectNode> node(*this);
  return node.get() && node.get()->stringAt(index, out);
}

bool JsonObjectImpl::renameAt(int index, const char* name, LogSink&) {
  NodeLock<JsonObjectImpl, JsonObjectNode> node(*this);
  JsonMember* m = node.get() ? node.get()->memberAt(index) : nullptr;
  return m && m->setName(name);
}

bool JsonObjectImpl::moveMember(int from, int to, LogSink&) {
  NodeLock<JsonObjectImpl, JsonObjectNode> node(*this);
  return node.get() && node.get()->moveMember(from, to);
}

int JsonObjectImpl::indexOf(const char* name, LogSink&) {
  NodeLock<JsonObjectImpl, JsonObjectNode> node(*this);
  return node.get() ? node.get()->indexOfMember(name) : -1;
}

bool JsonObjectImpl::addObjectAt(int index, const char* name, LogSink& log) {
  if (!ensureDoc()) return false;
  NodeLock<JsonObjectImpl, JsonObjectNode> node(*this);
  if (!node.get()) {
    log.logError("Failed to lock JSON object.");
    return false;
  }
  return node.get()->addObjectMember(index, name, log);
}

bool JsonObjectImpl::addArrayAt(int index, const char* name, LogSink&) {
  if (!ensureDoc()) return false;
  NodeLock<JsonObjectImpl, JsonObjectNode> node(*this);
  return node.get() && node.get()->addArrayMember(index, name);
}

JsonObjectImpl* JsonObjectImpl::appendObject(const char* name, LogSink& log) {
  if (!ensureDoc()) return nullptr;
  WeakRef* ref = nullptr;
  {
    NodeLock<JsonObjectImpl, JsonObjectNode> node(*this);
    if (!node.get()) {
      log.logError("Failed to lock JSON object.");
      return nullptr;
    }
    if (node.get()->addObjectMember(-1, name, log)) ref = node.get()->objectRefAt(-1);
  }
  return handleOnto(ref);
}

JsonArrayImpl* JsonObjectImpl::appendArray(const char* name, LogSink&) {
  if (!ensureDoc()) return nullptr;
  WeakRef* ref = nullptr;
  {
    NodeLock<JsonObjectImpl, JsonObjectNode> node(*this);
    if (node.get() && node.get()->addArrayMember(-1, name)) ref = node.get()->arrayRefAt(-1);
  }
  return arrayHandleOnto(ref);
}

bool JsonObjectImpl::appendStringUtf8(const char* name, const char* value) {
  MultiString n(name), v(value);
  return AppendString(n, v);
}

bool JsonObjectImpl::appendIntUtf8(const char* name, std::int32_t value) {
  MultiString n(name);
  return AppendInt(n, value);
}

bool JsonObjectImpl::appendBoolUtf8(const char* name, bool value) {
  MultiString n(name);
  return AppendBool(n, value);
}

bool JsonObjectImpl::appendNumberUtf8(const char* name, const char* number) {
  MultiString n(name), v(number);
  return AddNumberAt(-1, n, v);
}

bool JsonObjectImpl::appendNullUtf8(const char* name) {
  MultiString n(name);
  return AddNullAt(-1, n);
}

JsonObjectImpl* JsonObjectImpl::appendObjectUtf8(const char* name) {
  MultiString n(name);
  return AppendObject(n);
}

JsonArrayImpl* JsonObjectImpl::appendArrayUtf8(const char* name) {
  MultiString n(name);
  return AppendArray(n);
}

bool JsonObjectImpl::appendMembersOf(JsonObjectImpl& source, LogSink& log) {
  if (!ensureDoc()) return false;
  LockGuard sourceLock(&source);
  NodeLock<JsonObjectImpl, JsonObjectNode> from(source);
  if (!from.get()) {
    log.logError(kLockFailed);
    return false;
  }
  NodeLock<JsonObjectImpl, JsonObjectNode> to(*this);
  if (!to.get()) return false;
  if (jsonTreeHolds(from.get(), nullptr, to.get())) {
    log.logError("Cannot copy an object into itself.");
    return false;
  }
  return to.get()->appendCopiesOf(*from.get());
}

// Public getters by path -------------------------------------------------------------

bool JsonObjectImpl::StringOf(MultiString& path, MultiString& out) {
  PublicCall call(*this, "StringOf");
  out.clear();
  CharBuilder text;
  return stringAtPath(prefixed(path.getUtf8()).getString(), text, call.log()) && out.setUtf8Sb(text);
}

bool JsonObjectImpl::StringOfSb(MultiString& path, MultiString& builder) {
  PublicCall call(*this, "StringOfSb");
  CharBuilder text;
  return stringAtPath(prefixed(path.getUtf8()).getString(), text, call.log()) &&
         builder.appendUtf8N(text.getString(), text.getSize());
}

std::int32_t JsonObjectImpl::IntOf(MultiString& path) {
  PublicCall call(*this, "IntOf");
  return intOf(prefixed(path.getUtf8()).getString(), call.log());
}

bool JsonObjectImpl::BoolOf(MultiString& path) {
  PublicCall call(*this, "BoolOf");
  return boolOf(prefixed(path.getUtf8()).getString(), call.log());
}

bool JsonObjectImpl::IsNullOf(MultiString& path) {
  PublicCall call(*this, "IsNullOf");
  CharBuilder text;
  return stringOf(prefixed(path.getUtf8()).getString(), text, call.log()) && equalsNoCase(text, "null");
}

bool JsonObjectImpl::DtOf(MultiString& path, bool local, CalendarTime& out) {
  PublicCall call(*this, "DtOf");
  CharBuilder text;
  if (!stringOf(prefixed(path.getUtf8()).getString(), text, call.log())) return false;
  CalendarTime t;
  if (!t.setFromString(local, text)) return false;
  if (local)
    t.toLocal();
  else
    t.toGmt();
  out = t;
  return true;
}

bool JsonObjectImpl::DateOf(MultiString& path, CalendarTime& out) {
  PublicCall call(*this, "DateOf");
  CharBuilder text;
  if (!stringOf(prefixed(path.getUtf8()).getString(), text, call.log())) {
    call.log().logError("Invalid path.");
    return false;
  }
  return out.setFromString(true, text);
}

bool JsonObjectImpl::BytesOf(MultiString& path, MultiString& encoding, ByteBuffer& out) {
  PublicCall call(*this, "BytesOf");
  CharBuilder text;
  if (!stringOf(prefixed(path.getUtf8()).getString(), text, call.log())) return false;
  CharBuilder name(encoding.getUtf8());
  name.trim();
  if (name.getSize() == 0) return out.append(text.getString(), text.getSize());
  return out.appendEncoded(text.getString(), name.getString());
}

bool JsonObjectImpl::HasMember(MultiString& path) {
  PublicCall call(*this, "HasMember");
  return hasMember(prefixed(path.getUtf8()).getString(), call.log());
}

std::int32_t JsonObjectImpl::JsonTypeOf(MultiString& path) {
  PublicCall call(*this, "JsonTypeOf");
  std::int32_t type = -1;
  if (!withPath(prefixed(path.getUtf8()).getString(), pathArgs(), call.log(), [&](const JsonPathResult& r) {
        if (r.object) type = 3;
        else if (r.value) type = r.value->typeCode();
      }))
    return 0;
  return type;
}

JsonObjectImpl* JsonObjectImpl::ObjectOf(MultiString& path) {
  PublicCall call(*this, "ObjectOf");
  return objectOf(prefixed(path.getUtf8()).getString(), call.log());
}

JsonArrayImpl* JsonObjectImpl::ArrayOf(MultiString& path) {
  PublicCall call(*this, "ArrayOf");
  WeakRef* ref = nullptr;
  withPath(prefixed(path.getUtf8()).getString(), pathArgs(), call.log(), [&](const JsonPathResult& r) {
    if (r.object)
      call.log().logError("Path did not end at a JSON array.");
    else if (r.value)
      ref = r.value->arrayRef();
  });
  JsonArrayImpl* a = arrayHandleOnto(ref);
  call.result(a != nullptr);
  return a;
}

std::int32_t JsonObjectImpl::SizeOfArray(MultiString& path) {
  PublicCall call(*this, "SizeOfArray");
  return sizeOfArray(prefixed(path.getUtf8()).getString(), call.log());
}

// Public setters by path -------------------------------------------------------------

namespace {

bool setAt(JsonObjectImpl& o, const char* method, MultiString& path, const char* text, bool quoted) {
  PublicCall call(o, method);
  if (!o.ensureDoc()) return false;
  CharBuilder full;
  MultiString prefix;
  o.getPathPrefix(prefix);
  full.append(prefix.getUtf8());
  full.append(path.getUtf8());
  return o.updateValue(full.getString(), text, true, quoted, call.log());
}

}  // namespace

bool JsonObjectImpl::UpdateString(MultiString& path, MultiString& text) {
  return setAt(*this, "UpdateString", path, text.getUtf8(), true);
}
bool JsonObjectImpl::SetStringOf(MultiString& path, MultiString& text) {
  return setAt(*this, "SetStringOf", path, text.getUtf8(), true);
}
bool JsonObjectImpl::UpdateNumber(MultiString& path, MultiString& number) {
  return setAt(*this, "UpdateNumber", path, number.getUtf8(), false);
}
bool JsonObjectImpl::SetNumberOf(MultiString& path, MultiString& number) {
  return setAt(*this, "SetNumberOf", path, number.getUtf8(), false);
}
bool JsonObjectImpl::UpdateInt(MultiString& path, std::int32_t value) {
  return setAt(*this, "UpdateInt", path, decimal(value).c_str(), false);
}
bool JsonObjectImpl::SetIntOf(MultiString& path, std::int32_t value) {
  return setAt(*this, "SetIntOf", path, decimal(value).c_str(), false);
}
bool JsonObjectImpl::UpdateBool(MultiString& path, bool value) {
  return setAt(*this, "UpdateBool", path, value ? "true" : "false", false);
}
bool JsonObjectImpl::SetBoolOf(MultiString& path, bool value) {
  return setAt(*this, "SetBoolOf", path, value ? "true" : "false", false);
}
bool JsonObjectImpl::UpdateNull(MultiString& path) { return setAt(*this, "UpdateNull", path, "null", false); }
bool JsonObjectImpl::SetNullOf(MultiString& path) { return setAt(*this, "SetNullOf", path, "null", false); }
bool JsonObjectImpl::UpdateSb(MultiString& path, MultiString& builder) {
  return setAt(*this, "UpdateSb", path, builder.getUtf8(), true);
}

bool JsonObjectImpl::UpdateBd(MultiString& path, MultiString& encoding, const ByteBuffer& bytes) {
  CharBuilder text;
  if (!bytes.encode(encoding.getUtf8(), text)) {
    PublicCall call(*this, "UpdateBd");
    return false;
  }
  return setAt(*this, "UpdateBd", path, text.getString(), true);
}

// The shared steps of UpdateNewObject and UpdateNewArray: the path
// resolved with the missing last member made as kind, in the locked node;
// use gets the node and what was found.
template <class Use>
bool JsonObjectImpl::resolveCreating(MultiString& path, JsonCreateKind kind, LogSink& log, Use&& use) {
  if (!ensureDoc()) return false;
  NodeLock<JsonObjectImpl, JsonObjectNode> node(*this);
  if (!node.get()) {
    log.logError("Unable to lock my JSON object.");
    return false;
  }
  JsonPathArgs args = pathArgs();
  args.autoCreate = true;
  args.missingKind = kind;
  return use(*node.get(), jsonPath2(*node.get(), prefixed(path.getUtf8()).getString(), args, log));
}

bool JsonObjectImpl::UpdateNewObject(MultiString& path) {
  PublicCall call(*this, "UpdateNewObject");
  return resolveCreating(path, JsonCreateKind::kObject, call.log(), [&](JsonObjectNode& node, const JsonPathResult& r) {
    if (r.object) return true;
    if (!r.value) return false;
    // The document from the node held, so the reference locks keep one order.
    if (!r.value->setNewObject(node.document())) {
      call.log().logError("Path did not end at a JSON object (5)");
      call.log().logDataInt64("jsonObjType", r.value->typeCode());
      return false;
    }
    return true;
  });
}

bool JsonObjectImpl::UpdateNewArray(MultiString& path) {
  PublicCall call(*this, "UpdateNewArray");
  return resolveCreating(path, JsonCreateKind::kArray, call.log(), [&](JsonObjectNode&, const JsonPathResult& r) {
    if (r.object) {
      call.log().logError("Path did not end at a JSON value (4)");
      return false;
    }
    return r.value && r.value->setEmptyArray();
  });
}

// Public operations by member index -----------------------------------------------

std::int32_t JsonObjectImpl::TypeAt(std::int32_t index) {
  PublicCall call(*this, "TypeAt");
  NodeLock<JsonObjectImpl, JsonObjectNode> node(*this);
  return node.get() ? node.get()->typeAt(index) : 0;
}

bool JsonObjectImpl::NameAt(std::int32_t index, MultiString& out) {
  PublicCall call(*this, "NameAt");
  out.clear();
  NodeLock<JsonObjectImpl, JsonObjectNode> node(*this);
  CharBuilder name;
  return node.get() && node.get()->nameAt(index, name) && out.setUtf8Sb(name);
}

bool JsonObjectImpl::StringAt(std::int32_t index, MultiString& out) {
  PublicCall call(*this, "StringAt");
  out.clear();
  CharBuilder text;
  return stringAt(index, text, call.log()) && out.setUtf8Sb(text);
}

std::int32_t JsonObjectImpl::IntAt(std::int32_t index) {
  PublicCall call(*this, "IntAt");
  CharBuilder text;
  return stringAt(index, text, call.log()) ? text.toInt() : 0;
}

bool JsonObjectImpl::BoolAt(std::int32_t index) {
  PublicCall call(*this, "BoolAt");
  CharBuilder text;
  return stringAt(index, text, call.log()) && equalsNoCase(text, "true");
}

bool JsonObjectImpl::IsNullAt(std::int32_t index) {
  PublicCall call(*this, "IsNullAt");
  CharBuilder text;
  return stringAt(index, text, call.log()) && equalsNoCase(text, "null");
}

JsonObjectImpl* JsonObjectImpl::ObjectAt(std::int32_t index) {
  PublicCall call(*this, "ObjectAt");
  return objectAt(index, call.log());
}

JsonArrayImpl* JsonObjectImpl::ArrayAt(std::int32_t index) {
  PublicCall call(*this, "ArrayAt");
  return arrayAt(index, call.log());
}

std::int32_t JsonObjectImpl::IndexOf(MultiString& name) {
  PublicCall call(*this, "IndexOf");
  return indexOf(name.getUtf8(), call.log());
}

bool JsonObjectImpl::SetStringAt(std::int32_t index, MultiString& text) {
  PublicCall call(*this, "SetStringAt");
  return setValueAt(index, escaped(text.getUtf8()).getString(), true, call.log());
}

bool JsonObjectImpl::SetNumberAt(std::int32_t index, MultiString& number) {
  PublicCall call(*this, "SetNumberAt");
  return setValueAt(index, escaped(number.getUtf8()).getString(), false, call.log());
}

bool JsonObjectImpl::SetIntAt(std::int32_t index, std::int32_t value) {
  PublicCall call(*this, "SetIntAt");
  return setValueAt(index, decimal(value).c_str(), false, call.log());
}

bool JsonObjectImpl::SetBoolAt(std::int32_t index, bool value) {
  PublicCall call(*this, "SetBoolAt");
  return setValueAt(index, value ? "true" : "false", false, call.log());
}

bool JsonObjectImpl::SetNullAt(std::int32_t index) {
  PublicCall call(*this, "SetNullAt");
  return setValueAt(index, "null", false, call.log());
}

bool JsonObjectImpl::AddStringAt(std::int32_t index, MultiString& name, MultiString& text) {
  PublicCall call(*this, "AddStringAt");
  return addMemberAt(index, name.getUtf8(), escaped(text.getUtf8()).getString(), true, call.log());
}

bool JsonObjectImpl::AddNumberAt(std::int32_t index, MultiString& name, MultiString& number) {
  PublicCall call(*this, "AddNumberAt");
  return addMemberAt(index, name.getUtf8(), number.getUtf8(), false, call.log());
}

bool JsonObjectImpl::AddIntAt(std::int32_t index, MultiString& name, std::int32_t value) {
  PublicCall call(*this, "AddIntAt");
  return addMemberAt(index, name.getUtf8(), decimal(value).c_str(), false, call.log());
}

bool JsonObjectImpl::AddBoolAt(std::int32_t index, MultiString& name, bool value) {
  PublicCall call(*this, "AddBoolAt");
  return addMemberAt(index, name.getUtf8(), value ? "true" : "false", false, call.log());
}

bool JsonObjectImpl::AddNullAt(std::int32_t index, MultiString& name) {
  PublicCall call(*this, "AddNullAt");
  return addMemberAt(index, name.getUtf8(), "null", false, call.log());
}

bool JsonObjectImpl::AddObjectAt(std::int32_t index, MultiString& name) {
  PublicCall call(*this, "AddObjectAt");
  return addObjectAt(index, name.getUtf8(), call.log());
}

bool JsonObjectImpl::AddArrayAt(std::int32_t index, MultiString& name) {
  PublicCall call(*this, "AddArrayAt");
  return addArrayAt(index, name.getUtf8(), call.log());
}

bool JsonObjectImpl::AppendString(MultiString& name, MultiString& text) { return AddStringAt(-1, name, text); }
bool JsonObjectImpl::AppendInt(MultiString& name, std::int32_t value) { return AddIntAt(-1, name, value); }
bool JsonObjectImpl::AppendBool(MultiString& name, bool value) { return AddBoolAt(-1, name, value); }

JsonObjectImpl* JsonObjectImpl::AppendObject(MultiString& name) {
  PublicCall call(*this, "AppendObject");
  return appendObject(name.getUtf8(), call.log());
}

JsonArrayImpl* JsonObjectImpl::AppendArray(MultiString& name) {
  PublicCall call(*this, "AppendArray");
  return appendArray(name.getUtf8(), call.log());
}

bool JsonObjectImpl::AppendArray(MultiString& name, StringTable& strings) {
  PublicCall call(*this, "AppendArray");
  JsonArrayImpl* array = appendArray(name.getUtf8(), call.log());
  if (!array) return false;
  bool ok = true;
  CharBuilder text;
  for (std::int32_t i = 0; ok && i < strings.size(); ++i) {
    text.clear();
    strings.get(i, text);
    MultiString item(text.getString());
    ok = array->AddStringAt(-1, item);
  }
  releaseChecked(array);
  return ok;
}

// A new member at index (past the end or below 0: the end) filled with a
// copy of the source object or array; a source that holds this object is
// refused, as the copy would feed on itself.
bool JsonObjectImpl::copyInto(int index, const char* name, JsonObjectImpl* object, JsonArrayImpl* array,
                              LogSink& log) {
  if (!ensureDoc()) return false;
  ImplBase& source = object ? static_cast<ImplBase&>(*object) : static_cast<ImplBase&>(*array);
  LockGuard sourceLock(&source);
  JsonDocument* doc = nullptr;
  void* from = object ? object->lockNode() : array->lockNode();
  if (!from) {
    log.logError(kLockFailed);
    return false;
  }
  bool ok = false;
  {
    NodeLock<JsonObjectImpl, JsonObjectNode> node(*this);
    JsonObjectNode* target = node.get();
    const bool feeds = target && (object ? jsonTreeHolds(static_cast<JsonObjectNode*>(from), nullptr, target)
                                         : jsonTreeHolds(nullptr, static_cast<JsonArrayItems*>(from), target));
    if (feeds) {
      log.logError("Cannot copy an object into itself.");
    } else if (target) {
      const int n = target->memberCount();
      if (index < 0 || index > n) index = n;
      doc = target->document();
      if (object && target->addObjectMember(index, name, log)) {
        ok = target->valueAt(index)->object()->appendCopiesOf(*static_cast<JsonObjectNode*>(from));
      } else if (array && target->addArrayMember(index, name)) {
        ok = jsonAppendItemCopies(*static_cast<JsonArrayItems*>(from), *target->valueAt(index)->array(), doc);
      }
    }
  }
  if (object)
    object->unlockJson();
  else
    array->unlockJson();
  return ok;
}

bool JsonObjectImpl::AppendObjectCopy(MultiString& name, JsonObjectImpl& source) {
  PublicCall call(*this, "AppendObjectCopy");
  return copyInto(-1, name.getUtf8(), &source, nullptr, call.log());
}

bool JsonObjectImpl::AppendArrayCopy(MultiString& name, JsonArrayImpl& source) {
  PublicCall call(*this, "AppendArrayCopy");
  return copyInto(-1, name.getUtf8(), nullptr, &source, call.log());
}

bool JsonObjectImpl::AddObjectCopyAt(std::int32_t index, MultiString& name, JsonObjectImpl& source) {
  PublicCall call(*this, "AddObjectCopyAt");
  return copyInto(index, name.getUtf8(), &source, nullptr, call.log());
}

bool JsonObjectImpl::AddArrayCopyAt(std::int32_t index, MultiString& name, JsonArrayImpl& source) {
  PublicCall call(*this, "AddArrayCopyAt");
  return copyInto(index, name.getUtf8(), nullptr, &source, call.log());
}

bool JsonObjectImpl::Rename(MultiString& oldName, MultiString& newName) {
  PublicCall call(*this, "Rename");
  const int i = indexOf(oldName.getUtf8(), call.log());
  return i >= 0 && renameAt(i, newName.getUtf8(), call.log());
}

bool JsonObjectImpl::RenameAt(std::int32_t index, MultiString& name) {
  PublicCall call(*this, "RenameAt");
  return renameAt(index, name.getUtf8(), call.log());
}

bool JsonObjectImpl::Delete(MultiString& name) {
  PublicCall call(*this, "Delete");
  const int i = indexOf(name.getUtf8(), call.log());
  return i >= 0 && deleteAt(i, call.log());
}

bool JsonObjectImpl::DeleteAt(std::int32_t index) {
  PublicCall call(*this, "DeleteAt");
  NodeLock<JsonObjectImpl, JsonObjectNode> node(*this);
  return node.get() && node.get()->deleteMemberAt(index);
}

bool JsonObjectImpl::MoveMember(std::int32_t from, std::int32_t to) {
  PublicCall call(*this, "MoveMember");
  return moveMember(from, to, call.log());
}

bool JsonObjectImpl::Swap(std::int32_t i, std::int32_t j) {
  PublicCall call(*this, "Swap");
  NodeLock<JsonObjectImpl, JsonObjectNode> node(*this);
  return node.get() && node.get()->swapMembers(i, j);
}

JsonObjectImpl* JsonObjectImpl::GetDocRoot() {
  PublicCall call(*this, "GetDocRoot");
  if (!ensureDoc()) return nullptr;
  WeakRef* ref = nullptr;
  if (JsonDocument* doc = lockDoc()) {
    if (doc->root()) ref = doc->root()->weakRef();
    unlockDoc();
  }
  return handleOnto(ref);
}
