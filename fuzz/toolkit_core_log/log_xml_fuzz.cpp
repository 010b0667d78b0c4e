// Logs fuzzer-chosen names, values and raw fragments and checks that the XML
// form of the tree is always well-formed element content.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "toolkit/core/char_builder.h"
#include "toolkit/core/log_tree.h"
#include "toolkit/core/log_xml_text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Pieces are separated by NUL bytes; the first byte of each piece picks
  // what is done with the rest.
  std::vector<std::string> pieces(1);
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == 0)
      pieces.emplace_back();
    else
      pieces.back().push_back(static_cast<char>(data[i]));
  }
  LogTree tree;
  std::string lastName = "n";
  for (const std::string& piece : pieces) {
    if (piece.empty()) continue;
    const char* rest = piece.c_str() + 1;
    switch (piece[0] % 7) {
      case 0: tree.enterContext(rest, (piece[0] & 8) != 0); break;
      case 1: tree.leaveContext((piece[0] & 8) != 0); break;
      case 2: tree.addError(rest); break;
      case 3: tree.addInfo(rest); break;
      case 4: tree.addXml(rest); break;
      case 5: lastName = rest; break;
      default: tree.addData(lastName.c_str(), rest); break;
    }
  }
  CharBuilder xml, text, html;
  tree.toXml(xml);
  tree.toText(text);
  tree.toHtml(html);
  if (!logxml::isWellFormedFragment(xml.getString())) std::abort();
  return 0;
}
