// Known-hosts lines, host names and the host-key policy check.
#include "toolkit/ssh/ssh_known_hosts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "tests/support/test_root.h"
#include "tests/toolkit/io/io_test_helpers.h"
#include "tests/toolkit/ssh/ssh_kex_support.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/pubkey/ssh_wire.h"
#include "toolkit/ssh/ssh_host_key.h"

namespace {

using io_test::RecordingLog;

// A key blob in SSH wire form: the type name, then a 32-byte string, 4 + 11 + 4 + 32 = 51 bytes.
// The key bytes just count up from the seed, which is enough here because blobs are compared and
// hashed but no signature is verified with them. Different seeds give different keys.
ByteBuffer edBlob(std::uint8_t seed) {
  ByteBuffer b;
  SshWire::appendString("ssh-ed25519", b);
  std::uint8_t key[32];
  for (int i = 0; i < 32; ++i) key[i] = static_cast<std::uint8_t>(seed + i);
  SshWire::appendBinaryString(key, 32, b);
  return b;
}

std::string base64Of(const ByteBuffer& b) {
  CharBuilder out;
  out.appendBase64(b.getData(), b.getSize());
  return out.getString();
}

// Uses the library's own fingerprint code, so the tests below show that a fingerprint is matched
// and logged, not that its text is computed correctly.
std::string fingerprintOf(const ByteBuffer& b) {
  CharBuilder out;
  sshSha256FingerprintText(b, out);
  return out.getString();
}

// The type field is fixed to ssh-ed25519, so a line for another key type has to be put together by
// hand, as the policy table does.
std::string line(const std::string& hosts, const ByteBuffer& blob, const std::string& marker = "") {
  return (marker.empty() ? "" : marker + " ") + hosts + " ssh-ed25519 " + base64Of(blob) + " a comment\n";
}

// The skipped text tells two kinds of rejected line apart: blank lines and comments give an empty
// reason, while a line that was meant as an entry gives "malformed" or "cert-authority". The
// accepted rows show that the host list is kept unsplit and that a trailing comment and CRLF are
// dropped. "AAAA" is valid base64 but decodes to three bytes, too few even for the length of the
// type name.
TEST(SshKnownHosts, LineTable) {
  const std::string key = base64Of(edBlob(1));
  const struct {
    std::string text;
    bool ok;
    const char* skipped;
    bool revoked;
    const char* hosts;
  } kRows[] = {
      {"example.org ssh-ed25519 " + key, true, "", false, "example.org"},
      {"[127.0.0.1]:2222,other ssh-ed25519 " + key + " user@box\r\n", true, "", false, "[127.0.0.1]:2222,other"},
      {"@revoked * ssh-ed25519 " + key, true, "", true, "*"},
      {"@cert-authority *.example.org ssh-ed25519 " + key, false, "cert-authority", false, ""},
      {"# a comment", false, "", false, ""},
      {"   ", false, "", false, ""},
      {"", false, "", false, ""},
      {"example.org ssh-rsa " + key, false, "malformed", false, ""},  // type and blob disagree
      {"example.org ssh-ed25519", false, "malformed", false, ""},
      {"example.org ssh-ed25519 !!!notbase64", false, "malformed", false, ""},
      {"example.org ssh-ed25519 AAAA", false, "malformed", false, ""},
      {"@bogus example.org ssh-ed25519 " + key, false, "malformed", false, ""},
      {"@revoked", false, "malformed", false, ""},
  };
  for (const auto& row : kRows) {
    KnownHostEntry entry;
    // A value no row expects, so the parser must set the reason on success too.
    const char* skipped = "x";
    EXPECT_EQ(parseKnownHostLine(row.text.data(), row.text.size(), entry, skipped), row.ok) << row.text;
    EXPECT_STREQ(skipped, row.skipped) << row.text;
    EXPECT_EQ(entry.revoked, row.revoked) << row.text;
    EXPECT_EQ(entry.hosts, row.hosts) << row.text;
    if (row.ok) {
      EXPECT_TRUE(entry.blob.equals(edBlob(1)));
    }
  }
}

TEST(SshKnownHosts, HostNameMatching) {
  EXPECT_EQ(knownHostName("example.org", 22), "example.org");
  EXPECT_EQ(knownHostName("127.0.0.1", 2222), "[127.0.0.1]:2222");
  const struct {
    const char* field;
    const char* name;
    bool match;
  } kRows[] = {
      {"example.org", "example.org", true},
      {"EXAMPLE.org", "example.org", true},
      {"example.org", "example.com", false},
      {"a,b,example.org", "example.org", true},
      {"*.example.org", "www.example.org", true},
      {"*.example.org", "example.org", false},
      {"ex?mple.org", "example.org", true},
      {"*,!example.org", "example.org", false},
      {"!example.org,*", "example.org", false},
      {"[127.0.0.1]:2222", "[127.0.0.1]:2222", true},
      {"127.0.0.1", "[127.0.0.1]:2222", false},
      // Hashed with salt 00..13 (Python's hmac over the name).
      {"|1|AAECAwQFBgcICQoLDA0ODxAREhM=|zKYaAqmSav3Qxr2sffNqWFIcbe4=", "[127.0.0.1]:2222", true},
      {"|1|AAECAwQFBgcICQoLDA0ODxAREhM=|bFDVYqbsfLlUB0fPAZemUYx8Gnc=", "example.org", true},
      {"|1|AAECAwQFBgcICQoLDA0ODxAREhM=|bFDVYqbsfLlUB0fPAZemUYx8Gnc=", "example.com", false},
      {"|1|AAECAwQFBgcICQoLDA0ODxAREhM=", "example.org", false},
      {"|1|!!|bFDVYqbsfLlUB0fPAZemUYx8Gnc=", "example.org", false},
  };
  for (const auto& row : kRows)
    EXPECT_EQ(knownHostsFieldMatches(row.field, row.name), row.match) << row.field << " " << row.name;
}

TEST(SshKnownHosts, PolicyTable) {
  const ByteBuffer key = edBlob(1);
  const ByteBuffer other = edBlob(2);
  const std::string fp = fingerprintOf(key);
  // Not a usable RSA key, but the type name inside agrees with the line's type field, which is
  // enough for the line to count as an entry for the host.
  ByteBuffer rsaLike;
  SshWire::appendString("ssh-rsa", rsaLike);
  SshWire::appendString("xyz", rsaLike);
  const std::string rsaLine = "[127.0.0.1]:2222 ssh-rsa " + base64Of(rsaLike) + "\n";
  const struct {
    const char* name;
    std::string mode;
    std::string text;
    std::vector<std::string> fingerprints;
    bool ok;
    const char* error;
  } kRows[] = {
      {"known", "strict", line("[127.0.0.1]:2222", key), {}, true, nullptr},
      {"known among others", "strict", line("x", other) + line("a,[127.0.0.1]:2222", key), {}, true, nullptr},
      {"changed", "strict", line("[127.0.0.1]:2222", other), {}, false,
       "error:The server's host key has changed: it matches no known key of the host."},
      {"changed in accept-new", "accept-new", line("[127.0.0.1]:2222", other), {}, false,
       "error:The server's host key has changed: it matches no known key of the host."},
      {"other type known in accept-new", "accept-new", rsaLine, {}, false,
       "error:The server's host key has changed: it matches no known key of the host."},
      {"unknown", "strict", line("127.0.0.1", key), {}, false, "error:The server's host key is not known."},
      {"revoked", "strict", line("[127.0.0.1]:2222", key) + line("*", key, "@revoked"), {}, false,
       "error:The server's host key is revoked."},
      {"revoked in accept-new", "accept-new", line("*", key, "@revoked"), {}, false,
       "error:The server's host key is revoked."},
      {"cert authority only", "strict", line("*", key, "@cert-authority"), {}, false,
       "error:The server's host key is not known."},
      {"fingerprint", "strict", "", {"SHA256:other", fp}, true, nullptr},
      {"wrong fingerprint", "strict", "", {"SHA256:other"}, false,
       "error:The server's host key has changed: it matches no known key of the host."},
      {"bad mode", "ask", line("[127.0.0.1]:2222", key), {}, false, "error:Unknown host-key policy mode."},
      {"accept-new without a file", "accept-new", "", {}, false,
       "error:No known-hosts file to add the new host key to."},
  };
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.name);
    // A new policy per row, with no known-hosts file set, so accept-new has nowhere to write and
    // the table changes nothing on disk.
    SshHostKeyPolicy policy;
    policy.mode = row.mode;
    policy.knownHostsText = row.text;
    policy.fingerprints = row.fingerprints;
    RecordingLog log;
    EXPECT_EQ(checkHostKeyAgainstPolicy(policy, "127.0.0.1", 2222, key, fp.c_str(), log), row.ok) << log.joined();
    if (row.error) {
      EXPECT_TRUE(log.has(row.error)) << log.joined();
      // On a changed key the log must also carry the fingerprint of the key the server offered, so
      // that a user can compare it.
      if (std::string(row.error).find("changed") != std::string::npos) {
        EXPECT_TRUE(log.has("hostKeyFingerprint=" + fp)) << log.joined();
      }
    }
  }
}

TEST(SshKnownHosts, AcceptNewAppendsOneLineThenKnowsTheKey) {
  const std::filesystem::path file = ssh_test::driveDir("known_hosts_accept_new") / "known_hosts";
  // No newline at the end: the new line must not join it.
  ks::test::WriteFile(file, "# mine\nother.example ssh-ed25519 " + base64Of(edBlob(3)));
  const ByteBuffer key = edBlob(1);
  const std::string fp = fingerprintOf(key);
  SshHostKeyPolicy policy;
  policy.mode = SshHostKeyPolicy::kAcceptNew;
  policy.knownHostsFile = ssh_test::windowsPathOf(file);
  // With an empty path the check would fail for want of a file, which would hide the real cause.
  ASSERT_FALSE(policy.knownHostsFile.empty());
  RecordingLog log;
  ASSERT_TRUE(checkHostKeyAgainstPolicy(policy, "127.0.0.1", 2222, key, fp.c_str(), log)) << log.joined();
  EXPECT_EQ(ks::test::ReadFile(file), "# mine\nother.example ssh-ed25519 " + base64Of(edBlob(3)) +
                                          "\n[127.0.0.1]:2222 ssh-ed25519 " + base64Of(key) + "\n");
  // Known now, even in strict mode; a second accept-new adds nothing.
  ASSERT_TRUE(checkHostKeyAgainstPolicy(policy, "127.0.0.1", 2222, key, fp.c_str(), log));
  // Strict mode adds nothing itself, so success here shows that the appended line is read back and
  // matches.
  policy.mode = SshHostKeyPolicy::kStrict;
  EXPECT_TRUE(checkHostKeyAgainstPolicy(policy, "127.0.0.1", 2222, key, fp.c_str(), log));
  // The host is on file by now, so a different key is refused in both modes. The made-up
  // fingerprint does no harm, as the policy lists none to compare.
  EXPECT_FALSE(checkHostKeyAgainstPolicy(policy, "127.0.0.1", 2222, edBlob(9), "SHA256:x", log));
  policy.mode = SshHostKeyPolicy::kAcceptNew;
  EXPECT_FALSE(checkHostKeyAgainstPolicy(policy, "127.0.0.1", 2222, edBlob(9), "SHA256:x", log));
  const std::string text = ks::test::ReadFile(file);
  // One line end after "# mine", one added to close the unfinished line, and one after the new
  // entry. A second append would make it four.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3);
}

}  // namespace
