#include "tests/toolkit/io/io_test_helpers.h"

#include <gtest/gtest.h>

#include "platform/paths.h"

namespace io_test {

DriveFolder::DriveFolder(const std::string& name) {
  const auto drive = win::FindDrive('C');
  EXPECT_TRUE(drive.has_value());
  host = drive->hostPath / "io" / name;
  std::error_code ec;
  std::filesystem::remove_all(host, ec);
  std::filesystem::create_directories(host);
  windows = "C:\\io\\" + name;
}

}  // namespace io_test
