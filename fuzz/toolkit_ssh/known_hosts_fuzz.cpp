// The known-hosts reader over random text: every line parsed, then every
// entry's host field matched against fixed names. An accepted line has a
// key whose blob names its key type.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "toolkit/core/log_sink.h"
#include "toolkit/ssh/ssh_known_hosts.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 100000) return 0;
  NullLog log;
  std::vector<KnownHostEntry> entries;
  parseKnownHosts(reinterpret_cast<const char*>(data), size, entries, log);
  for (const KnownHostEntry& entry : entries) {
    if (entry.blob.getSize() < 4 + entry.keyType.size() || entry.hosts.empty()) std::abort();
    knownHostsFieldMatches(entry.hosts, "[127.0.0.1]:2222");
    knownHostsFieldMatches(entry.hosts, "example.org");
  }
  SshHostKeyPolicy policy;
  policy.knownHostsText.assign(reinterpret_cast<const char*>(data), size);
  ByteBuffer blob;
  blob.append("\0\0\0\x0bssh-ed25519\0\0\0\x20" "0123456789abcdef0123456789abcdef", 51);
  checkHostKeyAgainstPolicy(policy, "127.0.0.1", 2222, blob, "SHA256:x", log);
  return 0;
}
