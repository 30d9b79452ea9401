#pragma once
// The mosaic window: command buttons and the site list on the left, the mosaic canvas with its
// overlay (sites, the stage and its field of view, limits, scale bar, stage primitives) on the
// right. The user pans, zooms and double-clicks to move the stage; "Run mosaic" runs a loop on
// its own thread that takes an image, adds it as a tile and steps the stage along a spiral.
#include <wx/frame.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "vantrel/events.h"
#include "vantrel/gui/mosaic/common.h"
#include "vantrel/handlers/camera.h"
#include "vantrel/interfaces/focalPlane.h"
#include "vantrel/interfaces/stageMover.h"

class wxButton;
class wxListBox;
class wxMenu;
class wxPanel;

namespace vantrel::gui {

inline constexpr int SIDEBAR_WIDTH = 150;
inline constexpr double CAMERA_TIMEOUT = 1;  // seconds, on top of the exposure time

// A flag threads wait on: set while the mosaic loop is to run.
class RunSignal {
 public:
  void set();
  void clear();
  bool isSet() const;
  // Waits until set; false when `stop` becomes true first (checked on every wake).
  bool wait(const std::atomic<bool>& stop);

 private:
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  bool set_ = false;
};

// How the window asks the user; tests replace these with their own answers.
struct MosaicQuestions {
  // A file path, or empty when cancelled.
  std::function<std::string(wxWindow* parent, const std::string& message, bool save)> chooseFile;
  std::function<bool(const std::string& text, const std::string& title)> confirm;
  std::function<void(const std::string& text, const std::string& title)> showMessage;
  // The text of the one-field number dialog, or nothing when cancelled.
  std::function<std::optional<std::string>(wxWindow* parent, const std::string& title, const std::string& prompt,
                                           const std::string& defaultValue)>
      askNumber;
  std::function<std::optional<std::array<double, 3>>(wxWindow* parent)> askOffset;
  // Shows a popup menu; the default pops it up at the mouse.
  std::function<void(wxWindow* window, wxMenu& menu)> popupMenu;
};
MosaicQuestions& mosaicQuestions();

class MosaicWindow : public wxFrame, public MosaicCommon {
 public:
  explicit MosaicWindow(wxWindow* parent);
  ~MosaicWindow() override;

  void transferCameraImage();

  // The mosaic loop.
  void displayMosaicMenu();
  void generateMosaic(const HandlerPtr& camera);
  void continueMosaic();
  void toggleMosaic();
  bool isMosaicRunning() const;
  // Steps the loop has finished (an image added and the stage moved on), for tests.
  int mosaicSteps() const;
  void onAbort();

  // Tile commands.
  void onDeleteAllTiles();
  // Deletes every tile, pausing a running mosaic meanwhile (the caller has asked the user).
  void deleteAllTilesConfirmed();
  void autoscaleTiles();
  void displayRescaleMenu();
  void saveMosaic();
  void loadMosaic();
  double overlap() const { return overlap_; }

  // Sites.
  void saveSite(std::optional<std::array<double, 3>> color = std::nullopt);
  void setSiteColor(size_t index);
  void displaySiteMakerMenu();
  void onSelectSite();
  void goToSelectedSite();
  void deleteSelectedSites();
  void offsetSelectedSites();
  void saveSitesToFile();
  void loadSavedSites();
  std::vector<Site> getSelectedSites() const;
  wxListBox* siteList() const { return siteList_; }

  // The focal plane.
  void setFocalPlane();
  void clearFocalPlane();

  // Bead finder.
  void selectTilesForBeads();
  void markBeadCenters(MosaicCanvas::Point start, MosaicCanvas::Point end);

  wxButton* button(const std::string& label) const;

  // What the canvas's overlay and mouse handling ask of this window (the touchscreen asks the
  // same of it).
  std::optional<FocalPlane> focalPlaneParams() const override { return focalPlaneParams_; }
  std::set<int> selectedSites() const override { return selectedSites_; }
  void clearSelectedSites() override { selectedSites_.clear(); }
  void moveToClickedPoint(std::array<double, 2> target) override;
  void markSite(std::array<double, 3> color) override { saveSite(color); }
  void setTileOverlap() override;
  void popupMenu(wxMenu& menu) override;
  void showDeletingTiles(bool deleting) override;

 private:
  struct LoopShared;
  using Action = std::function<void()>;

  wxButton* makeButton(wxWindow* parent, const std::string& label, Action left, Action right,
                       const std::string& tooltip, wxSize size);
  void subscribe(const std::string& event, std::function<void(const events::Event&)> onGuiThread);
  void showCameraMenu(const std::string& text, const std::function<void(const HandlerPtr&)>& action);
  void pausingMosaic(const std::function<void()>& operation);
  void refreshSiteList();
  void addSiteEntry(const Site& site);
  void removeSiteEntry(int id);

  static void runLoop(std::shared_ptr<LoopShared> shared);

  wxPanel* panel_ = nullptr;
  wxPanel* sitesPanel_ = nullptr;
  wxListBox* siteList_ = nullptr;
  std::map<std::string, wxButton*> nameToButton_;
  std::vector<std::pair<std::string, uint64_t>> subscriptions_;
  std::shared_ptr<std::atomic<bool>> alive_;

  std::optional<FocalPlane> focalPlaneParams_;
  std::set<int> selectedSites_;

  double overlap_ = 0;
  size_t siteColor_ = 0;
  HandlerPtr camera_;
  std::shared_ptr<LoopShared> loop_;
};

namespace mosaicWindow {
// Makes the single window, shows it and centres the view on the stage.
MosaicWindow* makeWindow(wxWindow* parent);
MosaicWindow* window();
void transferCameraImage();
}  // namespace mosaicWindow

}  // namespace vantrel::gui
