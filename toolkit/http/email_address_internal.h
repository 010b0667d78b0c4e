#pragma once
// What the address parser and the single-address loader share. They call
// each other (a phrase made of encoded words may hide a whole address), so
// each call carries its depth, and decoding stops at a fixed depth.
class EmailAddress;
class LogSink;
class ObjectArray;

namespace email_internal {

inline constexpr int kMaxDecodeDepth = 4;

bool parseList(const char* text, ObjectArray& list, int depth, LogSink* log);
bool loadSingle(EmailAddress& address, const char* text, int depth, LogSink* log);

}  // namespace email_internal
