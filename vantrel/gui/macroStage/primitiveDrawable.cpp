/*
 * Draws outlines from vertex buffers that are filled once and reused for as long as the outline's
 * text stays in the cache.
 */
#include "vantrel/gui/macroStage/primitiveDrawable.h"

namespace vantrel::gui {

PrimitiveDrawable::PrimitiveDrawable(std::unique_ptr<Primitive> shape) : shape_(std::move(shape)) {}

void PrimitiveDrawable::render() {
  const auto& vertices = shape_->vertices();
  if (!buffer_) {
    glGenBuffers(1, &buffer_);
    glBindBuffer(GL_ARRAY_BUFFER, buffer_);
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(vertices.size() * sizeof(float)), vertices.data(),
                 GL_STATIC_DRAW);
  } else {
    glBindBuffer(GL_ARRAY_BUFFER, buffer_);
  }
  glEnableClientState(GL_VERTEX_ARRAY);
  // With a buffer bound, the null pointer means offset 0 inside it. The vertices are a flat list
  // of x, y pairs, so eight floats draw a loop of four points.
  glVertexPointer(2, GL_FLOAT, 0, nullptr);
  glDrawArrays(GL_LINE_LOOP, 0, static_cast<GLsizei>(vertices.size() / 2));
  glDisableClientState(GL_VERTEX_ARRAY);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
}

void drawOutlineRectangle(double x0, double y0, double x1, double y1) {
  glBegin(GL_LINE_LOOP);
  glVertex2d(x0, y0);
  glVertex2d(x1, y0);
  glVertex2d(x1, y1);
  glVertex2d(x0, y1);
  glEnd();
}

PrimitiveDrawable* PrimitiveCache::get(const std::string& line) {
  auto it = drawables_.find(line);
  if (it == drawables_.end()) {
    auto shape = Primitive::factory(line);
    // A null is stored as well, so a text the factory turns down is parsed once and not again on
    // each drawing.
    it = drawables_.emplace(line, shape ? std::make_unique<PrimitiveDrawable>(std::move(shape)) : nullptr).first;
  }
  return it->second.get();
}

int PrimitiveCache::renderAll(const std::vector<std::string>& lines) {
  int drawn = 0;
  for (const auto& line : lines)
    if (auto* d = get(line)) {
      d->render();
      ++drawn;
    }
  return drawn;
}

}  // namespace vantrel::gui
