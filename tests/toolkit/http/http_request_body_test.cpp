#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "tests/support/peer_process.h"
#include "tests/support/run_program.h"
#include "tests/support/test_root.h"
#include "tests/toolkit/core/recording_log.h"
#include "tests/toolkit/http/request_test_helpers.h"
#include "toolkit/http/http_request_model.h"
#include "toolkit/http/multipart_boundary.h"
#include "toolkit/io/output_buffer.h"

namespace {

using http_test::bytes;
using http_test::text;

struct Param {
  const char* name;
  std::string value;
  bool nameOnly;
};

void addItems(HttpRequestModel& m, const std::vector<Param>& params) {
  for (const Param& p : params) {
    m.addParam(p.name, p.value.c_str());
    m.reqData.itemAt(m.numParams() - 1)->nameOnly = p.nameOnly;
  }
}

TEST(RequestBody, FormEncodingAndRawJoin) {
  const struct {
    std::vector<Param> params;
    const char* charset;
    const char* encoded;
    const char* raw;
  } cases[] = {
      {{{"a", "1", false}, {"b", "", true}, {"c", "", false}}, "utf-8", "a=1&b&c=", "a=1&b=&c="},
      {{{"", "skipped", false}, {"a", "1", false}, {"", "x", false}}, "utf-8", "a=1", "a=1"},
      {{{"x y", "x y,z", false}}, "UTF-8", "xy=x%20y,z", "xy=x y,z"},
      {{{"k", "-._~!*'()&=+/?%", false}}, nullptr, "k=-._~%21%2A%27%28%29%26%3D%2B%2F%3F%25", "k=-._~!*'()&=+/?%"},
      {{{"k", "caf\xc3\xa9", false}}, "utf-8", "k=caf%C3%A9", "k=caf\xc3\xa9"},
      {{{"k", "caf\xc3\xa9", false}}, "iso-8859-1", "k=caf%E9", "k=caf\xe9"},
      {{{"k", "caf\xc3\xa9", false}}, "no-such-charset", "k=caf%C3%A9", "k=caf\xc3\xa9"},
      {{{"k", "caf\xc3\xa9", false}}, "", "k=caf%C3%A9", "k=caf\xc3\xa9"},
      {{{"n", "", true}}, "utf-8", "n", "n="},
      {{{"n", "v", true}}, "utf-8", "n=v", "n=v"},
  };
  for (const auto& c : cases) {
    HttpRequestModel m;
    addItems(m, c.params);
    CharBuilder encoded("prefix:"), raw;
    m.reqData.urlFormEncode(encoded, c.charset);
    EXPECT_EQ(text(encoded), std::string("prefix:") + c.encoded);
    EXPECT_EQ(text(m.reqData.encodedBody), c.encoded);
    m.reqData.rawParamJoin(raw, c.charset);
    EXPECT_EQ(text(raw), c.raw);
    EXPECT_EQ(text(m.reqData.encodedBody), c.raw);
  }
  // A name's blank becomes '+' (addParam itself removes blanks).
  HttpRequestModel m;
  m.addParam("n", "v");
  m.reqData.itemAt(0)->name.setUtf8("x y");
  CharBuilder out;
  m.reqData.urlFormEncode(out, "utf-8");
  EXPECT_EQ(text(out), "x+y=v");
}

// Values of random bytes of every kind, and pairs of plain names, against
// urllib.parse.quote and urlencode with ',' kept (their kept sets then
// agree with ours).
TEST(RequestBody, FormEncodingMatchesUrllib) {
  std::mt19937 rng(120);
  std::vector<std::string> values;
  const std::string pool = "aZ09 -._~,!*'()&=+/?%#:;@$\t\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80";
  for (int i = 0; i < 40; ++i) {
    std::string v;
    for (int n = static_cast<int>(rng() % 12); n > 0; --n) {
      const std::size_t at = rng() % pool.size();
      // Whole utf-8 sequences only, so that the text survives JSON.
      std::size_t len = 1;
      while (static_cast<unsigned char>(pool[at]) >= 0x80 && at + len < pool.size() &&
             (static_cast<unsigned char>(pool[at + len]) & 0xC0) == 0x80)
        ++len;
      if ((static_cast<unsigned char>(pool[at]) & 0xC0) == 0x80) continue;
      v += pool.substr(at, len);
    }
    values.push_back(v);
  }
  nlohmann::json quoted;
  if (!http_test::runRequestPeer("quote", values, quoted)) GTEST_SKIP() << "python3 is needed as the peer";
  nlohmann::json pairs = nlohmann::json::array();
  HttpRequestModel m;
  for (std::size_t i = 0; i < values.size(); ++i) {
    HttpRequestModel one;
    one.addParam("k", values[i].c_str());
    CharBuilder out;
    one.reqData.urlFormEncode(out, "utf-8");
    EXPECT_EQ(text(out), values[i].empty() ? std::string("k=") : "k=" + quoted[i].get<std::string>()) << values[i];
    const std::string name = "n" + std::to_string(i);
    m.addParam(name.c_str(), values[i].c_str());
    pairs.push_back({name, values[i]});
  }
  nlohmann::json joined;
  ASSERT_TRUE(http_test::runRequestPeer("urlencode", {pairs.dump()}, joined));
  CharBuilder all;
  m.reqData.urlFormEncode(all, "utf-8");
  EXPECT_EQ(text(all), joined[0].get<std::string>());
}

TEST(RequestBody, BoundaryShape) {
  std::set<char> seen;
  std::set<std::string> distinct;
  for (int n = 0; n < 200; ++n) {
    CharBuilder b("stale");
    generateBoundary(b);
    const std::string s = text(b);
    ASSERT_EQ(s.size(), 36u);
    EXPECT_EQ(s.substr(0, 12), std::string(12, '-'));
    for (std::size_t i = 12; i < 36; i += 2) {
      EXPECT_EQ(s[i], '0') << s;
      ASSERT_TRUE(s[i + 1] >= '0' && s[i + 1] <= '9') << s;
      seen.insert(s[i + 1]);
    }
    distinct.insert(s);
  }
  EXPECT_EQ(seen.size(), 10u);
  EXPECT_EQ(distinct.size(), 200u);
}

TEST(RequestBody, PartContentTypeLine) {
  const struct {
    const char* contentType;
    const char* filename;
    const char* line;
  } cases[] = {{"", "C:\\Users\\me\\photo.JPG", "Content-Type: image/jpeg\r\n"},
               {"", "noext", "Content-Type: application/octet-stream\r\n"},
               {"", "a.unknownext", "Content-Type: application/octet-stream\r\n"},
               {"", "archive.tar.PDF", "Content-Type: application/pdf\r\n"},
               {"text/x-own", "photo.jpg", "Content-Type: text/x-own\r\n"},
               {"", "", ""}};
  for (const auto& c : cases) {
    HttpRequestItem item;
    item.contentType.setString(c.contentType);
    item.filename.setUtf8(c.filename);
    CharBuilder out;
    HttpRequestData::partContentTypeLine(item, out);
    EXPECT_EQ(text(out), c.line) << c.filename;
  }
}

// One part of a multipart table case.
struct Part {
  enum Kind { kText, kBytes, kFile } kind;
  const char* name;
  std::int64_t size;
  const char* contentType;
  std::vector<std::pair<const char*, const char*>> subHeader;
};

std::string fill(std::int64_t n) {
  std::string s(static_cast<std::size_t>(n), '\0');
  for (std::size_t i = 0; i < s.size(); ++i) s[i] = static_cast<char>((i * 131) >> 3);
  return s;
}

void buildParts(HttpRequestModel& m, const std::vector<Part>& parts, const http_test::WinDir& dir) {
  for (const Part& p : parts) {
    if (p.kind == Part::kText) {
      m.addParam(p.name, fill(p.size).substr(0, 0).append(static_cast<std::size_t>(p.size), 'x').c_str());
    } else if (p.kind == Part::kBytes) {
      ByteBuffer b;
      const std::string data = fill(p.size);
      b.append(data.data(), static_cast<std::uint32_t>(data.size()));
      m.addBytesPart(p.name, "dir\\bytes.bin", b, p.contentType);
    } else {
      const std::string leaf = std::string(p.name) + ".dat";
      if (p.size > 1 << 20) {
        // Large files are sparse: the size without the disk.
        ks::test::WriteFile(dir.host / leaf, "");
        std::filesystem::resize_file(dir.host / leaf, static_cast<std::uintmax_t>(p.size));
      } else {
        ks::test::WriteFile(dir.host / leaf, fill(p.size));
      }
      RecordingLog log;
      m.addFilePart(p.name, dir.file(leaf).c_str(), p.contentType, log);
    }
    for (const auto& [name, value] : p.subHeader) {
      RecordingLog log;
      m.setSubHeaderField(m.numParams() - 1, name, value, false, log);
    }
  }
}

// An Output that only counts, for the large cases.
class CountingOutput : public Output {
 public:
  bool writeToSink(const std::uint8_t* bytes, std::uint32_t n, IoParams*, LogSink*) override {
    count += n;
    if (keep) kept.append(reinterpret_cast<const char*>(bytes), n);
    return true;
  }
  std::int64_t count = 0;
  bool keep = true;
  std::string kept;
};

TEST(RequestBody, MultipartCountEqualsBytesWritten) {
  const http_test::WinDir dir("multipart");
  const std::int64_t tenMiB = 10 << 20;
  const struct {
    const char* label;
    std::vector<Part> parts;
  } cases[] = {
      {"field only", {{Part::kText, "a", 1, nullptr, {}}}},
      {"empty file", {{Part::kFile, "f0", 0, nullptr, {}}}},
      {"one byte file", {{Part::kFile, "f1", 1, nullptr, {}}}},
      {"one chunk", {{Part::kFile, "f20000", 20000, "image/png", {}}}},
      {"chunk and one", {{Part::kFile, "f20001", 20001, nullptr, {}}}},
      {"ten MiB", {{Part::kText, "a", 3, nullptr, {}}, {Part::kFile, "big", tenMiB, nullptr, {}}}},
      {"bytes", {{Part::kBytes, "b", 300, "application/octet-stream", {}}}},
      {"sub-headers",
       {{Part::kText, "t", 5, nullptr, {{"X-Extra", "yes"}, {"Content-Length", "999"}}},
        {Part::kFile, "f", 777, nullptr, {{"Content-Length", "1"}, {"Content-Type", "dropped/type"}}},
        {Part::kBytes, "d", 10, nullptr, {{"Content-Disposition", "form-data; name=\"own\""}}}}},
      {"x-ups-binary",
       {{Part::kText, "t", 4, nullptr, {{"Content-Length", "0"}}},
        {Part::kBytes, "u", 64, "application/x-ups-binary", {{"Content-Length", "0"}}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    HttpRequestModel m;
    m.setVerb("POST");
    m.contentType.setString("multipart/form-data");
    buildParts(m, c.parts, dir);
    RecordingLog log;
    ASSERT_TRUE(m.reqData.genMultipartFormData("utf-8", "----------0102030405060708091011121", nullptr, nullptr, log))
        << log.lines;
    const std::int64_t counted = m.reqData.multipartSize;
    CountingOutput out;
    out.keep = counted < (1 << 20);
    ASSERT_TRUE(m.reqData.genRequestBodygenRequestBodyOut(1, out, nullptr, log)) << log.lines;
    EXPECT_EQ(out.count, counted);
    EXPECT_EQ(m.reqData.multipartSize, counted);
    if (!out.keep) continue;
    ByteBuffer inMemory;
    ASSERT_TRUE(m.reqData.genRequestBody(1, inMemory, nullptr, log));
    EXPECT_EQ(bytes(inMemory), out.kept);
    EXPECT_EQ(out.kept.rfind("------------0102030405060708091011121\r\n", 0), 0u);
    const std::string tail = "\r\n------------0102030405060708091011121--\r\n";
    EXPECT_EQ(out.kept.substr(out.kept.size() - tail.size()), tail);
  }
}

TEST(RequestBody, MultipartHeaders) {
  HttpRequestModel m;
  ByteBuffer b;
  b.append("xyz", 3);
  m.addBytesPart("u", "C:\\Users\\me\\photo.JPG", b, nullptr);
  m.addBytesPart("v", "plain", b, "application/x-ups-binary");
  m.addParam("t", "1");
  RecordingLog log;
  m.setSubHeaderField(0, "Content-Length", "0", false, log);
  m.setSubHeaderField(2, "Content-Disposition", "form-data; name=\"renamed\"", false, log);
  ByteBuffer body;
  ASSERT_TRUE(m.reqData.genMultipartFormData("utf-8", "B", nullptr, nullptr, log));
  ASSERT_TRUE(m.reqData.genRequestBody(1, body, nullptr, log));
  EXPECT_EQ(bytes(body),
            "--B\r\nContent-Disposition: form-data; name=\"u\"; filename=\"photo.JPG\"\r\n"
            "Content-type: image/jpeg\r\nContent-length: 3\r\n\r\nxyz\r\n"
            "--B\r\nContent-Disposition: form-data; name=\"v\"; filename=\"plain\"\r\n"
            "Content-type: application/x-ups-binary\r\n\r\nxyz\r\n"
            // The sub-header's own field, as the part-header emitter writes it.
            "--B\r\nContent-Disposition: form-data; name=renamed\r\n\r\n1\r\n"
            "--B--\r\n");
  // Without items the body is the memory body, whatever the kind.
  HttpRequestModel empty;
  empty.setBodyString("raw body");
  ASSERT_TRUE(empty.reqData.genMultipartFormData("utf-8", "B", nullptr, nullptr, log));
  EXPECT_EQ(empty.reqData.multipartSize, 8);
  ByteBuffer out;
  ASSERT_TRUE(empty.reqData.genRequestBody(5, out, nullptr, log));
  EXPECT_EQ(bytes(out), "raw body");
}

// What curl -F sends for a field and a file, boundary aside.
TEST(RequestBody, SameBodyAsCurl) {
  if (!ks::test::haveProgram("python3") || !ks::test::haveProgram("curl"))
    GTEST_SKIP() << "python3 and curl are the peers";
  const http_test::WinDir dir("curl");
  const std::string photo = fill(30000);
  ks::test::WriteFile(dir.host / "photo.JPG", photo);
  const std::filesystem::path work = ks::test::MakeTempDir("curl_echo");
  const auto script = ks::test::SourceDir() / "tests/toolkit/http/peers/form_echo_server.py";
  ks::test::PeerProcess server({"python3", script.string(), (work / "port").string(), (work / "body").string()},
                               work / "output.txt");
  const int port = ks::test::waitPortFile(work / "port");
  ASSERT_NE(port, 0) << ks::test::ReadFile(work / "output.txt");
  ASSERT_EQ(ks::test::runProgram({"curl", "-s", "-o", "/dev/null", "-F", "a=1", "-F",
                                  "f=@" + (dir.host / "photo.JPG").string(),
                                  "http://127.0.0.1:" + std::to_string(port) + "/"},
                                 work / "curl.txt"),
            0);
  std::string theirs = ks::test::ReadFile(work / "body");
  ASSERT_EQ(theirs.rfind("--", 0), 0u) << theirs.substr(0, 200);
  const std::string boundary = theirs.substr(2, theirs.find("\r\n") - 2);

  HttpRequestModel m;
  m.setVerb("POST");
  m.contentType.setString("multipart/form-data");
  m.addParam("a", "1");
  RecordingLog log;
  m.addFilePart("f", dir.file("photo.JPG").c_str(), nullptr, log);
  ASSERT_TRUE(m.reqData.genMultipartFormData(nullptr, boundary.c_str(), nullptr, nullptr, log));
  ByteBuffer ours;
  ASSERT_TRUE(m.reqData.genRequestBody(1, ours, nullptr, log)) << log.lines;
  EXPECT_EQ(bytes(ours), theirs);
  EXPECT_EQ(m.reqData.multipartSize, static_cast<std::int64_t>(theirs.size()));
}

// Names and file names holding '"', CR and LF stay inside their part.
TEST(RequestBody, HostileNamesParseAsOnePartEach) {
  const std::vector<std::pair<std::string, std::string>> names = {
      {"q\"uote", "f\"ile.txt"},
      {"line\r\nX-Injected: 1", "a\r\n\r\nbody.txt"},
      {"lf\nonly", "cr\ronly.bin"},
      {"\"\r\n\"", "\r\n--B--\r\n"},
      {"plain", "dir/sub\\name.txt"},
  };
  HttpRequestModel m;
  for (const auto& [name, file] : names) {
    ByteBuffer b;
    b.append("v", 1);
    m.addBytesPart(name.c_str(), file.c_str(), b, "text/plain");
  }
  RecordingLog log;
  ByteBuffer body;
  ASSERT_TRUE(m.reqData.genMultipartFormData("utf-8", "B", nullptr, nullptr, log));
  ASSERT_TRUE(m.reqData.genRequestBody(1, body, nullptr, log));
  nlohmann::json parts;
  const nlohmann::json job = {{"boundary", "B"}, {"hex", http_test::hex(bytes(body))}};
  if (!http_test::runRequestPeer("multipart", {job.dump()}, parts)) GTEST_SKIP() << "python3 is needed as the peer";
  ASSERT_EQ(parts[0].size(), names.size()) << bytes(body);
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"q%22uote", "f%22ile.txt"},
      {"line%0D%0AX-Injected: 1", "a%0D%0A%0D%0Abody.txt"},
      {"lf%0Aonly", "cr%0Donly.bin"},
      {"%22%0D%0A%22", "%0D%0A--B--%0D%0A"},
      {"plain", "name.txt"},
  };
  for (std::size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(parts[0][i][0].get<std::string>(), expected[i].first);
    EXPECT_EQ(parts[0][i][1].get<std::string>(), expected[i].second);
    EXPECT_EQ(parts[0][i][2].get<std::string>(), "text/plain");
    EXPECT_EQ(parts[0][i][3].get<std::string>(), "76");
  }
}

TEST(RequestBody, BodiesByKind) {
  const http_test::WinDir dir("kinds");
  ks::test::WriteFile(dir.host / "body.txt", "0123456789");
  const struct {
    int rqdType;
    std::int64_t offset, chunk;
    bool ok;
    const char* body;
    std::int64_t size;
  } cases[] = {
      {0, 0, 0, true, "", 10},     {2, 0, 0, true, "a=1", 3},  {3, 0, 0, true, "0123456789", 10},
      {3, 2, 5, true, "23456", 5}, {3, 4, 0, false, "", 10},   {4, 0, 0, true, "memory", 6},
      {9, 0, 0, true, "", 10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.rqdType) + " " + std::to_string(c.offset) + "+" + std::to_string(c.chunk));
    HttpRequestModel m;
    m.reqData.encodedBody.setString("a=1");
    m.reqData.bodyFilePath.setUtf8(dir.file("body.txt").c_str());
    m.reqData.fileOffset = c.offset;
    m.reqData.fileChunkSize = c.chunk;
    if (c.rqdType == 4) m.setBodyString("memory");
    RecordingLog log;
    ByteBuffer buffer;
    EXPECT_EQ(m.reqData.genRequestBody(c.rqdType, buffer, nullptr, log), c.ok);
    CountingOutput out;
    EXPECT_EQ(m.reqData.genRequestBodygenRequestBodyOut(c.rqdType, out, nullptr, log), c.ok);
    if (c.ok) {
      EXPECT_EQ(bytes(buffer), c.body);
      EXPECT_EQ(out.kept, c.body);
    }
    if (c.rqdType == 0 || c.rqdType == 9) continue;
    EXPECT_EQ(m.reqData.computeRequestDataSize(c.rqdType, log), c.rqdType == 3 && c.chunk ? c.chunk : c.size);
  }
}

TEST(RequestBody, SizeEstimate) {
  HttpRequestModel m;
  m.addParam("a", "12345");
  ByteBuffer b;
  b.append("xyz", 3);
  m.addBytesPart("f", "x.jpg", b, nullptr);
  RecordingLog log;
  m.reqData.genMultipartFormData("utf-8", "BOUNDARY", nullptr, nullptr, log);
  // Without sub-headers or conversions the estimate is exact.
  EXPECT_EQ(m.reqData.computeRequestDataSize(1, log), m.reqData.multipartSize);
  EXPECT_EQ(m.reqData.computeRequestDataSize(0, log), m.reqData.multipartSize);
  HttpRequestModel none;
  none.reqData.bodyFilePath.setUtf8("");
  RecordingLog verbose;
  verbose.setVerbose(true);
  EXPECT_EQ(none.reqData.computeRequestDataSize(7, verbose), 0);
  EXPECT_EQ(verbose.lines, "error:Undefined request type.|requestType=7|");
}

}  // namespace
