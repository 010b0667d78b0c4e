/*
 * Tests events, semaphores, threads, mutexes, critical sections and Sleep, first on one thread,
 * then between threads, and for named mutexes between processes. Thread functions get a pointer to
 * a small structure on the test's stack, so a test must see its threads finish before it returns.
 * The cross-process tests start a probe that creates a mutex named in its environment and writes
 * the last error it saw to a ready file, which tells the test both that the name is held and
 * whether it existed before.
 */
#include "platform/kernel32/win_sync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/kernel32/last_error.h"
#include "platform/kernel32/paths.h"
#include "platform/kernel32/win_process.h"
#include "tests/platform/kernel32/child_probe.h"
#include "tests/support/test_root.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// ---- Events and semaphores -------------------------------------------------

TEST(EventTest, ManualAndAutoResetBehaveAsOnWindows) {
  // The two waits show what a wait leaves behind: a manual-reset event stays signalled for the
  // second one, an auto-reset event is used up by the first.
  struct Case {
    BOOL manual, initial;
    DWORD firstWait, secondWait;
  } cases[] = {
      {TRUE, TRUE, WAIT_OBJECT_0, WAIT_OBJECT_0},   // stays signalled
      {FALSE, TRUE, WAIT_OBJECT_0, WAIT_TIMEOUT},   // one wait takes it
      {TRUE, FALSE, WAIT_TIMEOUT, WAIT_TIMEOUT},
      {FALSE, FALSE, WAIT_TIMEOUT, WAIT_TIMEOUT},
  };
  for (const auto& c : cases) {
    HANDLE e = CreateEventW(nullptr, c.manual, c.initial, nullptr);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(WaitForSingleObject(e, 0), c.firstWait) << c.manual << c.initial;
    EXPECT_EQ(WaitForSingleObject(e, 0), c.secondWait) << c.manual << c.initial;
    ASSERT_TRUE(SetEvent(e));
    EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(e, 0), c.manual ? WAIT_OBJECT_0 : WAIT_TIMEOUT);
    // For a manual-reset event this clears the signal still set from above; for an auto-reset
    // event, already taken, it must simply succeed.
    ASSERT_TRUE(ResetEvent(e));
    EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_TIMEOUT);
    EXPECT_TRUE(CloseHandle(e));
  }
}

TEST(SemaphoreTest, MaximumIsEnforced) {
  HANDLE s = CreateSemaphoreW(nullptr, 1, 2, nullptr);
  ASSERT_NE(s, nullptr);
  // Starts at -1, which no count can be, so a later check can tell whether the call wrote to it.
  LONG previous = -1;
  // The count goes from 1 to 2, which is the maximum, and the call reports the count from before.
  ASSERT_TRUE(ReleaseSemaphore(s, 1, &previous));
  EXPECT_EQ(previous, 1);
  // Past the maximum: refused, and the count stays as it was.
  previous = -1;
  SetLastError(0);
  EXPECT_FALSE(ReleaseSemaphore(s, 1, &previous));
  EXPECT_EQ(GetLastError(), ERROR_TOO_MANY_POSTS);
  EXPECT_EQ(previous, -1);
  // The refused release added nothing, so exactly two waits succeed and the third finds the count
  // at 0.
  EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_TIMEOUT);
  // A release of several that would pass the maximum changes nothing either.
  EXPECT_FALSE(ReleaseSemaphore(s, 3, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_TOO_MANY_POSTS);
  // From 0, a release of 3 would pass the maximum of 2 and was refused as a whole, while a release
  // of 2 just fits.
  EXPECT_TRUE(ReleaseSemaphore(s, 2, &previous));
  EXPECT_EQ(previous, 0);
  SetLastError(0);
  EXPECT_FALSE(ReleaseSemaphore(s, 0, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  CloseHandle(s);
}

TEST(SemaphoreTest, InvalidCountsAreRefused) {
  struct Case {
    LONG initial, maximum;
  } cases[] = {{0, 0}, {-1, 5}, {6, 5}, {0, -1}};
  for (const auto& c : cases) {
    SetLastError(0);
    EXPECT_EQ(CreateSemaphoreW(nullptr, c.initial, c.maximum, nullptr), nullptr) << c.initial << "/" << c.maximum;
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  }
  HANDLE a = CreateSemaphoreA(nullptr, 0, 500, "pool light");
  ASSERT_NE(a, nullptr);
  // Creating a semaphore under a name in use still succeeds: it returns a handle to the existing
  // object and says so through the last error.
  HANDLE w = CreateSemaphoreW(nullptr, 0, 500, u"pool light");
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  ASSERT_TRUE(ReleaseSemaphore(a, 1, nullptr));
  EXPECT_EQ(WaitForSingleObject(w, 0), WAIT_OBJECT_0);  // one object behind both names
  CloseHandle(a);
  CloseHandle(w);
}

TEST(WaitTest, BadArgumentsFail) {
  HANDLE e = CreateEventW(nullptr, TRUE, TRUE, nullptr);
  // Just two handles, while one row claims one more than the allowed maximum. Such a count has to
  // be refused before the array is read that far.
  HANDLE twice[2] = {e, e};
  struct Case {
    DWORD count;
    const HANDLE* handles;
    BOOL all;
    DWORD error;
  } cases[] = {
      {0, twice, FALSE, ERROR_INVALID_PARAMETER},
      {MAXIMUM_WAIT_OBJECTS + 1, twice, FALSE, ERROR_INVALID_PARAMETER},
      {2, twice, TRUE, ERROR_INVALID_PARAMETER},  // one object twice in a wait for all
  };
  for (const auto& c : cases) {
    SetLastError(0);
    EXPECT_EQ(WaitForMultipleObjects(c.count, c.handles, c.all, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), c.error);
  }
  // The same handle twice is no problem in a wait for any one; the lower index is reported.
  EXPECT_EQ(WaitForMultipleObjects(2, twice, FALSE, 0), WAIT_OBJECT_0);
  CloseHandle(e);
  SetLastError(0);
  EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_FAILED);  // closed
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(WaitForSingleObject(nullptr, 0), WAIT_FAILED);
}

TEST(WaitTest, AnyReportsTheLowestSignalledIndexAndAllTakesNothingUntilComplete) {
  HANDLE e[3] = {CreateEventW(nullptr, FALSE, FALSE, nullptr), CreateEventW(nullptr, FALSE, TRUE, nullptr),
                 CreateEventW(nullptr, FALSE, TRUE, nullptr)};
  // Events 1 and 2 are signalled and 0 is not. Each wait takes one event, the lowest first, so the
  // results are index 1, then index 2, then a timeout.
  EXPECT_EQ(WaitForMultipleObjects(3, e, FALSE, 0), WAIT_OBJECT_0 + 1);
  EXPECT_EQ(WaitForMultipleObjects(3, e, FALSE, 0), WAIT_OBJECT_0 + 2);
  EXPECT_EQ(WaitForMultipleObjects(3, e, FALSE, 0), WAIT_TIMEOUT);

  SetEvent(e[1]);
  SetEvent(e[2]);
  // e[0] is not signalled: the wait for all times out and takes neither of
  // the others.
  const auto start = steady_clock::now();
  EXPECT_EQ(WaitForMultipleObjects(3, e, TRUE, 30), WAIT_TIMEOUT);
  EXPECT_GE(steady_clock::now() - start, milliseconds(30));
  // Succeeds only because the failed wait for all left this event alone. This check uses it up, so
  // it is signalled again before the complete wait.
  EXPECT_EQ(WaitForSingleObject(e[1], 0), WAIT_OBJECT_0);
  SetEvent(e[1]);
  SetEvent(e[0]);
  EXPECT_EQ(WaitForMultipleObjects(3, e, TRUE, 0), WAIT_OBJECT_0);
  for (HANDLE h : e) EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_TIMEOUT);  // all three taken
  for (HANDLE h : e) CloseHandle(h);
}

// ---- Threads -----------------------------------------------------------------

struct Gate {
  // Holds the thread back until the test signals it, so the test can look at a thread that is
  // certain to be running.
  HANDLE go = nullptr;
  // Atomic, like finished, because one thread writes it while another may read it.
  std::atomic<DWORD> seenTid{0};
  std::atomic<bool> finished{false};
};

// The thread id is stored before the thread blocks, and finished is the last thing it writes to
// the structure. The exit code 42 lets the test recognise a normal return.
DWORD GatedThread(LPVOID p) {
  auto* g = static_cast<Gate*>(p);
  g->seenTid = GetCurrentThreadId();
  WaitForSingleObject(g->go, INFINITE);
  g->finished = true;
  return 42;
}

// The gate keeps the thread running during the first checks, so STILL_ACTIVE and the timeout do
// not depend on timing.
TEST(ThreadTest, ThreadHandleIsSignalledAtTheEndAndKeepsTheExitCode) {
  Gate g;
  g.go = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  DWORD tid = 0;
  HANDLE t = CreateThread(nullptr, 0, GatedThread, &g, 0, &tid);
  ASSERT_NE(t, nullptr);
  EXPECT_NE(tid, 0u);
  EXPECT_NE(tid, GetCurrentThreadId());
  DWORD code = 0;
  ASSERT_TRUE(GetExitCodeThread(t, &code));
  EXPECT_EQ(code, STILL_ACTIVE);
  EXPECT_EQ(WaitForSingleObject(t, 20), WAIT_TIMEOUT);
  SetEvent(g.go);
  EXPECT_EQ(WaitForSingleObject(t, 10000), WAIT_OBJECT_0);
  // Read after the wait for the thread, so its id has certainly been stored by now.
  EXPECT_EQ(g.seenTid.load(), tid);
  ASSERT_TRUE(GetExitCodeThread(t, &code));
  EXPECT_EQ(code, 42u);
  EXPECT_EQ(WaitForSingleObject(t, 0), WAIT_OBJECT_0);  // stays signalled
  EXPECT_TRUE(CloseHandle(t));
  CloseHandle(g.go);
}

TEST(ThreadTest, ClosingTheHandleDoesNotStopTheThread) {
  Gate g;
  g.go = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE t = CreateThread(nullptr, 0, GatedThread, &g, 0, nullptr);
  ASSERT_NE(t, nullptr);
  EXPECT_TRUE(CloseHandle(t));
  SetEvent(g.go);
  // No handle is left to wait on, so the test polls the flag for up to 10 seconds. It also has to
  // stay until then because the gate lives on its stack.
  const auto end = steady_clock::now() + std::chrono::seconds(10);
  while (!g.finished && steady_clock::now() < end) Sleep(1);
  EXPECT_TRUE(g.finished);
  CloseHandle(g.go);
}

TEST(ThreadTest, UnsupportedCreationFlagsFail) {
  SetLastError(0);
  EXPECT_EQ(CreateThread(nullptr, 0, GatedThread, nullptr, CREATE_SUSPENDED, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
  // A thread without a start function is refused with another code than an unsupported flag.
  EXPECT_EQ(CreateThread(nullptr, 0, nullptr, nullptr, 0, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

struct Waker {
  HANDLE event;
  DWORD delayMs;
};

// The delay gives the waiting thread time to block first, so that the signal really ends a wait.
DWORD WakeLater(LPVOID p) {
  auto* w = static_cast<Waker*>(p);
  Sleep(w->delayMs);
  SetEvent(w->event);
  return 0;
}

TEST(ThreadTest, AWaitEndsWhenAnotherThreadSignals) {
  HANDLE e = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  Waker w{e, 30};
  HANDLE t = CreateThread(nullptr, 0, WakeLater, &w, 0, nullptr);
  EXPECT_EQ(WaitForSingleObject(e, 10000), WAIT_OBJECT_0);
  // The thread uses w on this stack, so the test waits for its end as well as for the event.
  EXPECT_EQ(WaitForSingleObject(t, 10000), WAIT_OBJECT_0);
  HANDLE both[2] = {e, t};
  // The first wait used up the auto-reset event, so only the thread at index 1 is still signalled.
  EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 0), WAIT_OBJECT_0 + 1);  // the event was taken
  CloseHandle(t);
  CloseHandle(e);
}

// ---- Mutexes -------------------------------------------------------------------

struct MutexProbe {
  HANDLE mutex;
  DWORD waitMs;
  DWORD result = 0;
  // Starts as TRUE, so a FALSE found later must come from a refused release.
  BOOL releasedOthers = TRUE;
  DWORD releaseError = 0;
};

// First tries to release a mutex it does not own, and then tries to take it. If it gets the mutex
// it gives it back, since ending as the owner would abandon the mutex and change the result of the
// next wait.
DWORD TryMutex(LPVOID p) {
  auto* m = static_cast<MutexProbe*>(p);
  m->releasedOthers = ReleaseMutex(m->mutex);
  m->releaseError = GetLastError();
  m->result = WaitForSingleObject(m->mutex, m->waitMs);
  if (m->result == WAIT_OBJECT_0 || m->result == WAIT_ABANDONED_0) ReleaseMutex(m->mutex);
  return 0;
}

// A separate thread is needed because the owner's own wait would succeed at once. Waiting for it
// to end makes the probe's fields ready to read.
DWORD TryMutexOnThread(MutexProbe& probe) {
  HANDLE t = CreateThread(nullptr, 0, TryMutex, &probe, 0, nullptr);
  WaitForSingleObject(t, INFINITE);
  CloseHandle(t);
  return probe.result;
}

// Creation takes the mutex once and the wait takes it a second time, so two releases are needed
// before another thread can get it. A third release fails, as this thread no longer owns the
// mutex.
TEST(MutexThreadTest, OwnershipIsRecursiveAndOnlyTheOwnerReleases) {
  HANDLE m = CreateMutexW(nullptr, TRUE, nullptr);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);  // owner again: count 2
  MutexProbe probe{m, 0};
  EXPECT_EQ(TryMutexOnThread(probe), WAIT_TIMEOUT);
  EXPECT_FALSE(probe.releasedOthers);
  EXPECT_EQ(probe.releaseError, ERROR_NOT_OWNER);
  EXPECT_TRUE(ReleaseMutex(m));
  EXPECT_EQ(TryMutexOnThread(probe), WAIT_TIMEOUT);  // still held once
  EXPECT_TRUE(ReleaseMutex(m));
  EXPECT_EQ(TryMutexOnThread(probe), WAIT_OBJECT_0);
  SetLastError(0);
  EXPECT_FALSE(ReleaseMutex(m));
  EXPECT_EQ(GetLastError(), ERROR_NOT_OWNER);
  CloseHandle(m);
}

// Ends on purpose while it still owns the mutex.
DWORD TakeAndQuit(LPVOID p) {
  WaitForSingleObject(static_cast<HANDLE>(p), INFINITE);
  return 0;
}

TEST(MutexThreadTest, AThreadEndingAsOwnerAbandonsTheMutex) {
  HANDLE m = CreateMutexW(nullptr, FALSE, nullptr);
  HANDLE t = CreateThread(nullptr, 0, TakeAndQuit, m, 0, nullptr);
  WaitForSingleObject(t, INFINITE);
  CloseHandle(t);
  // This result still gives the mutex to the waiter, but tells it that the former owner never
  // released it.
  EXPECT_EQ(WaitForSingleObject(m, 1000), WAIT_ABANDONED_0);
  // The waiter owns it now; the abandonment is reported once.
  EXPECT_TRUE(ReleaseMutex(m));
  EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);
  EXPECT_TRUE(ReleaseMutex(m));
  CloseHandle(m);
}

TEST(MutexThreadTest, NamedMutexInOneProcessIsOneObject) {
  HANDLE first = CreateMutexW(nullptr, TRUE, u"Local\\ks-one");
  ASSERT_NE(first, nullptr);
  // Checked without clearing the last error first: a newly made mutex has to reset it, as this is
  // how callers tell a new name from an existing one.
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  HANDLE second = CreateMutexW(nullptr, TRUE, u"Local\\ks-one");
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  HANDLE opened = OpenMutexW(SYNCHRONIZE, FALSE, u"Local\\ks-one");
  ASSERT_NE(opened, nullptr);
  // Owned once by this thread (bInitialOwner of the second call is ignored).
  MutexProbe probe{opened, 0};
  EXPECT_EQ(TryMutexOnThread(probe), WAIT_TIMEOUT);
  // Taken through the first handle and released through the second, because ownership belongs to
  // the thread and the object, not to a handle.
  EXPECT_TRUE(ReleaseMutex(second));
  EXPECT_EQ(TryMutexOnThread(probe), WAIT_OBJECT_0);
  // Names are case-sensitive, and a name belongs to one kind of object.
  HANDLE other = CreateMutexW(nullptr, FALSE, u"local\\KS-ONE");
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, u"Local\\ks-one");
  EXPECT_EQ(event, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  for (HANDLE h : {first, second, opened, other}) CloseHandle(h);
  SetLastError(0);
  EXPECT_EQ(OpenMutexW(SYNCHRONIZE, FALSE, u"Local\\ks-one"), nullptr);  // gone with its last handle
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST(MutexThreadTest, MutexNamesCannotLeaveTheLockFolder) {
  // The name mixes both kinds of separators with parent-folder steps, which would lead out of the
  // mutex folder if it were used as a path as it stands.
  HANDLE m = CreateMutexW(nullptr, FALSE, u"Global\\..\\..\\escape/../x");
  ASSERT_NE(m, nullptr);
  for (const auto& entry : std::filesystem::directory_iterator(win::RootFolder())) {
    EXPECT_NE(entry.path().filename(), "x");
    EXPECT_NE(entry.path().filename(), "escape");
  }
  size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(win::RootFolder() / "mutex")) {
    EXPECT_EQ(entry.path().filename().string().find('/'), std::string::npos);
    ++files;
  }
  // The mutex is still open, and at least one file in the folder has to stand for it. Without this
  // check, an empty folder would pass the loop unnoticed.
  EXPECT_GE(files, 1u);
  CloseHandle(m);
}

// ---- Named mutex across processes ---------------------------------------------------

class CrossProcessMutexTest : public ::testing::Test {
 protected:
  void SetUp() override {
    win::ReloadNamespace();
    probe_ = ks::test::InstallProbe(u"C:\\Tools", "holder");
    ready_ = ks::test::MakeTempDir("mutex") / "ready";
  }
  // These settings would otherwise make probes of later tests create a mutex too.
  void TearDown() override {
    unsetenv("KS_PROBE_MUTEX");
    unsetenv("KS_PROBE_OWN");
    unsetenv("KS_PROBE_READY");
  }

  // Starts a holder of `name`; returns its process handle, and in `error`
  // the last error its CreateMutexW reported.
  HANDLE StartHolder(const char* name, bool own, std::string& error) {
    // A ready file from an earlier holder would end the wait below too early and hand back that
    // holder's error.
    std::filesystem::remove(ready_);
    setenv("KS_PROBE_MUTEX", name, 1);
    setenv("KS_PROBE_OWN", own ? "1" : "0", 1);
    setenv("KS_PROBE_READY", ready_.c_str(), 1);
    std::u16string cmd = u"C:\\Tools\\holder.exe";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
      ADD_FAILURE() << "CreateProcessW failed: " << GetLastError();
      return nullptr;
    }
    CloseHandle(pi.hThread);
    // Once the file exists, the probe has made its CreateMutexW call, so the caller can rely on
    // the name being taken.
    EXPECT_TRUE(ks::test::WaitForFile(ready_));
    error = ks::test::ReadFile(ready_);
    // The handle now belongs to the caller, which has to end the holder as well as close the
    // handle.
    return pi.hProcess;
  }

  // Waits for the real end of the process, so that what it held is gone before the test goes on.
  static void Kill(HANDLE process) {
    EXPECT_TRUE(TerminateProcess(process, 1));
    EXPECT_EQ(WaitForSingleObject(process, 10000), WAIT_OBJECT_0);
    CloseHandle(process);
  }

  std::filesystem::path probe_, ready_;
};

TEST_F(CrossProcessMutexTest, ANameHeldByALiveProcessExistsAndADeadOnesDoesNot) {
  std::string childError;
  HANDLE child = StartHolder("Global\\qvarcbkp", false, childError);
  ASSERT_NE(child, nullptr);
  EXPECT_EQ(childError, "0");

  HANDLE m = CreateMutexW(nullptr, TRUE, u"Global\\qvarcbkp");
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  // Closing this handle must not remove the name, because the child still holds it; opening it
  // right after proves that.
  CloseHandle(m);
  HANDLE opened = OpenMutexW(SYNCHRONIZE, FALSE, u"Global\\qvarcbkp");
  EXPECT_NE(opened, nullptr);
  CloseHandle(opened);

  Kill(child);
  m = CreateMutexW(nullptr, TRUE, u"Global\\qvarcbkp");
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);  // the dead process's name is stale

  // And the other way round: a second process sees this one's name.
  child = StartHolder("Global\\qvarcbkp", false, childError);
  ASSERT_NE(child, nullptr);
  EXPECT_EQ(childError, std::to_string(ERROR_ALREADY_EXISTS));
  Kill(child);
  CloseHandle(m);
}

TEST_F(CrossProcessMutexTest, StartedProgramsDoNotKeepThisProcessesNamesAlive) {
  HANDLE m = CreateMutexW(nullptr, TRUE, u"Global\\ks-inherit");
  ASSERT_NE(m, nullptr);
  // Keeps the started program alive past the point where this process gives up the name. No mutex
  // is set in its environment, so it creates none of its own.
  setenv("KS_PROBE_SLEEP_MS", "30000", 1);
  std::u16string cmd = u"C:\\Tools\\holder.exe";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION sleeper{};
  // Handle inheritance is switched on here, the case in which the child could most easily keep the
  // name alive.
  const BOOL started = CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &sleeper);
  // Cleared before the assertion, which may leave the test, and before the holder starts, as this
  // fixture's TearDown does not clear it.
  unsetenv("KS_PROBE_SLEEP_MS");
  ASSERT_TRUE(started);
  CloseHandle(m);
  // The name went with this process's last handle, although a program it
  // started is still running.
  std::string childError;
  HANDLE holder = StartHolder("Global\\ks-inherit", false, childError);
  ASSERT_NE(holder, nullptr);
  // A last error of 0 means that the holder created the name anew, although the sleeping program
  // is still running.
  EXPECT_EQ(childError, "0");
  Kill(holder);
  CloseHandle(sleeper.hThread);
  Kill(sleeper.hProcess);
}

TEST_F(CrossProcessMutexTest, OwnershipIsSeenAcrossProcesses) {
  std::string childError;
  HANDLE child = StartHolder("Global\\ks-owned", true, childError);
  ASSERT_NE(child, nullptr);
  HANDLE m = CreateMutexW(nullptr, FALSE, u"Global\\ks-owned");
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(WaitForSingleObject(m, 50), WAIT_TIMEOUT);
  // The owner dies: its lock goes with it and the wait succeeds.
  EXPECT_TRUE(TerminateProcess(child, 1));
  // Between processes the result is a plain success, whereas a thread of this process that ends as
  // the owner is reported as abandoned.
  EXPECT_EQ(WaitForSingleObject(m, 10000), WAIT_OBJECT_0);
  EXPECT_TRUE(ReleaseMutex(m));
  WaitForSingleObject(child, 10000);
  CloseHandle(child);
  CloseHandle(m);
}

// ---- Critical sections and Sleep -------------------------------------------------

struct Shared {
  CRITICAL_SECTION cs;
  // A plain long without atomics, so the critical section alone protects it.
  long counter = 0;
  BOOL otherGotIt = TRUE;
};

// Leaves the section again only if it got in, since leaving is allowed only to the owner.
DWORD TryFromOtherThread(LPVOID p) {
  auto* s = static_cast<Shared*>(p);
  s->otherGotIt = TryEnterCriticalSection(&s->cs);
  if (s->otherGotIt) LeaveCriticalSection(&s->cs);
  return 0;
}

// Entering twice has to be matched by leaving twice; one call too few would keep the other threads
// out for good.
DWORD AddMany(LPVOID p) {
  auto* s = static_cast<Shared*>(p);
  for (int i = 0; i < 20000; ++i) {
    EnterCriticalSection(&s->cs);
    EnterCriticalSection(&s->cs);  // recursive
    ++s->counter;
    LeaveCriticalSection(&s->cs);
    LeaveCriticalSection(&s->cs);
  }
  return 0;
}

// The section is entered twice, so another thread is kept out until both levels have been left.
// The attempt needs its own thread, because the owner can always enter again.
TEST(CriticalSectionThreadTest, IsRecursiveAndExcludesOtherThreads) {
  Shared s;
  InitializeCriticalSection(&s.cs);
  EnterCriticalSection(&s.cs);
  EXPECT_TRUE(TryEnterCriticalSection(&s.cs));
  HANDLE t = CreateThread(nullptr, 0, TryFromOtherThread, &s, 0, nullptr);
  WaitForSingleObject(t, INFINITE);
  CloseHandle(t);
  EXPECT_FALSE(s.otherGotIt);
  LeaveCriticalSection(&s.cs);
  LeaveCriticalSection(&s.cs);
  t = CreateThread(nullptr, 0, TryFromOtherThread, &s, 0, nullptr);
  WaitForSingleObject(t, INFINITE);
  CloseHandle(t);
  EXPECT_TRUE(s.otherGotIt);
  DeleteCriticalSection(&s.cs);
}

TEST(CriticalSectionThreadTest, StressCountsEveryIncrement) {
  Shared s;
  InitializeCriticalSection(&s.cs);
  HANDLE threads[8];
  for (HANDLE& t : threads) t = CreateThread(nullptr, 0, AddMany, &s, 0, nullptr);
  EXPECT_EQ(WaitForMultipleObjects(8, threads, TRUE, INFINITE), WAIT_OBJECT_0);
  for (HANDLE t : threads) CloseHandle(t);
  // Eight threads with 20000 rounds each make 160000; a lower total would mean that two threads
  // were inside at once.
  EXPECT_EQ(s.counter, 8 * 20000);
  DeleteCriticalSection(&s.cs);
}

struct Counter {
  HANDLE semaphore;
  std::atomic<int> taken{0};
};

// Counts the units it takes and ends once none has come for 200 ms, so the threads need no signal
// to stop.
DWORD TakeUntilTimeout(LPVOID p) {
  auto* c = static_cast<Counter*>(p);
  while (WaitForSingleObject(c->semaphore, 200) == WAIT_OBJECT_0) ++c->taken;
  return 0;
}

TEST(SemaphoreThreadTest, ConcurrentWaitersTakeEachReleaseOnce) {
  Counter c;
  c.semaphore = CreateSemaphoreW(nullptr, 0, 1000, nullptr);
  HANDLE threads[4];
  for (HANDLE& t : threads) t = CreateThread(nullptr, 0, TakeUntilTimeout, &c, 0, nullptr);
  // 500 units stay well below the maximum of 1000, so a release is not refused for being too many.
  for (int i = 0; i < 500; ++i) {
    while (!ReleaseSemaphore(c.semaphore, 1, nullptr)) Sleep(1);
  }
  EXPECT_EQ(WaitForMultipleObjects(4, threads, TRUE, INFINITE), WAIT_OBJECT_0);
  for (HANDLE t : threads) CloseHandle(t);
  // Together the four threads must have taken exactly what was released. A lost unit would lower
  // the sum, and one taken twice would raise it.
  EXPECT_EQ(c.taken.load(), 500);
  EXPECT_EQ(WaitForSingleObject(c.semaphore, 0), WAIT_TIMEOUT);
  CloseHandle(c.semaphore);
}

TEST(SleepTest, SleepsAtLeastTheTimeAsked) {
  // A steady clock is not moved by changes to the system time, so the difference is the time
  // really spent.
  const auto start = steady_clock::now();
  Sleep(25);
  EXPECT_GE(steady_clock::now() - start, milliseconds(25));
  Sleep(0);
}

}  // namespace
