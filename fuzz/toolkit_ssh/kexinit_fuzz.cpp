// parseKexInit and the name-list readers over random payloads. The first
// byte sets the legacy lists, compression and the counter-mode order of
// our offer; the rest is the server's KEXINIT. A parse that succeeds has
// chosen a known id in every category and code 0; one that fails has one
// of the six codes. readNameList takes exactly its string or nothing.
#include <cstdint>
#include <cstdlib>

#include "toolkit/core/log_sink.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/core/string_table.h"
#include "toolkit/ssh/ssh_algorithms.h"
#include "toolkit/ssh/ssh_name_list.h"
#include "toolkit/ssh/ssh_transport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1 || size > 100000) return 0;
  ByteBuffer payload;
  payload.append(data + 1, static_cast<std::uint32_t>(size - 1));
  NullLog log;

  SshTransport* t = createSshTransport();
  if (!t) return 0;
  t->m_allowLegacyAlgorithms = (data[0] & 1) != 0;
  t->m_allowCompression = (data[0] & 2) != 0;
  t->m_ctrFirst = (data[0] & 4) == 0;
  ByteBuffer ours;
  if (!t->build_kexInit(ours, log)) std::abort();
  std::uint32_t code = 99;
  const bool ok = t->parseKexInit(payload, code, log);
  if (ok) {
    if (code != 0) std::abort();
    for (std::uint32_t id : {t->m_chosenInCipher, t->m_chosenOutCipher})
      if (id == SshCipher::kNone || !sshCipherById(id)) std::abort();
    for (std::uint32_t id : {t->m_chosenInMac, t->m_chosenOutMac})
      if (!sshMacById(id)) std::abort();
  } else if (code > 5) {
    std::abort();
  }
  t->decRef();

  std::uint32_t pos = 0;
  StringTable list;
  CharBuilder text;
  if (readNameList(payload, pos, list, text, log)) {
    // The text ends at a NUL, if there is one.
    if (pos < 4 || pos > payload.getSize() || text.getSize() > pos - 4) std::abort();
    if (text.getSize() == 0 && list.size() != 0) std::abort();
  } else if (pos != 0) {
    std::abort();
  }
  pos = 0;
  MultiString ms;
  if (readNameListMs(payload, pos, list, ms, log) && pos > payload.getSize()) std::abort();
  return 0;
}
