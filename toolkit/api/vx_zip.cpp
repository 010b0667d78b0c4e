#include "toolkit/api/vx_zip.h"

#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "toolkit/api/vx_base_progress.h"
#include "toolkit/api/vx_zip_entry.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/critical_section.h"
#include "toolkit/core/cstring_utils.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/io/progress_monitor.h"
#include "toolkit/xml/xml_tree.h"
#include "toolkit/zip/zip_entry.h"
#include "toolkit/zip/zip_entry_impl.h"
#include "toolkit/zip/zip_impl.h"
#include "toolkit/zip/zip_system.h"

// OpenZip, CloseZip, the entry lookups, DeleteEntry, GetDirectoryAsXML and
// IsPasswordProtected do their work here over the zip object's model and
// its open steps, under its lock, until the zip object offers them itself.
namespace {
constexpr const char* kNoByteData = "VxByteData objects are not available yet.";
constexpr const char* kNoBinData = "VxBinData objects are not available yet.";
constexpr const char* kNoStringArray = "VxStringArray objects are not available yet.";
constexpr const char* kNoPasswordCheck = "Checking the password is not available yet.";

// '\' read as '/', trailing '/' dropped.
void normaliseName(CharBuilder& name) {
  name.replaceChar('\\', '/');
  while (name.lastChar() == '/') name.shorten(1);
}

// A new entry object for the first entry whose name passes match (given
// the entry's name with '\' read as '/'), with its index; null for none.
template <class Match>
ZipEntryImpl* firstEntryWhere(ZipImpl& zip, Match&& match) {
  ZipSystem* system = zip.zipSystem();
  const std::int32_t n = system ? system->numEntries() : 0;
  for (std::int32_t i = 0; i < n; ++i) {
    ZipEntry* entry = system->getEntryAt(i);
    if (!entry || entry->isNullEntry()) continue;
    CharBuilder name;
    entry->getFileName(name);
    name.replaceChar('\\', '/');
    if (match(name)) return ZipEntryImpl::createFor(system, entry->entryId, i);
  }
  return nullptr;
}

// A name's parts between '/' separators; a '/' inside double quotes does
// not separate, and empty parts remain.
std::vector<std::string> nameParts(const char* name) {
  std::vector<std::string> parts(1);
  bool quoted = false;
  for (const char* c = name; *c; ++c) {
    if (*c == '"') quoted = !quoted;
    if (*c == '/' && !quoted)
      parts.emplace_back();
    else
      parts.back() += *c;
  }
  return parts;
}

// A new entry object for the model's entry at index; null (with the
// reasons logged) when there is none.
ZipEntryImpl* entryAt(ZipImpl& zip, std::int32_t index, LogSink& log) {
  ZipSystem* system = zip.zipSystem();
  const std::int32_t n = system ? system->numEntries() : 0;
  if (index < 0 || index >= n) {
    log.logError("Index out of range");
    log.logDataInt("index", index);
    log.logDataInt("numEntries", n);
    return nullptr;
  }
  ZipEntry* entry = system->getEntryAt(index);
  if (!entry) {
    log.logError("NULL entry returned.");
    return nullptr;
  }
  log.logDataInt("entryType", entry->kind);
  log.logDataUint("entryId", entry->entryId);
  return ZipEntryImpl::createFor(system, entry->entryId, index);
}
constexpr const char* kNoQuickAppend = "Appending in place is not available yet.";
constexpr const char* kNoSfxXml = "Loading a whole self-extractor settings document is not available yet.";
constexpr const char* kNoSfx = "Self-extracting executables are not available yet.";
constexpr const char* kNoEmbedded = "Archives embedded in executables are not available yet.";
}  // namespace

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

// No task object can exist yet, so there is never a caller to adopt.
bool VxZip::AdoptTaskCaller(VxTask*) { return false; }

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
void VxZip::put_SfxConfigXml(const char*) { callUnavailable("put_SfxConfigXml", kNoSfxXml); }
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
  return callSync<ZipImpl>([&](ZipImpl& zip, PublicCall& call) {
    LockGuard lock(&zip);
    LogContextGuard context(zip, "OpenZip");
    MultiString& target = call.text(path);
    const std::string_view name = target.getUtf8();
    if (name.size() >= 3 && name.substr(name.size() - 3) == ".gz")
      zip.getLog().logError(
          "Warning: The .gz file extension indicates a GZip file format.  This is not the same format as a .zip "
          "archive.  Gzip compressed files should be decompressed using Vexmoor.Gzip (or VxGzip)");
    ProgressMonitorPtr monitor(call.sink(), static_cast<std::uint32_t>(zip.getHeartbeatMs()),
                               static_cast<std::uint32_t>(zip.getPercentDoneScale()), 0);
    const bool ok = zip.openZip(target, false, monitor.get(), zip.getLog());
    if (ok) zip.openedPath.copyFrom(target);
    zip.logSuccess(ok);
    return ok;
  });
}
VxTask* VxZip::OpenZipAsync(const char*) { return callAsync("OpenZipAsync"); }
bool VxZip::OpenFromMemory(VxByteData*) { return callUnavailable("OpenFromMemory", kNoByteData); }
bool VxZip::OpenFromByteData(VxByteData*) { return callUnavailable("OpenFromByteData", kNoByteData); }
bool VxZip::OpenBd(VxBinData*) { return callUnavailable("OpenBd", kNoBinData); }

void VxZip::CloseZip() {
  callSync<ZipImpl>([](ZipImpl& zip, PublicCall&) {
    LockGuard lock(&zip);
    LogContextGuard context(zip, "CloseZip");
    zip.clearArchive(zip.getLog());
    return true;
  });
}

bool VxZip::WriteZip() {
  return callSync<ZipImpl>([](ZipImpl& zip, PublicCall& call) { return zip.WriteZip(call.sink()); });
}
VxTask* VxZip::WriteZipAsync() { return callAsync("WriteZipAsync"); }
bool VxZip::WriteZipAndClose() {
  return callSync<ZipImpl>([](ZipImpl& zip, PublicCall& call) { return zip.WriteZipAndClose(call.sink()); });
}
VxTask* VxZip::WriteZipAndCloseAsync() { return callAsync("WriteZipAndCloseAsync"); }
bool VxZip::WriteToMemory(VxByteData*) { return callUnavailable("WriteToMemory", kNoByteData); }
VxTask* VxZip::WriteToMemoryAsync() { return callAsync("WriteToMemoryAsync"); }
bool VxZip::WriteBd(VxBinData*) { return callUnavailable("WriteBd", kNoBinData); }
VxTask* VxZip::WriteBdAsync(VxBinData*) { return callAsync("WriteBdAsync"); }
bool VxZip::QuickAppend(const char*) { return callUnavailable("QuickAppend", kNoQuickAppend); }
VxTask* VxZip::QuickAppendAsync(const char*) { return callAsync("QuickAppendAsync"); }

// ---- Adding

bool VxZip::AppendFiles(const char* pattern, bool recurse) {
  return callSync<ZipImpl>([&](ZipImpl& zip, PublicCall& call) {
    return zip.AppendFiles(call.text(pattern), recurse, call.sink());
  });
}
VxTask* VxZip::AppendFilesAsync(const char*, bool) { return callAsync("AppendFilesAsync"); }
bool VxZip::AppendFilesEx(const char* pattern, bool recurse, bool saveExtraPath, bool archiveOnly,
                          bool includeHidden, bool includeSystem) {
  return callSync<ZipImpl>([&](ZipImpl& zip, PublicCall& call) {
    return zip.AppendFilesEx(call.text(pattern), recurse, saveExtraPath, archiveOnly, includeHidden, includeSystem,
                             call.sink());
  });
}
VxTask* VxZip::AppendFilesExAsync(const char*, bool, bool, bool, bool, bool) {
  return callAsync("AppendFilesExAsync");
}
bool VxZip::AppendMultiple(VxStringArray*, bool) { return callUnavailable("AppendMultiple", kNoStringArray); }
VxTask* VxZip::AppendMultipleAsync(VxStringArray*, bool) { return callAsync("AppendMultipleAsync"); }
bool VxZip::AppendOneFileOrDir(const char* path, bool saveExtraPath) {
  return callSync<ZipImpl>([&](ZipImpl& zip, PublicCall& call) {
    return zip.AppendOneFileOrDir(call.text(path), saveExtraPath, call.sink());
  });
}
VxTask* VxZip::AppendOneFileOrDirAsync(const char*, bool) { return callAsync("AppendOneFileOrDirAsync"); }

VxZipEntry* VxZip::AppendString(const char* name, const char* text) {
  return callNew<VxZipEntry, ZipImpl>(
      [&](ZipImpl& zip, PublicCall& call) { return zip.AppendString(call.text(name), call.text(text)); });
}
VxZipEntry* VxZip::AppendString2(const char* name, const char* text, const char* charset) {
  return callNew<VxZipEntry, ZipImpl>(
      [&](ZipImpl& zip, PublicCall& call) { return zip.AppendString2(call.text(name), call.text(text), call.text(charset)); });
}
VxZipEntry* VxZip::AppendData(const char*, VxByteData*) {
  callUnavailable("AppendData", kNoByteData);
  return nullptr;
}
VxZipEntry* VxZip::AppendBd(const char*, VxBinData*) {
  callUnavailable("AppendBd", kNoBinData);
  return nullptr;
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
VxZipEntry* VxZip::AppendCompressed(const char*, VxByteData*) {
  callUnavailable("AppendCompressed", kNoByteData);
  return nullptr;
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
void VxZip::SetExclusions(VxStringArray*) { callUnavailable("SetExclusions", kNoStringArray); }
VxStringArray* VxZip::GetExclusions() {
  callUnavailable("GetExclusions", kNoStringArray);
  return nullptr;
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
VxTask* VxZip::UnzipAsync(const char*) { return callAsync("UnzipAsync"); }
int VxZip::UnzipInto(const char* dir) {
  return useImpl<ZipImpl>(-1,
                          [&](ZipImpl& zip, PublicCall& call) { return zip.UnzipInto(call.text(dir), call.sink()); });
}
VxTask* VxZip::UnzipIntoAsync(const char*) { return callAsync("UnzipIntoAsync"); }
int VxZip::UnzipMatching(const char* dir, const char* pattern, bool flag) {
  return useImpl<ZipImpl>(-1, [&](ZipImpl& zip, PublicCall& call) {
    return zip.UnzipMatching(call.text(dir), call.text(pattern), flag, call.sink());
  });
}
VxTask* VxZip::UnzipMatchingAsync(const char*, const char*, bool) { return callAsync("UnzipMatchingAsync"); }
int VxZip::UnzipMatchingInto(const char* dir, const char* pattern, bool flag) {
  return useImpl<ZipImpl>(-1, [&](ZipImpl& zip, PublicCall& call) {
    return zip.UnzipMatchingInto(call.text(dir), call.text(pattern), flag, call.sink());
  });
}
VxTask* VxZip::UnzipMatchingIntoAsync(const char*, const char*, bool) {
  return callAsync("UnzipMatchingIntoAsync");
}
int VxZip::UnzipNewer(const char* dir) {
  return useImpl<ZipImpl>(-1,
                          [&](ZipImpl& zip, PublicCall& call) { return zip.UnzipNewer(call.text(dir), call.sink()); });
}
VxTask* VxZip::UnzipNewerAsync(const char*) { return callAsync("UnzipNewerAsync"); }
bool VxZip::Extract(const char* dir) {
  return callSync<ZipImpl>([&](ZipImpl& zip, PublicCall& call) { return zip.Extract(call.text(dir), call.sink()); });
}
VxTask* VxZip::ExtractAsync(const char*) { return callAsync("ExtractAsync"); }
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
  return callNew<VxZipEntry, ZipImpl>([&](ZipImpl& zip, PublicCall&) {
    LockGuard lock(&zip);
    LogContextGuard context(zip, "GetEntryByIndex");
    return entryAt(zip, index, zip.getLog());
  });
}
VxZipEntry* VxZip::GetEntryByName(const char* name) {
  return callNew<VxZipEntry, ZipImpl>([&](ZipImpl& zip, PublicCall& call) -> ZipEntryImpl* {
    LockGuard lock(&zip);
    LogContextGuard context(zip, "GetEntryByName");
    LogSink& log = zip.getLog();
    MultiString& given = call.text(name);
    if (given.isEmpty()) {
      log.logError("null parameter");
      return nullptr;
    }
    CharBuilder wanted;
    wanted.setString(given.getUtf8());
    normaliseName(wanted);
    const bool caseSensitive = zip.getCaseSensitive();
    log.logDataSb("entryToFind", wanted);
    log.logDataInt("caseSensitive", caseSensitive ? 1 : 0);
    const bool verbose = zip.getVerboseLogging();
    ZipEntryImpl* found = firstEntryWhere(zip, [&](CharBuilder& entryName) {
      normaliseName(entryName);
      if (verbose) log.logDataSb("checking", entryName);
      return caseSensitive ? entryName.equals(wanted.getString()) : entryName.equalsNoCase(wanted.getString());
    });
    if (found) {
      log.logInfo("Found entry and returning ZipEntry object...");
    } else {
      log.logDataMs("filename", given);
      log.logError("File not found in zip archive");
    }
    return found;
  });
}
VxZipEntry* VxZip::GetEntryByID(int id) {
  return callNew<VxZipEntry, ZipImpl>([&](ZipImpl& zip, PublicCall&) -> ZipEntryImpl* {
    LockGuard lock(&zip);
    LogContextGuard context(zip, "GetEntryByID");
    std::int32_t hint = 0;
    ZipSystem* system = zip.zipSystem();
    ZipEntry* entry = system ? system->findEntryById(static_cast<std::uint32_t>(id), hint) : nullptr;
    return entry ? ZipEntryImpl::createFor(system, entry->entryId, hint) : nullptr;
  });
}
VxZipEntry* VxZip::FirstEntry() {
  return callNew<VxZipEntry, ZipImpl>([&](ZipImpl& zip, PublicCall&) -> ZipEntryImpl* {
    LockGuard lock(&zip);
    LogContextGuard context(zip, "FirstEntry");
    ZipSystem* system = zip.zipSystem();
    ZipEntry* entry = system && system->numEntries() > 0 ? system->getEntryAt(0) : nullptr;
    return entry ? ZipEntryImpl::createFor(system, entry->entryId, 0) : nullptr;
  });
}
VxZipEntry* VxZip::FirstMatchingEntry(const char* pattern) {
  return callNew<VxZipEntry, ZipImpl>([&](ZipImpl& zip, PublicCall& call) -> ZipEntryImpl* {
    LockGuard lock(&zip);
    LogContextGuard context(zip, "FirstMatchingEntry");
    LogSink& log = zip.getLog();
    MultiString& given = call.text(pattern);
    if (given.isEmpty()) {
      log.logError("null parameter");
      return nullptr;
    }
    CharBuilder wanted;
    wanted.setString(given.getUtf8());
    wanted.replaceChar('\\', '/');
    log.logDataSb("pattern", wanted);
    // Case is ignored here, whatever CaseSensitive says.
    ZipEntryImpl* found = firstEntryWhere(zip, [&](CharBuilder& entryName) {
      if (!wildcardMatch(entryName.getString(), wanted.getString(), false)) return false;
      log.logDataSb("match", entryName);
      return true;
    });
    if (!found) {
      log.logDataSb("pattern", wanted);
      log.logError("Matching file not found in zip archive.");
    }
    return found;
  });
}
bool VxZip::DeleteEntry(VxZipEntry* entry) {
  return callSync<ZipImpl>([&](ZipImpl& zip, PublicCall& call) {
    ZipEntryImpl* target = call.object<ZipEntryImpl>(entry);
    if (!target) return false;
    LockGuard lock(&zip);
    LogContextGuard context(zip, "DeleteEntry");
    const std::uint32_t id = target->getEntryId();
    zip.getLog().logDataUint("entryId", id);
    std::int32_t hint = 0;
    const bool deleted = zip.zipSystem() && zip.zipSystem()->deleteEntry(id, hint);
    zip.getLog().logInfo(deleted ? "Deleted entry." : "Nothing deleted.");
    return deleted;
  });
}
bool VxZip::GetDirectoryAsXML(VxString& out) {
  return callSync<ZipImpl>([&](ZipImpl& zip, PublicCall&) {
    LockGuard lock(&zip);
    LogContextGuard context(zip, "GetDirectoryAsXML");
    MultiString& result = *VxString::getImpl(out);
    result.clear();
    XmlTreeNode* root = XmlTreeNode::createRoot("zip_contents");
    if (!root) return false;
    ZipSystem* system = zip.zipSystem();
    const std::int32_t n = system ? system->numEntries() : 0;
    for (std::int32_t i = 0; i < n; ++i) {
      ZipEntry* entry = system->getEntryAt(i);
      if (!entry || entry->isNullEntry()) continue;
      CharBuilder name;
      entry->getFileName(name);
      name.replaceChar('\\', '/');
      if (name.lastChar() == '/') name.shorten(1);
      if (name.getSize() == 0) continue;
      const std::vector<std::string> parts = nameParts(name.getString());
      const std::size_t levels = entry->isDirectory() ? parts.size() : parts.size() - 1;
      XmlTreeNode* at = root;
      for (std::size_t p = 0; p < levels && at; ++p) at = at->getOrAddChild("dir", "name", parts[p].c_str());
      if (at && levels < parts.size()) at->insertChildSorted("file", parts.back().c_str());
    }
    root->setEncoding("utf-8");  // also writes version "1.0"
    CharBuilder text;
    root->emitXml(false, text, 0, 0, false);
    delete root->treeInfo();
    result.setUtf8Sb(text);
    return true;
  });
}
const char* VxZip::getDirectoryAsXML() {
  return textResult([&](VxString& out) { return GetDirectoryAsXML(out); });
}
const char* VxZip::directoryAsXML() { return getDirectoryAsXML(); }
bool VxZip::VerifyPassword() { return callUnavailable("VerifyPassword", kNoPasswordCheck); }
// Whether the first file entry of the archive at the path is encrypted;
// this object's own archive is not touched.
bool VxZip::IsPasswordProtected(const char* zipPath) {
  return useImpl<ZipImpl>(false, [&](ZipImpl& zip, PublicCall& call) {
    LockGuard lock(&zip);
    LogContextGuard context(zip, "IsPasswordProtected");
    LogSink& log = zip.getLog();
    ZipImpl* other = ZipImpl::create();
    if (!other) return false;
    bool protectedFirst = false;
    if (other->openZip(call.text(zipPath), false, nullptr, log)) {
      ZipSystem* system = other->zipSystem();
      const std::int32_t n = system ? system->numEntries() : 0;
      for (std::int32_t i = 0; i < n; ++i) {
        ZipEntry* entry = system->getEntryAt(i);
        if (!entry || entry->isNullEntry() || entry->isDirectory()) continue;
        protectedFirst = entry->isPasswordProtected(log);
        break;
      }
      log.logDataInt("passwordProtected", protectedFirst ? 1 : 0);
    }
    ImplBase::releaseChecked(other);
    return protectedFirst;
  });
}
void VxZip::SetPassword(const char* password) {
  callSync<ZipImpl>([&](ZipImpl& zip, PublicCall& call) {
    zip.setPassword(call.text(password));
    return true;
  });
}

// ---- Self-extracting executables and embedded archives

bool VxZip::WriteExe(const char*) { return callUnavailable("WriteExe", kNoSfx); }
bool VxZip::WriteExe2(const char*, const char*, bool, int, const char*) {
  return callUnavailable("WriteExe2", kNoSfx);
}
bool VxZip::WriteExeToMemory(VxByteData*) { return callUnavailable("WriteExeToMemory", kNoSfx); }
bool VxZip::ExtractExe(const char*, const char*) { return callUnavailable("ExtractExe", kNoSfx); }
VxTask* VxZip::ExtractExeAsync(const char*, const char*) { return callAsync("ExtractExeAsync"); }
bool VxZip::AddEmbedded(const char*, const char*, const char*) {
  return callUnavailable("AddEmbedded", kNoEmbedded);
}
bool VxZip::ReplaceEmbedded(const char*, const char*, const char*) {
  return callUnavailable("ReplaceEmbedded", kNoEmbedded);
}
bool VxZip::RemoveEmbedded(const char*, const char*) { return callUnavailable("RemoveEmbedded", kNoEmbedded); }
bool VxZip::OpenEmbedded(const char*, const char*) { return callUnavailable("OpenEmbedded", kNoEmbedded); }
bool VxZip::OpenMyEmbedded(const char*) { return callUnavailable("OpenMyEmbedded", kNoEmbedded); }
