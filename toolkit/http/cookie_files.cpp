#include "toolkit/http/cookie_files.h"

#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <string>

#include "platform/kernel32/last_error.h"
#include "platform/kernel32/win_sync.h"
#include "toolkit/core/hash_map.h"
#include "toolkit/core/impl_base.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/core/object_array.h"
#include "toolkit/io/calendar_time.h"
#include "toolkit/io/date_text.h"
#include "toolkit/io/file_sys.h"
#include "toolkit/http/base_domain.h"
#include "toolkit/http/http_cookie.h"
#include "toolkit/http/owner_only_access.h"
#include "toolkit/xml/xml_impl.h"

namespace {

// A rename over a jar that another program holds open is refused for a
// moment; it is tried again this many times, this far apart.
constexpr int kReplaceAttempts = 4;
constexpr DWORD kReplaceRetryMs = 50;

struct NameEscape {
  char c;
  const char* text;
};
constexpr NameEscape kEscapes[] = {{'*', "__ASTERISK__"},
                                   {'|', "__VERTBAR__"},
                                   {'%', "__PCT__"},
                                   {'[', "__LBRACK__"},
                                   {']', "__RBRACK__"}};

bool isTagStartByte(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool isTagByte(unsigned char c) { return isTagStartByte(c) || (c >= '0' && c <= '9') || c == '-' || c == '.'; }

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The names of the jar files being read or written by this process: a
// second user of a name waits until the first is done with it.
class JarFileLock {
 public:
  explicit JarFileLock(const char* path) : m_path(keyOf(path)) {
    std::unique_lock<std::mutex> lock(mutex());
    cond().wait(lock, [&] { return held().count(m_path) == 0; });
    held().insert(m_path);
  }
  JarFileLock(const JarFileLock&) = delete;
  JarFileLock& operator=(const JarFileLock&) = delete;
  ~JarFileLock() {
    {
      std::lock_guard<std::mutex> lock(mutex());
      held().erase(m_path);
    }
    cond().notify_all();
  }

 private:
  // One name per file whichever separators and letter case a caller uses.
  static std::string keyOf(const char* path) {
    std::string key(path ? path : "");
    for (char& c : key) {
      if (c == '\\') c = '/';
      if (c >= 'A' && c <= 'Z') c = char(c + 32);
    }
    return key;
  }
  static std::mutex& mutex() {
    static std::mutex m;
    return m;
  }
  static std::condition_variable& cond() {
    static std::condition_variable c;
    return c;
  }
  static std::set<std::string>& held() {
    static std::set<std::string> s;
    return s;
  }
  std::string m_path;
};

bool memoryMode(const char* cookieDir, HashMap* jars) {
  if (!jars) return false;
  if (!cookieDir || !*cookieDir) return true;
  return CharBuilder(cookieDir).equalsNoCase("memory");
}

// Every child of the root whose "key" is exactly the text.
XmlImpl* findCookieElement(XmlImpl& root, const CharBuilder& key) {
  const std::int32_t n = root.numChildren();
  for (std::int32_t i = 0; i < n; ++i) {
    XmlImpl* child = root.getChild(i);
    if (!child) continue;
    CharBuilder k;
    child->getAttrValue("key", k);
    if (child->tagEquals("cookie") && k.equalsSb(key)) return child;
    ImplBase::releaseChecked(child);
  }
  return nullptr;
}

XmlImpl* findChildWithTag(XmlImpl& element, const CharBuilder& tag) {
  const std::int32_t n = element.numChildren();
  for (std::int32_t i = 0; i < n; ++i) {
    XmlImpl* child = element.getChild(i);
    if (!child) continue;
    if (std::strcmp(child->getTag(), tag.getString()) == 0) return child;
    ImplBase::releaseChecked(child);
  }
  return nullptr;
}

void setOrRemove(XmlImpl& element, const char* name, const CharBuilder& value, LogSink& log) {
  element.removeAttribute(name);
  if (value.getSize() != 0) element.updateAttribute(name, value.getString(), log);
}

void setFlag(XmlImpl& element, const char* name, bool on, LogSink& log) {
  element.removeAttribute(name);
  if (on) element.updateAttribute(name, "yes", log);
}

bool isCleanTag(const char* tag) {
  if (!tag || !isTagStartByte(static_cast<unsigned char>(*tag))) return false;
  for (const char* p = tag; *p; ++p)
    if (!isTagByte(static_cast<unsigned char>(*p))) return false;
  return true;
}

// The cookie elements of a loaded jar copied into the fresh document: only
// elements with a key and a name child of a tag this code writes, only the
// attributes of the format, in its order. What a damaged or foreign jar
// holds besides (which the lenient reader may take in) is not written back.
void copyCookieElements(XmlImpl& from, XmlImpl& to, LogSink& log) {
  static const char* const kAttributes[] = {"key", "v", "expire", "priority", "maxAge", "secure", "discard"};
  const std::int32_t n = from.numChildren();
  for (std::int32_t i = 0; i < n; ++i) {
    XmlImpl* element = from.getChild(i);
    if (!element) continue;
    CharBuilder key;
    element->getAttrValue("key", key);
    XmlImpl* name = element->tagEquals("cookie") && key.getSize() != 0 ? element->getChild(0) : nullptr;
    if (name && isCleanTag(name->getTag())) {
      CharBuilder value;
      value.setSecure(true);
      name->getContent(value);
      if (XmlImpl* copy = to.insertChildAt(to.numChildren(), "cookie", nullptr)) {
        for (const char* attribute : kAttributes) {
          CharBuilder text;
          element->getAttrValue(attribute, text);
          if (text.getSize() != 0) copy->updateAttribute(attribute, text.getString(), log);
        }
        if (XmlImpl* child = copy->insertChildAt(0, name->getTag(), value.getString()))
          ImplBase::releaseChecked(child);
        ImplBase::releaseChecked(copy);
      }
    }
    if (name) ImplBase::releaseChecked(name);
    ImplBase::releaseChecked(element);
  }
}

// The text of the document, when it reads back as a document with as many
// cookie elements.
bool jarTextThatReadsBack(XmlImpl& xml, CharBuilder& text, LogSink& log) {
  text.clear();
  if (!xml.getXml(false, text, log)) return false;
  XmlImpl* check = XmlImpl::create();
  if (!check) return false;
  NullLog quiet;
  const bool ok = check->loadXml(text, false, quiet) && check->numChildren() == xml.numChildren();
  ImplBase::releaseChecked(check);
  return ok;
}

// Writes the document beside the jar and renames it over the old one.
bool writeJarFile(const CharBuilder& path, const CharBuilder& text, LogSink& log) {
  CharBuilder dir;
  CharBuilderArray created;
  created.ownsElements = 1;
  if (!ensureFile(path.getString(), dir, &created, &log)) return false;
  for (std::int32_t i = 0; i < created.size(); ++i) {
    CharBuilder* made = created.sbAt(i);
    made->shorten(1);  // recorded as "<path>D"
    if (!makeOwnerOnly(made->getString(), log)) return false;
  }
  const char* slash = std::strrchr(path.getString(), '/');
  const char* backslash = std::strrchr(path.getString(), '\\');
  const char* name = slash > backslash ? slash : backslash;
  CharBuilder tempPath;
  if (!FileSys::getTempFilenameUtf8(name ? name + 1 : path.getString(), dir.getString(), tempPath, &log))
    return false;
  bool ok = makeOwnerOnly(tempPath.getString(), log) &&
            FileSys::writeFileUtf8(tempPath.getString(), text.getString(), text.getSize(), &log) &&
            makeOwnerOnly(tempPath.getString(), log);
  if (ok) {
    MultiString temp(tempPath.getString()), target(path.getString());
    ok = false;
    for (int attempt = 0; !ok && attempt < kReplaceAttempts; ++attempt) {
      if (attempt > 0) Sleep(kReplaceRetryMs);
      ok = FileSys::moveFileReplace(temp, target, nullptr);
      if (!ok && GetLastError() != ERROR_SHARING_VIOLATION) break;
    }
    if (!ok) log.logLastWindowsError();
  }
  if (!ok) FileSys::deleteFileUtf8(tempPath.getString(), nullptr);
  return ok;
}

}  // namespace

void escapeCookieName(const char* name, CharBuilder& out) {
  out.clear();
  if (!name) return;
  for (const char* p = name; *p; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    bool done = false;
    for (const NameEscape& e : kEscapes)
      if (c == static_cast<unsigned char>(e.c)) {
        out.append(e.text);
        done = true;
      }
    if (done) continue;
    if (p == name ? isTagStartByte(c) : isTagByte(c)) {
      out.appendChar(char(c));
    } else {
      out.append("__X");
      out.appendHexInt(c, false, 2);
      out.append("__");
    }
  }
}

void unescapeCookieName(const char* tag, CharBuilder& out) {
  out.setString(tag);
  for (const NameEscape& e : kEscapes) {
    const char one[2] = {e.c, 0};
    out.replaceAll(e.text, one);
  }
  CharBuilder result;
  const char* s = out.getString();
  for (std::uint32_t i = 0; i < out.getSize();) {
    if (std::strncmp(s + i, "__X", 3) == 0 && i + 7 <= out.getSize() && s[i + 5] == '_' && s[i + 6] == '_') {
      const int hi = hexValue(s[i + 3]), lo = hexValue(s[i + 4]);
      if (hi >= 0 && lo >= 0 && (hi | lo) != 0) {
        result.appendChar(char(hi * 16 + lo));
        i += 7;
        continue;
      }
    }
    result.appendChar(s[i++]);
  }
  out.setSb(result);
}

bool CookieFiles::getCookieFileName(const char* domain, CharBuilder& out) {
  out.clear();
  CharBuilder d(domain);
  normalizeCookieDomain(d);
  if (d.charAt(0) == '.') d.removeRange(0, 1);
  if (d.getSize() == 0) return false;
  getBaseDomain(d.getString(), out);
  if (out.getSize() == 0) return false;
  out.replaceChar('.', '_');
  out.append(".xml");
  return true;
}

bool CookieFiles::getCookieFilePath(const char* cookieDir, const char* domain, CharBuilder& out) {
  CharBuilder name;
  if (!getCookieFileName(domain, name)) return false;
  CharBuilder dir(cookieDir);
  out.appendSb(dir);
  if (dir.getSize() != 0 && dir.lastChar() != '/' && dir.lastChar() != '\\') out.appendChar('/');
  out.appendSb(name);
  return true;
}

bool CookieFiles::GetDomainCookiesXml(const char* cookieDir, HashMap* memoryJars, const char* domain, XmlImpl& xml,
                                      LogSink& log) {
  LogContextGuard context(&log, "GetDomainCookiesXml");
  log.logData("CookieDir", cookieDir);
  log.logData("Domain", domain);
  CharBuilder base;
  getBaseDomain(domain, base);
  if (memoryMode(cookieDir, memoryJars)) {
    CharBuilder key;
    if (!getCookieFileName(base.getString(), key)) {
      log.logError("Failed to get cookie filename.");
      log.logDataSb("BaseDomain", base);
      return false;
    }
    log.logDataSb("HashKey", key);
    CharBuilder text;
    if (!memoryJars->getString(key.getString(), text)) {
      log.logError("No cookies exist yet.");
      return false;
    }
    return xml.loadXml(text, false, log);
  }
  CharBuilder path;
  if (!getCookieFilePath(cookieDir, base.getString(), path)) {
    log.logError("Failed to get cookie filename.");
    log.logDataSb("BaseDomain", base);
    return false;
  }
  JarFileLock lock(path.getString());
  if (!FileSys::fileExistsUtf8(path.getString(), nullptr)) {
    log.logError("Cookie file does not yet exist. (this is not an error)");
    log.logDataSb("CookieFilename", path);
    return false;
  }
  if (!xml.loadXmlFile(path.getString(), false, log)) {
    log.logError("Failed to load cookie jar XML.");
    log.logDataSb("CookieFilename", path);
    return false;
  }
  return true;
}

CookieJar* CookieFiles::loadCookieJar(const char* cookieDir, HashMap* memoryJars, const char* domain,
                                      const char* requestPath, LogSink& log) {
  LogContextGuard context(&log, "loadCookieJar");
  log.logData("Path", requestPath);
  XmlImpl* xml = XmlImpl::create();
  if (!xml) return nullptr;
  struct Release {
    XmlImpl* x;
    ~Release() { ImplBase::releaseChecked(x); }
  } releaseXml{xml};
  if (!GetDomainCookiesXml(cookieDir, memoryJars, domain, *xml, log)) return nullptr;
  const std::int32_t n = xml->numChildren();
  if (n == 0) {
    log.logError("Cookie XML is empty");
    return nullptr;
  }
  CookieJar* jar = new (std::nothrow) CookieJar();
  if (!jar) return nullptr;
  for (std::int32_t i = 0; i < n; ++i) {
    XmlImpl* element = xml->getChild(i);
    if (!element) continue;
    Release releaseElement{element};
    CharBuilder key, expire, priority;
    element->getAttrValue("key", key);
    element->getAttrValue("expire", expire);
    element->getAttrValue("priority", priority);
    const std::int32_t v = element->getAttrValueInt("v");
    const bool secure = element->hasAttrWithValue("secure", "yes");
    CharBuilder cookieDomain, rest, cookiePath, namePart;
    if (!key.splitAtChar(',', cookieDomain, rest) || cookieDomain.getSize() == 0) continue;
    if (!rest.splitAtChar(',', cookiePath, namePart) || namePart.getSize() == 0) continue;
    HttpCookie* cookie = HttpCookie::create();
    if (!cookie) break;
    cookie->setDomain(cookieDomain.getString());
    cookie->path.setSb(cookiePath);
    cookie->priority.setSb(priority);
    if (expire.getSize() != 0) cookie->expire.setSb(expire);
    if (v != 0) cookie->version = v;
    cookie->secure = secure;
    if (v == 1) {
      if (const std::int32_t maxAge = element->getAttrValueInt("maxAge")) cookie->maxAge = maxAge;
      cookie->discard = element->hasAttrWithValue("discard", "yes");
    }
    if (cookie->isExpired(log)) {
      LogContextGuard expired(&log, "expiredCookie");
      log.logDataSb("key", cookieDomain);
      log.logDataSb("path", cookiePath);
      log.logDataSb("expiration", expire);
      delete cookie;
      continue;
    }
    XmlImpl* nameElement = element->getChild(0);
    if (!nameElement) {
      delete cookie;
      continue;
    }
    Release releaseName{nameElement};
    CharBuilder name, value;
    value.setSecure(true);
    unescapeCookieName(nameElement->getTag(), name);
    nameElement->getContent(value);
    cookie->setNameValue(name.getString(), value.getString());
    jar->addCookie(cookie);
  }
  if (jar->numCookies() == 0) {
    delete jar;
    return nullptr;
  }
  return jar;
}

bool CookieFiles::saveCookie(const char* cookieDir, HashMap* memoryJars, const char* domain,
                             const HttpCookie& cookie, LogSink& log, ProgressMonitor* monitor) {
  LogContextGuard context(&log, "saveCookie");
  XmlImpl* xml = XmlImpl::create();
  if (!xml) return false;
  struct Release {
    XmlImpl* x;
    ~Release() { ImplBase::releaseChecked(x); }
  } releaseXml{xml};
  xml->setTag("cookies");
  CharBuilder d(domain);
  normalizeCookieDomain(d);
  if (monitor) cookie.emitSavingEvent(cookieDir, monitor, log);
  log.logData("CookieDir", cookieDir);
  log.logDataSb("Domain", d);
  if (cookie.name.getSize() == 0) {
    log.logError("A cookie without a name is not saved.");
    return false;
  }

  const bool expired = cookie.isExpired(log);
  if (expired) {
    log.logInfo("Cookie is expired.  Not saving and will delete if already exists.");
    log.logDataSb("expiration", cookie.expire);
    CalendarTime at;
    const bool parsed = parseRfc822Date(cookie.expire.getString(), at, nullptr);
    log.logDataInt("bDateParsed", parsed ? 1 : 0);
    CharBuilder shown;
    formatRfc822(at, shown);
    log.logDataSb("parsedExpDateTime", shown);
  }

  CharBuilder base;
  getBaseDomain(d.getString(), base);
  const bool memory = memoryMode(cookieDir, memoryJars);
  CharBuilder key, path;
  if (memory) {
    if (!getCookieFileName(base.getString(), key)) {
      log.logError("Failed to get cookie hashkey.");
      log.logDataSb("BaseDomain", base);
      return false;
    }
    log.logDataSb("HashKey", key);
  } else if (!getCookieFilePath(cookieDir, base.getString(), path)) {
    log.logError("Failed to get cookie filename.");
    log.logDataSb("CookieDomain", base);
    return false;
  }

  // The whole read, change and write of one jar file runs under its lock.
  std::unique_ptr<JarFileLock> fileLock;
  if (XmlImpl* loaded = XmlImpl::create()) {
    Release releaseLoaded{loaded};
    bool read = false;
    if (memory) {
      CharBuilder text;
      read = memoryJars->getString(key.getString(), text) && loaded->loadXml(text, false, log);
    } else {
      fileLock.reset(new JarFileLock(path.getString()));
      if (FileSys::fileExistsUtf8(path.getString(), nullptr)) {
        read = loaded->loadXmlFile(path.getString(), false, log);
        // An unreadable jar is replaced rather than merged into.
        if (!read) log.logError("The cookie jar could not be read; it is started again.");
      }
    }
    if (read) copyCookieElements(*loaded, *xml, log);
  } else {
    return false;
  }

  CharBuilder cookieKey;
  cookie.getKey(cookieKey);
  XmlImpl* element = findCookieElement(*xml, cookieKey);
  if (expired) {
    if (!element) return true;
    element->RemoveFromTree();
    ImplBase::releaseChecked(element);
  } else {
    if (!element) {
      element = xml->insertChildAt(xml->numChildren(), "cookie", nullptr);
      if (!element) return false;
      element->updateAttribute("key", cookieKey.getString(), log);
    }
    Release releaseElement{element};
    element->removeAttribute("v");
    element->updateAttributeInt("v", cookie.version, log);
    setOrRemove(*element, "expire", cookie.expire, log);
    setOrRemove(*element, "priority", cookie.priority, log);
    element->removeAttribute("maxAge");
    if (cookie.maxAge != 0) element->updateAttributeInt("maxAge", cookie.maxAge, log);
    setFlag(*element, "secure", cookie.secure, log);
    setFlag(*element, "discard", cookie.discard, log);
    // Exactly one child, the name with the value: whatever else a jar
    // written elsewhere put there would be read as the name.
    CharBuilder tag;
    escapeCookieName(cookie.name.getString(), tag);
    XmlImpl* nameElement = findChildWithTag(*element, tag);
    if (nameElement && element->numChildren() == 1) {
      nameElement->setContent(cookie.value.getString());
    } else {
      if (nameElement) ImplBase::releaseChecked(nameElement);
      element->removeAllChildren();
      nameElement = element->insertChildAt(0, tag.getString(), cookie.value.getString());
      if (!nameElement) return false;
    }
    ImplBase::releaseChecked(nameElement);
  }

  CharBuilder* text = CharBuilder::createNew();
  if (!text) return false;
  std::unique_ptr<CharBuilder> ownedText(text);
  if (!jarTextThatReadsBack(*xml, *text, log)) {
    log.logError("The cookie jar would not read back.");
    return false;
  }
  if (memory) {
    ownedText.release();
    memoryJars->removeSb(key);
    if (!memoryJars->putSb(key, text)) {
      delete text;
      return false;
    }
    return true;
  }
  if (!writeJarFile(path, *text, log)) {
    log.logError("Failed to save cookie jar XML");
    log.logDataSb("CookieFilename", path);
    return false;
  }
  return true;
}
