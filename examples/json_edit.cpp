// Reads a JSON object, reads values by path, changes it and writes it back.
//
//   json_edit JSON-TEXT
//
// For {"name":"backup","files":[{"size":3},{"size":12}]} it prints the name,
// the count and sizes of the files, then the object with "files" counted and
// a new member "tool.version", compact and indented.
#include <cstdio>
#include <string>

#include "toolkit/core/multi_string.h"
#include "toolkit/json/json_object_impl.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: json_edit JSON-TEXT\n", stderr);
    return 2;
  }
  JsonObjectImpl* json = JsonObjectImpl::create();
  MultiString text(argv[1]);
  if (!json->Load(text)) {
    MultiString error;
    json->getLastErrorText(error);
    std::fprintf(stderr, "%s\n", error.getUtf8());
    ImplBase::releaseChecked(json);
    return 1;
  }

  MultiString namePath("name"), name, filesPath("files");
  if (json->StringOf(namePath, name)) std::printf("name %s\n", name.getUtf8());
  const int files = json->SizeOfArray(filesPath);
  std::printf("files %d\n", files);
  for (int i = 0; i < files; ++i) {
    MultiString sizePath(("files[" + std::to_string(i) + "].size").c_str());
    std::printf("size %d\n", json->IntOf(sizePath));
  }

  // A path that names a missing member creates it.
  MultiString countPath("count"), versionPath("tool.version"), version("1.0");
  json->UpdateInt(countPath, files);
  json->UpdateString(versionPath, version);

  MultiString out;
  json->setEmitCompact(true);
  json->Emit(out);
  std::printf("%s\n", out.getUtf8());
  json->setEmitCompact(false);
  json->Emit(out);
  std::printf("%s\n", out.getUtf8());
  ImplBase::releaseChecked(json);
  return 0;
}
