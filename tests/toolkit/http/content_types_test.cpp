#include <gtest/gtest.h>

#include <cctype>
#include <sstream>
#include <string>

#include "toolkit/core/char_builder.h"
#include "toolkit/http/content_types.h"

namespace {

// The whole table, one type with its extensions per row.
const struct {
  const char* extensions;
  const char* type;
} kTable[] = {
    {"jpg jpeg jpe", "image/jpeg"},
    {"gif", "image/gif"},
    {"txt dtd java", "text/plain"},
    {"zip", "application/zip"},
    {"xml", "text/xml"},
    {"htm html body", "text/html"},
    {"js", "text/javascript"},
    {"pdf", "application/pdf"},
    {"exe bin", "application/octet-stream"},
    {"abs mp1 mp2 mp3 mpa mpega", "audio/mpeg"},
    {"ai eps ps", "application/postscript"},
    {"aif aifc aiff", "audio/aiff"},
    {"aim", "application/x-aim"},
    {"art", "image/x-jg"},
    {"wmv", "video/x-ms-wmv"},
    {"asf asx", "video/x-ms-asf"},
    {"au snd ulw", "audio/basic"},
    {"avi", "video/x-msvideo"},
    {"avx", "video/x-rad-screenplay"},
    {"bcpio", "application/x-bcpio"},
    {"bmp dib", "image/bmp"},
    {"cdf", "application/x-cdf"},
    {"cer", "application/x-x509-ca-cert"},
    {"class", "application/java"},
    {"cpio", "application/x-cpio"},
    {"csh", "application/x-csh"},
    {"css", "text/css"},
    {"doc", "application/msword"},
    {"csv", "text/csv"},
    {"dv", "video/x-dv"},
    {"dvi", "application/x-dvi"},
    {"etx", "text/x-setext"},
    {"gtar", "application/x-gtar"},
    {"gz", "application/x-gzip"},
    {"hdf", "application/x-hdf"},
    {"hqx", "application/mac-binhex40"},
    {"htc", "text/x-component"},
    {"ief", "image/ief"},
    {"jad", "text/vnd.sun.j2me.app-descriptor"},
    {"jar", "application/java-archive"},
    {"jnlp", "application/x-java-jnlp-file"},
    {"kar mid midi smf", "audio/x-midi"},
    {"latex", "application/x-latex"},
    {"m3u", "audio/x-mpegurl"},
    {"mac pnt", "image/x-macpaint"},
    {"man", "application/x-troff-man"},
    {"me", "application/x-troff-me"},
    {"mif", "application/x-mif"},
    {"mov qt", "video/quicktime"},
    {"movie", "video/x-sgi-movie"},
    {"mpe mpeg mpg", "video/mpeg"},
    {"mpv2", "video/mpeg2"},
    {"ms src", "application/x-wais-source"},
    {"nc", "application/x-netcdf"},
    {"oda", "application/oda"},
    {"p7m", "application/x-pkcs7-mime"},
    {"p7s", "application/x-pkcs7-signature"},
    {"pbm", "image/x-portable-bitmap"},
    {"pct pic pict", "image/pict"},
    {"pgm", "image/x-portable-graymap"},
    {"pls", "audio/x-scpls"},
    {"png", "image/png"},
    {"pnm", "image/x-portable-anymap"},
    {"ppm", "image/x-portable-pixmap"},
    {"psd", "image/x-photoshop"},
    {"qti qtif", "image/x-quicktime"},
    {"ras", "image/x-cmu-raster"},
    {"rgb", "image/x-rgb"},
    {"rm", "application/vnd.rn-realmedia"},
    {"roff t tr", "application/x-troff"},
    {"rtf", "application/rtf"},
    {"rtx", "text/richtext"},
    {"sh", "application/x-sh"},
    {"shar", "application/x-shar"},
    {"sv4cpio", "application/x-sv4cpio"},
    {"sv4crc", "application/x-sv4crc"},
    {"swf", "application/x-shockwave-flash"},
    {"tar", "application/x-tar"},
    {"tcl", "application/x-tcl"},
    {"tex", "application/x-tex"},
    {"texi texinfo", "application/x-texinfo"},
    {"tif tiff", "image/tiff"},
    {"tsv", "text/tab-separated-values"},
    {"ustar", "application/x-ustar"},
    {"xbm", "image/x-xbitmap"},
    {"xpm", "image/x-xpixmap"},
    {"xwd", "image/x-xwindowdump"},
    {"wav", "audio/x-wav"},
    {"wbmp", "image/vnd.wap.wbmp"},
    {"wml", "text/vnd.wap.wml"},
    {"wmlc", "application/vnd.wap.wmlc"},
    {"wmls", "text/vnd.wap.wmls"},
    {"wmlscriptc", "application/vnd.wap.wmlscriptc"},
    {"wrl", "x-world/x-vrml"},
    {"Z z", "application/x-compress"},
};

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

std::string mixed(std::string s) {
  for (std::size_t i = 0; i < s.size(); i += 2)
    s[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(s[i])));
  return s;
}

TEST(MimeTypeForExtension, EveryRowInAnyCaseWithAndWithoutTheDot) {
  int extensions = 0;
  for (const auto& row : kTable) {
    std::istringstream words(row.extensions);
    std::string ext;
    while (words >> ext) {
      ++extensions;
      for (const std::string& form : {ext, upper(ext), mixed(ext), "." + ext, "." + upper(ext)})
        EXPECT_STREQ(mimeTypeForExtension(form.c_str()), row.type) << form;
    }
  }
  EXPECT_EQ(extensions, 131);  // hqx stands in the table twice
}

TEST(MimeTypeForExtension, UnknownAndEmpty) {
  for (const char* ext : {"docx", "", ".", "..pdf", "jpgx", "jp", "pdf ", " pdf", "tar.gz", "p\xc3\xa4"})
    EXPECT_STREQ(mimeTypeForExtension(ext), "application/octet-stream") << ext;
  EXPECT_STREQ(mimeTypeForExtension(nullptr), "application/octet-stream");
}

TEST(IsTextContentType, Table) {
  const struct {
    const char* value;
    bool text;
  } cases[] = {
      {"text/plain", true},
      {"TEXT/PLAIN", true},
      {"Text/Html; charset=utf-8", true},
      {"text/", true},
      {"application/xml", true},
      {"APPLICATION/XML", true},
      {"application/json", true},
      {"Application/JSON", true},
      {"application/x-javascript", true},
      {"application/json; charset=utf-8", false},
      {"application/xml;charset=utf-8", false},
      {"application/atom+xml", false},
      {"application/javascript", false},
      {"application/octet-stream", false},
      {"image/png", false},
      {"texts/plain", false},
      {"tex", false},
      {" text/plain", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isTextContentType(CharBuilder(c.value)), c.text) << c.value;
}

}  // namespace
