#pragma once
// How core remote devices reach their controls: the gui library installs these hooks at
// start-up (installRemoteDeviceUi); without them (headless use) devices make no controls.
#include <functional>
#include <memory>

#include "vantrel/handlers/deviceHandler.h"

class wxWindow;

namespace vantrel {

class RemoteSettings;
class MicroscopeCamera;
class Clarity;
class BoulderSLM;

struct RemoteDeviceUi {
  // A panel with one button, labelled `label`, that opens the device's settings editor.
  std::function<wxWindow*(const std::shared_ptr<RemoteSettings>&, const std::string& label, wxWindow* parent)>
      makeSettingsButton;
  // The remote camera's panel: readout mode, gain and settings.
  std::function<wxWindow*(const std::shared_ptr<MicroscopeCamera>&, wxWindow* parent)> makeCameraPanel;
  // The spinning-disk unit's panel: enable button, slide and filter selectors, calibration and
  // door check boxes, refreshed from the unit's status every second.
  std::function<wxWindow*(const std::shared_ptr<Clarity>&, wxWindow* parent)> makeClarityPanel;
  // The spatial light modulator's panel: enable and step buttons, the pattern shown, and the
  // context menu that generates a test sequence and sets the diffraction angle.
  std::function<wxWindow*(const std::shared_ptr<BoulderSLM>&, wxWindow* parent)> makeSLMPanel;
  // A progress dialog while a device waits for its server; the function returned closes it.
  // Callable from any thread.
  std::function<std::function<void()>(const std::string& title, const std::string& message)> showWaitDialog;
  // Opens the settings editor, or moves the open one to the mouse and raises it.
  std::function<void(const std::shared_ptr<RemoteSettings>&, wxWindow* parent, HandlerPtr handler)> showSettings;
};

void setRemoteDeviceUi(RemoteDeviceUi ui);
RemoteDeviceUi remoteDeviceUi();

}  // namespace vantrel
