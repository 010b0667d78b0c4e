// Prepares the demo machine for `./dev backup` (once): the drive table with
// the program folder at the built program, the product folder in the
// registry, the data folder, "C:\kv", a small source tree as an include
// folder and a destination on D:. With --summary it prints what the last run
// recorded instead.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/kernel32/paths.h"
#include "platform/kernel32/win_files.h"
#include "platform/advapi32/win_profile.h"
#include "platform/advapi32/win_registry.h"
#include "platform/kernel32/win_text.h"

namespace {

constexpr const WCHAR* kMainIni = u"C:\\ProgramData\\Corvane\\qvarc.ini";
constexpr const WCHAR* kSource = u"C:\\Users\\Demo\\Documents";

// An existing folder counts as success, so a second run passes. Only the last part of the path is
// created, so callers make the parents first.
bool MakeFolder(const std::u16string& path) {
  return CreateDirectoryW(path.c_str(), nullptr) || GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// CREATE_ALWAYS replaces an older file, which lets a setup that failed halfway be run again. A
// short write counts as a failure too.
bool MakeFile(const std::u16string& path, const std::string& text) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const BOOL ok = WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  CloseHandle(file);
  return ok && written == text.size();
}

bool SetProductFolder() {
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_CURRENT_USER, u"SOFTWARE\\VB and VBA Program Settings\\ZEPHRANSHIELD\\Config", 0, nullptr,
                      0, KEY_ALL_ACCESS, nullptr, &key, nullptr) != ERROR_SUCCESS) {
    return false;
  }
  const std::u16string value = win::ProgramFolder();
  // The registry wants the size in bytes with the closing NUL: a folder name of 10 characters is
  // stored as 11 * 2 = 22 bytes.
  const LSTATUS rc = RegSetValueExW(key, u"KVpath", 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                                    static_cast<DWORD>((value.size() + 1) * sizeof(WCHAR)));
  RegCloseKey(key);
  return rc == ERROR_SUCCESS;
}

bool MakeSourceTree() {
  const std::u16string root = kSource;
  // The order runs from parent to child, and && stops at the first folder that cannot be made.
  bool ok = MakeFolder(u"C:\\Users") && MakeFolder(u"C:\\Users\\Demo") && MakeFolder(root) &&
            MakeFolder(root + u"\\Invoices") && MakeFolder(root + u"\\Invoices\\2026");
  std::string letter;
  // Builds 40 lines, with order numbers from 1000 to 1039.
  for (int i = 0; i < 40; ++i) letter += "Dear customer, thank you for your order number " + std::to_string(1000 + i) + ".\r\n";
  ok = ok && MakeFile(root + u"\\Letter.txt", letter);
  ok = ok && MakeFile(root + u"\\Budget.xls", std::string(4096, 'B'));
  ok = ok && MakeFile(root + u"\\Invoices\\2026\\Invoice-0001.doc", "Invoice 0001\r\nTotal: 120.00\r\n");
  ok = ok && MakeFile(root + u"\\Invoices\\2026\\Invoice-0002.doc", "Invoice 0002\r\nTotal: 75.50\r\n");
  ok = ok && MakeFile(root + u"\\Invoices\\scratch.tmp", "temporary");
  return ok;
}

bool Configure() {
  // The list is kept as a count and entries named by number from 1, so another folder needs both a
  // key "2" and a count of 2.
  bool ok = WritePrivateProfileStringW(u"IncludePaths", u"count", u"1", kMainIni);
  ok = ok && WritePrivateProfileStringW(u"IncludePaths", u"1", kSource, kMainIni);
  ok = ok && WritePrivateProfileStringW(u"xbinfo", u"XBkpPath", u"D:\\QV DATA BACKUP\\KCLOUD", kMainIni);
  ok = ok && WritePrivateProfileStringW(u"XBSchedule", u"XBS", u"DB", kMainIni);
  return ok && MakeFolder(u"D:\\QV DATA BACKUP") && MakeFolder(u"D:\\QV DATA BACKUP\\KCLOUD");
}

std::u16string Read(const WCHAR* file, const WCHAR* section, const WCHAR* key, const WCHAR* def) {
  WCHAR value[1024] = {};
  const DWORD n = GetPrivateProfileStringW(section, key, def, value, 1024, file);
  // The call returns the number of characters without the NUL. Values longer than 1023 characters
  // are cut to fit the buffer.
  return std::u16string(value, n);
}

// Prints the stored values as text, without converting them. Where nothing was recorded the
// defaults show 0, and the line for the version folder is left out.
int PrintSummary() {
  const std::string stored = win::Utf16ToUtf8(Read(kMainIni, u"webdata", u"m_LastFileCount", u"0"));
  const std::string bytes = win::Utf16ToUtf8(Read(kMainIni, u"webdata", u"m_LastFileSize", u"0"));
  const std::string errors =
      win::Utf16ToUtf8(Read(u"C:\\ProgramData\\Corvane\\BkpFileError.log", u"Error Files", u"count", u"0"));
  const std::u16string version = Read(kMainIni, u"LastXBInfo", u"XBPath", u"");
  std::printf("files stored:   %s (%s)\n", stored.c_str(), bytes.c_str());
  std::printf("errors:         %s\n", errors.c_str());
  if (!version.empty()) {
    // The recorded path is a Windows one; mapping it shows where the folder lies on the host, or
    // "?" when there is no mapping.
    const auto host = win::MapToHost(version);
    std::printf("version folder: %s -> %s\n", win::Utf16ToUtf8(version).c_str(), host ? host->c_str() : "?");
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string(argv[1]) == "--summary") return PrintSummary();
  // Exit codes: 2 for wrong usage, 1 for a failed setup, and 0 otherwise, including when the setup
  // was done before.
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s PROGRAM-FOLDER | --summary\n", argv[0]);
    return 2;
  }
  const std::filesystem::path root = win::RootFolder();
  const std::filesystem::path marker = root / ".demo-ready";

  // The table is rewritten every time, so the program folder follows the
  // build the demo is run from.
  std::filesystem::create_directories(root);
  // The stream is a temporary, so the file is closed at the end of this statement, before the
  // reload that follows. The path is made absolute so that it does not depend on the folder a
  // later program starts in.
  std::ofstream(root / "drives.ini") << "[C]\r\ntype=fixed\r\n[D]\r\ntype=fixed\r\n[Program]\r\npath="
                                     << std::filesystem::absolute(argv[1]).string() << "\r\n";
  win::ReloadNamespace();
  // Comes after the table is written, so a machine that is already prepared still gets the new
  // program path but keeps its files and settings.
  if (std::filesystem::exists(marker)) return 0;

  // The order matters: Configure writes its INI file into the Corvane folder, which must exist by
  // then.
  const bool ok = SetProductFolder() && MakeFolder(u"C:\\ProgramData") && MakeFolder(u"C:\\ProgramData\\Corvane") &&
                  MakeFolder(u"C:\\kv") && MakeSourceTree() && Configure();
  if (!ok) {
    std::fprintf(stderr, "demo setup failed under %s\n", root.c_str());
    return 1;
  }
  // Written last, so a setup that failed leaves no marker and the next run goes through all the
  // steps again.
  std::ofstream(marker) << "demo setup done\n";
  std::printf("demo machine prepared under %s\n", root.c_str());
  return 0;
}
