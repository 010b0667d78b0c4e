#pragma once
// The report-style list every list of the application uses: columns from one
// "title,width;title,width" text, a copy of each cell text kept per row for
// sorting, sorting by a clicked column (numbers, dates, date-times or text,
// told apart by the cell text), a sort arrow in the header, rows coloured by
// their content, and column widths restored from the profile.
#include <initializer_list>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/mfc/archive.h"
#include "platform/mfc/controls.h"

namespace app {

// Each row's item data: copies of its column texts, which sorting compares.
struct SortItemData {
  std::vector<std::u16string> texts;
};

}  // namespace app

class CSortHeaderCtrl : public CHeaderCtrl {
 public:
  void SetSortArrow(int column, BOOL ascending);
  void DrawItem(LPDRAWITEMSTRUCT item) override;
  // Loading reads the saved column state ("ListCtrls" profile layout: the
  // count, then one width per column); a count that differs changes nothing.
  void Serialize(CArchive& ar);

  int sortColumn() const { return m_sortColumn; }
  BOOL ascending() const { return m_ascending; }

 private:
  int m_sortColumn = -1;
  BOOL m_ascending = TRUE;
};

class CSortListCtrl : public CListCtrl {
 public:
  CSortListCtrl();
  ~CSortListCtrl() override;
  static const AFX_MSGMAP* GetThisMessageMap();
  const AFX_MSGMAP* GetMessageMap() const override { return GetThisMessageMap(); }

  BOOL SetHeadings(LPCTSTR headings);
  // Exactly one text per column; returns the new row's index (-1 on failure).
  int AddItem(std::initializer_list<LPCTSTR> texts);
  BOOL SetColumn3Text(int row, LPCTSTR text);
  void FreeItemData(int row);
  BOOL DeleteAllItems() override;
  // The saved widths of the profile section "ListCtrls", value "<control id>".
  void LoadColumnInfo();

  int columnCount() const { return m_columnCount; }
  int sortColumn() const { return m_sortColumn; }
  BOOL ascending() const { return m_ascending; }
  CSortHeaderCtrl& header() { return m_header; }

 protected:
  void PreSubclassWindow() override;
  afx_msg void OnColumnClick(NMHDR* header, LRESULT* result);
  afx_msg void OnCustomDraw(NMHDR* header, LRESULT* result);
  afx_msg void OnDestroy();

 private:
  static int CompareItems(LPARAM item1, LPARAM item2, LPARAM list);
  // The record behind a row's item data; null for 0 or data not made here.
  app::SortItemData* RecordOf(LPARAM data) const;
  void FreeAllItemData();

  CSortHeaderCtrl m_header;
  int m_columnCount = 0;
  int m_sortColumn = -1;
  BOOL m_ascending = TRUE;
  // Every record AddItem made, by its item data value: only these are ever
  // read or freed, and each exactly once.
  std::unordered_map<LPARAM, std::unique_ptr<app::SortItemData>> m_records;
};
