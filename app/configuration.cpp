#include "app/configuration.h"

#include <climits>
#include <map>
#include <vector>

#include "app/program_log.h"
#include "platform/kernel32/last_error.h"
#include "platform/kernel32/win_files.h"
#include "platform/advapi32/win_registry.h"
#include "platform/kernel32/win_text.h"
#include "platform/kernel32/win_time.h"

namespace app {
namespace {

constexpr const WCHAR* kUserConfigKey = u"SOFTWARE\\VB and VBA Program Settings\\ZEPHRANSHIELD\\Config";
constexpr const WCHAR* kMachineConfigKey = u"SOFTWARE\\Orlenfeld\\Corvane\\Config";
constexpr DWORD kProductValueBytes = 260;
constexpr size_t kProductValueChars = 129;  // 260 bytes less the NUL
constexpr DWORD kPathChars = 1024;

enum class RegRead { Missing, Value, TooLong };

RegRead ReadKvPath(HKEY hive, const WCHAR* subKey, std::u16string& value) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(hive, subKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return RegRead::Missing;
  WCHAR buffer[kProductValueBytes / sizeof(WCHAR)] = {};
  DWORD type = 0;
  DWORD size = kProductValueBytes;
  const LONG rc = RegQueryValueExW(key, u"KVpath", nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size);
  RegCloseKey(key);
  if (rc == ERROR_MORE_DATA) return RegRead::TooLong;
  if (rc != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) return RegRead::Missing;
  // Registry text need not end in a NUL: look for one only within the bytes
  // that came back, and refuse a value that filled the buffer without one.
  const std::u16string_view data(buffer, size / sizeof(WCHAR));
  const size_t end = data.find(u'\0');
  if (end == std::u16string_view::npos && data.size() > kProductValueChars) return RegRead::TooLong;
  value = std::u16string(data.substr(0, end));
  return value.empty() ? RegRead::Missing : RegRead::Value;
}

bool FolderExists(const std::u16string& path) {
  const DWORD attrs = GetFileAttributesW(path.c_str());
  return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY);
}

// The number a key "1".."n" of a list stands for; 0 for any other key
// (such a key is never read by the numbered reads of the list).
int ListKeyNumber(std::u16string_view key) {
  if (key.empty() || key.size() > 10 || key[0] < u'1' || key[0] > u'9') return 0;
  long long n = 0;
  for (char16_t c : key) {
    if (c < u'0' || c > u'9') return 0;
    n = n * 10 + (c - u'0');
  }
  return n <= INT_MAX ? static_cast<int>(n) : 0;
}

// Keys 1 to `count` as the numbered reads would give them; the section is
// read once and only the keys present are visited, so a huge `count` costs
// nothing.
void FillPathSet(const IniFile& ini, const WCHAR* section, PathSet& set) {
  const int count = ini.ReadInt(section, u"count", 0);
  set.clear();
  std::map<int, std::u16string> numbered;  // the first key of a number counts
  for (auto& [key, value] : ini.ReadSection(section)) {
    const int number = ListKeyNumber(key);
    if (number < 1 || number > count) continue;
    if (value.size() > kPathChars - 1) value.resize(kPathChars - 1);
    numbered.emplace(number, std::move(value));
  }
  for (const auto& [number, value] : numbered) {
    if (!value.empty()) set.emplace(win::ToUpper(value), number);
  }
}

void ShowCountLink(DialogView& view, int id, const char16_t* format, int count) {
  view.SetControlText(id, win::Format(format, count));
}

std::u16string ChooseBackupFolder(const Configuration& config) {
  const IniFile dataBkp(config.dataFolder + u"\\DataBkp.ini");
  const std::u16string older = dataBkp.ReadString(u"BKPSETTING", u"BkpPath", u"D:\\QV DATA BACKUP", kPathChars);
  if (FolderExists(older)) return older + u"\\KCLOUD";
  return u"C:\\QV DATA BACKUP\\KCLOUD";
}

bool RootExists(const std::u16string& path) {
  if (path.empty()) return false;
  const std::u16string root = std::u16string(1, path[0]) + u":\\";
  return GetFileAttributesW(root.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Code units no INI text holds: control characters other than tab, the line
// ends and NUL (which ends a value), and in UTF-16 the noncharacters and
// surrogates that do not pair.
bool IsForeignUnit(char32_t c) {
  if (c == u'\t' || c == u'\r' || c == u'\n' || c == 0) return false;
  return c < 0x20 || c == 0x7F || c == 0xFFFE || c == 0xFFFF;
}

// Judges decoded text: no foreign unit, and some section header when there
// is anything but blanks.
template <class Units>
std::optional<std::u16string> JudgeText(const Units& units) {
  bool content = false;  // a line that is neither a header nor a comment
  bool header = false;
  bool lineStart = true;
  for (const char32_t c : units) {
    if (IsForeignUnit(c)) return u"holds bytes that are no INI text";
    if (c == u'\r' || c == u'\n') {
      lineStart = true;
      continue;
    }
    if (!lineStart || c == u' ' || c == u'\t' || c == 0) continue;
    lineStart = false;
    if (c == u'[') {
      header = true;
    } else if (c != u';' && !header) {
      content = true;
    }
  }
  if (content && !header) return u"holds no section";
  return std::nullopt;
}

std::optional<std::u16string> JudgeBytes(const std::string& bytes) {
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF && static_cast<unsigned char>(bytes[1]) == 0xFE) {
    if (bytes.size() % 2 != 0) return u"is cut in the middle of a UTF-16 character";
    std::vector<char32_t> units;
    units.reserve(bytes.size() / 2);
    for (size_t i = 2; i + 1 < bytes.size(); i += 2) {
      const char32_t u = static_cast<unsigned char>(bytes[i]) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
      const bool high = u >= 0xD800 && u <= 0xDBFF;
      const bool low = u >= 0xDC00 && u <= 0xDFFF;
      if (low) return u"holds UTF-16 that does not decode";
      if (high) {
        const size_t j = i + 2;
        const char32_t next = j + 1 < bytes.size()
                                  ? static_cast<unsigned char>(bytes[j]) | (static_cast<unsigned char>(bytes[j + 1]) << 8)
                                  : 0;
        if (next < 0xDC00 || next > 0xDFFF) return u"holds UTF-16 that does not decode";
        i = j;
        units.push_back(0x10000);
        continue;
      }
      units.push_back(u);
    }
    return JudgeText(units);
  }
  std::vector<char32_t> units(bytes.begin(), bytes.end());
  for (auto& u : units) u &= 0xFF;
  return JudgeText(units);
}

}  // namespace

std::optional<std::u16string> UnreadableConfiguration(const std::u16string& path) {
  const std::string name = win::Utf16ToUtf8(path);
  const auto because = [&name](const char16_t* why) { return win::Utf8ToUtf16(name) + u" " + why; };
  const DWORD attrs = GetFileAttributesW(path.c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) {
    const DWORD err = GetLastError();
    if (err == ERROR_NOT_READY) return because(u"cannot be read: its drive is not ready");
    if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND) return because(u"is missing");
    return because(u"cannot be read");
  }
  if (attrs & FILE_ATTRIBUTE_DIRECTORY) return because(u"is a folder, not a configuration file");
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return because(u"cannot be opened as a plain file");
  std::string bytes;
  char chunk[65536];
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(file, chunk, sizeof chunk, &got, nullptr)) {
      CloseHandle(file);
      return because(u"cannot be read");
    }
    if (got == 0) break;
    bytes.append(chunk, got);
  }
  CloseHandle(file);
  if (auto why = JudgeBytes(bytes)) return because(why->c_str());
  return std::nullopt;
}

std::u16string DataFolder() {
  WCHAR common[MAX_PATH] = {};
  if (SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA, nullptr, 0, common) != S_OK) return u"";
  return std::u16string(common) + u"\\Corvane";
}

std::u16string ProductFolderFromValue(std::u16string value) {
  value = win::ToUpper(value);
  const size_t scan = value.find(u"\\KVSCAN");
  if (scan != std::u16string::npos) value.resize(scan);
  return value;
}

std::u16string ReadProductFolder() {
  // The machine-wide key first: programs and libraries are started from this
  // folder, and a per-user value must not send them elsewhere.
  const std::pair<HKEY, const WCHAR*> places[] = {{HKEY_LOCAL_MACHINE, kMachineConfigKey},
                                                  {HKEY_CURRENT_USER, kUserConfigKey}};
  for (const auto& [hive, subKey] : places) {
    std::u16string value;
    switch (ReadKvPath(hive, subKey, value)) {
      case RegRead::Value:
        return value;
      case RegRead::TooLong:
        WriteProgramLog(u"KVpath is longer than 129 characters, not used");
        break;
      case RegRead::Missing:
        break;
    }
  }
  return u"";
}

void AddExtensions(PathSet& set, std::u16string_view joined) {
  size_t start = 0;
  while (start <= joined.size()) {
    size_t bar = joined.find(u'|', start);
    if (bar == std::u16string_view::npos) bar = joined.size();
    if (bar > start) set.emplace(win::ToUpper(joined.substr(start, bar - start)), 1);
    start = bar + 1;
  }
}

void SetDefaultExtensions(Configuration& config) { AddExtensions(config.extensions, kDefaultExtensions); }

void LoadConfiguration(Configuration& config, RunState& run, const CompanionLibraries& libs, DialogView& view) {
  run.noDescend = 1;

  config.productFolder = ProductFolderFromValue(ReadProductFolder());
  config.dataFolder = DataFolder();
  config.mainIni = IniFile(config.dataFolder + u"\\qvarc.ini");
  config.folderListIni = config.dataFolder + u"\\folderlist.ini";
  config.entSkipPathIni = config.dataFolder + u"\\EntSkipPath.ini";
  const IniFile& ini = config.mainIni;

  FillPathSet(ini, u"auto", config.drives);

  const int extCount = ini.ReadInt(u"BackupExt", u"count", 0);
  ShowCountLink(view, ids::kExtensionsLink, u"<a>Add Backup Extensions- %d</a>", extCount);
  config.extensions.clear();
  if (extCount == 0) {
    ini.Write(u"BackupExt", u"count", u"0");
    ini.Write(u"BackupExt", u"Ext", u"");
  } else if (extCount > 0) {
    bool cut = false;
    const std::u16string ext = ini.ReadString(u"BackupExt", u"Ext", u"", kPathChars, &cut);
    if (cut) WriteProgramLog(u"Extension list is longer than 1023 characters, cut to 1023");
    const IniFile trivello(config.productFolder + u"\\TRIVELLO.INI");
    if (!config.productFolder.empty()) trivello.Write(u"trivdata", u"ARC", win::Format(u"|%s|", ext.c_str()));
    AddExtensions(config.extensions, ext);
  }

  ShowCountLink(view, ids::kExcludeLink, u"<a>Exclude Backup Path- %d</a>",
                ini.ReadInt(u"ExcludePaths", u"count", 0));
  FillPathSet(ini, u"ExcludePaths", config.excludeFolders);
  ShowCountLink(view, ids::kIncludeLink, u"<a>Add Backup Paths- %d</a>", ini.ReadInt(u"IncludePaths", u"count", 0));
  FillPathSet(ini, u"IncludePaths", config.includeFolders);

  config.backupFolder = ini.ReadString(u"xbinfo", u"XBkpPath", u"--", kPathChars);
  if (config.backupFolder == u"--" || config.backupFolder.empty() || !RootExists(config.backupFolder)) {
    config.backupFolder = ChooseBackupFolder(config);
    if (!config.drives.empty()) CreateDirectoryW(config.backupFolder.c_str(), nullptr);
    ini.Write(u"xbinfo", u"XBkpPath", config.backupFolder);
  }
  view.SetControlText(ids::kBackupFolderLink, win::Format(u"<a>Backup:%s</a>", config.backupFolder.c_str()));
  view.RepaintControl(ids::kBackupFolderLink);
  for (int id : {ids::kExtensionsLink, ids::kExcludeLink, ids::kIncludeLink, ids::kCountText}) view.UseDialogFont(id);

  const std::u16string onOff = ini.ReadString(u"BKPSETTING", u"BkpONOFF", u"ON", kPathChars);
  config.backupOff = !(onOff.empty() || win::EqualsNoCase(onOff, u"ON"));
  view.SetControlCheck(ids::kBackupOffCheck, config.backupOff);

  const std::u16string cloud = ini.ReadString(u"CB", u"CBKP", u"0", kPathChars);
  config.cloudBackup = !(cloud.empty() || cloud == u"0");
  view.SetControlCheck(ids::kCloudCheck, config.cloudBackup);

  config.scheduleMode = ini.ReadString(u"XBSchedule", u"XBS", u"ADB", 256);

  if (config.includeFolders.empty() && config.extensions.empty() && !run.dialogInitialised) {
    SetDefaultExtensions(config);
  }

  if (libs.getProfileStringEnc) {
    WCHAR value[260] = {};
    const std::u16string vaultFile = config.dataFolder + u"\\QVDATAPROT.INI";
    libs.getProfileStringEnc(u"DATABKP", u"PROTECTION", u"2", value, 260, vaultFile.c_str());
    const std::u16string_view flag = win::View(value);
    if (flag == u"2" || flag.empty() || flag.size() >= 2) {
      WriteProgramLog(u"Data Protection Flag is OFF");
      config.dataProtection = 0;
    } else if (flag == u"1") {
      WriteProgramLog(u"Data Protection Flag is ON");
      config.dataProtection = 1;
    }
  }
}

void ScanFixedDrives(Configuration& config) {
  const DWORD mask = GetLogicalDrives();
  if (mask == 0) {
    WriteProgramLog(u"There is no drive to show..or issue in drive calculation");
    return;
  }
  for (int bit = 0; bit < 26; ++bit) {
    if (!(mask & (1u << bit))) continue;
    const std::u16string drive = std::u16string(1, char16_t(u'A' + bit)) + u":";
    if (GetDriveTypeW(drive.c_str()) != DRIVE_FIXED) continue;
    const std::u16string root = drive + u"\\";
    if (config.drives.count(root)) continue;
    const int count = config.mainIni.ReadInt(u"auto", u"count", 0);
    if (count == INT_MAX) {
      WriteProgramLog(win::Format(u"Drive list is full, %s not added", root.c_str()));
      continue;
    }
    const int number = count + 1;
    config.drives.emplace(root, number);
    const std::u16string key = win::Format(u"%d", number);
    config.mainIni.Write(u"auto", u"count", key);
    config.mainIni.Write(u"auto", key.c_str(), root);
  }
}

void WritePolicyFile(Configuration& config, RunState& run) {
  const std::u16string path = config.dataFolder + u"\\qvarc.bin";
  DeleteFileW(path.c_str());
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    WriteProgramLog(u"Failed to open qvarc.bin file-writestructtoini");
    return;
  }
  config.policyBlock.fill(0);
  GetLocalTime(&run.startTime);
  const std::u16string date =
      win::Format(u"%02d-%02d-%04d", run.startTime.wDay, run.startTime.wMonth, run.startTime.wYear);
  for (size_t i = 0; i < date.size() && i * 2 + 1 < config.policyBlock.size(); ++i) {
    config.policyBlock[i * 2] = static_cast<BYTE>(date[i] & 0xFF);
    config.policyBlock[i * 2 + 1] = static_cast<BYTE>(date[i] >> 8);
  }
  DWORD written = 0;
  const BOOL ok = WriteFile(file, config.policyBlock.data(), static_cast<DWORD>(config.policyBlock.size()), &written,
                            nullptr);
  CloseHandle(file);
  if (!ok || written != config.policyBlock.size()) WriteProgramLog(u"Failed to write qvarc.bin file-writestructtoini");
}

}  // namespace app
