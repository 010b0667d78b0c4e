#pragma once
// Shared by the public-frame tests: a public class with one method over a
// probe implementation, a callback that writes down what reaches it, and a
// fixture that puts the process-wide settings back after each test.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "toolkit/api/vx_base_progress.h"
#include "toolkit/api/wrapper_base.h"

namespace api_test {

// One method, as the components write their methods: under the lock, in a
// log context of its own, ending with "Success." or "Failed.". It keeps
// what it was given and fires one event of each kind through the sink,
// with `between` run after the first.
class ProbeImpl : public ImplBase {
 public:
  bool run(MultiString& text, ProgressEventSink* sink);
  // A new probe with one reference for the caller, or null when told so.
  ImplBase* makeChild();

  bool answer = true;
  bool childMade = true;
  std::function<void()> between;
  // Run by PackAsync's task function after its event, on the task's thread.
  std::function<void()> inTask;
  std::string seenText;
  // What the task function of PackAsync read back.
  bool seenFlag = false;
  std::string seenBytes;
  ImplBase* seenObject = nullptr;
  bool seenSink = false;
  bool flagDuringCall = true;
  int calls = 0;
};

class VxProbe : public CallbackWrapperBase {
 public:
  explicit VxProbe(int callbackKind = kZipCallbackKind) : CallbackWrapperBase(new ProbeImpl, callbackKind) {}
  // A probe without an implementation object (as when its creation failed).
  struct NoImpl {};
  explicit VxProbe(NoImpl) : CallbackWrapperBase(nullptr, kZipCallbackKind) {}
  static VxProbe* createNew() { return new VxProbe(NoImpl{}); }

  ProbeImpl* probe() { return usableImpl<ProbeImpl>(); }

  bool Run(const char* text);
  const char* runText(const char* text);
  VxProbe* MakeChild();
  VxTask* RunAsync(const char* text);
  // An asynchronous method: its task packs
  // the text, the flag, the bytes (moved out of `bytes`) and the other
  // probe's implementation; its task function reads them back into the
  // probe and reports 50 percent done through the task's sink.
  VxTask* PackAsync(const char* text, bool flag, ByteBuffer& bytes, VxProbe* other);

  using CallbackWrapperBase::nextResultSlot;
  using CallbackWrapperBase::resultAt;
};

// Every event as one line ("percentDone 50", "toBeZipped a.txt 10", ...),
// kept outside the object so that it survives the object's deletion.
class RecordingZipProgress : public VxZipProgress {
 public:
  explicit RecordingZipProgress(std::vector<std::string>& events) : m_events(events) {}

  using VxZipProgress::AbortCheck;
  using VxZipProgress::PercentDone;
  void AbortCheck(bool* abort) override;
  void PercentDone(int pct, bool* abort) override;
  void ProgressInfo(const char* name, const char* value) override;
  void TextEvent(const char* text) override;
  void BinaryEvent(const unsigned char* data, unsigned int length) override;
  using VxZipProgress::FileZipped;
  using VxZipProgress::ToBeZipped;
  void ToBeZipped(const char* path, std::int64_t size, bool* skip) override;
  void FileZipped(const char* path, std::int64_t size, std::int64_t compressedSize, bool* abort) override;
  void WriteZipBegin() override;
  void WriteZipEnd() override;

  bool abortAnswer = false;

 private:
  std::vector<std::string>& m_events;
};

// The base class only: it has no zip events to receive.
class RecordingBaseProgress : public VxBaseProgress {
 public:
  explicit RecordingBaseProgress(std::vector<std::string>& events) : m_events(events) {}
  using VxBaseProgress::PercentDone;
  void PercentDone(int pct, bool* abort) override;
  void TextEvent(const char* text) override;

 private:
  std::vector<std::string>& m_events;
};

// Restores the utf-8 default, the binding id and the CESU-8 switch.
class ProcessSettingsTest : public ::testing::Test {
 protected:
  void TearDown() override;
};

}  // namespace api_test
