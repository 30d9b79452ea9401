#pragma once
// MosaicCanvas: the OpenGL window of the mosaic. All canvases share one store: the tiles, the
// megatiles, the images waiting to become tiles and one GL context. Images come in from any
// thread and become tiles in the GUI thread's idle time; close up every visible tile is drawn,
// zoomed out (below one window pixel per micrometre) the megatiles they were painted into.
// Mosaic coordinates are micrometres, Y up, X mirrored with respect to the stage.
#include <epoxy/gl.h>  // before any wx GL header
#include <wx/glcanvas.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "vantrel/gui/mosaic/tile.h"
#include "vantrel/util/ndarray.h"

namespace vantrel::gui {

inline constexpr double ZOOM_SWITCHOVER = 1;  // window pixels per micrometre
inline constexpr size_t BUFFER_LENGTH = 32;

class MosaicCanvas : public wxGLCanvas {
 public:
  // ((x minimum, x maximum), (y minimum, y maximum)) in stage micrometres.
  using StageLimits = std::array<std::array<double, 2>, 2>;
  using OverlayCallback = std::function<void()>;
  using MouseCallback = std::function<void(wxMouseEvent&)>;
  using Point = std::array<double, 2>;
  using TileList = std::vector<std::shared_ptr<Tile>>;

  MosaicCanvas(wxWindow* parent, StageLimits stageHardLimits, OverlayCallback overlayCallback = {},
               MouseCallback mouseCallback = {}, wxWindowID id = wxID_ANY, const wxPoint& pos = wxDefaultPosition,
               const wxSize& size = wxDefaultSize, long style = 0);
  ~MosaicCanvas() override;

  // Any thread. Another thread waits while BUFFER_LENGTH images are pending; the GUI thread,
  // which alone makes room, never waits: it makes the oldest pending tile at once, or drops the
  // oldest pending image while GL is not ready yet. An element type that tiles do not take
  // throws "Unsupported data mode <type>" here.
  void addImage(std::shared_ptr<const NdArray> data, std::array<double, 3> pos, std::array<double, 2> size,
                Tile::Scalings scalings = {}, int layer = 0);

  // A snapshot of the tile list (safe on any thread).
  TileList getTiles() const;
  size_t tileCount() const;
  // The tiles (of `allowed`, or all) touching the rectangle spanned by two corners in any order.
  TileList getTilesIntersecting(Point start, Point end, const std::optional<TileList>& allowed = {}) const;
  void deleteTilesIntersecting(Point start, Point end);
  // On the GUI thread (queued there from elsewhere): releases and removes the tiles, paints again
  // the megatiles touching any of them, repaints, publishes "mosaic update".
  void deleteTilesList(TileList tiles);
  void deleteAll();
  // On the GUI thread: every tile gets this histogram scale, or its own data range without one.
  void rescale(std::optional<std::pair<double, double>> minMax = {});

  void zoomTo(double x, double y, double scale);
  void multiplyZoom(double factor);
  void dragView(Point delta);
  // Window pixels (y down) to micrometres with X already back in the stage's sense.
  Point mapScreenToCanvas(Point p) const;
  MosaicBox getViewBox() const;
  double dx() const { return dx_; }
  double dy() const { return dy_; }
  double scale() const { return scale_; }

  // On the GUI thread. Failures are shown in a message naming the file.
  void saveTiles(const std::string& path);
  // Starts loading on a new thread; returns at once.
  void loadTiles(const std::string& path);
  struct LoadResult {
    bool ok = false;
    size_t added = 0;
    std::string message;  // shown to the user when not ok
    std::string warning;  // logged
  };
  // The loader's body, on the calling thread (not the GUI thread, which makes the tiles).
  LoadResult loadTilesNow(const std::string& path);

  // Draws and swaps now (paint events do the same).
  void drawNow();
  uint64_t paintCount() const { return paintCount_; }
  bool lastPaintUsedMegatiles() const { return lastUsedMegatiles_; }
  // With capture on, each repaint keeps what it drew (read before the swap): tests and the
  // bench check pixels through it.
  void setCapture(bool on) { capture_ = on; }
  std::array<int, 3> capturedPixel(int x, int y) const;  // y downwards

  // The shared store, for tests and the bench.
  static std::vector<MegaTile*> megaTiles();
  static size_t pendingCount();
  static size_t pendingHighWater();
  static size_t pendingDropped();
  // Caps the megatile edge (0: GL's own limit); takes effect for a store without megatiles yet.
  static void setMegatileEdgeLimit(int edge);
  // Forgets every tile and pending image. Only while no canvas exists (no textures are held).
  static void resetStore();

 private:
  struct Store;
  static Store& store();
  void onPaint(wxPaintEvent& event);
  void onIdle(wxIdleEvent& event);
  bool ensureGL();
  void initGL();
  void buildMegatileGrid();
  static MosaicCanvas* glCanvas();
  static TileList allTiles();
  static void makeTiles(double budgetSeconds, size_t maxCount);
  static void repaintAll();
  static void deleteOnGuiThread(const TileList& tiles);
  static void rescaleOnGuiThread(std::optional<std::pair<double, double>> minMax);

  StageLimits stageHardLimits_;
  OverlayCallback overlayCallback_;
  MouseCallback mouseCallback_;
  double dx_ = 0, dy_ = 0, scale_ = 1.0;
  bool glReady_ = false;
  bool renderFailed_ = false;
  bool lastUsedMegatiles_ = false;
  uint64_t paintCount_ = 0;
  bool capture_ = false;
  int capturedWidth_ = 0, capturedHeight_ = 0;
  std::vector<unsigned char> captured_;
};

}  // namespace vantrel::gui
