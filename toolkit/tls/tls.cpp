/*
 * Holds the state of one TLS endpoint between and across connections: version limits, handshake
 * messages, secrets, cipher states, certificate chains and unread data. The constructor builds a
 * usable state, reset tears it down and rebuilds it on request, and ensureSecurityParams does so
 * when a current cipher state is missing. Methods that run under the object's lock call others
 * that take it again, so the lock has to be re-entrant. Certificate chains are shared by reference
 * count, and a session can be saved only between a completed handshake and the next reset.
 */
#include "toolkit/tls/tls.h"

#include <ctime>

#include "toolkit/certstore/cert_chain_impl.h"
#include "toolkit/core/fail_hooks.h"
#include "toolkit/core/heap_block.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/core/string_table.h"
#include "toolkit/crypto/r250.h"
#include "toolkit/json/json_object_impl.h"
#include "toolkit/json/log_result_json.h"
#include "toolkit/net/socket_settings.h"
#include "toolkit/pubkey/diffie_hellman.h"
#include "toolkit/pubkey/ecc_key.h"
#include "toolkit/tls/tls_handshake_msg.h"
#include "toolkit/tls/tls_session_info.h"

namespace {

struct VersionPolicy {
  std::int32_t code;
  const char* name;
  // Minor numbers under major version 3, as versionName reads them: 0 is SSL 3.0, 3 is TLS 1.2.
  std::int32_t maxMinor;
  std::int32_t minMinor;
  // Not the same as a single version: code 111 is exact and still spans minors 1 to 2.
  bool exact;
};

// TLS 1.0 and 1.1 only where a code names them, SSL 3.0 only through 30
// and 100; anything else gets TLS 1.2 or higher, with TLS 1.3 when it is
// switched on. ("TLS 1.2 or higher" as a code of its own is exact: it
// refuses a TLS 1.3 server.)
const VersionPolicy kPolicies[] = {
    {30, "SSL 3.0 exact", 0, 0, true},
    {31, "TLS 1.0 exact", 1, 1, true},
    {32, "TLS 1.1 exact", 2, 2, true},
    {33, "TLS 1.2 exact", 3, 3, true},
    {100, "TLS 1.0 or lower", 1, 0, true},
    {111, "TLS 1.1 or lower", 2, 1, true},
    {331, "TLS 1.0 or higher", 3, 1, false},
    {332, "TLS 1.1 or higher", 3, 2, false},
    {333, "TLS 1.2 or higher", 3, 3, true},
};
// Its code 0 is never compared, because the lookup walks kPolicies only; this entry is what
// remains when no row matches.
const VersionPolicy kDefaultPolicy = {0, "TLS 1.2 or higher", 3, 3, false};

}  // namespace

Tls::Tls() {
  resultPrefix.setString("tls");
  currentSuite.setNull();
  // The secure flags are set before any secret is stored; reset clears contents but keeps these
  // buffer objects.
  premasterSecret.setSecure(true);
  tls13ClientHandshakeSecret.setSecure(true);
  tls13ServerHandshakeSecret.setSecure(true);
  keyShareX25519Private.setSecure(true);
  keyShareP256Private.setSecure(true);
  masterSecret.setSecure(true);
  tls13ClientKey.setSecure(true);
  tls13ServerKey.setSecure(true);
  tls13ClientFinishedKey.setSecure(true);
  tls13ServerFinishedKey.setSecure(true);
  createStates();
  acceptableCaNames.reset(StringTable::createNew());
}

Tls::~Tls() {
  NullLog quiet;
  // Without new states nothing is rebuilt, and the CA name list is dropped as well.
  reset(false, true, &quiet);
  secureZero(tls13EarlySecret, sizeof tls13EarlySecret);
}

// Fills only the empty slots, so a state already in use survives; reset empties all four first to
// get fresh ones.
void Tls::createStates() {
  if (!pendingRead) pendingRead.reset(TlsSecurityParams::create());
  if (!pendingWrite) pendingWrite.reset(TlsSecurityParams::create());
  if (!currentRead) currentRead.reset(TlsSecurityParams::create());
  if (!currentWrite) currentWrite.reset(TlsSecurityParams::create());
  checkSecurityParams();
}

void Tls::checkSecurityParams() const {
  // Null slots are normal here, for example after a reset that created no new states.
  for (const auto* s : {&pendingRead, &pendingWrite, &currentRead, &currentWrite})
    if (*s) (*s)->checkTag();
}

void Tls::releaseHandshakeMessages() {
  releaseMsg(serverHello);
  releaseMsg(serverHelloDone);
  releaseMsg(serverCerts);
  releaseMsg(certificateRequest);
  releaseMsg(serverKeyExchange);
  releaseMsg(serverFinished);
  releaseMsg(clientCerts);
  releaseMsg(clientHello);
  releaseMsg(clientKeyExchange);
  releaseMsg(clientFinished);
}

void Tls::reset(bool createNewStates, bool recreateCaList, LogSink* log) {
  LockGuard lock(this);
  // Read anew at each reset, so a reset with a null log switches TLS 1.3 off.
  tls13Enabled = log && log->optionText().containsNoCase("EnableTls13");
  checkSecurityParams();
  releaseHandshakeMessages();
  settingsCopy.reset();
  // Only drops the list; a new one is made further down, and only together with new states.
  if (recreateCaList) acceptableCaNames.reset();

  premasterSecret.secureClear();
  masterSecret.secureClear();
  keyShareX25519Private.secureClear();
  keyShareX25519Public.clear();
  keyShareP256Private.secureClear();
  offeredX25519Share = false;
  offeredP256Share = false;
  helloRetrySuite = 0;

  pendingRead.reset();
  pendingWrite.reset();
  keyShareEcKey.reset();
  handshakeQueue.clear();
  currentRead.reset();
  currentWrite.reset();
  serverDhKey.reset();
  serverEcKey.reset();
  if (serverCertChain) serverCertChain->decRef();
  serverCertChain = nullptr;
  NullLog quiet;
  // The client chain goes with every reset, so cacheClientCerts has to come after it.
  clearClientCerts(log ? log : &quiet);

  sessionResumed = false;
  closeNotifyReceived = false;
  changeCipherSpecReceived = false;
  changeCipherSpecValue = 0;
  appDataDestination = nullptr;
  handshakeComplete = false;
  lastAlertLevel = 0;
  lastAlertDescription = 0;
  fatalAlertDone = false;
  // Nothing read on the old connection may surface on the next one.
  pendingAppData.secureClear();
  pendingAppDataOffset = 0;
  partialHandshake.secureClear();
  record.clear();

  if (createNewStates) {
    createStates();
    if (!acceptableCaNames) acceptableCaNames.reset(StringTable::createNew());
  }
}

void Tls::ensureSecurityParams(LogSink* log) {
  LockGuard lock(this);
  // One missing state resets the whole connection, cached client certificates included; the CA
  // names stay.
  if (!currentRead || !currentWrite) reset(true, false, log);
}

// Code 332, for example, gives minors 2 to 3 and not exact. The limits are stored before the log
// is looked at, so they hold with a null log too.
void Tls::applyVersionPolicy(std::int32_t protocolCode, const CharBuilder& prefix, LogSink* log) {
  LockGuard lock(this);
  requestedMajor = 3;
  exactVersion = false;
  const VersionPolicy* policy = &kDefaultPolicy;
  for (const VersionPolicy& p : kPolicies)
    if (p.code == protocolCode) policy = &p;
  requestedMaxMinor = policy->maxMinor;
  minMinor = policy->minMinor;
  exactVersion = policy->exact;
  if (!log) return;
  if (log->verbose()) log->logData("tlsProtocol", policy->name);
  if (JsonObjectImpl* json = logResultJson(*log)) {
    CharBuilder path;
    if (prefix.getSize()) {
      path.appendSb(prefix);
      path.append(".");
    }
    path.append("allowConnectionOnlyIfServerChooses");
    NullLog quiet;
    json->updateString(path.getString(), policy->name, quiet);
  }
}

const char* Tls::versionName() const {
  if (negotiatedMajor != 3) return "NONE";
  switch (negotiatedMinor) {
    case 0: return "SSL 3.0";
    case 1: return "TLS 1.0";
    case 2: return "TLS 1.1";
    case 3: return "TLS 1.2";
    case 4: return "TLS 1.3";
    default: return "NONE";
  }
}

bool createRandom(ByteBuffer& out, LogSink* log) {
  out.clear();
  // Four bytes of big-endian time and 28 random ones make the 32-byte hello random. On failure the
  // time bytes stay in out, so the result must be checked.
  out.appendUInt32BE(static_cast<std::uint32_t>(std::time(nullptr)));
  if (R250::randomBytes(28, out)) return true;
  if (log) log->logError("Failed to generate random bytes.");
  return false;
}

void Tls::cacheClientCerts(SharedCertChain* chain, LogSink* log) {
  LockGuard lock(this);
  // The new reference is taken before the old one is dropped: if both are the same chain, the
  // reverse order could free it.
  if (chain) chain->incRef();
  if (clientCertChain) clientCertChain->decRef();
  clientCertChain = chain;
  if (!log || !log->verbose()) return;
  if (chain) {
    log->logInfo("Cached TLS client certificates.");
    chain->logCerts(*log);
  } else {
    log->logInfo("Client cert chain is NULL.");
  }
}

void Tls::clearClientCerts(LogSink* log) {
  LockGuard lock(this);
  if (log && log->verbose()) {
    log->logInfo("Clearing TLS client certificates.");
    // Logged before the decRef below, which may free the chain.
    if (clientCertChain) clientCertChain->logCerts(*log);
  }
  if (clientCertChain) clientCertChain->decRef();
  clientCertChain = nullptr;
}

std::int32_t Tls::numAcceptableCaDns() {
  LockGuard lock(this);
  // A client that was sent a certificate request counts the server's names; otherwise the object's
  // own list counts.
  if (!actingAsServer && certificateRequest) return certificateRequest->acceptableCaNames.size();
  return acceptableCaNames ? acceptableCaNames->size() : 0;
}

void Tls::addAcceptableCaDn(const char* text) {
  if (!text) return;
  LockGuard lock(this);
  CharBuilder name;
  name.setString(text);
  name.trim();
  // Text that is blank after trimming is ignored, as is any name while the list is absent.
  if (name.getSize() && acceptableCaNames) acceptableCaNames->append(false, name);
}

bool Tls::saveSessionInfo(TlsSessionInfo& info) {
  LockGuard lock(this);
  // Cleared first, so a false return leaves no older session behind and the appends below start
  // from empty.
  info.clear();
  // Only a handshake that completed with every check it ran leaves a
  // session to resume: a refused pin or a broken Finished leaves none.
  if (!handshakeComplete || !serverHello) return false;
  info.setCerts(serverCerts);
  info.masterSecret.appendBuffer(masterSecret);
  info.sessionId.appendBuffer(serverHello->sessionId);
  return true;
}
