/*
 * Runs and inspects processes on Linux behind the Win32 process calls, and models tokens and
 * privileges beside them. A launch resolves the program name to a host file, splits the command
 * line into arguments and hands both to Spawn, which records the child in Children(). Process
 * handles wrap a shared ProcessState whose ending is discovered on demand by CheckExited: through
 * waitpid for children, through a pidfd or signal 0 and /proc for others. That state and the child
 * map are guarded by the dispatcher lock, which callers of CheckExited must hold. Tokens carry
 * nothing but an access mask, which later token calls test.
 */
#include "platform/kernel32/win_process.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <system_error>

#include "platform/kernel32/folder_names.h"
#include "platform/kernel32/last_error.h"
#include "platform/kernel32/paths.h"
#include "platform/kernel32/win_text.h"

extern char** environ;

namespace win {
namespace {

namespace fs = std::filesystem;

// Process file descriptors, through the system calls themselves (not every
// C library declares them). -1 with errno ENOSYS on an older kernel.
int PidfdOpen(pid_t pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); }
// Signals through the descriptor, so a later process that was given the same pid cannot be hit.
// The null siginfo makes the kernel fill in the details as it does for kill.
int PidfdKill(int pidfd) { return static_cast<int>(syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0)); }

// No object stands behind this value, so functions that accept it compare against it before they
// try HandleAs.
const HANDLE kCurrentProcessPseudo = reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-1));

// What is known of one process; shared by every handle to it. The mutable
// part is under the dispatcher lock.
struct ProcessState {
  pid_t pid = 0;
  bool child = false;  // started here: reaped with waitpid
  int pidfd = -1;      // other processes: refers to that one process
  // Goes from false to true once and stays there. After that CheckExited answers from the stored
  // code and no longer asks about the pid, which the kernel may have given to another process.
  bool exited = false;
  DWORD exitCode = 0;
  // Set by TerminateProcess. SIGKILL carries no exit code, so the requested one is kept here for
  // CheckExited to report.
  std::optional<DWORD> terminateCode;

  // The state owns its descriptor, so it is shared through shared_ptr and not copied; the
  // descriptor closes when the last holder lets go.
  ~ProcessState() {
    if (pidfd >= 0) close(pidfd);
  }
};

// Children not yet reaped, so that their state is found by id and no zombie
// stays behind once every handle is closed. Under the dispatcher lock.
std::map<pid_t, std::shared_ptr<ProcessState>>& Children() {
  // Allocated once and not deleted, so the map remains usable for code that still runs during
  // static destruction.
  static auto* children = new std::map<pid_t, std::shared_ptr<ProcessState>>;
  return *children;
}

// Gives the state letter from /proc/<pid>/stat, or 0 when it cannot be read. The program name
// stands in parentheses and may itself hold blanks or ')', so the search starts from the last ')'.
// In "12 (a) b) S 1" that one is followed by a blank and then the letter, hence the offset of 2.
char ProcState(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(in, line);
  const size_t close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() ? line[close + 2] : 0;
}

// Updates `s` (dispatcher lock held); true when the process has ended.
bool CheckExited(ProcessState& s) {
  if (s.exited) return true;
  if (s.child) {
    int status = 0;
    // WNOHANG keeps this from blocking under the dispatcher lock; 0 means the child is still
    // running. Any other result is final, since a child can be reaped only once, so the outcome
    // must be stored right away.
    const pid_t r = waitpid(s.pid, &status, WNOHANG);
    if (r == 0) return false;
    s.exited = true;
    if (r < 0) {
      s.exitCode = s.terminateCode.value_or(0);  // reaped elsewhere
    } else if (WIFSIGNALED(status)) {
      // A recorded code counts only if SIGKILL was what ended the child. After TerminateProcess
      // with 5 the result is 5; a SIGKILL from elsewhere gives 128 + 9 = 137, and a crash by
      // signal 11 gives 139.
      s.exitCode = WTERMSIG(status) == SIGKILL && s.terminateCode ? *s.terminateCode : 128 + WTERMSIG(status);
    } else {
      s.exitCode = static_cast<DWORD>(WEXITSTATUS(status));
    }
    // Once reaped, the pid may be used again, so the entry must go. This can drop the map's
    // reference to `s`, which is why callers keep a shared_ptr of their own across the call.
    Children().erase(s.pid);
    return true;
  }
  bool ended;
  if (s.pidfd >= 0) {
    pollfd p{s.pidfd, POLLIN, 0};
    // A pidfd becomes readable when its process ends; the timeout of 0 makes this a plain check.
    ended = poll(&p, 1, 0) > 0;
  } else {
    // Fallback without a descriptor. Only ESRCH means the process is gone: a failure such as EPERM
    // shows that it exists. A zombie still accepts signal 0, so its state letter is checked as
    // well.
    ended = (kill(s.pid, 0) != 0 && errno == ESRCH) || ProcState(s.pid) == 'Z';
  }
  if (ended) {
    s.exited = true;
    // The exit status of a process that is not our child cannot be collected, so the code is the
    // one given to TerminateProcess, or 0.
    s.exitCode = s.terminateCode.value_or(0);
  }
  return ended;
}

// Collects children that have ended, including those nobody holds a handle to. It works on a
// copied list because CheckExited erases from the map, which would invalidate the loop's iterator,
// and because the copies keep each state alive meanwhile. It takes the dispatcher lock itself, so
// OpenProcess calls it before locking for its own lookup.
void ReapChildren() {
  std::lock_guard lock(DispatcherLock());
  std::vector<std::shared_ptr<ProcessState>> all;
  for (auto& [pid, s] : Children()) all.push_back(s);
  for (auto& s : all) CheckExited(*s);
}

// One handle's view of a process: the access mask belongs to the handle, the state is shared, so
// an ending seen through one handle is known to the others. Nothing in this program is told when a
// process ends, hence NeedsPolling: a waiter has to ask IsSignaled again and again.
struct ProcessObject : WaitableObject {
  std::shared_ptr<ProcessState> state;
  DWORD access = PROCESS_ALL_ACCESS;

  bool IsSignaled(DWORD) override { return CheckExited(*state); }
  bool NeedsPolling() const override { return true; }
};

// Either query right is enough; a handle opened with SYNCHRONIZE or PROCESS_TERMINATE alone is
// refused.
bool MayQuery(DWORD access) {
  return (access & (PROCESS_QUERY_INFORMATION | PROCESS_QUERY_LIMITED_INFORMATION)) != 0;
}

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t'; }

// The arguments after the program name, CommandLineToArgvW's rules.
void SplitArguments(std::u16string_view s, size_t i, std::vector<std::u16string>& out) {
  for (;;) {
    while (i < s.size() && IsBlank(s[i])) ++i;
    if (i >= s.size()) return;
    std::u16string arg;
    bool quoted = false;
    // A blank ends the argument only outside quotes, so quotes may open in the middle of a word:
    // a" "b is the single argument "a b".
    while (i < s.size() && (quoted || !IsBlank(s[i]))) {
      if (s[i] == u'\\') {
        // Backslashes are special only in a run directly before a quote, so the run is counted
        // first and judged by what follows it. Three backslashes and a quote give one backslash
        // and a literal quote. Two and a quote give one backslash, and the quote is left for the
        // next pass, where it opens or closes quoting. A path such as C:\Dir\X keeps its
        // backslashes as they are.
        size_t n = 0;
        while (i < s.size() && s[i] == u'\\') ++n, ++i;
        if (i < s.size() && s[i] == u'"') {
          arg.append(n / 2, u'\\');
          if (n % 2) {
            arg += u'"';
            ++i;
          }
        } else {
          arg.append(n, u'\\');
        }
      } else if (s[i] == u'"') {
        // Inside quotes a doubled quote is one literal quote and quoting goes on, so "a""b" yields
        // a"b.
        if (quoted && i + 1 < s.size() && s[i + 1] == u'"') {
          arg += u'"';
          i += 2;
        } else {
          quoted = !quoted;
          ++i;
        }
      } else {
        arg += s[i++];
      }
    }
    // Pushed even when empty, so that a bare "" on the command line still counts as an argument.
    out.push_back(std::move(arg));
  }
}

// The program token: quoted up to the next quote, else up to a blank.
size_t ProgramToken(std::u16string_view s, std::u16string& program) {
  // Returns the index just past the token, where SplitArguments carries on. Backslashes have no
  // special meaning here, unlike in the arguments, so a path ending in a backslash may stand
  // before the closing quote. For "C:\A B\X.EXE" /s the closing quote is at 13 and the result is
  // 14. Without a closing quote the rest of the text is the program.
  size_t i = 0;
  while (i < s.size() && IsBlank(s[i])) ++i;
  if (i < s.size() && s[i] == u'"') {
    const size_t end = s.find(u'"', i + 1);
    program.assign(s.substr(i + 1, end == std::u16string_view::npos ? std::u16string_view::npos : end - i - 1));
    return end == std::u16string_view::npos ? s.size() : end + 1;
  }
  size_t end = i;
  while (end < s.size() && !IsBlank(s[end])) ++end;
  program.assign(s.substr(i, end - i));
  return end;
}

bool EndsWithExeNoCase(std::u16string_view name) {
  return name.size() >= 4 && EqualsNoCase(name.substr(name.size() - 4), u".exe");
}

// The executable standing for `file` in one host folder: "X.EXE" may be the
// file "X.EXE" or "X", without regard to case.
std::optional<fs::path> FindExecutableIn(const fs::path& folder, std::u16string_view file) {
  // Upper-case candidates, with the .exe form first. "app" gives APP.EXE and APP, "app.exe" gives
  // the same two, while "tool.bin" has an extension of its own and gives only TOOL.BIN.
  std::vector<std::u16string> wanted;
  if (EndsWithExeNoCase(file)) {
    wanted = {ToUpper(file), ToUpper(file.substr(0, file.size() - 4))};
  } else if (file.find(u'.') == std::u16string_view::npos) {
    wanted = {ToUpper(std::u16string(file) + u".exe"), ToUpper(file)};
  } else {
    wanted = {ToUpper(file)};
  }
  return folder_names::FindFirstPreferred(folder, wanted);
}

// Reports a failure through `error` rather than setting the last error itself, so that
// CreateProcessW can try several candidates and choose which error to show. `error` has a meaning
// only when nothing is returned, since it is preset before the search.
std::optional<fs::path> FindProgramQuiet(std::u16string_view program, DWORD& error) {
  error = ERROR_FILE_NOT_FOUND;
  if (program.empty()) return std::nullopt;
  std::vector<std::u16string> folders;
  std::u16string file;
  // A name with a separator or a colon is looked for in that one folder; only a bare name is
  // searched for in the program folder and then the current directory.
  if (program.find_first_of(u"\\/:") != std::u16string_view::npos) {
    auto full = FullWindowsPath(program);
    if (!full) {
      error = ERROR_PATH_NOT_FOUND;
      return std::nullopt;
    }
    const size_t cut = full->rfind(u'\\');
    if (cut == std::u16string::npos) return std::nullopt;
    // The root keeps its backslash. "C:\X.EXE" is cut at 2 and gives the folder "C:\", as "C:"
    // alone would not name the root; "C:\Dir\X.EXE" is cut at 6 and gives "C:\Dir".
    folders.push_back(full->substr(0, cut <= 2 ? cut + 1 : cut));
    file = full->substr(cut + 1);
  } else {
    folders.push_back(ProgramFolder());
    if (auto current = FullWindowsPath(u".")) folders.push_back(*current);
    file.assign(program);
  }
  // Tells the two errors apart: a file missing from a folder that exists, or no folder to look in
  // at all.
  bool anyFolder = false;
  for (const auto& folder : folders) {
    auto host = MapToHost(folder);
    std::error_code ec;
    if (!host || !fs::is_directory(*host, ec)) continue;
    anyFolder = true;
    if (auto found = FindExecutableIn(*host, file)) return found;
  }
  error = anyFolder ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
  return std::nullopt;
}

// Environment block of CreateProcessW: "name=value\0...\0\0".
std::vector<std::string> EnvironmentFromBlock(LPVOID block, bool unicode) {
  std::vector<std::string> env;
  if (unicode) {
    // Each step goes past the entry and its terminator, and an empty entry ends the block. In
    // "A=1\0B=2\0\0" the entries start at 0 and 4, and the zero at 8 stops the loop. A block that
    // starts with a zero gives an empty list, and the child then gets an empty environment rather
    // than ours.
    for (auto* p = static_cast<const char16_t*>(block); *p;) {
      const std::u16string_view entry = View(p);
      env.push_back(Utf16ToUtf8(entry));
      p += entry.size() + 1;
    }
  } else {
    for (auto* p = static_cast<const char*>(block); *p;) {
      const std::string_view entry(p);
      // Goes through UTF-16 so that both kinds of block end up as UTF-8.
      env.push_back(Utf16ToUtf8(CodePageToUtf16(CP_ACP, entry)));
      p += entry.size() + 1;
    }
  }
  return env;
}

// Starts `program` with `args` (args[0] included). Returns the new state, or
// null with the last error set.
std::shared_ptr<ProcessState> Spawn(const fs::path& program, const std::vector<std::u16string>& args,
                                    const std::optional<std::vector<std::string>>& env,
                                    const std::optional<fs::path>& currentDir) {
  std::vector<std::string> argStore;
  argStore.reserve(args.size());
  for (const auto& a : args) argStore.push_back(Utf16ToUtf8(a));
  // The pointers refer into argStore, so they are taken only after it is complete and it must not
  // change until the spawn is done; growing it could move the strings. envStore and envp below
  // follow the same rule.
  std::vector<char*> argv;
  for (auto& a : argStore) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> envStore;
  std::vector<char*> envp;
  if (env) {
    envStore = *env;
    for (auto& e : envStore) envp.push_back(e.data());
    envp.push_back(nullptr);
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The change of directory happens in the child only; this process keeps its own.
  if (currentDir) posix_spawn_file_actions_addchdir_np(&actions, currentDir->c_str());
  // Nothing of ours is inherited: no handles (lock files, open files).
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Blocked and ignored signals would carry over into the new program. The child therefore starts
  // with an empty mask and default handling, whatever the spawning thread has set.
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  auto state = std::make_shared<ProcessState>();
  state->child = true;
  pid_t pid = 0;
  int rc;
  {
    // Registered under the lock, so no waiter can reap it unseen.
    std::lock_guard lock(DispatcherLock());
    // The error number is returned, not left in errno, so it can be translated after the cleanup
    // below. Without an explicit environment the child gets the current one.
    rc = posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), env ? envp.data() : environ);
    if (rc == 0) {
      state->pid = pid;
      Children()[pid] = state;
    }
  }
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    SetLastError(rc == ENOEXEC ? ERROR_BAD_EXE_FORMAT : ErrorFromErrno(rc));
    return nullptr;
  }
  return state;
}

HANDLE MakeProcessHandle(std::shared_ptr<ProcessState> state, DWORD access) {
  auto object = std::make_shared<ProcessObject>();
  object->state = std::move(state);
  object->access = access;
  return MakeHandle(object);
}

// Only a name without any dot gets the extension: "tool" becomes "tool.exe", while "X.EXE" and
// "my.tool" stay as they are.
std::u16string WindowsExeName(const std::string& hostName) {
  std::u16string name = Utf8ToUtf16(hostName);
  if (name.find(u'.') == std::u16string::npos) name += u".exe";
  return name;
}

// The list is taken when the snapshot is made and does not follow later starts and exits. `next`
// is the read position; it belongs to the snapshot, so everyone reading through the same handle
// advances it.
struct SnapshotObject : HandleObject {
  std::vector<PROCESSENTRY32W> entries;
  size_t next = 0;
};

// The machine a process runs on is named by the KEYSTONE_ROOT it was started
// with; a process whose environment cannot be read has none. Each machine
// sees only its own processes, as a host runs many at once.
std::optional<std::string> MachineRootOf(const char* pid) {
  // The entries are separated by zero bytes, hence the delimiter. A variable set to nothing yields
  // an empty string, which is different from having no such variable.
  std::ifstream in(std::string("/proc/") + pid + "/environ", std::ios::binary);
  static constexpr std::string_view kName = "KEYSTONE_ROOT=";
  for (std::string entry; std::getline(in, entry, '\0');) {
    if (entry.starts_with(kName)) return entry.substr(kName.size());
  }
  return std::nullopt;
}

std::vector<PROCESSENTRY32W> ReadProcesses() {
  std::vector<PROCESSENTRY32W> out;
  DIR* dir = opendir("/proc");
  if (!dir) return out;
  const char* root = std::getenv("KEYSTONE_ROOT");
  const std::optional<std::string> ownRoot = root ? std::optional<std::string>(root) : std::nullopt;
  const unsigned long self = static_cast<unsigned long>(getpid());
  while (dirent* e = readdir(dir)) {
    char* end = nullptr;
    const unsigned long pid = std::strtoul(e->d_name, &end, 10);
    // Skips names in /proc that are not wholly numeric, such as "self" or "meminfo".
    if (!end || *end || pid == 0) continue;
    // Two processes without a root compare equal, so they see each other. This process is let
    // through unchecked because /proc shows the environment it started with, while getenv sees
    // later changes.
    if (pid != self && MachineRootOf(e->d_name) != ownRoot) continue;
    std::ifstream in(std::string("/proc/") + e->d_name + "/stat");
    std::string line;
    if (!std::getline(in, line)) continue;  // ended meanwhile
    const size_t open = line.find('('), close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) continue;
    std::string comm = line.substr(open + 1, close - open - 1);
    std::istringstream rest(line.substr(close + 1));
    std::string field;
    std::vector<std::string> fields;  // fields 3.. of stat
    while (rest >> field) fields.push_back(field);
    // The list starts at field 3 of stat, so index 0 is the state, 1 (field 4) the parent and 17
    // (field 20) the thread count; 18 entries are needed to reach the last. Zombies and dead
    // processes are left out.
    if (fields.size() < 18 || fields[0] == "Z" || fields[0] == "X") continue;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    entry.th32ProcessID = static_cast<DWORD>(pid);
    entry.th32ParentProcessID = static_cast<DWORD>(std::strtoul(fields[1].c_str(), nullptr, 10));
    entry.cntThreads = static_cast<DWORD>(std::strtoul(fields[17].c_str(), nullptr, 10));
    entry.pcPriClassBase = 8;
    std::string name = comm;
    // The kernel cuts the name in stat to 15 characters, so the executable's file name is
    // preferred; the short name remains where the link cannot be read.
    if (auto exe = ProcessImageHostPath(static_cast<DWORD>(pid))) name = exe->filename().string();
    const std::u16string wide = WindowsExeName(name);
    // The entry was zeroed, so stopping at MAX_PATH - 1 characters leaves a terminator after a cut
    // name too.
    std::copy_n(wide.begin(), std::min<size_t>(wide.size(), MAX_PATH - 1), entry.szExeFile);
    out.push_back(entry);
  }
  closedir(dir);
  // The order in which readdir delivers entries is not defined; sorting gives callers ascending
  // process ids.
  std::sort(out.begin(), out.end(),
            [](const PROCESSENTRY32W& a, const PROCESSENTRY32W& b) { return a.th32ProcessID < b.th32ProcessID; });
  return out;
}

// Serves both Process32 calls, which differ only in whether the position is reset. The caller must
// fill in dwSize beforehand. At the end the position stays put, so further calls keep failing with
// ERROR_NO_MORE_FILES until a First call; an empty snapshot fails at once.
BOOL NextEntry(HANDLE hSnapshot, LPPROCESSENTRY32W lppe, bool first) {
  auto snapshot = HandleAs<SnapshotObject>(hSnapshot);
  if (!snapshot) return Fail(ERROR_INVALID_HANDLE);
  if (!lppe || lppe->dwSize < sizeof(PROCESSENTRY32W)) return Fail(ERROR_BAD_LENGTH);
  if (first) snapshot->next = 0;
  if (snapshot->next >= snapshot->entries.size()) return Fail(ERROR_NO_MORE_FILES);
  *lppe = snapshot->entries[snapshot->next++];
  return TRUE;
}

// "runas" counts as a plain open: the verb is only checked, and the start is the same for each
// accepted one.
bool IsOpenVerb(LPCWSTR verb) {
  const std::u16string_view v = View(verb);
  return v.empty() || EqualsNoCase(v, u"open") || EqualsNoCase(v, u"runas");
}

// The shell's part: finds and starts an executable. 0 or an SE_ERR_ code
// (the last error says more).
int ShellStart(LPCWSTR verb, LPCWSTR file, LPCWSTR parameters, LPCWSTR directory,
               std::shared_ptr<ProcessState>* started) {
  if (!file || !*file) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return SE_ERR_FNF;
  }
  if (!IsOpenVerb(verb)) {
    SetLastError(ERROR_NO_ASSOCIATION);
    return SE_ERR_NOASSOC;
  }
  // Left empty when no directory is given; the child then inherits this process's host directory.
  std::optional<fs::path> cwd;
  if (directory && *directory) {
    cwd = MapToHost(View(directory));
    std::error_code ec;
    if (!cwd || !fs::is_directory(*cwd, ec)) {
      SetLastError(ERROR_DIRECTORY);
      return SE_ERR_PNF;
    }
  }
  DWORD error = 0;
  auto program = FindProgramQuiet(View(file), error);
  if (!program) {
    // A folder or a document has no program to start here.
    auto host = MapToHost(View(file));
    std::error_code ec;
    if (host && fs::exists(*host, ec)) {
      SetLastError(ERROR_NO_ASSOCIATION);
      return SE_ERR_NOASSOC;
    }
    SetLastError(error);
    return error == ERROR_PATH_NOT_FOUND ? SE_ERR_PNF : SE_ERR_FNF;
  }
  // A document (no execute permission) would need an associated program.
  if (access(program->c_str(), X_OK) != 0) {
    SetLastError(ERROR_NO_ASSOCIATION);
    return SE_ERR_NOASSOC;
  }
  // The first argument is the file as the caller wrote it, not the host path. The parameters hold
  // no program name, so they are split from index 0 by the argument rules alone.
  std::vector<std::u16string> args{std::u16string(View(file))};
  SplitArguments(View(parameters), 0, args);
  auto state = Spawn(*program, args, std::nullopt, cwd);
  if (!state) {
    const DWORD e = GetLastError();
    // The shell codes are coarser than the last error, which Spawn has already set and which is
    // left in place for the caller.
    return e == ERROR_ACCESS_DENIED ? SE_ERR_ACCESSDENIED : (e == ERROR_NOT_ENOUGH_MEMORY ? SE_ERR_OOM : SE_ERR_FNF);
  }
  if (started) *started = std::move(state);
  SetLastError(ERROR_SUCCESS);
  return 0;
}

// A token records only the rights it was opened with; it names no user and keeps no privilege
// states.
struct TokenObject : HandleObject {
  DWORD access = 0;
};

// Privilege names and values as Windows numbers them.
constexpr struct {
  // Matched without regard to case by LookupPrivilegeValueW, and passed in this spelling to
  // FaultFor, whatever spelling the caller used.
  const char16_t* name;
  // Travels as the low part of the LUID: the lookup hands it out and AdjustTokenPrivileges finds
  // the entry by it again.
  DWORD value;
} kPrivileges[] = {
    {u"SeCreateTokenPrivilege", 2},     {u"SeAssignPrimaryTokenPrivilege", 3},
    {u"SeLockMemoryPrivilege", 4},      {u"SeIncreaseQuotaPrivilege", 5},
    {u"SeMachineAccountPrivilege", 6},  {u"SeTcbPrivilege", 7},
    {u"SeSecurityPrivilege", 8},        {u"SeTakeOwnershipPrivilege", 9},
    {u"SeLoadDriverPrivilege", 10},     {u"SeSystemProfilePrivilege", 11},
    {u"SeSystemtimePrivilege", 12},     {u"SeProfileSingleProcessPrivilege", 13},
    {u"SeIncreaseBasePriorityPrivilege", 14}, {u"SeCreatePagefilePrivilege", 15},
    {u"SeCreatePermanentPrivilege", 16}, {u"SeBackupPrivilege", 17},
    {u"SeRestorePrivilege", 18},        {u"SeShutdownPrivilege", 19},
    {u"SeDebugPrivilege", 20},          {u"SeAuditPrivilege", 21},
    {u"SeSystemEnvironmentPrivilege", 22}, {u"SeChangeNotifyPrivilege", 23},
    {u"SeRemoteShutdownPrivilege", 24}, {u"SeUndockPrivilege", 25},
    {u"SeManageVolumePrivilege", 28},   {u"SeImpersonatePrivilege", 29},
    {u"SeCreateGlobalPrivilege", 30},
};

}  // namespace

std::u16string QuoteCommandLineArgument(std::u16string_view arg) {
  if (!arg.empty() && arg.find_first_of(u" \t\"") == std::u16string_view::npos) return std::u16string(arg);
  std::u16string out = u"\"";
  size_t backslashes = 0;
  for (char16_t c : arg) {
    if (c == u'\\') {
      ++backslashes;
      continue;
    }
    out.append(c == u'"' ? backslashes * 2 + 1 : backslashes, u'\\');
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, u'\\');
  out += u'"';
  return out;
}

// Gives an empty list for empty or blank text; otherwise the first element is the program, read by
// its own simpler quoting rules. CreateProcessW relies on the empty list to notice a missing
// command line.
std::vector<std::u16string> SplitCommandLine(std::u16string_view commandLine) {
  std::vector<std::u16string> out;
  size_t i = 0;
  while (i < commandLine.size() && IsBlank(commandLine[i])) ++i;
  if (i >= commandLine.size()) return out;
  std::u16string program;
  const size_t after = ProgramToken(commandLine, program);
  out.push_back(std::move(program));
  SplitArguments(commandLine, after, out);
  return out;
}

std::optional<fs::path> FindProgram(std::u16string_view program) {
  DWORD error = 0;
  auto found = FindProgramQuiet(program, error);
  if (!found) SetLastError(error);
  return found;
}

// For a program file that was removed while running, the kernel adds " (deleted)" to the link's
// target. The suffix is cut, so "/opt/app (deleted)" gives "/opt/app". Nothing is returned when
// the link cannot be read, as for a process that has ended or one we may not inspect.
std::optional<fs::path> ProcessImageHostPath(DWORD pid) {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
  if (ec) return std::nullopt;
  std::string s = exe.string();
  static constexpr std::string_view kDeleted = " (deleted)";
  if (s.size() > kDeleted.size() && s.ends_with(kDeleted)) s.resize(s.size() - kDeleted.size());
  return fs::path(s);
}

}  // namespace win

HANDLE GetCurrentProcess() { return win::kCurrentProcessPseudo; }

DWORD GetCurrentProcessId() { return static_cast<DWORD>(getpid()); }

HANDLE OpenProcess(DWORD dwDesiredAccess, BOOL, DWORD dwProcessId) {
  const pid_t pid = static_cast<pid_t>(dwProcessId);
  // Ids above 0x7FFFFFFF turn negative here. Zero and negative numbers must not reach kill, which
  // takes them as process groups.
  if (pid <= 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // Done first, so that a child that has already ended is not found in the map and handed out as
  // running.
  win::ReapChildren();
  std::shared_ptr<win::ProcessState> state;
  {
    std::lock_guard lock(win::DispatcherLock());
    auto it = win::Children().find(pid);
    // A child's existing state is shared, not made anew: only the state marked as a child collects
    // the real exit code through waitpid.
    if (it != win::Children().end()) state = it->second;
  }
  if (!state) {
    if (win::ProcState(pid) == 'Z' || (kill(pid, 0) != 0 && errno == ESRCH)) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
    }
    state = std::make_shared<win::ProcessState>();
    state->pid = pid;
    state->pidfd = win::PidfdOpen(pid);
    // ESRCH means the process ended after the check above. Other failures, such as a kernel
    // without pidfds, leave -1 in place, and CheckExited then uses its fallback.
    if (state->pidfd < 0 && errno == ESRCH) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
    }
  }
  HANDLE h = win::MakeProcessHandle(std::move(state), dwDesiredAccess);
  SetLastError(ERROR_SUCCESS);
  return h;
}

BOOL GetExitCodeProcess(HANDLE hProcess, LPDWORD lpExitCode) {
  if (!lpExitCode) return win::Fail(ERROR_INVALID_PARAMETER);
  if (hProcess == win::kCurrentProcessPseudo) {
    *lpExitCode = STILL_ACTIVE;
    return TRUE;
  }
  auto p = win::HandleAs<win::ProcessObject>(hProcess);
  if (!p) return win::Fail(ERROR_INVALID_HANDLE);
  if (!win::MayQuery(p->access)) return win::Fail(ERROR_ACCESS_DENIED);
  // Needed even for a query, as CheckExited may reap the child and write to the shared state.
  std::lock_guard lock(win::DispatcherLock());
  *lpExitCode = win::CheckExited(*p->state) ? p->state->exitCode : STILL_ACTIVE;
  return TRUE;
}

BOOL TerminateProcess(HANDLE hProcess, UINT uExitCode) {
  if (hProcess == win::kCurrentProcessPseudo) ExitProcess(uExitCode);
  auto p = win::HandleAs<win::ProcessObject>(hProcess);
  if (!p) return win::Fail(ERROR_INVALID_HANDLE);
  if (!(p->access & PROCESS_TERMINATE)) return win::Fail(ERROR_ACCESS_DENIED);
  // A real handle to this very process takes the same way out as the pseudo handle, as SIGKILL
  // would lose the exit code.
  if (p->state->pid == getpid()) ExitProcess(uExitCode);
  {
    std::lock_guard lock(win::DispatcherLock());
    win::ProcessState& s = *p->state;
    // Windows refuses to terminate a process that has already ended.
    if (win::CheckExited(s)) return win::Fail(ERROR_ACCESS_DENIED);
    // Children have no pidfd and are signalled by number. An unreaped child keeps its pid, and
    // CheckExited has just found it running under this same lock.
    const int rc = s.pidfd >= 0 ? win::PidfdKill(s.pidfd) : kill(s.pid, SIGKILL);
    if (rc != 0) return win::FailFromErrno(errno);
    // Stored while the lock is still held, so no CheckExited can see the process dead before its
    // code is known.
    s.terminateCode = uExitCode;
  }
  win::NotifyWaiters();
  return TRUE;
}

// _exit skips exit handlers and static destructors and does not flush stdio, hence the explicit
// fflush. The host passes on only the low 8 bits of the code, so a parent sees 259 as 3.
void ExitProcess(UINT uExitCode) {
  std::fflush(nullptr);
  _exit(static_cast<int>(uExitCode));
}

BOOL QueryFullProcessImageNameW(HANDLE hProcess, DWORD, LPWSTR lpExeName, LPDWORD lpdwSize) {
  if (!lpExeName || !lpdwSize) return win::Fail(ERROR_INVALID_PARAMETER);
  DWORD pid;
  if (hProcess == win::kCurrentProcessPseudo) {
    pid = static_cast<DWORD>(getpid());
  } else {
    auto p = win::HandleAs<win::ProcessObject>(hProcess);
    if (!p) return win::Fail(ERROR_INVALID_HANDLE);
    if (!win::MayQuery(p->access)) return win::Fail(ERROR_ACCESS_DENIED);
    pid = static_cast<DWORD>(p->state->pid);
  }
  auto host = win::ProcessImageHostPath(pid);
  if (!host) return win::Fail(ERROR_ACCESS_DENIED);
  auto name = win::MapFromHost(*host);
  if (!name) return win::Fail(ERROR_PATH_NOT_FOUND);
  // The size counts the terminator on the way in but not on the way out: "C:\X.EXE" needs room for
  // 9 characters and reports 8. When the buffer is too small, the caller's size is left unchanged.
  if (name->size() + 1 > *lpdwSize) return win::Fail(ERROR_INSUFFICIENT_BUFFER);
  std::copy(name->begin(), name->end(), lpExeName);
  lpExeName[name->size()] = 0;
  *lpdwSize = static_cast<DWORD>(name->size());
  return TRUE;
}

HANDLE CreateToolhelp32Snapshot(DWORD dwFlags, DWORD) {
  auto snapshot = std::make_shared<win::SnapshotObject>();
  // Without this flag the snapshot is valid but empty, and the first read reports
  // ERROR_NO_MORE_FILES.
  if (dwFlags & TH32CS_SNAPPROCESS) snapshot->entries = win::ReadProcesses();
  HANDLE h = win::MakeHandle(snapshot);
  SetLastError(ERROR_SUCCESS);
  return h;
}

BOOL Process32FirstW(HANDLE hSnapshot, LPPROCESSENTRY32W lppe) { return win::NextEntry(hSnapshot, lppe, true); }

BOOL Process32NextW(HANDLE hSnapshot, LPPROCESSENTRY32W lppe) { return win::NextEntry(hSnapshot, lppe, false); }

BOOL CreateProcessW(LPCWSTR lpApplicationName, LPWSTR lpCommandLine, LPSECURITY_ATTRIBUTES,
                    LPSECURITY_ATTRIBUTES, BOOL, DWORD dwCreationFlags, LPVOID lpEnvironment,
                    LPCWSTR lpCurrentDirectory, LPSTARTUPINFOW, LPPROCESS_INFORMATION lpProcessInformation) {
  if (!lpProcessInformation) return win::Fail(ERROR_INVALID_PARAMETER);
  const std::u16string_view commandLine = win::View(lpCommandLine);
  std::vector<std::u16string> args;
  std::optional<std::filesystem::path> program;
  DWORD error = ERROR_FILE_NOT_FOUND;
  // With an application name, that name alone decides which file runs. The command line only
  // supplies the arguments, so its first word may differ from the program.
  if (lpApplicationName && *lpApplicationName) {
    program = win::FindProgramQuiet(win::View(lpApplicationName), error);
    args = win::SplitCommandLine(commandLine);
    if (args.empty()) args.emplace_back(win::View(lpApplicationName));
  } else {
    args = win::SplitCommandLine(commandLine);
    if (args.empty()) return win::Fail(ERROR_INVALID_PARAMETER);
    size_t start = 0;
    while (start < commandLine.size() && win::IsBlank(commandLine[start])) ++start;
    if (commandLine[start] != u'"') {
      // An unquoted program path may contain blanks ("C:\Program Files\X.EXE
      // /install"). Windows tries the shortest prefix first, which lets a
      // planted "C:\Program.exe" run instead; the longest prefix that names
      // a program wins here.
      std::vector<size_t> ends;
      // Collects the end of each word and the end of the text. For C:\A B.EXE /x these are 4, 10
      // and 13; they are tried from the back, and the prefix of length 10 names the program,
      // leaving /x as its argument.
      for (size_t i = start; i <= commandLine.size(); ++i) {
        if (i == commandLine.size() || (win::IsBlank(commandLine[i]) && i > start && !win::IsBlank(commandLine[i - 1])))
          ends.push_back(i);
      }
      for (auto it = ends.rbegin(); it != ends.rend() && !program; ++it) {
        const std::u16string candidate(commandLine.substr(start, *it - start));
        DWORD e = 0;
        program = win::FindProgramQuiet(candidate, e);
        if (program) {
          // The earlier split cut the program at its first blank, so the arguments are rebuilt
          // from the prefix that matched.
          args.clear();
          args.push_back(candidate);
          win::SplitArguments(commandLine, *it, args);
        } else if (it == ends.rbegin()) {
          error = e;  // what the whole text names is the most telling
        }
      }
    } else {
      program = win::FindProgramQuiet(args[0], error);
    }
  }
  if (!program) return win::Fail(error);

  std::optional<std::filesystem::path> cwd;
  if (lpCurrentDirectory && *lpCurrentDirectory) {
    cwd = win::MapToHost(win::View(lpCurrentDirectory));
    std::error_code ec;
    if (!cwd || !std::filesystem::is_directory(*cwd, ec)) return win::Fail(ERROR_DIRECTORY);
  } else if (auto current = win::FullWindowsPath(u".")) {
    // The default directory is only a best effort: if it does not map to an existing folder, the
    // child inherits the host directory. A directory the caller names must exist, or the call
    // fails.
    cwd = win::MapToHost(*current);
    std::error_code ec;
    if (cwd && !std::filesystem::is_directory(*cwd, ec)) cwd.reset();
  }
  std::optional<std::vector<std::string>> env;
  if (lpEnvironment) env = win::EnvironmentFromBlock(lpEnvironment, (dwCreationFlags & CREATE_UNICODE_ENVIRONMENT) != 0);

  // Clears out ended children whose handles are all closed; otherwise they would stay zombies, as
  // nobody asks about them any more.
  win::ReapChildren();
  auto state = win::Spawn(*program, args, env, cwd);
  if (!state) return FALSE;
  lpProcessInformation->dwProcessId = static_cast<DWORD>(state->pid);
  // On Linux the main thread's id equals the process id.
  lpProcessInformation->dwThreadId = static_cast<DWORD>(state->pid);
  lpProcessInformation->hProcess = win::MakeProcessHandle(state, PROCESS_ALL_ACCESS);
  // The main thread's handle is signalled when the process ends.
  lpProcessInformation->hThread = win::MakeProcessHandle(state, SYNCHRONIZE);
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

HINSTANCE ShellExecuteW(HWND, LPCWSTR lpOperation, LPCWSTR lpFile, LPCWSTR lpParameters, LPCWSTR lpDirectory,
                        INT) {
  const int rc = win::ShellStart(lpOperation, lpFile, lpParameters, lpDirectory, nullptr);
  // By the API's convention values above 32 mean success; the SE_ERR_ codes lie below that.
  return reinterpret_cast<HINSTANCE>(static_cast<INT_PTR>(rc == 0 ? 42 : rc));
}

BOOL ShellExecuteExW(SHELLEXECUTEINFOW* info) {
  if (!info || info->cbSize != sizeof(SHELLEXECUTEINFOW)) return win::Fail(ERROR_INVALID_PARAMETER);
  // Cleared first, so a failed start or one without SEE_MASK_NOCLOSEPROCESS leaves no stale handle
  // in the structure.
  info->hProcess = nullptr;
  std::shared_ptr<win::ProcessState> state;
  const int rc = win::ShellStart(info->lpVerb, info->lpFile, info->lpParameters, info->lpDirectory, &state);
  info->hInstApp = reinterpret_cast<HINSTANCE>(static_cast<INT_PTR>(rc == 0 ? 42 : rc));
  if (rc != 0) return FALSE;
  // Made only on request, because the caller then has to close it. Without it the child stays
  // listed in Children() until a later ReapChildren collects it.
  if (info->fMask & SEE_MASK_NOCLOSEPROCESS) info->hProcess = win::MakeProcessHandle(state, PROCESS_ALL_ACCESS);
  return TRUE;
}

BOOL OpenProcessToken(HANDLE ProcessHandle, DWORD DesiredAccess, PHANDLE TokenHandle) {
  if (!TokenHandle) return win::Fail(ERROR_INVALID_PARAMETER);
  if (ProcessHandle != win::kCurrentProcessPseudo) {
    auto p = win::HandleAs<win::ProcessObject>(ProcessHandle);
    if (!p) return win::Fail(ERROR_INVALID_HANDLE);
    if (!win::MayQuery(p->access)) return win::Fail(ERROR_ACCESS_DENIED);
  }
  // A nonzero result becomes the call's own error, before a token is created or *TokenHandle is
  // written.
  if (DWORD fault = win::FaultFor(u"TOKEN", "token")) return win::Fail(fault);
  auto token = std::make_shared<win::TokenObject>();
  // MAXIMUM_ALLOWED is turned into concrete rights, since later calls test single bits such as
  // TOKEN_DUPLICATE.
  token->access = DesiredAccess == MAXIMUM_ALLOWED ? TOKEN_ALL_ACCESS : DesiredAccess;
  *TokenHandle = win::MakeHandle(token);
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

HANDLE win::NewUserToken() {
  auto token = std::make_shared<win::TokenObject>();
  token->access = TOKEN_ALL_ACCESS;
  return win::MakeHandle(token);
}

BOOL DuplicateTokenEx(HANDLE hExistingToken, DWORD dwDesiredAccess, LPSECURITY_ATTRIBUTES,
                      SECURITY_IMPERSONATION_LEVEL, TOKEN_TYPE, PHANDLE phNewToken) {
  if (!phNewToken) return win::Fail(ERROR_INVALID_PARAMETER);
  auto existing = win::HandleAs<win::TokenObject>(hExistingToken);
  if (!existing) return win::Fail(ERROR_INVALID_HANDLE);
  if (!(existing->access & TOKEN_DUPLICATE)) return win::Fail(ERROR_ACCESS_DENIED);
  if (DWORD fault = win::FaultFor(u"TOKEN", "duplicate")) return win::Fail(fault);
  // The duplicate is an object of its own with its own mask, so closing one handle leaves the
  // other usable.
  auto token = std::make_shared<win::TokenObject>();
  token->access = (dwDesiredAccess == 0 || dwDesiredAccess == MAXIMUM_ALLOWED) ? TOKEN_ALL_ACCESS : dwDesiredAccess;
  *phNewToken = win::MakeHandle(token);
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL LookupPrivilegeValueW(LPCWSTR lpSystemName, LPCWSTR lpName, PLUID lpLuid) {
  if (!lpName || !lpLuid) return win::Fail(ERROR_INVALID_PARAMETER);
  // Only the local machine is served; naming any system is refused, while null or an empty name
  // means this one.
  if (lpSystemName && *lpSystemName) return win::Fail(ERROR_NOT_SUPPORTED);
  for (const auto& p : win::kPrivileges) {
    if (win::EqualsNoCase(win::View(lpName), p.name)) {
      if (DWORD fault = win::FaultFor(p.name, "privilege")) return win::Fail(fault);
      *lpLuid = LUID{p.value, 0};
      return TRUE;
    }
  }
  return win::Fail(ERROR_NO_SUCH_PRIVILEGE);
}

BOOL LookupPrivilegeValueA(LPCSTR lpSystemName, LPCSTR lpName, PLUID lpLuid) {
  // Checked before the conversion, which needs a string; a null lpLuid is caught by the wide
  // version.
  if (!lpName) return win::Fail(ERROR_INVALID_PARAMETER);
  if (lpSystemName && *lpSystemName) return win::Fail(ERROR_NOT_SUPPORTED);
  const std::u16string name = win::CodePageToUtf16(CP_ACP, lpName);
  return LookupPrivilegeValueW(nullptr, name.c_str(), lpLuid);
}

BOOL AdjustTokenPrivileges(HANDLE TokenHandle, BOOL DisableAllPrivileges, PTOKEN_PRIVILEGES NewState,
                           DWORD BufferLength, PTOKEN_PRIVILEGES PreviousState, LPDWORD ReturnLength) {
  auto token = win::HandleAs<win::TokenObject>(TokenHandle);
  if (!token) return win::Fail(ERROR_INVALID_HANDLE);
  if (!(token->access & TOKEN_ADJUST_PRIVILEGES)) return win::Fail(ERROR_ACCESS_DENIED);
  if (DisableAllPrivileges) return win::Fail(ERROR_NOT_SUPPORTED);
  if (!NewState) return win::Fail(ERROR_INVALID_PARAMETER);
  // Privileges never change state here, so the previous state lists none.
  if (PreviousState) {
    // Only the count is written, so room for one DWORD is enough, and ReturnLength reports that
    // same size.
    if (BufferLength < sizeof(DWORD)) return win::Fail(ERROR_INSUFFICIENT_BUFFER);
    PreviousState->PrivilegeCount = 0;
  }
  if (ReturnLength) *ReturnLength = PreviousState ? sizeof(DWORD) : 0;
  // Changes nothing: the loop only asks FaultFor about each privilege listed. Values not in the
  // table are passed over.
  for (DWORD i = 0; i < NewState->PrivilegeCount; ++i) {
    const LUID_AND_ATTRIBUTES& p = NewState->Privileges[i];
    for (const auto& known : win::kPrivileges) {
      if (known.value != p.Luid.LowPart) continue;
      const char* operation = (p.Attributes & SE_PRIVILEGE_ENABLED) ? "enable" : "disable";
      if (DWORD fault = win::FaultFor(known.name, operation)) {
        // This one error is reported as the API does it, with TRUE and the last error set; other
        // faults make the call fail. Either way the first fault ends the loop.
        if (fault != ERROR_NOT_ALL_ASSIGNED) return win::Fail(fault);
        SetLastError(fault);
        return TRUE;
      }
    }
  }
  // Success is reported through the last error: ERROR_NOT_ALL_ASSIGNED when
  // the account lacks a privilege it was asked to enable.
  SetLastError(geteuid() == 0 ? ERROR_SUCCESS : ERROR_NOT_ALL_ASSIGNED);
  return TRUE;
}

BOOL CreateProcessAsUserW(HANDLE hToken, LPCWSTR lpApplicationName, LPWSTR lpCommandLine,
                          LPSECURITY_ATTRIBUTES lpProcessAttributes, LPSECURITY_ATTRIBUTES lpThreadAttributes,
                          BOOL bInheritHandles, DWORD dwCreationFlags, LPVOID lpEnvironment,
                          LPCWSTR lpCurrentDirectory, LPSTARTUPINFOW lpStartupInfo,
                          LPPROCESS_INFORMATION lpProcessInformation) {
  // The handle must refer to a token, but nothing is taken from it: the child starts just as
  // through CreateProcessW, under this process's own user.
  auto token = win::HandleAs<win::TokenObject>(hToken);
  if (!token) return win::Fail(ERROR_INVALID_HANDLE);
  return CreateProcessW(lpApplicationName, lpCommandLine, lpProcessAttributes, lpThreadAttributes, bInheritHandles,
                        dwCreationFlags, lpEnvironment, lpCurrentDirectory, lpStartupInfo, lpProcessInformation);
}
