/*
 * Maps files read-only through CreateFileMappingA and MapViewOfFile and checks both what the view
 * shows and what is refused. The files are written on the host side through win::MapToHost and
 * then opened by their Windows path. Control goes from file handle to mapping handle to view, and
 * refused mappings are told apart by the last error.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/kernel32/last_error.h"
#include "platform/kernel32/paths.h"
#include "platform/kernel32/win_files.h"
#include "tests/support/test_root.h"

namespace {

HANDLE openForRead(const char16_t* path) {
  return CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

TEST(FileMapping, ViewOutlivesTheHandlesAndShowsTheWholeFile) {
  win::ReloadNamespace();
  // 5005 bytes with distinct ends span more than one page of 4096, so a view that starts late or
  // stops early shows up.
  const std::string bytes = "MZ" + std::string(5000, 'm') + "end";
  ks::test::WriteFile(*win::MapToHost(u"C:\\mapped.bin"), bytes);
  HANDLE file = openForRead(u"C:\\mapped.bin");
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  HANDLE mapping = CreateFileMappingA(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
  ASSERT_NE(mapping, nullptr);
  const void* view = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0);
  ASSERT_NE(view, nullptr);
  CloseHandle(mapping);
  CloseHandle(file);
  // Both handles are closed by now, so the view itself has to keep the contents alive; the length
  // 0 above asked for everything up to the end of the file.
  EXPECT_EQ(std::string(static_cast<const char*>(view), bytes.size()), bytes);
  EXPECT_TRUE(UnmapViewOfFile(view));
  EXPECT_FALSE(UnmapViewOfFile(view)) << "a view is unmapped once";
}

TEST(FileMapping, RefusesWhatItDoesNotOffer) {
  win::ReloadNamespace();
  ks::test::WriteFile(*win::MapToHost(u"C:\\empty.bin"), "");
  ks::test::WriteFile(*win::MapToHost(u"C:\\some.bin"), "abc");
  HANDLE empty = openForRead(u"C:\\empty.bin");
  HANDLE some = openForRead(u"C:\\some.bin");
  ASSERT_NE(empty, INVALID_HANDLE_VALUE);
  ASSERT_NE(some, INVALID_HANDLE_VALUE);
  struct Case {
    const char* label;
    HANDLE file;
    DWORD protect;
    DWORD sizeLow;
    const char* name;
    DWORD error;
  };
  const Case cases[] = {
      {"empty file", empty, PAGE_READONLY, 0, nullptr, ERROR_FILE_INVALID},
      {"writable", some, 0x04, 0, nullptr, ERROR_INVALID_PARAMETER},
      {"a size", some, PAGE_READONLY, 2, nullptr, ERROR_INVALID_PARAMETER},
      {"a name", some, PAGE_READONLY, 0, "Local\\m", ERROR_INVALID_PARAMETER},
      {"no file", INVALID_HANDLE_VALUE, PAGE_READONLY, 0, nullptr, ERROR_INVALID_HANDLE},
  };
  // Each row departs from the accepted call in one point, so the error belongs to that point.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    SetLastError(0);
    EXPECT_EQ(CreateFileMappingA(c.file, nullptr, c.protect, 0, c.sizeLow, c.name), nullptr);
    EXPECT_EQ(GetLastError(), c.error);
  }
  HANDLE mapping = CreateFileMappingA(some, nullptr, PAGE_READONLY, 0, 0, nullptr);
  ASSERT_NE(mapping, nullptr);
  // The view asks for 4 bytes of a file of 3.
  EXPECT_EQ(MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 4), nullptr) << "more than the file";
  EXPECT_EQ(MapViewOfFile(mapping, 0x0002, 0, 0, 0), nullptr) << "writable view";
  EXPECT_EQ(MapViewOfFile(some, FILE_MAP_READ, 0, 0, 0), nullptr) << "a file is no mapping";
  CloseHandle(mapping);
  CloseHandle(empty);
  CloseHandle(some);
}

}  // namespace
