#pragma once
// ProgressRouter: the event sink of one public call. It reaches the
// application's callback object through its weak reference and forwards
// each event in the form the callback kind expects: the base events
// (percent done, abort checks, progress information, text and binary data)
// to every kind, the zip events only to a zip callback (kind 4). Events
// for a callback that is gone, or of a kind that does not serve them, are
// dropped with their output flags left false.
#include <cstdint>

#include "toolkit/io/progress_event_sink.h"

class WeakRef;

class ProgressRouter : public ProgressEventSink {
 public:
  ProgressRouter() = default;
  // Holds a reference of its own on ref (when not null).
  ProgressRouter(WeakRef* ref, int kind);
  ProgressRouter(const ProgressRouter&) = delete;
  ProgressRouter& operator=(const ProgressRouter&) = delete;
  ~ProgressRouter() override;

  // A heap router for a call that outlives its caller's stack; null when
  // out of memory.
  static ProgressRouter* create(WeakRef* ref, int kind);

  bool hasCallback() const { return m_callbackRef != nullptr; }
  int kind() const { return m_kind; }

  void percentDone(std::uint32_t pct, bool* abort) override;
  void abortCheck(bool* abort) override;
  void progressInfo(const char* name, const char* value) override;
  // Hands the callback a public task object of its family (VxTask,
  // VxTaskW or VxTaskUtf16), valid only during the call.
  void taskCompleted(ImplBase* task) override;
  void textEvent(const char* text) override;
  void binaryEvent(const void* data, std::uint32_t length) override;

  void toBeAdded(const char* path, std::int64_t size, bool* exclude) override;
  void dirToBeAdded(const char* path, bool* exclude) override;
  void fileAdded(const char* path, std::int64_t size, bool* abort) override;
  void toBeZipped(const char* path, std::int64_t size, bool* skip) override;
  void fileZipped(const char* path, std::int64_t size, std::int64_t compressedSize, bool* abort) override;
  void toBeUnzipped(const char* path, std::int64_t compressedSize, std::int64_t size, bool isDirectory,
                    bool* skip) override;
  void skippedForUnzip(const char* path, std::int64_t compressedSize, std::int64_t size, bool isDirectory) override;
  void fileUnzipped(const char* path, std::int64_t compressedSize, std::int64_t size, bool isDirectory,
                    bool* abort) override;
  void addFilesBegin() override;
  void addFilesEnd() override;
  void writeZipBegin() override;
  void writeZipEnd() override;
  void unzipBegin() override;
  void unzipEnd() override;
  // The rate, HTTP and other component events keep the sink's defaults
  // (flags cleared, nothing forwarded): no callback class of this system
  // serves them.

 private:
  template <class Visit>
  void route(Visit&& visit);
  template <class Fn>
  void toZipCallback(Fn&& fn);

  WeakRef* m_callbackRef = nullptr;
  int m_kind = 0;
};
