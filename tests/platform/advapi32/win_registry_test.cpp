/*
 * Calls the registry functions through live key handles and checks the status, size and raw bytes
 * that come back. Create and Query serve several tests: one makes or opens a key and hands the
 * handle to its caller, the other fetches a value whole. Most tests write, close, and then read
 * through a second handle or another spelling, so the answer has to come from what was stored. Two
 * tests go beneath the calls to the hive file under the root folder, one writing it by hand, the
 * other putting a FIFO in its place. The tests use different key paths, which keeps what one
 * leaves in a hive from deciding another's result.
 */
#include "platform/advapi32/win_registry.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/kernel32/paths.h"
#include "platform/kernel32/win_text.h"
#include "tests/support/test_root.h"

namespace {

constexpr const char16_t* kConfigKey = u"SOFTWARE\\VB and VBA Program Settings\\ZEPHRANSHIELD\\Config";

// The length is given, not found from a NUL, so zero bytes inside numbers and UTF-16 text survive.
// Numbers come out in the machine's own byte order, the same form the calls are handed.
std::string Bytes(const void* p, size_t n) { return std::string(static_cast<const char*>(p), n); }

// A view does not count a terminator, so the two zero bytes of the UTF-16 NUL are put on by hand:
// u"kept" gives 4 * 2 + 2 = 10 bytes.
std::string TextBytes(std::u16string_view s) {
  std::string out = Bytes(s.data(), s.size() * 2);
  out.append(2, '\0');
  return out;
}

// The caller owns the handle and closes it. EXPECT is used because the fatal ASSERT macros do not
// compile in a function that returns a value; a failure is recorded and the test goes on.
HKEY Create(HKEY root, const char16_t* path, DWORD* disposition = nullptr) {
  HKEY key = nullptr;
  EXPECT_EQ(RegCreateKeyExW(root, path, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &key,
                            disposition),
            ERROR_SUCCESS);
  return key;
}

// Reads a value whole: the size first, then the data.
LSTATUS Query(HKEY key, const char16_t* name, DWORD* type, std::string* data) {
  DWORD size = 0;
  LSTATUS status = RegQueryValueExW(key, name, nullptr, type, nullptr, &size);
  // On failure the caller's string keeps what it held, so data means something only after
  // ERROR_SUCCESS.
  if (status != ERROR_SUCCESS) return status;
  data->assign(size, '\0');
  // Even for an empty value data() is not null, so this remains a request for data and does not
  // turn into a second size query.
  status = RegQueryValueExW(key, name, nullptr, type, reinterpret_cast<BYTE*>(data->data()), &size);
  data->resize(size);
  return status;
}

TEST(WinRegistry, ValuesRoundTripThroughTheHiveFile) {
  const DWORD dword = 0xDEADBEEF;
  const unsigned long long qword = 0x0123456789ABCDEFull;
  // The data and the last name hold brackets, equals signs, percent signs and line breaks, which
  // have to survive a hive kept as lines of text.
  struct Case {
    // Null stands for the key's default value.
    const char16_t* name;
    DWORD type;
    // Literals with zero bytes carry an explicit length, or they would end at the first one. The
    // "Multi" row's 10 bytes are "a", NUL, "b", NUL and the closing NUL, at two bytes each.
    std::string data;
  } cases[] = {
      {u"KVpath", REG_SZ, TextBytes(u"C:\\Program Files\\Corvane\\KVSCAN")},
      {nullptr, REG_SZ, TextBytes(u"default value")},
      {u"Unicode", REG_SZ, TextBytes(u"\u0416\u00E9 \U0001F600")},
      {u"Expand", REG_EXPAND_SZ, TextBytes(u"%SystemRoot%\\x")},
      {u"Multi", REG_MULTI_SZ, std::string("a\0\0\0b\0\0\0\0\0", 10)},
      {u"Count", REG_DWORD, Bytes(&dword, 4)},
      {u"Big", REG_QWORD, Bytes(&qword, 8)},
      {u"Blob", REG_BINARY, std::string("\x00\xFF\r\n=[%", 7)},
      {u"Empty", REG_BINARY, std::string()},
      {u"name=with[odd]@chars;%\r\n", REG_SZ, TextBytes(u"text\r\nwith=%41 [x]")},
  };
  HKEY key = Create(HKEY_CURRENT_USER, kConfigKey);
  for (const auto& c : cases)
    ASSERT_EQ(RegSetValueExW(key, c.name, 0, c.type, reinterpret_cast<const BYTE*>(c.data.data()),
                             static_cast<DWORD>(c.data.size())),
              ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);

  // Another spelling of the same path, and of each name.
  HKEY again = nullptr;
  // Key paths match without regard to case, so this must reach the key made above and not report
  // it missing.
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"software\\vb and vba program settings\\ZEPHRANSHIELD\\CONFIG", 0,
                          KEY_READ, &again),
            ERROR_SUCCESS);
  for (const auto& c : cases) {
    const std::u16string name = c.name ? win::ToUpper(c.name) : std::u16string();
    DWORD type = 0;
    std::string data;
    // A null name is passed on as null; the empty string made for it serves only the failure
    // messages.
    ASSERT_EQ(Query(again, c.name ? name.c_str() : nullptr, &type, &data), ERROR_SUCCESS)
        << win::Utf16ToUtf8(name);
    EXPECT_EQ(type, c.type) << win::Utf16ToUtf8(name);
    EXPECT_EQ(data, c.data) << win::Utf16ToUtf8(name);
  }
  RegCloseKey(again);
}

TEST(WinRegistry, QuerySizesAndErrors) {
  HKEY key = Create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Orlenfeld\\Corvane\\Config");
  // Ten characters and the NUL are 11 units of two bytes.
  const std::string path = TextBytes(u"C:\\CORVANE");  // 22 bytes
  ASSERT_EQ(RegSetValueExW(key, u"KVpath", 0, REG_SZ, reinterpret_cast<const BYTE*>(path.data()), 22), ERROR_SUCCESS);

  BYTE buf[64];
  struct Case {
    const char* name;
    const char16_t* value;
    // False passes a null buffer, which asks for the size alone and succeeds even though the given
    // size is 0.
    bool withData;
    DWORD size;
    LSTATUS status;
    // The full size comes back both on success and when the buffer is one byte short, so a caller
    // can retry with it. For a missing value the caller's 64 is left as it was.
    DWORD sizeAfter;
  } cases[] = {
      {"size query", u"KVpath", false, 0, ERROR_SUCCESS, 22},
      {"exact", u"KVpath", true, 22, ERROR_SUCCESS, 22},
      {"roomy", u"KVpath", true, 64, ERROR_SUCCESS, 22},
      {"too small", u"KVpath", true, 21, ERROR_MORE_DATA, 22},
      {"missing value", u"Other", true, 64, ERROR_FILE_NOT_FOUND, 64},
  };
  for (const auto& c : cases) {
    DWORD size = c.size, type = 0;
    EXPECT_EQ(RegQueryValueExW(key, c.value, nullptr, &type, c.withData ? buf : nullptr, &size), c.status) << c.name;
    EXPECT_EQ(size, c.sizeAfter) << c.name;
    // A buffer that is too small still gets the type reported; only a missing value has none to
    // check.
    if (c.status != ERROR_FILE_NOT_FOUND) {
      EXPECT_EQ(type, REG_SZ) << c.name;
    }
  }
  // Text set without its NUL: the NUL that follows in memory is stored with
  // it; a query puts one after text that has none where there is room.
  const BYTE followed[] = {'a', 0, 'b', 0, 'c', 0, 0, 0};
  const BYTE unfollowed[] = {'a', 0, 'b', 0, 'c', 0, 'd', 0};
  // Both calls pass 6 bytes of an 8-byte array. After "Followed" comes a zero unit, so 8 bytes are
  // stored; after "Unfollowed" comes 'd', so 6 are. The arrays must stay longer than the count
  // passed, since the unit behind the text is looked at.
  ASSERT_EQ(RegSetValueExW(key, u"Followed", 0, REG_SZ, followed, 6), ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExW(key, u"Unfollowed", 0, REG_SZ, unfollowed, 6), ERROR_SUCCESS);
  struct Nul {
    const char16_t* value;
    DWORD size;
    LSTATUS status;
    // For "Unfollowed" this stays 6 even where a NUL was added, so only the buffer shows the
    // difference: a size of 7 leaves one spare byte, too little for a unit, while 8 leaves room
    // for both zero bytes.
    DWORD sizeAfter;
    std::string data;  // the first size + 2 bytes of the buffer
  } nuls[] = {
      {u"Followed", 6, ERROR_MORE_DATA, 8, std::string("\xCC\xCC\xCC\xCC\xCC\xCC\xCC\xCC", 8)},
      {u"Followed", 8, ERROR_SUCCESS, 8, std::string("a\0b\0c\0\0\0\xCC\xCC", 10)},
      {u"Unfollowed", 6, ERROR_SUCCESS, 6, std::string("a\0b\0c\0\xCC\xCC", 8)},
      {u"Unfollowed", 7, ERROR_SUCCESS, 6, std::string("a\0b\0c\0\xCC\xCC\xCC", 9)},
      {u"Unfollowed", 8, ERROR_SUCCESS, 6, std::string("a\0b\0c\0\0\0\xCC\xCC", 10)},
  };
  for (const auto& n : nuls) {
    // The filler marks bytes the call did not write. The first row expects all of it back: a
    // buffer that is too small gets no partial data.
    std::memset(buf, 0xCC, sizeof buf);
    DWORD size = n.size, type = 0;
    EXPECT_EQ(RegQueryValueExW(key, n.value, nullptr, &type, buf, &size), n.status) << n.size;
    EXPECT_EQ(size, n.sizeAfter) << n.size;
    // Looking two bytes past the given size shows that the added NUL never lands outside the
    // buffer.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), n.data.size()), n.data) << n.size;
  }
  // The other hive does not hold it.
  HKEY none = reinterpret_cast<HKEY>(1);
  EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"SOFTWARE\\Orlenfeld\\Corvane\\Config", 0, KEY_READ, &none),
            ERROR_FILE_NOT_FOUND);
  // It started as 1, so the failed open itself must have set it to null.
  EXPECT_EQ(none, nullptr);
  RegCloseKey(key);
  // The variable still holds the old handle value, which has to be refused by a second close and
  // by a query alike.
  EXPECT_EQ(RegCloseKey(key), ERROR_INVALID_HANDLE);
  DWORD size = 4;
  EXPECT_EQ(RegQueryValueExW(key, u"KVpath", nullptr, nullptr, buf, &size), ERROR_INVALID_HANDLE);
}

TEST(WinRegistry, CreateOpenDeleteKeys) {
  DWORD disposition = 0;
  HKEY a = Create(HKEY_CURRENT_USER, u"Software\\Test\\A\\B", &disposition);
  // This needs a hive without the key. The deletions below take away B and then A, so the test can
  // run again on the same hive.
  EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
  // Neither the case nor the trailing backslash makes this a different key.
  HKEY a2 = Create(HKEY_CURRENT_USER, u"SOFTWARE\\TEST\\a\\b\\", &disposition);
  EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
  // Closing one handle leaves the other on the same key usable; a stays open to the end, past the
  // deletion of its key.
  RegCloseKey(a2);

  // Keys above a created key exist too, and a subkey opens relative to its parent.
  HKEY test = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Test", 0, KEY_ALL_ACCESS, &test), ERROR_SUCCESS);
  HKEY sub = nullptr;
  ASSERT_EQ(RegOpenKeyExW(test, u"a\\B", 0, KEY_READ, &sub), ERROR_SUCCESS);
  RegCloseKey(sub);

  const DWORD one = 1;
  ASSERT_EQ(RegSetValueExW(a, u"v", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), 4), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteValueW(a, u"V"), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteValueW(a, u"v"), ERROR_FILE_NOT_FOUND);

  EXPECT_EQ(RegDeleteKeyW(test, u"A"), ERROR_ACCESS_DENIED);  // it still has B
  // The path is relative to the open key and may go down several levels; only its last part, B, is
  // deleted, which then lets A go.
  EXPECT_EQ(RegDeleteKeyW(test, u"a\\b"), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteKeyW(test, u"a\\b"), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegDeleteKeyW(test, u"A"), ERROR_SUCCESS);
  HKEY gone = nullptr;
  EXPECT_EQ(RegOpenKeyExW(test, u"A", 0, KEY_READ, &gone), ERROR_FILE_NOT_FOUND);
  // A handle to a deleted key answers for it.
  DWORD size = 4;
  EXPECT_EQ(RegQueryValueExW(a, u"v", nullptr, nullptr, nullptr, &size), ERROR_KEY_DELETED);
  EXPECT_EQ(RegSetValueExW(a, u"v", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), 4), ERROR_KEY_DELETED);
  RegCloseKey(a);
  RegCloseKey(test);
}

// Only the direct subkeys, in the order they were made; short buffers,
// the end and a handle without enumerate access answer as Windows does.
TEST(WinRegistry, EnumeratesDirectSubkeys) {
  // The keys are not deleted at the end, so a repeat in the same process takes a new letter:
  // EnumKeysA first, EnumKeysB next, and A again after 26 runs. An old key would keep its old
  // subkey order.
  static int run = 0;
  const std::u16string base = u"Software\\EnumKeys" + std::u16string(1, char16_t(u'A' + run++ % 26));
  // Second is made before First, so alphabetical order would show, and Deep sits one level too low
  // to be listed.
  RegCloseKey(Create(HKEY_CURRENT_USER, (base + u"\\Second\\Deep").c_str()));
  RegCloseKey(Create(HKEY_CURRENT_USER, (base + u"\\First").c_str()));
  HKEY key = Create(HKEY_CURRENT_USER, base.c_str());
  std::vector<std::u16string> names;
  for (DWORD i = 0;; ++i) {
    char16_t name[64];
    // Set anew in each round because the call overwrites it: going in it is the room with the NUL,
    // coming out the length without it.
    DWORD length = 64;
    const LSTATUS status = RegEnumKeyExW(key, i, name, &length, nullptr, nullptr, nullptr, nullptr);
    if (status == LSTATUS(ERROR_NO_MORE_ITEMS)) break;
    ASSERT_EQ(status, ERROR_SUCCESS);
    EXPECT_EQ(length, std::char_traits<char16_t>::length(name));
    names.emplace_back(name);
  }
  EXPECT_EQ(names, (std::vector<std::u16string>{u"Second", u"First"}));
  char16_t shortName[6];
  DWORD length = 6;  // "Second" needs 7 units with its terminator
  EXPECT_EQ(RegEnumKeyExW(key, 0, shortName, &length, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
  HKEY valuesOnly = nullptr;
  // This right covers reading values but not listing subkeys, so opening succeeds and only the
  // enumeration is refused.
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, base.c_str(), 0, KEY_QUERY_VALUE, &valuesOnly), ERROR_SUCCESS);
  length = 64;
  char16_t name[64];
  EXPECT_EQ(RegEnumKeyExW(valuesOnly, 0, name, &length, nullptr, nullptr, nullptr, nullptr), ERROR_ACCESS_DENIED);
  RegCloseKey(valuesOnly);
  RegCloseKey(key);
}

TEST(WinRegistry, ReadAccessRefusesChanges) {
  HKEY writable = Create(HKEY_CURRENT_USER, u"Software\\ReadOnly");
  RegCloseKey(writable);
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\ReadOnly", 0, KEY_READ, &key), ERROR_SUCCESS);
  const DWORD one = 1;
  EXPECT_EQ(RegSetValueExW(key, u"v", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), 4), ERROR_ACCESS_DENIED);
  // On a first run no value v exists yet, and the answer is still access denied: rights are
  // checked before the value is looked for.
  EXPECT_EQ(RegDeleteValueW(key, u"v"), ERROR_ACCESS_DENIED);
  HKEY sub = nullptr;
  EXPECT_EQ(RegCreateKeyExW(key, u"Sub", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &sub, nullptr), ERROR_ACCESS_DENIED);
  RegCloseKey(key);
  // Generic and maximum rights include writing.
  for (const REGSAM sam : {REGSAM(0x02000000), REGSAM(0x10000000), REGSAM(0x40000000)}) {
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\ReadOnly", 0, sam, &key), ERROR_SUCCESS);
    // The write refused above passes on the same key, so the refusal came from the rights asked
    // for at opening.
    EXPECT_EQ(RegSetValueExW(key, u"v", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), 4), ERROR_SUCCESS) << sam;
    RegCloseKey(key);
  }
}

TEST(WinRegistry, AnsiFunctionsConvertText) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Ansi", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  // The count is in ANSI bytes: four characters and the NUL.
  ASSERT_EQ(RegSetValueExA(key, "Name", 0, REG_SZ, reinterpret_cast<const BYTE*>("caf\xE9"), 5), ERROR_SUCCESS);
  DWORD type = 0;
  std::string wide;
  // Reading through the wide call shows the stored form, UTF-16 with its NUL, 10 bytes for the 5
  // passed in.
  ASSERT_EQ(Query(key, u"name", &type, &wide), ERROR_SUCCESS);
  EXPECT_EQ(wide, TextBytes(u"caf\u00E9"));
  char buf[16];
  DWORD size = sizeof buf;
  ASSERT_EQ(RegQueryValueExA(key, "NAME", nullptr, &type, reinterpret_cast<BYTE*>(buf), &size), ERROR_SUCCESS);
  EXPECT_EQ(Bytes(buf, size), std::string("caf\xE9\0", 5));
  RegCloseKey(key);
}

TEST(WinRegistry, DamagedHiveLinesAreDropped) {
  const auto file = win::RootFolder() / "registry" / "HKEY_CURRENT_USER.reg";
  // A header line names a key and the name=type:data lines below it are its values. The bad lines
  // are one without an equals sign, an odd number of hex digits, a dword that is not hex, an
  // unknown type and a header with no closing bracket. Reading has to go on past them, and the
  // last key also ends its lines with CR LF.
  ks::test::WriteFile(file,
                      "[Software\\Damaged]\n"
                      "good=sz:kept\n"
                      "a line without a value\n"
                      "badhex=hex(3):abc\n"
                      "baddword=dword:xyz\n"
                      "unknown=float:1.5\n"
                      "[Software\\Broken\n"
                      "lost=sz:no\n"
                      "[Software\\After]\r\n"
                      "n=dword:2a\r\n");
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Damaged", 0, KEY_READ, &key), ERROR_SUCCESS);
  DWORD type = 0;
  std::string data;
  EXPECT_EQ(Query(key, u"good", &type, &data), ERROR_SUCCESS);
  EXPECT_EQ(data, TextBytes(u"kept"));
  // "lost" stands under the broken header; finding it here would mean its line had been added to
  // the key before.
  for (const char16_t* name : {u"badhex", u"baddword", u"unknown", u"lost"})
    EXPECT_EQ(Query(key, name, &type, &data), ERROR_FILE_NOT_FOUND) << win::Utf16ToUtf8(name);
  RegCloseKey(key);
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\After", 0, KEY_READ, &key), ERROR_SUCCESS);
  EXPECT_EQ(Query(key, u"n", &type, &data), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_DWORD);
  // The text is hexadecimal, so 2a is 42, held as four bytes with the lowest first.
  EXPECT_EQ(data, std::string("\x2a\0\0\0", 4));
  RegCloseKey(key);
}

// Two processes setting values in one key at once lose none of them.
TEST(WinRegistry, ConcurrentWritersFromTwoProcessesLoseNothing) {
  // The key is made before the fork, so both children only have to open it.
  RegCloseKey(Create(HKEY_CURRENT_USER, u"Software\\Shared"));
  constexpr int kPerWriter = 40;
  pid_t children[2];
  for (int w = 0; w < 2; ++w) {
    children[w] = ::fork();
    ASSERT_GE(children[w], 0);
    // The child uses no test macros, since a failure recorded there would not reach the parent;
    // its exit code carries the result. It leaves through _exit, because returning would run the
    // remaining tests a second time.
    if (children[w] == 0) {
      HKEY key = nullptr;
      bool ok = RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Shared", 0, KEY_ALL_ACCESS, &key) == ERROR_SUCCESS;
      for (int i = 0; ok && i < kPerWriter; ++i) {
        const std::u16string name = win::Format(u"w%d_%d", w, i);
        const DWORD v = static_cast<DWORD>(w * 1000 + i);
        ok = RegSetValueExW(key, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), 4) == ERROR_SUCCESS;
      }
      ::_exit(ok ? 0 : 1);
    }
  }
  // Both writers must have ended before the values are read back.
  for (const pid_t child : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Shared", 0, KEY_READ, &key), ERROR_SUCCESS);
  for (int w = 0; w < 2; ++w) {
    for (int i = 0; i < kPerWriter; ++i) {
      const std::u16string name = win::Format(u"w%d_%d", w, i);
      DWORD v = 0, size = 4;
      EXPECT_EQ(RegQueryValueExW(key, name.c_str(), nullptr, nullptr, reinterpret_cast<BYTE*>(&v), &size),
                ERROR_SUCCESS)
          << win::Utf16ToUtf8(name);
      // The number names its writer and index, for example 1005 for w1_5, so a value stored under
      // the wrong name shows as well as a lost one.
      EXPECT_EQ(v, static_cast<DWORD>(w * 1000 + i));
    }
  }
  RegCloseKey(key);
}

}  // namespace

namespace {

// A hive file that is a FIFO is never waited for: reads find nothing and
// writes fail, at once.
TEST(WinRegistry, AFifoHiveIsNeverWaitedFor) {
  const auto hive = win::RootFolder() / "registry" / "HKEY_CURRENT_USER.reg";
  std::filesystem::create_directories(hive.parent_path());
  // mkfifo fails if the name is taken, so the hive goes first, with whatever keys it held.
  std::filesystem::remove(hive);
  ASSERT_EQ(::mkfifo(hive.c_str(), 0600), 0);
  HKEY key = nullptr;
  // Opening a FIFO in the ordinary way blocks until the other end is opened, and nobody does that
  // here, so a call that waited would hang the test.
  EXPECT_NE(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Fifo", 0, KEY_READ, &key), ERROR_SUCCESS);
  EXPECT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\Fifo", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_ACCESS_DENIED);
  // The FIFO must not stay behind, since other tests keep their keys in this same hive.
  std::filesystem::remove(hive);
}

}  // namespace

namespace {

TEST(WinRegistry, EnumValueAWalksValuesInOrderAndSaysWhatDoesNotFit) {
  HKEY key = Create(HKEY_CURRENT_USER, u"Software\\KsEnumValueA");
  const DWORD seven = 7;
  // Three characters and the NUL are 8 bytes here and come back as 4 through the ANSI call.
  const std::string text = TextBytes(u"\u00E9t\u00E9");
  ASSERT_EQ(RegSetValueExW(key, u"Text", 0, REG_SZ, reinterpret_cast<const BYTE*>(text.data()),
                           static_cast<DWORD>(text.size())),
            ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExW(key, u"Seven", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&seven), 4), ERROR_SUCCESS);

  char name[16];
  BYTE data[16];
  DWORD nameChars = sizeof name, size = sizeof data, type = 0;
  ASSERT_EQ(RegEnumValueA(key, 0, name, &nameChars, nullptr, &type, data, &size), ERROR_SUCCESS);
  EXPECT_EQ(std::string(name), "Text");
  // The count coming out leaves out the NUL, though the room going in must include it.
  EXPECT_EQ(nameChars, 4u);
  EXPECT_EQ(type, REG_SZ);
  EXPECT_EQ(Bytes(data, size), std::string("\xE9t\xE9\0", 4));  // the ANSI code page, with its NUL

  // Both counts were overwritten with results and have to say again how much room there is.
  nameChars = sizeof name;
  size = sizeof data;
  ASSERT_EQ(RegEnumValueA(key, 1, name, &nameChars, nullptr, &type, data, &size), ERROR_SUCCESS);
  EXPECT_EQ(std::string(name), "Seven");
  EXPECT_EQ(type, REG_DWORD);
  EXPECT_EQ(Bytes(data, size), Bytes(&seven, 4));

  nameChars = sizeof name;
  EXPECT_EQ(RegEnumValueA(key, 2, name, &nameChars, nullptr, &type, data, &size), ERROR_NO_MORE_ITEMS);

  // The name needs room for its NUL; the data its whole size, reported back.
  nameChars = 4;
  size = sizeof data;
  // "Text" with its NUL needs 5, so 4 is one short even though the letters would fit.
  EXPECT_EQ(RegEnumValueA(key, 0, name, &nameChars, nullptr, &type, data, &size), ERROR_MORE_DATA);
  nameChars = sizeof name;
  size = 3;
  EXPECT_EQ(RegEnumValueA(key, 0, name, &nameChars, nullptr, &type, data, &size), ERROR_MORE_DATA);
  EXPECT_EQ(size, 4u);
  // Only the size.
  nameChars = sizeof name;
  size = 0;
  EXPECT_EQ(RegEnumValueA(key, 1, name, &nameChars, nullptr, &type, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(size, 4u);
  EXPECT_EQ(RegEnumValueA(key, 0, nullptr, &nameChars, nullptr, &type, data, &size), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(RegEnumValueA(key, 0, name, &nameChars, nullptr, &type, data, nullptr), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(RegEnumValueA(reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(0x7777)), 0, name, &nameChars, nullptr,
                          &type, data, &size),
            ERROR_INVALID_HANDLE);
  RegCloseKey(key);
  // Deleting the key lets a repeat start with no values, so "Text" is at index 0 again.
  RegDeleteKeyW(HKEY_CURRENT_USER, u"Software\\KsEnumValueA");
}

}  // namespace
