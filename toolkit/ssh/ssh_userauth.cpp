// User authentication by password and keyboard-interactive (RFC 4252,
// RFC 4256), with password change and the outcome codes every method
// shares.
//
// How it is driven: each top-level operation holds the transport lock,
// asks for the "ssh-userauth" service, sends the "none" query to learn the
// server's methods and then runs one method; every wait for a reply is a
// fresh read context through readExpectedMessage. Each USERAUTH_SUCCESS
// brings delayed compression into force.
//
// Secrets: the password, its two halves, the bytes of the system code page
// form and every answer sit in secure buffers (wiped when freed); request
// payloads are secure too. Log lines never carry them.
#include <vector>

#include "toolkit/core/log_sink.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/core/platform_utils.h"
#include "toolkit/core/string_table.h"
#include "toolkit/json/log_result_json.h"
#include "toolkit/net/socket_params.h"
#include "toolkit/pubkey/ssh_wire.h"
#include "toolkit/ssh/ssh_name_list.h"
#include "toolkit/ssh/ssh_read_context.h"
#include "toolkit/ssh/ssh_transport.h"

namespace {

constexpr std::uint8_t kMsgServiceAccept = 6;
constexpr std::uint8_t kMsgExtInfo = 7;
constexpr std::uint8_t kMsgUserAuthRequest = 50;
constexpr std::uint8_t kMsgUserAuthFailure = 51;
constexpr std::uint8_t kMsgUserAuthSuccess = 52;
// USERAUTH_INFO_REQUEST for keyboard-interactive, PASSWD_CHANGEREQ for
// password: one number, two meanings.
constexpr std::uint8_t kMsgUserAuth60 = 60;
constexpr std::uint8_t kMsgUserAuthInfoResponse = 61;
// A server that keeps sending prompts is not followed for ever.
constexpr int kMaxKeyboardRounds = 32;
constexpr UINT kCodePageUtf8 = 65001;

// user name, "ssh-connection", method.
bool appendRequestHead(const ByteBuffer& user, const char* method, ByteBuffer& payload) {
  return payload.appendByte(kMsgUserAuthRequest) && SshWire::appendStringDb(user, payload) &&
         SshWire::appendString("ssh-connection", payload) && SshWire::appendString(method, payload);
}

void setAuthOutcome(LogSink& log, bool success, const char* reason) {
  resultJsonSetString(log, "authResult", success ? "success" : "failed");
  resultJsonSetString(log, success ? "authSuccessReason" : "authFailReason", reason);
}

void putMethodsIntoResult(StringTable& methods, LogSink& log) {
  CharBuilder name, path;
  for (std::int32_t i = 0; i < methods.size(); ++i) {
    name.clear();
    methods.get(i, name);
    path.setString("authMethods.method[");
    path.appendInt(i);
    path.appendChar(']');
    resultJsonSetString(log, path.getString(), name.getString());
  }
}

void joinMethods(StringTable& methods, CharBuilder& out) {
  out.clear();
  CharBuilder name;
  for (std::int32_t i = 0; i < methods.size(); ++i) {
    if (i) out.appendChar(',');
    name.clear();
    methods.get(i, name);
    out.appendSb(name);
  }
}

}  // namespace

bool SshTransport::keyboardInteractiveFollowupOption(LogSink& log) {
  return log.optionText().contains("KeyboardInteractiveFollowup");
}

bool SshTransport::pubkeyOrPasswordOption(LogSink& log) { return log.optionText().containsNoCase("PubkeyOrPassword"); }

void SshTransport::startDelayedCompression(LogSink& log) {
  if (!m_delayedCompression) return;
  if (m_outCompression == SshCompression::kNone && m_chosenOutCompression == SshCompression::kZlibOpenSsh) {
    m_outCompression = SshCompression::kZlibOpenSsh;
    m_outZlibBegin = true;
    log.logInfo("Outgoing compression is now zlib.");
    resultJsonSetString(log, "outgoingCompression", "zlib");
  }
  if (m_inCompression == SshCompression::kNone && m_chosenInCompression == SshCompression::kZlibOpenSsh) {
    m_inCompression = SshCompression::kZlibOpenSsh;
    m_inZlibBegin = true;
    log.logInfo("Incoming compression is now zlib.");
    resultJsonSetString(log, "incomingCompression", "zlib");
  }
}

bool SshTransport::requestUserAuthService(SocketParams& sp, LogSink& log) {
  LockGuard lock(this);
  LogContextGuard context(&log, "requestUserAuthService");
  if (!m_hostKeyChecked) {
    log.logError("The server's host key has not passed the host-key policy; no authentication is sent.");
    return false;
  }
  if (!sendServiceRequest("ssh-userauth", sp, log)) {
    log.logError("Failed to send ssh-userauth service request.");
    return false;
  }
  SshReadContext reply;
  initReadTimeouts(reply);
  // EXT_INFO (RFC 8308) may come first, right after NEWKEYS.
  do {
    if (!readExpectedMessage(reply, true, sp, log)) {
      log.logError("Error reading service accept.");
      return false;
    }
  } while (reply.m_msgType == kMsgExtInfo);
  if (reply.m_msgType != kMsgServiceAccept) {
    log.logError("Unexpected response to ssh-userauth service request.");
    return false;
  }
  log.logInfo("ssh-userauth service accepted.");
  return true;
}

bool SshTransport::getAuthMethods(CharBuilder& methods, SocketParams& sp, LogSink& log) {
  LockGuard lock(this);
  LogContextGuard context(&log, "getAuthMethods");
  methods.clear();
  if (!requestUserAuthService(sp, log)) return false;
  SshReadContext reply;
  {
    LogContextGuard query(&log, "sendUserAuthQuery");
    ByteBuffer user, payload;
    user.append("test", 4);
    if (!appendRequestHead(user, "none", payload) ||
        !sendMessage("USERAUTH_REQUEST (none)", nullptr, payload, sp, log)) {
      log.logError("Error requesting authentication methods");
      return false;
    }
    initReadTimeouts(reply);
    if (!readExpectedMessage(reply, true, sp, log)) {
      log.logError("Error reading userauth response.");
      sp.logSocketResults("userAuthResponse", &log);
      return false;
    }
  }
  if (reply.m_msgType == kMsgUserAuthSuccess) {
    log.logInfo("No authentication is necessary...");
    startDelayedCompression(log);
    return true;
  }
  if (reply.m_msgType != kMsgUserAuthFailure) {
    log.logError("Failed while requesting auth methods.");
    return false;
  }
  StringTable list;
  bool partial = false;
  if (!parseUserAuthFailure(reply.m_dbReturnPayload, list, partial, log)) return false;
  joinMethods(list, methods);
  log.logDataSb("AuthMethods", methods);
  return true;
}

void SshTransport::userAuthNonSuccess(const ByteBuffer& payload, LogSink& log) {
  StringTable methods;
  bool partial = false;
  if (!parseUserAuthFailure(payload, methods, partial, log)) {
    log.logError("Failed to parse failed userauth response.");
    return;
  }
  CharBuilder list;
  joinMethods(methods, list);
  log.logDataBool("partialSuccess", partial);
  log.logDataSb("authList", list);
  sessionLogAppend("TRAN* ", partial ? "Partial success: 1" : "Partial success: 0", "\r\n");
  sessionLogAppend("TRAN* Auth list: ", list.getString(), "\r\n");
}

bool SshTransport::sshKeyboardInteractive(const std::vector<const CharBuilder*>& answers, StringTable& prompts,
                                          bool& done, bool& passwordChange, SocketParams& sp, LogSink& log) {
  LockGuard lock(this);
  LogContextGuard context(&log, "sshKeyboardInteractive");
  prompts.clear();
  done = true;
  ByteBuffer payload;
  payload.setSecure(true);
  bool built = payload.appendByte(kMsgUserAuthInfoResponse) &&
               SshWire::appendUint32(static_cast<std::uint32_t>(answers.size()), payload);
  for (const CharBuilder* answer : answers)
    built = built && (answer ? SshWire::appendStringSb(*answer, payload) : SshWire::appendString("", payload));
  if (!built || !sendMessage("USERAUTH_INFO_RESPONSE", nullptr, payload, sp, log)) {
    log.logError("Error sending keyboard-interactive response");
    return false;
  }
  log.logInfo("Sent keyboard-interactive response.");
  SshReadContext reply;
  initReadTimeouts(reply);
  if (!readExpectedMessage(reply, true, sp, log)) {
    log.logError("Error reading keyboard interactive userauth response.");
    return false;
  }
  switch (reply.m_msgType) {
    case kMsgUserAuthSuccess:
      log.logInfo("keyboard-interactive authentication successful");
      startDelayedCompression(log);
      return true;
    case kMsgUserAuth60: {
      bool change = false;
      if (!parseUserAuthInfoRequest(reply.m_dbReturnPayload, prompts, change, log)) return false;
      if (change) passwordChange = true;
      done = false;
      return true;
    }
    case kMsgUserAuthFailure:
      userAuthNonSuccess(reply.m_dbReturnPayload, log);
      return false;
    default:
      log.logError("keyboard-interactive authentication failed...");
      return false;
  }
}

bool SshTransport::sshAuthenticatePw(MultiString& login, MultiString& password, std::int32_t& failReason,
                                     bool& passwordChange, SocketParams& sp, LogSink& log) {
  LockGuard lock(this);
  LogContextGuard context(&log, "sshAuthenticatePw");
  failReason = 0;
  passwordChange = false;
  auto fail = [&](std::int32_t code, const char* reason) {
    failReason = code;
    if (reason) setAuthOutcome(log, false, reason);
    return false;
  };

  // 1. The service.
  if (!requestUserAuthService(sp, log)) return fail(1, nullptr);

  ByteBuffer user;
  user.appendSb(login.getUtf8Sb());
  CharBuilder pass;
  pass.setSecure(true);
  pass.setSb(password.getUtf8Sb());

  // 2. The "none" query with the login.
  SshReadContext reply;
  {
    LogContextGuard query(&log, "sendUserAuthQuery");
    ByteBuffer payload;
    if (!appendRequestHead(user, "none", payload) ||
        !sendMessage("USERAUTH_REQUEST (none)", nullptr, payload, sp, log)) {
      log.logError("Error requesting authentication methods");
      return fail(1, nullptr);
    }
    initReadTimeouts(reply);
    if (!readExpectedMessage(reply, true, sp, log)) {
      log.logError("Error reading userauth response.");
      sp.logSocketResults("userAuthResponse", &log);
      return fail(1, nullptr);
    }
  }
  // 3-4.
  if (reply.m_msgType == kMsgUserAuthSuccess) {
    log.logInfo("No authentication is necessary...");
    startDelayedCompression(log);
    resultJsonSetString(log, "authMethods.method[0]", "none");
    return true;
  }
  if (reply.m_msgType != kMsgUserAuthFailure) {
    log.logError("Failed while requesting auth methods.");
    return fail(4, nullptr);
  }
  // 5. The methods offered.
  StringTable methods;
  {
    bool partial = false;
    if (!parseUserAuthFailure(reply.m_dbReturnPayload, methods, partial, log)) methods.clear();
  }
  CharBuilder methodList;
  joinMethods(methods, methodList);
  log.logDataSb("AuthMethods", methodList);
  putMethodsIntoResult(methods, log);
  const bool offersKeyboard = nameListContains("keyboard-interactive", methods);
  const bool offersPassword = nameListContains("password", methods);

  // 6.
  bool useKeyboard = false;
  if (pass.getSize() == 0 && offersKeyboard) {
    log.logInfo("Password is empty. Choosing keyboard-interactive login instead.");
    useKeyboard = true;
  }
  // 7.
  CharBuilder oldPass, newPass;
  oldPass.setSecure(true);
  newPass.setSecure(true);
  const bool change = splitPasswordChange(pass, oldPass, newPass);

  // 8. Password.
  if (!useKeyboard && offersPassword) {
    LogContextGuard passwordContext(&log, "passwordAuth");
    resultJsonSetString(log, "chosenAuthMethod", "password");
    ByteBuffer sentUser;
    sentUser.appendBuffer(user);
    ByteBuffer sentPass;
    sentPass.setSecure(true);
    sentPass.appendSb(pass);
    for (int attempt = 1;; ++attempt) {
      ByteBuffer payload;
      payload.setSecure(true);
      bool built = appendRequestHead(sentUser, "password", payload);
      if (change) {
        log.logInfo("Sending old and new passwords to both change the password and authenticate.");
        built = built && SshWire::appendBool(true, payload) && SshWire::appendStringSb(oldPass, payload) &&
                SshWire::appendStringSb(newPass, payload);
      } else {
        built = built && SshWire::appendBool(false, payload) && SshWire::appendStringDb(sentPass, payload);
      }
      if (!built || !sendMessage("USERAUTH_REQUEST (password)", nullptr, payload, sp, log)) {
        log.logError("Error sending login/password");
        return fail(1, nullptr);
      }
      log.logInfo("Sent login/password");

      SshReadContext answer;
      initReadTimeouts(answer);
      if (!readExpectedMessage(answer, true, sp, log)) {
        log.logError("Error reading password userauth response.");
        sp.logSocketResults("userauth_response", &log);
        return fail(1, nullptr);
      }
      if (answer.m_msgType == kMsgUserAuthSuccess) {
        log.logInfo("Password authentication successful.");
        startDelayedCompression(log);
        setAuthOutcome(log, true, "Login and password are correct");
        return true;
      }
      if (answer.m_msgType == kMsgUserAuth60) {
        log.logInfo("Password change request.");
        return fail(7, "Password change request");
      }
      if (answer.m_msgType != kMsgUserAuthFailure) {
        log.logError("Password authentication failed.");
        return fail(4, "Protocol error");
      }
      StringTable left;
      bool partial = false;
      // A failure that does not parse is a protocol error, not a wrong
      // password.
      if (!parseUserAuthFailure(answer.m_dbReturnPayload, left, partial, log)) {
        log.logError("Failed to parse failed userauth response.");
        return fail(4, "Protocol error");
      }
      CharBuilder leftList;
      joinMethods(left, leftList);
      log.logError("Authentication failed or partial success. (1)");
      log.logDataBool("PartialSuccess1", partial);
      log.logDataSb("AuthList", leftList);
      sessionLogAppend("TRAN* ", partial ? "Partial success: 1" : "Partial success: 0", "\r\n");
      sessionLogAppend("TRAN* Auth list: ", leftList.getString(), "\r\n");

      if (keyboardInteractiveFollowupOption(log) && nameListContains("keyboard-interactive", left)) {
        LogContextGuard followup(&log, "KeyboardInteractiveFollowup");
        ByteBuffer request;
        if (!appendRequestHead(sentUser, "keyboard-interactive", request) || !SshWire::appendString("", request) ||
            !SshWire::appendString("", request) ||
            !sendMessage("USERAUTH_REQUEST (keyboard-interactive)", nullptr, request, sp, log)) {
          log.logError("Error sending keyboard-interactive");
        } else {
          log.logInfo("Sent keyboard-interactive request");
          CharBuilder xml;
          const bool ok = getKeyboardAuthResponse(false, xml, sp, log);
          log.logDataBool("getKeyboardAuthResponse_success", ok);
          log.logDataSb("xs", xml);
          if (ok) {
            log.logInfo("Password authentication with keyboard-interactive followup successful.");
            startDelayedCompression(log);
            setAuthOutcome(log, true, "Login and password are correct");
            return true;
          }
        }
      }
      {
        LogContextGuard important(&log, "important");
        log.logError("This is likely a simple invalid login and/or password error,");
        log.logError("meaning your application did not send the correct login and/or password.");
      }
      setAuthOutcome(log, false,
                     partial ? "Login and password correct, but server requires different or additional "
                               "authentication, such as publickey."
                             : "Invalid login and/or password");

      // The system code page form differs only for 8-bit text, and not at
      // all when that code page is UTF-8.
      const UINT acp = ansiCodePage();
      if (attempt > 1 || change || (login.is7bit() && password.is7bit()) || acp == kCodePageUtf8) {
        failReason = 5;
        return false;
      }
      log.logInfo("Retrying with ANSI login/password...");
      sentUser.clear();
      sentPass.secureClear();
      if (!login.appendBytesInCodePage(acp, sentUser) || !password.appendBytesInCodePage(acp, sentPass)) {
        failReason = 5;
        return false;
      }
    }
  }

  // 9. Keyboard-interactive answered with the password.
  if (offersKeyboard) {
    LogContextGuard keyboardContext(&log, "keyboardInteractiveAuth");
    resultJsonSetString(log, "chosenAuthMethod", "keyboard-interactive");
    ByteBuffer request;
    if (!appendRequestHead(user, "keyboard-interactive", request) || !SshWire::appendString("", request) ||
        !SshWire::appendString("", request) ||
        !sendMessage("USERAUTH_REQUEST (keyboard-interactive)", nullptr, request, sp, log)) {
      log.logError("Error sending keyboard-interactive");
      return fail(1, nullptr);
    }
    log.logInfo("Sent keyboard-interactive request");
    SshReadContext answer;
    initReadTimeouts(answer);
    if (!readExpectedMessage(answer, true, sp, log)) {
      log.logError("Error reading keyboard-interactive userauth response.");
      return fail(1, nullptr);
    }
    if (answer.m_msgType == kMsgUserAuthSuccess) {
      log.logInfo("No password required for this user.");
      startDelayedCompression(log);
      setAuthOutcome(log, true, "No password required");
      return true;
    }
    if (answer.m_msgType == kMsgUserAuthFailure) {
      failReason = 5;
      userAuthNonSuccess(answer.m_dbReturnPayload, log);
      setAuthOutcome(log, false, "Incorrect password");
      return false;
    }
    if (answer.m_msgType != kMsgUserAuth60) {
      log.logError("Password authentication failed.");
      return fail(4, "Protocol error");
    }
    StringTable prompts;
    {
      LogContextGuard infoRequest(&log, "userAuthInfoRequest");
      bool asked = false;
      if (!parseUserAuthInfoRequest(answer.m_dbReturnPayload, prompts, asked, log)) {
        log.logError("keyboard-interactive authentication failed (B)");
        return fail(4, "Protocol error");
      }
      if (asked) passwordChange = true;
    }
    bool done = false;
    bool ok = true;
    for (int round = 0; ok && !done; ++round) {
      if (round == kMaxKeyboardRounds) {
        log.logError("Too many keyboard-interactive rounds.");
        ok = false;
        break;
      }
      std::vector<const CharBuilder*> answers;
      CharBuilder prompt;
      for (std::int32_t i = 0; i < prompts.size(); ++i) {
        prompt.clear();
        prompts.get(i, prompt);
        if (!change) {
          log.logInfo("Sending password...");
          answers.push_back(&pass);
        } else if (prompt.containsNoCase("new password") && !prompt.containsNoCase("old password")) {
          log.logInfo("Sending NEW password...");
          answers.push_back(&newPass);
        } else {
          log.logInfo("Sending OLD password...");
          answers.push_back(&oldPass);
        }
      }
      bool asked = false;
      ok = sshKeyboardInteractive(answers, prompts, done, asked, sp, log);
      if (asked) passwordChange = true;
    }
    if (ok && done) {
      log.logInfo("keyboard-interactive authentication successful.");
      setAuthOutcome(log, true, "Login and password are correct");
      return true;
    }
    log.logError("keyboard-interactive authentication failed (A)");
    return fail(5, "Incorrect password");
  }

  // 10.
  log.logError("No valid authentication methods found.");
  return fail(3, "No valid authentication methods");
}

// ---- parsers

bool SshTransport::parseUserAuthInfoRequest(const ByteBuffer& payload, StringTable& prompts, bool& passwordChange,
                                            LogSink& log) {
  LogContextGuard context(&log, "parseUserAuthInfoRequest");
  passwordChange = false;
  std::uint32_t pos = 0;
  std::uint8_t type = 0;
  if (!SshWire::readByte(payload, pos, type) || type != kMsgUserAuth60) {
    log.logError("Error parsing userauth info request (1)");
    return false;
  }
  CharBuilder text;
  if (!SshWire::readString(payload, pos, text, log)) {
    log.logError("Error parsing userauth info request (2)");
    return false;
  }
  log.logDataSb("name", text);
  if (!SshWire::readString(payload, pos, text, log)) {
    log.logError("Error parsing userauth info request (3)");
    return false;
  }
  log.logDataSb("instruction", text);
  if (text.containsNoCase("expired") || text.containsNoCase("new password")) passwordChange = true;
  if (!SshWire::readString(payload, pos, text, log)) {
    log.logError("Error parsing userauth info request (4)");
    return false;
  }
  log.logDataSb("language", text);
  std::uint32_t count = 0;
  if (!SshWire::readUint32(payload, pos, count)) {
    log.logError("Error parsing userauth info request (5)");
    return false;
  }
  log.logDataUint("numPrompts", count);
  // Each prompt takes at least five bytes, so a huge count fails at the
  // end of the payload instead of running long.
  for (std::uint32_t i = 0; i < count; ++i) {
    if (!SshWire::readString(payload, pos, text, log)) {
      log.logError("Error parsing userauth info request (6)");
      return false;
    }
    log.logDataSb("prompt", text);
    prompts.append(true, text);
    if (text.containsNoCase("Password change requested") || text.containsNoCase("new password"))
      passwordChange = true;
    bool echo = false;
    if (!SshWire::readBool(payload, pos, echo)) {
      log.logError("Error parsing userauth info request (7)");
      return false;
    }
    log.logDataBool("echo", echo);
  }
  return true;
}

bool SshTransport::parseUserAuthFailure(const ByteBuffer& payload, StringTable& methods, bool& partial,
                                        LogSink& log) {
  partial = false;
  methods.clear();
  std::uint32_t pos = 0;
  std::uint8_t type = 0;
  if (!SshWire::readByte(payload, pos, type) || type != kMsgUserAuthFailure) {
    log.logError("Error parsing userauth failure (1)");
    return false;
  }
  MultiString text;
  if (!readNameListMs(payload, pos, methods, text, log)) {
    log.logError("Error parsing userauth failure (2)");
    return false;
  }
  if (!SshWire::readBool(payload, pos, partial)) {
    log.logError("Error parsing userauth failure (3)");
    methods.clear();
    return false;
  }
  return true;
}

bool SshTransport::splitPasswordChange(const CharBuilder& password, CharBuilder& oldPassword,
                                       CharBuilder& newPassword) {
  oldPassword.clear();
  newPassword.clear();
  const char* p = password.getString();
  const std::uint32_t n = password.getSize();
  if (n <= 4 || p[0] != '|') return false;
  // Unescaped bars: the first, the middle one and the last, which must be
  // the final byte; a backslash is dropped and keeps the byte after it.
  int bars = 1;
  CharBuilder* part = &oldPassword;
  bool ok = true;
  for (std::uint32_t i = 1; i < n && ok; ++i) {
    const char c = p[i];
    if (c == '\\') {
      if (i + 1 >= n) {
        ok = false;
        break;
      }
      part->appendChar(p[++i]);
      continue;
    }
    if (c != '|') {
      part->appendChar(c);
      continue;
    }
    ++bars;
    if (bars == 2) {
      part = &newPassword;
    } else if (bars == 3) {
      ok = i == n - 1;
    }
  }
  ok = ok && bars == 3 && oldPassword.getSize() != 0 && newPassword.getSize() != 0;
  if (!ok) {
    oldPassword.wipeAndFree();
    newPassword.wipeAndFree();
    oldPassword.setSecure(true);
    newPassword.setSecure(true);
  }
  return ok;
}
