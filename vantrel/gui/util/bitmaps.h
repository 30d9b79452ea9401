#pragma once
// Button bitmaps from the program's resources: "resources/bitmaps/" beside the program or in a
// directory above it (the build tree keeps one copy at its top).
#include <wx/bitmap.h>

#include <filesystem>
#include <string>

namespace vantrel::gui {

inline constexpr const char* BITMAPS_PATH = "resources/bitmaps/";
inline constexpr const char* MISSING_BITMAP = "broken-file.png";

// The bitmaps directory, or empty when none is found.
std::filesystem::path bitmapsDirectory();
// The named bitmap; "broken-file.png" in its place when the file is missing or unreadable, and a
// drawn stand-in of `fallbackSize` pixels when even that one is (a lost resource never stops a
// window from opening).
wxBitmap loadBitmap(const std::string& name, int fallbackSize = 75);

}  // namespace vantrel::gui
