// The JSON object class: record search, predefined templates and the
// mirror of a streamed database's "put" and "patch" events. Event values
// are stored by the kind the event gave them: a string stays a string, an
// array stays an array.
#include <cstring>
#include <strings.h>
#include <string>

#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/cstring_utils.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/core/shared_object.h"
#include "toolkit/json/json_call.h"
#include "toolkit/json/json_object_impl.h"

using namespace json_detail;

namespace {

// These four characters are JSON's own whitespace set, tested without the locale that isspace
// would consult.
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Null counts as empty text. The two indexes close in from both ends and meet when all is blank,
// which yields an empty string; for " a b " they stop at 1 and 4, giving "a b" with the inner
// blank kept.
std::string trimmed(const char* text) {
  std::string s = text ? text : "";
  std::size_t a = 0, b = s.size();
  while (a < b && isBlank(s[a])) ++a;
  while (b > a && isBlank(s[b - 1])) --b;
  return s.substr(a, b - a);
}

// Restores the handle's delimiter when the call ends.
class DelimiterScope {
 public:
  // The old delimiter is saved in the initializer list, so it is captured before set() overwrites
  // it.
  DelimiterScope(JsonObjectImpl& o, char delimiter) : m_o(o), m_saved(o.delimiterChar()) { set(delimiter); }
  // A copy would restore the delimiter a second time, at the end of its own life, so copying is
  // ruled out.
  DelimiterScope(const DelimiterScope&) = delete;
  DelimiterScope& operator=(const DelimiterScope&) = delete;
  ~DelimiterScope() { set(m_saved); }

 private:
  void set(char c) {
    const char text[2] = {c, 0};
    MultiString t(text);
    m_o.setDelimiterChar(t);
  }
  JsonObjectImpl& m_o;
  char m_saved;
};

// A deep copy of a value from another document.
bool copyValue(const JsonValue& from, JsonValue& to, JsonDocument* doc) {
  // The target is first made an empty object or array owned by doc and then filled. Members are
  // copied rather than shared, so the source document may go away afterwards.
  if (const JsonObjectNode* o = from.object()) return to.setNewObject(doc) && to.object()->appendCopiesOf(*o);
  if (const JsonArrayItems* a = from.array()) return to.setEmptyArray() && jsonAppendItemCopies(*a, *to.array(), doc);
  // Text goes over as it is stored, along with its quoted flag. Escaping it again here would
  // double the backslashes, and losing the flag would turn the string "5" into the number 5.
  return to.setText(from.text().data(), from.text().size(), from.quoted());
}

// The text must be non-null and end at its first nul, since strlen sets the length. It is escaped
// before being stored as quoted, so a quote or backslash in it can't end the string early when the
// document is emitted.
bool storeEscaped(JsonValue& v, const char* text) {
  CharBuilder escaped;
  jsonEscapeTo(text, std::uint32_t(std::strlen(text)), escaped);
  return v.setText(escaped.getString(), escaped.getSize(), true);
}

// A check of the character set only: "-1.5" passes, but so does "1-2", so the caller must still
// test the syntax. Empty text is refused explicitly, because find_first_not_of would find nothing
// wrong with it.
bool isNumberText(const std::string& s) {
  return !s.empty() && s.find_first_not_of("-.0123456789") == std::string::npos;
}

}  // namespace

// Records ------------------------------------------------------------------------

bool JsonObjectImpl::recordValue(JsonObjectNode& record, const char* path, CharBuilder& out, LogSink& log) {
  // findRecord reuses one buffer for all records, so it is emptied first; a record without the
  // field then can't be matched on the text of the one before.
  out.clear();
  const JsonPathResult r = jsonPath2(record, path, pathArgs(), log);
  return r.value && r.value->getText(out);
}

namespace {

// The first object item of the array at arrayPath whose field at the
// relative path matches the pattern; calls found with it (node locked).
template <class Found>
bool findRecord(JsonObjectImpl& o, JsonObjectNode& node, const char* arrayPath, const char* relativePath,
                const char* pattern, bool caseSensitive, const JsonPathArgs& args, LogSink& log, Found found) {
  LogContextGuard context(&log, "navigateToArray");
  const JsonPathResult r = jsonPath2(node, arrayPath, args, log);
  JsonArrayItems* items = r.value ? r.value->array() : nullptr;
  if (!items) {
    log.logError("Path did not end at a JSON array.");
    return false;
  }
  CharBuilder text;
  for (JsonValue& item : items->items) {
    JsonObjectNode* record = item.object();
    // Items that aren't objects, and records where the field can't be read, are passed over
    // without ending the search.
    if (!record || !o.recordValue(*record, relativePath, text, log)) continue;
    // The first match decides the result, even when found() returns false. With names ann, bob,
    // bob and the pattern bob, the second record is used and the third is never looked at.
    if (wildcardMatch(text.getString(), pattern, caseSensitive)) return found(*record);
  }
  return false;
}

}  // namespace

// Returns a new handle onto the matching record, or null. The search yields a weak reference under
// the node lock, and the handle is made from it once the lock's block has closed.
JsonObjectImpl* JsonObjectImpl::FindRecord(MultiString& arrayPath, MultiString& relativePath, MultiString& pattern,
                                           bool caseSensitive) {
  PublicCall call(*this, "FindRecord");
  if (!ensureDoc()) return nullptr;
  WeakRef* ref = nullptr;
  {
    NodeLock<JsonObjectImpl, JsonObjectNode> node(*this);
    // Only the array path goes through prefixed(); the relative path is resolved from each record,
    // not from this handle's object.
    if (node.get())
      findRecord(*this, *node.get(), prefixed(arrayPath.getUtf8()).getString(), relativePath.getUtf8(),
                 pattern.getUtf8(), caseSensitive, pathArgs(), call.log(), [&](JsonObjectNode& record) {
                   ref = record.weakRef();
                   return true;
                 });
  }
  JsonObjectImpl* h = handleOnto(ref);
  // ref stays null when nothing matched or the array path failed, so both cases end here as a
  // failed call.
  if (!h) call.result(false);
  return h;
}

bool JsonObjectImpl::FindRecordString(MultiString& arrayPath, MultiString& relativePath, MultiString& pattern,
                                      bool caseSensitive, MultiString& returnPath, MultiString& out) {
  PublicCall call(*this, "FindRecordString");
  out.clear();
  if (!ensureDoc()) return false;
  // Two flags keep "no record matched" apart from "a record matched but returnPath gave no text".
  // In the second case the search does not move on to a later record.
  bool matched = false, ok = false;
  CharBuilder value;
  {
    NodeLock<JsonObjectImpl, JsonObjectNode> node(*this);
    if (node.get())
      findRecord(*this, *node.get(), prefixed(arrayPath.getUtf8()).getString(), relativePath.getUtf8(),
                 pattern.getUtf8(), caseSensitive, pathArgs(), call.log(), [&](JsonObjectNode& record) {
                   matched = true;
                   // The value is read inside the callback because the record is only certain to
                   // stay put while the node is locked.
                   ok = recordValue(record, returnPath.getUtf8(), value, call.log());
                   return true;
                 });
  }
  if (!matched) return call.result(false);
  // out was cleared at the start and is written only on success, so a failed call leaves it empty.
  if (ok) out.setUtf8Sb(value);
  return ok;
}

// The search itself belongs to the node; as in FindRecord, only a weak reference leaves the lock,
// and the handle is built from it.
JsonObjectImpl* JsonObjectImpl::FindObjectWithMember(MultiString& name) {
  PublicCall call(*this, "FindObjectWithMember");
  if (!ensureDoc()) return nullptr;
  WeakRef* ref = nullptr;
  {
    NodeLock<JsonObjectImpl, JsonObjectNode> node(*this);
    if (node.get()) ref = node.get()->findObjectWithMember(name.getUtf8());
  }
  return handleOnto(ref);
}

// Templates ---------------------------------------------------------------------

bool JsonObjectImpl::Predefine(MultiString& name) {
  PublicCall call(*this, "Predefine");
  // The template is stored as compact text, whatever the handle's own setting. There is no return
  // between the change and the restore, so a failed emit also gets the setting back.
  const bool compact = m_emitCompact;
  m_emitCompact = true;
  CharBuilder text;
  const bool ok = emit(text, call.log()) && jsonPredefinedInsert(name.getUtf8(), text.getString());
  m_emitCompact = compact;
  return ok;
}

bool JsonObjectImpl::LoadPredefined(MultiString& name) {
  PublicCall call(*this, "LoadPredefined");
  CharBuilder text;
  // An unknown name returns before anything is loaded, so the object keeps its present content.
  if (!jsonPredefinedLookup(name.getUtf8(), text)) return false;
  ByteBuffer bytes;
  return bytes.takeSb(text) && loadFromBytes(bytes, call.log());
}

// The event mirror ---------------------------------------------------------------

bool JsonObjectImpl::firebasePut(const char* path, const char* data, int dataType, LogSink& log) {
  LogContextGuard context(&log, "firebasePut");
  if (log.verbose()) {
    log.logData("path", path ? path : "");
    log.logData("dataType", jsonTypeName(dataType));
  }
  if (!ensureDoc()) return false;
  const std::string where = trimmed(path);
  // Kind 1 is a string whose leading and trailing blanks are part of the value, so it isn't
  // trimmed. For the other kinds, blanks around the JSON text mean nothing and would upset the
  // first-character tests below.
  const std::string text = dataType == 1 ? std::string(data ? data : "") : trimmed(data);
  if (where.empty() || (where.size() == 1 && where[0] == m_delimiter)) {
    if (log.verbose()) log.logInfo("Simple load...");
    // A negative kind means the caller doesn't know it, so a leading brace decides. Kind 3 is an
    // object by the caller's word.
    if (dataType == 3 || (dataType < 0 && !text.empty() && text[0] == '{')) {
      ByteBuffer bytes;
      bytes.append(text.data(), std::uint32_t(text.size()));
      return loadFromBytes(bytes, log);
    }
    // Anything but an object at the root leaves it empty.
    NodeLock<JsonObjectImpl, JsonObjectNode> node(*this);
    if (!node.get()) return false;
    node.get()->clearMembers();
    return true;
  }
  // Held to the end of the call, because the path result below points into the locked tree.
  NodeLock<JsonObjectImpl, JsonObjectNode> node(*this);
  if (!node.get()) return false;
  // A null put is a removal. This lets a caller that gave no kind reach the same delete mode as an
  // event whose value was typed as null.
  if (dataType < 0 && text == "null") dataType = 6;
  JsonPathArgs args = pathArgs();
  args.autoCreate = true;
  args.mode = dataType == 6 ? JsonPathMode::kDelete : JsonPathMode::kHolder;
  const JsonPathResult r = jsonPath2(*node.get(), where.c_str(), args, log);
  if (!r.found()) {
    // Deleting something that isn't there has already reached its goal, so it counts as success;
    // for the other kinds, a path that can't be reached is an error.
    if (dataType == 6) return true;
    log.logError("Failed to navigate to path.");
    return false;
  }
  if (r.object) {
    log.logError("Path did not end at a JSON value (6)");
    return false;
  }
  JsonValue& holder = *r.value;
  JsonDocument* doc = node.get()->document();
  switch (dataType) {
    case 1:
      // A value known to be a string isn't examined further: the text true stays the string "true"
      // here, while with an unknown kind it becomes the boolean.
      return storeEscaped(holder, text.c_str());
    case 2: case 3: case 4: case 5: case 6:
      if (!jsonParseValue(text.data(), std::uint32_t(text.size()), holder, doc)) {
        log.logError("Parsing errors in JSON.");
        // The slot is cleared so that it doesn't keep whatever a failed parse left in it.
        holder.clear();
        return false;
      }
      return true;
    default:
      break;
  }
  // A value of unknown kind, told by its text.
  if (text.empty()) {
    holder.clear();
    return true;
  }
  if (text[0] == '{') {
    ByteBuffer bytes;
    bytes.append(text.data(), std::uint32_t(text.size()));
    return loadJsonObject(holder, bytes, log);
  }
  if (text[0] == '"') {
    // The JSON string text between the first and the last quote; one that
    // never closes, or is no JSON string, is refused rather than stored
    // as something that breaks the document.
    const std::size_t last = text.rfind('"');
    // last is 0 when the opening quote is the only one. Otherwise the parse covers last + 1
    // characters, both quotes included: for "abc" followed by junk, last is 4 and five characters
    // are parsed, so the junk is dropped.
    if (last == 0 || !jsonParseValue(text.data(), std::uint32_t(last + 1), holder, doc) || holder.typeCode() != 1) {
      log.logError("Invalid JSON string in data.");
      holder.clear();
      return false;
    }
    return true;
  }
  if (text == "true" || text == "false") return holder.setText(text.data(), std::uint32_t(text.size()), false);
  // Both tests are needed: the first is a cheap filter on characters, the second checks the form,
  // so that text like "1-2" isn't stored unquoted and does not corrupt the output.
  if (isNumberText(text) && isJsonNumber(text.data(), std::uint32_t(text.size())))
    return holder.setText(text.data(), std::uint32_t(text.size()), false);
  return storeEscaped(holder, text.c_str());
}

// Merges the members of a JSON object into the object at the path; target members that the patch
// doesn't name are left alone. The kind argument is unused, since the text itself must start with
// a brace.
bool JsonObjectImpl::firebasePatch(const char* path, const char* data, int, LogSink& log) {
  LogContextGuard context(&log, "firebasePatch");
  if (!ensureDoc()) return false;
  const std::string text = trimmed(data);
  if (text.empty()) {
    log.logError("Patch data is empty.");
    return false;
  }
  if (text[0] != '{') {
    log.logError("Expected JSON data for patch.");
    log.logData("patchData", text.c_str());
    return false;
  }
  // The patch is parsed into a separate object before the target is touched, so malformed data
  // fails without having changed any member. The holder owns that object, which covers the early
  // returns below.
  CountedObjectHolder scratchHolder;
  JsonObjectImpl* scratch = create();
  if (!scratch) return false;
  scratchHolder.adopt(scratch);
  ByteBuffer bytes;
  bytes.append(text.data(), std::uint32_t(text.size()));
  if (!scratch->loadFromBytes(bytes, log)) {
    log.logError("JSON parse error in patch data.");
    log.logData("patchData", data ? data : "");
    return false;
  }
  NodeLock<JsonObjectImpl, JsonObjectNode> node(*this);
  if (!node.get()) return false;
  // The object at the path: the handle's own for the root, else made on
  // the way (a member that holds no object is made one).
  JsonObjectNode* target = node.get();
  const std::string where = trimmed(path);
  if (!(where.empty() || (where.size() == 1 && where[0] == m_delimiter))) {
    JsonPathArgs args = pathArgs();
    args.autoCreate = true;
    args.missingKind = JsonCreateKind::kObject;
    const JsonPathResult r = jsonPath2(*node.get(), where.c_str(), args, log);
    if (!r.found()) {
      log.logError("Failed to navigate to path.");
      return false;
    }
    // A value at the path that isn't an object is replaced by an empty one, its old content lost;
    // an existing object comes back as r.object and keeps its members.
    if (r.value && !r.value->setNewObject(node.get()->document())) return false;
    target = r.object ? r.object : r.value->object();
  }
  NodeLock<JsonObjectImpl, JsonObjectNode> patch(*scratch);
  if (!patch.get()) return false;
  const int n = patch.get()->memberCount();
  if (log.verbose()) log.logDataInt64("numPatchMembers", n);
  CharBuilder name;
  for (int i = 0; i < n; ++i) {
    LogContextGuard member(&log, "patchMember", log.verbose());
    // This reference points into the scratch object and relies on the patch lock taken above.
    const JsonValue& value = *patch.get()->valueAt(i);
    name.clear();
    patch.get()->nameAt(i, name);
    if (log.verbose()) {
      log.logData("patchMemberType", jsonTypeName(value.typeCode()));
      log.logData("patchMemberName", name.getString());
    }
    int j = target->indexOfMember(name.getString());
    if (j < 0) {
      if (log.verbose()) log.logInfo("patch member does not yet exist, adding new member...");
      // The new member starts as an empty string that copyValue overwrites below. Position -1
      // appends, so the member is found at count - 1: with three members before, the new one is at
      // index 3. A member that can't be added is skipped and the rest are still applied.
      if (!target->addMember(-1, name.getString(), "", true, log)) continue;
      j = target->memberCount() - 1;
    } else if (log.verbose()) {
      log.logInfo("patch member already exists, replacing member...");
    }
    if (!copyValue(value, *target->valueAt(j), target->document())) log.logError("Failed to get value at index");
  }
  return true;
}

bool JsonObjectImpl::FirebasePut(MultiString& path, MultiString& data) {
  PublicCall call(*this, "FirebasePut");
  DelimiterScope slash(*this, '/');
  // The kind -1 makes firebasePut judge the value by its text. The slash delimiter must be in
  // force by now, because both the root test and the path walk use it.
  return firebasePut(prefixed(path.getUtf8()).getString(), data.getUtf8(), -1, call.log());
}

bool JsonObjectImpl::FirebasePatch(MultiString& path, MultiString& data) {
  PublicCall call(*this, "FirebasePatch");
  DelimiterScope slash(*this, '/');
  return firebasePatch(prefixed(path.getUtf8()).getString(), data.getUtf8(), -1, call.log());
}

bool JsonObjectImpl::FirebaseApplyEvent(MultiString& name, MultiString& data) {
  PublicCall call(*this, "FirebaseApplyEvent");
  LogSink& log = call.log();
  if (log.verbose()) {
    log.logData("name", name.getUtf8());
    log.logData("data", data.getUtf8());
  }
  const char* event = name.getUtf8();
  // These events carry no change to mirror, so they return before the data is parsed and their
  // payload need not be valid JSON.
  if (std::strcmp(event, "rules_debug") == 0 || std::strcmp(event, "keep-alive") == 0) {
    log.logInfo("Nothing to do");
    log.logData("eventName", event);
    return true;
  }
  CountedObjectHolder scratchHolder;
  JsonObjectImpl* scratch = create();
  if (!scratch) return false;
  scratchHolder.adopt(scratch);
  // The delimiter changes on this handle only; the scratch object that holds the event keeps its
  // own.
  DelimiterScope slash(*this, '/');
  bool ok = true;
  {
    ByteBuffer bytes;
    const CharBuilder& text = data.getUtf8Sb();
    bytes.append(text.getString(), text.getSize());
    ok = scratch->loadFromBytes(bytes, log);
  }
  if (ok) {
    CharBuilder path;
    scratch->stringOf("path", path, log);
    if (log.verbose()) log.logDataSb("path", path);
    const int index = scratch->indexOf("data", log);
    // An event without a data member is refused. That differs from a data member holding null,
    // which is found here and deletes at the path.
    if (index < 0) {
      log.logError("No data member found in event.");
      return false;
    }
    const int type = scratch->TypeAt(index);
    CharBuilder value;
    // An object is turned back into compact JSON text, since both handlers take text and parse it
    // again. Other kinds are read as text, with the type passed along so that a string "5" isn't
    // mistaken for a number.
    if (type == 3) {
      JsonObjectImpl* inner = scratch->objectAt(index, log);
      if (!inner) {
        log.logError("No data found in event.");
        return false;
      }
      inner->setEmitCompact(true);
      inner->emit(value, log);
      // objectAt gave a separate handle, which has to be released here once its text has been
      // taken.
      releaseChecked(inner);
    } else {
      scratch->stringAt(index, value, log);
    }
    if (log.verbose()) log.logDataSb("data", value);
    // The name is trimmed and compared without regard to case, so " PUT " works as put. Any other
    // name is logged and fails the call.
    const std::string kind = trimmed(event);
    if (strcasecmp(kind.c_str(), "put") == 0) {
      ok = firebasePut(path.getString(), value.getString(), type, log);
    } else if (strcasecmp(kind.c_str(), "patch") == 0) {
      ok = firebasePatch(path.getString(), value.getString(), type, log);
    } else {
      log.logData("badEventName", event);
      ok = false;
    }
  }
  return call.result(ok);
}
