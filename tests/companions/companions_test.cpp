#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <string>

#include "companions/companion_api.h"
#include "companions/md5.h"
#include "platform/paths.h"
#include "platform/win_files.h"
#include "platform/win_library.h"
#include "platform/win_profile.h"
#include "platform/win_text.h"
#include "tests/support/test_root.h"

namespace {

void SetUpMachine() {
  ks::test::WriteFile(win::RootFolder() / "drives.ini",
                      "[C]\r\ntype=fixed\r\n[Program]\r\npath=" + (ks::test::BinaryDir() / "bin").string() + "\r\n");
  win::ReloadNamespace();
  CreateDirectoryW(u"C:\\ProgramData", nullptr);
  CreateDirectoryW(u"C:\\ProgramData\\Corvane", nullptr);
}

template <class Fn>
Fn Bind(HMODULE module, const char* name) {
  Fn fn = reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name)));
  EXPECT_NE(fn, nullptr) << name;
  return fn;
}

TEST(Md5, Rfc1321Vectors) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& [in, hex] : cases) EXPECT_EQ(companions::Md5Hex(in.data(), in.size()), hex) << in;
}

TEST(DigestLibrary, FillsTheCallersBufferWithHexAndNul) {
  SetUpMachine();
  HMODULE module = LoadLibraryW(u"qvvcapi.dll");
  ASSERT_NE(module, nullptr);
  auto md5 = Bind<GetBufferMD5Fn>(module, "GetBufferMD5");
  char digest[33];
  std::memset(digest, 'x', sizeof digest);
  md5("abc", digest, 3);
  EXPECT_EQ(std::string(digest), "900150983cd24fb0d6963f7d28e17f72");
  FreeLibrary(module);
}

class WebLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetUpMachine();
    Load();
    CreateDirectoryW(u"C:\\Data", nullptr);
    Write(u"C:\\Data\\Report.doc", "first");
  }
  void TearDown() override { FreeLibrary(module); }
  void Load() {
    module = LoadLibraryW(u"C:\\Program Files\\Corvane\\QVWebLog.dll");
    ASSERT_NE(module, nullptr);
    check = Bind<CheckForFileFn>(module, "CheckForFile");
    add = Bind<AddFileFn>(module, "AddFile");
    destination = Bind<A2LD_WWWFn>(module, "A2LD_WWW");
  }
  static void Write(const char16_t* path, const std::string& text) {
    HANDLE f = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(f, INVALID_HANDLE_VALUE);
    DWORD n = 0;
    WriteFile(f, text.data(), static_cast<DWORD>(text.size()), &n, nullptr);
    CloseHandle(f);
  }
  static void SetWriteTime(const char16_t* path, ULONGLONG ticks) {
    HANDLE f = CreateFileW(path, GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    FILETIME ft{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
    SetFileTime(f, nullptr, nullptr, &ft);
    CloseHandle(f);
  }
  HMODULE module = nullptr;
  CheckForFileFn check = nullptr;
  AddFileFn add = nullptr;
  A2LD_WWWFn destination = nullptr;
};

TEST_F(WebLogTest, AFileIsBackedUpOnlyWhileItIsUnchanged) {
  const char16_t* file = u"C:\\Data\\Report.doc";
  EXPECT_EQ(check(file, u"QVARC"), 0);
  EXPECT_EQ(add(u"C:\\DATA\\REPORT.DOC", u"QVARC"), 1);
  EXPECT_EQ(check(file, u"QVARC"), 1);
  EXPECT_EQ(check(u"c:\\data\\report.DOC", u"QVARC"), 1);  // keyed by the upper-cased path
  EXPECT_EQ(check(file, u"OTHER"), 0);                     // and by tag
  EXPECT_EQ(destination(file, u"D:\\X\\REPORT.DOC.zip", u"QVARC"), 1);

  Write(file, "second, longer");
  EXPECT_EQ(check(file, u"QVARC"), 0);  // size changed
  EXPECT_EQ(add(file, u"QVARC"), 1);
  EXPECT_EQ(check(file, u"QVARC"), 1);

  SetWriteTime(file, 132000000000000000ull);
  EXPECT_EQ(check(file, u"QVARC"), 0);  // same size, other time

  EXPECT_EQ(check(u"C:\\Data\\Missing.doc", u"QVARC"), 0);
  EXPECT_EQ(add(u"C:\\Data\\Missing.doc", u"QVARC"), 0);
  EXPECT_EQ(check(nullptr, u"QVARC"), 0);
}

TEST_F(WebLogTest, RecordsSurviveUnloadingTheLibrary) {
  EXPECT_EQ(add(u"C:\\Data\\Report.doc", u"QVARC"), 1);
  FreeLibrary(module);
  Load();
  EXPECT_EQ(check(u"C:\\Data\\Report.doc", u"QVARC"), 1);
}

class VaultTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetUpMachine();
    module = LoadLibraryW(u"INIVAULT.DLL");
    ASSERT_NE(module, nullptr);
    read = Bind<GetPrivateProfileStringEncWFn>(module, "GetPrivateProfileStringEncW");
    write = Bind<WritePrivateProfileStringEncWFn>(module, "WritePrivateProfileStringEncW");
  }
  void TearDown() override { FreeLibrary(module); }
  std::u16string Read(const WCHAR* section, const WCHAR* key) {
    WCHAR buffer[260];
    read(section, key, u"2", buffer, 260, kFile);
    return buffer;
  }
  static constexpr const WCHAR* kFile = u"C:\\ProgramData\\Corvane\\QVDATAPROT.INI";
  HMODULE module = nullptr;
  GetPrivateProfileStringEncWFn read = nullptr;
  WritePrivateProfileStringEncWFn write = nullptr;
};

TEST_F(VaultTest, ValuesAreSealedAndBoundToTheirKey) {
  EXPECT_EQ(Read(u"DATABKP", u"PROTECTION"), u"2");  // default while missing
  ASSERT_TRUE(write(u"DATABKP", u"PROTECTION", u"1", kFile));
  EXPECT_EQ(Read(u"DATABKP", u"PROTECTION"), u"1");
  EXPECT_EQ(Read(u"databkp", u"protection"), u"1");

  WCHAR raw[512] = {};
  GetPrivateProfileStringW(u"DATABKP", u"PROTECTION", u"", raw, 512, kFile);
  EXPECT_NE(std::u16string(raw), u"1");
  EXPECT_GT(win::Length(raw), 40u);

  // A sealed value copied under another key, or altered, reads as the default.
  WritePrivateProfileStringW(u"DATABKP", u"OTHER", raw, kFile);
  EXPECT_EQ(Read(u"DATABKP", u"OTHER"), u"2");
  std::u16string tampered(raw);
  tampered.back() = tampered.back() == u'0' ? u'1' : u'0';
  WritePrivateProfileStringW(u"DATABKP", u"PROTECTION", tampered.c_str(), kFile);
  EXPECT_EQ(Read(u"DATABKP", u"PROTECTION"), u"2");

  struct stat st {};
  ASSERT_EQ(stat((win::RootFolder() / "vault" / "inivault.key").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(ScannerLibrary, RecordsTheRegistration) {
  SetUpMachine();
  HMODULE module = LoadLibraryW(u"C:\\Program Files\\Corvane\\KVSCAN\\hsc_api.dll");
  ASSERT_NE(module, nullptr);
  auto registerTrusted = Bind<AddtoSuspeciousLogFn>(module, "AddtoSuspeciousLog");
  EXPECT_EQ(registerTrusted(1, "QVBKPSRV.EXE", "QVARCBKP.exe", "C:\\P\\QVBKPSRV.EXE", "C:\\Q\\qvarcbkp.exe", "N/A",
                            "QvBkpSrvE_Install"),
            1);
  const auto host = win::MapToHost(u"C:\\ProgramData\\Corvane\\hsc_trusted.log");
  ASSERT_TRUE(host);
  EXPECT_EQ(ks::test::ReadFile(*host),
            "1|QVBKPSRV.EXE|QVARCBKP.exe|C:\\P\\QVBKPSRV.EXE|C:\\Q\\qvarcbkp.exe|N/A|QvBkpSrvE_Install\r\n");
  FreeLibrary(module);
}

}  // namespace
