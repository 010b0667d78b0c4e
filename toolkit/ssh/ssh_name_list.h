#pragma once
// SSH name-lists (RFC 4251, 5): names separated by commas in one string.
#include <cstdint>

class ByteBuffer;
class CharBuilder;
class LogSink;
class MultiString;
class StringTable;

// Whether an element of the list equals the name, without case.
bool nameListContains(const char* name, StringTable& list);
// Splits the text at its commas into the list (emptied first); an empty
// text is an empty list.
bool splitNameList(const char* text, StringTable& list);
// The string at pos (SshWire::readString and its length limit) into text,
// split into the list; both are replaced. pos moves past the string only
// on success.
bool readNameList(const ByteBuffer& payload, std::uint32_t& pos, StringTable& list, CharBuilder& text, LogSink& log);
// The same with the text read as UTF-8.
bool readNameListMs(const ByteBuffer& payload, std::uint32_t& pos, StringTable& list, MultiString& text,
                    LogSink& log);
