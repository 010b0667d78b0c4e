#include "platform/kernel32/win_library.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/kernel32/last_error.h"
#include "platform/kernel32/paths.h"
#include "platform/kernel32/win_text.h"
#include "tests/support/test_root.h"

namespace {

namespace fs = std::filesystem;

using AnswerFn = int (*)();
using TwiceFn = int (*)(int);

char FakeCheckForFile(const char16_t*, const char16_t*) { return 1; }
char FakeAddFile(const char16_t*, const char16_t*) { return 0; }

class LibraryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    win::ReloadNamespace();
    libs_ = *win::MapToHost(u"C:\\Libs");
    fs::create_directories(libs_);
  }
  void TearDown() override {
    win::UnregisterInProcessLibrary(u"QVWebLog.dll");
  }
  // Puts a copy of the test library into C:\Libs under `hostName`.
  fs::path Install(const std::string& hostName) {
    fs::copy_file(KS_TEST_MODULE, libs_ / hostName, fs::copy_options::overwrite_existing);
    return libs_ / hostName;
  }
  fs::path libs_;
};

TEST_F(LibraryTest, BareNameIsFoundInTheProgramFolder) {
  HMODULE h = LoadLibraryW(u"kstestmodule.dll");
  ASSERT_NE(h, nullptr) << GetLastError();
  auto answer = win::ProcAs<AnswerFn>(GetProcAddress(h, "KsModuleAnswer"));
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(answer(), 42);
  auto twice = win::ProcAs<TwiceFn>(GetProcAddress(h, "KsModuleTwice"));
  ASSERT_NE(twice, nullptr);
  EXPECT_EQ(twice(21), 42);
  EXPECT_EQ(win::ModuleHostPath(h), fs::canonical(KS_TEST_MODULE));

  // Missing names, names of the libraries it depends on, and ordinals.
  for (const char* name : {"NoSuchFunction", "malloc", "ksmoduleanswer"}) {
    SetLastError(0);
    EXPECT_EQ(GetProcAddress(h, name), nullptr) << name;
    EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND) << name;
  }
  EXPECT_EQ(GetProcAddress(h, reinterpret_cast<LPCSTR>(static_cast<UINT_PTR>(1))), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);

  // A second load counts a reference on the same module.
  HMODULE again = LoadLibraryW(u"KSTESTMODULE");
  EXPECT_EQ(again, h);
  EXPECT_EQ(GetModuleHandleW(u"KsTestModule.DLL"), h);
  EXPECT_TRUE(FreeLibrary(again));
  EXPECT_NE(GetProcAddress(h, "KsModuleAnswer"), nullptr);
  EXPECT_TRUE(FreeLibrary(h));
  SetLastError(0);
  EXPECT_FALSE(FreeLibrary(h));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(GetModuleHandleW(u"KsTestModule.DLL"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
}

TEST_F(LibraryTest, PathNamesResolveWithoutRegardToCase) {
  Install("libQvTest.so");
  Install("Digest.so");
  struct Case {
    const char16_t* name;
    const fs::path file;
  } cases[] = {
      {u"C:\\LIBS\\QVTEST.DLL", libs_ / "libQvTest.so"},
      {u"c:/libs/qvtest", libs_ / "libQvTest.so"},
      {u"C:\\Libs\\digest.dll", libs_ / "Digest.so"},
  };
  for (const auto& c : cases) {
    HMODULE h = LoadLibraryW(c.name);
    ASSERT_NE(h, nullptr) << c.file << " error " << GetLastError();
    EXPECT_EQ(win::ModuleHostPath(h), fs::canonical(c.file));
    EXPECT_NE(GetProcAddress(h, "KsModuleAnswer"), nullptr);
    EXPECT_TRUE(FreeLibrary(h));
  }
  HMODULE a = LoadLibraryA("C:\\Libs\\QvTest.dll");
  EXPECT_NE(a, nullptr);
  EXPECT_EQ(GetModuleHandleA("qvtest.dll"), a);
  FreeLibrary(a);
}

TEST_F(LibraryTest, MissingAndUnloadableFilesFail) {
  ks::test::WriteFile(libs_ / "broken.so", "not a library");
  struct Case {
    const char16_t* name;
    DWORD error;
  } cases[] = {
      {u"C:\\Libs\\absent.dll", ERROR_MOD_NOT_FOUND},
      {u"absent.dll", ERROR_MOD_NOT_FOUND},
      {u"Q:\\absent.dll", ERROR_MOD_NOT_FOUND},
      {u"C:\\No Folder\\kstestmodule.dll", ERROR_MOD_NOT_FOUND},
      {u"C:\\Libs\\broken.dll", ERROR_BAD_EXE_FORMAT},
      {u"", ERROR_INVALID_PARAMETER},
  };
  for (const auto& c : cases) {
    SetLastError(0);
    EXPECT_EQ(LoadLibraryW(c.name), nullptr) << win::Utf16ToUtf8(c.name);
    EXPECT_EQ(GetLastError(), c.error);
  }
}

TEST_F(LibraryTest, InProcessLibrariesArePreferredAndCanBeRemoved) {
  Install("QVWebLog.so");
  win::RegisterInProcessLibrary(u"QVWebLog.dll", {{"CheckForFile", &FakeCheckForFile}, {"AddFile", &FakeAddFile}});
  HMODULE fake = LoadLibraryW(u"C:\\Libs\\qvweblog.dll");
  ASSERT_NE(fake, nullptr);
  EXPECT_EQ(GetProcAddress(fake, "CheckForFile"), win::LibraryExport("x", &FakeCheckForFile).proc);
  EXPECT_EQ(GetProcAddress(fake, "KsModuleAnswer"), nullptr);  // not the file
  EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
  EXPECT_EQ(win::ModuleHostPath(fake), std::nullopt);
  // Whatever folder the name is given with, and without a folder.
  EXPECT_EQ(LoadLibraryW(u"QVWEBLOG.DLL"), fake);

  // A registration without one function: the feature behind it goes.
  win::RegisterInProcessLibrary(u"QVWebLog.dll", {{"CheckForFile", &FakeCheckForFile}});
  HMODULE partial = LoadLibraryW(u"C:\\Libs\\QVWebLog.dll");
  ASSERT_NE(partial, nullptr);
  EXPECT_NE(partial, fake);
  EXPECT_EQ(GetProcAddress(partial, "AddFile"), nullptr);
  EXPECT_NE(GetProcAddress(fake, "AddFile"), nullptr);  // loaded before: keeps what it had

  // Removed: the file is loaded again.
  win::UnregisterInProcessLibrary(u"qvweblog.dll");
  HMODULE real = LoadLibraryW(u"C:\\Libs\\QVWebLog.dll");
  ASSERT_NE(real, nullptr);
  EXPECT_NE(GetProcAddress(real, "KsModuleAnswer"), nullptr);
  for (HMODULE h : {fake, fake, partial, real}) EXPECT_TRUE(FreeLibrary(h));

  // And with no file either, loading fails as for any missing library.
  fs::remove(libs_ / "QVWebLog.so");
  EXPECT_EQ(LoadLibraryW(u"C:\\Libs\\QVWebLog.dll"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
}

TEST_F(LibraryTest, RegisteredLibrariesCountAsPartOfTheProcess) {
  win::RegisterInProcessLibrary(u"QVWebLog.dll", {{"CheckForFile", &FakeCheckForFile}});
  HMODULE h = GetModuleHandleW(u"qvweblog.dll");
  ASSERT_NE(h, nullptr);
  EXPECT_NE(GetProcAddress(h, "CheckForFile"), nullptr);
  EXPECT_EQ(GetModuleHandleW(u"never-loaded.dll"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
  // The program itself.
  HMODULE self = GetModuleHandleW(nullptr);
  EXPECT_EQ(self, reinterpret_cast<HMODULE>(static_cast<UINT_PTR>(0x400000)));
  EXPECT_EQ(win::ModuleHostPath(self), ks::test::OwnExecutable());
  EXPECT_EQ(win::ModuleHostPath(nullptr), ks::test::OwnExecutable());
  EXPECT_TRUE(FreeLibrary(self));
  EXPECT_EQ(GetModuleHandleW(nullptr), self);
}

int gFreed = 0;
HMODULE gBundle = reinterpret_cast<HMODULE>(static_cast<UINT_PTR>(0x5A5A0000));

HMODULE LoadBundle(const fs::path& file) {
  return ks::test::ReadFile(file).rfind("BUNDLE", 0) == 0 ? gBundle : nullptr;
}
bool FreeBundle(HMODULE h) {
  if (h == gBundle) ++gFreed;
  return h == gBundle;
}

TEST_F(LibraryTest, FilesThatAreNotSharedObjectsGoToTheRegisteredLoaders) {
  win::AddLibraryFileLoader({&LoadBundle, &FreeBundle});
  ks::test::WriteFile(libs_ / "qvbkpres.dll", "BUNDLE v1");
  ks::test::WriteFile(libs_ / "other.dll", "something else");
  HMODULE h = LoadLibraryW(u"C:\\Libs\\QVBKPRES.DLL");
  EXPECT_EQ(h, gBundle);
  EXPECT_EQ(win::ModuleHostPath(h), fs::canonical(libs_ / "qvbkpres.dll"));
  EXPECT_EQ(LoadLibraryW(u"C:\\Libs\\qvbkpres.dll"), gBundle);
  EXPECT_EQ(GetProcAddress(h, "Anything"), nullptr);
  EXPECT_TRUE(FreeLibrary(h));
  EXPECT_EQ(gFreed, 0);
  EXPECT_TRUE(FreeLibrary(h));
  EXPECT_EQ(gFreed, 1);
  EXPECT_EQ(LoadLibraryW(u"C:\\Libs\\other.dll"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_BAD_EXE_FORMAT);
}

}  // namespace
