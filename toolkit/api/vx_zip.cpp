#include "toolkit/api/vx_zip.h"

#include <new>

#include "toolkit/api/async_task.h"
#include "toolkit/api/string_array_impl.h"
#include "toolkit/api/bin_data_impl.h"
#include "toolkit/api/string_builder_impl.h"
#include "toolkit/api/vx_bin_data.h"
#include "toolkit/api/vx_string_builder.h"
#include "toolkit/api/vx_base_progress.h"
#include "toolkit/api/vx_byte_data.h"
#include "toolkit/api/vx_string_array.h"
#include "toolkit/api/vx_task.h"
#include "toolkit/core/byte_buffer.h"
#include "toolkit/api/vx_zip_entry.h"
#include "toolkit/core/critical_section.h"
#include "toolkit/zip/zip_entry_impl.h"
#include "toolkit/zip/zip_impl.h"

VxZip::VxZip() : CallbackWrapperBase(ZipImpl::create(), kZipCallbackKind) {}

VxZip::VxZip(const VxZip&) : CallbackWrapperBase(nullptr, kZipCallbackKind) {}

VxZip::~VxZip() = default;

VxZip* VxZip::createNew() { return new (std::nothrow) VxZip; }

void VxZip::Dispose() {
  if (ImplBase* impl = usableImpl()) impl->dispose();
}

bool VxZip::get_AbortCurrent() {
  return useImpl<ImplBase>(false, [](ImplBase& impl, PublicCall&) { return impl.getAbortCurrent(); });
}
void VxZip::put_AbortCurrent(bool on) {
  useImpl<ImplBase>([&](ImplBase& impl, PublicCall&) { impl.setAbortCurrent(on); });
}
int VxZip::get_HeartbeatMs() {
  return useImpl<ImplBase>(0, [](ImplBase& impl, PublicCall&) { return impl.getHeartbeatMs(); });
}
void VxZip::put_HeartbeatMs(int ms) {
  useImpl<ImplBase>([&](ImplBase& impl, PublicCall&) { impl.setHeartbeatMs(ms); });
}
int VxZip::get_PercentDoneScale() {
  return useImpl<ImplBase>(0, [](ImplBase& impl, PublicCall&) { return impl.getPercentDoneScale(); });
}
void VxZip::put_PercentDoneScale(int scale) {
  useImpl<ImplBase>([&](ImplBase& impl, PublicCall&) { impl.setPercentDoneScale(scale); });
}

// The ZipImpl a task ran on, also when the VxZip that built it is gone.
bool VxZip::AdoptTaskCaller(VxTask* task) {
  ImplBase* caller = takeTaskCaller(task, ZipImpl::kClassId);
  if (!caller) return false;
  attachImpl(caller);
  return true;
}

// ---- Archive properties

int VxZip::get_NumEntries() {
  return useImpl<ZipImpl>(0, [](ZipImpl& zip, PublicCall&) { return zip.getNumEntries(); });
}
int VxZip::get_NumFileEntries() {
  return useImpl<ZipImpl>(0, [](ZipImpl& zip, PublicCall&) { return zip.getNumFileEntries(); });
}
int VxZip::get_OemCodePage() {
  return useImpl<ZipImpl>(0, [](ZipImpl& zip, PublicCall&) { return zip.getOemCodePage(); });
}
void VxZip::put_OemCodePage(int codePage) {
  useImpl<ZipImpl>([&](ZipImpl& zip, PublicCall&) { zip.setOemCodePage(codePage); });
}

#define KS_VXZIP_DEFINE_TEXT(name, getter)                                                        \
  void VxZip::get_##name(VxString& out) {                                                         \
    useImpl<ZipImpl>([&](ZipImpl& zip, PublicCall&) { zip.get##name(*VxString::getImpl(out)); }); \
  }                                                                                               \
  const char* VxZip::getter() {                                                                   \
    return textResult([&](VxString& out) { get_##name(out); });                                   \
  }                                                                                               \
  void VxZip::put_##name(const char* text) {                                                      \
    useImpl<ZipImpl>([&](ZipImpl& zip, PublicCall& call) { zip.set##name(call.text(text)); });    \
  }
KS_VXZIP_TEXT_PROPERTIES(KS_VXZIP_DEFINE_TEXT)
#undef KS_VXZIP_DEFINE_TEXT

#define KS_VXZIP_DEFINE_FLAG(name)                                                                  \
  bool VxZip::get_##name() {                                                                        \
    return useImpl<ZipImpl>(false, [](ZipImpl& zip, PublicCall&) { return zip.get##name(); });      \
  }                                                                                                 \
  void VxZip::put_##name(bool on) { useImpl<ZipImpl>([&](ZipImpl& zip, PublicCall&) { zip.set##name(on); }); }
KS_VXZIP_FLAG_PROPERTIES(KS_VXZIP_DEFINE_FLAG)
#undef KS_VXZIP_DEFINE_FLAG

int VxZip::get_Encryption() {
  return useImpl<ZipImpl>(0, [](ZipImpl& zip, PublicCall&) { return zip.getEncryption(); });
}
void VxZip::put_Encryption(int kind) {
  useImpl<ZipImpl>([&](ZipImpl& zip, PublicCall&) { zip.setEncryption(kind); });
}
int VxZip::get_CipherKeyLength() {
  return useImpl<ZipImpl>(0, [](ZipImpl& zip, PublicCall&) { return zip.getCipherKeyLength(); });
}
void VxZip::put_CipherKeyLength(int bits) {
  useImpl<ZipImpl>([&](ZipImpl& zip, PublicCall&) { zip.setCipherKeyLength(bits); });
}
bool VxZip::get_TraditionalEncryption() {
  return useImpl<ZipImpl>(false, [](ZipImpl& zip, PublicCall&) { return zip.getTraditionalEncryption(); });
}
void VxZip::put_TraditionalEncryption(bool on) {
  useImpl<ZipImpl>([&](ZipImpl& zip, PublicCall&) { zip.setTraditionalEncryption(on); });
}
bool VxZip::get_OpenResetFlag() {
  return useImpl<ZipImpl>(false, [](ZipImpl& zip, PublicCall&) { return zip.getOpenResetFlag(); });
}

// ---- Self-extractor settings (utf-8 inside)

// The property forms leave the success flag alone, unlike the by-key methods.
#define KS_VXZIP_DEFINE_SFX_TEXT(name, getter, key)                                 \
  void VxZip::get_##name(VxString& out) {                                           \
    useImpl<ZipImpl>([&](ZipImpl& zip, PublicCall&) {                               \
      LockGuard lock(&zip);                                                         \
      zip.sfxConfig.getValue(key, *VxString::getImpl(out));                         \
    });                                                                             \
  }                                                                                 \
  const char* VxZip::getter() {                                                     \
    return textResult([&](VxString& out) { get_##name(out); });                     \
  }                                                                                 \
  void VxZip::put_##name(const char* text) {                                        \
    useImpl<ZipImpl>([&](ZipImpl& zip, PublicCall& call) {                          \
      LockGuard lock(&zip);                                                         \
      zip.sfxConfig.setValue(key, call.text(text).getUtf8());                       \
    });                                                                             \
  }
KS_VXZIP_SFX_TEXT(KS_VXZIP_DEFINE_SFX_TEXT)
#undef KS_VXZIP_DEFINE_SFX_TEXT

#define KS_VXZIP_DEFINE_SFX_FLAG(name, key, inverted)                                       \
  bool VxZip::get_##name() {                                                                \
    return useImpl<ZipImpl>(false, [](ZipImpl& zip, PublicCall&) {                         \
      LockGuard lock(&zip);                                                                 \
      return zip.sfxConfig.getFlag(key) != inverted;                                        \
    });                                                                                     \
  }                                                                                         \
  void VxZip::put_##name(bool on) {                                                         \
    useImpl<ZipImpl>([&](ZipImpl& zip, PublicCall&) {                                       \
      LockGuard lock(&zip);                                                                 \
      zip.sfxConfig.setFlag(key, on != inverted);                                           \
    });                                                                                     \
  }
KS_VXZIP_SFX_FLAGS(KS_VXZIP_DEFINE_SFX_FLAG)
#undef KS_VXZIP_DEFINE_SFX_FLAG

void VxZip::get_SfxConfigXml(VxString& out) {
  useImpl<ZipImpl>([&](ZipImpl& zip, PublicCall&) {
    LockGuard lock(&zip);
    zip.sfxConfig.getXml(*VxString::getImpl(out));
  });
}
const char* VxZip::sfxConfigXml() {
  return textResult([&](VxString& out) { get_SfxConfigXml(out); });
}
void VxZip::put_SfxConfigXml(const char* xml) {
  callSync<ZipImpl>([&](ZipImpl& zip, PublicCall& call) {
    LockGuard lock(&zip);
    zip.sfxConfig.loadXml(call.text(xml));
    return true;
  });
}
bool VxZip::GetSfxConfigValue(const char* key, VxString& out) {
  return callSync<ZipImpl>([&](ZipImpl& zip, PublicCall& call) {
    LockGuard lock(&zip);
    return zip.sfxConfig.getValue(call.text(key).getUtf8(), *VxString::getImpl(out));
  });
}
const char* VxZip::getSfxConfigValue(const char* key) {
  return textResult([&](VxString& out) { return GetSfxConfigValue(key, out); });
}
const char* VxZip::sfxConfigValue(const char* key) { return getSfxConfigValue(key); }
void VxZip::SetSfxConfigValue(const char* key, const char* value) {
  callSync<ZipImpl>([&](ZipImpl& zip, PublicCall& call) {
    LockGuard lock(&zip);
    zip.sfxConfig.setValue(call.text(key).getUtf8(), call.text(value).getUtf8());
    return true;
  });
}

// ---- Opening, writing and closing

bool VxZip::NewZip(const char* path) {
  return useImpl<ZipImpl>(false, [&](ZipImpl& zip, PublicCall& call) { return zip.NewZip(call.text(path)); });
}
bool VxZip::OpenZip(const char* path) {
  return callSync<ZipImpl>([&](ZipImpl& zip, PublicCall& call) { return zip.OpenZip(call.text(path), call.sink()); });
}
VxTask* VxZip::OpenZipAsync(const char* path) {
  return callAsync("OpenZipAsync", oneTextTask<ZipImpl, &ZipImpl::OpenZip>,
                   [&](TaskImpl& task, bool utf8) { return task.pushStringArg(path, utf8); });
}
bool VxZip::OpenFromMemory(VxByteData* data) { return openImage("OpenFromMemory", data); }
bool VxZip::OpenFromByteData(VxByteData* data) { return openImage("OpenFromByteData", data); }
bool VxZip::openImage(const char* method, VxByteData* data) {
  return callSync<ZipImpl>([&](ZipImpl& zip, PublicCall&) {
    ByteBuffer* bytes = data ? data->getByteBuffer() : nullptr;
    if (!bytes) return false;
    LockGuard lock(&zip);
    LogContextGuard context(zip, method);
    const bool ok = zip.openZipImage(bytes->getData(), bytes->getSize(), nullptr, zip.getLog());
    zip.logSuccess(ok);
    return ok;
  });
}
bool VxZip::OpenBd(VxBinData* data) {
  return callSync<ZipImpl>([&](ZipImpl& zip, PublicCall& call) {
    BinDataImpl* bd = call.object<BinDataImpl>(data);
    if (!bd) return false;
    LockGuard lock(&zip);
    LogContextGuard context(zip, "OpenBd");
    LockGuard dataLock(bd);
    const bool ok = zip.openZipImage(bd->bytes().getData(), bd->bytes().getSize(), nullptr, zip.getLog());
    zip.logSuccess(ok);
    return ok;
  });
}

void VxZip::CloseZip() {
  callSync<ZipImpl>([](ZipImpl& zip, PublicCall&) {
    zip.CloseZip();
    return true;
  });
}

bool VxZip::WriteZip() {
  return callSync<ZipImpl>([](ZipImpl& zip, PublicCall& call) { return zip.WriteZip(call.sink()); });
}
VxTask* VxZip::WriteZipAsync() {
  return callAsync("WriteZipAsync", noArgTask<ZipImpl, &ZipImpl::WriteZip>, [](TaskImpl&, bool) { return true; });
}
bool VxZip::WriteZipAndClose() {
  return callSync<ZipImpl>([](ZipImpl& zip, PublicCall& call) { return zip.WriteZipAndClose(call.sink()); });
}
VxTask* VxZip::WriteZipAndCloseAsync() {
  return callAsync("WriteZipAndCloseAsync", noArgTask<ZipImpl, &ZipImpl::WriteZipAndClose>,
                   [](TaskImpl&, bool) { return true; });
}
bool VxZip::WriteToMemory(VxByteData* out) {
  return callSync<ZipImpl>([&](ZipImpl& zip, PublicCall& call) {
    ByteBuffer* bytes = out ? out->getByteBuffer() : nullptr;
    return bytes && zip.WriteToMemory(*bytes, call.sink());
  });
}
VxTask* VxZip::WriteToMemoryAsync() {
  return callAsync("WriteToMemoryAsync", bytesTask<ZipImpl, &ZipImpl::WriteToMemory>,
                   [](TaskImpl&, bool) { return true; });
}
namespace {
bool writeBd(ZipImpl& zip, BinDataImpl& bd, ProgressEventSink* sink) {
  LockGuard lock(&zip);
  LogContextGuard context(zip, "WriteBd");
  LockGuard dataLock(&bd);
  const bool ok = zip.writeZipToSink(bd.bytes(), sink, zip.getLog());
  zip.logSuccess(ok);
  return ok;
}
}  // namespace
bool VxZip::WriteBd(VxBinData* out) {
  return callSync<ZipImpl>([&](ZipImpl& zip, PublicCall& call) {
    BinDataImpl* bd = call.object<BinDataImpl>(out);
    return bd && writeBd(zip, *bd, call.sink());
  });
}
VxTask* VxZip::WriteBdAsync(VxBinData* out) {
  return callAsync("WriteBdAsync", objectTask<ZipImpl, BinDataImpl, writeBd>,
                   [&](TaskImpl& task, bool) { return task.pushObjectArg(out ? out->getImplIfValid() : nullptr); });
}
bool VxZip::QuickAppend(const char* zipPath) {
  return callSync<ZipImpl>(
      [&](ZipImpl& zip, PublicCall& call) { return zip.QuickAppend(call.text(zipPath), call.sink()); });
}
VxTask* VxZip::QuickAppendAsync(const char* zipPath) {
  return callAsync("QuickAppendAsync", oneTextTask<ZipImpl, &ZipImpl::QuickAppend>,
                   [&](TaskImpl& task, bool utf8) { return task.pushStringArg(zipPath, utf8); });
}

// ---- Adding

bool VxZip::AppendFiles(const char* pattern, bool recurse) {
  return callSync<ZipImpl>([&](ZipImpl& zip, PublicCall& call) {
    return zip.AppendFiles(call.text(pattern), recurse, call.sink());
  });
}
VxTask* VxZip::AppendFilesAsync(const char* pattern, bool recurse) {
  return callAsync("AppendFilesAsync", textFlagTask<ZipImpl, &ZipImpl::AppendFiles>, [&](TaskImpl& task, bool utf8) {
    return task.pushStringArg(pattern, utf8) && task.pushBoolArg(recurse);
  });
}
bool VxZip::AppendFilesEx(const char* pattern, bool recurse, bool saveExtraPath, bool archiveOnly,
                          bool includeHidden, bool includeSystem) {
  return callSync<ZipImpl>([&](ZipImpl& zip, PublicCall& call) {
    return zip.AppendFilesEx(call.text(pattern), recurse, saveExtraPath, archiveOnly, includeHidden, includeSystem,
                             call.sink());
  });
}
VxTask* VxZip::AppendFilesExAsync(const char* pattern, bool recurse, bool saveExtraPath, bool archiveOnly,
                                  bool includeHidden, bool includeSystem) {
  TaskFunction fn = [](ImplBase* caller, TaskImpl* task) {
    return runTaskOn<ZipImpl>(caller, task, [](ZipImpl& zip, TaskImpl& t, ProgressEventSink* sink) {
      MultiString text;
      if (!t.getStringArg(0, text)) return false;
      for (std::int32_t i = 1; i <= 5; ++i)
        if (t.argKind(i) != TaskArg::kBool) return false;
      t.setResultBool(zip.AppendFilesEx(text, t.getBoolArg(1), t.getBoolArg(2), t.getBoolArg(3), t.getBoolArg(4),
                                        t.getBoolArg(5), sink));
      return true;
    });
  };
  return callAsync("AppendFilesExAsync", fn, [&](TaskImpl& task, bool utf8) {
    return task.pushStringArg(pattern, utf8) && task.pushBoolArg(recurse) && task.pushBoolArg(saveExtraPath) &&
           task.pushBoolArg(archiveOnly) && task.pushBoolArg(includeHidden) && task.pushBoolArg(includeSystem);
  });
}
namespace {
bool appendMultiple(ZipImpl& zip, StringArrayImpl& list, bool recurse, ProgressEventSink* sink) {
  CharBuilderArray items;
  list.copyStrings(items);
  const bool ok = zip.AppendMultiple(items, recurse, sink);
  items.deleteAllStrings();
  return ok;
}
}  // namespace
bool VxZip::AppendMultiple(VxStringArray* patterns, bool recurse) {
  return callSync<ZipImpl>([&](ZipImpl& zip, PublicCall& call) {
    StringArrayImpl* list = call.object<StringArrayImpl>(patterns);
    return list && appendMultiple(zip, *list, recurse, call.sink());
  });
}
VxTask* VxZip::AppendMultipleAsync(VxStringArray* patterns, bool recurse) {
  TaskFunction fn = [](ImplBase* caller, TaskImpl* task) {
    return runTaskOn<ZipImpl>(caller, task, [](ZipImpl& zip, TaskImpl& t, ProgressEventSink* sink) {
      StringArrayImpl* list = taskObjectArg<StringArrayImpl>(t, 0);
      if (!list || t.argKind(1) != TaskArg::kBool) return false;
      t.setResultBool(appendMultiple(zip, *list, t.getBoolArg(1), sink));
      return true;
    });
  };
  return callAsync("AppendMultipleAsync", fn, [&](TaskImpl& task, bool) {
    return task.pushObjectArg(patterns ? patterns->getImplIfValid() : nullptr) && task.pushBoolArg(recurse);
  });
}
bool VxZip::AppendOneFileOrDir(const char* path, bool saveExtraPath) {
  return callSync<ZipImpl>([&](ZipImpl& zip, PublicCall& call) {
    return zip.AppendOneFileOrDir(call.text(path), saveExtraPath, call.sink());
  });
}
VxTask* VxZip::AppendOneFileOrDirAsync(const char* path, bool saveExtraPath) {
  return callAsync("AppendOneFileOrDirAsync", textFlagTask<ZipImpl, &ZipImpl::AppendOneFileOrDir>,
                   [&](TaskImpl& task, bool utf8) { return task.pushStringArg(path, utf8) && task.pushBoolArg(saveExtraPath); });
}

VxZipEntry* VxZip::AppendString(const char* name, const char* text) {
  return callNew<VxZipEntry, ZipImpl>(
      [&](ZipImpl& zip, PublicCall& call) { return zip.AppendString(call.text(name), call.text(text)); });
}
VxZipEntry* VxZip::AppendString2(const char* name, const char* text, const char* charset) {
  return callNew<VxZipEntry, ZipImpl>(
      [&](ZipImpl& zip, PublicCall& call) { return zip.AppendString2(call.text(name), call.text(text), call.text(charset)); });
}
VxZipEntry* VxZip::AppendData(const char* name, VxByteData* data) {
  return callNew<VxZipEntry, ZipImpl>([&](ZipImpl& zip, PublicCall& call) -> ImplBase* {
    ByteBuffer* bytes = data ? data->getByteBuffer() : nullptr;
    return bytes ? zip.AppendData(call.text(name), *bytes) : nullptr;
  });
}
VxZipEntry* VxZip::AppendBd(const char* name, VxBinData* data) {
  return callNew<VxZipEntry, ZipImpl>([&](ZipImpl& zip, PublicCall& call) -> ImplBase* {
    BinDataImpl* bd = call.object<BinDataImpl>(data);
    if (!bd) return nullptr;
    LockGuard dataLock(bd);
    return zip.AppendData(call.text(name), bd->bytes());
  });
}
VxZipEntry* VxZip::AppendDataEncoded(const char* name, const char* encoding, const char* text) {
  return callNew<VxZipEntry, ZipImpl>(
      [&](ZipImpl& zip, PublicCall& call) { return zip.AppendDataEncoded(call.text(name), call.text(encoding), call.text(text)); });
}
VxZipEntry* VxZip::AppendBase64(const char* name, const char* base64) {
  return callNew<VxZipEntry, ZipImpl>(
      [&](ZipImpl& zip, PublicCall& call) { return zip.AppendBase64(call.text(name), call.text(base64)); });
}
VxZipEntry* VxZip::AppendHex(const char* name, const char* hex) {
  return callNew<VxZipEntry, ZipImpl>(
      [&](ZipImpl& zip, PublicCall& call) { return zip.AppendHex(call.text(name), call.text(hex)); });
}
VxZipEntry* VxZip::AppendCompressed(const char* name, VxByteData* data) {
  return callNew<VxZipEntry, ZipImpl>([&](ZipImpl& zip, PublicCall& call) -> ImplBase* {
    ByteBuffer* bytes = data ? data->getByteBuffer() : nullptr;
    return bytes ? zip.AppendCompressed(call.text(name), *bytes) : nullptr;
  });
}
VxZipEntry* VxZip::AppendNew(const char* name) {
  return callNew<VxZipEntry, ZipImpl>(
      [&](ZipImpl& zip, PublicCall& call) { return zip.AppendNew(call.text(name)); });
}
VxZipEntry* VxZip::AppendNewDir(const char* name) {
  return callNew<VxZipEntry, ZipImpl>(
      [&](ZipImpl& zip, PublicCall& call) { return zip.AppendNewDir(call.text(name)); });
}
VxZipEntry* VxZip::InsertNew(const char* name, int index) {
  return callNew<VxZipEntry, ZipImpl>(
      [&](ZipImpl& zip, PublicCall& call) { return zip.InsertNew(call.text(name), index); });
}
bool VxZip::AppendZip(const char* zipPath) {
  return callSync<ZipImpl>([&](ZipImpl& zip, PublicCall& call) { return zip.AppendZip(call.text(zipPath)); });
}
void VxZip::SetExclusions(VxStringArray* patterns) {
  callSync<ZipImpl>([&](ZipImpl& zip, PublicCall& call) {
    StringArrayImpl* list = call.object<StringArrayImpl>(patterns);
    if (!list) return false;
    zip.setLastMethodSuccess(true);
    CharBuilderArray items;
    list->copyStrings(items);
    zip.SetExclusions(items);
    items.deleteAllStrings();
    return true;
  });
}
VxStringArray* VxZip::GetExclusions() {
  return callNew<VxStringArray, ZipImpl>([](ZipImpl& zip, PublicCall&) -> ImplBase* {
    StringArrayImpl* list = StringArrayImpl::create();
    if (!list) return nullptr;
    ObjectArray patterns;
    zip.GetExclusions(patterns);
    for (std::int32_t i = 0; i < patterns.size(); ++i)
      if (auto* text = static_cast<MultiString*>(patterns.at(i))) list->appendUtf8(text->getUtf8());
    patterns.deleteAll();
    return list;
  });
}
void VxZip::AddSkippedDirName(const char* name) {
  callSync<ZipImpl>([&](ZipImpl& zip, PublicCall& call) {
    zip.addSkippedDirName(call.text(name));
    return true;
  });
}
void VxZip::AddStoredExtension(const char* extension) {
  callSync<ZipImpl>([&](ZipImpl& zip, PublicCall& call) {
    zip.addStoredExtension(call.text(extension));
    return true;
  });
}
void VxZip::RemoveStoredExtension(const char* extension) {
  callSync<ZipImpl>([&](ZipImpl& zip, PublicCall& call) {
    zip.removeStoredExtension(call.text(extension));
    return true;
  });
}
bool VxZip::IsStoredExtension(const char* extension) {
  return useImpl<ZipImpl>(false,
                          [&](ZipImpl& zip, PublicCall& call) { return zip.isStoredExtension(call.text(extension)); });
}
void VxZip::SetCompressionLevel(int level) {
  callSync<ZipImpl>([&](ZipImpl& zip, PublicCall&) {
    zip.SetCompressionLevel(level);
    return true;
  });
}

// ---- Extracting into a directory

// M4: the success flag keeps what the previous call left.
int VxZip::Unzip(const char* dir) {
  return useImpl<ZipImpl>(-1, [&](ZipImpl& zip, PublicCall& call) { return zip.Unzip(call.text(dir), call.sink()); });
}
VxTask* VxZip::UnzipAsync(const char* dir) {
  return callAsync("UnzipAsync", oneTextTask<ZipImpl, &ZipImpl::Unzip>,
                   [&](TaskImpl& task, bool utf8) { return task.pushStringArg(dir, utf8); });
}
int VxZip::UnzipInto(const char* dir) {
  return useImpl<ZipImpl>(-1,
                          [&](ZipImpl& zip, PublicCall& call) { return zip.UnzipInto(call.text(dir), call.sink()); });
}
VxTask* VxZip::UnzipIntoAsync(const char* dir) {
  return callAsync("UnzipIntoAsync", oneTextTask<ZipImpl, &ZipImpl::UnzipInto>,
                   [&](TaskImpl& task, bool utf8) { return task.pushStringArg(dir, utf8); });
}
int VxZip::UnzipMatching(const char* dir, const char* pattern, bool flag) {
  return useImpl<ZipImpl>(-1, [&](ZipImpl& zip, PublicCall& call) {
    return zip.UnzipMatching(call.text(dir), call.text(pattern), flag, call.sink());
  });
}
VxTask* VxZip::UnzipMatchingAsync(const char* dir, const char* pattern, bool flag) {
  return callAsync("UnzipMatchingAsync", twoTextFlagTask<ZipImpl, &ZipImpl::UnzipMatching>,
                   [&](TaskImpl& task, bool utf8) {
                     return task.pushStringArg(dir, utf8) && task.pushStringArg(pattern, utf8) && task.pushBoolArg(flag);
                   });
}
int VxZip::UnzipMatchingInto(const char* dir, const char* pattern, bool flag) {
  return useImpl<ZipImpl>(-1, [&](ZipImpl& zip, PublicCall& call) {
    return zip.UnzipMatchingInto(call.text(dir), call.text(pattern), flag, call.sink());
  });
}
VxTask* VxZip::UnzipMatchingIntoAsync(const char* dir, const char* pattern, bool flag) {
  return callAsync("UnzipMatchingIntoAsync", twoTextFlagTask<ZipImpl, &ZipImpl::UnzipMatchingInto>,
                   [&](TaskImpl& task, bool utf8) {
                     return task.pushStringArg(dir, utf8) && task.pushStringArg(pattern, utf8) && task.pushBoolArg(flag);
                   });
}
int VxZip::UnzipNewer(const char* dir) {
  return useImpl<ZipImpl>(-1,
                          [&](ZipImpl& zip, PublicCall& call) { return zip.UnzipNewer(call.text(dir), call.sink()); });
}
VxTask* VxZip::UnzipNewerAsync(const char* dir) {
  return callAsync("UnzipNewerAsync", oneTextTask<ZipImpl, &ZipImpl::UnzipNewer>,
                   [&](TaskImpl& task, bool utf8) { return task.pushStringArg(dir, utf8); });
}
bool VxZip::Extract(const char* dir) {
  return callSync<ZipImpl>([&](ZipImpl& zip, PublicCall& call) { return zip.Extract(call.text(dir), call.sink()); });
}
VxTask* VxZip::ExtractAsync(const char* dir) {
  return callAsync("ExtractAsync", oneTextTask<ZipImpl, &ZipImpl::Extract>,
                   [&](TaskImpl& task, bool utf8) { return task.pushStringArg(dir, utf8); });
}
bool VxZip::ExtractInto(const char* dir) {
  return callSync<ZipImpl>(
      [&](ZipImpl& zip, PublicCall& call) { return zip.ExtractInto(call.text(dir), call.sink()); });
}
bool VxZip::ExtractMatching(const char* dir, const char* pattern) {
  return callSync<ZipImpl>([&](ZipImpl& zip, PublicCall& call) {
    return zip.ExtractMatching(call.text(dir), call.text(pattern), call.sink());
  });
}
bool VxZip::ExtractNewer(const char* dir) {
  return callSync<ZipImpl>(
      [&](ZipImpl& zip, PublicCall& call) { return zip.ExtractNewer(call.text(dir), call.sink()); });
}
bool VxZip::ExtractOne(VxZipEntry* entry, const char* dir) {
  return callSync<ZipImpl>([&](ZipImpl& zip, PublicCall& call) {
    ZipEntryImpl* target = call.object<ZipEntryImpl>(entry);
    return target && zip.ExtractOne(target, call.text(dir), call.sink());
  });
}

// ---- Entries and queries

VxZipEntry* VxZip::GetEntryByIndex(int index) {
  return callNew<VxZipEntry, ZipImpl>([&](ZipImpl& zip, PublicCall&) { return zip.GetEntryByIndex(index); });
}
VxZipEntry* VxZip::GetEntryByName(const char* name) {
  return callNew<VxZipEntry, ZipImpl>([&](ZipImpl& zip, PublicCall& call) { return zip.GetEntryByName(call.text(name)); });
}
VxZipEntry* VxZip::GetEntryByID(int id) {
  return callNew<VxZipEntry, ZipImpl>([&](ZipImpl& zip, PublicCall&) { return zip.GetEntryByID(id); });
}
VxZipEntry* VxZip::FirstEntry() {
  return callNew<VxZipEntry, ZipImpl>([](ZipImpl& zip, PublicCall&) { return zip.FirstEntry(); });
}
VxZipEntry* VxZip::FirstMatchingEntry(const char* pattern) {
  return callNew<VxZipEntry, ZipImpl>(
      [&](ZipImpl& zip, PublicCall& call) { return zip.FirstMatchingEntry(call.text(pattern)); });
}
bool VxZip::DeleteEntry(VxZipEntry* entry) {
  return callSync<ZipImpl>([&](ZipImpl& zip, PublicCall& call) {
    ZipEntryImpl* target = call.object<ZipEntryImpl>(entry);
    return target && zip.DeleteEntry(target);
  });
}
bool VxZip::GetDirectoryAsXML(VxString& out) {
  return callSync<ZipImpl>([&](ZipImpl& zip, PublicCall&) { return zip.GetDirectoryAsXML(*VxString::getImpl(out)); });
}
const char* VxZip::getDirectoryAsXML() {
  return textResult([&](VxString& out) { return GetDirectoryAsXML(out); });
}
const char* VxZip::directoryAsXML() { return getDirectoryAsXML(); }
bool VxZip::VerifyPassword() {
  return callSync<ZipImpl>([](ZipImpl& zip, PublicCall&) { return zip.VerifyPassword(); });
}
bool VxZip::IsPasswordProtected(const char* zipPath) {
  return useImpl<ZipImpl>(false,
                          [&](ZipImpl& zip, PublicCall& call) { return zip.IsPasswordProtected(call.text(zipPath)); });
}
void VxZip::SetPassword(const char* password) {
  callSync<ZipImpl>([&](ZipImpl& zip, PublicCall& call) {
    zip.setPassword(call.text(password));
    return true;
  });
}

// ---- Self-extracting executables and embedded archives

bool VxZip::WriteExe(const char* path) {
  return callSync<ZipImpl>([&](ZipImpl& zip, PublicCall& call) { return zip.WriteExe(call.text(path), call.sink()); });
}
bool VxZip::WriteExe2(const char* housingPath, const char* path, bool encrypt, int keyLength, const char* password) {
  return callSync<ZipImpl>([&](ZipImpl& zip, PublicCall& call) {
    return zip.WriteExe2(call.text(housingPath), call.text(path), encrypt, keyLength, call.text(password),
                         call.sink());
  });
}
bool VxZip::WriteExeToMemory(VxByteData* out) {
  return callSync<ZipImpl>([&](ZipImpl& zip, PublicCall& call) {
    ByteBuffer* bytes = out ? out->getByteBuffer() : nullptr;
    return bytes && zip.WriteExeToMemory(*bytes, call.sink());
  });
}
bool VxZip::ExtractExe(const char* exePath, const char* dir) {
  return callSync<ZipImpl>(
      [&](ZipImpl& zip, PublicCall& call) { return zip.ExtractExe(call.text(exePath), call.text(dir), call.sink()); });
}
VxTask* VxZip::ExtractExeAsync(const char* exePath, const char* dir) {
  return callAsync("ExtractExeAsync", twoTextTask<ZipImpl, &ZipImpl::ExtractExe>, [&](TaskImpl& task, bool utf8) {
    return task.pushStringArg(exePath, utf8) && task.pushStringArg(dir, utf8);
  });
}
bool VxZip::AddEmbedded(const char* exePath, const char* resourceName, const char* zipPath) {
  return callSync<ZipImpl>([&](ZipImpl& zip, PublicCall& call) {
    return zip.AddEmbedded(call.text(exePath), call.text(resourceName), call.text(zipPath));
  });
}
bool VxZip::ReplaceEmbedded(const char* exePath, const char* resourceName, const char* zipPath) {
  return callSync<ZipImpl>([&](ZipImpl& zip, PublicCall& call) {
    return zip.ReplaceEmbedded(call.text(exePath), call.text(resourceName), call.text(zipPath));
  });
}
bool VxZip::RemoveEmbedded(const char* exePath, const char* resourceName) {
  return callSync<ZipImpl>([&](ZipImpl& zip, PublicCall& call) {
    return zip.RemoveEmbedded(call.text(exePath), call.text(resourceName));
  });
}
bool VxZip::OpenEmbedded(const char* exePath, const char* resourceName) {
  return callSync<ZipImpl>([&](ZipImpl& zip, PublicCall& call) {
    return zip.OpenEmbedded(call.text(exePath), call.text(resourceName));
  });
}
bool VxZip::OpenMyEmbedded(const char* resourceName) {
  return callSync<ZipImpl>(
      [&](ZipImpl& zip, PublicCall& call) { return zip.OpenMyEmbedded(call.text(resourceName)); });
}
