/*
 * Checks that the clean-up runs each registered finaliser once, in an order set by its step, and
 * that setting a code page leaves the platform's value as it was. The finalisers append letters to
 * one shared string, which records both the number and the order of calls.
 */
#include "toolkit/core/toolkit_lifetime.h"

#include <gtest/gtest.h>

#include <string>

#include "toolkit/core/platform_utils.h"

namespace {

std::string& calls() {
  static std::string s;
  return s;
}
template <char C>
void record() {
  calls() += C;
}

TEST(ToolkitLifetime, CleanupCallsEachRegisteredFinaliserOnceInOrder) {
  // Nothing registered (or what the program registered already freed):
  // the clean-up completes.
  cleanupMemory();
  calls().clear();
  // Random source is registered first yet runs last. 'x' gives way to 'c', the null pointer
  // withdraws 'z', and the step past the last valid one is ignored, leaving "tdcr".
  registerCleanupStep(CleanupStep::kRandomSource, record<'r'>);
  registerCleanupStep(CleanupStep::kThreadPool, record<'t'>);
  registerCleanupStep(CleanupStep::kCodePageTables, record<'x'>);
  registerCleanupStep(CleanupStep::kCodePageTables, record<'c'>);  // replaces
  registerCleanupStep(CleanupStep::kDnsCache, record<'d'>);
  registerCleanupStep(CleanupStep::kCrc32Table, record<'z'>);
  registerCleanupStep(CleanupStep::kCrc32Table, nullptr);
  registerCleanupStep(static_cast<CleanupStep>(kCleanupStepCount), record<'!'>);
  cleanupMemory();
  EXPECT_EQ(calls(), "tdcr");
  cleanupMemory();
  EXPECT_EQ(calls(), "tdcr") << "a second clean-up frees nothing twice";
  // A component made again registers again.
  registerCleanupStep(CleanupStep::kCodePageTables, record<'c'>);
  cleanupMemory();
  EXPECT_EQ(calls(), "tdcrc");
}

TEST(ToolkitLifetime, CodePagesAndHeaps) {
  const std::int32_t ansi = getAnsiCodePage();
  EXPECT_EQ(ansi, std::int32_t(ansiCodePage()));
  // The setter hands back its argument, though the getter does not follow it.
  EXPECT_EQ(setAnsiCodePage(65001), 65001);
  EXPECT_EQ(getAnsiCodePage(), ansi) << "the platform's value stays";
  const std::int32_t oem = getOemCodePage();
  setOemCodePage(65001);
  EXPECT_EQ(getOemCodePage(), oem);
  EXPECT_TRUE(validateHeaps());
  InitializeMultithreaded();
  InitializeMultithreaded();
}

}  // namespace
