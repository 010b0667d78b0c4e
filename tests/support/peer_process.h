#pragma once
// A peer program (a server the test talks to) started by the test, with its
// output in a file, and stopped by its PID; and the loopback ports such
// peers listen on.
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace ks::test {

class PeerProcess {
 public:
  // argv[0] is looked up on PATH; standard output and error go to `output`.
  // With openStdin the peer reads a pipe that stays open (and empty) until
  // it is stopped, for programs that end at the end of their input.
  PeerProcess(const std::vector<std::string>& argv, const std::filesystem::path& output, bool openStdin = false);
  PeerProcess(const PeerProcess&) = delete;
  PeerProcess& operator=(const PeerProcess&) = delete;
  // SIGTERM, then waits for it.
  ~PeerProcess();

  bool started() const { return m_pid > 0; }
  // Writes to the peer's input (only with openStdin); closeStdin ends it.
  bool writeStdin(const std::string& text);
  void closeStdin();
  // Waits up to timeoutMs for the peer to end by itself.
  bool waitExit(int timeoutMs);
  // Still running; one that ended is reaped here.
  bool running();

 private:
  pid_t m_pid = -1;
  int m_stdinPipe = -1;
};

// A port on 127.0.0.1 that nobody listens on at this moment.
int freeLoopbackPort();
// Waits up to 5 s for a listener on the port of 127.0.0.1.
bool waitAccepting(int port);
// Waits up to 10 s for a file that holds a port number; 0 when none came.
int waitPortFile(const std::filesystem::path& file);

}  // namespace ks::test
