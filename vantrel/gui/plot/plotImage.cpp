#include "vantrel/gui/plot/plotImage.h"

#include <wx/bitmap.h>
#include <wx/dcgraph.h>
#include <wx/dcmemory.h>
#include <wx/log.h>
#include <wx/mstream.h>

#include <plplot/wxPLplotstream.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "vantrel/gui/plot/plotPainter.h"

namespace vantrel::gui {

wxImage renderPlotImage(const PlotModel& model, int width, int height) {
  wxBitmap bitmap(width, height, 24);
  {
    wxMemoryDC memory(bitmap);
    // Same anti-aliased drawing as the window, so the file looks like the screen.
    wxGCDC dc(memory);
    dc.SetBackground(*wxWHITE_BRUSH);
    dc.Clear();
    // The stream clears the page when it starts: white must be set before, not black by default.
    wxPLplotstream stream;
    stream.scolbg(255, 255, 255);
    stream.Create(&dc, width, height, wxPLPLOT_DRAW_TEXT);
    drawPlot(stream, model, width, height);
  }
  return bitmap.ConvertToImage();
}

SaveResult savePlotPng(const PlotModel& model, int width, int height, const std::string& path) {
  if (width <= 0 || height <= 0) return {false, "The plot has no size to save."};
  if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG)) wxImage::AddHandler(new wxPNGHandler);
  wxMemoryOutputStream encoded;
  {
    wxLogNull quiet;  // failures are reported to the caller, not in a log window
    if (!renderPlotImage(model, width, height).SaveFile(encoded, wxBITMAP_TYPE_PNG))
      return {false, "Could not encode the plot as PNG."};
  }
  // Written by hand so that a failure says why (the image writer only logs it).
  std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "wb"), std::fclose);
  if (!file) return {false, "Could not write " + path + ": " + std::strerror(errno)};
  size_t size = encoded.GetLength();
  std::vector<char> bytes(size);
  encoded.CopyTo(bytes.data(), size);
  if (std::fwrite(bytes.data(), 1, size, file.get()) != size || std::fflush(file.get()) != 0)
    return {false, "Could not write " + path + ": " + std::strerror(errno)};
  if (std::fclose(file.release()) != 0) return {false, "Could not write " + path + ": " + std::strerror(errno)};
  return {true, {}};
}

}  // namespace vantrel::gui
