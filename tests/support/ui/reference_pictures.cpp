#include "tests/support/ui/reference_pictures.h"

#include <cstdlib>

#include "tests/support/test_root.h"

namespace ks::test {

std::string CompareWithReference(const ui::Image& image, const std::filesystem::path& folder, const std::string& name,
                                 double share, int tolerance) {
  const auto reference = SourceDir() / folder / (name + ".png");
  if (std::getenv("KS_UPDATE_REFERENCES")) {
    std::filesystem::create_directories(reference.parent_path());
    return ui::WritePngFile(image, reference) ? "" : "cannot write " + reference.string();
  }
  auto expected = ui::ReadPngFile(reference);
  if (!expected) return "no reference picture " + reference.string();
  if (expected->width != image.width || expected->height != image.height) {
    return name + ": " + std::to_string(image.width) + "x" + std::to_string(image.height) + " where the reference is " +
           std::to_string(expected->width) + "x" + std::to_string(expected->height);
  }
  const double differs = ui::ImageDifference(*expected, image, tolerance);
  if (differs < share) return "";
  const auto taken = MakeTempDir("picture") / (name + ".png");
  ui::WritePngFile(image, taken);
  return name + ": " + std::to_string(differs) + " of the pixels differ from " + reference.string() + " (taken: " +
         taken.string() + ")";
}

}  // namespace ks::test
