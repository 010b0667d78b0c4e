// Handshake framing: messages cut from records with carry-over, the
// transcript and its marks, the parser table, the queue, reading until
// there is work, and the senders and serialisers of our own messages.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/toolkit/tls/tls_handshake_test_support.h"

namespace {

using namespace tls_test;

// Lists the types front first and takes nothing out. It relies on the queue holding HandshakeMsg
// objects.
std::vector<std::int32_t> queuedTypes(Tls& engine) {
  std::vector<std::int32_t> types;
  for (std::int32_t i = 0; i < engine.handshakeQueue.size(); ++i)
    types.push_back(dynamic_cast<HandshakeMsg*>(engine.handshakeQueue.at(i))->msgType);
  return types;
}

// A whole fatal alert record: type 21, length 2, level 2 and the description. The minor goes into
// the record version and is 1 as long as no version is negotiated.
std::string alertRecord(std::uint8_t minor, std::uint8_t description) {
  return recordHeader(21, minor, 2) + std::string{'\x02', static_cast<char>(description)};
}

const std::string kDone = handshakeMessage(14, "");
const std::string kHelloRequest = handshakeMessage(0, "");
const std::string kFinished = handshakeMessage(20, "0123456789ab");
// The empty extension 0x0017 is extended_master_secret, which a later test finds again in the
// parsed message.
std::string emsServerHello() {
  HelloFields fields;
  fields.extensions = {extension(0x0017, "")};
  return handshakeMessage(2, serverHelloBody(fields));
}
const std::string kServerHello = emsServerHello();

TEST(TlsHandshakeFraming, MessagesAcrossAndWithinRecords) {
  // kDone is 4 bytes and kFinished 16, which gives the carried counts: two bytes of a cut kDone
  // leave 2, nine bytes of a kFinished leave 9, and a header with 100 of its 262,144 body bytes
  // leaves 104. A complete message can enter the transcript even when it fails the record: type 3
  // is hashed, while the kDone behind it is not.
  struct Case {
    const char* what;
    std::vector<std::string> payloads;  // one handshake record each, read one by one
    bool lastOk;
    std::vector<std::int32_t> queue;
    // HelloRequest stays out, as TLS 1.2 leaves it out of the handshake hashes.
    std::string transcript;
    std::uint32_t carried;
    // The oversized length is the one row that sends an alert, 50 (decode_error); the other
    // failures return false and leave the wire empty.
    int alert;  // -1: none
    const char* line;
  } cases[] = {
      {"one message over three records",
       {kServerHello.substr(0, 10), kServerHello.substr(10, 20), kServerHello.substr(30)},
       true, {2}, kServerHello, 0, -1, "info:ServerHello is OK."},
      {"two and a half in one", {kDone + kFinished + kDone.substr(0, 2)}, true, {14, 20}, kDone + kFinished, 2, -1,
       "info:Partial handshake message. (1)"},
      {"the half completed by the next record", {kDone + kFinished + kDone.substr(0, 2), kDone.substr(2)}, true,
       {14, 20, 14}, kDone + kFinished + kDone, 0, -1, nullptr},
      {"a HelloRequest between others is queued but not hashed", {kDone + kHelloRequest + kFinished}, true,
       {14, 0, 20}, kDone + kFinished, 0, -1, "info:Queueing HelloRequest message."},
      {"a header without its body waits", {kFinished.substr(0, 9)}, true, {}, "", 9, -1, "info:Partial message. (2)"},
      {"type 3 fails the record", {handshakeMessage(3, "\xfe\xff\x00") + kDone}, false, {},
       handshakeMessage(3, "\xfe\xff\x00"), 0, -1, "MessageType=HelloVerifyRequest"},
      {"type 5 fails the record", {handshakeMessage(5, "x")}, false, {}, handshakeMessage(5, "x"), 0, -1,
       "MessageType=EndOfEarlyData"},
      {"an unknown type fails the record", {handshakeMessage(99, "x")}, false, {}, handshakeMessage(99, "x"), 0, -1,
       "error:Invalid code for handshake message."},
      {"a Finished with no body", {handshakeMessage(20, "")}, false, {}, handshakeMessage(20, ""), 0, -1,
       "error:Empty handshake message."},
      {"a ServerHelloDone alone", {kDone}, true, {14}, kDone, 0, -1, "info:Queueing ServerHelloDone message."},
      {"a Finished over 64 bytes", {handshakeMessage(20, std::string(65, 'f'))}, false, {},
       handshakeMessage(20, std::string(65, 'f')), 0, -1, "error:Finished message data is too long"},
      {"a length of 262,145", {std::string("\x0b\x04\x00\x01", 4) + "abc"}, false, {}, "", 0, 50,
       "handshakeMessageLen=262145"},
      {"a length of 262,144 waits for its body", {std::string("\x0b\x04\x00\x00", 4) + std::string(100, 'c')}, true,
       {}, "", 104, -1, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ClientSide client(false);
    ASSERT_TRUE(client.ok) << client.log.joined();
    Tls& engine = client.engine;
    RawPeer raw;
    ASSERT_TRUE(raw.ok);
    raw.startReading();
    bool ok = true;
    for (std::size_t i = 0; i < c.payloads.size(); ++i) {
      ASSERT_TRUE(raw.write(plainRecord(22, c.payloads[i])));
      TlsReadStatus status;
      ok = engine.readIncomingMessages(true, raw.endpoint, 1000, client.params, status, &client.log);
      if (i + 1 < c.payloads.size()) {
        ASSERT_TRUE(ok) << i << client.log.joined();
      }
    }
    EXPECT_EQ(ok, c.lastOk) << client.log.joined();
    EXPECT_EQ(queuedTypes(engine), c.queue);
    EXPECT_EQ(hexOf(engine.transcript), hexOf(c.transcript));
    EXPECT_EQ(engine.partialHandshake.getSize(), c.carried);
    if (c.line) {
      EXPECT_TRUE(client.log.has(c.line)) << client.log.joined();
    }
    // Closing our side ends the peer's stream, so after stopReading received holds the whole
    // output and an empty result means that nothing was sent.
    raw.endpoint.terminateEndpoint(0, nullptr, nullptr, true);
    raw.stopReading();
    EXPECT_EQ(hexOf(raw.received), c.alert < 0 ? "" : hexOf(alertRecord(1, static_cast<std::uint8_t>(c.alert))));
  }
}

// The largest message accepted spans 17 records; the carry-over holds at
// most that one message.
TEST(TlsHandshakeFraming, LargestMessageIsReassembled) {
  // With its header the message is 262,148 bytes: 16 records of 16,384 and a last one of 4. After
  // the sixteenth the carry-over is 262,144, its peak, and the last record empties it.
  std::string body(262144, 'e');
  body[0] = 0;
  body[1] = 0;  // EncryptedExtensions with an empty extension list and filler
  const std::string message = handshakeMessage(8, body);
  ClientSide client(true);
  RawPeer raw;
  std::uint32_t largest = 0;
  for (std::size_t pos = 0; pos < message.size(); pos += 16384) {
    ASSERT_TRUE(raw.write(plainRecord(22, message.substr(pos, 16384))));
    TlsReadStatus status;
    ASSERT_TRUE(client.engine.readIncomingMessages(true, raw.endpoint, 1000, client.params, status, &client.log));
    largest = std::max(largest, client.engine.partialHandshake.getSize());
  }
  EXPECT_EQ(largest, 262144u);
  EXPECT_EQ(client.engine.partialHandshake.getSize(), 0u);
  EXPECT_EQ(client.engine.transcript.getSize(), message.size());
  EXPECT_FALSE(client.engine.hasQueuedHandshakeMsg());
}

TEST(TlsHandshakeFraming, TranscriptMarksSitBeforeTheirMessages) {
  ClientSide client(false);
  Tls& engine = client.engine;
  // Five bytes already hashed, so a mark counted from the start of the record instead of the
  // transcript would be off by 5.
  engine.transcript.appendStr("hello");
  RawPeer raw;
  const std::string verify = handshakeMessage(15, "sig");
  ASSERT_TRUE(raw.write(plainRecord(22, kServerHello + kDone + verify + kFinished)));
  TlsReadStatus status;
  // CertificateVerify has no parser here: the record fails at it, after its
  // mark was taken.
  EXPECT_FALSE(engine.readIncomingMessages(true, raw.endpoint, 1000, client.params, status, &client.log));
  EXPECT_EQ(engine.transcriptMarkServerHello, 5);
  // 5 for the earlier text, then ServerHello and the 4 bytes of kDone: the offset is where
  // CertificateVerify itself starts, because its signature covers what came before it.
  EXPECT_EQ(engine.transcriptMarkCertVerify, static_cast<std::int32_t>(5 + kServerHello.size() + kDone.size()));
  EXPECT_EQ(engine.transcriptMarkFinished, 0);

  // A new client, since the failed record left the first one stopped short of its Finished.
  ClientSide second(false);
  second.engine.transcript.appendStr("hello");
  ASSERT_TRUE(raw.write(plainRecord(22, kDone + kFinished)));
  EXPECT_TRUE(second.engine.readIncomingMessages(true, raw.endpoint, 1000, second.params, status, &second.log));
  EXPECT_EQ(second.engine.transcriptMarkFinished, static_cast<std::int32_t>(5 + kDone.size()));
}

TEST(TlsHandshakeFraming, ReadingUntilThereIsWork) {
  // EncryptedExtensions passes without being queued, so the reader goes on to the next record. A
  // ChangeCipherSpec is answered with alert 10 (unexpected_message) unless the caller asked to
  // stop there. Alert 0228 is a fatal handshake_failure and ends the wait without an answer; 0164
  // is the warning no_renegotiation, after which reading continues.
  struct Case {
    const char* what;
    std::string wire;
    bool stopAtChangeCipherSpec;
    bool ok;
    std::vector<std::int32_t> queue;
    std::string alertOut;
    const char* line;
  } cases[] = {
      {"dropped messages do not end the wait", plainRecord(22, handshakeMessage(8, std::string(2, '\0'))) +
       plainRecord(22, kDone), false, true, {14}, "", nullptr},
      {"a ChangeCipherSpec with an empty queue", plainRecord(20, "\x01"), false, false, {}, alertRecord(1, 10),
       "error:Sending fatal alert because we received a ChangeCipherSpec before more handshake messages.."},
      {"a ChangeCipherSpec when asked to stop there", plainRecord(20, "\x01"), true, true, {}, "", nullptr},
      {"a fatal alert", plainRecord(21, "\x02\x28"), false, false, {}, "",
       "error:Aborting handshake because of fatal alert."},
      {"a warning alert, then a message", plainRecord(21, "\x01\x64") + plainRecord(22, kFinished), false, true, {20},
       "", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ClientSide client(false);
    RawPeer raw;
    ASSERT_TRUE(raw.write(c.wire));
    raw.startReading();
    TlsReadStatus status;
    const bool ok = client.engine.readHandshakeMessages(status, c.stopAtChangeCipherSpec, raw.endpoint,
                                                        client.params, 1000, &client.log);
    EXPECT_EQ(ok, c.ok) << client.log.joined();
    EXPECT_EQ(queuedTypes(client.engine), c.queue);
    if (c.line) {
      EXPECT_TRUE(client.log.has(c.line)) << client.log.joined();
    }
    raw.endpoint.terminateEndpoint(0, nullptr, nullptr, true);
    raw.stopReading();
    EXPECT_EQ(hexOf(raw.received), hexOf(c.alertOut));
  }
}

TEST(TlsHandshakeFraming, QueueTakesOnlyTheFrontByType) {
  ClientSide client(false);
  Tls& engine = client.engine;
  RawPeer raw;
  // One record fills the queue with four messages, in the order the rest of the test takes them
  // out.
  ASSERT_TRUE(raw.write(plainRecord(22, kServerHello + kHelloRequest + kFinished + kDone)));
  TlsReadStatus status;
  ASSERT_TRUE(engine.readIncomingMessages(true, raw.endpoint, 1000, client.params, status, &client.log));
  EXPECT_EQ(engine.peekHandshakeMsgType(), 2);
  // Asking for a type that is not at the front gives null and leaves the queue alone, even though
  // a Finished waits further back.
  EXPECT_EQ(engine.dequeueFinished(&client.log), nullptr);
  EXPECT_EQ(engine.dequeueCertificate(&client.log), nullptr);
  EXPECT_EQ(queuedTypes(engine), (std::vector<std::int32_t>{2, 0, 20, 14}));
  TlsServerHello* hello = engine.dequeueServerHello(&client.log);
  ASSERT_NE(hello, nullptr);
  EXPECT_EQ(hello->cipherSuite, 0xC02F);
  EXPECT_TRUE(hello->extendedMasterSecret);
  // A dequeued message belongs to the caller, who has to release it.
  releaseMsg(hello);
  EXPECT_TRUE(client.log.has("info:Dequeued ServerHello message."));
  EXPECT_TRUE(engine.isHelloRequestQueued());
  HandshakeMsg* any = engine.dequeueAny(&client.log);
  ASSERT_NE(any, nullptr);
  releaseMsg(any);
  EXPECT_TRUE(client.log.has("DequeuedMessageType=HelloRequest"));
  TlsFinished* finished = engine.dequeueFinished(&client.log);
  ASSERT_NE(finished, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(finished->verifyData), finished->verifyDataLength), "0123456789ab");
  releaseMsg(finished);
  engine.logHandshakeQueue(&client.log);
  EXPECT_TRUE(client.log.has("MessageType=ServerHelloDone"));
  EXPECT_TRUE(engine.hasQueuedHandshakeMsg());
  HandshakeMsg* done = engine.dequeueAny(nullptr);
  releaseMsg(done);
  EXPECT_EQ(engine.peekHandshakeMsgType(), -1);
  EXPECT_EQ(engine.dequeueAny(nullptr), nullptr);
}

TEST(TlsHandshakeFraming, OwnMessagesAreFramedAndRecorded) {
  // The head shows how the length prefix varies. At minor 0 the first row has none: 48 bytes give
  // 10000030. Kind 3 has one length byte, so 65 bytes give 41 inside a body of 0x42. Kinds 1 and 2
  // have two in the later versions, so 256 bytes give 0100 inside 0x102. A count of 256 does not
  // fit in kind 3's one byte and is refused, and so is 70000.
  struct Case {
    std::int32_t minor;
    std::int32_t kind;
    std::uint32_t n;
    const char* head;  // null: refused
  } cases[] = {
      {0, 1, 48, "10000030"},  {3, 3, 65, "1000004241"}, {1, 1, 256, "100001020100"},
      {3, 2, 256, "100001020100"}, {3, 3, 256, nullptr}, {0, 3, 70000, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.n);
    TlsClientKeyExchange* cke = TlsClientKeyExchange::create();
    cke->exchangeBytes.appendFill(0xAB, c.n);
    ByteBuffer out;
    EXPECT_EQ(cke->serialize(c.minor, c.kind, out), c.head != nullptr);
    if (c.head) {
      EXPECT_EQ(hexOf(out).substr(0, std::string(c.head).size()), c.head);
      EXPECT_EQ(out.getSize(), std::string(c.head).size() / 2 + c.n);
    }
    releaseMsg(cke);
  }

  TlsFinished* finished = TlsFinished::create();
  std::memcpy(finished->verifyData, "0123456789ab", 12);
  finished->verifyDataLength = 12;
  ByteBuffer bytes;
  finished->serialize(bytes);
  EXPECT_EQ(hexOf(bytes), "1400000c303132333435363738396162");

  // sendFinished adds the message to the transcript and sends it with the
  // version in force.
  EndpointPair pair;
  Tls engine;
  negotiate(engine, 3, 2);
  // The engine holds the message from here, so the test does not release it.
  engine.clientFinished = finished;
  SocketParams params(nullptr);
  ASSERT_TRUE(engine.sendFinished(true, pair.a, 1000, params, nullptr));
  EXPECT_EQ(hexOf(engine.transcript), hexOf(bytes));
  ByteBuffer wire;
  // The record header is 5 bytes and the message 4 + 12 = 16, hence 0010 in the header; 0302 is
  // the TLS 1.1 set above.
  ASSERT_TRUE(pair.b.tlsRecvN(5 + 16, wire, 1000, params, nullptr));
  EXPECT_EQ(hexOf(wire), "1603020010" + hexOf(bytes));
  // With false the other side's Finished is meant, which this engine does not have.
  EXPECT_FALSE(engine.sendFinished(false, pair.a, 1000, params, nullptr));
}

TEST(TlsHandshakeFraming, LongFlightsGoOutInRecordsOf16384) {
  EndpointPair pair;
  Tls engine;
  ByteBuffer flight;
  // The bytes count up and wrap at 256, so a byte lost or doubled at a record border shows in the
  // comparison.
  for (std::uint32_t i = 0; i < 40000; ++i) flight.appendByte(static_cast<std::uint8_t>(i));
  SocketParams params(nullptr);
  ASSERT_TRUE(engine.sendHandshakeMessages(flight, 3, 3, pair.a, 1000, params, nullptr));
  std::string got;
  // 16,384 is the most plaintext a TLS record may carry; 40,000 less two of them leaves 7,232.
  for (std::uint32_t expected : {16384u, 16384u, 7232u}) {
    ByteBuffer header;
    ASSERT_TRUE(pair.b.tlsRecvN(5, header, 1000, params, nullptr));
    EXPECT_EQ(hexOf(header).substr(0, 6), "160303");
    const std::uint32_t n = (std::uint32_t(header.byteAt(3)) << 8) | header.byteAt(4);
    EXPECT_EQ(n, expected);
    ByteBuffer body;
    ASSERT_TRUE(pair.b.tlsRecvN(n, body, 1000, params, nullptr));
    got += bytesOf(body);
  }
  EXPECT_EQ(got, bytesOf(flight));
}

TEST(TlsHandshakeFraming, ClientHelloGoesOutAsTls10RecordAndIntoTheTranscript) {
  ClientSide client(true);
  ASSERT_TRUE(client.ok);
  EndpointPair pair;
  client.engine.transcript.clear();
  ASSERT_TRUE(client.engine.sendClientHello(false, false, pair.a, 1000, client.params, &client.log));
  ByteBuffer wire;
  ASSERT_TRUE(pair.b.tlsRecvN(5 + 512, wire, 1000, client.params, nullptr));
  // The record header: handshake (16), version 0301 and length 0200, which is 512. The hello
  // inside starts with type 01 and length 0001fc, 508.
  EXPECT_EQ(hexOf(wire).substr(0, 10), "1603010200");
  EXPECT_EQ(client.engine.transcript.getSize(), 512u);
  EXPECT_EQ(hexOf(wire).substr(10, 8), "010001fc");
  // The transcript holds handshake bytes without the record header, hence the offset of 5.
  EXPECT_EQ(bytesOf(wire).substr(5), bytesOf(client.engine.transcript));

  Tls bare;
  SocketParams params(nullptr);
  RecordingLog log;
  // Without initClientHello there is no message to build from, and the call says so instead of
  // making one.
  EXPECT_FALSE(bare.sendClientHello(false, false, pair.a, 1000, params, &log));
  EXPECT_TRUE(log.has("error:No client hello to send!"));
}

// After a HelloRetryRequest the first ClientHello is replaced by
// FE 00 00 L and its digest under the retry's suite hash.
TEST(TlsHandshakeFraming, MessageHashReplacesTheFirstClientHello) {
  // The digest is that of abc: SHA-256 with length byte 20 (32 bytes) for 0x1301 and 0x1303,
  // SHA-384 with 30 (48 bytes) for 0x1302.
  struct Case {
    std::int32_t suite;
    const char* head;
  } cases[] = {
      {0x1301, "fe000020ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {0x1303, "fe000020ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {0x1302,
       "fe000030cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7"},
  };
  for (const Case& c : cases) {
    Tls engine;
    // The suite chooses the hash, so it has to be set before the restart.
    engine.currentSuite = *findCipherSuiteById(static_cast<std::uint8_t>(c.suite >> 8),
                                               static_cast<std::uint8_t>(c.suite));
    engine.transcript.appendStr("abc");
    // The mark divides the transcript: the 3 bytes before it are the first hello and get replaced,
    // and the retry behind it stays as it is.
    engine.transcriptMarkServerHello = 3;
    engine.transcript.appendStr("retry");
    ASSERT_TRUE(engine.restartHandshakeHash(nullptr));
    EXPECT_EQ(hexOf(engine.transcript), std::string(c.head) + hexOf(std::string("retry")));
  }
  Tls empty;
  // With no first hello and no suite there is nothing to hash.
  EXPECT_FALSE(empty.restartHandshakeHash(nullptr));
}

}  // namespace
