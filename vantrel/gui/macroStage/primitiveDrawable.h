#pragma once
// Stage outlines drawn with OpenGL. A vertex buffer belongs to one GL context, so each canvas
// keeps its own cache of drawables.
#include <epoxy/gl.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "vantrel/devices/stagePrimitive.h"

namespace vantrel::gui {

// The outline of an axis-aligned rectangle in the current colour, line width and stipple.
void drawOutlineRectangle(double x0, double y0, double x1, double y1);

class PrimitiveDrawable {
 public:
  explicit PrimitiveDrawable(std::unique_ptr<Primitive> shape);
  // Makes the vertex buffer on first use, then draws the closed outline with the current
  // colour, line width and stipple. Needs the owning context current.
  void render();
  const Primitive& shape() const { return *shape_; }

 private:
  std::unique_ptr<Primitive> shape_;
  // Not deleted here: the buffer goes with its context, which may already be gone.
  GLuint buffer_ = 0;
};

// One canvas's drawables, by outline text. Lines of unknown kinds are
// remembered as nothing and skipped.
class PrimitiveCache {
 public:
  PrimitiveDrawable* get(const std::string& line);
  // Draws every drawable outline; returns how many were drawn.
  int renderAll(const std::vector<std::string>& lines);

 private:
  std::map<std::string, std::unique_ptr<PrimitiveDrawable>> drawables_;
};

}  // namespace vantrel::gui
