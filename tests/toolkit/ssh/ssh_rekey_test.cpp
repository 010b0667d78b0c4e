// Re-exchange steps called directly: the group of a re-exchange passes the
// size checks of the first exchange, and a group nobody asked for is
// refused.
#include <gtest/gtest.h>

#include "tests/toolkit/io/io_test_helpers.h"
#include "tests/toolkit/ssh/ssh_packet_link.h"
#include "toolkit/net/socket_params.h"
#include "toolkit/pubkey/ssh_wire.h"
#include "toolkit/ssh/ssh_read_context.h"
#include "toolkit/ssh/ssh_transport.h"

namespace {

using io_test::RecordingLog;
using ssh_test::TransportRef;

// KEX_DH_GEX_GROUP with an odd p of the given bits (all ones) and g = 2.
ByteBuffer gexGroup(std::uint32_t bits) {
  ByteBuffer p;
  p.appendByte(0);  // the top bit is set
  for (std::uint32_t i = 0; i < bits / 8; ++i) p.appendByte(0xFF);
  ByteBuffer out;
  out.appendByte(31);
  SshWire::appendStringDb(p, out);
  const std::uint8_t g = 2;
  SshWire::appendBinaryString(&g, 1, out);
  return out;
}

TEST(SshRekeySteps, GexGroupRefusals) {
  const struct {
    const char* name;
    bool pending;
    bool legacy;
    std::uint32_t bits;
    const char* line;
  } rows[] = {
      {"unsolicited", false, false, 2048, "error:Received unsolicited KEX_DH_GEX_GROUP."},
      {"1024-bit group", true, false, 1024, "error:The server's group is outside the sizes asked for."},
      {"above 8192 bits", true, true, 8200, "error:The server's group is outside the sizes asked for."},
  };
  for (const auto& row : rows) {
    TransportRef t;
    t->m_gexGroupPending = row.pending;
    t->m_allowLegacyAlgorithms = row.legacy;
    SshReadContext ctx;
    SocketParams sp(nullptr);
    RecordingLog log;
    EXPECT_FALSE(t->rekeyKexDhGexGroup(gexGroup(row.bits), ctx, sp, log)) << row.name;
    EXPECT_TRUE(log.has(row.line)) << row.name << log.joined();
    EXPECT_FALSE(t->m_gexGroupPending) << row.name;
    EXPECT_FALSE(t->m_kexReplyAwaited) << row.name;
  }
}

TEST(SshRekeySteps, ReplyOfTheWrongKindRefused) {
  TransportRef t;
  t->m_rekex_replyType = 33;
  ByteBuffer payload;
  payload.appendByte(31);
  SshReadContext ctx;
  SocketParams sp(nullptr);
  RecordingLog log;
  EXPECT_FALSE(t->rekeyKexDhReply(payload, ctx, sp, log));
  EXPECT_TRUE(log.has("error:Key-exchange reply of the wrong kind.")) << log.joined();
}

}  // namespace
