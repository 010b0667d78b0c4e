/*
 * Keeps one JSON result object on a log and stores strings in it by path.
 */
#include "toolkit/json/log_result_json.h"

#include "toolkit/core/log_sink.h"
#include "toolkit/json/json_object_impl.h"

JsonObjectImpl* logResultJson(LogSink& log) {
  // An object of another kind is kept, not replaced, and gives null.
  if (ImplBase* held = log.resultJsonObject()) return dynamic_cast<JsonObjectImpl*>(held);
  JsonObjectImpl* made = JsonObjectImpl::create();
  if (made) log.setResultJsonObject(made);
  return made;
}

bool resultJsonSetString(LogSink& log, const char* path, const char* value) {
  JsonObjectImpl* json = logResultJson(log);
  if (!json || !path) return false;
  // Keeps path errors out of the caller's log.
  NullLog quiet;
  return json->updateString(path, value ? value : "", quiet);
}
