/*
 * Decides whether a server's host key is accepted, from known-hosts lines and expected
 * fingerprints. Lines held in memory and lines from the file are parsed into one list of entries,
 * and the host and port are turned into the name those entries are matched by. The check then
 * walks the whole list, where a revoked key ends it at once and other entries record whether the
 * host and the key are known. Those two results and the mode settle the answer. Under accept-new,
 * a host without any known key gets a line appended to the file, which later checks read back.
 */
#include "toolkit/ssh/ssh_known_hosts.h"

#include <cstring>

#include "toolkit/core/char_builder.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/crypto/hmac.h"
#include "toolkit/io/file_sys.h"
#include "toolkit/text/text_codec.h"

namespace {

// A line longer than this is not a known-hosts line (OpenSSH reads up to
// 8 KiB per line; an RSA 16384 key is below 3 KiB of base64).
constexpr std::size_t kMaxLine = 16384;
// A larger file fails the whole check instead of being read in part, since a dropped tail could
// hold a revoked key.
constexpr std::size_t kMaxFile = 4 * 1024 * 1024;

bool isSpace(char c) { return c == ' ' || c == '\t'; }

// The next whitespace-separated field of [p, end).
bool nextField(const char*& p, const char* end, std::string& out) {
  while (p < end && isSpace(*p)) ++p;
  // At the end of the line out keeps its old value, so callers must go by the result. A true
  // return means that out has at least one character.
  if (p >= end) return false;
  const char* start = p;
  while (p < end && !isSpace(*p)) ++p;
  out.assign(start, static_cast<std::size_t>(p - start));
  return true;
}

// Characters outside the base64 alphabet are refused before decoding, and an empty result counts
// as failure, so true means at least one decoded byte.
bool decodeBase64Field(const std::string& text, ByteBuffer& out) {
  if (text.empty()) return false;
  for (char c : text)
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' ||
          c == '='))
      return false;
  return TextCodec::decodeBase64(text.data(), static_cast<std::uint32_t>(text.size()), out) && !out.isEmpty();
}

// The key type named inside a blob (its first string), or empty.
std::string blobKeyType(const ByteBuffer& blob) {
  // Four bytes are needed for the length, and this test also keeps getSize() - 4 below from
  // wrapping around.
  if (blob.getSize() < 4) return "";
  const std::uint8_t* d = blob.getData();
  // The length is big-endian: 00 00 00 0B gives 11, the length of "ssh-ed25519".
  const std::uint32_t n = (std::uint32_t{d[0]} << 24) | (std::uint32_t{d[1]} << 16) | (std::uint32_t{d[2]} << 8) | d[3];
  // Comparing with the size less 4 avoids the overflow that n + 4 could have for a huge n.
  if (n > blob.getSize() - 4 || n > 64) return "";
  return std::string(reinterpret_cast<const char*>(d + 4), n);
}

// OpenSSH's pattern match: * any run, ? one character, without case.
bool wildMatch(const char* p, const char* s) {
  // Brackets have no special meaning here, so "[host]:2222" is compared character by character.
  for (;;) {
    if (!*p) return !*s;
    if (*p == '*') {
      while (*p == '*') ++p;
      if (!*p) return true;
      // The rest of the pattern starts with something other than a star and needs at least one
      // character, so the empty remainder of s need not be tried. For "*.example.com" and
      // "a.example.com" the match is found at the second character.
      for (; *s; ++s)
        if (wildMatch(p, s)) return true;
      return false;
    }
    if (!*s) return false;
    char a = *p, b = *s;
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
    if (b >= 'A' && b <= 'Z') b = static_cast<char>(b - 'A' + 'a');
    if (a != '?' && a != b) return false;
    ++p;
    ++s;
  }
}

// "|1|salt|hash": HMAC-SHA1 of the name keyed with the salt.
bool hashedNameMatches(const std::string& pattern, const std::string& name) {
  // The search starts behind the leading "|1|", so it finds the bar between salt and hash.
  const std::size_t bar = pattern.find('|', 3);
  if (bar == std::string::npos) return false;
  ByteBuffer salt, hash;
  if (!decodeBase64Field(pattern.substr(3, bar - 3), salt) || !decodeBase64Field(pattern.substr(bar + 1), hash) ||
      hash.getSize() != 20)
    return false;
  std::uint8_t mac[20];
  if (!Hmac::sha1(salt.getData(), salt.getSize(), name.data(), name.size(), mac)) return false;
  return hash.equalsBytes(mac, sizeof mac);
}

bool patternMatches(const std::string& pattern, const std::string& name) {
  // The prefix picks the method: a hashed name cannot be read as a pattern, it can only be
  // compared by hashing the candidate with the same salt.
  if (pattern.rfind("|1|", 0) == 0) return hashedNameMatches(pattern, name);
  return wildMatch(pattern.c_str(), name.c_str());
}

}  // namespace

// The result in skipped points to a string literal, so the caller must not free it. It stays empty
// for blank lines and comments, which parseKnownHosts therefore passes over without a log entry.
bool parseKnownHostLine(const char* line, std::size_t n, KnownHostEntry& out, const char*& skipped) {
  skipped = "";
  out = KnownHostEntry();
  if (!line || n > kMaxLine) {
    skipped = "malformed";
    return false;
  }
  const char* p = line;
  const char* end = line + n;
  while (end > p && (end[-1] == '\r' || end[-1] == '\n')) --end;
  std::string field;
  if (!nextField(p, end, field) || field[0] == '#') return false;
  if (field[0] == '@') {
    if (field == "@cert-authority") {
      skipped = "cert-authority";
      return false;
    }
    // For "@revoked" the second call replaces the marker in field with the host names that line 's
    // assignment below expects. Any other marker is malformed, so its line is not mistaken for an
    // ordinary key.
    if (field != "@revoked" || !nextField(p, end, field)) {
      skipped = "malformed";
      return false;
    }
    out.revoked = true;
  }
  out.hosts = field;
  std::string blobText;
  // The type written in the line must equal the one inside the blob. Whatever follows the blob is
  // the comment and is not read.
  if (!nextField(p, end, out.keyType) || !nextField(p, end, blobText) || !decodeBase64Field(blobText, out.blob) ||
      blobKeyType(out.blob) != out.keyType) {
    skipped = "malformed";
    out = KnownHostEntry();
    return false;
  }
  return true;
}

// Appends to out without clearing it, which lets the policy's text and the file build one list.
// Line numbers start at 1 for each text.
void parseKnownHosts(const char* text, std::size_t n, std::vector<KnownHostEntry>& out, LogSink& log) {
  if (!text) return;
  std::size_t lineNumber = 0;
  for (std::size_t start = 0; start < n;) {
    const void* nl = std::memchr(text + start, '\n', n - start);
    const std::size_t stop = nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - text) : n;
    ++lineNumber;
    KnownHostEntry entry;
    const char* skipped = "";
    if (parseKnownHostLine(text + start, stop - start, entry, skipped)) {
      out.push_back(std::move(entry));
    } else if (std::strcmp(skipped, "cert-authority") == 0) {
      log.logInfo("Skipped a @cert-authority known-hosts line: host certificates are not taken.");
      log.logDataUint("lineNumber", static_cast<std::uint32_t>(lineNumber));
    } else if (*skipped) {
      log.logInfo("Skipped a known-hosts line that does not parse.");
      log.logDataUint("lineNumber", static_cast<std::uint32_t>(lineNumber));
    }
    // Without a final newline stop is n and the loop ends here; with one, start becomes n, so no
    // extra blank line is counted.
    start = stop + 1;
  }
}

// Port 2222 on "h" gives "[h]:2222". The same form is written for a new key, so the next check
// finds it.
std::string knownHostName(const char* host, std::uint32_t port) {
  std::string h = host ? host : "";
  if (port == 22) return h;
  return "[" + h + "]:" + std::to_string(port);
}

bool knownHostsFieldMatches(const std::string& field, const std::string& name) {
  // A match is just noted, because a negated pattern further on can still overrule it:
  // "*.example.com,!bad.example.com" does not match bad.example.com.
  bool matched = false;
  for (std::size_t start = 0; start <= field.size();) {
    std::size_t comma = field.find(',', start);
    if (comma == std::string::npos) comma = field.size();
    const std::string pattern = field.substr(start, comma - start);
    if (!pattern.empty()) {
      if (pattern[0] == '!') {
        if (patternMatches(pattern.substr(1), name)) return false;
      } else if (patternMatches(pattern, name)) {
        matched = true;
      }
    }
    start = comma + 1;
  }
  return matched;
}

bool checkHostKeyAgainstPolicy(const SshHostKeyPolicy& policy, const char* host, std::uint32_t port,
                               const ByteBuffer& blob, const char* fingerprint, LogSink& log) {
  LogContextGuard context(&log, "checkHostKeyPolicy");
  const std::string name = knownHostName(host, port);
  const bool acceptNew = policy.mode == SshHostKeyPolicy::kAcceptNew;
  // An unknown mode is refused before anything is read, so a misspelled one does not act as either
  // mode.
  if (!acceptNew && policy.mode != SshHostKeyPolicy::kStrict) {
    log.logError("Unknown host-key policy mode.");
    log.logData("mode", policy.mode.c_str());
    return false;
  }
  log.logData("host", name.c_str());
  log.logData("mode", policy.mode.c_str());

  std::vector<KnownHostEntry> entries;
  // Set when the file's last line has no newline; the new line then starts with one, or it would
  // run into that last line.
  bool fileEndsOpen = false;
  ByteBuffer file;
  parseKnownHosts(policy.knownHostsText.data(), policy.knownHostsText.size(), entries, log);
  if (!policy.knownHostsFile.empty()) {
    // A missing file is an empty one: accept-new makes it.
    if (FileSys::fileExistsUtf8(policy.knownHostsFile.c_str(), nullptr)) {
      if (!file.loadFile(policy.knownHostsFile.c_str(), &log) || file.getSize() > kMaxFile) {
        log.logError("Failed to read the known-hosts file.");
        log.logData("knownHostsFile", policy.knownHostsFile.c_str());
        return false;
      }
      parseKnownHosts(reinterpret_cast<const char*>(file.getData()), file.getSize(), entries, log);
      fileEndsOpen = !file.isEmpty() && file.getData()[file.getSize() - 1] != '\n';
    }
  }

  bool hostKnown = false;
  bool keyKnown = false;
  for (const KnownHostEntry& entry : entries) {
    // A revoked entry counts for any host, since its host names are not consulted. The loop does
    // not stop at a known key, because a later line may revoke that same key.
    const bool sameKey = entry.blob.equals(blob);
    if (entry.revoked) {
      if (sameKey) {
        log.logError("The server's host key is revoked.");
        log.logData("hostKeyFingerprint", fingerprint);
        return false;
      }
      continue;
    }
    if (!knownHostsFieldMatches(entry.hosts, name)) continue;
    hostKnown = true;
    if (sameKey) keyKnown = true;
  }
  for (const std::string& expected : policy.fingerprints) {
    if (expected == fingerprint) keyKnown = true;
    // Any expected fingerprint makes the host known, so a key that matches none of them is refused
    // under accept-new too and not added to the file.
    hostKnown = true;
  }
  if (keyKnown) {
    log.logInfo("The server's host key is known.");
    return true;
  }
  if (hostKnown) {
    log.logError("The server's host key has changed: it matches no known key of the host.");
    log.logData("hostKeyFingerprint", fingerprint);
    return false;
  }
  if (!acceptNew) {
    log.logError("The server's host key is not known.");
    log.logData("hostKeyFingerprint", fingerprint);
    return false;
  }
  // Without a file the new key could not be remembered, so accept-new refuses it.
  if (policy.knownHostsFile.empty()) {
    log.logError("No known-hosts file to add the new host key to.");
    return false;
  }
  CharBuilder line;
  const std::string type = blobKeyType(blob);
  // The type comes from the blob itself, so the written line passes the type comparison in
  // parseKnownHostLine when it is read back.
  if (type.empty() || (fileEndsOpen && !line.append("\n")) || !line.append(name.c_str()) || !line.append(" ") || !line.append(type.c_str()) ||
      !line.append(" ") || !line.appendBase64(blob.getData(), blob.getSize()) || !line.append("\n")) {
    log.logError("Failed to form the known-hosts line.");
    return false;
  }
  // The blob's base64 keeps its "=" padding, as OpenSSH writes and reads it.
  if (!FileSys::appendTextUtf8(policy.knownHostsFile.c_str(), line.getString(), &log)) {
    log.logError("Failed to add the new host key to the known-hosts file.");
    log.logData("knownHostsFile", policy.knownHostsFile.c_str());
    return false;
  }
  log.logInfo("Added the new host key to the known-hosts file.");
  log.logData("hostKeyFingerprint", fingerprint);
  return true;
}
