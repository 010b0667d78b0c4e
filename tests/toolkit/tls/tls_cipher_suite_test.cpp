// The suite table, lookups by id, the server's choice and the client's
// offer filters.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "tests/toolkit/tls/tls_test_support.h"
#include "toolkit/core/int_array.h"
#include "toolkit/crypto/sym_cipher.h"
#include "toolkit/tls/tls_handshake_msg.h"

namespace {

using namespace tls_test;

// Reads the buffer as big-endian 16-bit ids in wire order, so the bytes 13 01 C0 2B give 0x1301,
// 0xC02B. The bound on i + 1 keeps the second byte of a pair in range: an odd last byte is ignored
// and an empty buffer gives an empty vector.
std::vector<std::int32_t> idsOf(const ByteBuffer& list) {
  std::vector<std::int32_t> ids;
  for (std::uint32_t i = 0; i + 1 < list.getSize(); i += 2)
    ids.push_back((std::int32_t(list.byteAt(i)) << 8) | list.byteAt(i + 1));
  return ids;
}

TEST(TlsCipherSuites, TableShape) {
  EXPECT_EQ(kTlsCipherSuiteCount, 39);
  EXPECT_EQ(tlsCipherSuiteTable[0].id, 0x1301);
  // kTlsCipherSuiteCount leaves out the closing row. Index 39 is that row, with id 0, so reading
  // the table at the count itself is still in range.
  EXPECT_EQ(tlsCipherSuiteTable[39].id, 0);
  EXPECT_STREQ(tlsCipherSuiteTable[39].name, "TLS_NULL_WITH_NULL_NULL");
  // A copy, so that setNull() does not change the shared table the other tests read.
  TlsCipherSuite s = tlsCipherSuiteTable[5];
  s.setNull();
  EXPECT_STREQ(s.name, "NULL");
  EXPECT_EQ(s.bulkCipher, CipherId::kNone);
  EXPECT_EQ(s.keyLength + s.macHash + s.mode + s.recordIvLength, 0);
  for (std::int32_t i = 0; i < kTlsCipherSuiteCount; ++i) {
    const TlsCipherSuite& r = tlsCipherSuiteTable[i];
    SCOPED_TRACE(r.name);
    // Lengths the record layer relies on.
    if (r.isAead()) {
      EXPECT_EQ(r.macHash, 0);
      EXPECT_EQ(r.tagLength, 16);
    }
    if (r.mode == 0) {
      EXPECT_EQ(r.recordIvLength, r.fixedIvLength);
    }
    EXPECT_EQ(r.verifyDataLength, 12);
  }
}

TEST(TlsCipherSuites, FindByIdForEveryRow) {
  for (std::int32_t i = 0; i < kTlsCipherSuiteCount; ++i) {
    const TlsCipherSuite& r = tlsCipherSuiteTable[i];
    // The lookup takes the two wire bytes separately: 0xC02B goes in as 0xC0 and 0x2B. The cast of
    // r.id keeps the low byte only.
    const TlsCipherSuite* found = findCipherSuiteById(static_cast<std::uint8_t>(r.id >> 8),
                                                      static_cast<std::uint8_t>(r.id));
    // Must be an ASSERT, as the next line dereferences the result.
    ASSERT_NE(found, nullptr) << r.name;
    EXPECT_EQ(found->id, r.id);
    // 0xC02B stands twice: the first row answers.
    EXPECT_EQ(found, r.id == 0xC02B ? &tlsCipherSuiteTable[3] : &r) << r.name;
  }
  // The closing row has id 0, yet asking for 0x0000 gives null: the terminator is never an answer.
  // The two ids below have no row at all.
  EXPECT_EQ(findCipherSuiteById(0x00, 0x00), nullptr);
  EXPECT_EQ(findCipherSuiteById(0x13, 0x04), nullptr);
  EXPECT_EQ(findCipherSuiteById(0xC0, 0x2D), nullptr);
}

// A server engine holding a ClientHello that offers the ids and a blank
// ServerHello.
struct Server {
  // Both messages must exist before a pick: the suite is looked for in the ClientHello's list and
  // the chosen id is written to the ServerHello. The ids are appended in the order given, which is
  // the client's order of preference.
  explicit Server(const std::vector<std::int32_t>& offered) {
    engine.clientHello = TlsClientHello::create();
    engine.serverHello = TlsServerHello::create();
    for (std::int32_t id : offered) engine.clientHello->cipherSuites.appendUInt16BE(static_cast<std::uint16_t>(id));
  }
  Tls engine;
};

// The table's order decides, not the client's: for AES with 16-byte keys the offer 0x002F, 0x1301
// yields 0x1301, because that is row 0. Cipher and key length must both fit, so 3DES finds nothing
// in an offer of two AES suites.
TEST(TlsCipherSuites, ServerPicks) {
  struct Case {
    const char* what;
    std::int32_t cipher;
    std::int32_t keyLength;
    std::vector<std::int32_t> offered;
    std::int32_t picked;  // 0: none
  } cases[] = {
      {"AES256, rows in table order", CipherId::kAes, 32, {0xC030, 0x0035}, 0x0035},
      {"AES256, only 0x009D", CipherId::kAes, 32, {0x009D}, 0x009D},
      {"AES128 takes TLS 1.3 first", CipherId::kAes, 16, {0x002F, 0x1301}, 0x1301},
      {"RC4", CipherId::kArc4, 16, {0x0004, 0x0005}, 0x0005},
      {"3DES", CipherId::kDes3, 24, {0x000A}, 0x000A},
      {"3DES not offered", CipherId::kDes3, 24, {0x002F, 0x0035}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Server s(c.offered);
    RecordingLog log;
    log.setVerbose(true);
    // A picked value of 0 covers three expectations at once: the call returns false, the
    // ServerHello's suite stays 0 and so does the id of the current suite.
    EXPECT_EQ(s.engine.pickSuiteByCipher(c.cipher, c.keyLength, &log), c.picked != 0);
    EXPECT_EQ(s.engine.serverHello->cipherSuite, c.picked);
    EXPECT_EQ(s.engine.currentSuite.id, c.picked);
    if (c.picked) {
      EXPECT_TRUE(log.has(std::string("chosenCipherSuite=") + s.engine.currentSuite.name));
    }
  }
  // This engine has neither hello, so even the first row cannot be picked; the call logs an error
  // and returns false.
  Tls bare;
  RecordingLog log;
  EXPECT_FALSE(bare.pickSuiteIfOffered(tlsCipherSuiteTable[0], &log));
  EXPECT_TRUE(log.has("error:Cannot pick cipher suite, internal error."));
}

TEST(TlsCipherSuites, ClientOfferFilters) {
  struct Case {
    const char* what;
    std::int32_t maxMinor;
    // Each flag removes rows by key exchange: without ECDHE, 0xCCA8 and 0xCCA9 go, and without
    // DHE, 0xCCAA goes. 0x1303 names no key exchange and stays in both cases. A maximum minor of 2
    // (TLS 1.1) empties the GCM group but leaves the mode 7 group whole.
    bool ecdhe, dhe, gcm;
    std::int32_t mode;
    std::vector<std::int32_t> offered;
  } cases[] = {
      {"AEAD rows, TLS 1.1: no GCM filter", 2, true, true, true, 7, {0x1303, 0xCCA8, 0xCCA9, 0xCCAA}},
      {"AEAD rows without ECDHE", 3, false, true, true, 7, {0x1303, 0xCCAA}},
      {"AEAD rows without DHE", 3, true, false, true, 7, {0x1303, 0xCCA8, 0xCCA9}},
      {"GCM rows, TLS 1.1", 2, true, true, true, 6, {}},
      {"GCM rows, GCM disallowed", 3, true, true, false, 6, {}},
      {"GCM rows without ECDHE or DHE", 3, false, false, true, 6, {0x1301, 0x1302, 0x009C, 0x009D}},
      {"GCM rows, once each",
       3,
       true,
       true,
       true,
       6,
       {0x1301, 0x1302, 0xC02B, 0xC02F, 0x009E, 0x009C, 0xC030, 0x009F, 0x009D, 0xC02C}},
      {"stream rows", 3, true, true, true, 99, {0xC011, 0x0005, 0x0004}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Tls engine;
    engine.requestedMaxMinor = c.maxMinor;
    engine.allowEcdhe = c.ecdhe;
    engine.allowDhe = c.dhe;
    engine.allowGcm = c.gcm;
    engine.clientHello = TlsClientHello::create();
    // Collects the ids already written to the hello. It is how 0xC02B, which has two rows, is
    // offered once, and its size must match the number of ids on the wire.
    IntArray offered;
    engine.addClientHelloSuitesByMode(c.mode, offered, nullptr);
    EXPECT_EQ(idsOf(engine.clientHello->cipherSuites), c.offered);
    EXPECT_EQ(offered.size(), static_cast<std::int32_t>(c.offered.size()));
  }
}

TEST(TlsCipherSuites, ClientOffersBySuiteNameOrCipherOnce) {
  Tls engine;
  engine.clientHello = TlsClientHello::create();
  IntArray offered;
  RecordingLog log;
  log.setVerbose(true);
  // The name is given in lower case with blanks around it and still finds its row, so the match
  // ignores both. The cipher and key length are -1 here because the name alone selects.
  engine.addClientHelloSuites(-1, -1, "  tls_rsa_with_aes_256_cbc_sha ", offered, &log);
  EXPECT_EQ(idsOf(engine.clientHello->cipherSuites), std::vector<std::int32_t>{0x0035});
  EXPECT_TRUE(log.has("cipherSuite=TLS_RSA_WITH_AES_256_CBC_SHA"));
  // By cipher: every AES-256 row in table order, 0x0035 not again.
  engine.addClientHelloSuites(CipherId::kAes, 32, nullptr, offered, nullptr);
  const std::vector<std::int32_t> ids = idsOf(engine.clientHello->cipherSuites);
  // The list of offered ids is shared by the calls, so 0x0035 keeps its first place from the call
  // by name, and 0x1302, the first AES-256 row of the table, comes right after it.
  EXPECT_EQ(ids.front(), 0x0035);
  EXPECT_EQ(ids[1], 0x1302);
  EXPECT_EQ(std::count(ids.begin(), ids.end(), 0x0035), 1);
  // A set drops duplicates, so equal sizes mean that no id stands twice in the hello.
  EXPECT_EQ(std::set<std::int32_t>(ids.begin(), ids.end()).size(), ids.size());
  // A name the table does not know adds nothing.
  const std::size_t before = ids.size();
  engine.addClientHelloSuites(-1, -1, "TLS_FOO", offered, nullptr);
  EXPECT_EQ(idsOf(engine.clientHello->cipherSuites).size(), before);
}

}  // namespace
