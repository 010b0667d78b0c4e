// The client's computation of one whole SSH key exchange, without the
// network: a fresh ephemeral key, the shared secret with the server's
// value, the exchange hash over a transcript of OpenSSH's size, the
// host-key signature checked, and keys A to F derived (aes256-ctr with
// hmac-sha2-256). Ours runs the transport's steps (parseKexDhReply,
// computeExchangeHash, verifyHostKey, calculateKeys, and what
// sendCurve25519Init and sendEcDhInit do before they send); libcrypto does
// the same steps with EVP and BN. The server's values and signatures are
// made once with libcrypto. The signature is over a fixed H, put in place
// of the fresh one just before the check on both sides.
//
//   curve25519-sha256 with ssh-ed25519
//   ecdh-sha2-nistp256 with ecdsa-sha2-nistp256
//   diffie-hellman-group-exchange-sha256 on a 2048-bit group (the group
//   14 prime) with rsa-sha2-256 and a 3072-bit key; both sides draw a
//   2048-bit exponent.
//
// Prints exchanges per second and the ratio (target: at least 0.8x).
#include <benchmark/benchmark.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench/support/recording_reporter.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/crypto/fortuna.h"
#include "toolkit/crypto/r250.h"
#include "toolkit/pubkey/ssh_wire.h"
#include "toolkit/pubkey/x25519.h"
#include "toolkit/ssh/ssh_transport.h"

namespace {

// Selects the key exchange together with its host-key type; Setup, Ours and Peer all branch on it.
enum class Kind { kCurve25519, kNistp256, kGex2048 };

using Bytes = std::vector<unsigned char>;

ByteBuffer bufferOf(const Bytes& b) {
  ByteBuffer out;
  out.append(b.data(), static_cast<std::uint32_t>(b.size()));
  return out;
}

// SSH's string type: a 4-byte big-endian length, then the bytes. A length of 300 is written as 00
// 00 01 2c.
void appendString(Bytes& out, const Bytes& s) {
  const std::uint32_t n = static_cast<std::uint32_t>(s.size());
  const unsigned char len[4] = {static_cast<unsigned char>(n >> 24), static_cast<unsigned char>(n >> 16),
                                static_cast<unsigned char>(n >> 8), static_cast<unsigned char>(n)};
  out.insert(out.end(), len, len + 4);
  out.insert(out.end(), s.begin(), s.end());
}

// SSH's mpint for a non-negative big-endian number. v is a copy, so it can be trimmed in place: 00
// 00 80 loses its zeros, gets one back because 0x80 would read as a negative sign, and goes out as
// 00 00 00 02 00 80. Zero becomes an empty string.
void appendMpint(Bytes& out, Bytes v) {
  std::size_t i = 0;
  while (i < v.size() && v[i] == 0) ++i;
  v.erase(v.begin(), v.begin() + static_cast<long>(i));
  if (!v.empty() && (v[0] & 0x80)) v.insert(v.begin(), 0);
  appendString(out, v);
}

// Big-endian without leading zeros, as BN_num_bytes counts only the bytes in use; zero gives an
// empty result.
Bytes bnBytes(const BIGNUM* n) {
  Bytes out(static_cast<std::size_t>(BN_num_bytes(n)));
  BN_bn2bin(n, out.data());
  return out;
}

Bytes text(const char* s) { return Bytes(s, s + std::strlen(s)); }

Bytes digest(const EVP_MD* md, const Bytes& in) {
  Bytes out(static_cast<std::size_t>(EVP_MD_get_size(md)));
  unsigned int n = 0;
  EVP_Digest(in.data(), in.size(), out.data(), &n, md, nullptr);
  return out;
}

// What both sides share: the transcript, the server's values and keys.
struct Setup {
  // Kept so that Ours and Peer can branch on it. They hold a reference to the Setup and only read
  // from it.
  Kind kind;
  // The identification lines without their line ends, the form in which they enter the exchange
  // hash.
  Bytes vc = text("SSH-2.0-Vexmoor_bench"), vs = text("SSH-2.0-OpenSSH_9.2p1 Debian-2+deb12u3");
  // Filler in place of the two KEXINIT messages: for this measurement their length matters, not
  // their content.
  Bytes ic = Bytes(1100, 0x41), is = Bytes(1080, 0x53);
  // hostKeyBlob and sigBlob are in SSH wire format; fixedH is the 32-byte value that the signature
  // covers.
  Bytes hostKeyBlob, sigBlob, fixedH;
  Bytes serverPublic;  // Q_S, or f
  // Set only for the group exchange. For the other kinds they stay null, which BN_free accepts.
  BIGNUM *p = nullptr, *g = nullptr, *f = nullptr;
  EVP_PKEY* hostKey = nullptr;       // the server's public host key, for libcrypto
  // Stays null for the group exchange, where the server's value is the number f.
  EVP_PKEY* serverEphemeral = nullptr;
  // The server's whole reply message, type byte first, as parseKexDhReply gets it.
  ByteBuffer reply;
  bool ok = false;

  explicit Setup(Kind k);
  ~Setup() {
    BN_free(p);
    BN_free(g);
    BN_free(f);
    EVP_PKEY_free(hostKey);
    EVP_PKEY_free(serverEphemeral);
  }
};

const char* const kGroup14 =
    "FFFFFFFFFFFFFFFFC90FDAA22168C234C4C6628B80DC1CD129024E088A67CC74020BBEA63B139B22514A08798E3404DDEF9519B3CD3A431B"
    "302B0A6DF25F14374FE1356D6D51C245E485B576625E7EC6F44C42E9A637ED6B0BFF5CB6F406B7EDEE386BFB5A899FA5AE9F24117C4B1F"
    "E649286651ECE45B3DC2007CB8A163BF0598DA48361C55D39A69163FA8FD24CF5F83655D23DCA3AD961C62F356208552BB9ED529077096"
    "966D670C354E4ABC9804F1746C08CA18217C32905E462E36CE3BE39E772C180E86039B2783A2EC07A28FB5C55DF06F4C52C9DE2BCBF695"
    "5817183995497CEA956AE515D2261898FA051015728E5A8AACAA68FFFFFFFFFFFFFFFF";

Setup::Setup(Kind k) : kind(k) {
  // 32 bytes, the length of a SHA-256 exchange hash, so it can take the place of a real one.
  fixedH = Bytes(32, 0x5a);
  // The host key and its signature over fixedH.
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  Bytes sig;
  size_t sigLen = 0;
  const char* sigName = nullptr;
  if (k == Kind::kCurve25519) {
    hostKey = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
    // No digest is named, because Ed25519 hashes by itself. The first EVP_DigestSign call has no
    // buffer and only asks for the size; the second one signs.
    EVP_DigestSignInit(md, nullptr, nullptr, nullptr, hostKey);
    EVP_DigestSign(md, nullptr, &sigLen, fixedH.data(), fixedH.size());
    sig.resize(sigLen);
    EVP_DigestSign(md, sig.data(), &sigLen, fixedH.data(), fixedH.size());
    Bytes pub(32);
    size_t pubLen = 32;
    EVP_PKEY_get_raw_public_key(hostKey, pub.data(), &pubLen);
    appendString(hostKeyBlob, text("ssh-ed25519"));
    appendString(hostKeyBlob, pub);
    sigName = "ssh-ed25519";
  } else if (k == Kind::kNistp256) {
    hostKey = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
    // EVP hashes its input with SHA-256 before signing, so the signature covers SHA-256 of fixedH;
    // the check in Peer::verify does the same.
    EVP_DigestSignInit(md, nullptr, EVP_sha256(), nullptr, hostKey);
    EVP_DigestSign(md, nullptr, &sigLen, fixedH.data(), fixedH.size());
    // The size query gives an upper limit. The second call sets sigLen to the real length, and
    // that is what the parser below receives.
    Bytes der(sigLen);
    EVP_DigestSign(md, der.data(), &sigLen, fixedH.data(), fixedH.size());
    // d2i moves the pointer it is given past what it read, so it gets a copy.
    const unsigned char* pder = der.data();
    ECDSA_SIG* es = d2i_ECDSA_SIG(nullptr, &pder, static_cast<long>(sigLen));
    // SSH carries an ECDSA signature as two mpints and not as DER. The get0 calls return numbers
    // that es still owns, so es is freed only after both are copied.
    appendMpint(sig, bnBytes(ECDSA_SIG_get0_r(es)));
    appendMpint(sig, bnBytes(ECDSA_SIG_get0_s(es)));
    ECDSA_SIG_free(es);
    // An uncompressed P-256 point: one byte 04, then two coordinates of 32 bytes, 65 in all.
    Bytes pub(65);
    size_t pubLen = 0;
    EVP_PKEY_get_octet_string_param(hostKey, OSSL_PKEY_PARAM_PUB_KEY, pub.data(), pub.size(), &pubLen);
    appendString(hostKeyBlob, text("ecdsa-sha2-nistp256"));
    appendString(hostKeyBlob, text("nistp256"));
    appendString(hostKeyBlob, pub);
    sigName = "ecdsa-sha2-nistp256";
  } else {
    // EVP_PKEY_Q_keygen is variadic and reads the key size as a size_t, so the cast is needed; a
    // plain int may have another width.
    hostKey = EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(3072));
    EVP_DigestSignInit(md, nullptr, EVP_sha256(), nullptr, hostKey);
    EVP_DigestSign(md, nullptr, &sigLen, fixedH.data(), fixedH.size());
    sig.resize(sigLen);
    EVP_DigestSign(md, sig.data(), &sigLen, fixedH.data(), fixedH.size());
    BIGNUM *n = nullptr, *e = nullptr;
    EVP_PKEY_get_bn_param(hostKey, OSSL_PKEY_PARAM_RSA_N, &n);
    EVP_PKEY_get_bn_param(hostKey, OSSL_PKEY_PARAM_RSA_E, &e);
    // The key blob keeps the type name "ssh-rsa" whatever hash signs; only the signature blob says
    // rsa-sha2-256. In the blob e comes before n.
    appendString(hostKeyBlob, text("ssh-rsa"));
    appendMpint(hostKeyBlob, bnBytes(e));
    appendMpint(hostKeyBlob, bnBytes(n));
    BN_free(n);
    BN_free(e);
    sigName = "rsa-sha2-256";
  }
  EVP_MD_CTX_free(md);
  // Two nested strings, the algorithm name and the signature. For ECDSA the inner one holds the
  // two mpints built above.
  appendString(sigBlob, text(sigName));
  appendString(sigBlob, sig);

  // The server's ephemeral value.
  if (k == Kind::kCurve25519) {
    serverEphemeral = EVP_PKEY_Q_keygen(nullptr, nullptr, "X25519");
    serverPublic.resize(32);
    size_t n = 32;
    EVP_PKEY_get_raw_public_key(serverEphemeral, serverPublic.data(), &n);
  } else if (k == Kind::kNistp256) {
    serverEphemeral = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
    serverPublic.resize(65);
    size_t n = 0;
    EVP_PKEY_get_octet_string_param(serverEphemeral, OSSL_PKEY_PARAM_PUB_KEY, serverPublic.data(), 65, &n);
  } else {
    // p and g start as null, so these calls allocate them; the destructor frees them.
    BN_hex2bn(&p, kGroup14);
    BN_dec2bn(&g, "2");
    BIGNUM* y = BN_new();
    // The server's secret exponent, exactly 256 bits long. It is used once to make f and then
    // dropped, as both clients compute K from f and their own exponent.
    BN_rand(y, 256, BN_RAND_TOP_ONE, BN_RAND_BOTTOM_ANY);
    f = BN_new();
    BN_CTX* ctx = BN_CTX_new();
    BN_mod_exp(f, g, y, p, ctx);
    BN_CTX_free(ctx);
    BN_free(y);
    serverPublic = bnBytes(f);
  }
  Bytes replyBytes;
  // The message number: 33 is the group exchange's reply, 31 the reply of the ECDH methods.
  // Ours::exchange passes the same number to computeExchangeHash.
  replyBytes.push_back(k == Kind::kGex2048 ? 33 : 31);
  appendString(replyBytes, hostKeyBlob);
  // f travels as an mpint, whereas a curve's public value is a plain string whose leading zeros
  // must stay.
  if (k == Kind::kGex2048)
    appendMpint(replyBytes, serverPublic);
  else
    appendString(replyBytes, serverPublic);
  appendString(replyBytes, sigBlob);
  reply = bufferOf(replyBytes);
  ok = hostKey && (k == Kind::kGex2048 ? f != nullptr : serverEphemeral != nullptr);
}

// ---- ours

class Ours {
 public:
  // Fills the transport with what a real connection would have by this point: both identification
  // lines, both KEXINIT messages and the negotiated algorithms. The switch adds the key exchange
  // and the host-key type.
  explicit Ours(const Setup& s) : m_s(s), m_t(createSshTransport()) {
    SshTransport& t = *m_t;
    t.m_clientIdentifier.setString(std::string(s.vc.begin(), s.vc.end()).c_str());
    t.m_serverVersion.setString(std::string(s.vs.begin(), s.vs.end()).c_str());
    t.m_clientKexInit = bufferOf(s.ic);
    t.m_serverKexInit = bufferOf(s.is);
    t.m_chosenOutCipher = t.m_chosenInCipher = SshCipher::kAes256Ctr;
    t.m_chosenOutMac = t.m_chosenInMac = SshMac::kHmacSha256;
    // All three kinds use SHA-256 for the exchange hash, so this is set outside the switch.
    t.m_kexHashAlg = SshKexHash::kSha256;
    m_fixedH = bufferOf(s.fixedH);
    switch (s.kind) {
      case Kind::kCurve25519:
        t.m_keyAlg = SshKex::kCurve25519Sha256;
        t.m_hostKeyAlg = SshHostKey::kSshEd25519;
        break;
      case Kind::kNistp256:
        t.m_keyAlg = SshKex::kEcdhNistp256;
        t.m_hostKeyAlg = SshHostKey::kEcdsaNistp256;
        break;
      case Kind::kGex2048: {
        t.m_keyAlg = SshKex::kDhGexSha256;
        t.m_hostKeyAlg = SshHostKey::kRsaSha256;
        // In a real session the group comes from the server in an earlier message; here it is
        // loaded once, ahead of the timed exchanges.
        WordBignum p, g;
        const Bytes pb = bnBytes(s.p), gb = bnBytes(s.g);
        p.fromBigEndianBytes(pb.data(), static_cast<std::uint32_t>(pb.size()));
        g.fromBigEndianBytes(gb.data(), static_cast<std::uint32_t>(gb.size()));
        t.m_dh.setPG(p, g, m_log);
        break;
      }
    }
    // A trial run before any timing. It also sets the session id, so the timed exchanges behave
    // like later ones on the same connection.
    m_ok = exchange();
  }
  // Gives back the reference held since createSshTransport.
  ~Ours() { m_t->decRef(); }
  bool ok() const { return m_ok; }

  // One client-side exchange, in the transport's own order: ephemeral key, reply parsed, hash,
  // signature check, keys. Each step uses state the one before left in the transport, so the order
  // cannot change. It can be called repeatedly on the same object.
  bool exchange() {
    SshTransport& t = *m_t;
    if (!ephemeral()) return false;
    const std::uint32_t replyType = m_s.kind == Kind::kGex2048 ? 33 : 31;
    if (!t.parseKexDhReply(m_s.reply, m_log) || !t.computeExchangeHash(replyType, 2048, m_log)) return false;
    // The session id is the first exchange's hash and stays the same afterwards. It must be taken
    // here, before the next line overwrites the hash.
    if (t.m_sessionId.isEmpty()) t.m_sessionId = t.m_exchangeHash;
    // The fresh hash differs each time because the ephemeral key does, while the signature was
    // made over fixedH. The keys are then derived from fixedH as well, as in Peer::exchange.
    t.m_exchangeHash = m_fixedH;
    return t.verifyHostKey(m_log) && t.calculateKeys(m_log);
  }

 private:
  // What the init senders do before they send.
  bool ephemeral() {
    SshTransport& t = *m_t;
    if (m_s.kind == Kind::kCurve25519) {
      ByteBuffer secret;
      secret.setSecure(true);
      // Draws 32 new random bytes and computes the public value from them; both halves go into the
      // transport, where the later steps expect them.
      return R250::randomBytes(32, secret) &&
             x25519KeyPairFromSecret(secret.getData(), t.m_x25519Public, t.m_x25519Secret);
    }
    if (m_s.kind == Kind::kNistp256) {
      std::uint8_t seed[32];
      ByteBuffer point;
      // The generator is started, given 32 bytes of entropy and made ready before the key is drawn
      // from it. The && chain stops at the first failure, so no key comes from a generator that is
      // not ready.
      return t.m_ecdhPrng.start(m_log) && getEntropy(32, 1, seed, m_log) &&
             t.m_ecdhPrng.addEntropy(seed, 32, m_log) && t.m_ecdhPrng.ready(m_log) &&
             t.m_ecdhKey.generateNewKey_ecc("secp256r1", &t.m_ecdhPrng, m_log) && t.m_ecdhKey.exportEccPoint(point);
    }
    ByteBuffer e;
    // The encoded e is not sent anywhere; it is built because the init sender would have to pay
    // for it too.
    return t.m_dh.create_E(2048, m_log) && SshWire::appendMpint(t.m_dh.e(), e);
  }

  // A reference, so the Setup must outlive this object; those from setupOf live until the program
  // ends.
  const Setup& m_s;
  SshTransport* m_t;
  ByteBuffer m_fixedH;
  NullLog m_log;
  bool m_ok = false;
};

// ---- libcrypto

class Peer {
 public:
  // Prepares what does not change between exchanges, namely the server's public key or the
  // Montgomery values, and then makes a trial exchange whose result ok() reports.
  explicit Peer(const Setup& s) : m_s(s) {
    if (s.kind == Kind::kCurve25519) {
      m_serverPub = EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, s.serverPublic.data(), 32);
    } else if (s.kind == Kind::kNistp256) {
      // The builder keeps pointers to the pushed strings until OSSL_PARAM_BLD_to_param copies
      // them, so the data must live that long; serverPublic does, as part of the Setup.
      OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
      OSSL_PARAM_BLD_push_utf8_string(bld, OSSL_PKEY_PARAM_GROUP_NAME, "P-256", 0);
      OSSL_PARAM_BLD_push_octet_string(bld, OSSL_PKEY_PARAM_PUB_KEY, s.serverPublic.data(), s.serverPublic.size());
      OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(bld);
      EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr);
      EVP_PKEY_fromdata_init(ctx);
      EVP_PKEY_fromdata(ctx, &m_serverPub, EVP_PKEY_PUBLIC_KEY, params);
      EVP_PKEY_CTX_free(ctx);
      OSSL_PARAM_free(params);
      OSSL_PARAM_BLD_free(bld);
    }
    m_bn = BN_CTX_new();
    m_mont = BN_MONT_CTX_new();
    // The Montgomery values depend on p alone, so one computation serves all the exponentiations.
    // For the curve kinds p is null and the context stays unused.
    if (s.p) BN_MONT_CTX_set(m_mont, s.p, m_bn);
    // The public half of the host key alone, as a client has it.
    m_ok = exchange();
  }
  ~Peer() {
    EVP_PKEY_free(m_serverPub);
    BN_MONT_CTX_free(m_mont);
    BN_CTX_free(m_bn);
  }
  bool ok() const { return m_ok; }

  // The same steps as Ours::exchange, written out with EVP and BN. It can be repeated on one
  // object, and m_session is kept from the first call.
  bool exchange() {
    Bytes clientPublic, k;
    if (!ephemeralAndShared(clientPublic, k)) return false;
    Bytes in;
    // The order of these fields is fixed by the protocol: client before server for the
    // identification lines and the KEXINIT messages, then the host key, the public values and,
    // last, K.
    appendString(in, m_s.vc);
    appendString(in, m_s.vs);
    appendString(in, m_s.ic);
    appendString(in, m_s.is);
    appendString(in, m_s.hostKeyBlob);
    if (m_s.kind == Kind::kGex2048) {
      // The requested group sizes as three 32-bit big-endian numbers: minimum 00 00 04 00 = 1024,
      // preferred 00 00 08 00 = 2048, maximum 00 00 20 00 = 8192.
      const unsigned char sizes[12] = {0, 0, 4, 0, 0, 0, 8, 0, 0, 0, 0x20, 0};
      in.insert(in.end(), sizes, sizes + 12);
      appendMpint(in, bnBytes(m_s.p));
      appendMpint(in, bnBytes(m_s.g));
      appendMpint(in, clientPublic);
      appendMpint(in, m_s.serverPublic);
    } else {
      appendString(in, clientPublic);
      appendString(in, m_s.serverPublic);
    }
    Bytes kMpint;
    // K is an mpint for all three kinds, even where it comes from a curve as a plain byte string.
    // The encoded form is kept, because the key derivation starts with the same bytes.
    appendMpint(kMpint, k);
    in.insert(in.end(), kMpint.begin(), kMpint.end());
    const Bytes h = digest(EVP_sha256(), in);
    // Set by the trial exchange in the constructor and kept from then on, like the session id in
    // Ours.
    if (m_session.empty()) m_session = h;
    if (!verify()) return false;
    // Keys A to F (16, 16, 32, 32, 32, 32 bytes: one SHA-256 each).
    for (char letter = 'A'; letter <= 'F'; ++letter) {
      // Each key is the hash of K, H, one letter and the session id. fixedH stands for H so that
      // the work matches what Ours does after it swaps the hash.
      Bytes kin = kMpint;
      kin.insert(kin.end(), m_s.fixedH.begin(), m_s.fixedH.end());
      kin.push_back(static_cast<unsigned char>(letter));
      kin.insert(kin.end(), m_session.begin(), m_session.end());
      m_keys[letter - 'A'] = digest(EVP_sha256(), kin);
    }
    return true;
  }

 private:
  // Makes a fresh client key and computes the shared secret from the server's value. Both results
  // come back as big-endian bytes without SSH framing, which exchange adds; on failure it returns
  // false and the outputs are not to be used.
  bool ephemeralAndShared(Bytes& clientPublic, Bytes& k) {
    if (m_s.kind == Kind::kGex2048) {
      BIGNUM* x = BN_secure_new();
      BIGNUM* e = BN_new();
      BIGNUM* kk = BN_new();
      // x is drawn below p, so it has about 2048 bits. The two exponentiations give the client's e
      // = g^x and then K = f^x, both with the prepared Montgomery context.
      bool ok = BN_priv_rand_range(x, m_s.p) && BN_mod_exp_mont_consttime(e, m_s.g, x, m_s.p, m_bn, m_mont) &&
                BN_mod_exp_mont_consttime(kk, m_s.f, x, m_s.p, m_bn, m_mont);
      if (ok) {
        clientPublic = bnBytes(e);
        k = bnBytes(kk);
      }
      // The secret exponent and K are wiped when freed; e is public and needs no wiping. This runs
      // on failure too.
      BN_clear_free(x);
      BN_free(e);
      BN_clear_free(kk);
      return ok;
    }
    EVP_PKEY* ours = m_s.kind == Kind::kCurve25519 ? EVP_PKEY_Q_keygen(nullptr, nullptr, "X25519")
                                                   : EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
    if (!ours) return false;
    size_t n = 0;
    bool ok = true;
    if (m_s.kind == Kind::kCurve25519) {
      clientPublic.resize(32);
      n = 32;
      ok = EVP_PKEY_get_raw_public_key(ours, clientPublic.data(), &n) == 1;
    } else {
      clientPublic.resize(65);
      ok = EVP_PKEY_get_octet_string_param(ours, OSSL_PKEY_PARAM_PUB_KEY, clientPublic.data(), 65, &n) == 1;
    }
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(ours, nullptr);
    size_t kLen = 0;
    // The last call in the chain has no buffer and just asks for the secret's length; k is sized
    // from it before the real derivation.
    ok = ok && ctx && EVP_PKEY_derive_init(ctx) == 1 && EVP_PKEY_derive_set_peer(ctx, m_serverPub) == 1 &&
         EVP_PKEY_derive(ctx, nullptr, &kLen) == 1;
    if (ok) {
      k.resize(kLen);
      ok = EVP_PKEY_derive(ctx, k.data(), &kLen) == 1;
    }
    // Reached on failure as well; a null context is accepted.
    EVP_PKEY_CTX_free(ctx);
    EVP_PKEY_free(ours);
    return ok;
  }

  // The signature blob read, the value checked over the fixed H.
  bool verify() {
    const Bytes& blob = m_s.sigBlob;
    // The blob is a name string followed by a value string, so the value starts after two 4-byte
    // lengths and the name. For "ssh-ed25519" nameLen is 11, the value starts at byte 19, and the
    // 83-byte blob leaves 64 for the signature.
    const std::uint32_t nameLen = (std::uint32_t(blob[0]) << 24) | (std::uint32_t(blob[1]) << 16) |
                                  (std::uint32_t(blob[2]) << 8) | blob[3];
    const unsigned char* value = blob.data() + 8 + nameLen;
    const std::size_t valueLen = blob.size() - 8 - nameLen;
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    bool ok = false;
    if (m_s.kind == Kind::kCurve25519) {
      ok = EVP_DigestVerifyInit(md, nullptr, nullptr, nullptr, m_s.hostKey) == 1 &&
           EVP_DigestVerify(md, value, valueLen, m_s.fixedH.data(), m_s.fixedH.size()) == 1;
    } else if (m_s.kind == Kind::kNistp256) {
      // mpint r, mpint s into DER.
      const std::uint32_t rLen = (std::uint32_t(value[0]) << 24) | (std::uint32_t(value[1]) << 16) |
                                 (std::uint32_t(value[2]) << 8) | value[3];
      // s follows r directly. With rLen = 33, a 32-byte number with a sign byte, the length field
      // of s is at value + 37.
      const unsigned char* sp = value + 4 + rLen;
      const std::uint32_t sLen = (std::uint32_t(sp[0]) << 24) | (std::uint32_t(sp[1]) << 16) |
                                 (std::uint32_t(sp[2]) << 8) | sp[3];
      ECDSA_SIG* es = ECDSA_SIG_new();
      // set0 hands the two new numbers over to es, so freeing es frees them too.
      ECDSA_SIG_set0(es, BN_bin2bn(value + 4, static_cast<int>(rLen), nullptr),
                     BN_bin2bn(sp + 4, static_cast<int>(sLen), nullptr));
      unsigned char* der = nullptr;
      // EVP wants ECDSA signatures as DER, so r and s are encoded again each time; this is part of
      // the client's work and is timed.
      const int derLen = i2d_ECDSA_SIG(es, &der);
      ok = EVP_DigestVerifyInit(md, nullptr, EVP_sha256(), nullptr, m_s.hostKey) == 1 &&
           EVP_DigestVerify(md, der, static_cast<size_t>(derLen), m_s.fixedH.data(), m_s.fixedH.size()) == 1;
      OPENSSL_free(der);
      ECDSA_SIG_free(es);
    } else {
      ok = EVP_DigestVerifyInit(md, nullptr, EVP_sha256(), nullptr, m_s.hostKey) == 1 &&
           EVP_DigestVerify(md, value, valueLen, m_s.fixedH.data(), m_s.fixedH.size()) == 1;
    }
    EVP_MD_CTX_free(md);
    return ok;
  }

  const Setup& m_s;
  EVP_PKEY* m_serverPub = nullptr;
  BN_CTX* m_bn = nullptr;
  BN_MONT_CTX* m_mont = nullptr;
  // The first exchange's hash, which goes into the derivation of each later set of keys.
  Bytes m_session;
  Bytes m_keys[6];
  bool m_ok = false;
};

// Made once per kind: the RSA host key takes a while.
const Setup& setupOf(Kind kind) {
  // All three are built on the first call, whichever kind is asked for, so that call is slow. Both
  // benchmark functions call this before their loops, which keeps it out of the timings.
  static Setup curve(Kind::kCurve25519), nist(Kind::kNistp256), gex(Kind::kGex2048);
  return kind == Kind::kCurve25519 ? curve : kind == Kind::kNistp256 ? nist : gex;
}

// Gives the name used both to register a run and to look up its rate, so the two cannot drift
// apart.
const char* kindName(Kind k) {
  return k == Kind::kCurve25519 ? "curve25519+ed25519" : k == Kind::kNistp256 ? "nistp256+ecdsa" : "gex2048+rsa3072";
}

void BM_Ours(benchmark::State& state, Kind kind) {
  const Setup& s = setupOf(kind);
  // The constructor already makes a full exchange, so a mismatch between our code and the server's
  // values shows here, before the timing starts.
  Ours ours(s);
  if (!s.ok || !ours.ok()) {
    state.SkipWithError("our exchange did not complete");
    return;
  }
  for (auto _ : state)
    if (!ours.exchange()) state.SkipWithError("our exchange failed");
}

void BM_Peer(benchmark::State& state, Kind kind) {
  const Setup& s = setupOf(kind);
  // As in BM_Ours, the one-time preparation and the trial exchange happen here, outside the timed
  // loop.
  Peer peer(s);
  if (!s.ok || !peer.ok()) {
    state.SkipWithError("the libcrypto exchange did not complete");
    return;
  }
  for (auto _ : state)
    if (!peer.exchange()) state.SkipWithError("the libcrypto exchange failed");
}

}  // namespace

int main(int argc, char** argv) {
  const Kind kinds[] = {Kind::kCurve25519, Kind::kNistp256, Kind::kGex2048};
  for (Kind k : kinds) {
    // The kind is passed through to the benchmark function, so one function per side serves all
    // three exchanges.
    benchmark::RegisterBenchmark((std::string("ours/") + kindName(k)).c_str(), BM_Ours, k)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark((std::string("libcrypto/") + kindName(k)).c_str(), BM_Peer, k)
        ->Unit(benchmark::kMicrosecond);
  }
  benchmark::Initialize(&argc, argv);
  ks::bench::RecordingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // Printed after the runs, when the reporter has the results that the loop below asks for by
  // name.
  std::printf("\nWhole key exchanges per second (client side, no network):\n");
  for (Kind k : kinds)
    reporter.printRates(kindName(k), std::string("ours/") + kindName(k), std::string("libcrypto/") + kindName(k), 0.8);
  benchmark::Shutdown();
  return 0;
}
