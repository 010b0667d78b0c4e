// The connection object's TLS channel (toolkit/net/socket2_tls_hook.h).
#include <new>

#include "toolkit/net/socket2_tls_hook.h"
#include "toolkit/tls/tls_channel.h"

namespace {

// A failed allocation gives null instead of an exception, so whoever calls through the hook must
// check the result.
Socket2TlsChannel* createChannel() { return new (std::nothrow) TlsChannel(); }

constexpr Socket2TlsHook kHook = {createChannel};

}  // namespace

extern "C" const Socket2TlsHook* ks_tls_socket2_channel() { return &kHook; }
