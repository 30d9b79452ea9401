#pragma once
// The touchscreen window: what a user at a touch display needs to find and image a sample.
// Left, a column of large buttons (sample load and unload, objective change, the mosaic
// commands, a toggle per light with power and exposure steppers, an enable button per camera);
// in the middle a mosaic canvas sharing the mosaic window's tiles, sites and overlay; right, the
// XY and Z stage displays and the Z step buttons.
#include <wx/frame.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "vantrel/gui/macroStage/macroStageZ.h"
#include "vantrel/gui/mosaic/common.h"

class wxAnyButton;
class wxPanel;
class wxStaticText;

namespace vantrel::gui {

class MacroStageXY;
class MosaicWindow;
class SetVariable;
class LightToggleButton;

inline constexpr int TOUCHSCREEN_COLUMN_WIDTH = 300;
inline const wxColour TOUCHSCREEN_BACKGROUND(160, 160, 160);

// From the "stage" section of the configuration.
struct TouchScreenSettings {
  std::optional<double> loadPosition;    // micrometres
  std::optional<double> unloadPosition;  // micrometres
  StageAltitudes altitudes;
};

class TouchScreenWindow : public wxFrame, public MosaicCommon {
 public:
  explicit TouchScreenWindow(wxWindow* parent, TouchScreenSettings settings = {});
  ~TouchScreenWindow() override;

  // A button of the column or the Z grid, by its label ("Load/Unload", "Run mosaic", "Up", ...).
  wxAnyButton* button(const std::string& label) const;
  MacroStageXY* xyView() const { return xy_; }
  MacroStageZ* zView() const { return z_; }
  const std::vector<LightToggleButton*>& lightButtons() const { return lightButtons_; }
  // The steppers of a light, by the light's name (the power one only where a power handler exists).
  SetVariable* powerStepper(const std::string& light) const;
  SetVariable* exposureStepper(const std::string& light) const;
  bool sampleLoaded() const { return loaded_; }
  wxString sampleStateText() const;
  wxString objectiveText() const;
  wxString zPositionText() const;
  wxString zStepText() const;

  // The buttons' actions.
  void loadUnload();
  void changeObjective();
  void snapImage();
  void onDeleteAllTiles();
  void stepZ(int direction);
  void changeZStep(int direction);
  void refreshZ();

  // MosaicCommon: sites, focal plane and overlap are the mosaic window's.
  std::optional<FocalPlane> focalPlaneParams() const override;
  std::set<int> selectedSites() const override;
  void clearSelectedSites() override;
  void moveToClickedPoint(std::array<double, 2> target) override;
  void markSite(std::array<double, 3> color) override;
  void setTileOverlap() override;
  void popupMenu(wxMenu& menu) override;
  void showDeletingTiles(bool deleting) override;

 private:
  using Action = std::function<void()>;
  wxAnyButton* makeButton(wxWindow* parent, const std::string& label, const std::string& bitmap,
                          const std::string& pressedBitmap, Action left, Action right, const std::string& tooltip,
                          int size);
  wxPanel* makeButtonColumn(wxWindow* parent);
  void addLightRows(wxWindow* parent, wxSizer* sizer);
  void addCameraGrid(wxWindow* parent, wxSizer* sizer);
  wxSizer* makeZGrid(wxWindow* parent);
  void subscribe(const std::string& event, std::function<void(const events::Event&)> onGuiThread);
  void showObjective(const std::string& name);
  void setLoaded(bool loaded);
  void setToggle(const std::string& label, bool pressed);
  MosaicWindow* mosaic() const;

  TouchScreenSettings settings_;
  wxPanel* panel_ = nullptr;
  MacroStageXY* xy_ = nullptr;
  MacroStageZ* z_ = nullptr;
  wxStaticText* sampleState_ = nullptr;
  wxStaticText* objective_ = nullptr;
  wxStaticText* zPosition_ = nullptr;
  wxStaticText* zStep_ = nullptr;
  bool centred_ = false;
  bool loaded_ = false;
  std::map<std::string, wxAnyButton*> nameToButton_;
  std::vector<LightToggleButton*> lightButtons_;
  std::map<std::string, SetVariable*> powerSteppers_, exposureSteppers_;
  std::vector<std::pair<std::string, uint64_t>> subscriptions_;
  std::shared_ptr<std::atomic<bool>> alive_;
  std::shared_ptr<int> liveness_ = std::make_shared<int>(0);
};

namespace touchscreenWindow {
// Makes the single window, hidden until the user shows it.
TouchScreenWindow* makeWindow(wxWindow* parent, TouchScreenSettings settings = {});
TouchScreenWindow* window();
}  // namespace touchscreenWindow

}  // namespace vantrel::gui
