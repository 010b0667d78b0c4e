/*
 * Declares the part of the Windows GDI interface that the windows and controls here draw with,
 * under the Windows names and values. The usual path is to create an object, select it into a
 * device context, draw, select the previous object back and then delete it. Attributes such as
 * text colour and background mode belong to the context and last until they are changed or
 * restored. Contexts come in pairs of calls: GetDC with ReleaseDC, BeginPaint with EndPaint,
 * CreateCompatibleDC with DeleteDC.
 */
#pragma once
// Drawing objects of the stand-in layer: bitmaps, brushes, fonts, pens and
// device contexts exist as objects with their attributes (sizes, colours,
// faces); the drawing calls check their arguments and succeed without
// producing pixels.
#include "platform/ui/win_user.h"

// GetObjectW fills this in for a bitmap handle; the painting code uses it to learn the size before
// centring or copying.
struct BITMAP {
  LONG bmType;
  LONG bmWidth;
  LONG bmHeight;
  LONG bmWidthBytes;
  WORD bmPlanes;
  WORD bmBitsPixel;
  LPVOID bmBits;
};

// The count includes the terminating null, so a face name has at most 31 characters.
inline constexpr int LF_FACESIZE = 32;
struct LOGFONTW {
  // In GDI a negative height is the height of the characters and a positive one that of the whole
  // cell, which includes the internal leading.
  LONG lfHeight;
  LONG lfWidth;
  LONG lfEscapement;
  LONG lfOrientation;
  LONG lfWeight;
  BYTE lfItalic;
  BYTE lfUnderline;
  BYTE lfStrikeOut;
  BYTE lfCharSet;
  BYTE lfOutPrecision;
  BYTE lfClipPrecision;
  BYTE lfQuality;
  BYTE lfPitchAndFamily;
  WCHAR lfFaceName[LF_FACESIZE];
};

struct LOGBRUSH {
  UINT lbStyle;
  COLORREF lbColor;
  ULONG_PTR lbHatch;
};

// Kinds reported by GetObjectType, which in GDI returns 0 for a handle that is not an object.
inline constexpr int OBJ_PEN = 1;
inline constexpr int OBJ_BRUSH = 2;
inline constexpr int OBJ_FONT = 6;
inline constexpr int OBJ_BITMAP = 7;

// Indexes for GetStockObject. Stock objects belong to the system, so callers do not have to delete
// them.
inline constexpr int WHITE_BRUSH = 0;
inline constexpr int LTGRAY_BRUSH = 1;
inline constexpr int GRAY_BRUSH = 2;
inline constexpr int BLACK_BRUSH = 4;
inline constexpr int NULL_BRUSH = 5;
inline constexpr int HOLLOW_BRUSH = NULL_BRUSH;
inline constexpr int BLACK_PEN = 7;
inline constexpr int DEFAULT_GUI_FONT = 17;

// With TRANSPARENT, text leaves the pixels between its strokes alone; with OPAQUE they are filled
// with the background colour.
inline constexpr int TRANSPARENT = 1;
inline constexpr int OPAQUE = 2;
inline constexpr int PS_SOLID = 0;
inline constexpr DWORD SRCCOPY = 0x00CC0020;

inline constexpr int FW_LIGHT = 300;
inline constexpr int FW_NORMAL = 400;
inline constexpr int FW_BOLD = 700;
inline constexpr BYTE ANSI_CHARSET = 0;
inline constexpr BYTE DEFAULT_CHARSET = 1;
inline constexpr BYTE OUT_DEFAULT_PRECIS = 0;
inline constexpr BYTE CLIP_DEFAULT_PRECIS = 0;
inline constexpr BYTE DEFAULT_QUALITY = 0;
inline constexpr BYTE DEFAULT_PITCH = 0;
inline constexpr BYTE FF_SWISS = 0x20;

// Indexes for GetSysColor and GetSysColorBrush, not colours themselves.
inline constexpr int COLOR_WINDOW = 5;
inline constexpr int COLOR_WINDOWTEXT = 8;
inline constexpr int COLOR_BTNFACE = 15;
inline constexpr int COLOR_BTNSHADOW = 16;
inline constexpr int COLOR_BTNTEXT = 18;
inline constexpr int COLOR_BTNHIGHLIGHT = 20;

// These bits are combined with OR. DT_VCENTER takes effect only together with DT_SINGLELINE.
inline constexpr UINT DT_CENTER = 0x0001;
inline constexpr UINT DT_RIGHT = 0x0002;
inline constexpr UINT DT_VCENTER = 0x0004;
inline constexpr UINT DT_SINGLELINE = 0x0020;
inline constexpr UINT DT_NOCLIP = 0x0100;
inline constexpr UINT DT_END_ELLIPSIS = 0x8000;

inline constexpr UINT LR_DEFAULTCOLOR = 0x0000;
inline constexpr UINT LR_LOADFROMFILE = 0x0010;
inline constexpr UINT LR_LOADMAP3DCOLORS = 0x1000;
inline constexpr UINT LR_DEFAULTSIZE = 0x0040;
inline constexpr UINT LR_SHARED = 0x8000;

// BeginPaint fills this in, and the same structure goes back to EndPaint.
struct PAINTSTRUCT {
  HDC hdc;
  BOOL fErase;
  RECT rcPaint;
};

HBITMAP CreateBitmap(int width, int height, UINT planes, UINT bitsPerPixel, const void* bits);
HBITMAP CreateCompatibleBitmap(HDC dc, int width, int height);
HBRUSH CreateSolidBrush(COLORREF colour);
// The brush belongs to the system; unlike one from CreateSolidBrush, it is not the caller's to
// delete.
HBRUSH GetSysColorBrush(int index);
HPEN CreatePen(int style, int width, COLORREF colour);
HFONT CreateFontW(int height, int width, int escapement, int orientation, int weight, DWORD italic,
                  DWORD underline, DWORD strikeOut, DWORD charSet, DWORD outPrecision, DWORD clipPrecision,
                  DWORD quality, DWORD pitchAndFamily, LPCWSTR face);
HFONT CreateFontIndirectW(const LOGFONTW* font);
HGDIOBJ GetStockObject(int index);
BOOL DeleteObject(HGDIOBJ object);
int GetObjectW(HGDIOBJ object, int size, LPVOID out);
DWORD GetObjectType(HGDIOBJ object);
COLORREF GetSysColor(int index);

HDC GetDC(HWND hwnd);
int ReleaseDC(HWND hwnd, HDC dc);
// BeginPaint also validates the update region. A WM_PAINT handler that skips it would be sent
// WM_PAINT again and again.
HDC BeginPaint(HWND hwnd, PAINTSTRUCT* paint);
BOOL EndPaint(HWND hwnd, const PAINTSTRUCT* paint);
HDC CreateCompatibleDC(HDC dc);
BOOL DeleteDC(HDC dc);
// Returns the object that was selected before. Keep it and select it back before deleting the new
// one, since an object should not be deleted while a context holds it.
HGDIOBJ SelectObject(HDC dc, HGDIOBJ object);
int SaveDC(HDC dc);
// A negative `saved` counts back from the latest save, so -1 undoes the last SaveDC.
BOOL RestoreDC(HDC dc, int saved);
int SetBkMode(HDC dc, int mode);
int GetBkMode(HDC dc);
COLORREF SetBkColor(HDC dc, COLORREF colour);
COLORREF SetTextColor(HDC dc, COLORREF colour);
COLORREF GetTextColor(HDC dc);
int IntersectClipRect(HDC dc, int left, int top, int right, int bottom);
int FillRect(HDC dc, const RECT* rect, HBRUSH brush);
// A length of -1 means the text is null-terminated. With DT_CALCRECT the call changes `rect`
// instead of drawing.
int DrawTextW(HDC dc, LPCWSTR text, int length, LPRECT rect, UINT format);
BOOL MoveToEx(HDC dc, int x, int y, LPPOINT previous);
BOOL LineTo(HDC dc, int x, int y);
BOOL BitBlt(HDC dest, int x, int y, int cx, int cy, HDC src, int sx, int sy, DWORD rop);
BOOL StretchBlt(HDC dest, int x, int y, int cx, int cy, HDC src, int sx, int sy, int scx, int scy, DWORD rop);
BOOL DrawIcon(HDC dc, int x, int y, HICON icon);

// The bitmap behind a BMP file's bytes (its size and depth are read from the
// headers); null when the bytes are not a BMP file.
HBITMAP CreateBitmapFromBmpBytes(const BYTE* data, size_t size);

namespace ui {
// Live drawing objects (for tests that check nothing leaks or is freed twice).
size_t LiveGdiObjectCount();
// The calls a test may check: how many times an object was deleted while
// live, and whether a handle is still live.
bool IsLiveGdiObject(HGDIOBJ object);
}  // namespace ui

using LOGFONT = LOGFONTW;
// An inline function, not a macro as in the Windows headers, so a class member with the same name
// is not rewritten by the preprocessor.
inline int GetObject(HGDIOBJ h, int n, LPVOID out) { return GetObjectW(h, n, out); }
inline HFONT CreateFont(int height, int width, int escapement, int orientation, int weight, DWORD italic,
                        DWORD underline, DWORD strikeOut, DWORD charSet, DWORD outPrecision, DWORD clipPrecision,
                        DWORD quality, DWORD pitchAndFamily, LPCWSTR face) {
  return CreateFontW(height, width, escapement, orientation, weight, italic, underline, strikeOut, charSet,
                     outPrecision, clipPrecision, quality, pitchAndFamily, face);
}
inline HFONT CreateFontIndirect(const LOGFONTW* f) { return CreateFontIndirectW(f); }
inline int DrawText(HDC dc, LPCWSTR t, int n, LPRECT r, UINT f) { return DrawTextW(dc, t, n, r, f); }
