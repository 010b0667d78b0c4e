#pragma once
// The date-wise deletion dialog: lists every file below one backup folder
// written on or after local midnight of a chosen day (a date picked, or a
// number of days back) and deletes the files the user checks. Links are
// neither listed nor followed.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/sort_list_ctrl.h"
#include "platform/mfc/mfc.h"

namespace app {

inline constexpr UINT kDatewiseDeletionTemplate = 162;

// Seconds since 1970-01-01 00:00 UTC of local midnight of the day that a
// "dd-MM-yyyy" text names (the day at 0, the month at 3, the year at 6);
// nullopt for a text that names no day.
std::optional<long long> LocalMidnightOfDate(std::u16string_view date);

// The "dd-MM-yyyy" local date `days` whole days before `now` (seconds since
// 1970); nullopt when that falls before 1970 or `days` is below 1.
std::optional<std::u16string> DateDaysBefore(long long now, long long days);

struct WrittenFile {
  std::u16string path;
  std::u16string date;  // "dd-MM-yyyy", local time
};

// Every file below `folder`, in listing order, last written at `threshold`
// (seconds since 1970) or later.
std::vector<WrittenFile> FilesWrittenSince(const std::u16string& folder, long long threshold);

}  // namespace app

class DelBkpDate : public CDialog {
 public:
  explicit DelBkpDate(CWnd* parent = nullptr);

  std::u16string m_backupFolder;  // set by the opener

 protected:
  DECLARE_MESSAGE_MAP()

  void DoDataExchange(CDataExchange* dx) override;
  BOOL OnInitDialog() override;
  afx_msg void OnSelectDate();
  afx_msg void OnPreviousDays();
  afx_msg void OnShow();
  afx_msg void OnSelectAll();
  afx_msg void OnListItemChanged(NMHDR* header, LRESULT* result);
  afx_msg void OnDelete();

 private:
  void UseDatePicker(bool picker);

  CDateTimeCtrl m_date;    // 1116
  CButton m_selectDate;    // 1110
  CButton m_previousDays;  // 1111
  CEdit m_days;            // 1112
  CButton m_show;          // 1113
  CSortListCtrl m_list;    // 1114
  CButton m_selectAll;     // 1030
  CButton m_delete;        // 1108

  long long m_threshold = 0;
  std::u16string m_dateText;
  int m_count = 0;
};
