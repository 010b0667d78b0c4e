/*
 * Starts a daily backup from a polling loop and keeps its state in an INI file, so a restarted
 * service knows what was done. ScheduleServiceMain chooses between installing, removing and
 * running; when running, RunScheduleService asks RunDue at each poll and passes a due run to
 * RunBackup, which blocks until the backup process ends. The two are tied by the LastRun entry:
 * RunBackup writes the day before it starts the program, and RunDue compares it with the current
 * day. Starts and outcomes go to the companion log through RecordCompanionStart.
 */
#include "companions/schedule_service.h"

#include <cstdio>

#include "platform/kernel32/last_error.h"
#include "platform/kernel32/paths.h"
#include "platform/kernel32/win_files.h"
#include "platform/kernel32/win_process.h"
#include "platform/advapi32/win_profile.h"
#include "platform/advapi32/win_service.h"
#include "platform/kernel32/win_sync.h"
#include "platform/kernel32/win_text.h"
#include "platform/kernel32/win_time.h"

namespace companions {
namespace {

constexpr const WCHAR* kSection = u"Schedule";

std::u16string DataFolder() {
  WCHAR common[MAX_PATH] = {};
  if (SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA, nullptr, 0, common) != S_OK) return u"";
  return std::u16string(common) + u"\\Corvane";
}

std::u16string ReadText(const std::u16string& file, const WCHAR* section, const WCHAR* key, const WCHAR* def) {
  WCHAR value[256] = {};
  const DWORD n = GetPrivateProfileStringW(section, key, def, value, 256, file.c_str());
  return std::u16string(value, n);
}

// RunBackup stores this text as LastRun and RunDue compares against it, so both must use the same
// format, or a run already made today would count as missing.
std::u16string Today(const SYSTEMTIME& t) { return win::Format(u"%02d-%02d-%04d", t.wDay, t.wMonth, t.wYear); }

// "HH:MM" as minutes of the day; nullopt for anything else.
std::optional<int> MinutesOf(std::u16string_view text) {
  // Both parts need two digits: "9:30" has four characters and is refused.
  if (text.size() != 5 || text[2] != u':') return std::nullopt;
  for (size_t i : {0, 1, 3, 4}) {
    if (text[i] < u'0' || text[i] > u'9') return std::nullopt;
  }
  const int hour = (text[0] - u'0') * 10 + (text[1] - u'0');
  const int minute = (text[3] - u'0') * 10 + (text[4] - u'0');
  if (hour > 23 || minute > 59) return std::nullopt;
  // "09:30" gives 9 * 60 + 30 = 570; the largest result is 1439, for "23:59".
  return hour * 60 + minute;
}

std::u16string Printable(std::u16string_view text) {
  std::u16string out;
  for (char16_t c : text) {
    // A tab comes out as "\x09", and a line break inside an argument cannot split the log entry in
    // two.
    if (c < 0x20 || c == 0x7F) {
      out += win::Format(u"\\x%02X", static_cast<unsigned>(c));
    } else {
      out += c;
    }
  }
  return out;
}

// The text travels as the single argument of a start record, so it appears in the log after
// "QVBKPSRV.EXE started:" whatever it reports.
void Note(const std::u16string& text) { RecordCompanionStart(u"QVBKPSRV.EXE", {text}); }

SC_HANDLE OpenManager(DWORD access) { return OpenSCManagerW(nullptr, nullptr, access); }

int Install() {
  SC_HANDLE manager = OpenManager(SC_MANAGER_CONNECT | SC_MANAGER_CREATE_SERVICE);
  if (!manager) {
    std::fprintf(stderr, "QVBKPSRV: the service manager cannot be opened (error %u)\n", GetLastError());
    return 1;
  }
  WCHAR self[MAX_PATH * 4] = {};
  const DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH * 4);
  // The path is quoted because it may hold spaces. The "/service" after it is what leads
  // ScheduleServiceMain into the service loop when the service manager runs this command.
  const std::u16string command = win::QuoteCommandLineArgument(std::u16string(self, n)) + u" /service";
  SC_HANDLE service = CreateServiceW(manager, kScheduleServiceName, u"Keystone Backup Scheduler", SERVICE_ALL_ACCESS,
                                     SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START, SERVICE_ERROR_NORMAL,
                                     command.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
  // Taken before the manager handle is closed, since that call may change the last error.
  const DWORD error = GetLastError();
  CloseServiceHandle(manager);
  // A service that is already there counts as installed, so /install can be repeated; its existing
  // entry is left as it was.
  if (!service && error != ERROR_SERVICE_EXISTS) {
    std::fprintf(stderr, "QVBKPSRV: the service cannot be installed (error %u)\n", error);
    return 1;
  }
  if (service) CloseServiceHandle(service);
  return 0;
}

int Uninstall() {
  SC_HANDLE manager = OpenManager(SC_MANAGER_CONNECT);
  if (!manager) {
    std::fprintf(stderr, "QVBKPSRV: the service manager cannot be opened (error %u)\n", GetLastError());
    return 1;
  }
  // DeleteService needs the DELETE right and the stop request needs SERVICE_STOP, so both are
  // asked for at once.
  SC_HANDLE service = OpenServiceW(manager, kScheduleServiceName, DELETE | SERVICE_STOP | SERVICE_QUERY_STATUS);
  const DWORD error = GetLastError();
  CloseServiceHandle(manager);
  // A service that does not exist is already removed, which counts as success; any other failure
  // to open it gives 1.
  if (!service) return error == ERROR_SERVICE_DOES_NOT_EXIST ? 0 : 1;
  SERVICE_STATUS status{};
  ControlService(service, SERVICE_CONTROL_STOP, &status);  // a stopped service has nothing to stop
  const BOOL deleted = DeleteService(service);
  CloseServiceHandle(service);
  return deleted ? 0 : 1;
}

// Starts "qvarcbkp /A" from `folder`, waits for it and records how it ended.
void RunBackup(const std::u16string& folder, const SYSTEMTIME& now) {
  const std::u16string settings = ServiceSettingsPath();
  const std::u16string program = folder + u"\\qvarcbkp.exe";
  // Not const, because CreateProcessW may write into the command line it is given.
  std::u16string line = win::QuoteCommandLineArgument(program) + u" /A";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  // Recorded before the start, so a program that cannot start is not tried
  // again every poll of the day.
  WritePrivateProfileStringW(kSection, u"LastRun", Today(now).c_str(), settings.c_str());
  if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &si,
                      &pi)) {
    const DWORD error = GetLastError();
    WritePrivateProfileStringW(kSection, u"LastExit", u"not started", settings.c_str());
    Note(win::Format(u"scheduled backup not started: %s (error %u)", program.c_str(), error));
    return;
  }
  // The service loop stands still here, so it cannot start a second backup over a running one. A
  // stop request is acted on only after the backup has ended.
  WaitForSingleObject(pi.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hProcess);
  if (pi.hThread) CloseHandle(pi.hThread);
  WritePrivateProfileStringW(kSection, u"LastExit", win::Format(u"%u", code).c_str(), settings.c_str());
  Note(win::Format(u"scheduled backup ended with exit status %u", code));
}

}  // namespace

// The line is put together in full and appended with one write. A file that cannot be opened or a
// write that falls short gives false.
bool RecordCompanionStart(std::u16string_view program, const std::vector<std::u16string>& args) {
  SYSTEMTIME now{};
  GetLocalTime(&now);
  std::u16string line = win::Format(u"%02d-%02d-%04d %02d:%02d:%02d ", now.wDay, now.wMonth, now.wYear, now.wHour,
                                    now.wMinute, now.wSecond);
  line += Printable(program) + u" started:";
  for (const auto& arg : args) line += u" " + Printable(win::QuoteCommandLineArgument(arg));
  const std::string bytes = win::Utf16ToUtf8(line) + "\r\n";
  HANDLE file = CreateFileW(kCompanionLog, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const BOOL ok = WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  CloseHandle(file);
  return ok && written == bytes.size();
}

std::u16string ServiceSettingsPath() { return DataFolder() + u"\\QVBKPSRV.INI"; }

bool RunDue(const SYSTEMTIME& now) {
  const std::u16string mainIni = DataFolder() + u"\\qvarc.ini";
  // A missing file or entry reads as empty, so the schedule is off unless it was switched on.
  if (ReadText(mainIni, u"BKP_SERVICE", u"Task", u"") != u"1") return false;
  const std::u16string settings = ServiceSettingsPath();
  // A time that MinutesOf refuses counts as noon, minute 720, the same as a missing entry.
  const auto at = MinutesOf(ReadText(settings, kSection, u"Time", u"12:00")).value_or(12 * 60);
  // Any time from the set minute to midnight will do: with "12:00", 11:59 (719) is too early,
  // while a service first started at 18:00 (1080) still makes the day's run.
  if (now.wHour * 60 + now.wMinute < at) return false;
  // Tests only for a different day, not an earlier one, so an empty LastRun or a later date also
  // makes the run due.
  return ReadText(settings, kSection, u"LastRun", u"") != Today(now);
}

int RunScheduleService(const ServiceContext& context) {
  if (!win::ReportServiceRunning(kScheduleServiceName)) {
    std::fprintf(stderr, "QVBKPSRV: not installed; run it with /install first\n");
    return 1;
  }
  const std::u16string folder = context.programFolder.empty() ? win::ProgramFolder() : context.programFolder;
  auto now = context.now ? context.now : [] {
    SYSTEMTIME t{};
    GetLocalTime(&t);
    return t;
  };
  auto stop = context.stopRequested ? context.stopRequested : [] { return win::ServiceStopRequested(kScheduleServiceName); };
  auto sleep = context.sleep ? context.sleep : [](DWORD ms) { Sleep(ms); };
  Note(u"service started");
  while (!stop()) {
    // One reading serves both the check and the run, so LastRun gets the day that was judged due
    // even if midnight passes in between.
    const SYSTEMTIME t = now();
    if (RunDue(t)) RunBackup(folder, t);
    // Read again in each round, as RunDue does with its settings, so a changed INI takes effect
    // without a restart.
    int poll = static_cast<int>(GetPrivateProfileIntW(kSection, u"PollSeconds", 60, ServiceSettingsPath().c_str()));
    // Out-of-range values go back to 60 and are not clamped to the nearest limit. A poll of 0
    // would make the loop spin without sleeping.
    if (poll < 1 || poll > 3600) poll = 60;
    // Short steps, so a stop is seen within a second.
    for (int i = 0; i < poll && !stop(); ++i) sleep(1000);
  }
  Note(u"service stopped");
  win::ReportServiceStopped(kScheduleServiceName);
  return 0;
}

int ScheduleServiceMain(const std::vector<std::u16string>& args) {
  // Logged before the arguments are judged, so a wrong call leaves a line too.
  RecordCompanionStart(u"QVBKPSRV.EXE", args);
  if (args.size() == 1) {
    const std::u16string mode = win::ToUpper(args[0]);
    if (mode == u"/INSTALL") return Install();
    if (mode == u"/UNINSTALL") return Uninstall();
    // The empty context selects the real clock, Sleep and the service manager's stop request.
    if (mode == u"/SERVICE") return RunScheduleService({});
  }
  std::fprintf(stderr, "usage: QVBKPSRV /install | /uninstall | /service\n");
  return 2;
}

}  // namespace companions
