#pragma once
// The animated picture: a static control that shows a picture of the
// program's resources and plays an animated GIF on a thread of its own.
// The GIF is cut by its block structure into one stand-alone GIF per frame
// (header, logical screen, global colour table, the frame's blocks and a
// trailer), which the OLE picture loader decodes; frames are composed into
// an off-screen bitmap that the paint copies to the window.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/mfc/mfc.h"
#include "platform/shell32/win_picture.h"

namespace app {

inline constexpr UINT kBusyAnimation = 146;  // resource of type "GIF"
inline constexpr std::uint32_t kNoDelay = 0xFFFFFFFFu;  // a frame without a graphic control extension

// One frame of a GIF as the split gives it.
struct GifPiece {
  std::string bytes;  // a stand-alone one-frame GIF
  std::uint32_t delay = kNoDelay;  // hundredths of a second
  int width = 0, height = 0, left = 0, top = 0;
  std::uint32_t disposal = 0;
};

// Walks a GIF's blocks from its first one. Every step checks its length
// against the data: a block that runs past the end ends the walk.
class GifBlockWalk {
 public:
  explicit GifBlockWalk(std::string_view data);
  bool isGif() const { return isGif_; }
  int screenWidth() const;
  int screenHeight() const;
  // Back to the first block.
  void Rewind();
  // Moves past one frame; false at the trailer or a block it cannot take.
  bool SkipNextGraphicBlock();
  // The next frame as a stand-alone GIF, or nothing.
  std::optional<GifPiece> GetNextFrame();

 private:
  enum class Kind { kApplication, kComment, kGraphicControl, kPlainText, kImage, kTrailer, kUnknown };
  Kind KindAt(size_t at) const;
  // The length of the block at `at`; 0 when it is unrecognised or does not fit.
  size_t LengthAt(size_t at) const;
  size_t ChainLength(size_t at) const;
  bool Skip();
  // Skips application and comment extensions; the kind then at the offset,
  // or kUnknown when a skip failed.
  Kind SkipExtensions();
  unsigned U16(size_t at) const;

  std::string_view data_;
  bool isGif_ = false;
  size_t globalTable_ = 0;
  size_t offset_ = 0;
};

// The frames of an animated or still GIF, in file order.
std::vector<GifPiece> SplitGif(std::string_view data);

// How long a frame is shown, in milliseconds.
DWORD FrameWait(std::uint32_t delay);

}  // namespace app

class CPictureEx : public CStatic {
 public:
  CPictureEx();
  ~CPictureEx() override;
  static const AFX_MSGMAP* GetThisMessageMap();
  const AFX_MSGMAP* GetMessageMap() const override { return GetThisMessageMap(); }

  BOOL LoadGifResource(LPCWSTR name);
  BOOL Load(HGLOBAL block, DWORD size);
  void Draw();
  // Ends the animation thread and waits for it: its waits end at once, so
  // nothing draws after Stop returns.
  void Stop();
  void Unload();

  int width() const { return m_width; }
  int height() const { return m_height; }
  size_t frameCount() const { return m_frames.size(); }
  bool isPlaying() const { return m_playing != 0; }
  bool hasThread() const { return m_thread != nullptr; }
  // The off-screen picture as it stands (for tests).
  bool CopyPicture(HBITMAP* copyTo) const;

 protected:
  afx_msg void OnPaint();
  afx_msg void OnDestroy();

 private:
  struct GifFrame {
    IPicture* picture = nullptr;
    int width = 0, height = 0, left = 0, top = 0;
    std::uint32_t delay = app::kNoDelay;
    std::uint32_t disposal = 0;
  };
  static DWORD WINAPI ThreadProc(LPVOID control);
  void ThreadAnimation();
  bool PrepareDC(int width, int height);
  bool LoadSinglePicture(HGLOBAL block, DWORD size);
  void Dispose(const GifFrame& frame);
  void FillBackground(const RECT& rect);
  bool Render(IPicture* picture, int x, int y, int cx, int cy);

  int m_width = 0, m_height = 0;
  COLORREF m_background = RGB(255, 255, 255);
  std::uint32_t m_currentFrame = 0;
  std::uint32_t m_dataSize = 0;
  int m_isGif = 0;
  std::atomic<int> m_playing{0};
  std::atomic<int> m_exitRequested{0};
  int m_initialised = 0;
  HDC m_memDC = nullptr;
  HDC m_saveDC = nullptr;
  HBITMAP m_saveBitmap = nullptr, m_savePrevBitmap = nullptr;
  HBITMAP m_memBitmap = nullptr, m_memPrevBitmap = nullptr;
  HANDLE m_thread = nullptr;
  HANDLE m_exitEvent = nullptr;
  IPicture* m_picture = nullptr;
  std::vector<GifFrame> m_frames;
  // The thread's drawing and the paint's copy of the off-screen picture.
  mutable std::mutex m_drawing;
};
