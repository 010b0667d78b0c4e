// User authentication on an unencrypted socket pair: the server's replies
// are written to the far end before the call, and what the transport sent
// is read back and decoded after it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/toolkit/io/io_test_helpers.h"
#include "tests/toolkit/ssh/ssh_kex_support.h"
#include "tests/toolkit/ssh/ssh_packet_link.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/core/string_table.h"
#include "toolkit/json/json_object_impl.h"
#include "toolkit/json/log_result_json.h"
#include "toolkit/net/socket_params.h"
#include "toolkit/pubkey/ssh_wire.h"
#include "toolkit/ssh/ssh_transport.h"

namespace {

using io_test::RecordingLog;
using ssh_test::TransportRef;

std::string wire(const ByteBuffer& payload) {
  std::uint32_t padding = 8 - ((5 + payload.getSize()) % 8);
  if (padding < 4) padding += 8;
  return ssh_test::plainPacket(1 + payload.getSize() + padding, static_cast<std::uint8_t>(padding),
                               ssh_test::textOf(payload), padding);
}

ByteBuffer msg(std::uint8_t type) {
  ByteBuffer b;
  b.appendByte(type);
  return b;
}

ByteBuffer serviceAccept() {
  ByteBuffer b = msg(6);
  SshWire::appendString("ssh-userauth", b);
  return b;
}

ByteBuffer extInfo() {
  ByteBuffer b = msg(7);
  SshWire::appendUint32(1, b);
  SshWire::appendString("server-sig-algs", b);
  SshWire::appendString("ssh-ed25519", b);
  return b;
}

ByteBuffer failure(const char* methods, bool partial = false) {
  ByteBuffer b = msg(51);
  SshWire::appendString(methods, b);
  SshWire::appendBool(partial, b);
  return b;
}

ByteBuffer success() { return msg(52); }

ByteBuffer banner(const char* text) {
  ByteBuffer b = msg(53);
  SshWire::appendString(text, b);
  SshWire::appendString("en", b);
  return b;
}

ByteBuffer changeRequest() {
  ByteBuffer b = msg(60);
  SshWire::appendString("Password expired", b);
  SshWire::appendString("en", b);
  return b;
}

ByteBuffer infoRequest(const char* name, const char* instruction, const std::vector<std::string>& prompts) {
  ByteBuffer b = msg(60);
  SshWire::appendString(name, b);
  SshWire::appendString(instruction, b);
  SshWire::appendString("", b);
  SshWire::appendUint32(static_cast<std::uint32_t>(prompts.size()), b);
  for (const auto& p : prompts) {
    SshWire::appendString(p.c_str(), b);
    SshWire::appendBool(false, b);
  }
  return b;
}

// Printable bytes as they are, others as \xNN.
std::string shown(const ByteBuffer& b) {
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (std::uint32_t i = 0; i < b.getSize(); ++i) {
    const std::uint8_t c = b.getData()[i];
    if (c >= 0x20 && c < 0x7f) {
      out += static_cast<char>(c);
    } else {
      out += "\\x";
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// A sent message in words: "5 ssh-userauth", "50 user none",
// "50 user password 0 pw", "50 user password 1 old new",
// "50 user keyboard-interactive", "61 2 a b".
std::string decode(const ByteBuffer& p) {
  NullLog quiet;
  std::uint32_t pos = 0;
  std::uint8_t type = 0;
  if (!SshWire::readByte(p, pos, type)) return "(empty)";
  std::string out = std::to_string(type);
  ByteBuffer s;
  auto str = [&]() {
    s.clear();
    if (!SshWire::readBinaryString(p, pos, s, quiet)) return false;
    out += " " + shown(s);
    return true;
  };
  if (type == 5) {
    str();
  } else if (type == 50) {
    str();
    std::uint32_t servicePos = pos;
    s.clear();
    SshWire::readBinaryString(p, servicePos, s, quiet);
    pos = servicePos;
    str();
    const std::string method = shown(s);
    if (method == "password") {
      bool change = false;
      SshWire::readBool(p, pos, change);
      out += change ? " 1" : " 0";
      str();
      if (change) str();
    }
  } else if (type == 61) {
    std::uint32_t n = 0;
    SshWire::readUint32(p, pos, n);
    out += " " + std::to_string(n);
    for (std::uint32_t i = 0; i < n; ++i) str();
  }
  return out;
}

std::string resultString(LogSink& log, const char* path) {
  JsonObjectImpl* json = logResultJson(log);
  CharBuilder out;
  NullLog quiet;
  if (!json || !json->stringOf(path, out, quiet)) return "(none)";
  return out.getString();
}

struct ScopedAcp {
  explicit ScopedAcp(const char* page) {
    if (const char* v = std::getenv("KEYSTONE_ACP")) saved = v;
    setenv("KEYSTONE_ACP", page, 1);
  }
  ~ScopedAcp() {
    if (saved)
      setenv("KEYSTONE_ACP", saved->c_str(), 1);
    else
      unsetenv("KEYSTONE_ACP");
  }
  std::optional<std::string> saved;
};

// A transport on a socket pair, its host key taken as checked.
struct Pair {
  Pair() : far(ssh_test::attachSocketPair(*t)) {
    t->m_idleTimeoutMs = 2000;
    t->m_readTimeoutMs = 4000;
    t->m_keepSessionLog = true;
    t->m_hostKeyChecked = true;
  }
  ~Pair() {
    if (far >= 0) close(far);
  }
  bool give(const std::vector<ByteBuffer>& replies) const {
    std::string all;
    for (const auto& r : replies) all += wire(r);
    return write(far, all.data(), all.size()) == static_cast<ssize_t>(all.size());
  }
  // Everything the transport sent, its sending side shut first.
  std::vector<std::string> sent(LogSink& log) {
    t->m_endpoint.sendFinOnly(&log);
    std::vector<std::string> out;
    for (;;) {
      ByteBuffer p = ssh_test::readPlainPayload(far);
      if (p.isEmpty()) return out;
      out.push_back(decode(p));
    }
  }
  std::string sessionLog() const {
    CharBuilder text;
    t->m_sessionLog.copyTo(text);
    return text.getString();
  }
  TransportRef t;
  int far;
};

// ---- the password-change form

TEST(SshUserAuth, SplitPasswordChange) {
  const struct {
    const char* text;
    bool split;
    const char* oldPart;
    const char* newPart;
  } rows[] = {
      {"|old|new|", true, "old", "new"},
      {"|a\\|b|c|", true, "a|b", "c"},
      {"|a\\\\|c|", true, "a\\", "c"},
      {"|x|y|", true, "x", "y"},
      {"|é|ü|", true, "é", "ü"},
      {"|a|b|c|", false, "", ""},   // four bars
      {"|old|new", false, "", ""},  // no closing bar
      {"old|new|", false, "", ""},  // no opening bar
      {"|a|b\\|", false, "", ""},   // the closing bar escaped
      {"|a|b|\\", false, "", ""},   // a dangling backslash
      {"||new|", false, "", ""},    // empty old password
      {"|old||", false, "", ""},    // empty new password
      {"|ab|", false, "", ""},      // two bars
      {"|||", false, "", ""},
      {"||||", false, "", ""},
      {"", false, "", ""},
      {"plain", false, "", ""},
  };
  for (const auto& row : rows) {
    CharBuilder password, oldPart, newPart;
    password.setString(row.text);
    EXPECT_EQ(SshTransport::splitPasswordChange(password, oldPart, newPart), row.split) << row.text;
    EXPECT_STREQ(oldPart.getString(), row.oldPart) << row.text;
    EXPECT_STREQ(newPart.getString(), row.newPart) << row.text;
  }
}

TEST(SshUserAuth, OptionKeywords) {
  const struct {
    const char* text;
    bool followup;
    bool pubkeyOrPassword;
  } rows[] = {
      {"", false, false},
      {"KeyboardInteractiveFollowup", true, false},
      {"keyboardinteractivefollowup", false, false},
      {"QuickDisconnect,KeyboardInteractiveFollowup,PubkeyOrPassword", true, true},
      {"pubkeyorpassword", false, true},
      {"PUBKEYORPASSWORD", false, true},
      {"PubkeyOr Password", false, false},
  };
  for (const auto& row : rows) {
    NullLog log;
    log.optionText().setString(row.text);
    EXPECT_EQ(SshTransport::keyboardInteractiveFollowupOption(log), row.followup) << row.text;
    EXPECT_EQ(SshTransport::pubkeyOrPasswordOption(log), row.pubkeyOrPassword) << row.text;
  }
}

// ---- the parsers

TEST(SshUserAuth, ParseUserAuthInfoRequest) {
  auto cut = [](ByteBuffer b, std::uint32_t drop) {
    b.shorten(drop);
    return b;
  };
  const ByteBuffer two = infoRequest("name", "instr", {"Password: ", "Code: "});
  const struct {
    const char* name;
    ByteBuffer payload;
    bool ok;
    const char* error;
    std::int32_t prompts;
    bool change;
  } rows[] = {
      {"two prompts", two, true, nullptr, 2, false},
      {"no prompt", infoRequest("", "", {}), true, nullptr, 0, false},
      {"expired instruction", infoRequest("", "Your password has EXPIRED", {"Old: "}), true, nullptr, 1, true},
      {"new password instruction", infoRequest("", "Choose a New Password", {}), true, nullptr, 0, true},
      {"new password prompt", infoRequest("", "", {"Password: ", "new password: "}), true, nullptr, 2, true},
      {"change requested prompt", infoRequest("", "", {"password change requested"}), true, nullptr, 1, true},
      {"other type", failure("password"), false, "Error parsing userauth info request (1)", 0, false},
      {"empty", ByteBuffer(), false, "Error parsing userauth info request (1)", 0, false},
      {"no name", msg(60), false, "Error parsing userauth info request (2)", 0, false},
      {"no instruction", cut(infoRequest("n", "", {}), 4 + 4 + 4), false, "Error parsing userauth info request (3)",
       0, false},
      {"no language", cut(infoRequest("n", "", {}), 4 + 4), false, "Error parsing userauth info request (4)", 0,
       false},
      {"no count", cut(infoRequest("n", "", {}), 4), false, "Error parsing userauth info request (5)", 0, false},
      {"prompt missing", cut(two, 1 + 6 + 4), false, "Error parsing userauth info request (6)", 1, false},
      {"echo missing", cut(two, 1), false, "Error parsing userauth info request (7)", 2, false},
  };
  for (const auto& row : rows) {
    RecordingLog log;
    StringTable prompts;
    bool change = true;
    EXPECT_EQ(SshTransport::parseUserAuthInfoRequest(row.payload, prompts, change, log), row.ok) << row.name;
    EXPECT_EQ(prompts.size(), row.prompts) << row.name;
    if (row.ok) {
      EXPECT_EQ(change, row.change) << row.name;
    }
    if (row.error) {
      EXPECT_TRUE(log.has(std::string("error:") + row.error)) << row.name << ": " << log.joined();
    }
  }
  // A count far beyond the payload ends at its end.
  ByteBuffer huge = infoRequest("", "", {});
  huge.shorten(4);
  SshWire::appendUint32(0xFFFFFFFFu, huge);
  NullLog quiet;
  StringTable prompts;
  bool change = false;
  EXPECT_FALSE(SshTransport::parseUserAuthInfoRequest(huge, prompts, change, quiet));
}

TEST(SshUserAuth, ParseUserAuthFailure) {
  ByteBuffer noFlag = failure("password");
  noFlag.shorten(1);
  const struct {
    const char* name;
    ByteBuffer payload;
    bool ok;
    const char* error;
    const char* methods;
    bool partial;
  } rows[] = {
      {"two methods", failure("publickey,password"), true, nullptr, "publickey|password|", false},
      {"partial", failure("keyboard-interactive", true), true, nullptr, "keyboard-interactive|", true},
      {"empty list", failure(""), true, nullptr, "", false},
      {"other type", success(), false, "Error parsing userauth failure (1)", "", false},
      {"no list", msg(51), false, "Error parsing userauth failure (2)", "", false},
      {"no flag", noFlag, false, "Error parsing userauth failure (3)", "", false},
  };
  for (const auto& row : rows) {
    RecordingLog log;
    StringTable methods;
    bool partial = !row.partial;
    EXPECT_EQ(SshTransport::parseUserAuthFailure(row.payload, methods, partial, log), row.ok) << row.name;
    std::string joined;
    for (std::int32_t i = 0; i < methods.size(); ++i) {
      CharBuilder m;
      methods.get(i, m);
      joined += std::string(m.getString()) + "|";
    }
    EXPECT_EQ(joined, row.methods) << row.name;
    if (row.ok) {
      EXPECT_EQ(partial, row.partial) << row.name;
    }
    if (row.error) {
      EXPECT_TRUE(log.has(std::string("error:") + row.error)) << row.name << ": " << log.joined();
    }
  }
}

// ---- sshAuthenticatePw against scripted replies

struct PwRow {
  const char* name;
  const char* login;
  const char* password;
  const char* options;
  const char* acp;
  std::vector<ByteBuffer> replies;
  bool ok;
  std::int32_t code;
  bool passwordChange;
  std::vector<std::string> sent;  // after the service request
  std::map<std::string, std::string> json;
  const char* logLine;  // a line the log must hold, or null
};

std::vector<PwRow> pwRows() {
  return {
      {"none succeeds", "user", "secret1", "", nullptr, {serviceAccept(), success()}, true, 0, false,
       {"50 user none"}, {{"authMethods.method[0]", "none"}, {"authResult", "(none)"}},
       "info:No authentication is necessary..."},
      {"ext-info before the accept", "user", "secret1", "", nullptr, {extInfo(), serviceAccept(), success()}, true,
       0, false, {"50 user none"}, {{"authMethods.method[0]", "none"}}, nullptr},
      {"password accepted", "user", "secret1", "", nullptr,
       {serviceAccept(), failure("publickey,password"), success()}, true, 0, false,
       {"50 user none", "50 user password 0 secret1"},
       {{"authResult", "success"},
        {"authSuccessReason", "Login and password are correct"},
        {"chosenAuthMethod", "password"},
        {"authMethods.method[0]", "publickey"},
        {"authMethods.method[1]", "password"}},
       "info:Password authentication successful."},
      {"password rejected, 7-bit: no retry", "user", "secret1", "", nullptr,
       {serviceAccept(), failure("password"), failure("password")}, false, 5, false,
       {"50 user none", "50 user password 0 secret1"},
       {{"authResult", "failed"}, {"authFailReason", "Invalid login and/or password"}},
       "error:Authentication failed or partial success. (1)"},
      {"partial success", "user", "secret1", "", nullptr,
       {serviceAccept(), failure("password"), failure("publickey", true)}, false, 5, false,
       {"50 user none", "50 user password 0 secret1"},
       {{"authResult", "failed"},
        {"authFailReason",
         "Login and password correct, but server requires different or additional authentication, such as "
         "publickey."}},
       "PartialSuccess1=True"},
      {"8-bit retried in windows-1252", "jos\xc3\xa9", "p\xc3\xa4ss", "", "1252",
       {serviceAccept(), failure("password"), failure("password"), success()}, true, 0, false,
       {"50 jos\\xc3\\xa9 none", "50 jos\\xc3\\xa9 password 0 p\\xc3\\xa4ss", "50 jos\\xe9 password 0 p\\xe4ss"},
       {{"authResult", "success"}}, "info:Retrying with ANSI login/password..."},
      {"8-bit rejected twice", "user", "\xc3\xa9t\xc3\xa9", "", "1252",
       {serviceAccept(), failure("password"), failure("password"), failure("password")}, false, 5, false,
       {"50 user none", "50 user password 0 \\xc3\\xa9t\\xc3\\xa9", "50 user password 0 \\xe9t\\xe9"},
       {{"authResult", "failed"}, {"authFailReason", "Invalid login and/or password"}}, nullptr},
      {"system code page UTF-8: no retry", "user", "\xc3\xa9t\xc3\xa9", "", "65001",
       {serviceAccept(), failure("password"), failure("password")}, false, 5, false,
       {"50 user none", "50 user password 0 \\xc3\\xa9t\\xc3\\xa9"}, {{"authResult", "failed"}}, nullptr},
      {"password change request", "user", "secret1", "", nullptr,
       {serviceAccept(), failure("password"), changeRequest()}, false, 7, false,
       {"50 user none", "50 user password 0 secret1"},
       {{"authResult", "failed"}, {"authFailReason", "Password change request"}}, "info:Password change request."},
      {"change form", "user", "|old1|new2|", "", nullptr, {serviceAccept(), failure("password"), success()}, true, 0,
       false, {"50 user none", "50 user password 1 old1 new2"}, {{"authResult", "success"}},
       "info:Sending old and new passwords to both change the password and authenticate."},
      {"change form with an escaped bar", "user", "|a\\|b|c|", "", nullptr,
       {serviceAccept(), failure("password"), success()}, true, 0, false,
       {"50 user none", "50 user password 1 a|b c"}, {}, nullptr},
      {"change form rejected: no retry", "jos\xc3\xa9", "|old1|new2|", "", "1252",
       {serviceAccept(), failure("password"), failure("password")}, false, 5, false,
       {"50 jos\\xc3\\xa9 none", "50 jos\\xc3\\xa9 password 1 old1 new2"}, {}, nullptr},
      {"four bars: a plain password", "user", "|a|b|c|", "", nullptr,
       {serviceAccept(), failure("password"), success()}, true, 0, false,
       {"50 user none", "50 user password 0 |a|b|c|"}, {}, nullptr},
      {"unknown reply to the password", "user", "secret1", "", nullptr,
       {serviceAccept(), failure("password"), msg(55)}, false, 4, false,
       {"50 user none", "50 user password 0 secret1"},
       {{"authResult", "failed"}, {"authFailReason", "Protocol error"}}, "error:Password authentication failed."},
      {"unparsable failure to the password", "user", "secret1", "", nullptr,
       {serviceAccept(), failure("password"), msg(51)}, false, 4, false,
       {"50 user none", "50 user password 0 secret1"}, {{"authFailReason", "Protocol error"}}, nullptr},
      {"unknown reply to the query", "user", "secret1", "", nullptr, {serviceAccept(), msg(55)}, false, 4, false,
       {"50 user none"}, {{"authResult", "(none)"}}, "error:Failed while requesting auth methods."},
      {"service refused", "user", "secret1", "", nullptr, {msg(55)}, false, 1, false, {}, {},
       "error:Unexpected response to ssh-userauth service request."},
      {"neither method", "user", "secret1", "", nullptr, {serviceAccept(), failure("publickey")}, false, 3, false,
       {"50 user none"},
       {{"authResult", "failed"},
        {"authFailReason", "No valid authentication methods"},
        {"authMethods.method[0]", "publickey"},
        {"chosenAuthMethod", "(none)"}},
       "error:No valid authentication methods found."},
      {"banner before the methods", "user", "secret1", "", nullptr,
       {serviceAccept(), banner("Authorised users only."), failure("password"), success()}, true, 0, false,
       {"50 user none", "50 user password 0 secret1"}, {{"authResult", "success"}}, nullptr},
      {"empty password chooses keyboard-interactive", "user", "", "", nullptr,
       {serviceAccept(), failure("password,keyboard-interactive"), infoRequest("", "", {"Password: "}), success()},
       true, 0, false, {"50 user none", "50 user keyboard-interactive", "61 1 "},
       {{"authResult", "success"}, {"chosenAuthMethod", "keyboard-interactive"}},
       "info:Password is empty. Choosing keyboard-interactive login instead."},
      {"keyboard-interactive only", "user", "secret1", "", nullptr,
       {serviceAccept(), failure("keyboard-interactive"), infoRequest("", "", {"Password: "}), success()}, true, 0,
       false, {"50 user none", "50 user keyboard-interactive", "61 1 secret1"},
       {{"authResult", "success"},
        {"authSuccessReason", "Login and password are correct"},
        {"chosenAuthMethod", "keyboard-interactive"}},
       "info:keyboard-interactive authentication successful."},
      {"keyboard-interactive expired: old and new", "user", "|old1|new2|", "", nullptr,
       {serviceAccept(), failure("keyboard-interactive"),
        infoRequest("", "Your password has expired", {"Old password: ", "New password: ", "Retype new password: "}),
        success()},
       true, 0, true, {"50 user none", "50 user keyboard-interactive", "61 3 old1 new2 new2"},
       {{"authResult", "success"}}, "info:Sending NEW password..."},
      {"keyboard-interactive: both words in one prompt", "user", "|old1|new2|", "", nullptr,
       {serviceAccept(), failure("keyboard-interactive"), infoRequest("", "", {"Old password or new password: "}),
        success()},
       true, 0, true, {"50 user none", "50 user keyboard-interactive", "61 1 old1"}, {}, nullptr},
      {"keyboard-interactive: a new password asked in the second round", "user", "secret1", "", nullptr,
       {serviceAccept(), failure("keyboard-interactive"), infoRequest("", "", {"Password: "}),
        infoRequest("", "", {"New password: "}), success()},
       true, 0, true, {"50 user none", "50 user keyboard-interactive", "61 1 secret1", "61 1 secret1"}, {}, nullptr},
      {"keyboard-interactive rejected", "user", "secret1", "", nullptr,
       {serviceAccept(), failure("keyboard-interactive"), infoRequest("", "", {"Password: "}),
        failure("keyboard-interactive")},
       false, 5, false, {"50 user none", "50 user keyboard-interactive", "61 1 secret1"},
       {{"authResult", "failed"}, {"authFailReason", "Incorrect password"}},
       "error:keyboard-interactive authentication failed (A)"},
      {"keyboard-interactive failure at once", "user", "secret1", "", nullptr,
       {serviceAccept(), failure("keyboard-interactive"), failure("keyboard-interactive")}, false, 5, false,
       {"50 user none", "50 user keyboard-interactive"}, {{"authFailReason", "Incorrect password"}},
       "authList=keyboard-interactive"},
      {"keyboard-interactive success at once", "user", "secret1", "", nullptr,
       {serviceAccept(), failure("keyboard-interactive"), success()}, true, 0, false,
       {"50 user none", "50 user keyboard-interactive"},
       {{"authResult", "success"}, {"authSuccessReason", "No password required"}},
       "info:No password required for this user."},
      {"keyboard-interactive zero prompts", "user", "secret1", "", nullptr,
       {serviceAccept(), failure("keyboard-interactive"), infoRequest("n", "i", {}), success()}, true, 0, false,
       {"50 user none", "50 user keyboard-interactive", "61 0"}, {{"authResult", "success"}}, nullptr},
      {"keyboard-interactive bad info request", "user", "secret1", "", nullptr,
       {serviceAccept(), failure("keyboard-interactive"), msg(60)}, false, 4, false,
       {"50 user none", "50 user keyboard-interactive"}, {{"authFailReason", "Protocol error"}},
       "error:keyboard-interactive authentication failed (B)"},
      {"keyboard-interactive unknown reply", "user", "secret1", "", nullptr,
       {serviceAccept(), failure("keyboard-interactive"), msg(55)}, false, 4, false,
       {"50 user none", "50 user keyboard-interactive"}, {{"authFailReason", "Protocol error"}}, nullptr},
      {"follow-up asked: keyboard-interactive after the password", "user", "secret1",
       "KeyboardInteractiveFollowup", nullptr,
       {serviceAccept(), failure("password,keyboard-interactive"), failure("password,keyboard-interactive")}, false,
       5, false, {"50 user none", "50 user password 0 secret1", "50 user keyboard-interactive"},
       {{"authResult", "failed"}, {"authFailReason", "Invalid login and/or password"}},
       "error:Error reading keyboard auth response."},
      {"follow-up keyword is case-sensitive", "user", "secret1", "keyboardinteractivefollowup", nullptr,
       {serviceAccept(), failure("password,keyboard-interactive"), failure("password,keyboard-interactive")}, false,
       5, false, {"50 user none", "50 user password 0 secret1"}, {}, nullptr},
      {"follow-up not offered", "user", "secret1", "KeyboardInteractiveFollowup", nullptr,
       {serviceAccept(), failure("password,keyboard-interactive"), failure("password")}, false, 5, false,
       {"50 user none", "50 user password 0 secret1"}, {}, nullptr},
  };
}

TEST(SshUserAuth, AuthenticatePwTable) {
  for (const PwRow& row : pwRows()) {
    SCOPED_TRACE(row.name);
    std::optional<ScopedAcp> acp;
    if (row.acp) acp.emplace(row.acp);
    Pair pair;
    ASSERT_GE(pair.far, 0);
    ASSERT_TRUE(pair.give(row.replies));
    RecordingLog log;
    log.optionText().setString(row.options);
    SocketParams sp(nullptr);
    MultiString login, password;
    login.setUtf8(row.login);
    password.setUtf8(row.password);
    std::int32_t code = -1;
    bool change = !row.passwordChange;
    EXPECT_EQ(pair.t->sshAuthenticatePw(login, password, code, change, sp, log), row.ok) << log.joined();
    EXPECT_EQ(code, row.code) << log.joined();
    EXPECT_EQ(change, row.passwordChange);
    std::vector<std::string> expected = {"5 ssh-userauth"};
    expected.insert(expected.end(), row.sent.begin(), row.sent.end());
    EXPECT_EQ(pair.sent(log), expected);
    for (const auto& [path, value] : row.json) EXPECT_EQ(resultString(log, path.c_str()), value) << path;
    if (row.logLine) {
      EXPECT_TRUE(log.has(row.logLine)) << log.joined();
    }

    // No secret in the log or the session log; the session log names
    // the method.
    const std::string session = pair.sessionLog();
    const std::string text = log.joined();
    CharBuilder pw, oldPart, newPart;
    pw.setString(row.password);
    std::vector<std::string> secrets = {row.password};
    if (SshTransport::splitPasswordChange(pw, oldPart, newPart)) {
      secrets.push_back(oldPart.getString());
      secrets.push_back(newPart.getString());
    }
    for (const auto& secret : secrets) {
      if (secret.size() < 4) continue;
      EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in " << text;
      EXPECT_EQ(session.find(secret), std::string::npos) << secret << " in " << session;
    }
    for (const auto& line : row.sent) {
      if (line.find(" password ") != std::string::npos) {
        EXPECT_NE(session.find("TRAN> USERAUTH_REQUEST (password)\r\n"), std::string::npos) << session;
      }
      if (line.find("keyboard-interactive") != std::string::npos) {
        EXPECT_NE(session.find("TRAN> USERAUTH_REQUEST (keyboard-interactive)\r\n"), std::string::npos) << session;
      }
    }
  }
}

TEST(SshUserAuth, BannerIsKeptAndFailureLinesGoToTheSessionLog) {
  Pair pair;
  ASSERT_TRUE(pair.give({serviceAccept(), banner("Authorised users only."), failure("keyboard-interactive"),
                         infoRequest("", "", {"Password: "}), failure("keyboard-interactive,publickey", true)}));
  RecordingLog log;
  SocketParams sp(nullptr);
  MultiString login, password;
  login.setUtf8("user");
  password.setUtf8("secret1");
  std::int32_t code = 0;
  bool change = false;
  EXPECT_FALSE(pair.t->sshAuthenticatePw(login, password, code, change, sp, log));
  EXPECT_EQ(code, 5);
  EXPECT_STREQ(pair.t->m_authBanner.getUtf8(), "Authorised users only.");
  const std::string session = pair.sessionLog();
  EXPECT_NE(session.find("TRAN* Partial success: 1\r\n"), std::string::npos) << session;
  EXPECT_NE(session.find("TRAN* Auth list: keyboard-interactive,publickey\r\n"), std::string::npos) << session;
  EXPECT_TRUE(log.has("partialSuccess=True")) << log.joined();
}

TEST(SshUserAuth, NoCredentialBeforeTheHostKeyPassed) {
  Pair pair;
  pair.t->m_hostKeyChecked = false;
  ASSERT_TRUE(pair.give({serviceAccept(), failure("password"), success()}));
  RecordingLog log;
  SocketParams sp(nullptr);
  MultiString login, password;
  login.setUtf8("user");
  password.setUtf8("secret1");
  std::int32_t code = 0;
  bool change = false;
  EXPECT_FALSE(pair.t->sshAuthenticatePw(login, password, code, change, sp, log));
  EXPECT_EQ(code, 1);
  EXPECT_TRUE(log.has("error:The server's host key has not passed the host-key policy; no authentication is sent."))
      << log.joined();
  EXPECT_TRUE(pair.sent(log).empty());
  CharBuilder methods;
  EXPECT_FALSE(pair.t->getAuthMethods(methods, sp, log));
}

TEST(SshUserAuth, GetAuthMethods) {
  const struct {
    const char* name;
    std::vector<ByteBuffer> replies;
    bool ok;
    const char* methods;
    const char* logLine;
  } rows[] = {
      {"list", {serviceAccept(), failure("publickey,password,keyboard-interactive")}, true,
       "publickey,password,keyboard-interactive", "AuthMethods=publickey,password,keyboard-interactive"},
      {"no authentication needed", {serviceAccept(), success()}, true, "", "info:No authentication is necessary..."},
      {"unparsable failure", {serviceAccept(), msg(51)}, false, "", "error:Error parsing userauth failure (2)"},
      {"unknown reply", {serviceAccept(), msg(55)}, false, "", "error:Failed while requesting auth methods."},
      {"no service", {msg(55)}, false, "", "error:Unexpected response to ssh-userauth service request."},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Pair pair;
    ASSERT_TRUE(pair.give(row.replies));
    RecordingLog log;
    SocketParams sp(nullptr);
    CharBuilder methods;
    methods.setString("stale");
    EXPECT_EQ(pair.t->getAuthMethods(methods, sp, log), row.ok);
    EXPECT_STREQ(methods.getString(), row.methods);
    EXPECT_TRUE(log.has(row.logLine)) << log.joined();
    const std::vector<std::string> sent = pair.sent(log);
    if (sent.size() > 1) {
      EXPECT_EQ(sent[1], "50 test none");
    }
  }
}

// The delayed zlib stream comes into force at USERAUTH_SUCCESS, for the
// directions that negotiated it, and not before.
TEST(SshUserAuth, DelayedCompressionStartsAtSuccess) {
  const struct {
    const char* name;
    bool delayed;
    std::uint32_t chosenOut, chosenIn;
    std::uint32_t out, in;
  } rows[] = {
      {"both delayed", true, SshCompression::kZlibOpenSsh, SshCompression::kZlibOpenSsh, SshCompression::kZlibOpenSsh,
       SshCompression::kZlibOpenSsh},
      {"outgoing only", true, SshCompression::kZlibOpenSsh, SshCompression::kNone, SshCompression::kZlibOpenSsh,
       SshCompression::kNone},
      {"not negotiated", false, SshCompression::kNone, SshCompression::kNone, SshCompression::kNone,
       SshCompression::kNone},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    for (int way = 0; way < 3; ++way) {
      Pair pair;
      pair.t->m_delayedCompression = row.delayed;
      pair.t->m_chosenOutCompression = row.chosenOut;
      pair.t->m_chosenInCompression = row.chosenIn;
      RecordingLog log;
      SocketParams sp(nullptr);
      MultiString login, password;
      login.setUtf8("user");
      password.setUtf8("secret1");
      std::int32_t code = 0;
      bool change = false;
      bool ok = false;
      if (way == 0) {
        ASSERT_TRUE(pair.give({serviceAccept(), success()}));
        ok = pair.t->sshAuthenticatePw(login, password, code, change, sp, log);
      } else if (way == 1) {
        ASSERT_TRUE(pair.give({serviceAccept(), failure("password"), success()}));
        ok = pair.t->sshAuthenticatePw(login, password, code, change, sp, log);
      } else {
        ASSERT_TRUE(pair.give({serviceAccept(), success()}));
        CharBuilder methods;
        ok = pair.t->getAuthMethods(methods, sp, log);
      }
      ASSERT_TRUE(ok) << log.joined();
      EXPECT_EQ(pair.t->m_outCompression, row.out) << way;
      EXPECT_EQ(pair.t->m_inCompression, row.in) << way;
    }
    // A rejected password leaves compression off.
    Pair pair;
    pair.t->m_delayedCompression = row.delayed;
    pair.t->m_chosenOutCompression = row.chosenOut;
    pair.t->m_chosenInCompression = row.chosenIn;
    ASSERT_TRUE(pair.give({serviceAccept(), failure("password"), failure("password")}));
    RecordingLog log;
    SocketParams sp(nullptr);
    MultiString login, password;
    login.setUtf8("user");
    password.setUtf8("secret1");
    std::int32_t code = 0;
    bool change = false;
    EXPECT_FALSE(pair.t->sshAuthenticatePw(login, password, code, change, sp, log));
    EXPECT_EQ(pair.t->m_outCompression, SshCompression::kNone);
    EXPECT_EQ(pair.t->m_inCompression, SshCompression::kNone);
  }
}

}  // namespace
