/*
 * Shows a still picture, or plays a GIF of several frames, by composing into an off-screen bitmap
 * that the window's paint copies out. Loading walks the GIF's blocks twice, first to count the
 * frames and then to cut each into a small GIF that OLE decodes. Draw needs a successful load
 * before it; it renders a still at once or starts a thread that renders, waits and disposes frame
 * after frame. The mutex m_drawing guards the off-screen bitmap between that thread and the paint.
 * Stop joins the thread, and Unload calls it before it releases what the thread uses.
 */
#include "app/picture_ex.h"

#include <cstring>

#include "platform/kernel32/win_sync.h"
#include "platform/user32/win_resources.h"

namespace app {

// ---- the block walk
//
// A GIF is a 13-byte header (signature, version, logical screen), the
// global colour table, then blocks recognised by their first bytes, up to
// the trailer 0x3B. The walk keeps one offset; each step takes the block
// there and moves past it, and refuses a block whose length does not fit.

GifBlockWalk::GifBlockWalk(std::string_view data) : data_(data) {
  // The size test comes first, so the constructor's read of byte 10 and the screen size at bytes 6
  // to 9 stay inside the data.
  isGif_ = data.size() >= 13 && data.substr(0, 3) == "GIF" && (data.substr(3, 3) == "87a" || data.substr(3, 3) == "89a");
  if (!isGif_) return;
  const unsigned char packed = static_cast<unsigned char>(data[10]);
  // The high bit says that a table follows, and the low three bits n give 2^(n+1) colours of 3
  // bytes. A packed byte of 0xF7 gives 3 * 256 = 768, so the first block is at 781.
  globalTable_ = (packed & 0x80) ? 3u * (1u << ((packed & 7) + 1)) : 0;
  offset_ = 13 + globalTable_;
}

int GifBlockWalk::screenWidth() const { return isGif_ ? int(U16(6)) : 0; }
int GifBlockWalk::screenHeight() const { return isGif_ ? int(U16(8)) : 0; }

void GifBlockWalk::Rewind() { offset_ = 13 + globalTable_; }

// Reads the low byte first: E8 03 gives 1000. A read past the end gives 0.
unsigned GifBlockWalk::U16(size_t at) const {
  if (at + 2 > data_.size()) return 0;
  return unsigned(static_cast<unsigned char>(data_[at])) | unsigned(static_cast<unsigned char>(data_[at + 1])) << 8;
}

GifBlockWalk::Kind GifBlockWalk::KindAt(size_t at) const {
  if (at >= data_.size()) return Kind::kUnknown;
  const auto first = static_cast<unsigned char>(data_[at]);
  if (first == 0x2C) return Kind::kImage;
  if (first == 0x3B) return Kind::kTrailer;
  // An extension is known only by its second byte, so a lone 0x21 at the very end counts as
  // unknown.
  if (first != 0x21 || at + 1 >= data_.size()) return Kind::kUnknown;
  switch (static_cast<unsigned char>(data_[at + 1])) {
    case 0xFF: return Kind::kApplication;
    case 0xFE: return Kind::kComment;
    case 0xF9: return Kind::kGraphicControl;
    case 0x01: return Kind::kPlainText;
    default: return Kind::kUnknown;
  }
}

// A run of sub-blocks ended by a zero length byte, which it counts.
size_t GifBlockWalk::ChainLength(size_t at) const {
  size_t pos = at;
  for (;;) {
    // Zero can stand for failure because the shortest valid chain, a single zero byte, already has
    // length 1.
    if (pos >= data_.size()) return 0;
    const size_t n = static_cast<unsigned char>(data_[pos]);
    // The extra 1 is the length byte itself. The chain 03 a b c 00 moves by 4 and then by 1, so
    // its length is 5.
    pos += n + 1;
    if (n == 0) break;
  }
  return pos > data_.size() ? 0 : pos - at;
}

// The heads passed to withChain are the fixed bytes before the first sub-block: 14 is two marker
// bytes, a size byte and 11 bytes of identifier; 15 is the same with 12 bytes of text grid data.
size_t GifBlockWalk::LengthAt(size_t at) const {
  const auto withChain = [&](size_t head) -> size_t {
    const size_t chain = ChainLength(at + head);
    return chain ? head + chain : 0;
  };
  switch (KindAt(at)) {
    case Kind::kApplication: return withChain(14);
    case Kind::kComment: return withChain(2);
    // The whole block has a fixed size, so no chain is followed here; Skip compares the length
    // with the end of the data.
    case Kind::kGraphicControl: return 8;
    case Kind::kPlainText: return withChain(15);
    case Kind::kImage: {
      if (at + 10 > data_.size()) return 0;
      const auto packed = static_cast<unsigned char>(data_[at + 9]);
      const size_t local = (packed & 0x80) ? 3u * (1u << ((packed & 7) + 1)) : 0;
      // The 11 is the 10-byte image descriptor plus the code size byte that follows the local
      // table. With a packed byte of 0x81 the table takes 3 * 4 = 12 bytes, and the sub-blocks
      // start 23 bytes into the block.
      return withChain(11 + local);
    }
    case Kind::kTrailer: return 1;
    case Kind::kUnknown: break;
  }
  return 0;
}

// The offset moves only on success, so after a refused block the walk stays there and later calls
// fail in the same way.
bool GifBlockWalk::Skip() {
  const size_t length = LengthAt(offset_);
  if (length == 0 || offset_ + length > data_.size()) return false;
  offset_ += length;
  return true;
}

GifBlockWalk::Kind GifBlockWalk::SkipExtensions() {
  for (;;) {
    const Kind kind = KindAt(offset_);
    if (kind != Kind::kApplication && kind != Kind::kComment) return kind;
    if (!Skip()) return Kind::kUnknown;
  }
}

// Takes the same sequence as GetNextFrame: an optional graphic control, then an image or plain
// text, with comments and application blocks allowed before either. The two must accept the same
// blocks, or the count in Load would not match the frames cut afterwards.
bool GifBlockWalk::SkipNextGraphicBlock() {
  if (!isGif_) return false;
  Kind kind = SkipExtensions();
  if (kind == Kind::kUnknown || kind == Kind::kTrailer) return false;
  if (kind == Kind::kGraphicControl) {
    if (!Skip()) return false;
    kind = SkipExtensions();
    if (kind == Kind::kUnknown || kind == Kind::kTrailer) return false;
  }
  if (kind != Kind::kImage && kind != Kind::kPlainText) return false;
  return Skip();
}

std::optional<GifPiece> GifBlockWalk::GetNextFrame() {
  if (!isGif_) return std::nullopt;
  GifPiece piece;
  piece.disposal = 0;
  Kind kind = SkipExtensions();
  if (kind == Kind::kUnknown || kind == Kind::kTrailer) return std::nullopt;
  // Taken before the graphic control is skipped, so the control, and whatever extensions stand
  // between it and the image, go into the piece.
  const size_t start = offset_;
  if (kind == Kind::kGraphicControl) {
    // The fields below are read straight from the data, before Skip has checked the block's
    // length.
    if (offset_ + 8 > data_.size()) return std::nullopt;
    piece.delay = U16(offset_ + 4);
    // The disposal method is in bits 2 to 4: a packed byte of 0x09 gives 2, which Dispose answers
    // by filling the frame's rectangle with the background.
    piece.disposal = (static_cast<unsigned char>(data_[offset_ + 3]) >> 2) & 7;
    if (!Skip()) return std::nullopt;
    kind = SkipExtensions();
    if (kind == Kind::kUnknown || kind == Kind::kTrailer) return std::nullopt;
  } else {
    piece.delay = kNoDelay;
  }
  if (kind == Kind::kImage) {
    piece.left = int(U16(offset_ + 1));
    piece.top = int(U16(offset_ + 3));
    piece.width = int(U16(offset_ + 5));
    piece.height = int(U16(offset_ + 7));
  } else if (kind != Kind::kPlainText) {
    return std::nullopt;
  }
  if (!Skip()) return std::nullopt;
  const size_t head = 13 + globalTable_;
  piece.bytes.reserve(head + (offset_ - start) + 1);
  piece.bytes.append(data_.substr(0, head));
  piece.bytes.append(data_.substr(start, offset_ - start));
  piece.bytes.push_back('\x3B');
  return piece;
}

std::vector<GifPiece> SplitGif(std::string_view data) {
  GifBlockWalk walk(data);
  std::vector<GifPiece> pieces;
  while (auto piece = walk.GetNextFrame()) pieces.push_back(std::move(*piece));
  return pieces;
}

// A delay under 5 hundredths, and a frame without one, shows for 100 ms.
DWORD FrameWait(std::uint32_t delay) { return delay >= 5 && delay != kNoDelay ? DWORD(delay) * 10 : 100; }

}  // namespace app

namespace {

constexpr UINT kMenuColourBrush = 5;  // COLOR_MENU + 1 as a brush value

// An inch has 2540 HIMETRIC units, and adding half of that rounds to the nearest pixel: 1000 units
// at 96 dpi give 97270 / 2540 = 38. The 64-bit product cannot overflow for a 32-bit size.
int HimetricToPixels(LONG himetric, int dpi) { return int((std::int64_t(himetric) * dpi + 1270) / 2540); }

}  // namespace

const AFX_MSGMAP* CPictureEx::GetThisMessageMap() {
  using ThisClass = CPictureEx;
  static const AFX_MSGMAP_ENTRY entries[] = {ON_WM_PAINT() ON_WM_DESTROY() {0, 0, 0, 0, nullptr}};
  static const AFX_MSGMAP map = {&CWnd::GetThisMessageMap, entries};
  return &map;
}

// A manual-reset event stays signalled until Stop resets it, so a wait that begins just after Stop
// has set it also returns at once.
CPictureEx::CPictureEx() { m_exitEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr); }

CPictureEx::~CPictureEx() {
  // Must come before the event is closed, because the thread that Unload joins waits on that
  // event.
  Unload();
  if (m_exitEvent) CloseHandle(m_exitEvent);
}

BOOL CPictureEx::LoadGifResource(LPCWSTR name) {
  HMODULE module = AfxGetResourceHandle();
  HRSRC found = FindResourceW(module, name, u"GIF");
  if (!found) return FALSE;
  HGLOBAL loaded = LoadResource(module, found);
  const void* data = loaded ? LockResource(loaded) : nullptr;
  const DWORD size = SizeofResource(module, found);
  if (!data || size == 0) return FALSE;
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_NODISCARD, size);
  if (!block) return FALSE;
  void* copy = GlobalLock(block);
  if (!copy) {
    GlobalFree(block);
    return FALSE;
  }
  std::memcpy(copy, data, size);
  GlobalUnlock(block);
  const BOOL loadedOk = Load(block, size);
  // Load does not take ownership of the block, so it is freed here whether the load succeeded or
  // not.
  GlobalFree(block);
  return loadedOk;
}

bool CPictureEx::LoadSinglePicture(HGLOBAL block, DWORD size) {
  IStream* stream = nullptr;
  // FALSE leaves the block with the caller when the stream is released.
  if (FAILED(CreateStreamOnHGlobal(block, FALSE, &stream))) return false;
  const HRESULT hr = OleLoadPicture(stream, LONG(size), FALSE, IID_IPicture, reinterpret_cast<LPVOID*>(&m_picture));
  stream->Release();
  return SUCCEEDED(hr) && m_picture;
}

BOOL CPictureEx::Load(HGLOBAL block, DWORD size) {
  // Joins a running animation first, since the frames it reads are replaced below.
  Unload();
  const auto* data = static_cast<const char*>(GlobalLock(block));
  if (!data) return FALSE;
  m_dataSize = size;
  // The view points into the locked block, so the block stays locked for as long as the walk is
  // used. The smaller of the two sizes keeps the walk inside the real allocation.
  const std::string_view bytes(data, std::min<SIZE_T>(size, GlobalSize(block)));
  app::GifBlockWalk walk(bytes);
  if (!walk.isGif()) {
    GlobalUnlock(block);
    if (!LoadSinglePicture(block, size)) return FALSE;
    LONG hmWidth = 0, hmHeight = 0;
    m_picture->get_Width(&hmWidth);
    m_picture->get_Height(&hmHeight);
    HDC dc = ::GetDC(m_hWnd);
    const int dpiX = dc ? GetDeviceCaps(dc, LOGPIXELSX) : 96, dpiY = dc ? GetDeviceCaps(dc, LOGPIXELSY) : 96;
    if (dc) ::ReleaseDC(m_hWnd, dc);
    return PrepareDC(HimetricToPixels(hmWidth, dpiX), HimetricToPixels(hmHeight, dpiY));
  }
  m_isGif = 1;
  m_width = walk.screenWidth();
  m_height = walk.screenHeight();
  int frames = 0;
  while (walk.SkipNextGraphicBlock()) ++frames;
  if (frames == 0) {
    GlobalUnlock(block);
    return FALSE;
  }
  if (frames == 1) {
    GlobalUnlock(block);
    if (!LoadSinglePicture(block, size)) return FALSE;
    return PrepareDC(m_width, m_height);
  }
  walk.Rewind();
  while (auto piece = walk.GetNextFrame()) {
    // TRUE in the stream call below hands this block to the stream, which frees it on its last
    // release; only a failed call leaves it to be freed here. A frame that cannot be loaded is
    // left out and the others still play.
    HGLOBAL pieceBlock = GlobalAlloc(GMEM_FIXED, piece->bytes.size());
    if (!pieceBlock) continue;
    std::memcpy(GlobalLock(pieceBlock), piece->bytes.data(), piece->bytes.size());
    GlobalUnlock(pieceBlock);
    IStream* stream = nullptr;
    if (FAILED(CreateStreamOnHGlobal(pieceBlock, TRUE, &stream))) {
      GlobalFree(pieceBlock);
      continue;
    }
    IPicture* picture = nullptr;
    if (SUCCEEDED(OleLoadPicture(stream, LONG(piece->bytes.size()), FALSE, IID_IPicture,
                                 reinterpret_cast<LPVOID*>(&picture))) &&
        picture) {
      m_frames.push_back(GifFrame{picture, piece->width, piece->height, piece->left, piece->top, piece->delay,
                                  piece->disposal});
    }
    stream->Release();
  }
  GlobalUnlock(block);
  if (m_frames.empty()) return FALSE;
  return PrepareDC(m_width, m_height);
}

bool CPictureEx::PrepareDC(int width, int height) {
  if (width <= 0 || height <= 0) return false;
  m_width = width;
  m_height = height;
  ::SetWindowPos(m_hWnd, nullptr, 0, 0, width, height, SWP_NOMOVE | SWP_NOZORDER);
  HDC windowDC = ::GetDC(m_hWnd);
  if (!windowDC) return false;
  m_memDC = CreateCompatibleDC(windowDC);
  // Made from the window's DC because a new memory DC holds a monochrome bitmap, and a bitmap
  // compatible with it would have no colours.
  m_memBitmap = m_memDC ? CreateCompatibleBitmap(windowDC, width, height) : nullptr;
  ::ReleaseDC(m_hWnd, windowDC);
  if (!m_memDC || !m_memBitmap) {
    if (m_memBitmap) DeleteObject(m_memBitmap);
    if (m_memDC) DeleteDC(m_memDC);
    m_memDC = nullptr;
    m_memBitmap = nullptr;
    return false;
  }
  // The DC's first bitmap is kept so that Unload can select it back; a bitmap still selected into
  // a DC cannot be deleted.
  m_memPrevBitmap = static_cast<HBITMAP>(SelectObject(m_memDC, m_memBitmap));
  m_background = GetSysColor(COLOR_BTNFACE);
  const RECT all{0, 0, width, height};
  FillRect(m_memDC, &all, reinterpret_cast<HBRUSH>(UINT_PTR(kMenuColourBrush)));
  m_initialised = 1;
  return true;
}

bool CPictureEx::Render(IPicture* picture, int x, int y, int cx, int cy) {
  LONG hmWidth = 0, hmHeight = 0;
  picture->get_Width(&hmWidth);
  picture->get_Height(&hmHeight);
  // OLE pictures measure height upwards, so the source starts at the full height and runs by the
  // negative height; otherwise the picture would come out upside down. Callers hold m_drawing.
  return SUCCEEDED(picture->Render(m_memDC, x, y, cx, cy, 0, hmHeight, hmWidth, -hmHeight, nullptr));
}

void CPictureEx::Draw() {
  if (!m_initialised) return;
  if (m_isGif && m_frames.size() > 1) {
    if (m_thread) return;  // already playing
    // The thread works on this object, which must therefore outlive it. The thread handle also
    // marks the animation as started until Stop clears it.
    m_thread = CreateThread(nullptr, 0, ThreadProc, this, 0, nullptr);
    return;
  }
  if (!m_picture) return;
  bool drawn;
  {
    std::lock_guard lock(m_drawing);
    drawn = Render(m_picture, 0, 0, m_width, m_height);
  }
  if (drawn) ::InvalidateRect(m_hWnd, nullptr, FALSE);
}

DWORD WINAPI CPictureEx::ThreadProc(LPVOID control) {
  static_cast<CPictureEx*>(control)->ThreadAnimation();
  return 0;
}

// Takes no lock itself: both callers already hold m_drawing, which is not recursive.
void CPictureEx::FillBackground(const RECT& rect) {
  HBRUSH brush = CreateSolidBrush(m_background);
  FillRect(m_memDC, &rect, brush);
  DeleteObject(brush);
}

// Undoes a shown frame before the next is drawn. Method 2 clears its rectangle, 3 puts back the
// saved pixels, and other values leave the picture as it is. Clearing m_saveDC lets a later frame
// with method 3 save its own area.
void CPictureEx::Dispose(const GifFrame& frame) {
  std::lock_guard lock(m_drawing);
  if (frame.disposal == 2) {
    FillBackground(RECT{frame.left, frame.top, frame.left + frame.width, frame.top + frame.height});
  } else if (frame.disposal == 3 && m_saveDC) {
    BitBlt(m_memDC, frame.left, frame.top, frame.width, frame.height, m_saveDC, 0, 0, SRCCOPY);
    SelectObject(m_saveDC, m_savePrevBitmap);
    DeleteObject(m_saveBitmap);
    DeleteDC(m_saveDC);
    m_saveDC = nullptr;
    m_saveBitmap = m_savePrevBitmap = nullptr;
  }
}

void CPictureEx::ThreadAnimation() {
  m_playing = 1;
  // Stop keeps m_currentFrame, so a later Draw resumes at the frame that was showing; it is
  // disposed of first because the loop draws it again.
  if (m_currentFrame < m_frames.size()) Dispose(m_frames[m_currentFrame]);
  while (!m_exitRequested) {
    const GifFrame& frame = m_frames[m_currentFrame];
    if (frame.picture) {
      bool drawn;
      {
        std::lock_guard lock(m_drawing);
        // The area is saved before the frame is rendered over it, because Dispose needs the pixels
        // from underneath.
        if (frame.disposal == 3 && !m_saveDC && frame.width > 0 && frame.height > 0) {
          m_saveDC = CreateCompatibleDC(m_memDC);
          m_saveBitmap = m_saveDC ? CreateCompatibleBitmap(m_memDC, frame.width, frame.height) : nullptr;
          if (m_saveBitmap) {
            m_savePrevBitmap = static_cast<HBITMAP>(SelectObject(m_saveDC, m_saveBitmap));
            BitBlt(m_saveDC, 0, 0, frame.width, frame.height, m_memDC, frame.left, frame.top, SRCCOPY);
          } else if (m_saveDC) {
            DeleteDC(m_saveDC);
            m_saveDC = nullptr;
          }
        }
        drawn = frame.width > 0 && frame.height > 0 &&
                Render(frame.picture, frame.left, frame.top, frame.width, frame.height);
      }
      if (drawn) ::InvalidateRect(m_hWnd, nullptr, FALSE);
      if (m_exitRequested) break;
      // Waiting on the event instead of sleeping lets Stop cut a long delay short.
      WaitForSingleObject(m_exitEvent, app::FrameWait(frame.delay));
      if (m_exitRequested) break;
      Dispose(frame);
    }
    // After the last frame the whole picture is cleared, so each round starts on a plain
    // background.
    if (++m_currentFrame >= m_frames.size()) {
      m_currentFrame = 0;
      std::lock_guard lock(m_drawing);
      FillBackground(RECT{0, 0, m_width, m_height});
    }
  }
  m_playing = 0;
}

void CPictureEx::Stop() {
  m_playing = 0;
  m_exitRequested = 1;
  // The flag is set before the event, so a thread woken by it finds the request already there.
  if (m_exitEvent) SetEvent(m_exitEvent);
  if (m_thread) {
    // The thread's waits end on the event and its renders are short:
    // joining it means nothing draws once Stop returns.
    WaitForSingleObject(m_thread, INFINITE);
    CloseHandle(m_thread);
    m_thread = nullptr;
  }
  // Reset only after the join. If the event stayed set, the next animation's waits would all
  // return at once.
  if (m_exitEvent) ResetEvent(m_exitEvent);
  m_exitRequested = 0;
}

void CPictureEx::Unload() {
  Stop();
  if (m_picture) m_picture->Release();
  m_picture = nullptr;
  for (auto& frame : m_frames) {
    if (frame.picture) frame.picture->Release();
  }
  m_frames.clear();
  // Locked only after Stop: the thread needs this mutex to finish its drawing, so holding it
  // during the join could block both for ever.
  std::lock_guard lock(m_drawing);
  if (m_saveDC) {
    SelectObject(m_saveDC, m_savePrevBitmap);
    DeleteObject(m_saveBitmap);
    DeleteDC(m_saveDC);
  }
  if (m_memDC) {
    SelectObject(m_memDC, m_memPrevBitmap);
    DeleteObject(m_memBitmap);
    DeleteDC(m_memDC);
  }
  m_saveDC = m_memDC = nullptr;
  m_saveBitmap = m_savePrevBitmap = m_memBitmap = m_memPrevBitmap = nullptr;
  m_width = m_height = 0;
  m_background = RGB(255, 255, 255);
  m_currentFrame = 0;
  m_dataSize = 0;
  m_isGif = 0;
  m_initialised = 0;
}

bool CPictureEx::CopyPicture(HBITMAP* copyTo) const {
  std::lock_guard lock(m_drawing);
  if (!m_memDC || !copyTo) return false;
  HDC copyDC = CreateCompatibleDC(m_memDC);
  HBITMAP bitmap = CreateCompatibleBitmap(m_memDC, m_width, m_height);
  HGDIOBJ previous = SelectObject(copyDC, bitmap);
  BitBlt(copyDC, 0, 0, m_width, m_height, m_memDC, 0, 0, SRCCOPY);
  // The bitmap has to leave the DC before it is handed over; from then on the caller owns it and
  // must delete it.
  SelectObject(copyDC, previous);
  DeleteDC(copyDC);
  *copyTo = bitmap;
  return true;
}

void CPictureEx::OnPaint() {
  // Made even when there is no picture yet, because it validates the window's dirty region;
  // without that Windows would keep sending WM_PAINT.
  CPaintDC dc(this);
  std::lock_guard lock(m_drawing);
  if (m_memDC) ::BitBlt(dc.m_hDC, 0, 0, m_width, m_height, m_memDC, 0, 0, SRCCOPY);
}

void CPictureEx::OnDestroy() {
  // The thread invalidates the window through m_hWnd, so it is ended while the window is being
  // destroyed and not later.
  Stop();
  CStatic::OnDestroy();
}
