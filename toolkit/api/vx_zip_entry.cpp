#include "toolkit/api/vx_zip_entry.h"

#include <new>

#include "toolkit/api/async_task.h"
#include "toolkit/api/bin_data_impl.h"
#include "toolkit/api/stream_impl.h"
#include "toolkit/api/string_builder_impl.h"
#include "toolkit/api/vx_base_progress.h"
#include "toolkit/api/vx_bin_data.h"
#include "toolkit/api/vx_byte_data.h"
#include "toolkit/api/vx_date_time.h"
#include "toolkit/api/vx_stream.h"
#include "toolkit/api/vx_string_builder.h"
#include "toolkit/api/vx_task.h"
#include "toolkit/core/byte_buffer.h"
#include "toolkit/io/calendar_time.h"
#include "toolkit/io/date_time_impl.h"
#include "toolkit/io/progress_monitor.h"
#include "toolkit/zip/zip_entry.h"
#include "toolkit/zip/zip_entry_impl.h"

namespace {
// The entry inflated into a stream that another thread reads: the stream
// takes the bytes as a producer's (back-pressure on) and sees their end
// afterwards, also when the inflation failed.
bool unzipToStream(ZipEntryImpl& impl, StreamImpl& stream, ProgressEventSink* sink) {
  LockGuard lock(&impl);
  impl.enterMethod("UnzipToStream");
  LogSink& log = impl.getLog();
  ZipEntry* e = impl.getEntry();
  bool ok = false;
  if (e && stream.beginProducing(true, &log)) {
    ProgressMonitorPtr monitor(sink, static_cast<std::uint32_t>(impl.getHeartbeatMs()),
                               static_cast<std::uint32_t>(impl.getPercentDoneScale()),
                               static_cast<std::int64_t>(e->getUncompressedSize64()));
    StreamOutput out(&stream);
    ok = e->inflateToOutput2(out, monitor.get(), log, log.verbose());
    stream.endProducing(&log);
  }
  impl.logSuccess(ok);
  log.leaveContext();
  return ok;
}
}  // namespace

VxZipEntry::VxZipEntry() : CallbackWrapperBase(ZipEntryImpl::create(), kBaseCallbackKind) {}

VxZipEntry::VxZipEntry(const VxZipEntry&) : CallbackWrapperBase(nullptr, kBaseCallbackKind) {}

VxZipEntry::~VxZipEntry() = default;

VxZipEntry* VxZipEntry::createNew() { return new (std::nothrow) VxZipEntry; }

void VxZipEntry::Dispose() {
  if (ImplBase* impl = usableImpl()) impl->dispose();
}

int VxZipEntry::get_HeartbeatMs() {
  return useImpl<ImplBase>(0, [](ImplBase& impl, PublicCall&) { return impl.getHeartbeatMs(); });
}
void VxZipEntry::put_HeartbeatMs(int ms) {
  useImpl<ImplBase>([&](ImplBase& impl, PublicCall&) { impl.setHeartbeatMs(ms); });
}

// The ZipEntryImpl a task ran on.
bool VxZipEntry::AdoptTaskCaller(VxTask* task) {
  ImplBase* caller = takeTaskCaller(task, ZipEntryImpl::kClassId);
  if (!caller) return false;
  attachImpl(caller);
  return true;
}

// ---- Properties

#define KS_ENTRY_TEXT_GETTER(name, getter, implGetter)                                                      \
  void VxZipEntry::get_##name(VxString& out) {                                                              \
    useImpl<ZipEntryImpl>([&](ZipEntryImpl& entry, PublicCall&) { entry.implGetter(*VxString::getImpl(out)); }); \
  }                                                                                                         \
  const char* VxZipEntry::getter() {                                                                        \
    return textResult([&](VxString& out) { get_##name(out); });                                             \
  }
#define KS_ENTRY_TEXT_SETTER(name, implSetter)                                                         \
  void VxZipEntry::put_##name(const char* text) {                                                      \
    useImpl<ZipEntryImpl>([&](ZipEntryImpl& entry, PublicCall& call) { entry.implSetter(call.text(text)); }); \
  }
#define KS_ENTRY_SCALAR_GETTER(type, name, implGetter)                                                        \
  type VxZipEntry::get_##name() {                                                                             \
    return useImpl<ZipEntryImpl>(type{}, [](ZipEntryImpl& entry, PublicCall&) { return entry.implGetter(); }); \
  }
#define KS_ENTRY_SCALAR_SETTER(type, name, implSetter)                                                      \
  void VxZipEntry::put_##name(type value) {                                                                 \
    useImpl<ZipEntryImpl>([&](ZipEntryImpl& entry, PublicCall&) { entry.implSetter(value); });              \
  }

KS_ENTRY_TEXT_GETTER(FileName, fileName, getFileName)
KS_ENTRY_TEXT_SETTER(FileName, setFileName)
KS_ENTRY_TEXT_GETTER(FileNameHex, fileNameHex, getFileNameHex)
KS_ENTRY_TEXT_GETTER(Comment, comment, getComment)
KS_ENTRY_TEXT_SETTER(Comment, setComment)
KS_ENTRY_TEXT_GETTER(UncompressedSizeText, uncompressedSizeText, getUncompressedSizeText)
KS_ENTRY_TEXT_GETTER(CompressedSizeText, compressedSizeText, getCompressedSizeText)
KS_ENTRY_TEXT_GETTER(FileDateTimeStr, fileDateTimeStr, getFileDateTimeStr)
KS_ENTRY_TEXT_SETTER(FileDateTimeStr, putFileDateTimeStr)
KS_ENTRY_SCALAR_GETTER(std::uint32_t, UncompressedSize, getUncompressedSize32)
KS_ENTRY_SCALAR_GETTER(std::uint64_t, UncompressedSize64, getUncompressedSize64)
KS_ENTRY_SCALAR_GETTER(std::uint32_t, CompressedSize, getCompressedSize32)
KS_ENTRY_SCALAR_GETTER(std::uint64_t, CompressedSize64, getCompressedSize64)
KS_ENTRY_SCALAR_GETTER(std::uint32_t, Crc, getCrc)
KS_ENTRY_SCALAR_GETTER(int, CompressionLevel, getCompressionLevel)
KS_ENTRY_SCALAR_SETTER(int, CompressionLevel, setCompressionLevel)
KS_ENTRY_SCALAR_GETTER(int, CompressionMethod, getCompressionMethod)
KS_ENTRY_SCALAR_SETTER(int, CompressionMethod, setCompressionMethod)
KS_ENTRY_SCALAR_GETTER(int, EntryType, getEntryType)
KS_ENTRY_SCALAR_GETTER(std::uint32_t, EntryID, getEntryId)
KS_ENTRY_SCALAR_GETTER(bool, IsDirectory, getIsDirectory)
KS_ENTRY_SCALAR_GETTER(bool, IsAesEncrypted, getIsAesEncrypted)
KS_ENTRY_SCALAR_GETTER(int, AesKeyLength, getAesKeyLength)
KS_ENTRY_SCALAR_GETTER(bool, TextFlag, getTextFlag)
KS_ENTRY_SCALAR_SETTER(bool, TextFlag, setTextFlag)
#undef KS_ENTRY_TEXT_GETTER
#undef KS_ENTRY_TEXT_SETTER
#undef KS_ENTRY_SCALAR_GETTER
#undef KS_ENTRY_SCALAR_SETTER

void VxZipEntry::get_FileDateTime(SYSTEMTIME& out) {
  out = SYSTEMTIME{};
  useImpl<ZipEntryImpl>([&](ZipEntryImpl& entry, PublicCall&) {
    CalendarTime time;
    if (!entry.getFileTime(time)) return;
    time.toLocal();
    time.toSystemTime(out);
  });
}
void VxZipEntry::put_FileDateTime(const SYSTEMTIME& given) {
  useImpl<ZipEntryImpl>([&](ZipEntryImpl& entry, PublicCall&) {
    CalendarTime time;
    time.setFromSystemTime(given, false);
    entry.setFileTime(time);
  });
}

// ---- Methods

bool VxZipEntry::Extract(const char* dir) {
  return callSync<ZipEntryImpl>(
      [&](ZipEntryImpl& entry, PublicCall& call) { return entry.extract(call.text(dir), call.sink()); });
}
VxTask* VxZipEntry::ExtractAsync(const char* dir) {
  return callAsync("ExtractAsync", oneTextTask<ZipEntryImpl, &ZipEntryImpl::extract>,
                   [&](TaskImpl& task, bool utf8) { return task.pushStringArg(dir, utf8); });
}
bool VxZipEntry::ExtractInto(const char* dir) {
  return callSync<ZipEntryImpl>(
      [&](ZipEntryImpl& entry, PublicCall& call) { return entry.extractInto(call.text(dir), call.sink()); });
}
VxTask* VxZipEntry::ExtractIntoAsync(const char* dir) {
  return callAsync("ExtractIntoAsync", oneTextTask<ZipEntryImpl, &ZipEntryImpl::extractInto>,
                   [&](TaskImpl& task, bool utf8) { return task.pushStringArg(dir, utf8); });
}
bool VxZipEntry::Inflate(VxByteData* out) {
  return callSync<ZipEntryImpl>([&](ZipEntryImpl& entry, PublicCall& call) {
    ByteBuffer* bytes = out ? out->getByteBuffer() : nullptr;
    return bytes && entry.inflate(*bytes, call.sink());
  });
}
VxTask* VxZipEntry::InflateAsync() {
  return callAsync("InflateAsync", bytesTask<ZipEntryImpl, &ZipEntryImpl::inflate>,
                   [](TaskImpl&, bool) { return true; });
}
namespace {
bool unzipToBd(ZipEntryImpl& entry, BinDataImpl& bd, ProgressEventSink* sink) {
  LockGuard dataLock(&bd);
  return entry.unzipToBd(bd.bytes(), sink);
}
bool unzipToSb(ZipEntryImpl& entry, std::int32_t lineEndings, MultiString& charset, StringBuilderImpl& sb,
               ProgressEventSink* sink) {
  LockGuard dataLock(&sb);
  return entry.unzipToSb(lineEndings, charset, sb.text(), sink);
}
// Int arguments are kept in 64-bit cells.
std::int32_t intArg(TaskImpl& task, std::int32_t index) { return static_cast<std::int32_t>(task.getInt64Arg(index)); }
}  // namespace
bool VxZipEntry::UnzipToBd(VxBinData* out) {
  return callSync<ZipEntryImpl>([&](ZipEntryImpl& entry, PublicCall& call) {
    BinDataImpl* bd = call.object<BinDataImpl>(out);
    return bd && unzipToBd(entry, *bd, call.sink());
  });
}
VxTask* VxZipEntry::UnzipToBdAsync(VxBinData* out) {
  return callAsync("UnzipToBdAsync", objectTask<ZipEntryImpl, BinDataImpl, unzipToBd>,
                   [&](TaskImpl& task, bool) { return task.pushObjectArg(out ? out->getImplIfValid() : nullptr); });
}
bool VxZipEntry::UnzipToSb(int lineEndings, const char* charset, VxStringBuilder* out) {
  return callSync<ZipEntryImpl>([&](ZipEntryImpl& entry, PublicCall& call) {
    StringBuilderImpl* sb = call.object<StringBuilderImpl>(out);
    return sb && unzipToSb(entry, lineEndings, call.text(charset), *sb, call.sink());
  });
}
VxTask* VxZipEntry::UnzipToSbAsync(int lineEndings, const char* charset, VxStringBuilder* out) {
  TaskFunction fn = [](ImplBase* caller, TaskImpl* task) {
    return runTaskOn<ZipEntryImpl>(caller, task, [](ZipEntryImpl& entry, TaskImpl& t, ProgressEventSink* sink) {
      MultiString cs;
      StringBuilderImpl* sb = taskObjectArg<StringBuilderImpl>(t, 2);
      if (t.argKind(0) != TaskArg::kInt64 || !t.getStringArg(1, cs) || !sb) return false;
      t.setResultBool(unzipToSb(entry, intArg(t, 0), cs, *sb, sink));
      return true;
    });
  };
  return callAsync("UnzipToSbAsync", fn, [&](TaskImpl& task, bool utf8) {
    return task.pushInt64Arg(lineEndings) && task.pushStringArg(charset, utf8) &&
           task.pushObjectArg(out ? out->getImplIfValid() : nullptr);
  });
}
bool VxZipEntry::UnzipToStream(VxStream* out) {
  return callSync<ZipEntryImpl>([&](ZipEntryImpl& entry, PublicCall& call) {
    StreamImpl* stream = call.object<StreamImpl>(out);
    return stream && unzipToStream(entry, *stream, call.sink());
  });
}
VxTask* VxZipEntry::UnzipToStreamAsync(VxStream* out) {
  return callAsync("UnzipToStreamAsync", objectTask<ZipEntryImpl, StreamImpl, unzipToStream>,
                   [&](TaskImpl& task, bool) { return task.pushObjectArg(out ? out->getImplIfValid() : nullptr); });
}
bool VxZipEntry::UnzipToString(int lineEndings, const char* charset, VxString& out) {
  return callSync<ZipEntryImpl>([&](ZipEntryImpl& entry, PublicCall& call) {
    return entry.unzipToString(lineEndings, call.text(charset), *VxString::getImpl(out), call.sink());
  });
}
const char* VxZipEntry::unzipToString(int lineEndings, const char* charset) {
  return textResult([&](VxString& out) { return UnzipToString(lineEndings, charset, out); });
}
VxTask* VxZipEntry::UnzipToStringAsync(int lineEndings, const char* charset) {
  TaskFunction fn = [](ImplBase* caller, TaskImpl* task) {
    return runTaskOn<ZipEntryImpl>(caller, task, [](ZipEntryImpl& entry, TaskImpl& t, ProgressEventSink* sink) {
      MultiString cs, text;
      if (t.argKind(0) != TaskArg::kInt64 || !t.getStringArg(1, cs)) return false;
      const bool ok = entry.unzipToString(intArg(t, 0), cs, text, sink);
      t.setResultString(ok, text);
      return true;
    });
  };
  return callAsync("UnzipToStringAsync", fn, [&](TaskImpl& task, bool utf8) {
    return task.pushInt64Arg(lineEndings) && task.pushStringArg(charset, utf8);
  });
}
bool VxZipEntry::Copy(VxByteData* out) {
  return callSync<ZipEntryImpl>([&](ZipEntryImpl& entry, PublicCall&) {
    ByteBuffer* bytes = out ? out->getByteBuffer() : nullptr;
    return bytes && entry.copy(*bytes);
  });
}
bool VxZipEntry::CopyToBase64(VxString& out) {
  return callSync<ZipEntryImpl>(
      [&](ZipEntryImpl& entry, PublicCall&) { return entry.copyToBase64(*VxString::getImpl(out)); });
}
const char* VxZipEntry::copyToBase64() {
  return textResult([&](VxString& out) { return CopyToBase64(out); });
}
bool VxZipEntry::CopyToHex(VxString& out) {
  return callSync<ZipEntryImpl>(
      [&](ZipEntryImpl& entry, PublicCall&) { return entry.copyToHex(*VxString::getImpl(out)); });
}
const char* VxZipEntry::copyToHex() {
  return textResult([&](VxString& out) { return CopyToHex(out); });
}
bool VxZipEntry::ReplaceData(VxByteData* data) {
  return callSync<ZipEntryImpl>([&](ZipEntryImpl& entry, PublicCall&) {
    ByteBuffer* bytes = data ? data->getByteBuffer() : nullptr;
    return bytes && entry.replaceData(*bytes);
  });
}
bool VxZipEntry::ReplaceString(const char* text, const char* charset) {
  return callSync<ZipEntryImpl>([&](ZipEntryImpl& entry, PublicCall& call) {
    return entry.replaceString(call.text(text), call.text(charset));
  });
}
bool VxZipEntry::AppendData(VxByteData* data) {
  return callSync<ZipEntryImpl>([&](ZipEntryImpl& entry, PublicCall& call) {
    ByteBuffer* bytes = data ? data->getByteBuffer() : nullptr;
    return bytes && entry.appendData(*bytes, call.sink());
  });
}
// A null VxByteData leaves an empty object cell where the bytes belong:
// the task is built, and its run stores nothing.
VxTask* VxZipEntry::AppendDataAsync(VxByteData* data) {
  TaskFunction fn = [](ImplBase* caller, TaskImpl* task) {
    return runTaskOn<ZipEntryImpl>(caller, task, [](ZipEntryImpl& entry, TaskImpl& t, ProgressEventSink* sink) {
      ByteBuffer bytes;
      if (!t.getBytesArg(0, bytes)) return false;
      t.setResultBool(entry.appendData(bytes, sink));
      return true;
    });
  };
  return callAsync("AppendDataAsync", fn, [&](TaskImpl& task, bool) {
    const ByteBuffer* bytes = data ? data->getByteBuffer() : nullptr;
    return bytes ? task.pushBytesCopyArg(*bytes) : task.pushObjectArg(nullptr);
  });
}
bool VxZipEntry::AppendString(const char* text, const char* charset) {
  return callSync<ZipEntryImpl>([&](ZipEntryImpl& entry, PublicCall& call) {
    return entry.appendString(call.text(text), call.text(charset), call.sink());
  });
}
VxTask* VxZipEntry::AppendStringAsync(const char* text, const char* charset) {
  return callAsync("AppendStringAsync", twoTextTask<ZipEntryImpl, &ZipEntryImpl::appendString>,
                   [&](TaskImpl& task, bool utf8) {
                     return task.pushStringArg(text, utf8) && task.pushStringArg(charset, utf8);
                   });
}
VxDateTime* VxZipEntry::GetFileDateTime() {
  return callNew<VxDateTime, ZipEntryImpl>([](ZipEntryImpl& entry, PublicCall&) -> ImplBase* {
    CalendarTime time;
    if (!entry.getFileTime(time)) return nullptr;
    DateTimeImpl* made = DateTimeImpl::create();
    if (made) made->copyFrom(time);
    return made;
  });
}
void VxZipEntry::SetFileDateTime(VxDateTime* time) {
  callSync<ZipEntryImpl>([&](ZipEntryImpl& entry, PublicCall& call) {
    DateTimeImpl* given = call.object<DateTimeImpl>(time);
    if (!given) return false;
    CalendarTime copy;
    given->getAsCalendarTime(false, copy);
    entry.setFileTime(copy);
    return true;
  });
}
VxZipEntry* VxZipEntry::NextEntry() {
  return callNew<VxZipEntry, ZipEntryImpl>([](ZipEntryImpl& entry, PublicCall&) { return entry.nextEntry(); });
}
VxZipEntry* VxZipEntry::NextMatchingEntry(const char* pattern) {
  return callNew<VxZipEntry, ZipEntryImpl>(
      [&](ZipEntryImpl& entry, PublicCall& call) { return entry.nextMatchingEntry(call.text(pattern)); });
}
