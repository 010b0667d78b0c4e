#pragma once
// The resource script: our text format for a module's resources, its parser,
// the bundle form in which compiled scripts travel (embedded in a program or
// as a resource library file) and the table of loaded resource modules.
//
// The format, one statement per line ('#' starts a comment, strings are in
// double quotes with \" \\ \n \r \t escapes, the text is UTF-8):
//
//   DIALOG <id> <x> <y> <width> <height>       size in dialog units
//     CAPTION "<text>"
//     FONT <points> "<face>"
//     STYLE <flags>                             e.g. WS_POPUP|WS_SYSMENU|0x40
//     EXSTYLE <flags>
//     CONTROL <id> <class> "<caption>" <x> <y> <width> <height> [<flags>] [HIDDEN]
//   END
//   STRINGTABLE
//     <id> "<text>"
//   END
//   MENU <id>
//     POPUP "<text>"
//       ITEM <id> "<text>" [GRAYED] [CHECKED]
//       SEPARATOR
//     END
//   END
//   BITMAP <id> "<file>"    GIF <id> "<file>"    ICON <id> "<file>"    CURSOR <id> "<file>"
//
// Controls are visible unless marked HIDDEN. Files are named relative to the
// script and travel with it in the bundle.
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/user32/win_resources.h"

namespace ui {

struct ControlTemplate {
  int id = 0;
  std::u16string className;  // the window class ("Button", "SysListView32", ...)
  std::u16string caption;
  int x = 0, y = 0, cx = 0, cy = 0;  // dialog units
  DWORD style = 0;                   // WS_VISIBLE is set unless HIDDEN
  DWORD exStyle = 0;
  int line = 0;
};

struct DialogTemplate {
  int id = 0;
  int x = 0, y = 0, cx = 0, cy = 0;  // dialog units
  std::u16string caption;
  std::u16string fontFace = u"MS Shell Dlg";
  int fontPoints = 8;
  DWORD style = 0;
  DWORD exStyle = 0;
  std::vector<ControlTemplate> controls;
};

struct MenuItemTemplate {
  std::u16string text;
  UINT id = 0;
  UINT flags = 0;  // MF_POPUP, MF_SEPARATOR, MF_GRAYED, MF_CHECKED
  std::vector<MenuItemTemplate> children;
};

struct MenuTemplate {
  int id = 0;
  std::vector<MenuItemTemplate> items;
};

// A resource that is a file's bytes (bitmap, GIF, icon, cursor).
struct FileResource {
  int id = 0;
  std::u16string type;  // "BITMAP", "GIF", "ICON", "CURSOR"
  std::string file;     // name inside the bundle
  std::string bytes;
};

struct ResourceScript {
  std::map<int, DialogTemplate> dialogs;
  std::map<int, std::u16string> strings;
  std::map<int, MenuTemplate> menus;
  std::vector<FileResource> files;  // in script order

  const FileResource* FindFile(std::u16string_view type, int id) const;
};

// Parses a script. On malformed input returns nullopt and sets `error` to
// "<fileName>:<line>: <what was expected>". `fileBytes` gives the content of
// each file the script names (by its name as written); with `requireFiles`,
// a file that is not in it is an error.
std::optional<ResourceScript> ParseResourceScript(std::string_view text, std::string_view fileName,
                                                  const std::map<std::string, std::string>& fileBytes,
                                                  bool requireFiles, std::string* error);

// The names of the files a script refers to, in order (for the compiler,
// which reads them before the real parse). Malformed lines are skipped here.
std::vector<std::string> ScriptFileNames(std::string_view text);

// Bundle: "KSRES1\n", the entry count, then for each entry its name, its
// byte count and its bytes, each number and name on a line of its own.
// Entry 0 is the script.
struct Bundle {
  std::string scriptName;
  std::string script;
  std::map<std::string, std::string> files;
};
std::string WriteBundle(const Bundle& bundle);
std::optional<Bundle> ReadBundle(std::string_view bytes, std::string* error);

// Program resources: the generated source of each compiled script registers
// its bundle before main runs. A bundle that does not parse is reported on
// stderr and ignored.
bool RegisterProgramResources(std::string_view bundleBytes);
// The program's resources, merged over every registered script.
const ResourceScript& ProgramResources();
// The module handle that stands for the program's own resources: the
// program's own module handle (GetModuleHandleW(nullptr)).
HINSTANCE ProgramInstance();

// Resource libraries: loads a bundle file as a module; null (with the last
// error set and a line on stderr) when the file is missing or malformed.
HMODULE LoadResourceLibrary(const std::filesystem::path& hostPath);
bool FreeResourceLibrary(HMODULE module);
bool IsResourceLibrary(HMODULE module);
// The resources of a module (null module and ProgramInstance() = the program).
const ResourceScript* ResourcesOf(HMODULE module);

// Dialog units of a template's font, in pixels per 4 horizontal and 8
// vertical units (the system's dialog base units).
void DialogBaseUnits(const DialogTemplate& dialog, int* baseX, int* baseY);

}  // namespace ui
