#pragma once
// Tiles of the mosaic: camera images placed at the stage position where they were taken, each
// drawn from its own texture; and megatiles, very large textures (one texel per micrometre)
// into which the tiles are painted through one shared framebuffer object, drawn instead of
// the tiles when the view is zoomed out. Every GL call here needs the mosaic's context current.
#include <epoxy/gl.h>

#include <array>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "vantrel/util/ndarray.h"

namespace vantrel::gui {

// An axis-aligned rectangle in mosaic micrometres: lower-left and upper-right corners.
struct MosaicBox {
  std::array<double, 2> lo{0, 0}, hi{0, 0};
  bool intersects(const MosaicBox& other) const {
    return !(hi[0] < other.lo[0] || lo[0] > other.hi[0] || hi[1] < other.lo[1] || lo[1] > other.hi[1]);
  }
};

// Smallest powers of two, at least 2, not below the image's width and height.
std::pair<int, int> getTexSize(int64_t width, int64_t height);

// How grey textures are stored: one byte per texel, as a one-channel 8-bit texture shown grey
// where the GL offers it (R8 with its red channel swizzled to all three), else as the GL 2.1
// grey texture (RGB). Queried once per context.
struct GreyTextureFormat {
  GLint internalFormat = GL_RGB;
  GLenum uploadFormat = GL_LUMINANCE;
  bool swizzle = false;
  int bytesPerTexel = 3;
};
const GreyTextureFormat& greyTextureFormat();
// Forgets the queried format (a new context may differ).
void resetGreyTextureFormat();

class Tile {
 public:
  using Scalings = std::pair<std::optional<double>, std::optional<double>>;

  Tile(std::shared_ptr<const NdArray> textureData, std::array<double, 3> pos, std::array<double, 2> size,
       Scalings histogramScale, int layer, bool shouldDelayAllocation = false);
  virtual ~Tile() = default;  // the texture goes with wipe() or with the context
  Tile(const Tile&) = delete;
  Tile& operator=(const Tile&) = delete;

  // Binds the texture (making its name when it has none) with linear minification, nearest
  // magnification and clamping, and allocates its storage.
  void bindTexture();
  // Uploads the image as its grey levels under the histogram scale.
  virtual void refresh();
  void scaleHistogram(std::optional<double> minVal, std::optional<double> maxVal);
  bool intersectsBox(const MosaicBox& box) const { return box_.intersects(box); }
  virtual void render(const MosaicBox& viewBox);
  virtual void wipe();
  virtual void recreateTexture();
  // Micrometres per pixel: (width / columns, height / rows).
  std::pair<double, double> getPixelSize() const;

  const std::shared_ptr<const NdArray>& textureData() const { return textureData_; }
  const std::array<double, 3>& pos() const { return pos_; }
  const std::array<double, 2>& size() const { return size_; }
  const MosaicBox& box() const { return box_; }
  int layer() const { return layer_; }
  GLuint texture() const { return texture_; }
  std::pair<double, double> histogramScale() const { return histogramScale_; }
  int64_t rows() const { return rows_; }
  int64_t cols() const { return cols_; }
  bool shouldRefresh = false;

 protected:
  // A tile without data of its own (a megatile): texture edge `edge` x `edge`.
  Tile(std::array<double, 3> pos, std::array<double, 2> size, int texEdge);
  void drawQuad(double u, double v) const;
  void allocate(GLint internalFormat, GLenum format, const void* pixels);

  std::shared_ptr<const NdArray> textureData_;
  std::array<double, 3> pos_;
  std::array<double, 2> size_;
  MosaicBox box_;
  int layer_ = 0;
  GLuint texture_ = 0;
  std::pair<double, double> histogramScale_{0, 1};
  int64_t rows_ = 0, cols_ = 0;
  int texWidth_ = 2, texHeight_ = 2;
};

class MegaTile : public Tile {
 public:
  static constexpr int LAYER = -1;  // "megatiles"

  // The texture edge for the whole program: the first call sets it, later calls change nothing.
  static void setPixelSize(int edge);
  static int pixelSize();
  static double micronSize() { return pixelSize(); }
  // Releases the shared framebuffer object.
  static void clearFramebuffer();
  // Forgets the edge and the framebuffer: only for a store that starts again without a context.
  static void resetShared();

  explicit MegaTile(std::array<double, 2> pos);

  // Paints those of `tiles` that touch this megatile into its texture (allocated, white, on first
  // use).
  void prerenderTiles(const std::vector<std::shared_ptr<Tile>>& tiles);
  void render(const MosaicBox& viewBox) override;
  void refresh() override {}
  void wipe() override;
  // A fresh white texture, painted again by the next prerenderTiles.
  void recreateTexture() override;

  int numRenderedTiles = 0;
  bool haveAllocatedMemory = false;

 private:
  void allocateWhite();
};

}  // namespace vantrel::gui
