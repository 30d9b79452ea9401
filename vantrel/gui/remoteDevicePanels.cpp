/*
 * Supplies the GUI side of remote devices as a table of callbacks, so that the device code can ask
 * for buttons, panels, editors and wait dialogs through RemoteDeviceUi. A click runs inside
 * guarded, which turns an exception into a SHOW_MESSAGE event. Settings changes come back through
 * an EvtEmitter, upon which the camera panel reads its controls afresh from the camera. The
 * remote's editor pointer ties each device to one open settings editor and is cleared when that
 * window is destroyed.
 */
#include "vantrel/gui/remoteDevicePanels.h"

#include <wx/button.h>
#include <wx/choice.h>
#include <wx/numdlg.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/utils.h>

#include <string>

#include "vantrel/devices/boulderSLM.h"
#include "vantrel/devices/clarity.h"
#include "vantrel/devices/microscopeCamera.h"
#include "vantrel/devices/remoteDeviceUi.h"
#include "vantrel/devices/remoteSettings.h"
#include "vantrel/events.h"
#include "vantrel/gui/clarityPanel.h"
#include "vantrel/gui/device.h"
#include "vantrel/gui/evtEmitter.h"
#include "vantrel/gui/progressDialog.h"
#include "vantrel/gui/slmPanel.h"
#include "vantrel/util/threads.h"

namespace vantrel::gui {

namespace {

// A failure in a control's action is shown to the user, naming the device.
void guarded(const std::string& device, const std::function<void()>& action) {
  // Nothing may escape from here: the action runs in a toolkit event handler or at the top of a
  // worker thread, where no caller would catch the exception.
  try {
    action();
  } catch (...) {
    std::string text = device + ": " + currentExceptionMessage();
    events::publish(events::SHOW_MESSAGE, {Value(text)});
  }
}

// The remote camera's panel: it follows the camera's settings event.
class RemoteCameraPanel : public wxPanel {
 public:
  RemoteCameraPanel(wxWindow* parent, std::shared_ptr<MicroscopeCamera> camera)
      : wxPanel(parent, wxID_ANY), camera_(std::move(camera)) {
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(new wxStaticText(this, wxID_ANY, "Readout mode"));
    modes_ = new wxChoice(this, wxID_ANY);
    sizer->Add(modes_, 0, wxEXPAND);
    sizer->AddSpacer(4);
    sizer->Add(new wxStaticText(this, wxID_ANY, "Gain"));
    gain_ = new wxButton(this, wxID_ANY, "");
    sizer->Add(gain_, 0, wxEXPAND);
    sizer->AddSpacer(4);
    auto* settings = new wxButton(this, wxID_ANY, "settings");
    sizer->Add(settings, 0, wxEXPAND);
    SetSizerAndFit(sizer);

    modes_->Bind(wxEVT_CHOICE, [this](wxCommandEvent& e) {
      size_t index = static_cast<size_t>(e.GetSelection());
      // The thread gets its own shared_ptr and never touches the panel, so the panel may be closed
      // while the server is still answering.
      auto camera = camera_;
      // The server may be slow: the window stays responsive.
      callInNewThread(camera->name + " readout mode",
                      [camera, index] { guarded(camera->name, [&] { camera->setReadoutMode(index); }); });
    });
    gain_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { guarded(camera_->name, [this] { askGain(); }); });
    settings->Bind(wxEVT_BUTTON, [this, settings](wxCommandEvent&) {
      guarded(camera_->name, [this, settings] { camera_->showSettings(settings->GetParent()); });
    });
    emitter_ = new EvtEmitter(this, camera_->sharedRemote()->eventName());
    emitter_->Bind(EVT_VANTREL, [this](VantrelEvent&) { refresh(); });
    // Fills the controls at once, without waiting for the first settings event.
    refresh();
  }

  void refresh() {
    // Clear, Append and SetSelection send no wxEVT_CHOICE, so a refresh does not send a readout
    // mode back to the camera.
    modes_->Clear();
    for (const std::string& name : camera_->modeNames()) modes_->Append(wxString::FromUTF8(name));
    modes_->SetSelection(camera_->readoutModeIndex());
    gain_->SetLabel(wxString::FromUTF8(camera_->gainText()));
  }

  void askGain() {
    auto limits = camera_->gainLimits();
    if (!limits) return;
    Value::Map current = camera_->settings();
    const Value* gain = current.find(Value("gain"));
    // A missing or non-numeric gain starts the prompt at 0. The prompt takes whole numbers, so a
    // gain of 2.7 is offered as 2.
    long initial = gain && gain->isNumber() ? static_cast<long>(gain->asDouble()) : 0;
    long result = wxGetNumberFromUser("Gain", "", "Set gain", initial, static_cast<long>(limits->first),
                                      static_cast<long>(limits->second), this);
    camera_->applyGain(static_cast<double>(result));
  }

 private:
  std::shared_ptr<MicroscopeCamera> camera_;
  wxChoice* modes_ = nullptr;
  wxButton* gain_ = nullptr;
  EvtEmitter* emitter_ = nullptr;
};

}  // namespace

void installRemoteDeviceUi() {
  RemoteDeviceUi ui;
  ui.makeSettingsButton = makeSettingsButton;
  ui.makeCameraPanel = makeRemoteCameraPanel;
  ui.showSettings = showSettingsEditor;
  ui.makeClarityPanel = [](const std::shared_ptr<Clarity>& clarity, wxWindow* parent) -> wxWindow* {
    return new ClarityPanel(parent, clarity);
  };
  ui.makeSLMPanel = [](const std::shared_ptr<BoulderSLM>& slm, wxWindow* parent) -> wxWindow* {
    return new SLMPanel(parent, slm);
  };
  ui.showWaitDialog = [](const std::string& title, const std::string& message) -> std::function<void()> {
    // std::function needs a copyable closure and ProgressDialog cannot be copied, hence the
    // shared_ptr. Dropping the last copy of the returned function also destroys the dialog.
    auto dialog = std::make_shared<ProgressDialog>(title, message);
    return [dialog] { dialog->Destroy(); };
  };
  setRemoteDeviceUi(std::move(ui));
}

wxWindow* makeSettingsButton(const std::shared_ptr<RemoteSettings>& remote, const std::string& label,
                             wxWindow* parent) {
  auto* panel = new wxPanel(parent, wxID_ANY);
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  ButtonOptions options;
  options.tooltip = "Open the device's settings.";
  // The button must not keep the device alive; once the device is gone, a click does nothing.
  std::weak_ptr<RemoteSettings> weak = remote;
  options.leftAction = [weak, panel](wxMouseEvent&) {
    if (auto r = weak.lock()) guarded(r->deviceName, [&] { r->showSettings(panel->GetParent()); });
  };
  sizer->Add(new Button(panel, wxString::FromUTF8(label), options));
  panel->SetSizerAndFit(sizer);
  return panel;
}

wxWindow* makeRemoteCameraPanel(const std::shared_ptr<MicroscopeCamera>& camera, wxWindow* parent) {
  return new RemoteCameraPanel(parent, camera);
}

// The parent and the handler are used only when a new editor is made; an editor that is already
// open keeps its own.
void showSettingsEditor(const std::shared_ptr<RemoteSettings>& remote, wxWindow* parent, HandlerPtr handler) {
  auto* editor = static_cast<SettingsEditor*>(remote->editor);
  if (!editor) {
    editor = new SettingsEditor(remote, parent, std::move(handler));
    remote->editor = editor;
    // Closing (OK or Cancel) destroys the editor: the next request makes a new one.
    std::weak_ptr<RemoteSettings> weak = remote;
    editor->Bind(wxEVT_DESTROY, [weak, editor](wxWindowDestroyEvent& e) {
      e.Skip();
      // Destroy events propagate from child windows too, so one from a control inside the editor
      // must not clear the pointer.
      if (e.GetEventObject() != editor) return;
      // The comparison keeps a late event of an old editor from clearing the pointer to a newer
      // one.
      if (auto r = weak.lock(); r && r->editor == editor) r->editor = nullptr;
    });
    editor->Show();
  }
  editor->Move(wxGetMousePosition());
  editor->Raise();
}

}  // namespace vantrel::gui
