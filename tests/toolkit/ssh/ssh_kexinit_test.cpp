// The KEXINIT we build (the lists for a server, with and without the
// legacy algorithms), the server's KEXINIT parsed from crafted lists, the
// eight choices with their codes and texts, and name-lists.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/toolkit/io/io_test_helpers.h"
#include "tests/toolkit/ssh/ssh_packet_link.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/core/string_table.h"
#include "toolkit/pubkey/ssh_wire.h"
#include "toolkit/ssh/ssh_algorithms.h"
#include "toolkit/ssh/ssh_name_list.h"

namespace {

using io_test::RecordingLog;
using ssh_test::bytesOf;
using ssh_test::TransportRef;

// Goes straight after the last real name of our key exchange list, hence the leading comma.
const std::string kStrict = std::string(",") + kSshStrictKexClient;

// The ten name-lists of a KEXINIT payload, with the byte and word after
// them; empty when it does not read.
struct ReadKexInit {
  std::string cookie;
  std::vector<std::string> lists;
  // Starts at a value no byte can give, so a field that was never read differs from 0. The
  // reserved word starts at 1 for the same reason.
  int follows = -1;
  std::uint32_t reserved = 1;
  bool wholeRead = false;
};

// Reads the payload with its own field order instead of calling parseKexInit, so the builder is
// not checked by its counterpart. On a short or wrong message it returns what it has so far, with
// wholeRead still false.
ReadKexInit readKexInit(const ByteBuffer& payload) {
  ReadKexInit r;
  NullLog log;
  std::uint32_t pos = 0;
  std::uint8_t type = 0;
  ByteBuffer cookie;
  // A KEXINIT starts with message type 20 and a 16-byte cookie; the lists begin at offset 17.
  if (!SshWire::readByte(payload, pos, type) || type != 20 || !SshWire::readBytes(payload, pos, 16, cookie)) return r;
  r.cookie = ssh_test::textOf(cookie);
  // The order on the wire is key exchange, host key, then cipher, MAC, compression and language,
  // each as client-to-server followed by server-to-client. The tests index by it: 0 and 1, ciphers
  // at 2 and 3, MACs at 4 and 5, compression at 6 and 7.
  for (int i = 0; i < 10; ++i) {
    CharBuilder text;
    if (!SshWire::readString(payload, pos, text, log)) return r;
    r.lists.push_back(text.getString());
  }
  std::uint8_t follows = 0;
  if (!SshWire::readByte(payload, pos, follows) || !SshWire::readUint32(payload, pos, r.reserved)) return r;
  r.follows = follows;
  // Bytes left over after the reserved word also count as a failed read.
  r.wholeRead = pos == payload.getSize();
  return r;
}

// A server's KEXINIT with the lists given (the pairs of directions equal
// unless given apart).
struct ServerLists {
  // Each default is a name that our default lists hold, so an untouched ServerLists negotiates
  // without error. A test can then change one field and know that the result comes from that
  // field. The key exchange list also carries the server's strict marker.
  std::string kex = "curve25519-sha256@libssh.org,kex-strict-s-v00@openssh.com";
  std::string hostKey = "ssh-ed25519";
  std::string cipherCs = "aes128-ctr";
  std::string cipherSc = "aes128-ctr";
  std::string macCs = "hmac-sha2-256";
  std::string macSc = "hmac-sha2-256";
  std::string compCs = "none";
  std::string compSc = "none";
};

// The cookie is a fixed fill, so equal lists give equal bytes. The Choices test relies on this
// when it builds the message a second time to compare it with the stored one.
ByteBuffer serverKexInit(const ServerLists& s) {
  ByteBuffer out;
  out.appendByte(20);
  out.appendFill(0xCC, 16);
  // The fields are taken in wire order, and a swap here would hand the parser the wrong direction.
  for (const std::string* list : {&s.kex, &s.hostKey, &s.cipherCs, &s.cipherSc, &s.macCs, &s.macSc, &s.compCs,
                                  &s.compSc})
    SshWire::appendString(list->c_str(), out);
  // The two language lists are empty, but their length words must still be there.
  SshWire::appendString("", out);
  SshWire::appendString("", out);
  SshWire::appendBool(false, out);
  SshWire::appendUint32(0, out);
  return out;
}

// Builds a KEXINIT from the transport's present settings and returns its lists. It uses EXPECT
// because gtest's ASSERT macros only work in functions returning void. After a failed build the
// result may hold fewer than ten lists, so callers that index it depend on the build having
// worked.
std::vector<std::string> built(SshTransport& t) {
  ByteBuffer payload;
  NullLog log;
  EXPECT_TRUE(t.build_kexInit(payload, log));
  const ReadKexInit r = readKexInit(payload);
  EXPECT_TRUE(r.wholeRead);
  return r.lists;
}

// The default lists, and the legacy lists with the flag, exactly; the
// other fields of the message.
TEST(SshKexInit, BuiltLists) {
  TransportRef t;
  ByteBuffer payload;
  RecordingLog log;
  log.setVerbose(true);
  ASSERT_TRUE(t->build_kexInit(payload, log));
  ReadKexInit r = readKexInit(payload);
  ASSERT_TRUE(r.wholeRead);
  // Both directions of a pair get the same list, and the marker is on the key exchange list alone.
  const std::vector<std::string> expected = {
      std::string(SshDefaultLists::kKex) + kStrict,
      SshDefaultLists::kHostKey,
      SshDefaultLists::kCipher,
      SshDefaultLists::kCipher,
      SshDefaultLists::kMac,
      SshDefaultLists::kMac,
      "none",
      "none",
      "",
      ""};
  EXPECT_EQ(r.lists, expected);
  EXPECT_EQ(r.follows, 0);
  EXPECT_EQ(r.reserved, 0u);
  // The transport keeps the cookie it sent.
  EXPECT_EQ(r.cookie, ssh_test::textOf(t->m_kexCookie));
  // Six is the five default key exchange names plus the strict marker. The four ciphers have no
  // such addition.
  EXPECT_EQ(t->m_kexPrefList.size(), 6);
  EXPECT_EQ(t->m_cipherPrefList.size(), 4);
  EXPECT_TRUE(log.has("enter:build_kexInit"));
  EXPECT_TRUE(log.has("cipherPrefList=" + std::string(SshDefaultLists::kCipher))) << log.joined();
  EXPECT_TRUE(log.has("preferRsaHostKeyAlgorithm=1"));
  EXPECT_TRUE(log.has("allowCompression=False"));
  // The comparison above uses the same constants as the builder and would pass whatever they held.
  // These literals pin the names and their order, so a change to the defaults has to be made here
  // as well.
  EXPECT_EQ(std::string(SshDefaultLists::kKex),
            "curve25519-sha256@libssh.org,ecdh-sha2-nistp256,ecdh-sha2-nistp384,ecdh-sha2-nistp521,"
            "diffie-hellman-group-exchange-sha256");
  EXPECT_EQ(std::string(SshDefaultLists::kHostKey), "ssh-ed25519,ecdsa-sha2-nistp256,rsa-sha2-512,rsa-sha2-256");
  EXPECT_EQ(std::string(SshDefaultLists::kCipher), "chacha20-poly1305@openssh.com,aes128-ctr,aes256-ctr,aes192-ctr");
  EXPECT_EQ(std::string(SshDefaultLists::kMac), "hmac-sha2-256,hmac-sha2-512,hmac-sha1");

  // A fresh cookie each time.
  ByteBuffer again;
  // Building again on the same transport must not reuse the stored cookie. Two random 16-byte
  // values are practically never equal.
  ASSERT_TRUE(t->build_kexInit(again, log));
  EXPECT_NE(readKexInit(again).cookie, r.cookie);

  // The same transport is reused, which shows that the lists follow the flags at each build and
  // are not left over from the first one.
  t->m_allowLegacyAlgorithms = true;
  t->m_allowCompression = true;
  const std::vector<std::string> legacy = {std::string(SshLegacyLists::kKex) + kStrict,
                                           SshLegacyLists::kHostKeyRsaFirst,
                                           SshLegacyLists::kCipher,
                                           SshLegacyLists::kCipher,
                                           SshLegacyLists::kMac,
                                           SshLegacyLists::kMac,
                                           "zlib,zlib@openssh.com,none",
                                           "zlib,zlib@openssh.com,none",
                                           "",
                                           ""};
  EXPECT_EQ(built(*t), legacy);
}

// The lists a server quirk picks: exactly with the legacy flag, cut down
// to the default names without it.
TEST(SshKexInit, QuirkRows) {
  // The legacy columns are what goes out with the flag set, and the last three are what goes out
  // without it. The host key list has no column for the second case, since there it is the default
  // list in every row.
  struct Case {
    const char* version;
    bool ctrFirst;
    bool preferRsa;
    const char* legacyKex;
    const char* legacyHostKey;
    const char* legacyCipher;
    const char* legacyMac;
    const char* kex;  // without the flag
    const char* cipher;
    const char* mac;
  };
  using namespace SshLegacyLists;
  const char* dflKex = SshDefaultLists::kKex;
  const char* dflCipher = SshDefaultLists::kCipher;
  const char* dflMac = SshDefaultLists::kMac;
  const Case cases[] = {
      {"SSH-2.0-OpenSSH_9.2", true, true, kKex, kHostKeyRsaFirst, kCipher, kMac, dflKex, dflCipher, dflMac},
      {"SSH-2.0-Cleo VLTrader", true, true, kKexGroup14First, kHostKeyRsaFirst, kCipher, kMac, dflKex, dflCipher,
       dflMac},
      {"SSH-2.0-Erlang/4.0", true, true, kKexGroup14First, kHostKeyRsaFirst, kCipher, kMac, dflKex, dflCipher, dflMac},
      {"SSH-2.0-wodFTPD 3.2", true, true, kKexGroup14First, kHostKeyRsaFirst, kCipher, kMac, dflKex, dflCipher,
       dflMac},
      {"SSH-2.0-SSHD-CORE-0.9", true, true, kKexGroup14First, kHostKeyRsaFirst, kCipher, kMac, dflKex, dflCipher,
       dflMac},
      {"SSH-2.0-7.7.1.0_openssh", true, true, kKexNoGroupExchange, kHostKeyRsaFirst, kCipher, kMac,
       "curve25519-sha256@libssh.org,ecdh-sha2-nistp256,ecdh-sha2-nistp384,ecdh-sha2-nistp521", dflCipher, dflMac},
      {"SSH-2.0-7.7.1.0_openssh TDI", true, true, kKex, kHostKeyRsaFirst, kCipher, kMac, dflKex, dflCipher, dflMac},
      // Only weak ciphers in the quirk's list: the default ones go out.
      {"SSH-2.0-wodFTPD 2.1.4", true, true, kKex, kHostKeyRsaFirst, kCipherCbcAndStream, kMac, dflKex, dflCipher,
       dflMac},
      {"SSH-2.0-OpenSSH_4.2", false, true, kKex, kHostKeyRsaFirst, kCipherCbcFirst, kMac, dflKex, dflCipher, dflMac},
      {"SSH-2.0-CoreFTP-0.3.3", true, true, kKex, kHostKeyRsaFirst, kCipherNoChaCha, kMacSha256First, dflKex,
       "aes128-ctr,aes256-ctr,aes192-ctr", "hmac-sha2-256,hmac-sha1,hmac-sha2-512"},
      {"SSH-2.0-Other", true, false, kKex, kHostKeyDssFirst, kCipher, kMac, dflKex, dflCipher, dflMac},
  };
  for (const Case& c : cases) {
    // Each flag value gets a new transport, so no quirk state carries over from one build to the
    // next.
    for (bool legacy : {true, false}) {
      TransportRef t;
      // The version must be in place before applyVersionQuirks, and the quirks must be applied
      // before the lists are built.
      t->m_serverVersion.setString(c.version);
      NullLog log;
      t->applyVersionQuirks(false, log);
      EXPECT_EQ(t->m_ctrFirst, c.ctrFirst) << c.version;
      // Set after the quirks, so the build sees the row's value whatever they did.
      t->m_preferRsaHostKeyAlgorithm = c.preferRsa;
      t->m_allowLegacyAlgorithms = legacy;
      const std::vector<std::string> lists = built(*t);
      // The lines below index up to 5, so a short result has to stop the test first.
      ASSERT_EQ(lists.size(), 10u);
      const std::string name = std::string(c.version) + (legacy ? " legacy" : "");
      EXPECT_EQ(lists[0], std::string(legacy ? c.legacyKex : c.kex) + kStrict) << name;
      // The RSA or DSS preference shows only in the legacy list. "SSH-2.0-Other" prefers DSS and
      // still sends the default list without the flag.
      EXPECT_EQ(lists[1], legacy ? c.legacyHostKey : SshDefaultLists::kHostKey) << name;
      EXPECT_EQ(lists[2], legacy ? c.legacyCipher : c.cipher) << name;
      EXPECT_EQ(lists[3], lists[2]) << name;
      EXPECT_EQ(lists[4], legacy ? c.legacyMac : c.mac) << name;
      EXPECT_EQ(lists[5], lists[4]) << name;
    }
  }
}

// Building the message can itself change m_allowCompression, depending on the server's version, so
// the flag is compared before and after.
TEST(SshKexInit, CompressionOfferAndForcedCipher) {
  struct Case {
    const char* version;
    bool allowBefore;
    bool allowAfter;
  };
  // The S-Filer version turns compression off and the Unknown version turns it on. In the last row
  // both names occur, and the version that starts with "SSH-2.0-Unknown" wins.
  const Case cases[] = {
      {"SSH-2.0-OpenSSH_9.2", true, true},
      {"SSH-2.0-OpenSSH_9.2", false, false},
      {"SSH-2.0-S-Filer Portal Server version 4.1", true, false},
      {"SSH-2.0-Unknown", false, true},
      {"SSH-2.0-Unknown S-Filer Portal Server version 4", false, true},
  };
  for (const Case& c : cases) {
    TransportRef t;
    t->m_serverVersion.setString(c.version);
    t->m_allowCompression = c.allowBefore;
    const std::vector<std::string> lists = built(*t);
    // Read only after the build, which is the step that changes it.
    EXPECT_EQ(t->m_allowCompression, c.allowAfter) << c.version;
    EXPECT_EQ(lists[6], c.allowAfter ? "zlib,zlib@openssh.com,none" : "none") << c.version;
    EXPECT_EQ(lists[7], lists[6]);
  }
  // A forced list goes out as given, with and without the flag.
  for (bool legacy : {false, true}) {
    TransportRef t;
    t->m_allowLegacyAlgorithms = legacy;
    // A forced list skips the filter for weak names: 3des-cbc and none stay in even without the
    // legacy flag, and the upper case is kept.
    t->m_forceCipher.setUtf8("AES128-CTR,3des-cbc,none");
    const std::vector<std::string> lists = built(*t);
    EXPECT_EQ(lists[2], "AES128-CTR,3des-cbc,none");
    EXPECT_EQ(lists[3], "AES128-CTR,3des-cbc,none");
  }
}

// The result is filled through a reference, because parse uses ASSERT and so must return void. The
// code starts at 99 to tell an unwritten value from 0.
struct Parsed {
  bool ok = false;
  std::uint32_t code = 99;
  RecordingLog log;
};

// Our KEXINIT is built first because the choice is made from the preference lists that the build
// stores in the transport. Flags and forced ciphers must therefore be set before this call. If the
// build fails, only this helper returns, and ok stays false in the caller.
void parse(SshTransport& t, const ServerLists& s, Parsed& out) {
  NullLog quiet;
  ByteBuffer ours;
  ASSERT_TRUE(t.build_kexInit(ours, quiet));
  out.ok = t.parseKexInit(serverKexInit(s), out.code, out.log);
}

// The choices: our order wins, names match without case, each choice is
// made even after another failed, the code is that of the last failure.
TEST(SshKexInit, Choices) {
  {
    TransportRef t;
    ServerLists s;
    // Our order starts with curve25519, which this server lacks, followed by nistp256. The server
    // names nistp256 last and in upper case, yet it beats nistp384. The group1 method is not on
    // our default list at all.
    s.kex = "diffie-hellman-group1-sha1,ecdh-sha2-nistp384,ECDH-SHA2-NISTP256";
    // We prefer ssh-ed25519, then ecdsa-sha2-nistp256, then the RSA names, so the server's last
    // entry is taken.
    s.hostKey = "ssh-rsa,RSA-SHA2-256,ecdsa-sha2-nistp256";
    // The directions are chosen apart. Outgoing shares only aes128-ctr. Incoming shares two names,
    // and aes256-ctr stands before aes192-ctr in our list, so the server's order does not matter.
    s.cipherCs = "aes256-cbc,AES128-CTR";
    s.cipherSc = "aes192-ctr,aes256-ctr";
    // Outgoing is left with hmac-sha1, our last choice, since hmac-md5 is not offered. Incoming
    // takes hmac-sha2-256, which we list before hmac-sha2-512.
    s.macCs = "hmac-md5,HMAC-SHA1";
    s.macSc = "hmac-sha2-512,hmac-sha2-256";
    Parsed p;
    parse(*t, s, p);
    ASSERT_TRUE(p.ok) << p.log.joined();
    EXPECT_EQ(p.code, 0u);
    EXPECT_EQ(t->m_keyAlg, SshKex::kEcdhNistp256);
    EXPECT_EQ(t->m_kexHashAlg, SshKexHash::kSha256);
    EXPECT_EQ(t->m_hostKeyAlg, SshHostKey::kEcdsaNistp256);
    EXPECT_EQ(t->m_chosenOutCipher, SshCipher::kAes128Ctr);
    EXPECT_EQ(t->m_chosenInCipher, SshCipher::kAes256Ctr);
    EXPECT_EQ(t->m_chosenOutMac, SshMac::kHmacSha1);
    EXPECT_EQ(t->m_chosenInMac, SshMac::kHmacSha256);
    EXPECT_EQ(t->m_chosenInCompression, SshCompression::kNone);
    // The Chosen lines carry our lower-case spelling, while the "algorithm=" line shows the
    // server's name as it was received.
    for (const char* line :
         {"ChosenIncomingEncryption=aes256-ctr", "ChosenOutgoingEncryptoin=aes128-ctr", "ChosenIncomingMac=hmac-sha2-256",
          "ChosenOutgoingMac=hmac-sha1", "ChosenIncomingCompression=none", "ChosenOutgoingCompression=none",
          "ChosenKexAlgorithm=ecdh-sha2-nistp256", "ChosenHostKeyAlgorithm=ecdsa-sha2-nistp256",
          "enter:choose_hostkey_algorithm", "enter:EncCS", "algorithm=AES128-CTR", "enter:LangSC"})
      EXPECT_TRUE(p.log.has(line)) << line << " " << p.log.joined();
    // The payload must be kept byte for byte, because the SSH exchange hash covers the KEXINIT of
    // both sides.
    EXPECT_TRUE(t->m_serverKexInit.equals(serverKexInit(s)));
  }
  // Client order, with the CBC-first list of the legacy algorithms.
  for (bool ctrFirst : {true, false}) {
    TransportRef t;
    t->m_allowLegacyAlgorithms = true;
    // Set directly instead of through a version quirk, and before parse, which builds the list
    // from it.
    t->m_ctrFirst = ctrFirst;
    ServerLists s;
    // The server puts CBC first in both runs. Getting aes128-ctr in one and aes256-cbc in the
    // other shows that only our order decides.
    s.cipherCs = s.cipherSc = "aes256-cbc,aes128-ctr";
    Parsed p;
    parse(*t, s, p);
    ASSERT_TRUE(p.ok) << p.log.joined();
    EXPECT_EQ(t->m_chosenOutCipher, ctrFirst ? SshCipher::kAes128Ctr : SshCipher::kAes256Cbc);
  }
  // Key-exchange hashes by the chosen method.
  struct Kex {
    const char* name;
    std::uint32_t id;
    std::uint32_t hash;
    bool legacy;
  };
  // The last three methods use SHA-1 and are offered only under the legacy flag; without it they
  // would fail with code 3.
  for (const Kex& k : {Kex{"ecdh-sha2-nistp384", SshKex::kEcdhNistp384, SshKexHash::kSha384, false},
                       Kex{"ecdh-sha2-nistp521", SshKex::kEcdhNistp521, SshKexHash::kSha512, false},
                       Kex{"diffie-hellman-group-exchange-sha256", SshKex::kDhGexSha256, SshKexHash::kSha256, false},
                       Kex{"curve25519-sha256@libssh.org", SshKex::kCurve25519Sha256, SshKexHash::kSha256, false},
                       Kex{"diffie-hellman-group-exchange-sha1", SshKex::kDhGexSha1, SshKexHash::kSha1, true},
                       Kex{"diffie-hellman-group14-sha1", SshKex::kDhGroup14Sha1, SshKexHash::kSha1, true},
                       Kex{"diffie-hellman-group1-sha1", SshKex::kDhGroup1Sha1, SshKexHash::kSha1, true}}) {
    TransportRef t;
    t->m_allowLegacyAlgorithms = k.legacy;
    // Cleared so that the id found afterwards must come from this parse.
    t->m_keyAlg = 0;
    ServerLists s;
    s.kex = k.name;
    Parsed p;
    parse(*t, s, p);
    EXPECT_TRUE(p.ok) << k.name;
    EXPECT_EQ(t->m_keyAlg, k.id) << k.name;
    EXPECT_EQ(t->m_kexHashAlg, k.hash) << k.name;
  }
}

// Failed choices: texts and codes.
TEST(SshKexInit, ChoiceFailures) {
  struct Case {
    const char* name;
    ServerLists server;
    const char* forceCipher;
    std::uint32_t code;
    std::vector<std::string> lines;
  };
  // Starts from lists that would negotiate and applies one change, so nothing but the named cause
  // can fail.
  auto with = [](auto change) {
    ServerLists s;
    change(s);
    return s;
  };
  // Two groups need care. Our own list contains the client marker, so a plain name match would
  // choose it when a server sends it back; markers must be passed over. Forced names are matched
  // without case but need a known id in their exact spelling: "AES128-CTR" is found in the
  // server's list and then refused as unrecognized.
  const std::vector<Case> cases = {
      {"no kex in common",
       with([](ServerLists& s) { s.kex = "diffie-hellman-group14-sha1,sntrup761x25519-sha512@openssh.com"; }),
       nullptr,
       3,
       {"error:Unable to agree upon key exchange algorithm."}},
      {"markers are no algorithm",
       with([](ServerLists& s) { s.kex = "kex-strict-c-v00@openssh.com,kex-strict-s-v00@openssh.com"; }),
       nullptr,
       3,
       {"error:Unable to agree upon key exchange algorithm."}},
      {"no host key in common",
       with([](ServerLists& s) { s.hostKey = "ssh-dss,ssh-rsa"; }),
       nullptr,
       2,
       {"error:Unable to agree upon host key algorithm."}},
      {"no MAC in common",
       with([](ServerLists& s) { s.macSc = "hmac-md5,umac-64@openssh.com"; }),
       nullptr,
       5,
       {"error:No matching mac algorithms supported.", "error:Unable to agree upon server-to-client MAC algorithm."}},
      {"no cipher in common",
       with([](ServerLists& s) { s.cipherCs = "3des-cbc"; }),
       nullptr,
       4,
       {"error:No matching crypt algorithms supported.",
        "error:Unable to agree upon client-to-server encryption algorithm."}},
      {"forced cipher the server lacks", ServerLists(), "aes256-cbc,twofish128-cbc", 4,
       {"error:No matching crypt algorithms supported.",
        "error:Unable to agree upon server-to-client encryption algorithm.",
        "error:Unable to agree upon client-to-server encryption algorithm."}},
      {"forced cipher without an id",
       with([](ServerLists& s) { s.cipherCs = s.cipherSc = "aes128-gcm@openssh.com"; }),
       "aes128-gcm@openssh.com",
       4,
       {"unrecognizedCryptAlg=aes128-gcm@openssh.com", "error:No matching crypt algorithms supported."}},
      {"forced none", with([](ServerLists& s) { s.cipherCs = s.cipherSc = "none"; }), "none", 4,
       {"unrecognizedCryptAlg=none"}},
      {"forced in upper case", with([](ServerLists& s) { s.cipherCs = s.cipherSc = "aes128-ctr"; }), "AES128-CTR", 4,
       {"unrecognizedCryptAlg=AES128-CTR"}},
      {"only zlib, compression not allowed",
       with([](ServerLists& s) { s.compCs = s.compSc = "zlib"; }),
       nullptr,
       1,
       {"error:Unable to agree upon server-to-client compression algorithm.",
        "error:Unable to agree upon client-to-server compression algorithm."}},
      {"last failure's code",
       with([](ServerLists& s) {
         // Three choices fail here: the cipher with 4, the compression with 1 and the host key
         // with 2. All three errors are logged, and the code ends as 2 because the host key is
         // chosen after the others.
         s.cipherSc = "3des-cbc";
         s.compCs = "zlib";
         s.hostKey = "ssh-dss";
       }),
       nullptr,
       2,
       {"error:Unable to agree upon server-to-client encryption algorithm.",
        "error:Unable to agree upon client-to-server compression algorithm.",
        "error:Unable to agree upon host key algorithm."}},
  };
  for (const Case& c : cases) {
    TransportRef t;
    // Null leaves the forced list unset, so the default ciphers are offered.
    if (c.forceCipher) t->m_forceCipher.setUtf8(c.forceCipher);
    Parsed p;
    parse(*t, c.server, p);
    EXPECT_FALSE(p.ok) << c.name;
    EXPECT_EQ(p.code, c.code) << c.name;
    for (const std::string& line : c.lines) EXPECT_TRUE(p.log.has(line)) << c.name << ": " << line << " " << p.log.joined();
  }
}

TEST(SshKexInit, Compression) {
  struct Case {
    const char* list;
    bool allow;
    bool ok;
    std::uint32_t id;
    bool delayed;
  };
  const Case cases[] = {
      {"zlib", true, true, SshCompression::kZlib, false},
      {"zlib", false, false, SshCompression::kNone, false},
      {"none,zlib@openssh.com", true, true, SshCompression::kZlibOpenSsh, true},
      {"zlib@openssh.com,zlib,none", true, true, SshCompression::kZlib, false},
      {"zlib@openssh.com,none", false, true, SshCompression::kNone, false},
      {"ZLIB", true, true, SshCompression::kZlib, false},
  };
  for (const Case& c : cases) {
    TransportRef t;
    t->m_allowCompression = c.allow;
    ServerLists s;
    s.compCs = s.compSc = c.list;
    Parsed p;
    parse(*t, s, p);
    EXPECT_EQ(p.ok, c.ok) << c.list << " " << c.allow;
    // In the failing row both ids stay at none and nothing is marked as delayed.
    EXPECT_EQ(t->m_chosenInCompression, c.id) << c.list;
    EXPECT_EQ(t->m_chosenOutCompression, c.id) << c.list;
    EXPECT_EQ(t->m_delayedCompression, c.delayed) << c.list;
  }
}

// A message that is no KEXINIT changes nothing; one that does not read
// leaves the six chosen ids at 0.
TEST(SshKexInit, MalformedMessages) {
  TransportRef t;
  // A value other than 0, so that a reset of the chosen ids would show.
  t->m_chosenOutCipher = SshCipher::kAes256Ctr;
  RecordingLog log;
  std::uint32_t code = 99;
  // Type 0x15 is 21, NEWKEYS. The code goes from 99 to 0 although the call fails, so callers must
  // look at the return value and not at the code alone.
  EXPECT_FALSE(t->parseKexInit(bytesOf("\x15\xAB"), code, log));
  EXPECT_EQ(code, 0u);
  EXPECT_TRUE(log.has("error:Unexpected message received.  Expected KEXINIT.")) << log.joined();
  EXPECT_TRUE(log.has("msgType=NEWKEYS"));
  EXPECT_TRUE(log.has("payload=15AB"));
  EXPECT_EQ(t->m_chosenOutCipher, SshCipher::kAes256Ctr);

  ByteBuffer whole = serverKexInit(ServerLists());
  // The cuts fall after the type byte, after the cookie (1 + 16 = 17), and inside the first list.
  // The last two count from the end, where one flag byte and a four-byte word make 5: the first of
  // them leaves all ten lists but no flag, the other also cuts the length of the last list.
  for (std::uint32_t cut : {1u, 17u, 30u, whole.getSize() - 5, whole.getSize() - 6}) {
    ByteBuffer part;
    part.append(whole.getData(), cut);
    RecordingLog cutLog;
    // Set again each time, because the failed parse before it cleared the value.
    t->m_chosenOutCipher = SshCipher::kAes256Ctr;
    EXPECT_FALSE(t->parseKexInit(part, code, cutLog)) << cut;
    EXPECT_TRUE(cutLog.has("error:Error in KEXINIT message from server")) << cut << " " << cutLog.joined();
    EXPECT_EQ(t->m_chosenOutCipher, SshCipher::kNone) << cut;
  }
  // A string longer than the data.
  ByteBuffer lying;
  lying.appendByte(20);
  lying.appendFill(0, 16);
  // The length claims almost 4 GB and no data follows, so the reader has to hold it against the
  // bytes that remain.
  SshWire::appendUint32(0xFFFFFF00u, lying);
  RecordingLog lyingLog;
  EXPECT_FALSE(t->parseKexInit(lying, code, lyingLog));
  EXPECT_TRUE(lyingLog.has("error:Error in KEXINIT message from server"));
}

// The server's lists in the session log; strict key exchange from the
// server's first KEXINIT only.
TEST(SshKexInit, SessionLogAndStrictKex) {
  TransportRef t;
  // Has to be on before the parse, which is when the lists are written.
  t->m_keepSessionLog = true;
  ServerLists s;
  Parsed p;
  parse(*t, s, p);
  ASSERT_TRUE(p.ok);
  CharBuilder text;
  t->m_sessionLog.copyTo(text);
  // The log shows the server's lists as received, marker included, and not the algorithms chosen
  // from them.
  EXPECT_EQ(std::string(text.getString()),
            "TRAN* Key Algorithms: curve25519-sha256@libssh.org,kex-strict-s-v00@openssh.com\r\n"
            "TRAN* Host Key Algorithms: ssh-ed25519\r\nTRAN* Out Encryption: aes128-ctr\r\n"
            "TRAN* In Encryption: aes128-ctr\r\nTRAN* Out MAC: hmac-sha2-256\r\nTRAN* In MAC: hmac-sha2-256\r\n"
            "TRAN* Out Compress: none\r\nTRAN* In Compress: none\r\n");
  EXPECT_TRUE(t->m_strictKex);
  // A later KEXINIT (a re-exchange) changes nothing about it.
  s.kex = "curve25519-sha256@libssh.org";
  // A new Parsed keeps the log of the second exchange apart, while the transport stays the same so
  // that it has a first KEXINIT behind it.
  Parsed again;
  parse(*t, s, again);
  EXPECT_TRUE(t->m_strictKex);

  TransportRef plain;
  ServerLists noMarker;
  noMarker.kex = "curve25519-sha256@libssh.org";
  Parsed first;
  parse(*plain, noMarker, first);
  EXPECT_FALSE(plain->m_strictKex);
  Parsed later;
  // The default lists include the server's marker, so this second message offers strict key
  // exchange to a transport that began without it.
  parse(*plain, ServerLists(), later);
  EXPECT_FALSE(plain->m_strictKex) << "the marker counts only in the first KEXINIT";
}

// sendKexInit keeps I_C and sends it as it is.
TEST(SshKexInit, SendKexInit) {
  ssh_test::PacketLink link;
  RecordingLog log;
  ASSERT_TRUE(link.sender->sendKexInit(link.sp, log)) << log.joined();
  // The bytes are carried by hand from the sending side to the receiving one, so the payload
  // compared below has been through the real packet framing.
  std::string wire = link.takeAvailable();
  ASSERT_TRUE(link.give(wire));
  ByteBuffer received;
  ASSERT_TRUE(link.receive(received, log));
  // What arrived must equal the stored copy, since a difference would make the two ends compute
  // different exchange hashes.
  EXPECT_TRUE(received.equals(link.sender->m_clientKexInit));
  EXPECT_EQ(payloadMsgType(received), 20u);

  // A transport that never connected has nowhere to send, which gives a sure way to reach the
  // error text.
  ssh_test::TransportRef unconnected;
  RecordingLog failed;
  SocketParams sp(nullptr);
  EXPECT_FALSE(unconnected->sendKexInit(sp, failed));
  EXPECT_TRUE(failed.has("error:Error sending KEXINIT message to server"));
}

TEST(SshNameList, ReadAndSplit) {
  struct Case {
    std::string text;
    std::vector<std::string> names;
  };
  // Empty text is a list of no names, while a lone comma gives two empty names, and empty entries
  // in between are kept. The 65000-character name is the longest text accepted.
  const Case cases[] = {
      {"", {}},
      {"a", {"a"}},
      {"zlib,none", {"zlib", "none"}},
      {"a,,b", {"a", "", "b"}},
      {",", {"", ""}},
      {std::string(65000, 'n'), {std::string(65000, 'n')}},
  };
  for (const Case& c : cases) {
    ByteBuffer payload;
    // A byte in front makes the list start at 1, so a reader that ignored the given position would
    // fail.
    payload.appendByte(7);
    SshWire::appendString(c.text.c_str(), payload);
    std::uint32_t pos = 1;
    StringTable list;
    CharBuilder text;
    NullLog log;
    ASSERT_TRUE(readNameList(payload, pos, list, text, log)) << c.text.size();
    EXPECT_EQ(pos, payload.getSize());
    EXPECT_EQ(std::string(text.getString()), c.text);
    ASSERT_EQ(list.size(), static_cast<std::int32_t>(c.names.size())) << c.text.substr(0, 20);
    for (std::size_t i = 0; i < c.names.size(); ++i) {
      CharBuilder name;
      list.get(static_cast<std::int32_t>(i), name);
      EXPECT_EQ(std::string(name.getString()), c.names[i]);
    }
    // The second reader gets the table that the first one filled. The count must come out the
    // same, so the old names are replaced and not added to.
    pos = 1;
    MultiString ms;
    ASSERT_TRUE(readNameListMs(payload, pos, list, ms, log));
    EXPECT_EQ(std::string(ms.getUtf8()), c.text);
    EXPECT_EQ(list.size(), static_cast<std::int32_t>(c.names.size()));
  }
  // Too long, or longer than the data: refused, the position kept.
  for (std::uint32_t length : {65001u, 10u}) {
    ByteBuffer payload;
    SshWire::appendUint32(length, payload);
    payload.appendFill('x', 9);
    std::uint32_t pos = 0;
    StringTable list;
    CharBuilder text;
    RecordingLog log;
    EXPECT_FALSE(readNameList(payload, pos, list, text, log)) << length;
    EXPECT_EQ(pos, 0u);
    EXPECT_EQ(list.size(), 0);
  }
  StringTable list;
  // Names are compared whole and without regard to case: "aes128" does not match "Aes128-Ctr". A
  // null name is simply not found.
  splitNameList("Aes128-Ctr,zlib", list);
  EXPECT_TRUE(nameListContains("aes128-ctr", list));
  EXPECT_TRUE(nameListContains("ZLIB", list));
  EXPECT_FALSE(nameListContains("aes128", list));
  EXPECT_FALSE(nameListContains(nullptr, list));
}

TEST(SshMsgTypes, Names) {
  // Type 31 has a joint name because its meaning depends on the key exchange method in use.
  // Numbers without a name, here 34 and 999999, come out as decimal text.
  const std::pair<std::uint32_t, const char*> cases[] = {
      {1, "DISCONNECT"}, {20, "KEXINIT"},      {31, "KEX_DH_GEX_GROUP/KEXDH_REPLY"},
      {60, "USERAUTH_PK_OK"}, {94, "CHANNEL_DATA"}, {100, "CHANNEL_FAILURE"},
      {34, "34"},        {999999, "999999"},
  };
  for (const auto& [number, name] : cases) {
    CharBuilder out;
    SshTransport::msgTypeName(number, out);
    EXPECT_EQ(std::string(out.getString()), name);
  }
}

}  // namespace
