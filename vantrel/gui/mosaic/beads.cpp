// "Mark bead centers": the user drags over the tiles to scan; isolated beads found in them are
// focused one by one with a sweep in Z, and a small site is marked on each.
#include <fmt/format.h>
#include <wx/progdlg.h>

#include <cstdio>

#include "vantrel/depot.h"
#include "vantrel/gui/mosaic/window.h"
#include "vantrel/handlers/objective.h"
#include "vantrel/interfaces/beadFinder.h"
#include "vantrel/interfaces/imager.h"
#include "vantrel/util/imageMath.h"
#include "vantrel/util/threads.h"

namespace vantrel::gui {

namespace {

// Gathers a tile's position, size and pixels into the plain form that findBeads takes.
TileImage tileImage(const Tile& tile) {
  return {tile.pos()[0], tile.pos()[1], tile.pos()[2], tile.size()[0], tile.size()[1], tile.textureData()};
}

double brightest(const NdArray& image) { return imageMath::dataRange(image).max; }

}  // namespace

void MosaicWindow::selectTilesForBeads() {
  // Only arms the selection; the scan starts when the callback receives the two corners of the
  // drag.
  selectTilesFunc_ = [this](MosaicCanvas::Point a, MosaicCanvas::Point b) { markBeadCenters(a, b); };
}

void MosaicWindow::markBeadCenters(MosaicCanvas::Point start, MosaicCanvas::Point end) {
  // One drag serves one scan, so the selection callback and the delete mode are switched off
  // first.
  selectTilesFunc_ = nullptr;
  deletingTiles_ = false;
  auto tiles = canvas_->getTilesIntersecting(start, end);
  std::vector<TileImage> images;
  for (auto& t : tiles) images.push_back(tileImage(*t));

  wxProgressDialog progress("Finding bead centers", "Scanning mosaic...", std::max<int>(1, int(images.size())), this,
                            wxPD_CAN_ABORT | wxPD_AUTO_HIDE);
  std::vector<BeadSite> found = findBeads(
      images, images, [&](size_t done) { return progress.Update(int(done)); },
      [](const TileImage& tile, const std::string& error) {
        std::printf("Failed to get tile data at (%g, %g, %g): %s\n", tile.x, tile.y, tile.z, error.c_str());
        std::fflush(stdout);
      });
  std::vector<BeadSite> beads = filterBeads(found);

  auto active = depot().getActiveCameras();
  if (!active.empty()) {
    const std::string imageEvent = events::named(events::NEW_IMAGE, active.front()->name);
    auto cam = std::dynamic_pointer_cast<CameraHandler>(active.front());
    // The exposure is divided by 1000 before CAMERA_TIMEOUT is added, so an exposure of 200 adds
    // 0.2 to the wait.
    double timeout = (cam ? cam->getExposureTime().toDouble() / 1000 : 0) + CAMERA_TIMEOUT;
    // Bead positions are sample coordinates: the stage goes there plus the objective's offset,
    // as a visit to a site does.
    auto off = currentOffset();
    for (const BeadSite& bead : beads) {
      double bestOffset = 0, bestMax = -1e300;
      bool any = false;
      // Tries 21 heights from -1.0 to +1.0 around the bead in steps of 0.1. Integer steps avoid
      // accumulated rounding, so step 0 is exactly the bead's own height.
      for (int step = -10; step <= 10; ++step) {
        double dz = step / 10.0;
        stageMover::get().goTo({bead.pos[0] + off[0], bead.pos[1] + off[1], bead.pos[2] + off[2] + dz}, true);
        Value got = events::executeAndWaitForOrTimeout(
            imageEvent, [] { imager::get().takeImage(true); }, timeout, "bead focus image");
        const Value& first = got.isSequence() ? (got.asList().empty() ? got : got.asList()[0]) : got;
        if (!first.isArray()) return;  // aborted
        double m = brightest(*first.asArray());
        // The sharpest height is taken to be the one with the brightest pixel. On a tie the lower
        // height, tried first, wins.
        if (!any || m > bestMax) {
          bestMax = m;
          bestOffset = dz;
          any = true;
        }
      }
      // Sites are stored in sample coordinates, so the focus offset is added but the objective's
      // offset is not. A bead at Z 50 that is brightest at step 3 gets a site at Z 50.3.
      Site site({bead.pos[0], bead.pos[1], bead.pos[2] + bestOffset}, std::string("beads"), SITE_COLORS[0].rgb, 2);
      callInMainThread([site] { stageMover::get().saveSite(site); });
    }
  }
  progress.Destroy();
  canvas_->Refresh(false);
}

}  // namespace vantrel::gui
