// The machine root and the drive table never reach outside the root: roots
// that are or hold the system's folders are refused, drive paths that leave
// the root or name such folders make a drive that is not ready, and no call
// follows a link out of the drive it was reached through.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <thread>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "platform/kernel32/last_error.h"
#include "platform/kernel32/paths.h"
#include "platform/kernel32/win_files.h"
#include "platform/advapi32/win_profile.h"
#include "platform/advapi32/win_security.h"
#include "platform/kernel32/win_text.h"
#include "tests/support/test_root.h"

namespace {

namespace fs = std::filesystem;

// Every entry below `dir` (not following links) with its bytes and mode.
std::map<std::string, std::string> Snapshot(const fs::path& dir) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, fs::directory_options::skip_permission_denied, ec);
       it != fs::recursive_directory_iterator(); it.increment(ec)) {
    // lstat describes a link itself, so a file replaced by a link shows up as another type in
    // st_mode. An entry that vanishes between the listing and this call is left out.
    struct stat st;
    if (lstat(it->path().c_str(), &st) != 0) continue;
    std::string what = std::to_string(st.st_mode) + ":";
    char flags[64];
    // The attribute is part of the record because a change made only to it would show in neither
    // the mode nor the bytes. The value has no NUL of its own, hence the length n.
    const ssize_t n = lgetxattr(it->path().c_str(), "user.keystone.attributes", flags, sizeof flags);
    if (n > 0) what += std::string(flags, static_cast<size_t>(n)) + ":";
    // Only regular files are read: opening a link would follow it, and opening a pipe could block.
    if (S_ISREG(st.st_mode)) what += ks::test::ReadFile(it->path());
    out[it->path().string()] = what;
  }
  return out;
}

// The names in "/" itself: nothing may appear there.
std::vector<std::string> HostRootNames() {
  // directory_iterator gives names in no fixed order, so they are sorted to let two calls be
  // compared with ==.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator("/")) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// Gives each test a temporary folder and puts the process-wide state back afterwards. The
// environment is read when the namespace is reloaded, so a test sets its variables first and calls
// win::ReloadNamespace() after, directly or through RootFor.
class RootConfinement : public ::testing::Test {
 protected:
  void SetUp() override {
    // KEYSTONE_ROOT must be set before these tests run, as a std::string cannot be built from
    // null; the same holds for XDG_DATA_HOME below. HOME may be missing.
    saved_ = std::getenv("KEYSTONE_ROOT");
    savedHome_ = std::getenv("HOME") ? std::getenv("HOME") : "";
    top_ = ks::test::MakeTempDir("confinement");
    fallback_ = fs::path(std::getenv("XDG_DATA_HOME")) / "keystone-backup";
  }
  void TearDown() override {
    // The variables go back before the reload at the end, or the next test would start with a
    // namespace built from this test's root.
    setenv("KEYSTONE_ROOT", saved_.c_str(), 1);
    setenv("HOME", savedHome_.c_str(), 1);
    win::UseComponentOpensForTests(false);
    win::ReloadNamespace();
  }
  // The root the layer takes for KEYSTONE_ROOT=`value`, and what it said.
  fs::path RootFor(const char* value, std::string& said) {
    if (value) {
      setenv("KEYSTONE_ROOT", value, 1);
    } else {
      unsetenv("KEYSTONE_ROOT");
    }
    // Capture starts before the reload so that a report made by any of the three calls below ends
    // up in `said`.
    testing::internal::CaptureStderr();
    win::ReloadNamespace();
    const fs::path root = win::RootFolder();
    win::Drives();  // the table is read and its folders made
    said = testing::internal::GetCapturedStderr();
    return root;
  }

  std::string saved_, savedHome_;
  // `fallback_` is the root expected when KEYSTONE_ROOT is unset or refused.
  fs::path top_, fallback_;
};

TEST_F(RootConfinement, RootsThatHoldTheSystemOrTheHomeAreRefused) {
  fs::create_directory_symlink("/", top_ / "slash");
  fs::create_directories(top_ / "home/me");
  fs::create_directories(top_ / "mine");
  fs::create_directory_symlink(top_ / "mine", top_ / "link-to-mine");
  // HOME points into the test's folder, so one row can name the home itself and another its parent
  // without touching the real home.
  setenv("HOME", (top_ / "home/me").c_str(), 1);
  // The strings are named locals because the table keeps their c_str() pointers; temporaries would
  // leave those dangling.
  const std::string slash = (top_ / "slash").string(), home = (top_ / "home").string(),
                    me = (top_ / "home/me").string(), mine = (top_ / "mine").string(),
                    linkToMine = (top_ / "link-to-mine").string();
  struct Case {
    const char* value;  // null: unset
    fs::path root;      // empty: refused, the fallback is taken
  } cases[] = {
      {"/", {}},
      {"/tmp/..", {}},
      {"//usr/", {}},
      {"/etc", {}},
      {slash.c_str(), {}},
      {home.c_str(), {}},  // holds the user's home
      {me.c_str(), {}},    // is the user's home
      {nullptr, fallback_},
      {mine.c_str(), top_ / "mine"},
      {linkToMine.c_str(), top_ / "mine"},  // resolved before it is judged
  };
  const auto before = HostRootNames();
  for (const auto& c : cases) {
    std::string said;
    const fs::path root = RootFor(c.value, said);
    const std::string name = c.value ? c.value : "(unset)";
    // c.value is not null in this branch: the unset row expects `fallback_` by name and goes to
    // the other one. Both end at the same root, but only a refusal is reported.
    if (c.root.empty()) {
      EXPECT_EQ(root, fallback_) << name;
      EXPECT_NE(said.find(std::string("KEYSTONE_ROOT=") + c.value), std::string::npos) << name << ": " << said;
      EXPECT_NE(said.find("the root is " + fallback_.string()), std::string::npos) << name << ": " << said;
    } else {
      // For the link row this compares with the target, top_/mine, so the root comes back resolved
      // and not as the link was spelled.
      EXPECT_EQ(root, c.root) << name;
      EXPECT_EQ(said.find("KEYSTONE_ROOT"), std::string::npos) << name << ": " << said;
    }
  }
  // RootFor also calls win::Drives(), which makes folders, so a refused root that was used all the
  // same would leave new entries here or a drives folder in the home.
  EXPECT_EQ(HostRootNames(), before);
  EXPECT_FALSE(fs::exists(top_ / "home/drives"));
  EXPECT_FALSE(fs::exists(top_ / "home/me/drives"));
}

// KEYSTONE_ROOT=. in a process started in "/": the check comes after the path
// is made absolute. Run in a child whose "/" is a folder of the test.
TEST_F(RootConfinement, RelativeRootFromTheHostRoot) {
  const fs::path jail = top_ / "jail";
  fs::create_directories(jail);
  // The child sends one byte through the pipe: 0 when it has its own "/", 1 when unshare failed, 2
  // when chroot failed. This lets the parent tell a host that forbids the setup, which is a skip,
  // from a failed check.
  int pipeFd[2];
  ASSERT_EQ(pipe(pipeFd), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    close(pipeFd[0]);
    // The log is opened while the jail's path still resolves; after chroot the descriptor stays
    // valid. With dup2 it takes the place of stderr, so the parent can read the child's reports
    // from a file.
    const int log = open((jail / "log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(log, 2);
    char why = 0;
    // Without root, a new user namespace is what gives the child the right to call chroot.
    if (geteuid() != 0 && unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) why = 1;
    if (!why && chroot(jail.c_str()) != 0) why = 2;
    if (write(pipeFd[1], &why, 1) != 1 || why) _exit(3);
    // chroot leaves the working directory where it was, so without this step "." would still name
    // a folder outside the jail.
    if (chdir("/") != 0) _exit(4);
    setenv("XDG_DATA_HOME", "/xdg", 1);
    setenv("HOME", "/home/u", 1);
    // In "/" both names lead to "/" itself, since the parent of the root directory is the root
    // directory.
    for (const char* relative : {".", ".."}) {
      setenv("KEYSTONE_ROOT", relative, 1);
      win::ReloadNamespace();
      // The child reports by exit status alone: 3 for setup, 4 for chdir, 5 for a wrong root.
      // _exit leaves without running the exit handlers copied from the test process.
      if (win::RootFolder() != "/xdg/keystone-backup") _exit(5);
      // Makes the drive folders, so that a root wrongly taken as "/" would show as extra names in
      // the jail.
      win::Drives();
    }
    _exit(0);
  }
  // The parent must close its copy of the write end; otherwise read would wait forever if the
  // child died before writing its byte.
  close(pipeFd[1]);
  char why = 1;
  const bool started = read(pipeFd[0], &why, 1) == 1;
  close(pipeFd[0]);
  int status = 0;
  // The child is reaped before the skip is decided, so a skipped run leaves no zombie behind.
  waitpid(pid, &status, 0);
  if (!started || why) GTEST_SKIP() << "no private \"/\" here: a chroot needs root or user namespaces";
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(jail)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"log", "xdg"}));  // no drives/, mutex/ or vault/ in "/"
  const std::string log = ks::test::ReadFile(jail / "log");
  EXPECT_NE(log.find("KEYSTONE_ROOT=. resolves to /, the host's own root; the root is /xdg/keystone-backup"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("KEYSTONE_ROOT=.. resolves to /"), std::string::npos) << log;
}

TEST_F(RootConfinement, DrivePathsThatLeaveTheRootAreNotReady) {
  const fs::path root = top_ / "root";
  const fs::path outside = top_ / "outside";
  fs::create_directories(root);
  fs::create_directories(outside);
  // If path=away were accepted, D:\secret.txt would name this file, and the attribute query below
  // would succeed.
  ks::test::WriteFile(outside / "secret.txt", "secret");
  fs::create_directory_symlink("/", root / "slash");
  fs::create_directory_symlink(outside, root / "away");
  setenv("HOME", (top_ / "home").c_str(), 1);
  const std::string rootSlash = (root / "slash").string();
  struct Case {
    const char* path;
    bool ready;
    const char* why;  // what the report says
  } cases[] = {
      {"../..", false, "outside the root"},
      {"drives/../..", false, "outside the root"},
      {"slash", false, "outside the root"},   // a relative link to "/"
      {"away", false, "outside the root"},    // a relative link out of the root
      {rootSlash.c_str(), false, "the host's own root"},  // an absolute link to "/"
      {"/", false, "the host's own root"},
      {"/usr", false, "a folder of the system"},
      {"/tmp/../home", false, "a folder of the system"},
      {".", false, "is or holds the root"},
      {"in/side", true, ""},
  };
  setenv("KEYSTONE_ROOT", root.c_str(), 1);
  const auto before = Snapshot(outside);
  const auto rootNames = HostRootNames();
  for (const auto& c : cases) {
    // Each row rewrites the whole table: C stays a plain fixed drive and D takes the path under
    // test. The reload that follows makes the new table count.
    ks::test::WriteFile(root / "drives.ini", std::string("[C]\ntype=fixed\n[D]\npath=") + c.path + "\n");
    testing::internal::CaptureStderr();
    win::ReloadNamespace();
    const auto d = win::FindDrive('D');
    const std::string said = testing::internal::GetCapturedStderr();
    // A refused path must leave D in the table as a drive that is not ready; a missing drive fails
    // here, before `d` is dereferenced.
    ASSERT_TRUE(d) << c.path;
    EXPECT_EQ(d->type != win::DriveType::NotReady, c.ready) << c.path;
    // Clears the error so that a value left by an earlier row cannot satisfy the ERROR_NOT_READY
    // check.
    SetLastError(0);
    const DWORD attributes = GetFileAttributesW(u"D:\\secret.txt");
    // Holds for the ready row too, because in/side has no secret.txt. Only the error code tells
    // the two kinds of row apart, so it is read before another call can replace it.
    EXPECT_EQ(attributes, INVALID_FILE_ATTRIBUTES) << c.path;
    if (!c.ready) {
      EXPECT_EQ(GetLastError(), ERROR_NOT_READY) << c.path;
      EXPECT_FALSE(CreateDirectoryW(u"D:\\made", nullptr)) << c.path;
      // The report quotes the path as drives.ini spells it, so the reader can find the entry; the
      // reason follows from the resolved path.
      EXPECT_NE(said.find(std::string("drive D: path=") + c.path), std::string::npos) << said;
      EXPECT_NE(said.find(c.why), std::string::npos) << c.path << ": " << said;
      EXPECT_NE(said.find("the drive is not ready"), std::string::npos) << said;
    } else {
      EXPECT_EQ(d->hostPath, root / "in/side");
      EXPECT_EQ(said, "");
    }
  }
  EXPECT_EQ(Snapshot(outside), before);
  EXPECT_EQ(HostRootNames(), rootNames);
}

// Links inside a drive: followed while they stay inside it, never out of it,
// whether the kernel checks the path (openat2) or the layer walks it.
TEST_F(RootConfinement, LinksNeverLeadOutOfTheirDrive) {
  const fs::path root = top_ / "root";
  const fs::path outside = top_ / "outside";
  const fs::path c = root / "drives/C";
  fs::create_directories(c / "target");
  fs::create_directories(outside);
  ks::test::WriteFile(outside / "secret.txt", "secret");
  ks::test::WriteFile(outside / "secret.ini", "[s]\nk=outside\n");
  ks::test::WriteFile(c / "target/inside.txt", "inside");
  fs::create_directory_symlink(outside, c / "esc");                      // absolute, out
  // Read from drives/C, where the link lies: the first ".." gives drives, the second root, the
  // third top_, and then outside.
  fs::create_directory_symlink("../../../outside", c / "rel");           // relative, out
  fs::create_symlink(outside / "secret.txt", c / "leaf.txt");            // a file link, out
  fs::create_symlink(outside / "secret.ini", c / "leaf.ini");
  fs::create_directory_symlink(c / "target", c / "abs-in");              // absolute, in
  fs::create_directory_symlink("target", c / "rel-in");                  // relative, in
  // This target is within the root but outside drive C, so it shows that the limit is the drive
  // and not merely the root.
  fs::create_directory_symlink(root / "drives/D", c / "to-d");           // into another drive
  setenv("KEYSTONE_ROOT", root.c_str(), 1);
  win::ReloadNamespace();
  const auto before = Snapshot(outside);

  // Both ways of opening a path must give the same results, so every check runs once with each;
  // `mode` names the one that failed.
  for (const bool walk : {false, true}) {
    win::UseComponentOpensForTests(walk);
    const char* mode = walk ? "walk" : "openat2";
    // Links that stay inside must work, or a layer that refused every link would pass this test.
    // REL-IN differs in case from the name on disk, so the lookup has to match a link's name
    // without regard to case.
    for (const char16_t* path : {u"C:\\abs-in\\inside.txt", u"C:\\REL-IN\\inside.txt"}) {
      HANDLE h = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
      EXPECT_NE(h, INVALID_HANDLE_VALUE) << mode << " " << win::Utf16ToUtf8(path);
      if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    }
    for (const char16_t* path : {u"C:\\esc\\secret.txt", u"C:\\rel\\secret.txt", u"C:\\leaf.txt",
                                 u"C:\\to-d\\x.txt"}) {
      const std::string name = std::string(mode) + " " + win::Utf16ToUtf8(path);
      // The dispositions differ in the harm they could do through a link: OPEN_ALWAYS could create
      // a file, CREATE_ALWAYS and TRUNCATE_EXISTING could empty one.
      for (const DWORD disposition : {OPEN_EXISTING, OPEN_ALWAYS, CREATE_ALWAYS, TRUNCATE_EXISTING}) {
        HANDLE h = CreateFileW(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, disposition, 0, nullptr);
        EXPECT_EQ(h, INVALID_HANDLE_VALUE) << name << " " << disposition;
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
      }
      EXPECT_FALSE(CopyFileW(path, u"C:\\copy.txt", FALSE)) << name;
      // A refused source must not leave an empty or partial destination behind.
      EXPECT_FALSE(fs::exists(c / "copy.txt")) << name;
    }
    // Here the last name does not exist yet, so the refusal has to come from the link in the
    // middle of the path and not from the file itself.
    for (const char16_t* path : {u"C:\\esc\\new.txt", u"C:\\rel\\new.txt", u"C:\\to-d\\new.txt"}) {
      const std::string name = std::string(mode) + " " + win::Utf16ToUtf8(path);
      HANDLE h = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
      EXPECT_EQ(h, INVALID_HANDLE_VALUE) << name;
      EXPECT_FALSE(CreateDirectoryW(path, nullptr)) << name;
      EXPECT_FALSE(WritePrivateProfileStringW(u"s", u"k", u"v", path)) << name;
    }
    WCHAR buf[32];
    // The result is the length copied: 4 is the default "none", while the value in the outside
    // file, "outside", would give 7.
    EXPECT_EQ(GetPrivateProfileStringW(u"s", u"k", u"none", buf, 32, u"C:\\leaf.ini"), 4u) << mode;
    EXPECT_EQ(GetPrivateProfileStringW(u"s", u"k", u"none", buf, 32, u"C:\\esc\\secret.ini"), 4u) << mode;
    EXPECT_FALSE(WritePrivateProfileStringW(u"s", u"k", u"changed", u"C:\\leaf.ini")) << mode;
    EXPECT_FALSE(WritePrivateProfileStringW(u"s", u"k", u"changed", u"C:\\esc\\secret.ini")) << mode;
    WIN32_FIND_DATAW data;
    EXPECT_EQ(FindFirstFileW(u"C:\\esc\\*", &data), INVALID_HANDLE_VALUE) << mode;
    EXPECT_EQ(FindFirstFileW(u"C:\\rel\\*", &data), INVALID_HANDLE_VALUE) << mode;
    WIN32_FILE_ATTRIBUTE_DATA about;
    EXPECT_FALSE(GetFileAttributesExW(u"C:\\esc\\secret.txt", GetFileExInfoStandard, &about)) << mode;
    EXPECT_EQ(GetFileAttributesW(u"C:\\rel\\secret.txt"), INVALID_FILE_ATTRIBUTES) << mode;
    EXPECT_FALSE(DeleteFileW(u"C:\\esc\\secret.txt")) << mode;
    EXPECT_FALSE(MoveFileW(u"C:\\esc\\secret.txt", u"C:\\moved.txt")) << mode;
    EXPECT_FALSE(SetFileAttributesW(u"C:\\esc\\secret.txt", FILE_ATTRIBUTE_READONLY)) << mode;
    // The result is not checked, because the call may act on the link. What counts is that
    // secret.txt keeps its mode and attribute, which the snapshot after the loop compares.
    SetFileAttributesW(u"C:\\leaf.txt", FILE_ATTRIBUTE_READONLY);  // the link's own attributes at most
  }
  EXPECT_EQ(Snapshot(outside), before);
  // The link itself may go: it is an entry of the drive.
  EXPECT_TRUE(DeleteFileW(u"C:\\leaf.txt"));
  // Deleting the link must not have deleted the secret.txt it pointed to.
  EXPECT_EQ(Snapshot(outside), before);
}

// A folder of the drive swapped again and again for a link out of the root
// (a thread renames it aside, puts the link in its place, and back) while
// a walk, a store and a restore go through it: each call lands in the real
// folder or fails, and nothing outside the root is read, written, changed
// or deleted, whether the kernel resolves (openat2) or the layer walks.
TEST_F(RootConfinement, FolderSwappedForALinkOutByAnotherThread) {
  const fs::path root = top_ / "root";
  const fs::path outside = top_ / "outside";
  const fs::path c = root / "drives/C";
  const fs::path box = c / "box";
  // The outside holds the same names as the folder, so that a call that
  // followed the link would find what it looks for there.
  for (const fs::path& dir : {box / "sub", outside}) {
    fs::create_directories(dir / "deeper");
    ks::test::WriteFile(dir / "in.txt", dir == outside ? "secret" : "inside");
    ks::test::WriteFile(dir / "deeper/leaf.txt", dir == outside ? "secret" : "inside");
    ks::test::WriteFile(dir / "victim.txt", dir == outside ? "secret" : "inside");
    ks::test::WriteFile(dir / "in.ini", dir == outside ? "[s]\nk=secret\n" : "[s]\nk=inside\n");
  }
  // This name has no twin in the real folder, so seeing it in a listing proves that the listing
  // went through the link.
  ks::test::WriteFile(outside / "only-outside.txt", "secret");
  ks::test::WriteFile(c / "source.txt", "source");
  setenv("KEYSTONE_ROOT", root.c_str(), 1);
  win::ReloadNamespace();
  const auto before = Snapshot(outside);

  // Gives an empty string when the open fails, so a refused call is never counted as a leak.
  const auto readAll = [](const char16_t* path) {
    std::string bytes;
    HANDLE h = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return bytes;
    char buf[64];
    DWORD n = 0;
    while (ReadFile(h, buf, sizeof buf, &n, nullptr) && n) bytes.append(buf, n);
    CloseHandle(h);
    return bytes;
  };
  // A failed open is ignored on purpose: while the link is in place, failing is a correct outcome.
  const auto writeAll = [](const char16_t* path, const std::string& bytes) {
    HANDLE h = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return;
    DWORD n = 0;
    WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &n, nullptr);
    CloseHandle(h);
  };
  // The protection's tree rights: read only, then everything again.
  SID_IDENTIFIER_AUTHORITY world = SECURITY_WORLD_SID_AUTHORITY;
  PSID everyone = nullptr;
  ASSERT_TRUE(AllocateAndInitializeSid(&world, 1, SECURITY_WORLD_RID, 0, 0, 0, 0, 0, 0, 0, &everyone));
  // The entry is inherited by folders and files, so setting it on C:\box concerns the tree below,
  // including the folder being swapped. The caller owns the returned list and frees it with
  // LocalFree.
  const auto treeAcl = [&](DWORD rights) {
    EXPLICIT_ACCESS_W e{};
    e.grfAccessPermissions = rights;
    e.grfAccessMode = SET_ACCESS;
    e.grfInheritance = SUB_CONTAINERS_AND_OBJECTS_INHERIT;
    e.Trustee.TrusteeForm = TRUSTEE_IS_SID;
    e.Trustee.ptstrName = static_cast<LPWSTR>(everyone);
    PACL acl = nullptr;
    EXPECT_EQ(SetEntriesInAclW(1, &e, nullptr, &acl), ERROR_SUCCESS);
    return acl;
  };
  PACL readOnly = treeAcl(GENERIC_READ), full = treeAcl(GENERIC_ALL);
  const auto protect = [](const char16_t* path, PACL acl) {
    // The function takes a writable name, so the literal is copied into a string first.
    std::u16string name = path;
    SetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, acl, nullptr);
  };
  // What a call gave that only the outside holds.
  std::vector<std::string> leaked;
  // The bytes are compared with "secret", which only files in `outside` hold; the real folder's
  // files get other words. `leaked` needs no lock, since the steps run on the main thread and the
  // swapper never touches it.
  const auto sawRead = [&](const char* what, const std::string& bytes) {
    if (bytes == "secret") leaked.push_back(what);
  };
  struct Case {
    const char* name;
    std::function<void()> step;  // one round; each call may fail
  } cases[] = {
      {"walk",
       [&] {
         WIN32_FIND_DATAW data;
         // The upper-case spelling does not match the names on disk, so the folder has to be found
         // by a search that ignores case while it is being swapped.
         HANDLE find = FindFirstFileW(u"C:\\BOX\\SUB\\*", &data);
         if (find != INVALID_HANDLE_VALUE) {
           do {
             if (std::u16string(data.cFileName) == u"only-outside.txt") leaked.push_back("listing");
           } while (FindNextFileW(find, &data));
           FindClose(find);
         }
         GetFileAttributesW(u"C:\\box\\sub\\in.txt");
         sawRead("read", readAll(u"C:\\BOX\\SUB\\IN.TXT"));
         sawRead("read below", readAll(u"C:\\box\\sub\\deeper\\leaf.txt"));
       }},
      {"store",
       [&] {
         writeAll(u"C:\\box\\sub\\stored.txt", "stored");
         CopyFileW(u"C:\\source.txt", u"C:\\box\\sub\\copy.txt", FALSE);
         MoveFileExW(u"C:\\box\\sub\\copy.txt", u"C:\\box\\sub\\in.txt", MOVEFILE_REPLACE_EXISTING);
         MoveFileW(u"C:\\box\\sub\\stored.txt", u"C:\\box\\sub\\deeper\\moved.txt");
         SetFileAttributesW(u"C:\\box\\sub\\victim.txt", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY);
         // Clears the read-only mark again, since DeleteFileW refuses a read-only file and the
         // delete below would then never get as far as the folder.
         SetFileAttributesW(u"C:\\box\\sub\\victim.txt", FILE_ATTRIBUTE_NORMAL);
         CreateDirectoryW(u"C:\\box\\sub\\made", nullptr);
         RemoveDirectoryW(u"C:\\box\\sub\\made");
         DeleteFileW(u"C:\\box\\sub\\deeper\\moved.txt");
         DeleteFileW(u"C:\\box\\sub\\victim.txt");
         // Puts victim.txt back so that the next round again has something to mark and delete.
         writeAll(u"C:\\box\\sub\\victim.txt", "inside");
         WritePrivateProfileStringW(u"s", u"k", u"stored", u"C:\\box\\sub\\in.ini");
         WCHAR value[16];
         GetPrivateProfileStringW(u"s", u"k", u"", value, 16, u"C:\\box\\sub\\in.ini");
         if (std::u16string(value) == u"secret") leaked.push_back("profile");
       }},
      {"restore",
       [&] {
         sawRead("restore read", readAll(u"C:\\box\\sub\\deeper\\leaf.txt"));
         CreateDirectoryW(u"C:\\box\\sub\\deeper\\restored", nullptr);
         writeAll(u"C:\\box\\sub\\deeper\\restored\\leaf.txt", "restored");
         writeAll(u"C:\\box\\sub\\in.txt", "inside");
         // The file goes first because RemoveDirectoryW takes only an empty folder.
         DeleteFileW(u"C:\\box\\sub\\deeper\\restored\\leaf.txt");
         RemoveDirectoryW(u"C:\\box\\sub\\deeper\\restored");
       }},
      {"protect",
       [&] {
         protect(u"C:\\box", readOnly);
         protect(u"C:\\box\\sub\\in.txt", readOnly);
         // Full rights come back at the end of the round, so that the next one starts from a tree
         // that can be written.
         protect(u"C:\\box", full);
       }},
  };
  // Step by step: "..", drives/C; "../..", drives; "../../..", root; "../../../..", top_; then
  // outside.
  const std::string relativeOut = "../../../../outside";  // from drives/C/box
  for (const bool walk : {false, true}) {
    win::UseComponentOpensForTests(walk);
    for (const bool absolute : {true, false}) {
      for (const auto& c : cases) {
        const std::string name =
            std::string(c.name) + (walk ? " walk" : " openat2") + (absolute ? " absolute" : " relative");
        std::atomic<bool> stop{false};
        // Counts full swaps and also steers the loop below: it runs at least 150 rounds, goes on
        // while there are fewer than 50 swaps, and gives up at 100000. With 20 swaps after 150
        // rounds it continues; with 50 it stops.
        std::atomic<int> swaps{0};
        std::thread swapper([&] {
          const std::string sub = (box / "sub").string(), aside = (box / "sub.real").string();
          const std::string target = absolute ? outside.string() : relativeOut;
          // `stop` is looked at only between full cycles, so a normal end leaves the real folder
          // under its own name.
          while (!stop.load()) {
            if (rename(sub.c_str(), aside.c_str()) != 0) break;
            // For a moment `sub` does not exist, and a call of the main thread may create
            // something there. The link is then not made, and the unlink below is skipped so that
            // only the swapper's own link is removed.
            const bool linked = symlink(target.c_str(), sub.c_str()) == 0;
            // Yields while the link is in place, and again below once the real folder is back, so
            // the main thread gets a chance to meet either state.
            std::this_thread::yield();
            if (linked) unlink(sub.c_str());
            // If this fails, the folder stays under its other name, and the is_directory check
            // after the join reports it.
            if (rename(aside.c_str(), sub.c_str()) != 0) break;
            swaps.fetch_add(1);
            std::this_thread::yield();
          }
        });
        // Enough rounds that the swaps fall among them, however the two
        // threads are scheduled.
        for (int round = 0; round < 150 || (swaps.load() < 50 && round < 100000); ++round) c.step();
        stop = true;
        // The swapper has to be finished before the tree is looked at, or the checks below could
        // meet the link.
        swapper.join();
        // Without a single swap the calls never met the link, and the other checks would prove
        // nothing.
        EXPECT_GT(swaps.load(), 0) << name;
        // is_directory follows links, so the second test is needed to tell the real folder from a
        // link to one. It is an assertion because the later cases need this folder.
        ASSERT_TRUE(fs::is_directory(box / "sub") && !fs::is_symlink(box / "sub")) << name;
        EXPECT_EQ(Snapshot(outside), before) << name;
        // The message is built only when the check fails, so front() is never called on an empty
        // list.
        EXPECT_TRUE(leaked.empty()) << name << ": " << leaked.front();
        leaked.clear();
      }
    }
  }
  LocalFree(readOnly);
  LocalFree(full);
  FreeSid(everyone);
}

}  // namespace
