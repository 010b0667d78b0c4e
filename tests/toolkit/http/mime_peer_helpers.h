#pragma once
// The peers of the MIME header tests: Python's email package
// (peers/mime_peer.py) and real HTTP servers whose response headers curl
// captures.
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

class MimeHeader;

namespace http_test {

using Fields = std::vector<std::pair<std::string, std::string>>;

// One operation of peers/mime_peer.py over the texts (utf-8); results gets
// one entry per text. False when Python is missing or the script fails.
bool runMimePeer(const std::string& op, const std::vector<std::string>& texts, nlohmann::json& results);

// The header fields of email.parser.HeaderParser for each text.
bool pythonHeaderFields(const std::vector<std::string>& texts, std::vector<Fields>& out);

// Name and value of every field, in order.
Fields fieldsOf(const MimeHeader& header);

// The response header of a GET of the URL as `curl -s -D - -o /dev/null`
// writes it; empty when curl is missing or fails.
std::string curlResponseHeader(const std::string& url);

// The header lines after the status line.
std::string withoutStatusLine(const std::string& response);

}  // namespace http_test
