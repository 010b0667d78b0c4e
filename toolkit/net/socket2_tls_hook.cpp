#include "toolkit/net/socket2_tls_hook.h"

// Resolves to null when the TLS layer is not linked; the TLS library's
// link interface puts --undefined=ks_tls_socket2_channel on every link that
// uses it, which is what brings its member in.
#pragma weak ks_tls_socket2_channel

const Socket2TlsHook* socket2TlsHook() { return ks_tls_socket2_channel ? ks_tls_socket2_channel() : nullptr; }
