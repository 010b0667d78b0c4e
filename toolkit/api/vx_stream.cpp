#include "toolkit/api/vx_stream.h"

#include <new>

#include "toolkit/api/bin_data_impl.h"
#include "toolkit/api/stream_impl.h"
#include "toolkit/api/string_builder_impl.h"
#include "toolkit/api/vx_base_progress.h"
#include "toolkit/api/vx_bin_data.h"
#include "toolkit/api/vx_byte_data.h"
#include "toolkit/api/vx_string_builder.h"
#include "toolkit/io/task.h"

namespace {

bool runStreamTask(ImplBase* caller, TaskImpl* task) {
  auto* stream = dynamic_cast<StreamImpl*>(caller);
  if (!stream || !ImplBase::hasValidTag(task)) return false;
  const bool ok = stream->RunStream(task->progressRecord());
  stream->setLastMethodSuccess(ok);
  task->setResultBool(ok);
  return ok;
}

}  // namespace

VxStream::VxStream() : CallbackWrapperBase(StreamImpl::create(), kBaseCallbackKind) {}
VxStream::~VxStream() = default;
VxStream* VxStream::createNew() { return new (std::nothrow) VxStream; }

int VxStream::get_HeartbeatMs() {
  return useImpl<ImplBase>(0, [](ImplBase& impl, PublicCall&) { return impl.getHeartbeatMs(); });
}
void VxStream::put_HeartbeatMs(int ms) {
  useImpl<ImplBase>([&](ImplBase& impl, PublicCall&) { impl.setHeartbeatMs(ms); });
}
int VxStream::get_PercentDoneScale() {
  return useImpl<ImplBase>(0, [](ImplBase& impl, PublicCall&) { return impl.getPercentDoneScale(); });
}
void VxStream::put_PercentDoneScale(int scale) {
  useImpl<ImplBase>([&](ImplBase& impl, PublicCall&) { impl.setPercentDoneScale(scale); });
}

#define VX_STREAM_INT_PROPERTY(Name, getter, setter, Type)                                                   \
  int VxStream::get_##Name() {                                                                              \
    return useImpl<StreamImpl>(0, [](StreamImpl& s, PublicCall&) { return static_cast<int>(s.getter()); }); \
  }                                                                                                         \
  void VxStream::put_##Name(int v) {                                                                        \
    useImpl<StreamImpl>([&](StreamImpl& s, PublicCall&) { s.setter(static_cast<Type>(v)); });               \
  }
VX_STREAM_INT_PROPERTY(ReadTimeoutMs, getReadTimeoutMs, setReadTimeoutMs, std::uint32_t)
VX_STREAM_INT_PROPERTY(WriteTimeoutMs, getWriteTimeoutMs, setWriteTimeoutMs, std::uint32_t)
VX_STREAM_INT_PROPERTY(ChunkSize, getChunkSize, setChunkSize, std::uint32_t)
VX_STREAM_INT_PROPERTY(SourceFilePart, getSourceFilePart, setSourceFilePart, std::int32_t)
VX_STREAM_INT_PROPERTY(SourceFilePartSize, getSourceFilePartSize, setSourceFilePartSize, std::int32_t)
VX_STREAM_INT_PROPERTY(Length, getLength32, setLength32, std::int32_t)
#undef VX_STREAM_INT_PROPERTY

std::int64_t VxStream::get_Length64() {
  return useImpl<StreamImpl>(std::int64_t{-1}, [](StreamImpl& s, PublicCall&) { return s.getLength(); });
}
void VxStream::put_Length64(std::int64_t n) {
  useImpl<StreamImpl>([&](StreamImpl& s, PublicCall&) { s.setLength(n); });
}

#define VX_STREAM_TEXT_PROPERTY(Name, lower, getter, setter)                                          \
  void VxStream::get_##Name(VxString& out) {                                                         \
    useImpl<StreamImpl>([&](StreamImpl& s, PublicCall&) { s.getter(*VxString::getImpl(out)); });     \
  }                                                                                                  \
  const char* VxStream::lower() {                                                                    \
    return textResult([&](VxString& out) { get_##Name(out); });                                      \
  }                                                                                                  \
  void VxStream::put_##Name(const char* v) {                                                         \
    useImpl<StreamImpl>([&](StreamImpl& s, PublicCall& call) { s.setter(call.text(v)); });           \
  }
VX_STREAM_TEXT_PROPERTY(StringCharset, stringCharset, getStringCharset, setStringCharset)
VX_STREAM_TEXT_PROPERTY(SourceFile, sourceFile, getSourceFile, setSourceFile)
VX_STREAM_TEXT_PROPERTY(SinkFile, sinkFile, getSinkFile, setSinkFile)
#undef VX_STREAM_TEXT_PROPERTY

bool VxStream::get_StringBom() {
  return useImpl<StreamImpl>(false, [](StreamImpl& s, PublicCall&) { return s.getStringBom(); });
}
void VxStream::put_StringBom(bool on) {
  useImpl<StreamImpl>([&](StreamImpl& s, PublicCall&) { s.setStringBom(on); });
}

#define VX_STREAM_QUERY(Type, Name, call)                                               \
  Type VxStream::Name() {                                                               \
    return useImpl<StreamImpl>(Type{}, [](StreamImpl& s, PublicCall&) { return call; }); \
  }
VX_STREAM_QUERY(bool, get_EndOfStream, s.EndOfStream())
VX_STREAM_QUERY(bool, get_DataAvailable, s.DataAvailable())
VX_STREAM_QUERY(bool, get_CanRead, s.CanRead())
VX_STREAM_QUERY(bool, get_CanWrite, s.CanWrite())
VX_STREAM_QUERY(bool, get_IsWriteClosed, s.IsWriteClosed())
VX_STREAM_QUERY(int, get_ReadFailReason, s.ReadFailReason())
VX_STREAM_QUERY(int, get_WriteFailReason, s.WriteFailReason())
#undef VX_STREAM_QUERY

bool VxStream::SetSourceStream(VxStream* upstream) {
  return callSync<StreamImpl>([&](StreamImpl& s, PublicCall& call) {
    StreamImpl* other = call.object<StreamImpl>(upstream);
    return other && s.SetSourceStream(other);
  });
}
bool VxStream::SetSinkStream(VxStream* downstream) {
  return callSync<StreamImpl>([&](StreamImpl& s, PublicCall& call) {
    StreamImpl* other = call.object<StreamImpl>(downstream);
    return other && s.SetSinkStream(other);
  });
}
bool VxStream::SetSourceString(const char* text, const char* charset) {
  return callSync<StreamImpl>(
      [&](StreamImpl& s, PublicCall& call) { return s.SetSourceString(call.text(text), call.text(charset)); });
}
bool VxStream::SetSourceBytes(VxByteData& bytes) {
  return callSync<StreamImpl>([&](StreamImpl& s, PublicCall&) {
    ByteBuffer* b = bytes.getByteBuffer();
    return b && s.SetSourceBytes(*b);
  });
}
void VxStream::Reset() {
  useImpl<StreamImpl>([](StreamImpl& s, PublicCall&) { s.Reset(); });
}
bool VxStream::GetNumberByName(const char* name, VxString& out) {
  return callSync<StreamImpl>(
      [&](StreamImpl& s, PublicCall& call) { return s.NumberByName(call.text(name), *VxString::getImpl(out)); });
}

bool VxStream::ReadBytes(VxByteData& out) {
  return callSync<StreamImpl>([&](StreamImpl& s, PublicCall& call) {
    ByteBuffer* b = out.getByteBuffer();
    return b && s.ReadBytes(*b, call.sink());
  });
}
bool VxStream::ReadBd(VxBinData* out) {
  return callSync<StreamImpl>([&](StreamImpl& s, PublicCall& call) {
    BinDataImpl* bd = call.object<BinDataImpl>(out);
    if (!bd) return false;
    LockGuard lock(bd);
    return s.ReadBd(bd->bytes(), call.sink());
  });
}
bool VxStream::ReadBytesENC(const char* encoding, VxString& out) {
  return callSync<StreamImpl>([&](StreamImpl& s, PublicCall& call) {
    return s.ReadBytesENC(call.text(encoding), *VxString::getImpl(out), call.sink());
  });
}
const char* VxStream::readBytesENC(const char* encoding) {
  return textResult([&](VxString& out) { return ReadBytesENC(encoding, out); });
}
bool VxStream::ReadNBytes(int n, VxByteData& out) {
  return callSync<StreamImpl>([&](StreamImpl& s, PublicCall& call) {
    ByteBuffer* b = out.getByteBuffer();
    return n >= 0 && b && s.ReadNBytes(static_cast<std::uint32_t>(n), *b, call.sink());
  });
}
bool VxStream::ReadNBytesENC(int n, const char* encoding, VxString& out) {
  return callSync<StreamImpl>([&](StreamImpl& s, PublicCall& call) {
    return n >= 0 && s.ReadNBytesENC(static_cast<std::uint32_t>(n), call.text(encoding), *VxString::getImpl(out),
                                     call.sink());
  });
}
const char* VxStream::readNBytesENC(int n, const char* encoding) {
  return textResult([&](VxString& out) { return ReadNBytesENC(n, encoding, out); });
}
bool VxStream::ReadString(VxString& out) {
  return callSync<StreamImpl>(
      [&](StreamImpl& s, PublicCall& call) { return s.ReadString(*VxString::getImpl(out), call.sink()); });
}
const char* VxStream::readString() {
  return textResult([&](VxString& out) { return ReadString(out); });
}
bool VxStream::ReadSb(VxStringBuilder* out) {
  return callSync<StreamImpl>([&](StreamImpl& s, PublicCall& call) {
    StringBuilderImpl* sb = call.object<StringBuilderImpl>(out);
    if (!sb) return false;
    LockGuard lock(sb);
    return s.ReadSb(sb->text(), call.sink());
  });
}
bool VxStream::ReadToCRLF(VxString& out) {
  return callSync<StreamImpl>(
      [&](StreamImpl& s, PublicCall& call) { return s.ReadToCRLF(*VxString::getImpl(out), call.sink()); });
}
const char* VxStream::readToCRLF() {
  return textResult([&](VxString& out) { return ReadToCRLF(out); });
}
bool VxStream::ReadUntilMatch(const char* match, VxString& out) {
  return callSync<StreamImpl>([&](StreamImpl& s, PublicCall& call) {
    return s.ReadUntilMatch(call.text(match), *VxString::getImpl(out), call.sink());
  });
}
const char* VxStream::readUntilMatch(const char* match) {
  return textResult([&](VxString& out) { return ReadUntilMatch(match, out); });
}

bool VxStream::WriteBytes(VxByteData& bytes) {
  return callSync<StreamImpl>([&](StreamImpl& s, PublicCall& call) {
    ByteBuffer* b = bytes.getByteBuffer();
    return b && s.WriteBytes(*b, call.sink());
  });
}
bool VxStream::WriteBytes2(const void* bytes, std::uint32_t n) {
  return callSync<StreamImpl>([&](StreamImpl& s, PublicCall& call) {
    ByteBuffer b;
    if (bytes && n) b.borrowConstData(static_cast<const std::uint8_t*>(bytes), n);
    return s.WriteBytes(b, call.sink());
  });
}
bool VxStream::WriteBd(VxBinData* bytes) {
  return callSync<StreamImpl>([&](StreamImpl& s, PublicCall& call) {
    BinDataImpl* bd = call.object<BinDataImpl>(bytes);
    if (!bd) return false;
    LockGuard lock(bd);
    return s.WriteBd(bd->bytes(), call.sink());
  });
}
bool VxStream::WriteByte(int value) {
  return callSync<StreamImpl>([&](StreamImpl& s, PublicCall& call) { return s.WriteByte(value, call.sink()); });
}
bool VxStream::WriteBytesENC(const char* text, const char* encoding) {
  return callSync<StreamImpl>([&](StreamImpl& s, PublicCall& call) {
    return s.WriteBytesENC(call.text(text), call.text(encoding), call.sink());
  });
}
bool VxStream::WriteString(const char* text) {
  return callSync<StreamImpl>(
      [&](StreamImpl& s, PublicCall& call) { return s.WriteString(call.text(text), call.sink()); });
}
bool VxStream::WriteSb(VxStringBuilder* text) {
  return callSync<StreamImpl>([&](StreamImpl& s, PublicCall& call) {
    StringBuilderImpl* sb = call.object<StringBuilderImpl>(text);
    if (!sb) return false;
    LockGuard lock(sb);
    return s.WriteSb(sb->text(), call.sink());
  });
}
bool VxStream::WriteClose() {
  return callSync<StreamImpl>([&](StreamImpl& s, PublicCall& call) { return s.WriteClose(call.sink()); });
}

bool VxStream::RunStream() {
  return callSync<StreamImpl>([&](StreamImpl& s, PublicCall& call) { return s.RunStream(call.sink()); });
}
VxTask* VxStream::RunStreamAsync() {
  return callAsync("RunStreamAsync", runStreamTask, [](TaskImpl&, bool) { return true; });
}
