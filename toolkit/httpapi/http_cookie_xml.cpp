// The whole cookie jar of a domain as XML text, read from or written to
// the store the object's requests use: the in-memory map when CookieDir is
// empty or "memory" (any letter case, as the engine reads it), else one
// file per jar under CookieDir.
#include "toolkit/core/char_builder.h"
#include "toolkit/core/impl_base.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/http/base_domain.h"
#include "toolkit/http/cookie_files.h"
#include "toolkit/http/owner_only_access.h"
#include "toolkit/httpapi/http_impl.h"
#include "toolkit/io/file_sys.h"

namespace {

bool inMemory(const CharBuilder& cookieDir) { return cookieDir.getSize() == 0 || cookieDir.equalsNoCase("memory"); }

// The jar's name, refused when it could name a file elsewhere.
bool jarName(const char* domain, CharBuilder& name, LogSink& log) {
  CookieFiles files;
  bool ok = files.getCookieFileName(domain, name);
  for (std::uint32_t i = 0; ok && i < name.getSize(); ++i) {
    const unsigned char c = static_cast<unsigned char>(name.getString()[i]);
    if (c == '/' || c == '\\' || c < 0x20 || c == 0x7f) ok = false;
  }
  if (ok) return true;
  CharBuilder base;
  getBaseDomain(domain, base);
  log.logError("Failed to get cookie filename.");
  log.logDataSb("BaseDomain", base);
  return false;
}

// Written beside the jar, owner-only, then renamed over it.
bool writeJar(const CharBuilder& path, const CharBuilder& dir, const char* name, const char* utf8,
              std::uint32_t n, LogSink& log) {
  CharBuilder temp;
  if (!FileSys::getTempFilenameUtf8(name, dir.getString(), temp, &log)) return false;
  bool ok = makeOwnerOnly(temp.getString(), log) && FileSys::writeFileUtf8(temp.getString(), utf8, n, &log) &&
            makeOwnerOnly(temp.getString(), log);
  if (ok) {
    MultiString from(temp.getString()), to(path.getString());
    ok = FileSys::moveFileReplace(from, to, &log);
  }
  if (!ok) FileSys::deleteFileUtf8(temp.getString(), nullptr);
  return ok;
}

struct LeaveContext {
  LogSink& log;
  ~LeaveContext() { log.leaveContext(); }
};

}  // namespace

bool HttpImpl::GetCookieXml(MultiString& domain, MultiString& outXml) {
  LockGuard lock(static_cast<ImplBase*>(this));
  LogSink& log = getLog();
  enterMethod("GetCookieXml");
  LeaveContext leave{log};
  outXml.clear();
  log.logData("domain", domain.getUtf8());
  log.logDataSb("cookieDir", options.CookieDir);
  CharBuilder name;
  if (!jarName(domain.getUtf8(), name, log)) return false;
  log.logDataSb("cookieFilename", name);
  if (inMemory(options.CookieDir)) {
    CharBuilder text;
    if (!options.cookieJars.getString(name.getString(), text)) return false;
    outXml.setUtf8Sb(text);
    return true;
  }
  CharBuilder path;
  CookieFiles files;
  files.getCookieFilePath(options.CookieDir.getString(), domain.getUtf8(), path);
  MultiString filePath(path.getString());
  CharBuilder text;
  if (!text.loadFile(filePath, &log)) return false;
  outXml.setUtf8Sb(text);
  return true;
}

bool HttpImpl::SetCookieXml(MultiString& domain, MultiString& xml) {
  LockGuard lock(static_cast<ImplBase*>(this));
  LogSink& log = getLog();
  enterMethod("SetCookieXml");
  LeaveContext leave{log};
  log.logData("domain", domain.getUtf8());
  const char* utf8 = xml.getUtf8();
  CharBuilder text(utf8);
  // Jars hold session cookies: their length is enough for a log.
  log.logDataInt("cookieXml", static_cast<std::int32_t>(text.getSize()));
  log.logDataSb("cookieDir", options.CookieDir);
  CharBuilder name;
  if (!jarName(domain.getUtf8(), name, log)) return false;
  log.logDataSb("cookieFilename", name);
  bool ok;
  if (inMemory(options.CookieDir)) {
    options.cookieJars.removeSb(name);
    ok = options.cookieJars.putString(name.getString(), text.getString());
  } else {
    CharBuilder path;
    CookieFiles files;
    files.getCookieFilePath(options.CookieDir.getString(), domain.getUtf8(), path);
    ok = writeJar(path, options.CookieDir, name.getString(), text.getString(), text.getSize(), log);
  }
  logSuccessTo(ok, log);
  return ok;
}
