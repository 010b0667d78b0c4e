/*
 * Runs the service control functions against a table kept in services.ini under a temporary root
 * folder. The fixture points KEYSTONE_ROOT at that folder, reloads the namespace and opens a
 * manager handle, through which the tests create and open services. The service's own side is
 * played by the win::Report and win::ServiceStopRequested calls, so one process checks both ends
 * of a service's state. Where an error code matters, GetLastError() is read straight after the
 * failing call, since a later call could overwrite it.
 */
#include "platform/advapi32/win_service.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/kernel32/last_error.h"
#include "platform/kernel32/paths.h"
#include "platform/kernel32/win_handle.h"
#include "platform/kernel32/win_text.h"
#include "tests/support/test_root.h"

namespace {

// Each test has a service table of its own.
class ServiceTest : public ::testing::Test {
 protected:
  // The order counts: the variable has to be set before ReloadNamespace(), and the manager is
  // opened last so that it works on the new root.
  void SetUp() override {
    // Copied into a string at once, because the setenv below may invalidate the pointer getenv
    // returned.
    if (const char* root = std::getenv("KEYSTONE_ROOT")) previous_ = root;
    setenv("KEYSTONE_ROOT", ks::test::MakeTempDir("services").c_str(), 1);
    win::ReloadNamespace();
    manager_ = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    ASSERT_NE(manager_, nullptr);
  }
  // Runs even when the assertion in SetUp failed, hence the null check on manager_. Faults are
  // cleared here too, so that a test stopped early by an ASSERT does not hand its fault to the
  // next one.
  void TearDown() override {
    if (manager_) CloseServiceHandle(manager_);
    win::ClearFaults();
    setenv("KEYSTONE_ROOT", previous_.c_str(), 1);
    win::ReloadNamespace();
  }
  // Returns null on failure, with the reason in GetLastError(). The caller closes the handle.
  SC_HANDLE Create(const WCHAR* name, const WCHAR* command = u"C:\\svc.exe /service", DWORD access = SERVICE_ALL_ACCESS) {
    return CreateServiceW(manager_, name, nullptr, access, SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START,
                          SERVICE_ERROR_NORMAL, command, nullptr, nullptr, nullptr, nullptr, nullptr);
  }
  DWORD State(SC_HANDLE service) {
    // Zeroed so that a failed query does not return a random state; 0 is none of the SERVICE_
    // states.
    SERVICE_STATUS status{};
    EXPECT_TRUE(QueryServiceStatus(service, &status));
    return status.dwCurrentState;
  }
  SC_HANDLE manager_ = nullptr;
  std::string previous_;
};

// Follows one service from missing to stopped, running, stop pending, stopped again and deleted.
// The spelling changes between Sched, SCHED and sCHED on purpose: names match without regard to
// case, so the second create is a duplicate.
TEST_F(ServiceTest, ALifeInTheTable) {
  EXPECT_EQ(OpenServiceW(manager_, u"Sched", SERVICE_QUERY_STATUS), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_DOES_NOT_EXIST);
  SC_HANDLE created = Create(u"Sched");
  ASSERT_NE(created, nullptr);
  EXPECT_EQ(Create(u"SCHED"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_EXISTS);
  CloseServiceHandle(created);

  SC_HANDLE service = OpenServiceW(manager_, u"sCHED", SERVICE_ALL_ACCESS);
  ASSERT_NE(service, nullptr);
  EXPECT_EQ(State(service), SERVICE_STOPPED);
  SERVICE_STATUS status{};
  EXPECT_FALSE(ControlService(service, SERVICE_CONTROL_STOP, &status));
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_NOT_ACTIVE);

  ASSERT_TRUE(win::ReportServiceRunning(u"Sched"));
  EXPECT_EQ(State(service), SERVICE_RUNNING);
  EXPECT_FALSE(win::ServiceStopRequested(u"Sched"));
  // The control only asks for a stop. The state stays at stop pending, and the request stays
  // visible to the service, until ReportServiceStopped ends both.
  EXPECT_TRUE(ControlService(service, SERVICE_CONTROL_STOP, &status));
  EXPECT_EQ(status.dwCurrentState, SERVICE_STOP_PENDING);
  EXPECT_EQ(State(service), SERVICE_STOP_PENDING);
  EXPECT_TRUE(win::ServiceStopRequested(u"SCHED"));
  win::ReportServiceStopped(u"Sched");
  EXPECT_EQ(State(service), SERVICE_STOPPED);
  EXPECT_FALSE(win::ServiceStopRequested(u"Sched"));

  EXPECT_TRUE(DeleteService(service));
  // The handle outlives the record: a query through it now fails as for an unknown service, yet
  // the handle still has to be closed, and closing it succeeds.
  EXPECT_FALSE(QueryServiceStatus(service, &status));
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_DOES_NOT_EXIST);
  EXPECT_TRUE(CloseServiceHandle(service));
  EXPECT_EQ(OpenServiceW(manager_, u"Sched", SERVICE_QUERY_STATUS), nullptr);
  // A service taken out of the table is told to stop, and cannot report.
  EXPECT_TRUE(win::ServiceStopRequested(u"Sched"));
  EXPECT_FALSE(win::ReportServiceRunning(u"Sched"));
}

TEST_F(ServiceTest, NamesTheTableCannotHold) {
  // Each service is a section of an ini file, where brackets, '=' and line breaks have a meaning
  // of their own. The 257 letters are one more than the longest name allowed. Opening such a name
  // gives ERROR_INVALID_NAME too, not ERROR_SERVICE_DOES_NOT_EXIST.
  const std::u16string names[] = {u"",        std::u16string(257, u'a'), u"a/b", u"a\\b", u"[x]", u"a=b",
                                  u"tab\there", u"line\nbreak",            u"caf\u00E9"};
  for (const auto& name : names) {
    SCOPED_TRACE(win::Utf16ToUtf8(name));
    EXPECT_EQ(Create(name.c_str()), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_NAME);
    EXPECT_EQ(OpenServiceW(manager_, name.c_str(), SERVICE_QUERY_STATUS), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_NAME);
  }
  SC_HANDLE longest = Create(std::u16string(256, u'a').c_str());
  EXPECT_NE(longest, nullptr);
  CloseServiceHandle(longest);
  // One section, the 256-letter name, shows that no refused name left a record behind.
  EXPECT_TRUE(win::ReadRootTable(win::RootFolder() / "services.ini").size() == 1);
}

// A command line is kept whole, quotes and all; one with a line break could
// add lines of its own to the table and is refused.
TEST_F(ServiceTest, CommandLinesAreKeptWhole) {
  const std::u16string command = u"\"C:\\Program Files\\Corvane\\QVBKPSRV.EXE\" /service";
  SC_HANDLE service = Create(u"Quoted", command.c_str());
  ASSERT_NE(service, nullptr);
  CloseServiceHandle(service);
  const auto table = win::ReadRootTable(win::RootFolder() / "services.ini");
  // Fatal on a wrong count, because table[0] is read next.
  ASSERT_EQ(table.size(), 1u);
  std::string path;
  for (const auto& [k, v] : table[0].values) {
    if (k == "path") path = v;
  }
  EXPECT_EQ(path, win::Utf16ToUtf8(command));
  for (const WCHAR* bad : {u"C:\\x.exe\n[other]", u"C:\\x.exe\r/service", u""}) {
    EXPECT_EQ(Create(u"Bad", bad), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  }
  // Still one section: the refused commands added nothing.
  EXPECT_EQ(win::ReadRootTable(win::RootFolder() / "services.ini").size(), 1u);
}

// Rights are fixed when a handle is opened and checked at each call made through it.
TEST_F(ServiceTest, AccessRightsAreChecked) {
  SC_HANDLE connectOnly = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  ASSERT_NE(connectOnly, nullptr);
  EXPECT_EQ(CreateServiceW(connectOnly, u"X", nullptr, SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                           SERVICE_AUTO_START, SERVICE_ERROR_NORMAL, u"C:\\x.exe", nullptr, nullptr, nullptr, nullptr,
                           nullptr),
            nullptr);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  CloseServiceHandle(connectOnly);

  CloseServiceHandle(Create(u"X"));
  // The service must be running here: a stop sent to a stopped one could fail with
  // ERROR_SERVICE_NOT_ACTIVE and hide the access check.
  ASSERT_TRUE(win::ReportServiceRunning(u"X"));
  // A call that must be refused, with the rights its handle is opened with; these leave out the
  // one right the call needs.
  struct Case {
    const char* name;
    DWORD access;
    std::function<BOOL(SC_HANDLE)> call;
  };
  SERVICE_STATUS status{};
  const Case cases[] = {
      {"query", SERVICE_STOP, [&](SC_HANDLE s) { return QueryServiceStatus(s, &status); }},
      {"stop", SERVICE_QUERY_STATUS, [&](SC_HANDLE s) { return ControlService(s, SERVICE_CONTROL_STOP, &status); }},
      {"delete", SERVICE_QUERY_STATUS | SERVICE_STOP, [](SC_HANDLE s) { return DeleteService(s); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SC_HANDLE s = OpenServiceW(manager_, u"X", c.access);
    ASSERT_NE(s, nullptr);
    EXPECT_FALSE(c.call(s));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    CloseServiceHandle(s);
  }
  SC_HANDLE s = OpenServiceW(manager_, u"X", SERVICE_ALL_ACCESS);
  // This handle holds all rights, so what gets refused now is the control code itself and then the
  // null status pointer.
  EXPECT_FALSE(ControlService(s, 2, &status));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_SERVICE_CONTROL);
  EXPECT_FALSE(QueryServiceStatus(s, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  CloseServiceHandle(s);
  win::ReportServiceStopped(u"X");
}

TEST_F(ServiceTest, ManagersHandlesAndRecordsThatCannotBeUsed) {
  // Makes the open itself fail with the given error. It has to be cleared before the next calls,
  // which test the arguments instead.
  win::InjectFault(u"SCM", ERROR_ACCESS_DENIED, "open");
  EXPECT_EQ(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  win::ClearFaults();
  // Another machine and another database are refused with different errors:
  // ERROR_INVALID_PARAMETER for the first, ERROR_INVALID_NAME for the second.
  EXPECT_EQ(OpenSCManagerW(u"\\\\other", nullptr, SC_MANAGER_CONNECT), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(OpenSCManagerW(nullptr, u"Elsewhere", SC_MANAGER_CONNECT), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_NAME);
  SC_HANDLE active = OpenSCManagerW(u"", u"ServicesActive", SC_MANAGER_CONNECT);
  EXPECT_NE(active, nullptr);

  // A service handle is no manager, and neither is any other handle.
  SC_HANDLE service = Create(u"Y");
  ASSERT_NE(service, nullptr);
  EXPECT_EQ(OpenServiceW(service, u"Y", SERVICE_QUERY_STATUS), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_TRUE(CloseServiceHandle(service));
  // A second close of the same handle must fail rather than pass unnoticed.
  EXPECT_FALSE(CloseServiceHandle(service));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_TRUE(CloseServiceHandle(active));

  // A process id that runs no process is a stopped service.
  ks::test::WriteFile(win::RootFolder() / "services.ini", "[y]\npath=\"C:\\y.exe\"\npid=\"999999999\"\n");
  service = OpenServiceW(manager_, u"Y", SERVICE_QUERY_STATUS);
  ASSERT_NE(service, nullptr);
  EXPECT_EQ(State(service), SERVICE_STOPPED);
  CloseServiceHandle(service);
}

}  // namespace
