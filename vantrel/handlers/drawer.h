#pragma once
// Sets of fixed filters (drawers), each assigning a dye and wavelength to every camera.
#include <map>
#include <string>
#include <vector>

#include "vantrel/handlers/deviceHandler.h"

namespace vantrel {

struct DrawerSettings {
  DrawerSettings(std::string name, std::vector<std::string> cameraNames, std::vector<std::string> dyeNames,
                 std::vector<std::string> wavelengths);
  std::string name;
  std::vector<std::string> cameraNames;
  std::vector<std::string> dyeNames;
  std::vector<std::string> wavelengths;  // as written
  std::map<std::string, std::string> cameraToDye;
  std::map<std::string, std::string> cameraToWavelength;
};

class DrawerHandler : public DeviceHandler {
 public:
  // Subscribes changeDrawer to "vantrel initialization complete".
  static std::shared_ptr<DrawerHandler> create(std::string name, std::string groupName,
                                               std::vector<DrawerSettings> settings, int settingIndex = 0,
                                               Callbacks callbacks = {});
  ~DrawerHandler() override;

  const std::vector<DrawerSettings>& settings() const { return settings_; }
  int settingIndex() const;
  // With no argument, applies the first drawer (the selection is kept); with an index, selects
  // and applies that drawer. Applying tells each camera its dye and wavelength; a camera that
  // cannot be found is reported after the others have been told.
  void changeDrawer();
  void changeDrawer(int index);
  // Called with the index of the selected drawer after each change (the drawer buttons).
  void setSelectionListener(std::function<void(int)> listener);

  // With two drawers or more, opens their frame of buttons (through the hook the GUI installs)
  // and returns null: the drawers have no panel in the main window.
  wxWindow* makeUI(wxWindow* parent) override;
  using FrameMaker = std::function<void(const std::shared_ptr<DrawerHandler>&, wxWindow* parent)>;
  static void setFrameMaker(FrameMaker maker);

 private:
  DrawerHandler(std::string name, std::string groupName, std::vector<DrawerSettings> settings, int settingIndex,
                Callbacks callbacks);
  void apply(const DrawerSettings& drawer);

  std::vector<DrawerSettings> settings_;
  mutable std::mutex mutex_;
  int settingIndex_;
  std::function<void(int)> selectionListener_;
  events::SubscriptionId initSubscription_ = 0;
};

}  // namespace vantrel
