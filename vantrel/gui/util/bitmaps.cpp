/*
 * Loads button bitmaps through a chain of fallbacks: the named file, then the common placeholder
 * file, then a red cross drawn in memory. The directory is searched for upwards from the
 * executable on the first call, and the answer, found or not, is kept for the rest of the run.
 */
#include "vantrel/gui/util/bitmaps.h"

#include <wx/dcmemory.h>
#include <wx/image.h>
#include <wx/log.h>
#include <wx/stdpaths.h>

#include <system_error>

namespace vantrel::gui {

namespace {

bool readable(const std::filesystem::path& file) {
  // With an error code the check returns false on failure instead of throwing.
  std::error_code error;
  return std::filesystem::is_regular_file(file, error);
}

wxBitmap readPng(const std::filesystem::path& file) {
  // wxImage cannot read PNG until this handler is registered; wxImage then owns it.
  if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG)) wxImage::AddHandler(new wxPNGHandler);
  wxLogNull quiet;  // a broken file is handled below, not by a toolkit message box
  wxImage image;
  if (!readable(file) || !image.LoadFile(wxString::FromUTF8(file.string()), wxBITMAP_TYPE_PNG)) return {};
  return wxBitmap(image);
}

wxBitmap drawnStandIn(int size) {
  wxBitmap bitmap(size, size, 24);
  wxMemoryDC dc(bitmap);
  dc.SetBackground(*wxWHITE_BRUSH);
  dc.Clear();
  // At size 75 the pen is 6 wide and the cross runs from 15 to 60; below size 12 the division
  // gives 0, hence the minimum.
  dc.SetPen(wxPen(*wxRED, std::max(1, size / 12)));
  dc.DrawLine(size / 5, size / 5, size - size / 5, size - size / 5);
  dc.DrawLine(size - size / 5, size / 5, size / 5, size - size / 5);
  dc.SelectObject(wxNullBitmap);
  return bitmap;
}

}  // namespace

std::filesystem::path bitmapsDirectory() {
  static const std::filesystem::path found = [] {
    std::filesystem::path dir =
        std::filesystem::path(wxStandardPaths::Get().GetExecutablePath().utf8_string()).parent_path();
    // Tries the program's own directory and up to three above it.
    for (int level = 0; level < 4 && !dir.empty(); ++level) {
      std::error_code error;
      if (std::filesystem::is_directory(dir / BITMAPS_PATH, error)) return dir / BITMAPS_PATH;
      // The root is its own parent, so the climb ends there.
      if (dir == dir.parent_path()) break;
      dir = dir.parent_path();
    }
    return std::filesystem::path();
  }();
  return found;
}

wxBitmap loadBitmap(const std::string& name, int fallbackSize) {
  const std::filesystem::path dir = bitmapsDirectory();
  if (!dir.empty()) {
    if (wxBitmap b = readPng(dir / name); b.IsOk()) return b;
    if (wxBitmap b = readPng(dir / MISSING_BITMAP); b.IsOk()) return b;
  }
  return drawnStandIn(fallbackSize);
}

}  // namespace vantrel::gui
