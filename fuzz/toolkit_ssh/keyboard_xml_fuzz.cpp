// INFO_REQUEST to XML, and the application's answers as text or XML, over
// random input: the XML made from a request holds exactly the elements of
// its layout, and answers never outnumber the elements of the text.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "toolkit/core/log_sink.h"
#include "toolkit/ssh/ssh_transport.h"

namespace {

std::size_t bracketsIn(const CharBuilder& text) {
  std::size_t n = 0;
  for (std::uint32_t i = 0; i < text.getSize(); ++i) n += text.getString()[i] == '<';
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 70000) return 0;
  NullLog log;
  ByteBuffer payload;
  payload.append(data, static_cast<std::uint32_t>(size));
  CharBuilder xml;
  bool ok = false;
  const std::uint32_t prompts = SshTransport::infoRequestToXml(payload, xml, ok, log);
  if (!ok && xml.getSize() != 0) std::abort();
  if (ok) {
    // Server text is escaped: one opening bracket per tag of the layout
    // (the declaration, infoRequest, name and instruction, two per prompt).
    if (bracketsIn(xml) != 7 + 2 * static_cast<std::size_t>(prompts)) std::abort();
  }

  CharBuilder text;
  text.appendN(reinterpret_cast<const char*>(data), static_cast<std::uint32_t>(size));
  std::vector<CharBuilder> answers;
  if (SshTransport::keyboardAnswersFromText(text, answers, log)) {
    if (answers.empty()) std::abort();
    if (answers.size() > 1 && answers.size() > bracketsIn(text)) std::abort();
  } else if (!answers.empty()) {
    std::abort();
  }
  return 0;
}
