#pragma once
// nginx serving a private folder on 127.0.0.1 for the HTTP benchmarks;
// stopped and its folder removed when the object goes.
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

extern char** environ;

class BenchNginx {
 public:
  // `fill` writes the files below www/; `directives` go into the http block.
  BenchNginx(const std::string& name, const std::function<void(const std::filesystem::path&)>& fill,
             const std::string& directives) {
    std::string pattern = "/tmp/" + name + ".XXXXXX";
    if (!mkdtemp(pattern.data())) return;
    dir = pattern;
    std::filesystem::create_directories(dir / "www");
    fill(dir / "www");
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
    port = ntohs(a.sin_port);
    close(s);
    const std::string d = dir.string();
    std::ofstream(dir / "nginx.conf") << "worker_processes 1;\nmaster_process off;\nerror_log " << d
                                      << "/error.log;\npid " << d
                                      << "/nginx.pid;\nevents { worker_connections 16; }\nhttp {\n  access_log off;\n"
                                      << "  client_body_temp_path " << d << "/client;\n  proxy_temp_path " << d
                                      << "/proxy;\n  fastcgi_temp_path " << d << "/fastcgi;\n  uwsgi_temp_path " << d
                                      << "/uwsgi;\n  scgi_temp_path " << d << "/scgi;\n  " << directives << "\n"
                                      << "  server {\n    listen 127.0.0.1:" << port << ";\n    root " << d
                                      << "/www;\n  }\n}\n";
    const std::string program = std::filesystem::exists("/usr/sbin/nginx") ? "/usr/sbin/nginx" : "nginx";
    const std::string conf = "nginx.conf", errorLog = d + "/error.log", daemonOff = "daemon off;";
    char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>("-p"), const_cast<char*>(d.c_str()),
                    const_cast<char*>("-c"), const_cast<char*>(conf.c_str()), const_cast<char*>("-e"),
                    const_cast<char*>(errorLog.c_str()), const_cast<char*>("-g"),
                    const_cast<char*>(daemonOff.c_str()), nullptr};
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv, environ) != 0) {
      pid = -1;
      return;
    }
    for (int i = 0; i < 100 && !ready; ++i) {
      const int c = socket(AF_INET, SOCK_STREAM, 0);
      ready = connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
      close(c);
      if (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  ~BenchNginx() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
    std::error_code ec;
    if (!dir.empty()) std::filesystem::remove_all(dir, ec);
  }
  BenchNginx(const BenchNginx&) = delete;
  BenchNginx& operator=(const BenchNginx&) = delete;

  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port) + path; }

  std::filesystem::path dir;
  pid_t pid = -1;
  int port = 0;
  bool ready = false;
};
