#include <gtest/gtest.h>

#include <atomic>

#include "platform/mfc/cwnd.h"
#include "platform/kernel32/win_sync.h"

namespace {

std::atomic<int> g_ran{0};

UINT Work(LPVOID param) {
  g_ran += *static_cast<int*>(param);
  return 7;
}

TEST(FrameworkThread, SuspendedThreadRunsAfterResumeAndCanBeWaitedFor) {
  g_ran = 0;
  int add = 5;
  CWinThread* t = AfxBeginThread(Work, &add, THREAD_PRIORITY_NORMAL, 0, CREATE_SUSPENDED);
  ASSERT_NE(t, nullptr);
  t->m_bAutoDelete = FALSE;
  EXPECT_EQ(WaitForSingleObject(t->m_hThread, 50), WAIT_TIMEOUT);
  EXPECT_EQ(g_ran, 0);
  EXPECT_EQ(t->ResumeThread(), 1u);
  EXPECT_EQ(WaitForSingleObject(t->m_hThread, INFINITE), WAIT_OBJECT_0);
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeThread(t->m_hThread, &code));
  EXPECT_EQ(code, 7u);
  EXPECT_EQ(g_ran, 5);
  delete t;
}

TEST(FrameworkThread, AutoDeletingThreadRuns) {
  g_ran = 0;
  int add = 2;
  ASSERT_NE(AfxBeginThread(Work, &add), nullptr);
  for (int i = 0; i < 2000 && g_ran == 0; ++i) Sleep(1);
  EXPECT_EQ(g_ran, 2);
  EXPECT_EQ(AfxBeginThread(nullptr, nullptr), nullptr);
}

}  // namespace
