// A saved column state in any state, loaded into a list of 1 to 8 columns:
// either it holds the list's count and a width for every column, and every
// width is set from it, or no width changes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "app/sort_list_ctrl.h"

namespace {

int Le32(const uint8_t* p) { return int(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24); }

std::vector<int> Widths(CHeaderCtrl& header) {
  std::vector<int> out;
  for (int i = 0; i < header.GetItemCount(); ++i) {
    HDITEMW item{};
    item.mask = HDI_WIDTH;
    if (!header.GetItem(i, &item)) std::abort();
    out.push_back(item.cxy);
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // First byte: the list's column count; the rest is the saved value.
  if (size < 1) return 0;
  const int columns = data[0] % 8 + 1;
  HWND h = CreateWindowExW(0, WC_LISTVIEW, u"", WS_POPUP | LVS_REPORT, 0, 0, 400, 200, nullptr, nullptr, nullptr, nullptr);
  if (!h) std::abort();
  CSortListCtrl list;
  if (!list.SubclassWindow(h)) std::abort();
  std::vector<int> want;
  for (int i = 0; i < columns; ++i) {
    if (list.InsertColumn(i, u"C", LVCFMT_LEFT, 10 * (i + 1)) != i) std::abort();
    want.push_back(10 * (i + 1));
  }
  const uint8_t* value = data + 1;
  const size_t bytes = size - 1;
  if (bytes >= 4 * size_t(columns + 1) && Le32(value) == columns) {
    for (int i = 0; i < columns; ++i) want[size_t(i)] = std::max(Le32(value + 4 * (i + 1)), 0);
  }
  std::vector<BYTE> copy(value, value + bytes);
  CMemFile file(copy.data(), UINT(copy.size()));
  CArchive ar(&file, CArchive::load);
  list.header().Serialize(ar);
  if (Widths(list.header()) != want) std::abort();
  list.DestroyWindow();
  return 0;
}
