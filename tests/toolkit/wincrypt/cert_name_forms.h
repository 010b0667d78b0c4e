#pragma once
// The name questions the Wine differential asks, shared by the Windows peer
// (built against Windows' headers) and the test (against the stand-in's);
// each defines DWORD and the CERT_NAME_* constants before including this.
struct CertNameForm {
  const char* name;
  DWORD type;
};
inline const CertNameForm kCertNameForms[] = {
    {"x500", CERT_X500_NAME_STR},
    {"x500-reverse", CERT_X500_NAME_STR | CERT_NAME_STR_REVERSE_FLAG},
    {"simple", CERT_SIMPLE_NAME_STR},
    {"oid", CERT_OID_NAME_STR},
    {"x500-semicolon", CERT_X500_NAME_STR | CERT_NAME_STR_SEMICOLON_FLAG},
    {"x500-no-plus", CERT_X500_NAME_STR | CERT_NAME_STR_NO_PLUS_FLAG}};

struct CertNameKind {
  const char* name;
  DWORD type, flags;
};
inline const CertNameKind kCertNameKinds[] = {{"email", CERT_NAME_EMAIL_TYPE, 0},
                                              {"display", CERT_NAME_SIMPLE_DISPLAY_TYPE, 0},
                                              {"dns", CERT_NAME_DNS_TYPE, 0},
                                              {"issuer-display", CERT_NAME_SIMPLE_DISPLAY_TYPE, CERT_NAME_ISSUER_FLAG}};
