#include "toolkit/io/path_text.h"

#include <vector>

#include "platform/kernel32/win_text.h"
#include "toolkit/core/log_sink.h"

namespace path_text {

namespace {

bool isBlank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }
bool isLetter(char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }
bool startsWith(std::u16string_view s, std::u16string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

void logPath(LogSink* log, const char* name, std::u16string_view path) {
  if (log) log->logData(name, win::Utf16ToUtf8(path).c_str());
}

void logInfoWithPath(LogSink* log, const char* info, std::u16string_view before) {
  if (!log) return;
  log->logInfo(info);
  logPath(log, "filename", before);
}

// Replaces every c but the one at `keep` by '_'; true when one was replaced.
bool replaceAll(std::u16string& s, char16_t c, std::size_t keep = std::u16string::npos) {
  bool any = false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == c && i != keep) {
      s[i] = u'_';
      any = true;
    }
  }
  return any;
}

// The length of the root that ".." never removes.
std::size_t rootLength(std::u16string_view p) {
  if (startsWith(p, u"\\\\")) {
    // \\server\share\ : the two names and the separator after them.
    std::size_t at = 2, names = 0;
    while (at < p.size() && names < 2) {
      const std::size_t sep = p.find(u'\\', at);
      if (sep == std::u16string_view::npos) return p.size();
      at = sep + 1;
      ++names;
    }
    return at;
  }
  if (p.size() >= 2 && isLetter(p[0]) && p[1] == u':') return p.size() >= 3 && p[2] == u'\\' ? 3 : 2;
  if (!p.empty() && p[0] == u'\\') return 1;
  return 0;
}

// Splits on '\' and folds "." and "..": a ".." with nothing left to remove
// stays only when keepLeadingUp (a relative path that is not clamped).
std::vector<std::u16string_view> fold(std::u16string_view rest, bool keepLeadingUp) {
  std::vector<std::u16string_view> parts;
  std::size_t at = 0;
  while (at <= rest.size()) {
    std::size_t sep = rest.find(u'\\', at);
    if (sep == std::u16string_view::npos) sep = rest.size();
    const std::u16string_view comp = rest.substr(at, sep - at);
    if (comp == u"..") {
      if (!parts.empty() && parts.back() != u"..")
        parts.pop_back();
      else if (keepLeadingUp)
        parts.push_back(comp);
    } else if (!comp.empty() && comp != u".") {
      parts.push_back(comp);
    }
    at = sep + 1;
  }
  return parts;
}

std::u16string join(std::u16string root, const std::vector<std::u16string_view>& parts) {
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0 || (!root.empty() && root.back() != u'\\')) root += u'\\';
    root += parts[i];
  }
  return root;
}

bool isDeviceName(std::u16string_view name) {
  const std::u16string lower = win::ToLower(name);
  for (std::u16string_view dev : {u"con.", u"clock$.", u"prn.", u"aux.", u"nul."})
    if (startsWith(lower, dev)) return true;
  return (startsWith(lower, u"com") || startsWith(lower, u"lpt")) && lower.size() >= 5 && lower[3] >= u'0' &&
         lower[3] <= u'9' && lower[4] == u'.';
}

}  // namespace

void toBackslashes(std::u16string& path) {
  for (char16_t& c : path)
    if (c == u'/') c = u'\\';
}

void trim(std::u16string& path) {
  std::size_t end = path.size();
  while (end > 0 && isBlank(path[end - 1])) --end;
  std::size_t begin = 0;
  while (begin < end && isBlank(path[begin])) ++begin;
  path = path.substr(begin, end - begin);
}

std::u16string_view lastComponent(std::u16string_view path) {
  std::size_t sep = path.rfind(u'\\');
  if (sep == std::u16string_view::npos) sep = path.rfind(u'/');
  return sep == std::u16string_view::npos ? path : path.substr(sep + 1);
}

std::u16string longPathForm(std::u16string_view full) {
  if (startsWith(full, u"\\\\?\\") || startsWith(full, u"\\\\.\\")) return std::u16string(full);
  if (startsWith(full, u"\\\\")) return u"\\\\?\\UNC" + std::u16string(full.substr(1));
  return u"\\\\?\\" + std::u16string(full);
}

void stripRoot(std::u16string& path) {
  toBackslashes(path);
  if (startsWith(path, u"\\\\?\\UNC\\"))
    path.replace(0, 8, u"\\\\");
  else if (startsWith(path, u"\\\\?\\") || startsWith(path, u"\\\\.\\"))
    path.erase(0, 4);
  std::size_t cut = 0;
  if (startsWith(path, u"\\\\")) {
    const std::size_t server = path.find(u'\\', 2);
    const std::size_t share = server == std::u16string::npos ? server : path.find(u'\\', server + 1);
    cut = share == std::u16string::npos ? path.size() : share;
  } else if (path.size() >= 2 && isLetter(path[0]) && path[1] == u':') {
    cut = 2;
  }
  while (cut < path.size() && path[cut] == u'\\') ++cut;
  path.erase(0, cut);
}

void parentDir(std::u16string& path) {
  trim(path);
  if (path.empty()) return;
  toBackslashes(path);
  if (path.back() == u'\\') path.pop_back();
  const std::size_t sep = path.rfind(u'\\');
  if (sep != std::u16string::npos) path.resize(sep + 1);
}

void normalize(std::u16string& path) {
  toBackslashes(path);
  const std::size_t root = rootLength(path);
  const bool trailing = path.size() > root && path.back() == u'\\';
  const std::vector<std::u16string_view> parts = fold(std::u16string_view(path).substr(root), root == 0);
  std::u16string out = join(path.substr(0, root), parts);
  if (trailing && !parts.empty()) out += u'\\';
  if (out.empty()) out = u"\\";
  if (out.size() == 2 && isLetter(out[0]) && out[1] == u':') out += u'\\';
  path = std::move(out);
}

std::u16string combine(std::u16string_view directory, std::u16string_view relative) {
  std::u16string out(directory);
  trim(out);
  toBackslashes(out);
  if (relative == u".") return out;
  if (relative == u"..") {
    if (!out.empty()) parentDir(out);
    return out;
  }
  std::u16string rel(relative);
  stripRoot(rel);
  // Folded inside the relative path: a ".." never climbs into the directory.
  rel = join(std::u16string(), fold(rel, false));
  if (out.empty()) return rel;
  if (out.back() != u'\\') out += u'\\';
  return out + rel;
}

std::u16string inDir(std::u16string_view directory, std::u16string_view name) {
  std::u16string out(directory);
  trim(out);
  toBackslashes(out);
  if (!out.empty() && out.back() != u'\\') out += u'\\';
  return out + std::u16string(name);
}

bool isAbsolute(std::u16string_view path) {
  std::u16string p(path);
  trim(p);
  return (!p.empty() && (p[0] == u'\\' || p[0] == u'/')) || (p.size() >= 2 && p[1] == u':');
}

void repairWindowsName(std::u16string& path, bool checkDeviceNames, LogSink* log) {
  const std::size_t colon = path.find(u':');
  if (colon != std::u16string::npos && colon > 7) {
    const std::u16string before = path;
    replaceAll(path, u':');
    logInfoWithPath(log, "The : character is not allowed in Windows filenames.", before);
    logPath(log, "modifiedFilename", path);
  } else if (colon != std::u16string::npos && colon >= 1) {
    // A drive colon, also behind "\\?\": every later one is refused.
    if (path.find(u':', colon + 1) != std::u16string::npos) {
      const std::u16string before = path;
      replaceAll(path, u':', colon);
      logInfoWithPath(log, "The : character is not allowed in Windows filenames..", before);
      logPath(log, "modifiedFilename", path);
    }
  }
  {
    const std::u16string before = path;
    if (replaceAll(path, u'|')) logInfoWithPath(log, "The | character is not allowed in Windows filenames.", before);
  }
  {
    const std::u16string before = path;
    // The '?' of a long-path prefix stays.
    const std::size_t prefix = path.find(u"\\\\?");
    if (replaceAll(path, u'?', prefix == std::u16string::npos ? prefix : prefix + 2))
      logInfoWithPath(log, "The ? character is not allowed in Windows filenames.", before);
  }
  struct Refused {
    char16_t c;
    const char* info;
  };
  static constexpr Refused kRefused[] = {
      {u'*', "The asterisk character is not allowed in Windows filenames."},
      {u'<', "The open-angle-bracket character is not allowed in Windows filenames."},
      {u'>', "The close-angle-bracket character is not allowed in Windows filenames."},
      {u'"', "The double-quote character is not allowed in Windows filenames."},
  };
  for (const Refused& r : kRefused) {
    const std::u16string before = path;
    if (replaceAll(path, r.c)) logInfoWithPath(log, r.info, before);
  }
  std::erase_if(path, [](char16_t c) { return c == u'\r' || c == u'\n'; });
  if (checkDeviceNames) {
    const std::u16string_view name = lastComponent(path);
    if (isDeviceName(name)) path.insert(path.size() - name.size(), 1, u'_');
  }
}

}  // namespace path_text
