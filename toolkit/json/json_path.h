#pragma once
// The JSON path evaluator. A path is a chain of member steps, separated by
// the delimiter (a name bare or in double quotes), and array steps in
// brackets ("[3]", "[*]" or "[]" for none, "[i]", "[j]", "[k]" for the
// caller's indexes). With auto-creation the missing steps are made on the
// way: a member before '[' as an empty array, before the delimiter as an
// empty object, at the end as the kind asked for; an array step past the
// end appends an item.
#include "toolkit/json/json_model.h"

class LogSink;

enum class JsonPathMode {
  // A member holding an object gives the object, any other its holder.
  kValue,
  // The member's holder, even when it holds an object.
  kHolder,
  // The member is deleted; nothing is returned.
  kDelete,
};

enum class JsonCreateKind { kString, kArray, kObject };

// What a path led to: an object, a value holder, or nothing. An array item
// that holds an object is the object.
struct JsonPathResult {
  JsonObjectNode* object = nullptr;
  JsonValue* value = nullptr;
  bool found() const { return object || value; }
};

struct JsonPathArgs {
  char delimiter = '.';
  bool autoCreate = false;
  JsonCreateKind missingKind = JsonCreateKind::kString;
  JsonPathMode mode = JsonPathMode::kValue;
  int i = 0;
  int j = 0;
  int k = 0;
};

// Member steps from start (the array steps through jsonPath).
JsonPathResult jsonPath2(JsonObjectNode& start, const char* path, const JsonPathArgs& args, LogSink& log);
// The array steps of a path at p (just after the member step), on array;
// objects it creates belong to doc.
JsonPathResult jsonPath(JsonValue& array, JsonDocument* doc, const char* fullPath, const char*& p,
                        const JsonPathArgs& args, LogSink& log);
