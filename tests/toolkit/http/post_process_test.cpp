/*
 * Checks what happens to a response body after it has arrived: unpacking gzip in memory, in a
 * streamed file or in a downloaded file, and converting text to UTF-8. The tests are mostly tables
 * in which a row gives header fields, the bytes received, and the bytes expected afterwards. A
 * result of true means that nothing went wrong, not that something was unpacked, so the content is
 * compared as well. The last test takes its expected text from Python's codecs.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <random>
#include <string>

#include "tests/support/run_program.h"
#include "tests/support/test_root.h"
#include "tests/toolkit/http/request_test_helpers.h"
#include "toolkit/compress/gzip.h"
#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/context_log.h"
#include "toolkit/http/http_connection.h"
#include "toolkit/http/http_options.h"
#include "toolkit/http/http_post_process.h"
#include "toolkit/http/http_result.h"

namespace {

// Passing the size keeps NUL bytes, which several bodies below contain; building from the pointer
// alone would stop at the first one.
std::string str(const CharBuilder& sb) { return std::string(sb.getString(), sb.getSize()); }
std::string str(const ByteBuffer& b) { return std::string(reinterpret_cast<const char*>(b.getData()), b.getSize()); }
std::string logText(VexmoorLog& log) {
  CharBuilder text;
  log.getText(text);
  return str(text);
}

ByteBuffer bytesOf(const std::string& s) {
  ByteBuffer b;
  b.append(s.data(), static_cast<std::uint32_t>(s.size()));
  return b;
}

std::string gzipped(const std::string& s) {
  ByteBuffer out;
  gzipBytes(bytesOf(s), 6, out, nullptr, nullptr);
  return str(out);
}

// Adds the status line in front and the blank line that ends a header, so the fields passed in
// must each end with their own CRLF. An empty string gives a response without fields.
void loadHeader(HttpResult& response, const std::string& fields) {
  VexmoorLog log;
  ASSERT_TRUE(response.responseHeader.loadResponseHeader(("HTTP/1.1 200 OK\r\n" + fields + "\r\n").c_str(), log));
}

TEST(CheckUngzipResponse, MemoryBodies) {
  const std::string plain = "hello hello hello hello hello";
  const std::string gz = gzipped(plain);
  struct Case {
    const char* what;
    std::string fields;
    std::string body;
    bool ok;
    std::string after;
  };
  // Unpacking needs two things: gzip named in Content-Encoding or Content-Type, and a body that
  // starts like gzip. If one is missing, the body passes through unchanged with true. The row with
  // the second magic gets past the start check and then fails to inflate. The truncated row lacks
  // the four-byte length at the end of the gzip trailer, so the data is there but the member is
  // incomplete.
  const Case cases[] = {
      {"content-encoding", "Content-Encoding: GZIP\r\n", gz, true, plain},
      {"content-type only", "Content-Type: application/x-gzip\r\n", gz, true, plain},
      {"magic, no gzip named", "Content-Type: application/octet-stream\r\n", gz, true, gz},
      {"named, no magic", "Content-Encoding: gzip\r\n", "plain text body here", true, "plain text body here"},
      {"ten bytes only", "Content-Encoding: gzip\r\n", gz.substr(0, 10), true, gz.substr(0, 10)},
      {"second magic, not gzip", "Content-Encoding: gzip\r\n", std::string("\x12\x4B") + "not gzip at all", false,
       std::string("\x12\x4B") + "not gzip at all"},
      {"truncated member", "Content-Encoding: gzip\r\n", gz.substr(0, gz.size() - 4), false,
       gz.substr(0, gz.size() - 4)},
  };
  for (const Case& c : cases) {
    HttpConnection conn;
    HttpOptions options;
    HttpResult response;
    loadHeader(response, c.fields);
    ByteBuffer body = bytesOf(c.body);
    VexmoorLog log;
    EXPECT_EQ(conn.checkUngzipResponse(options, response, body, 0, nullptr, log), c.ok) << c.what;
    // On failure the caller keeps the bytes it received, not a partly inflated body.
    EXPECT_EQ(str(body), c.after) << c.what;
    if (!c.ok) {
      EXPECT_NE(logText(log).find("Failed to ungzip response data."), std::string::npos) << c.what;
    }
  }
}

// A small body that inflates past MaxResponseSize fails, and the body
// stays the compressed bytes.
TEST(CheckUngzipResponse, InflatedSizeBounded) {
  // Four MiB of zeros shrink to a tiny fraction, so the compressed size alone would not reveal the
  // problem.
  const std::string gz = gzipped(std::string(4u << 20, '\0'));
  // The second bound equals the inflated size exactly and must pass, so the limit is inclusive.
  for (std::int64_t bound : {std::int64_t(1) << 20, std::int64_t(4) << 20}) {
    HttpConnection conn;
    HttpOptions options;
    options.MaxResponseSize = bound;
    HttpResult response;
    loadHeader(response, "Content-Encoding: gzip\r\n");
    ByteBuffer body = bytesOf(gz);
    VexmoorLog log;
    const bool fits = bound >= (std::int64_t(4) << 20);
    EXPECT_EQ(conn.checkUngzipResponse(options, response, body, 0, nullptr, log), fits) << bound;
    EXPECT_EQ(body.getSize(), fits ? (4u << 20) : gz.size()) << bound;
  }
}

TEST(CheckUngzipResponse, StreamedFile) {
  http_test::WinDir dir("ungzip_stream");
  const std::string plain = "streamed body content";
  struct Case {
    const char* what;
    std::string fields;
    std::string file;
    std::int64_t bound;
    bool ok;
    std::string after;
  };
  // For a streamed file Content-Type does not lead to unpacking, unlike for a body in memory. A
  // bound of 0 sets no limit, while 5 is below the 21 bytes of the text, so that row fails and the
  // file stays compressed.
  const Case cases[] = {
      {"gzip file", "Content-Encoding: gzip\r\n", gzipped(plain), 0, true, plain},
      {"not gzip bytes", "Content-Encoding: gzip\r\n", plain, 0, true, plain},
      {"content-type is not enough", "Content-Type: application/gzip\r\n", gzipped(plain), 0, true, gzipped(plain)},
      {"over the bound", "Content-Encoding: gzip\r\n", gzipped(plain), 5, false, gzipped(plain)},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string leaf = "body" + std::to_string(n++);
    const auto path = dir.host / leaf;
    ks::test::WriteFile(path, c.file);
    HttpConnection conn;
    HttpOptions options;
    options.streamResponseBodyPath.setString(dir.file(leaf).c_str());
    options.MaxResponseSize = c.bound;
    HttpResult response;
    loadHeader(response, c.fields);
    // Stays empty, because with a stream path set the data is in the file.
    ByteBuffer body;
    VexmoorLog log;
    EXPECT_EQ(conn.checkUngzipResponse(options, response, body, 0, nullptr, log), c.ok) << c.what;
    EXPECT_EQ(ks::test::ReadFile(path), c.after) << c.what;
  }
  // One file per row makes four; a temporary file left by the unpacking, also on the failing row,
  // would raise the count.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.host), {}), 4) << "no temporary file left";
}

TEST(UngzipDownloadedFile, InPlaceFromOffsetAndKeptArchives) {
  http_test::WinDir dir("ungzip_download");
  const std::string plain = "downloaded content, unpacked";
  const std::string prefix = "earlier part|";
  struct Case {
    const char* name;
    std::string fields;
    std::string file;
    std::int64_t offset;
    std::string after;
  };
  // Names ending in .TGZ or .tar.gz are archives the user asked for, so they stay packed, whatever
  // the letter case. In d.bin the first 13 bytes were there before the download; unpacking starts
  // at offset 13 and must leave them alone. Data that does not start like gzip is left as it is
  // and still counts as success.
  const Case cases[] = {
      {"a.txt", "Content-Encoding: gzip\r\n", gzipped(plain), 0, plain},
      {"b.TGZ", "Content-Encoding: gzip\r\n", gzipped(plain), 0, gzipped(plain)},
      {"c.tar.gz", "Content-Encoding: gzip\r\n", gzipped(plain), 0, gzipped(plain)},
      {"d.bin", "Content-Encoding: gzip\r\n", prefix + gzipped(plain), std::int64_t(prefix.size()), prefix + plain},
      {"e.bin", "Content-Encoding: identity\r\n", gzipped(plain), 0, gzipped(plain)},
      {"f.bin", "Content-Encoding: gzip\r\n", "short", 0, "short"},
  };
  for (const Case& c : cases) {
    const auto path = dir.host / c.name;
    ks::test::WriteFile(path, c.file);
    HttpConnection conn;
    HttpResult response;
    loadHeader(response, c.fields);
    VexmoorLog log;
    EXPECT_TRUE(conn.ungzipDownloadedFile(dir.file(c.name).c_str(), c.offset, response, 0, nullptr, log)) << c.name;
    EXPECT_EQ(ks::test::ReadFile(path), c.after) << c.name << logText(log);
  }
  // A bound the content passes fails and leaves the gzip data.
  const auto path = dir.host / "g.bin";
  ks::test::WriteFile(path, gzipped(plain));
  HttpConnection conn;
  HttpResult response;
  loadHeader(response, "Content-Encoding: gzip\r\n");
  VexmoorLog log;
  // Here the limit is an argument of the call and not an option; four bytes are fewer than the
  // text needs.
  EXPECT_FALSE(conn.ungzipDownloadedFile(dir.file("g.bin").c_str(), 0, response, 4, nullptr, log));
  EXPECT_EQ(ks::test::ReadFile(path), gzipped(plain));
}

TEST(ConvertResponseBodyToUtf8, CharsetSources) {
  struct Case {
    const char* what;
    std::string fields;
    std::string body;
    std::string text;
    const char* logged;
  };
  // The rows go through the places a charset can come from: the header, the document itself, a
  // leading UTF-8 mark, and last the Windows-1252 default. In the first row 0xB1 is U+0105 in
  // iso-8859-2 and becomes C4 85. The html row converts the text but leaves the meta tag naming
  // the old charset. NUL bytes turn into spaces, also in binary data, whose other bytes are kept.
  const Case cases[] = {
      {"header charset", "Content-Type: text/plain; charset=iso-8859-2\r\n", "\xB1\xE6", "\xC4\x85\xC4\x87", ""},
      {"quoted header charset", "Content-Type: text/plain; charset=\"koi8-r\"\r\n", "\xC1", "\xD0\xB0", ""},
      {"html meta", "Content-Type: text/html\r\n",
       "<html><head><meta charset=\"iso-8859-5\"></head><body>\xD0</body></html>",
       "<html><head><meta charset=\"iso-8859-5\"></head><body>\xD0\xB0</body></html>", ""},
      {"xml declaration", "Content-Type: application/xml\r\n",
       "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?><a>\xE9</a>", "\xC3\xA9</a>", ""},
      {"utf-8 preamble", "Content-Type: text/plain\r\n", "\xEF\xBB\xBF\xC3\xA9", "\xEF\xBB\xBF\xC3\xA9",
       "Response begins with utf-8 preamble."},
      {"windows-1252 default", "Content-Type: text/plain\r\n", "\x80\xE9", "\xE2\x82\xAC\xC3\xA9",
       "No charset specified, assuming Windows-1252"},
      {"json is utf-8", "Content-Type: application/json\r\n", "{\"a\":\"\xC3\xA9\"}", "{\"a\":\"\xC3\xA9\"}", ""},
      {"nul bytes", "Content-Type: text/plain; charset=utf-8\r\n", std::string("a\0b\0", 4), "a b ", ""},
      {"xml sniffed without type", "", "<?xml version=\"1.0\"?><r/>", "<?xml version=\"1.0\"?><r/>", ""},
      {"binary", "Content-Type: image/png\r\n", std::string("\x89PNG\0\x01", 6), std::string("\x89PNG \x01", 6),
       "HTTP response body was binary (not text)"},
  };
  for (const Case& c : cases) {
    HttpResult response;
    loadHeader(response, c.fields);
    ByteBuffer body = bytesOf(c.body);
    // Old content shows whether the result replaces what the builder held or is appended to it.
    CharBuilder text("stale");
    VexmoorLog log;
    EXPECT_TRUE(convertResponseBodyToUtf8(body, response, text, log)) << c.what;
    const std::string got = str(text);
    // Just the end of the document is compared for this row, which leaves open how the declaration
    // reads after conversion.
    if (std::string(c.what) == "xml declaration")
      EXPECT_NE(got.find(c.text), std::string::npos) << c.what << ": " << got;
    else
      EXPECT_EQ(got, c.text) << c.what;
    // The conversion empties its input, so a caller that still needs the raw bytes must copy them
    // first.
    EXPECT_EQ(body.getSize(), 0u) << c.what;
    if (*c.logged) {
      EXPECT_NE(logText(log).find(c.logged), std::string::npos) << c.what;
    }
  }
  // An empty body is a success too, and the old text must still be cleared.
  HttpResult response;
  ByteBuffer empty;
  CharBuilder text("stale");
  VexmoorLog log;
  EXPECT_TRUE(convertResponseBodyToUtf8(empty, response, text, log));
  EXPECT_EQ(text.getSize(), 0u);
}

// Random single-byte texts against Python's codecs.
TEST(ConvertResponseBodyToUtf8, MatchesPythonDecoding) {
  const char* const charsets[] = {"windows-1252", "iso-8859-2", "iso-8859-7", "koi8-r", "windows-1251", "cp850"};
  // The fixed seed gives the same bodies on each run, so a failure can be repeated.
  std::mt19937 rng(1252);
  nlohmann::json cases = nlohmann::json::array();
  std::vector<std::string> bodies;
  for (int i = 0; i < 120; ++i) {
    const char* cs = charsets[i % 6];
    std::string body;
    const int n = 1 + int(rng() % 40);
    // Marks the pages whose bytes 0x80 to 0x9F are moved down by 0x40 below; 0x85, for example,
    // becomes 0x45, the letter E.
    const bool iso = std::string(cs).rfind("iso-8859", 0) == 0;
    for (int k = 0; k < n; ++k) {
      unsigned b = rng() % 256;
      // The converter reads 0x80-0x9F of the ISO-8859 pages as windows-1252
      // does (see header_text.h); the standard pages keep C1 controls there.
      if (iso && b >= 0x80 && b < 0xA0) b -= 0x40;
      body.push_back(char(b));
    }
    bodies.push_back(body);
    // Raw bytes above 0x7F are seldom valid UTF-8, which a JSON string has to be, so the body
    // travels as hexadecimal digits.
    std::string hex;
    for (unsigned char b : body) {
      static const char* digits = "0123456789abcdef";
      hex += digits[b >> 4];
      hex += digits[b & 15];
    }
    cases.push_back({cs, hex});
  }
  const auto dir = ks::test::MakeTempDir("decode_peer");
  ks::test::WriteFile(dir / "in.json", cases.dump());
  // Python does the same NUL to space replacement as the converter, so the two results can be
  // compared byte for byte. An undecodable body yields null, which keeps the answers in step with
  // the cases.
  const std::string script =
      "import json,sys\n"
      "cases=json.load(open(sys.argv[1]))\n"
      "out=[]\n"
      "for cs,h in cases:\n"
      "  try: out.append(bytes.fromhex(h).decode(cs).replace('\\0',' ').encode('utf-8').hex())\n"
      "  except UnicodeDecodeError: out.append(None)\n"
      "json.dump(out,open(sys.argv[2],'w'))\n";
  ks::test::WriteFile(dir / "peer.py", script);
  ASSERT_EQ(ks::test::runProgram({"/usr/bin/python3", (dir / "peer.py").string(), (dir / "in.json").string(),
                                  (dir / "out.json").string()},
                                 dir / "log.txt"),
            0);
  const nlohmann::json results = nlohmann::json::parse(ks::test::ReadFile(dir / "out.json"));
  int compared = 0;
  for (std::size_t i = 0; i < bodies.size(); ++i) {
    if (results[i].is_null()) continue;  // bytes the charset leaves undefined
    HttpResult response;
    loadHeader(response, std::string("Content-Type: text/plain; charset=") + cases[i][0].get<std::string>() + "\r\n");
    ByteBuffer body = bytesOf(bodies[i]);
    CharBuilder text;
    VexmoorLog log;
    convertResponseBodyToUtf8(body, response, text, log);
    ByteBuffer expected;
    CharBuilder::decodeHexBytes(results[i].get<std::string>().c_str(),
                                static_cast<std::uint32_t>(results[i].get<std::string>().size()), expected);
    EXPECT_EQ(str(text), str(expected)) << cases[i].dump();
    ++compared;
  }
  // Skipped bodies check nothing, so more than half of the 120 must really have been compared for
  // the test to count.
  EXPECT_GT(compared, 60);
}

}  // namespace
