#include "tests/toolkit/http/proxy_test_helpers.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/run_program.h"
#include "tests/support/test_root.h"

namespace fs = std::filesystem;

namespace http_test {

namespace {

// Lets the proxy user that squid turns into read and write the folder.
void openToProxyUser(const fs::path& dir) {
  if (geteuid() != 0) return;
  const passwd* proxy = getpwnam("proxy");
  if (!proxy) return;
  for (fs::path p = dir; p != ks::test::TestRoot().parent_path(); p = p.parent_path()) {
    struct stat st {};
    if (stat(p.c_str(), &st) == 0) chmod(p.c_str(), st.st_mode | S_IXOTH);
  }
  for (const auto& entry : fs::recursive_directory_iterator(dir))
    if (chown(entry.path().c_str(), proxy->pw_uid, proxy->pw_gid) != 0) return;
  if (chown(dir.c_str(), proxy->pw_uid, proxy->pw_gid) != 0) return;
}

}  // namespace

Proxy::Proxy(const std::string& kind, const fs::path& dir) : port(ks::test::freeLoopbackPort()) {
  const std::string p = std::to_string(port);
  if (kind == "tinyproxy") {
    ks::test::WriteFile(dir / "tinyproxy.conf", "Port " + p + "\nListen 127.0.0.1\nTimeout 30\nMaxClients 20\n" +
                                                    "LogLevel Info\nBasicAuth " + kProxyUser + " " + kProxyPassword +
                                                    "\n");
    m_peer = std::make_unique<ks::test::PeerProcess>(
        std::vector<std::string>{"tinyproxy", "-d", "-c", (dir / "tinyproxy.conf").string()}, dir / "tinyproxy.out");
  } else {
    const fs::path squid = dir / "squid";
    fs::create_directories(squid);
    if (ks::test::runProgram({"htpasswd", "-bc", (squid / "users").string(), kProxyUser, kProxyPassword},
                             dir / "htpasswd.out") != 0)
      return;
    const std::string s = squid.string();
    ks::test::WriteFile(squid / "squid.conf",
                        "http_port 127.0.0.1:" + p + "\npid_filename none\ncache_log " + s +
                            "/cache.log\naccess_log stdio:" + s + "/access.log\ncache_store_log none\n" +
                            "coredump_dir " + s + "\ncache deny all\nshutdown_lifetime 0 seconds\n" +
                            "pinger_enable off\n" + "auth_param basic program /usr/lib/squid/basic_ncsa_auth " + s +
                            "/users\nauth_param basic realm test\nacl authed proxy_auth REQUIRED\n" +
                            "http_access allow authed\nhttp_access deny all\n");
    openToProxyUser(squid);
    m_peer = std::make_unique<ks::test::PeerProcess>(
        std::vector<std::string>{"squid", "-N", "-f", (squid / "squid.conf").string()}, dir / "squid.out");
  }
  ready = ks::test::waitAccepting(port);
}

}  // namespace http_test
