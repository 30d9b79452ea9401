/*
 * Supplies the widgets from which device panels are built: text buttons and read-outs, a popup
 * menu, a lamp-bearing enable button, a settings window and a drop-down of options. Device state
 * flows in through EvtEmitter events, and the widgets redraw from what the device reports, not
 * from the click that asked for it. The settings window works on a private copy of the values,
 * current_, which edits change and which goes to the device on OK or Apply. Widgets that own an
 * emitter must retire it before they go, since its handlers point back at them.
 */
#include "vantrel/gui/device.h"

#include <wx/button.h>
#include <wx/dcmemory.h>
#include <wx/propgrid/propgrid.h>
#include <wx/wupdlock.h>

#include <algorithm>
#include <iostream>

#include "vantrel/events.h"
#include "vantrel/gui/evtEmitter.h"
#include "vantrel/gui/toggleButton.h"
#include "vantrel/remote/pickledObject.h"
#include "vantrel/util/format.h"
#include "vantrel/util/numberText.h"
#include "vantrel/util/threads.h"

namespace vantrel::gui {

// The emitter is silenced before it is destroyed, so an event that arrives in between does not run
// handlers whose owner is going away.
void retireEmitter(EvtEmitter* emitter) {
  emitter->SetEvtHandlerEnabled(false);
  emitter->Destroy();
}

wxFont defaultFont() { return wxFont(12, wxFONTFAMILY_DEFAULT, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_BOLD); }
wxFont smallFont() { return wxFont(10, wxFONTFAMILY_DEFAULT, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_NORMAL); }

// ---- Button

Button::Button(wxWindow* parent, const wxString& label, Options options, wxSize size)
    : wxStaticText(parent, wxID_ANY, wxString(), wxDefaultPosition, size,
                   wxRAISED_BORDER | wxALIGN_CENTRE_HORIZONTAL | wxST_NO_AUTORESIZE),
      options_(std::move(options)),
      value_(label.utf8_string()) {
  SetFont(wxFont(options_.textSize, wxFONTFAMILY_DEFAULT, wxFONTSTYLE_NORMAL,
                 options_.isBold ? wxFONTWEIGHT_BOLD : wxFONTWEIGHT_NORMAL));
  if (!options_.tooltip.empty()) SetToolTip(options_.tooltip);
  SetBackgroundColour(BACKGROUND);
  SetLabel(label);
  // The label never resizes the control: a text longer than the given size widens it rather
  // than being cut off.
  int w = 0, h = 0;
  // Measured with the font set above, so SetFont must come first. The '\0' argument turns off
  // wxSplit's escape character, which keeps backslashes in the text. An empty line is measured as
  // "M" so that it still adds its height.
  for (const wxString& line : wxSplit(label, '\n', '\0')) {
    wxSize extent = GetTextExtent(line.empty() ? wxString("M") : line);
    w = std::max(w, extent.x);
    h += extent.y;
  }
  // Padding is 16 pixels across and 6 down. A text 120 wide in a control given 100 makes it 136
  // wide. A default size of -1 loses to the measured one in both directions.
  wxSize fit(std::max(size.x, w + 16), std::max(size.y, h + 6));
  if (fit != size) {
    SetMinSize(fit);
    SetSize(fit);
  }
  Bind(wxEVT_LEFT_UP, [this](wxMouseEvent& e) {
    if (options_.leftAction) options_.leftAction(e);
  });
  Bind(wxEVT_RIGHT_UP, [this](wxMouseEvent& e) {
    if (options_.rightAction) options_.rightAction(e);
  });
  // Context menu events travel up to parent windows when unhandled. The empty handler stops them,
  // so a right click does not also open a parent's menu.
  if (options_.rightAction) Bind(wxEVT_CONTEXT_MENU, [](wxContextMenuEvent&) {});
}

void Button::SetLabel(const wxString& label) { setCentredLabel(this, label); }

// A given value replaces the stored one. Without one, the stored value is shown again, and if it
// is a function it is called afresh, so update() with no argument refreshes a live read-out.
void Button::update(std::optional<DisplayValue> value) {
  if (value) value_ = std::move(*value);
  std::string text = std::holds_alternative<std::string>(value_) ? std::get<std::string>(value_)
                                                                  : std::get<std::function<std::string()>>(value_)();
  SetLabel(wxString::FromUTF8(text));
}

// ---- Label, ValueDisplay, MultilineDisplay

Label::Label(wxWindow* parent, const wxString& label, long style, wxSize size)
    : wxStaticText(parent, wxID_ANY, label, wxDefaultPosition, size, style) {
  SetFont(defaultFont());
}

namespace {
// Outer colons are stripped before one is added, so "chamber", "chamber:" and ":chamber" all
// become " chamber:".
std::string captionText(std::string caption) {
  while (!caption.empty() && caption.front() == ':') caption.erase(caption.begin());
  while (!caption.empty() && caption.back() == ':') caption.pop_back();
  return " " + caption + ":";
}
}  // namespace

// The unit becomes part of the format string, so update gets number and unit from one formatting
// step. The constructor itself shows the plain text of the value; the format applies from the
// first update.
ValueDisplay::ValueDisplay(wxWindow* parent, const wxString& caption, const Value& value, const std::string& format,
                           const std::string& unit)
    : wxBoxSizer(wxHORIZONTAL), format_(format + unit + " "), value_(value) {
  captionLabel_ = new Label(parent, wxString::FromUTF8(captionText(caption.utf8_string())),
                            wxALIGN_LEFT | wxST_NO_AUTORESIZE, SMALL_SIZE);
  captionLabel_->SetFont(smallFont());
  // A caption longer than the small size ("chamber:") widens its label rather than vanishing.
  const int captionWidth = captionLabel_->GetTextExtent(captionLabel_->GetLabel()).x + 4;
  if (captionWidth > SMALL_SIZE.x) captionLabel_->SetMinSize(wxSize(captionWidth, SMALL_SIZE.y));
  valueLabel_ = new Label(parent, wxString::FromUTF8(value.str()), wxALIGN_RIGHT | wxST_NO_AUTORESIZE, SMALL_SIZE);
  valueLabel_->SetFont(smallFont());
  Add(captionLabel_);
  Add(valueLabel_);
}

void ValueDisplay::update(std::optional<std::variant<Value, std::function<Value()>>> value) {
  if (value) value_ = std::move(*value);
  Value shown = std::holds_alternative<Value>(value_) ? std::get<Value>(value_) : std::get<std::function<Value()>>(value_)();
  valueLabel_->SetLabel(wxString::FromUTF8(pyFormat(format_, {shown})));
}

// A sizer is not a window and receives no mouse events, so the handler goes on both labels to
// cover the whole display.
void ValueDisplay::Bind(const wxEventTypeTag<wxMouseEvent>& type, std::function<void(wxMouseEvent&)> handler) {
  captionLabel_->Bind(type, handler);
  valueLabel_->Bind(type, handler);
}

// The line count fixes the height as a multiple of DEFAULT_SIZE: 3 gives three times its height.
// Zero or less leaves the size to wx.
MultilineDisplay::MultilineDisplay(wxWindow* parent, int numLines, const wxString& label, long style)
    : wxStaticText(parent, wxID_ANY, label, wxDefaultPosition,
                   numLines > 0 ? wxSize(DEFAULT_SIZE.x, DEFAULT_SIZE.y * numLines) : wxDefaultSize, style) {
  SetFont(smallFont());
}

// ---- Menu

Menu::Menu(const std::vector<std::string>& items, std::function<void(int, const std::string&)> callback) {
  // An item's id is its index in the list, and separators use up an index too. {"Open", "",
  // "Close"} gives ids 0 and 2, so the callback gets the caller's own positions.
  for (size_t i = 0; i < items.size(); ++i) {
    if (items[i].empty()) {
      AppendSeparator();
      continue;
    }
    Append(int(i), wxString::FromUTF8(items[i]));
  }
  // The lambda holds its own copies of the list and the callback, so the caller's may go out of
  // scope while the menu lives.
  Bind(wxEVT_MENU, [items, callback](wxCommandEvent& e) {
    int i = e.GetId();
    if (callback && i >= 0 && size_t(i) < items.size()) callback(i, items[size_t(i)]);
  });
}

// The popup opens at the mouse, in the window that sent the event. An event whose object is not a
// window opens nothing.
void Menu::show(wxEvent& event) {
  if (auto* window = dynamic_cast<wxWindow*>(event.GetEventObject()))
    window->PopupMenu(this, window->ScreenToClient(wxGetMousePosition()));
}

// ---- EnableButton

std::optional<wxColour> lampColour(std::optional<int> state) {
  // An absent state is drawn red like an error, whereas a code outside the cases below returns no
  // colour, which tells setState to ignore it.
  if (!state) return wxColour(255, 0, 0);
  switch (*state) {
    case STATES::enabling:
    case STATES::busy:
      return wxColour(255, 165, 0);
    case STATES::enabled:
      return wxColour(0, 255, 0);
    case STATES::disabled:
      return wxColour(0, 32, 0);
    case STATES::error:
      return wxColour(255, 0, 0);
    default:
      return std::nullopt;
  }
}

wxBitmap lampBitmap(const wxColour& colour) {
  wxBitmap bitmap(16, 16, 24);
  wxMemoryDC dc(bitmap);
  dc.SetBackground(wxBrush(colour));
  dc.Clear();
  // The bitmap must be released from the DC before it is used elsewhere; wx does not allow drawing
  // with one that is still selected.
  dc.SelectObject(wxNullBitmap);
  return bitmap;
}

EnableButton::EnableButton(wxWindow* parent, const HandlerPtr& handler)
    : wxToggleButton(parent, wxID_ANY, wxString::FromUTF8(handler->name)), handler_(handler) {
  SetBitmap(lampBitmap(*lampColour(STATES::disabled)));
  SetBitmapPosition(wxRIGHT);
  emitter_ = new EvtEmitter(this, events::DEVICE_STATUS);
  emitter_->Bind(EVT_VANTREL, &EnableButton::onStatus, this);
  Bind(wxEVT_TOGGLEBUTTON, &EnableButton::onClick, this);
}

// The handler is a method of this button, so it is unbound before the emitter is retired.
EnableButton::~EnableButton() {
  emitter_->Unbind(EVT_VANTREL, &EnableButton::onStatus, this);
  retireEmitter(emitter_);
}

// Registering changes nothing by itself. The control is first enabled or disabled at the next
// state change that setState accepts.
void EnableButton::manageStateOf(wxWindow* control) { managed_.emplace_back(control); }

void EnableButton::manageStateOf(const std::vector<wxWindow*>& controls) {
  for (wxWindow* c : controls) manageStateOf(c);
}

// wx has already flipped the toggle when this event arrives, so the flip is undone first. The
// button looks pressed once setState receives the enabled state.
void EnableButton::onClick(wxCommandEvent&) {
  // The pressed look follows the device, not the click.
  SetValue(state_ == STATES::enabled);
  handler_->toggleState();
}

void EnableButton::onStatus(VantrelEvent& event) {
  const events::Args& args = event.EventData;
  if (args.size() < 2) return;
  HandlerPtr who = handlerFromValue(args[0]);
  // The sender may be given as a handler or just as its name. Events about other devices are
  // dropped here, as the emitter hears them too.
  bool mine = who ? who == handler_ : (args[0].isString() && args[0].asString() == handler_->name);
  if (mine) setState(args[1]);
}

void EnableButton::setState(const Value& value) {
  // Widgets may be touched on the main thread only, so a call from another thread is posted there.
  // The weak reference covers the button being destroyed before the posted call runs.
  if (!isMainThread()) {
    wxWeakRef<EnableButton> self(this);
    callInMainThread([self, value] {
      if (self) self->setState(value);
    });
    return;
  }
  // A bool is mapped through fromEnabled and an integer is taken as a state code. Other kinds
  // leave the state empty, which shows as red.
  std::optional<int> state;
  if (value.isBool())
    state = STATES::fromEnabled(value.asBool());
  else if (value.isInt())
    state = int(value.asInt());
  // A repeated known state is skipped, which spares the redraw and the focus change below. An
  // empty state is not skipped and is drawn again.
  if (state == state_ && state_) return;
  std::optional<wxColour> colour = lampColour(state);
  // An unknown code leaves the lamp, state_ and the managed controls as they were.
  if (!colour) return;
  wxBitmap lamp = lampBitmap(*colour);
  // The same lamp is set for the other button looks as well, so that its colour does not change or
  // turn grey when the button is hovered, pressed or disabled.
  SetBitmap(lamp);
  SetBitmapPressed(lamp);
  SetBitmapCurrent(lamp);
  SetBitmapFocus(lamp);
  SetBitmapDisabled(lamp);
  state_ = state;
  // The button is locked just while the device is enabling. It stays clickable in the error state,
  // so the user can try again.
  Enable(state != STATES::enabling);
  // Managed controls need the fully enabled state; busy and enabling both switch them off.
  for (auto& control : managed_)
    if (control) control->Enable(state == STATES::enabled);
  SetValue(state == STATES::enabled);
  // Focus moves off the button after the current event is done. By then the parent may have been
  // destroyed, hence the weak reference.
  wxWeakRef<wxWindow> parent(GetParent());
  CallAfter([parent] {
    if (parent) parent->SetFocus();
  });
}

// ---- TupleOfIntsProperty

TupleOfIntsProperty::TupleOfIntsProperty(const wxString& label, const wxString& name, const std::vector<long long>& value)
    : wxStringProperty(label, name) {
  setInts(value);
}

void TupleOfIntsProperty::setInts(const std::vector<long long>& value) {
  SetValue(wxString::FromUTF8(numberText::joinInts(value)));
}

// Throws when the text is not a list of integers, so callers must be ready for an exception after
// a user's edit.
std::vector<long long> TupleOfIntsProperty::getInts() const {
  std::string text = GetValueAsString().utf8_string();
  auto ints = numberText::parseIntList(text);
  if (!ints) throw std::invalid_argument("not a list of integers: " + text);
  return *ints;
}

// ---- SettingsEditor

namespace {
constexpr long long INT32_LIMIT = 2147483647;

// Short type names, from either spelling a device server may send.
std::string typeName(const Value& description) {
  // A description without a type gives an empty name, which populateGrid refuses. Names that are
  // not in the table pass through unchanged.
  const Value* t = description.get(Value("type"));
  std::string type = t ? t->str() : "";
  static const std::map<std::string, std::string> longNames = {
      {"<class 'int'>", "int"}, {"<class 'float'>", "float"}, {"<class 'bool'>", "bool"},
      {"<class 'str'>", "str"}, {"<class 'tuple'>", "tuple"}, {"<type 'int'>", "int"},
      {"<type 'float'>", "float"}, {"<type 'bool'>", "bool"}, {"<type 'str'>", "str"},
      {"<type 'tuple'>", "tuple"}};
  auto found = longNames.find(type);
  return found == longNames.end() ? type : found->second;
}

bool readOnly(const Value& description) {
  const Value* r = description.get(Value("readonly"));
  return r && r->truthy();
}

// A pair under "values" is taken as (low, high). An enum with two choices would pass this test as
// well, so ask only for int and float settings.
const Value* limitsOf(const Value& description) {
  const Value* v = description.get(Value("values"));
  return v && v->isSequence() && v->size() == 2 ? v : nullptr;
}

// An int setting whose limits are open or beyond 32 bits is edited as a float.
bool intNeedsFloat(const Value& description) {
  // Limits of (0, 100) keep the integer editor; (0, 4294967295) or (0, None) need the float one,
  // as does a setting without a limit pair.
  const Value* limits = limitsOf(description);
  if (!limits) return true;
  for (const Value& l : limits->asList())
    if (l.isNone() || (l.isNumber() && l.asDouble() > double(INT32_LIMIT))) return true;
  return false;
}

Value propertyValue(wxPGProperty* p, const std::string& type) {
  wxVariant v = p->GetValue();
  if (type == "bool") return Value(v.GetBool());
  // An int setting may have been given a float editor, so the variant's own type decides how to
  // read it. A double is cut to a whole number on the next line.
  if (type == "enum" || (type == "int" && v.GetType() == "long")) return Value(static_cast<long long>(v.GetLong()));
  if (type == "int") return Value(static_cast<long long>(v.GetDouble()));
  if (type == "float") return Value(v.GetDouble());
  if (type == "tuple") {
    Value::List items;
    for (long long i : static_cast<TupleOfIntsProperty*>(p)->getInts()) items.push_back(Value(i));
    return Value::tuple(std::move(items));
  }
  return Value(p->GetValueAsString().utf8_string());
}

// The whole numbers of a "tuple" setting: a plain sequence, or a record such as a camera's
// region or binning, which arrives as the constructor call of its class.
std::vector<long long> tupleInts(const Value& v) {
  const Value* items = &v;
  // The record must outlive the loop below, because items points into it.
  auto record = remote::asPickledObject(v);
  if (record) items = &record->args;
  if (!items->isSequence()) throw std::invalid_argument("not a sequence of whole numbers");
  std::vector<long long> out;
  for (const Value& i : items->asList()) out.push_back(i.asInt());
  return out;
}

// Edited numbers in the form the setting had: the same record class for a record, else a tuple.
Value tupleValue(const std::vector<long long>& ints, const Value* was) {
  Value::List items;
  for (long long i : ints) items.push_back(Value(i));
  if (auto record = was ? remote::asPickledObject(*was) : nullptr) {
    // The numbers are replaced in a copy, so the record behind `was` keeps its old ones and can
    // still be compared with the edit.
    auto edited = std::make_shared<remote::PickledObject>(*record);
    edited->args = Value::tuple(std::move(items));
    return remote::makeObjectValue(edited);
  }
  return Value::tuple(std::move(items));
}

wxVariant toVariant(const Value& v, const std::string& type) {
  if (type == "bool") return wxVariant(v.truthy());
  if (type == "enum") return wxVariant(long(v.asInt()));
  if (type == "int" || type == "float") return v.isInt() ? wxVariant(long(v.asInt())) : wxVariant(v.asDouble());
  return wxVariant(wxString::FromUTF8(v.str()));
}
}  // namespace

// The title reads device->settingsName() before the pointer is moved into device_, since the base
// class is initialised ahead of the members.
SettingsEditor::SettingsEditor(std::shared_ptr<SettingsSource> device, wxWindow* parent, HandlerPtr handler)
    : wxFrame(parent, wxID_ANY, wxString::FromUTF8(device->settingsName() + " settings"), wxDefaultPosition,
              wxDefaultSize, wxDEFAULT_FRAME_STYLE | wxFRAME_FLOAT_ON_PARENT),
      device_(std::move(device)),
      handler_(std::move(handler)) {
  auto* panel = new wxPanel(this);
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  grid_ = new wxPropertyGrid(panel, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxPG_SPLITTER_AUTO_CENTER);
  grid_->SetColumnProportion(0, 2);
  grid_->SetColumnProportion(1, 1);
  sizer->Add(grid_, 1, wxEXPAND);
  sizer->AddSpacer(2);
  auto* buttons = new wxBoxSizer(wxHORIZONTAL);
  auto* ok = new wxButton(panel, wxID_OK, "OK");
  ok->SetToolTip("Apply settings and close this window.");
  auto* cancel = new wxButton(panel, wxID_CANCEL, "Cancel");
  cancel->SetToolTip("Close this window without applying settings.");
  auto* apply = new wxButton(panel, wxID_APPLY, "Apply");
  apply->SetToolTip("Apply these settings.");
  for (auto* b : {ok, cancel, apply}) buttons->Add(b);
  sizer->Add(buttons, 0, wxALIGN_CENTER);
  panel->SetSizer(sizer);
  ok->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { onOk(); });
  cancel->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { onCancel(); });
  apply->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { device_->updateSettings(current_); });
  grid_->Bind(wxEVT_PG_CHANGED, [this](wxPropertyGridEvent& e) { propertyChanged(e.GetPropertyName().utf8_string()); });
  // Rows must exist before the first updateGrid, which looks them up by name. The emitter and the
  // show handler that call it are therefore set up afterwards.
  populateGrid();
  emitter_ = new EvtEmitter(this, events::named(events::SETTINGS_CHANGED, device_->settingsName()));
  emitter_->Bind(EVT_VANTREL, [this](VantrelEvent&) { updateGrid(); });
  // This event comes on hiding too; updateGrid then returns at once because the window is not
  // shown.
  Bind(wxEVT_SHOW, [this](wxShowEvent& e) {
    e.Skip();
    updateGrid();
  });
  auto* top = new wxBoxSizer(wxVERTICAL);
  top->Add(panel, 1, wxEXPAND);
  SetSizerAndFit(top);
  SetMinSize(wxSize(std::max(256, GetSize().x), -1));
}

SettingsEditor::~SettingsEditor() { unsubscribe(); }

// Clearing the pointer makes a second call harmless: OK and Cancel unsubscribe early, and the
// destructor calls this again.
void SettingsEditor::unsubscribe() {
  if (!emitter_) return;
  retireEmitter(emitter_);
  emitter_ = nullptr;
}

void SettingsEditor::onOk() {
  // Unsubscribed before the update, so that a change event caused by these very settings does not
  // refresh a window about to close.
  unsubscribe();
  device_->updateSettings(current_);
  Close(true);
}

void SettingsEditor::onCancel() {
  unsubscribe();
  Close(true);
}

// Creates one empty row per setting, named by its key; values and enum choices are filled in by
// updateGrid. A setting that cannot have a row is logged and the rest carry on.
void SettingsEditor::populateGrid() {
  descriptions_ = device_->describeSettings();
  for (const auto& [key, description] : descriptions_) {
    try {
      wxString name = wxString::FromUTF8(key);
      std::string type = typeName(description);
      wxPGProperty* p = nullptr;
      if (type == "int")
        p = intNeedsFloat(description) ? static_cast<wxPGProperty*>(new wxFloatProperty(name, name))
                                       : new wxIntProperty(name, name);
      else if (type == "float")
        p = new wxFloatProperty(name, name);
      else if (type == "bool")
        p = new wxBoolProperty(name, name);
      else if (type == "enum")
        p = new wxEnumProperty(name, name);
      else if (type == "str")
        p = new wxStringProperty(name, name);
      else if (type == "tuple")
        p = new TupleOfIntsProperty(name, name);
      else
        throw std::invalid_argument("no editor for setting type '" + type + "'");
      grid_->Append(p);
      if (readOnly(description)) p->Enable(false);
    } catch (const std::exception& e) {
      std::cerr << "Error creating property for " << key << ": " << e.what() << std::endl;
    }
  }
}

void SettingsEditor::updateGrid() {
  if (!IsShown()) return;
  wxWindowUpdateLocker freeze(this);
  descriptions_ = device_->describeSettings();
  // The first refresh reads the full settings. Later ones lay the device's cached values over
  // current_, and a key missing from the cache keeps the value it had.
  if (!current_.empty()) {
    for (const auto& [k, v] : device_->cachedSettings()) current_.set(k, v);
  } else {
    current_ = device_->getAllSettings();
  }
  for (const auto& [key, description] : descriptions_) {
    wxPGProperty* p = grid_->GetPropertyByName(wxString::FromUTF8(key));
    // Settings for which populateGrid made no row are passed over.
    if (!p) continue;
    std::string type = typeName(description);
    grid_->SetPropertyTextColour(p, *wxBLACK);
    const Value* value = current_.find(Value(key));
    if (type == "enum") {
      wxPGChoices choices;
      bool known = false;
      if (const Value* values = description.get(Value("values")); values && values->isSequence())
        for (const Value& entry : values->asList()) {
          if (!entry.isSequence() || entry.size() < 2) continue;
          choices.Add(wxString::FromUTF8(entry[1].str()), int(entry[0].asInt()));
          if (value && value->isNumber() && entry[0] == *value) known = true;
        }
      p->SetChoices(choices);
      // Red marks a current value that is missing or not among the choices offered.
      if (!known) grid_->SetPropertyTextColour(p, *wxRED);
    }
    // Set again on each refresh, because the descriptions have just been fetched anew and the
    // read-only flag may differ.
    p->Enable(!readOnly(description));
    if (!value) continue;
    // A value that does not fit its editor turns its own row red and the loop goes on. Enum rows
    // keep the colour chosen above.
    try {
      if (type == "tuple") {
        static_cast<TupleOfIntsProperty*>(p)->setInts(tupleInts(*value));
      } else {
        p->SetValue(toVariant(*value, type));
      }
      if (type != "enum") grid_->SetPropertyTextColour(p, *wxBLACK);
    } catch (...) {
      grid_->SetPropertyTextColour(p, *wxRED);
    }
  }
}

// Takes one finished edit: reads it, fits it to the setting's limits, stores it in current_ and
// colours the row. Nothing is sent to the device here.
void SettingsEditor::propertyChanged(const std::string& name) {
  auto it = std::find_if(descriptions_.begin(), descriptions_.end(), [&](auto& d) { return d.first == name; });
  wxPGProperty* p = grid_->GetPropertyByName(wxString::FromUTF8(name));
  if (it == descriptions_.end() || !p) return;
  const Value& description = it->second;
  std::string type = typeName(description);
  Value value = propertyValue(p, type);
  // propertyValue returns a plain tuple, so it is rebuilt in the form the current value has, which
  // may be a record.
  if (type == "tuple") value = tupleValue(static_cast<TupleOfIntsProperty*>(p)->getInts(), current_.find(Value(name)));
  if ((type == "int" || type == "float") && value.isNumber()) {
    double v = value.asDouble();
    if (const Value* limits = limitsOf(description)) {
      // With limits (0, 100), an entry of 250 becomes 100 and -5 becomes 0. A limit that is not a
      // number, such as None, leaves that side open.
      if ((*limits)[0].isNumber()) v = std::max(v, (*limits)[0].asDouble());
      if ((*limits)[1].isNumber()) v = std::min(v, (*limits)[1].asDouble());
    }
    value = type == "int" ? Value(static_cast<long long>(v)) : Value(v);
    p->SetValue(toVariant(value, type));
  } else if (type == "str") {
    // For a str setting "values" is a maximum length: with 5, "abcdefg" is cut to "abcde" and the
    // row shows the shortened text.
    const Value* maxLength = description.get(Value("values"));
    if (maxLength && maxLength->isInt() && value.asString().size() > size_t(maxLength->asInt())) {
      value = Value(value.asString().substr(0, size_t(maxLength->asInt())));
      p->SetValue(wxString::FromUTF8(value.asString()));
    }
  }
  current_.set(Value(name), value);
  Value::Map cache = device_->cachedSettings();
  const Value* cached = cache.find(Value(name));
  // Black means the edit equals the device's cached value; red means it differs or the cache has
  // no such key.
  grid_->SetPropertyTextColour(p, cached && remote::sameValue(*cached, value) ? *wxBLACK : *wxRED);
  grid_->SelectProperty(p);
}

// ---- OptionButtons

OptionButtons::OptionButtons(wxWindow* parent, const wxString& label, wxSize size) : wxPanel(parent, wxID_ANY) {
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  if (!label.empty()) sizer->Add(new Label(this, label), 0, wxEXPAND);
  mainButton_ = new wxButton(this, wxID_ANY, "...", wxDefaultPosition, size);
  sizer->Add(mainButton_, 1, wxEXPAND);
  SetSizer(sizer);
  // A popup rather than a frame: it hides on a click elsewhere and is no top-level window
  // whose position the program would store.
  toolWindow_ = new wxPopupTransientWindow(this, wxBORDER_NONE);
  // One column, with as many rows as there are options.
  toolWindow_->SetSizer(new wxGridSizer(0, 1, 0, 1));
  mainButton_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { openOptions(); });
}

void OptionButtons::setOptions(const std::vector<Option>& options) {
  // Clear(true) deletes the old buttons, so the list of pointers to them is emptied straight
  // after.
  toolWindow_->GetSizer()->Clear(true);
  buttons_.clear();
  callbacks_.clear();
  for (const auto& [label, callback] : options) {
    auto* button = new wxToggleButton(toolWindow_, wxID_ANY, label);
    // The index is taken before the push, so it is this option's place in both buttons_ and
    // callbacks_, which must stay in step.
    size_t index = buttons_.size();
    button->Bind(wxEVT_TOGGLEBUTTON, [this, index](wxCommandEvent&) { chooseOption(index); });
    toolWindow_->GetSizer()->Add(button, 0, wxEXPAND);
    buttons_.push_back(button);
    callbacks_.push_back(callback);
  }
  toolWindow_->Fit();
}

// Shows a choice without running its callback. Blanks around a button's label are ignored, so "
// 10x " matches "10x". With no match the toggles stay as they were, yet the main button still
// takes the name.
void OptionButtons::setOption(const wxString& name) {
  for (size_t i = 0; i < buttons_.size(); ++i) {
    wxString label = buttons_[i]->GetLabel();
    if (label.Trim(true).Trim(false) != name) continue;
    for (size_t j = 0; j < buttons_.size(); ++j) buttons_[j]->SetValue(j == i);
    break;
  }
  mainButton_->SetLabel(name);
}

wxString OptionButtons::mainLabel() const { return mainButton_->GetLabel(); }

void OptionButtons::chooseOption(size_t index) {
  if (index >= buttons_.size()) return;
  // Pressing the chosen button again keeps it down, so the toggles act as a radio group.
  for (size_t j = 0; j < buttons_.size(); ++j) buttons_[j]->SetValue(j == index);
  mainButton_->SetLabel(buttons_[index]->GetLabel());
  if (toolWindow_->IsShown()) toolWindow_->Dismiss();
  // Copied: the callback may replace the options (and with them this list).
  std::function<void()> callback = callbacks_[index];
  if (callback) callback();
}

void OptionButtons::openOptions() {
  // An empty option list opens no popup.
  if (buttons_.empty()) return;
  // The popup is placed in screen coordinates, 4 pixels below the main button.
  wxPoint corner = mainButton_->ClientToScreen(wxPoint(0, 0));
  toolWindow_->Move(corner + wxPoint(0, mainButton_->GetSize().y + 4));
  toolWindow_->Popup();
}

}  // namespace vantrel::gui
