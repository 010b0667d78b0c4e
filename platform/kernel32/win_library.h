#pragma once
// Libraries of the stand-in layer, over dlopen. A library name "X.dll" (or a
// path "C:\...\X.dll") resolves, without regard to case, to "X.so", "libX.so"
// or "X.dll" in the mapped folder; a bare name is looked for in the program
// folder first, then in the current directory. A name without an extension
// gets ".dll". Libraries registered in-process by name are preferred, so
// tests can supply or remove a companion library or one of its functions.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/kernel32/win_types.h"

inline constexpr DWORD ERROR_BAD_EXE_FORMAT = 193;

inline constexpr DWORD DONT_RESOLVE_DLL_REFERENCES = 0x00000001;
inline constexpr DWORD LOAD_LIBRARY_AS_DATAFILE = 0x00000002;
inline constexpr DWORD LOAD_WITH_ALTERED_SEARCH_PATH = 0x00000008;
inline constexpr DWORD LOAD_LIBRARY_AS_IMAGE_RESOURCE = 0x00000020;

// A missing file fails with ERROR_MOD_NOT_FOUND (126), a file that is no
// loadable library with ERROR_BAD_EXE_FORMAT (193). Loading a library again
// returns the same handle and counts one more reference.
HMODULE LoadLibraryW(LPCWSTR lpLibFileName);
HMODULE LoadLibraryA(LPCSTR lpLibFileName);
// The flags change nothing: every library is loaded whole.
HMODULE LoadLibraryExW(LPCWSTR lpLibFileName, HANDLE hFile, DWORD dwFlags);
// A missing name fails with ERROR_PROC_NOT_FOUND (127), as do ordinals.
FARPROC GetProcAddress(HMODULE hModule, LPCSTR lpProcName);
BOOL FreeLibrary(HMODULE hModule);
// A library already loaded (or registered in-process), without counting a
// reference; null: the program itself (handle 0x400000).
HMODULE GetModuleHandleW(LPCWSTR lpModuleName);
HMODULE GetModuleHandleA(LPCSTR lpModuleName);

namespace win {

// One exported name of an in-process library; any function pointer converts.
struct LibraryExport {
  std::string name;
  FARPROC proc;

  LibraryExport(std::string exportName, FARPROC address) : name(std::move(exportName)), proc(address) {}
  template <class R, class... A>
  LibraryExport(std::string exportName, R (*address)(A...))
      : name(std::move(exportName)), proc(reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(address))) {}
};

// GetProcAddress's result as the function type it has.
template <class F>
F ProcAs(FARPROC proc) {
  return reinterpret_cast<F>(reinterpret_cast<void (*)()>(proc));
}

// Registers an in-process library under a file name such as u"QVWebLog.dll"
// (matched without regard to case against the file name of what is loaded,
// whatever its folder). Replaces an earlier registration of that name;
// handles already loaded keep what they had.
void RegisterInProcessLibrary(std::u16string_view fileName, std::vector<LibraryExport> exports);
void UnregisterInProcessLibrary(std::u16string_view fileName);

// A loader for library files that are not shared objects (a higher layer's
// resource bundles). `load` returns null for a file it does not take;
// `free` is called when the last reference of a module it made goes.
struct LibraryFileLoader {
  HMODULE (*load)(const std::filesystem::path& hostPath);
  bool (*free)(HMODULE module);
};
void AddLibraryFileLoader(LibraryFileLoader loader);

// The host file behind a loaded module (nullopt for in-process libraries
// and unknown handles); null: the program's executable.
std::optional<std::filesystem::path> ModuleHostPath(HMODULE module);

}  // namespace win
