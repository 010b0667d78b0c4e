/*
 * Gives the create functions of five message classes one shared path: a non-throwing allocation
 * followed by the first incRef, so the caller's reference is counted before the pointer is handed
 * out.
 */
#include "toolkit/tls/tls_handshake_msg.h"

#include <new>

namespace {

template <class T, class... A>
T* withOneRef(A... args) {
  T* m = new (std::nothrow) T(args...);
  if (m) m->incRef();
  return m;
}

}  // namespace

HandshakeMsg* HandshakeMsg::create(std::int32_t type) { return withOneRef<HandshakeMsg>(type); }
TlsClientHello* TlsClientHello::create() { return withOneRef<TlsClientHello>(); }
TlsServerHello* TlsServerHello::create() { return withOneRef<TlsServerHello>(); }
TlsCertificates* TlsCertificates::create() { return withOneRef<TlsCertificates>(); }
TlsCertificateRequest* TlsCertificateRequest::create() { return withOneRef<TlsCertificateRequest>(); }
