// The readers of the server's replies to public-key sign-in (the PK_OK or
// FAILURE to the query, the reply to the signed request and to the
// password) and to the keyboard-interactive exchange, over random replies
// on an unencrypted socket pair. The first byte picks the operation and
// options; the rest is cut into payloads (a 2-byte length, then the
// bytes), each sent as a plain packet. A sign-in never succeeds without a
// USERAUTH_SUCCESS among them.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "toolkit/core/log_sink.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/net/socket_params.h"
#include "toolkit/net/vexmoor_socket.h"
#include "toolkit/pubkey/asym_key.h"
#include "toolkit/ssh/ssh_transport.h"

namespace {

std::string plainPacket(const std::string& payload) {
  std::uint32_t padding = 8 - ((5 + payload.size()) % 8);
  if (padding < 4) padding += 8;
  const std::uint32_t length = static_cast<std::uint32_t>(1 + payload.size() + padding);
  std::string p;
  for (int shift = 24; shift >= 0; shift -= 8) p += static_cast<char>(length >> shift);
  p += static_cast<char>(padding);
  p += payload;
  p += std::string(padding, '\0');
  return p;
}

// RFC 8037's Ed25519 example key.
const char kJwk[] =
    "{\"kty\":\"OKP\",\"crv\":\"Ed25519\",\"d\":\"nWGxne_9WmC6hEr0kuwsxERJxWl7MmkZcDusAxyuf2A\","
    "\"x\":\"11qYAYKxCrfVS_7TyWQHOg7hcvPapiMlrwIaaPcHURo\"}";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1 || size > 65536) return 0;
  static AsymKey* key = [] {
    AsymKey* k = AsymKey::create();
    NullLog quiet;
    if (!k || !k->loadJwk(kJwk, sizeof kJwk - 1, quiet)) std::abort();
    return k;
  }();
  SshTransport* t = createSshTransport();
  if (!t) std::abort();
  t->m_hostKeyChecked = true;
  t->m_sessionId.append("0123456789abcdef0123456789abcdef", 32);

  std::string wire;
  bool success = false;
  for (std::size_t at = 1; at + 2 <= size;) {
    const std::size_t n = std::min<std::size_t>((std::size_t(data[at]) << 8) | data[at + 1], size - at - 2);
    const std::string payload(reinterpret_cast<const char*>(data + at + 2), n);
    if (!payload.empty() && payload[0] == 52) success = true;
    wire += plainPacket(payload);
    at += 2 + n;
  }
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) std::abort();
  {
    auto raw = t->m_endpoint.lockRawSocket();
    raw->adoptAcceptedHandle(static_cast<SOCKET>(fds[0]), false, false);
    t->m_endpoint.releaseRawSocket();
  }
  t->m_idleTimeoutMs = 20;
  t->m_readTimeoutMs = 20;
  std::size_t written = 0;
  while (written < wire.size()) {
    const ssize_t n = ::send(fds[1], wire.data() + written, wire.size() - written, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n <= 0) break;
    written += static_cast<std::size_t>(n);
  }
  shutdown(fds[1], SHUT_WR);

  NullLog log;
  SocketParams sp(nullptr);
  MultiString user("fuzz");
  MultiString password("pw");
  if (data[0] & 0x80) {
    CharBuilder xml;
    bool ok = t->startKeyboardAuth(user, xml, sp, log);
    for (int round = 0; ok && round < 8 && xml.contains("<infoRequest"); ++round) {
      CharBuilder answers;
      answers.setString(round & 1 ? "<r><response1>a</response1></r>" : "answer");
      ok = t->continueKeyboardAuth(answers, xml, sp, log);
    }
    if (ok && xml.contains("<success>") && !success) std::abort();
  } else {
    if (data[0] & 0x01) log.optionText().setString("PubkeyOrPassword");
    std::int32_t code = 0;
    const bool ok = t->sshAuthenticatePk(user, (data[0] & 0x02) ? &password : nullptr, *key, code, sp, log);
    if (ok && !success) std::abort();
  }
  close(fds[1]);
  t->decRef();
  return 0;
}
