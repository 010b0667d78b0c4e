#pragma once
// LogSink: the interface every toolkit operation logs into (passed as the
// last argument), with its switch stacks, detail flags, option text, cached
// CNG providers and performance counters; the value helpers that turn one
// value into one data line; NullLog; and the scope guard of a log context.
#include <cstdint>

#include "toolkit/core/char_builder.h"
#include "toolkit/core/object_base.h"

class ByteBuffer;
class ImplBase;
class MultiString;
class PerfCounterSet;

// The process-wide switch that new logs copy into detailTls (kept for the
// settings class of the public layer).
bool defaultDetailTls();
void setDefaultDetailTls(bool on);

// Four cached CNG algorithm providers: SHA-256 (hash id 7), SHA-1 (1),
// SHA-384 (2), SHA-512 (3). The hash code opens them; this holder closes them.
class CngHashProviders {
 public:
  using Handle = void*;
  // The run-time bound provider close function; null while it is not bound.
  using CloseFn = long (*)(Handle provider, unsigned long flags);
  static void setCloseFunction(CloseFn fn);

  CngHashProviders() = default;
  CngHashProviders(const CngHashProviders&) = delete;
  CngHashProviders& operator=(const CngHashProviders&) = delete;
  virtual ~CngHashProviders();

  // The slot for a hash id (7, 1, 2, 3), null for any other id.
  Handle* slotFor(int hashId);

  Handle sha256 = nullptr;
  Handle sha1 = nullptr;
  Handle sha384 = nullptr;
  Handle sha512 = nullptr;
};

class LogSink {
 public:
  static constexpr std::uint32_t kStackDepth = 64;

  LogSink();
  LogSink(const LogSink&) = delete;
  LogSink& operator=(const LogSink&) = delete;
  virtual ~LogSink();

  // The 15 virtual operations; the base does nothing and returns true.
  virtual void getXml(CharBuilder& out);
  virtual void getHtml(CharBuilder& out);
  virtual void getText(CharBuilder& out);
  virtual bool saveXml(std::int32_t reserved, const char* path);
  virtual bool logError(const char* text);
  virtual bool logInfo(const char* text);
  virtual bool logXml(const char* xml);
  virtual bool clear();
  virtual bool enterContext(const char* name, bool timed);
  virtual bool leaveContext();
  virtual bool logData(const char* name, const char* value);
  virtual bool debugFileLine(const char* text);
  virtual bool debugFileData(const char* name, const char* value);
  virtual bool debugFileDataInt(const char* name, std::int32_t value);

  // Switch stacks: a push on a full stack is dropped whole (nothing saved,
  // the flag unchanged); a pop on an empty stack does nothing.
  void pushSuppress(bool on);
  void popSuppress();
  void pushVerbose(bool on);
  void popVerbose();
  bool suppressed() const { return m_suppress != 0; }
  bool verbose() const { return m_verbose != 0; }
  void setVerbose(bool on) { m_verbose = on ? 1 : 0; }
  std::uint32_t suppressDepth() const { return m_suppressDepth; }
  std::uint32_t verboseDepth() const { return m_verboseDepth; }

  // The log's performance counters, created on the first call (null when
  // out of memory); hasPerfCounters never creates them.
  PerfCounterSet* getPerfCounters();
  PerfCounterSet* perfCounterSet() const { return m_perf; }

  CharBuilder& optionText() { return m_optionText; }
  // The structured result object of the operations logged here (a JSON
  // object of the JSON layer, which makes it); null until one is set. The
  // setter takes over the caller's reference; the log releases it when it
  // goes or another one replaces it.
  ImplBase* resultJsonObject() const { return m_resultJson; }
  void setResultJsonObject(ImplBase* object);
  CngHashProviders& cngHashProviders() { return m_cng; }

  // Value helpers. Each returns at once (true) while suppressed, else
  // passes one data line to logData and returns its result.
  bool logDataSb(const char* name, const CharBuilder& value);
  bool logDataSbMax(const char* name, const CharBuilder& value, std::uint32_t max);
  bool logDataSbTrimmed(const char* name, const CharBuilder& value);
  bool logDataSbTrimIfNeeded(const char* name, const CharBuilder& value);
  bool logDataMs(const char* name, MultiString& value);
  bool logDataMsMax(const char* name, MultiString& value, std::uint32_t max);
  bool logDataAnsi(const char* name, const char* ansi);
  bool logDataN(const char* name, const char* bytes, std::uint32_t count);
  bool logDataBracketed(const char* name, const char* text);
  bool logDataBool(const char* name, bool value);
  bool logDataInt(const char* name, std::int32_t value);
  bool logDataUint(const char* name, std::uint32_t value);
  bool logDataInt64(const char* name, std::int64_t value);
  bool logDataHexInt(const char* name, std::uint32_t value);
  bool logDataDouble(const char* name, double value, int decimals);
  bool logDataHex(const char* name, const void* bytes, std::uint32_t count);
  bool logBytesHex(const char* name, const ByteBuffer& bytes);
  bool logHexDump(const char* name, const void* bytes, std::uint32_t count);
  bool logDataBase64(const char* name, const void* bytes, std::uint32_t count);
  // Quoted-printable in lines of 76, or of 2048 between brackets; without
  // the character-set layer nothing is logged and the result is false.
  bool logDataQp(const char* name, const char* text);
  bool logDataQpSb(const char* name, const CharBuilder& value);
  bool logDataQp2048(const char* name, const void* bytes, std::uint32_t count);
  // The digest of the bytes by the named hash ("sha1", "sha256" ...), in
  // the named binary encoding ("hex", "base64" ...); false, nothing
  // logged, without the hash layer or for an unknown encoding.
  bool logDigest(const char* name, const char* hashName, const char* encodingName, const void* bytes,
                 std::uint32_t count);
  // A key, password or other secret: only its length is logged, as
  // "<n> bytes (not shown)".
  bool logSecretLength(const char* name, std::uint32_t count);
  void logCurrentTime(const char* name);
  void logTimestamp(std::int32_t n);
  void logTickCountHex(const char* name);
  void logElapsedMs(const char* name, std::uint32_t startTick);
  void logAllocFailure(std::int32_t failurePoint, std::int32_t numBytes);
  void logLastWindowsError();
  void logWindowsError(std::uint32_t code);
  void logCleanupWarning(std::int32_t which);

  // Per-area detail switches and the abort request of the owning object.
  std::uint8_t detailTls = 0;
  std::uint8_t detailTlsMessages = 0;
  std::uint8_t detailMimeText = 0;
  std::uint8_t detailMimeHeader = 0;
  std::uint8_t detailProgress = 0;
  std::uint8_t detailDerXml = 0;
  std::uint8_t detailCharsetConversion = 0;
  std::uint8_t abortCurrent = 0;

 private:
  static void push(std::uint8_t& flag, std::uint32_t& depth, std::uint8_t* stack, bool on);
  static void pop(std::uint8_t& flag, std::uint32_t& depth, const std::uint8_t* stack);

  std::uint32_t m_verboseDepth = 0;
  std::uint8_t m_verboseStack[kStackDepth] = {};
  std::uint32_t m_suppressDepth = 0;
  std::uint8_t m_suppressStack[kStackDepth] = {};
  CharBuilder m_optionText;
  CngHashProviders m_cng;
  PerfCounterSet* m_perf = nullptr;
  ImplBase* m_resultJson = nullptr;
  std::uint8_t m_suppress = 0;
  std::uint8_t m_verbose = 0;
};

// Discards everything.
class NullLog : public LogSink {
 public:
  NullLog() = default;
  ~NullLog() override = default;
  void getXml(CharBuilder&) override {}
  void getHtml(CharBuilder&) override {}
  void getText(CharBuilder&) override {}
  bool saveXml(std::int32_t, const char*) override { return true; }
  bool logError(const char*) override { return true; }
  bool logInfo(const char*) override { return true; }
  bool logXml(const char*) override { return true; }
  bool clear() override { return true; }
  bool enterContext(const char*, bool) override { return true; }
  bool leaveContext() override { return true; }
  bool logData(const char*, const char*) override { return true; }
};

// 87 counters of high-resolution ticks: start, accumulated ticks and calls.
class PerfCounterSet : public ObjectBase {
 public:
  static constexpr int kCount = 87;

  PerfCounterSet() = default;
  ~PerfCounterSet() override = default;
  static PerfCounterSet* create();

  // Counters outside 0..86 are ignored.
  void start(int i);
  // Adds the ticks since start and one call, when the tick moved on.
  void stop(int i);
  void reset();
  std::uint64_t ticksToMicros(std::uint64_t ticks) const;
  // A data line "<calls>, <ticks>" when the counter holds more than 19 ticks.
  void logCounter(int i, const char* label, LogSink& log) const;

  std::uint64_t startTick[kCount] = {};
  std::uint64_t accumulated[kCount] = {};
  std::uint64_t calls[kCount] = {};
};

// Stops one counter of the log's set at scope exit; the constructor with a
// log starts it.
class PerfCounterScope {
 public:
  PerfCounterScope() = default;
  PerfCounterScope(LogSink* log, int counter);
  PerfCounterScope(const PerfCounterScope&) = delete;
  PerfCounterScope& operator=(const PerfCounterScope&) = delete;
  ~PerfCounterScope();

  LogSink* log = nullptr;
  int counter = 0;
};

// The labels of the counters in the order perfCounters logs them.
struct PerfCounterLabel {
  int counter;
  const char* label;
};
extern const PerfCounterLabel kPerfCounterOrder[PerfCounterSet::kCount];

// The context "perfCounters" with a line for every counter that measured
// something; nothing when the log has no counters.
void perfCounters(LogSink& log);

inline constexpr std::uint32_t kLogContextGuardTag = 0xCC38A8B8u;

// Opens a log context on construction and leaves it on scope exit.
class LogContextGuard {
 public:
  LogContextGuard() = default;
  // The start of a public method on the implementation object's own log.
  LogContextGuard(ImplBase& impl, const char* method);
  LogContextGuard(LogSink* log, const char* name);
  LogContextGuard(LogSink* log, const char* name, bool open);
  LogContextGuard(const LogContextGuard&) = delete;
  LogContextGuard& operator=(const LogContextGuard&) = delete;
  virtual ~LogContextGuard();

  LogSink* log() const { return m_log; }

 private:
  LogSink* m_log = nullptr;
  std::uint32_t m_tag = kLogContextGuardTag;
};
