#pragma once
// Two transports with the wire between them in the test's hands: each
// transport's endpoint is one end of its own socket pair, and the test
// holds the far ends. What the sender writes is taken from its far end
// (to be looked at, changed or handed to a peer program) and given to the
// receiver's far end.
#include <cstdint>
#include <string>

#include "toolkit/core/byte_buffer.h"
#include "toolkit/net/socket_params.h"
#include "toolkit/ssh/ssh_transport.h"

class LogSink;

namespace ssh_test {

struct TransportRef {
  TransportRef() : t(createSshTransport()) {}
  ~TransportRef() {
    if (t) t->decRef();
  }
  TransportRef(const TransportRef&) = delete;
  TransportRef& operator=(const TransportRef&) = delete;
  SshTransport* operator->() const { return t; }
  SshTransport& operator*() const { return *t; }
  SshTransport* t;
};

// One end of a new socket pair becomes the transport's endpoint; returns
// the far end, or -1.
int attachSocketPair(SshTransport& t);

// n bytes made from a seed (keys and IVs of the tests).
ByteBuffer patternBytes(std::uint32_t n, std::uint8_t seed);
ByteBuffer bytesOf(const std::string& s);
std::string textOf(const ByteBuffer& b);

class PacketLink {
 public:
  PacketLink();
  PacketLink(const PacketLink&) = delete;
  PacketLink& operator=(const PacketLink&) = delete;
  ~PacketLink();

  bool ready() const { return m_senderFar >= 0 && m_receiverFar >= 0; }
  // The same keys (made from the seed) in force for the sender's outgoing
  // and the receiver's incoming direction.
  bool install(std::uint32_t cipherId, std::uint32_t macId, LogSink& log, std::uint8_t seed = 1);
  // Exactly n bytes the sender wrote ("" when they do not come in 2 s).
  std::string take(std::size_t n);
  // Whatever the sender wrote and is waiting, without blocking.
  std::string takeAvailable();
  bool give(const std::string& bytes);
  // No more bytes for the receiver: its next read sees the end.
  void endReceiverInput();
  // Sends the payload and takes its wire bytes (packet and MAC or tag).
  bool send(const ByteBuffer& payload, std::string& wire, LogSink& log, std::uint32_t* packetSize = nullptr);
  // send, the wire handed on unchanged, and the receiver's read.
  bool roundTrip(const ByteBuffer& payload, ByteBuffer& received, LogSink& log);
  bool receive(ByteBuffer& out, LogSink& log);

  // sealPacket (ssh_packet_seal.h) with the sender's outgoing state.
  std::string seal(const std::string& plainPacket);

  TransportRef sender;
  TransportRef receiver;
  SocketParams sp{nullptr};

 private:
  int m_senderFar = -1;
  int m_receiverFar = -1;
};

// A plaintext packet: packet_length, padding_length, payload, padding
// (zeros), the lengths as given.
std::string plainPacket(std::uint32_t packetLength, std::uint8_t paddingLength, const std::string& payload,
                        std::uint32_t paddingBytes);

}  // namespace ssh_test
