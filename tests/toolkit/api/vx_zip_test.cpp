// VxZip through its public members only: properties, the write path, the
// success flag, the result ring and what an object without an
// implementation answers.
#include "toolkit/api/vx_zip.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/run_program.h"
#include "tests/support/test_root.h"
#include "tests/toolkit/api/api_test_helpers.h"
#include "tests/toolkit/zip/zip_test_helpers.h"
#include "toolkit/api/vx_task.h"
#include "toolkit/api/vx_zip_entry.h"
#include "toolkit/io/task.h"

namespace fs = std::filesystem;
using zip_test::ZipFolder;

namespace {

// A std::string may not be built from a null pointer, so null becomes "(null)". An unexpected null
// then shows up as a failed comparison and cannot be mistaken for an empty text.
std::string text(const char* s) { return s ? s : "(null)"; }

TEST(VxZip, NewObjectDefaults) {
  VxZip zip;
  EXPECT_EQ(zip.get_NumEntries(), 0);
  EXPECT_EQ(zip.get_NumFileEntries(), 0);
  EXPECT_FALSE(zip.get_OpenResetFlag());
  EXPECT_EQ(zip.get_EventCallback(), nullptr);
  EXPECT_EQ(zip.get_HeartbeatMs(), 0);
  EXPECT_EQ(zip.get_PercentDoneScale(), 100);
  EXPECT_EQ(text(zip.fileName()), "unnamed.zip");
  EXPECT_EQ(text(zip.appendFromDir()), ".");
  EXPECT_EQ(text(zip.tempDir()), ".");
  EXPECT_EQ(text(zip.compressionMethodName()), "deflate");
  EXPECT_EQ(text(zip.passwordCharset()), "ansi");
  EXPECT_EQ(zip.get_CipherKeyLength(), 128);
  EXPECT_TRUE(zip.get_ReplaceExistingFiles());
  EXPECT_TRUE(zip.get_IgnoreAccessDenied());
  EXPECT_FALSE(zip.get_CaseSensitive());
  EXPECT_EQ(zip.get_Encryption(), 0);
}

// The two ends are treated differently. A value below 10 falls back to the default 100, not to the
// nearest bound, so 5 gives 100; a value above 100000 is cut to 100000, so 200000 gives 100000.
// Both bounds are themselves valid.
TEST(VxZip, PercentDoneScaleIsClamped) {
  const struct {
    int given, stored;
  } cases[] = {{5, 100}, {10, 10}, {200000, 100000}, {100000, 100000}, {-1, 100}};
  VxZip zip;
  // The cases share one object, so their order counts: -1 comes after 100000, and reading 100 then
  // shows that a low value resets the scale and does not leave the old one in place.
  for (const auto& c : cases) {
    zip.put_PercentDoneScale(c.given);
    EXPECT_EQ(zip.get_PercentDoneScale(), c.stored) << c.given;
  }
}

TEST(VxZip, TextPropertiesRoundTripInBothEncodings) {
  struct Property {
    const char* name;
    std::function<void(VxZip&, const char*)> put;
    std::function<const char*(VxZip&)> get;
    std::function<void(VxZip&, VxString&)> getInto;
  };
// The macro pastes the name into the put_ and get_ members and keeps it as text for failure
// messages. Its trailing comma separates the elements, so a property added to the list macro is
// tested here without further code.
#define KS_PROPERTY(name, getter)                                             \
  Property{#name, [](VxZip& z, const char* t) { z.put_##name(t); },           \
           [](VxZip& z) { return z.getter(); },                               \
           [](VxZip& z, VxString& s) { z.get_##name(s); }},
  const std::vector<Property> properties = {KS_VXZIP_TEXT_PROPERTIES(KS_PROPERTY)};
#undef KS_PROPERTY
  // "Grüße" as utf-8 and as windows-1252.
  const std::string utf8 = "Gr\xc3\xbc\xc3\x9f" "e";
  // The final "e" is a literal of its own because a hex escape takes in every hex digit that
  // follows: "\xdfe" would be read as one number too large for a char.
  const std::string ansi = "Gr\xfc\xdf" "e";
  for (const auto& p : properties) {
    // The method name is kept lower-cased; it has its own case below.
    if (std::string(p.name) == "CompressionMethodName") continue;
    // A new object for each property, since the loop body leaves the Utf8 flag on and the first
    // put needs it off.
    VxZip zip;
    p.put(zip, ansi.c_str());
    EXPECT_EQ(text(p.get(zip)), ansi) << p.name;
    // The flag decides only how text crosses the interface. What was put as windows-1252 is now
    // read as UTF-8 without being put again.
    zip.put_Utf8(true);
    EXPECT_EQ(text(p.get(zip)), utf8) << p.name;
    VxString out;
    p.getInto(zip, out);
    EXPECT_EQ(text(out.GetUtf8()), utf8) << p.name;
    p.put(zip, "second");
    EXPECT_EQ(text(p.get(zip)), "second") << p.name;
  }
}

TEST(VxZip, ScalarPropertiesRoundTrip) {
  struct Property {
    const char* name;
    std::function<void(VxZip&, bool)> put;
    std::function<bool(VxZip&)> get;
  };
#define KS_PROPERTY(name) \
  Property{#name, [](VxZip& z, bool on) { z.put_##name(on); }, [](VxZip& z) { return z.get_##name(); }},
  // KS_PROPERTY ends with a comma, so these two flags can follow the list macro directly.
  const std::vector<Property> flags = {KS_VXZIP_FLAG_PROPERTIES(KS_PROPERTY) KS_PROPERTY(TraditionalEncryption)
                                           KS_PROPERTY(AbortCurrent)};
#undef KS_PROPERTY
  for (const auto& f : flags) {
    VxZip zip;
    // Going back to true after false shows that the property can be switched both ways, whatever
    // value a new object starts with.
    for (bool on : {true, false, true}) {
      f.put(zip, on);
      EXPECT_EQ(f.get(zip), on) << f.name;
    }
  }
  VxZip zip;
  zip.put_OemCodePage(65001);
  EXPECT_EQ(zip.get_OemCodePage(), 65001);
  zip.put_HeartbeatMs(250);
  EXPECT_EQ(zip.get_HeartbeatMs(), 250);
  zip.put_CipherKeyLength(256);
  EXPECT_EQ(zip.get_CipherKeyLength(), 256);
  // Traditional encryption is reported as kind 0; a later kind replaces it.
  zip.put_TraditionalEncryption(true);
  EXPECT_EQ(zip.get_Encryption(), 0);
  // Kind 0 is also what a new object reports, so the check above cannot tell the two apart. Moving
  // to 4 first makes the next step meaningful: switching traditional encryption off must not reset
  // a kind chosen since.
  zip.put_Encryption(4);
  EXPECT_EQ(zip.get_Encryption(), 4);
  zip.put_TraditionalEncryption(false);
  EXPECT_EQ(zip.get_Encryption(), 4);
  // Blanks around the name are dropped and its letters lower-cased, which is why the round trip of
  // the text properties leaves this one out.
  zip.put_CompressionMethodName(" BZip2 ");
  EXPECT_EQ(text(zip.compressionMethodName()), "bzip2");
}

TEST(VxZip, SelfExtractorSettings) {
  VxZip zip;
  // Defaults: ShowMain and ShowProgress on, so their Hide forms are off.
  EXPECT_FALSE(zip.get_SfxHideMain());
  EXPECT_FALSE(zip.get_SfxHideProgress());
  EXPECT_TRUE(zip.get_SfxWaitForSetup());
  EXPECT_FALSE(zip.get_SfxAutoTemp());
  EXPECT_FALSE(zip.get_SfxShowFin());
  zip.put_SfxHideMain(true);
  zip.put_SfxAutoTemp(true);
  EXPECT_TRUE(zip.get_SfxHideMain());
  // A Hide property is stored inverted under its Show key, so hiding the main window writes "0" to
  // ShowMain, while AutoTemp keeps its sense and writes "1".
  EXPECT_EQ(text(zip.sfxConfigValue("ShowMain")), "0");
  EXPECT_EQ(text(zip.sfxConfigValue("AutoTemp")), "1");
// The key must be a string literal, as it is joined to "v " at compile time. Each key gets its own
// value, such as "v SetupExe", so two properties that shared a key would be noticed. The value is
// read through the named getter and through the key.
#define KS_SFX_TEXT(name, getter, key)                      \
  zip.put_##name("v " key);                                 \
  EXPECT_EQ(text(zip.getter()), "v " key);                  \
  EXPECT_EQ(text(zip.getSfxConfigValue(key)), "v " key);
  KS_VXZIP_SFX_TEXT(KS_SFX_TEXT)
#undef KS_SFX_TEXT
  zip.SetSfxConfigValue("DeleteAfterSetup", "1");
  EXPECT_TRUE(zip.get_LastMethodSuccess());
  VxString out;
  EXPECT_TRUE(zip.GetSfxConfigValue("DeleteAfterSetup", out));
  EXPECT_EQ(text(out.GetUtf8()), "1");
  EXPECT_FALSE(zip.GetSfxConfigValue("NoSuchKey", out));
  // The pointer form answers null for an unknown key, which keeps it apart from a key with an
  // empty value.
  EXPECT_EQ(zip.sfxConfigValue("NoSuchKey"), nullptr);
  const std::string xml = text(zip.sfxConfigXml());
  EXPECT_NE(xml.find("<SetupExe>v SetupExe</SetupExe>"), std::string::npos) << xml;
  EXPECT_NE(xml.find("<DeleteAfterSetup>1</DeleteAfterSetup>"), std::string::npos) << xml;
  // A whole document replaces the settings, as leniently parsed as any
  // document: text without an element leaves no setting.
  zip.put_SfxConfigXml("<SfxConfig>\n  <ShowFin> 1 </ShowFin>\n</SfxConfig>");
  EXPECT_TRUE(zip.get_LastMethodSuccess());
  // ShowFin was off before, so the value comes from the document. The blanks around the 1 are
  // trimmed, and the XML written back below has none.
  EXPECT_TRUE(zip.get_SfxShowFin());
  // SetupExe was set above and is not in the new document: loading replaces the settings and does
  // not merge them.
  EXPECT_FALSE(zip.GetSfxConfigValue("SetupExe", out));
  const std::string loaded = text(zip.sfxConfigXml());
  EXPECT_NE(loaded.find("<ShowFin>1</ShowFin>"), std::string::npos) << loaded;
  zip.put_SfxConfigXml("no element here");
  EXPECT_FALSE(zip.get_SfxShowFin());
  EXPECT_FALSE(zip.GetSfxConfigValue("ShowFin", out));
}

TEST(VxZip, EleventhTextResultReusesTheFirstSlot) {
  VxZip zip;
  zip.put_Comment("first");
  // This call takes the first of ten slots, and the nine calls in the loop take the others. The
  // first text must outlive both those calls and the change of the property, so the slot holds a
  // copy and not the property's own buffer.
  const char* first = zip.comment();
  EXPECT_EQ(text(first), "first");
  zip.put_Comment("later");
  for (int i = 0; i < 9; ++i) zip.comment();
  EXPECT_EQ(text(first), "first");
  // The eleventh call takes the first slot again; `first` may no longer be
  // read from then on.
  EXPECT_EQ(text(zip.comment()), "later");
}

TEST(VxZip, MembersReportedAsDoneLeaveTheFlagTrue) {
  // SetCompressionLevel is given 42, beyond deflate's highest level of 9, and still counts as
  // done.
  const std::vector<std::pair<const char*, std::function<void(VxZip&)>>> members = {
      {"CloseZip", [](VxZip& z) { z.CloseZip(); }},
      {"SetCompressionLevel", [](VxZip& z) { z.SetCompressionLevel(42); }},
      {"SetPassword", [](VxZip& z) { z.SetPassword("pw"); }},
      {"AddSkippedDirName", [](VxZip& z) { z.AddSkippedDirName("C:\\a\\.git"); }},
      {"AddStoredExtension", [](VxZip& z) { z.AddStoredExtension(".MP3"); }},
      {"RemoveStoredExtension", [](VxZip& z) { z.RemoveStoredExtension("mp3"); }},
  };
  for (const auto& [name, call] : members) {
    VxZip zip;
    // Opening a missing archive sets the flag to false first. Without that, a member that never
    // touches the flag could pass on a value left from before.
    EXPECT_FALSE(zip.OpenZip("C:\\missing.zip"));
    ASSERT_FALSE(zip.get_LastMethodSuccess());
    call(zip);
    EXPECT_TRUE(zip.get_LastMethodSuccess()) << name;
  }
  VxZip zip;
  zip.SetPassword("secret");
  EXPECT_EQ(text(zip.encryptPassword()), "secret");
  EXPECT_EQ(text(zip.decryptPassword()), "secret");
  zip.AddStoredExtension(".MP3");
  // The leading dot and the case do not matter: ".MP3" was added and "mp3" is found.
  EXPECT_TRUE(zip.IsStoredExtension("mp3"));
  // "*" empties the whole list, so jpg, which this test never added, is not found either.
  zip.RemoveStoredExtension("*");
  EXPECT_FALSE(zip.IsStoredExtension("mp3"));
  EXPECT_FALSE(zip.IsStoredExtension("jpg"));
}

// NewZip returns true while the flag still holds the failure of OpenZip. Callers have to go by the
// return value here, not by get_LastMethodSuccess.
TEST(VxZip, NewZipLeavesTheFlagAlone) {
  VxZip zip;
  EXPECT_FALSE(zip.OpenZip("C:\\missing.zip"));
  EXPECT_TRUE(zip.NewZip("C:\\new.zip"));
  EXPECT_FALSE(zip.get_LastMethodSuccess());
  EXPECT_EQ(text(zip.fileName()), "C:\\new.zip");
}

// Without a task there is no caller to adopt; the object keeps its own.
TEST(VxZip, AdoptTaskCallerWithoutATaskKeepsTheObject) {
  VxZip zip;
  EXPECT_FALSE(zip.AdoptTaskCaller(nullptr));
  // NewZip needs an implementation, so its success shows that the refused call did not take it
  // away.
  EXPECT_TRUE(zip.NewZip("C:\\still.zip"));
}

// A task hands the zip or entry object it was built on to another public
// object of that class; a task of the other class, or of none, is refused
// and the object keeps its own.
TEST(VxZip, AdoptTaskCallerTakesTheObjectATaskWasBuiltOn) {
  // The tasks are never started; the function is there only because setTaskFunction takes one
  // along with the object.
  const TaskFunction nothing = [](ImplBase*, TaskImpl*) { return true; };
  VxZip source;
  source.put_Comment("from the task");
  ASSERT_TRUE(source.NewZip("C:\\adopt.zip"));
  std::unique_ptr<VxZipEntry> entry(source.AppendString("a.txt", "x"));
  ASSERT_NE(entry, nullptr);
  TaskImpl* zipTask = TaskImpl::create();
  zipTask->setTaskFunction(source.getImplIfValid(), nothing);
  VxTask onZip(zipTask);
  TaskImpl* entryTask = TaskImpl::create();
  entryTask->setTaskFunction(entry->getImplIfValid(), nothing);
  VxTask onEntry(entryTask);
  VxTask empty;

  VxZip other;
  other.put_Comment("own");
  // The refusals are checked before the accepted task, because "own" can no longer be read once
  // the other object has been adopted.
  EXPECT_FALSE(other.AdoptTaskCaller(&onEntry));
  EXPECT_FALSE(other.AdoptTaskCaller(&empty));
  EXPECT_EQ(text(other.comment()), "own");
  EXPECT_TRUE(other.AdoptTaskCaller(&onZip));
  EXPECT_EQ(text(other.comment()), "from the task");

  VxZipEntry fresh;
  // The same check with the classes swapped: the zip's task is now the one refused.
  EXPECT_FALSE(fresh.AdoptTaskCaller(&onZip));
  EXPECT_TRUE(fresh.AdoptTaskCaller(&onEntry));
  EXPECT_EQ(text(fresh.fileName()), "a.txt");
}

// The copy has no implementation: every member answers nothing.
TEST(VxZip, CopiedObjectAnswersNothing) {
  VxZip original;
  original.put_Comment("kept");
  VxZip copy(original);
  EXPECT_FALSE(copy.OpenZip("C:\\a.zip"));
  EXPECT_FALSE(copy.NewZip("C:\\a.zip"));
  EXPECT_FALSE(copy.AppendFiles("C:\\a", true));
  EXPECT_FALSE(copy.WriteZipAndClose());
  EXPECT_EQ(copy.Unzip("C:\\out"), -1);
  EXPECT_EQ(copy.get_NumEntries(), 0);
  // A new object answers 100 here and true for ReplaceExistingFiles. The 0 and false show that
  // such defaults live in the implementation, which the copy lacks.
  EXPECT_EQ(copy.get_PercentDoneScale(), 0);
  EXPECT_FALSE(copy.get_ReplaceExistingFiles());
  EXPECT_EQ(text(copy.comment()), "");
  copy.put_Comment("ignored");
  copy.CloseZip();
  EXPECT_EQ(text(copy.comment()), "");
  VxZip assigned;
  assigned.put_Comment("own");
  // Assignment transfers nothing either: the target keeps its own implementation and comment, and
  // the source is unchanged.
  assigned = original;
  EXPECT_EQ(text(assigned.comment()), "own");
  EXPECT_EQ(text(original.comment()), "kept");
  VxZip* made = VxZip::createNew();
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(text(made->fileName()), "unnamed.zip");
  // Dispose does not free the object itself, so the delete is still needed.
  made->Dispose();
  delete made;
}

TEST(VxZip, CallbackIsHeldOnceAndSeesZipEvents) {
  ZipFolder dir("vx_events");
  ks::test::WriteFile(dir.hostOf("src/a.txt"), "alpha");
  std::vector<std::string> events;
  // The recorder writes into events, so events is declared first. The zip comes last and is
  // destroyed before the callback it refers to.
  api_test::RecordingZipProgress progress(events);
  VxZip zip;
  zip.put_EventCallback(&progress);
  zip.put_EventCallback(&progress);
  EXPECT_EQ(zip.get_EventCallback(), &progress);
  ASSERT_TRUE(zip.NewZip(dir.win("out.zip").c_str()));
  ASSERT_TRUE(zip.AppendFiles(dir.win("src").c_str(), true)) << zip.lastErrorText();
  ASSERT_TRUE(zip.WriteZipAndClose()) << zip.lastErrorText();
  // Compares only the start of each event, as rfind from position 0 can match nowhere else; events
  // may carry further text after the prefix.
  const auto has = [&](const std::string& prefix) {
    for (const auto& e : events)
      if (e.rfind(prefix, 0) == 0) return true;
    return false;
  };
  EXPECT_TRUE(has("writeZipBegin"));
  EXPECT_TRUE(has("toBeZipped a.txt"));
  EXPECT_TRUE(has("writeZipEnd"));
  zip.put_EventCallback(nullptr);
  EXPECT_EQ(zip.get_EventCallback(), nullptr);
}

}  // namespace
