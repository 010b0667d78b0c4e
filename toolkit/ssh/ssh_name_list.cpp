#include "toolkit/ssh/ssh_name_list.h"

#include "toolkit/core/char_builder.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/core/string_table.h"
#include "toolkit/pubkey/ssh_wire.h"

bool nameListContains(const char* name, StringTable& list) {
  if (!name) return false;
  CharBuilder element;
  for (std::int32_t i = 0; i < list.size(); ++i) {
    element.clear();
    if (list.get(i, element) && element.equalsNoCase(name)) return true;
  }
  return false;
}

bool splitNameList(const char* text, StringTable& list) {
  list.clear();
  if (!text || !*text) return true;
  return list.appendSplit(text, ',', false, false);
}

bool readNameList(const ByteBuffer& payload, std::uint32_t& pos, StringTable& list, CharBuilder& text, LogSink& log) {
  list.clear();
  return SshWire::readString(payload, pos, text, log) && splitNameList(text.getString(), list);
}

bool readNameListMs(const ByteBuffer& payload, std::uint32_t& pos, StringTable& list, MultiString& text,
                    LogSink& log) {
  list.clear();
  return SshWire::readStringMs(payload, pos, text, log) && splitNameList(text.getUtf8(), list);
}
