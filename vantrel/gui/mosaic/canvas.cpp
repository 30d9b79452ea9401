/*
 * Shows the mosaic with OpenGL and keeps its tiles in one store that all canvases share. Images
 * enter through addImage into a bounded queue; idle time on the GUI thread turns them into tiles,
 * paints these into the prerendered megatiles and repaints the canvases. drawNow draws megatiles
 * when zoomed out and single tiles when zoomed in. GL work stays on the GUI thread with the shared
 * context current, so deleting and rescaling are passed to that thread. The tile list has a mutex
 * because other threads read it.
 */
#include "vantrel/gui/mosaic/canvas.h"

#include <wx/dcclient.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>

#include "vantrel/depot.h"
#include "vantrel/events.h"
#include "vantrel/gui/messages.h"
#include "vantrel/gui/progressDialog.h"
#include "vantrel/handlers/objective.h"
#include "vantrel/util/boundedQueue.h"
#include "vantrel/util/greyTexels.h"
#include "vantrel/util/logger.h"
#include "vantrel/util/mosaicFile.h"
#include "vantrel/util/threads.h"

namespace vantrel::gui {
namespace {

// What the Tile constructor needs, held until the GUI thread can build the tile. The shared
// pointer keeps the pixels alive meanwhile.
struct PendingImage {
  std::shared_ptr<const NdArray> data;
  std::array<double, 3> pos;
  std::array<double, 2> size;
  Tile::Scalings scalings;
  int layer = 0;
};

wxGLAttributes canvasAttributes() {
  wxGLAttributes attrs;
  attrs.PlatformDefaults().RGBA().DoubleBuffer().Depth(24).EndList();
  return attrs;
}

std::string loadFailedLine(const std::string& what) { return what + "\n\nPlease see the logs for more details."; }

}  // namespace

// State common to all canvases. The GL objects live from the first canvas to the last, while the
// tiles outlast them, so a mosaic survives closing its window.
struct MosaicCanvas::Store {
  std::unique_ptr<wxGLContext> context;
  std::vector<MosaicCanvas*> canvases;  // the first one makes tiles in its idle time
  mutable std::mutex tilesMutex;        // other threads read the tile list
  std::condition_variable tilesChanged;
  TileList tiles;
  std::vector<std::unique_ptr<MegaTile>> megaTiles;
  bool megaGridBuilt = false;
  int megaEdgeLimit = 0;
  BoundedQueue<PendingImage> pending{BUFFER_LENGTH};
};

MosaicCanvas::Store& MosaicCanvas::store() {
  static Store s;
  return s;
}

MosaicCanvas::MosaicCanvas(wxWindow* parent, StageLimits stageHardLimits, OverlayCallback overlayCallback,
                           MouseCallback mouseCallback, wxWindowID id, const wxPoint& pos, const wxSize& size,
                           long style)
    : wxGLCanvas(parent, canvasAttributes(), id, pos, size, style | wxFULL_REPAINT_ON_RESIZE),
      stageHardLimits_(stageHardLimits),
      overlayCallback_(std::move(overlayCallback)),
      mouseCallback_(std::move(mouseCallback)) {
  Store& s = store();
  // The first canvas creates the context and reopens the queue that the last one closed. The
  // compatibility profile is needed because drawing uses fixed-function calls such as
  // glMatrixMode, which a core profile lacks.
  if (!s.context) {
    wxGLContextAttrs attrs;
    attrs.PlatformDefaults().CompatibilityProfile().OGLVersion(2, 1).EndList();
    s.context = std::make_unique<wxGLContext>(this, nullptr, &attrs);
    s.pending.reopen();
  }
  s.canvases.push_back(this);
  Bind(wxEVT_PAINT, &MosaicCanvas::onPaint, this);
  // Painting covers the whole canvas, so erasing the background first would only add flicker.
  Bind(wxEVT_ERASE_BACKGROUND, [](wxEraseEvent&) {});
  Bind(wxEVT_IDLE, &MosaicCanvas::onIdle, this);
  for (auto type : {wxEVT_LEFT_DOWN, wxEVT_LEFT_UP, wxEVT_LEFT_DCLICK, wxEVT_MIDDLE_DOWN, wxEVT_MIDDLE_UP,
                    wxEVT_MIDDLE_DCLICK, wxEVT_RIGHT_DOWN, wxEVT_RIGHT_UP, wxEVT_RIGHT_DCLICK, wxEVT_MOTION,
                    wxEVT_ENTER_WINDOW, wxEVT_LEAVE_WINDOW, wxEVT_MOUSEWHEEL})
    Bind(type, [this](wxMouseEvent& e) {
      if (mouseCallback_) mouseCallback_(e);
      else e.Skip();
    });
}

MosaicCanvas::~MosaicCanvas() {
  Store& s = store();
  std::erase(s.canvases, this);
  if (!s.canvases.empty()) return;
  // The last canvas takes the GL objects with it: textures, framebuffer and context. The tiles
  // keep their data and get new textures should a canvas come again.
  s.pending.close();
  if (s.context && glReady_) {
    try {
      // Textures can be released only while their context is current, so wiping comes before the
      // context is reset below.
      SetCurrent(*s.context);
      for (auto& t : s.tiles) t->wipe();
      for (auto& m : s.megaTiles) m->wipe();
      MegaTile::clearFramebuffer();
    } catch (...) {
      reportCurrentException("Releasing the mosaic's textures");
    }
  }
  s.megaTiles.clear();
  s.megaGridBuilt = false;
  MegaTile::resetShared();
  resetGreyTextureFormat();
  s.context.reset();
}

// Finds a canvas whose GL set-up is done, for work outside painting that must make the context
// current. Returns null until there is one.
MosaicCanvas* MosaicCanvas::glCanvas() {
  for (MosaicCanvas* c : store().canvases)
    if (c->glReady_) return c;
  return nullptr;
}

// ---- images into tiles ----

void MosaicCanvas::addImage(std::shared_ptr<const NdArray> data, std::array<double, 3> pos,
                            std::array<double, 2> size, Tile::Scalings scalings, int layer) {
  if (!data) throw std::invalid_argument("no image to add to the mosaic");
  // Checked here so that an unsupported pixel type throws to the caller and not later, in idle
  // time.
  checkTileType(data->dtype);
  Store& s = store();
  PendingImage item{std::move(data), pos, size, scalings, layer};
  if (!isMainThread()) {
    // A worker waits while the queue is full, which slows a loader to the pace of tile making.
    // Waking the idle loop gets the image handled even when no user input arrives.
    s.pending.pushWaiting(std::move(item));
    wxWakeUpIdle();
    return;
  }
  // Only this thread makes room, so it must not wait for it.
  if (s.pending.full() && glCanvas()) makeTiles(0, 1);
  if (auto dropped = s.pending.pushDroppingOldest(std::move(item)))
    log::warning("Mosaic: too many images pending; the oldest was dropped");
  wxWakeUpIdle();
}

void MosaicCanvas::onIdle(wxIdleEvent& event) {
  event.Skip();
  Store& s = store();
  // Only the first canvas consumes the queue, so several open canvases do not repeat the work.
  if (s.canvases.empty() || s.canvases.front() != this) return;
  if (s.pending.size() == 0) return;
  if (!ensureGL()) return;
  // At most about 50 ms per idle event keeps the interface responsive; RequestMore asks for
  // another round while images remain.
  makeTiles(0.05, SIZE_MAX);
  if (s.pending.size() > 0) event.RequestMore();
}

bool MosaicCanvas::ensureGL() {
  if (glReady_) return true;
  // A context can be made current only on a window that is shown, so images stay queued until
  // then.
  if (!IsShownOnScreen()) return false;
  try {
    SetCurrent(*store().context);
    initGL();
  } catch (...) {
    reportCurrentException("Error rendering the canvas");
    renderFailed_ = true;
    return false;
  }
  return glReady_;
}

// Pops images until the queue is empty, maxCount tiles are made or the time is up. The clock is
// read after each image, so even a zero budget handles one. An image that fails is reported and
// skipped without counting towards maxCount.
void MosaicCanvas::makeTiles(double budgetSeconds, size_t maxCount) {
  Store& s = store();
  MosaicCanvas* canvas = glCanvas();
  if (!canvas) return;
  canvas->SetCurrent(*s.context);
  auto start = std::chrono::steady_clock::now();
  TileList fresh;
  while (fresh.size() < maxCount) {
    auto item = s.pending.tryPop();
    if (!item) break;
    try {
      fresh.push_back(std::make_shared<Tile>(item->data, item->pos, item->size, item->scalings, item->layer));
    } catch (...) {
      reportCurrentException("Making a mosaic tile");
    }
    if (std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() >= budgetSeconds) break;
  }
  if (fresh.empty()) return;
  {
    std::lock_guard lock(s.tilesMutex);
    s.tiles.insert(s.tiles.end(), fresh.begin(), fresh.end());
  }
  s.tilesChanged.notify_all();
  try {
    // Only the new tiles are painted, on top of what the megatiles already hold.
    for (auto& m : s.megaTiles) m->prerenderTiles(fresh);
  } catch (...) {
    reportCurrentException("Painting the mosaic's megatiles");
  }
  repaintAll();
  events::publish(events::MOSAIC_UPDATE);
}

void MosaicCanvas::repaintAll() {
  for (MosaicCanvas* c : store().canvases) c->Refresh(false);
}

// ---- queries and deletion ----

MosaicCanvas::TileList MosaicCanvas::allTiles() {
  std::lock_guard lock(store().tilesMutex);
  return store().tiles;
}

MosaicCanvas::TileList MosaicCanvas::getTiles() const { return allTiles(); }

size_t MosaicCanvas::tileCount() const {
  std::lock_guard lock(store().tilesMutex);
  return store().tiles.size();
}

MosaicCanvas::TileList MosaicCanvas::getTilesIntersecting(Point start, Point end,
                                                          const std::optional<TileList>& allowed) const {
  // Sorts the corners, so a drag in any direction gives a valid box: (5, 1) to (2, 8) becomes (2,
  // 1) to (5, 8).
  MosaicBox box{{std::min(start[0], end[0]), std::min(start[1], end[1])},
                {std::max(start[0], end[0]), std::max(start[1], end[1])}};
  TileList out;
  for (const auto& t : allowed ? *allowed : getTiles())
    if (t->intersectsBox(box)) out.push_back(t);
  return out;
}

void MosaicCanvas::deleteTilesIntersecting(Point start, Point end) { deleteTilesList(getTilesIntersecting(start, end)); }

void MosaicCanvas::deleteAll() { deleteTilesList(getTiles()); }

void MosaicCanvas::deleteTilesList(TileList tiles) {
  callInMainThread([tiles = std::move(tiles)] { deleteOnGuiThread(tiles); });
}

// Removes the tiles from the list, frees their textures and repaints the megatiles they touched.
// Tiles no longer in the list are passed over, so a repeated request does no harm to the list.
void MosaicCanvas::deleteOnGuiThread(const TileList& doomed) {
  Store& s = store();
  MosaicCanvas* canvas = glCanvas();
  if (canvas) canvas->SetCurrent(*s.context);
  std::vector<MosaicBox> boxes;
  {
    // The lock ends with this block because allTiles() below takes the same mutex, which is not
    // recursive.
    std::lock_guard lock(s.tilesMutex);
    for (const auto& t : doomed) {
      auto at = std::find(s.tiles.begin(), s.tiles.end(), t);
      if (at == s.tiles.end()) continue;
      boxes.push_back(t->box());
      s.tiles.erase(at);
    }
  }
  s.tilesChanged.notify_all();
  if (canvas) {
    try {
      for (const auto& t : doomed) t->wipe();
      TileList all = allTiles();
      for (auto& m : s.megaTiles) {
        bool touched = std::any_of(boxes.begin(), boxes.end(), [&](const MosaicBox& b) { return m->intersectsBox(b); });
        if (!touched) continue;
        // A megatile is one flattened picture, so a tile cannot be taken out of it. It is cleared
        // and painted again from the tiles that remain.
        m->recreateTexture();
        m->prerenderTiles(all);
      }
    } catch (...) {
      reportCurrentException("Deleting mosaic tiles");
    }
  }
  repaintAll();
  events::publish(events::MOSAIC_UPDATE);
}

void MosaicCanvas::rescale(std::optional<std::pair<double, double>> minMax) {
  callInMainThread([minMax] { rescaleOnGuiThread(minMax); });
}

void MosaicCanvas::rescaleOnGuiThread(std::optional<std::pair<double, double>> minMax) {
  Store& s = store();
  TileList all = allTiles();
  for (auto& t : all) {
    if (minMax)
      t->scaleHistogram(minMax->first, minMax->second);
    else
      t->scaleHistogram(std::nullopt, std::nullopt);
  }
  if (MosaicCanvas* canvas = glCanvas()) {
    canvas->SetCurrent(*s.context);
    try {
      // Megatiles hold pixels painted with the old scaling, so every one is redone.
      for (auto& m : s.megaTiles) {
        m->recreateTexture();
        m->prerenderTiles(all);
      }
    } catch (...) {
      reportCurrentException("Rescaling the mosaic");
    }
  }
  repaintAll();
}

// ---- view ----

void MosaicCanvas::zoomTo(double x, double y, double scale) {
  if (scale == 0) return;
  wxSize size = GetClientSize();
  scale_ = scale;
  dx_ = -x * scale + size.x / 2.0;
  dy_ = -y * scale + size.y / 2.0;
  Refresh(false);
}

void MosaicCanvas::multiplyZoom(double factor) {
  if (factor == 0) return;
  wxSize size = GetClientSize();
  scale_ *= factor;
  // Keeps the point at the window's centre in place. With a width of 800, dx_ = 380 and factor 2
  // this gives 400 - 20 * 2 = 360; at scale 4, canvas x = 10 is still drawn at 400.
  dx_ = size.x / 2.0 - (size.x / 2.0 - dx_) * factor;
  dy_ = size.y / 2.0 - (size.y / 2.0 - dy_) * factor;
  Refresh(false);
}

void MosaicCanvas::dragView(Point delta) {
  dx_ += delta[0];
  // Screen Y grows downwards and GL Y upwards, hence the minus sign.
  dy_ -= delta[1];
  Refresh(false);
}

MosaicCanvas::Point MosaicCanvas::mapScreenToCanvas(Point p) const {
  wxSize size = GetClientSize();
  // X comes out with the opposite sign to getViewBox: with dx_ = 100 and scale 2, screen x = 140
  // gives -20, where the view box counts 20. Y is flipped from the window's top to its bottom
  // first.
  return {(dx_ - p[0]) / scale_, (size.y - p[1] - dy_) / scale_};
}

MosaicBox MosaicCanvas::getViewBox() const {
  wxSize size = GetClientSize();
  return {{-dx_ / scale_, -dy_ / scale_}, {(size.x - dx_) / scale_, (size.y - dy_) / scale_}};
}

// ---- drawing ----

void MosaicCanvas::initGL() {
  Store& s = store();
  glClearColor(1, 1, 1, 0);
  if (!s.megaGridBuilt) {
    GLint maxSize = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSize);
    int edge = maxSize;
    const char* vendor = reinterpret_cast<const char*>(glGetString(GL_VENDOR));
    // Intel drivers get a quarter of the reported size, so 16384 becomes 4096; a positive
    // megaEdgeLimit may lower it further. The size is set before any megatile of the grid is
    // constructed.
    if (vendor && std::string(vendor).starts_with("Intel")) edge /= 4;
    if (s.megaEdgeLimit > 0) edge = std::min(edge, s.megaEdgeLimit);
    MegaTile::setPixelSize(edge);
    buildMegatileGrid();
    s.megaGridBuilt = true;
  }
  glReady_ = true;
}

// Covers the stage's range, widened by the objectives' offsets and a margin of one megatile in X
// and two in Y. With X limits 0 to 100, offsets 0 and 7 and a megatile of 10, X runs from -17 up
// to 110 and gives 13 columns. Including 0.0 in the minimum and maximum keeps the plain stage
// range covered. Each megatile is placed at -x.
void MosaicCanvas::buildMegatileGrid() {
  Store& s = store();
  const double M = MegaTile::micronSize();
  double xo0 = 0, xo1 = 0, yo0 = 0, yo1 = 0;
  bool any = false;
  for (const auto& h : depot().getHandlersOfType(OBJECTIVE)) {
    auto objective = std::dynamic_pointer_cast<ObjectiveHandler>(h);
    if (!objective) continue;
    for (const auto& o : objective->allOffsets()) {
      double xo = -o[0], yo = o[1];
      xo0 = any ? std::min(xo0, xo) : xo;
      xo1 = any ? std::max(xo1, xo) : xo;
      yo0 = any ? std::min(yo0, yo) : yo;
      yo1 = any ? std::max(yo1, yo) : yo;
      any = true;
    }
  }
  double xMin = stageHardLimits_[0][0] + std::min(0.0, xo0) - M;
  double xMax = stageHardLimits_[0][1] + std::max(0.0, xo1) + M;
  double yMin = stageHardLimits_[1][0] + std::min(0.0, yo0) - 2 * M;
  double yMax = stageHardLimits_[1][1] + std::max(0.0, yo1) + 2 * M;
  for (double x = xMin; x < xMax; x += M)
    for (double y = yMin; y < yMax; y += M) s.megaTiles.push_back(std::make_unique<MegaTile>(std::array{-x, y}));
}

void MosaicCanvas::onPaint(wxPaintEvent&) {
  // The paint handler must create this object even though GL does the drawing, or the system may
  // keep sending paint events.
  wxPaintDC dc(this);
  drawNow();
}

void MosaicCanvas::drawNow() {
  if (renderFailed_ || !IsShownOnScreen()) return;
  Store& s = store();
  try {
    SetCurrent(*s.context);
    if (!glReady_) initGL();
    wxSize size = GetClientSize();
    glViewport(0, 0, size.x, size.y);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    // One unit is one pixel here; the 0.375 shift keeps whole-number coordinates off the pixel
    // edges, where rounding could vary.
    glOrtho(-0.375, size.x - 0.375, -0.375, size.y - 0.375, -1, 1);
    TileList all = allTiles();
    for (auto& t : all)
      if (t->shouldRefresh) t->refresh();
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glTranslated(dx_, dy_, 0);
    glScaled(scale_, scale_, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    MosaicBox view = getViewBox();
    lastUsedMegatiles_ = scale_ < ZOOM_SWITCHOVER;
    if (lastUsedMegatiles_) {
      for (auto& m : s.megaTiles) m->render(view);
    } else {
      for (auto& t : all) t->render(view);
    }
    if (overlayCallback_) overlayCallback_();
    glFlush();
    if (capture_) {
      capturedWidth_ = size.x;
      capturedHeight_ = size.y;
      captured_.resize(size_t(size.x) * size.y * 4);
      // Rows are read without padding, to fit the buffer of width * height * 4 bytes. Reading
      // comes before SwapBuffers, after which the back buffer's content is undefined.
      glPixelStorei(GL_PACK_ALIGNMENT, 1);
      glReadPixels(0, 0, size.x, size.y, GL_RGBA, GL_UNSIGNED_BYTE, captured_.data());
    }
    SwapBuffers();
    ++paintCount_;
  } catch (...) {
    // Drawing stops for good after the first failure, reported once.
    renderFailed_ = true;
    reportCurrentException("Error rendering the canvas");
  }
}

std::array<int, 3> MosaicCanvas::capturedPixel(int x, int y) const {
  if (x < 0 || y < 0 || x >= capturedWidth_ || y >= capturedHeight_) return {-1, -1, -1};
  // GL stores the bottom row first, so y counted from the top is turned round: in a capture 100
  // high, y = 0 reads row 99. Points outside the capture give -1 for each channel.
  size_t at = (size_t(capturedHeight_ - 1 - y) * capturedWidth_ + x) * 4;
  return {captured_[at], captured_[at + 1], captured_[at + 2]};
}

// ---- saving and loading ----

void MosaicCanvas::saveTiles(const std::string& path) {
  TileList all = getTiles();
  ProgressDialog progress("Saving...", "Saving mosaic image data...", std::max<int>(1, int(all.size())), this);
  std::string imagePath = mosaicImagePath(path);
  try {
    MosaicText text;
    text.imagePath = std::filesystem::absolute(imagePath).string();
    std::vector<std::shared_ptr<const NdArray>> images;
    // Lines and images are collected in the same order, because loading pairs line i with image i.
    for (const auto& t : all) {
      auto [lo, hi] = t->histogramScale();
      text.lines.push_back({t->pos()[0], t->pos()[1], t->pos()[2], t->size()[0], t->size()[1], t->rows(), t->cols(), lo,
                            hi, t->layer()});
      images.push_back(t->textureData());
    }
    writeMosaicText(path, text);
    writeMosaicImages(imagePath, images);
    progress.Update(int(all.size()));
  } catch (...) {
    std::string why = currentExceptionText();
    log::error("Saving the mosaic to {} failed: {}", path, why);
    showMessage(fmt::format("I was unable to save the mosaic to\n{}\nThe error message was:\n\n{}", path, why), this);
  }
  progress.Destroy();
}

void MosaicCanvas::loadTiles(const std::string& path) {
  // Loading runs on its own thread so that addImage can wait for room while the GUI thread goes on
  // making tiles.
  callInNewThread("mosaic loader", [this, path] {
    LoadResult r = loadTilesNow(path);
    if (!r.ok) showMessage(r.message);
  });
}

// Reads the text file, opens the image file it names, checks the lines, then queues the tiles.
// Failures come back in the result's message; a mismatch in counts is only a warning, and the
// smaller count is loaded.
MosaicCanvas::LoadResult MosaicCanvas::loadTilesNow(const std::string& path) {
  LoadResult result;
  MosaicText text;
  try {
    text = readMosaicText(path);
  } catch (const MosaicFileError& e) {
    result.message = e.what();
    if (result.message.starts_with("Failed to load line")) result.message = loadFailedLine(e.what());
    log::error("{}", result.message);
    return result;
  }
  std::unique_ptr<MosaicImages> images;
  try {
    images = std::make_unique<MosaicImages>(text.imagePath);
  } catch (...) {
    result.message = fmt::format(
        "I was unable to load the MRC file at\n{}\nholding the tile data. The error message was:\n\n{}\n\nPlease "
        "verify that the file path is correct and the file is valid.",
        text.imagePath, currentExceptionText());
    log::error("{}", result.message);
    return result;
  }
  const int64_t lines = static_cast<int64_t>(text.lines.size());
  if (images->count() > lines)
    result.warning = fmt::format("Loading mosaic with {} images; only have positioning information for {}.",
                                 images->count(), lines);
  else if (images->count() < lines)
    result.warning = fmt::format("Loading mosaic with {} images; have positioning information for {}: the lines "
                                 "past the last image are left out.",
                                 images->count(), lines);
  if (!result.warning.empty()) log::warning("{}", result.warning);
  const int64_t n = std::min(images->count(), lines);
  // Every line is checked against the image file before the first tile goes in.
  for (int64_t i = 0; i < n; ++i) {
    const MosaicTileLine& l = text.lines[i];
    if (l.rows > images->rows() || l.cols > images->cols()) {
      result.message = loadFailedLine(
                                   fmt::format("Failed to load line {} of file {}: {} x {} pixels do not fit the "
                                               "image file's {} x {}.",
                                               i, path, l.rows, l.cols, images->rows(), images->cols()));
      log::error("{}", result.message);
      return result;
    }
  }
  ProgressDialog progress("Loading...", "Loading mosaic image data...", std::max<int>(1, int(n)));
  Store& s = store();
  size_t before = tileCount();
  for (int64_t i = 0; i < n; ++i) {
    const MosaicTileLine& l = text.lines[i];
    try {
      addImage(images->tile(i, l.rows, l.cols), {l.x, l.y, l.z}, {l.width, l.height}, {l.histMin, l.histMax}, l.layer);
    } catch (...) {
      result.message = loadFailedLine(fmt::format("Failed to load line {} of file {}: {}.", i, path,
                                                                 currentExceptionText()));
      reportCurrentException("Loading the mosaic");
      progress.Destroy();
      return result;
    }
    progress.Update(int(i + 1));
  }
  // Wait for the tiles to be made, giving up once the list has stopped growing for a second.
  {
    std::unique_lock lock(s.tilesMutex);
    size_t last = s.tiles.size();
    // With 40 tiles before and 25 loaded, this waits for 65. Each change in the list starts a new
    // one-second wait, so slow progress is tolerated, while images that never become tiles cannot
    // block it for ever.
    while (s.tiles.size() < before + size_t(n)) {
      if (!s.tilesChanged.wait_for(lock, std::chrono::seconds(1), [&] { return s.tiles.size() != last; })) break;
      last = s.tiles.size();
    }
    result.added = s.tiles.size() - std::min(before, s.tiles.size());
  }
  progress.Destroy();
  events::publish(events::MOSAIC_UPDATE);
  result.ok = true;
  return result;
}

// ---- store ----

std::vector<MegaTile*> MosaicCanvas::megaTiles() {
  std::vector<MegaTile*> out;
  for (auto& m : store().megaTiles) out.push_back(m.get());
  return out;
}
size_t MosaicCanvas::pendingCount() { return store().pending.size(); }
size_t MosaicCanvas::pendingHighWater() { return store().pending.highWater(); }
size_t MosaicCanvas::pendingDropped() { return store().pending.droppedCount(); }
// Takes effect only when the megatile grid is next built, since initGL reads it just then.
void MosaicCanvas::setMegatileEdgeLimit(int edge) { store().megaEdgeLimit = edge; }

// Empties the tiles and the queue. With a canvas still open it throws, because GL objects could
// then still be in use.
void MosaicCanvas::resetStore() {
  Store& s = store();
  if (!s.canvases.empty()) throw std::logic_error("the mosaic store is reset only without a canvas");
  std::lock_guard lock(s.tilesMutex);
  s.tiles.clear();
  s.pending.clear();
}

}  // namespace vantrel::gui
