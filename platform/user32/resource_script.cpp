/*
 * Turns resource scripts, a line-based text format, into dialogs, strings, menus and file entries,
 * and keeps the results per module. A bundle packs a script together with the bytes of the files
 * it names; ReadBundle unpacks it and the parser then resolves the names against it. Program
 * bundles are merged into one shared script, while each loaded library gets its own script under a
 * made-up module handle. ResourcesOf maps a handle back to its script. The module table is shared
 * by the whole process, and its changes are made under its mutex, after parsing has succeeded.
 */
#include "platform/user32/resource_script.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <unordered_map>

#include "platform/kernel32/last_error.h"
#include "platform/kernel32/win_library.h"
#include "platform/kernel32/win_text.h"

namespace ui {
namespace {

// Bounds against hostile scripts and bundles.
constexpr int kMaxMenuDepth = 8;
// Counts the script itself as well as the files. The error text in ReadBundle spells this limit
// out as a number, so the two must change together.
constexpr size_t kMaxBundleEntries = 4096;
// The largest signed 16-bit value. It bounds widths and heights as well as positions, and the
// lower bound in each of those checks is 0.
constexpr int kMaxCoordinate = 32767;

// Pairs the spelling used in a script with the value OneFlag ORs in.
struct NamedFlag {
  const char* name;
  DWORD value;
};

// One table serves dialog styles, extended styles and control styles alike. Names match exactly,
// including case; a style that is not listed can still be written as a number.
const NamedFlag kFlags[] = {
    {"WS_POPUP", WS_POPUP}, {"WS_CHILD", WS_CHILD}, {"WS_MINIMIZE", WS_MINIMIZE}, {"WS_VISIBLE", WS_VISIBLE},
    {"WS_DISABLED", WS_DISABLED}, {"WS_CLIPSIBLINGS", WS_CLIPSIBLINGS}, {"WS_CLIPCHILDREN", WS_CLIPCHILDREN},
    {"WS_CAPTION", WS_CAPTION}, {"WS_BORDER", WS_BORDER}, {"WS_DLGFRAME", WS_DLGFRAME},
    {"WS_VSCROLL", WS_VSCROLL}, {"WS_HSCROLL", WS_HSCROLL}, {"WS_SYSMENU", WS_SYSMENU},
    {"WS_THICKFRAME", WS_THICKFRAME}, {"WS_GROUP", WS_GROUP}, {"WS_TABSTOP", WS_TABSTOP},
    {"WS_MINIMIZEBOX", WS_MINIMIZEBOX}, {"WS_MAXIMIZEBOX", WS_MAXIMIZEBOX},
    {"DS_MODALFRAME", DS_MODALFRAME}, {"DS_SETFONT", DS_SETFONT}, {"DS_CENTER", DS_CENTER},
    {"WS_EX_TOOLWINDOW", WS_EX_TOOLWINDOW}, {"WS_EX_TOPMOST", WS_EX_TOPMOST},
    {"WS_EX_CLIENTEDGE", WS_EX_CLIENTEDGE}, {"WS_EX_STATICEDGE", WS_EX_STATICEDGE},
    {"WS_EX_APPWINDOW", WS_EX_APPWINDOW}, {"WS_EX_LAYERED", WS_EX_LAYERED},
    {"WS_EX_TRANSPARENT", WS_EX_TRANSPARENT},
    {"BS_PUSHBUTTON", BS_PUSHBUTTON}, {"BS_DEFPUSHBUTTON", BS_DEFPUSHBUTTON}, {"BS_CHECKBOX", BS_CHECKBOX},
    {"BS_AUTOCHECKBOX", BS_AUTOCHECKBOX}, {"BS_RADIOBUTTON", BS_RADIOBUTTON}, {"BS_3STATE", BS_3STATE},
    {"BS_AUTO3STATE", BS_AUTO3STATE}, {"BS_GROUPBOX", BS_GROUPBOX},
    {"BS_AUTORADIOBUTTON", BS_AUTORADIOBUTTON}, {"BS_OWNERDRAW", BS_OWNERDRAW}, {"BS_BITMAP", BS_BITMAP},
    {"BS_NOTIFY", BS_NOTIFY},
    {"SS_LEFT", SS_LEFT}, {"SS_CENTER", SS_CENTER}, {"SS_RIGHT", SS_RIGHT}, {"SS_ICON", SS_ICON},
    {"SS_BITMAP", SS_BITMAP}, {"SS_NOTIFY", SS_NOTIFY}, {"SS_CENTERIMAGE", SS_CENTERIMAGE},
    {"SS_NOPREFIX", SS_NOPREFIX}, {"SS_LEFTNOWORDWRAP", SS_LEFTNOWORDWRAP}, {"SS_ENDELLIPSIS", SS_ENDELLIPSIS},
    {"SS_PATHELLIPSIS", SS_PATHELLIPSIS}, {"SS_WORDELLIPSIS", SS_WORDELLIPSIS},
    {"ES_AUTOHSCROLL", ES_AUTOHSCROLL}, {"ES_READONLY", ES_READONLY}, {"ES_NUMBER", ES_NUMBER},
    {"ES_PASSWORD", ES_PASSWORD}, {"ES_MULTILINE", ES_MULTILINE},
    {"CBS_DROPDOWN", CBS_DROPDOWN}, {"CBS_DROPDOWNLIST", CBS_DROPDOWNLIST}, {"CBS_SORT", CBS_SORT},
    {"LBS_NOTIFY", LBS_NOTIFY}, {"LBS_SORT", LBS_SORT}, {"LBS_OWNERDRAWFIXED", LBS_OWNERDRAWFIXED},
    {"LBS_HASSTRINGS", LBS_HASSTRINGS}, {"LBS_MULTIPLESEL", LBS_MULTIPLESEL},
    {"LBS_EXTENDEDSEL", LBS_EXTENDEDSEL},
    {"LVS_REPORT", LVS_REPORT}, {"LVS_SINGLESEL", LVS_SINGLESEL}, {"LVS_SHOWSELALWAYS", LVS_SHOWSELALWAYS},
    {"LVS_OWNERDRAWFIXED", LVS_OWNERDRAWFIXED}, {"TTS_ALWAYSTIP", TTS_ALWAYSTIP},
};

// Short class names the scripts may use besides the system's own.
const std::pair<const char*, const char16_t*> kClassAliases[] = {
    {"BUTTON", WC_BUTTON},         {"STATIC", WC_STATIC},        {"EDIT", WC_EDIT},
    {"COMBOBOX", WC_COMBOBOX},     {"LISTBOX", WC_LISTBOX},      {"LISTVIEW", WC_LISTVIEW},
    {"HEADER", WC_HEADER},         {"PROGRESS", PROGRESS_CLASS}, {"DATETIME", DATETIMEPICK_CLASS},
    {"SYSLINK", WC_LINK},          {"TOOLTIP", TOOLTIPS_CLASS},
};

// Quoted text has a kind of its own, so a caption such as "END" is not mistaken for the keyword.
enum class TokKind { Word, String, Bar };
// For a String the text is the content with its escapes already resolved and its quotes removed.
struct Token {
  TokKind kind;
  std::string text;
};

// A recursive-descent parser in which a statement is exactly one line. NextLine fills tokens_ and
// next_ walks along them. The statement methods Dialog, Control, StringTable, Menu and File are
// entered with next_ on their keyword and step over it themselves. A parse method that returns
// false has already recorded an error through Fail, so callers just pass the false on.
class Parser {
 public:
  Parser(std::string_view text, std::string_view fileName, const std::map<std::string, std::string>& files,
         bool requireFiles)
      : text_(text), fileName_(fileName), files_(files), requireFiles_(requireFiles) {}

  // Can be called once per parser, since success moves script_ out. On failure everything read so
  // far is dropped and the caller gets the first error, if it passed a place for it.
  std::optional<ResourceScript> Run(std::string* error) {
    if (text_.substr(0, 3) == "\xEF\xBB\xBF") pos_ = 3;  // a UTF-8 byte order mark
    while (NextLine()) {
      if (tokens_.empty()) continue;
      if (!TopLevel()) break;
    }
    // Reached both at the end of the text and after an error, because NextLine and TopLevel return
    // false on failure; this flag tells the two apart.
    if (failed_) {
      if (error) *error = error_;
      return std::nullopt;
    }
    return std::move(script_);
  }

 private:
  // ---- lines and tokens
  bool NextLine() {
    if (pos_ >= text_.size() || failed_) return false;
    size_t end = text_.find('\n', pos_);
    if (end == std::string_view::npos) end = text_.size();
    std::string_view line = text_.substr(pos_, end - pos_);
    // Steps over the newline. After a last line without one this lands one past the size, which is
    // why the test at the top uses >= rather than ==.
    pos_ = end + 1;
    ++line_;
    Tokenize(line);
    next_ = 0;
    // Tokenize reports its errors through failed_, so a badly quoted line stops the parse before
    // its tokens are looked at.
    return !failed_;
  }

  // Splits one line into words, strings and bars. Spaces are optional around a bar:
  // WS_CHILD|WS_VISIBLE and WS_CHILD | WS_VISIBLE both give three tokens. An empty or comment-only
  // line gives none, and callers skip it.
  void Tokenize(std::string_view line) {
    tokens_.clear();
    size_t i = 0;
    while (i < line.size()) {
      char c = line[i];
      if (c == ' ' || c == '\t' || c == '\r') {
        // The carriage return counts as blank space, so scripts with Windows line ends parse the
        // same way.
        ++i;
      } else if (c == '#') {
        // Drops the rest of the line as a comment. Inside quotes the string branch consumes the
        // character instead, so a caption may contain #.
        break;
      } else if (c == '|') {
        tokens_.push_back({TokKind::Bar, "|"});
        ++i;
      } else if (c == '"') {
        std::string s;
        ++i;
        bool closed = false;
        while (i < line.size()) {
          char d = line[i++];
          if (d == '"') {
            closed = true;
            break;
          }
          if (d == '\\') {
            // A backslash as the last character leaves the string open, and the check after the
            // loop reports the missing quote.
            if (i >= line.size()) break;
            char e = line[i++];
            switch (e) {
              case 'n': s += '\n'; break;
              case 'r': s += '\r'; break;
              case 't': s += '\t'; break;
              case '"': s += '"'; break;
              case '\\': s += '\\'; break;
              default:
                Fail(std::string("a known escape (\\n \\r \\t \\\" \\\\), found '\\") + e + "'");
                return;
            }
          } else {
            s += d;
          }
        }
        if (!closed) {
          Fail("a closing '\"'");
          return;
        }
        tokens_.push_back({TokKind::String, std::move(s)});
      } else {
        size_t j = i;
        // A word also ends at a quote, a bar or a #, even with no space before it, so those
        // characters cannot be part of a style name or number.
        while (j < line.size() && line[j] != ' ' && line[j] != '\t' && line[j] != '\r' && line[j] != '"' &&
               line[j] != '|' && line[j] != '#')
          ++j;
        tokens_.push_back({TokKind::Word, std::string(line.substr(i, j - i))});
        i = j;
      }
    }
  }

  // Keeps the first error, as later ones may only follow from it. Returning false lets a caller
  // write return Fail(...). The message reads like app.txt:12: expected end of line, found 'X'.
  bool Fail(const std::string& expected) {
    if (!failed_) {
      failed_ = true;
      error_ = std::string(fileName_) + ":" + std::to_string(line_) + ": expected " + expected;
    }
    return false;
  }

  // Describes the token at next_, so a check has to call this before it steps past the token it
  // rejects.
  std::string Found() const {
    if (next_ >= tokens_.size()) return "end of line";
    const Token& t = tokens_[next_];
    return t.kind == TokKind::String ? "\"" + t.text + "\"" : "'" + t.text + "'";
  }

  bool AtEnd() const { return next_ >= tokens_.size(); }
  bool PeekWord(const char* w) const {
    return next_ < tokens_.size() && tokens_[next_].kind == TokKind::Word && tokens_[next_].text == w;
  }

  // Reads a whole number from min to max, both included. On failure next_ and *out stay as they
  // were, so the message can name the offending word.
  bool Number(const char* what, int min, int max, int* out) {
    if (next_ >= tokens_.size() || tokens_[next_].kind != TokKind::Word)
      return Fail(std::string(what) + ", found " + Found());
    const std::string& s = tokens_[next_].text;
    char* end = nullptr;
    errno = 0;
    // Base 0 takes the C prefixes: 0x10 is 16 and 010 is 8.
    long long v = std::strtoll(s.c_str(), &end, 0);
    // The test on *end refuses trailing characters, as in 12px, and errno catches values too large
    // for long long. The range check comes before the narrowing to int.
    if (s.empty() || *end != '\0' || errno != 0 || v < min || v > max)
      return Fail(std::string(what) + " (" + std::to_string(min) + " to " + std::to_string(max) + "), found " +
                  Found());
    ++next_;
    *out = int(v);
    return true;
  }

  bool String(const char* what, std::u16string* out) {
    if (next_ >= tokens_.size() || tokens_[next_].kind != TokKind::String)
      return Fail(std::string(what) + " in double quotes, found " + Found());
    *out = win::Utf8ToUtf16(tokens_[next_].text);
    ++next_;
    return true;
  }

  // Like String but leaves the bytes unconverted, because file names are looked up in a map keyed
  // by std::string.
  bool RawString(const char* what, std::string* out) {
    if (next_ >= tokens_.size() || tokens_[next_].kind != TokKind::String)
      return Fail(std::string(what) + " in double quotes, found " + Found());
    *out = tokens_[next_].text;
    ++next_;
    return true;
  }

  // ORs one style into *out without clearing it, which lets Flags build up a combination. The
  // caller sets the starting value.
  bool OneFlag(DWORD* out) {
    if (next_ >= tokens_.size() || tokens_[next_].kind != TokKind::Word)
      return Fail("a style name or number, found " + Found());
    const std::string& s = tokens_[next_].text;
    // A leading digit decides that the word is a number. Anything else, a minus sign included, has
    // to be in the table.
    if (!s.empty() && s[0] >= '0' && s[0] <= '9') {
      char* end = nullptr;
      errno = 0;
      unsigned long long v = std::strtoull(s.c_str(), &end, 0);
      if (*end != '\0' || errno != 0 || v > 0xFFFFFFFFull) return Fail("a 32-bit style number, found " + Found());
      *out |= DWORD(v);
      ++next_;
      return true;
    }
    for (const auto& f : kFlags) {
      if (s == f.name) {
        *out |= f.value;
        ++next_;
        return true;
      }
    }
    return Fail("a known style name, found " + Found());
  }

  // Reads styles joined by bars. A bar must be followed by another style, so a bar at the end of
  // the line is an error.
  bool Flags(DWORD* out) {
    if (!OneFlag(out)) return false;
    while (next_ < tokens_.size() && tokens_[next_].kind == TokKind::Bar) {
      ++next_;
      if (!OneFlag(out)) return false;
    }
    return true;
  }

  bool EndOfLine() {
    if (!AtEnd()) return Fail("end of line, found " + Found());
    return true;
  }

  // Reads lines up to the next non-empty one; false at end of text.
  bool NextStatement(const char* block) {
    while (NextLine()) {
      if (!tokens_.empty()) return true;
    }
    // Running out of text inside a block is an error, unlike at top level. The guard is for a
    // NextLine that stopped on an error of its own.
    if (!failed_) Fail(std::string("END of the ") + block);
    return false;
  }

  // ---- statements
  bool TopLevel() {
    if (PeekWord("DIALOG")) return Dialog();
    if (PeekWord("STRINGTABLE")) return StringTable();
    if (PeekWord("MENU")) return Menu();
    // The keyword is passed on as the resource type, so these four share one method and FindFile
    // later matches on the same word.
    for (const char* kind : {"BITMAP", "GIF", "ICON", "CURSOR"}) {
      if (PeekWord(kind)) return File(kind);
    }
    return Fail("DIALOG, STRINGTABLE, MENU, BITMAP, GIF, ICON or CURSOR, found " + Found());
  }

  // Reads the header line, then body lines until END. The dialog is built in a local and stored
  // only once END has been read, so a broken block leaves nothing in script_.
  bool Dialog() {
    ++next_;
    DialogTemplate d;
    if (!Number("a dialog id", 1, 65535, &d.id) || !Number("the dialog x", 0, kMaxCoordinate, &d.x) ||
        !Number("the dialog y", 0, kMaxCoordinate, &d.y) || !Number("the dialog width", 0, kMaxCoordinate, &d.cx) ||
        !Number("the dialog height", 0, kMaxCoordinate, &d.cy) || !EndOfLine())
      return false;
    // Tested before the body is read, so the error carries the line of the second DIALOG
    // statement.
    if (script_.dialogs.count(d.id)) return Fail("a dialog id not used before, found " + std::to_string(d.id));
    while (NextStatement("DIALOG")) {
      if (PeekWord("END")) {
        ++next_;
        if (!EndOfLine()) return false;
        script_.dialogs.emplace(d.id, std::move(d));
        return true;
      }
      if (PeekWord("CAPTION")) {
        ++next_;
        if (!String("the caption", &d.caption) || !EndOfLine()) return false;
      } else if (PeekWord("FONT")) {
        ++next_;
        if (!Number("the font size in points", 1, 72, &d.fontPoints) || !String("the font face", &d.fontFace) ||
            !EndOfLine())
          return false;
      } else if (PeekWord("STYLE")) {
        ++next_;
        // OneFlag only adds bits, so the template's starting style must be cleared first. A second
        // STYLE line therefore replaces the earlier one rather than adding to it.
        d.style = 0;
        if (!Flags(&d.style) || !EndOfLine()) return false;
      } else if (PeekWord("EXSTYLE")) {
        ++next_;
        d.exStyle = 0;
        if (!Flags(&d.exStyle) || !EndOfLine()) return false;
      } else if (PeekWord("CONTROL")) {
        if (!Control(&d)) return false;
      } else {
        return Fail("CAPTION, FONT, STYLE, EXSTYLE, CONTROL or END, found " + Found());
      }
    }
    return false;
  }

  // Reads id, class, caption, position and size, then optional styles, then an optional HIDDEN, in
  // that order.
  bool Control(DialogTemplate* d) {
    ++next_;
    ControlTemplate c;
    // Remembers the script line the control came from.
    c.line = line_;
    if (!Number("a control id", -1, 65535, &c.id)) return false;
    if (next_ >= tokens_.size() || tokens_[next_].kind != TokKind::Word)
      return Fail("a control class, found " + Found());
    std::string cls = tokens_[next_++].text;
    c.className = win::Utf8ToUtf16(cls);
    for (const auto& [alias, real] : kClassAliases) {
      // Aliases match without regard to case and are replaced by the system's class name. The
      // original spelling stays in cls for the error message.
      if (win::EqualsNoCase(c.className, win::Utf8ToUtf16(alias))) c.className = real;
    }
    bool known = false;
    // Compares with the real names, so a script may use either an alias or the system's own class
    // name, and any other class is refused.
    for (const auto& [alias, real] : kClassAliases) known = known || win::EqualsNoCase(c.className, real);
    if (!known) return Fail("a known control class, found '" + cls + "'");
    if (!String("the control caption", &c.caption) || !Number("the control x", 0, kMaxCoordinate, &c.x) ||
        !Number("the control y", 0, kMaxCoordinate, &c.y) || !Number("the control width", 0, kMaxCoordinate, &c.cx) ||
        !Number("the control height", 0, kMaxCoordinate, &c.cy))
      return false;
    bool hidden = false;
    // Styles may be left out. HIDDEN has to be tested first, since Flags would otherwise refuse it
    // as an unknown style.
    if (!AtEnd() && !PeekWord("HIDDEN") && !Flags(&c.style)) return false;
    if (PeekWord("HIDDEN")) {
      ++next_;
      hidden = true;
    }
    if (!EndOfLine()) return false;
    // Every control is a child window whether or not the script says so. Visibility is decided by
    // HIDDEN alone: the word removes WS_VISIBLE even where the styles name it, and without the
    // word it is added.
    c.style |= WS_CHILD;
    if (hidden)
      c.style &= ~WS_VISIBLE;
    else
      c.style |= WS_VISIBLE;
    // Ids 0 and -1 may repeat within a dialog, which suits controls that are not looked up by id.
    // Positive ids must be unique in their dialog but may recur in another one.
    if (c.id > 0) {
      for (const auto& other : d->controls) {
        if (other.id == c.id)
          return Fail("a control id not used before in dialog " + std::to_string(d->id) + ", found " +
                      std::to_string(c.id));
      }
    }
    d->controls.push_back(std::move(c));
    return true;
  }

  // Reads id and text pairs up to END. A script may have several tables, but they share one set of
  // ids. Id 0 is allowed here, unlike for dialogs, menus and files.
  bool StringTable() {
    ++next_;
    if (!EndOfLine()) return false;
    while (NextStatement("STRINGTABLE")) {
      if (PeekWord("END")) {
        ++next_;
        return EndOfLine();
      }
      int id = 0;
      std::u16string text;
      if (!Number("a string id", 0, 65535, &id) || !String("the string", &text) || !EndOfLine()) return false;
      if (script_.strings.count(id)) return Fail("a string id not used before, found " + std::to_string(id));
      script_.strings.emplace(id, std::move(text));
    }
    return false;
  }

  bool Menu() {
    ++next_;
    MenuTemplate m;
    if (!Number("a menu id", 1, 65535, &m.id) || !EndOfLine()) return false;
    if (script_.menus.count(m.id)) return Fail("a menu id not used before, found " + std::to_string(m.id));
    if (!MenuItems(&m.items, 1)) return false;
    script_.menus.emplace(m.id, std::move(m));
    return true;
  }

  // Reads items up to the END that closes this level.
  bool MenuItems(std::vector<MenuItemTemplate>* items, int depth) {
    // The MENU block itself is level 1, so seven POPUPs can be nested inside one another and an
    // eighth is refused at level 9. This also bounds the recursion.
    if (depth > kMaxMenuDepth) return Fail("at most " + std::to_string(kMaxMenuDepth) + " nested menu levels");
    while (NextStatement("MENU")) {
      if (PeekWord("END")) {
        ++next_;
        // Ends this level only. Each POPUP needs its own END, after which its parent continues
        // with the next line.
        return EndOfLine();
      }
      MenuItemTemplate item;
      if (PeekWord("SEPARATOR")) {
        ++next_;
        item.flags = MF_SEPARATOR;
        if (!EndOfLine()) return false;
      } else if (PeekWord("POPUP")) {
        ++next_;
        item.flags = MF_POPUP;
        // The recursive call reads the lines after the POPUP line, so the rest of this line must
        // be empty before it starts.
        if (!String("the popup text", &item.text) || !EndOfLine() || !MenuItems(&item.children, depth + 1))
          return false;
      } else if (PeekWord("ITEM")) {
        ++next_;
        int id = 0;
        if (!Number("a command id", 0, 65535, &id) || !String("the item text", &item.text)) return false;
        item.id = UINT(id);
        // The two state words may come in either order, and naming both sets both flags.
        while (!AtEnd()) {
          if (PeekWord("GRAYED")) {
            item.flags |= MF_GRAYED;
          } else if (PeekWord("CHECKED")) {
            item.flags |= MF_CHECKED;
          } else {
            return Fail("GRAYED, CHECKED or end of line, found " + Found());
          }
          ++next_;
        }
      } else {
        return Fail("ITEM, POPUP, SEPARATOR or END, found " + Found());
      }
      items->push_back(std::move(item));
    }
    return false;
  }

  // Records a file by type and id, so a bitmap and an icon may share an id. The bytes come from
  // the supplied map, not from disk.
  bool File(const char* kind) {
    ++next_;
    FileResource f;
    f.type = win::Utf8ToUtf16(kind);
    if (!Number("a resource id", 1, 65535, &f.id) || !RawString("the file name", &f.file) || !EndOfLine())
      return false;
    if (script_.FindFile(f.type, f.id))
      return Fail(std::string("a ") + kind + " id not used before, found " + std::to_string(f.id));
    auto it = files_.find(f.file);
    if (it != files_.end()) {
      f.bytes = it->second;
    } else if (requireFiles_) {
      return Fail("a readable file, found \"" + f.file + "\"");
    }
    script_.files.push_back(std::move(f));
    return true;
  }

  // The parser holds views and a reference, not copies, so the text, the file name and the file
  // map must outlive it.
  std::string_view text_;
  std::string_view fileName_;
  const std::map<std::string, std::string>& files_;
  bool requireFiles_;
  size_t pos_ = 0;
  int line_ = 0;
  std::vector<Token> tokens_;
  size_t next_ = 0;
  bool failed_ = false;
  std::string error_;
  ResourceScript script_;
};

// ---- module table

struct ModuleTable {
  // Guards the maps, the retired list and the next handle value.
  std::mutex mutex;
  ResourceScript program;
  // Keyed by handle value. Holding each script through a pointer keeps its address fixed when the
  // map rehashes or the entry moves to the retired list.
  std::unordered_map<UINT_PTR, std::unique_ptr<ResourceScript>> libraries;
  // Freed libraries: kept, since pointers from LockResource may still be held.
  std::vector<std::unique_ptr<ResourceScript>> retired;
  // The next library handle to give out. It only grows, so the handle of a freed library is not
  // reused and a stale one finds nothing.
  UINT_PTR next = 0x7E5000;
};

// Built on first use and never destroyed, so it is usable during static initialisation and still
// there while static objects are torn down.
ModuleTable& Modules() {
  static auto* table = new ModuleTable;  // program resources register from static initialisers
  return *table;
}

// For dialogs, strings and menus, an id already in the target is overwritten by the newcomer.
// Files are appended instead, and since FindFile returns the first match, the entry registered
// earlier is the one found.
void Merge(ResourceScript& into, ResourceScript&& from) {
  for (auto& [id, d] : from.dialogs) into.dialogs[id] = std::move(d);
  for (auto& [id, s] : from.strings) into.strings[id] = std::move(s);
  for (auto& [id, m] : from.menus) into.menus[id] = std::move(m);
  for (auto& f : from.files) into.files.push_back(std::move(f));
}

}  // namespace

const FileResource* ResourceScript::FindFile(std::u16string_view type, int id) const {
  for (const auto& f : files) {
    if (f.id == id && win::EqualsNoCase(f.type, type)) return &f;
  }
  return nullptr;
}

// The parser lives only for this call, so the views passed in need to stay valid no longer than
// that. A null error pointer is accepted.
std::optional<ResourceScript> ParseResourceScript(std::string_view text, std::string_view fileName,
                                                  const std::map<std::string, std::string>& fileBytes,
                                                  bool requireFiles, std::string* error) {
  Parser p(text, fileName, fileBytes, requireFiles);
  return p.Run(error);
}

// Collects the quoted name from each file statement without parsing the script, so it works before
// any file has been read. For BITMAP 101 "logo.bmp" it yields logo.bmp. Names come in script order
// with repeats kept, and lines it cannot use are skipped without an error.
std::vector<std::string> ScriptFileNames(std::string_view text) {
  std::vector<std::string> names;
  std::istringstream in{std::string(text)};
  std::string line;
  while (std::getline(in, line)) {
    size_t i = line.find_first_not_of(" \t");
    if (i == std::string::npos) continue;
    bool isFile = false;
    // The space after each keyword keeps out longer words that merely begin the same way, such as
    // ICONS.
    for (const char* kind : {"BITMAP ", "GIF ", "ICON ", "CURSOR "}) isFile = isFile || line.compare(i, strlen(kind), kind) == 0;
    if (!isFile) continue;
    size_t q1 = line.find('"', i);
    size_t q2 = q1 == std::string::npos ? q1 : line.find('"', q1 + 1);
    if (q2 != std::string::npos) names.push_back(line.substr(q1 + 1, q2 - q1 - 1));
  }
  return names;
}

// Writes the marker line, the entry count, then the entries with the script first, so two files
// give a count of 3. ReadBundle takes names of 1 to 4096 bytes without a newline and at most 4096
// entries; a bundle outside those limits will not read back.
std::string WriteBundle(const Bundle& bundle) {
  std::string out = "KSRES1\n" + std::to_string(bundle.files.size() + 1) + "\n";
  auto entry = [&](const std::string& name, const std::string& bytes) {
    // A three-byte file a.bmp becomes its name, a newline, 3, a newline and the three bytes, with
    // the next entry following directly. The stated length lets the data hold newlines or zero
    // bytes.
    out += name + "\n" + std::to_string(bytes.size()) + "\n" + bytes;
  };
  entry(bundle.scriptName, bundle.script);
  for (const auto& [name, bytes] : bundle.files) entry(name, bytes);
  return out;
}

// The inverse of WriteBundle. It checks each count against the bytes that are left before using it
// and returns nothing at all if any part is malformed.
std::optional<Bundle> ReadBundle(std::string_view bytes, std::string* error) {
  size_t pos = 0;
  // Captures pos by reference, so the message gives the offset reached when the error was found.
  auto fail = [&](const std::string& what) -> std::optional<Bundle> {
    if (error) *error = "resource bundle: expected " + what + " at byte " + std::to_string(pos);
    return std::nullopt;
  };
  auto line = [&](std::string* out) {
    size_t end = bytes.find('\n', pos);
    // Looks for a newline within a bounded distance, so binary data in place of a line is refused
    // rather than copied whole. pos moves only when a line was read.
    if (end == std::string_view::npos || end - pos > 4096) return false;
    *out = std::string(bytes.substr(pos, end - pos));
    pos = end + 1;
    return true;
  };
  auto number = [&](size_t* out) {
    std::string s;
    // Twelve digits at most keeps the sum below 10^12, which cannot overflow a 64-bit size_t.
    if (!line(&s) || s.empty() || s.size() > 12) return false;
    size_t v = 0;
    for (char c : s) {
      if (c < '0' || c > '9') return false;
      v = v * 10 + size_t(c - '0');
    }
    *out = v;
    return true;
  };
  std::string magic;
  if (!line(&magic) || magic != "KSRES1") return fail("the line KSRES1");
  size_t count = 0;
  if (!number(&count) || count == 0 || count > kMaxBundleEntries) return fail("an entry count of 1 to 4096");
  Bundle b;
  for (size_t i = 0; i < count; ++i) {
    std::string name;
    size_t size = 0;
    if (!line(&name) || name.empty()) return fail("an entry name");
    // pos never exceeds the size, so the subtraction cannot wrap, whereas adding size to pos could
    // overflow for a huge count.
    if (!number(&size) || size > bytes.size() - pos) return fail("the byte count of \"" + name + "\"");
    std::string data(bytes.substr(pos, size));
    pos += size;
    // The first entry is the script by position, whatever its name is.
    if (i == 0) {
      b.scriptName = name;
      b.script = std::move(data);
    } else {
      // If a name occurs twice, the later entry replaces the earlier.
      b.files[name] = std::move(data);
    }
  }
  // Bytes left over after the counted entries mean the count or a length was wrong, so the bundle
  // is refused.
  if (pos != bytes.size()) return fail("the end of the bundle");
  return b;
}

namespace {
std::optional<ResourceScript> ParseBundle(std::string_view bytes, std::string* error) {
  auto bundle = ReadBundle(bytes, error);
  if (!bundle) return std::nullopt;
  // Passes true for requireFiles, so a bundle that lacks a file its script names is rejected as a
  // whole.
  return ParseResourceScript(bundle->script, bundle->scriptName, bundle->files, true, error);
}
}  // namespace

// May be called for several bundles; each is merged into the one program script. Parsing comes
// first and outside the lock, so a bad bundle leaves the registered resources unchanged.
bool RegisterProgramResources(std::string_view bundleBytes) {
  std::string error;
  auto script = ParseBundle(bundleBytes, &error);
  if (!script) {
    std::fprintf(stderr, "resources: %s\n", error.c_str());
    return false;
  }
  auto& m = Modules();
  std::lock_guard lock(m.mutex);
  Merge(m.program, std::move(*script));
  return true;
}

const ResourceScript& ProgramResources() { return Modules().program; }

// Settled on the first call and constant afterwards, which ResourcesOf relies on when it compares
// handles.
HINSTANCE ProgramInstance() {
  // The program's module handle, as GetModuleHandleW(nullptr) gives it.
  static const HINSTANCE program = [] {
    HMODULE h = GetModuleHandleW(nullptr);
    // Falls back to a fixed non-null value, so the program can still be told apart from a null
    // handle.
    return h ? h : reinterpret_cast<HINSTANCE>(UINT_PTR(0x400000));
  }();
  return program;
}

namespace {
// LoadLibraryW hands files that are not shared objects to us; only files
// that start like a bundle are taken.
HMODULE LoadIfBundle(const std::filesystem::path& hostPath) {
  std::ifstream in(hostPath, std::ios::binary);
  char magic[7] = {};
  // Seven bytes are the six of the marker plus its newline. A shorter file fails the read and is
  // declined like any other file that is not a bundle.
  if (!in.read(magic, 7) || std::string_view(magic, 7) != "KSRES1\n") return nullptr;
  return LoadResourceLibrary(hostPath);
}

// Exists for its side effect: initialising it registers the load and free functions as a pair
// before they are needed. Nothing reads the value, hence the attribute.
[[maybe_unused]] const bool kLoaderAdded = [] {
  win::AddLibraryFileLoader(win::LibraryFileLoader{LoadIfBundle, FreeResourceLibrary});
  return true;
}();
}  // namespace

// Each successful load creates a new script and a new handle, even for a path loaded before, so
// each needs its own FreeResourceLibrary. An unreadable file and a malformed bundle set different
// last-error codes.
HMODULE LoadResourceLibrary(const std::filesystem::path& hostPath) {
  std::ifstream in(hostPath, std::ios::binary);
  if (!in) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::string error;
  auto script = ParseBundle(bytes, &error);
  if (!script) {
    std::fprintf(stderr, "resources: %s: %s\n", hostPath.string().c_str(), error.c_str());
    SetLastError(ERROR_BAD_FORMAT);
    return nullptr;
  }
  auto& m = Modules();
  std::lock_guard lock(m.mutex);
  // The first library gets 0x7E5000 and the second 0x7F5000. The value is just a key into the map,
  // not the address of anything.
  UINT_PTR value = m.next;
  m.next += 0x10000;
  m.libraries.emplace(value, std::make_unique<ResourceScript>(std::move(*script)));
  return reinterpret_cast<HMODULE>(value);
}

// Makes the handle unknown at once but keeps the script itself alive in the retired list. Returns
// false for a handle that is not in the table, including one freed already.
bool FreeResourceLibrary(HMODULE module) {
  auto& m = Modules();
  std::lock_guard lock(m.mutex);
  auto it = m.libraries.find(reinterpret_cast<UINT_PTR>(module));
  if (it == m.libraries.end()) return false;
  // Ownership has to move out before the erase, which would otherwise delete the script.
  m.retired.push_back(std::move(it->second));
  m.libraries.erase(it);
  return true;
}

bool IsResourceLibrary(HMODULE module) {
  auto& m = Modules();
  std::lock_guard lock(m.mutex);
  return m.libraries.count(reinterpret_cast<UINT_PTR>(module)) != 0;
}

// Null and the program's own handle both mean the program's resources; an unknown or freed handle
// gives null. The pointer outlives the lock because freeing a library retires its script instead
// of deleting it.
const ResourceScript* ResourcesOf(HMODULE module) {
  if (module == nullptr || module == ProgramInstance()) return &ProgramResources();
  auto& m = Modules();
  std::lock_guard lock(m.mutex);
  auto it = m.libraries.find(reinterpret_cast<UINT_PTR>(module));
  return it == m.libraries.end() ? nullptr : it->second.get();
}

// Derives the base units from the point size alone, in integer arithmetic: 10 points give 30 / 4 =
// 7 by 130 / 8 = 16. The lower bound of 1 matters for tiny fonts, where 1 point would give a width
// of 0.
void DialogBaseUnits(const DialogTemplate& dialog, int* baseX, int* baseY) {
  // 8-point "MS Shell Dlg" gives the usual 6 by 13 pixels at 96 dpi.
  *baseX = std::max(1, dialog.fontPoints * 3 / 4);
  *baseY = std::max(1, dialog.fontPoints * 13 / 8);
}

}  // namespace ui
