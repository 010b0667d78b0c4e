// The path evaluator: a loop over the path's steps, each reading one name
// or one bracket, moving into the object or array it names (creating it
// when asked) and deciding by the next character how to go on.
#include "toolkit/json/json_path.h"

#include <cstring>
#include <string>

#include "toolkit/core/char_builder.h"
#include "toolkit/core/log_sink.h"

namespace {

bool isLineSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Returns false whatever is logged; the callers here ignore that and return an empty result
// themselves.
bool syntaxError(LogSink& log, const char* what, const char* error) {
  if (what) log.logError(what);
  log.logError(error);
  return false;
}

// Reads the member name at p: quoted (a backslash takes the next character
// as it is) or bare (up to the delimiter, '[', a tab, CR, LF or the end).
bool readName(const char*& p, char delimiter, std::string& name, const char* path, LogSink& log) {
  // On success p is left on the character that ended the name, or just past the closing quote, and
  // the callers decide by that character how to go on. Quoting lets a name hold the delimiter:
  // "a.b".c gives a.b and leaves p at the second dot.
  name.clear();
  if (*p == '"') {
    ++p;
    while (*p && *p != '"') {
      if (*p == '\\') {
        // A backslash as the last character is refused, since taking the next one would step over
        // the terminating zero.
        if (!p[1]) {
          log.logError("JSON path syntax error..");
          log.logData("jsonPath2", path);
          return false;
        }
        ++p;
      }
      name += *p++;
    }
    if (*p == '"') ++p;
    return true;
  }
  while (*p && *p != delimiter && *p != '[' && *p != '\t' && *p != '\r' && *p != '\n') name += *p++;
  return true;
}

// Turns v into an empty value of the kind asked for. Only the array and object kinds can fail.
bool makeMissing(JsonValue& v, JsonCreateKind kind, JsonDocument* doc) {
  switch (kind) {
    case JsonCreateKind::kArray: return v.setEmptyArray();
    case JsonCreateKind::kObject: return v.setNewObject(doc);
    case JsonCreateKind::kString: break;
  }
  v.clear();
  return true;
}

// The kind a missing step is made as, by what follows it.
JsonCreateKind kindBefore(char next, JsonCreateKind atEnd) {
  // For a[0].b, a is made as an array because '[' follows, item 0 as an object because the
  // delimiter follows, and b as atEnd.
  if (next == '[') return JsonCreateKind::kArray;
  if (next == 0) return atEnd;
  return JsonCreateKind::kObject;
}

// Gives -1 for empty brackets or '*', which matches no item, so the caller either appends or
// reports out-of-bounds. Only the first character after the blanks picks an index variable, so any
// text starting with i reads args.i.
int readIndex(const std::string& text, const JsonPathArgs& args) {
  std::size_t s = 0;
  while (s < text.size() && (text[s] == ' ' || text[s] == '\t')) ++s;
  if (s >= text.size() || text[s] == '*') return -1;
  switch (text[s]) {
    case 'i': case 'I': return args.i;
    case 'j': case 'J': return args.j;
    case 'k': case 'K': return args.k;
    default: break;
  }
  CharBuilder number(text.c_str());
  return number.toInt();
}

}  // namespace

// Walks one or more bracket steps, with p moved along in the caller's variable. The value must
// already hold an array and p must stand at '['; both are checked again on each turn. fullPath
// serves only the log.
JsonPathResult jsonPath(JsonValue& arrayValue, JsonDocument* doc, const char* fullPath, const char*& p,
                        const JsonPathArgs& args, LogSink& log) {
  JsonValue* current = &arrayValue;
  for (;;) {
    JsonArrayItems* items = current->array();
    if (!items) {
      log.logError("Not an array value");
      return {};
    }
    if (*p != '[') {
      log.logError("JSON path syntax error: Expected an opening '[' char");
      return {};
    }
    const char* close = std::strchr(p, ']');
    if (!close) {
      log.logError("Did not find closing ']' in JSON path.");
      return {};
    }
    const int index = readIndex(std::string(p + 1, close), args);
    p = close + 1;
    while (isLineSpace(*p)) ++p;
    JsonValue* item = nullptr;
    // The test for a negative index comes first, because the cast to size_t would turn -1 into a
    // huge number.
    if (index >= 0 && std::size_t(index) < items->items.size()) {
      item = &items->items[std::size_t(index)];
    } else if (!args.autoCreate) {
      log.logError("JSON array index out-of-bounds");
      log.logDataInt64("index", index);
      log.logData("jsonPath", fullPath);
      return {};
    } else {
      // Checked before the append, so a path with a stray character after ']' does not leave a new
      // item behind.
      if (*p && *p != args.delimiter && *p != '[') {
        log.logError("invalid path during auto-create (2)");
        return {};
      }
      // One item is appended whatever the index was: [7] on an array of two items makes the third,
      // at index 2. The pointer is taken after the append because growth can move the items.
      JsonValue& added = items->items.emplace_back();
      if (!makeMissing(added, kindBefore(*p, JsonCreateKind::kString), doc)) return {};
      item = &added;
    }
    // The mode plays no part when a path ends in an array step: an item that holds an object comes
    // back as the object, any other as its holder.
    if (!*p) {
      if (JsonObjectNode* o = item->object()) return {o, nullptr};
      return {nullptr, item};
    }
    if (*p == args.delimiter) {
      JsonObjectNode* o = item->object();
      if (!o) {
        log.logError("JSON path error: expected an object.");
        return {};
      }
      ++p;
      // The rest of the path starts afresh as a member path on this object, so what jsonPath2 logs
      // from here on shows only that remainder.
      return jsonPath2(*o, p, args, log);
    }
    if (*p == '[') {
      if (!item->array()) {
        log.logError("JSON path error: expected an array.");
        return {};
      }
      // Directly nested arrays such as [1][2] are walked by this loop, without recursion.
      current = item;
      continue;
    }
    syntaxError(log, "Expected a '.' or '[' char.", "JSON path syntax error (1).");
    return {};
  }
}

// Follows member steps in a loop and hands over to jsonPath at the first '['; jsonPath calls back
// here when a member step follows the brackets. The result is empty for an error, and also for an
// empty path and for a deletion.
JsonPathResult jsonPath2(JsonObjectNode& start, const char* path, const JsonPathArgs& args, LogSink& log) {
  JsonObjectNode* node = &start;
  const char* full = path ? path : "";
  const char* p = full;
  std::string name;
  for (;;) {
    while (isLineSpace(*p)) ++p;
    if (!*p) return {};
    // One delimiter before a name is skipped, so .a reads as a. A path that ends after a delimiter
    // gives an empty result with nothing logged.
    if (*p == args.delimiter) {
      ++p;
      if (!*p) return {};
    }
    if (!readName(p, args.delimiter, name, full, log)) return {};
    int index = node->indexOfMember(name.c_str());
    if (index < 0) {
      if (!args.autoCreate) {
        log.logError("JSON member not found.");
        log.logData("memberName", name.c_str());
        log.logData("jsonPath2", full);
        return {};
      }
      if (!node->addMember(-1, name.c_str(), "", true, log)) return {};
      // The member was added at the end, so its index is the last one. It starts as an empty
      // string and is then remade as the kind the next character calls for.
      index = node->memberCount() - 1;
      if (!makeMissing(*node->valueAt(index), kindBefore(*p, args.missingKind), node->document()))
        return {};
    }
    // Taken only after a possible addMember, which may move the members.
    JsonValue& value = *node->valueAt(index);
    if (!*p) {
      switch (args.mode) {
        // The empty result is the same as for a failure, so found() does not tell a caller whether
        // the member was deleted.
        case JsonPathMode::kDelete:
          if (log.verbose()) log.logDataInt64("removingMemberAt", index);
          node->deleteMemberAt(index);
          return {};
        case JsonPathMode::kHolder:
          return {nullptr, &value};
        case JsonPathMode::kValue:
          if (JsonObjectNode* o = value.object()) return {o, nullptr};
          return {nullptr, &value};
      }
    }
    if (*p == args.delimiter) {
      JsonObjectNode* inner = value.object();
      if (!inner) {
        syntaxError(log, "Value expected to be an object.", "JSON path syntax error..");
        return {};
      }
      ++p;
      node = inner;
      continue;
    }
    if (*p == '[') {
      if (!value.array()) {
        syntaxError(log, "Value expected to be an array.", "JSON path syntax error..");
        return {};
      }
      // The whole value is passed, not its array, and p stands at '[' as jsonPath requires.
      // Objects made further on get this node's document.
      return jsonPath(value, node->document(), full, p, args, log);
    }
    syntaxError(log, "Expected a '.' or '[' char.", "JSON path syntax error (2).");
    return {};
  }
}
