// The drawing layer: raster operations on bitmaps and window surfaces,
// clipping and saved states, text, the picture formats and how windows
// come out when rendered.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/gdi32/images.h"
#include "platform/gdi32/win_gdi.h"
#include "platform/kernel32/win_library.h"
#include "platform/user32/win_resources.h"
#include "platform/user32/win_user.h"
#include "tests/support/ui/window_driver.h"

namespace {

// A COLORREF holds red in its lowest byte, while the ui::Image pixels in these tests are written
// as alpha, red, green, blue. Red is therefore RGB(255, 0, 0) here but 0xFFFF0000u in an image.
constexpr COLORREF kRed = RGB(255, 0, 0);
constexpr COLORREF kBlue = RGB(0, 0, 255);
constexpr COLORREF kWhite = RGB(255, 255, 255);
constexpr COLORREF kBlack = RGB(0, 0, 0);

// A memory context holding a fresh bitmap, filled white.
class Canvas {
 public:
  // Keeps the object that the new bitmap replaces, because the destructor has to put it back.
  Canvas(int w, int h) : w_(w), h_(h) {
    dc_ = CreateCompatibleDC(nullptr);
    bitmap_ = CreateCompatibleBitmap(dc_, w, h);
    old_ = SelectObject(dc_, bitmap_);
    Fill(RECT{0, 0, w, h}, kWhite);
  }
  ~Canvas() {
    // The bitmap is selected out first, since a bitmap still held by a context cannot be deleted.
    SelectObject(dc_, old_);
    DeleteDC(dc_);
    DeleteObject(bitmap_);
  }
  // Draws through the context and so obeys its clipping, which the clipping test relies on when it
  // fills the whole canvas.
  void Fill(RECT r, COLORREF c) {
    HBRUSH b = CreateSolidBrush(c);
    FillRect(dc_, &r, b);
    DeleteObject(b);
  }
  // The box around every pixel that is not `ground`; empty when none is.
  RECT Ink(COLORREF ground = kWhite) const {
    // Starts inside out, so the first inked pixel sets all four sides. Right and bottom are one
    // past the last pixel: ink in columns 2 to 4 gives left 2 and right 5.
    RECT box{w_, h_, 0, 0};
    for (int y = 0; y < h_; ++y) {
      for (int x = 0; x < w_; ++x) {
        if (GetPixel(dc_, x, y) == ground) continue;
        box = RECT{std::min<LONG>(box.left, x), std::min<LONG>(box.top, y), std::max<LONG>(box.right, x + 1),
                   std::max<LONG>(box.bottom, y + 1)};
      }
    }
    // If no pixel differed, right is still 0 and the inverted start is turned into an empty
    // rectangle.
    return box.right > box.left ? box : RECT{0, 0, 0, 0};
  }
  HDC dc() const { return dc_; }

 private:
  int w_, h_;
  HDC dc_;
  HBITMAP bitmap_;
  HGDIOBJ old_;
};

// Runs each operation on plain colours, so a single pixel shows the result. For SRCAND the
// channels give 0xF0 & 0x3C = 0x30, 0x0F & 0xFF = 0x0F and 0xFF & 0x00 = 0x00.
TEST(Raster, OperationsCombineSourceDestinationAndPattern) {
  const struct {
    DWORD rop;
    COLORREF src, dst, expected;
  } cases[] = {
      {SRCCOPY, RGB(10, 20, 30), kWhite, RGB(10, 20, 30)},
      {SRCAND, RGB(0xF0, 0x0F, 0xFF), RGB(0x3C, 0xFF, 0x00), RGB(0x30, 0x0F, 0x00)},
      {SRCPAINT, RGB(0xF0, 0x0F, 0x00), RGB(0x0C, 0x30, 0x01), RGB(0xFC, 0x3F, 0x01)},
      {SRCINVERT, RGB(0xFF, 0x00, 0x0F), RGB(0x0F, 0x0F, 0x0F), RGB(0xF0, 0x0F, 0x00)},
      {NOTSRCCOPY, RGB(0xFF, 0x00, 0x10), kWhite, RGB(0x00, 0xFF, 0xEF)},
      {DSTINVERT, kWhite, RGB(0x00, 0x80, 0xFF), RGB(0xFF, 0x7F, 0x00)},
      {PATCOPY, kWhite, kWhite, kBlue},
      {BLACKNESS, kWhite, kWhite, kBlack},
      {WHITENESS, kBlack, kBlack, kWhite},
  };
  for (const auto& c : cases) {
    Canvas src(4, 4), dst(4, 4);
    src.Fill(RECT{0, 0, 4, 4}, c.src);
    dst.Fill(RECT{0, 0, 4, 4}, c.dst);
    HBRUSH pattern = CreateSolidBrush(kBlue);
    // The blue brush is selected for all cases, but only PATCOPY uses it. The others must give
    // results free of it.
    HGDIOBJ old = SelectObject(dst.dc(), pattern);
    // Covers only the middle 2 by 2 of a 4 by 4 canvas, so pixel (0, 0) can show that nothing
    // outside the target was touched.
    EXPECT_TRUE(BitBlt(dst.dc(), 1, 1, 2, 2, src.dc(), 0, 0, c.rop)) << std::hex << c.rop;
    SelectObject(dst.dc(), old);
    DeleteObject(pattern);
    EXPECT_EQ(GetPixel(dst.dc(), 1, 1), c.expected) << std::hex << c.rop;
    EXPECT_EQ(GetPixel(dst.dc(), 0, 0), c.dst) << "outside the target, rop " << std::hex << c.rop;
  }
  Canvas a(2, 2), b(2, 2);
  EXPECT_FALSE(BitBlt(a.dc(), 0, 0, 2, 2, b.dc(), 0, 0, 0x00123456));  // no such operation
  EXPECT_FALSE(BitBlt(a.dc(), 0, 0, 2, 2, nullptr, 0, 0, SRCCOPY));    // SRCCOPY needs a source
}

TEST(Raster, StretchSamplesTheNearestPixelAndMirrors) {
  Canvas src(2, 1), dst(4, 2);
  src.Fill(RECT{0, 0, 1, 1}, kRed);
  src.Fill(RECT{1, 0, 2, 1}, kBlue);
  // Two source columns spread over four: target columns 0 and 1 take the red one, 2 and 3 the blue
  // one. Colours are not blended at the border.
  ASSERT_TRUE(StretchBlt(dst.dc(), 0, 0, 4, 2, src.dc(), 0, 0, 2, 1, SRCCOPY));
  EXPECT_EQ(GetPixel(dst.dc(), 0, 0), kRed);
  EXPECT_EQ(GetPixel(dst.dc(), 1, 1), kRed);
  EXPECT_EQ(GetPixel(dst.dc(), 2, 0), kBlue);
  EXPECT_EQ(GetPixel(dst.dc(), 3, 1), kBlue);
  // A negative destination width mirrors the picture.
  ASSERT_TRUE(StretchBlt(dst.dc(), 4, 0, -4, 2, src.dc(), 0, 0, 2, 1, SRCCOPY));
  EXPECT_EQ(GetPixel(dst.dc(), 0, 0), kBlue);
  EXPECT_EQ(GetPixel(dst.dc(), 3, 0), kRed);
}

TEST(Raster, OverlappingCopyWithinOneBitmap) {
  Canvas c(6, 1);
  for (int x = 0; x < 6; ++x) SetPixel(c.dc(), x, 0, RGB(x * 40, 0, 0));
  // Shifts the row right by one onto itself. The pixels 0, 40, 80, 120, 160, 200 must become 0, 0,
  // 40, 80, 120, 160; a plain copy from left to right would overwrite its own source and spread
  // the first value along the row.
  ASSERT_TRUE(BitBlt(c.dc(), 1, 0, 5, 1, c.dc(), 0, 0, SRCCOPY));
  for (int x = 1; x < 6; ++x) EXPECT_EQ(GetPixel(c.dc(), x, 0), RGB((x - 1) * 40, 0, 0)) << x;
}

TEST(Raster, ClippingAndSavedStates) {
  Canvas c(10, 10);
  // The saved state covers both the text colour and the clipping set below, and one RestoreDC must
  // bring both back.
  const int saved = SaveDC(c.dc());
  SetTextColor(c.dc(), kRed);
  EXPECT_EQ(IntersectClipRect(c.dc(), 2, 2, 5, 5), SIMPLEREGION);
  RECT box;
  EXPECT_EQ(GetClipBox(c.dc(), &box), SIMPLEREGION);
  EXPECT_EQ(box.left, 2);
  EXPECT_EQ(box.bottom, 5);
  // The fill asks for the whole canvas, so the box of ink found next is exactly the clip
  // rectangle.
  c.Fill(RECT{0, 0, 10, 10}, kBlue);
  RECT ink = c.Ink();
  EXPECT_EQ(ink.left, 2);
  EXPECT_EQ(ink.top, 2);
  EXPECT_EQ(ink.right, 5);
  EXPECT_EQ(ink.bottom, 5);
  // Clipping only narrows: a second rectangle meets the first.
  EXPECT_EQ(IntersectClipRect(c.dc(), 6, 6, 9, 9), NULLREGION);
  ASSERT_TRUE(RestoreDC(c.dc(), saved));
  EXPECT_EQ(GetTextColor(c.dc()), kBlack);
  // These pixels lie outside the old clip rectangle, so the fill only shows if the clipping was
  // really lifted.
  c.Fill(RECT{8, 8, 10, 10}, kRed);
  EXPECT_EQ(GetPixel(c.dc(), 9, 9), kRed);
  // -1 restores the latest state; nothing is left to restore after it.
  SaveDC(c.dc());
  IntersectClipRect(c.dc(), 0, 0, 1, 1);
  EXPECT_TRUE(RestoreDC(c.dc(), -1));
  // The earlier restore had already removed the first saved state, so after this one the stack is
  // empty.
  EXPECT_FALSE(RestoreDC(c.dc(), -1));
  c.Fill(RECT{7, 7, 8, 8}, kRed);
  EXPECT_EQ(GetPixel(c.dc(), 7, 7), kRed);
}

TEST(Raster, PensDrawUpToTheEndPointAndRectanglesFillWithTheBrush) {
  Canvas c(10, 10);
  HPEN pen = CreatePen(PS_SOLID, 1, kRed);
  HGDIOBJ oldPen = SelectObject(c.dc(), pen);
  MoveToEx(c.dc(), 1, 1, nullptr);
  LineTo(c.dc(), 6, 1);
  EXPECT_EQ(GetPixel(c.dc(), 1, 1), kRed);
  EXPECT_EQ(GetPixel(c.dc(), 5, 1), kRed);
  EXPECT_EQ(GetPixel(c.dc(), 6, 1), kWhite);  // the end point is left out
  HBRUSH brush = CreateSolidBrush(kBlue);
  HGDIOBJ oldBrush = SelectObject(c.dc(), brush);
  // Right and bottom are exclusive here too: the outline of (2, 3, 7, 8) has its far corner at (6,
  // 7), and (7, 8) stays white.
  Rectangle(c.dc(), 2, 3, 7, 8);
  EXPECT_EQ(GetPixel(c.dc(), 2, 3), kRed);   // outline
  EXPECT_EQ(GetPixel(c.dc(), 6, 7), kRed);
  EXPECT_EQ(GetPixel(c.dc(), 4, 5), kBlue);  // inside
  EXPECT_EQ(GetPixel(c.dc(), 7, 8), kWhite);
  // With the stock pen and brush that draw nothing, Rectangle must leave the freshly whitened
  // canvas without ink. This also frees the test's own pen and brush from the context.
  SelectObject(c.dc(), GetStockObject(NULL_PEN));
  SelectObject(c.dc(), GetStockObject(NULL_BRUSH));
  c.Fill(RECT{0, 0, 10, 10}, kWhite);
  Rectangle(c.dc(), 0, 0, 10, 10);
  EXPECT_EQ(c.Ink().right, 0);  // neither outline nor fill
  SelectObject(c.dc(), oldPen);
  SelectObject(c.dc(), oldBrush);
  DeleteObject(pen);
  DeleteObject(brush);
}

TEST(Raster, BitmapsKeepTheirPixelsAndGoIntoOneContextAtATime) {
  ui::Image image(3, 2, 0xFF102030u);
  image.at(2, 1) = 0xFFFF0000u;
  HBITMAP b = ui::CreateBitmapFromImage(image);
  BITMAP bm{};
  ASSERT_EQ(GetObjectW(b, sizeof bm, &bm), int(sizeof bm));
  EXPECT_EQ(bm.bmWidth, 3);
  EXPECT_EQ(bm.bmHeight, 2);
  HDC one = CreateCompatibleDC(nullptr), two = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(one, b);
  ASSERT_NE(old, nullptr);
  EXPECT_EQ(GetPixel(one, 2, 1), kRed);
  EXPECT_EQ(GetPixel(one, 0, 0), RGB(0x10, 0x20, 0x30));
  // The bitmap is still selected in the first context, so the second must refuse it. Once it has
  // been selected out there, the same call succeeds.
  EXPECT_EQ(SelectObject(two, b), nullptr);
  SelectObject(one, old);
  EXPECT_NE(SelectObject(two, b), nullptr);
  // Both contexts go before the bitmap is deleted, so by then none of them holds it.
  DeleteDC(one);
  DeleteDC(two);
  ui::Image back;
  ASSERT_TRUE(ui::BitmapPixels(b, &back));
  EXPECT_EQ(back.pixels, image.pixels);
  DeleteObject(b);
  // At 32 bits this would need 70000 * 70000 * 4 bytes, about 19.6 billion, so creation must fail
  // instead of returning a handle.
  EXPECT_EQ(CreateBitmap(70000, 70000, 1, 32, nullptr), nullptr);  // beyond the size limit
}

// Shares one white canvas and an Arial font among the text tests. Results are judged by the box of
// inked pixels, with small allowances because glyphs do not fill their cells exactly.
class TextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A negative height asks for the character height without the internal leading. The cell is
    // therefore somewhat taller than 14, which the metrics test takes as 15 to 18.
    font_ = CreateFontW(-14, 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0, u"Arial");
    old_ = SelectObject(canvas_.dc(), font_);
    // Without this the background of each text cell could be painted as well, and Ink is meant to
    // measure the glyphs alone.
    SetBkMode(canvas_.dc(), TRANSPARENT);
  }
  void TearDown() override {
    SelectObject(canvas_.dc(), old_);
    DeleteObject(font_);
  }
  // Whitens the canvas first so that ink from earlier calls does not count. The rectangle is taken
  // by value, so the caller's box is unchanged whatever DrawTextW does to it.
  RECT Draw(const char16_t* text, RECT r, UINT format) {
    canvas_.Fill(RECT{0, 0, 300, 80}, kWhite);
    DrawTextW(canvas_.dc(), text, -1, &r, format);
    return canvas_.Ink();
  }
  Canvas canvas_{300, 80};
  HFONT font_ = nullptr;
  HGDIOBJ old_ = nullptr;
};

TEST_F(TextTest, MetricsAndExtentsFollowTheFont) {
  TEXTMETRICW tm{};
  ASSERT_TRUE(GetTextMetricsW(canvas_.dc(), &tm));
  EXPECT_GE(tm.tmHeight, 15);
  EXPECT_LE(tm.tmHeight, 18);
  EXPECT_EQ(tm.tmHeight, tm.tmAscent + tm.tmDescent);
  SIZE one{}, two{};
  ASSERT_TRUE(GetTextExtentPoint32W(canvas_.dc(), u"Backup", 6, &one));
  ASSERT_TRUE(GetTextExtentPoint32W(canvas_.dc(), u"BackupBackup", 12, &two));
  EXPECT_GT(one.cx, 30);
  // Twice the text must be twice as wide, with one pixel left for rounding.
  EXPECT_NEAR(two.cx, 2 * one.cx, 1);
  EXPECT_EQ(one.cy, tm.tmHeight);
  // A positive height is the cell height.
  HFONT cell = CreateFontW(16, 0, 0, 0, 300, 0, 0, 0, ANSI_CHARSET, 0, 0, 0, FF_SWISS, u"ARIAL");
  SelectObject(canvas_.dc(), cell);
  GetTextMetricsW(canvas_.dc(), &tm);
  EXPECT_EQ(tm.tmHeight, 16);
  // The fixture's font goes back into the context before the local one is deleted.
  SelectObject(canvas_.dc(), font_);
  DeleteObject(cell);
}

TEST_F(TextTest, DrawTextAlignsBreaksAndShortens) {
  const RECT box{10, 10, 290, 70};
  RECT left = Draw(u"Take Backup Now", box, DT_SINGLELINE);
  RECT right = Draw(u"Take Backup Now", box, DT_SINGLELINE | DT_RIGHT);
  RECT centre = Draw(u"Take Backup Now", box, DT_SINGLELINE | DT_CENTER | DT_VCENTER);
  ASSERT_GT(left.right, left.left);
  EXPECT_LE(left.left - box.left, 2);
  EXPECT_LE(box.right - right.right, 2);
  // The middle of the box is at x 150 and y 40. The vertical allowance is wider, since the inked
  // part of the letters need not lie in the middle of the line.
  EXPECT_NEAR((centre.left + centre.right) / 2.0, (box.left + box.right) / 2.0, 2);
  EXPECT_NEAR((centre.top + centre.bottom) / 2.0, (box.top + box.bottom) / 2.0, 4);
  EXPECT_NEAR(right.right - right.left, left.right - left.left, 1);

  const char16_t* longText = u"C:\\Users\\Demo\\Documents\\Projects\\Quarterly reports\\summary-final.docx";
  const RECT narrow{10, 10, 150, 30};
  RECT clipped = Draw(longText, narrow, DT_SINGLELINE);
  EXPECT_LE(clipped.right, narrow.right);  // clipped to the rectangle
  RECT spilled = Draw(longText, narrow, DT_SINGLELINE | DT_NOCLIP);
  // Shows that the text really is too long: with clipping off it runs more than 50 pixels past the
  // edge at 150. The ellipsis checks below mean something only because of this.
  EXPECT_GT(spilled.right, narrow.right + 50);
  RECT ended = Draw(longText, narrow, DT_SINGLELINE | DT_NOCLIP | DT_END_ELLIPSIS);
  EXPECT_LE(ended.right, narrow.right);
  // The shortened text must end between 135 and 150, so it cannot pass by dropping far more than
  // needed.
  EXPECT_GT(ended.right, narrow.right - 15);
  RECT path = Draw(longText, narrow, DT_SINGLELINE | DT_NOCLIP | DT_PATH_ELLIPSIS);
  EXPECT_LE(path.right, narrow.right);

  RECT measured{0, 0, 120, 0};
  // DT_CALCRECT draws nothing; it changes the rectangle to fit the text and returns the text's
  // height.
  const int oneLine = DrawTextW(canvas_.dc(), u"Backup", -1, &measured, DT_CALCRECT | DT_SINGLELINE);
  RECT wrapped{0, 0, 120, 0};
  const int twoLines = DrawTextW(canvas_.dc(), u"Backup is in progress, please wait", -1, &wrapped, DT_CALCRECT | DT_WORDBREAK);
  EXPECT_GE(twoLines, 2 * oneLine);
  EXPECT_LE(wrapped.right, 120);
  // The rectangle starts at 0, so its bottom has to equal the height returned.
  EXPECT_EQ(wrapped.bottom, twoLines);
  EXPECT_LT(measured.right, 120);  // a single line measures its own width
}

TEST_F(TextTest, PrefixMarksUnderlineUnlessSwitchedOff) {
  const RECT box{10, 10, 290, 60};
  RECT marked = Draw(u"&Restore", box, DT_SINGLELINE);
  RECT plain = Draw(u"Restore", box, DT_SINGLELINE);
  RECT literal = Draw(u"&Restore", box, DT_SINGLELINE | DT_NOPREFIX);
  EXPECT_GT(marked.bottom, plain.bottom);             // the underline below the R
  // The '&' itself must take no room: only the underline sets the marked text apart from the plain
  // one.
  EXPECT_NEAR(marked.right - marked.left, plain.right - plain.left, 1);
  EXPECT_GT(literal.right - literal.left, plain.right - plain.left);  // the '&' is drawn
}

TEST_F(TextTest, OpaqueModeFillsTheTextCell) {
  SetBkMode(canvas_.dc(), OPAQUE);
  SetBkColor(canvas_.dc(), kBlue);
  canvas_.Fill(RECT{0, 0, 300, 80}, kWhite);
  ASSERT_TRUE(TextOutW(canvas_.dc(), 20, 20, u"i", 1));
  // The cell starts at the given point, so its corner has the background colour although the glyph
  // does not reach there. The pixel just to the left must stay white.
  EXPECT_EQ(GetPixel(canvas_.dc(), 20, 20), kBlue);
  EXPECT_EQ(GetPixel(canvas_.dc(), 19, 20), kWhite);
}

// Takes ints so that values above 127 can be listed without casts, and appends one char at a time
// so that zero bytes stay in the string.
std::string Bytes(std::initializer_list<int> b) {
  std::string s;
  for (int v : b) s += char(v);
  return s;
}

TEST(Images, FormatsDecodeAndDamageIsRefused) {
  // A 2 x 2 BMP at 24 bits: blue, green over red, white.
  std::string bmp = Bytes({'B', 'M', 70, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0,                  // file header
                           40, 0, 0, 0, 2, 0, 0, 0, 2, 0, 0, 0, 1, 0, 24, 0, 0, 0, 0, 0,  // info header
                           16, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                           0, 0, 255, 255, 255, 255, 0, 0,                                // bottom row
                           255, 0, 0, 0, 255, 0, 0, 0});                                 // top row
  int depth = 0;
  auto image = ui::DecodeBmp(bmp, &depth);
  ASSERT_TRUE(image);
  EXPECT_EQ(depth, 24);
  // BMP stores its rows from the bottom up and each pixel as blue, green, red. The decoder must
  // turn both round and set alpha to 0xFF, as 24 bits leave no room for it.
  EXPECT_EQ(image->at(0, 0), 0xFF0000FFu);
  EXPECT_EQ(image->at(1, 0), 0xFF00FF00u);
  EXPECT_EQ(image->at(0, 1), 0xFFFF0000u);
  EXPECT_EQ(image->at(1, 1), 0xFFFFFFFFu);
  EXPECT_FALSE(ui::DecodeBmp(bmp.substr(0, 60)));  // bits cut short
  std::string huge = bmp;
  // Sets the three low bytes of the width, at 18, and of the height, at 22. Both become
  // 0x00FFFFFF, 16777215: a huge size, but still a positive one.
  for (int at : {18, 19, 20, 22, 23, 24}) huge[size_t(at)] = char(0xFF);
  EXPECT_FALSE(ui::DecodeBmp(huge));  // a size beyond the limit

  // The half-transparent fill checks that alpha survives the round trip and that the colours come
  // back exactly, not scaled by it.
  ui::Image picture(5, 3, 0x80102030u);
  picture.at(4, 2) = 0xFFFFFFFFu;
  auto png = ui::EncodePng(picture);
  ASSERT_TRUE(png);
  std::string pngBytes(png->begin(), png->end());
  auto decoded = ui::DecodeImage(pngBytes);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->pixels, picture.pixels);
  EXPECT_FALSE(ui::DecodeImage(pngBytes.substr(0, pngBytes.size() / 2)));

  // A one-pixel GIF with a transparent index and one without.
  std::string gif = Bytes({'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0x80, 0, 0, 255, 0, 0, 0, 0, 255, 0x21, 0xF9, 4,
                           0, 0, 0, 0, 0, 0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0, 2, 2, 0x44, 0x01, 0, 0x3B});
  auto red = ui::DecodeImage(gif);
  ASSERT_TRUE(red);
  EXPECT_EQ(red->at(0, 0), 0xFFFF0000u);
  gif[22] = 1;  // transparent colour flag for index 0
  auto clear = ui::DecodeImage(gif);
  ASSERT_TRUE(clear);
  // Only alpha is checked, because the colour under a fully transparent pixel does not show.
  EXPECT_EQ(clear->at(0, 0) >> 24, 0u);
  EXPECT_FALSE(ui::DecodeImage(gif.substr(0, 20)));

  // A cursor file holding a PNG, with its hot spot.
  std::string cur = Bytes({0, 0, 2, 0, 1, 0, 5, 3, 0, 0, 2, 0, 1, 0});
  // The image data follows the 6-byte header and one 16-byte directory entry, hence offset 22.
  // Bytes supplies the first 14 of these and the loop adds size and offset, 4 bytes each, lowest
  // byte first.
  const std::uint32_t size = std::uint32_t(pngBytes.size()), offset = 22;
  for (std::uint32_t v : {size, offset}) {
    for (int i = 0; i < 4; ++i) cur += char((v >> (8 * i)) & 0xFF);
  }
  cur += pngBytes;
  auto cursor = ui::DecodeIcon(cur, 32);
  ASSERT_TRUE(cursor);
  EXPECT_EQ(cursor->hotX, 2);
  EXPECT_EQ(cursor->hotY, 1);
  EXPECT_EQ(cursor->image.width, 5);
  EXPECT_FALSE(ui::DecodeIcon(cur.substr(0, 30), 32));
}

TEST(Images, DifferenceCountsOpaqueReferencePixelsBeyondTheTolerance) {
  ui::Image a(10, 1, 0xFF808080u), b = a;
  b.at(0, 0) = 0xFF848080u;  // within 4
  b.at(1, 0) = 0xFF808090u;  // 16 apart
  a.at(2, 0) = 0x00000000u;  // not counted
  b.at(2, 0) = 0xFFFFFFFFu;
  // Of ten reference pixels one is transparent and not counted, which leaves nine. The first
  // differs by 4, which the tolerance of 4 still allows, and the second by 16, so the result is 1
  // / 9.
  EXPECT_DOUBLE_EQ(ui::ImageDifference(a, b, 4), 1.0 / 9);
  // Pictures of different sizes are not compared by pixel: they count as wholly different.
  EXPECT_DOUBLE_EQ(ui::ImageDifference(a, ui::Image(9, 1), 4), 1.0);
}

class RenderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dialog_ = CreateDialogParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(200), nullptr, nullptr, 0);
    ASSERT_NE(dialog_, nullptr);
  }
  void TearDown() override {
    // Guards against a dialog that was never created or has already been destroyed.
    if (IsWindow(dialog_)) DestroyWindow(dialog_);
  }
  // A pixel inside the control's check box, off the tick (the picture is
  // of the whole window, its frame included).
  std::uint32_t MarkPixel(const ui::Image& image, int id) {
    RECT r, w;
    GetWindowRect(GetDlgItem(dialog_, id), &r);
    GetWindowRect(dialog_, &w);
    // Control positions are in screen coordinates, so the window's own corner is subtracted to get
    // a place in the picture. Alpha is masked off to leave the colour alone.
    return image.at(r.left + 2 - w.left, (r.top + r.bottom) / 2 - 4 - w.top) & 0xFFFFFF;
  }
  HWND dialog_ = nullptr;
};

TEST_F(RenderTest, ControlsShowTheirState) {
  ui::Image before, after;
  ASSERT_TRUE(ui::RenderWindow(dialog_, &before));
  RECT window;
  GetWindowRect(dialog_, &window);
  // The picture covers the whole window, not just its client area, which is what MarkPixel relies
  // on.
  EXPECT_EQ(before.width, window.right - window.left);
  EXPECT_EQ(before.height, window.bottom - window.top);
  EXPECT_EQ(MarkPixel(before, 1003), 0xFFFFFFu);  // an empty box
  CheckDlgButton(dialog_, 1003, BST_CHECKED);
  EnableWindow(GetDlgItem(dialog_, 1004), FALSE);
  ASSERT_TRUE(ui::RenderWindow(dialog_, &after));
  EXPECT_NE(MarkPixel(after, 1003), 0xFFFFFFu);
  EXPECT_NE(MarkPixel(after, 1003), MarkPixel(before, 1003));
  EXPECT_GT(ui::ImageDifference(before, after, 8), 0.0);
  EXPECT_EQ(after.at(1, 1) >> 24, 0xFFu);
}

// Paints a dialog pure green, the usual colour key of skinned windows.
INT_PTR CALLBACK GreenDialog(HWND, UINT msg, WPARAM, LPARAM) {
  // The dialog uses the brush after this procedure has returned, so it is static and is never
  // deleted here.
  static HBRUSH green = CreateSolidBrush(RGB(0, 255, 0));
  // WM_CTLCOLORDLG is one of the messages whose result a dialog procedure returns directly,
  // without DWLP_MSGRESULT.
  return msg == WM_CTLCOLORDLG ? reinterpret_cast<INT_PTR>(green) : 0;
}

TEST(Render, TheColourKeyOfALayeredWindowIsTransparent) {
  HWND dialog = CreateDialogParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(200), nullptr, GreenDialog, 0);
  ASSERT_NE(dialog, nullptr);
  // The client area's corner, inside the caption and border.
  RECT w;
  GetWindowRect(dialog, &w);
  POINT corner{0, 0};
  ClientToScreen(dialog, &corner);
  // The offset of the client area within the window, which is also its offset within the rendered
  // picture.
  const int cx = corner.x - w.left, cy = corner.y - w.top;
  ui::Image plain, keyed;
  ASSERT_TRUE(ui::RenderWindow(dialog, &plain));
  // Before the key is set the corner must be opaque green, or the transparent result below would
  // prove nothing.
  EXPECT_EQ(plain.at(cx, cy), 0xFF00FF00u);
  // The style has to be set first: SetLayeredWindowAttributes fails on a window that is not
  // layered.
  SetWindowLongPtrW(dialog, GWL_EXSTYLE, GetWindowLongPtrW(dialog, GWL_EXSTYLE) | WS_EX_LAYERED);
  ASSERT_TRUE(SetLayeredWindowAttributes(dialog, RGB(0, 255, 0), 0, LWA_COLORKEY));
  ASSERT_TRUE(ui::RenderWindow(dialog, &keyed));
  // The whole pixel is 0, so the keyed colour is removed together with its alpha.
  EXPECT_EQ(keyed.at(cx, cy), 0u);
  // The frame and the controls are not green and stay.
  EXPECT_EQ(keyed.at(0, 0) >> 24, 0xFFu);
  RECT r;
  GetWindowRect(GetDlgItem(dialog, 1), &r);
  EXPECT_EQ(keyed.at((r.left + r.right) / 2 - w.left, r.top + 2 - w.top) >> 24, 0xFFu);
  DestroyWindow(dialog);
}

TEST_F(RenderTest, HidingAControlRepaintsWhatWasUnderIt) {
  ShowWindow(dialog_, SW_SHOW);
  ui::PumpMessages();
  // Reads the dialog's own surface at the middle of a control, without rendering anew. A hidden
  // control still has its rectangle, so the same call works before and after hiding.
  auto surfaceAt = [&](int id) {
    RECT r;
    GetWindowRect(GetDlgItem(dialog_, id), &r);
    POINT p{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
    ScreenToClient(dialog_, &p);
    HDC dc = GetDC(dialog_);
    COLORREF c = GetPixel(dc, p.x, p.y);
    ReleaseDC(dialog_, dc);
    return c;
  };
  const COLORREF face = surfaceAt(1);  // the OK button's face
  ShowWindow(GetDlgItem(dialog_, 1), SW_HIDE);
  // Hiding the button only marks the area beneath it for repainting. The surface changes when the
  // paint message is handled, so the pump has to run before the second reading.
  ui::PumpMessages();
  const COLORREF ground = surfaceAt(1);
  EXPECT_NE(face, ground);
  EXPECT_EQ(ground, GetSysColor(COLOR_BTNFACE));
}

}  // namespace
