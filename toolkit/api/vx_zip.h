#pragma once
// VxZip: the public zip class. It keeps no archive state of its own: every
// member forwards to one ZipImpl, which owns the archive model. Entries it
// hands out (VxZipEntry) hold the model, not this object, and stand for
// nothing once the last holder of the ZipImpl is gone.
//
// The asynchronous members return a task that runs the member of the same
// name later, on the pool or on the caller's thread (see async_task.h);
// AdoptTaskCaller takes over the ZipImpl a task ran on.
#include <cstdint>

#include "toolkit/api/wrapper_base.h"

class VxBaseProgress;
class VxBinData;
class VxByteData;
class VxStringArray;
class VxTask;
class VxZipEntry;
class ZipImpl;

// Text properties: X(Property, getterName).
#define KS_VXZIP_TEXT_PROPERTIES(X)           \
  X(FileName, fileName)                       \
  X(Comment, comment)                         \
  X(TempDir, tempDir)                         \
  X(AppendFromDir, appendFromDir)             \
  X(PathPrefix, pathPrefix)                   \
  X(CompressionMethodName, compressionMethodName) \
  X(EncryptPassword, encryptPassword)         \
  X(DecryptPassword, decryptPassword)         \
  X(PasswordCharset, passwordCharset)

// Boolean properties held by the model: X(Property).
#define KS_VXZIP_FLAG_PROPERTIES(X) \
  X(CaseSensitive)                  \
  X(ReplaceExistingFiles)           \
  X(ResetArchiveBit)                \
  X(FlattenPaths)                   \
  X(ApplyMethodToNewEntries)        \
  X(DefaultTextFlag)                \
  X(DropReadOnlyOnExtract)          \
  X(IgnoreAccessDenied)

// Self-extractor settings by key: X(Property, getterName, key).
#define KS_VXZIP_SFX_TEXT(X)                        \
  X(SfxSetupExe, sfxSetupExe, "SetupExe")           \
  X(SfxSetupExeArgs, sfxSetupExeArgs, "SetupExeArgs") \
  X(SfxMainTitle, sfxMainTitle, "MainTitle")        \
  X(SfxMainCaption, sfxMainCaption, "MainCaption")  \
  X(SfxIconFile, sfxIconFile, "IconFile")           \
  X(SfxUnzipDir, sfxUnzipDir, "UnzipDir")           \
  X(SfxDefaultDir, sfxDefaultDir, "DefaultDir")
// X(Property, key, inverted): the Hide ones read and write the inverse of
// their Show setting.
#define KS_VXZIP_SFX_FLAGS(X)                 \
  X(SfxAutoTemp, "AutoTemp", false)           \
  X(SfxShowFin, "ShowFin", false)             \
  X(SfxHideMain, "ShowMain", true)            \
  X(SfxHideProgress, "ShowProgress", true)    \
  X(SfxWaitForSetup, "WaitForSetup", false)

class VxZip : public CallbackWrapperBase {
 public:
  VxZip();
  // No implementation object: nothing is copied.
  VxZip(const VxZip&);
  VxZip& operator=(const VxZip&) { return *this; }
  ~VxZip() override;

  // Null when memory runs out.
  static VxZip* createNew();
  void Dispose();

  VxBaseProgress* get_EventCallback() const { return get_CallbackObject(); }
  void put_EventCallback(VxBaseProgress* callback) { put_CallbackObject(callback); }
  bool get_AbortCurrent();
  void put_AbortCurrent(bool on);
  int get_HeartbeatMs();
  void put_HeartbeatMs(int ms);
  int get_PercentDoneScale();
  void put_PercentDoneScale(int scale);
  bool AdoptTaskCaller(VxTask* task);

  // ---- Archive properties
  int get_NumEntries();
  int get_NumFileEntries();
  int get_OemCodePage();
  void put_OemCodePage(int codePage);
#define KS_VXZIP_DECLARE_TEXT(name, getter) \
  void get_##name(VxString& out);           \
  const char* getter();                     \
  void put_##name(const char* text);
  KS_VXZIP_TEXT_PROPERTIES(KS_VXZIP_DECLARE_TEXT)
#define KS_VXZIP_DECLARE_FLAG(name) \
  bool get_##name();                \
  void put_##name(bool on);
  KS_VXZIP_FLAG_PROPERTIES(KS_VXZIP_DECLARE_FLAG)
  int get_Encryption();
  void put_Encryption(int kind);
  int get_CipherKeyLength();
  void put_CipherKeyLength(int bits);
  bool get_TraditionalEncryption();
  void put_TraditionalEncryption(bool on);
  bool get_OpenResetFlag();

  // ---- Self-extractor settings
#define KS_VXZIP_DECLARE_SFX_TEXT(name, getter, key) KS_VXZIP_DECLARE_TEXT(name, getter)
  KS_VXZIP_SFX_TEXT(KS_VXZIP_DECLARE_SFX_TEXT)
#undef KS_VXZIP_DECLARE_SFX_TEXT
#define KS_VXZIP_DECLARE_SFX_FLAG(name, key, inverted) KS_VXZIP_DECLARE_FLAG(name)
  KS_VXZIP_SFX_FLAGS(KS_VXZIP_DECLARE_SFX_FLAG)
#undef KS_VXZIP_DECLARE_SFX_FLAG
#undef KS_VXZIP_DECLARE_TEXT
#undef KS_VXZIP_DECLARE_FLAG
  void get_SfxConfigXml(VxString& out);
  const char* sfxConfigXml();
  void put_SfxConfigXml(const char* xml);
  bool GetSfxConfigValue(const char* key, VxString& out);
  const char* getSfxConfigValue(const char* key);
  const char* sfxConfigValue(const char* key);
  void SetSfxConfigValue(const char* key, const char* value);

  // ---- Opening, writing and closing
  bool NewZip(const char* path);
  bool OpenZip(const char* path);
  VxTask* OpenZipAsync(const char* path);
  bool OpenFromMemory(VxByteData* data);
  bool OpenFromByteData(VxByteData* data);
  bool OpenBd(VxBinData* data);
  void CloseZip();
  bool WriteZip();
  VxTask* WriteZipAsync();
  bool WriteZipAndClose();
  VxTask* WriteZipAndCloseAsync();
  bool WriteToMemory(VxByteData* out);
  VxTask* WriteToMemoryAsync();
  bool WriteBd(VxBinData* out);
  VxTask* WriteBdAsync(VxBinData* out);
  bool QuickAppend(const char* zipPath);
  VxTask* QuickAppendAsync(const char* zipPath);

  // ---- Adding
  bool AppendFiles(const char* pattern, bool recurse);
  VxTask* AppendFilesAsync(const char* pattern, bool recurse);
  bool AppendFilesEx(const char* pattern, bool recurse, bool saveExtraPath, bool archiveOnly, bool includeHidden,
                     bool includeSystem);
  VxTask* AppendFilesExAsync(const char* pattern, bool recurse, bool saveExtraPath, bool archiveOnly,
                             bool includeHidden, bool includeSystem);
  bool AppendMultiple(VxStringArray* patterns, bool recurse);
  VxTask* AppendMultipleAsync(VxStringArray* patterns, bool recurse);
  bool AppendOneFileOrDir(const char* path, bool saveExtraPath);
  VxTask* AppendOneFileOrDirAsync(const char* path, bool saveExtraPath);
  VxZipEntry* AppendString(const char* name, const char* text);
  VxZipEntry* AppendString2(const char* name, const char* text, const char* charset);
  VxZipEntry* AppendData(const char* name, VxByteData* data);
  VxZipEntry* AppendBd(const char* name, VxBinData* data);
  VxZipEntry* AppendDataEncoded(const char* name, const char* encoding, const char* text);
  VxZipEntry* AppendBase64(const char* name, const char* base64);
  VxZipEntry* AppendHex(const char* name, const char* hex);
  VxZipEntry* AppendCompressed(const char* name, VxByteData* deflated);
  VxZipEntry* AppendNew(const char* name);
  VxZipEntry* AppendNewDir(const char* name);
  VxZipEntry* InsertNew(const char* name, int index);
  bool AppendZip(const char* zipPath);
  void SetExclusions(VxStringArray* patterns);
  VxStringArray* GetExclusions();
  void AddSkippedDirName(const char* name);
  void AddStoredExtension(const char* extension);
  void RemoveStoredExtension(const char* extension);
  bool IsStoredExtension(const char* extension);
  void SetCompressionLevel(int level);

  // ---- Extracting into a directory
  int Unzip(const char* dir);
  VxTask* UnzipAsync(const char* dir);
  int UnzipInto(const char* dir);
  VxTask* UnzipIntoAsync(const char* dir);
  int UnzipMatching(const char* dir, const char* pattern, bool flag);
  VxTask* UnzipMatchingAsync(const char* dir, const char* pattern, bool flag);
  int UnzipMatchingInto(const char* dir, const char* pattern, bool flag);
  VxTask* UnzipMatchingIntoAsync(const char* dir, const char* pattern, bool flag);
  int UnzipNewer(const char* dir);
  VxTask* UnzipNewerAsync(const char* dir);
  bool Extract(const char* dir);
  VxTask* ExtractAsync(const char* dir);
  bool ExtractInto(const char* dir);
  bool ExtractMatching(const char* dir, const char* pattern);
  bool ExtractNewer(const char* dir);
  bool ExtractOne(VxZipEntry* entry, const char* dir);

  // ---- Entries and queries
  VxZipEntry* GetEntryByIndex(int index);
  VxZipEntry* GetEntryByName(const char* name);
  VxZipEntry* GetEntryByID(int id);
  VxZipEntry* FirstEntry();
  VxZipEntry* FirstMatchingEntry(const char* pattern);
  bool DeleteEntry(VxZipEntry* entry);
  bool GetDirectoryAsXML(VxString& out);
  const char* getDirectoryAsXML();
  const char* directoryAsXML();
  bool VerifyPassword();
  bool IsPasswordProtected(const char* zipPath);
  void SetPassword(const char* password);

  // ---- Self-extracting executables and embedded archives
  bool WriteExe(const char* path);
  bool WriteExe2(const char* housingPath, const char* path, bool encrypt, int keyLength, const char* password);
  bool WriteExeToMemory(VxByteData* out);
  bool ExtractExe(const char* exePath, const char* dir);
  VxTask* ExtractExeAsync(const char* exePath, const char* dir);
  bool AddEmbedded(const char* exePath, const char* resourceName, const char* zipPath);
  bool ReplaceEmbedded(const char* exePath, const char* resourceName, const char* zipPath);
  bool RemoveEmbedded(const char* exePath, const char* resourceName);
  bool OpenEmbedded(const char* exePath, const char* resourceName);
  bool OpenMyEmbedded(const char* resourceName);

 private:
  // OpenFromMemory and OpenFromByteData.
  bool openImage(const char* method, VxByteData* data);
};
