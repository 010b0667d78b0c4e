#pragma once
// A URL split by crackUrl into texts of its own, for the functions that
// read a piece or two of it and put URLs back together.
#include <cstdint>

#include "toolkit/core/char_builder.h"
#include "toolkit/http/url_object.h"

struct CrackedUrl {
  CharBuilder host, login, password, path, query, fragment;
  std::int32_t port = 80;
  bool ipv6 = false;

  CrackedUrl() { password.setSecure(true); }
  bool crack(const char* url) { return crackUrl(url, host, port, login, password, path, query, fragment, ipv6, nullptr); }

  // "http://" or "https://", the host (IPv6 in brackets) and the port when
  // it is not the scheme's default.
  void appendOrigin(bool https, CharBuilder& out) const {
    out.append(https ? "https://" : "http://");
    if (ipv6) out.appendChar('[');
    out.appendSb(host);
    if (ipv6) out.appendChar(']');
    if (port != (https ? 443 : 80)) {
      out.appendChar(':');
      out.appendInt(port);
    }
  }
};
