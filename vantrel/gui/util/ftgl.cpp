/*
 * Ties one FTGL font handle to the lifetime of an object and turns failed FTGL calls into
 * exceptions.
 */
#include "vantrel/gui/util/ftgl.h"

#include <FTGL/ftgl.h>
#include <fmt/format.h>

#include <stdexcept>

namespace vantrel::gui {

using namespace FTGL;

TextureFont::TextureFont(const std::string& path) : font_(ftglCreateTextureFont(path.c_str())) {
  if (!font_) throw std::runtime_error(fmt::format("failed to create texture font from '{}'", path));
}

TextureFont::~TextureFont() {
  if (font_) ftglDestroyFont(font_);
}

unsigned TextureFont::getFaceSize() const { return ftglGetFontFaceSize(font_); }

void TextureFont::setFaceSize(unsigned size, unsigned res) {
  // FTGL returns 1 on success here, unlike the error code read in render, where 0 means no error.
  if (ftglSetFontFaceSize(font_, size, res) != 1)
    throw std::runtime_error(fmt::format("failed to set font to size '{}' with res '{}'", size, res));
}

void TextureFont::render(const std::string& text) {
  // This call returns nothing, so a failure shows only in the font's error code afterwards.
  ftglRenderFont(font_, text.c_str(), FTGL::RENDER_ALL);
  if (ftglGetFontError(font_) != 0) throw std::runtime_error(fmt::format("failed to render '{}'", text));
}

}  // namespace vantrel::gui
