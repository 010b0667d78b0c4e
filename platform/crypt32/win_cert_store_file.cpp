#include "platform/crypt32/win_cert_store_file.h"

namespace {

constexpr DWORD kMagic = 0x54524543;  // "CERT"
constexpr std::size_t kHeaderSize = 8;
constexpr std::size_t kElementHead = 12;
// Property ids Windows defines or leaves to users stop below this.
constexpr DWORD kPropertyIdLimit = 0x10000;

DWORD readDword(const BYTE* p) {
  return DWORD(p[0]) | DWORD(p[1]) << 8 | DWORD(p[2]) << 16 | DWORD(p[3]) << 24;
}

void putDword(std::vector<BYTE>& out, DWORD v) {
  for (int i = 0; i < 4; ++i) out.push_back(BYTE(v >> (8 * i)));
}

void putElement(std::vector<BYTE>& out, DWORD id, DWORD encoding, const std::vector<BYTE>& bytes) {
  putDword(out, id);
  putDword(out, encoding);
  putDword(out, DWORD(bytes.size()));
  out.insert(out.end(), bytes.begin(), bytes.end());
}

bool isContext(DWORD id) { return id >= kStoreElementCertificate && id <= kStoreElementCtl; }

}  // namespace

namespace win {

bool ReadStoreFile(const BYTE* data, std::size_t size, StoreFileContents& out, DWORD& error) {
  out = StoreFileContents{};
  StoreFileContents read;
  const auto fail = [&error] {
    error = CRYPT_E_FILE_ERROR;
    return false;
  };
  if (!data || size < kHeaderSize || readDword(data) != 0 || readDword(data + 4) != kMagic) return fail();
  std::size_t at = kHeaderSize;
  for (;;) {
    if (size - at < kElementHead) return fail();
    const DWORD id = readDword(data + at);
    const DWORD encoding = readDword(data + at + 4);
    const DWORD length = readDword(data + at + 8);
    at += kElementHead;
    if (length > size - at) return fail();
    if (id == kStoreElementEnd) {
      if (length != 0) return fail();
      break;
    }
    if (id >= kPropertyIdLimit) return fail();
    const BYTE* bytes = data + at;
    at += length;
    if (isContext(id)) {
      if (length == 0) return fail();
      StoreFileContext context;
      context.kind = id;
      context.encoding = encoding;
      context.encoded.assign(bytes, bytes + length);
      context.properties.swap(read.trailing);
      read.contexts.push_back(std::move(context));
    } else {
      read.trailing.push_back(StoreFileProperty{id, encoding, std::vector<BYTE>(bytes, bytes + length)});
    }
  }
  out = std::move(read);
  return true;
}

std::vector<BYTE> WriteStoreFile(const StoreFileContents& contents) {
  std::vector<BYTE> out;
  putDword(out, 0);
  putDword(out, kMagic);
  const auto putProperties = [&out](const std::vector<StoreFileProperty>& properties) {
    for (const auto& p : properties) putElement(out, p.id, p.encoding, p.value);
  };
  for (const auto& c : contents.contexts) {
    putProperties(c.properties);
    putElement(out, c.kind, c.encoding, c.encoded);
  }
  putProperties(contents.trailing);
  putElement(out, kStoreElementEnd, 0, {});
  return out;
}

}  // namespace win
