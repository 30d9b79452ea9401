#pragma once
// The outlines stage devices declare for the stage displays (wells, sample holders): one text
// line each, such as "c 20000, 6000, 3000" (circle: centre x, y, radius) or
// "r 12500 6000 3000 3000" (rectangle centred on x, y: width, height). Stage micrometres.
#include <memory>
#include <string>
#include <vector>

namespace vantrel {

inline constexpr int CIRCLE_SEGMENTS = 32;

class Primitive {
 public:
  virtual ~Primitive() = default;
  // The shape for one line of a stage's primitives; nothing for an unknown kind or when the numbers
  // are missing, surplus or unreadable (such a line is simply not drawn).
  static std::unique_ptr<Primitive> factory(const std::string& line);
  // x, y pairs of the closed outline.
  const std::vector<float>& vertices() const { return vertices_; }

 protected:
  std::vector<float> vertices_;
};

class Circle : public Primitive {
 public:
  Circle(double x0, double y0, double radius);
};

class Rectangle : public Primitive {
 public:
  Rectangle(double x0, double y0, double width, double height);
};

}  // namespace vantrel
