/*
 * Supplies the base for logging: virtual outputs that do nothing and report success, and value
 * helpers that turn numbers, text and bytes into strings and hand them to logData. A derived sink
 * overrides the outputs and inherits the formatting. The value helpers return early while output
 * is suppressed, which saves the formatting work. Beside them stand tick counters driven by scope
 * objects, and guards that pair the opening of a log context with its closing.
 */
#include "toolkit/core/log_sink.h"

#include <atomic>
#include <new>

#include "platform/kernel32/last_error.h"
#include "platform/kernel32/win_time.h"
#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/charset_bridge.h"
#include "toolkit/core/cstring_utils.h"
#include "toolkit/core/digest_hook.h"
#include "toolkit/core/fail_hooks.h"
#include "toolkit/core/impl_base.h"
#include "toolkit/core/formatter.h"
#include "toolkit/core/impl_base.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/core/number_utils.h"
#include "toolkit/core/platform_utils.h"

namespace {

std::atomic<bool> g_defaultDetailTls{false};
std::atomic<CngHashProviders::CloseFn> g_cngClose{nullptr};

std::uint64_t perfTicksNow() {
  LARGE_INTEGER now{};
  QueryPerformanceCounter(&now);
  return static_cast<std::uint64_t>(now.QuadPart);
}

bool isTrimmable(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

bool defaultDetailTls() { return g_defaultDetailTls.load(std::memory_order_relaxed); }
// A sink copies this setting when it is constructed, so a change reaches sinks created later and
// not those that already exist.
void setDefaultDetailTls(bool on) { g_defaultDetailTls.store(on, std::memory_order_relaxed); }

// ---- CngHashProviders --------------------------------------------------------

void CngHashProviders::setCloseFunction(CloseFn fn) { g_cngClose.store(fn); }

CngHashProviders::~CngHashProviders() {
  // The function is read once, so the four handles are treated alike even if it is replaced
  // meanwhile. It has to be installed before a set is destroyed: without it the handles are set to
  // null and not closed.
  const CloseFn close = g_cngClose.load();
  for (Handle* h : {&sha256, &sha1, &sha384, &sha512}) {
    if (*h && close) close(*h, 0);
    *h = nullptr;
  }
}

// Hands out the address of the slot so that the caller can fill it in as well as read it. An id
// with no slot gives null, which must be tested before use.
CngHashProviders::Handle* CngHashProviders::slotFor(int hashId) {
  switch (hashId) {
    case 7: return &sha256;
    case 1: return &sha1;
    case 2: return &sha384;
    case 3: return &sha512;
    default: return nullptr;
  }
}

// ---- LogSink -----------------------------------------------------------------

LogSink::LogSink() : detailTls(defaultDetailTls() ? 1 : 0) {}

LogSink::~LogSink() {
  if (m_perf) ObjectBase::checkedDelete(m_perf);
  m_perf = nullptr;
  // Gives back the reference that setResultJsonObject took over.
  ImplBase::releaseChecked(m_resultJson);
}

// Takes over the caller's reference: the count of the new object is not raised here, and the sink
// drops it later. Passing the object already held returns first, because releasing it could
// destroy the object about to be stored.
void LogSink::setResultJsonObject(ImplBase* object) {
  if (object == m_resultJson) return;
  ImplBase::releaseChecked(m_resultJson);
  m_resultJson = object;
}

// These defaults let code log to a plain sink without asking whether anything is recorded. They
// answer true so that a discarded line does not look like a failure.
void LogSink::getXml(CharBuilder&) {}
void LogSink::getHtml(CharBuilder&) {}
void LogSink::getText(CharBuilder&) {}
bool LogSink::saveXml(std::int32_t, const char*) { return true; }
bool LogSink::logError(const char*) { return true; }
bool LogSink::logInfo(const char*) { return true; }
bool LogSink::logXml(const char*) { return true; }
bool LogSink::clear() { return true; }
bool LogSink::enterContext(const char*, bool) { return true; }
bool LogSink::leaveContext() { return true; }
bool LogSink::logData(const char*, const char*) { return true; }
bool LogSink::debugFileLine(const char*) { return true; }
bool LogSink::debugFileData(const char*, const char*) { return true; }
bool LogSink::debugFileDataInt(const char*, std::int32_t) { return true; }

// Saves the flag as it is and then sets the new value, so a matching pop brings the old one back.
// Nesting has to stay within kStackDepth, as a push beyond it is ignored.
void LogSink::push(std::uint8_t& flag, std::uint32_t& depth, std::uint8_t* stack, bool on) {
  if (depth >= kStackDepth) return;
  stack[depth++] = flag;
  flag = on ? 1 : 0;
}

// With nothing saved the flag keeps its value.
void LogSink::pop(std::uint8_t& flag, std::uint32_t& depth, const std::uint8_t* stack) {
  if (depth == 0 || depth > kStackDepth) return;
  flag = stack[--depth];
}

void LogSink::pushSuppress(bool on) { push(m_suppress, m_suppressDepth, m_suppressStack, on); }
void LogSink::popSuppress() { pop(m_suppress, m_suppressDepth, m_suppressStack); }
void LogSink::pushVerbose(bool on) { push(m_verbose, m_verboseDepth, m_verboseStack, on); }
void LogSink::popVerbose() { pop(m_verbose, m_verboseDepth, m_verboseStack); }

// The set is created on the first request, and null comes back when that fails. Until then scopes
// on this log find no counters and measure nothing.
PerfCounterSet* LogSink::getPerfCounters() {
  if (!m_perf) m_perf = PerfCounterSet::create();
  return m_perf;
}

// ---- value helpers -----------------------------------------------------------

bool LogSink::logDataSb(const char* name, const CharBuilder& value) {
  // Tested ahead of the suppression check, so an invalid builder is reported even while the log is
  // muted. The call then carries on.
  if (!value.isValid()) reportAssertFailure(0);
  if (suppressed()) return true;
  return logData(name, value.getString());
}

bool LogSink::logDataSbMax(const char* name, const CharBuilder& value, std::uint32_t max) {
  if (!value.isValid()) reportAssertFailure(0);
  if (suppressed()) return true;
  // A value of exactly max bytes is logged whole. With max 5, "abcdefg" becomes "abcde...", so the
  // logged text can be three characters longer than max.
  if (value.getSize() <= max) return logData(name, value.getString());
  CharBuilder cut;
  cut.appendN(value.getString(), max);
  cut.append("...");
  return logData(name, cut.getString());
}

bool LogSink::logDataSbTrimmed(const char* name, const CharBuilder& value) {
  if (suppressed()) return true;
  // Trimming works in place, so it is done on a copy and the caller's value stays as it was.
  CharBuilder copy(value);
  copy.trim();
  return logData(name, copy.getString());
}

bool LogSink::logDataSbTrimIfNeeded(const char* name, const CharBuilder& value) {
  if (!name) return false;
  if (suppressed()) return true;
  // Looks at the last character alone to avoid a copy in the usual case. Text with blanks just at
  // the front is therefore logged untrimmed, while a blank at the end causes both ends to be
  // trimmed.
  if (!isTrimmable(value.lastChar())) return logData(name, value.getString());
  return logDataSbTrimmed(name, value);
}

bool LogSink::logDataMs(const char* name, MultiString& value) {
  if (!value.isValidString()) return false;
  if (suppressed()) return true;
  return logData(name, value.getUtf8());
}

bool LogSink::logDataMsMax(const char* name, MultiString& value, std::uint32_t max) {
  if (!value.isValidString()) return false;
  if (suppressed()) return true;
  const char* text = value.getUtf8();
  if (value.getUtf8Size() <= max) return logData(name, text);
  CharBuilder cut;
  cut.appendN(text, max);
  cut.append("...");
  return logData(name, cut.getString());
}

bool LogSink::logDataAnsi(const char* name, const char* ansi) {
  if (suppressed()) return true;
  MultiString text;
  // The text is in the ANSI code page and has to pass through a MultiString to reach logData as
  // utf-8.
  text.setAnsi(ansi);
  return logData(name, text.getUtf8());
}

bool LogSink::logDataN(const char* name, const char* bytes, std::uint32_t count) {
  if (suppressed()) return true;
  CharBuilder text;
  // The bytes need no terminator, since count sets the length and the builder supplies one. A null
  // pointer logs an empty value.
  if (bytes) text.appendN(bytes, count);
  return logData(name, text.getString());
}

bool LogSink::logDataBracketed(const char* name, const char* text) {
  if (suppressed()) return true;
  CharBuilder value;
  value.append3("[", text, "]");
  return logData(name, value.getString());
}

bool LogSink::logDataBool(const char* name, bool value) {
  if (suppressed()) return true;
  return logData(name, value ? "True" : "False");
}

bool LogSink::logDataInt(const char* name, std::int32_t value) {
  if (suppressed()) return true;
  CharBuilder text;
  text.appendInt(value);
  return logData(name, text.getString());
}

bool LogSink::logDataUint(const char* name, std::uint32_t value) {
  if (suppressed()) return true;
  CharBuilder text;
  text.appendUInt(value);
  return logData(name, text.getString());
}

bool LogSink::logDataInt64(const char* name, std::int64_t value) {
  if (suppressed()) return true;
  CharBuilder text;
  text.appendInt64(value);
  return logData(name, text.getString());
}

bool LogSink::logDataHexInt(const char* name, std::uint32_t value) {
  if (suppressed()) return true;
  CharBuilder text("0x");
  text.appendHexInt(value, true, 0);
  return logData(name, text.getString());
}

bool LogSink::logDataDouble(const char* name, double value, int decimals) {
  if (suppressed()) return true;
  // Decimals are brought into 0 to 4 first: 9 becomes 4 and -1 becomes 0.
  if (decimals > 4) decimals = 4;
  if (decimals < 0) decimals = 0;
  CharBuilder text;
  formatFixed(value, decimals, text);
  return logData(name, text.getString());
}

bool LogSink::logDataHex(const char* name, const void* bytes, std::uint32_t count) {
  if (suppressed()) return true;
  // Missing bytes are written as "(empty)", so the line differs from one with an empty value.
  if (!bytes || count == 0) return logData(name, "(empty)");
  CharBuilder text;
  text.appendHexBytes(bytes, count, false);
  return logData(name, text.getString());
}

bool LogSink::logBytesHex(const char* name, const ByteBuffer& bytes) {
  return logDataHex(name, bytes.getData(), bytes.getSize());
}

bool LogSink::logDataBase64(const char* name, const void* bytes, std::uint32_t count) {
  if (suppressed()) return true;
  CharBuilder text;
  // Null or zero-length input skips the encoder and logs an empty value. If the encoder fails, no
  // line is written.
  if (bytes && count && !encodeBinary(1, bytes, count, text)) return false;
  return logData(name, text.getString());
}

namespace {

// The common part of the quoted-printable helpers. It does not look at suppression itself, so its
// callers test that first. Brackets, when asked for, show where the encoded text begins and ends.
bool qpLine(LogSink& log, const char* name, const void* bytes, std::uint32_t count, std::uint32_t lineLength,
            bool bracketed) {
  CharBuilder text;
  if (bracketed) text.appendChar('[');
  if (bytes && count && !encodeQuotedPrintableText(bytes, count, lineLength, text)) return false;
  if (bracketed) text.appendChar(']');
  return log.logData(name, text.getString());
}

}  // namespace

bool LogSink::logDataQp(const char* name, const char* text) {
  if (suppressed()) return true;
  return qpLine(*this, name, text, text ? strLength(text) : 0, 76, false);
}

bool LogSink::logDataQpSb(const char* name, const CharBuilder& value) {
  if (suppressed()) return true;
  return qpLine(*this, name, value.getString(), value.getSize(), 76, false);
}

bool LogSink::logDataQp2048(const char* name, const void* bytes, std::uint32_t count) {
  if (suppressed()) return true;
  return qpLine(*this, name, bytes, count, 2048, true);
}

#pragma weak ks_crypto_digest

bool LogSink::logDigest(const char* name, const char* hashName, const char* encodingName, const void* bytes,
                        std::uint32_t count) {
  if (suppressed()) return true;
  const int encoding = binaryEncodingId(encodingName);
  // ks_crypto_digest is a weak symbol, so its address is null in a program linked without a
  // definition, and calling it then would crash. An encoding id of 0 ends here as well, before a
  // digest is computed for nothing.
  if (!ks_crypto_digest || encoding == 0) return false;
  ByteBuffer digest;
  CharBuilder text;
  // The digest must succeed before its bytes are encoded, which the order of the || operands
  // ensures. If either step fails, no line is written.
  if (!ks_crypto_digest(hashName, bytes, count, digest) ||
      !encodeBinary(encoding, digest.getData(), digest.getSize(), text))
    return false;
  return logData(name, text.getString());
}

bool LogSink::logHexDump(const char* name, const void* bytes, std::uint32_t count) {
  if (suppressed()) return true;
  // Empty input becomes an error line here, unlike in logDataHex, which logs it as a value.
  if (!bytes || count == 0) return logError("No binary data to log");
  CharBuilder text;
  text.appendHexDump(bytes, count);
  return logData(name, text.getString());
}

// Takes the length and not the bytes, so the secret itself cannot reach the log through this call.
// A count of 32 gives "32 bytes (not shown)".
bool LogSink::logSecretLength(const char* name, std::uint32_t count) {
  if (suppressed()) return true;
  CharBuilder text;
  text.appendUInt(count);
  text.append(" bytes (not shown)");
  return logData(name, text.getString());
}

void LogSink::logCurrentTime(const char* name) {
  if (suppressed()) return;
  SYSTEMTIME st{};
  // GetSystemTime gives UTC, not local time. The formatter below is handed the addresses of the
  // fields, so st has to live until it returns.
  GetSystemTime(&st);
  char buf[40];
  bufFormat4(buf, sizeof buf, "%w:%02w:%02w.%03w", &st.wHour, &st.wMinute, &st.wSecond, &st.wMilliseconds);
  logData(name, buf);
}

void LogSink::logTimestamp(std::int32_t n) {
  if (suppressed()) return;
  char name[40];
  bufFormat1(name, sizeof name, "Timestamp-%d", &n);
  logCurrentTime(name);
}

void LogSink::logTickCountHex(const char* name) {
  if (suppressed()) return;
  CharBuilder text;
  // Written without the "0x" that logDataHexInt puts in front.
  text.appendHexInt(tickCount(), true, 0);
  logData(name, text.getString());
}

void LogSink::logElapsedMs(const char* name, std::uint32_t startTick) {
  if (suppressed()) return;
  const std::uint32_t now = tickCount();
  // A start later than now, as after the 32-bit count has wrapped, would turn into a huge unsigned
  // span, so no line is written.
  if (now < startTick) return;
  const std::uint32_t span = now - startTick;
  // Spans of 900000000 ms, a little over ten days, or more are dropped as well.
  if (span >= 900000000u) return;
  char buf[64];
  bufFormat1(buf, sizeof buf, "Elapsed time: %u millisec", &span);
  logData(name, buf);
}

void LogSink::logAllocFailure(std::int32_t failurePoint, std::int32_t numBytes) {
  if (suppressed()) return;
  logError("Memory allocation failed.");
  logDataInt("failurePoint", failurePoint);
  logDataInt("numBytes", numBytes);
}

namespace {

// The system's message for a Windows error code as utf-8, without the line
// end the message table puts after it.
void appendSystemMessage(std::uint32_t code, CharBuilder& out) {
  char buf[1024];
  // FORMAT_MESSAGE_IGNORE_INSERTS leaves placeholders such as %1 in the message as plain text;
  // without it the system would look for arguments, and none are passed.
  const DWORD n = formatSystemMessage(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
                                      buf, sizeof buf, nullptr);
  // A result of 0 means that no message was produced, so the code itself is written: 99999 gives
  // "Unknown error 99999".
  if (n == 0) {
    out.append("Unknown error ");
    out.appendUInt(code);
    return;
  }
  MultiString text;
  text.setAnsi(buf);
  CharBuilder utf8(text.getUtf8());
  utf8.trimRight();
  out.appendSb(utf8);
}

}  // namespace

void LogSink::logLastWindowsError() {
  // Read before anything else, even the suppression test, because later calls can overwrite the
  // thread's last-error value.
  const DWORD code = GetLastError();
  if (suppressed()) return;
  CharBuilder text;
  appendSystemMessage(code, text);
  logData("WindowsError", text.getString());
  logDataHexInt("WindowsErrorCode", code);
}

void LogSink::logWindowsError(std::uint32_t code) {
  // Code 0 means success in Windows and gets no line. The number is not logged separately here, as
  // the caller passed it in.
  if (code == 0 || suppressed()) return;
  CharBuilder text;
  appendSystemMessage(code, text);
  logData("WindowsError", text.getString());
}

void LogSink::logCleanupWarning(std::int32_t which) {
  // Only the value 1 has a text. The three lines go straight to logError, without a suppression
  // test at this point.
  if (which != 1) return;
  logError(
      "IMPORTANT: An application should only call VxSettings::cleanupMemory after all Vexmoor objects are "
      "destructed and just before exiting.");
  logError(
      "The cleanupMemory function is provided to help in diagnosing application memory leaks.  It is not "
      "necessary to call before exiting.");
  logError("The above error is caused by trying to use a Vexmoor object after calling cleanupMemory.");
}

// ---- performance counters ----------------------------------------------------

PerfCounterSet* PerfCounterSet::create() { return new (std::nothrow) PerfCounterSet(); }

void PerfCounterSet::start(int i) {
  if (i < 0 || i >= kCount) return;
  // There is one start time per counter, so a second start before the stop replaces the first.
  startTick[i] = perfTicksNow();
}

void PerfCounterSet::stop(int i) {
  if (i < 0 || i >= kCount) return;
  const std::uint64_t now = perfTicksNow();
  // start must have run for this counter, because the span is taken from startTick as it stands.
  // When the clock has not moved on, the call is not counted either, so calls goes up only with a
  // measured span.
  if (now <= startTick[i]) return;
  accumulated[i] += now - startTick[i];
  calls[i] += 1;
}

void PerfCounterSet::reset() {
  for (int i = 0; i < kCount; ++i) startTick[i] = accumulated[i] = calls[i] = 0;
}

std::uint64_t PerfCounterSet::ticksToMicros(std::uint64_t ticks) const {
  LARGE_INTEGER frequency{};
  QueryPerformanceFrequency(&frequency);
  if (frequency.QuadPart <= 0) return 0;
  // Multiplying first keeps the precision: 25 ticks at 10000000 per second give 2 microseconds,
  // where dividing first would give 0. The product has to fit in 64 bits, which holds for up to
  // about 1.8e13 ticks.
  return ticks * 1000000u / static_cast<std::uint64_t>(frequency.QuadPart);
}

void PerfCounterSet::logCounter(int i, const char* label, LogSink& log) const {
  // Counters with 19 ticks or less in total are left out of the report.
  if (i < 0 || i >= kCount || accumulated[i] <= 19) return;
  CharBuilder text;
  // The line holds the number of calls and then the raw ticks, not microseconds: three calls with
  // 4500 ticks give "3, 4500".
  text.appendInt64(static_cast<std::int64_t>(calls[i]));
  text.append(", ");
  text.appendInt64(static_cast<std::int64_t>(accumulated[i]));
  log.logData(label, text.getString());
}

// With a null log, or a log whose counters were not created, the scope does nothing. The log has
// to outlive the scope, since the destructor goes back to it.
PerfCounterScope::PerfCounterScope(LogSink* l, int c) : log(l), counter(c) {
  if (log)
    if (PerfCounterSet* set = log->perfCounterSet()) set->start(counter);
}

PerfCounterScope::~PerfCounterScope() {
  if (log)
    if (PerfCounterSet* set = log->perfCounterSet()) set->stop(counter);
}

// Fixes the order of the report, which is not numeric: 25 is followed by 55. The number ties an
// entry to its counter and the label is report text, so entries can be moved freely but a number
// must match the one given to PerfCounterScope. The table has to hold kCount entries, because a
// missing one would be zero-filled and name counter 0 again with a null label.
const PerfCounterLabel kPerfCounterOrder[PerfCounterSet::kCount] = {
    {0, "ClsSFtp_checkSendReRequests"},
    {1, "ClsSFtp_checkSendNewRequests"},
    {2, "ClsSFtp_readDataResponses"},
    {3, "ClsSFtp_checkDataWaitingForOutput"},
    {4, "ClsSFtp_checkWaitingStatuses"},
    {5, "ClsSFtp_sendFxpRead"},
    {6, "ClsSFtp_sendPacket"},
    {7, "ClsSFtp_handleFxpData"},
    {8, "ClsSFtp_handleFxpStatus"},
    {9, "ClsSFtp_downloadLoop"},
    {10, "ClsSFtp_waitInitialData"},
    {11, "SshTransport_channelSendData2"},
    {12, "SshTransport_sendChannelData"},
    {13, "SshTransport_pollDataAvailable"},
    {14, "SshTransport_pollDataAvailable_2"},
    {15, "SshTransport_sshReadMessage"},
    {16, "SshTransport_sendMessageInOnePacket"},
    {17, "SshTransport_readRawPacket"},
    {18, "SshTransport_processChannelMsg"},
    {19, "SshTransport_parseData"},
    {20, "SshTransport_decryptLen"},
    {21, "SshTransport_poly1305"},
    {22, "SshTransport_decryptPacket"},
    {23, "TlsEndpoint_tlsSendBytes"},
    {24, "TlsEndpoint_tlsRecvN"},
    {25, "TlsEndpoint_ReadN_ssh"},
    {55, "Tls_sendApplicationData"},
    {56, "Tls_receiveApplicationData"},
    {57, "Tls_sendRecord"},
    {58, "Tls_encryptFragment"},
    {59, "Tls_copyFragment"},
    {60, "Tls_calculateMac"},
    {61, "Tls_randomBytes"},
    {70, "Tls_hmac_sha1"},
    {71, "Tls_hmac_md5"},
    {72, "Tls_hmac_sha256"},
    {73, "Tls_hmac_sha384"},
    {62, "TlsEndpoint_pollDataAvailable"},
    {26, "Hmac_doHMAC_bs"},
    {74, "Gcm_process"},
    {75, "Gcm_encrypt_setup"},
    {76, "Gcm_encrypt_finalize"},
    {77, "Gcm_decrypt_setup"},
    {78, "Gcm_decrypt_finalize"},
    {79, "Gcm_init"},
    {80, "Gcm_add_iv"},
    {81, "Gcm_add_aad"},
    {82, "Gcm_mult_h"},
    {27, "_vxCrypt_encryptSegment"},
    {28, "_vxCrypt_decryptSegment"},
    {29, "_vxCrypt_sshCtr"},
    {30, "VexmoorDeflate_beginDecompress2"},
    {31, "VexmoorDeflate_MoreDecompress"},
    {35, "VexmoorSocket_sockRecvN"},
    {36, "VexmoorSocket_sockRecvN_buf"},
    {37, "VexmoorSocket_sockRecv"},
    {38, "VexmoorSocket_sockRecvN_nb"},
    {39, "VexmoorSocket_sockRecv_nb"},
    {43, "VexmoorSocket_sockSend"},
    {40, "VexmoorSocket_waitReadableSocketHB"},
    {41, "VexmoorSocket_waitWriteableMsHB"},
    {42, "VexmoorSocket_selectSystemCall"},
    {44, "VexmoorSocket_writeWouldBlock"},
    {51, "BandwidthThrottle_waitForGo"},
    {32, "Socket2_receiveBytes2a"},
    {33, "Socket2_sendOnSocketFromSource"},
    {34, "Socket2_writeBytes"},
    {45, "Sftp_sendFxpDataRequest"},
    {46, "SFtp_decrypt"},
    {47, "SFtp_decompress"},
    {48, "SFtp_checkProcessSshPayloads"},
    {49, "SFtp_checkProcessFxpMessage"},
    {50, "SFtp_writeBytesToOutput"},
    {52, "Ftp2_uploadFromDataSource"},
    {53, "Ftp2_sendUploadFileData"},
    {54, "Ftp2_downloadToOutput"},
    {63, "ProgressMon_consumeProgress"},
    {64, "ProgressMon_abortCheck"},
    {65, "OutputFile_writeBytes"},
    {67, "Output_writeBytes"},
    {66, "FileDataSource_readSource"},
    {68, "LoggedSocket2_writeBytes"},
    {69, "Rest_sendReqBody"},
    {83, "Ssh_channelReceiveUntilCondition"},
    {86, "Ssh_channelReceiveUntilCondition_loop"},
    {84, "Ssh_readChannelData"},
    {85, "Ssh_readChannelDataLoop"},
};

void perfCounters(LogSink& log) {
  PerfCounterSet* set = log.perfCounterSet();
  // A log without counters gets no lines at all, not even an empty context.
  if (!set) return;
  LogContextGuard context(&log, "perfCounters");
  for (const PerfCounterLabel& entry : kPerfCounterOrder) set->logCounter(entry.counter, entry.label, log);
}

// ---- LogContextGuard ---------------------------------------------------------

LogContextGuard::LogContextGuard(ImplBase& impl, const char* method) : m_log(&impl.getLog()) {
  // This clears the log before it opens the context, so this form belongs at the start of a public
  // method; used further in, it would discard the lines logged so far. The destructor leaves the
  // context.
  impl.enterMethod(method);
}

LogContextGuard::LogContextGuard(LogSink* log, const char* name) : m_log(log) {
  // A null log is accepted, and the guard then does nothing.
  if (m_log) m_log->enterContext(name, true);
}

// With open false the log is not stored, so the destructor finds nothing to leave and entering and
// leaving stay paired.
LogContextGuard::LogContextGuard(LogSink* log, const char* name, bool open) : m_log(open ? log : nullptr) {
  if (m_log) m_log->enterContext(name, true);
}

LogContextGuard::~LogContextGuard() {
  // A wrong tag is reported, but the context is still left afterwards.
  if (m_tag != kLogContextGuardTag) reportAssertFailure(0);
  if (m_log) m_log->leaveContext();
  m_log = nullptr;
  m_tag = 0;
}
