/*
 * Builds the mosaic window and turns its buttons, site list, mouse and stage events into work for
 * the canvas, the stage mover and the loop thread. Everything shared with that thread sits in
 * `loop_`: flags and the run signal are set directly, while overlap, camera and focal plane are
 * copied there under its mutex. Deleting and rescaling tiles goes through `pausingMosaic`, which
 * holds the loop's signal down meanwhile. Sites belong to the stage mover; the list shows them as
 * text, and a site is found again by the number in its entry. Questions to the user go through
 * `mosaicQuestions`, and one global pointer serves the keyboard and joystick hooks.
 */
#include "vantrel/gui/mosaic/window.h"

#include <fmt/format.h>
#include <wx/button.h>
#include <wx/filedlg.h>
#include <wx/listbox.h>
#include <wx/menu.h>
#include <wx/msgdlg.h>
#include <wx/panel.h>
#include <wx/sizer.h>

#include <cmath>
#include <cstdio>

#include "vantrel/depot.h"
#include "vantrel/gui/camera/window.h"
#include "vantrel/gui/dialogs/getNumberDialog.h"
#include "vantrel/gui/dialogs/gridSitesDialog.h"
#include "vantrel/gui/dialogs/offsetSitesDialog.h"
#include "vantrel/gui/exceptionBox.h"
#include "vantrel/gui/guiUtils.h"
#include "vantrel/gui/joystick.h"
#include "vantrel/gui/keyboard.h"
#include "vantrel/gui/macroStage/primitiveDrawable.h"
#include "vantrel/gui/mosaic/loopShared.h"
#include "vantrel/gui/util/ftgl.h"
#include "vantrel/handlers/objective.h"
#include "vantrel/interfaces/imager.h"
#include "vantrel/interfaces/siteGrid.h"
#include "vantrel/util/files.h"
#include "vantrel/util/threads.h"
#include "vantrel/util/userConfig.h"

namespace vantrel::gui {

namespace {

// Set by `makeWindow` and cleared by the destructor; the hooks test it because they stay installed
// after the window has gone.
MosaicWindow* gWindow = nullptr;

void defaultPopup(wxWindow* window, wxMenu& menu) { placeMenuAtMouse(window, &menu); }

}  // namespace

MosaicQuestions& mosaicQuestions() {
  // Made on first use and returned by non-const reference, so a caller can replace single
  // questions with its own functions.
  static MosaicQuestions q{
      [](wxWindow* parent, const std::string& message, bool save) -> std::string {
        long style = save ? (wxFD_SAVE | wxFD_OVERWRITE_PROMPT) : (wxFD_OPEN | wxFD_FILE_MUST_EXIST);
        wxString dir;
        // Without a save directory the dialog still opens, with no starting folder given.
        try {
          dir = wxString::FromUTF8(files::getUserSaveDir().string());
        } catch (...) {
        }
        wxFileDialog dialog(parent, wxString::FromUTF8(message), dir, "", "*.txt", style);
        // Cancelling gives an empty string, which the callers take as no choice made.
        if (dialog.ShowModal() != wxID_OK) return {};
        return dialog.GetPath().utf8_string();
      },
      [](const std::string& text, const std::string& title) {
        return getUserPermission(wxString::FromUTF8(text), wxString::FromUTF8(title));
      },
      [](const std::string& text, const std::string& title) {
        wxMessageBox(wxString::FromUTF8(text), wxString::FromUTF8(title), wxOK);
      },
      [](wxWindow* parent, const std::string& title, const std::string& prompt, const std::string& defaultValue) {
        return getNumberFromUser(parent, wxString::FromUTF8(title), wxString::FromUTF8(prompt),
                                 wxString::FromUTF8(defaultValue));
      },
      [](wxWindow* parent) { return askSiteOffset(parent); },
      defaultPopup,
  };
  return q;
}

// ---- RunSignal ----

void RunSignal::set() {
  {
    // The flag changes under the lock; otherwise a waiter that had just tested it and was about to
    // sleep could miss the notification.
    std::lock_guard l(mutex_);
    set_ = true;
  }
  cv_.notify_all();
}

// No notification is needed, since waiters look for the flag being set and not for it being
// cleared.
void RunSignal::clear() {
  std::lock_guard l(mutex_);
  set_ = false;
}

bool RunSignal::isSet() const {
  std::lock_guard l(mutex_);
  return set_;
}

// Returns at once if the signal is already set, and leaves it set. The stop flag lies outside this
// mutex and wakes nobody by itself, so whoever raises it must call `set` afterwards. A raised stop
// flag gives false even when the signal is set.
bool RunSignal::wait(const std::atomic<bool>& stop) {
  std::unique_lock l(mutex_);
  cv_.wait(l, [&] { return set_ || stop.load(); });
  return !stop.load();
}

// ---- the window ----

MosaicWindow::MosaicWindow(wxWindow* parent)
    : wxFrame(parent, wxID_ANY, "Mosaic view", wxPoint(1280, 456), wxSize(878, 560),
              wxCAPTION | wxMINIMIZE_BOX | wxRESIZE_BORDER | wxFRAME_NO_TASKBAR),
      MosaicCommon(this, 96),
      alive_(std::make_shared<std::atomic<bool>>(true)),
      loop_(std::make_shared<LoopShared>()) {
  loop_->window = this;
  // The overlap is in percent and is remembered in the user's configuration; 0 applies until one
  // has been stored.
  overlap_ = userConfig::getValue("mosaicTileOverlap", Value(0.0)).asDouble();
  loop_->overlap = overlap_;

  panel_ = new wxPanel(this);
  auto* row = new wxBoxSizer(wxHORIZONTAL);
  auto* column = new wxBoxSizer(wxVERTICAL);
  const wxSize buttonSize(SIDEBAR_WIDTH, -1);
  // The label is both the text first shown and the key for `button`, so renaming one here means
  // changing the lookups too. An empty right action gets no right-click handler.
  struct Command {
    const char* label;
    Action left, right;
    const char* tooltip;
  };
  const Command commands[] = {
      {"Run mosaic", [this] { displayMosaicMenu(); }, [this] { continueMosaic(); },
       "Generate a map of the sample by stitching together images collected with the current lights and one "
       "camera. Click the Abort button to stop. Right-click to continue a previous mosaic."},
      {"Find stage", [this] { centerCanvas(); }, {},
       "Center the mosaic view on the stage and reset the zoom level"},
      {"Delete tiles", [this] { onDeleteTiles(); }, [this] { onDeleteAllTiles(); },
       "Left-click and drag to select mosaic tiles to delete. This can free up graphics memory on the computer. "
       "Click this button again when you are done. Right-click to delete every tile in the mosaic."},
      {"Rescale tiles", [this] { autoscaleTiles(); }, [this] { displayRescaleMenu(); },
       "Rescale each tile's black- and white-point. Left-click to scale each tile individually. Right-click to "
       "select a camera's scaling to use instead."},
      {"Save mosaic", [this] { saveMosaic(); }, {},
       "Save the mosaic to disk, so it can be recovered later. This will generate two files: a .txt file and a "
       ".mrc file. Load the .txt file to recover the mosaic."},
      {"Load mosaic", [this] { loadMosaic(); }, {},
       "Load a mosaic file that was previously saved. Make certain you load the .txt file, not the .mrc file."},
      {"Calculate focal plane", [this] { setFocalPlane(); }, [this] { clearFocalPlane(); },
       "Calculate the focal plane of the sample, assuming that the currently-selected sites are all in focus, and "
       "that the sample is flat. Right-click to clear the focal plane settings.Once the focal plane is set, all "
       "motion in the mosaic window (including when making mosaics) will stay in the focal plane."},
      {"Mark bead centers", [this] { selectTilesForBeads(); }, {},
       "Allows you to select mosaic tiles and search for isolated beads in them. A site will be placed over each "
       "one. This is useful for collecting PSFs."},
  };
  for (const Command& c : commands)
    column->Add(makeButton(panel_, c.label, c.left, c.right, c.tooltip, buttonSize), 0, wxEXPAND);

  sitesPanel_ = new wxPanel(panel_, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxBORDER_SUNKEN);
  auto* sitesSizer = new wxBoxSizer(wxVERTICAL);
  // The list sorts its entries, so a row's index says nothing about the order of adding; rows are
  // matched to sites by the number in their text.
  siteList_ = new wxListBox(sitesPanel_, wxID_ANY, wxDefaultPosition, wxSize(SIDEBAR_WIDTH, -1), 0, nullptr,
                            wxLB_SORT | wxLB_EXTENDED);
  sitesSizer->Add(siteList_, 1, wxEXPAND);
  siteList_->Bind(wxEVT_LISTBOX, [this](wxCommandEvent&) { onSelectSite(); });
  siteList_->Bind(wxEVT_LISTBOX_DCLICK, [this](wxCommandEvent& e) {
    try {
      // The entry double-clicked, whatever else is selected.
      int id = e.GetSelection() >= 0 ? siteNumberOfEntry(siteList_->GetString(unsigned(e.GetSelection())).utf8_string()) : -1;
      if (id >= 0 && stageMover::get().doesSiteExist(id))
        stageMover::get().goToSite(id);
      else
        goToSelectedSite();
    } catch (...) {
      reportCurrentException("Moving to the site");
    }
  });
  const Command siteCommands[] = {
      {"Mark site", [this] { saveSite(); }, [this] { displaySiteMakerMenu(); },
       "Remember the current stage position for later. Right-click to change the marker color."},
      {"Make grid of sites", [this] { showGridSitesDialog(this); }, {}, "Generate a 2D array of sites."},
      {"Delete selected sites", [this] { deleteSelectedSites(); }, {}, "Delete the selected sites."},
      {"Adjust selected sites", [this] { offsetSelectedSites(); }, {}, "Move the selected sites by some offset."},
      {"Save sites to file", [this] { saveSitesToFile(); }, {},
       "Save the site positions to a file for later recovery."},
      {"Load saved sites", [this] { loadSavedSites(); }, {},
       "Load sites from a file previously generated by the \"Save sites to file\" button."},
  };
  for (const Command& c : siteCommands)
    sitesSizer->Add(makeButton(sitesPanel_, c.label, c.left, c.right, c.tooltip, buttonSize), 0, wxEXPAND);
  sitesPanel_->SetSizer(sitesSizer);
  column->Add(sitesPanel_, 1, wxEXPAND);
  row->Add(column, 0, wxEXPAND);

  makeCanvas(panel_, wxSize(878 - SIDEBAR_WIDTH, 560));
  row->Add(canvas_, 1, wxEXPAND);
  panel_->SetSizer(row);
  Bind(wxEVT_SIZE, [this](wxSizeEvent& e) {
    panel_->SetSize(GetClientSize());
    panel_->Layout();
    // Skipping lets the frame's default size handling run as well.
    e.Skip();
  });
  for (auto type : {wxEVT_LEFT_DOWN, wxEVT_LEFT_UP, wxEVT_LEFT_DCLICK, wxEVT_MOTION, wxEVT_MOUSEWHEEL, wxEVT_RIGHT_DOWN})
    Bind(type, [this](wxMouseEvent& e) { onMouse(e); });

  auto repaintOnXY = [this](const events::Event& e) {
    // The first argument is the axis. The view shows X and Y, so a Z event needs no repaint.
    if (!e.args.empty() && e.args[0].isNumber() && e.args[0].asInt() < 2) canvas_->Refresh(false);
  };
  subscribe(events::STAGE_POSITION, repaintOnXY);
  subscribe("stage step size", repaintOnXY);
  subscribe("soft safety limit", repaintOnXY);
  subscribe("objective change", [this](const events::Event& e) { onObjectiveChange(e); });
  subscribe(events::USER_ABORT, [this](const events::Event&) { onAbort(); });
  subscribe("new site", [this](const events::Event& e) {
    if (auto site = e.args.at(0).refAs<Site>()) addSiteEntry(*site);
    canvas_->Refresh(false);
  });
  subscribe("site deleted", [this](const events::Event& e) {
    if (auto site = e.args.at(0).refAs<Site>()) removeSiteEntry(site->uniqueID);
    canvas_->Refresh(false);
  });
  subscribe(events::MOSAIC_UPDATE, [this](const events::Event&) { canvas_->Refresh(false); });

  // Key events go to the window that has the focus, so the handlers are set on the frame, both
  // panels and the canvas.
  for (wxWindow* w : {static_cast<wxWindow*>(this), static_cast<wxWindow*>(panel_), static_cast<wxWindow*>(canvas_),
                      static_cast<wxWindow*>(sitesPanel_)})
    setKeyboardHandlers(w);
  // Sites made before this window was subscribed had no event reach it, so they are listed here.
  if (stageMover::exists())
    for (const Site& s : stageMover::get().getAllSites()) addSiteEntry(s);
}

MosaicWindow::~MosaicWindow() {
  // Each subscription was given this flag, so it is lowered before anything else is taken apart.
  alive_->store(false);
  for (auto& [name, id] : subscriptions_) events::unsubscribe(name, id);
  {
    std::lock_guard l(loop_->mutex);
    // The loop's GUI-thread calls test this pointer; since the destructor runs on the same thread,
    // they find either a whole window or null.
    loop_->window = nullptr;
  }
  // `quit` comes before the signal: in the other order the loop could wake, see no quit and start
  // another pass.
  loop_->quit = true;
  loop_->shouldContinue.set();
  if (gWindow == this) gWindow = nullptr;
}

void MosaicWindow::subscribe(const std::string& event, std::function<void(const events::Event&)> onGuiThread) {
  // Name and id are kept together because the destructor needs both to unsubscribe.
  subscriptions_.emplace_back(event, subscribeOnGuiThread(event, alive_, std::move(onGuiThread), "Mosaic window"));
}

wxButton* MosaicWindow::makeButton(wxWindow* parent, const std::string& label, Action left, Action right,
                                   const std::string& tooltip, wxSize size) {
  auto* b = new wxButton(parent, wxID_ANY, wxString::FromUTF8(label), wxDefaultPosition, size);
  b->SetToolTip(wxString::FromUTF8(tooltip));
  b->Bind(wxEVT_BUTTON, guarded(label.c_str(), left));
  // A wxButton has no command event for the right button, so the raw mouse event is used, and
  // exceptions are caught here as `guarded` does not wrap it.
  if (right)
    b->Bind(wxEVT_RIGHT_DOWN, [label, right](wxMouseEvent&) {
      try {
        right();
      } catch (...) {
        reportCurrentException(label.c_str());
      }
    });
  // The key stays the first label even after `SetLabel`, so "Run mosaic" still finds the button
  // while it reads "Stop mosaic".
  nameToButton_[label] = b;
  return b;
}

wxButton* MosaicWindow::button(const std::string& label) const {
  auto it = nameToButton_.find(label);
  return it == nameToButton_.end() ? nullptr : it->second;
}

// ---- navigation ----

void MosaicWindow::moveToClickedPoint(std::array<double, 2> target) {
  {
    // Taking this lock waits out a move the loop has under way, so the GUI thread can block for
    // that long. It is released before `goTo` starts the new move.
    std::lock_guard stopped(loop_->moveMutex);
    if (isMosaicRunning()) onAbort();
  }
  goTo(target);
}

void MosaicWindow::popupMenu(wxMenu& menu) { mosaicQuestions().popupMenu(canvas_, menu); }

void MosaicWindow::transferCameraImage() {
  HandlerPtr camera;
  // The camera last chosen for a mosaic is preferred while it is enabled, and otherwise the first
  // active one. With neither, or before a first image, nothing is added.
  auto cam = std::dynamic_pointer_cast<CameraHandler>(camera_);
  if (cam && cam->getIsEnabled()) {
    camera = cam;
  } else {
    auto active = depot().getActiveCameras();
    if (!active.empty()) camera = active.front();
    cam = std::dynamic_pointer_cast<CameraHandler>(camera);
  }
  if (!cam) return;
  auto image = getImageForCamera(cam);
  if (!image) return;
  addCameraImage(cam, image);
  canvas_->Refresh(false);
}

// ---- tile commands ----

void MosaicWindow::showCameraMenu(const std::string& text, const std::function<void(const HandlerPtr&)>& action) {
  auto cameras = depot().getActiveCameras();
  // With a single active camera there is nothing to ask, so the action runs at once.
  if (cameras.size() == 1) {
    action(cameras.front());
    return;
  }
  wxMenu menu;
  int id = 1000;
  for (const HandlerPtr& h : cameras) {
    auto cam = std::dynamic_pointer_cast<CameraHandler>(h);
    std::string name = cam ? cam->descriptiveName() : h->name;
    // The text is a format string known at run time, hence `fmt::runtime`; it must have one place
    // for the camera's name.
    menu.Append(id, wxString::FromUTF8(fmt::format(fmt::runtime(text), name)));
    // The handler copies `action` and the camera, as both are needed after this iteration. The id
    // moves on here, after `Append` and `Bind` have used the same value.
    menu.Bind(wxEVT_MENU, guarded("Camera choice", [action, h] { action(h); }), id++);
  }
  mosaicQuestions().popupMenu(this, menu);
}

void MosaicWindow::setTileOverlap() {
  auto answer = mosaicQuestions().askNumber(GetParent(), "Set mosaic tile overlap.", "Tile overlap in %",
                                            fmt::format("{}", overlap_));
  if (!answer) return;
  try {
    size_t used = 0;
    double value = std::stod(*answer, &used);
    // `stod` stops at the first character it cannot use: "12abc" gives 12 with 2 of 5 characters
    // used and is refused. It also accepts "inf" and "nan", which the finite test turns away.
    if (used != answer->size() || !std::isfinite(value)) return;
    overlap_ = value;
  } catch (const std::exception&) {
    return;  // not a number: the overlap stays
  }
  {
    std::lock_guard l(loop_->mutex);
    // The loop reads this when it starts a spiral, so one already under way keeps its spacing.
    loop_->overlap = overlap_;
  }
  userConfig::setValue("mosaicTileOverlap", Value(overlap_));
}

void MosaicWindow::showDeletingTiles(bool deleting) {
  button("Delete tiles")->SetLabel(deleting ? "Stop deleting" : "Delete tiles");
}

void MosaicWindow::pausingMosaic(const std::function<void()>& operation) {
  bool wasRunning = loop_->shouldContinue.isSet();
  loop_->shouldContinue.clear();
  struct Resume {
    LoopShared& shared;
    bool on;
    // Resuming in a destructor means that an operation that throws still leaves a running mosaic
    // running, while one that was stopped before stays stopped.
    ~Resume() {
      if (on) shared.shouldContinue.set();
    }
  } resume{*loop_, wasRunning};
  operation();
}

void MosaicWindow::onDeleteAllTiles() {
  if (!mosaicQuestions().confirm("Are you sure you want to delete every tile in the mosaic?", "Delete confirmation"))
    return;
  deleteAllTilesConfirmed();
}

void MosaicWindow::deleteAllTilesConfirmed() {
  pausingMosaic([this] {
    canvas_->deleteAll();
    // The old spiral's place means nothing without its tiles, so the resumed loop begins a new one
    // at the present stage position.
    loop_->shouldRestart = true;
  });
}

void MosaicWindow::autoscaleTiles() {
  pausingMosaic([this] { canvas_->rescale(); });
}

void MosaicWindow::displayRescaleMenu() {
  showCameraMenu("Rescale according to {} camera", [this](const HandlerPtr& camera) {
    // The scaling is read when a camera is picked, and one pair of points then applies to the
    // tiles of the whole mosaic.
    pausingMosaic([this, camera] { canvas_->rescale(getCameraScaling(camera)); });
  });
}

void MosaicWindow::saveMosaic() {
  std::string path = mosaicQuestions().chooseFile(this, "Please select where to save the file.", true);
  if (!path.empty()) canvas_->saveTiles(path);
}

void MosaicWindow::loadMosaic() {
  std::string path = mosaicQuestions().chooseFile(this, "Please select the .txt file the mosaic was saved to.", false);
  if (!path.empty()) canvas_->loadTiles(path);
}

void MosaicWindow::onAbort() {
  // The thread is not ended, just sent to its wait, so the mosaic can be continued afterwards.
  loop_->shouldContinue.clear();
  onDeleteTiles(true);
}

// ---- sites ----

void MosaicWindow::saveSite(std::optional<std::array<double, 3>> color) {
  auto pos = stageMover::get().getPosition();
  offset_ = currentOffset();
  // The size is 0 until the crosshairs have been drawn with a camera; 512 pixels then stand in,
  // 51.2 at a pixel size of 0.1.
  if (crosshairBoxSize_ == 0) crosshairBoxSize_ = 512 * currentPixelSize();
  std::array<double, 3> rgb = color.value_or(SITE_COLORS[siteColor_].rgb);
  // The offset is taken off all three axes, so the site does not depend on the objective in use:
  // stage X 100 with an offset of 10 is stored as 90.
  stageMover::get().saveSite(
      Site({pos[0] - offset_[0], pos[1] - offset_[1], pos[2] - offset_[2]}, std::nullopt, rgb, crosshairBoxSize_));
  events::publish(events::MOSAIC_UPDATE);
}

void MosaicWindow::setSiteColor(size_t index) {
  // The index is not checked here and must lie within `SITE_COLORS`, as those from the colour menu
  // do.
  siteColor_ = index;
  button("Mark site")->SetLabel(wxString::FromUTF8(fmt::format("Mark site ({})", SITE_COLORS[index].name)));
}

void MosaicWindow::displaySiteMakerMenu() {
  wxMenu menu;
  int id = 1000;
  for (size_t i = 0; i < SITE_COLORS.size(); ++i) {
    menu.Append(id, wxString::FromUTF8(fmt::format("Mark sites in {}", SITE_COLORS[i].name)));
    // `i` is captured by value, as the handler runs after the loop variable has changed.
    menu.Bind(wxEVT_MENU, guarded("Site colour", [this, i] { setSiteColor(i); }), id++);
  }
  mosaicQuestions().popupMenu(this, menu);
}

void MosaicWindow::addSiteEntry(const Site& site) {
  siteList_->Append(wxString::FromUTF8(siteListEntry(site)));
}

void MosaicWindow::removeSiteEntry(int id) {
  for (unsigned i = 0; i < siteList_->GetCount(); ++i)
    if (siteNumberOfEntry(siteList_->GetString(i).utf8_string()) == id) {
      siteList_->Delete(i);
      // Deleting shifts the rows behind this one, so the search ends at the first match.
      break;
    }
  // Done even when no entry was found, so a deleted site does not stay among the highlighted ones.
  selectedSites_.erase(id);
}

void MosaicWindow::refreshSiteList() {
  siteList_->Clear();
  for (const Site& s : stageMover::get().getAllSites()) addSiteEntry(s);
}

// Walks the selection backwards: rows reported as 1, 4, 7 come back as 7, 4, 1. Entries whose site
// the stage mover no longer has are left out.
std::vector<Site> MosaicWindow::getSelectedSites() const {
  wxArrayInt selections;
  siteList_->GetSelections(selections);
  std::vector<Site> out;
  for (size_t i = selections.size(); i-- > 0;) {
    int id = siteNumberOfEntry(siteList_->GetString(unsigned(selections[i])).utf8_string());
    if (auto site = stageMover::get().getSite(id)) out.push_back(*site);
  }
  return out;
}

void MosaicWindow::onSelectSite() {
  // The set is rebuilt from the list, and `drawOverlay` highlights what it holds; the published
  // event brings the repaint.
  selectedSites_.clear();
  for (const Site& s : getSelectedSites()) selectedSites_.insert(s.uniqueID);
  events::publish(events::MOSAIC_UPDATE);
}

void MosaicWindow::goToSelectedSite() {
  auto sites = getSelectedSites();
  // The list was gathered backwards, so its last element is the first selected row that still has
  // a site.
  if (!sites.empty()) stageMover::get().goToSite(sites.back().uniqueID);
}

void MosaicWindow::deleteSelectedSites() {
  wxArrayInt selections;
  siteList_->GetSelections(selections);
  // The numbers are collected before anything is deleted, because each deletion shifts the rows
  // that the selection refers to.
  std::vector<int> ids;
  for (size_t i = selections.size(); i-- > 0;)
    ids.push_back(siteNumberOfEntry(siteList_->GetString(unsigned(selections[i])).utf8_string()));
  for (int id : ids) {
    selectedSites_.erase(id);
    // The site may already be gone from the stage mover; its entry is still removed below.
    if (stageMover::get().doesSiteExist(id)) stageMover::get().deleteSite(id);
    removeSiteEntry(id);
  }
  siteList_->SetSelection(wxNOT_FOUND);
  canvas_->Refresh(false);
}

void MosaicWindow::offsetSelectedSites() {
  auto sites = getSelectedSites();
  if (sites.empty()) return;
  auto delta = mosaicQuestions().askOffset(this);
  if (!delta) return;
  // Sites are kept by value in the stage mover: each is saved again with its number.
  for (Site s : sites) {
    // The old site goes first, so that the moved copy can take over its number. A delta of (5, 0,
    // -1) turns (10, 20, 3) into (15, 20, 2).
    stageMover::get().deleteSite(s.uniqueID);
    for (int i = 0; i < 3; ++i) s.position[i] += (*delta)[i];
    stageMover::get().saveSite(s);
  }
  refreshSiteList();
  canvas_->Refresh(false);
}

void MosaicWindow::saveSitesToFile() {
  std::string path = mosaicQuestions().chooseFile(this, "Please select where to save the file.", true);
  if (!path.empty()) stageMover::get().writeSitesToFile(path);
}

void MosaicWindow::loadSavedSites() {
  std::string path = mosaicQuestions().chooseFile(this, "Please select the file to load.", false);
  if (!path.empty()) stageMover::get().loadSites(path);
}

void MosaicWindow::setFocalPlane() {
  std::vector<Point3> points;
  for (const Site& s : getSelectedSites()) points.push_back(s.position);
  FocalPlaneFit fit = fitFocalPlane(points);
  if (!fit.plane) {
    // When no plane can be fitted, the user sees the fit's own explanation and an earlier plane
    // stays in force.
    mosaicQuestions().showMessage(fit.problem, "Insufficient input.");
    return;
  }
  for (size_t i = 0; i < points.size(); ++i)
    std::printf("Delta for (%g, %g, %g) is %g\n", points[i][0], points[i][1], points[i][2], fit.deltas[i]);
  std::printf("Average delta is %g with std %g\n", fit.meanDelta, fit.stdDelta);
  std::fflush(stdout);
  // Two copies are kept: this one for the GUI thread, and one under the lock that the loop reads
  // before each move, so a running mosaic follows the new plane from its next move.
  focalPlaneParams_ = fit.plane;
  std::lock_guard l(loop_->mutex);
  loop_->plane = focalPlaneParams_;
}

void MosaicWindow::clearFocalPlane() {
  // Both copies have to go, or the loop would still move in the old plane.
  focalPlaneParams_.reset();
  std::lock_guard l(loop_->mutex);
  loop_->plane.reset();
}

// ---- the single window ----

namespace mosaicWindow {

MosaicWindow* makeWindow(wxWindow* parent) {
  gWindow = new MosaicWindow(parent);
  gWindow->Show();
  gWindow->centerCanvas();
  // The hooks capture no window and look up the global pointer when called, so a hook used after
  // the window has closed does nothing.
  keyboardHooks().transferCameraImage = [] { transferCameraImage(); };
  joystickHooks().centerCanvas = [] {
    if (gWindow) gWindow->centerCanvas();
  };
  // This path asks for no camera: the loop uses the one chosen last if it is active, and otherwise
  // the first active one.
  joystickHooks().toggleMosaic = [] {
    if (gWindow) gWindow->toggleMosaic();
  };
  joystickHooks().zoomMosaic = [](double factor) {
    if (gWindow) gWindow->canvas()->multiplyZoom(factor);
  };
  joystickHooks().dragMosaic = [](double dx, double dy) {
    if (gWindow) gWindow->canvas()->dragView({dx, dy});
  };
  return gWindow;
}

// Null before `makeWindow` and after the window is destroyed, so callers must test it.
MosaicWindow* window() { return gWindow; }

void transferCameraImage() {
  if (gWindow) gWindow->transferCameraImage();
}

}  // namespace mosaicWindow

}  // namespace vantrel::gui
