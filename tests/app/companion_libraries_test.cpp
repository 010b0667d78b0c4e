#include "app/companion_libraries.h"

#include <gtest/gtest.h>

#include <vector>

#include "app/configuration.h"
#include "platform/kernel32/paths.h"
#include "platform/kernel32/win_files.h"
#include "platform/kernel32/win_library.h"
#include "platform/kernel32/win_text.h"
#include "tests/app/app_machine_helpers.h"

namespace {

bool Has(const std::string& log, const char* line) { return log.find(std::string(line) + "\n") != std::string::npos; }

TEST(CompanionLibraries, LoadFromTheProgramFolder) {
  apptest::SetUpMachine();
  app::CompanionLibraries libs;
  app::LoadWebLogLibrary(libs);
  app::LoadDigestLibrary(libs);
  app::LoadIniVaultLibrary(libs);
  EXPECT_NE(libs.checkForFile, nullptr);
  EXPECT_NE(libs.addFile, nullptr);
  EXPECT_NE(libs.a2ldWww, nullptr);
  EXPECT_NE(libs.getBufferMd5, nullptr);
  EXPECT_NE(libs.getProfileStringEnc, nullptr);
  EXPECT_NE(libs.writeProfileStringEnc, nullptr);
  const std::string log = apptest::LogText();
  EXPECT_TRUE(Has(log, "QVWebLog.dll loaded success")) << log;
  EXPECT_TRUE(Has(log, "qvvcapi.dll loaded success")) << log;

  app::FreeRunLibraries(libs);
  EXPECT_EQ(libs.checkForFile, nullptr);
  EXPECT_EQ(libs.getBufferMd5, nullptr);
  EXPECT_NE(libs.getProfileStringEnc, nullptr);  // the vault stays loaded
}

TEST(CompanionLibraries, MissingLibrariesSwitchTheirFeaturesOff) {
  apptest::MachineOptions options;
  options.programFolderIsBuild = false;
  apptest::SetUpMachine(options);
  app::CompanionLibraries libs;
  app::LoadWebLogLibrary(libs);
  app::LoadDigestLibrary(libs);
  app::LoadIniVaultLibrary(libs);
  EXPECT_EQ(libs.checkForFile, nullptr);
  EXPECT_EQ(libs.getBufferMd5, nullptr);
  EXPECT_EQ(libs.getProfileStringEnc, nullptr);
  const std::string log = apptest::LogText();
  EXPECT_TRUE(Has(log, "QVWebLog.dll loading issue please check")) << log;
  EXPECT_TRUE(Has(log, "qvvcapi.dll loading issue please check")) << log;
  EXPECT_TRUE(Has(log, "INIVAULT.DLL loading issue please check")) << log;

  // Without the vault the data-protection flag keeps its value and nothing
  // is logged about it.
  app::Configuration config;
  app::RunState run;
  app::NullDialogView view;
  config.dataProtection = 1;
  app::LoadConfiguration(config, run, libs, view);
  EXPECT_EQ(config.dataProtection, 1);
  EXPECT_EQ(apptest::LogText().find("Data Protection Flag"), std::string::npos);
}

BYTE AnswerOne(const WCHAR*, const WCHAR*) { return 1; }

TEST(CompanionLibraries, AMissingFunctionLeavesOnlyItsPointerEmpty) {
  apptest::SetUpMachine();
  win::RegisterInProcessLibrary(u"QVWebLog.dll", {{"CheckForFile", &AnswerOne}, {"AddFile", &AnswerOne}});
  app::CompanionLibraries libs;
  app::LoadWebLogLibrary(libs);
  EXPECT_EQ(libs.checkForFile, &AnswerOne);
  EXPECT_EQ(libs.addFile, &AnswerOne);
  EXPECT_EQ(libs.a2ldWww, nullptr);
  win::UnregisterInProcessLibrary(u"QVWebLog.dll");
}

TEST(CompanionLibraries, DataProtectionFlagThroughTheRealVault) {
  apptest::SetUpMachine();
  app::CompanionLibraries libs;
  app::LoadIniVaultLibrary(libs);
  ASSERT_NE(libs.writeProfileStringEnc, nullptr);
  libs.writeProfileStringEnc(u"DATABKP", u"PROTECTION", u"1", u"C:\\ProgramData\\Corvane\\QVDATAPROT.INI");
  app::Configuration config;
  app::RunState run;
  app::NullDialogView view;
  app::LoadConfiguration(config, run, libs, view);
  EXPECT_EQ(config.dataProtection, 1);
  EXPECT_TRUE(Has(apptest::LogText(), "Data Protection Flag is ON"));
}

std::vector<std::string> gScannerCall;
int RecordScannerCall(int kind, const char* serviceExe, const char* callerExe, const char* servicePath,
                      const char* callerPath, const char* detail, const char* reason) {
  gScannerCall = {std::to_string(kind), serviceExe, callerExe, servicePath, callerPath, detail, reason};
  return 1;
}
int OtherExport() { return 0; }

TEST(CompanionLibraries, ScannerRegistrationOnlyWhenItsFunctionResolves) {
  struct Case {
    const char* name;
    bool registerLibrary;
    bool withFunction;
    bool called;
  };
  const Case cases[] = {
      {"library missing", false, false, false},
      {"function missing", true, false, false},
      {"library and function", true, true, true},
  };
  for (const Case& c : cases) {
    apptest::MachineOptions options;
    options.programFolderIsBuild = false;
    apptest::SetUpMachine(options);
    DeleteFileW(apptest::kProgramLog);
    gScannerCall.clear();
    if (c.registerLibrary) {
      std::vector<win::LibraryExport> exports{{"SomethingElse", &OtherExport}};
      if (c.withFunction) exports.emplace_back("AddtoSuspeciousLog", &RecordScannerCall);
      win::RegisterInProcessLibrary(u"hsc_api.dll", exports);
    }
    app::CompanionLibraries libs;
    app::RegisterServiceWithScanner(libs, u"C:\\PRODUCT");
    if (c.registerLibrary) win::UnregisterInProcessLibrary(u"hsc_api.dll");

    EXPECT_EQ(libs.addToSuspiciousLog != nullptr, c.withFunction) << c.name;
    // The scanner's registration is silent either way.
    EXPECT_FALSE(apptest::ExistsWin(apptest::kProgramLog)) << c.name;
    if (!c.called) {
      EXPECT_TRUE(gScannerCall.empty()) << c.name;
      continue;
    }
    WCHAR self[1024] = {};
    const DWORD n = GetModuleFileNameW(nullptr, self, 1024);
    const std::vector<std::string> expected{"1",   "QVBKPSRV.EXE",     "QVARCBKP.exe",
                                            "C:\\PRODUCT\\QVBKPSRV.EXE", win::Utf16ToUtf8(std::u16string_view(self, n)),
                                            "N/A", "QvBkpSrvE_Install"};
    EXPECT_EQ(gScannerCall, expected) << c.name;
  }
}

}  // namespace
