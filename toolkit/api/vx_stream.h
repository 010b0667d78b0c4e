#pragma once
// VxStream: the public stream, a conduit from a source (another stream, a
// file or a part of one, a string or bytes given once, or whoever writes
// into it) to a sink (another stream, a file, or whoever reads from it).
// One thread usually reads while another writes; RunStream pumps the source
// into the sink by itself, also as a task (RunStreamAsync).
#include <cstdint>

#include "toolkit/api/wrapper_base.h"

class VxBaseProgress;
class VxBinData;
class VxByteData;
class VxStringBuilder;
class VxTask;

class VxStream : public CallbackWrapperBase {
 public:
  VxStream();
  ~VxStream() override;
  static VxStream* createNew();

  VxBaseProgress* get_EventCallback() const { return get_CallbackObject(); }
  void put_EventCallback(VxBaseProgress* callback) { put_CallbackObject(callback); }
  int get_HeartbeatMs();
  void put_HeartbeatMs(int ms);
  int get_PercentDoneScale();
  void put_PercentDoneScale(int scale);

  // Properties.
  int get_ReadTimeoutMs();
  void put_ReadTimeoutMs(int ms);
  int get_WriteTimeoutMs();
  void put_WriteTimeoutMs(int ms);
  int get_ChunkSize();
  void put_ChunkSize(int n);
  void get_StringCharset(VxString& out);
  const char* stringCharset();
  void put_StringCharset(const char* name);
  bool get_StringBom();
  void put_StringBom(bool on);
  void get_SourceFile(VxString& out);
  const char* sourceFile();
  void put_SourceFile(const char* path);
  void get_SinkFile(VxString& out);
  const char* sinkFile();
  void put_SinkFile(const char* path);
  int get_SourceFilePart();
  void put_SourceFilePart(int n);
  int get_SourceFilePartSize();
  void put_SourceFilePartSize(int n);
  int get_Length();
  void put_Length(int n);
  std::int64_t get_Length64();
  void put_Length64(std::int64_t n);
  bool get_EndOfStream();
  bool get_DataAvailable();
  bool get_CanRead();
  bool get_CanWrite();
  bool get_IsWriteClosed();
  int get_ReadFailReason();
  int get_WriteFailReason();

  // Wiring.
  bool SetSourceStream(VxStream* upstream);
  bool SetSinkStream(VxStream* downstream);
  bool SetSourceString(const char* text, const char* charset);
  bool SetSourceBytes(VxByteData& bytes);
  void Reset();
  bool GetNumberByName(const char* name, VxString& out);

  // Reads.
  bool ReadBytes(VxByteData& out);
  bool ReadBd(VxBinData* out);
  bool ReadBytesENC(const char* encoding, VxString& out);
  const char* readBytesENC(const char* encoding);
  bool ReadNBytes(int n, VxByteData& out);
  bool ReadNBytesENC(int n, const char* encoding, VxString& out);
  const char* readNBytesENC(int n, const char* encoding);
  bool ReadString(VxString& out);
  const char* readString();
  bool ReadSb(VxStringBuilder* out);
  bool ReadToCRLF(VxString& out);
  const char* readToCRLF();
  bool ReadUntilMatch(const char* match, VxString& out);
  const char* readUntilMatch(const char* match);

  // Writes.
  bool WriteBytes(VxByteData& bytes);
  bool WriteBytes2(const void* bytes, std::uint32_t n);
  bool WriteBd(VxBinData* bytes);
  bool WriteByte(int value);
  bool WriteBytesENC(const char* text, const char* encoding);
  bool WriteString(const char* text);
  bool WriteSb(VxStringBuilder* text);
  bool WriteClose();

  bool RunStream();
  VxTask* RunStreamAsync();
};
