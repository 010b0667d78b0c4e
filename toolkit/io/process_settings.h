#pragma once
// The process-wide settings that the public settings class changes and the
// layers below it read: plain values with their defaults, shared by every
// thread (set them before the operations that read them start).
#include <cstdint>

// Initial utf-8 flag of every public object and public string made later.
bool utf8Default();
void setUtf8Default(bool on);

// The most worker threads the thread pool makes (100 at start). Values of 0
// or less store 1, values above 500 store 500; the stored value is returned.
std::int32_t threadPoolSize();
std::int32_t setThreadPoolSize(std::int32_t n);

// Whether the DNS cache keeps resolved host names, and for how long (0: no
// expiry).
bool dnsCacheEnabled();
void setDnsCacheEnabled(bool on);
std::int32_t dnsCacheTtlMs();
void setDnsCacheTtlMs(std::int32_t ms);

// 2 selects NTLM version 2, any other value version 1 (stored as given).
std::int32_t ntlmVersion();
void setNtlmVersion(std::int32_t version);

// Initial IPv6 preference of every socket-settings object made later.
bool defaultPreferIpv6();
void setDefaultPreferIpv6(bool on);

// The data content of PKCS#7 and PKCS#12 structures built later: pieces of a
// constructed OCTET STRING when on, one primitive OCTET STRING when off.
bool pkcs7ConstructedData();
void setPkcs7ConstructedData(bool on);

// Whether a self-signed certificate whose signature holds counts as a
// trusted root without being named in the trusted-root registry. Off at
// start: only named roots (or, when allowed, the system ROOT store) vouch.
bool implicitTrustSelfSigned();
void setImplicitTrustSelfSigned(bool on);
