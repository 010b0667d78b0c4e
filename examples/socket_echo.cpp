// An echo server and its client over a socket on 127.0.0.1, in one process.
//
//   socket_echo LINE...
//
// The server thread answers each line it reads with the same line; the
// client sends every LINE and prints the answer.
#include <cstdio>
#include <thread>

#include "toolkit/core/char_builder.h"
#include "toolkit/net/socket2.h"
#include "toolkit/net/socket_params.h"
#include "toolkit/net/socket_settings.h"

constexpr std::uint32_t kWaitMs = 10000;

// One line in, then the same line out; false when either fails.
bool exchange(Socket2& s, CharBuilder* send, CharBuilder& received, SocketParams& context) {
  std::uint32_t sent = 0;
  if (send && !s.sendString(*send, 4096, kWaitMs, sent, nullptr, context)) return false;
  if (!s.receiveUntilMatchStr(CharBuilder("\n"), received, "utf-8", kWaitMs, context, nullptr)) return false;
  return send || s.sendString(received, 4096, kWaitMs, sent, nullptr, context);
}

int main(int argc, char** argv) {
  SocketSettings settings;
  settings.bindIpAddress.setString("127.0.0.1");
  SocketParams context(nullptr);
  Socket2* listener = Socket2::create();
  Socket2* client = Socket2::create();
  listener->incRef();
  client->incRef();
  std::uint32_t port = 0;  // any free port
  if (!listener->listenOnPort(settings, port, 1, context, nullptr)) return 1;

  std::thread server([&] {
    SocketParams serverContext(nullptr);
    Socket2* connection = listener->acceptNextConnectionHB(false, settings, kWaitMs, serverContext, nullptr);
    if (!connection) return;
    CharBuilder line;
    for (int i = 1; i < argc && exchange(*connection, nullptr, line, serverContext); ++i) line.clear();
    connection->decRef();
  });

  bool ok = client->socket2Connect(CharBuilder("127.0.0.1"), port, false, settings, kWaitMs, context, nullptr);
  for (int i = 1; i < argc && ok; ++i) {
    CharBuilder line(argv[i]), answer;
    line.append("\n");
    ok = exchange(*client, &line, answer, context);
    if (ok) std::printf("echo %s", answer.getString());
  }
  server.join();
  client->decRef();
  listener->decRef();
  return ok ? 0 : 1;
}
