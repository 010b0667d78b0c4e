#include "tests/toolkit/api/api_test_helpers.h"

#include "toolkit/api/public_object_base.h"
#include "toolkit/io/process_settings.h"

namespace api_test {

bool ProbeImpl::run(MultiString& text, ProgressEventSink* sink) {
  LockGuard lock(this);
  LogContextGuard context(*this, "Run");
  ++calls;
  seenText = text.getUtf8();
  seenSink = sink != nullptr;
  flagDuringCall = getLastMethodSuccess();
  getLog().logData("text", text.getUtf8());
  if (sink) {
    bool flag = false;
    sink->percentDone(50, &flag);
    if (between) between();
    sink->abortCheck(&flag);
    sink->progressInfo("name", "value");
    sink->textEvent("text");
    sink->binaryEvent("\x01\x02\x03", 3);
    sink->writeZipBegin();
    sink->toBeZipped("a.txt", 10, &flag);
    sink->fileZipped("a.txt", 10, 4, &flag);
    sink->writeZipEnd();
  }
  logSuccess(answer);
  return answer;
}

ImplBase* ProbeImpl::makeChild() { return childMade ? new ProbeImpl : nullptr; }

bool VxProbe::Run(const char* text) {
  return callSync<ProbeImpl>([&](ProbeImpl& impl, PublicCall& call) { return impl.run(call.text(text), call.sink()); });
}

const char* VxProbe::runText(const char* text) {
  return textResult([&](VxString& out) {
    if (!Run(text)) return false;
    VxString::getImpl(out)->setUtf8(probe()->seenText.c_str());
    return true;
  });
}

VxProbe* VxProbe::MakeChild() {
  return callNew<VxProbe, ProbeImpl>([](ProbeImpl& impl, PublicCall&) { return impl.makeChild(); });
}

namespace {

bool packedTaskFunction(ImplBase* caller, TaskImpl* task) {
  auto* probe = dynamic_cast<ProbeImpl*>(caller);
  if (!probe || !ImplBase::hasValidTag(task)) return false;
  LockGuard lock(probe);
  MultiString text;
  ByteBuffer bytes;
  if (!task->getStringArg(0, text) || !task->getBytesArg(2, bytes)) return false;
  probe->seenText = text.getUtf8();
  probe->seenFlag = task->getBoolArg(1);
  probe->seenBytes.assign(reinterpret_cast<const char*>(bytes.getData()), bytes.getSize());
  probe->seenObject = task->getObjectArg(3);
  ++probe->calls;
  bool abort = false;
  task->progressRecord()->percentDone(50, &abort);
  if (probe->inTask) probe->inTask();
  task->setResultBool(true);
  return true;
}

}  // namespace

VxTask* VxProbe::PackAsync(const char* text, bool flag, ByteBuffer& bytes, VxProbe* other) {
  return callAsync("PackAsync", packedTaskFunction, [&](TaskImpl& task, bool utf8) {
    return task.pushStringArg(text, utf8) && task.pushBoolArg(flag) && task.pushBytesArg(bytes) &&
           task.pushObjectArg(other ? other->getImplIfValid() : nullptr);
  });
}

VxTask* VxProbe::RunAsync(const char*) { return asyncUnavailable("RunAsync"); }

void RecordingZipProgress::AbortCheck(bool* abort) {
  m_events.push_back("abortCheck");
  if (abort) *abort = abortAnswer;
}

void RecordingZipProgress::PercentDone(int pct, bool* abort) {
  m_events.push_back("percentDone " + std::to_string(pct));
  if (abort) *abort = abortAnswer;
}

void RecordingZipProgress::ProgressInfo(const char* name, const char* value) {
  m_events.push_back(std::string("progressInfo ") + name + "=" + value);
}

void RecordingZipProgress::TextEvent(const char* text) { m_events.push_back(std::string("textEvent ") + text); }

void RecordingZipProgress::BinaryEvent(const unsigned char*, unsigned int length) {
  m_events.push_back("binaryEvent " + std::to_string(length));
}

void RecordingZipProgress::ToBeZipped(const char* path, std::int64_t size, bool* skip) {
  m_events.push_back(std::string("toBeZipped ") + path + " " + std::to_string(size));
  if (skip) *skip = abortAnswer;
}

void RecordingZipProgress::FileZipped(const char* path, std::int64_t size, std::int64_t compressedSize, bool* abort) {
  m_events.push_back(std::string("fileZipped ") + path + " " + std::to_string(size) + " " +
                     std::to_string(compressedSize));
  if (abort) *abort = abortAnswer;
}

void RecordingZipProgress::WriteZipBegin() { m_events.push_back("writeZipBegin"); }
void RecordingZipProgress::WriteZipEnd() { m_events.push_back("writeZipEnd"); }

void RecordingBaseProgress::PercentDone(int pct, bool* abort) {
  m_events.push_back("percentDone " + std::to_string(pct));
  if (abort) *abort = false;
}

void RecordingBaseProgress::TextEvent(const char* text) { m_events.push_back(std::string("textEvent ") + text); }

void ProcessSettingsTest::TearDown() {
  setUtf8Default(false);
  setBindingIdValue(0);
  setCesu8Switch(false);
}

}  // namespace api_test
