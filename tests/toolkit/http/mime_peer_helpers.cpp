/*
 * Lets Python and curl act as outside readers of headers and turns their answers into values the
 * tests can compare. Texts go to the Python script as a JSON array in one file and the results
 * come back in another; pythonHeaderFields builds on that run and yields the same list of pairs
 * that fieldsOf takes from a MimeHeader. Both kinds of run write into a new directory. A missing
 * program or a nonzero exit comes back as false or an empty string, which leaves it to the caller
 * to skip or fail.
 */
#include "tests/toolkit/http/mime_peer_helpers.h"

#include <atomic>
#include <fstream>

#include "tests/support/run_program.h"
#include "tests/support/test_root.h"
#include "toolkit/http/mime_header.h"

namespace http_test {
namespace {

// One counter serves all names, so repeated runs in a process get different names, such as
// mime_peer_0 and then curl_1.
std::filesystem::path freshDir(const char* name) {
  static std::atomic<int> serial{0};
  return ks::test::MakeTempDir(std::string(name) + "_" + std::to_string(serial++));
}

}  // namespace

bool runMimePeer(const std::string& op, const std::vector<std::string>& texts, nlohmann::json& results) {
  if (!ks::test::haveProgram("python3")) return false;
  const std::filesystem::path dir = freshDir("mime_peer");
  ks::test::WriteFile(dir / "in.json", nlohmann::json(texts).dump());
  const auto script = ks::test::SourceDir() / "tests/toolkit/http/peers/mime_peer.py";
  const std::string in = (dir / "in.json").string(), out = (dir / "out.json").string();
  if (ks::test::runProgram({"python3", script.string(), op, in, out}, dir / "log.txt") != 0) return false;
  // With exceptions off, unreadable output becomes a discarded value and fails the is_array check
  // below. The size check lets callers index the results by text.
  results = nlohmann::json::parse(ks::test::ReadFile(dir / "out.json"), nullptr, false);
  return results.is_array() && results.size() == texts.size();
}

bool pythonHeaderFields(const std::vector<std::string>& texts, std::vector<Fields>& out) {
  nlohmann::json results;
  if (!runMimePeer("header_fields", texts, results)) return false;
  // Cleared only after the run has succeeded, so on failure the caller's list keeps its content.
  out.clear();
  for (const auto& fields : results) {
    out.emplace_back();
    for (const auto& pair : fields) out.back().emplace_back(pair[0].get<std::string>(), pair[1].get<std::string>());
  }
  return true;
}

Fields fieldsOf(const MimeHeader& header) {
  Fields out;
  for (int i = 0; i < header.numFields(); ++i) {
    // New builders for each field, so nothing carries over from the one before.
    CharBuilder name, value;
    header.getFieldName(i, name);
    header.getFieldValueAt(i, value);
    out.emplace_back(std::string(name.getString(), name.getSize()), std::string(value.getString(), value.getSize()));
  }
  return out;
}

std::string curlResponseHeader(const std::string& url) {
  if (!ks::test::haveProgram("curl")) return "";
  const std::filesystem::path dir = freshDir("curl");
  // The header goes to standard output, which is captured in the file, and the body to /dev/null,
  // so the two cannot mix.
  if (ks::test::runProgram({"curl", "-s", "-D", "-", "-o", "/dev/null", url}, dir / "header.txt") != 0) return "";
  return ks::test::ReadFile(dir / "header.txt");
}

std::string withoutStatusLine(const std::string& response) {
  const std::size_t end = response.find("\r\n");
  // Text without any CR LF has nothing after a status line and gives an empty string.
  return end == std::string::npos ? "" : response.substr(end + 2);
}

}  // namespace http_test
