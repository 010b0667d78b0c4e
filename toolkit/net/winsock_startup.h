#pragma once
// The process-wide Winsock start-up (attempted once, however many threads
// arrive), the run-time binding of getaddrinfo and freeaddrinfo in
// "ws2_32.dll", and the logging of Winsock errors.
#include <cstdint>

#include "platform/ws2_32/win_socket.h"

class LogSink;
class SocketParams;

using WsaStartupFn = int (*)(WORD version, LPWSADATA data);
using GetAddrInfoFn = int (*)(const char* node, const char* service, const WS_ADDRINFOA* hints, WS_ADDRINFOA** res);
using FreeAddrInfoFn = void (*)(WS_ADDRINFOA* ai);

bool startupWSA(LogSink* log);
// startupWSA with a discarding log until it has been attempted; then true.
bool checkStartupWSA();
bool loadWs2Functions(LogSink* log);

// The version negotiation of startupWSA over the given WSAStartup: 9.9
// first, then from 5.1 down to 1.0 while the answer is WSAVERNOTSUPPORTED.
bool negotiateWsaStartup(WsaStartupFn startup, LogSink* log);

// Null until loadWs2Functions found them.
GetAddrInfoFn getaddrinfoFunction();
FreeAddrInfoFn freeaddrinfoFunction();
bool addrInfoAvailable();

// Sets the context's error class (when given) and logs the code's text.
void reportSocketError(std::int32_t code, SocketParams* params, LogSink* log);
std::int32_t logLastSocketError(SocketParams* params, LogSink* log);
