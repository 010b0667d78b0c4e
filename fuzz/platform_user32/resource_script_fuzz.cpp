// Resource scripts and bundle files come from the build tree and beside the
// program: the parser and the bundle reader must refuse anything malformed
// without crashing.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/user32/resource_script.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::string error;
  ui::ParseResourceScript(bytes, "fuzz.rc", {{"a.bmp", "BM"}}, false, &error);
  ui::ScriptFileNames(bytes);
  if (auto bundle = ui::ReadBundle(bytes, &error)) {
    ui::ParseResourceScript(bundle->script, bundle->scriptName, bundle->files, true, &error);
    ui::WriteBundle(*bundle);
  }
  return 0;
}
