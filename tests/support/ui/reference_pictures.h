#pragma once
// Pictures of windows compared with the reference pictures kept in the
// source tree; KS_UPDATE_REFERENCES=1 in the environment writes them anew.
#include <filesystem>
#include <string>

#include "platform/gdi32/images.h"

namespace ks::test {

// Empty when `image` matches the reference `folder/name.png` (under the
// source tree) within `tolerance` per colour channel on all but `share` of
// the pixels; else what differs. Writes the reference instead when asked
// to, and leaves the picture taken beside the test's files when it differs.
std::string CompareWithReference(const ui::Image& image, const std::filesystem::path& folder, const std::string& name,
                                 double share = 0.005, int tolerance = 24);

}  // namespace ks::test
