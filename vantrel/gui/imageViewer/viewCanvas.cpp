/*
 * Draws a two-dimensional image with OpenGL above a histogram strip, with pan, zoom and contrast
 * under the mouse. setImage leaves the newest image in Shared; a drawing thread prepares it, and
 * the GUI thread picks up the finished frame in applyPrepared as part of a paint. Image uploads
 * the pixels to tiled textures at its next draw, so a contrast change alters shader uniforms and
 * needs no upload. A mutex in Shared guards the hand-over, and its generation counter lets clear
 * discard a frame still being prepared.
 */
#include "vantrel/gui/imageViewer/viewCanvas.h"

#include <wx/button.h>
#include <wx/dcclient.h>
#include <wx/dialog.h>
#include <wx/menu.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/toplevel.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <charconv>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <stdexcept>

#include "vantrel/events.h"
#include "vantrel/gui/dialogs/getNumberDialog.h"
#include "vantrel/gui/util/ftgl.h"
#include "vantrel/util/threads.h"

namespace vantrel::gui {
namespace {

// ImageSequenceViewer listens under this same name, so the two must change together.
constexpr const char* IMAGE_PIXEL_INFO = "image pixel info";
constexpr unsigned FONT_FACE_SIZE = 18;

// Pan is added before zoom multiplies, so pan is in unzoomed units and the image centre lands at
// zoom * pan. drawCrosshair relies on this.
const char* VERTEX_SHADER = R"(#version 120
attribute vec2 vXY;
uniform float zoom;
uniform vec2 pan;
void main() {
  gl_Position = vec4(zoom * (vXY + pan), 0.0, 1.0);
  gl_TexCoord[0] = gl_MultiTexCoord0;
}
)";

// Integer textures (countMax > 0) hold the raw counts, normalised by the card to 0..1 of the
// type's range: they are turned back into exact counts and normalised by the data's own minimum
// and range, as float texels are on the CPU. Equal black and white points (scale 0) become a
// step at the black point instead of a division by zero.
const char* FRAGMENT_SHADER = R"(#version 120
uniform sampler2D tex;
uniform float countMax;
uniform float countMin;
uniform float countScale;
uniform float scale;
uniform float offset;
uniform float blackTexel;
uniform bool show_clip;
void main() {
  float t = texture2D(tex, gl_TexCoord[0].st).r;
  if (countMax > 0.0) t = (floor(t * countMax + 0.5) - countMin) * countScale;
  float lum = scale == 0.0 ? step(blackTexel, t) : clamp(offset + t / scale, 0.0, 1.0);
  if (show_clip && lum <= 0.0) gl_FragColor = vec4(0.0, 0.0, 1.0, 1.0);
  else if (show_clip && lum >= 1.0) gl_FragColor = vec4(1.0, 0.0, 1.0, 1.0);
  else gl_FragColor = vec4(lum, lum, lum, 1.0);
}
)";

// The caller owns the returned shader. On failure the shader is deleted first and the driver's log
// goes into the exception.
GLuint compileShader(GLenum kind, const char* source) {
  GLuint shader = glCreateShader(kind);
  glShaderSource(shader, 1, &source, nullptr);
  glCompileShader(shader);
  GLint ok = 0;
  glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
  if (!ok) {
    char log[4096] = {};
    glGetShaderInfoLog(shader, sizeof log, nullptr, log);
    glDeleteShader(shader);
    throw std::runtime_error(std::string("shader compile failed: ") + log);
  }
  return shader;
}

// 8- and 16-bit unsigned images go to the card as they are: no conversion, half the bytes of
// float texels, and the fastest upload path of software GL. Byte-swapped 16-bit images take the
// float path: with byte swapping on, Mesa's software GL uploaded every tile but the first from
// the wrong place.
bool uploadsAsCounts(const NdArray& a) {
  bool native = a.bigEndian == (std::endian::native == std::endian::big);
  // One-byte types have no byte order, so only UInt16 is tested for it.
  return (a.dtype == DType::UInt16 && native) || a.dtype == DType::UInt8 || a.dtype == DType::Bool;
}

// Float texel buffers reused from frame to frame instead of allocated for each. Only the drawing
// thread calls it; a buffer is free again once nothing but the pool holds it (the frame that
// used it has been uploaded or dropped). Two suffice: one waiting for its upload, one filling.
class TexelPool {
 public:
  std::shared_ptr<std::vector<float>> acquire(size_t n) {
    for (auto& buffer : buffers_) {
      // A count of one means only the pool holds the buffer. No other thread can raise it from
      // there, because new references are handed out only by this method.
      if (buffer.use_count() == 1) {
        // Pairs with the release of the last other reference: its reads are over.
        std::atomic_thread_fence(std::memory_order_acquire);
        buffer->resize(n);
        return buffer;
      }
    }
    auto buffer = std::make_shared<std::vector<float>>(n);
    // When both pooled buffers are still in use, a third is handed out but not kept; it is freed
    // along with its frame.
    if (buffers_.size() < 2) buffers_.push_back(buffer);
    return buffer;
  }

 private:
  std::vector<std::shared_ptr<std::vector<float>>> buffers_;
};

// Runs on the drawing thread without the lock. The histogram and plainRange describe the plain
// image even in FFT mode, while texelRange, dmin and dptp describe what is actually drawn.
std::shared_ptr<PreparedImage> prepare(const std::shared_ptr<const NdArray>& image, bool fft, uint64_t generation,
                                       TexelPool& pool) {
  auto p = std::make_shared<PreparedImage>();
  p->plain = image;
  p->generation = generation;
  std::tie(p->rows, p->cols) = imageMath::imageSize(*image);
  p->histogram = imageMath::computeHistogram(*image);
  p->plainRange = p->histogram.range;
  std::shared_ptr<const NdArray> source = image;
  p->texelRange = p->plainRange;
  if (fft) {
    source = imageMath::fftLogMagnitude(*image);
    p->texelRange = imageMath::dataRange(*source);
  }
  p->dmin = p->texelRange.min;
  // Used as a divisor here and again for countScale in Image::draw, so it must not be zero for an
  // image of one constant value.
  p->dptp = imageMath::rangeOrOne(p->texelRange);
  if (!fft && uploadsAsCounts(*image)) {
    // Shares the image instead of copying it. upload tells the two paths apart by whether counts
    // is set.
    p->counts = image;
  } else {
    p->texels = pool.acquire(static_cast<size_t>(p->rows * p->cols));
    imageMath::normalise(*source, p->dmin, p->dptp, p->texels->data());
  }
  return p;
}

wxGLAttributes canvasAttributes() {
  wxGLAttributes attrs;
  attrs.PlatformDefaults().RGBA().DoubleBuffer().Depth(24).EndList();
  return attrs;
}

// Accepts one finite number with blanks around it; out is meaningful only when the result is true.
bool parseNumber(const wxString& text, double& out) {
  std::string s = text.utf8_string();
  size_t start = s.find_first_not_of(" \t"), end = s.find_last_not_of(" \t");
  if (start == std::string::npos) return false;
  const char* first = s.data() + start;
  const char* last = s.data() + end + 1;
  auto [ptr, ec] = std::from_chars(first, last, out);
  // The whole text must be used up, so "12abc" fails because ptr stops after the 2. The words inf
  // and nan do convert, and isfinite turns them away.
  return ec == std::errc() && ptr == last && std::isfinite(out);
}

}  // namespace

// ---- Image ----

void Image::setData(std::shared_ptr<const PreparedImage> data) {
  // Replaces a frame that was not uploaded yet, so only the latest reaches the card. Null makes
  // draw do nothing, while the textures stay for the next image.
  pending_ = std::move(data);
  hasData_ = bool(pending_);
  if (pending_) {
    dmin = pending_->dmin;
    dptp = pending_->dptp;
  }
}

void Image::buildProgram() {
  GLuint vs = compileShader(GL_VERTEX_SHADER, VERTEX_SHADER);
  GLuint fs = compileShader(GL_FRAGMENT_SHADER, FRAGMENT_SHADER);
  GLuint program = glCreateProgram();
  glAttachShader(program, vs);
  glAttachShader(program, fs);
  // Must come before linking to take effect. draw sends positions through attribute 0, which in
  // compatibility GL also completes each vertex.
  glBindAttribLocation(program, 0, "vXY");
  glLinkProgram(program);
  // GL only marks the shaders here; they live on while attached and go away with the program.
  glDeleteShader(vs);
  glDeleteShader(fs);
  GLint ok = 0;
  glGetProgramiv(program, GL_LINK_STATUS, &ok);
  if (!ok) {
    char log[4096] = {};
    glGetProgramInfoLog(program, sizeof log, nullptr, log);
    glDeleteProgram(program);
    throw std::runtime_error(std::string("shader link failed: ") + log);
  }
  // Stored only after a successful link, so after a failure program_ is unchanged and the next
  // draw tries again.
  program_ = program;
  auto at = [&](const char* name) { return glGetUniformLocation(program, name); };
  // The braces fill the fields by position, so this order must match the declaration of the
  // uniforms' struct.
  uniforms_ = {at("zoom"),       at("pan"),      at("tex"),      at("scale"),     at("offset"),
               at("blackTexel"), at("show_clip"), at("countMax"), at("countMin"), at("countScale")};
}

void Image::upload() {
  // The frame is let go once on the card, so that its buffers can serve the next one.
  std::shared_ptr<const PreparedImage> frame = std::move(pending_);
  pending_.reset();
  const PreparedImage& d = *frame;
  rows_ = d.rows;
  cols_ = d.cols;
  GLenum internalFormat = GL_R32F, type = GL_FLOAT;
  const void* pixels = nullptr;
  if (d.counts) {
    bool wide = dtypeSize(d.counts->dtype) == 2;
    internalFormat = wide ? GL_R16 : GL_R8;
    type = wide ? GL_UNSIGNED_SHORT : GL_UNSIGNED_BYTE;
    // Undoes the card's normalisation in the shader: a 16-bit count of 1000 is sampled as 1000 /
    // 65535 and multiplied back. Zero, set for float texels, switches that step off.
    countMax_ = wide ? 65535 : 255;
    pixels = d.counts->data;
  } else {
    countMax_ = 0;
    pixels = d.texels->data();
  }
  // A positive maxEdge_ takes the place of the card's limit; if the query yields nothing, tiles
  // are 2048 wide.
  int edge = maxEdge_;
  if (edge <= 0) {
    GLint maxSize = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSize);
    edge = maxSize > 0 ? maxSize : 2048;
  }
  // Rounds up: with an edge of 2048, 5000 columns need (5000 + 2047) / 2048 = 3 tiles.
  int across = static_cast<int>((d.cols + edge - 1) / edge);
  int down = static_cast<int>((d.rows + edge - 1) / edge);
  size_t tiles = static_cast<size_t>(across) * down;
  bool single = tiles == 1;
  int texW = single ? static_cast<int>(d.cols) : edge;
  int texH = single ? static_cast<int>(d.rows) : edge;
  // A lone texture is cut to the image, so its key must change with the image size although the
  // tile count stays at one. The minus sign keeps it apart from a plain tile edge: 512 by 512
  // gives -33554944.
  int tileKey = single ? -texW * 65536 - texH : edge;
  // Texture storage is made anew only when layout, size or format changes; further frames of the
  // same kind just overwrite the texels.
  bool reallocate = shape != std::pair{across, down} || tileEdge_ != tileKey || texFormat_ != internalFormat;
  if (textures_.size() > tiles) {
    glDeleteTextures(static_cast<GLsizei>(textures_.size() - tiles), textures_.data() + tiles);
    textures_.resize(tiles);
  }
  while (textures_.size() < tiles) {
    GLuint t = 0;
    glGenTextures(1, &t);
    textures_.push_back(t);
    // A new texture has no storage yet, and glTexSubImage2D needs some to write into.
    reallocate = true;
  }
  shape = {across, down};
  tileEdge_ = tileKey;
  texFormat_ = internalFormat;

  // Rows are packed without padding. With GL's default alignment of 4, a row of five 8-bit pixels
  // would be read as eight bytes and each following row would be shifted.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  // The source row is as wide as the whole image, which lets every tile pick its rectangle from
  // one buffer through the skip settings below.
  glPixelStorei(GL_UNPACK_ROW_LENGTH, static_cast<GLint>(d.cols));
  for (int j = 0; j < down; ++j) {
    for (int i = 0; i < across; ++i) {
      glBindTexture(GL_TEXTURE_2D, textures_[j * across + i]);
      if (reallocate) {
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        // In a tiled image each texture gets the full edge size, even at the right and bottom
        // where it is only partly filled; draw leaves the unfilled part out.
        glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(internalFormat), texW, texH, 0, GL_RED, type, nullptr);
      }
      int64_t c0 = int64_t{i} * edge, r0 = int64_t{j} * edge;
      // The last tile takes the remainder: column tile 2 of 5000 columns starts at 4096 and is 904
      // wide.
      GLsizei w = static_cast<GLsizei>(std::min<int64_t>(edge, d.cols - c0));
      GLsizei h = static_cast<GLsizei>(std::min<int64_t>(edge, d.rows - r0));
      glPixelStorei(GL_UNPACK_SKIP_PIXELS, static_cast<GLint>(c0));
      glPixelStorei(GL_UNPACK_SKIP_ROWS, static_cast<GLint>(r0));
      glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, GL_RED, type, pixels);
    }
  }
  // These settings belong to the context, so leaving them set would displace later uploads from
  // other code.
  glPixelStorei(GL_UNPACK_SKIP_PIXELS, 0);
  glPixelStorei(GL_UNPACK_SKIP_ROWS, 0);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  glBindTexture(GL_TEXTURE_2D, 0);
}

// Needs a current GL context, since the program and the textures are made here on first use. The
// upload must come first because it sets the sizes and tile layout read below.
void Image::draw(double zoom, double panX, double panY) {
  if (!hasData_) return;
  if (!program_) buildProgram();
  if (pending_) upload();
  int across = shape.first, down = shape.second;
  bool single = across * down == 1;
  // For a single texture tileEdge_ holds the negative key, not a length, so it must not enter the
  // tile arithmetic.
  double edge = single ? 0 : static_cast<double>(tileEdge_);
  auto [hlim, vlim] = imageMath::imageHalfExtents(rows_, cols_);
  // Worked out at each draw from the current points, which is why dragging a threshold needs no
  // new texels.
  imageMath::Contrast c = imageMath::contrastFor(dmin, dptp, vmin, vmax);

  glUseProgram(program_);
  glUniform1f(uniforms_.zoom, static_cast<float>(zoom));
  glUniform2f(uniforms_.pan, static_cast<float>(panX), static_cast<float>(panY));
  glUniform1i(uniforms_.tex, 0);
  glUniform1f(uniforms_.countMax, static_cast<float>(countMax_));
  // Together with countScale this maps counts to 0..1 as normalise does for float texels: with
  // dmin 100 and dptp 400, a count of 300 becomes (300 - 100) / 400 = 0.5.
  glUniform1f(uniforms_.countMin, static_cast<float>(dmin));
  glUniform1f(uniforms_.countScale, static_cast<float>(1.0 / dptp));
  glUniform1f(uniforms_.scale, static_cast<float>(c.scale));
  glUniform1f(uniforms_.offset, static_cast<float>(c.offset));
  glUniform1f(uniforms_.blackTexel, static_cast<float>(c.blackTexel));
  glUniform1i(uniforms_.showClip, clipHighlight ? 1 : 0);
  glActiveTexture(GL_TEXTURE0);
  glEnable(GL_TEXTURE_2D);
  for (int j = 0; j < down; ++j) {
    for (int i = 0; i < across; ++i) {
      int64_t c0 = single ? 0 : static_cast<int64_t>(i * edge), r0 = single ? 0 : static_cast<int64_t>(j * edge);
      int64_t c1 = single ? cols_ : std::min<int64_t>(c0 + static_cast<int64_t>(edge), cols_);
      int64_t r1 = single ? rows_ : std::min<int64_t>(r0 + static_cast<int64_t>(edge), rows_);
      // Neighbouring tiles compute their common edge from the same column, so they meet without a
      // gap. With hlim 1 and 5000 columns, the edge at column 2048 lies at -1 + 2 * 2048 / 5000 =
      // -0.1808.
      double x0 = -hlim + 2 * hlim * c0 / cols_, x1 = -hlim + 2 * hlim * c1 / cols_;
      double y0 = vlim - 2 * vlim * r0 / rows_, y1 = vlim - 2 * vlim * r1 / rows_;  // first row on top
      // The share of the texture that holds pixels: 904 of 2048 columns gives about 0.44, which
      // keeps the unfilled rest off the screen.
      double s1 = single ? 1.0 : (c1 - c0) / edge, t1 = single ? 1.0 : (r1 - r0) / edge;
      glBindTexture(GL_TEXTURE_2D, textures_[j * across + i]);
      glBegin(GL_QUADS);
      // The texture coordinate goes before attribute 0, because the latter emits the vertex with
      // whatever coordinate is current.
      glTexCoord2d(0, 0);
      glVertexAttrib2d(0, x0, y0);
      glTexCoord2d(s1, 0);
      glVertexAttrib2d(0, x1, y0);
      glTexCoord2d(s1, t1);
      glVertexAttrib2d(0, x1, y1);
      glTexCoord2d(0, t1);
      glVertexAttrib2d(0, x0, y1);
      glEnd();
    }
  }
  glBindTexture(GL_TEXTURE_2D, 0);
  glDisable(GL_TEXTURE_2D);
  // The histogram is drawn with fixed-function colours and vertices, which this program would
  // override.
  glUseProgram(0);
}

// ---- Histogram ----

void Histogram::setData(const imageMath::Histogram& h) {
  // Only the first histogram sets the thresholds. Later ones replace the bars and leave the
  // points, so the chosen contrast lasts from frame to frame.
  if (!hasData) {
    lthresh = h.range.min;
    uthresh = h.range.max;
    hasData = true;
  }
  data = h;
}

void Histogram::draw() {
  if (!hasData) return;
  imageMath::HistogramAxis a = axis();
  double binw = data.binWidth();
  double largest = 0;
  for (double c : data.counts) largest = std::max(largest, c);
  // An all-zero histogram would otherwise divide by zero below.
  if (largest == 0) largest = 1;
  glColor3f(0.8f, 0.8f, 0.8f);
  glBegin(GL_QUADS);
  for (int k = 0; k < imageMath::HISTOGRAM_BINS; ++k) {
    double x0 = a.dataToGl(data.bins[k]), x1 = a.dataToGl(data.bins[k] + binw);
    // Bars are scaled to the tallest, which reaches 1 at the top; half its count ends at -1 + 2 *
    // 0.5 = 0.
    double top = -1 + 2 * data.counts[k] / largest;
    glVertex2d(x0, -1);
    glVertex2d(x1, -1);
    glVertex2d(x1, top);
    glVertex2d(x0, top);
  }
  glEnd();
  glColor3f(1, 0, 0);
  glLineWidth(2);
  // Each threshold is a bracket whose short arms show which one it is: black opens to the right,
  // white to the left.
  for (auto [value, arm] : {std::pair{lthresh, 0.05}, std::pair{uthresh, -0.05}}) {
    double x = a.dataToGl(value);
    glBegin(GL_LINE_STRIP);
    glVertex2d(x + arm, -1);
    glVertex2d(x, -1);
    glVertex2d(x, 1);
    glVertex2d(x + arm, 1);
    glEnd();
  }
  glLineWidth(1);
}

// ---- ViewCanvas ----

// Shared with the drawing thread, which outlives nothing it does not own: the canvas pointer
// is read and cleared only on the GUI thread.
struct ViewCanvas::Shared {
  // Guards the fields from pending to dropped. canvas belongs to the GUI thread and texelPool to
  // the drawing thread, so neither needs it.
  std::mutex mutex;
  std::condition_variable wake;
  std::shared_ptr<const NdArray> pending;          // the newest image waiting; older ones dropped
  std::shared_ptr<const PreparedImage> prepared;   // handed to the next repaint
  bool running = true;
  bool fft = false;
  // Raised by each clear; a frame carrying an older number belongs to a picture that was taken
  // away.
  uint64_t generation = 0;
  uint64_t dropped = 0;
  ViewCanvas* canvas = nullptr;
  TexelPool texelPool;  // the drawing thread's own

  // One image per repaint. The next image is taken only once a repaint has taken the previous
  // one, and is prepared while that one is drawn: images arriving meanwhile collapse into the
  // newest, and the screen is at most one frame behind.
  void run(const std::shared_ptr<Shared>& self) {
    for (;;) {
      std::shared_ptr<const NdArray> image;
      bool wantFft;
      uint64_t gen;
      {
        std::unique_lock lock(mutex);
        // Waits for a stop, or for an image while the previous frame has been collected. Whoever
        // changes one of these conditions must notify, or the thread sleeps on.
        wake.wait(lock, [&] { return !running || (pending && !prepared); });
        if (!running) return;
        image = std::move(pending);
        pending.reset();
        // Copied under the lock, so that the whole frame is prepared with one mode and one
        // generation even if the GUI changes them meanwhile.
        wantFft = fft;
        gen = generation;
      }
      std::shared_ptr<PreparedImage> frame;
      try {
        frame = prepare(image, wantFft, gen, texelPool);
      } catch (...) {
        reportCurrentException("Error preparing view canvas image");
        // A failed image is reported and skipped; the thread goes on with the next one.
        continue;
      }
      {
        std::lock_guard lock(mutex);
        // Without this test a clear during prepare would be followed by the old picture coming
        // back.
        if (gen != generation || !running) continue;  // cleared meanwhile
        prepared = std::move(frame);
      }
      // The captured pointer keeps Shared alive until the call runs. The canvas may be gone by
      // then, hence the test inside.
      callInMainThread([self] {
        if (self->canvas) self->canvas->showHandedOver();
      });
    }
  }
};

ViewCanvas::ViewCanvas(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size, long style)
    : wxGLCanvas(parent, canvasAttributes(), id, pos, size, style | wxFULL_REPAINT_ON_RESIZE),
      shared_(std::make_shared<Shared>()) {
  wxGLContextAttrs attrs;
  // The drawing mixes GLSL 1.20 shaders with glBegin and matrix stack calls, which a core profile
  // does not offer.
  attrs.PlatformDefaults().CompatibilityProfile().OGLVersion(2, 1).EndList();
  context_ = std::make_unique<wxGLContext>(this, nullptr, &attrs);
  font_ = std::make_unique<TextureFont>(FONT_PATH);
  font_->setFaceSize(FONT_FACE_SIZE);
  shared_->canvas = this;
  // With the empty erase handler below, this stops the toolkit from painting a background first,
  // which would flicker under the GL picture.
  SetBackgroundStyle(wxBG_STYLE_PAINT);
  Bind(wxEVT_PAINT, &ViewCanvas::onPaint, this);
  Bind(wxEVT_ERASE_BACKGROUND, [](wxEraseEvent&) {});
  for (auto type : {wxEVT_LEFT_DOWN, wxEVT_LEFT_UP, wxEVT_LEFT_DCLICK, wxEVT_MIDDLE_DOWN, wxEVT_MIDDLE_UP,
                    wxEVT_RIGHT_DOWN, wxEVT_RIGHT_UP, wxEVT_MOTION, wxEVT_ENTER_WINDOW, wxEVT_LEAVE_WINDOW})
    Bind(type, &ViewCanvas::onMouse, this);
  Bind(wxEVT_MOUSEWHEEL, &ViewCanvas::onWheel, this);
  Bind(wxEVT_IDLE, &ViewCanvas::onIdle, this);
  // The menu is opened on the right button press in onMouse, so the toolkit's own request for one
  // is swallowed.
  Bind(wxEVT_CONTEXT_MENU, [](wxContextMenuEvent&) {});
  auto shared = shared_;
  // The thread holds Shared and not the canvas, so the canvas can be destroyed without waiting for
  // it.
  callInNewThread("view canvas drawing", [shared] { shared->run(shared); });
}

// Does not join the thread: it leaves at its next look at running, and a frame it is still
// preparing is discarded.
ViewCanvas::~ViewCanvas() {
  {
    std::lock_guard lock(shared_->mutex);
    shared_->running = false;
    shared_->pending.reset();
    shared_->prepared.reset();
  }
  shared_->wake.notify_all();
  // Calls already queued for the GUI thread find null here and do nothing.
  shared_->canvas = nullptr;
}

// The image is shared, not copied: its pixels must stay valid while it waits, is prepared and is
// shown, since pixel readout uses them later. Null is ignored.
void ViewCanvas::setImage(std::shared_ptr<const NdArray> image) {
  if (!image) return;
  auto [rows, cols] = imageMath::imageSize(*image);
  // Refused here, so that the caller gets the exception instead of a report from the drawing
  // thread.
  if (static_cast<size_t>(rows * cols) != image->count() || (!image->data && image->count()))
    throw std::invalid_argument("a view shows two-dimensional images only");
  {
    std::lock_guard lock(shared_->mutex);
    // An image still waiting is about to be overwritten without having been shown.
    if (shared_->pending) ++shared_->dropped;
    shared_->pending = std::move(image);
  }
  shared_->wake.notify_all();
}

uint64_t ViewCanvas::droppedCount() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->dropped;
}

std::array<int, 3> ViewCanvas::capturedPixel(int x, int y) const {
  int w = view_.width, h = view_.height;
  if (x < 0 || y < 0 || x >= w || y >= h || captured_.size() < static_cast<size_t>(w) * h * 4) return {-1, -1, -1};
  // glReadPixels delivers the bottom row first, with four bytes per pixel, while y counts from the
  // top: in a canvas 100 high, y = 0 is read from row 99.
  const unsigned char* p = &captured_[(static_cast<size_t>(h - 1 - y) * w + x) * 4];
  return {p[0], p[1], p[2]};
}

bool ViewCanvas::frameWaiting() const {
  std::lock_guard lock(shared_->mutex);
  return bool(shared_->prepared);
}

// GTK paces its repaints to a display refresh it assumes (60 per second), so a frame
// handed over is drawn in the idle pass that follows instead, once GL is set up and the window
// can be seen. Drawing it right here would keep the pending-event loop busy with frame after
// frame and starve timers and input.
void ViewCanvas::showHandedOver() {
  if (destroying_ || !frameWaiting()) return;  // cleared, or an ordinary repaint took it
  if (!canDrawLive()) Refresh(false);
}

bool ViewCanvas::canDrawLive() { return glReady_ && !destroying_ && IsShownOnScreen(); }

void ViewCanvas::onIdle(wxIdleEvent& event) {
  event.Skip();
  // painting_ is tested because an idle event can arrive from an event loop nested inside a paint.
  if (!painting_ && frameWaiting() && canDrawLive()) paintNow();
}

void ViewCanvas::clear(bool shouldDestroy) {
  // From another thread the work is posted to the GUI thread and this call returns before it is
  // done. Shared is captured instead of this, as the canvas may be destroyed first.
  if (!isMainThread()) {
    auto shared = shared_;
    callInMainThread([shared, shouldDestroy] {
      if (shared->canvas) shared->canvas->clear(shouldDestroy);
    });
    return;
  }
  {
    std::lock_guard lock(shared_->mutex);
    shared_->pending.reset();
    shared_->prepared.reset();
    // Dropping pending and prepared does not reach an image the thread is working on; the new
    // number does.
    ++shared_->generation;
    if (shouldDestroy) shared_->running = false;
  }
  shared_->wake.notify_all();
  imageData_.reset();
  imageShape_.reset();
  image_.setData(nullptr);
  if (shouldDestroy) {
    // The flag and the pointer are set before Destroy, as it may delete this object; no member may
    // be touched after it.
    destroying_ = true;
    shared_->canvas = nullptr;
    Destroy();
  } else {
    Refresh(false);
  }
}

std::optional<std::pair<double, double>> ViewCanvas::getScaling() const {
  if (!imageData_) return std::nullopt;
  return std::pair{image_.vmin, image_.vmax};
}

void ViewCanvas::resetView() {
  if (!imageShape_) return;
  view_.panX = view_.panY = 0;
  view_.zoom = 1.0;
  Refresh(false);
}

// image_ holds the points the shader uses and histogram_ those of the bars and the status line, so
// both are written together.
void ViewCanvas::setBlackWhite(double black, double white) {
  image_.vmin = histogram_.lthresh = black;
  image_.vmax = histogram_.uthresh = white;
  Refresh(false);
}

void ViewCanvas::resetPixelScale() {
  if (!imageData_) return;
  // The bars take the plain image's range in both modes, because the histogram shows the plain
  // image even while the Fourier view is on.
  auto range = imageMath::dataRange(*imageData_);
  histogram_.lthresh = range.min;
  histogram_.uthresh = range.max;
  if (fftOn_) {
    // The image holds the Fourier view: its points follow that view's range.
    image_.vmin = image_.dmin;
    image_.vmax = image_.dmin + image_.dptp;
  } else {
    image_.vmin = range.min;
    image_.vmax = range.max;
  }
  Refresh(false);
}

std::vector<ViewCanvas::MenuAction> ViewCanvas::getMenuActions() {
  return {{"Reset view", [this] { resetView(); }},
          {"Set histogram parameters", [this] { onSetHistogram(); }},
          {"Toggle alignment crosshair", [this] { toggleCrosshair(); }},
          {fftMenuText_, [this] { toggleFFT(); }},
          {"Toggle clip highlighting", [this] { toggleClipHighlight(); }}};
}

void ViewCanvas::onSetHistogram() {
  // The defaults are written with a decimal point whatever the locale, which is the form
  // parseNumber reads back.
  auto values = getManyNumbersFromUser(this, "Set histogram scale parameters", {"Blackpoint", "Whitepoint"},
                                       {wxString::FromCDouble(histogram_.lthresh), wxString::FromCDouble(histogram_.uthresh)});
  if (!values) return;  // cancelled
  double black = 0, white = 0;
  if (!parseNumber(wxString::FromUTF8((*values)[0]), black) || !parseNumber(wxString::FromUTF8((*values)[1]), white))
    return;  // contrast unchanged
  setBlackWhite(black, white);
}

void ViewCanvas::toggleCrosshair() {
  crosshair_ = !crosshair_;
  Refresh(false);
}

void ViewCanvas::toggleClipHighlight() {
  image_.toggleClipHighlight();
  Refresh(false);
}

// The thread reads the mode when it takes an image, so one already waiting also gets the new mode.
// The picture changes once the reworked frame returns.
void ViewCanvas::toggleFFT() {
  fftOn_ = !fftOn_;
  fftMenuText_ = fftOn_ ? "Enable Normal mode" : "Enable FFT mode";
  {
    std::lock_guard lock(shared_->mutex);
    shared_->fft = fftOn_;
    // The image on display goes through the drawing thread again, unless a newer one waits.
    if (imageData_ && !shared_->pending) shared_->pending = imageData_;
  }
  shared_->wake.notify_all();
}

std::pair<int64_t, int64_t> ViewCanvas::glToIndices(double glx, double gly) const {
  if (!imageShape_) return {-1, -1};
  return imageMath::glToIndices(glx, gly, imageShape_->first, imageShape_->second);
}

std::pair<int64_t, int64_t> ViewCanvas::canvasToIndices(double x, double y) const {
  auto [glx, gly] = canvasToGl(x, y);
  return glToIndices(glx, gly);
}

void ViewCanvas::initGL() {
  wxSize size = GetClientSize();
  view_.width = std::max(size.x, 1);
  // Leaves at least one row above the strip, so that the image viewport has a positive height.
  view_.height = std::max(size.y, HISTOGRAM_HEIGHT + 1);
  view_.stripHeight = HISTOGRAM_HEIGHT;
  SetCurrent(*context_);
  glClearColor(0.3f, 0.3f, 0.3f, 0.0f);
  // From here on canDrawLive lets frames be drawn in idle time; before this they wait for a paint
  // event.
  glReady_ = true;
}

bool ViewCanvas::applyPrepared() {
  std::shared_ptr<const PreparedImage> frame;
  {
    std::lock_guard lock(shared_->mutex);
    // Emptying prepared is what allows the drawing thread to start on its next image.
    frame = std::move(shared_->prepared);
    shared_->prepared.reset();
    if (frame && frame->generation != shared_->generation) frame.reset();
  }
  // The drawing thread may now prepare the next image while this one is drawn.
  shared_->wake.notify_all();
  if (!frame) return false;
  bool first = !imageData_;
  imageData_ = frame->plain;
  std::pair shape{frame->rows, frame->cols};
  bool shapeChanged = imageShape_ != shape;
  imageShape_ = shape;
  histogram_.setData(frame->histogram);
  image_.setData(frame);
  // Only the first image after none sets the contrast; later frames keep the current points, so a
  // live sequence does not change brightness by itself.
  if (first) {
    image_.vmin = frame->texelRange.min;
    image_.vmax = frame->texelRange.max;
  }
  // An old pan and zoom could leave an image of another size out of view; frames of the same size
  // keep the user's view.
  if (shapeChanged) {
    view_.panX = view_.panY = 0;
    view_.zoom = 1.0;
  }
  return true;
}

void ViewCanvas::onPaint(wxPaintEvent&) {
  // Must be created even when nothing is drawn, or the window stays invalid and paint events keep
  // coming on some platforms.
  wxPaintDC dc(this);
  if (destroying_) return;
  paintNow();
}

void ViewCanvas::paintNow() {
  // An event loop running inside a paint could call this again, and two paints would mix their GL
  // state.
  if (painting_) {
    std::puts("Concurrent - returning");
    return;
  }
  painting_ = true;
  bool newFrame = false;
  try {
    if (!glReady_) initGL();
    SetCurrent(*context_);
    newFrame = applyPrepared();
    int w = view_.width, h = view_.height;
    glViewport(0, 0, w, h);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    // The image gets everything above the strip. The bars use the strip's lower half, leaving the
    // upper part to the status text.
    glViewport(0, HISTOGRAM_HEIGHT, w, h - HISTOGRAM_HEIGHT);
    if (imageData_) image_.draw(view_.zoom, view_.panX, view_.panY);
    if (crosshair_) drawCrosshair();
    glViewport(0, 0, w, HISTOGRAM_HEIGHT / 2);
    if (imageData_) histogram_.draw();
    drawText();
    // Read before SwapBuffers, after which the back buffer's contents are undefined.
    if (capture_) {
      captured_.assign(static_cast<size_t>(w) * h * 4, 0);
      glPixelStorei(GL_PACK_ALIGNMENT, 1);
      glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, captured_.data());
    }
    SwapBuffers();
    if (newFrame) ++framesShown_;
  } catch (...) {
    std::string report = currentExceptionReport();
    std::fprintf(stderr, "Error drawing view canvas: %s\n", report.c_str());
  }
  // Reached after a failure too; otherwise one bad paint would block every later one.
  painting_ = false;
  ++paintCount_;
}

void ViewCanvas::drawCrosshair() {
  glUseProgram(0);
  glColor3f(0, 1, 1);
  glBegin(GL_LINES);
  // The point where the vertex shader puts the image centre, so the cross follows the image as it
  // is panned and zoomed.
  double y = view_.zoom * view_.panY, x = view_.zoom * view_.panX;
  glVertex2d(-1, y);
  glVertex2d(1, y);
  glVertex2d(x, -1);
  glVertex2d(x, 1);
  glEnd();
}

void ViewCanvas::drawText() {
  try {
    glViewport(0, 0, view_.width, view_.height);
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glLoadIdentity();
    // Switches to pixel units with the origin at the bottom left for the text alone; the saved
    // matrices are put back afterwards.
    glOrtho(0, view_.width, 0, view_.height, -1, 1);
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glLoadIdentity();
    glTranslated(0, 22, 0);
    glColor3f(0, 1, 0);
    font_->render(imageMath::statusLine(image_.dmin, histogram_.lthresh, histogram_.uthresh, image_.dmin + image_.dptp));
    glPopMatrix();
    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
    glMatrixMode(GL_MODELVIEW);
  } catch (...) {
    // The text line is decoration: a failure leaves it out.
  }
}

void ViewCanvas::updatePixelInfo(double x, double y) {
  if (!imageData_ || !imageShape_) return;
  auto [row, col] = canvasToIndices(x, y);
  // Outside the image nothing is published, so listeners keep the last pixel they were told about.
  if (row < 0 || col < 0 || row >= imageShape_->first || col >= imageShape_->second) return;
  // Read from the plain image, so the value is the original one in FFT mode too.
  double value = imageMath::valueAt(*imageData_, static_cast<size_t>(row * imageShape_->second + col));
  events::publish(IMAGE_PIXEL_INFO, {Value::tuple({Value(col), Value(row)}), Value(value)});
}

void ViewCanvas::onMouse(wxMouseEvent& event) {
  if (!imageData_) {
    event.Skip();
    return;
  }
  wxPoint pos = event.GetPosition();
  updatePixelInfo(pos.x, pos.y);
  if (event.LeftDClick()) {
    // The panel that holds the canvas acts on double clicks.
    event.ResumePropagation(2);
    event.Skip();
  } else if (event.LeftDown()) {
    mousePos_ = pos;
    // Mouse y grows downwards, so this is the distance from the bottom edge. Presses at least two
    // strip heights up pan the image; lower ones grab the nearer threshold, the white one on a
    // tie.
    if (view_.height - pos.y >= 2 * HISTOGRAM_HEIGHT) {
      dragMode_ = DRAG_CANVAS;
    } else {
      auto axis = histogram_.axis();
      // Maps GL -1..1 to canvas pixels: in a canvas 600 wide, 0 becomes 300.
      auto screenX = [&](double v) { return (1 + axis.dataToGl(v)) / 2 * view_.width; };
      double toBlack = std::abs(screenX(histogram_.lthresh) - pos.x);
      double toWhite = std::abs(screenX(histogram_.uthresh) - pos.x);
      dragMode_ = toBlack < toWhite ? DRAG_BLACKPOINT : DRAG_WHITEPOINT;
    }
  } else if (event.Dragging() && event.LeftIsDown()) {
    if (dragMode_ == DRAG_CANVAS) {
      // The vertical difference is taken the other way round because GL's y axis points up.
      view_.panBy(pos.x - mousePos_.x, mousePos_.y - pos.y);
    } else if (dragMode_ == DRAG_BLACKPOINT || dragMode_ == DRAG_WHITEPOINT) {
      // The inverse of screenX above: pixel 450 of 600 is -1 + 2 * 450 / 600 = 0.5, which the axis
      // turns into a data value.
      double value = histogram_.axis().glToData(-1 + 2.0 * pos.x / view_.width);
      if (dragMode_ == DRAG_BLACKPOINT) image_.vmin = histogram_.lthresh = value;
      else image_.vmax = histogram_.uthresh = value;
    }
    mousePos_ = pos;
  } else if (event.LeftUp()) {
    dragMode_ = DRAG_NONE;
  } else if (event.RightDown()) {
    wxMenu menu;
    auto actions = getMenuActions();
    // Ids start above wxID_HIGHEST to stay clear of the toolkit's stock ids; subtracting the same
    // base gives the action's index back.
    for (size_t i = 0; i < actions.size(); ++i) menu.Append(static_cast<int>(wxID_HIGHEST + 1 + i), actions[i].first);
    int chosen = GetPopupMenuSelectionFromUser(menu, pos);
    int index = chosen - (wxID_HIGHEST + 1);
    if (chosen != wxID_NONE && index >= 0 && index < static_cast<int>(actions.size())) actions[index].second();
  } else if (event.Entering()) {
    auto* top = dynamic_cast<wxTopLevelWindow*>(wxGetTopLevelParent(this));
    // Takes the keyboard focus only inside the active window, so passing the mouse over does not
    // pull it from another one.
    if (top && top->IsActive()) SetFocus();
  }
  mousePos_ = pos;
  Refresh(false);
}

void ViewCanvas::onWheel(wxMouseEvent& event) {
  wxPoint pos = event.GetPosition();
  double zoomBefore = view_.zoom;
  view_.wheelZoom(event.GetWheelRotation(), pos.x, pos.y);
  // A turn that leaves the zoom as it was needs no repaint.
  if (view_.zoom != zoomBefore) Refresh(false);
}

}  // namespace vantrel::gui
