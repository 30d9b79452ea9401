#pragma once
// A window stepping through a five-dimensional (wavelength, time, Z, Y, X) image array, one
// two-dimensional image at a time, with a slider for each of the first three axes that has
// more than one plane.
#include <wx/frame.h>

#include <array>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "vantrel/util/ndarray.h"

class wxSlider;
class wxStaticText;

namespace vantrel::gui {

class EvtEmitter;
class ViewCanvas;

class ImageSequenceViewer : public wxFrame {
 public:
  // `images` is indexed (wavelength, time, Z, row, column).
  ImageSequenceViewer(NdArray images, std::string title, wxWindow* parent);
  ~ImageSequenceViewer() override;

  // Moves one of the first three indices by `delta`, kept within the axis, and shows the image.
  void stepIndex(int axis, int delta);
  void setIndex(int axis, int64_t value);
  int64_t index(int axis) const { return curViewIndex_[axis]; }
  // The axes that got a slider, in order.
  std::vector<int> sliderAxes() const;
  ViewCanvas* canvas() const { return canvas_; }
  // Planes (w, t, z) that hold no data to show (an incomplete save): in their place the window
  // says so, and it counts them while any exist.
  void setIncompletePlanes(std::vector<std::array<int64_t, 3>> planes);
  // What the window says about incomplete planes, empty when there are none.
  std::string incompleteNotice() const;
  const std::string& title() const { return title_; }

 private:
  void showImage();
  std::shared_ptr<const NdArray> plane() const;

  NdArray images_;
  std::string title_;
  std::array<int64_t, 5> curViewIndex_{};
  std::map<int, wxSlider*> sliders_;
  ViewCanvas* canvas_ = nullptr;
  std::vector<std::array<int64_t, 3>> incomplete_;  // sorted
  wxStaticText* notice_ = nullptr;
  EvtEmitter* pixelInfo_ = nullptr;
};

}  // namespace vantrel::gui
