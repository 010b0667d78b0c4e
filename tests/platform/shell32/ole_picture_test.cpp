#include "platform/shell32/win_picture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/gdi32/images.h"
#include "platform/kernel32/win_memory.h"

namespace {

HGLOBAL BlockOf(const std::string& bytes) {
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_NODISCARD, bytes.size());
  std::memcpy(GlobalLock(block), bytes.data(), bytes.size());
  GlobalUnlock(block);
  return block;
}

IPicture* LoadPicture(const std::string& bytes, HRESULT* result) {
  HGLOBAL block = BlockOf(bytes);
  IStream* stream = nullptr;
  EXPECT_EQ(CreateStreamOnHGlobal(block, TRUE, &stream), S_OK);
  IPicture* picture = nullptr;
  *result = OleLoadPicture(stream, LONG(bytes.size()), FALSE, IID_IPicture, reinterpret_cast<LPVOID*>(&picture));
  stream->Release();  // frees the block
  return picture;
}

// A PNG is read whole, sized in HIMETRIC at 96 pixels per inch, and
// rendered scaled; transparent pixels leave the context as it was.
TEST(OlePicture, LoadsAndRendersAPicture) {
  ui::Image image(4, 2, 0xFFFF0000u);
  image.at(3, 1) = 0;  // transparent
  const auto png = ui::EncodePng(image);
  ASSERT_TRUE(png);
  HRESULT hr = 0;
  IPicture* picture = LoadPicture(std::string(png->begin(), png->end()), &hr);
  ASSERT_EQ(hr, S_OK);
  ASSERT_TRUE(picture);
  LONG width = 0, height = 0;
  picture->get_Width(&width);
  picture->get_Height(&height);
  EXPECT_EQ(width, 4 * 2540 / 96);
  EXPECT_EQ(height, 2 * 2540 / 96);
  HDC dc = CreateCompatibleDC(nullptr);
  HBITMAP bitmap = CreateCompatibleBitmap(dc, 8, 4);
  HGDIOBJ previous = SelectObject(dc, bitmap);
  const RECT all{0, 0, 8, 4};
  HBRUSH blue = CreateSolidBrush(RGB(0, 0, 255));
  FillRect(dc, &all, blue);
  EXPECT_EQ(picture->Render(dc, 0, 0, 8, 4, 0, height, width, -height, nullptr), S_OK);
  EXPECT_EQ(GetPixel(dc, 0, 0), RGB(255, 0, 0));
  EXPECT_EQ(GetPixel(dc, 5, 1), RGB(255, 0, 0));
  EXPECT_EQ(GetPixel(dc, 7, 3), RGB(0, 0, 255));  // the transparent pixel, doubled
  EXPECT_EQ(picture->Render(dc, 0, 0, 0, 4, 0, height, width, -height, nullptr), E_INVALIDARG);
  SelectObject(dc, previous);
  DeleteObject(bitmap);
  DeleteObject(blue);
  DeleteDC(dc);
  EXPECT_EQ(picture->Release(), 0u);
}

TEST(OlePicture, DataThatIsNoPictureIsRefused) {
  for (const std::string& bytes : {std::string("GIF89a\x01"), std::string("no picture"), std::string(1, '\0')}) {
    HRESULT hr = 0;
    EXPECT_EQ(LoadPicture(bytes, &hr), nullptr);
    EXPECT_EQ(hr, CTL_E_INVALIDPICTURE);
  }
  EXPECT_EQ(CreateStreamOnHGlobal(nullptr, FALSE, nullptr), E_POINTER);
  IStream* stream = nullptr;
  EXPECT_EQ(CreateStreamOnHGlobal(nullptr, FALSE, &stream), E_INVALIDARG);
  EXPECT_EQ(OleLoadPicture(nullptr, 4, FALSE, IID_IPicture, nullptr), E_POINTER);
}

// With no display and no hook watching the windows, as in an unattended
// run, the browse ends as cancelled.
TEST(FolderBrowser, UnattendedItAnswersAsCancelled) {
  BROWSEINFOW info;
  info.lpszTitle = u"Please select a Folder :";
  info.ulFlags = BIF_RETURNONLYFSDIRS;
  EXPECT_EQ(SHBrowseForFolderW(&info), nullptr);
  WCHAR path[MAX_PATH] = {u'x'};
  EXPECT_FALSE(SHGetPathFromIDListW(nullptr, path));
}

}  // namespace
