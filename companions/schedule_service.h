#pragma once
// Our scheduling service program and the small companion programs that
// stand in for the host product's cloud and NAS programs. The programs'
// mains are thin: all they do is here, so a test can run the service on a
// clock of its own.
#include <functional>
#include <string>
#include <vector>

#include "platform/kernel32/win_types.h"

namespace companions {

inline constexpr const WCHAR* kScheduleServiceName = u"QVBKPSRV";
// Every companion program appends its start here, one line each.
inline constexpr const WCHAR* kCompanionLog = u"C:\\kv\\companions.log";

// Appends "<date time> <program> started: <arguments>" (each argument
// quoted as a command line carries it; control characters as \xNN).
bool RecordCompanionStart(std::u16string_view program, const std::vector<std::u16string>& args);

// What the service runs on. `now` gives the local time; `sleep` waits (and
// may return early); `stopRequested` says when to end. Empty functions are
// the real clock, Sleep and the service manager's stop request.
struct ServiceContext {
  std::u16string programFolder;  // where qvarcbkp is; empty: this program's folder
  std::function<SYSTEMTIME()> now;
  std::function<void(DWORD ms)> sleep;
  std::function<bool()> stopRequested;
};

// The service's settings, "%s\QVBKPSRV.INI" of the data folder, section
// "Schedule": "Time" (HH:MM of the daily run, default "12:00"),
// "PollSeconds" (how often the time is looked at, default 60, 1 to 3600),
// and what the last run left: "LastRun" (DD-MM-YYYY) and "LastExit".
std::u16string ServiceSettingsPath();

// Whether a run is due at `now`: the schedule is on (`Task` of
// `BKP_SERVICE` in the main INI is "1"), the time of day has come and no run
// was made today.
bool RunDue(const SYSTEMTIME& now);

// Runs the service until a stop is asked for: once a day at the set time it
// starts "qvarcbkp /A", waits for it and records its exit status. 0 at a
// normal stop, 1 when the service is not in the service table.
int RunScheduleService(const ServiceContext& context);

// The service program: "/install", "/uninstall" or "/service"; anything
// else prints its use and gives 2.
int ScheduleServiceMain(const std::vector<std::u16string>& args);

}  // namespace companions
