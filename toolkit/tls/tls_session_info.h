#pragma once
// What a client keeps to resume a TLS session: the server's certificates,
// the session id and the master secret. Owned by whoever made it (the
// connection's owner), handed to the engine through the connection
// parameters, and filled by the engine after a connect.
#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/object_base.h"

class TlsCertificates;

class TlsSessionInfo : public ObjectBase {
 public:
  TlsSessionInfo();
  TlsSessionInfo(const TlsSessionInfo&) = delete;
  TlsSessionInfo& operator=(const TlsSessionInfo&) = delete;
  ~TlsSessionInfo() override;

  // With a new reference for the caller; null when none.
  TlsCertificates* getCerts() const;
  // Holds certs with a reference of its own (null holds none).
  void setCerts(TlsCertificates* certs);
  // Both buffers zeroed and emptied, the certificates released.
  void clear();

  ByteBuffer sessionId;
  ByteBuffer masterSecret;
  // Whether the handshake that made the session verified the server, and
  // for which host: with verification on, a session is resumed only for
  // the host it was verified for.
  bool serverVerified = false;
  CharBuilder verifiedHost;

 private:
  TlsCertificates* m_certs = nullptr;
};
