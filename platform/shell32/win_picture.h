#pragma once
// The OLE picture loader over the layer's decoders: CreateStreamOnHGlobal
// makes a stream on a global memory block, OleLoadPicture reads a picture
// from it (PNG, GIF, BMP) and IPicture renders it into a device context.
// A GIF's picture is its first frame in the frame's own rectangle; pixels
// the picture leaves transparent keep what the context held.
#include "platform/gdi32/win_gdi.h"
#include "platform/kernel32/win_memory.h"
#include "platform/shell32/win_shell.h"

using OLE_XSIZE_HIMETRIC = LONG;
using OLE_YSIZE_HIMETRIC = LONG;
using OLE_XPOS_HIMETRIC = LONG;
using OLE_YPOS_HIMETRIC = LONG;

inline constexpr IID IID_IPicture = {0x7BF80980, 0xBF32, 0x101A, {0x8B, 0xBB, 0x00, 0xAA, 0x00, 0x30, 0x0C, 0xAB}};
inline constexpr IID IID_IStream = {0x0000000C, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr HRESULT CTL_E_INVALIDPICTURE = static_cast<HRESULT>(0x800A017Cu);

struct IStream : IUnknown {
  // Reads up to `size` bytes from the current position.
  virtual HRESULT Read(void* out, ULONG size, ULONG* read) = 0;

 protected:
  ~IStream() = default;
};

struct IPicture : IUnknown {
  virtual HRESULT get_Width(OLE_XSIZE_HIMETRIC* width) = 0;
  virtual HRESULT get_Height(OLE_YSIZE_HIMETRIC* height) = 0;
  // Draws the source rectangle (HIMETRIC, y upwards from the bottom, so the
  // whole picture is (0, height) with extent (width, -height)) into
  // (x, y, cx, cy) of `dc`, scaled.
  virtual HRESULT Render(HDC dc, LONG x, LONG y, LONG cx, LONG cy, OLE_XPOS_HIMETRIC xSrc, OLE_YPOS_HIMETRIC ySrc,
                         OLE_XSIZE_HIMETRIC cxSrc, OLE_YSIZE_HIMETRIC cySrc, LPCRECT bounds) = 0;

 protected:
  ~IPicture() = default;
};

// With `deleteOnRelease` the stream frees the block when it is released.
HRESULT CreateStreamOnHGlobal(HGLOBAL block, BOOL deleteOnRelease, IStream** stream);
// Reads `size` bytes of the stream and decodes them; CTL_E_INVALIDPICTURE
// when they are no picture the layer reads.
HRESULT OleLoadPicture(IStream* stream, LONG size, BOOL runMode, REFIID iid, LPVOID* picture);
