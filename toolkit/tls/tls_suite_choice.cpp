// Choosing a suite as a server, and the client's offer, both walking the
// suite table in its order of preference.
#include "toolkit/core/int_array.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/tls/tls.h"
#include "toolkit/tls/tls_handshake_msg.h"

namespace {

void verboseData(LogSink* log, const char* name, const char* value) {
  if (log && log->verbose()) log->logData(name, value);
}

}  // namespace

// On a match both the ServerHello and currentSuite are set, so the two stay in step; without a
// match neither is changed.
bool Tls::pickSuiteIfOffered(const TlsCipherSuite& row, LogSink* log) {
  LockGuard lock(this);
  if (!clientHello || !serverHello) {
    if (log) log->logError("Cannot pick cipher suite, internal error.");
    return false;
  }
  const ByteBuffer& offered = clientHello->cipherSuites;
  // The bound i + 1 skips an odd trailing byte: with 5 bytes, only the pairs at 0 and 2 are read.
  for (std::uint32_t i = 0; i + 1 < offered.getSize(); i += 2) {
    // Suite ids are big-endian on the wire: bytes 0xC0 and 0x2F give 0xC02F.
    const std::int32_t id = (std::int32_t(offered.byteAt(i)) << 8) | offered.byteAt(i + 1);
    if (id != row.id) continue;
    serverHello->cipherSuite = id;
    verboseData(log, "chosenCipherSuite", row.name);
    currentSuite = row;
    return true;
  }
  return false;
}

// The table's order outranks the client's, since each matching row is looked up in the whole offer
// before the next row is tried. The lock is taken again inside pickSuiteIfOffered, so it has to be
// re-entrant.
bool Tls::pickSuiteByCipher(std::int32_t bulkCipher, std::int32_t keyLength, LogSink* log) {
  LockGuard lock(this);
  for (std::int32_t i = 0; i < kTlsCipherSuiteCount; ++i) {
    const TlsCipherSuite& row = tlsCipherSuiteTable[i];
    if (row.bulkCipher == bulkCipher && row.keyLength == keyLength && pickSuiteIfOffered(row, log)) return true;
  }
  return false;
}

namespace {

// The filters of the client's offer, in their order; true when the row
// joins the ClientHello.
bool offerPasses(const Tls& e, const TlsCipherSuite& row, const IntArray& offered) {
  const bool gcm = row.mode == TlsCipherMode::kGcm;
  // GCM suites exist only from TLS 1.2 on, which is version 3.3 on the wire.
  if (gcm && !(e.requestedMajor >= 3 && e.requestedMaxMinor >= 3)) return false;
  if (row.usesEcdhe() && !e.allowEcdhe) return false;
  if (row.usesDhe() && !e.allowDhe) return false;
  if (gcm && !e.allowGcm) return false;
  // Drops rows an earlier call already added, as long as callers pass the same list each time.
  return offered.indexOf(row.id) < 0;
}

void offerRow(TlsClientHello& hello, const TlsCipherSuite& row, IntArray& offered, LogSink* log) {
  // The id is recorded before it is written, so a failed push leaves the row out of the
  // ClientHello too.
  if (!offered.push(row.id)) return;
  verboseData(log, "cipherSuite", row.name);
  hello.cipherSuites.appendUInt16BE(static_cast<std::uint16_t>(row.id));
}

}  // namespace

// A non-null name decides alone, and bulkCipher and keyLength are then ignored. It is upper-cased
// and trimmed before the exact comparison with the table's names.
void Tls::addClientHelloSuites(std::int32_t bulkCipher, std::int32_t keyLength, const char* name, IntArray& offered,
                               LogSink* log) {
  LockGuard lock(this);
  if (!clientHello) return;
  CharBuilder wanted;
  if (name) {
    wanted.setString(name);
    wanted.toUpperCase();
    wanted.trim();
  }
  for (std::int32_t i = 0; i < kTlsCipherSuiteCount; ++i) {
    const TlsCipherSuite& row = tlsCipherSuiteTable[i];
    const bool matches = name ? wanted.equals(row.name) : row.bulkCipher == bulkCipher && row.keyLength == keyLength;
    if (matches && offerPasses(*this, row, offered)) offerRow(*clientHello, row, offered, log);
  }
}

void Tls::addClientHelloSuitesByMode(std::int32_t mode, IntArray& offered, LogSink* log) {
  LockGuard lock(this);
  if (!clientHello) return;
  for (std::int32_t i = 0; i < kTlsCipherSuiteCount; ++i) {
    const TlsCipherSuite& row = tlsCipherSuiteTable[i];
    if (row.mode == mode && offerPasses(*this, row, offered)) offerRow(*clientHello, row, offered, log);
  }
}
