// The housing of a self-extracting executable: a Windows GUI program that
// reads the archive appended to its own file and extracts it.
//
// It finds the archive marker in its own file, reads the header and the
// arguments, takes "xmlConfig" as its settings, asks for the password when
// the archive is encrypted, extracts every entry in order and then runs the
// setup program. With ShowMain, ShowProgress and ShowFin all 0 it opens no
// window unless it needs a password. Names that would leave the chosen
// folder are refused, links are not followed, a file that fails is removed,
// and no chunk may inflate past 1,048,576 bytes.
//
// Exit codes: 0 extracted (and the setup program started), 1 failed,
// 2 cancelled by the user.
#include <windows.h>
#include <wincrypt.h>
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr std::uint32_t kEntryMarker = 0x6D27E59Bu;
constexpr std::uint32_t kMaxChunk = 1048576;
constexpr std::uint32_t kMaxCount = 2048576;
constexpr std::uint32_t kMaxArgs = 200;

// The marker is assembled here so that it never stands whole in this file.
std::uint64_t archiveMarker() {
  volatile std::uint32_t a = 0x5A73u, b = 0x8E1Cu, c = 0xC4B9u, d = 0x17E6u;
  const std::uint64_t first = (static_cast<std::uint32_t>(a) << 16) | b;
  const std::uint64_t second = (static_cast<std::uint32_t>(c) << 16) | d;
  return first | (second << 32);
}

// Windows takes UTF-16 as WCHAR; the text here is char16_t.
const WCHAR* w(const char16_t* s) { return reinterpret_cast<const WCHAR*>(s); }
WCHAR* w(char16_t* s) { return reinterpret_cast<WCHAR*>(s); }

std::u16string digits(unsigned long v) {
  std::u16string out;
  do {
    out.insert(out.begin(), static_cast<char16_t>(u'0' + v % 10));
    v /= 10;
  } while (v);
  return out;
}

std::u16string widen(const std::string& utf8) {
  if (utf8.empty()) return std::u16string();
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::u16string out(n > 0 ? n : 0, u'\0');
  if (n > 0) MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), w(&out[0]), n);
  return out;
}

std::string narrow(const std::u16string& text) {
  if (text.empty()) return std::string();
  const int n = WideCharToMultiByte(CP_UTF8, 0, w(text.data()), static_cast<int>(text.size()), nullptr, 0, nullptr,
                                    nullptr);
  std::string out(n > 0 ? n : 0, '\0');
  if (n > 0) WideCharToMultiByte(CP_UTF8, 0, w(text.data()), static_cast<int>(text.size()), &out[0], n, nullptr, nullptr);
  return out;
}

// Sequential reads of the own executable through a buffer.
class Reader {
 public:
  explicit Reader(HANDLE file) : m_file(file), m_buffer(1 << 16) {}
  bool byte(std::uint8_t& b) {
    if (m_pos == m_len && !fill()) return false;
    b = m_buffer[m_pos++];
    return true;
  }
  bool bytes(void* out, std::size_t n) {
    auto* p = static_cast<std::uint8_t*>(out);
    while (n) {
      if (m_pos == m_len && !fill()) return false;
      const std::size_t take = n < m_len - m_pos ? n : m_len - m_pos;
      std::memcpy(p, &m_buffer[m_pos], take);
      m_pos += take;
      p += take;
      n -= take;
    }
    return true;
  }
  bool u16(std::uint16_t& v) {
    std::uint8_t b[2];
    if (!bytes(b, 2)) return false;
    v = static_cast<std::uint16_t>(b[0] | (b[1] << 8));
    return true;
  }
  bool u32(std::uint32_t& v) {
    std::uint8_t b[4];
    if (!bytes(b, 4)) return false;
    v = b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
    return true;
  }
  // Moves past the first occurrence of the marker.
  bool findMarker() {
    const std::uint64_t marker = archiveMarker();
    std::uint64_t window = 0;
    std::uint32_t seen = 0;
    for (std::uint8_t b; byte(b);) {
      window = (window >> 8) | (static_cast<std::uint64_t>(b) << 56);
      if (++seen >= 8 && window == marker) return true;
    }
    return false;
  }

 private:
  bool fill() {
    DWORD got = 0;
    if (!ReadFile(m_file, m_buffer.data(), static_cast<DWORD>(m_buffer.size()), &got, nullptr) || got == 0)
      return false;
    m_pos = 0;
    m_len = got;
    return true;
  }
  HANDLE m_file;
  std::vector<std::uint8_t> m_buffer;
  std::size_t m_pos = 0, m_len = 0;
};

// The settings document: one element per key, its content the value.
class Settings {
 public:
  explicit Settings(std::string xml) : m_xml(std::move(xml)) {}
  bool has(const char* key) const { return find(key, nullptr); }
  std::u16string text(const char* key, const char16_t* fallback = u"") const {
    std::string raw;
    if (!find(key, &raw) || raw.empty()) return fallback;
    return widen(decode(raw));
  }
  bool flag(const char* key) const {
    std::string raw;
    if (!find(key, &raw)) return false;
    raw = decode(raw);
    if (raw == "true") return true;
    if (raw == "false") return false;
    return std::atoi(raw.c_str()) != 0;
  }
  int number(const char* key, int fallback) const {
    std::string raw;
    return find(key, &raw) && !raw.empty() ? std::atoi(decode(raw).c_str()) : fallback;
  }

 private:
  bool find(const char* key, std::string* out) const {
    const std::string open = std::string("<") + key, close = std::string("</") + key + ">";
    for (std::size_t at = m_xml.find(open); at != std::string::npos; at = m_xml.find(open, at + 1)) {
      const std::size_t after = at + open.size();
      if (after >= m_xml.size()) return false;
      const char c = m_xml[after];
      if (c == '/') {
        if (out) out->clear();
        return true;
      }
      if (c != '>' && c != ' ') continue;
      const std::size_t start = m_xml.find('>', after);
      if (start == std::string::npos) return false;
      if (m_xml[start - 1] == '/') {
        if (out) out->clear();
        return true;
      }
      const std::size_t end = m_xml.find(close, start + 1);
      if (end == std::string::npos) return false;
      if (out) *out = m_xml.substr(start + 1, end - start - 1);
      return true;
    }
    return false;
  }
  static std::string decode(const std::string& s) {
    static const char* names[][2] = {{"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&apos;", "'"}, {"&amp;", "&"}};
    std::string out;
    for (std::size_t i = 0; i < s.size();) {
      bool replaced = false;
      if (s[i] == '&') {
        for (const auto& n : names) {
          if (s.compare(i, std::strlen(n[0]), n[0]) == 0) {
            out += n[1];
            i += std::strlen(n[0]);
            replaced = true;
            break;
          }
        }
      }
      if (!replaced) out += s[i++];
    }
    return out;
  }
  std::string m_xml;
};

// AES-CBC with a zero IV and PKCS#7 padding, each item on its own, under
// MD5(P) (+ MD5(P + "2") cut to the key length).
class Decryptor {
 public:
  ~Decryptor() {
    if (m_key) CryptDestroyKey(m_key);
    if (m_provider) CryptReleaseContext(m_provider, 0);
  }
  bool setPassword(const std::string& password, int bits) {
    if (m_key) CryptDestroyKey(m_key);
    m_key = 0;
    if (!m_provider && !CryptAcquireContextW(&m_provider, nullptr, nullptr, PROV_RSA_AES, CRYPT_VERIFYCONTEXT))
      return false;
    std::uint8_t key[32];
    if (!md5(password, key)) return false;
    if (bits > 128 && !md5(password + "2", key + 16)) return false;
    struct {
      BLOBHEADER header;
      DWORD size;
      BYTE key[32];
    } blob{};
    blob.header.bType = PLAINTEXTKEYBLOB;
    blob.header.bVersion = CUR_BLOB_VERSION;
    blob.header.aiKeyAlg = bits == 128 ? CALG_AES_128 : bits == 192 ? CALG_AES_192 : CALG_AES_256;
    blob.size = static_cast<DWORD>(bits / 8);
    std::memcpy(blob.key, key, blob.size);
    SecureZeroMemory(key, sizeof key);
    const BOOL ok = CryptImportKey(m_provider, reinterpret_cast<BYTE*>(&blob), sizeof(BLOBHEADER) + 4 + blob.size, 0,
                                   0, &m_key);
    SecureZeroMemory(&blob, sizeof blob);
    if (!ok) return false;
    DWORD mode = CRYPT_MODE_CBC;
    BYTE iv[16] = {};
    return CryptSetKeyParam(m_key, KP_MODE, reinterpret_cast<BYTE*>(&mode), 0) &&
           CryptSetKeyParam(m_key, KP_IV, iv, 0);
  }
  bool decrypt(std::vector<std::uint8_t>& data) {
    if (data.empty() || data.size() % 16) return false;
    DWORD n = static_cast<DWORD>(data.size());
    // Final: the padding is checked and removed and the key starts again
    // from the IV for the next item.
    if (!CryptDecrypt(m_key, 0, TRUE, 0, data.data(), &n)) return false;
    data.resize(n);
    return true;
  }

 private:
  bool md5(const std::string& text, std::uint8_t* out) {
    HCRYPTHASH hash = 0;
    if (!CryptCreateHash(m_provider, CALG_MD5, 0, 0, &hash)) return false;
    DWORD n = 16;
    const bool ok = CryptHashData(hash, reinterpret_cast<const BYTE*>(text.data()), static_cast<DWORD>(text.size()), 0) &&
                    CryptGetHashParam(hash, HP_HASHVAL, out, &n, 0);
    CryptDestroyHash(hash);
    return ok;
  }
  HCRYPTPROV m_provider = 0;
  HCRYPTKEY m_key = 0;
};

std::string trimmed(const std::string& s) {
  std::size_t a = 0, b = s.size();
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (a < b && blank(s[a])) ++a;
  while (b > a && blank(s[b - 1])) --b;
  return s.substr(a, b - a);
}

// ---- A small form: a caption, an optional edit line and two buttons.

struct FormState {
  HWND edit = nullptr;
  std::u16string text;
  bool accepted = false;
  bool done = false;
};

LRESULT CALLBACK formProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* state = reinterpret_cast<FormState*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  switch (message) {
    case WM_COMMAND:
      if (state && (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL)) {
        state->accepted = LOWORD(wParam) == IDOK;
        if (state->edit) {
          const int n = GetWindowTextLengthW(state->edit);
          std::u16string text(n + 1, u'\0');
          GetWindowTextW(state->edit, w(&text[0]), n + 1);
          text.resize(n);
          state->text = text;
        }
        state->done = true;
      }
      return 0;
    case WM_CLOSE:
      if (state) state->done = true;
      return 0;
    default:
      return DefWindowProcW(window, message, wParam, lParam);
  }
}

HWND makeWindow(const std::u16string& title, int width, int height) {
  static bool registered = false;
  if (!registered) {
    WNDCLASSW wc{};
    wc.lpfnWndProc = formProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    wc.hIcon = LoadIconW(wc.hInstance, MAKEINTRESOURCEW(1));
    wc.lpszClassName = w(u"SfxHousingForm");
    RegisterClassW(&wc);
    registered = true;
  }
  return CreateWindowExW(WS_EX_DLGMODALFRAME, w(u"SfxHousingForm"), w(title.c_str()),
                         WS_CAPTION | WS_SYSMENU | WS_VISIBLE, CW_USEDEFAULT, CW_USEDEFAULT, width, height, nullptr,
                         nullptr, GetModuleHandleW(nullptr), nullptr);
}

void pump(const FormState* state) {
  MSG msg;
  while ((!state || !state->done) && (state ? GetMessageW(&msg, nullptr, 0, 0) > 0 : PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))) {
    if (state && msg.message == WM_KEYDOWN && msg.wParam == VK_RETURN) {
      SendMessageW(GetAncestor(msg.hwnd, GA_ROOT), WM_COMMAND, IDOK, 0);
      continue;
    }
    if (state && msg.message == WM_KEYDOWN && msg.wParam == VK_ESCAPE) {
      SendMessageW(GetAncestor(msg.hwnd, GA_ROOT), WM_COMMAND, IDCANCEL, 0);
      continue;
    }
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

// Shows the form until OK or Cancel; text holds the edit line's start and
// end. False when cancelled.
bool runForm(const std::u16string& title, const std::u16string& caption, bool withEdit, bool password,
             std::u16string& text, const std::u16string& ok, const std::u16string& cancel, int width, int height) {
  HWND window = makeWindow(title, width, height);
  if (!window) return false;
  FormState state;
  SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&state));
  const HINSTANCE instance = GetModuleHandleW(nullptr);
  CreateWindowExW(0, w(u"STATIC"), w(caption.c_str()), WS_CHILD | WS_VISIBLE, 12, 10, width - 40, 40, window, nullptr,
                  instance, nullptr);
  if (withEdit) {
    state.edit = CreateWindowExW(WS_EX_CLIENTEDGE, w(u"EDIT"), w(text.c_str()),
                                 WS_CHILD | WS_VISIBLE | WS_TABSTOP | ES_AUTOHSCROLL | (password ? ES_PASSWORD : 0), 12,
                                 54, width - 40, 24, window, nullptr, instance, nullptr);
  }
  CreateWindowExW(0, w(u"BUTTON"), w(ok.c_str()), WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON, width - 220,
                  height - 80, 90, 28, window, reinterpret_cast<HMENU>(IDOK), instance, nullptr);
  if (!cancel.empty())
    CreateWindowExW(0, w(u"BUTTON"), w(cancel.c_str()), WS_CHILD | WS_VISIBLE | WS_TABSTOP, width - 120, height - 80, 90, 28,
                    window, reinterpret_cast<HMENU>(IDCANCEL), instance, nullptr);
  if (state.edit) SetFocus(state.edit);
  pump(&state);
  text = state.text;
  DestroyWindow(window);
  pump(nullptr);
  return state.accepted;
}

// ---- Extraction.

struct Created {
  std::u16string path;
  bool directory;
  FILETIME time;
};

class Extractor {
 public:
  Extractor(Reader& reader, bool encrypted, Decryptor& decryptor, std::u16string dest)
      : m_reader(reader), m_encrypted(encrypted), m_decryptor(decryptor), m_dest(std::move(dest)) {}

  // One entry; false on failure, atEnd at the end record.
  bool next(bool& atEnd, std::u16string& shown) {
    atEnd = false;
    std::uint32_t marker = 0;
    std::uint8_t type = 0;
    if (!m_reader.u32(marker) || marker != kEntryMarker || !m_reader.byte(type)) return fail(u"File marker is invalid.");
    if (type == 0) {
      atEnd = true;
      return true;
    }
    std::uint16_t n = 0;
    if (!m_reader.u16(n)) return fail(u"Failed to get filename length");
    std::vector<std::uint8_t> raw(n);
    if (n && !m_reader.bytes(raw.data(), n)) return fail(u"Failed to get filename");
    if (m_encrypted && !m_decryptor.decrypt(raw)) return fail(u"Failed to decrypt filename.");
    std::uint32_t low = 0, high = 0, attributes = 0;
    if (!m_reader.u32(low) || !m_reader.u32(high) || !m_reader.u32(attributes))
      return fail(u"Failed to get file attributes");
    const FILETIME local{low, high};
    FILETIME utc{};
    LocalFileTimeToFileTime(&local, &utc);
    if (type != 1 && type != 2) return true;
    std::vector<std::u16string> parts;
    if (!safeParts(std::string(raw.begin(), raw.end()), parts)) return fail(u"Unsafe name refused.");
    std::u16string path = m_dest;
    shown.clear();
    for (std::size_t i = 0; i < parts.size(); ++i) {
      path += u"\\" + parts[i];
      shown += (i ? u"\\" : u"") + parts[i];
      const bool last = i + 1 == parts.size();
      if (last && type == 2) break;
      if (!ensureDir(path)) return fail(u"Failed to ensure directory exists.");
    }
    if (type == 1) {
      created.push_back({path, true, utc});
      return true;
    }
    // A link standing where the file goes is replaced, never written through.
    DeleteFileW(w(path.c_str()));
    HANDLE file = CreateFileW(w(path.c_str()), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              (attributes & 0x2) ? FILE_ATTRIBUTE_HIDDEN : FILE_ATTRIBUTE_NORMAL, nullptr);
    const bool thumbs = path.size() >= 9 && path.compare(path.size() - 9, 9, u"Thumbs.db") == 0;
    if (file == INVALID_HANDLE_VALUE && !thumbs) return fail(u"Failed to open file.");
    const bool ok = chunks(file == INVALID_HANDLE_VALUE ? nullptr : file);
    if (file == INVALID_HANDLE_VALUE) return ok;
    if (ok) SetFileTime(file, &utc, &utc, &utc);
    CloseHandle(file);
    if (!ok) {
      DeleteFileW(w(path.c_str()));
      return false;
    }
    created.push_back({path, false, utc});
    if ((attributes & 0xFF) != 0x20) SetFileAttributesW(w(path.c_str()), attributes & 0xFF);
    return true;
  }

  // Directory times last, the deepest first.
  void finish() {
    for (auto it = created.rbegin(); it != created.rend(); ++it) {
      if (!it->directory) continue;
      HANDLE dir = CreateFileW(w(it->path.c_str()), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
      if (dir == INVALID_HANDLE_VALUE) continue;
      SetFileTime(dir, &it->time, &it->time, &it->time);
      CloseHandle(dir);
    }
  }

  void removeAll() {
    for (auto it = created.rbegin(); it != created.rend(); ++it) {
      if (it->directory) {
        RemoveDirectoryW(w(it->path.c_str()));
      } else {
        SetFileAttributesW(w(it->path.c_str()), FILE_ATTRIBUTE_NORMAL);
        DeleteFileW(w(it->path.c_str()));
      }
    }
  }

  std::u16string error;
  std::vector<Created> created;

 private:
  bool fail(const char16_t* text) {
    error = text;
    return false;
  }

  // The name's parts; false for a name with a "..", a root, a drive, a UNC
  // prefix, a stream name or a NUL.
  static bool safeParts(const std::string& name, std::vector<std::u16string>& parts) {
    if (name.empty() || name[0] == '/' || name[0] == '\\' || name.find('\0') != std::string::npos ||
        name.find(':') != std::string::npos)
      return false;
    std::string part;
    for (std::size_t i = 0; i <= name.size(); ++i) {
      if (i < name.size() && name[i] != '/' && name[i] != '\\') {
        part += name[i];
        continue;
      }
      if (part == "..") return false;
      if (!part.empty() && part != ".") parts.push_back(widen(part));
      part.clear();
    }
    return !parts.empty();
  }

  bool ensureDir(const std::u16string& path) {
    const DWORD a = GetFileAttributesW(w(path.c_str()));
    if (a != INVALID_FILE_ATTRIBUTES) return (a & FILE_ATTRIBUTE_DIRECTORY) && !(a & FILE_ATTRIBUTE_REPARSE_POINT);
    if (!CreateDirectoryW(w(path.c_str()), nullptr)) return false;
    created.push_back({path, true, {}});
    created.back().directory = true;
    GetSystemTimeAsFileTime(&created.back().time);
    return true;
  }

  bool chunks(HANDLE file) {
    std::vector<std::uint8_t> data, plain(kMaxChunk);
    for (;;) {
      std::uint32_t word = 0;
      if (!m_reader.u32(word)) return fail(u"Failed to read compressed size.");
      if (word == 0) return true;
      const bool stored = word & 0x80000000u;
      const std::uint32_t count = word & 0x7FFFFFFFu;
      if (count >= kMaxCount) return fail(u"Too much data.");
      data.resize(count);
      if (!m_reader.bytes(data.data(), count)) return fail(u"Failed to read compressed data.");
      if (m_encrypted && !m_decryptor.decrypt(data)) return fail(u"Failed to decrypt.");
      const std::uint8_t* out = data.data();
      std::size_t n = data.size();
      if (stored) {
        if (n > kMaxChunk) return fail(u"Too much data.");
      } else {
        z_stream z{};
        if (inflateInit2(&z, -15) != Z_OK) return fail(u"Failed to inflate.");
        z.next_in = data.data();
        z.avail_in = static_cast<uInt>(data.size());
        z.next_out = plain.data();
        z.avail_out = kMaxChunk;
        int rc = inflate(&z, Z_FINISH);
        if (rc == Z_BUF_ERROR && z.avail_out == 0) {
          // Room for one more byte tells a full chunk from one that overflows.
          std::uint8_t extra;
          z.next_out = &extra;
          z.avail_out = 1;
          rc = inflate(&z, Z_FINISH);
          inflateEnd(&z);
          return fail(rc == Z_STREAM_END && z.avail_out == 1 ? u"Failed to inflate." : u"Too much data.");
        }
        n = kMaxChunk - z.avail_out;
        inflateEnd(&z);
        if (rc != Z_STREAM_END) return fail(u"Failed to inflate.");
        out = plain.data();
      }
      DWORD written = 0;
      if (file && n && (!WriteFile(file, out, static_cast<DWORD>(n), &written, nullptr) || written != n))
        return fail(u"Failed to write file.");
    }
  }

  Reader& m_reader;
  bool m_encrypted;
  Decryptor& m_decryptor;
  std::u16string m_dest;
};

std::u16string ownPath() {
  std::u16string path(MAX_PATH, u'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, w(&path[0]), static_cast<DWORD>(path.size()));
    if (n < path.size()) {
      path.resize(n);
      return path;
    }
    path.resize(path.size() * 2);
  }
}

std::u16string folderOf(const std::u16string& path) {
  const std::size_t at = path.find_last_of(u"\\/");
  return at == std::u16string::npos ? u"." : path.substr(0, at);
}

bool makeTempFolder(std::u16string& out) {
  char16_t temp[MAX_PATH + 1];
  if (!GetTempPathW(MAX_PATH, w(temp))) return false;
  for (unsigned i = 0; i < 1000; ++i) {
    out = std::u16string(temp) + u"sfx" + digits(GetCurrentProcessId()) + u"_" + digits(i);
    if (CreateDirectoryW(w(out.c_str()), nullptr)) return true;
  }
  return false;
}

int run() {
  const std::u16string self = ownPath();
  HANDLE file = CreateFileW(w(self.c_str()), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 1;
  Reader reader(file);
  std::uint8_t header[6];
  if (!reader.findMarker() || !reader.bytes(header, 6)) {
    CloseHandle(file);
    return 1;
  }
  const bool encrypted = header[4] != 0;
  const int bits = header[5] == 0 ? 128 : header[5] == 1 ? 192 : 256;
  std::string xml;
  for (std::uint32_t i = 0; i < kMaxArgs; ++i) {
    std::uint16_t n = 0, m = 0;
    if (!reader.u16(n)) return 1;
    if (n == 0) break;
    std::string name(n, '\0'), value;
    if (!reader.bytes(&name[0], n) || !reader.u16(m)) return 1;
    value.resize(m);
    if (m && !reader.bytes(&value[0], m)) return 1;
    if (name == "xmlConfig") xml = value;
  }
  const Settings settings(xml);
  const bool showMain = settings.flag("ShowMain"), showProgress = settings.flag("ShowProgress");
  const bool showFin = settings.flag("ShowFin");
  const std::u16string title = settings.text("MainTitle", u"Self-Extracting Archive");

  Decryptor decryptor;
  if (encrypted) {
    std::uint8_t k = 0;
    std::vector<std::uint8_t> block;
    if (!reader.byte(k) || k == 0) return 1;
    block.resize(k);
    if (!reader.bytes(block.data(), k)) return 1;
    for (;;) {
      std::u16string password;
      if (!runForm(settings.text("PwTitle", title.c_str()), settings.text("PwCaption", u"Password:"), true, true,
                   password, settings.text("PwdOkBtn", u"OK"), settings.text("PwdCancelBtn", u"Cancel"),
                   settings.number("PwWidth", 380), settings.number("PwHeight", 170)))
        return 2;
      std::vector<std::uint8_t> test = block;
      if (decryptor.setPassword(trimmed(narrow(password)), bits) && decryptor.decrypt(test) && test.size() == 4 &&
          std::memcmp(test.data(), "qxjw", 4) == 0)
        break;
      MessageBoxW(nullptr, w(settings.text("ErrPwdCaption", u"The password is incorrect.").c_str()),
                  w(settings.text("ErrPwdTitle", title.c_str()).c_str()), MB_OK | MB_ICONERROR);
    }
  }

  std::u16string dest;
  if (settings.flag("AutoTemp")) {
    if (!makeTempFolder(dest)) return 1;
  } else {
    dest = settings.text("UnzipDir");
    if (dest.empty()) dest = settings.text("DefaultDir");
    if (dest.empty()) dest = folderOf(self);
  }
  if (showMain && !settings.flag("AutoTemp")) {
    if (!runForm(title, settings.text("MainCaption", u"Unzip the files into this folder:"), true, false, dest,
                 settings.text("MainUnzipBtn", u"Unzip"), settings.text("MainCloseBtn", u"Close"),
                 settings.number("MainWidth", 460), settings.number("MainHeight", 170)))
      return 2;
  }
  while (dest.size() > 3 && (dest.back() == u'\\' || dest.back() == u'/')) dest.pop_back();
  if (dest.empty()) return 1;
  CreateDirectoryW(w(dest.c_str()), nullptr);

  HWND progress = nullptr, label = nullptr;
  if (showProgress) {
    progress = makeWindow(settings.text("ProgressTitle", title.c_str()), settings.number("ProgressWidth", 420),
                          settings.number("ProgressHeight", 120));
    label = CreateWindowExW(0, w(u"STATIC"), w(settings.text("ProgressCaption", u"Extracting...").c_str()),
                            WS_CHILD | WS_VISIBLE, 12, 14, 380, 40, progress, nullptr, GetModuleHandleW(nullptr),
                            nullptr);
  }
  Extractor extractor(reader, encrypted, decryptor, dest);
  bool ok = true;
  for (bool atEnd = false; ok && !atEnd;) {
    std::u16string shown;
    ok = extractor.next(atEnd, shown);
    if (label && !shown.empty()) SetWindowTextW(label, w(shown.c_str()));
    pump(nullptr);
  }
  CloseHandle(file);
  extractor.finish();
  if (progress) DestroyWindow(progress);
  if (!ok) {
    if (showMain || showProgress || showFin)
      MessageBoxW(nullptr, w(extractor.error.c_str()), w(title.c_str()), MB_OK | MB_ICONERROR);
    return 1;
  }

  const std::u16string setup = settings.text("SetupExe");
  if (!setup.empty()) {
    // The setup program must be one of the extracted files.
    std::u16string full;
    for (const Created& c : extractor.created) {
      if (c.directory || c.path.size() <= dest.size() + 1) continue;
      const std::u16string rel = c.path.substr(dest.size() + 1);
      if (CompareStringOrdinal(w(rel.c_str()), -1, w(setup.c_str()), -1, TRUE) == CSTR_EQUAL) full = c.path;
    }
    if (full.empty()) return 1;
    std::u16string command = u"\"" + full + u"\"";
    const std::u16string args = settings.text("SetupExeArgs");
    if (!args.empty()) command += u" " + args;
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(w(full.c_str()), w(&command[0]), nullptr, nullptr, FALSE, 0, nullptr, w(dest.c_str()), &si, &pi))
      return 1;
    const bool wait = settings.flag("WaitForSetup");
    if (wait) WaitForSingleObject(pi.hProcess, INFINITE);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    if (wait && settings.flag("DeleteAfterSetup")) extractor.removeAll();
  }
  if (showFin)
    MessageBoxW(nullptr, w(settings.text("FinCaption", u"The files were extracted.").c_str()),
                w(settings.text("FinTitle", title.c_str()).c_str()), MB_OK | MB_ICONINFORMATION);
  return 0;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) { return run(); }
