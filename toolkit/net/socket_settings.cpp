#include "toolkit/net/socket_settings.h"

#include "toolkit/io/process_settings.h"

SocketSettings::SocketSettings() : preferIpv6(defaultPreferIpv6()) {}

void SocketSettings::setSendBufferSize(std::uint32_t size) {
  sendBufferSize = size;
  sendBufferSystemDefault = size == 0;
}

void SocketSettings::setRecvBufferSize(std::uint32_t size) {
  recvBufferSize = size;
  recvBufferSystemDefault = size == 0;
}
