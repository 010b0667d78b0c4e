#pragma once
// Cookie jars: one XML document per base domain, kept as a file in the
// cookie directory or, when the directory is "memory" (or empty) and the
// caller hands a map, as XML text in that map under the file name.
//
//   <cookies>
//     <cookie key="domain,path,name" v="0" expire="..." priority="..."
//             maxAge="60" secure="yes" discard="yes">
//       <NAME>value</NAME>
//     </cookie>
//   </cookies>
//
// NAME is the cookie's name with '*', '|', '%', '[' and ']' written as
// "__ASTERISK__", "__VERTBAR__", "__PCT__", "__LBRACK__", "__RBRACK__", and
// any other byte that cannot stand in a tag as "__X" two hex digits "__"
// (so that no name can make the file unreadable).
//
// A jar file is replaced whole: the new document goes to a temporary file
// beside it (mode 0600) that is renamed over the old one, while the
// process holds a lock on that file name, so a crash or a second writer
// never leaves a torn or half-merged jar. New directories get mode 0700.
#include <cstdint>

#include "toolkit/core/char_builder.h"

class CookieJar;
class HashMap;
class HttpCookie;
class LogSink;
class ProgressMonitor;
class XmlImpl;

class CookieFiles {
 public:
  virtual ~CookieFiles() = default;

  // Empties out, then the jar's file name: the base domain of the
  // normalised domain (one leading '.' dropped), dots as '_', ".xml"
  // ('www.example.co.uk' gives 'example_co_uk.xml'). False for an empty one.
  bool getCookieFileName(const char* domain, CharBuilder& out);
  // Appends the directory, '/' unless it ends in '/' or '\', and the file
  // name.
  bool getCookieFilePath(const char* cookieDir, const char* domain, CharBuilder& out);
  // Loads the domain's jar document into xml; false with a log line when
  // there is none yet or it cannot be read.
  bool GetDomainCookiesXml(const char* cookieDir, HashMap* memoryJars, const char* domain, XmlImpl& xml,
                           LogSink& log);
  // The unexpired cookies of the domain's jar, the caller's to delete;
  // null when there are none.
  CookieJar* loadCookieJar(const char* cookieDir, HashMap* memoryJars, const char* domain, const char* requestPath,
                           LogSink& log);
  // Stores the cookie in the jar of the domain (the host that sent it), in
  // place of the element of the same key, or removes that element when the
  // cookie has expired.
  bool saveCookie(const char* cookieDir, HashMap* memoryJars, const char* domain, const HttpCookie& cookie,
                  LogSink& log, ProgressMonitor* monitor);
};

// The tag a cookie name is kept under, and the name a tag gives back.
void escapeCookieName(const char* name, CharBuilder& out);
void unescapeCookieName(const char* tag, CharBuilder& out);
