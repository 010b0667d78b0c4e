#pragma once
// VxZipEntry: the public handle on one entry of an archive. It forwards to
// a ZipEntryImpl, which holds the archive model and the entry's id and
// finds the entry again on every call; once the entry has left the model
// every member answers false, 0, null or an empty text.
//
// The asynchronous members return a task that runs the member of the same
// name later (see async_task.h).
#include <cstdint>

#include "platform/kernel32/win_types.h"
#include "toolkit/api/wrapper_base.h"

class VxBaseProgress;
class VxBinData;
class VxByteData;
class VxDateTime;
class VxStream;
class VxStringBuilder;
class VxTask;

class VxZipEntry : public CallbackWrapperBase {
 public:
  // Stands for no entry until attachImpl gives it one.
  VxZipEntry();
  // No implementation object: nothing is copied.
  VxZipEntry(const VxZipEntry&);
  VxZipEntry& operator=(const VxZipEntry&) { return *this; }
  ~VxZipEntry() override;

  // Null when memory runs out.
  static VxZipEntry* createNew();
  void Dispose();

  VxBaseProgress* get_EventCallback() const { return get_CallbackObject(); }
  void put_EventCallback(VxBaseProgress* callback) { put_CallbackObject(callback); }
  int get_HeartbeatMs();
  void put_HeartbeatMs(int ms);
  bool AdoptTaskCaller(VxTask* task);

  // ---- Properties
  void get_FileName(VxString& out);
  const char* fileName();
  void put_FileName(const char* name);
  void get_FileNameHex(VxString& out);
  const char* fileNameHex();
  void get_Comment(VxString& out);
  const char* comment();
  void put_Comment(const char* text);
  std::uint32_t get_UncompressedSize();
  std::uint64_t get_UncompressedSize64();
  void get_UncompressedSizeText(VxString& out);
  const char* uncompressedSizeText();
  std::uint32_t get_CompressedSize();
  std::uint64_t get_CompressedSize64();
  void get_CompressedSizeText(VxString& out);
  const char* compressedSizeText();
  std::uint32_t get_Crc();
  int get_CompressionLevel();
  void put_CompressionLevel(int level);
  int get_CompressionMethod();
  void put_CompressionMethod(int method);
  int get_EntryType();
  std::uint32_t get_EntryID();
  bool get_IsDirectory();
  bool get_IsAesEncrypted();
  int get_AesKeyLength();
  bool get_TextFlag();
  void put_TextFlag(bool on);
  // Local time out; the time given is taken as not local.
  void get_FileDateTime(SYSTEMTIME& out);
  void put_FileDateTime(const SYSTEMTIME& time);
  void get_FileDateTimeStr(VxString& out);
  const char* fileDateTimeStr();
  void put_FileDateTimeStr(const char* text);

  // ---- Methods
  bool Extract(const char* dir);
  VxTask* ExtractAsync(const char* dir);
  bool ExtractInto(const char* dir);
  VxTask* ExtractIntoAsync(const char* dir);
  bool Inflate(VxByteData* out);
  VxTask* InflateAsync();
  bool UnzipToBd(VxBinData* out);
  VxTask* UnzipToBdAsync(VxBinData* out);
  bool UnzipToSb(int lineEndings, const char* charset, VxStringBuilder* out);
  VxTask* UnzipToSbAsync(int lineEndings, const char* charset, VxStringBuilder* out);
  bool UnzipToStream(VxStream* out);
  VxTask* UnzipToStreamAsync(VxStream* out);
  bool UnzipToString(int lineEndings, const char* charset, VxString& out);
  const char* unzipToString(int lineEndings, const char* charset);
  VxTask* UnzipToStringAsync(int lineEndings, const char* charset);
  bool Copy(VxByteData* out);
  bool CopyToBase64(VxString& out);
  const char* copyToBase64();
  bool CopyToHex(VxString& out);
  const char* copyToHex();
  bool ReplaceData(VxByteData* data);
  bool ReplaceString(const char* text, const char* charset);
  bool AppendData(VxByteData* data);
  VxTask* AppendDataAsync(VxByteData* data);
  bool AppendString(const char* text, const char* charset);
  VxTask* AppendStringAsync(const char* text, const char* charset);
  VxDateTime* GetFileDateTime();
  void SetFileDateTime(VxDateTime* time);
  VxZipEntry* NextEntry();
  VxZipEntry* NextMatchingEntry(const char* pattern);
};
