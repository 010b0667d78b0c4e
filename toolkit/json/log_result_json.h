#pragma once
// The result object a log carries beside its lines: operations put their
// outcome there as JSON members ("serverVersion", "authResult", ...) for
// the caller to read after the call.
class JsonObjectImpl;
class LogSink;

// The log's result object, made on first use; null when memory is short or
// the log holds an object of another kind.
JsonObjectImpl* logResultJson(LogSink& log);

// Sets a string member (a path such as "serverVersion") of the log's result
// object, creating what is missing; false when it cannot be stored.
bool resultJsonSetString(LogSink& log, const char* path, const char* value);
