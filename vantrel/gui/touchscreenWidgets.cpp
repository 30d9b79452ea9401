/*
 * Builds two touch controls that ask for a change and then wait to be told of it. SetVariable
 * turns a press into an event carrying the proposed value, and its owner answers through setValue.
 * LightToggleButton passes a press to the light's handler; its look changes in setState, called at
 * construction when a state is known and then from onStatus for events that name its light.
 * Painting works from the state those calls left behind.
 */
#include "vantrel/gui/touchscreenWidgets.h"

#include <fmt/format.h>
#include <wx/button.h>
#include <wx/dcbuffer.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include <cmath>

#include "vantrel/events.h"
#include "vantrel/gui/device.h"
#include "vantrel/gui/evtEmitter.h"
#include "vantrel/util/colors.h"
#include "vantrel/util/threads.h"

namespace vantrel::gui {

namespace {

const wxColour OFF_FACE(192, 192, 192);
const wxColour NO_WAVELENGTH_FACE(240, 240, 240);

wxFont boldFont(int points) { return wxFont(wxFontInfo(points).Bold()); }

}  // namespace

// ---- SetVariable

SetVariable::SetVariable(wxWindow* parent, double value, std::string units)
    : wxPanel(parent, wxID_ANY), value_(value), units_(std::move(units)) {
  auto* row = new wxBoxSizer(wxHORIZONTAL);
  const wxSize square(36, 36);
  minus_ = new wxButton(this, wxID_ANY, "-", wxDefaultPosition, square);
  plus_ = new wxButton(this, wxID_ANY, "+", wxDefaultPosition, square);
  for (wxButton* b : {minus_, plus_}) b->SetFont(boldFont(16));
  text_ = new wxStaticText(this, wxID_ANY, text(), wxDefaultPosition, wxDefaultSize, wxALIGN_CENTRE_HORIZONTAL);
  text_->SetFont(wxFont(wxFontInfo(18)));
  row->Add(minus_, 0, wxALIGN_CENTRE_VERTICAL);
  row->Add(text_, 1, wxALIGN_CENTRE_VERTICAL | wxLEFT | wxRIGHT, 4);
  row->Add(plus_, 0, wxALIGN_CENTRE_VERTICAL);
  SetSizer(row);
  minus_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { step(0.9); });
  plus_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { step(1.1); });
}

// The number takes at least five characters, so 1.5 becomes " 1.50".
wxString SetVariable::text() const { return wxString::FromUTF8(fmt::format("{:5.2f} {}", value_, units_)); }

void SetVariable::setValue(double value) {
  value_ = value;
  text_->SetLabel(text());
  // The new text may have another width, so the row is laid out again.
  Layout();
}

// The event is processed before this returns, so an owner may call setValue from its handler.
// Steps are relative: from 2.00 "+" proposes 2.20, and from there "-" proposes 1.98, not 2.00; at
// 0 both buttons propose 0.
void SetVariable::step(double factor) {
  wxSpinDoubleEvent event(wxEVT_SPINCTRLDOUBLE, GetId(), value_ * factor);
  event.SetEventObject(this);
  GetEventHandler()->ProcessEvent(event);
}

// ---- LightToggleButton

LightToggleButton::LightToggleButton(wxWindow* parent, const HandlerPtr& light, std::optional<double> wavelength)
    : wxPanel(parent, wxID_ANY, wxDefaultPosition, wxSize(LIGHT_BUTTON_SIZE, LIGHT_BUTTON_SIZE)), light_(light) {
  // A missing, zero or negative wavelength falls back to the name; 636.6 is labelled "637".
  if (wavelength && *wavelength > 0) {
    label_ = wxString::FromUTF8(fmt::format("{}", std::lround(*wavelength)));
    Rgb c = wavelengthToColor(*wavelength);
    onColour_ = wxColour(c[0], c[1], c[2]);
  } else {
    label_ = wxString::FromUTF8(light->name.substr(0, 4));
    onColour_ = NO_WAVELENGTH_FACE;
  }
  SetMinSize(wxSize(LIGHT_BUTTON_SIZE, LIGHT_BUTTON_SIZE));
  // wxAutoBufferedPaintDC in onPaint needs this background style.
  SetBackgroundStyle(wxBG_STYLE_PAINT);
  SetToolTip(wxString::FromUTF8("Switch " + light->name + " on or off"));
  Bind(wxEVT_PAINT, &LightToggleButton::onPaint, this);
  Bind(wxEVT_LEFT_DOWN, [this](wxMouseEvent&) {
    if (!IsEnabled()) return;
    // A failed switch is reported here so that the exception does not leave the event handler.
    try {
      light_->toggleState();
    } catch (...) {
      reportCurrentException("Switching " + light_->name);
    }
  });
  emitter_ = new EvtEmitter(this, events::DEVICE_STATUS);
  emitter_->Bind(EVT_VANTREL, &LightToggleButton::onStatus, this);
  // Events reach the button only from here on, so the present state is fetched once; with none
  // known the button stays released.
  if (auto state = light_->state()) setState(*state);
}

LightToggleButton::~LightToggleButton() {
  // Unbound first, so that no status event reaches a button that is being destroyed.
  emitter_->Unbind(EVT_VANTREL, &LightToggleButton::onStatus, this);
  retireEmitter(emitter_);
}

wxColour LightToggleButton::faceColour() const { return pressed_ ? onColour_ : OFF_FACE; }

void LightToggleButton::onStatus(VantrelEvent& event) {
  const events::Args& args = event.EventData;
  if (args.size() < 2) return;
  // The light may be given as a handler or as a name; the name is compared only when there is no
  // handler.
  HandlerPtr who = handlerFromValue(args[0]);
  bool mine = who ? who == light_ : (args[0].isString() && args[0].asString() == light_->name);
  if (!mine) return;
  if (args[1].isBool())
    setState(STATES::fromEnabled(args[1].asBool()));
  else if (args[1].isInt())
    setState(int(args[1].asInt()));
}

void LightToggleButton::setState(int state) {
  Enable(state != STATES::enabling);
  // Enabling leaves pressed_ as it was, so the face keeps its last colour, lightened, until
  // another state arrives. A constant light counts as on.
  if (state != STATES::enabling) pressed_ = state == STATES::enabled || state == STATES::constant;
  Refresh(false);
}

void LightToggleButton::onPaint(wxPaintEvent&) {
  wxAutoBufferedPaintDC dc(this);
  wxColour background = GetParent()->GetBackgroundColour();
  dc.SetBackground(wxBrush(background));
  dc.Clear();
  const wxSize size = GetClientSize();
  const wxPoint centre(size.x / 2, size.y / 2);
  // 75 / 3 gives a face of radius 25 and a ring of radius 28, 56 pixels across.
  const int radius = LIGHT_BUTTON_SIZE / 3;
  // A pressed button sits in a dark ring; a released one is raised by a light one.
  dc.SetPen(*wxTRANSPARENT_PEN);
  dc.SetBrush(wxBrush(pressed_ ? wxColour(60, 60, 60) : wxColour(235, 235, 235)));
  dc.DrawCircle(centre, radius + 3);
  wxColour face = faceColour();
  if (!IsEnabled()) face = face.ChangeLightness(130);
  dc.SetBrush(wxBrush(face));
  dc.DrawCircle(centre, radius);
  dc.SetFont(boldFont(16));
  dc.SetTextForeground(IsEnabled() ? *wxBLACK : wxColour(110, 110, 110));
  // Measured after SetFont, since the extent depends on the DC's current font.
  wxSize text = dc.GetTextExtent(label_);
  dc.DrawText(label_, centre.x - text.x / 2, centre.y - text.y / 2);
}

}  // namespace vantrel::gui
