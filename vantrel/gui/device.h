#pragma once
// The ready-made controls that device panels are built from: push and toggle texts, labels and
// value displays, popup menus, the on/off button of a handler, a one-of-many selector and the
// settings editor of a device.
#include <wx/frame.h>
#include <wx/menu.h>
#include <wx/panel.h>
#include <wx/popupwin.h>
#include <wx/propgrid/props.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/tglbtn.h>
#include <wx/weakref.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "vantrel/devices/settingsSource.h"
#include "vantrel/handlers/deviceHandler.h"
#include "vantrel/util/value.h"

class wxButton;
class wxPropertyGrid;
class wxPropertyGridEvent;

namespace vantrel::gui {

class EvtEmitter;
class VantrelEvent;

inline const wxSize DEFAULT_SIZE(120, 24);
inline const wxSize SMALL_SIZE(60, 18);
inline const wxColour BACKGROUND(128, 128, 128);
// Stops an emitter whose owner is going away: events already queued on it are not handled any
// more (their handlers point into the owner), then it unsubscribes and is deleted later.
void retireEmitter(EvtEmitter* emitter);

wxFont defaultFont();  // 12 pt bold
wxFont smallFont();    // 10 pt normal

// A stored display value: a text, or a function giving one at every update.
using DisplayValue = std::variant<std::string, std::function<std::string()>>;

struct ButtonOptions {
  wxString tooltip;
  int textSize = 12;
  bool isBold = true;
  std::function<void(wxMouseEvent&)> leftAction;
  std::function<void(wxMouseEvent&)> rightAction;
};

// A static text used as a push button, with separate left- and right-click actions.
class Button : public wxStaticText {
 public:
  using Action = std::function<void(wxMouseEvent&)>;
  using Options = ButtonOptions;
  Button(wxWindow* parent, const wxString& label, Options options = {}, wxSize size = DEFAULT_SIZE);
  void update(std::optional<DisplayValue> value = std::nullopt);
  void SetLabel(const wxString& label) override;

 private:
  Options options_;
  DisplayValue value_;
};

// A centred fixed-size label in the default bold font.
class Label : public wxStaticText {
 public:
  Label(wxWindow* parent, const wxString& label, long style = wxALIGN_CENTRE_HORIZONTAL | wxST_NO_AUTORESIZE,
        wxSize size = DEFAULT_SIZE);
};

// A caption and a formatted value side by side (a layout, not a window).
class ValueDisplay : public wxBoxSizer {
 public:
  ValueDisplay(wxWindow* parent, const wxString& caption, const Value& value = Value(""),
               const std::string& format = "%.6s", const std::string& unit = "");
  void update(std::optional<std::variant<Value, std::function<Value()>>> value = std::nullopt);
  void Bind(const wxEventTypeTag<wxMouseEvent>& type, std::function<void(wxMouseEvent&)> handler);
  void Enable() { valueLabel_->Enable(); }
  void Disable() { valueLabel_->Disable(); }
  Label* captionLabel() const { return captionLabel_; }
  Label* valueLabel() const { return valueLabel_; }

 private:
  Label* captionLabel_;
  Label* valueLabel_;
  std::string format_;
  std::variant<Value, std::function<Value()>> value_;
};

class MultilineDisplay : public wxStaticText {
 public:
  MultilineDisplay(wxWindow* parent, int numLines = 0, const wxString& label = {},
                   long style = wxALIGN_CENTRE_HORIZONTAL | wxST_NO_AUTORESIZE);
};

// A popup menu from item texts (an empty text is a separator) and one callback(position, text).
class Menu : public wxMenu {
 public:
  Menu(const std::vector<std::string>& items, std::function<void(int, const std::string&)> callback);
  void show(wxEvent& event);
};

// The solid 16 x 16 lamp colour for a handler state (none: the error lamp); nothing for
// "constant", which has no lamp.
std::optional<wxColour> lampColour(std::optional<int> state);
wxBitmap lampBitmap(const wxColour& colour);

// The on/off button of one handler, with a lamp that follows its "device status" events.
class EnableButton : public wxToggleButton {
 public:
  EnableButton(wxWindow* parent, const HandlerPtr& handler);
  ~EnableButton() override;
  void manageStateOf(wxWindow* control);
  void manageStateOf(const std::vector<wxWindow*>& controls);
  // A STATES value, or a published enabled flag (bool); runs on the GUI thread.
  void setState(const Value& state);
  std::optional<int> state() const { return state_; }
  const HandlerPtr& handler() const { return handler_; }

 private:
  void onStatus(VantrelEvent& event);
  void onClick(wxCommandEvent& event);
  HandlerPtr handler_;
  EvtEmitter* emitter_;
  std::optional<int> state_;
  std::vector<wxWeakRef<wxWindow>> managed_;
};

// A sequence of integers edited as text "1, 2, 3".
class TupleOfIntsProperty : public wxStringProperty {
 public:
  TupleOfIntsProperty(const wxString& label, const wxString& name, const std::vector<long long>& value = {});
  void setInts(const std::vector<long long>& value);
  // Fails with std::invalid_argument when the text is not a list of integers.
  std::vector<long long> getInts() const;
};

// The settings interface a device offers to its editor (a core interface).
using SettingsSource = vantrel::SettingsSource;

// A frame that edits a device's settings from its own description of them.
class SettingsEditor : public wxFrame {
 public:
  SettingsEditor(std::shared_ptr<SettingsSource> device, wxWindow* parent = nullptr, HandlerPtr handler = nullptr);
  ~SettingsEditor() override;
  void updateGrid();
  wxPropertyGrid* grid() const { return grid_; }
  const Value::Map& current() const { return current_; }
  // Applies one edited value as a user edit does (clamping, cutting, colouring).
  void propertyChanged(const std::string& name);

 private:
  void populateGrid();
  void unsubscribe();
  void onOk();
  void onCancel();
  std::shared_ptr<SettingsSource> device_;
  HandlerPtr handler_;
  std::vector<std::pair<std::string, Value>> descriptions_;
  Value::Map current_;
  wxPropertyGrid* grid_ = nullptr;
  EvtEmitter* emitter_ = nullptr;
};

// A caption above a main button that opens a column of option buttons below itself, in a popup
// that closes on any click elsewhere.
class OptionButtons : public wxPanel {
 public:
  using Option = std::pair<wxString, std::function<void()>>;
  OptionButtons(wxWindow* parent, const wxString& label = {}, wxSize size = wxDefaultSize);
  void setOptions(const std::vector<Option>& options);
  void setOption(const wxString& name);
  wxString mainLabel() const;
  wxButton* mainButton() const { return mainButton_; }
  wxPopupTransientWindow* toolWindow() const { return toolWindow_; }
  const std::vector<wxToggleButton*>& optionButtons() const { return buttons_; }
  // What pressing option `index` does.
  void chooseOption(size_t index);
  void openOptions();

 private:
  wxButton* mainButton_;
  wxPopupTransientWindow* toolWindow_;
  std::vector<wxToggleButton*> buttons_;
  std::vector<std::function<void()>> callbacks_;
};

}  // namespace vantrel::gui
