// Public-key user authentication (RFC 4252 section 7, RFC 8332, RFC 5656,
// RFC 8709): the query, the signed request and the password that may
// follow it.
//
// RSA keys sign with rsa-sha2-512, then rsa-sha2-256 when the query for
// the first is refused; SHA-1 "ssh-rsa" and DSA keys only with the legacy
// algorithms switched on, since current servers refuse SHA-1 signatures.
// The data signed and the request carrying the signature sit in buffers
// wiped when freed, and neither is logged.
#include <cstring>

#include "toolkit/core/log_sink.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/core/string_table.h"
#include "toolkit/crypto/hasher.h"
#include "toolkit/json/log_result_json.h"
#include "toolkit/net/socket_params.h"
#include "toolkit/pubkey/asym_key.h"
#include "toolkit/pubkey/dsa_key.h"
#include "toolkit/pubkey/ecc_key.h"
#include "toolkit/pubkey/ed25519_key.h"
#include "toolkit/pubkey/rsa_key.h"
#include "toolkit/pubkey/rsa_ops.h"
#include "toolkit/pubkey/ssh_key_blob.h"
#include "toolkit/pubkey/ssh_wire.h"
#include "toolkit/ssh/ssh_name_list.h"
#include "toolkit/ssh/ssh_read_context.h"
#include "toolkit/ssh/ssh_transport.h"

namespace {

constexpr std::uint8_t kMsgServiceAccept = 6;
constexpr std::uint8_t kMsgUserAuthRequest = 50;
constexpr std::uint8_t kMsgUserAuthFailure = 51;
constexpr std::uint8_t kMsgUserAuthSuccess = 52;
constexpr std::uint8_t kMsgUserAuthPkOk = 60;
// The signing buffer holds the 64-byte signature and the data.
constexpr std::uint32_t kEd25519Buffer = 400;

void setAuthOutcome(LogSink& log, bool success, const char* reason) {
  resultJsonSetString(log, "authResult", success ? "success" : "failed");
  resultJsonSetString(log, success ? "authSuccessReason" : "authFailReason", reason);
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

// Up to and including the algorithm name and blob of a publickey request.
bool appendPkRequest(const ByteBuffer& user, bool signature, const char* alg, const ByteBuffer& blob, ByteBuffer& out) {
  return out.appendByte(kMsgUserAuthRequest) && SshWire::appendStringDb(user, out) &&
         SshWire::appendString("ssh-connection", out) && SshWire::appendString("publickey", out) &&
         SshWire::appendBool(signature, out) && SshWire::appendString(alg, out) && SshWire::appendStringDb(blob, out);
}

}  // namespace

bool SshTransport::pkAlgorithmsForKey(const AsymKey& key, std::vector<const char*>& names, LogSink& log) const {
  names.clear();
  if (key.isDsa()) {
    log.logInfo("Using a DSA key.");
    if (!m_allowLegacyAlgorithms) {
      log.logError(
          "DSA user keys sign with SHA-1: they need the legacy "
          "algorithms switched on.");
      return false;
    }
    names.push_back("ssh-dss");
  } else if (key.isRsa()) {
    log.logInfo("Using an RSA key.");
    names.push_back("rsa-sha2-512");
    names.push_back("rsa-sha2-256");
    if (m_allowLegacyAlgorithms) names.push_back("ssh-rsa");
  } else if (key.isEd25519()) {
    log.logInfo("Using an Ed25519 key.");
    names.push_back("ssh-ed25519");
  } else if (key.isEcc()) {
    const int bits = key.getBitLength();
    const char* name = bits <= 256   ? "ecdsa-sha2-nistp256"
                       : bits <= 384 ? "ecdsa-sha2-nistp384"
                                     : "ecdsa-sha2-nistp521";
    CharBuilder line;
    line.setString("Using an ");
    line.append(name);
    line.append(" key.");
    log.logInfo(line.getString());
    names.push_back(name);
  } else {
    log.logError("Must be a DSA or RSA key.");
    return false;
  }
  return true;
}

int SshTransport::signPkData(const AsymKey& key, const char* alg, const ByteBuffer& data, ByteBuffer& sigBlob,
                             LogSink& log) {
  sigBlob.clear();
  ByteBuffer digest;
  ByteBuffer sig;
  sig.setSecure(true);
  if (std::strcmp(alg, "ssh-ed25519") == 0) {
    if (data.getSize() > kEd25519Buffer - 64) {
      log.logError("username too long.");
      return -1;
    }
    Ed25519Key* k = key.getEd25519Key();
    if (!k || !k->hasPrivate()) return -1;
    if (!k->sign(data.getData(), data.getSize(), sig, log)) return -1;
    resultJsonSetString(log, "public_key_type", "ed25519");
  } else if (std::strncmp(alg, "ecdsa-sha2-", 11) == 0) {
    EccKey* k = key.getEccKey();
    if (!k) return -1;
    const int bits = key.getBitLength();
    const int hashId = bits <= 256 ? HashId::kSha256 : bits <= 384 ? HashId::kSha384 : HashId::kSha512;
    if (!Hasher::hashBytes(data.getData(), data.getSize(), hashId, digest)) return -1;
    if (!k->eccSignHash_forSsh(digest.getData(), digest.getSize(), nullptr, sig, log)) return -1;
    resultJsonSetString(log, "public_key_type", "ecdsa");
  } else if (std::strcmp(alg, "ssh-dss") == 0) {
    DsaKey* k = key.getDsaKey();
    if (!k || !Hasher::hashBytes(data.getData(), data.getSize(), HashId::kSha1, digest) ||
        !dssSignHash(digest.getData(), digest.getSize(), *k, sig, log)) {
      log.logError("Failed to create DSA signature.");
      return 2;
    }
    log.logDataUint("dssSigLen", sig.getSize());
    resultJsonSetString(log, "public_key_type", "dsa");
  } else {
    RsaKey* k = key.getRsaKey();
    const int hashId = std::strcmp(alg, "rsa-sha2-512") == 0   ? HashId::kSha512
                       : std::strcmp(alg, "rsa-sha2-256") == 0 ? HashId::kSha256
                                                               : HashId::kSha1;
    if (!k || !Hasher::hashBytes(data.getData(), data.getSize(), hashId, digest) ||
        !padAndSignHash(digest.getData(), digest.getSize(), RsaScheme::kPkcs1v15, hashId, -1, *k, 1, false, sig, log)) {
      log.logError("Failed to create RSA signature.");
      return 2;
    }
    log.logDataUint("rsaSigLen", sig.getSize());
    resultJsonSetString(log, "public_key_type", "rsa");
  }
  if (!SshWire::appendString(alg, sigBlob) || !SshWire::appendStringDb(sig, sigBlob)) return -1;
  return 0;
}

bool SshTransport::sshAuthenticatePk(MultiString& login, MultiString* password, const AsymKey& key,
                                     std::int32_t& failReason, SocketParams& sp, LogSink& log) {
  LockGuard lock(this);
  LogContextGuard context(&log, "sshAuthenticatePk");
  failReason = 0;
  auto fail = [&](std::int32_t code, const char* reason) {
    failReason = code;
    if (reason) setAuthOutcome(log, false, reason);
    return false;
  };

  // 1.
  {
    CharBuilder fingerprint;
    if (key.sshFingerprint(fingerprint)) log.logDataSb("keyFingerprint", fingerprint);
  }
  if (!requestUserAuthService(sp, log)) return fail(1, nullptr);

  // 2.
  std::vector<const char*> algorithms;
  if (!pkAlgorithmsForKey(key, algorithms, log)) return fail(2, nullptr);
  ByteBuffer blob;
  if (!keyToPublicKeyBlob(key, blob, log)) {
    log.logError("Failed to get public key blob.");
    return fail(2, nullptr);
  }
  log.logDataQp2048("dbPkBlob_qp", blob.getData(), blob.getSize());
  ByteBuffer user;
  user.appendSb(login.getUtf8Sb());

  // 3. The query, once per algorithm name until one is not refused.
  const char* alg = nullptr;
  for (size_t i = 0; i < algorithms.size() && !alg; ++i) {
    ByteBuffer query;
    if (!appendPkRequest(user, false, algorithms[i], blob, query) ||
        !sendMessage("USERAUTH_REQUEST (publickey)", nullptr, query, sp, log)) {
      log.logError("Error sending public-key check");
      return fail(1, nullptr);
    }
    log.logInfo("Sent public-key request.");
    log.logData("pkAlgorithm", algorithms[i]);
    SshReadContext reply;
    initReadTimeouts(reply);
    if (!readExpectedMessage(reply, true, sp, log)) {
      log.logError("Error reading public key auth response.");
      return fail(1, nullptr);
    }
    if (reply.m_msgType == kMsgUserAuthPkOk) {
      log.logInfo("OK to proceed with publickey authentication.");
      alg = algorithms[i];
      break;
    }
    if (reply.m_msgType != kMsgUserAuthFailure) {
      log.logError("Unable to proceed with publickey authentication.");
      return fail(4, "Publickey authentication not supported by the server");
    }
    StringTable list;
    bool partial = false;
    bool offered = false;
    if (parseUserAuthFailure(reply.m_dbReturnPayload, list, partial, log)) {
      CharBuilder joined;
      joinMethods(list, joined);
      log.logDataSb("AuthList", joined);
      sessionLogAppend("TRAN* ", partial ? "Partial success: 1" : "Partial success: 0", "\r\n");
      sessionLogAppend("TRAN* Auth list: ", joined.getString(), "\r\n");
      offered = nameListContains("publickey", list);
    }
    if (!offered) {
      log.logError("Authentication failed or partial success. (3)");
      log.logDataBool("PartialSuccess3", partial);
      return fail(3, "Publickey authentication not supported by the server");
    }
    // Another name of the same key may still be taken; after the last one
    // the signed attempt is made all the same.
    if (i + 1 == algorithms.size()) {
      log.logInfo("Proceeding with publickey authentication...");
      alg = algorithms[0];
    }
  }

  // 4. The data to sign and the signed request.
  ByteBuffer signedData;
  signedData.setSecure(true);
  if (!SshWire::appendStringDb(m_sessionId, signedData) || !appendPkRequest(user, true, alg, blob, signedData))
    return false;
  ByteBuffer sigBlob;
  const int signResult = signPkData(key, alg, signedData, sigBlob, log);
  if (signResult > 0) return fail(signResult, nullptr);
  if (signResult < 0) return false;
  ByteBuffer request;
  request.setSecure(true);
  if (!request.append(signedData.getData() + 4 + m_sessionId.getSize(),
                      signedData.getSize() - 4 - m_sessionId.getSize()) ||
      !SshWire::appendStringDb(sigBlob, request))
    return false;

  // 5.
  if (!sendMessage("USERAUTH_REQUEST (publickey)", nullptr, request, sp, log)) {
    log.logError("Error sending public-key with signature");
    return fail(1, nullptr);
  }
  log.logInfo("Sent public-key request with signature.");
  SshReadContext reply;
  for (;;) {
    initReadTimeouts(reply);
    if (!readExpectedMessage(reply, true, sp, log)) {
      log.logError("Error reading final public key auth response.");
      return fail(1, nullptr);
    }
    if (reply.m_msgType != kMsgServiceAccept) break;
    log.logInfo("Received unexpected SERVICE_ACCEPT.");
  }
  if (reply.m_msgType == kMsgUserAuthSuccess) {
    log.logInfo("Public-key authentication succeeded.");
    startDelayedCompression(log);
    setAuthOutcome(log, true, "Key is correct");
    return true;
  }
  if (reply.m_msgType != kMsgUserAuthFailure) {
    log.logError("Publickey authentication failed.");
    CharBuilder name;
    msgTypeName(reply.m_msgType, name);
    log.logDataSb("msgType", name);
    return fail(4, "Protocol error");
  }
  StringTable left;
  bool partial = false;
  if (!parseUserAuthFailure(reply.m_dbReturnPayload, left, partial, log)) {
    log.logError("Failed to parse user auth failure message.");
    return fail(4, "Protocol error");
  }
  CharBuilder leftList;
  joinMethods(left, leftList);
  log.logError("Authentication failed or partial success. (4)");
  log.logDataBool("PartialSuccess4", partial);
  log.logDataSb("AuthList", leftList);
  sessionLogAppend("TRAN* ", partial ? "Partial success: 1" : "Partial success: 0", "\r\n");
  sessionLogAppend("TRAN* Auth list: ", leftList.getString(), "\r\n");
  bool orPassword = false;
  if (!partial && pubkeyOrPasswordOption(log)) {
    log.logInfo(
        "publickey not accepted, but continuing to authenticate the "
        "password...");
    orPassword = true;
  }
  if ((partial || orPassword) && password && nameListContains("password", left)) {
    resultJsonSetString(log, "partialAuthResult",
                        partial ? "publickey success. continue to authenticate with password..."
                                : "publickey failed. continue to authenticate with password...");
    log.logInfo("Continuing to authenticate with the password...");
    ByteBuffer payload;
    payload.setSecure(true);
    ByteBuffer pass;
    pass.setSecure(true);
    pass.appendSb(password->getUtf8Sb());
    if (!payload.appendByte(kMsgUserAuthRequest) || !SshWire::appendStringDb(user, payload) ||
        !SshWire::appendString("ssh-connection", payload) || !SshWire::appendString("password", payload) ||
        !SshWire::appendBool(false, payload) || !SshWire::appendStringDb(pass, payload) ||
        !sendMessage("USERAUTH_REQUEST (password)", nullptr, payload, sp, log)) {
      log.logError("Error sending login/password");
      return fail(1, nullptr);
    }
    log.logInfo("Sent login/password");
    SshReadContext answer;
    initReadTimeouts(answer);
    if (!readExpectedMessage(answer, true, sp, log)) {
      log.logError("Error reading PWPK user auth response.");
      return fail(1, nullptr);
    }
    if (answer.m_msgType == kMsgUserAuthSuccess) {
      log.logInfo("Password authentication successful..");
      startDelayedCompression(log);
      setAuthOutcome(log, true, "Key and password are both correct");
      return true;
    }
    if (answer.m_msgType == kMsgUserAuthFailure) {
      log.logError("Received SSH2_MSG_USERAUTH_FAILURE response.");
      // A partial success here means yet another method is wanted: not
      // signed in, and compression stays off.
      StringTable remaining;
      bool more = false;
      if (parseUserAuthFailure(answer.m_dbReturnPayload, remaining, more, log) && more) {
        CharBuilder rest;
        joinMethods(remaining, rest);
        CharBuilder reason;
        reason.setString(
            "Key and password are both correct, but the server "
            "requires more: ");
        reason.appendSb(rest);
        userAuthNonSuccess(answer.m_dbReturnPayload, log);
        return fail(5, reason.getString());
      }
      userAuthNonSuccess(answer.m_dbReturnPayload, log);
      return fail(5, "Password is incorrect");
    }
    log.logError("Password authentication failed.");
    return fail(4, "Protocol error");
  }
  log.logError("Publickey authentication failed..");
  return fail(5, "Key or username is incorrect");
}
