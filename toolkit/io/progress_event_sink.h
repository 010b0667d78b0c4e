#pragma once
// ProgressEventSink: the one interface through which a long operation
// reports its events (percent done, abort checks, progress information,
// task completion, rates, HTTP phases and the zip per-file events).
// Output flags (bool*) are set to true by the receiver to abort, skip or
// exclude; the defaults clear them.
//
// RecordingEventSink is a task's sink and every progress monitor's built-in
// sink: it keeps the last percent value, the task's abort request and, on
// request, the progress-information pairs, and forwards every event to an
// inner sink it owns, dropping any exception thrown there.
// WeakForwardingSink forwards every event to a sink reached through a weak
// reference.
#include <atomic>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "toolkit/core/critical_section.h"
#include "toolkit/core/object_base.h"

class ImplBase;
class MultiString;
class WeakRef;

inline constexpr std::uint32_t kProgressEventSinkTag = 0x77109ACDu;

// The events that the forwarding sinks pass on unchanged, as
// X(name, (parameters), (arguments)).
#define KS_PLAIN_PROGRESS_EVENTS(X)                                                                          \
  X(textEvent, (const char* text), (text))                                                                   \
  X(binaryEvent, (const void* data, std::uint32_t length), (data, length))                                   \
  X(sendRate, (std::int64_t byteCount, std::uint32_t bytesPerSec), (byteCount, bytesPerSec))                 \
  X(receiveRate, (std::int64_t byteCount, std::uint32_t bytesPerSec), (byteCount, bytesPerSec))              \
  X(componentEvent10, (void* p, bool* flag), (p, flag))                                                      \
  X(componentEvent11, (void* p, void* q, std::int32_t n), (p, q, n))                                         \
  X(componentEvent12, (const char* text, bool* flag), (text, flag))                                          \
  X(componentEvent13, (const char* text, bool* flag), (text, flag))                                          \
  X(componentEvent14, (void* p, void* q, std::uint32_t n), (p, q, n))                                        \
  X(componentEvent15, (const char* text, bool* flag), (text, flag))                                          \
  X(componentEvent16, (const char* text, bool* flag), (text, flag))                                          \
  X(componentEvent17, (const char* text, bool* flag), (text, flag))                                          \
  X(httpChunked, (), ())                                                                                     \
  X(httpBeginReceive, (), ())                                                                                \
  X(httpEndReceive, (bool success), (success))                                                               \
  X(httpBeginSend, (), ())                                                                                   \
  X(httpEndSend, (bool success), (success))                                                                  \
  X(httpRedirect, (const char* fromUrl, const char* redirectUrl, bool* abort), (fromUrl, redirectUrl, abort)) \
  X(componentEvent24, (void* p, void* q, std::int32_t n, bool b, bool* flag), (p, q, n, b, flag))            \
  X(componentEvent25,                                                                                        \
    (std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d, std::uint32_t e, std::uint32_t f,   \
     std::uint32_t g),                                                                                       \
    (a, b, c, d, e, f, g))                                                                                   \
  X(toBeAdded, (const char* path, std::int64_t size, bool* exclude), (path, size, exclude))                  \
  X(dirToBeAdded, (const char* path, bool* exclude), (path, exclude))                                        \
  X(fileAdded, (const char* path, std::int64_t size, bool* abort), (path, size, abort))                      \
  X(toBeZipped, (const char* path, std::int64_t size, bool* skip), (path, size, skip))                       \
  X(fileZipped, (const char* path, std::int64_t size, std::int64_t compressedSize, bool* abort),             \
    (path, size, compressedSize, abort))                                                                     \
  X(toBeUnzipped,                                                                                            \
    (const char* path, std::int64_t compressedSize, std::int64_t size, bool isDirectory, bool* skip),        \
    (path, compressedSize, size, isDirectory, skip))                                                         \
  X(skippedForUnzip, (const char* path, std::int64_t compressedSize, std::int64_t size, bool isDirectory),   \
    (path, compressedSize, size, isDirectory))                                                               \
  X(fileUnzipped,                                                                                            \
    (const char* path, std::int64_t compressedSize, std::int64_t size, bool isDirectory, bool* abort),       \
    (path, compressedSize, size, isDirectory, abort))                                                        \
  X(addFilesBegin, (), ())                                                                                   \
  X(addFilesEnd, (), ())                                                                                     \
  X(writeZipBegin, (), ())                                                                                   \
  X(writeZipEnd, (), ())                                                                                     \
  X(unzipBegin, (), ())                                                                                      \
  X(unzipEnd, (), ())

#define KS_DECLARE_PROGRESS_EVENT_OVERRIDE(name, params, args) void name params override;

class ProgressEventSink : public NonCopyable {
 public:
  ProgressEventSink() = default;
  ~ProgressEventSink() override;

  virtual void percentDone(std::uint32_t pct, bool* abort);
  virtual void abortCheck(bool* abort);
  virtual void progressInfo(const char* name, const char* value);
  // The task (an implementation object) whose method returned.
  virtual void taskCompleted(ImplBase* task);
  virtual void textEvent(const char* text);
  virtual void binaryEvent(const void* data, std::uint32_t length);
  virtual void sendRate(std::int64_t byteCount, std::uint32_t bytesPerSec);
  virtual void receiveRate(std::int64_t byteCount, std::uint32_t bytesPerSec);
  // Component events that no code fires; only their shapes are fixed.
  virtual void componentEvent10(void* p, bool* flag);
  virtual void componentEvent11(void* p, void* q, std::int32_t n);
  virtual void componentEvent12(const char* text, bool* flag);
  virtual void componentEvent13(const char* text, bool* flag);
  virtual void componentEvent14(void* p, void* q, std::uint32_t n);
  virtual void componentEvent15(const char* text, bool* flag);
  virtual void componentEvent16(const char* text, bool* flag);
  virtual void componentEvent17(const char* text, bool* flag);
  virtual void httpChunked();
  virtual void httpBeginReceive();
  virtual void httpEndReceive(bool success);
  virtual void httpBeginSend();
  virtual void httpEndSend(bool success);
  virtual void httpRedirect(const char* fromUrl, const char* redirectUrl, bool* abort);
  virtual void componentEvent24(void* p, void* q, std::int32_t n, bool b, bool* flag);
  virtual void componentEvent25(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d,
                                std::uint32_t e, std::uint32_t f, std::uint32_t g);
  virtual void toBeAdded(const char* path, std::int64_t size, bool* exclude);
  virtual void dirToBeAdded(const char* path, bool* exclude);
  virtual void fileAdded(const char* path, std::int64_t size, bool* abort);
  virtual void toBeZipped(const char* path, std::int64_t size, bool* skip);
  virtual void fileZipped(const char* path, std::int64_t size, std::int64_t compressedSize, bool* abort);
  virtual void toBeUnzipped(const char* path, std::int64_t compressedSize, std::int64_t size, bool isDirectory,
                            bool* skip);
  virtual void skippedForUnzip(const char* path, std::int64_t compressedSize, std::int64_t size, bool isDirectory);
  virtual void fileUnzipped(const char* path, std::int64_t compressedSize, std::int64_t size, bool isDirectory,
                            bool* abort);
  virtual void addFilesBegin();
  virtual void addFilesEnd();
  virtual void writeZipBegin();
  virtual void writeZipEnd();
  virtual void unzipBegin();
  virtual void unzipEnd();

  void progressInfoUInt(const char* name, std::uint32_t value);
  void progressInfoInt64(const char* name, std::int64_t value);
  bool isTaskSink() const { return taskSink; }
  bool isLiveSink() const { return tag == kProgressEventSinkTag; }
  static bool isLive(const ProgressEventSink* sink) { return sink && sink->tag == kProgressEventSinkTag; }

  std::uint32_t tag = kProgressEventSinkTag;
  bool taskSink = false;
  // Set by a task's cancel on another thread.
  std::atomic<bool> abortRequested{false};
};

class RecordingEventSink : public ProgressEventSink, public CriticalSection {
 public:
  RecordingEventSink();
  ~RecordingEventSink() override;

  // Owns the inner sink; setting another one deletes the previous.
  bool setInnerSink(ProgressEventSink* sink);
  ProgressEventSink* getInnerSink() const { return innerSink; }

  int progressInfoCount();
  bool progressInfoName(int index, MultiString* out);
  bool progressInfoValue(int index, MultiString* out);
  // True also when there is no pair at index.
  bool removeProgressInfo(int index);
  void clearProgressInfo();

  // The abort answer is the task's own request, or the inner sink's.
  void percentDone(std::uint32_t pct, bool* abort) override;
  void abortCheck(bool* abort) override;
  void progressInfo(const char* name, const char* value) override;
  void taskCompleted(ImplBase* task) override;
  KS_PLAIN_PROGRESS_EVENTS(KS_DECLARE_PROGRESS_EVENT_OVERRIDE)

  // Read and set by the task from the application's thread.
  std::atomic<bool> keepProgressInfo{false};
  std::atomic<std::uint32_t> lastPercentDone{0};

 private:
  bool progressInfoPart(int index, bool value, MultiString* out);

  ProgressEventSink* innerSink = nullptr;
  std::vector<std::pair<std::string, std::string>> m_progressInfo;
};

class WeakForwardingSink : public ProgressEventSink {
 public:
  WeakForwardingSink() = default;
  // Holds a reference of its own on the weak reference.
  explicit WeakForwardingSink(WeakRef* target);
  ~WeakForwardingSink() override;

  void percentDone(std::uint32_t pct, bool* abort) override;
  void abortCheck(bool* abort) override;
  void progressInfo(const char* name, const char* value) override;
  void taskCompleted(ImplBase* task) override;
  KS_PLAIN_PROGRESS_EVENTS(KS_DECLARE_PROGRESS_EVENT_OVERRIDE)

 private:
  WeakRef* targetRef = nullptr;
};
