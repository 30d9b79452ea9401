/*
 * Turns grey images into textured rectangles and paints groups of them into large textures for
 * zoomed-out views. A Tile keeps its image in memory and uploads it late: a new scale or a new
 * texture marks it stale, and `render` uploads it once it is in view. A MegaTile has no image;
 * `prerenderTiles` runs the ordinary `render` of the tiles that touch it while its texture is the
 * framebuffer's target. The texture format, the megatile edge and the framebuffer are shared by
 * the whole file, so the edge must be set before the first megatile, and the format forgotten when
 * the context is replaced.
 */
#include "vantrel/gui/mosaic/tile.h"

#include <fmt/format.h>

#include <stdexcept>

#include "vantrel/util/greyTexels.h"
#include "vantrel/util/imageMath.h"

namespace vantrel::gui {
namespace {

std::optional<GreyTextureFormat> gFormat;
int gMegaEdge = 0;
GLuint gFramebuffer = 0;

// Acts on the texture bound at the moment, so the caller binds first.
void setTextureParameters(const GreyTextureFormat& f) {
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  if (f.swizzle) {
    // A one-channel texture would show as red; reading red for all three colours makes it grey,
    // with alpha fixed at 1.
    const GLint grey[4] = {GL_RED, GL_RED, GL_RED, GL_ONE};
    glTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_RGBA, grey);
  }
}

}  // namespace

std::pair<int, int> getTexSize(int64_t width, int64_t height) { return {texEdgeFor(width), texEdgeFor(height)}; }

const GreyTextureFormat& greyTextureFormat() {
  if (!gFormat) {
    // The version comes as ten times major plus minor, so 33 is 3.3. The one-channel format needs
    // all three features: a 3.0 context without a swizzle extension gets the RGB fallback.
    int version = epoxy_gl_version();
    bool rg = version >= 30 || epoxy_has_gl_extension("GL_ARB_texture_rg");
    bool swizzle = version >= 33 || epoxy_has_gl_extension("GL_ARB_texture_swizzle") ||
                   epoxy_has_gl_extension("GL_EXT_texture_swizzle");
    bool fbo = version >= 30 || epoxy_has_gl_extension("GL_ARB_framebuffer_object");
    if (rg && swizzle && fbo)
      gFormat = GreyTextureFormat{GL_R8, GL_RED, true, 1};
    else
      gFormat = GreyTextureFormat{GL_RGB, GL_LUMINANCE, false, 3};
  }
  return *gFormat;
}

void resetGreyTextureFormat() { gFormat.reset(); }

// ---- Tile ----

Tile::Tile(std::shared_ptr<const NdArray> textureData, std::array<double, 3> pos, std::array<double, 2> size,
           Scalings histogramScale, int layer, bool shouldDelayAllocation)
    : textureData_(std::move(textureData)), pos_(pos), size_(size), layer_(layer) {
  // The checks come before the texture is made, so a refused image leaves no GL object behind.
  // They also run in order: the pointer, then the type, then the shape that `imageSize` reads.
  if (!textureData_) throw std::invalid_argument("a tile needs image data");
  checkTileType(textureData_->dtype);
  if (textureData_->shape.size() < 2) throw std::invalid_argument("a tile's image has two dimensions");
  std::tie(rows_, cols_) = imageMath::imageSize(*textureData_);
  if (rows_ < 1 || cols_ < 1) throw std::invalid_argument("a tile's image is empty");
  // Columns give the texture's width and rows its height: 1000 columns by 300 rows need 1024 x
  // 512.
  std::tie(texWidth_, texHeight_) = getTexSize(cols_, rows_);
  box_ = {{pos_[0], pos_[1]}, {pos_[0] + size_[0], pos_[1] + size_[1]}};
  // This also sets `shouldRefresh`, so a tile whose allocation is delayed gets its upload at its
  // first `render` in view.
  scaleHistogram(histogramScale.first, histogramScale.second);
  if (!shouldDelayAllocation) refresh();
}

Tile::Tile(std::array<double, 3> pos, std::array<double, 2> size, int texEdge)
    : pos_(pos), size_(size), texWidth_(texEdge), texHeight_(texEdge) {
  box_ = {{pos_[0], pos_[1]}, {pos_[0] + size_[0], pos_[1] + size_[1]}};
}

// The parameters belong to the texture object, so they are set once, when the name is made. The
// texture is left bound on return.
void Tile::allocate(GLint internalFormat, GLenum format, const void* pixels) {
  const GreyTextureFormat& f = greyTextureFormat();
  if (texture_ == 0) {
    glGenTextures(1, &texture_);
    glBindTexture(GL_TEXTURE_2D, texture_);
    setTextureParameters(f);
  } else {
    glBindTexture(GL_TEXTURE_2D, texture_);
  }
  // Texel rows are packed without padding. With the default alignment of 4, a row of 2 one-byte
  // texels would be read as 4 bytes.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glTexImage2D(GL_TEXTURE_2D, 0, internalFormat, texWidth_, texHeight_, 0, format, GL_UNSIGNED_BYTE, pixels);
}

void Tile::bindTexture() {
  const GreyTextureFormat& f = greyTextureFormat();
  // Without pixels the new storage has undefined contents: `recreateTexture` therefore asks for a
  // refresh, and a megatile clears it to white.
  allocate(f.internalFormat, f.uploadFormat, nullptr);
}

void Tile::refresh() {
  const GreyTextureFormat& f = greyTextureFormat();
  std::vector<uint8_t> texels =
      greyTexels(*textureData_, histogramScale_.first, histogramScale_.second, texWidth_, texHeight_);
  // Storage and pixels in one call: the image fills its first rows and columns, the rest is 0.
  allocate(f.internalFormat, f.uploadFormat, texels.data());
  shouldRefresh = false;
}

void Tile::scaleHistogram(std::optional<double> minVal, std::optional<double> maxVal) {
  // A bound left empty is for `tileHistogramScale` to settle from the image. No GL call is made
  // here, so the new scale reaches the texture at the next `render` in view.
  histogramScale_ = tileHistogramScale(*textureData_, minVal, maxVal);
  shouldRefresh = true;
}

void Tile::drawQuad(double u, double v) const {
  glEnable(GL_TEXTURE_2D);
  glBindTexture(GL_TEXTURE_2D, texture_);
  // Modulating with white leaves the texture's own grey levels unchanged.
  glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
  glColor4f(1, 1, 1, 1);
  // The image's first row lies along the bottom edge and its first column along the left edge:
  // rows of a camera image run towards larger stage Y, which is up in the mosaic, and columns
  // towards smaller stage X, which the mosaic mirrors to the right.
  glBegin(GL_QUADS);
  glTexCoord2d(0, 0);
  glVertex2d(box_.lo[0], box_.lo[1]);
  glTexCoord2d(u, 0);
  glVertex2d(box_.hi[0], box_.lo[1]);
  glTexCoord2d(u, v);
  glVertex2d(box_.hi[0], box_.hi[1]);
  glTexCoord2d(0, v);
  glVertex2d(box_.lo[0], box_.hi[1]);
  glEnd();
  glDisable(GL_TEXTURE_2D);
}

void Tile::render(const MosaicBox& viewBox) {
  // A tile out of view returns before any upload and stays marked, so changes to many tiles cost
  // texture work as they come into view.
  if (!intersectsBox(viewBox)) return;
  if (texture_ == 0 || shouldRefresh) refresh();
  // The padding beyond the image must not show: 1000 columns in a 1024 texture give u = 0.977.
  drawQuad(double(cols_) / texWidth_, double(rows_) / texHeight_);
}

// The image data stays, and a texture name of 0 makes the next `render` in view build the texture
// again.
void Tile::wipe() {
  if (texture_) glDeleteTextures(1, &texture_);
  texture_ = 0;
}

void Tile::recreateTexture() {
  wipe();
  bindTexture();
  shouldRefresh = true;
}

std::pair<double, double> Tile::getPixelSize() const {
  return {size_[0] / double(cols_), size_[1] / double(rows_)};
}

// ---- MegaTile ----

void MegaTile::setPixelSize(int edge) {
  if (gMegaEdge == 0 && edge > 0) gMegaEdge = edge;
}
int MegaTile::pixelSize() { return gMegaEdge; }

void MegaTile::clearFramebuffer() {
  if (gFramebuffer) glDeleteFramebuffers(1, &gFramebuffer);
  // With the name at 0, the next painting into a megatile makes a new framebuffer.
  gFramebuffer = 0;
}

void MegaTile::resetShared() {
  gMegaEdge = 0;
  gFramebuffer = 0;
}

MegaTile::MegaTile(std::array<double, 2> pos)
    : Tile({pos[0], pos[1], 0}, {micronSize(), micronSize()}, pixelSize()) {
  // The base constructor has already run with the unset edge, but it makes no GL call, so throwing
  // here leaves nothing to release.
  if (pixelSize() <= 0) throw std::logic_error("the megatile size is set before the first megatile");
  layer_ = LAYER;
  histogramScale_ = {0, 1};
}

namespace {

// Binds the shared framebuffer with `texture` as its colour; returns the binding it replaced.
GLint bindFramebufferTo(GLuint texture) {
  // The binding replaced is handed back to the caller and not assumed to be 0, as the view itself
  // may be drawn into a framebuffer.
  GLint previous = 0;
  glGetIntegerv(GL_FRAMEBUFFER_BINDING, &previous);
  if (gFramebuffer == 0) glGenFramebuffers(1, &gFramebuffer);
  glBindFramebuffer(GL_FRAMEBUFFER, gFramebuffer);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
  GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
  if (status != GL_FRAMEBUFFER_COMPLETE) {
    // The old binding is restored before the throw, or later drawing would go into the incomplete
    // framebuffer.
    glBindFramebuffer(GL_FRAMEBUFFER, previous);
    throw std::runtime_error(fmt::format("the megatile framebuffer is incomplete (status 0x{:x})", status));
  }
  return previous;
}

void clearWhite(GLuint texture) {
  GLint previous = bindFramebufferTo(texture);
  GLfloat clear[4];
  // The clear colour is state of the context, so it is put back for whoever clears next.
  glGetFloatv(GL_COLOR_CLEAR_VALUE, clear);
  glClearColor(1, 1, 1, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  glClearColor(clear[0], clear[1], clear[2], clear[3]);
  glBindFramebuffer(GL_FRAMEBUFFER, previous);
}

}  // namespace

void MegaTile::allocateWhite() {
  // No pixels are sent: the storage is cleared to white on the card, so that no edge x edge
  // buffer is ever made in memory.
  bindTexture();
  clearWhite(texture_);
  // Set after the clear has succeeded: if `clearWhite` throws, the next `prerenderTiles` allocates
  // again, reusing the texture name.
  haveAllocatedMemory = true;
}

void MegaTile::prerenderTiles(const std::vector<std::shared_ptr<Tile>>& tiles) {
  std::vector<Tile*> hits;
  for (const auto& t : tiles)
    if (t && t->intersectsBox(box_)) hits.push_back(t.get());
  // Returning before the allocation means a megatile that no tile touches takes no graphics
  // memory.
  if (hits.empty()) return;
  if (!haveAllocatedMemory) allocateWhite();
  // Counts paintings, so a tile painted twice adds two; `render` merely tests for zero.
  numRenderedTiles += static_cast<int>(hits.size());
  GLint viewport[4];
  glGetIntegerv(GL_VIEWPORT, viewport);
  GLint previous = bindFramebufferTo(texture_);
  glViewport(0, 0, texWidth_, texHeight_);
  // Mosaic y grows with the texture's rows, so that the texture drawn as a tile (first row at
  // the bottom) shows the tiles the way they are drawn themselves.
  glMatrixMode(GL_PROJECTION);
  glPushMatrix();
  glLoadIdentity();
  // The projection spans exactly this megatile's box, so a tile's mosaic coordinates land on the
  // right texels and parts outside are cut off.
  glOrtho(box_.lo[0], box_.hi[0], box_.lo[1], box_.hi[1], -1, 1);
  glMatrixMode(GL_MODELVIEW);
  glPushMatrix();
  glLoadIdentity();
  // The megatile's box stands in for the view. This may upload a tile's texture first, and where
  // tiles overlap the later one in the list covers the earlier.
  for (Tile* t : hits) t->render(box_);
  glPopMatrix();
  glMatrixMode(GL_PROJECTION);
  glPopMatrix();
  glMatrixMode(GL_MODELVIEW);
  // Binding, viewport and both matrices return to what they were, since this can run between other
  // drawing in the same context.
  glBindFramebuffer(GL_FRAMEBUFFER, previous);
  glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
}

void MegaTile::render(const MosaicBox& viewBox) {
  if (!haveAllocatedMemory || numRenderedTiles == 0 || !intersectsBox(viewBox)) return;
  // A megatile's texture has no padding, so the full range is drawn.
  drawQuad(1, 1);
}

void MegaTile::wipe() {
  if (!haveAllocatedMemory) return;
  Tile::wipe();
  haveAllocatedMemory = false;
  numRenderedTiles = 0;
}

void MegaTile::recreateTexture() {
  if (!haveAllocatedMemory) return;
  // Unlike a plain tile, a megatile keeps its storage and has it whitened, which avoids allocating
  // the large texture again.
  clearWhite(texture_);
  numRenderedTiles = 0;
}

}  // namespace vantrel::gui
