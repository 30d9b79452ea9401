#pragma once
// TextureFont: one FTGL texture font through which every GL view draws its text.
#include <string>

namespace FTGL {
struct _FTGLfont;
}

namespace vantrel::gui {

// The program's font, from Debian's fonts-adf-universalis.
inline constexpr const char* FONT_PATH = "/usr/share/fonts/truetype/adf/UniversalisADFStd-Regular.otf";

class TextureFont {
 public:
  // Fails with "failed to create texture font from '<path>'".
  explicit TextureFont(const std::string& path);
  ~TextureFont();
  TextureFont(const TextureFont&) = delete;
  TextureFont& operator=(const TextureFont&) = delete;

  // 0 before a size is set.
  unsigned getFaceSize() const;
  // FTGL applies the resolution of the previous call, so anything but 72 here would size the
  // next call wrongly; sizes are given in pixels at 72.
  void setFaceSize(unsigned size, unsigned res = 72);
  // Draws text at the current GL raster position (needs a current context; no shader bound).
  void render(const std::string& text);

 private:
  FTGL::_FTGLfont* font_ = nullptr;
};

}  // namespace vantrel::gui
