// Build step: the housing executable into the C arrays the library embeds.
//   housing_arrays HOUSING.exe OUT.inc      (host paths)
// writeDeflatedSourceArrays writes g_saPayload_0... and g_saCount; the table
// of the arrays and their sizes is appended here. The toolkit sees Windows
// paths only, so the two folders become drives of a throwaway root.
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/kernel32/paths.h"
#include "toolkit/compress/deflate.h"

namespace fs = std::filesystem;

namespace {

bool convert(const fs::path& in, const fs::path& out) {
  char pattern[] = "/tmp/housing_arrays.XXXXXX";
  if (!mkdtemp(pattern)) return false;
  const fs::path root(pattern);
  {
    std::ofstream table(root / "drives.ini");
    table << "[I]\npath=" << in.parent_path().string() << "\n[O]\npath=" << out.parent_path().string() << "\n";
  }
  setenv("KEYSTONE_ROOT", root.c_str(), 1);
  win::ReloadNamespace();
  const std::string from = "I:\\" + in.filename().string(), to = "O:\\" + out.filename().string();
  const bool ok = writeDeflatedSourceArrays(from.c_str(), to.c_str());
  std::error_code ec;
  fs::remove_all(root, ec);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 || !convert(fs::absolute(argv[1]), fs::absolute(argv[2]))) {
    std::fprintf(stderr, "housing_arrays: cannot turn %s into %s\n", argc > 1 ? argv[1] : "?", argc > 2 ? argv[2] : "?");
    return 1;
  }
  std::FILE* f = std::fopen(argv[2], "r+");
  if (!f) return 1;
  std::string text;
  char buffer[65536];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) text.append(buffer, n);
  const std::size_t at = text.find("g_saCount = ");
  const int count = at == std::string::npos ? 0 : std::atoi(text.c_str() + at + 12);
  std::fseek(f, 0, SEEK_END);
  std::fputs("static const unsigned char* const g_saPayloads[] = {", f);
  for (int i = 0; i < count; ++i) std::fprintf(f, "%sg_saPayload_%d", i ? ", " : "", i);
  std::fputs("};\nstatic const unsigned g_saSizes[] = {", f);
  for (int i = 0; i < count; ++i) std::fprintf(f, "%ssizeof g_saPayload_%d", i ? ", " : "", i);
  std::fputs("};\n", f);
  return std::fclose(f) == 0 && count > 0 ? 0 : 1;
}
