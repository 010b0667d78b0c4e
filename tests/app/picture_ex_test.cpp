#include "app/picture_ex.h"

#include <gif_lib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/gdi32/images.h"
#include "platform/user32/win_resources.h"
#include "tests/app/main_dialog_helpers.h"
#include "tests/app/walk_helpers.h"
#include "tests/support/test_root.h"
#include "tests/support/ui/window_driver.h"

namespace {

namespace fs = std::filesystem;

std::string ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A frame of a GIF written with giflib: a rectangle of one colour index.
struct FrameSpec {
  int left, top, width, height;
  int colour;       // index of the global table
  int delay;        // hundredths; -1: no graphic control extension
  int disposal;
};

int WriteToString(GifFileType* gif, const GifByteType* data, int length) {
  static_cast<std::string*>(gif->UserData)->append(reinterpret_cast<const char*>(data), size_t(length));
  return length;
}

// Colours: 0 white, 1 red, 2 blue, 3 green.
std::string MakeGif(int width, int height, const std::vector<FrameSpec>& frames) {
  std::string out;
  GifColorType colours[4] = {{255, 255, 255}, {255, 0, 0}, {0, 0, 255}, {0, 255, 0}};
  ColorMapObject* map = GifMakeMapObject(4, colours);
  int error = 0;
  GifFileType* gif = EGifOpen(&out, WriteToString, &error);
  EGifSetGifVersion(gif, true);
  EGifPutScreenDesc(gif, width, height, 2, 0, map);
  for (const auto& f : frames) {
    if (f.delay >= 0) {
      GraphicsControlBlock gcb{};
      gcb.DisposalMode = f.disposal;
      gcb.DelayTime = f.delay;
      gcb.TransparentColor = NO_TRANSPARENT_COLOR;
      GifByteType extension[4];
      EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, int(EGifGCBToExtension(&gcb, extension)), extension);
    }
    EGifPutImageDesc(gif, f.left, f.top, f.width, f.height, false, nullptr);
    std::vector<GifPixelType> row(size_t(f.width), GifPixelType(f.colour));
    for (int y = 0; y < f.height; ++y) EGifPutLine(gif, row.data(), f.width);
  }
  EGifCloseFile(gif, &error);
  GifFreeMapObject(map);
  return out;
}

std::string Run(const std::string& command) {
  std::string out;
  EXPECT_EQ(apptest::RunCommand(command, &out), 0) << command << "\n" << out;
  return out;
}

// PIL writes the fixtures: four frames of 0, 40, 50 and 1000 ms with
// disposal 2 and 3, a comment and the looping application extension.
std::string PilFixture(const fs::path& dir) {
  const fs::path script = dir / "make.py", gif = dir / "pil.gif";
  std::ofstream(script) << "from PIL import Image\n"
                           "frames = []\n"
                           "for i, c in enumerate([(255,0,0), (0,0,255), (0,160,0), (250,250,0)]):\n"
                           "    im = Image.new('P', (24, 16), 0)\n"
                           "    im.putpalette([255,255,255] + list(c) + [0,0,0] * 254)\n"
                           "    for x in range(2 + i * 3, 10 + i * 3):\n"
                           "        for y in range(2, 12 - i):\n"
                           "            im.putpixel((x, y), 1)\n"
                           "    frames.append(im)\n"
                           "frames[0].save('" + gif.string() + "', save_all=True, append_images=frames[1:],\n"
                           "    duration=[0, 40, 50, 1000], disposal=[2, 3, 2, 3], loop=0, comment=b'made for the split',\n"
                           "    optimize=False)\n";
  Run("/usr/bin/python3 '" + script.string() + "'");
  return ReadBytes(gif);
}

// What PIL reads of a piece: frame count and each frame's duration in ms.
std::string PilFrames(const fs::path& gif) {
  return Run("/usr/bin/python3 -c \"from PIL import Image, ImageSequence\nim = Image.open('" + gif.string() +
             "')\nprint(im.n_frames, im.info.get('duration', -1))\"");
}

int GiftextImages(const fs::path& gif) {
  std::istringstream out(Run("giftext '" + gif.string() + "'"));
  int images = 0;
  for (std::string line; std::getline(out, line);) images += line.rfind("Image #", 0) == 0;
  return images;
}

TEST(GifSplit, PilFixtureSplitsIntoValidOneFrameGifs) {
  for (const char* tool : {"giftext"}) {
    if (apptest::RunCommand(std::string("command -v ") + tool + " >/dev/null") != 0) GTEST_SKIP() << tool << " missing";
  }
  const fs::path dir = ks::test::MakeTempDir("gif-split");
  const std::string bytes = PilFixture(dir);
  ASSERT_EQ(PilFrames(dir / "pil.gif").substr(0, 1), "4");
  const std::vector<app::GifPiece> pieces = app::SplitGif(bytes);
  ASSERT_EQ(pieces.size(), 4u);
  const std::uint32_t delays[] = {0, 4, 5, 100};
  const std::uint32_t disposals[] = {2, 3, 2, 3};
  for (size_t i = 0; i < pieces.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(pieces[i].delay, delays[i]);
    EXPECT_EQ(pieces[i].disposal, disposals[i]);
    const fs::path piece = dir / ("piece" + std::to_string(i) + ".gif");
    std::ofstream(piece, std::ios::binary) << pieces[i].bytes;
    EXPECT_EQ(GiftextImages(piece), 1);
    EXPECT_EQ(PilFrames(piece), "1 " + std::to_string(delays[i] * 10) + "\n");
    // The piece holds the file's header and global table unchanged.
    EXPECT_EQ(pieces[i].bytes.substr(0, 13), bytes.substr(0, 13));
    EXPECT_EQ(pieces[i].bytes.back(), '\x3B');
    // The layer's decoder reads the frame at its size.
    auto frame = ui::DecodeGifFrame(pieces[i].bytes);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->width, pieces[i].width);
    EXPECT_EQ(frame->height, pieces[i].height);
  }
}

TEST(GifSplit, TheBusyAnimationSplitsIntoItsEightFrames) {
  HRSRC found = FindResourceW(nullptr, MAKEINTRESOURCEW(app::kBusyAnimation), u"GIF");
  ASSERT_TRUE(found);
  const auto* data = static_cast<const char*>(LockResource(LoadResource(nullptr, found)));
  const std::string bytes(data, SizeofResource(nullptr, found));
  const auto pieces = app::SplitGif(bytes);
  ASSERT_EQ(pieces.size(), 8u);
  const fs::path dir = ks::test::MakeTempDir("gif-busy");
  for (size_t i = 0; i < pieces.size(); ++i) {
    EXPECT_EQ(pieces[i].delay, 10u);
    EXPECT_EQ(pieces[i].width, 32);
    const fs::path piece = dir / ("busy" + std::to_string(i) + ".gif");
    std::ofstream(piece, std::ios::binary) << pieces[i].bytes;
    if (apptest::RunCommand("command -v giftext >/dev/null") == 0) {
      EXPECT_EQ(GiftextImages(piece), 1) << i;
    }
  }
}

// Cut or damaged data ends the split at the last whole frame, never past
// the data.
TEST(GifSplit, TruncatedDataEndsTheWalk) {
  const std::string whole = MakeGif(8, 8, {{0, 0, 8, 8, 1, 10, 0}, {2, 2, 4, 4, 2, 10, 0}, {0, 0, 1, 1, 3, 10, 0}});
  ASSERT_EQ(app::SplitGif(whole).size(), 3u);
  for (size_t cut = 0; cut < whole.size(); ++cut) {
    const std::string part = whole.substr(0, cut);
    const auto pieces = app::SplitGif(part);
    EXPECT_LE(pieces.size(), 3u) << cut;
    for (const auto& p : pieces) EXPECT_LE(p.bytes.size(), part.size() + 1) << cut;
  }
  std::string bad = whole;
  bad[13 + 12 + 8 + 10 + 1] = char(0xFF);  // a sub-block length running past the end
  EXPECT_LE(app::SplitGif(bad).size(), 3u);
  EXPECT_TRUE(app::SplitGif("GIF89a").empty());
  EXPECT_TRUE(app::SplitGif("not a gif at all").empty());
}

TEST(GifSplit, FrameWaits) {
  const std::pair<std::uint32_t, DWORD> cases[] = {{0, 100}, {4, 100}, {5, 50}, {100, 1000}, {app::kNoDelay, 100}};
  for (const auto& [delay, ms] : cases) EXPECT_EQ(app::FrameWait(delay), ms) << delay;
}

// The control in a window of its own.
class PictureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    apptest::SetUpMachine();
    parent_ = CreateWindowExW(0, u"#32770", u"Pictures", WS_POPUP | WS_VISIBLE, 0, 0, 200, 200, nullptr, nullptr,
                              nullptr, nullptr);
    ASSERT_TRUE(parent_);
    HWND child = CreateWindowExW(0, u"Static", u"", WS_CHILD | WS_VISIBLE, 10, 10, 4, 4, parent_, HMENU(UINT_PTR(1103)),
                                 nullptr, nullptr);
    ASSERT_TRUE(picture_.SubclassWindow(child));
  }
  void TearDown() override {
    if (picture_.m_hWnd) picture_.DestroyWindow();
    DestroyWindow(parent_);
  }
  bool LoadBytes(const std::string& bytes) {
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, bytes.size());
    std::memcpy(GlobalLock(block), bytes.data(), bytes.size());
    GlobalUnlock(block);
    const BOOL loaded = picture_.Load(block, DWORD(bytes.size()));
    GlobalFree(block);
    return loaded;
  }
  ui::Image Picture() const {
    HBITMAP copy = nullptr;
    ui::Image image;
    if (picture_.CopyPicture(&copy)) ui::BitmapPixels(copy, &image);
    if (copy) DeleteObject(copy);
    return image;
  }
  // Waits (pumping) until the off-screen pixel has the colour.
  bool WaitForPixel(int x, int y, std::uint32_t argb) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < until) {
      ui::Image image = Picture();
      if (image.width > x && image.height > y && (image.at(x, y) | 0xFF000000u) == argb) return true;
      ui::PumpMessages();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }
  HWND parent_ = nullptr;
  CPictureEx picture_;
};

constexpr std::uint32_t kRed = 0xFFFF0000u, kBlue = 0xFF0000FFu, kGreen = 0xFF00FF00u;

TEST_F(PictureTest, AStillGifIsDrawnWithoutAThread) {
  ASSERT_TRUE(LoadBytes(MakeGif(12, 10, {{0, 0, 12, 10, 1, 10, 0}})));
  EXPECT_EQ(picture_.frameCount(), 0u);
  RECT rect;
  GetClientRect(picture_.m_hWnd, &rect);
  EXPECT_EQ(rect.right, 12);
  EXPECT_EQ(rect.bottom, 10);
  picture_.Draw();
  EXPECT_FALSE(picture_.hasThread());
  EXPECT_EQ(Picture().at(5, 5) | 0xFF000000u, kRed);
}

TEST_F(PictureTest, AnotherFormatIsLoadedWholeAndShownStill) {
  ui::Image png(6, 4, kBlue);
  const auto bytes = ui::EncodePng(png);
  ASSERT_TRUE(bytes);
  ASSERT_TRUE(LoadBytes(std::string(bytes->begin(), bytes->end())));
  picture_.Draw();
  EXPECT_FALSE(picture_.hasThread());
  EXPECT_EQ(picture_.width(), 6);
  EXPECT_EQ(Picture().at(3, 2) | 0xFF000000u, kBlue);
  EXPECT_FALSE(LoadBytes("neither a GIF nor anything else"));
  picture_.Draw();  // does nothing
  EXPECT_FALSE(picture_.hasThread());
}

// Disposal 3 puts back what was under the frame; 2 leaves its rectangle in
// the background colour. The last frame waits 10 s, so the test looks at
// it in peace, and Stop ends that wait at once.
TEST_F(PictureTest, TheThreadDisposesFramesAndStopsDuringALongDelay) {
  for (int disposal : {3, 2}) {
    SCOPED_TRACE(disposal);
    ASSERT_TRUE(LoadBytes(MakeGif(8, 8, {{0, 0, 8, 8, 1, 5, 0}, {2, 2, 4, 4, 2, 5, disposal}, {0, 0, 1, 1, 3, 1000, 0}})));
    ASSERT_EQ(picture_.frameCount(), 3u);
    picture_.Draw();
    EXPECT_TRUE(picture_.hasThread());
    ASSERT_TRUE(WaitForPixel(0, 0, kGreen));
    const ui::Image shown = Picture();
    const std::uint32_t background = 0xFF000000u | ((GetSysColor(COLOR_BTNFACE) & 0xFF) << 16) |
                                     (GetSysColor(COLOR_BTNFACE) & 0xFF00) | ((GetSysColor(COLOR_BTNFACE) >> 16) & 0xFF);
    EXPECT_EQ(shown.at(3, 3) | 0xFF000000u, disposal == 3 ? kRed : background);
    EXPECT_EQ(shown.at(7, 7) | 0xFF000000u, kRed);
    const auto start = std::chrono::steady_clock::now();
    picture_.Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_FALSE(picture_.hasThread());
    EXPECT_FALSE(picture_.isPlaying());
    // Nothing draws after Stop.
    const ui::Image after = Picture();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(Picture().pixels, after.pixels);
    picture_.Unload();
  }
}

TEST_F(PictureTest, TheBusyAnimationThreadPlaysAndStops) {
  ASSERT_TRUE(picture_.LoadGifResource(MAKEINTRESOURCEW(app::kBusyAnimation)));
  EXPECT_EQ(picture_.frameCount(), 8u);
  picture_.Draw();
  EXPECT_TRUE(picture_.hasThread());
  picture_.Draw();  // a second Draw starts no second thread
  picture_.Stop();
  EXPECT_FALSE(picture_.hasThread());
  picture_.Draw();  // plays on from where it stopped
  EXPECT_TRUE(picture_.hasThread());
  picture_.DestroyWindow();  // WM_DESTROY stops it
  EXPECT_FALSE(picture_.hasThread());
  EXPECT_FALSE(picture_.LoadGifResource(MAKEINTRESOURCEW(9999)));
}

}  // namespace
