#pragma once
// The service manager of the stand-in layer, over the service table
// "services.ini" in the machine's root: one section per service (its name in
// lower case) with the display name, the program's command line and, while
// the program runs as a service, its process id. Nothing is installed on the
// host: a service runs only when something starts its program.
// Test fault (win::InjectFault): OpenSCManagerW at "SCM" with "open".
#include <string>
#include <string_view>

#include "platform/kernel32/win_types.h"

struct SC_HANDLE__;
using SC_HANDLE = SC_HANDLE__*;

inline constexpr DWORD SC_MANAGER_CONNECT = 0x0001;
inline constexpr DWORD SC_MANAGER_CREATE_SERVICE = 0x0002;
inline constexpr DWORD SC_MANAGER_ENUMERATE_SERVICE = 0x0004;
inline constexpr DWORD SC_MANAGER_ALL_ACCESS = 0x000F003F;

inline constexpr DWORD SERVICE_QUERY_STATUS = 0x0004;
inline constexpr DWORD SERVICE_START = 0x0010;
inline constexpr DWORD SERVICE_STOP = 0x0020;
inline constexpr DWORD SERVICE_ALL_ACCESS = 0x000F01FF;

inline constexpr DWORD SERVICE_WIN32_OWN_PROCESS = 0x00000010;
inline constexpr DWORD SERVICE_AUTO_START = 2;
inline constexpr DWORD SERVICE_DEMAND_START = 3;
inline constexpr DWORD SERVICE_ERROR_NORMAL = 1;

inline constexpr DWORD SERVICE_STOPPED = 1;
inline constexpr DWORD SERVICE_STOP_PENDING = 3;
inline constexpr DWORD SERVICE_RUNNING = 4;
inline constexpr DWORD SERVICE_CONTROL_STOP = 1;
inline constexpr DWORD SERVICE_ACCEPT_STOP = 1;

inline constexpr DWORD ERROR_INVALID_SERVICE_CONTROL = 1052;
inline constexpr DWORD ERROR_SERVICE_DOES_NOT_EXIST = 1060;
inline constexpr DWORD ERROR_SERVICE_NOT_ACTIVE = 1062;
inline constexpr DWORD ERROR_SERVICE_EXISTS = 1073;

struct SERVICE_STATUS {
  DWORD dwServiceType;
  DWORD dwCurrentState;
  DWORD dwControlsAccepted;
  DWORD dwWin32ExitCode;
  DWORD dwServiceSpecificExitCode;
  DWORD dwCheckPoint;
  DWORD dwWaitHint;
};
using LPSERVICE_STATUS = SERVICE_STATUS*;

// lpMachineName must be null or empty (this machine), lpDatabaseName null
// or "ServicesActive".
SC_HANDLE OpenSCManagerW(LPCWSTR lpMachineName, LPCWSTR lpDatabaseName, DWORD dwDesiredAccess);
// Names are compared without regard to case; a name that is empty, longer
// than 256 characters or holds anything but printable ASCII other than '/',
// '\', '[', ']' and '=' fails with ERROR_INVALID_NAME.
SC_HANDLE OpenServiceW(SC_HANDLE hSCManager, LPCWSTR lpServiceName, DWORD dwDesiredAccess);
// Needs SC_MANAGER_CREATE_SERVICE. A command line with a line break fails
// with ERROR_INVALID_PARAMETER. Account, group and dependencies are not kept.
SC_HANDLE CreateServiceW(SC_HANDLE hSCManager, LPCWSTR lpServiceName, LPCWSTR lpDisplayName, DWORD dwDesiredAccess,
                         DWORD dwServiceType, DWORD dwStartType, DWORD dwErrorControl, LPCWSTR lpBinaryPathName,
                         LPCWSTR lpLoadOrderGroup, LPDWORD lpdwTagId, LPCWSTR lpDependencies,
                         LPCWSTR lpServiceStartName, LPCWSTR lpPassword);
// Removes the service from the table (needs DELETE).
BOOL DeleteService(SC_HANDLE hService);
// SERVICE_RUNNING while the process recorded for the service lives (or
// SERVICE_STOP_PENDING once a stop was asked), else SERVICE_STOPPED.
BOOL QueryServiceStatus(SC_HANDLE hService, LPSERVICE_STATUS lpServiceStatus);
// SERVICE_CONTROL_STOP only: asks the running service to stop (needs
// SERVICE_STOP); a stopped one fails with ERROR_SERVICE_NOT_ACTIVE.
BOOL ControlService(SC_HANDLE hService, DWORD dwControl, LPSERVICE_STATUS lpServiceStatus);
BOOL CloseServiceHandle(SC_HANDLE hSCObject);

namespace win {

// The side of the service program: records this process as the running
// service `name` (false when the service is not in the table), tells
// whether a stop was asked for, and clears the record when it ends.
bool ReportServiceRunning(std::u16string_view name);
bool ServiceStopRequested(std::u16string_view name);
void ReportServiceStopped(std::u16string_view name);

}  // namespace win
