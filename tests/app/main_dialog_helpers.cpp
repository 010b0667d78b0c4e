#include "tests/app/main_dialog_helpers.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <thread>

#include "app/companion_libraries.h"
#include "app/hover_button.h"
#include "platform/gdi32/images.h"
#include "platform/kernel32/last_error.h"
#include "platform/kernel32/win_files.h"
#include "platform/kernel32/win_library.h"
#include "tests/support/test_root.h"
#include "tests/support/ui/window_driver.h"

namespace apptest {

namespace fs = std::filesystem;

constexpr const WCHAR* kBackupFolder = u"D:\\QV DATA BACKUP\\KCLOUD";

std::u16string ListText(HWND list, int row, int column) {
  WCHAR buffer[512] = {};
  LVITEMW item{};
  item.iSubItem = column;
  item.pszText = buffer;
  item.cchTextMax = 512;
  SendMessageW(list, LVM_GETITEMTEXTW, WPARAM(row), reinterpret_cast<LPARAM>(&item));
  return buffer;
}

bool PumpUntil(const std::function<bool()>& done) {
  for (int i = 0; i < 2000 && !done(); ++i) {
    ui::PumpMessages();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

void SetUpDashboardMachine() {
  // Each test starts from empty drives, whatever ran before it in this process.
  SetUpMachine();
  TearDownDashboardMachine();
  for (const WCHAR* drive : {u"C:\\", u"D:\\"}) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(Host(drive), ec)) fs::remove_all(entry.path(), ec);
  }
  SetUpMachine();
  ASSERT_TRUE(CreateDirectoryW(u"C:\\Data", nullptr) || GetLastError() == ERROR_ALREADY_EXISTS);
  ASSERT_TRUE(CreateDirectoryW(u"D:\\QV DATA BACKUP", nullptr) || GetLastError() == ERROR_ALREADY_EXISTS);
  ASSERT_TRUE(CreateDirectoryW(kBackupFolder, nullptr) || GetLastError() == ERROR_ALREADY_EXISTS);
  SetIni(kMainIni, u"xbinfo", u"XBkpPath", kBackupFolder);
  SetIni(kMainIni, u"IncludePaths", u"count", u"1");
  SetIni(kMainIni, u"IncludePaths", u"1", u"C:\\Data");
  SetIni(kMainIni, u"BackupExt", u"count", u"1");
  SetIni(kMainIni, u"BackupExt", u"Ext", u".DOC");
  SetIni(kMainIni, u"auto", u"count", u"1");
  SetIni(kMainIni, u"auto", u"1", u"C:\\");
  SetIni(kMainIni, u"XBSchedule", u"XBS", u"DB");
  WriteWin(u"C:\\ProgramData\\Corvane\\folderlist.ini", "[list]\r\ncount=0\r\n");
  // The host product's data protection is off: the program protects the
  // backup tree itself.
  app::CompanionLibraries vault;
  app::LoadIniVaultLibrary(vault);
  ASSERT_NE(vault.writeProfileStringEnc, nullptr);
  vault.writeProfileStringEnc(u"DATABKP", u"PROTECTION", u"0", u"C:\\ProgramData\\Corvane\\QVDATAPROT.INI");
  FreeLibrary(vault.iniVault);
  if (!app::ResourceLibrary()) app::SetResourceLibrary(LoadLibraryW(u"qvbkpres.dll"));
  ASSERT_NE(app::ResourceLibrary(), nullptr);
}

void TearDownDashboardMachine() {
  // The protected backup tree is read-only for its owner too.
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(Host(u"D:\\"), ec); it != fs::recursive_directory_iterator(); ++it) {
    if (!it->is_symlink()) chmod(it->path().c_str(), it->is_directory() ? 0700 : 0600);
  }
}

void RemoveBackupFolder() {
  TearDownDashboardMachine();
  std::error_code ec;
  fs::remove_all(Host(kBackupFolder), ec);
  ASSERT_FALSE(ec) << ec.message();
}

fs::path ReferencePicture(const std::string& name) {
  return ks::test::SourceDir() / "tests" / "app" / "reference" / (name + ".png");
}

void ExpectLooksAsReference(HWND window, const std::string& name) {
  ui::Image image;
  ASSERT_TRUE(ui::RenderWindow(window, &image));
  const auto reference = ReferencePicture(name);
  if (std::getenv("KS_UPDATE_REFERENCES")) {
    ASSERT_TRUE(ui::WritePngFile(image, reference));
    return;
  }
  auto expected = ui::ReadPngFile(reference);
  ASSERT_TRUE(expected) << reference;
  EXPECT_LT(ui::ImageDifference(*expected, image, 24), 0.005) << name;
}

std::string LinkInfo(const fs::path& link) {
  const std::string command = "lnkinfo '" + link.string() + "' 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return {};
  std::string out;
  char buffer[4096];
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  const int status = pclose(pipe);
  return status == 0 ? out : std::string();
}

}  // namespace apptest
