// A Windows program (built with mingw-w64, run under Wine) that writes and
// reads certificate store files through Windows' own crypt32:
//   cert_store_peer write <store file> <certificate.der>...
//     a memory store with each certificate, its friendly name "Peer <n>"
//     and its description property holding the bytes 00 01 ... n, saved
//     as a store file;
//   cert_store_peer read <store file>
//     one line per certificate: "cert <SHA-1> <friendly name bytes>
//     <description bytes>", all in hex ("-" when absent);
//   cert_store_peer read-elements <store file>
//     the same, the file cut into its elements (each certificate with the
//     properties before it) and each added with
//     CertAddSerializedElementToStore: Wine 8 opens no store file whose
//     certificates have properties, though it writes them so itself;
//   cert_store_peer names <certificate.der>...
//     for each certificate its subject in the name forms of CertNameToStrW
//     and the answers of CertGetNameStringW, one "<form> <text>" line
//     each, the text in UTF-8.
#include <windows.h>
#include <wincrypt.h>

#include <cstdio>
#include <string>
#include <vector>

#include "cert_name_forms.h"

namespace {

std::wstring wide(const char* s) {
  const int n = MultiByteToWideChar(CP_UTF8, 0, s, -1, nullptr, 0);
  std::wstring w(n, L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s, -1, &w[0], n);
  w.resize(n - 1);
  return w;
}

std::string hex(const BYTE* p, DWORD n) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (DWORD i = 0; i < n; ++i) {
    out.push_back(digits[p[i] >> 4]);
    out.push_back(digits[p[i] & 15]);
  }
  return out.empty() ? "-" : out;
}

std::string property(PCCERT_CONTEXT c, DWORD id) {
  DWORD size = 0;
  if (!CertGetCertificateContextProperty(c, id, nullptr, &size)) return "-";
  std::vector<BYTE> bytes(size + 1);
  if (!CertGetCertificateContextProperty(c, id, bytes.data(), &size)) return "-";
  return hex(bytes.data(), size);
}

bool readFile(const char* path, std::vector<BYTE>& out) {
  FILE* f = std::fopen(path, "rb");
  if (!f) return false;
  BYTE buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
  std::fclose(f);
  return true;
}

int write(int argc, char** argv) {
  HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr);
  if (!store) return 2;
  for (int i = 3; i < argc; ++i) {
    std::vector<BYTE> der;
    PCCERT_CONTEXT added = nullptr;
    if (!readFile(argv[i], der) ||
        !CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der.data(), DWORD(der.size()),
                                          CERT_STORE_ADD_ALWAYS, &added))
      return 3;
    const int number = i - 2;
    std::wstring name = L"Peer " + std::to_wstring(number);
    CRYPT_DATA_BLOB friendly{DWORD((name.size() + 1) * sizeof(wchar_t)), reinterpret_cast<BYTE*>(&name[0])};
    std::vector<BYTE> own;
    for (int k = 0; k <= number; ++k) own.push_back(BYTE(k));
    CRYPT_DATA_BLOB user{DWORD(own.size()), own.data()};
    if (!CertSetCertificateContextProperty(added, CERT_FRIENDLY_NAME_PROP_ID, 0, &friendly)) return 4;
    if (!CertSetCertificateContextProperty(added, CERT_DESCRIPTION_PROP_ID, 0, &user)) return 7;
    CertFreeCertificateContext(added);
  }
  const std::wstring path = wide(argv[2]);
  const BOOL saved = CertSaveStore(store, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, CERT_STORE_SAVE_AS_STORE,
                                   CERT_STORE_SAVE_TO_FILENAME_W, const_cast<wchar_t*>(path.c_str()), 0);
  CertCloseStore(store, 0);
  return saved ? 0 : 5;
}

DWORD word(const std::vector<BYTE>& b, size_t at) {
  return DWORD(b[at]) | DWORD(b[at + 1]) << 8 | DWORD(b[at + 2]) << 16 | DWORD(b[at + 3]) << 24;
}

HCERTSTORE byElements(const char* path) {
  std::vector<BYTE> bytes;
  if (!readFile(path, bytes) || bytes.size() < 8 || word(bytes, 0) != 0 || word(bytes, 4) != 0x54524543) return nullptr;
  HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr);
  size_t start = 8, at = 8;
  while (store && at + 12 <= bytes.size()) {
    const DWORD id = word(bytes, at), length = word(bytes, at + 8);
    if (id == 0) break;
    if (length > bytes.size() - at - 12) return nullptr;
    at += 12 + length;
    if (id == 32 &&
        !CertAddSerializedElementToStore(store, bytes.data() + start, DWORD(at - start), CERT_STORE_ADD_ALWAYS, 0,
                                         CERT_STORE_CERTIFICATE_CONTEXT_FLAG, nullptr, nullptr))
      return nullptr;
    if (id == 32) start = at;
  }
  return store;
}

int read(char** argv, bool elements) {
  const std::wstring path = wide(argv[2]);
  HCERTSTORE store = elements ? byElements(argv[2])
                              : CertOpenStore(CERT_STORE_PROV_FILENAME_W, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0,
                                              CERT_STORE_OPEN_EXISTING_FLAG, path.c_str());
  if (!store) {
    std::printf("open failed %08lX\n", GetLastError());
    return 6;
  }
  for (PCCERT_CONTEXT c = CertEnumCertificatesInStore(store, nullptr); c;
       c = CertEnumCertificatesInStore(store, c))
    std::printf("cert %s %s %s\n", property(c, CERT_SHA1_HASH_PROP_ID).c_str(),
                property(c, CERT_FRIENDLY_NAME_PROP_ID).c_str(), property(c, CERT_DESCRIPTION_PROP_ID).c_str());
  CertCloseStore(store, 0);
  return 0;
}

std::string utf8(const wchar_t* w) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
  std::string s(n, '\0');
  WideCharToMultiByte(CP_UTF8, 0, w, -1, &s[0], n, nullptr, nullptr);
  s.resize(n ? n - 1 : 0);
  return s;
}

int names(int argc, char** argv) {
  for (int i = 2; i < argc; ++i) {
    std::vector<BYTE> der;
    if (!readFile(argv[i], der)) return 3;
    PCCERT_CONTEXT c = CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), DWORD(der.size()));
    if (!c) return 3;
    std::printf("cert %d\n", i - 1);
    for (const CertNameForm& f : kCertNameForms) {
      wchar_t text[1024];
      CertNameToStrW(X509_ASN_ENCODING, &c->pCertInfo->Subject, f.type, text, 1024);
      std::printf("%s %s\n", f.name, utf8(text).c_str());
    }
    for (const CertNameKind& k : kCertNameKinds) {
      wchar_t text[1024];
      CertGetNameStringW(c, k.type, k.flags, nullptr, text, 1024);
      std::printf("%s %s\n", k.name, utf8(text).c_str());
    }
    CertFreeCertificateContext(c);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::string(argv[1]) == "write") return write(argc, argv);
  if (argc == 3 && std::string(argv[1]) == "read") return read(argv, false);
  if (argc == 3 && std::string(argv[1]) == "read-elements") return read(argv, true);
  if (argc >= 3 && std::string(argv[1]) == "names") return names(argc, argv);
  return 1;
}
