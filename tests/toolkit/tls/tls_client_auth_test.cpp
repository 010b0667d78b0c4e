// Client authentication pieces and the TLS 1.3 server checks without a
// peer: the CertificateRequest and CertificateVerify parsers, the choice
// of the CertificateVerify hash, the empty Certificate message, the TLS 1.3
// signature schemes and the Finished size check.
#include <gtest/gtest.h>

#include "tests/toolkit/tls/tls_cert_fixtures.h"
#include "tests/toolkit/tls/tls_handshake_test_support.h"
#include "toolkit/crypto/hasher.h"
#include "toolkit/net/socket_settings.h"
#include "toolkit/net/tls_endpoint.h"
#include "toolkit/pubkey/rsa_key.h"
#include "toolkit/pubkey/rsa_ops.h"
#include "toolkit/pubkey/rsa_padding.h"

namespace {

using namespace tls_test;

// An engine put straight into a negotiated version, without a handshake. The major version is 3,
// and the minor runs from 0 for SSL 3.0 through 1, 2 and 3 for TLS 1.0 to 1.2 up to 4 for TLS 1.3.
// The log is verbose because the tests match detail lines as well as errors.
struct Engine {
  explicit Engine(std::int32_t minor) {
    log.setVerbose(true);
    engine.negotiatedMajor = 3;
    engine.negotiatedMinor = minor;
  }
  Tls engine;
  RecordingLog log;
  SocketParams params{nullptr};
  TlsEndpoint endpoint;
};

// One byte holding the low eight bits of the value: u8(64) is the single byte 0x40.
std::string u8(std::uint32_t v) { return std::string(1, static_cast<char>(v)); }

// The body is a count byte and that many certificate types, then, in TLS 1.2 only, a two-byte
// length with (hash, signature) pairs, then a two-byte length with the CA names. That is why the
// rows with minor 1 go from the types straight to the names.
TEST(TlsClientAuth, CertificateRequestParse) {
  struct Case {
    const char* what;
    std::int32_t minor;
    std::string body;
    bool ok;
    const char* error;
    // The position number the parser logs when the body runs out; it tells apart failures that
    // share one error text. 0 means that the row does not check it.
    std::int32_t tooShortLoc;
  };
  // In "types run out" the count says 5 but two bytes follow. In "entry overruns" the outer length
  // 4 is right, as two length bytes and "ab" make 4, but the entry claims 9. In "bad name" the
  // lengths all agree and only the DER check of "ab" can fail.
  const Case cases[] = {
      {"TLS 1.2, two pairs, no names", 3, u8(1) + u8(1) + u16(4) + "\x04\x01\x02\x01" + u16(0), true, nullptr, 0},
      {"TLS 1.0, no pairs", 1, u8(2) + u8(1) + u8(64) + u16(0), true, nullptr, 0},
      {"too short", 3, "\x01\x01", false, "error:Invalid CertificateRequest message", 0},
      {"types run out", 3, u8(5) + u8(1) + u8(2), false, "error:CertificateRequest message too short", 1},
      {"nothing after types", 1, u8(1) + u8(1) + u8(0), false, "error:CertificateRequest message too short", 22},
      {"pairs overrun", 3, u8(1) + u8(1) + u16(6) + "\x04\x01", false, "error:CertificateRequest message too short",
       23},
      {"names length wrong", 1, u8(1) + u8(1) + u16(5) + u16(1), false, "error:CertificateRequest message too short",
       3},
      {"entry overruns", 1, u8(1) + u8(1) + u16(4) + u16(9) + "ab", false,
       "error:CertificateRequest message too short", 5},
      {"bad name", 1, u8(1) + u8(1) + u16(4) + u16(2) + "ab", false, "error:Invalid DistinguishedName DER", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Engine e(c.minor);
    const bool ok = e.engine.processCertificateRequest(reinterpret_cast<const std::uint8_t*>(c.body.data()),
                                                       static_cast<std::uint32_t>(c.body.size()), &e.log);
    EXPECT_EQ(ok, c.ok) << e.log.joined();
    // A parsed message is queued for the handshake to take later; a refused one must leave nothing
    // in the queue.
    EXPECT_EQ(e.engine.hasQueuedHandshakeMsg(), c.ok);
    if (c.error) {
      EXPECT_TRUE(e.log.has(c.error)) << e.log.joined();
    }
    if (c.tooShortLoc) {
      EXPECT_TRUE(e.log.has("tooShortLoc=" + std::to_string(c.tooShortLoc))) << e.log.joined();
    }
  }
}

TEST(TlsClientAuth, CertificateRequestKeepsFourTypesAndTheNames) {
  Engine e(3);
  // The DER of the fixture root's subject, as a CertificateRequest names it.
  TlsCertificates* list = certificatesOf({"ca"});
  ByteBuffer subject;
  ASSERT_TRUE(list->certAt(0, nullptr)->getNameDer(true, subject));
  // The subject's bytes were written to the test's own buffer above, so the list can be let go
  // before the request is built.
  list->decRef();
  const std::string name = bytesOf(subject);
  // Announces five types, the last one 0x40. The names list has two lengths: the outer one counts
  // the inner length field too, hence 2 + name.size().
  const std::string body = u8(5) + "\x01\x02\x03\x04\x40" + u16(2) + "\x04\x01" + u16(2 + name.size()) +
                           u16(name.size()) + name;
  ASSERT_TRUE(e.engine.processCertificateRequest(reinterpret_cast<const std::uint8_t*>(body.data()),
                                                 static_cast<std::uint32_t>(body.size()), &e.log))
      << e.log.joined();
  // Parsing only queues the request. getAcceptableCaDn below works on the engine's
  // certificateRequest, so the test moves the message there itself, as the handshake would.
  e.engine.certificateRequest = e.engine.dequeueCertificateRequest(&e.log);
  ASSERT_NE(e.engine.certificateRequest, nullptr);
  // The fifth type is read and logged as 64 but not stored, and the parser still goes on at the
  // right offset: otherwise the CA name after it would not come out whole.
  EXPECT_EQ(e.engine.certificateRequest->numCertTypes, 4);
  EXPECT_TRUE(e.log.has("certType=64"));
  CharBuilder dn;
  ASSERT_TRUE(e.engine.getAcceptableCaDn(0, dn));
  EXPECT_NE(std::string(dn.getString()).find("Fixture Root CA"), std::string::npos) << dn.getString();
  // One name was sent, so index 1 is past the end and gives false.
  EXPECT_FALSE(e.engine.getAcceptableCaDn(1, dn));
}

TEST(TlsClientAuth, CertVerifyHashChoice) {
  struct Case {
    const char* what;
    // The bytes are those of TLS 1.2: hash 1 is MD5, 2 SHA-1, 4 SHA-256, 5 SHA-384 and 6 SHA-512;
    // signature 1 is RSA and 3 ECDSA. SHA-1 is taken only when no SHA-2 hash is paired with RSA,
    // and 0 means that nothing fits.
    std::vector<std::pair<int, int>> pairs;  // (hash byte, signature byte)
    bool forceSha1;
    std::int32_t hashId;
  };
  const Case cases[] = {
      {"sha256 only", {{4, 1}}, false, HashId::kSha256},
      {"sha256 over sha1", {{2, 1}, {4, 1}}, false, HashId::kSha256},
      {"sha384 over sha1", {{2, 1}, {5, 1}}, false, HashId::kSha384},
      {"sha512 then sha1", {{6, 1}, {2, 1}}, false, HashId::kSha512},
      {"sha1 last", {{2, 1}}, false, HashId::kSha1},
      {"md5 never", {{1, 1}}, false, 0},
      {"ecdsa only", {{4, 3}, {5, 3}}, false, 0},
      {"none", {}, false, 0},
      {"a Windows key keeps sha1", {{4, 1}}, true, HashId::kSha1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TlsCertificateRequest* req = TlsCertificateRequest::create();
    // The two arrays run in parallel: entry i of each makes one pair. The count goes up only after
    // both are written, since it is the index for both.
    for (const auto& p : c.pairs) {
      req->hashAlgs[req->numSigAlgs] = p.first;
      req->sigAlgs[req->numSigAlgs] = p.second;
      ++req->numSigAlgs;
    }
    EXPECT_EQ(req->chooseCertVerifyHash(c.forceSha1), c.hashId);
    // This request was never handed to an engine, so the test has to release it.
    releaseMsg(req);
  }
}

TEST(TlsClientAuth, EmptyCertificateMessage) {
  Engine e(3);
  ByteBuffer out;
  e.engine.buildCertificatesMessage(nullptr, out, &e.log);
  // Without a chain the message is still sent in full form: type 0x0b, the three-byte length 3,
  // then a three-byte certificate list length of 0.
  EXPECT_EQ(hexOf(out), "0b000003000000");
}

// From TLS 1.2 on, two bytes naming the algorithm come before the two-byte signature length; TLS
// 1.1 starts with the length. The length must match what is left exactly: u16(4) before "abc" is
// refused, and so is u16(2).
TEST(TlsClientAuth, CertificateVerifyParse) {
  struct Case {
    const char* what;
    std::int32_t minor;
    std::string body;
    const char* error;
  };
  const Case cases[] = {
      {"TLS 1.2", 3, "\x04\x01" + u16(3) + "abc", nullptr},
      {"TLS 1.3", 4, "\x08\x04" + u16(1) + "a", nullptr},
      {"TLS 1.1", 2, u16(3) + "abc", nullptr},
      {"empty", 3, "", "error:Zero-length CertificateVerify message"},
      {"short", 3, "\x04\x01\x00", "error:Certificate verify message too short (a)"},
      {"length off", 3, "\x04\x01" + u16(4) + "abc", "error:Invalid certificate verify signature length."},
      {"TLS 1.1 one short", 2, u16(2) + "abc",
       "error:Invalid signature length -- does not match message length + 2."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Engine e(c.minor);
    const bool ok = e.engine.processCertificateVerify(reinterpret_cast<const std::uint8_t*>(c.body.data()),
                                                      static_cast<std::uint32_t>(c.body.size()), &e.log);
    EXPECT_EQ(ok, c.error == nullptr) << e.log.joined();
    if (c.error) {
      EXPECT_TRUE(e.log.has(c.error)) << e.log.joined();
    }
  }
}

// The alert a TLS 1.3 CertificateVerify draws before any signature math,
// by scheme and the server key; a refused scheme never reaches the check.
TEST(TlsClientAuth, Tls13SchemesRefused) {
  struct Case {
    std::uint8_t high, low;
    const char* leaf;
    // The alert descriptions are 47 illegal_parameter, 40 handshake_failure and 42
    // bad_certificate. 42 shows that the scheme was accepted and the signature itself was checked.
    std::int32_t alert;
  };
  const Case cases[] = {
      {0x04, 0x01, "leaf_rsa2048", 47},  // PKCS#1 v1.5
      {0x02, 0x01, "leaf_rsa2048", 47},  // SHA-1
      {0x02, 0x03, "leaf_p256", 47},     // ecdsa_sha1
      {0x08, 0x07, "leaf_rsa2048", 47},  // Ed25519
      {0x08, 0x08, "leaf_rsa2048", 40},  // unknown here
      {0x04, 0x03, "leaf_rsa2048", 47},  // ECDSA scheme, RSA key
      {0x05, 0x03, "leaf_p256", 47},     // P-384 scheme, P-256 key
      {0x08, 0x04, "leaf_p256", 47},     // PSS, EC key
      {0x08, 0x04, "leaf_rsa2048", 42},  // fits: the garbage signature is refused
      {0x04, 0x03, "leaf_p256", 42},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.high) + "/" + std::to_string(c.low) + " " + c.leaf);
    RawPeer peer;
    peer.startReading();
    Engine e(4);
    // The suite supplies the hash for the transcript, so it has to be set before the check.
    e.engine.adoptServerCipherSuite(0x13, 0x01, &e.log);
    e.engine.serverCerts = certificatesOf({c.leaf});
    // Forty filler bytes stand for the handshake so far. The mark below at 40 says where the
    // signed part of the transcript ends, here after all of them.
    e.engine.transcript.appendFill(0x16, 40);
    e.engine.transcriptMarkCertVerify = 40;
    // The scheme, a matching length and 64 bytes that are no signature. The message is well
    // formed, so that the parse passes and the refusal comes from the check after it.
    const std::string body = std::string{static_cast<char>(c.high), static_cast<char>(c.low)} + u16(64) +
                             std::string(64, '\x01');
    ASSERT_TRUE(e.engine.processCertificateVerify(reinterpret_cast<const std::uint8_t*>(body.data()),
                                                  static_cast<std::uint32_t>(body.size()), &e.log));
    EXPECT_FALSE(e.engine.tls13ProcessCertificateVerify("TLS 1.3, server CertificateVerify", peer.endpoint, e.params,
                                                        &e.log));
    // Stop the reader before looking at the bytes it collected.
    peer.stopReading();
    const std::string alert = peer.received;
    // The alert goes out unprotected here: five bytes of record header, the level at index 5 and
    // the description at index 6, seven bytes in all.
    ASSERT_GE(alert.size(), 7u) << e.log.joined();
    EXPECT_EQ(static_cast<std::uint8_t>(alert[6]), c.alert) << e.log.joined();
  }
}

TEST(TlsClientAuth, Tls13FinishedOfTheWrongSize) {
  RawPeer peer;
  peer.startReading();
  Engine e(4);
  e.engine.adoptServerCipherSuite(0x13, 0x01, &e.log);
  // The suite 0x1301 uses SHA-256, whose verify data is 32 bytes; 48 would be the size for
  // SHA-384. processFinished takes the message as it comes, and the size is compared only in
  // tls13ProcessFinished.
  const std::string body(48, '\x07');
  ASSERT_TRUE(e.engine.processFinished(reinterpret_cast<const std::uint8_t*>(body.data()), 48, &e.log));
  EXPECT_FALSE(e.engine.tls13ProcessFinished(peer.endpoint, 1000, e.params, &e.log));
  EXPECT_TRUE(e.log.has("error:The verify data is not the expected size.")) << e.log.joined();
  EXPECT_TRUE(e.log.has("verifyDataSz=48"));
}

// The server's check of a client CertificateVerify, on messages our client
// side makes (or a signature made here on purpose wrong): the DigestInfo
// must name the hash the message announces, MD5 is refused.
TEST(TlsClientAuth, ServerChecksClientCertificateVerify) {
  // Both sides get these same bytes as their transcript, so the signature made by one can be
  // checked by the other.
  const std::string handshakeSoFar(300, '\x42');
  struct Case {
    const char* what;
    std::int32_t minor;
    // Empty for the versions before TLS 1.2, where the request carries no such pairs and the
    // version fixes the hashes.
    std::vector<std::pair<int, int>> pairs;  // the request's (hash, signature) bytes
    int tamper;  // 0 none; 1 flip a signature byte; 2 announce MD5; 3 DigestInfo of SHA-384 around the SHA-256 digest
    bool valid;
    std::int32_t alert;
  };
  const Case cases[] = {
      {"TLS 1.2 SHA-256", 3, {{4, 1}}, 0, true, 0},
      {"TLS 1.2 SHA-512", 3, {{6, 1}}, 0, true, 0},
      {"TLS 1.2 SHA-1", 3, {{2, 1}}, 0, true, 0},
      {"TLS 1.1", 2, {}, 0, true, 0},
      {"TLS 1.0", 1, {}, 0, true, 0},
      {"SSL 3.0", 0, {}, 0, true, 0},
      {"a flipped signature byte", 3, {{4, 1}}, 1, false, 42},
      {"MD5 announced", 3, {{4, 1}}, 2, false, 10},
      {"the DigestInfo names another hash", 3, {{4, 1}}, 3, false, 42},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The client side: its CertificateVerify as it goes on the wire.
    RawPeer wire;
    wire.startReading();
    Engine client(c.minor);
    client.engine.transcript.append(handshakeSoFar.data(), static_cast<std::uint32_t>(handshakeSoFar.size()));
    // The server below gets the same 48 bytes. The SSL 3.0 row needs this, since in that version
    // the master secret goes into the hashes that are signed.
    client.engine.masterSecret.appendFill(0x4D, 48);
    client.engine.serverHello = TlsServerHello::create();
    client.engine.certificateRequest = TlsCertificateRequest::create();
    for (const auto& p : c.pairs) {
      TlsCertificateRequest& r = *client.engine.certificateRequest;
      r.hashAlgs[r.numSigAlgs] = p.first;
      r.sigAlgs[r.numSigAlgs++] = p.second;
    }
    ASSERT_TRUE(client.engine.sendCertificateVerify(privateKeyDer("leaf_client"), nullptr, wire.endpoint, 1000,
                                                    client.params, &client.log))
        << client.log.joined();
    // The close_notify adds a second record after the CertificateVerify, which is why the message
    // is cut out below by its record length and not taken as everything received.
    client.engine.sendCloseNotify(wire.endpoint, 1000, client.params, nullptr);
    wire.endpoint.terminateEndpoint(0, nullptr, nullptr, true);
    wire.stopReading();
    ASSERT_GT(wire.received.size(), 9u);
    // Bytes 3 and 4 of the record header are the big-endian length, so this takes just the payload
    // of the first record. The next line drops the four-byte handshake header as well.
    std::string message = wire.received.substr(5, (std::uint8_t(wire.received[3]) << 8) | std::uint8_t(wire.received[4]));
    std::string body = message.substr(4);
    // The seventh byte from the end lies inside the signature, so the message still parses and
    // only the signature check can refuse it.
    if (c.tamper == 1) body[body.size() - 7] ^= 1;
    // The first byte of a TLS 1.2 body is the hash byte, and 1 names MD5.
    if (c.tamper == 2) body[0] = 1;
    if (c.tamper == 3) {
      ByteBuffer digest, info, sig;
      NullLog quiet;
      // The digest and the key are the right ones, but the DigestInfo names SHA-384 while the
      // message announces 04 01, SHA-256 with RSA. The RSA operation itself succeeds, so only a
      // comparison of the DigestInfo can refuse it.
      Hasher::hashBytes(handshakeSoFar.data(), static_cast<std::uint32_t>(handshakeSoFar.size()), HashId::kSha256,
                        digest);
      AsymKey key;
      ASSERT_TRUE(key.loadAnyDer(privateKeyDer("leaf_client"), quiet));
      ASSERT_TRUE(RsaPadding::digestInfo(HashId::kSha384, digest.getData(), digest.getSize(), info, quiet));
      ASSERT_TRUE(signSslSig(info.getData(), info.getSize(), *key.getRsaKey(), sig, quiet));
      body = std::string("\x04\x01") + u16(sig.getSize()) + bytesOf(sig);
    }
    // The old header still fits: none of the changes alters the body's length, because a signature
    // by the same RSA key has the same size.
    message = message.substr(0, 4) + body;

    // The server side: the same transcript, the client's certificate.
    RawPeer back;
    back.startReading();
    Engine server(c.minor);
    server.engine.actingAsServer = true;
    server.engine.masterSecret.appendFill(0x4D, 48);
    server.engine.transcript.append(handshakeSoFar.data(), static_cast<std::uint32_t>(handshakeSoFar.size()));
    // Set between the two appends on purpose: the signature covers the first 300 bytes only,
    // although the CertificateVerify itself is in the transcript when it is checked.
    server.engine.transcriptMarkCertVerify = static_cast<std::int32_t>(handshakeSoFar.size());
    server.engine.transcript.append(message.data(), static_cast<std::uint32_t>(message.size()));
    // The server takes the public key from this certificate, so it must belong to the key that
    // signed.
    server.engine.clientCerts = certificatesOf({"leaf_client"});
    ASSERT_TRUE(server.engine.processCertificateVerify(reinterpret_cast<const std::uint8_t*>(body.data()),
                                                       static_cast<std::uint32_t>(body.size()), &server.log));
    // The parse above accepts the tampered bodies too; the verdict falls here. 42 is
    // bad_certificate and 10 is unexpected_message, the answer to the MD5 announcement.
    EXPECT_EQ(server.engine.svrProcessCertificateVerify(back.endpoint, server.params, &server.log), c.valid)
        << server.log.joined();
    back.endpoint.terminateEndpoint(0, nullptr, nullptr, true);
    back.stopReading();
    if (c.valid) {
      EXPECT_TRUE(server.log.has("info:CertificateVerify signature is valid."));
    } else {
      ASSERT_GE(back.received.size(), 7u) << server.log.joined();
      EXPECT_EQ(static_cast<std::uint8_t>(back.received[6]), c.alert) << server.log.joined();
    }
  }
}

}  // namespace
