/*
 * Forwards each operation to a BinDataImpl, whose lock is held while its byte buffer is read or
 * changed. Text arguments pass through the call object, which turns them into UTF-8 first.
 */
#include "toolkit/api/vx_bin_data.h"

#include <new>

#include "toolkit/api/bin_data_impl.h"
#include "toolkit/core/char_builder.h"

VxBinData::VxBinData() : WrapperBase(BinDataImpl::create()) {}
VxBinData::~VxBinData() = default;
VxBinData* VxBinData::createNew() { return new (std::nothrow) VxBinData; }

void VxBinData::AppendBinary(const void* bytes, std::int32_t n) {
  // Null or a count of zero or less is ignored without a report.
  if (!bytes || n <= 0) return;
  useImpl<BinDataImpl>([&](BinDataImpl& bd, PublicCall&) {
    LockGuard lock(&bd);
    bd.bytes().append(bytes, static_cast<std::uint32_t>(n));
  });
}

bool VxBinData::AppendEncoded(const char* text, const char* encoding) {
  return callSync<BinDataImpl>([&](BinDataImpl& bd, PublicCall& call) {
    CharBuilder in;
    in.setSb(call.text(text).getUtf8Sb());
    ByteBuffer decoded;
    // Decoding goes to a local buffer before the lock is taken, so bad text leaves the stored
    // bytes unchanged and other threads do not wait for the decoding.
    if (!in.decodeBinary(call.text(encoding).getUtf8(), decoded, nullptr)) return false;
    LockGuard lock(&bd);
    return bd.bytes().append(decoded.getData(), decoded.getSize());
  });
}

void VxBinData::Clear() {
  useImpl<BinDataImpl>([](BinDataImpl& bd, PublicCall&) {
    LockGuard lock(&bd);
    bd.bytes().clear();
  });
}

std::int32_t VxBinData::get_NumBytes() {
  return useImpl<BinDataImpl>(0, [](BinDataImpl& bd, PublicCall&) {
    LockGuard lock(&bd);
    return static_cast<std::int32_t>(bd.bytes().getSize());
  });
}

bool VxBinData::GetEncoded(const char* encoding, VxString& out) {
  return callSync<BinDataImpl>([&](BinDataImpl& bd, PublicCall& call) {
    CharBuilder text;
    LockGuard lock(&bd);
    // A failed encoding returns before the target is cleared, so out keeps its old text.
    if (!bd.bytes().encode(call.text(encoding).getUtf8(), text)) return false;
    MultiString* target = VxString::getImpl(out);
    target->clear();
    return target->setUtf8Sb(text);
  });
}

const char* VxBinData::getEncoded(const char* encoding) {
  return textResult([&](VxString& out) { return GetEncoded(encoding, out); });
}
