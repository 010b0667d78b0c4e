#pragma once
// What a caller knows of a server's host keys, and the check of a
// presented key against it.
//
// Known hosts are lines in OpenSSH's known_hosts form:
//   [marker] hostnames keytype base64-blob [comment]
// hostnames is a comma list of names, "[host]:port" names, patterns with
// * and ?, negated patterns (!name) and hashed names ("|1|" base64 salt
// "|" base64 HMAC-SHA1 of the name). "@revoked" lines name keys that are
// refused; "@cert-authority" lines are skipped with a warning, since no
// host certificate is taken. Expected SHA-256 fingerprints ("SHA256:"
// and unpadded base64, as ssh-keygen -l prints them) may stand beside or
// instead of the lines.
//
// Mode "strict" (the default): a key that matches no known key of the
// host fails. Mode "accept-new": a host that has no key of any type yet
// has the presented key appended to the file; a changed key fails in
// every mode.
#include <cstdint>
#include <string>
#include <vector>

#include "toolkit/core/byte_buffer.h"

class LogSink;

struct KnownHostEntry {
  bool revoked = false;
  std::string hosts;  // the hostnames field
  std::string keyType;
  ByteBuffer blob;
};

// One line. False for blank lines, comments, "@cert-authority" lines and
// lines that do not parse (skipped says why: "", "cert-authority" or
// "malformed").
bool parseKnownHostLine(const char* line, std::size_t n, KnownHostEntry& out, const char*& skipped);
// Every usable line of a text; skipped lines are counted in the log.
void parseKnownHosts(const char* text, std::size_t n, std::vector<KnownHostEntry>& out, LogSink& log);
// "host" for port 22, else "[host]:port": the name lines are matched by.
std::string knownHostName(const char* host, std::uint32_t port);
// Whether a hostnames field names the host (a negated match wins).
bool knownHostsFieldMatches(const std::string& field, const std::string& name);

struct SshHostKeyPolicy {
  static constexpr const char* kStrict = "strict";
  static constexpr const char* kAcceptNew = "accept-new";

  // kStrict or kAcceptNew.
  std::string mode = kStrict;
  // A known_hosts file (UTF-8 path), read at each check; accept-new
  // appends to it. Empty: none.
  std::string knownHostsFile;
  // Lines given in memory, read beside the file.
  std::string knownHostsText;
  // Expected "SHA256:..." fingerprints.
  std::vector<std::string> fingerprints;
};

// The check of a presented key (its blob, key type and SHA-256
// fingerprint) for host:port. True when accepted; an accept-new key is
// appended to the file first (failure to write it fails the check).
bool checkHostKeyAgainstPolicy(const SshHostKeyPolicy& policy, const char* host, std::uint32_t port,
                               const ByteBuffer& blob, const char* fingerprint, LogSink& log);
