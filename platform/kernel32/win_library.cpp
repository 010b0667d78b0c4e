/*
 * Provides the Windows module calls over dlopen, export tables registered by the program itself
 * and added file loaders. A load tries the registered tables first, then searches folders for a
 * host file and reuses a module already loaded from it; otherwise ELF files go to dlopen and other
 * files to the loaders in turn. Module records are found by handle through one map under a
 * recursive mutex, and each counts its loads until FreeLibrary brings the count to zero. The kind
 * of a record decides how symbols are looked up and what is released.
 */
#include "platform/kernel32/win_library.h"

#include <dlfcn.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>

#include "platform/kernel32/folder_names.h"
#include "platform/kernel32/last_error.h"
#include "platform/kernel32/paths.h"
#include "platform/kernel32/win_process.h"
#include "platform/kernel32/win_text.h"

namespace win {
namespace {

namespace fs = std::filesystem;

using Exports = std::map<std::string, FARPROC>;

// One loaded module; `kind` tells which of the fields below are in use. For Shared and InProcess
// the record's own address is the handle, so a record must never move.
struct Module {
  enum class Kind { Program, Shared, InProcess, Foreign } kind = Kind::Shared;
  std::u16string upperName;  // file name as loaded, upper case
  fs::path host;             // Shared and Foreign
  void* dl = nullptr;        // Shared and Program
  std::shared_ptr<const Exports> exports;  // InProcess
  HMODULE foreign = nullptr;                // Foreign: the loader's handle
  // A copy of the loader that opened the file, so that the matching `free` is called later.
  LibraryFileLoader loader{};
  int refs = 0;
};

// The table is shared with the modules made from it, which therefore outlive its replacement or
// removal.
struct Registration {
  std::shared_ptr<const Exports> exports;
};

struct Libraries {
  std::recursive_mutex mutex;  // dlopen may run constructors that load more
  std::map<HMODULE, Module*> loaded;
  std::map<std::u16string, Registration> registered;  // by upper-case file name
  // Asked in the order they were added.
  std::vector<LibraryFileLoader> loaders;
  Module* program = nullptr;
  // Every record ever made. Records are never freed, so a handle that was
  // freed stays unknown instead of reaching a newer library.
  std::vector<std::unique_ptr<Module>> records;
};

// Never destroyed, so static destructors can still free libraries.
Libraries& Libs() {
  static auto* libs = new Libraries;
  return *libs;
}

// The vector holds pointers, so its growth leaves the records in place. A new record has no live
// handle until it is entered in `loaded`.
Module* NewModule(Libraries& libs) {
  libs.records.push_back(std::make_unique<Module>());
  return libs.records.back().get();
}

// The program's module handle is the usual image base of a Windows program,
// the value the resource layer uses for the program's own resources.
const HMODULE kProgramModule = reinterpret_cast<HMODULE>(static_cast<UINT_PTR>(0x400000));

// Reads `kind` and, for Foreign, `foreign`, so both must be set before a module is tracked.
HMODULE HandleOf(Module* m) {
  if (m->kind == Module::Kind::Program) return kProgramModule;
  return m->kind == Module::Kind::Foreign ? m->foreign : reinterpret_cast<HMODULE>(m);
}

// Creates the program's record when first asked for. dlopen with a null name opens the program
// itself together with the libraries loaded with it.
Module* Program(Libraries& libs) {
  if (!libs.program) {
    auto* m = NewModule(libs);
    m->kind = Module::Kind::Program;
    m->dl = dlopen(nullptr, RTLD_NOW);
    m->refs = 1;
    libs.program = m;
    libs.loaded[HandleOf(m)] = m;
  }
  return libs.program;
}

// The file-name part of a library name, with ".dll" added when it has no
// extension (a trailing dot means "no extension, add none").
std::u16string LibraryFileName(std::u16string_view name) {
  // "C:\X\FOO" gives "FOO.dll", "FOO." gives "FOO", and "FOO.BAR" stays as it is.
  const size_t slash = name.find_last_of(u"\\/:");
  std::u16string file(slash == std::u16string_view::npos ? name : name.substr(slash + 1));
  if (!file.empty() && file.back() == u'.') {
    file.pop_back();
  } else if (file.find(u'.') == std::u16string::npos) {
    file += u".dll";
  }
  return file;
}

// A colon is enough, so "C:FOO" counts as a name with a folder.
bool HasFolder(std::u16string_view name) { return name.find_first_of(u"\\/:") != std::u16string_view::npos; }

// Looks in one host folder for the files that stand for `fileName`.
std::optional<fs::path> FindInFolder(const fs::path& folder, const std::u16string& fileName) {
  // "foo.dll" is looked for as FOO.SO, LIBFOO.SO and FOO.DLL, with the host's own library forms
  // listed first.
  const size_t dot = fileName.rfind(u'.');
  const std::u16string stem = dot == std::u16string::npos ? fileName : fileName.substr(0, dot);
  return folder_names::FindFirstPreferred(
      folder, {ToUpper(stem + u".so"), ToUpper(u"lib" + stem + u".so"), ToUpper(fileName)});
}

// A name with a folder is searched for in that folder only. A bare name is tried in the program's
// folder and then in the current one.
std::optional<fs::path> ResolveLibraryFile(std::u16string_view name, const std::u16string& fileName) {
  std::vector<std::u16string> folders;
  if (HasFolder(name)) {
    auto full = FullWindowsPath(name);
    if (!full) return std::nullopt;
    const size_t cut = full->rfind(u'\\');
    if (cut == std::u16string::npos) return std::nullopt;
    // In "C:\foo.dll" the cut is at 2 and the folder is "C:\"; in "C:\a\foo.dll" it is at 4 and
    // the folder is "C:\a".
    folders.push_back(full->substr(0, cut <= 2 ? cut + 1 : cut));  // keep "X:\" whole
  } else {
    folders.push_back(ProgramFolder());
    if (auto current = FullWindowsPath(u".")) folders.push_back(*current);
  }
  for (const auto& folder : folders) {
    auto host = MapToHost(folder);
    if (!host) continue;
    if (auto found = FindInFolder(*host, fileName)) return found;
  }
  return std::nullopt;
}

// A file that cannot be opened or has fewer than four bytes is simply not ELF.
bool IsElf(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  char magic[4] = {};
  in.read(magic, 4);
  return in.gcount() == 4 && magic[0] == 0x7F && magic[1] == 'E' && magic[2] == 'L' && magic[3] == 'F';
}

// Compares canonical host paths, so different Windows spellings of one file share a module and its
// count.
Module* FindLoadedByHost(Libraries& libs, const fs::path& host) {
  for (auto& [h, m] : libs.loaded) {
    if ((m->kind == Module::Kind::Shared || m->kind == Module::Kind::Foreign) && m->host == host) return m;
  }
  return nullptr;
}

// The table must be the same one, not just the name: after a new registration under that name, a
// load makes a new module while older ones keep their exports.
Module* FindLoadedInProcess(Libraries& libs, const std::u16string& upperName,
                            const std::shared_ptr<const Exports>& exports) {
  for (auto& [h, m] : libs.loaded) {
    if (m->kind == Module::Kind::InProcess && m->upperName == upperName && m->exports == exports) return m;
  }
  return nullptr;
}

// Makes the handle live with a count of 1. The record must be filled in before this, because
// HandleOf reads it.
Module* Track(Libraries& libs, Module* m) {
  m->refs = 1;
  libs.loaded[HandleOf(m)] = m;
  return m;
}

// Holds the lock from the first lookup to the end, so two threads asking for the same file cannot
// both load it.
HMODULE Load(std::u16string_view name) {
  if (name.empty()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const std::u16string fileName = LibraryFileName(name);
  const std::u16string upperName = ToUpper(fileName);
  auto& libs = Libs();
  std::lock_guard lock(libs.mutex);

  // Only the file name is compared, so a registered library wins even when the caller named a
  // folder.
  if (auto reg = libs.registered.find(upperName); reg != libs.registered.end()) {
    Module* m = FindLoadedInProcess(libs, upperName, reg->second.exports);
    if (m) {
      ++m->refs;
    } else {
      m = NewModule(libs);
      m->kind = Module::Kind::InProcess;
      m->upperName = upperName;
      m->exports = reg->second.exports;
      Track(libs, m);
    }
    SetLastError(ERROR_SUCCESS);
    return HandleOf(m);
  }

  auto file = ResolveLibraryFile(name, fileName);
  if (!file) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  std::error_code ec;
  // Resolves symbolic links, so that one file has one path for the comparison below. If that
  // fails, the path is used as found.
  fs::path host = fs::weakly_canonical(*file, ec);
  if (ec) host = *file;
  if (Module* m = FindLoadedByHost(libs, host)) {
    ++m->refs;
    SetLastError(ERROR_SUCCESS);
    return HandleOf(m);
  }

  if (IsElf(host)) {
    // RTLD_NOW makes unresolved functions fail here and not at a later call; RTLD_LOCAL keeps the
    // library's names out of the lookups of others. An ELF file that fails is not offered to the
    // loaders.
    void* dl = dlopen(host.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!dl) {
      const char* why = dlerror();
      std::fprintf(stderr, "LoadLibraryW: cannot load %s: %s\n", host.c_str(), why ? why : "unknown error");
      SetLastError(ERROR_BAD_EXE_FORMAT);
      return nullptr;
    }
    auto* m = NewModule(libs);
    m->kind = Module::Kind::Shared;
    m->upperName = upperName;
    m->host = host;
    m->dl = dl;
    Track(libs, m);
    SetLastError(ERROR_SUCCESS);
    return HandleOf(m);
  }
  // The first loader that returns a handle keeps the file, and its handle is passed on unchanged.
  for (const auto& loader : libs.loaders) {
    if (HMODULE h = loader.load(host)) {
      auto* m = NewModule(libs);
      m->kind = Module::Kind::Foreign;
      m->upperName = upperName;
      m->host = host;
      m->foreign = h;
      m->loader = loader;
      Track(libs, m);
      SetLastError(ERROR_SUCCESS);
      return h;
    }
  }
  SetLastError(ERROR_BAD_EXE_FORMAT);
  return nullptr;
}

// Null stands for the program here; a caller that must not accept that has to test for null first.
Module* Lookup(Libraries& libs, HMODULE h) {
  if (!h) return Program(libs);
  auto it = libs.loaded.find(h);
  return it == libs.loaded.end() ? nullptr : it->second;
}

// dlsym also finds names of the libraries a library depends on; Windows
// finds only the module's own exports.
bool DefinedIn(void* symbol, const Module& m) {
  // dladdr reports the file that holds the address; it is compared with the host path that was
  // given to dlopen.
  Dl_info info{};
  if (!dladdr(symbol, &info) || !info.dli_fname) return false;
  return m.host == fs::path(info.dli_fname);
}

}  // namespace

// If a name occurs twice in `exports`, the later entry wins. Registering a file name again
// replaces the table for future loads only.
void RegisterInProcessLibrary(std::u16string_view fileName, std::vector<LibraryExport> exports) {
  auto table = std::make_shared<Exports>();
  for (auto& e : exports) (*table)[e.name] = e.proc;
  auto& libs = Libs();
  std::lock_guard lock(libs.mutex);
  libs.registered[ToUpper(LibraryFileName(fileName))] = Registration{std::move(table)};
}

// Modules already loaded keep their table and stay usable until they are freed. An unknown name
// changes nothing.
void UnregisterInProcessLibrary(std::u16string_view fileName) {
  auto& libs = Libs();
  std::lock_guard lock(libs.mutex);
  libs.registered.erase(ToUpper(LibraryFileName(fileName)));
}

// A loader lacking either function is ignored without an error, since both are called unchecked
// later.
void AddLibraryFileLoader(LibraryFileLoader loader) {
  if (!loader.load || !loader.free) return;
  auto& libs = Libs();
  std::lock_guard lock(libs.mutex);
  libs.loaders.push_back(loader);
}

// Gives nothing for an unknown handle or an in-process library, which has no file. Null means the
// program.
std::optional<fs::path> ModuleHostPath(HMODULE module) {
  auto& libs = Libs();
  std::lock_guard lock(libs.mutex);
  Module* m = Lookup(libs, module);
  if (!m || m->kind == Module::Kind::InProcess) return std::nullopt;
  if (m->kind == Module::Kind::Program) return ProcessImageHostPath(GetCurrentProcessId());
  return m->host;
}

}  // namespace win

HMODULE LoadLibraryW(LPCWSTR lpLibFileName) { return win::Load(win::View(lpLibFileName)); }

HMODULE LoadLibraryA(LPCSTR lpLibFileName) {
  // Null becomes an empty name, which fails with ERROR_INVALID_PARAMETER.
  if (!lpLibFileName) return win::Load({});
  return win::Load(win::CodePageToUtf16(CP_ACP, lpLibFileName));
}

// The handle and the flags are ignored, so every call is a plain load.
HMODULE LoadLibraryExW(LPCWSTR lpLibFileName, HANDLE, DWORD) { return LoadLibraryW(lpLibFileName); }

FARPROC GetProcAddress(HMODULE hModule, LPCSTR lpProcName) {
  auto& libs = win::Libs();
  // Held during the whole lookup, so another thread cannot free the module in the middle of it.
  std::lock_guard lock(libs.mutex);
  win::Module* m = win::Lookup(libs, hModule);
  if (!m) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  // Ordinals (a "name" below 64 K) are not exported by our libraries.
  if (!lpProcName || reinterpret_cast<UINT_PTR>(lpProcName) < 0x10000) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  FARPROC proc = nullptr;
  switch (m->kind) {
    case win::Module::Kind::InProcess: {
      auto it = m->exports->find(lpProcName);
      if (it != m->exports->end()) proc = it->second;
      break;
    }
    case win::Module::Kind::Shared: {
      void* symbol = dlsym(m->dl, lpProcName);
      if (symbol && win::DefinedIn(symbol, *m)) proc = reinterpret_cast<FARPROC>(symbol);
      break;
    }
    // DefinedIn is not applied here, so names from libraries loaded along with the program are
    // found as well.
    case win::Module::Kind::Program:
      if (void* symbol = m->dl ? dlsym(m->dl, lpProcName) : nullptr) proc = reinterpret_cast<FARPROC>(symbol);
      break;
    // Symbols of foreign modules are not looked up, so the call ends in ERROR_PROC_NOT_FOUND.
    case win::Module::Kind::Foreign:
      break;
  }
  if (!proc) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  SetLastError(ERROR_SUCCESS);
  return proc;
}

BOOL FreeLibrary(HMODULE hModule) {
  auto& libs = win::Libs();
  std::lock_guard lock(libs.mutex);
  // Null is refused here and does not mean the program, as it does in Lookup.
  win::Module* m = hModule ? win::Lookup(libs, hModule) : nullptr;
  if (!m) return win::Fail(ERROR_INVALID_HANDLE);
  // The program is never unloaded; its count is left alone.
  if (m->kind == win::Module::Kind::Program) return TRUE;
  if (--m->refs > 0) return TRUE;
  // The handle is dead before dlclose or the loader runs, so code they call, such as the library's
  // destructors, no longer finds the module.
  libs.loaded.erase(hModule);
  if (m->kind == win::Module::Kind::Shared) dlclose(m->dl);
  if (m->kind == win::Module::Kind::Foreign) m->loader.free(m->foreign);
  m->dl = nullptr;
  return TRUE;
}

// Returns a handle without raising the count, so the caller does not owe a FreeLibrary for it.
HMODULE GetModuleHandleW(LPCWSTR lpModuleName) {
  auto& libs = win::Libs();
  std::lock_guard lock(libs.mutex);
  if (!lpModuleName) return win::HandleOf(win::Program(libs));
  const std::u16string upperName = win::ToUpper(win::LibraryFileName(win::View(lpModuleName)));
  // A registered in-process library is part of the process, as the system
  // libraries always are on Windows.
  if (auto reg = libs.registered.find(upperName); reg != libs.registered.end()) {
    if (win::Module* m = win::FindLoadedInProcess(libs, upperName, reg->second.exports)) return win::HandleOf(m);
    // The count of 1 set by Track belongs to no load call, so a later pair of LoadLibraryW and
    // FreeLibrary leaves this module in place.
    auto* m = win::NewModule(libs);
    m->kind = win::Module::Kind::InProcess;
    m->upperName = upperName;
    m->exports = reg->second.exports;
    return win::HandleOf(win::Track(libs, m));
  }
  // Compares the name asked for at load time: a "foo.dll" served by libfoo.so is still found as
  // "foo.dll".
  for (auto& [h, m] : libs.loaded) {
    if (m->kind != win::Module::Kind::InProcess && m->upperName == upperName) return h;
  }
  SetLastError(ERROR_MOD_NOT_FOUND);
  return nullptr;
}

HMODULE GetModuleHandleA(LPCSTR lpModuleName) {
  // Passed on as null, since an empty string would not mean the program.
  if (!lpModuleName) return GetModuleHandleW(nullptr);
  const std::u16string name = win::CodePageToUtf16(CP_ACP, lpModuleName);
  return GetModuleHandleW(name.c_str());
}
