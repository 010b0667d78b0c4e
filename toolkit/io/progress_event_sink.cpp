#include "toolkit/io/progress_event_sink.h"

#include "toolkit/core/impl_base.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/core/shared_object.h"

namespace {

void clear(bool* flag) {
  if (flag) *flag = false;
}

}  // namespace

// The base: output flags are cleared, everything else is ignored.
ProgressEventSink::~ProgressEventSink() { tag = 0; }
void ProgressEventSink::percentDone(std::uint32_t, bool* abort) { clear(abort); }
void ProgressEventSink::abortCheck(bool* abort) { clear(abort); }
void ProgressEventSink::progressInfo(const char*, const char*) {}
void ProgressEventSink::taskCompleted(ImplBase*) {}
void ProgressEventSink::textEvent(const char*) {}
void ProgressEventSink::binaryEvent(const void*, std::uint32_t) {}
void ProgressEventSink::sendRate(std::int64_t, std::uint32_t) {}
void ProgressEventSink::receiveRate(std::int64_t, std::uint32_t) {}
void ProgressEventSink::componentEvent10(void*, bool* flag) { clear(flag); }
void ProgressEventSink::componentEvent11(void*, void*, std::int32_t) {}
void ProgressEventSink::componentEvent12(const char*, bool* flag) { clear(flag); }
void ProgressEventSink::componentEvent13(const char*, bool* flag) { clear(flag); }
void ProgressEventSink::componentEvent14(void*, void*, std::uint32_t) {}
void ProgressEventSink::componentEvent15(const char*, bool* flag) { clear(flag); }
void ProgressEventSink::componentEvent16(const char*, bool* flag) { clear(flag); }
void ProgressEventSink::componentEvent17(const char*, bool* flag) { clear(flag); }
void ProgressEventSink::httpChunked() {}
void ProgressEventSink::httpBeginReceive() {}
void ProgressEventSink::httpEndReceive(bool) {}
void ProgressEventSink::httpBeginSend() {}
void ProgressEventSink::httpEndSend(bool) {}
void ProgressEventSink::httpRedirect(const char*, const char*, bool* abort) { clear(abort); }
void ProgressEventSink::componentEvent24(void*, void*, std::int32_t, bool, bool*) {}
void ProgressEventSink::componentEvent25(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t,
                                         std::uint32_t, std::uint32_t) {}
void ProgressEventSink::toBeAdded(const char*, std::int64_t, bool* exclude) { clear(exclude); }
void ProgressEventSink::dirToBeAdded(const char*, bool* exclude) { clear(exclude); }
void ProgressEventSink::fileAdded(const char*, std::int64_t, bool* abort) { clear(abort); }
void ProgressEventSink::toBeZipped(const char*, std::int64_t, bool* skip) { clear(skip); }
void ProgressEventSink::fileZipped(const char*, std::int64_t, std::int64_t, bool* abort) { clear(abort); }
void ProgressEventSink::toBeUnzipped(const char*, std::int64_t, std::int64_t, bool, bool* skip) { clear(skip); }
void ProgressEventSink::skippedForUnzip(const char*, std::int64_t, std::int64_t, bool) {}
void ProgressEventSink::fileUnzipped(const char*, std::int64_t, std::int64_t, bool, bool* abort) { clear(abort); }
void ProgressEventSink::addFilesBegin() {}
void ProgressEventSink::addFilesEnd() {}
void ProgressEventSink::writeZipBegin() {}
void ProgressEventSink::writeZipEnd() {}
void ProgressEventSink::unzipBegin() {}
void ProgressEventSink::unzipEnd() {}

void ProgressEventSink::progressInfoUInt(const char* name, std::uint32_t value) {
  progressInfo(name, std::to_string(value).c_str());
}

void ProgressEventSink::progressInfoInt64(const char* name, std::int64_t value) {
  progressInfo(name, std::to_string(value).c_str());
}

// RecordingEventSink ---------------------------------------------------------

RecordingEventSink::RecordingEventSink() { taskSink = true; }

RecordingEventSink::~RecordingEventSink() {
  LockGuard lock(this);
  ObjectBase::checkedDelete(innerSink);
  innerSink = nullptr;
}

bool RecordingEventSink::setInnerSink(ProgressEventSink* sink) {
  if (innerSink && innerSink != sink) ObjectBase::checkedDelete(innerSink);
  innerSink = sink;
  return true;
}

int RecordingEventSink::progressInfoCount() {
  LockGuard lock(this);
  return static_cast<int>(m_progressInfo.size());
}

bool RecordingEventSink::progressInfoPart(int index, bool value, MultiString* out) {
  if (!out) return false;
  out->clear();
  LockGuard lock(this);
  if (index < 0 || index >= static_cast<int>(m_progressInfo.size())) return false;
  const auto& pair = m_progressInfo[static_cast<std::size_t>(index)];
  return out->appendUtf8((value ? pair.second : pair.first).c_str());
}

bool RecordingEventSink::progressInfoName(int index, MultiString* out) { return progressInfoPart(index, false, out); }

bool RecordingEventSink::progressInfoValue(int index, MultiString* out) { return progressInfoPart(index, true, out); }

bool RecordingEventSink::removeProgressInfo(int index) {
  LockGuard lock(this);
  if (index >= 0 && index < static_cast<int>(m_progressInfo.size())) m_progressInfo.erase(m_progressInfo.begin() + index);
  return true;
}

void RecordingEventSink::clearProgressInfo() {
  LockGuard lock(this);
  m_progressInfo.clear();
}

void RecordingEventSink::percentDone(std::uint32_t pct, bool* abort) {
  lastPercentDone = pct;
  if (abort) *abort = abortRequested;
  if (!isLive(innerSink)) return;
  try {
    bool innerAbort = false;
    innerSink->percentDone(pct, &innerAbort);
    if (innerAbort && abort) *abort = true;
  } catch (...) {
  }
}

void RecordingEventSink::abortCheck(bool* abort) {
  if (abort) *abort = abortRequested;
  if (!isLive(innerSink)) return;
  try {
    bool innerAbort = false;
    innerSink->abortCheck(&innerAbort);
    if (innerAbort && abort) *abort = true;
  } catch (...) {
  }
}

void RecordingEventSink::progressInfo(const char* name, const char* value) {
  if (keepProgressInfo) {
    LockGuard lock(this);
    try {
      m_progressInfo.emplace_back(name ? name : "", value ? value : "");
    } catch (...) {
    }
  }
  if (!isLive(innerSink)) return;
  try {
    innerSink->progressInfo(name, value);
  } catch (...) {
  }
}

void RecordingEventSink::taskCompleted(ImplBase* task) {
  if (!task || !ImplBase::hasValidTag(task) || !isLive(innerSink)) return;
  try {
    innerSink->taskCompleted(task);
  } catch (...) {
  }
}

#define KS_RECORDING_FORWARD(name, params, args) \
  void RecordingEventSink::name params {         \
    if (!isLive(innerSink)) return;              \
    try {                                        \
      innerSink->name args;                      \
    } catch (...) {                              \
    }                                            \
  }
KS_PLAIN_PROGRESS_EVENTS(KS_RECORDING_FORWARD)
#undef KS_RECORDING_FORWARD

// WeakForwardingSink ---------------------------------------------------------

WeakForwardingSink::WeakForwardingSink(WeakRef* target) : targetRef(target) {
  if (targetRef) targetRef->incRef();
}

WeakForwardingSink::~WeakForwardingSink() {
  if (targetRef) targetRef->decRef();
}

// The weak reference's lock is held for each forwarded call.
#define KS_WEAK_FORWARD(name, params, args)                                           \
  void WeakForwardingSink::name params {                                              \
    WeakRefLock target(targetRef);                                                    \
    if (target.get()) static_cast<ProgressEventSink*>(target.get())->name args;       \
  }
KS_WEAK_FORWARD(percentDone, (std::uint32_t pct, bool* abort), (pct, abort))
KS_WEAK_FORWARD(abortCheck, (bool* abort), (abort))
KS_WEAK_FORWARD(progressInfo, (const char* name, const char* value), (name, value))
KS_WEAK_FORWARD(taskCompleted, (ImplBase* task), (task))
KS_PLAIN_PROGRESS_EVENTS(KS_WEAK_FORWARD)
#undef KS_WEAK_FORWARD
