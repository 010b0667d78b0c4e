// Cookie jars as XML files and as memory texts: names, round trips, one
// element per key, expiry, whole-file replacement, threads and modes.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/kernel32/win_files.h"
#include "platform/kernel32/win_text.h"
#include "tests/support/test_root.h"
#include "tests/toolkit/http/cache_test_helpers.h"
#include "toolkit/core/context_log.h"
#include "toolkit/core/hash_map.h"
#include "toolkit/core/impl_base.h"
#include "toolkit/io/file_sys.h"
#include "toolkit/io/progress_event_sink.h"
#include "toolkit/io/progress_monitor.h"
#include "toolkit/http/cookie_files.h"
#include "toolkit/http/http_cookie.h"
#include "toolkit/xml/xml_impl.h"

namespace {

// Builds cookies, saves them through CookieFiles, loads the jar again and checks what came
// through, both for XML text kept in a HashMap and for XML files on disk. The save and load
// helpers make a fresh CookieFiles and log for every call, so the stored jar is what links one
// step to the next. Tests for files pass a null map, and the parameterised fixture runs its tests
// once with a map and once without. File modes, a refused replacement and damaged jar text have a
// second fixture that works on files alone.
std::string str(const CharBuilder& sb) { return std::string(sb.getString(), sb.getSize()); }

std::string logText(VexmoorLog& log) {
  CharBuilder text;
  log.getText(text);
  return str(text);
}

// The defaults give cookies of the same name the same domain and path, and so the same key in the
// jar. A test that wants a second element has to change one of the three.
std::unique_ptr<HttpCookie> cookie(const char* name, const char* value, const char* domain = "www.example.com",
                                   const char* path = "/") {
  std::unique_ptr<HttpCookie> c(HttpCookie::create());
  c->setNameValue(name, value);
  c->setDomain(domain);
  c->path.setString(path);
  return c;
}

// Owns a loaded jar and treats a null one as empty, so a test can ask for the size without knowing
// whether the load returned a jar. The pointer from find belongs to the jar and is valid only
// while this object lives.
struct JarOwner {
  std::unique_ptr<CookieJar> jar;
  int size() const { return jar ? jar->numCookies() : 0; }
  HttpCookie* find(const char* name) const {
    for (int i = 0; jar && i < jar->numCookies(); ++i)
      if (jar->cookieAt(i)->name.equals(name)) return jar->cookieAt(i);
    return nullptr;
  }
};

// The path asked for is fixed at "/", yet cookies stored under /docs or /p come back too, so tests
// may count on the whole jar and not on a selection by path.
JarOwner load(const std::string& dir, HashMap* map, const char* domain, std::string* log = nullptr) {
  CookieFiles files;
  VexmoorLog l;
  // The unique_ptr takes over the jar that loadCookieJar returns, and it may hold null.
  JarOwner out{std::unique_ptr<CookieJar>(files.loadCookieJar(dir.c_str(), map, domain, "/", l))};
  if (log) *log = logText(l);
  return out;
}

// The host picks the jar, not the domain of the cookie: with the default host, cookies for
// .example.com and api.example.com land in the same example_com jar. The log is handed out whether
// or not the save succeeds.
bool save(const std::string& dir, HashMap* map, const HttpCookie& c, const char* host = "www.example.com",
          std::string* log = nullptr) {
  CookieFiles files;
  VexmoorLog l;
  const bool ok = files.saveCookie(dir.c_str(), map, host, c, l, nullptr);
  if (log) *log = logText(l);
  return ok;
}

TEST(CookieFiles, FileNamesAndPaths) {
  CookieFiles files;
  const std::pair<const char*, const char*> names[] = {
      {"www.example.co.uk", "example_co_uk.xml"},
      {".example.com", "example_com.xml"},
      {"https://WWW.Shop.Example.CO.UK:8080", "example_co_uk.xml"},
      {"api.example.co.uk", "example_co_uk.xml"},
      {"127.0.0.1", "127_0_0_1.xml"},
      {"localhost", "localhost.xml"},
      {"", nullptr},
      {".", nullptr},
      {"  ", nullptr},
  };
  for (const auto& [domain, name] : names) {
    // The old content shows that the output is cleared even when the domain is refused: the
    // expected text is then empty, not "stale".
    CharBuilder out("stale");
    EXPECT_EQ(files.getCookieFileName(domain, out), name != nullptr) << domain;
    EXPECT_EQ(str(out), name ? name : "") << domain;
  }
  // A slash is added only where the directory does not already end in a slash or a backslash, and
  // backslashes inside it stay as they are.
  const std::pair<const char*, const char*> paths[] = {
      {"C:\\cookies", "C:\\cookies/example_com.xml"},
      {"C:\\cookies\\", "C:\\cookies\\example_com.xml"},
      {"/var/jar/", "/var/jar/example_com.xml"},
  };
  for (const auto& [dir, path] : paths) {
    CharBuilder out;
    EXPECT_TRUE(files.getCookieFilePath(dir, "www.example.com", out));
    EXPECT_EQ(str(out), path);
  }
  // Unlike getCookieFileName, a refused domain leaves the output of getCookieFilePath as it was.
  CharBuilder out("kept");
  EXPECT_FALSE(files.getCookieFilePath("C:\\c", "", out));
  EXPECT_EQ(str(out), "kept");
}

// Cookie names become XML tags, which allow far fewer characters, so the escaping must be
// reversible or a loaded cookie would carry another name.
TEST(CookieFiles, NameEscapes) {
  // Some punctuation has a word of its own, as * gives __ASTERISK__; other bytes are written as X
  // and two hex digits. A digit is escaped only at the start, where XML forbids it: 1abc gives
  // __X31__abc, but _ga-1.x stays. UTF-8 text is escaped byte by byte, so one accented letter
  // gives two escapes.
  const std::pair<const char*, const char*> cases[] = {
      {"a*b|c", "a__ASTERISK__b__VERTBAR__c"},
      {"%[x]", "__PCT____LBRACK__x__RBRACK__"},
      {"SID", "SID"},
      {"_ga-1.x", "_ga-1.x"},
      {"1abc", "__X31__abc"},
      {"a<b>&\"c", "a__X3C__b__X3E____X26____X22__c"},
      {"a/b c=d", "a__X2F__b__X20__c__X3D__d"},
      {"\xC3\xA9t\xC3\xA9", "__XC3____XA9__t__XC3____XA9__"},
  };
  for (const auto& [name, tag] : cases) {
    CharBuilder escaped, back;
    escapeCookieName(name, escaped);
    EXPECT_EQ(str(escaped), tag);
    unescapeCookieName(escaped.getString(), back);
    EXPECT_EQ(str(back), name);
  }
}

// The parameter is true for memory jars and false for files; the test bodies are shared, so both
// kinds have to behave alike unless a test asks for map.
class CookieDirs : public ::testing::TestWithParam<bool> {
 protected:
  // Memory jars with the directory "memory", or files in a fresh folder.
  void SetUp() override {
    // Numbers the folders, so that a file test never finds the jar of an earlier one in this
    // process.
    static int serial = 0;
    if (GetParam()) {
      dir = "MEMORY";
      map = std::make_unique<HashMap>();
    } else {
      root = std::make_unique<http_test::CacheRoot>("cookies_" + std::to_string(serial++));
      // The jar folder is not made here, which leaves it to the first save to create it.
      dir = root->windows + "/jar";
    }
  }
  // The stored XML itself, read without CookieFiles, for checks on the format that a load would
  // hide.
  std::string jarText() const {
    if (map) {
      CharBuilder text;
      // A memory jar is filed under its bare file name, without the directory in front.
      map->getString("example_com.xml", text);
      return str(text);
    }
    return ks_read(http_test::hostOf(dir + "/example_com.xml"));
  }
  static std::string ks_read(const std::filesystem::path& p) { return http_test::readHostFile(p); }
  // Null for file jars, which is what save and load then hand on.
  HashMap* m() const { return map.get(); }

  // One of root and map is set and the other stays null, depending on the parameter.
  std::unique_ptr<http_test::CacheRoot> root;
  std::unique_ptr<HashMap> map;
  std::string dir;
};

// Names that need escapes, values with XML's own characters and the optional attributes must all
// come back as they were set. The three cookies differ in domain as well as name but are saved for
// one host, so they share a jar.
TEST_P(CookieDirs, RoundTripWithEscapedNames) {
  auto a = cookie("a*b|c", "v1");
  // The quotes are part of the value and must survive, as must the semicolon, which would end a
  // value in a cookie header. The leading dot of the domain has to be kept too.
  auto b = cookie("1st<x>", "\"quoted; value\"", ".example.com", "/docs");
  b->secure = true;
  b->expire.setString("Sat, 06 Nov 2094 08:49:37 GMT");
  b->priority.setString("High");
  auto c = cookie("amp", "a&b<c>", "api.example.com", "");
  for (const HttpCookie* x : {a.get(), b.get(), c.get()}) ASSERT_TRUE(save(dir, m(), *x));
  EXPECT_NE(jarText().find("a__ASTERISK__b__VERTBAR__c"), std::string::npos) << jarText();
  JarOwner jar = load(dir, m(), "www.example.com");
  ASSERT_EQ(jar.size(), 3);
  // The jar keeps the order of saving, so the first cookie saved is at index 0.
  EXPECT_EQ(str(jar.jar->cookieAt(0)->name), "a*b|c");
  HttpCookie* got = jar.find("1st<x>");
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(str(got->value), "\"quoted; value\"");
  EXPECT_EQ(str(got->domain), ".example.com");
  EXPECT_EQ(str(got->path), "/docs");
  EXPECT_TRUE(got->secure);
  EXPECT_EQ(str(got->expire), "Sat, 06 Nov 2094 08:49:37 GMT");
  EXPECT_EQ(str(got->priority), "High");
  EXPECT_EQ(str(jar.find("amp")->value), "a&b<c>");
  EXPECT_EQ(str(jar.find("amp")->domain), "api.example.com");
  // Every host of the base domain reads the same jar.
  EXPECT_EQ(load(dir, m(), "other.example.com").size(), 3);
  if (map) {
    // The jar must be in the map under its file name, and MEMORY must not have been taken for a
    // real folder.
    EXPECT_TRUE(map->contains("example_com.xml"));
    EXPECT_FALSE(FileSys::fileExistsUtf8("MEMORY/example_com.xml", nullptr));
  }
}

// A value XML cannot carry must not cost the jar its other cookies.
TEST_P(CookieDirs, ControlBytesInAValue) {
  auto good = cookie("good", "1");
  ASSERT_TRUE(save(dir, m(), *good));
  // XML 1.0 allows a tab in text but not the other control characters, not even as character
  // references, so the value has to be stored in some other form and turned back on loading.
  auto odd = cookie("odd", "a\x01b\x1f\tc");
  ASSERT_TRUE(save(dir, m(), *odd));
  JarOwner jar = load(dir, m(), "www.example.com");
  ASSERT_NE(jar.find("good"), nullptr) << jarText();
  ASSERT_NE(jar.find("odd"), nullptr) << jarText();
  EXPECT_EQ(str(jar.find("odd")->value), "a\x01b\x1f\tc");
}

// The key is domain, path and name joined by commas. Saving the same key again replaces the whole
// element instead of merging it, and another path makes another element.
TEST_P(CookieDirs, OneElementPerKey) {
  auto first = cookie("n", "1");
  first->expire.setString("Sat, 06 Nov 2094 08:49:37 GMT");
  // Set on the first cookie alone, like the expiry date, to show that nothing of the replaced
  // element is left over.
  first->secure = true;
  ASSERT_TRUE(save(dir, m(), *first));
  auto again = cookie("n", "2");
  again->priority.setString("Low");
  ASSERT_TRUE(save(dir, m(), *again));
  auto otherPath = cookie("n", "3", "www.example.com", "/x");
  ASSERT_TRUE(save(dir, m(), *otherPath));
  const std::string text = jarText();
  std::size_t elements = 0;
  // The space after the tag name keeps the root element <cookies> out of the count, and the step
  // of one moves the search past the match just found.
  for (std::size_t at = 0; (at = text.find("<cookie ", at)) != std::string::npos; ++at) ++elements;
  EXPECT_EQ(elements, 2u) << text;
  // The attributes in the order of the format; absent ones gone.
  EXPECT_NE(text.find("<cookie key=\"www.example.com,/,n\" v=\"0\" priority=\"Low\">"), std::string::npos) << text;
  JarOwner jar = load(dir, m(), "www.example.com");
  ASSERT_EQ(jar.size(), 2);
  EXPECT_EQ(str(jar.jar->cookieAt(0)->value), "2");
  EXPECT_FALSE(jar.jar->cookieAt(0)->secure);
  EXPECT_EQ(str(jar.jar->cookieAt(1)->value), "3");
}

// An expired cookie works as a deletion: the save succeeds, writes no element for it and removes a
// stored one with the same key.
TEST_P(CookieDirs, ExpiredCookiesAreDropped) {
  auto live = cookie("live", "1");
  auto gone = cookie("gone", "2");
  ASSERT_TRUE(save(dir, m(), *live));
  ASSERT_TRUE(save(dir, m(), *gone));
  ASSERT_EQ(load(dir, m(), "www.example.com").size(), 2);
  // "gone=2; Max-Age=0" from the server deletes it.
  auto deletion = cookie("gone", "");
  // The past date is what makes this a deletion. Domain, path and name match the stored cookie,
  // while the value differs and plays no part.
  deletion->expire.setString("Thu, 01 Jan 1970 00:00:00 GMT");
  std::string log;
  ASSERT_TRUE(save(dir, m(), *deletion, "www.example.com", &log));
  EXPECT_NE(log.find("Cookie is expired.  Not saving and will delete if already exists."), std::string::npos);
  EXPECT_EQ(jarText().find("gone"), std::string::npos) << jarText();
  JarOwner jar = load(dir, m(), "www.example.com");
  ASSERT_EQ(jar.size(), 1);
  EXPECT_EQ(str(jar.jar->cookieAt(0)->name), "live");
  // An expired cookie never saved changes nothing.
  const std::string before = jarText();
  auto never = cookie("never", "x");
  never->expire.setString("Sun, 06 Nov 1994 08:49:37 GMT");
  EXPECT_TRUE(save(dir, m(), *never));
  EXPECT_EQ(jarText(), before);
  // Deleting the last one leaves a jar without cookies.
  live->expire.setString("Sun, 06 Nov 1994 08:49:37 GMT");
  ASSERT_TRUE(save(dir, m(), *live));
  std::string loadLog;
  // A jar emptied by deletion still exists, so the log speaks of empty XML and not of a missing
  // jar, as it does when nothing was ever saved.
  EXPECT_EQ(load(dir, m(), "www.example.com", &loadLog).size(), 0);
  EXPECT_NE(loadLog.find("Cookie XML is empty"), std::string::npos) << loadLog;
}

// Max-Age and Discard are stored for the version 1 cookie and dropped for the version 0 one: the
// same 60 seconds come back as 60 for v1 and as 0 for v0.
TEST_P(CookieDirs, MaxAgeAndDiscardByVersion) {
  auto v0 = cookie("v0", "a");
  v0->maxAge = 60;
  v0->discard = true;
  auto v1 = cookie("v1", "b");
  v1->version = 1;
  v1->maxAge = 60;
  v1->discard = true;
  ASSERT_TRUE(save(dir, m(), *v0));
  ASSERT_TRUE(save(dir, m(), *v1));
  JarOwner jar = load(dir, m(), "www.example.com");
  ASSERT_EQ(jar.size(), 2);
  EXPECT_EQ(jar.find("v0")->maxAge, 0);
  EXPECT_FALSE(jar.find("v0")->discard);
  EXPECT_EQ(jar.find("v1")->maxAge, 60);
  EXPECT_TRUE(jar.find("v1")->discard);
  EXPECT_EQ(jar.find("v1")->version, 1);
}

// Loading before any save is no error and gives no cookies, with a log line that differs between
// the two kinds of jar. A cookie without a name has no valid key, so saving it fails.
TEST_P(CookieDirs, NothingSavedYet) {
  std::string log;
  EXPECT_EQ(load(dir, m(), "www.example.com", &log).size(), 0);
  EXPECT_NE(log.find(map ? "No cookies exist yet." : "Cookie file does not yet exist. (this is not an error)"),
            std::string::npos)
      << log;
  auto nameless = cookie("", "x");
  EXPECT_FALSE(save(dir, m(), *nameless));
}

// A save puts one cookie into a jar that holds others, so two threads that both start from the
// same old jar would lose one of the additions. With 100 names from each thread, 200 cookies must
// be there at the end.
TEST_P(CookieDirs, TwoThreadsLoseNoCookie) {
  auto saver = [&](int thread) {
    for (int i = 0; i < 100; ++i) {
      // The thread number is part of the name, as in t0_5 and t1_5, so the threads never replace
      // each other's cookies.
      auto c = cookie(("t" + std::to_string(thread) + "_" + std::to_string(i)).c_str(), "v");
      EXPECT_TRUE(save(dir, m(), *c));
    }
  };
  if (map) {
    // A memory map is the caller's to guard: one thread at a time.
    saver(0);
    saver(1);
  } else {
    // Each save has its own CookieFiles, so whatever keeps the threads apart has to work across
    // objects.
    std::thread a(saver, 0), b(saver, 1);
    a.join();
    b.join();
  }
  EXPECT_EQ(load(dir, m(), "www.example.com").size(), 200);
}

INSTANTIATE_TEST_SUITE_P(MemoryAndFiles, CookieDirs, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Memory" : "Files"; });

class CookieJarFile : public ::testing::Test {
 protected:
  void SetUp() override {
    static int serial = 0;
    root = std::make_unique<http_test::CacheRoot>("jarfile_" + std::to_string(serial++));
    // Neither a nor b is made here, so the first save must create both levels.
    dir = root->windows + "/a/b";
    // The same jar as a path for std::filesystem, since CookieFiles is given the Windows form.
    file = http_test::hostOf(dir + "/example_com.xml");
  }
  std::unique_ptr<http_test::CacheRoot> root;
  std::string dir;
  std::filesystem::path file;
};

// Cookies can hold login sessions, so the jar must be readable by its owner alone, and so must
// both folders made for it, not just the innermost.
TEST_F(CookieJarFile, ModesOfNewFilesAndDirectories) {
  auto c = cookie("m", "1");
  ASSERT_TRUE(save(dir, nullptr, *c));
  EXPECT_EQ(http_test::modeOf(file), 0600);
  EXPECT_EQ(http_test::modeOf(file.parent_path()), 0700);
  EXPECT_EQ(http_test::modeOf(file.parent_path().parent_path()), 0700);
  // Rewrites keep the mode and leave no temporary file behind.
  auto d = cookie("m2", "2");
  ASSERT_TRUE(save(dir, nullptr, *d));
  EXPECT_EQ(http_test::modeOf(file), 0600);
  // One entry means the jar alone; a temporary file left by the second save would make it two.
  int entries = 0;
  for (const auto& e : std::filesystem::directory_iterator(file.parent_path())) {
    (void)e;
    ++entries;
  }
  EXPECT_EQ(entries, 1);
}

TEST_F(CookieJarFile, FailedReplaceKeepsTheOldJar) {
  auto first = cookie("first", "1");
  ASSERT_TRUE(save(dir, nullptr, *first));
  const std::string before = http_test::readHostFile(file);
  // A reader elsewhere that does not share deletion refuses the rename.
  const std::u16string wide = win::Utf8ToUtf16(dir + "/example_com.xml");
  // Sharing for reading lets the save still open and read the old jar, so it is the replacement
  // that fails.
  HANDLE held = CreateFileW(reinterpret_cast<LPCWSTR>(wide.c_str()), GENERIC_READ, FILE_SHARE_READ, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  auto second = cookie("second", "2");
  std::string log;
  // EXPECT and not ASSERT, so that the handle below is closed even when this check fails.
  EXPECT_FALSE(save(dir, nullptr, *second, "www.example.com", &log));
  CloseHandle(held);
  EXPECT_NE(log.find("Failed to save cookie jar XML"), std::string::npos) << log;
  EXPECT_EQ(http_test::readHostFile(file), before);
  int entries = 0;
  for (const auto& e : std::filesystem::directory_iterator(file.parent_path())) {
    (void)e;
    ++entries;
  }
  EXPECT_EQ(entries, 1);
  JarOwner jar = load(dir, nullptr, "www.example.com");
  ASSERT_EQ(jar.size(), 1);
  EXPECT_EQ(str(jar.jar->cookieAt(0)->name), "first");
}

// A jar that cannot be read does not block later saves: the next one writes a new jar, and what
// the old one held is gone.
TEST_F(CookieJarFile, UnreadableJarIsStartedAgain) {
  auto c = cookie("a", "1");
  ASSERT_TRUE(save(dir, nullptr, *c));
  ks::test::WriteFile(file, "this is no XML");
  std::string log;
  EXPECT_EQ(load(dir, nullptr, "www.example.com", &log).size(), 0);
  // The XML reader is lenient; either way no cookie comes out of it.
  EXPECT_TRUE(log.find("Failed to load cookie jar XML.") != std::string::npos ||
              log.find("Cookie XML is empty") != std::string::npos)
      << log;
  auto d = cookie("b", "2");
  ASSERT_TRUE(save(dir, nullptr, *d));
  JarOwner jar = load(dir, nullptr, "www.example.com");
  ASSERT_EQ(jar.size(), 1);
  EXPECT_EQ(str(jar.jar->cookieAt(0)->name), "b");
}

// What the lenient reader takes from a damaged jar besides well-formed
// cookie elements is not written back, so the saved jar reads back whole.
TEST_F(CookieJarFile, ForeignContentIsNotWrittenBack) {
  // This save is here to create the folders; its file is overwritten just below, so seed must not
  // be counted later.
  auto c = cookie("seed", "1");
  ASSERT_TRUE(save(dir, nullptr, *c));
  // Besides the cookie kept, the text has an attribute on the root, broken markup with CDATA, an
  // unknown attribute, a second child, a tag with a byte that is not UTF-8 and an element that is
  // no cookie.
  ks::test::WriteFile(file,
                      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<cookies junk=\"1\">\n"
                      "<<![CDATA[ v=\"x\" \xff\xff=\"y\"><old>2</old></x>\n"
                      "<cookie key=\"www.example.com,/,kept\" v=\"0\" other=\"z\"><kept>3</kept><extra/></cookie>\n"
                      "<cookie key=\"www.example.com,/,bad\" v=\"0\"><_\xff>4</_\xff></cookie>\n"
                      "<note>text</note>\n</cookies>\n");
  auto added = cookie("added", "5");
  ASSERT_TRUE(save(dir, nullptr, *added));
  const std::string text = http_test::readHostFile(file);
  EXPECT_EQ(text.find("CDATA"), std::string::npos) << text;
  EXPECT_EQ(text.find("other="), std::string::npos) << text;
  EXPECT_EQ(text.find("<extra"), std::string::npos) << text;
  EXPECT_EQ(text.find("<note"), std::string::npos) << text;
  JarOwner jar = load(dir, nullptr, "www.example.com");
  // The two are kept, which loses its extra attribute and child but not its value, and added. The
  // cookie with the bad tag is dropped whole.
  ASSERT_EQ(jar.size(), 2) << text;
  EXPECT_EQ(str(jar.find("kept")->value), "3");
  EXPECT_EQ(str(jar.find("added")->value), "5");
}

TEST_F(CookieJarFile, HandWrittenJar) {
  auto c = cookie("seed", "1");
  ASSERT_TRUE(save(dir, nullptr, *c));
  ks::test::WriteFile(file,
           "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<cookies>\n"
           "<cookie key=\"www.example.com,/,old\" v=\"0\" expire=\"Sun, 06 Nov 1994 08:49:37 GMT\"><old>1</old>"
           "</cookie>\n"
           "<cookie key=\"nocomma\" v=\"0\"><x>1</x></cookie>\n"
           "<cookie key=\",/,emptydomain\" v=\"0\"><x>1</x></cookie>\n"
           "<cookie key=\"www.example.com,/,\" v=\"0\"><x>1</x></cookie>\n"
           "<cookie key=\"www.example.com,/,nochild\" v=\"0\"></cookie>\n"
           "<cookie key=\"www.example.com,/p,kept\" v=\"1\" maxAge=\"5\" secure=\"yes\">"
           "<k__ASTERISK__>  spaced value  </k__ASTERISK__></cookie>\n"
           "</cookies>\n");
  JarOwner jar = load(dir, nullptr, "www.example.com");
  // Five of the six elements are passed over without spoiling the rest: one is expired, one has a
  // key without commas, one an empty domain, one an empty name, and one has no child to hold a
  // value.
  ASSERT_EQ(jar.size(), 1);
  HttpCookie* kept = jar.jar->cookieAt(0);
  // The name comes from the child's tag, unescaped, and not from the key, which says "kept" here.
  EXPECT_EQ(str(kept->name), "k*");
  // Spaces around the text belong to the value and are not trimmed.
  EXPECT_EQ(str(kept->value), "  spaced value  ");
  EXPECT_EQ(str(kept->path), "/p");
  EXPECT_EQ(kept->maxAge, 5);
  EXPECT_TRUE(kept->secure);
}

// Copies both texts into strings, so the events can be read after the save has returned.
class SavingRecorder : public ProgressEventSink {
 public:
  void progressInfo(const char* name, const char* value) override { events.emplace_back(name, value); }
  std::vector<std::pair<std::string, std::string>> events;
};

// The event goes to the caller, so it carries the value; the log does not.
TEST(CookieFiles, SavingEventCarriesTheValue) {
  HashMap map;
  auto c = cookie("sid", "SECRET&1");
  c->expire.setString("Sat, 06 Nov 2094 08:49:37 GMT");
  SavingRecorder sink;
  ProgressMonitor monitor(&sink, 0, 100, 0);
  CookieFiles files;
  VexmoorLog log;
  ASSERT_TRUE(files.saveCookie("memory", &map, "www.example.com", *c, log, &monitor));
  ASSERT_EQ(sink.events.size(), 1u);
  EXPECT_EQ(sink.events[0].first, "SavingCookie");
  XmlImpl* xml = XmlImpl::create();
  // The event's value is itself XML. The ampersand in the cookie value would break it if it were
  // not escaped, and parsing has to give it back.
  ASSERT_TRUE(xml->loadXml(CharBuilder(sink.events[0].second.c_str()), false, log));
  EXPECT_STREQ(xml->getTag(), "SavingCookie");
  const char* tags[] = {"CookieDir", "Name", "Value", "Domain", "Path", "Expire", "Priority"};
  // The priority was never set, yet its element is present and empty, so a receiver can rely on
  // seven children in this order.
  const char* texts[] = {"memory", "sid", "SECRET&1", "www.example.com", "/", "Sat, 06 Nov 2094 08:49:37 GMT", ""};
  ASSERT_EQ(xml->numChildren(), 7);
  for (int i = 0; i < 7; ++i) {
    CharBuilder content;
    xml->childContentAt(i, content);
    EXPECT_STREQ(xml->childTagAt(i), tags[i]);
    EXPECT_EQ(str(content), texts[i]) << tags[i];
  }
  // The object is given back through ImplBase and not with delete.
  ImplBase::releaseChecked(xml);
  EXPECT_EQ(logText(log).find("SECRET"), std::string::npos) << logText(log);
}

}  // namespace
