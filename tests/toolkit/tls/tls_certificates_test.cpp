// The peer's certificates: Certificate messages in both layouts (bodies
// that `openssl s_server` sent, recorded with s_client -msg, and bodies
// made here), CertificateStatus, the ordering of a received list, and the
// chain check over openssl-made fixtures with the trust source, the
// trusted-root registry and the process-wide switches.
#include <gtest/gtest.h>

#include <memory>

#include "tests/toolkit/tls/tls_cert_fixtures.h"
#include "tests/toolkit/tls/tls_test_support.h"
#include "toolkit/certstore/trusted_root_registry.h"
#include "toolkit/certstore/trusted_roots_impl.h"
#include "toolkit/core/string_table.h"

namespace {

using namespace tls_test;

// Feeds the TLS engine Certificate and CertificateStatus bodies and checks what it queues, logs,
// orders and accepts. Message tests take bodies from recorded hex files or certificateBody and
// pass them through parse, which also takes the resulting list off the engine's queue. Ordering
// tests, and the larger table of chain checks, skip the message layer: they build a list from
// fixture names and call orderChain or validateCerts on it, the latter with a TrustSource. The
// self-signed and system-root switches and the trusted-root registry are process-wide, so
// TrustSettings sets them before a check and resets them after it.
std::string recorded(const char* name) {
  std::string hex = ks::test::ReadFile(ks::test::SourceDir() / "tests/toolkit/tls/data" / name);
  return bytesOf(fromHex(hex));
}

// The body of a recorded message (the 4-byte header cut off).
std::string recordedBody(const char* name) { return recorded(name).substr(4); }

// Reports the parser's verdict through ok and the queued list through the return value, so a test
// can check both separately. The list comes with a reference that the test releases with
// releaseMsg or hands to an engine.
TlsCertificates* parse(Tls& engine, const std::string& body, RecordingLog& log, bool& ok) {
  ok = engine.processTlsCertificates(reinterpret_cast<const std::uint8_t*>(body.data()),
                                     static_cast<std::uint32_t>(body.size()), &log);
  // Runs after a refused body too; a null result then shows that nothing was queued.
  return engine.dequeueCertificate(&log);
}

TEST(TlsCertificateMessage, Layouts) {
  const std::string leaf = certDer("leaf_rsa2048");
  const std::string inter = certDer("inter");
  // The length 4 is given because the literal holds NUL bytes: built from a plain C string, it
  // would end at the first byte and be empty.
  const std::string ext = std::string("\x00\x05\x00\x00", 4);  // status_request, empty
  // The failing rows are off by small, exact amounts. "entry length overruns" has a correct list
  // length, leaf + 3, but its entry claims leaf + 1 bytes, one more than remain. "two bytes after
  // an entry" counts its two spare bytes in the list length, leaf + 5, so the parser starts a
  // second entry and finds less than a 3-byte length. "not a certificate" is well framed, 8 = 3 +
  // 5, and fails only on its content.
  struct Case {
    const char* name;
    // Minor part of protocol version 3.x: 1 is TLS 1.0, 3 is TLS 1.2 and 4 is TLS 1.3.
    std::int32_t minor;
    std::string body;
    bool ok;
    // Compared only when a list came back; failing rows carry 0 as a filler.
    std::int32_t certs;
    const char* line;  // a line the log must hold
  } cases[] = {
      {"s_server TLS 1.2", 3, recordedBody("s_server_certificate_tls12.hex"), true, 2, "numCertificates=2"},
      {"s_server TLS 1.3", 4, recordedBody("s_server_certificate_tls13.hex"), true, 2, "numCertificates=2"},
      {"TLS 1.0 layout", 1, certificateBody({leaf}), true, 1, "numCertificates=1"},
      {"empty list", 3, std::string(3, '\0'), true, 0, "info:Warning, no certificates were received!"},
      {"TLS 1.3 empty list", 4, std::string(4, '\0'), true, 0, "info:Warning, no certificates were received!"},
      {"TLS 1.3 entry extension skipped", 4, certificateBody({leaf, inter}, true, "", ext), true, 2,
       "certExtensionsLen=4"},
      {"TLS 1.3 request context kept", 4, certificateBody({leaf}, true, "ctx"), true, 1, "requestContextLen=3"},
      {"list length one short", 3, be24(leaf.size() + 2) + be24(leaf.size()) + leaf, false, 0,
       "error:Total certificate message length is incorrect."},
      {"list length overruns", 3, be24(leaf.size() + 10) + be24(leaf.size()) + leaf, false, 0,
       "error:Total certificate message length is incorrect."},
      {"entry length overruns", 3, be24(leaf.size() + 3) + be24(leaf.size() + 1) + leaf, false, 0,
       "error:Certificate message too short (2)"},
      {"two bytes after an entry", 3, be24(leaf.size() + 5) + be24(leaf.size()) + leaf + std::string(2, '\0'), false, 0,
       "error:Certificate message too short (1)"},
      {"TLS 1.3 entry without extensions", 4, std::string(1, '\0') + be24(leaf.size() + 3) + be24(leaf.size()) + leaf,
       false, 0, "error:Certificate message too short (3)"},
      {"TLS 1.3 extensions overrun", 4,
       std::string(1, '\0') + be24(leaf.size() + 5) + be24(leaf.size()) + leaf + std::string("\x00\x09", 2), false, 0,
       "error:Certificate message too short (4)"},
      {"TLS 1.3 context overruns", 4, std::string("\x09\x00\x00\x00", 4), false, 0,
       "error:Invalid Certificate handshake message."},
      {"too short", 3, std::string(2, '\0'), false, 0, "error:Zero-length Certificate message"},
      {"TLS 1.3 too short", 4, std::string(3, '\0'), false, 0, "error:Zero-length Certificate message"},
      {"not a certificate", 3, be24(8) + be24(5) + "hello", false, 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Tls engine;
    // The version must be settled before parsing because it selects the layout. Three zero bytes
    // are an empty list in TLS 1.2, but too short in TLS 1.3, where a context length byte comes
    // before the 3-byte list length.
    negotiate(engine, 3, c.minor);
    RecordingLog log;
    log.setVerbose(true);
    bool ok = false;
    TlsCertificates* list = parse(engine, c.body, log, ok);
    EXPECT_EQ(ok, c.ok) << log.joined();
    // Nothing is queued from a failed message.
    EXPECT_EQ(list != nullptr, c.ok);
    // parse has already taken the list, so anything still queued here would be a second message
    // from one body.
    EXPECT_FALSE(engine.hasQueuedHandshakeMsg());
    if (list) {
      EXPECT_EQ(list->numCerts(), c.certs);
    }
    if (c.line) {
      EXPECT_TRUE(log.has(c.line)) << log.joined();
    }
    // Also reached with a null list on the failing rows.
    releaseMsg(list);
  }
  // The context stands as received.
  Tls engine;
  // Only the TLS 1.3 layout has a request context, so this part needs minor version 4.
  negotiate(engine, 3, 4);
  RecordingLog log;
  bool ok = false;
  TlsCertificates* list = parse(engine, certificateBody({leaf}, true, "ctx"), log, ok);
  // The body carries a length byte 3 and then "ctx"; the engine keeps the three bytes without the
  // length.
  EXPECT_EQ(bytesOf(engine.tls13CertRequestContext), "ctx");
  releaseMsg(list);
}

// Checks that parsing keeps the order of the message: the server's own certificate at index 0, its
// issuer at 1. Comparing whole DER encodings also shows that the bytes came through unchanged.
TEST(TlsCertificateMessage, RecordedChainIsTheServersInOrder) {
  Tls engine;
  negotiate(engine, 3, 3);
  RecordingLog log;
  bool ok = false;
  TlsCertificates* list = parse(engine, recordedBody("s_server_certificate_tls12.hex"), log, ok);
  ASSERT_NE(list, nullptr);
  // Fatal on a mismatch, since the next lines dereference entries 0 and 1.
  ASSERT_EQ(list->numCerts(), 2);
  EXPECT_EQ(bytesOf(list->certAt(0, nullptr)->der()), certDer("leaf_rsa2048"));
  EXPECT_EQ(bytesOf(list->certAt(1, nullptr)->der()), certDer("inter"));
  // With two certificates, 2 is the first index out of range: the result is null and an error is
  // logged.
  EXPECT_EQ(list->certAt(2, &log), nullptr);
  EXPECT_TRUE(log.has("error:Certificate not available in TlsCertificates object."));
  releaseMsg(list);
}

// A body is a type byte, a 3-byte length and the response. Type 1 is accepted with an empty
// response and with the five bytes "hello", which are no OCSP response, so the content is not
// judged at this point. Type 2 is refused, and so is a body that ends inside the length.
TEST(TlsCertificateMessage, CertificateStatus) {
  struct Case {
    std::string body;
    bool ok;
    const char* line;
  } cases[] = {
      {std::string("\x01\x00\x00", 3), true, nullptr},
      {std::string("\x01\x00\x00\x05hello", 8), true, nullptr},
      {std::string("\x02\x00\x00", 3), false, "statusType=2"},
      {std::string("\x01\x00", 2), false, "error:Invalid CertificateStatus message"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(hexOf(c.body));
    Tls engine;
    RecordingLog log;
    EXPECT_EQ(engine.processCertificateStatus(reinterpret_cast<const std::uint8_t*>(c.body.data()),
                                              static_cast<std::uint32_t>(c.body.size()), &log),
              c.ok);
    if (c.line) {
      EXPECT_TRUE(log.has(c.line)) << log.joined();
    }
    // The two-byte body is refused for its size, so the complaint about the type is expected only
    // where all four header bytes are there.
    if (!c.ok && c.body.size() >= 3) {
      EXPECT_TRUE(log.has("error:Unrecognized CerticateStatusType"));
    }
  }
}

// Gives the DER encodings in list order, so that one vector comparison covers order, count and
// content.
std::vector<std::string> dersOf(const TlsCertificates& list) {
  std::vector<std::string> out;
  for (std::int32_t i = 0; i < list.numCerts(); ++i) out.push_back(bytesOf(list.certAt(i, nullptr)->der()));
  return out;
}

// Orders lists that were sent in various orders and compares the result with the expected
// sequence; for example ca, inter, leaf must come out fully reversed. The ordering works in place,
// on the list the test holds.
TEST(TlsCertificateList, OrderPutsEachIssuerAfterItsCertificate) {
  struct Case {
    std::vector<std::string> sent;
    std::vector<std::string> ordered;
  } cases[] = {
      {{"leaf_rsa2048", "inter", "ca"}, {"leaf_rsa2048", "inter", "ca"}},
      {{"leaf_rsa2048", "ca", "inter"}, {"leaf_rsa2048", "inter", "ca"}},
      {{"ca", "inter", "leaf_rsa2048"}, {"leaf_rsa2048", "inter", "ca"}},
      {{"inter", "leaf_p256"}, {"leaf_p256", "inter"}},
      // Two certificates naming each other stop the walk; nothing is lost.
      {{"loop_a", "loop_b"}, {"loop_a", "loop_b"}},
  };
  for (const Case& c : cases) {
    // The deleter drops the list's one reference at the end of each row.
    std::unique_ptr<TlsCertificates, void (*)(TlsCertificates*)> list(certificatesOf(c.sent),
                                                                       [](TlsCertificates* l) { l->decRef(); });
    list->orderChain(nullptr);
    std::vector<std::string> want;
    for (const auto& n : c.ordered) want.push_back(certDer(n));
    // The failure text reads sent[1], so each row needs at least two names.
    EXPECT_EQ(dersOf(*list), want) << c.sent[0] << "," << c.sent[1];
  }
}

// Restores the process-wide switches and the trusted-root registry.
struct TrustSettings {
  // Sets both switches for the whole process. The object has to live as long as the checks that
  // depend on them.
  TrustSettings(bool rejectSelfSigned, bool trustSystem) {
    put_RejectSelfSigned(rejectSelfSigned);
    put_TrustSystemCaRoots(trustSystem);
  }
  // Puts back fixed values, self-signed certificates allowed and system roots trusted, not the
  // values found at construction. The roots are deactivated while this object still holds its
  // reference, and only then released.
  ~TrustSettings() {
    put_RejectSelfSigned(false);
    put_TrustSystemCaRoots(true);
    if (roots) {
      roots->Deactivate();
      roots->decRef();
    }
  }
  // With no names it leaves the registry alone and roots null. Otherwise it fills a new set and
  // activates it once complete. Call it at most once per object: a second call would overwrite the
  // only pointer to the first set.
  void activate(const std::vector<std::string>& names) {
    if (names.empty()) return;
    roots = TrustedRootsImpl::create();
    NullLog quiet;
    for (const auto& n : names) {
      const std::string der = certDer(n);
      Certificate* cert = createFromBinary(reinterpret_cast<const std::uint8_t*>(der.data()),
                                           static_cast<std::uint32_t>(der.size()), nullptr, quiet);
      // Holds the certificate across AddCert; the matching decRef gives up this function's share.
      cert->incRef();
      EXPECT_TRUE(roots->AddCert(cert));
      cert->decRef();
    }
    EXPECT_TRUE(roots->Activate());
  }
  // Null until activate has certificates to add; from then on it owns one reference, which the
  // destructor drops.
  TrustedRootsImpl* roots = nullptr;
};

// Flips the lowest bit of the fifth byte from the end. A certificate ends with its signature
// value, so the length and the outer structure stay as they were and only the signature is wrong.
std::string withBadSignature(const std::string& der) {
  std::string out = der;
  out[out.size() - 5] = static_cast<char>(out[out.size() - 5] ^ 0x01);
  return out;
}

// Each row is one chain check: the list sent, the roots known, the role, the switches, and the
// verdict with a log line that names the reason. The reason matters for the refused rows, since a
// refusal for some other cause would otherwise pass unnoticed.
TEST(TlsChainCheck, Decisions) {
  struct Case {
    const char* name;
    std::vector<std::string> sent;
    std::vector<std::string> trusted;   // the trust source's certificates
    std::vector<std::string> registry;  // the activated trusted roots
    // True judges the list as a client's: the leaf's extended key usage must allow client
    // authentication instead of server authentication, and an empty list can be refused.
    bool clientMode = false;
    // Acceptable root names for a client's chain. Left empty, the root's name is not restricted,
    // as the plain "clientAuth-only leaf as a client" row shows.
    std::vector<std::string> caNames;
    bool rejectSelfSigned = false;
    // False makes the check ignore a root found in the trust source, while one in the activated
    // registry still counts.
    bool trustSystem = true;
    bool ok;
    // Null where only the verdict is checked.
    const char* line;
  } cases[] = {
      {"leaf and intermediate", {"leaf_rsa2048", "inter"}, {"ca"}, {}, false, {}, false, true, true,
       "info:All certificate signatures verified."},
      {"root sent too", {"leaf_rsa2048", "inter", "ca"}, {"ca"}, {}, false, {}, false, true, true, nullptr},
      {"out of order", {"leaf_rsa2048", "ca", "inter"}, {"ca"}, {}, false, {}, false, true, true, nullptr},
      {"intermediate from the trust source", {"leaf_p384"}, {"inter", "ca"}, {}, false, {}, false, true, true,
       "info:Found issuer in system certs."},
      {"root only in the registry", {"leaf_p256", "inter"}, {}, {"ca"}, false, {}, false, false, true,
       "info:Found issuer in TrustedRoots."},
      {"root in the trust source, system roots off", {"leaf_rsa2048", "inter"}, {"ca"}, {}, false, {}, false, false,
       false, "info:Ignoring the root cert found in the system certificates because TrustSystemCaRoots is false."},
      {"no issuer anywhere", {"leaf_rsa2048", "inter"}, {}, {}, false, {}, false, true, false,
       "error:Unable to build certificate chain to root.."},
      {"expired leaf", {"leaf_expired", "inter"}, {"ca"}, {}, false, {}, false, true, false, "expiredCert=expired"},
      {"two CAs naming each other", {"loop_leaf"}, {"loop_a", "loop_b"}, {}, false, {}, false, true, false,
       "error:The chain of authentication is too long.  This is likely an infinite loop.."},
      {"attacker's root with the real root's name", {"attacker_leaf", "attacker_root"}, {"ca"}, {}, false, {}, false,
       true, false, "error:Unable to build certificate chain to root.."},
      {"attacker's leaf under the real root's name", {"attacker_leaf"}, {"ca"}, {}, false, {}, false, true, false,
       "error:Failed to unsign certificate signature."},
      {"attacker's root in the registry's name", {"attacker_leaf", "attacker_root"}, {}, {"ca"}, false, {}, false,
       true, false, "error:Unable to build certificate chain to root.."},
      {"lone self-signed, not trusted", {"self"}, {}, {}, false, {}, false, true, false,
       "error:Unable to build certificate chain to root.."},
      {"lone self-signed, trusted", {"self"}, {"self"}, {}, false, {}, false, true, true, nullptr},
      {"lone self-signed, RejectSelfSigned", {"self"}, {"self"}, {}, false, {}, true, true, false,
       "error:Rejecting self-signed TLS server certificate because TrustedRoots.RejectSelfSigned is true."},
      {"RejectSelfSigned leaves chains alone", {"leaf_rsa2048", "inter"}, {"ca"}, {}, false, {}, true, true, true,
       nullptr},
      {"intermediate without cA", {"noca_leaf", "noca_inter"}, {"ca"}, {}, false, {}, false, true, false,
       "error:The issuer is not a CA certificate (basicConstraints)."},
      {"clientAuth-only leaf as a server", {"leaf_client", "inter"}, {"ca"}, {}, false, {}, false, true, false,
       "error:The server certificate's extended key usage does not allow server authentication."},
      {"clientAuth-only leaf as a client", {"leaf_client", "inter"}, {"ca"}, {}, true, {}, false, true, true, nullptr},
      {"serverAuth-only leaf as a client", {"leaf_rsa2048", "inter"}, {"ca"}, {}, true, {}, false, true, false,
       "error:The client certificate's extended key usage does not allow client authentication."},
      {"client root among the acceptable names", {"leaf_client", "inter"}, {"ca"}, {}, true,
       {"O=Fixture Trust, CN=Fixture Root CA"}, false, true, true, "ClientCert_Root_CA_DN=O=Fixture Trust, CN=Fixture Root CA"},
      {"client root not acceptable", {"leaf_client", "inter"}, {"ca"}, {}, true, {"CN=Other CA"}, false, true, false,
       "error:Client's root CA DN does not match any acceptable CA DN."},
      {"empty list as a server", {}, {}, {}, false, {}, false, true, true, nullptr},
      {"empty list as a client with names", {}, {}, {}, true, {"CN=Other CA"}, false, true, false,
       "error:The server requires a valid client certificate, but the client provided none."},
      {"RSA-PSS leaf", {"leaf_pss", "inter"}, {"ca"}, {}, false, {}, false, true, true, nullptr},
      {"DSA leaf", {"leaf_dsa", "inter"}, {"ca"}, {}, false, {}, false, true, true, nullptr},
      {"RSA-1024 leaf", {"leaf_rsa1024", "inter"}, {"ca"}, {}, false, {}, false, true, true, nullptr},
      {"version 1 root of the trust source", {"v1_leaf"}, {"v1_root"}, {}, false, {}, false, true, true, nullptr},
      {"version 1 root sent, not trusted", {"v1_leaf", "v1_root"}, {}, {}, false, {}, false, true, false,
       "error:Unable to build certificate chain to root.."},
      {"version 1 intermediate", {"v1_inter_leaf", "v1_inter"}, {"ca"}, {}, false, {}, false, true, false,
       "error:The issuer is not a version 3 CA certificate."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Made first in the row, so it is destroyed last, after the engine and the trust source.
    TrustSettings settings(c.rejectSelfSigned, c.trustSystem);
    settings.activate(c.registry);
    TrustSource source(c.trusted);
    TlsCertificates* list = certificatesOf(c.sent);
    Tls engine;
    for (const auto& n : c.caNames) engine.addAcceptableCaDn(n.c_str());
    RecordingLog log;
    EXPECT_EQ(engine.validateCerts(*list, c.clientMode, &source, &log), c.ok) << log.joined();
    if (c.line) {
      EXPECT_TRUE(log.has(c.line)) << log.joined();
    }
    // Every accepted chain went through the whole judgement.
    if (c.ok && !c.sent.empty()) {
      EXPECT_TRUE(log.has("info:All certificate signatures verified.")) << log.joined();
    }
    // The line stands for a completed judgement, so it must be missing even where the signatures
    // are good and the refusal is for a date, a key usage or a root name.
    if (!c.ok) {
      EXPECT_FALSE(log.has("info:All certificate signatures verified.")) << log.joined();
    }
    list->decRef();
  }
}

// Sends a leaf with one altered signature bit along with its genuine issuer and a trusted root, so
// the signature is the only thing wrong with the chain.
TEST(TlsChainCheck, BadSignatureIsRefused) {
  TrustSource source({"ca"});
  TlsCertificates* list = TlsCertificates::create();
  NullLog quiet;
  for (const std::string& der : {withBadSignature(certDer("leaf_rsa2048")), certDer("inter")})
    list->certs.append(X509CertRef::newFromDer(reinterpret_cast<const std::uint8_t*>(der.data()),
                                               static_cast<std::uint32_t>(der.size()), quiet));
  // Both certificates have to be in the list; otherwise the refusal below could come from a
  // missing leaf instead of the bad signature.
  ASSERT_EQ(list->numCerts(), 2);
  Tls engine;
  RecordingLog log;
  EXPECT_FALSE(engine.validateCerts(*list, false, &source, &log));
  EXPECT_FALSE(log.has("info:All certificate signatures verified.")) << log.joined();
  list->decRef();
}

// Validates through the engine's own serverCerts list and checks that an issuer taken from the
// trust source is added to it, after the certificates that were sent.
TEST(TlsChainCheck, TheEnginesListKeepsTheIssuersFound) {
  TrustSource source({"ca"});
  Tls engine;
  negotiate(engine, 3, 3);
  RecordingLog log;
  // With no list at all the check fails, unlike the empty list that validateCerts accepts from a
  // server.
  EXPECT_FALSE(engine.validateServerCerts(&source, &log));
  bool ok = false;
  // The dequeued reference passes to the engine, so this test does not release it.
  engine.serverCerts = parse(engine, certificateBody({certDer("leaf_rsa2048"), certDer("inter")}), log, ok);
  ASSERT_NE(engine.serverCerts, nullptr);
  EXPECT_EQ(engine.numServerCerts(), 2);
  EXPECT_TRUE(engine.validateServerCerts(&source, &log)) << log.joined();
  // Two certificates were sent and the root was found in the trust source, which makes three, with
  // the root at index 2.
  ASSERT_EQ(engine.numServerCerts(), 3);
  EXPECT_EQ(bytesOf(engine.getServerCert(2, nullptr)->der()), certDer("ca"));
  EXPECT_EQ(engine.getServerCert(3, nullptr), nullptr);
}

}  // namespace
