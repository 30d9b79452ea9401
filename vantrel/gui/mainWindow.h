#pragma once
// The main window: the command buttons, the objective, camera and filter panels, every other
// device's controls, the lights, and the user's named light paths.
#include <wx/frame.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "vantrel/util/value.h"

class wxPanel;
class wxToggleButton;

namespace vantrel::gui {

class OptionButtons;
class EvtEmitter;
class LightControlsPanel;
class CameraControlsPanel;
class ObjectiveControls;
class FilterControls;

inline constexpr int MAX_WIDTH = 850;
inline constexpr int ROW_SPACER = 12;
inline constexpr int COL_SPACER = 8;

// What the experiment and file-viewer buttons open; set by the windows that provide them.
// Each receives the main window as parent. Unset hooks do nothing.
struct MainWindowHooks {
  std::function<void(wxWindow*)> showSingleSiteExperiment;
  std::function<void(wxWindow*)> showMultiSiteExperiment;
  std::function<void(wxWindow*)> viewLastFile;
};
MainWindowHooks& mainWindowHooks();

class Joystick;

class MainWindow : public wxFrame {
 public:
  MainWindow();
  ~MainWindow() override;

  // The light-path selector was used with `entry`.
  void setPath(const std::string& entry);
  void createNewPath();
  void onSaveExposureSettings(const std::string& name);
  void onLoadExposureSettings();

  const std::vector<std::string>& pathList() const { return pathList_; }
  const std::map<std::string, Value::Map>& paths() const { return paths_; }
  const std::string& currentPath() const { return currentPath_; }
  OptionButtons* pathButton() const { return pathButton_; }
  wxPanel* topPanel() const { return topPanel_; }
  wxToggleButton* videoButton() const { return videoButton_; }
  LightControlsPanel* lights() const { return lights_; }
  CameraControlsPanel* cameras() const { return cameras_; }
  ObjectiveControls* objectives() const { return objectives_; }
  FilterControls* filters() const { return filters_; }

  // The user's answers, replaceable so that tests can give them. Nothing means cancelled.
  std::function<std::optional<std::string>(const std::string& proposedFile)> chooseSaveFile;
  std::function<std::optional<std::string>()> chooseLoadFile;
  std::function<std::optional<std::string>(const std::string& proposedName)> askPathName;
  std::function<void(const std::string& message)> showError;

 private:
  wxWindow* makeCommandRow();
  void rebuildPathOptions();
  void showInSelector(const std::string& name);
  Value::Map presentSettings();

  std::vector<std::string> pathList_;
  std::map<std::string, Value::Map> paths_;
  std::string currentPath_;
  OptionButtons* pathButton_ = nullptr;
  wxPanel* topPanel_ = nullptr;
  wxToggleButton* videoButton_ = nullptr;
  LightControlsPanel* lights_ = nullptr;
  CameraControlsPanel* cameras_ = nullptr;
  ObjectiveControls* objectives_ = nullptr;
  FilterControls* filters_ = nullptr;
  EvtEmitter* videoEmitter_ = nullptr;
  std::unique_ptr<Joystick> joystick_;
};

namespace mainWindow {
// Creates the single main window, shows it and keeps it.
MainWindow* makeWindow();
MainWindow* window();
}  // namespace mainWindow

}  // namespace vantrel::gui
