#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>

#include "platform/gdi32/images.h"
#include "platform/shell32/win_picture.h"

namespace {

constexpr LONG kHimetricPerInch = 2540;
constexpr LONG kPixelsPerInch = 96;

// An object that offers one interface besides IUnknown.
template <class Interface>
HRESULT QueryOne(Interface* self, REFIID offered, REFIID iid, void** out) {
  if (!out) return E_POINTER;
  if (iid == IID_IUnknown || iid == offered) {
    self->AddRef();
    *out = self;
    return S_OK;
  }
  *out = nullptr;
  return E_NOINTERFACE;
}

LONG ToHimetric(int pixels) { return LONG(std::int64_t(pixels) * kHimetricPerInch / kPixelsPerInch); }

class HGlobalStream final : public IStream {
 public:
  HGlobalStream(HGLOBAL block, bool deleteOnRelease) : block_(block), deleteOnRelease_(deleteOnRelease) {}
  HRESULT QueryInterface(REFIID iid, void** out) override { return QueryOne(this, IID_IStream, iid, out); }
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    const ULONG left = --refs_;
    if (left == 0) {
      if (deleteOnRelease_) GlobalFree(block_);
      delete this;
    }
    return left;
  }
  HRESULT Read(void* out, ULONG size, ULONG* read) override {
    const SIZE_T total = GlobalSize(block_);
    const auto* data = static_cast<const BYTE*>(GlobalLock(block_));
    if (!data && total) return E_FAIL;
    const SIZE_T n = std::min<SIZE_T>(size, total - std::min(total, at_));
    if (n) std::memcpy(out, data + at_, n);
    GlobalUnlock(block_);
    at_ += n;
    if (read) *read = ULONG(n);
    return n == size ? S_OK : S_FALSE;
  }

 private:
  HGLOBAL block_;
  bool deleteOnRelease_;
  SIZE_T at_ = 0;
  std::atomic<ULONG> refs_{1};
};

class Picture final : public IPicture {
 public:
  explicit Picture(ui::Image image) : image_(std::move(image)) {}
  HRESULT QueryInterface(REFIID iid, void** out) override { return QueryOne(this, IID_IPicture, iid, out); }
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT get_Width(OLE_XSIZE_HIMETRIC* width) override {
    if (!width) return E_POINTER;
    *width = ToHimetric(image_.width);
    return S_OK;
  }
  HRESULT get_Height(OLE_YSIZE_HIMETRIC* height) override {
    if (!height) return E_POINTER;
    *height = ToHimetric(image_.height);
    return S_OK;
  }
  HRESULT Render(HDC dc, LONG x, LONG y, LONG cx, LONG cy, OLE_XPOS_HIMETRIC xSrc, OLE_YPOS_HIMETRIC ySrc,
                 OLE_XSIZE_HIMETRIC cxSrc, OLE_YSIZE_HIMETRIC cySrc, LPCRECT) override {
    if (!dc || cx <= 0 || cy <= 0 || cxSrc == 0 || cySrc == 0) return E_INVALIDARG;
    const double hmWidth = ToHimetric(image_.width), hmHeight = ToHimetric(image_.height);
    for (LONG dy = 0; dy < cy; ++dy) {
      // HIMETRIC y runs upwards from the picture's bottom.
      const double hy = ySrc + (dy + 0.5) * double(cySrc) / double(cy);
      const int sy = int((hmHeight - hy) * image_.height / hmHeight);
      if (sy < 0 || sy >= image_.height) continue;
      for (LONG dx = 0; dx < cx; ++dx) {
        const double hx = xSrc + (dx + 0.5) * double(cxSrc) / double(cx);
        const int sx = int(hx * image_.width / hmWidth);
        if (sx < 0 || sx >= image_.width) continue;
        const std::uint32_t p = image_.at(sx, sy);
        if ((p >> 24) < 128) continue;
        SetPixel(dc, int(x + dx), int(y + dy), RGB((p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF));
      }
    }
    return S_OK;
  }

 private:
  ui::Image image_;
  std::atomic<ULONG> refs_{1};
};

}  // namespace

HRESULT CreateStreamOnHGlobal(HGLOBAL block, BOOL deleteOnRelease, IStream** stream) {
  if (!stream) return E_POINTER;
  *stream = nullptr;
  if (!block) return E_INVALIDARG;
  *stream = new HGlobalStream(block, deleteOnRelease != FALSE);
  return S_OK;
}

HRESULT OleLoadPicture(IStream* stream, LONG size, BOOL, REFIID iid, LPVOID* picture) {
  if (!picture) return E_POINTER;
  *picture = nullptr;
  if (!stream || size <= 0) return E_INVALIDARG;
  std::string bytes(size_t(size), '\0');
  ULONG read = 0;
  if (FAILED(stream->Read(bytes.data(), ULONG(size), &read))) return E_FAIL;
  bytes.resize(read);
  std::optional<ui::Image> image =
      bytes.compare(0, 3, "GIF") == 0 ? ui::DecodeGifFrame(bytes) : ui::DecodeImage(bytes);
  if (!image) return CTL_E_INVALIDPICTURE;
  auto* made = new Picture(std::move(*image));
  const HRESULT hr = made->QueryInterface(iid, picture);
  made->Release();
  return hr;
}
