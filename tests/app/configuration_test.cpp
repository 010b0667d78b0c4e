/*
 * Checks how the app's settings are read from INI files, the registry and a vault callback, and
 * what is written back to them. Tests put values on a simulated machine first, then load, then
 * compare the resulting configuration, the texts and checks sent to the dialog, the stored INI
 * values and the program log. The fixture resets that machine before a test starts. Within one
 * test the configuration object, the view and the log carry over from load to load, so tests that
 * load repeatedly depend on the order of their steps.
 */
#include "app/configuration.h"

#include <gtest/gtest.h>

#include <map>

#include "platform/kernel32/win_files.h"
#include "platform/advapi32/win_profile.h"
#include "platform/advapi32/win_registry.h"
#include "platform/kernel32/win_text.h"
#include "tests/app/app_machine_helpers.h"

namespace {

using apptest::kMainIni;
using apptest::SetIni;

// Stands in for the dialog and keeps the last text and check state sent to a control id. Looking
// up an id that was never set adds an empty text or false, so expecting false does not prove that
// the control was touched.
class RecordingView : public app::DialogView {
 public:
  void SetControlText(int id, const std::u16string& text) override { texts[id] = text; }
  void SetControlCheck(int id, bool checked) override { checks[id] = checked; }
  void UseDialogFont(int) override {}
  void RepaintControl(int) override {}
  std::map<int, std::u16string> texts;
  std::map<int, bool> checks;
};

class ConfigurationTest : public ::testing::Test {
 protected:
  void SetUp() override { apptest::SetUpMachine(); }
  // May be called again in one test on the same objects. Whatever the load leaves alone in config
  // keeps its earlier value, and several tests rely on that.
  void Load() { app::LoadConfiguration(config, run, libs, view); }
  std::vector<std::u16string> Keys(const app::PathSet& set) {
    std::vector<std::u16string> keys;
    for (const auto& [k, v] : set) keys.push_back(k);
    return keys;
  }
  app::Configuration config;
  app::RunState run;
  app::CompanionLibraries libs;
  RecordingView view;
};

TEST_F(ConfigurationTest, FoldersAndListsComeFromTheMainIni) {
  SetIni(kMainIni, u"IncludePaths", u"count", u"3");
  SetIni(kMainIni, u"IncludePaths", u"1", u"c:\\Data");
  SetIni(kMainIni, u"IncludePaths", u"3", u"C:\\data");  // read twice: keeps its first number
  SetIni(kMainIni, u"auto", u"count", u"1");
  SetIni(kMainIni, u"auto", u"1", u"c:\\");
  Load();
  EXPECT_EQ(config.dataFolder, u"C:\\ProgramData\\Corvane");
  EXPECT_EQ(config.mainIni.path(), u"C:\\ProgramData\\Corvane\\qvarc.ini");
  EXPECT_EQ(config.includeFolders, (app::PathSet{{u"C:\\DATA", 1}}));
  EXPECT_EQ(config.drives, (app::PathSet{{u"C:\\", 1}}));
  // The link shows the stored count, 3, not the single folder left after key 2 was found missing
  // and key 3 turned out to be a duplicate.
  EXPECT_EQ(view.texts[app::ids::kIncludeLink], u"<a>Add Backup Paths- 3</a>");
  EXPECT_EQ(run.noDescend, 1);
  EXPECT_EQ(config.scheduleMode, u"ADB");
}

// Lists are read by the keys they hold, not by counting up to `count`: the
// largest count ends at once, and only keys "1".."count" are taken.
TEST_F(ConfigurationTest, HugeListCountsVisitOnlyTheKeysPresent) {
  // The count is the largest signed 32-bit value, so a loop over every number up to it would not
  // finish in reasonable time. "07" is refused because it is not the plain spelling of a number,
  // 2147483648 lies one past the count, and key 3 is dropped because its value is empty.
  for (const WCHAR* section : {u"IncludePaths", u"ExcludePaths", u"auto"}) {
    SetIni(kMainIni, section, u"count", u"2147483647");
    SetIni(kMainIni, section, u"7", u"c:\\seven");
    SetIni(kMainIni, section, u"2147483647", u"C:\\LAST");
    SetIni(kMainIni, section, u"1", u"C:\\one");
    SetIni(kMainIni, section, u"07", u"C:\\NOT A LIST KEY");
    SetIni(kMainIni, section, u"2147483648", u"C:\\PAST THE COUNT");
    SetIni(kMainIni, section, u"3", u"");
  }
  SetIni(kMainIni, u"ExcludePaths", u"count", u"5");  // a key above the count is not read
  Load();
  const app::PathSet all{{u"C:\\ONE", 1}, {u"C:\\SEVEN", 7}, {u"C:\\LAST", 2147483647}};
  EXPECT_EQ(config.includeFolders, all);
  EXPECT_EQ(config.drives, all);
  EXPECT_EQ(config.excludeFolders, (app::PathSet{{u"C:\\ONE", 1}}));
  EXPECT_EQ(view.texts[app::ids::kIncludeLink], u"<a>Add Backup Paths- 2147483647</a>");

  // A full drive list takes no further drive rather than wrapping its count.
  config.drives.clear();
  app::ScanFixedDrives(config);
  EXPECT_EQ(apptest::Ini(kMainIni, u"auto", u"count"), u"2147483647");
  EXPECT_NE(apptest::LogText().find("Drive list is full, C:\\ not added\n"), std::string::npos) << apptest::LogText();
}

TEST_F(ConfigurationTest, ExtensionListSplitsAtBarsAndDropsEmptyPieces) {
  // The leading bar, the double bar and the trailing bar all produce empty pieces. Only .doc and
  // .PDF remain, and the first is stored in upper case.
  SetIni(kMainIni, u"BackupExt", u"count", u"2");
  SetIni(kMainIni, u"BackupExt", u"Ext", u"|.doc||.PDF|");
  Load();
  EXPECT_EQ(Keys(config.extensions), (std::vector<std::u16string>{u".DOC", u".PDF"}));
  EXPECT_EQ(view.texts[app::ids::kExtensionsLink], u"<a>Add Backup Extensions- 2</a>");
}

TEST_F(ConfigurationTest, ZeroCountResetsTheExtensionList) {
  SetIni(kMainIni, u"BackupExt", u"count", u"0");
  SetIni(kMainIni, u"BackupExt", u"Ext", u".XLS");
  SetIni(kMainIni, u"IncludePaths", u"count", u"1");
  SetIni(kMainIni, u"IncludePaths", u"1", u"C:\\X");
  Load();
  EXPECT_TRUE(config.extensions.empty());
  // The stored .XLS has to be gone from the INI file as well, not just from the loaded set.
  EXPECT_EQ(apptest::Ini(kMainIni, u"BackupExt", u"Ext", u"?"), u"");
  EXPECT_EQ(apptest::Ini(kMainIni, u"BackupExt", u"count"), u"0");
}

TEST_F(ConfigurationTest, DefaultExtensionsOnlyBeforeTheDialogIsReady) {
  Load();
  EXPECT_EQ(config.extensions.size(), 9u);
  EXPECT_TRUE(config.extensions.count(u".DOCM"));
  // The second load starts with the nine defaults still in config, so an empty result shows both
  // that the load clears the old set and that the defaults are not put in again.
  run.dialogInitialised = 1;
  Load();
  EXPECT_TRUE(config.extensions.empty());
}

// The list is read into a buffer of 1,024 characters: a longer one is used
// as far as it fits, and the log says it was cut.
TEST_F(ConfigurationTest, LongExtensionListIsCutAtTheRead) {
  // A piece is six characters long, a bar plus ".E" and three digits, so 250 pieces numbered 000
  // to 249 make exactly 1500 characters.
  std::u16string ext;
  while (ext.size() < 1500) ext += win::Format(u"|.E%03d", static_cast<int>(ext.size() / 6));
  ext.resize(1500);
  SetIni(kMainIni, u"BackupExt", u"count", u"1");
  SetIni(kMainIni, u"BackupExt", u"Ext", ext.c_str());
  SetIni(kMainIni, u"IncludePaths", u"count", u"1");
  SetIni(kMainIni, u"IncludePaths", u"1", u"C:\\X");
  Load();
  app::PathSet expected;
  // One of the 1,024 places goes to the closing NUL, which leaves 1023 characters. 170 pieces take
  // 1020 of them and the last three, "|.E", give the cut piece ".E". The expected set is built
  // with the app's own splitter, so this test is about the cut and not about the splitting.
  app::AddExtensions(expected, std::u16string_view(ext).substr(0, 1023));
  EXPECT_EQ(config.extensions, expected);
  EXPECT_EQ(config.extensions.size(), 171u);  // 170 whole pieces and the cut one
  EXPECT_NE(apptest::LogText().find("Extension list is longer than 1023 characters, cut to 1023\n"), std::string::npos);
}

TEST_F(ConfigurationTest, BackupFolderFallbacks) {
  struct Case {
    const char* name;
    const WCHAR* stored;        // XBkpPath, or null for none
    const WCHAR* olderDefault;  // BkpPath of DataBkp.ini, or null
    bool makeOlderFolder;
    std::u16string expected;
  };
  // A missing value and "--" both count as no folder. Then an existing older folder is used with
  // KCLOUD appended, or else the default on C:. A stored path is replaced when its drive is
  // missing, as with Q:, but is kept unchanged when only the folder is missing, as with
  // D:\Not\There.
  const Case cases[] = {
      {"none, no older folder", nullptr, nullptr, false, u"C:\\QV DATA BACKUP\\KCLOUD"},
      {"none, default older folder exists", nullptr, nullptr, true, u"D:\\QV DATA BACKUP\\KCLOUD"},
      {"dashes, configured older folder", u"--", u"C:\\Older", true, u"C:\\Older\\KCLOUD"},
      {"drive missing", u"Q:\\Somewhere", nullptr, false, u"C:\\QV DATA BACKUP\\KCLOUD"},
      {"drive exists, folder missing", u"D:\\Not\\There", nullptr, false, u"D:\\Not\\There"},
  };
  for (const Case& c : cases) {
    apptest::SetUpMachine();
    // A null value deletes the key, which is how the cases without a stored folder are made.
    WritePrivateProfileStringW(u"xbinfo", u"XBkpPath", c.stored, kMainIni);
    const std::u16string older = c.olderDefault ? c.olderDefault : u"D:\\QV DATA BACKUP";
    if (c.olderDefault) SetIni(u"C:\\ProgramData\\Corvane\\DataBkp.ini", u"BKPSETTING", u"BkpPath", c.olderDefault);
    if (c.makeOlderFolder) CreateDirectoryW(older.c_str(), nullptr);
    Load();
    EXPECT_EQ(config.backupFolder, c.expected) << c.name;
    // The folder chosen is also written back to the INI file, so a fallback replaces the unusable
    // value there.
    EXPECT_EQ(apptest::Ini(kMainIni, u"xbinfo", u"XBkpPath"), c.expected) << c.name;
    EXPECT_EQ(view.texts[app::ids::kBackupFolderLink], u"<a>Backup:" + c.expected + u"</a>") << c.name;
    // Takes away the older folder and, through the null key, the whole BKPSETTING section, so that
    // neither can affect the next case. Where no older folder was made, the call fails and its
    // result is ignored.
    RemoveDirectoryW(older.c_str());
    WritePrivateProfileStringW(u"BKPSETTING", nullptr, nullptr, u"C:\\ProgramData\\Corvane\\DataBkp.ini");
  }
}

TEST_F(ConfigurationTest, BackupOnOffForms) {
  // The flag is inverted: it means backup is off. A missing key, an empty value and ON in either
  // spelling leave backup on, while other text, even "x", turns it off.
  const std::pair<const WCHAR*, bool> cases[] = {
      {nullptr, false}, {u"ON", false}, {u"On", false}, {u"", false}, {u"OFF", true}, {u"off", true}, {u"x", true}};
  for (const auto& [value, off] : cases) {
    WritePrivateProfileStringW(u"BKPSETTING", u"BkpONOFF", value, kMainIni);
    Load();
    EXPECT_EQ(config.backupOff, off) << (value ? win::Utf16ToUtf8(value) : "(none)");
    EXPECT_EQ(view.checks[app::ids::kBackupOffCheck], off);
  }
}

// Global because the vault reader is a plain function pointer and has no argument through which a
// test could pass its value.
std::u16string gVaultValue;
// Follows the contract of the Windows profile reads: it copies at most size - 1 characters, adds
// the NUL and returns the length without it. The size must be at least 1, since size - 1 would
// wrap at zero.
DWORD FakeVaultRead(const WCHAR*, const WCHAR*, const WCHAR*, WCHAR* buffer, DWORD size, const WCHAR*) {
  const DWORD n = static_cast<DWORD>(std::min<size_t>(gVaultValue.size(), size - 1));
  gVaultValue.copy(buffer, n);
  buffer[n] = 0;
  return n;
}

TEST_F(ConfigurationTest, DataProtectionFlagFollowsTheVaultValue) {
  struct Step {
    std::u16string value;
    BYTE flag;
    const char* line;  // nullptr: nothing logged
  };
  // The order matters because the flag carries over between loads. "0" comes after a step that set
  // the flag, so the 1 it expects is the old value being kept. "11" and the empty text show that a
  // value that is not exactly one character long switches the flag off.
  const Step steps[] = {{u"1", 1, "Data Protection Flag is ON"},
                        {u"0", 1, nullptr},  // other single characters leave it as it was
                        {u"2", 0, "Data Protection Flag is OFF"},
                        {u"1", 1, "Data Protection Flag is ON"},
                        {u"11", 0, "Data Protection Flag is OFF"},
                        {u"", 0, "Data Protection Flag is OFF"}};
  libs.getProfileStringEnc = FakeVaultRead;
  for (const Step& s : steps) {
    // Deleting the log first ensures that a line found after the load was written by this step.
    DeleteFileW(apptest::kProgramLog);
    gVaultValue = s.value;
    Load();
    EXPECT_EQ(config.dataProtection, s.flag) << win::Utf16ToUtf8(s.value);
    const std::string log = apptest::LogText();
    EXPECT_EQ(log.find("Data Protection Flag") != std::string::npos, s.line != nullptr);
    if (s.line) {
      EXPECT_NE(log.find(s.line), std::string::npos);
    }
  }
  libs.getProfileStringEnc = nullptr;  // without the vault the flag stays
  Load();
  EXPECT_EQ(config.dataProtection, 0);
}

TEST_F(ConfigurationTest, ScanAddsOnlyMissingFixedDrives) {
  apptest::MachineOptions options;
  options.extraDrives = "[E]\r\ntype=fixed\r\n[F]\r\ntype=cdrom\r\n";
  // Sets the machine up a second time, now with a fixed drive E and a CD-ROM drive F, in place of
  // the one the fixture made.
  apptest::SetUpMachine(options);
  // D stands in for a drive of another type here.
  SetIni(kMainIni, u"auto", u"count", u"2");
  SetIni(kMainIni, u"auto", u"1", u"C:\\");
  SetIni(kMainIni, u"auto", u"2", u"D:\\");
  Load();
  app::ScanFixedDrives(config);
  EXPECT_EQ(apptest::Ini(kMainIni, u"auto", u"count"), u"3");
  EXPECT_EQ(apptest::Ini(kMainIni, u"auto", u"3"), u"E:\\");
  EXPECT_EQ(config.drives.at(u"E:\\"), 3);
  EXPECT_FALSE(config.drives.count(u"F:\\"));
}

TEST_F(ConfigurationTest, ProductFolderFromTheRegistry) {
  // The value is upper-cased and cut back to the product's folder. C:\Machine below, by contrast,
  // comes back exactly as stored.
  EXPECT_EQ(app::ProductFolderFromValue(u"c:\\program files\\corvane\\kvscan\\x"), u"C:\\PROGRAM FILES\\CORVANE");
  EXPECT_EQ(app::ReadProductFolder(), u"");

  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Orlenfeld\\Corvane\\Config", 0, nullptr, 0, KEY_ALL_ACCESS,
                            nullptr, &key, nullptr),
            ERROR_SUCCESS);
  const std::u16string machine = u"C:\\Machine";
  // The registry takes the size in bytes and includes the NUL: 10 characters plus one, times two,
  // is 22.
  RegSetValueExW(key, u"KVpath", 0, REG_SZ, reinterpret_cast<const BYTE*>(machine.c_str()),
                 static_cast<DWORD>((machine.size() + 1) * 2));
  RegCloseKey(key);
  EXPECT_EQ(app::ReadProductFolder(), machine);

  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"SOFTWARE\\VB and VBA Program Settings\\ZEPHRANSHIELD\\Config", 0,
                            nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  // A per-user value never overrides the machine's: programs are started
  // from this folder.
  const std::u16string user = u"C:\\User";
  RegSetValueExW(key, u"KVpath", 0, REG_SZ, reinterpret_cast<const BYTE*>(user.c_str()),
                 static_cast<DWORD>((user.size() + 1) * 2));
  EXPECT_EQ(app::ReadProductFolder(), machine);
  RegCloseKey(key);

  // Only a machine value that cannot be used lets the per-user one through.
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Orlenfeld\\Corvane\\Config", 0, nullptr, 0, KEY_ALL_ACCESS,
                            nullptr, &key, nullptr),
            ERROR_SUCCESS);
  // 133 characters with the "C:\" in front, over the limit of 129. Creating the key again opens
  // the existing one, so this replaces the usable machine value.
  const std::u16string tooLong = u"C:\\" + std::u16string(130, u'p');
  RegSetValueExW(key, u"KVpath", 0, REG_SZ, reinterpret_cast<const BYTE*>(tooLong.c_str()),
                 static_cast<DWORD>((tooLong.size() + 1) * 2));
  RegCloseKey(key);
  EXPECT_EQ(app::ReadProductFolder(), user);
  EXPECT_NE(apptest::LogText().find("KVpath is longer than 129 characters, not used"), std::string::npos);
}

// Registry text may be stored without its NUL; a value is used only when it
// fits the 260-byte read whole.
TEST_F(ConfigurationTest, ProductFolderValueMustFitTheRead) {
  struct Case {
    const char* name;
    size_t chars;
    bool withNul;
    bool used;
  };
  // 260 bytes hold 130 UTF-16 units. 129 characters with a NUL fill them exactly, and without one
  // take 258 bytes. 130 characters without a NUL also take 260 bytes but leave no room to
  // terminate the text, so they are refused, as are the 262 bytes of the last case.
  const Case cases[] = {
      {"129 and NUL", 129, true, true},
      {"129 without NUL", 129, false, true},
      {"130 without NUL", 130, false, false},
      {"130 and NUL", 130, true, false},
  };
  HKEY key = nullptr;
  // Only the per-user key is created, so no machine value takes precedence over the one under
  // test.
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"SOFTWARE\\VB and VBA Program Settings\\ZEPHRANSHIELD\\Config", 0,
                            nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  for (const Case& c : cases) {
    DeleteFileW(apptest::kProgramLog);
    const std::u16string value = u"C:\\" + std::u16string(c.chars - 3, u'p');
    RegSetValueExW(key, u"KVpath", 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                   static_cast<DWORD>((value.size() + (c.withNul ? 1 : 0)) * 2));
    EXPECT_EQ(app::ReadProductFolder(), c.used ? value : u"") << c.name;
    EXPECT_EQ(apptest::LogText().find("KVpath is longer than 129 characters, not used") != std::string::npos, !c.used)
        << c.name;
  }
  RegCloseKey(key);
}

TEST_F(ConfigurationTest, ExtensionListBoundaryOfTheRead) {
  struct Case {
    size_t chars;
    bool used;
  };
  SetIni(kMainIni, u"BackupExt", u"count", u"1");
  SetIni(kMainIni, u"IncludePaths", u"count", u"1");
  SetIni(kMainIni, u"IncludePaths", u"1", u"C:\\X");
  // 1,023 characters fit whole; of 1,024 the last is cut, so ".Z" becomes ".".
  for (const Case& c : {Case{1023, true}, Case{1024, false}}) {
    DeleteFileW(apptest::kProgramLog);
    // The fixed parts ".A|" and "|.Z" take six characters and the run of B fills the rest. Both
    // lengths therefore give three pieces, and only the last piece tells them apart.
    const std::u16string ext = u".A|" + std::u16string(c.chars - 6, u'B') + u"|.Z";
    ASSERT_EQ(ext.size(), c.chars);
    SetIni(kMainIni, u"BackupExt", u"Ext", ext.c_str());
    Load();
    EXPECT_EQ(config.extensions.size(), 3u) << c.chars;
    EXPECT_EQ(config.extensions.count(c.used ? u".Z" : u"."), 1u) << c.chars;
    EXPECT_EQ(apptest::LogText().find("Extension list is longer than 1023 characters, cut to 1023") == std::string::npos,
              c.used)
        << c.chars;
  }
}

TEST_F(ConfigurationTest, PolicyFileIsTwoKilobytesWithTheDate) {
  apptest::SetLocalNow(2026, 3, 7);
  Load();
  app::WritePolicyFile(config, run);
  const std::string bin = apptest::ReadWin(u"C:\\ProgramData\\Corvane\\qvarc.bin");
  ASSERT_EQ(bin.size(), 2048u);
  // The file starts with 07-03-2026 as ten UTF-16 characters, low byte first, which makes 20
  // bytes. The length is passed because the literal contains NULs, and the literal is split after
  // \0 so that a following digit is not read as part of an octal escape.
  EXPECT_EQ(bin.substr(0, 20), std::string("0\0""7\0-\0""0\0""3\0-\0""2\0""0\0""2\0""6\0", 20));
  // Everything after the date up to the full 2048 bytes has to be zero.
  EXPECT_EQ(bin.find_first_not_of('\0', 20), std::string::npos);
}

}  // namespace
