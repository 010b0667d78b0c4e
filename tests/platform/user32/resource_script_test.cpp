/*
 * Feeds resource scripts to the parser and checks the dialogs, strings, menus and files that come
 * out, then follows the same data through bundles and the Windows load functions. A bundle packs a
 * script with the bytes of the files it names, and a resource library is such a bundle loaded from
 * disk. The parser and the bundle reader report failure through an error string, the load
 * functions through their result and GetLastError. The load tests depend on ids and texts built
 * into the test program and into uitestres.dll, so a change there must be matched here.
 */
#include "platform/user32/resource_script.h"

#include <gtest/gtest.h>

#include "platform/kernel32/last_error.h"
#include "platform/kernel32/win_library.h"
#include "platform/kernel32/win_text.h"
#include "tests/support/test_root.h"

namespace {

// Lets UTF-16 results be compared with plain UTF-8 literals.
std::string U8(const std::u16string& s) { return win::Utf16ToUtf8(s); }

TEST(ResourceScript, ParsesDialogsStringsMenusAndFiles) {
  const std::string text =
      "DIALOG 7 1 2 300 200   # comment\n"
      "  CAPTION \"Title \\\"q\\\"\"\n"
      "  FONT 9 \"Arial\"\n"
      "  STYLE WS_POPUP|0x40\n"
      "  CONTROL 10 BUTTON \"Go\" 1 2 3 4 BS_AUTOCHECKBOX | WS_TABSTOP\n"
      "  CONTROL 11 SysListView32 \"\" 5 6 7 8 HIDDEN\n"
      "END\n"
      "STRINGTABLE\n  5 \"caf\xC3\xA9\"\nEND\n"
      "MENU 3\n  POPUP \"P\"\n    ITEM 40 \"A\" GRAYED\n    SEPARATOR\n  END\nEND\n"
      "BITMAP 9 \"b.bmp\"\n";
  std::string error;
  // The map supplies the bytes of b.bmp, so the BITMAP statement needs no file on disk.
  auto s = ui::ParseResourceScript(text, "t.rc", {{"b.bmp", "BMdata"}}, true, &error);
  ASSERT_TRUE(s) << error;
  const ui::DialogTemplate& d = s->dialogs.at(7);
  EXPECT_EQ(U8(d.caption), "Title \"q\"");
  EXPECT_EQ(U8(d.fontFace), "Arial");
  EXPECT_EQ(d.fontPoints, 9);
  // Names and hex numbers mix in one style. A dialog keeps exactly what its script says, while the
  // controls below also gain WS_CHILD and, unless HIDDEN, WS_VISIBLE.
  EXPECT_EQ(d.style, WS_POPUP | 0x40u);
  EXPECT_EQ(d.cx, 300);
  ASSERT_EQ(d.controls.size(), 2u);
  EXPECT_EQ(U8(d.controls[0].className), "Button");  // aliases become the class name
  EXPECT_EQ(d.controls[0].style, BS_AUTOCHECKBOX | WS_TABSTOP | WS_CHILD | WS_VISIBLE);
  EXPECT_EQ(d.controls[1].style & WS_VISIBLE, 0u);
  // Lines count from 1: DIALOG is 1, CAPTION 2, FONT 3, STYLE 4, and the two CONTROL lines are 5
  // and 6.
  EXPECT_EQ(d.controls[1].line, 6);
  EXPECT_EQ(s->strings.at(5), u"caf\u00E9");
  const auto& popup = s->menus.at(3).items.at(0);
  EXPECT_EQ(popup.flags, MF_POPUP);
  ASSERT_EQ(popup.children.size(), 2u);
  EXPECT_EQ(popup.children[0].id, 40u);
  EXPECT_EQ(popup.children[0].flags, MF_GRAYED);
  EXPECT_EQ(popup.children[1].flags, MF_SEPARATOR);
  // The type is found in any case: lower case here, upper case below. This must be an ASSERT, as
  // the last check dereferences the same lookup.
  ASSERT_NE(s->FindFile(u"bitmap", 9), nullptr);
  // A UTF-8 byte order mark before the first statement is skipped, not read as part of the word
  // STRINGTABLE.
  auto bom = ui::ParseResourceScript("\xEF\xBB\xBFSTRINGTABLE\n 1 \"a\"\nEND\n", "bom.rc", {}, true, &error);
  ASSERT_TRUE(bom) << error;
  EXPECT_EQ(bom->strings.at(1), u"a");
  EXPECT_EQ(s->FindFile(u"BITMAP", 9)->bytes, "BMdata");
}

// The text is a std::string, not a pointer, because one case builds its script at run time.
struct Malformed {
  const char* name;
  std::string text;
  std::string error;  // the whole message
};

TEST(ResourceScript, RefusesMalformedScriptsSayingWhereAndWhat) {
  // Blank lines count towards the line number, a string left open is reported where it starts, and
  // a duplicate id where it is used the second time.
  const Malformed cases[] = {
      {"unknown statement", "FOO 1\n", "m.rc:1: expected DIALOG, STRINGTABLE, MENU, BITMAP, GIF, ICON or CURSOR, found 'FOO'"},
      {"missing id", "\nDIALOG\n", "m.rc:2: expected a dialog id, found end of line"},
      {"id out of range", "DIALOG 70000 0 0 1 1\nEND\n", "m.rc:1: expected a dialog id (1 to 65535), found '70000'"},
      {"not a number", "DIALOG 1 0 0 x 1\nEND\n", "m.rc:1: expected the dialog width (0 to 32767), found 'x'"},
      {"unclosed dialog", "DIALOG 1 0 0 1 1\n  CAPTION \"a\"\n", "m.rc:2: expected END of the DIALOG"},
      {"unclosed string", "STRINGTABLE\n 1 \"abc\nEND\n", "m.rc:2: expected a closing '\"'"},
      {"bad escape", "STRINGTABLE\n 1 \"a\\q\"\nEND\n", "m.rc:2: expected a known escape (\\n \\r \\t \\\" \\\\), found '\\q'"},
      {"unknown class", "DIALOG 1 0 0 1 1\n CONTROL 5 Slider \"\" 0 0 1 1\nEND\n", "m.rc:2: expected a known control class, found 'Slider'"},
      {"unknown style", "DIALOG 1 0 0 1 1\n CONTROL 5 Button \"\" 0 0 1 1 BS_FANCY\nEND\n",
       "m.rc:2: expected a known style name, found 'BS_FANCY'"},
      {"dangling bar", "DIALOG 1 0 0 1 1\n STYLE WS_POPUP|\nEND\n", "m.rc:2: expected a style name or number, found end of line"},
      {"duplicate control", "DIALOG 1 0 0 1 1\n CONTROL 5 Button \"\" 0 0 1 1\n CONTROL 5 Static \"\" 0 0 1 1\nEND\n",
       "m.rc:3: expected a control id not used before in dialog 1, found 5"},
      {"duplicate dialog", "DIALOG 1 0 0 1 1\nEND\nDIALOG 1 0 0 1 1\nEND\n", "m.rc:3: expected a dialog id not used before, found 1"},
      {"duplicate string", "STRINGTABLE\n 1 \"a\"\n 1 \"b\"\nEND\n", "m.rc:3: expected a string id not used before, found 1"},
      {"extra tokens", "STRINGTABLE\n 1 \"a\" x\nEND\n", "m.rc:2: expected end of line, found 'x'"},
      {"missing file", "BITMAP 3 \"gone.bmp\"\n", "m.rc:1: expected a readable file, found \"gone.bmp\""},
      {"bad menu item flag", "MENU 1\n ITEM 2 \"a\" BOLD\nEND\n", "m.rc:2: expected GRAYED, CHECKED or end of line, found 'BOLD'"},
      {"menu too deep",
       "MENU 1\n" + [] {
         std::string s;
         for (int i = 0; i < 9; ++i) s += "POPUP \"p\"\n";
         return s;
       }(),
       "m.rc:9: expected at most 8 nested menu levels"},
  };
  for (const auto& c : cases) {
    // Fresh for each case, so that a message left by the case before cannot pass for this one.
    std::string error;
    EXPECT_FALSE(ui::ParseResourceScript(c.text, "m.rc", {}, true, &error)) << c.name;
    EXPECT_EQ(error, c.error) << c.name;
  }
}

TEST(ResourceScript, BundleRoundTripsAndRefusesDamage) {
  ui::Bundle b;
  b.scriptName = "x.rc";
  b.script = "BITMAP 1 \"a.bmp\"\n";
  // The explicit length keeps all three bytes; without it the string would end at the leading zero
  // and be empty. Zero and newline bytes must survive the round trip.
  b.files["a.bmp"] = std::string("\0\n\x01", 3);
  std::string bytes = ui::WriteBundle(b);
  std::string error;
  auto back = ui::ReadBundle(bytes, &error);
  ASSERT_TRUE(back) << error;
  EXPECT_EQ(back->scriptName, "x.rc");
  EXPECT_EQ(back->script, b.script);
  EXPECT_EQ(back->files, b.files);

  // A bundle must be used up exactly: one byte less or more is refused. The last case promises 100
  // bytes where only 3 follow.
  const std::pair<const char*, std::string> damaged[] = {
      {"empty", ""},
      {"wrong magic", "KSRES2\n1\nx\n0\n"},
      {"truncated body", bytes.substr(0, bytes.size() - 1)},
      {"trailing bytes", bytes + "z"},
      {"huge count", "KSRES1\n99999999\n"},
      {"size beyond end", "KSRES1\n1\nx.rc\n100\nabc"},
  };
  for (const auto& [name, data] : damaged) EXPECT_FALSE(ui::ReadBundle(data, &error)) << name;
}

TEST(ProgramResources, CompiledScriptIsReachableThroughTheLoadFunctions) {
  WCHAR buf[64];
  EXPECT_EQ(LoadStringW(nullptr, 101, buf, 64), 16);
  EXPECT_EQ(std::u16string(buf), u"&About Sample...");
  // Room for 5 characters gives 4 and the terminator; the result counts only the 4.
  EXPECT_EQ(LoadStringW(nullptr, 102, buf, 5), 4);  // truncated, terminated
  EXPECT_EQ(std::u16string(buf), u"Line");
  const WCHAR* direct = nullptr;
  // With a size of 0, LoadStringW stores a pointer to the resource's own text in place of a copy.
  // That text need not end in a zero, so the returned length, 14, bounds the read below.
  EXPECT_EQ(LoadStringW(nullptr, 102, reinterpret_cast<LPWSTR>(&direct), 0), 14);
  EXPECT_EQ(std::u16string(direct, 14), u"Line \"two\"\tend");
  EXPECT_EQ(LoadStringW(nullptr, 999, buf, 64), 0);

  EXPECT_EQ(ui::ProgramInstance(), GetModuleHandleW(nullptr));
  HBITMAP strip = LoadBitmapW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(101));
  ASSERT_NE(strip, nullptr);
  BITMAP bm{};
  ASSERT_EQ(GetObjectW(strip, sizeof bm, &bm), int(sizeof bm));
  EXPECT_EQ(bm.bmWidth, 300);
  EXPECT_EQ(bm.bmHeight, 40);
  DeleteObject(strip);

  HRSRC gif = FindResourceW(nullptr, MAKEINTRESOURCEW(146), u"GIF");
  ASSERT_NE(gif, nullptr);
  EXPECT_EQ(SizeofResource(nullptr, gif), 14u);
  EXPECT_EQ(std::string(static_cast<const char*>(LockResource(LoadResource(nullptr, gif))), 6), "GIF89a");
  EXPECT_EQ(FindResourceW(nullptr, MAKEINTRESOURCEW(147), u"GIF"), nullptr);
  // Must directly follow the failed lookup, since a later call could overwrite the last error.
  EXPECT_EQ(GetLastError(), ERROR_RESOURCE_NAME_NOT_FOUND);

  HCURSOR hand = LoadCursorW(ui::ProgramInstance(), MAKEINTRESOURCEW(133));
  EXPECT_NE(hand, nullptr);
  EXPECT_EQ(hand, LoadCursorW(ui::ProgramInstance(), MAKEINTRESOURCEW(133)));  // shared per id
  EXPECT_EQ(LoadCursorW(ui::ProgramInstance(), MAKEINTRESOURCEW(134)), nullptr);
  // For cursors a null instance means the system's own, unlike the string and menu calls here,
  // where it means the program.
  EXPECT_NE(LoadCursorW(nullptr, IDC_ARROW), nullptr);

  HMENU menu = LoadMenuW(nullptr, MAKEINTRESOURCEW(300));
  ASSERT_NE(menu, nullptr);
  // The popup belongs to the menu, so only the menu is destroyed.
  HMENU popup = GetSubMenu(menu, 0);
  ASSERT_EQ(GetMenuItemCount(popup), 4);
  EXPECT_EQ(GetMenuItemID(popup, 2), 32779u);
  EXPECT_EQ(GetMenuState(popup, 32780, MF_BYCOMMAND) & MF_GRAYED, MF_GRAYED);
  DestroyMenu(menu);
  EXPECT_FALSE(IsMenu(popup));  // destroyed with its parent
}

TEST(ResourceLibrary, LoadLibraryFindsTheBundleBesideTheProgram) {
  HMODULE lib = LoadLibraryW(u"uitestres.dll");
  ASSERT_NE(lib, nullptr) << GetLastError();
  EXPECT_TRUE(ui::IsResourceLibrary(lib));
  // Width and height 0 without LR_DEFAULTSIZE keep the bitmap's own size, which the frame check
  // below relies on.
  HBITMAP b = static_cast<HBITMAP>(LoadImageW(lib, MAKEINTRESOURCEW(111), IMAGE_BITMAP, 0, 0, LR_LOADMAP3DCOLORS));
  ASSERT_NE(b, nullptr);
  BITMAP bm{};
  GetObjectW(b, sizeof bm, &bm);
  EXPECT_EQ(bm.bmWidth / 3, 100);  // a 301-pixel strip gives 100-pixel frames
  DeleteObject(b);
  WCHAR buf[32];
  EXPECT_GT(LoadStringW(lib, 7, buf, 32), 0);
  EXPECT_EQ(std::u16string(buf), u"from the library");
  // The program's own resources are not in the library.
  EXPECT_EQ(LoadBitmapW(lib, MAKEINTRESOURCEW(101)), nullptr);
  EXPECT_TRUE(FreeLibrary(lib));
  EXPECT_FALSE(ui::IsResourceLibrary(lib));
}

TEST(ResourceLibrary, DamagedBundleFileIsRefused) {
  auto dir = ks::test::MakeTempDir("bundles");
  // The sizes agree, as "FOO 1" is five bytes; what is wrong is the script inside, since FOO is no
  // statement.
  ks::test::WriteFile(dir / "bad.dll", "KSRES1\n1\nx.rc\n5\nFOO 1");
  EXPECT_EQ(ui::LoadResourceLibrary(dir / "bad.dll"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_BAD_FORMAT);
  // A missing file gives a different error from a damaged one, so a caller can tell them apart.
  EXPECT_EQ(ui::LoadResourceLibrary(dir / "missing.dll"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
}

}  // namespace
