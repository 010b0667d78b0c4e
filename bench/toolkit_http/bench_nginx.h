/*
 * Runs a throwaway nginx for as long as one object lives. The constructor makes a temporary
 * folder, has the caller fill its www part, creates certificates, writes a configuration and
 * spawns the server, then polls both ports. It reports failure through ready staying false, not by
 * an exception of its own, so callers check ready before they use a URL. The destructor cleans up
 * after whichever step was reached, relying on pid and dir keeping their initial values until
 * there is something to stop or remove.
 */
#pragma once
// nginx serving a private folder on 127.0.0.1 for the HTTP benchmarks, on
// a plain and a TLS port (a root and a leaf for 127.0.0.1 made with the
// openssl command line, root.pem and root.der in the folder); stopped and
// its folder removed when the object goes.
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>

#include "bench/support/loopback.h"

extern char** environ;

class BenchNginx {
 public:
  // `fill` writes the files below www/; `directives` go into the http block.
  BenchNginx(const std::string& name, const std::function<void(const std::filesystem::path&)>& fill,
             const std::string& directives) {
    // mkdtemp replaces the six X characters in place, so it needs this writable string, which
    // afterwards holds the real path.
    std::string pattern = "/tmp/" + name + ".XXXXXX";
    if (!mkdtemp(pattern.data())) return;
    dir = pattern;
    std::filesystem::create_directories(dir / "www");
    fill(dir / "www");
    const std::string d = dir.string();
    if (!makeCertificates(d)) return;
    port = benchFreeLoopbackPort();
    tlsPort = benchFreeLoopbackPort();
    // The two ports are picked independently and could coincide; nginx could not serve plain and
    // TLS listeners on one address and port.
    if (port == tlsPort) return;
    // The temporary stream closes at the end of this statement, so the file is complete before
    // nginx reads it. Log, pid and temp paths all point into the private folder, so no system
    // directory has to be writable. With master_process off a single process does the serving.
    std::ofstream(dir / "nginx.conf") << "worker_processes 1;\nmaster_process off;\nerror_log " << d
                                      << "/error.log;\npid " << d
                                      << "/nginx.pid;\nevents { worker_connections 16; }\nhttp {\n  access_log off;\n"
                                      << "  client_body_temp_path " << d << "/client;\n  proxy_temp_path " << d
                                      << "/proxy;\n  fastcgi_temp_path " << d << "/fastcgi;\n  uwsgi_temp_path " << d
                                      << "/uwsgi;\n  scgi_temp_path " << d << "/scgi;\n  " << directives << "\n"
                                      << "  server {\n    listen 127.0.0.1:" << port << ";\n    listen 127.0.0.1:"
                                      << tlsPort << " ssl;\n    ssl_certificate " << d
                                      << "/leaf.pem;\n    ssl_certificate_key " << d << "/leaf.key;\n    root " << d
                                      << "/www;\n  }\n}\n";
    // /usr/sbin is often not on an ordinary user's PATH, which posix_spawnp searches for the bare
    // name.
    const std::string program = std::filesystem::exists("/usr/sbin/nginx") ? "/usr/sbin/nginx" : "nginx";
    // The relative conf name is resolved against the -p prefix. "daemon off;" keeps nginx in the
    // spawned process, so pid stays the one to signal and wait for.
    const std::string conf = "nginx.conf", errorLog = d + "/error.log", daemonOff = "daemon off;";
    char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>("-p"), const_cast<char*>(d.c_str()),
                    const_cast<char*>("-c"), const_cast<char*>(conf.c_str()), const_cast<char*>("-e"),
                    const_cast<char*>(errorLog.c_str()), const_cast<char*>("-g"),
                    const_cast<char*>(daemonOff.c_str()), nullptr};
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv, environ) != 0) {
      pid = -1;
      return;
    }
    // Up to 100 tries with 50 ms pauses, about 5 s. If time runs out the child may still be
    // running; pid is set, so the destructor stops it.
    for (int i = 0; i < 100 && !ready; ++i) {
      ready = accepting(port) && accepting(tlsPort);
      if (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  ~BenchNginx() {
    // The test matters: kill with -1 would signal every process this user may signal. Waiting for
    // the exit before the removal keeps nginx from writing into a folder being deleted.
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
    std::error_code ec;
    // The error_code overload reports failure without throwing out of the destructor.
    if (!dir.empty()) std::filesystem::remove_all(dir, ec);
  }
  // A copy would stop the same process and remove the same folder a second time.
  BenchNginx(const BenchNginx&) = delete;
  BenchNginx& operator=(const BenchNginx&) = delete;

  // path has to begin with a slash, as in "/big", since it directly follows the port number.
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port) + path; }
  std::string tlsUrl(const std::string& path) const {
    return "https://127.0.0.1:" + std::to_string(tlsPort) + path;
  }
  std::string rootPem() const { return (dir / "root.pem").string(); }
  std::string rootDer() const {
    std::ifstream in(dir / "root.der", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  std::filesystem::path dir;
  pid_t pid = -1;
  int port = 0;
  int tlsPort = 0;
  bool ready = false;

 private:
  static bool accepting(int p) {
    const int c = benchConnectLoopback(p);
    if (c >= 0) close(c);
    return c >= 0;
  }
  // An EC root and an RSA leaf for 127.0.0.1 under it.
  static bool makeCertificates(const std::string& d) {
    const std::string quiet = " 2>>" + d + "/openssl.err >/dev/null";
    std::ofstream(d + "/leaf.ext") << "basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature,keyEncipherment\n"
                                   << "extendedKeyUsage=serverAuth\nsubjectAltName=IP:127.0.0.1\n";
    // The order counts: the root's PEM feeds the DER copy, and the last command signs the leaf
    // request with the root's key. -nodes leaves the keys unencrypted, so nothing prompts for a
    // passphrase.
    const std::string commands[] = {
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout " + d + "/root.key -out " +
            d + "/root.pem -subj /CN=BenchRoot -days 2 -addext basicConstraints=critical,CA:TRUE -addext " +
            "keyUsage=critical,keyCertSign,cRLSign",
        "openssl x509 -in " + d + "/root.pem -outform DER -out " + d + "/root.der",
        "openssl req -new -newkey rsa:2048 -nodes -keyout " + d + "/leaf.key -out " + d +
            "/leaf.csr -subj /CN=127.0.0.1",
        "openssl x509 -req -in " + d + "/leaf.csr -CA " + d + "/root.pem -CAkey " + d + "/root.key -set_serial 7 " +
            "-days 2 -sha256 -extfile " + d + "/leaf.ext -out " + d + "/leaf.pem",
    };
    for (const std::string& c : commands)
      if (std::system((c + quiet).c_str()) != 0) return false;
    return true;
  }
};
