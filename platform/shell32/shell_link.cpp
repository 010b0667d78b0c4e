// The shell link object and the file it saves, laid out as the Windows
// shell writes it: the 76-byte header, the link information (volume and
// local base path, in the ANSI code page and in UTF-16) and the counted
// UTF-16 strings, closed by the terminal block.
#include <algorithm>
#include <atomic>
#include <string>

#include "platform/kernel32/last_error.h"
#include "platform/kernel32/paths.h"
#include "platform/kernel32/win_handle.h"
#include "platform/kernel32/win_text.h"
#include "platform/shell32/win_shell.h"

namespace {

// Counts this thread's CoInitialize calls not yet undone; CoCreateInstance refuses to work while
// it is zero.
thread_local int tlsComInits = 0;

// Bits of the header's flags field. Build sets one for each part it writes, and a reader relies on
// them to know which parts follow.
constexpr DWORD kHasLinkInfo = 0x02;
constexpr DWORD kHasName = 0x04;
constexpr DWORD kHasWorkingDir = 0x10;
constexpr DWORD kHasArguments = 0x20;
constexpr DWORD kIsUnicode = 0x80;
constexpr UINT kDriveFixed = 3;

// Byte buffer for the file image. Numbers are split by shifts and go out low byte first whatever
// the host's byte order: u32(0x4C) appends 4C 00 00 00.
class Writer {
 public:
  void u16(unsigned v) {
    out_ += char(v & 0xFF);
    out_ += char((v >> 8) & 0xFF);
  }
  void u32(DWORD v) {
    u16(v & 0xFFFF);
    u16(v >> 16);
  }
  void bytes(const std::string& b) { out_ += b; }
  void utf16(std::u16string_view s) {
    for (char16_t c : s) u16(c);
  }
  size_t size() const { return out_.size(); }
  // Overwrites four bytes already written and never grows the buffer, so `at` + 3 must lie below
  // size().
  void patch32(size_t at, DWORD v) {
    for (int i = 0; i < 4; ++i) out_[at + size_t(i)] = char((v >> (8 * i)) & 0xFF);
  }
  const std::string& str() const { return out_; }

 private:
  std::string out_;
};

// An even count of UTF-16 units; the shell limits each string to 65535.
void CountedString(Writer& w, std::u16string_view s) {
  // The count is one 16-bit field, so a longer text is cut to fit it. It counts units, not bytes:
  // "abc" gives 03 00 and then six bytes, with no terminator.
  s = s.substr(0, 0xFFFF);
  w.u16(unsigned(s.size()));
  w.utf16(s);
}

// One object behind two interfaces, sharing a single reference count. The setters only fill the
// string fields; nothing touches the disk until Save.
class ShellLink final : public IShellLinkW, public IPersistFile {
 public:
  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    // Both bases bring their own IUnknown, so a direct cast to it would be ambiguous. Going
    // through IShellLinkW also gives the same IUnknown pointer whichever interface was asked.
    if (iid == IID_IUnknown || iid == IID_IShellLinkW) {
      *out = static_cast<IShellLinkW*>(this);
    } else if (iid == IID_IPersistFile) {
      *out = static_cast<IPersistFile*>(this);
    } else {
      *out = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    // The count is kept in a local because refs_ is gone once the object has deleted itself.
    ULONG n = --refs_;
    if (n == 0) delete this;
    return n;
  }

  HRESULT GetPath(LPWSTR file, int size, WIN32_FIND_DATAW*, DWORD) override { return CopyOut(path_, file, size); }
  HRESULT GetDescription(LPWSTR name, int size) override { return CopyOut(description_, name, size); }
  HRESULT SetDescription(LPCWSTR name) override { return Set(description_, name, INFOTIPSIZE); }
  HRESULT GetWorkingDirectory(LPWSTR dir, int size) override { return CopyOut(workingDir_, dir, size); }
  HRESULT SetWorkingDirectory(LPCWSTR dir) override { return Set(workingDir_, dir, MAX_PATH); }
  HRESULT GetArguments(LPWSTR args, int size) override { return CopyOut(arguments_, args, size); }
  HRESULT SetArguments(LPCWSTR args) override { return Set(arguments_, args, INFOTIPSIZE); }
  HRESULT SetPath(LPCWSTR file) override {
    if (!file) return E_INVALIDARG;
    WCHAR full[MAX_PATH];
    const DWORD n = GetFullPathNameW(file, MAX_PATH, full, nullptr);
    // A result of MAX_PATH or more is a length that does not fit, so `full` must not be used then.
    // A refused path leaves the earlier one in place.
    if (n == 0 || n >= MAX_PATH) return E_INVALIDARG;
    path_ = full;
    return S_OK;
  }

  HRESULT GetClassID(CLSID* id) override {
    if (!id) return E_POINTER;
    *id = CLSID_ShellLink;
    return S_OK;
  }
  HRESULT IsDirty() override { return S_OK; }
  HRESULT Load(LPCOLESTR, DWORD) override { return E_NOTIMPL; }
  HRESULT Save(LPCOLESTR file, BOOL) override {
    if (!file || !*file) return E_INVALIDARG;
    // The image is complete before CREATE_ALWAYS empties an existing file of that name.
    const std::string bytes = Build();
    HANDLE h = CreateFileW(file, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return HRESULT_FROM_WIN32(GetLastError());
    DWORD written = 0;
    const BOOL ok = WriteFile(h, bytes.data(), DWORD(bytes.size()), &written, nullptr) && written == bytes.size();
    // Read before CloseHandle, which may change the thread's last error.
    const DWORD error = GetLastError();
    CloseHandle(h);
    // A short write can leave no error code, and HRESULT_FROM_WIN32(0) would be S_OK. The fallback
    // 29 turns that case into the failure 0x8007001D.
    return ok ? S_OK : HRESULT_FROM_WIN32(error ? error : 29 /* ERROR_WRITE_FAULT */);
  }
  HRESULT SaveCompleted(LPCOLESTR) override { return S_OK; }
  HRESULT GetCurFile(WCHAR**) override { return E_NOTIMPL; }

 private:
  // Private, so that the object can't live on the stack or be deleted from outside; Release is the
  // way to end it.
  ~ShellLink() = default;

  // Cuts the text to the buffer, always terminates it and still reports S_OK: "hello" with size 4
  // arrives as "hel".
  static HRESULT CopyOut(const std::u16string& s, LPWSTR out, int size) {
    if (!out || size <= 0) return E_INVALIDARG;
    const size_t n = std::min(s.size(), size_t(size - 1));
    std::copy_n(s.data(), n, out);
    out[n] = 0;
    return S_OK;
  }
  // The limit includes a terminator, so with INFOTIPSIZE at most 1023 units pass. The field
  // changes only after the check, so a refused value keeps the old one.
  static HRESULT Set(std::u16string& field, LPCWSTR value, size_t limit) {
    if (!value) return E_INVALIDARG;
    std::u16string v(win::View(value));
    if (v.size() >= limit) return E_INVALIDARG;
    field = std::move(v);
    return S_OK;
  }

  std::string Build() const {
    WIN32_FILE_ATTRIBUTE_DATA target{};
    // A missing target doesn't stop the save: attributes and size are then written as zero.
    const bool found = !path_.empty() && GetFileAttributesExW(path_.c_str(), GetFileExInfoStandard, &target);
    DWORD flags = kIsUnicode;
    if (!path_.empty()) flags |= kHasLinkInfo;
    if (!description_.empty()) flags |= kHasName;
    if (!workingDir_.empty()) flags |= kHasWorkingDir;
    if (!arguments_.empty()) flags |= kHasArguments;

    Writer w;
    w.u32(0x4C);
    // CLSID_ShellLink as it lies in memory on a little-endian machine: 0x00021401 becomes 01 14 02
    // 00.
    for (BYTE b : {0x01, 0x14, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}) {
      w.bytes(std::string(1, char(b)));
    }
    w.u32(flags);
    w.u32(found ? target.dwFileAttributes : 0);
    for (const FILETIME& t : {target.ftCreationTime, target.ftLastAccessTime, target.ftLastWriteTime}) {
      w.u32(t.dwLowDateTime);
      w.u32(t.dwHighDateTime);
    }
    w.u32(found ? target.nFileSizeLow : 0);
    w.u32(0);  // icon index
    w.u32(1);  // shown normally
    w.u16(0);  // hot key
    w.u16(0);
    w.u32(0);
    w.u32(0);

    if (flags & kHasLinkInfo) {
      // Header of 0x24 bytes: the offsets of the UTF-16 paths follow the
      // five ANSI ones.
      const std::string ansiPath = win::Utf16ToCodePage(CP_ACP, path_);
      // The offsets below count from here, not from the start of the file.
      const size_t start = w.size();
      w.u32(0);     // size, patched below
      w.u32(0x24);  // header size
      w.u32(1);     // volume and local base path
      // 0x11 is the four 32-bit volume fields plus one byte for the empty label; it must change
      // along with them.
      const DWORD volumeAt = 0x24, volumeSize = 0x11;
      // Each offset is the previous one plus that part's size and terminator. For a path of 8
      // characters, one ANSI byte each: base 0x35, suffix 0x3E, UTF-16 base 0x3F, UTF-16 suffix
      // 0x51, whole block 0x53. The writes below must keep this order.
      const DWORD baseAt = volumeAt + volumeSize;
      const DWORD suffixAt = baseAt + DWORD(ansiPath.size()) + 1;
      const DWORD baseUnicodeAt = suffixAt + 1;
      const DWORD suffixUnicodeAt = baseUnicodeAt + DWORD(path_.size() + 1) * 2;
      w.u32(volumeAt);
      w.u32(baseAt);
      w.u32(0);  // no network link
      w.u32(suffixAt);
      w.u32(baseUnicodeAt);
      w.u32(suffixUnicodeAt);
      w.u32(volumeSize);
      w.u32(kDriveFixed);
      w.u32(0);     // serial number
      w.u32(0x10);  // label offset: the empty label right after
      w.bytes(std::string(1, '\0'));
      w.bytes(ansiPath);
      w.bytes(std::string(2, '\0'));  // path end, empty suffix
      w.utf16(path_);
      w.u16(0);
      w.u16(0);
      w.patch32(start, DWORD(w.size() - start));
    }
    // The strings carry no tag, so a reader tells them apart by the flags and this order alone.
    if (flags & kHasName) CountedString(w, description_);
    if (flags & kHasWorkingDir) CountedString(w, workingDir_);
    if (flags & kHasArguments) CountedString(w, arguments_);
    w.u32(0);  // terminal block
    return w.str();
  }

  // Starts at 1 for the creator, which CoCreateInstance gives back.
  std::atomic<ULONG> refs_{1};
  std::u16string path_;
  std::u16string description_;
  std::u16string workingDir_;
  std::u16string arguments_;
};

}  // namespace

// Repeated calls count too, so each one, S_FALSE included, needs its own CoUninitialize.
HRESULT CoInitialize(LPVOID) { return ++tlsComInits == 1 ? S_OK : S_FALSE; }
HRESULT CoInitializeEx(LPVOID reserved, DWORD) { return CoInitialize(reserved); }

void CoUninitialize() {
  // Surplus calls are ignored; a negative count would pass the zero test in CoCreateInstance.
  if (tlsComInits > 0) --tlsComInits;
}

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD, REFIID iid, LPVOID* out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (tlsComInits == 0) return CO_E_NOTINITIALIZED;
  if (outer) return static_cast<HRESULT>(0x80040110u);  // CLASS_E_NOAGGREGATION
  if (!(clsid == CLSID_ShellLink)) return REGDB_E_CLASSNOTREG;
  auto* link = new ShellLink;
  const HRESULT hr = link->QueryInterface(iid, out);
  // Drops the creator's reference. After a successful query the caller holds the only one left;
  // after a failed query this deletes the link.
  link->Release();
  return hr;
}
