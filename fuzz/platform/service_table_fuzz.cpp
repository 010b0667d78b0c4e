// Service and session tables of any content: every call answers, and a
// command line the service manager accepts reads back whole from the table.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "fuzz/support/temp_root.h"
#include "platform/kernel32/paths.h"
#include "platform/kernel32/win_handle.h"
#include "platform/advapi32/win_service.h"
#include "platform/kernel32/win_session.h"
#include "platform/kernel32/win_text.h"

namespace {

// Set once by LLVMFuzzerInitialize and shared by all rounds: Write puts its tables here and the
// check below reads them back from here.
std::filesystem::path g_root;

// Replaces the whole file, so no text of an earlier round is left in it. The stream is a temporary
// that closes at the end of the statement, so the text is written out before the next call.
void Write(const char* name, const std::string& text) {
  std::ofstream(g_root / name, std::ios::binary | std::ios::trunc) << text;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_root = fuzzsupport::MakeTempRoot("/tmp/ks-service-fuzz-XXXXXX");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  if (!manager) std::abort();
  // The lowest bit of the first byte picks the half: 0x01 creates a service from the input, 0x02
  // loads the input as tables.
  if (data[0] & 1) {
    // A command line from outside.
    Write("services.ini", "");
    std::u16string command;
    // Little-endian units from byte 1 on: 41 00 gives u'A', and an odd last byte is dropped.
    for (size_t i = 1; i + 1 < size; i += 2) command += static_cast<char16_t>(data[i] | (data[i + 1] << 8));
    // CreateServiceW sees the text only up to its first NUL, so the copy compared below must end
    // there too.
    command = command.substr(0, command.find(u'\0'));
    SC_HANDLE service = CreateServiceW(manager, u"Fuzz", nullptr, SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                                       SERVICE_AUTO_START, SERVICE_ERROR_NORMAL, command.c_str(), nullptr, nullptr,
                                       nullptr, nullptr, nullptr);
    // A refused command line is a valid outcome; only an accepted one is checked.
    if (service) {
      const auto table = win::ReadRootTable(g_root / "services.ini");
      // The table was emptied above, so the new service must be its one section.
      if (table.size() != 1) std::abort();
      bool found = false;
      for (const auto& [key, value] : table[0].values) {
        if (key == "path") found = value == win::Utf16ToUtf8(command);
      }
      if (!found) std::abort();
      DeleteService(service);
      CloseServiceHandle(service);
    }
  } else {
    Write("services.ini", text);
    Write("sessions.ini", text);
    if (SC_HANDLE service = OpenServiceW(manager, u"QVBKPSRV", SERVICE_ALL_ACCESS)) {
      SERVICE_STATUS status{};
      QueryServiceStatus(service, &status);
      ControlService(service, SERVICE_CONTROL_STOP, &status);
      CloseServiceHandle(service);
    }
    win::ServiceStopRequested(u"QVBKPSRV");
    HANDLE token = nullptr;
    if (WTSQueryUserToken(WTSGetActiveConsoleSessionId(), &token)) CloseHandle(token);
    OSVERSIONINFOA version{};
    // GetVersionExA needs the structure size filled in before the call.
    version.dwOSVersionInfoSize = sizeof version;
    GetVersionExA(&version);
  }
  CloseServiceHandle(manager);
  return 0;
}
