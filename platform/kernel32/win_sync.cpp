/*
 * Builds Win32 threads, events, semaphores, mutexes, critical sections and Sleep on POSIX and
 * Linux primitives. Waitable state sits behind one process-wide mutex and condition variable: the
 * wait functions turn handles into shared objects, and WaitOn tests and acquires them under that
 * lock, sleeping between rounds. Code that signals an object changes it under the same lock and
 * then wakes all waiters, which test again. Named events and semaphores live in a table of this
 * process; named mutexes add byte locks on a file, which waits must poll. Where both locks are
 * held, the name table's is taken before the dispatcher's. Critical sections bypass all this.
 */
#include "platform/kernel32/win_sync.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/kernel32/last_error.h"
#include "platform/kernel32/paths.h"
#include "platform/kernel32/win_text.h"
#include "platform/kernel32/win_time.h"

namespace win {
namespace {

// One condition variable serves all objects, so a wait on several of them needs only a single
// sleep. The price is that each notification wakes every waiter.
struct Dispatcher {
  std::mutex mutex;
  std::condition_variable changed;
};

Dispatcher& TheDispatcher() {
  static auto* d = new Dispatcher;  // threads may still wait while statics are destroyed
  return *d;
}

// Not looked up as a handle: GetExitCodeThread compares against this value before it calls
// HandleAs.
const HANDLE kCurrentThreadPseudo = reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-2));

// ---- Threads ---------------------------------------------------------------

struct ThreadObject : WaitableObject {
  // Both are set before the thread starts and not changed afterwards, so the new thread reads them
  // without the lock.
  LPTHREAD_START_ROUTINE start = nullptr;
  LPVOID parameter = nullptr;
  // 0 until the new thread has stored its id; CreateThread sleeps until then.
  DWORD tid = 0;        // under the dispatcher lock
  bool done = false;    // under the dispatcher lock
  // Written in the same locked block as `done`, and meaningful only once `done` is true.
  DWORD exitCode = STILL_ACTIVE;

  // A finished thread stays signalled: the inherited Acquire changes nothing, so any number of
  // waits succeed.
  bool IsSignaled(DWORD) override { return done; }
};

// ---- Events and semaphores ---------------------------------------------------

struct EventObject : WaitableObject {
  // Fixed before the event gets its first handle; SetEvent and ResetEvent touch only `signaled`.
  bool manualReset = false;
  bool signaled = false;

  bool IsSignaled(DWORD) override { return signaled; }
  // Clearing the flag here lets one wait through per signal. As it is a bool, two SetEvent calls
  // with no wait between them still release just one waiter.
  bool Acquire(DWORD) override {
    if (!manualReset) signaled = false;
    return false;
  }
};

// Keeps 0 <= count <= maximum: CreateSemaphoreW checks the starting values, ReleaseSemaphore the
// upper bound, and IsSignaled the lower one.
struct SemaphoreObject : WaitableObject {
  LONG count = 0;
  LONG maximum = 1;

  bool IsSignaled(DWORD) override { return count > 0; }
  // Needs no check of its own, because WaitOn calls it only after IsSignaled returned true under
  // the same lock.
  bool Acquire(DWORD) override {
    --count;
    return false;
  }
};

// ---- Mutexes -----------------------------------------------------------------

// A named mutex's lock file: every process with a handle holds a shared lock
// on byte 0 (the name exists while any such lock is held), and the process
// whose thread owns the mutex holds a write lock on byte 1. The locks are
// open-file-description locks, so the kernel drops them when the process
// dies, and the descriptor is never inherited by started programs.
bool LockByte(int fd, short type, off_t byte, bool wait) {
  // The zeroed struct matters: open-file-description locks require l_pid to be 0.
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = byte;
  fl.l_len = 1;
  for (;;) {
    if (fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &fl) == 0) return true;
    // A signal handler may interrupt the call, so EINTR tries again. Any other error returns false
    // with errno intact; without `wait` that includes a conflicting lock held elsewhere.
    if (errno != EINTR) return false;
  }
}

// Ownership has two levels: `owner` is the thread within this process, `fileOwned` says that this
// process holds the mutex against others. For a named mutex a nonzero owner implies fileOwned.
// `recursion` is above 0 exactly while `owner` is nonzero.
struct MutexObject : WaitableObject {
  int fd = -1;           // lock file of a named mutex, else -1
  DWORD owner = 0;       // the rest under the dispatcher lock
  LONG recursion = 0;
  // Set when a thread of this process ends as owner, and cleared by the next Acquire, so only one
  // wait reports it.
  bool abandoned = false;
  bool fileOwned = false;  // this process holds the ownership byte
  // True while the ownership byte was taken by a test whose wait has not yet succeeded.
  bool probed = false;

  ~MutexObject() override {
    // Closing the descriptor drops its locks on both bytes, so this process stops keeping the name
    // alive.
    if (fd >= 0) close(fd);
  }

  bool IsSignaled(DWORD tid) override {
    if (owner == tid) return true;
    // Must come before the file lock: that lock belongs to the whole process and would be granted
    // again although another thread here owns the mutex.
    if (owner != 0) return false;
    if (fd < 0 || fileOwned) return true;
    // Never blocks, since the caller holds the dispatcher lock and waiting here would stall every
    // other wait in the process.
    if (!LockByte(fd, F_WRLCK, 1, false)) return false;
    fileOwned = probed = true;
    return true;
  }
  bool Acquire(DWORD tid) override {
    owner = tid;
    // Each successful wait by the owner counts: after three waits it takes three ReleaseMutex
    // calls to free the mutex.
    ++recursion;
    // Turns a tentatively taken byte into real ownership, so a later Unprobe leaves it alone.
    probed = false;
    const bool wasAbandoned = abandoned;
    abandoned = false;
    return wasAbandoned;
  }
  void Unprobe() override {
    // Without this, other processes would find the mutex held while no thread here owns it.
    if (probed && owner == 0) DropFileOwnership();
    probed = false;
  }
  bool NeedsPolling() const override { return fd >= 0; }

  void DropFileOwnership() {
    // Byte 0 stays locked, so the name lives on after the mutex is released.
    if (fd >= 0 && fileOwned) LockByte(fd, F_UNLCK, 1, false);
    fileOwned = false;
  }
};

// Mutexes alive in this process, so that a thread's end can abandon what it
// still owns. Under the dispatcher lock.
std::vector<std::weak_ptr<MutexObject>>& LiveMutexes() {
  // Never destroyed, because detached threads may still end and walk the list during process exit.
  // Weak pointers keep the list from prolonging a mutex's life.
  static auto* list = new std::vector<std::weak_ptr<MutexObject>>;
  return *list;
}

// Takes the dispatcher lock itself, which is not recursive, so callers must not hold it. Dropping
// expired entries on each call keeps the list from growing with mutexes long gone.
void RegisterMutex(const std::shared_ptr<MutexObject>& m) {
  std::lock_guard lock(TheDispatcher().mutex);
  auto& list = LiveMutexes();
  std::erase_if(list, [](const std::weak_ptr<MutexObject>& w) { return w.expired(); });
  list.push_back(m);
}

// Runs on the ending thread after its start routine returned. Whatever the recursion depth was,
// the mutex becomes free in one step, and the next wait in this process sees `abandoned`.
void AbandonMutexesOf(DWORD tid) {
  std::vector<std::shared_ptr<MutexObject>> keep;  // released after the lock
  {
    std::lock_guard lock(TheDispatcher().mutex);
    for (auto& w : LiveMutexes()) {
      auto m = w.lock();
      if (!m || m->owner != tid) continue;
      m->owner = 0;
      m->recursion = 0;
      m->abandoned = true;
      m->DropFileOwnership();
      keep.push_back(std::move(m));
    }
  }
  if (!keep.empty()) NotifyWaiters();
}

// ---- Names -------------------------------------------------------------------

// Named objects of this process. Object names are case-sensitive, as on
// Windows; a name belongs to one kind of object.
struct NameTable {
  // Held from the lookup to the insertion, so two threads creating the same name end up with one
  // object.
  std::mutex mutex;
  // Weak, so a name does not keep its object alive. A dead entry stays until LiveNamed next looks
  // up that name.
  std::map<std::u16string, std::weak_ptr<WaitableObject>> objects;
};

NameTable& Names() {
  static auto* names = new NameTable;
  return *names;
}

// File name of a mutex's lock file: the UTF-8 name with every byte outside
// [A-Za-z0-9._-] written as %XX, so no name can reach another folder.
std::string LockFileName(std::u16string_view name) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // For example `Local\Job 1` becomes `Local%5CJob%201`. A literal '%' turns into %25, so it
  // cannot be confused with an escape.
  for (unsigned char c : Utf16ToUtf8(name)) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
        c == '-') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// Opens the lock file of `name` and takes its shared existence lock.
// `existed` tells whether another process held the name. A creator that asks
// for ownership takes the ownership byte before others may join, so no
// second process can own the name first. -1 on failure with the last error
// set.
int JoinNamedMutex(std::u16string_view name, bool createIfMissing, bool initialOwner, bool& existed,
                   bool& owned) {
  owned = false;
  const std::string file = LockFileName(name);
  // The limit counts escaped characters: é is two UTF-8 bytes and becomes %C3%A9, so 40 of them
  // (240) pass and 41 (246) fail.
  if (file.size() > 240) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return -1;
  }
  const std::filesystem::path dir = RootFolder() / "mutex";
  std::error_code ec;
  // The error code is not examined; if the folder is unusable, open fails below and reports why.
  std::filesystem::create_directories(dir, ec);
  // Creates the file even when only opening a mutex. Its presence on disk means nothing, as it is
  // not deleted here; the lock on byte 0 decides whether the name exists.
  const int fd = open((dir / file).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) {
    FailFromErrno(errno);
    return -1;
  }
  // A write lock on byte 0 succeeds only when no other process has the name.
  if (LockByte(fd, F_WRLCK, 0, false)) {
    existed = false;
    if (!createIfMissing) {
      close(fd);
      SetLastError(ERROR_FILE_NOT_FOUND);
      return -1;
    }
    owned = initialOwner && LockByte(fd, F_WRLCK, 1, false);
    LockByte(fd, F_RDLCK, 0, false);  // downgrade: others may join now
    return fd;
  }
  existed = true;
  // Waits rather than tries, because a creator may still hold byte 0 exclusively for the moment
  // before its downgrade.
  if (!LockByte(fd, F_RDLCK, 0, true)) {
    // Saved first, since close may overwrite errno.
    const int err = errno;
    close(fd);
    FailFromErrno(err);
    return -1;
  }
  return fd;
}

template <class T>
std::shared_ptr<T> LiveNamed(NameTable& names, const std::u16string& name, bool& wrongKind) {
  // A null result has two meanings: with wrongKind false the name is free, with wrongKind true a
  // live object of another type holds it. The caller must hold the table's lock.
  wrongKind = false;
  auto it = names.objects.find(name);
  if (it == names.objects.end()) return nullptr;
  auto object = it->second.lock();
  if (!object) {
    names.objects.erase(it);
    return nullptr;
  }
  auto typed = std::dynamic_pointer_cast<T>(object);
  wrongKind = !typed;
  return typed;
}

// Creates or opens a named event or semaphore inside this process.
template <class T, class Make>
HANDLE CreateNamed(LPCWSTR lpName, Make make) {
  if (!lpName || !*lpName) {
    // Null and empty names both give a fresh object that never enters the table.
    HANDLE h = MakeHandle(make());
    SetLastError(ERROR_SUCCESS);
    return h;
  }
  const std::u16string name(View(lpName));
  auto& names = Names();
  std::lock_guard lock(names.mutex);
  bool wrongKind = false;
  if (auto existing = LiveNamed<T>(names, name, wrongKind)) {
    // `make` is not called here, so the initial state and limits passed by this caller have no
    // effect on the existing object.
    HANDLE h = MakeHandle(existing);
    SetLastError(ERROR_ALREADY_EXISTS);
    return h;
  }
  if (wrongKind) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  std::shared_ptr<T> object = make();
  // The table holds only a weak reference; the local shared_ptr keeps the object alive until its
  // handle is made.
  names.objects[name] = object;
  HANDLE h = MakeHandle(object);
  // Success sets the last error too, since callers tell a new object from an existing one by it.
  SetLastError(ERROR_SUCCESS);
  return h;
}

// ---- Waiting -----------------------------------------------------------------

thread_local DWORD tCurrentTid = 0;

// Returns the wait code plus an index for wait-any: a signalled event at index 1 gives 1, an
// abandoned mutex at index 2 gives 0x82. Wait-all returns the bare code. The lock is held
// throughout except while sleeping, so no state changes between a test and its Acquire.
DWORD WaitOn(const std::vector<std::shared_ptr<WaitableObject>>& objects, bool all, DWORD ms) {
  auto& d = TheDispatcher();
  const DWORD tid = GetCurrentThreadId();
  bool polled = false;
  for (auto& o : objects) polled = polled || o->NeedsPolling();
  // Also computed for INFINITE, which is why each use below checks for INFINITE first.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  std::unique_lock lock(d.mutex);
  for (;;) {
    if (all) {
      // Nothing is acquired until every object is ready, so a wait-all never sits on part of its
      // set while it sleeps.
      size_t ready = 0;
      while (ready < objects.size() && objects[ready]->IsSignaled(tid)) ++ready;
      if (ready == objects.size()) {
        bool abandoned = false;
        // Acquire must stand left of the ||; the other way round, the first abandoned mutex would
        // stop the remaining objects from being acquired.
        for (auto& o : objects) abandoned = o->Acquire(tid) || abandoned;
        return abandoned ? WAIT_ABANDONED_0 : WAIT_OBJECT_0;
      }
      // Only the objects before `ready` tested true and may have taken a byte. With 0 and 1 ready
      // but 2 not, the first two are given back before sleeping.
      for (size_t i = 0; i < ready; ++i) objects[i]->Unprobe();
    } else {
      // The lowest ready index wins and is acquired at once, so no tentative lock is left to undo.
      for (size_t i = 0; i < objects.size(); ++i) {
        if (objects[i]->IsSignaled(tid)) {
          const bool abandoned = objects[i]->Acquire(tid);
          return static_cast<DWORD>((abandoned ? WAIT_ABANDONED_0 : WAIT_OBJECT_0) + i);
        }
      }
    }
    // A zero timeout still gets the one test above, but never sleeps.
    if (ms == 0) return WAIT_TIMEOUT;
    const auto now = std::chrono::steady_clock::now();
    if (ms != INFINITE && now >= deadline) return WAIT_TIMEOUT;
    if (polled) {
      // Another process cannot notify this condition variable, so look again after 5 ms at most.
      // With a 12 ms timeout the wakeups come at about 5, 10 and 12 ms.
      auto until = now + std::chrono::milliseconds(5);
      if (ms != INFINITE && deadline < until) until = deadline;
      d.changed.wait_until(lock, until);
    } else if (ms == INFINITE) {
      d.changed.wait(lock);
    } else {
      d.changed.wait_until(lock, deadline);
    }
  }
}

}  // namespace

std::mutex& DispatcherLock() { return TheDispatcher().mutex; }

// Must wake all: waiters for different objects share the variable, and waking just one might pick
// a thread whose object did not change. Call it after the change was made under the lock.
void NotifyWaiters() { TheDispatcher().changed.notify_all(); }

}  // namespace win

// ---- Threads -------------------------------------------------------------------

DWORD GetCurrentThreadId() {
  // Cached per thread to save the system call. 0 can mean "not asked yet" because Linux gives no
  // thread the id 0; mutexes likewise use 0 for "no owner".
  if (win::tCurrentTid == 0) win::tCurrentTid = static_cast<DWORD>(gettid());
  return win::tCurrentTid;
}

HANDLE GetCurrentThread() { return win::kCurrentThreadPseudo; }

HANDLE CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T, LPTHREAD_START_ROUTINE lpStartAddress, LPVOID lpParameter,
                    DWORD dwCreationFlags, LPDWORD lpThreadId) {
  if (!lpStartAddress) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (dwCreationFlags & ~STACK_SIZE_PARAM_IS_A_RESERVATION) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  auto object = std::make_shared<win::ThreadObject>();
  object->start = lpStartAddress;
  object->parameter = lpParameter;
  auto& d = win::TheDispatcher();
  try {
    // The lambda's own shared_ptr keeps the object alive to the end of the thread, even if its
    // handle is closed earlier.
    std::thread([object] {
      const DWORD tid = GetCurrentThreadId();
      {
        std::lock_guard lock(win::TheDispatcher().mutex);
        object->tid = tid;
      }
      // Releases CreateThread, which is waiting for the id.
      win::NotifyWaiters();
      const DWORD code = object->start(object->parameter);
      // Must precede `done`: whoever sees the thread as ended then finds its mutexes already freed
      // and marked abandoned.
      win::AbandonMutexesOf(tid);
      {
        std::lock_guard lock(win::TheDispatcher().mutex);
        object->exitCode = code;
        object->done = true;
      }
      win::NotifyWaiters();
    }).detach();
  } catch (const std::system_error& e) {
    // EAGAIN is how thread creation reports exhausted resources.
    SetLastError(e.code().value() == EAGAIN ? ERROR_NOT_ENOUGH_MEMORY : win::ErrorFromErrno(e.code().value()));
    return nullptr;
  }
  DWORD tid = 0;
  {
    std::unique_lock lock(d.mutex);
    // The id is known only to the new thread itself. Its start routine may be running, or even
    // finished, before CreateThread returns.
    d.changed.wait(lock, [&] { return object->tid != 0; });
    tid = object->tid;
  }
  if (lpThreadId) *lpThreadId = tid;
  HANDLE h = win::MakeHandle(object);
  SetLastError(ERROR_SUCCESS);
  return h;
}

BOOL GetExitCodeThread(HANDLE hThread, LPDWORD lpExitCode) {
  if (!lpExitCode) return win::Fail(ERROR_INVALID_PARAMETER);
  // The caller is evidently still running, so no object is needed.
  if (hThread == win::kCurrentThreadPseudo) {
    *lpExitCode = STILL_ACTIVE;
    return TRUE;
  }
  auto thread = win::HandleAs<win::ThreadObject>(hThread);
  if (!thread) return win::Fail(ERROR_INVALID_HANDLE);
  std::lock_guard lock(win::TheDispatcher().mutex);
  *lpExitCode = thread->done ? thread->exitCode : STILL_ACTIVE;
  // A routine that returns 259 is indistinguishable from a running one here; waiting on the handle
  // tells them apart.
  return TRUE;
}

// ---- Waits ---------------------------------------------------------------------

DWORD WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds) {
  return WaitForMultipleObjects(1, &hHandle, FALSE, dwMilliseconds);
}

DWORD WaitForMultipleObjects(DWORD nCount, const HANDLE* lpHandles, BOOL bWaitAll, DWORD dwMilliseconds) {
  if (nCount == 0 || nCount > MAXIMUM_WAIT_OBJECTS || !lpHandles) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  // Strong references, so closing a handle during the wait does not destroy an object still in
  // use.
  std::vector<std::shared_ptr<win::WaitableObject>> objects;
  objects.reserve(nCount);
  for (DWORD i = 0; i < nCount; ++i) {
    auto object = win::HandleAs<win::WaitableObject>(lpHandles[i]);
    if (!object) {
      SetLastError(ERROR_INVALID_HANDLE);
      return WAIT_FAILED;
    }
    // Waiting for all of one object twice cannot be satisfied consistently.
    if (bWaitAll) {
      // Compares objects, not handle values, so two handles to one object are caught as well.
      // Wait-any accepts duplicates, as it acquires only one entry.
      for (auto& o : objects) {
        if (o == object) {
          SetLastError(ERROR_INVALID_PARAMETER);
          return WAIT_FAILED;
        }
      }
    }
    objects.push_back(std::move(object));
  }
  return win::WaitOn(objects, bWaitAll != FALSE, dwMilliseconds);
}

// ---- Events --------------------------------------------------------------------

HANDLE CreateEventW(LPSECURITY_ATTRIBUTES, BOOL bManualReset, BOOL bInitialState, LPCWSTR lpName) {
  return win::CreateNamed<win::EventObject>(lpName, [&] {
    auto e = std::make_shared<win::EventObject>();
    e->manualReset = bManualReset != FALSE;
    e->signaled = bInitialState != FALSE;
    return e;
  });
}

BOOL SetEvent(HANDLE hEvent) {
  auto e = win::HandleAs<win::EventObject>(hEvent);
  if (!e) return win::Fail(ERROR_INVALID_HANDLE);
  {
    // Changing the flag under the lock closes the gap between a waiter's test and its sleep, where
    // a signal could otherwise be missed.
    std::lock_guard lock(win::TheDispatcher().mutex);
    e->signaled = true;
  }
  win::NotifyWaiters();
  return TRUE;
}

BOOL ResetEvent(HANDLE hEvent) {
  auto e = win::HandleAs<win::EventObject>(hEvent);
  if (!e) return win::Fail(ERROR_INVALID_HANDLE);
  // No notification follows, since resetting an event cannot make a waiter ready.
  std::lock_guard lock(win::TheDispatcher().mutex);
  e->signaled = false;
  return TRUE;
}

// ---- Semaphores ----------------------------------------------------------------

HANDLE CreateSemaphoreW(LPSECURITY_ATTRIBUTES, LONG lInitialCount, LONG lMaximumCount, LPCWSTR lpName) {
  if (lMaximumCount <= 0 || lInitialCount < 0 || lInitialCount > lMaximumCount) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return win::CreateNamed<win::SemaphoreObject>(lpName, [&] {
    auto s = std::make_shared<win::SemaphoreObject>();
    s->count = lInitialCount;
    s->maximum = lMaximumCount;
    return s;
  });
}

HANDLE CreateSemaphoreA(LPSECURITY_ATTRIBUTES lpSemaphoreAttributes, LONG lInitialCount, LONG lMaximumCount,
                        LPCSTR lpName) {
  if (!lpName) return CreateSemaphoreW(lpSemaphoreAttributes, lInitialCount, lMaximumCount, nullptr);
  const std::u16string name = win::CodePageToUtf16(CP_ACP, lpName);
  return CreateSemaphoreW(lpSemaphoreAttributes, lInitialCount, lMaximumCount, name.c_str());
}

BOOL ReleaseSemaphore(HANDLE hSemaphore, LONG lReleaseCount, LONG* lpPreviousCount) {
  auto s = win::HandleAs<win::SemaphoreObject>(hSemaphore);
  if (!s) return win::Fail(ERROR_INVALID_HANDLE);
  if (lReleaseCount <= 0) return win::Fail(ERROR_INVALID_PARAMETER);
  {
    std::lock_guard lock(win::TheDispatcher().mutex);
    // Subtracting avoids overflow: with count 5 and maximum 2147483647, a release of 2147483647
    // exceeds the 2147483642 left, whereas adding it to count would overflow LONG.
    if (lReleaseCount > s->maximum - s->count) return win::Fail(ERROR_TOO_MANY_POSTS);
    if (lpPreviousCount) *lpPreviousCount = s->count;
    s->count += lReleaseCount;
  }
  win::NotifyWaiters();
  return TRUE;
}

// ---- Mutexes -------------------------------------------------------------------

namespace {

HANDLE OpenOrCreateMutex(LPCWSTR lpName, bool create, BOOL bInitialOwner) {
  auto& d = win::TheDispatcher();
  if (!lpName || !*lpName) {
    if (!create) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
    }
    auto m = std::make_shared<win::MutexObject>();
    if (bInitialOwner) {
      // No lock needed, as no other thread can reach the mutex yet.
      m->owner = GetCurrentThreadId();
      m->recursion = 1;
    }
    win::RegisterMutex(m);
    HANDLE h = win::MakeHandle(m);
    SetLastError(ERROR_SUCCESS);
    return h;
  }
  const std::u16string name(win::View(lpName));
  auto& names = win::Names();
  // Also held while the lock file is joined. Two threads opening the same name at once would
  // otherwise use separate descriptors, whose locks conflict even within one process.
  std::lock_guard lock(names.mutex);
  bool wrongKind = false;
  if (auto existing = win::LiveNamed<win::MutexObject>(names, name, wrongKind)) {
    // All handles in this process share one object and thus one descriptor; the request for
    // initial ownership is dropped.
    HANDLE h = win::MakeHandle(existing);
    SetLastError(create ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return h;
  }
  if (wrongKind) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  bool existed = false;
  bool owned = false;
  const int fd = win::JoinNamedMutex(name, create, create && bInitialOwner, existed, owned);
  if (fd < 0) return nullptr;
  auto m = std::make_shared<win::MutexObject>();
  m->fd = fd;
  // True only if the name was new and ownership was asked for; otherwise the caller must wait to
  // own the mutex.
  if (owned) {
    std::lock_guard dl(d.mutex);
    m->fileOwned = true;
    m->owner = GetCurrentThreadId();
    m->recursion = 1;
  }
  win::RegisterMutex(m);
  names.objects[name] = m;
  HANDLE h = win::MakeHandle(m);
  SetLastError(create && existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return h;
}

}  // namespace

HANDLE CreateMutexW(LPSECURITY_ATTRIBUTES, BOOL bInitialOwner, LPCWSTR lpName) {
  return OpenOrCreateMutex(lpName, true, bInitialOwner);
}

HANDLE OpenMutexW(DWORD, BOOL, LPCWSTR lpName) { return OpenOrCreateMutex(lpName, false, FALSE); }

BOOL ReleaseMutex(HANDLE hMutex) {
  auto m = win::HandleAs<win::MutexObject>(hMutex);
  if (!m) return win::Fail(ERROR_INVALID_HANDLE);
  const DWORD tid = GetCurrentThreadId();
  {
    std::lock_guard lock(win::TheDispatcher().mutex);
    if (m->owner != tid) return win::Fail(ERROR_NOT_OWNER);
    // Inner releases only lower the count. The last one clears the thread owner and the file byte
    // under one lock, keeping both levels in step.
    if (--m->recursion == 0) {
      m->owner = 0;
      m->DropFileOwnership();
    }
  }
  // Waiters in this process wake now; those in other processes notice the freed byte when they
  // next poll.
  win::NotifyWaiters();
  return TRUE;
}

// ---- Critical sections -----------------------------------------------------------

void InitializeCriticalSection(LPCRITICAL_SECTION cs) {
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  // Lets the owning thread enter again, which could deadlock with a default mutex. Each entry then
  // needs its own leave.
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(&cs->lock, &attr);
  pthread_mutexattr_destroy(&attr);
}

BOOL InitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION cs, DWORD) {
  InitializeCriticalSection(cs);
  return TRUE;
}

void EnterCriticalSection(LPCRITICAL_SECTION cs) { pthread_mutex_lock(&cs->lock); }

BOOL TryEnterCriticalSection(LPCRITICAL_SECTION cs) { return pthread_mutex_trylock(&cs->lock) == 0; }

void LeaveCriticalSection(LPCRITICAL_SECTION cs) { pthread_mutex_unlock(&cs->lock); }

void DeleteCriticalSection(LPCRITICAL_SECTION cs) { pthread_mutex_destroy(&cs->lock); }

// ---- Sleep -----------------------------------------------------------------------

void Sleep(DWORD dwMilliseconds) {
  if (dwMilliseconds == INFINITE) {
    // INFINITE is a finite number of milliseconds (about 49.7 days), so the normal path below
    // would eventually return.
    for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
  }
  if (dwMilliseconds == 0) {
    std::this_thread::yield();
    return;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(dwMilliseconds));
  win::AdvanceTestClock(dwMilliseconds);
}
