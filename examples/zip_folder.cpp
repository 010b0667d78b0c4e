// Zips a folder and lists the archive it wrote.
//
//   zip_folder ARCHIVE FOLDER
//
// Paths are Windows paths of the machine below $KEYSTONE_ROOT, for example
// zip_folder 'C:\out\docs.zip' 'C:\docs'. Each entry is printed as its size,
// D or F, and its name.
#include <cstdio>
#include <memory>
#include <string>

#include "toolkit/api/vx_zip.h"
#include "toolkit/api/vx_zip_entry.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: zip_folder ARCHIVE FOLDER\n", stderr);
    return 2;
  }
  VxZip zip;
  zip.put_Utf8(true);
  // The folder's tree, recursed, with names below the folder.
  const std::string pattern = std::string(argv[2]) + "\\*";
  if (!zip.NewZip(argv[1]) || !zip.AppendFiles(pattern.c_str(), true) || !zip.WriteZipAndClose()) {
    std::fprintf(stderr, "%s\n", zip.lastErrorText());
    return 1;
  }

  VxZip reader;
  reader.put_Utf8(true);
  if (!reader.OpenZip(argv[1])) {
    std::fprintf(stderr, "%s\n", reader.lastErrorText());
    return 1;
  }
  for (int i = 0; i < reader.get_NumEntries(); ++i) {
    std::unique_ptr<VxZipEntry> entry(reader.GetEntryByIndex(i));
    if (!entry) return 1;
    std::printf("%llu %c %s\n", static_cast<unsigned long long>(entry->get_UncompressedSize64()),
                entry->get_IsDirectory() ? 'D' : 'F', entry->fileName());
  }
  reader.CloseZip();
  return 0;
}
