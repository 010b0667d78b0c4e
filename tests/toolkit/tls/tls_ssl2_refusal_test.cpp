// An SSL 2.0 ClientHello sent by socat to an engine listening on
// 127.0.0.1 is answered with one fatal insufficient_security alert, then
// the connection closes.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "tests/support/run_program.h"
#include "tests/support/test_root.h"
#include "tests/toolkit/net/socket_peers.h"
#include "tests/toolkit/tls/tls_test_support.h"

namespace {

using namespace tls_test;

TEST(TlsSsl2Refusal, SocatHelloGetsOneAlertThenTheClose) {
  if (!ks::test::haveProgram("socat")) GTEST_SKIP() << "socat is not installed";
  const std::filesystem::path dir = ks::test::MakeTempDir("ssl2_refusal");
  // SSL 2.0 CLIENT-HELLO: version 3.1, three cipher specs, a 16-byte
  // challenge.
  ks::test::WriteFile(dir / "hello.bin",
                      bytesOf(fromHex("80220103010009000000100100800300800000350123456789abcdef0123456789abcdef")));
  sock_test::Listener listener;
  ASSERT_TRUE(listener.ok);
  const std::string target = "TCP:127.0.0.1:" + std::to_string(listener.port);
  sock_test::Peer socat({"socat", "-t", "5", "OPEN:" + (dir / "hello.bin").string() + ",rdonly!!CREATE:" +
                                                 (dir / "answer.bin").string(),
                         target},
                        dir / "socat.log");
  ASSERT_TRUE(socat.started());

  TlsEndpoint endpoint;
  {
    auto raw = endpoint.lockRawSocket();
    ASSERT_TRUE(listener.accept(*raw));
    endpoint.releaseRawSocket();
  }
  Tls engine;
  engine.actingAsServer = true;
  SocketParams params(nullptr);
  TlsReadStatus status;
  RecordingLog log;
  EXPECT_FALSE(engine.readIncomingMessages(true, endpoint, 5000, params, status, &log));
  EXPECT_EQ(params.connectFailReason, kConnectTlsSsl2Refused);
  EXPECT_TRUE(log.has("info:Received SSL 2.0 ClientHello.")) << log.joined();

  // socat ends when the engine's side has closed.
  for (int i = 0; i < 400 && socat.running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  EXPECT_FALSE(socat.running());
  const std::string answer = ks::test::ReadFile(dir / "answer.bin");
  ASSERT_EQ(answer.size(), 7u) << hexOf(answer);
  EXPECT_EQ(static_cast<std::uint8_t>(answer[0]), 0x15);
  EXPECT_EQ(hexOf(answer.substr(3)), "00020247");
}

}  // namespace
