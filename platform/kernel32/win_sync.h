#pragma once
// Threads and synchronisation objects of the stand-in layer: threads, waits,
// events, semaphores, mutexes (named ones shared with other processes of this
// machine's root), critical sections and Sleep.
#include <pthread.h>

#include <condition_variable>
#include <mutex>

#include "platform/kernel32/win_handle.h"
#include "platform/kernel32/win_types.h"

using LPTHREAD_START_ROUTINE = DWORD (*)(LPVOID);

inline constexpr DWORD WAIT_OBJECT_0 = 0;
inline constexpr DWORD WAIT_ABANDONED = 0x80;
inline constexpr DWORD WAIT_ABANDONED_0 = 0x80;
inline constexpr DWORD WAIT_FAILED = 0xFFFFFFFFu;
inline constexpr DWORD MAXIMUM_WAIT_OBJECTS = 64;
inline constexpr DWORD STILL_ACTIVE = 259;
inline constexpr DWORD CREATE_SUSPENDED = 0x4;
inline constexpr DWORD STACK_SIZE_PARAM_IS_A_RESERVATION = 0x10000;

inline constexpr DWORD MUTEX_ALL_ACCESS = 0x001F0001;
inline constexpr DWORD MUTEX_MODIFY_STATE = 0x0001;
inline constexpr DWORD EVENT_ALL_ACCESS = 0x001F0003;
inline constexpr DWORD EVENT_MODIFY_STATE = 0x0002;
inline constexpr DWORD SEMAPHORE_ALL_ACCESS = 0x001F0003;
inline constexpr DWORD SEMAPHORE_MODIFY_STATE = 0x0002;

// Threads. The handle can be waited on (signalled when the thread ends) and
// closed at any time; closing it does not stop the thread. Flags other than
// STACK_SIZE_PARAM_IS_A_RESERVATION fail with ERROR_NOT_SUPPORTED.
HANDLE CreateThread(LPSECURITY_ATTRIBUTES lpThreadAttributes, SIZE_T dwStackSize,
                    LPTHREAD_START_ROUTINE lpStartAddress, LPVOID lpParameter, DWORD dwCreationFlags,
                    LPDWORD lpThreadId);
// STILL_ACTIVE while the thread runs, then its start routine's result.
BOOL GetExitCodeThread(HANDLE hThread, LPDWORD lpExitCode);
DWORD GetCurrentThreadId();
// A pseudo handle ((HANDLE)-2) that stands for the calling thread.
HANDLE GetCurrentThread();

// Waits on thread, event, semaphore, mutex and process handles.
DWORD WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds);
DWORD WaitForMultipleObjects(DWORD nCount, const HANDLE* lpHandles, BOOL bWaitAll, DWORD dwMilliseconds);

// Events. Named events are shared inside this process only.
HANDLE CreateEventW(LPSECURITY_ATTRIBUTES lpEventAttributes, BOOL bManualReset, BOOL bInitialState,
                    LPCWSTR lpName);
BOOL SetEvent(HANDLE hEvent);
BOOL ResetEvent(HANDLE hEvent);

// Semaphores (named ones shared inside this process only). A release past
// the maximum fails with ERROR_TOO_MANY_POSTS and changes nothing.
HANDLE CreateSemaphoreW(LPSECURITY_ATTRIBUTES lpSemaphoreAttributes, LONG lInitialCount, LONG lMaximumCount,
                        LPCWSTR lpName);
HANDLE CreateSemaphoreA(LPSECURITY_ATTRIBUTES lpSemaphoreAttributes, LONG lInitialCount, LONG lMaximumCount,
                        LPCSTR lpName);
BOOL ReleaseSemaphore(HANDLE hSemaphore, LONG lReleaseCount, LONG* lpPreviousCount);

// Mutexes. A named mutex exists as long as some live process holds a handle
// to it (a lock file below <root>/mutex/, locked for the life of the
// handles): CreateMutexW then returns a handle to it and GetLastError gives
// ERROR_ALREADY_EXISTS, and bInitialOwner is ignored. A name left behind by a
// process that died counts as new. Ownership of a named mutex is also seen
// across processes; an owner that ended without releasing it makes the next
// wait in this process return WAIT_ABANDONED (an owner in another process
// that died frees it as if released).
HANDLE CreateMutexW(LPSECURITY_ATTRIBUTES lpMutexAttributes, BOOL bInitialOwner, LPCWSTR lpName);
HANDLE OpenMutexW(DWORD dwDesiredAccess, BOOL bInheritHandle, LPCWSTR lpName);
BOOL ReleaseMutex(HANDLE hMutex);

// Recursive critical sections.
struct CRITICAL_SECTION {
  pthread_mutex_t lock;
};
using LPCRITICAL_SECTION = CRITICAL_SECTION*;
void InitializeCriticalSection(LPCRITICAL_SECTION lpCriticalSection);
BOOL InitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION lpCriticalSection, DWORD dwSpinCount);
void EnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection);
BOOL TryEnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection);
void LeaveCriticalSection(LPCRITICAL_SECTION lpCriticalSection);
void DeleteCriticalSection(LPCRITICAL_SECTION lpCriticalSection);

// Sleep(0) yields; INFINITE never returns. The test clock (win_time.h)
// moves forward by the time slept.
void Sleep(DWORD dwMilliseconds);

namespace win {

// Base of every object the wait functions accept. All waitable state is
// read and changed under DispatcherLock(); whoever makes an object signalled
// calls NotifyWaiters() afterwards.
struct WaitableObject : HandleObject {
  // Whether a wait by thread `tid` would be satisfied now. May take a
  // resource tentatively (a lock held by another process); Unprobe gives it
  // back when the wait does not go on to Acquire.
  virtual bool IsSignaled(DWORD tid) = 0;
  // Takes the object for a satisfied wait (resets an auto-reset event,
  // counts a semaphore down, owns a mutex). Returns true when the wait must
  // report the object as abandoned.
  virtual bool Acquire(DWORD /*tid*/) { return false; }
  virtual void Unprobe() {}
  // True when the object can become signalled without NotifyWaiters (another
  // process ends or releases it); waits then look again every few ms.
  virtual bool NeedsPolling() const { return false; }
};

std::mutex& DispatcherLock();
void NotifyWaiters();

}  // namespace win
