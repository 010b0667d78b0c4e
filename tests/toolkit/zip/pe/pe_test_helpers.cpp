#include "tests/toolkit/zip/pe/pe_test_helpers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "platform/kernel32/paths.h"
#include "tests/support/run_program.h"
#include "tests/support/test_root.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/io/crc32.h"
#include "toolkit/zip/pe/resource_node.h"

namespace pe_test {

namespace fs = std::filesystem;

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void writeFile(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

int runCapture(const std::vector<std::string>& argv, std::string& output) {
  static int counter = 0;
  const fs::path out = ks::test::TestRoot() / ("pe-peer-" + std::to_string(++counter) + ".txt");
  const int status = ks::test::runProgram(argv, out);
  output = readFile(out);
  std::error_code ec;
  fs::remove(out, ec);
  return status;
}

namespace {

fs::path script() { return ks::test::SourceDir() / "tests" / "toolkit" / "zip" / "pe" / "pe_fixtures.py"; }

fs::path driveC() {
  const auto drive = win::FindDrive('C');
  EXPECT_TRUE(drive.has_value());
  return drive->hostPath;
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) out.push_back(line);
  return out;
}

std::string label(const ResourceNode& node) {
  if (!node.isNamed()) return "#" + std::to_string(node.id());
  MultiString text;
  text.setUtf16N(node.name().data(), static_cast<std::uint32_t>(node.name().size()));
  return text.getUtf8();
}

}  // namespace

const Fixtures& fixtures() {
  static const Fixtures built = [] {
    Fixtures f;
    for (const char* tool : {"i686-w64-mingw32-gcc", "i686-w64-mingw32-windres", "x86_64-w64-mingw32-gcc",
                             "x86_64-w64-mingw32-windres", "python3"})
      if (!ks::test::haveProgram(tool)) {
        f.why = std::string(tool) + " is not installed";
        return f;
      }
    f.host = driveC() / "pefix";
    f.windows = "C:\\pefix";
    std::string output;
    if (runCapture({"python3", script().string(), "make", f.host.string()}, output) != 0) {
      f.why = "building the fixtures failed";
      return f;
    }
    f.ok = true;
    return f;
  }();
  return built;
}

std::string copyFixture(const std::string& name, const std::string& folder) {
  const fs::path dir = driveC() / "pework" / folder;
  std::error_code ec;
  fs::create_directories(dir, ec);
  fs::copy_file(fixtures().hostOf(name), dir / name, fs::copy_options::overwrite_existing, ec);
  EXPECT_FALSE(ec) << ec.message();
  return "C:\\pework\\" + folder + "\\" + name;
}

fs::path hostOfWindows(const std::string& windowsPath) {
  std::string rel = windowsPath.substr(3);
  std::replace(rel.begin(), rel.end(), '\\', '/');
  return driveC() / rel;
}

const std::string& pefilePython() {
  static const std::string python = [] {
    std::string out;
    for (const char* candidate : {"python3", "/usr/bin/python3"})
      if (runCapture({candidate, "-c",
                      "import importlib.util, sys; sys.exit(importlib.util.find_spec('pefile') is None)"},
                     out) == 0) return std::string(candidate);
    return std::string();
  }();
  return python;
}

std::vector<std::string> treeLines(ResourceNode& root) {
  std::vector<std::string> out;
  for (std::size_t t = 0; t < root.namedCount() + root.idCount(); ++t) {
    ResourceNode* type = t < root.namedCount() ? root.namedAt(t) : root.idAt(t - root.namedCount());
    for (std::size_t n = 0; n < type->namedCount() + type->idCount(); ++n) {
      ResourceNode* name = n < type->namedCount() ? type->namedAt(n) : type->idAt(n - type->namedCount());
      for (std::size_t l = 0; l < name->namedCount() + name->idCount(); ++l) {
        ResourceNode* lang = l < name->namedCount() ? name->namedAt(l) : name->idAt(l - name->namedCount());
        char crc[16];
        std::snprintf(crc, sizeof crc, "%08x", Crc32::crcWithTextFlag(lang->data(), static_cast<std::int32_t>(lang->size()), nullptr));
        out.push_back(label(*type) + " " + label(*name) + " " + label(*lang) + " " + std::to_string(lang->size()) +
                      " " + crc);
      }
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

PeerCheck pefileCheck(const fs::path& saved, const fs::path& original) {
  PeerCheck check;
  std::string output;
  check.status = runCapture({pefilePython(), script().string(), "check", saved.string(), original.string()}, output);
  std::vector<std::string> entries;
  for (const std::string& line : lines(output)) {
    if (line.rfind("ENTRY ", 0) == 0)
      entries.push_back(line.substr(6));
    else
      (line.rfind("PROBLEM ", 0) == 0 ? check.problems : check.tree).push_back(line);
  }
  std::sort(check.tree.begin(), check.tree.end());
  // objdump reads the same directories.
  std::string objdump;
  if (ks::test::haveProgram("objdump")) {
    if (runCapture({"objdump", "-p", saved.string()}, objdump) != 0) check.problems.push_back("objdump -p failed");
    for (const std::string& entry : entries)
      if (objdump.find(entry) == std::string::npos) check.problems.push_back("objdump -p lacks " + entry);
  }
  if (check.status == 0 && !check.problems.empty()) check.status = 1;
  return check;
}

std::vector<std::string> wrestoolList(const fs::path& exe) {
  std::string output;
  if (runCapture({"wrestool", "-l", exe.string()}, output) != 0) return {"wrestool failed"};
  std::vector<std::string> out;
  for (const std::string& line : lines(output)) {
    // --type=14 --name=201 --language=1033 [type=group_icon ...]
    std::istringstream in(line);
    std::string type, name, language;
    in >> type >> name >> language;
    auto value = [](const std::string& field) { return field.substr(field.find('=') + 1); };
    out.push_back(value(type) + " " + value(name) + " " + value(language));
  }
  return out;
}

std::string makeIco(const std::vector<std::string>& specs) {
  auto le16 = [](std::string& s, std::uint32_t v) {
    s += static_cast<char>(v & 0xFF);
    s += static_cast<char>((v >> 8) & 0xFF);
  };
  auto le32 = [&](std::string& s, std::uint32_t v) {
    le16(s, v & 0xFFFF);
    le16(s, v >> 16);
  };
  std::vector<std::string> images;
  std::vector<std::array<int, 3>> dims;
  for (std::size_t i = 0; i < specs.size(); ++i) {
    int w = 0, h = 0, bits = 0;
    std::sscanf(specs[i].c_str(), "%dx%dx%d", &w, &h, &bits);
    const int colours = bits <= 8 ? 1 << bits : 0;
    const int row = (w * bits + 31) / 32 * 4, maskRow = (w + 31) / 32 * 4;
    std::string img;
    le32(img, 40);
    le32(img, w);
    le32(img, 2 * h);
    le16(img, 1);
    le16(img, bits);
    for (int k = 0; k < 6; ++k) le32(img, k == 1 ? (row + maskRow) * h : 0);
    for (int k = 0; k < 4 * colours + row * h; ++k) img += static_cast<char>((k * 13 + i) & 0xFF);
    img.append(maskRow * h, '\0');
    images.push_back(img);
    dims.push_back({w, h, bits});
  }
  std::string out;
  le16(out, 0);
  le16(out, 1);
  le16(out, static_cast<std::uint32_t>(images.size()));
  std::uint32_t offset = 6 + 16 * static_cast<std::uint32_t>(images.size());
  for (std::size_t i = 0; i < images.size(); ++i) {
    out += static_cast<char>(dims[i][0] & 0xFF);
    out += static_cast<char>(dims[i][1] & 0xFF);
    out += '\0';
    out += '\0';
    le16(out, 1);
    le16(out, dims[i][2]);
    le32(out, static_cast<std::uint32_t>(images[i].size()));
    le32(out, offset);
    offset += static_cast<std::uint32_t>(images[i].size());
  }
  for (const auto& img : images) out += img;
  return out;
}

}  // namespace pe_test
