#pragma once
// ViewCanvas: the OpenGL window showing one live camera image or one image of a data file.
// Producers hand images in from any thread; a drawing thread keeps only the newest one, prepares
// it (histogram, Fourier view, float texels where needed) while the previous one is drawn, and
// hands at most one per repaint to the GUI thread, which uploads and draws it in its next idle
// pass rather than in the toolkit's paced paint cycle. Contrast lives in shader uniforms.
#include <epoxy/gl.h>  // before any wx GL header
#include <wx/glcanvas.h>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "vantrel/util/imageMath.h"
#include "vantrel/util/ndarray.h"

namespace vantrel::gui {

class TextureFont;

inline constexpr int HISTOGRAM_HEIGHT = 40;
inline constexpr int DRAG_NONE = 0;
inline constexpr int DRAG_CANVAS = 1;
inline constexpr int DRAG_BLACKPOINT = 2;
inline constexpr int DRAG_WHITEPOINT = 3;

// An image prepared off the GUI thread: its histogram and range, and what goes to the card.
// 8- and 16-bit unsigned images go as they are into integer textures that the shader normalises;
// other types and the Fourier view go as normalised float texels.
struct PreparedImage {
  std::shared_ptr<const NdArray> plain;   // the image as it came
  int64_t rows = 0, cols = 0;
  std::shared_ptr<const NdArray> counts;  // the plain image, uploaded as it is; or
  std::shared_ptr<std::vector<float>> texels;  // the plain image or its Fourier view, normalised
  double dmin = 0, dptp = 1;              // of the texel source
  imageMath::Range plainRange;            // of the plain image
  imageMath::Range texelRange;            // of the texel source (plain or Fourier)
  imageMath::Histogram histogram;         // of the plain image
  uint64_t generation = 0;
};

// The image on the card, split into tiles no larger than the card's largest texture.
class Image {
 public:
  Image() = default;
  ~Image() = default;  // textures go with the GL context
  void setData(std::shared_ptr<const PreparedImage> data);
  // The largest tile edge; 0 asks GL. Tests make it small to exercise tiling.
  void setMaxTextureEdge(int edge) { maxEdge_ = edge; }
  void draw(double zoom, double panX, double panY);  // GL thread, context current
  void toggleClipHighlight() { clipHighlight = !clipHighlight; }
  std::pair<int, int> shape{0, 0};  // tiles across, down
  bool clipHighlight = false;
  double dmin = 0, dptp = 1;
  double vmin = 0, vmax = 1;
  bool hasData() const { return hasData_; }

 private:
  struct Uniforms {
    GLint zoom = -1, pan = -1, tex = -1, scale = -1, offset = -1, blackTexel = -1, showClip = -1;
    GLint countMax = -1, countMin = -1, countScale = -1;
  };
  void upload();
  void buildProgram();
  std::shared_ptr<const PreparedImage> pending_;  // waits for the upload; dropped after it
  bool hasData_ = false;
  int64_t rows_ = 0, cols_ = 0;
  double countMax_ = 0;  // the largest count of an integer texture (255, 65535); 0: float texels
  int maxEdge_ = 0;
  int tileEdge_ = 0;
  GLenum texFormat_ = 0;
  std::vector<GLuint> textures_;
  GLuint program_ = 0;
  Uniforms uniforms_;
};

class Histogram {
 public:
  void setData(const imageMath::Histogram& h);
  void draw();  // in its own viewport
  bool hasData = false;
  imageMath::Histogram data;
  double lthresh = 0, uthresh = 0;
  imageMath::HistogramAxis axis() const { return imageMath::HistogramAxis::forData(data, lthresh, uthresh); }
};

class ViewCanvas : public wxGLCanvas {
 public:
  using MenuAction = std::pair<std::string, std::function<void()>>;

  ViewCanvas(wxWindow* parent, wxWindowID id = wxID_ANY, const wxPoint& pos = wxDefaultPosition,
             const wxSize& size = wxDefaultSize, long style = 0);
  ~ViewCanvas() override;

  // Any thread; returns at once. Only the newest image waiting is kept.
  void setImage(std::shared_ptr<const NdArray> image);
  // GUI thread (marshalled otherwise). With shouldDestroy the window goes too.
  void clear(bool shouldDestroy = false);

  std::optional<std::pair<double, double>> getScaling() const;
  std::pair<double, double> getRelativeScaling() const { return {0.0, 1.0}; }
  void resetView();
  void resetPixelScale();
  std::vector<MenuAction> getMenuActions();
  void onSetHistogram();
  // Sets both points in the image and the histogram, and repaints.
  void setBlackWhite(double black, double white);
  void toggleCrosshair();
  void toggleFFT();
  void toggleClipHighlight();

  std::pair<double, double> canvasToGl(double x, double y) const { return view_.canvasToGl(x, y); }
  std::pair<int64_t, int64_t> glToIndices(double glx, double gly) const;
  std::pair<int64_t, int64_t> canvasToIndices(double x, double y) const;

  std::shared_ptr<const NdArray> getImageData() const { return imageData_; }
  const imageMath::ViewTransform& view() const { return view_; }
  Image& image() { return image_; }
  Histogram& histogram() { return histogram_; }
  bool isFFT() const { return fftOn_; }
  // Repaints completed and images dropped unseen, for tests and the bench.
  uint64_t paintCount() const { return paintCount_; }
  uint64_t droppedCount() const;
  // New images swapped onto the screen so far, and whether one waits for the next repaint.
  uint64_t framesShown() const { return framesShown_; }
  bool frameWaiting() const;
  // With capture on, every repaint keeps a copy of what it drew (RGBA rows from the bottom),
  // read before the buffers swap: tests and the bench check pixels through it.
  void setCapture(bool on) { capture_ = on; }
  std::array<int, 3> capturedPixel(int x, int y) const;  // y downwards

 private:
  struct Shared;
  void onPaint(wxPaintEvent& event);
  // Draws everything and swaps; the body of every repaint.
  void paintNow();
  // Runs on the GUI thread after the drawing thread handed a frame over.
  void showHandedOver();
  bool canDrawLive();
  void onIdle(wxIdleEvent& event);
  void onMouse(wxMouseEvent& event);
  void onWheel(wxMouseEvent& event);
  void initGL();
  bool applyPrepared();  // true when a new frame was taken
  void drawCrosshair();
  void drawText();
  void updatePixelInfo(double x, double y);

  std::shared_ptr<Shared> shared_;
  std::unique_ptr<wxGLContext> context_;
  std::unique_ptr<TextureFont> font_;
  Image image_;
  Histogram histogram_;
  imageMath::ViewTransform view_;
  bool glReady_ = false;
  bool painting_ = false;
  bool destroying_ = false;
  bool crosshair_ = false;
  bool fftOn_ = false;
  std::string fftMenuText_ = "Enable FFT mode";
  std::shared_ptr<const NdArray> imageData_;
  std::optional<std::pair<int64_t, int64_t>> imageShape_;
  int dragMode_ = DRAG_NONE;
  wxPoint mousePos_;
  uint64_t paintCount_ = 0;
  uint64_t framesShown_ = 0;
  bool capture_ = false;
  std::vector<unsigned char> captured_;
};

}  // namespace vantrel::gui
