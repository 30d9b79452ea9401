#pragma once
// The controls of devices that live in device servers: the settings button of generic
// devices, the remote camera's panel (readout mode, gain, settings) and the settings editor
// each of them opens.
#include <memory>
#include <string>

#include "vantrel/handlers/deviceHandler.h"

class wxWindow;

namespace vantrel {
class RemoteSettings;
class MicroscopeCamera;
}  // namespace vantrel

namespace vantrel::gui {

class SettingsEditor;

// Gives the core remote devices these controls; start-up calls it once.
void installRemoteDeviceUi();

wxWindow* makeSettingsButton(const std::shared_ptr<RemoteSettings>& remote, const std::string& label,
                             wxWindow* parent);
wxWindow* makeRemoteCameraPanel(const std::shared_ptr<MicroscopeCamera>& camera, wxWindow* parent);
// Opens the device's settings editor, or brings the open one to the mouse.
void showSettingsEditor(const std::shared_ptr<RemoteSettings>& remote, wxWindow* parent, HandlerPtr handler);

}  // namespace vantrel::gui
