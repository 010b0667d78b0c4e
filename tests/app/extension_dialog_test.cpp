/*
 * Works the extension dialog through its field, list and buttons, and checks after each step both
 * the rows shown and the BackupExt section of the main INI file. That section stores a count and
 * one text of extensions, each followed by a bar. The tests write it before Open(), since the
 * dialog fills its list from it, and read it back to see what Add and Remove saved. Refusals are
 * checked through scripted message boxes that must be set up before the button is pressed.
 */
#include "app/extension_dialog.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/ini_file.h"
#include "platform/gdi32/images.h"
#include "platform/kernel32/win_text.h"
#include "tests/app/app_machine_helpers.h"
#include "tests/app/main_dialog_helpers.h"
#include "tests/support/ui/reference_pictures.h"
#include "tests/support/ui/scripted_message_boxes.h"
#include "tests/support/ui/window_driver.h"

namespace {

using apptest::Ini;
using apptest::kMainIni;
using apptest::SetIni;

constexpr int kList = 1019, kEdit = 1075, kAdd = 1055, kRemove = 1054, kRemoveAll = 1056;

class ExtensionDialogTest : public ::testing::Test {
 protected:
  void SetUp() override { apptest::SetUpMachine(); }
  // Also called by hand in the middle of a test, so it must work twice in a row: after the first
  // call dialog_ is null and the second does nothing.
  void TearDown() override {
    if (dialog_ && dialog_->m_hWnd) dialog_->DestroyWindow();
    dialog_.reset();
  }
  void Open() {
    dialog_ = std::make_unique<CExtension>();
    // Set before Create, because the stored list is read from this file while the dialog opens.
    dialog_->m_mainIni = kMainIni;
    ASSERT_TRUE(dialog_->Create(app::kExtensionDialogTemplate));
    dialog_->ShowWindow(SW_SHOW);
    ui::PumpMessages();
  }
  HWND hwnd() const { return dialog_->m_hWnd; }
  std::vector<std::u16string> Rows() const {
    HWND list = GetDlgItem(hwnd(), kList);
    std::vector<std::u16string> rows;
    const int n = int(SendMessageW(list, LB_GETCOUNT, 0, 0));
    for (int i = 0; i < n; ++i) {
      // LB_GETTEXTLEN does not count the ending zero, but LB_GETTEXT writes one, so there is room
      // for one character more. The length it returns then cuts the zero off again.
      std::u16string text(size_t(SendMessageW(list, LB_GETTEXTLEN, WPARAM(i), 0)) + 1, u'\0');
      text.resize(size_t(SendMessageW(list, LB_GETTEXT, WPARAM(i), reinterpret_cast<LPARAM>(text.data()))));
      rows.push_back(text);
    }
    return rows;
  }
  // Types into the field (its focus empties the placeholder first) and
  // presses Add.
  void Add(const std::u16string& text) {
    ASSERT_TRUE(ui::FocusControl(hwnd(), kEdit));
    ASSERT_TRUE(ui::TypeText(hwnd(), kEdit, text));
    ASSERT_TRUE(ui::ClickButton(hwnd(), kAdd));
  }
  std::unique_ptr<CExtension> dialog_;
};

TEST_F(ExtensionDialogTest, OpensWithThePlaceholderAndTheStoredList) {
  SetIni(kMainIni, u"BackupExt", u"count", u"2");
  // The doubled bar leaves an empty entry in the middle and there is no bar at the end; the list
  // must still come out as exactly two rows.
  SetIni(kMainIni, u"BackupExt", u"Ext", u".xls||.DOC");
  Open();
  EXPECT_EQ(ui::TextOf(hwnd(), kEdit), u"Type Extension");
  EXPECT_FALSE(ui::IsShown(hwnd(), 1076));
  // Sorted; entries read keep their case.
  EXPECT_EQ(Rows(), (std::vector<std::u16string>{u".DOC", u".xls"}));
  ASSERT_TRUE(ui::FocusControl(hwnd(), kEdit));
  EXPECT_EQ(ui::TextOf(hwnd(), kEdit), u"");
}

TEST_F(ExtensionDialogTest, AddTable) {
  struct Case {
    const char16_t* typed;
    const char16_t* refusal;  // nullptr: added
    const char16_t* added;
  } cases[] = {
      {u"doc", nullptr, u".DOC"},
      {u".pdf", nullptr, u".PDF"},
      {u"my.ext", nullptr, u"MY.EXT"},
      {u".", u"Please add proper extension format", nullptr},
      {u"", u"Please add extension first", nullptr},
      {u" ", u"Please add extension first", nullptr},
      {u"type extension", u"Please add extension first", nullptr},
  };
  for (const auto& c : cases) {
    // Empties the section so that what the previous case added is neither loaded nor taken for a
    // duplicate.
    app::IniFile(kMainIni).WriteSection(u"BackupExt", {});
    Open();
    // Made anew for each case, so a box is expected only where the case has a refusal.
    ks::test::ScriptedMessageBoxes boxes;
    if (c.refusal) boxes.Expect(c.refusal, IDOK);
    Add(c.typed);
    if (c.refusal) {
      EXPECT_TRUE(Rows().empty()) << win::Utf16ToUtf8(c.typed);
      // "-" is the value returned for a missing key, so this shows that a refused Add wrote no
      // count at all, not even 0.
      EXPECT_EQ(Ini(kMainIni, u"BackupExt", u"count", u"-"), u"-") << win::Utf16ToUtf8(c.typed);
    } else {
      EXPECT_EQ(Rows(), std::vector<std::u16string>{c.added});
      EXPECT_EQ(Ini(kMainIni, u"BackupExt", u"count"), u"1");
      // Stored in capitals and with a closing bar, even for a single entry.
      EXPECT_EQ(Ini(kMainIni, u"BackupExt", u"Ext"), std::u16string(c.added) + u"|");
      EXPECT_EQ(ui::TextOf(hwnd(), kEdit), u"");
    }
    // Closes this case's window before the next Open() makes another dialog. The fixture's own
    // call at the end then finds nothing left to do.
    TearDown();
  }
}

TEST_F(ExtensionDialogTest, ADuplicateByCaseIsRefusedAndTheFieldEmptied) {
  SetIni(kMainIni, u"BackupExt", u"count", u"1");
  SetIni(kMainIni, u"BackupExt", u"Ext", u".DOC|");
  Open();
  ks::test::ScriptedMessageBoxes boxes;
  boxes.Expect(u"Extension already exists in list", IDOK);
  // Differs from the stored entry only in case. Add turns what is typed into capitals, so both end
  // up as ".DOC".
  Add(u".Doc");
  EXPECT_EQ(Rows(), std::vector<std::u16string>{u".DOC"});
  EXPECT_EQ(ui::TextOf(hwnd(), kEdit), u"");
  EXPECT_EQ(Ini(kMainIni, u"BackupExt", u"Ext"), u".DOC|");
}

// A count of 0 hides whatever Ext holds; the next Add writes only the new one.
TEST_F(ExtensionDialogTest, ACountOfZeroOpensEmpty) {
  SetIni(kMainIni, u"BackupExt", u"count", u"0");
  SetIni(kMainIni, u"BackupExt", u"Ext", u".DOC|.XLS|");
  Open();
  EXPECT_TRUE(Rows().empty());
  // The list was empty, so saving replaces the two hidden entries instead of adding to them.
  Add(u"txt");
  EXPECT_EQ(Ini(kMainIni, u"BackupExt", u"count"), u"1");
  EXPECT_EQ(Ini(kMainIni, u"BackupExt", u"Ext"), u".TXT|");
}

TEST_F(ExtensionDialogTest, RemoveTakesTheCheckedAndTheSelectedItems) {
  SetIni(kMainIni, u"BackupExt", u"count", u"5");
  SetIni(kMainIni, u"BackupExt", u"Ext", u".A|.B|.C|.D|.E|");
  Open();
  // Choosing an item flips its check mark: .A and .B checked (adjacent, so
  // a scan that skips after a deletion would miss one), then .D chosen
  // twice (checked and unchecked again) stays the selected item.
  for (int row : {0, 1, 3, 3}) ASSERT_TRUE(ui::SelectListBoxItem(hwnd(), kList, row));
  ASSERT_TRUE(ui::ClickButton(hwnd(), kRemove));
  // .D goes although its check mark is off, because it is the selected item; .C and .E are neither
  // checked nor selected.
  EXPECT_EQ(Rows(), (std::vector<std::u16string>{u".C", u".E"}));
  EXPECT_EQ(Ini(kMainIni, u"BackupExt", u"count"), u"2");
  EXPECT_EQ(Ini(kMainIni, u"BackupExt", u"Ext"), u".C|.E|");
  ASSERT_TRUE(ui::ClickButton(hwnd(), kRemoveAll));
  EXPECT_TRUE(Rows().empty());
  EXPECT_EQ(Ini(kMainIni, u"BackupExt", u"count"), u"0");
  // With "-" as the value for a missing key, the empty result shows that Ext is still there and
  // holds nothing.
  EXPECT_EQ(Ini(kMainIni, u"BackupExt", u"Ext", u"-"), u"");
}

TEST_F(ExtensionDialogTest, EnterAndEscapeDoNothing) {
  Open();
  ASSERT_TRUE(ui::FocusControl(hwnd(), kEdit));
  ASSERT_TRUE(ui::TypeText(hwnd(), kEdit, u"doc"));
  for (UINT key : {UINT(VK_RETURN), UINT(VK_ESCAPE)}) {
    // The keys go to the field, which holds "doc" at this point, so an Enter that worked as Add
    // would leave a row and a count behind.
    ASSERT_TRUE(ui::PressKey(GetDlgItem(hwnd(), kEdit), key));
    EXPECT_TRUE(IsWindowVisible(hwnd()));
  }
  EXPECT_TRUE(Rows().empty());
  EXPECT_EQ(Ini(kMainIni, u"BackupExt", u"count", u"-"), u"-");
  // The close box ends it.
  SendMessageW(hwnd(), WM_SYSCOMMAND, SC_CLOSE, 0);
  ui::PumpMessages();
  // The dialog object outlives its window, so the result can still be read after closing.
  EXPECT_EQ(dialog_->GetModalResult(), IDCANCEL);
}

// A list whose joined text would pass 1023 characters refuses the addition
// and keeps what is stored whole.
TEST_F(ExtensionDialogTest, AListThatWouldNotFitIsRefused) {
  std::u16string joined;
  // Each entry is 6 characters with its bar, so 127 of them make 762.
  for (int i = 0; i < 127; ++i) joined += win::Format(u".E%03d|", i);
  ASSERT_EQ(joined.size(), 762u);
  // A dot, 255 letters and a bar make 257 characters, which brings the joined text to 1019.
  std::u16string longItem = u"." + std::u16string(255, u'X') + u"|";
  joined += longItem;  // 1018 characters
  // The count has to match the 127 short entries and the long one.
  SetIni(kMainIni, u"BackupExt", u"count", u"128");
  SetIni(kMainIni, u"BackupExt", u"Ext", joined.c_str());
  Open();
  ASSERT_EQ(Rows().size(), 128u);
  ks::test::ScriptedMessageBoxes boxes;
  boxes.Expect(u"The extension list is full", IDOK);
  // ".ABCD|" is 6 characters, and 1019 + 6 = 1025 is over the limit. The rows and the stored text
  // must both stay as they were.
  Add(u"abcd");
  EXPECT_EQ(Rows().size(), 128u);
  EXPECT_EQ(Ini(kMainIni, u"BackupExt", u"Ext"), joined);
  // ".AB|" is 4 characters and brings the text to 1023, exactly the most that is allowed. No
  // second box is expected here.
  Add(u"ab");  // 1018 + 4 = 1022 fits
  EXPECT_EQ(Rows().size(), 129u);
  EXPECT_EQ(Ini(kMainIni, u"BackupExt", u"count"), u"129");
}

}  // namespace

namespace {

TEST_F(ExtensionDialogTest, LooksAsItsReferencePicture) {
  SetIni(kMainIni, u"BackupExt", u"count", u"3");
  SetIni(kMainIni, u"BackupExt", u"Ext", u".DOC|.XLS|.PDF|");
  Open();
  // Row 1 is .PDF, since the list sorts the stored order. Choosing it also checks it, so the
  // picture shows a row that is both selected and checked.
  ASSERT_TRUE(ui::SelectListBoxItem(hwnd(), kList, 1));
  ui::Image image;
  ASSERT_TRUE(ui::RenderWindow(hwnd(), &image));
  EXPECT_EQ(ks::test::CompareWithReference(image, "tests/app/reference", "extension_dialog"), "");
}

}  // namespace
