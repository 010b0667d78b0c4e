#pragma once
// A small Windows machine for the application's tests: drives C and D below
// the test root, the data folder, "C:\KV", and the program folder pointing at
// the built program and companion libraries.
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/kernel32/win_types.h"

namespace apptest {

struct MachineOptions {
  bool programFolderIsBuild = true;  // companion libraries reachable
  bool createKvFolder = true;
  std::string extraDrives;           // more drives.ini sections
};

void SetUpMachine(const MachineOptions& options = {});

// A new, empty root (every test starts on one): no drives table, registry,
// files or mutexes of before; no faults, the host's clock, no box handler.
void UseFreshMachine();

// The host path of a Windows path (the test fails when it is unmapped).
std::filesystem::path Host(std::u16string_view windowsPath);
std::string ReadWin(std::u16string_view windowsPath);
void WriteWin(std::u16string_view windowsPath, const std::string& bytes);
bool ExistsWin(std::u16string_view windowsPath);

std::u16string Ini(std::u16string_view path, const WCHAR* section, const WCHAR* key, const WCHAR* def = u"");
void SetIni(std::u16string_view path, const WCHAR* section, const WCHAR* key, const WCHAR* value);

inline constexpr const WCHAR* kMainIni = u"C:\\ProgramData\\Corvane\\qvarc.ini";
inline constexpr const WCHAR* kProgramLog = u"C:\\kv\\qvarcbkp.log";

// The program log's lines without their date stamps.
std::string LogText();

// Freezes the clock at a local date and time (UTC offset 0).
void SetLocalNow(int year, int month, int day, int hour = 10, int minute = 0, int second = 0);

}  // namespace apptest
